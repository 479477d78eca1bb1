#include "cloud/CoreApi.h"

#include <algorithm>

#include <QDebug>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QSaveFile>
#include <QTimer>
#include <QUrl>

#include "cloud/CloudTunables.h"
#include "cloud/QIViotCoder.h"
#include "cloud/ReplyModels.h"
#include "core/Logger.h"
#include "core/MediaSniff.h"
#include "core/NetUtil.h"
#include "core/UserProfile.h"

namespace {

constexpr int kKeyBytes = 16;
const char kOverCap[] = "qivOverCap";
const char kCap[] = "qivCap";

// Marks a reply that passed its cap and aborts it; true if it is over.
bool refuseOverCap(QNetworkReply* reply, qint64 size) {
  if (reply->property(kOverCap).toBool()) return true;
  const QVariant cap = reply->property(kCap);
  if (!cap.isValid() || size <= cap.toLongLong()) return false;
  qWarning("reply larger than %lld bytes, abort it", cap.toLongLong());
  reply->setProperty(kOverCap, true);
  reply->abort();
  return true;
}

// Whether the answer a reply holds now is a redirect under a policy that
// follows them. Its body is never content: when the redirect is followed it
// is skipped, never kept, and the next answer's header replaces its own; one
// that is not followed fails the download (only a 2xx answer is media).
bool followingRedirect(QNetworkReply* reply) {
  const QVariant policy = reply->request().attribute(QNetworkRequest::RedirectPolicyAttribute);
  if (!policy.isValid() || policy.toInt() == QNetworkRequest::ManualRedirectPolicy) return false;
  switch (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt()) {
    case 301:
    case 302:
    case 303:
    case 305:
    case 307:
    case 308:
      return true;
    default:
      return false;
  }
}

// Whether a reply is over its cap, by what it announced or holds now. The
// progress signal that aborts a large reply is throttled: a reply that
// arrived whole within one interval (a busy machine) is finished before it
// is seen, so whoever reads a capped reply asks here first. A redirect that
// is followed announces the length of its own body, which is never content:
// only the answer it leads to is held against the cap.
bool overCap(QNetworkReply* reply) {
  bool known = false;
  const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
  if (!known || followingRedirect(reply)) return refuseOverCap(reply, reply->bytesAvailable());
  return refuseOverCap(reply, std::max(length, reply->bytesAvailable()));
}

QByteArray compact(const QJsonObject& body) { return QJsonDocument(body).toJson(QJsonDocument::Compact); }

// A query value as text, percent-encoded so that it cannot add items of its own.
QString queryValue(const QJsonObject& body, const char* key) {
  const QString text = body.value(QLatin1String(key)).toVariant().toString();
  return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

// Failure value of a finished reply whose error is not NoError.
int failureOf(QNetworkReply* reply, bool passThrough) {
  if (reply->property(kOverCap).toBool())
    return passThrough ? static_cast<int>(QNetworkReply::UnknownContentError) : 1;
  const QNetworkReply::NetworkError e = reply->error();
  // The gateway refuses an expired token with HTTP 401.
  if (e == QNetworkReply::AuthenticationRequiredError) return CoreApi::kTokenExpired;
  if (!passThrough) return 1;
  // A server error must never read as "token expired" (the two share 401).
  if (e == QNetworkReply::InternalServerError) return 1;
  return static_cast<int>(e);
}

}  // namespace

CoreApi::CoreApi(QObject* parent) : QObject(parent), manager(new QNetworkAccessManager(this)), coder(new QIViotCoder) {
  // Made on thread-pool threads too, while a renewal or a sign-in may
  // replace the account's values: one copy of both, taken at one moment.
  const UserProfile::GatewayIdentity identity = UserProfile::gatewayIdentity();
  const QByteArray token = identity.serviceToken.toLatin1();
  // Set as the known header so that Qt does not put its own default type in.
  request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
  request.setRawHeader("X-QIVORA-TOKEN", token);
  request.setRawHeader("X-QIVORA-IDENTITYID", identity.identityId.toLatin1());
  request.setRawHeader("Authorization", token);
}

CoreApi::~CoreApi() { delete coder; }

void CoreApi::arm(QNetworkReply* reply, int timeout, bool guard, bool abortTimer, qint64 cap) {
  if (timeout != -1) {
    if (guard) NetUtil::setTimeout(reply, CloudTunables::requestTimeoutMs());
    if (abortTimer) QTimer::singleShot(timeout, reply, &QNetworkReply::abort);
  }
  reply->setProperty(kCap, cap);
  connect(reply, &QNetworkReply::metaDataChanged, reply, [reply] { overCap(reply); });
  connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64 total) {
    refuseOverCap(reply, followingRedirect(reply) ? received : std::max(received, total));
  });
}

