/*
 * Sends each cloud request through a CoreApi object of its own and hands the answer on as a typed
 * signal. An operation connects the matching CoreApi signal to a slot here before it starts the
 * request, because a blocking operation can deliver its result before the call returns. The slot
 * schedules the CoreApi for deletion, turns the JSON into a record where there is a model for it,
 * and emits the public signal. A result code other than 0 passes through unchanged; a reply that
 * its model rejects turns 0 into 2. No state is kept here between requests.
 */
#include "cloud/QIViotApi.h"

#include <QDebug>

#include "cloud/CloudTunables.h"
#include "cloud/CoreApi.h"
#include "core/ClientContext.h"
#include "core/JSONUtility.h"

namespace {

// The paths have no leading slash; they are relative to the gateway address.
const char kRooms[] = "homeroom/getroom";
const char kPlanState[] = "api/app/storage/state";
const char kSessions[] = "api/app/qiv_storage/sessions";
const char kSession[] = "api/app/qiv_storage/session";
// Shared by three operations: the plain download address, the decrypted picture and the decrypted
// video segment.
const char kDownload[] = "api/app/qiv_storage/download";
const char kCalendar[] = "api/app/qiv_storage/calendar/v2";
const char kPlanExpiry[] = "api/app/storage/expireTime";

// Asked again for each request instead of being stored in the object, so the address is the one
// current when the request starts.
QString gateway() { return ClientContext::currentMainServerNew().gatewayUrl; }

// Queued connections look argument types up by name, so the record types carried by the signals
// must be registered before such a signal is emitted. The constructor calls this, and the static
// local makes the registration run once however many objects are created.
void registerTypes() {
  static const bool done = [] {
    // Each string must match the type as it is spelled in the signal declarations, or the lookup
    // by name fails.
    qRegisterMetaType<QIViotCameraStat>("QIViotCameraStat");
    qRegisterMetaType<QList<QIViotCameraStat>>("QList<QIViotCameraStat>");
    qRegisterMetaType<RoomList>("RoomList");
    qRegisterMetaType<AppVipStatus>("AppVipStatus");
    qRegisterMetaType<AppVipExpireTime>("AppVipExpireTime");
    qRegisterMetaType<QList<StorageSession>>("QList<StorageSession>");
    qRegisterMetaType<QList<StorageVideoSession>>("QList<StorageVideoSession>");
    return true;
  }();
  Q_UNUSED(done);
}

}  // namespace

QIViotApi::QIViotApi(QObject* parent) : QObject(parent) { registerTypes(); }

void QIViotApi::getRoomList() {
  auto* api = new CoreApi(this);
  // The connection is made before the request starts; the operations below keep the same order.
  connect(api, &CoreApi::sendRequestFinished, this, &QIViotApi::onGetRoomListFinished);
  api->sendRequest(gateway(), kRooms, QJsonObject(), CloudTunables::requestTimeoutMs());
}

void QIViotApi::getEventVip(const QJsonObject& json) {
  auto* api = new CoreApi(this);
  connect(api, &CoreApi::sendRequestVipFinished, this, &QIViotApi::onGetEventVipFinished);
  // Only fills the out parameter of getResultVip. The answer is taken from the signal, so the
  // local may go out of scope unread.
  QJsonObject result;
  api->getResultVip(gateway(), kPlanState, json, result, CloudTunables::requestTimeoutMs());
}

void QIViotApi::getEventImgWithUrl(const QString&) {}

void QIViotApi::getStorageSessions(const QJsonObject& body) {
  auto* api = new CoreApi(this);
  connect(api, &CoreApi::sendRequestFinished, this, &QIViotApi::onGetStorageSessionsFinished);
  api->sendRequest(gateway(), kSessions, body, CloudTunables::requestTimeoutMs());
}

void QIViotApi::getSingleStorageSession(const QJsonObject& body) {
  auto* api = new CoreApi(this);
  connect(api, &CoreApi::sendSingleSeesionRequestFinished, this, &QIViotApi::onGetSingleStorageSessionFinished);
  api->sendSingleSeesionRequest(gateway(), kSession, body, CloudTunables::requestTimeoutMs());
}

