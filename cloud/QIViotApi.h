#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include "cloud/QIViotCameraStat.h"
#include "cloud/ReplyModels.h"

struct _Stream_DeviceList;

// One request to the vendor cloud: create one per request, connect its
// result signal, call one operation, and deleteLater() it from the slot that
// receives the result (never delete it synchronously there: a blocking
// operation may still be on the stack).
//
// Every result is 0 for success, 2 for a reply that is not a JSON object or
// that its model rejects, -1 for a failed device list, 401 when the gateway
// refused the token (renew it and retry), otherwise CoreApi's value (1, 3 or
// a network error). Failures carry an empty or default value.
class QIViotApi : public QObject {
  Q_OBJECT

 public:
  explicit QIViotApi(QObject* parent = nullptr);

  // Asynchronous: answered by getRoomListFinished.
  void getRoomList();
  // The SDK's device list, asked on a worker thread (the query may take
  // minutes); answered by getDeviceListFinished on this object's thread,
  // non-cameras left out.
  void getDeviceList();
  // Blocking: plan state of {"deviceId"}.
  void getEventVip(const QJsonObject& json);
  // Does nothing.
  void getEventImgWithUrl(const QString& url);
  // Asynchronous: cloud event sessions and the rows of one session.
  void getStorageSessions(const QJsonObject& body);
  void getSingleStorageSession(const QJsonObject& body);
  // Blocking: the download address of {"productKey", "bucket", "path", ...}.
  void getDownloadUrl(const QJsonObject& body, const QString& sessionId);
  // Blocking: the decrypted event picture.
  void getEventImgDecodeWithUrl(const QJsonObject& body, const QString& sessionId, const QString& thumbKey);
  // Blocking: the decrypted video segment, kept as dir/<count>.mp4.
  void getEventVideoDecodeWithUrl(const QJsonObject& body, int count, const QString& sessionId,
                                  const QString& videoKey, const QString& dir);
  // Blocking: the days of a year that have events ({"yyyy-MM-dd": true}).
  void getCalendarInfoV2(const QJsonObject& body);
  // Blocking: plan expiry of {"deviceId", "model"}.
  void getEventExpireTime(const QJsonObject& body);

  // True while a device-list query started by any QIViotApi is running; a
  // caller refreshing periodically starts no second one meanwhile.
  static bool deviceListInFlight();
  // The records of an SDK device list: cameras only, in the SDK's order.
  static QList<QIViotCameraStat> camerasOf(const _Stream_DeviceList& list);

 Q_SIGNALS:
  void getRoomListFinished(int ret, RoomList room_list);
  void getDeviceListFinished(int ret, QList<QIViotCameraStat> cameras);
  void eventVipReady(int ret, AppVipStatus appVipStatus);
  void eventImgReady(int ret, QString fileId, QByteArray result);
  void eventExpireTime(int ret, AppVipExpireTime appExpireTime);
  void storageSessionsReady(int ret, QList<StorageSession> storagesessions);
  void singleStorageSessionReady(int ret, QList<StorageVideoSession> singlesessions);
  void downloadUrlReady(int ret, QString downloadUrl, QString sessionId);
  void eventImgDecodeReady(int ret_code, QString sessionId, QString thumbKey, QByteArray response);
  void eventVideoDecodeReady(int ret_code, QString sessionId, QString videoKey, int count);
  void eventCalendarInfoV2Ready(int ret_code, QJsonObject result);

 private Q_SLOTS:
  void onGetRoomListFinished(int ret, QJsonObject result);
  void onGetDeviceListFinished(int ret, QJsonObject result);
  void onGetEventVipFinished(int ret, QJsonObject result);
  void onGetEventImgFinished(int ret, QString url, QByteArray result);
  void onGetEventExpireTimeFinished(int ret, QJsonObject result);
  void onGetStorageSessionsFinished(int ret, QJsonObject result);
  void onGetSingleStorageSessionFinished(int ret, QJsonObject result);
  void onGetDownloadUrlFinished(int ret, QString sessionId, QJsonObject result);
  void onGetEventImgDecodeFinished(int ret_code, QString sessionId, QString thumbKey, QByteArray response);
  void onGetEventVideoDecodeFinished(int ret_code, QString sessionId, QString videoKey, int count);
  void onGetCalendarInfoV2(int ret, QJsonObject result);
};