// The template carries the account's token: it goes only to an https
// address. Anything else (the gateway address comes from a reply) gets a
// request without a usable scheme, which fails at once without being sent.
QNetworkRequest CoreApi::requestFor(const QString& url) {
  const QUrl address(url, QUrl::TolerantMode);
  if (address.scheme() == QLatin1String("https") && !address.host().isEmpty()) {
    request.setUrl(address);
    return request;
  }
  qWarning("gateway request refused: not an https address");
  return QNetworkRequest(QUrl(QStringLiteral("refused-not-https:")));
}

QNetworkReply* CoreApi::post(const QString& url, const QJsonObject& body) {
  return manager->post(requestFor(url), compact(body));
}

QNetworkReply* CoreApi::get(const QString& url) { return manager->get(requestFor(url)); }

bool CoreApi::wait(QNetworkReply* reply) {
  QPointer<CoreApi> self(this);
  QEventLoop loop;
  connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  // Deleting this object deletes the manager and with it the reply.
  connect(reply, &QObject::destroyed, &loop, &QEventLoop::quit);
  if (!reply->isFinished()) loop.exec();
  return !self.isNull();
}

int CoreApi::evaluate(QNetworkReply* reply, Failures failures, const char* warning, QJsonObject& object) {
  if (reply->error() != QNetworkReply::NoError || overCap(reply))
    return failureOf(reply, failures == Failures::PassThrough);
  const QByteArray body = reply->readAll();
  QJsonParseError err;
  const QJsonDocument doc = QJsonDocument::fromJson(body, &err);
  if (err.error != QJsonParseError::NoError || doc.isNull()) {
    qWarning().noquote() << warning << QString::fromUtf8(body);
    return 2;
  }
  if (!doc.isObject()) return 2;
  object = doc.object();
  return 0;
}

int CoreApi::blockingJson(QNetworkReply* reply, Failures failures, const char* warning, QJsonObject& object,
                          bool& alive) {
  alive = wait(reply);
  if (!alive) return 1;
  const int ret = evaluate(reply, failures, warning, object);
  reply->deleteLater();
  return ret;
}

void CoreApi::sendRequest(const QString& base, const QString& path, const QJsonObject& body, int timeout) {
  QNetworkReply* reply = post(base + path, body);
  arm(reply, timeout, true, false, CloudTunables::kMaxJsonBytes);
  connect(reply, &QNetworkReply::finished, this, &CoreApi::onSendRequestFinished);
}

void CoreApi::onSendRequestFinished() {
  auto* reply = qobject_cast<QNetworkReply*>(sender());
  if (!reply) return;
  QJsonObject object;
  const int ret = evaluate(reply, Failures::PassThrough, "invalid format:", object);
  reply->deleteLater();
  Q_EMIT sendRequestFinished(ret, object);
}

int CoreApi::getResult(const QString&, const QString&, const QJsonObject&, QJsonObject&, int) { return 0; }

int CoreApi::getResultVip(const QString& base, const QString& path, const QJsonObject& body, QJsonObject& result,
                          int timeout) {
  const QString url = base + path + "?" + "deviceId=" + queryValue(body, "deviceId");
  qDebug().noquote() << "cmd:" + QString::fromUtf8(compact(body)) + " for " + path;
  qDebug().noquote() << url;
  QNetworkReply* reply = get(url);
  arm(reply, timeout, false, true, CloudTunables::kMaxJsonBytes);
  if (!wait(reply)) return 1;
  const QList<QNetworkReply::RawHeaderPair> headers = reply->rawHeaderPairs();
  for (int i = 0; i < headers.size(); ++i)
    qDebug("getResultVip rawHeaderList %d %s %s", i, headers[i].first.constData(), headers[i].second.constData());
  QJsonObject object;
  const int ret = evaluate(reply, Failures::PassThrough, "invalid format:", object);
  reply->deleteLater();
  result = object;
  Q_EMIT sendRequestVipFinished(ret, result);
  return ret;
}