void QIViotApi::getDownloadUrl(const QJsonObject& body, const QString& sessionId) {
  auto* api = new CoreApi(this);
  connect(api, &CoreApi::sendDownLoadUrlRequestFinished, this, &QIViotApi::onGetDownloadUrlFinished);
  api->sendDownLoadUrlRequest(gateway(), kDownload, sessionId, body, CloudTunables::requestTimeoutMs());
}

void QIViotApi::getEventImgDecodeWithUrl(const QJsonObject& body, const QString& sessionId,
                                         const QString& thumbKey) {
  // A child would be deleted at once together with this object, even with its blocking call still
  // on the stack. Without a parent, deletion can wait for the event loop through the deleteLater
  // connection below.
  auto* api = new CoreApi(nullptr);
  connect(api, &CoreApi::sendRequestImgFinished, this, &QIViotApi::onGetEventImgDecodeFinished);
  // Without a parent it would outlive a facade deleted before the answer.
  connect(this, &QObject::destroyed, api, &QObject::deleteLater);
  api->getCloudResultImg(body, sessionId, thumbKey, gateway(), kDownload, CloudTunables::requestTimeoutMs());
}

void QIViotApi::getEventVideoDecodeWithUrl(const QJsonObject& body, int count, const QString& sessionId,
                                           const QString& videoKey, const QString& dir) {
  // The count goes along with the request and comes back in the result, where it tells the
  // receiver which segment file is ready.
  auto* api = new CoreApi(this);
  connect(api, &CoreApi::sendRequestVideoFinished, this, &QIViotApi::onGetEventVideoDecodeFinished);
  api->getCloudResultVideo(body, count, sessionId, videoKey, gateway(), kDownload, dir,
                           CloudTunables::requestTimeoutMs());
}

void QIViotApi::getCalendarInfoV2(const QJsonObject& body) {
  auto* api = new CoreApi(nullptr);
  connect(api, &CoreApi::sendCalendarInfoV2Finished, this, &QIViotApi::onGetCalendarInfoV2);
  // Covers the case where this object goes away before the result slot has run; the slot otherwise
  // schedules the deletion.
  connect(this, &QObject::destroyed, api, &QObject::deleteLater);
  // Takes one complete address, where the other operations pass gateway and path separately. The
  // two are joined without a separator, so the gateway address must end in a slash.
  api->getCalendarInfoV2Request(gateway() + kCalendar, body, CloudTunables::requestTimeoutMs());
}

void QIViotApi::getEventExpireTime(const QJsonObject& body) {
  auto* api = new CoreApi(this);
  connect(api, &CoreApi::sendRequestExpireTimeFinished, this, &QIViotApi::onGetEventExpireTimeFinished);
  // Unread, as in getEventVip: the signal delivers the result.
  QJsonObject result;
  api->getResultExpireTime(gateway(), kPlanExpiry, body, result, CloudTunables::requestTimeoutMs());
}

void QIViotApi::onGetRoomListFinished(int ret, QJsonObject result) {
  // Deletion is deferred because the CoreApi is still emitting and, for a blocking operation, may
  // still have its call on the stack. The other slots depend on this as well.
  if (sender()) sender()->deleteLater();
  RoomList rooms;
  // The reply is parsed only when ret is 0, so a 401 stays 401 and goes out with a default room
  // list, while an unreadable reply to a successful request becomes 2.
  if (ret == 0 && !rooms.fromJson(result)) {
    qCritical("cannot parse room list: %s", qUtf8Printable(JSONUtility::Object2String(result)));
    ret = 2;
  }
  Q_EMIT getRoomListFinished(ret, rooms);
}

void QIViotApi::onGetDeviceListFinished(int ret, QJsonObject result) {
  if (sender()) sender()->deleteLater();
  QList<QIViotCameraStat> cameras;
  if (ret == 0) {
    bool ok = false;
    // Here ok speaks for the reply's outer form only: an empty "result" array is a success with no
    // cameras, and unusable elements are dropped without an error.
    cameras = QIViotCameraStat::fromJson(result, ok);
    if (!ok) {
      qWarning() << "parse DeviceList err:" << result;
      ret = 2;
    }
  }
  Q_EMIT getDeviceListFinished(ret, cameras);
}