void CoreApi::sendSingleSeesionRequest(const QString& base, const QString& path, const QJsonObject& body,
                                       int timeout) {
  qDebug().noquote() << "sendSingleSeesionRequest" << QString::fromUtf8(QJsonDocument(body).toJson());
  qDebug().noquote() << base + path;
  const QList<QByteArray> names = request.rawHeaderList();
  // Names only: the values carry the token.
  for (int i = 0; i < names.size(); ++i)
    qDebug("sendSingleSeesionRequest rawHeaderList %d %s", i, names[i].constData());
  QNetworkReply* reply = post(base + path, body);
  arm(reply, timeout, true, false, CloudTunables::kMaxJsonBytes);
  connect(reply, &QNetworkReply::finished, this, &CoreApi::onSendSingleSeesionRequestFinished);
}

void CoreApi::onSendSingleSeesionRequestFinished() {
  qDebug("onSendSingleSeesionRequestFinished");
  auto* reply = qobject_cast<QNetworkReply*>(sender());
  if (!reply) return;
  QJsonObject object;
  const int ret = evaluate(reply, Failures::Fold, "invalid format:", object);
  reply->deleteLater();
  Q_EMIT sendSingleSeesionRequestFinished(ret, object);
}

void CoreApi::sendDownLoadUrlRequest(const QString& base, const QString& path, const QString& sessionId,
                                     const QJsonObject& body, int timeout) {
  QNetworkReply* reply = post(base + path, body);
  arm(reply, timeout, true, true, CloudTunables::kMaxJsonBytes);
  QJsonObject object;
  bool alive = false;
  const int ret = blockingJson(reply, Failures::Fold, "invalid format:", object, alive);
  if (!alive) return;
  Q_EMIT sendDownLoadUrlRequestFinished(ret, sessionId, object);
}

int CoreApi::getDownloadUrlData(const QString& base, const QString& path, QString& downloadUrl,
                                const QJsonObject& body, int timeout) {
  QNetworkReply* reply = post(base + path, body);
  arm(reply, timeout, true, true, CloudTunables::kMaxJsonBytes);
  QJsonObject object;
  bool alive = false;
  const int ret = blockingJson(reply, Failures::Fold, "invalid format:", object, alive);
  if (ret == 0) {
    bool complete = false;
    downloadUrl = downloadUrlOf(object, complete);
  }
  return ret;
}

int CoreApi::getUrlData(const QString& url, QByteArray& data, int timeout) {
  Logger4Life trace("getUrlData");
  // The address comes from a reply: only https is fetched (never a local
  // file or a clear-text host).
  const QUrl address(url, QUrl::TolerantMode);
  if (address.scheme() != QLatin1String("https") || address.host().isEmpty()) {
    qWarning("download address refused: not an https address");
    return 1;
  }
  QNetworkRequest plain(address);
  // A storage may hand the file on: redirects are followed between https
  // addresses only (never to http), a few at most.
  plain.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
  plain.setMaximumRedirectsAllowed(CloudTunables::kMaxRedirects);
  QNetworkReply* reply = manager->get(plain);
  arm(reply, timeout, false, true, CloudTunables::kMaxMediaBytes);
  if (!wait(reply)) return 1;
  int ret = 0;
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  if (reply->error() == QNetworkReply::NoError && (status < 200 || status > 299)) {
    // A redirect that was not followed, or any other answer that is not 2xx:
    // its body is never the media.
    qWarning("download answered HTTP status %d: no media", status);
    ret = 1;
  } else if (reply->error() == QNetworkReply::NoError && !overCap(reply)) {
    data = reply->readAll();
  } else {
    ret = reply->error() == QNetworkReply::OperationCanceledError && !reply->property(kOverCap).toBool() ? 3 : 1;
  }
  reply->deleteLater();
  return ret;
}

int CoreApi::decode(const QByteArray& bytes, const QString& key, QByteArray& out) {
  if (key.isEmpty()) {
    out = bytes;
    return 0;
  }
  const QByteArray k = key.toLatin1();
  out = coder->decryptResponseAes(bytes, k, k);
  if (out.isEmpty()) {
    qWarning("downloaded media does not decrypt (%d bytes)", bytes.size());
    return 2;
  }
  return 0;
}

int CoreApi::getCloudResultImg(const QJsonObject& body, const QString& sessionId, const QString& thumbKey,
                               const QString& base, const QString& path, int timeout) {
  QPointer<CoreApi> self(this);
  QByteArray picture;
  int ret = 0;
  if (!thumbKey.isEmpty() && thumbKey.toLatin1().size() != kKeyBytes) {
    qWarning("event picture key has %d characters, not %d", thumbKey.size(), kKeyBytes);
    ret = 2;
  } else {
    QString url;
    ret = getDownloadUrlData(base, path, url, body, timeout);
    if (!self) return 1;
    QByteArray bytes;
    if (ret == 0) ret = getUrlData(url, bytes, timeout);
    if (!self) return 1;
    if (ret == 0) ret = decode(bytes, thumbKey, picture);
    if (ret != 0) picture.clear();
  }
  Q_EMIT sendRequestImgFinished(ret, sessionId, thumbKey, picture);
  return ret;
}

int CoreApi::getCloudResultVideo(const QJsonObject& body, int count, const QString& sessionId,
                                 const QString& videoKey, const QString& base, const QString& path,
                                 const QString& dir, int timeout) {
  QPointer<CoreApi> self(this);
  int ret = 0;
  if (!videoKey.isEmpty() && videoKey.toLatin1().size() != kKeyBytes) {
    qWarning("event video key has %d characters, not %d", videoKey.size(), kKeyBytes);
    ret = 2;
  } else {
    QString url;
    ret = getDownloadUrlData(base, path, url, body, timeout);
    if (!self) return 1;
    const QString file = dir + "/" + QString::number(count) + ".mp4";
    const QFileInfo cached(file);
    // An empty file is what an interrupted or failed write could leave: it
    // counts as absent.
    if (ret == 0 && !(cached.isFile() && cached.size() > 0)) {
      QByteArray bytes;
      ret = getUrlData(url, bytes, timeout);
      if (!self) return 1;
      if (ret != 0) {
        ret = getUrlData(url, bytes, timeout);
        if (!self) return 1;
      }
      QByteArray plain;
      if (ret == 0) ret = decode(bytes, videoKey, plain);
      // The segment is later played and joined by programs that follow
      // references inside a file: only an ISO-BMFF file (first box "ftyp")
      // is kept, never a playlist or anything else posing as a segment.
      if (ret == 0 && !MediaSniff::isIsoBmff(plain, plain.size())) {
        qWarning("event video segment %d is not an MP4 file, dropped", count);
        ret = 2;
      }
      if (ret == 0) {
        // Written aside and renamed into place: a reader never sees half a file.
        QSaveFile out(file);
        if (!out.open(QIODevice::WriteOnly) || out.write(plain) != plain.size() || !out.commit()) {
          qWarning().noquote() << "cannot write the event video segment" << file << out.errorString();
          ret = 1;
        }
      }
    }
  }
  Q_EMIT sendRequestVideoFinished(ret, sessionId, videoKey, count);
  return ret;
}

void CoreApi::getCalendarInfoV2Request(const QString& url, const QJsonObject& body, int timeout) {
  QNetworkReply* reply = post(url, body);
  arm(reply, timeout, true, true, CloudTunables::kMaxJsonBytes);
  QJsonObject object;
  bool alive = false;
  const int ret = blockingJson(reply, Failures::Fold, "invalid format:", object, alive);
  if (!alive) return;
  Q_EMIT sendCalendarInfoV2Finished(ret, ret == 0 ? object.value("result").toObject() : QJsonObject());
}

int CoreApi::getResultExpireTime(const QString& base, const QString& path, const QJsonObject& body,
                                 QJsonObject& result, int timeout) {
  const QString url =
      base + path + "?" + "deviceId=" + queryValue(body, "deviceId") + "&model=" + queryValue(body, "model");
  qDebug().noquote() << "cmd:" + QString::fromUtf8(compact(body)) + " for " + path;
  qDebug().noquote() << url;
  QNetworkReply* reply = get(url);
  arm(reply, timeout, false, true, CloudTunables::kMaxJsonBytes);
  if (!wait(reply)) return 1;
  const QList<QNetworkReply::RawHeaderPair> headers = reply->rawHeaderPairs();
  for (int i = 0; i < headers.size(); ++i)
    qDebug("getResultExpireTime rawHeaderList %d %s %s", i, headers[i].first.constData(),
           headers[i].second.constData());
  QJsonObject object;
  int ret = 0;
  if (reply->error() != QNetworkReply::NoError) {
    ret = evaluate(reply, Failures::PassThrough, "ExpireTime invalid format:", object);
  } else {
    if (!overCap(reply)) {
      const QByteArray bytes = reply->peek(reply->bytesAvailable());
      qWarning("GET ExpireTime response %s", bytes.constData());
    }
    ret = evaluate(reply, Failures::PassThrough, "ExpireTime invalid format:", object);
  }
  reply->deleteLater();
  result = object;
  Q_EMIT sendRequestExpireTimeFinished(ret, result);
  return ret;
}