void QIViotApi::onGetEventVipFinished(int ret, QJsonObject result) {
  if (sender()) sender()->deleteLater();
  AppVipStatus status;
  if (ret == 0) {
    bool ok = false;
    status = AppVipStatus::fromJson(result, ok);
    if (!ok) {
      qWarning() << "parse appVipStatus err:" << result;
      ret = 2;
    }
  }
  Q_EMIT eventVipReady(ret, status);
}

void QIViotApi::onGetEventImgFinished(int ret, QString url, QByteArray result) {
  if (sender()) sender()->deleteLater();
  Q_EMIT eventImgReady(ret, url, result);
}

void QIViotApi::onGetEventExpireTimeFinished(int ret, QJsonObject result) {
  if (sender()) sender()->deleteLater();
  AppVipExpireTime expiry;
  if (ret == 0) {
    // Logged before parsing, so the text of a reply that the model then rejects is in the log too.
    qInfo("appExpireTime::fromJson %s", qUtf8Printable(JSONUtility::Object2String(result)));
    bool ok = false;
    expiry = AppVipExpireTime::fromJson(result, ok);
    if (!ok) {
      qWarning() << "parse appExpireTime err:" << result;
      ret = 2;
    }
  }
  Q_EMIT eventExpireTime(ret, expiry);
}

void QIViotApi::onGetStorageSessionsFinished(int ret, QJsonObject result) {
  if (sender()) sender()->deleteLater();
  QList<StorageSession> sessions;
  if (ret == 0) {
    bool ok = false;
    // ok starts as false and decides between success and 2; the number of sessions plays no part,
    // so an empty list alone is not treated as an error here.
    sessions = StorageSession::fromJson(result, ok);
    if (!ok) {
      qWarning() << "parse StorageSession err:" << result;
      ret = 2;
    }
  }
  Q_EMIT storageSessionsReady(ret, sessions);
}

void QIViotApi::onGetSingleStorageSessionFinished(int ret, QJsonObject result) {
  if (sender()) sender()->deleteLater();
  QList<StorageVideoSession> rows;
  if (ret == 0) {
    bool ok = false;
    rows = StorageVideoSession::fromJson(result, ok);
    if (!ok) {
      qWarning() << "parse StorageSession err:" << result;
      ret = 2;
    }
  }
  Q_EMIT singleStorageSessionReady(ret, rows);
}

void QIViotApi::onGetDownloadUrlFinished(int ret, QString sessionId, QJsonObject result) {
  if (sender()) sender()->deleteLater();
  bool complete = false;
  // Read before ret is looked at, but completeness counts only when ret is 0: a refused request
  // keeps its 401, and a successful one without a complete address becomes 2.
  const QString url = downloadUrlOf(result, complete);
  if (ret == 0 && !complete) {
    qWarning() << "parse DownloadUrl err:" << result;
    ret = 2;
  }
  Q_EMIT downloadUrlReady(ret, url, sessionId);
}

// Nothing is parsed, so ret_code goes out as it came. The session id and thumb key are returned
// with the bytes so that the receiver can match the picture to its event.
void QIViotApi::onGetEventImgDecodeFinished(int ret_code, QString sessionId, QString thumbKey,
                                            QByteArray response) {
  if (sender()) sender()->deleteLater();
  Q_EMIT eventImgDecodeReady(ret_code, sessionId, thumbKey, response);
}

// Carries no video data: the segment is in the directory given with the request, so count 3 stands
// for 3.mp4 there.
void QIViotApi::onGetEventVideoDecodeFinished(int ret_code, QString sessionId, QString videoKey, int count) {
  if (sender()) sender()->deleteLater();
  Q_EMIT eventVideoDecodeReady(ret_code, sessionId, videoKey, count);
}

// The calendar has no record type; the JSON object goes out unchecked and the receiver must read
// it defensively.
void QIViotApi::onGetCalendarInfoV2(int ret, QJsonObject result) {
  if (sender()) sender()->deleteLater();
  Q_EMIT eventCalendarInfoV2Ready(ret, result);
}
