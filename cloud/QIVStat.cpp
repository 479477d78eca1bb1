/*
 * Turns usage facts into JSON events, logs them and sends one signed GET per report when an
 * endpoint is set. The public report calls wrap their facts in key/type/value entries and go
 * through report, which builds the document and calls upload; upload gathers the request
 * parameters, signs them and sends them through one shared network manager. The version handed to
 * intialize travels with each request, so it must be set before the first report. The device id
 * and the key derived from it are kept after first use. Each reply has its own reporter object as
 * receiver, which frees the reply once it has finished.
 */
#include "cloud/QIVStat.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkInterface>
#include <QNetworkReply>
#include <QSysInfo>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>

#include "cloud/CloudTunables.h"
#include "core/Deployment.h"
#include "core/Logger.h"
#include "core/NetUtil.h"

// Empty until intialize is called; upload then sends an empty "version".
QString QIVStat::app_verion_;

namespace {

const char kSeedPrefix[] = "qivstat";
const char kSeedSeparator[] = "#";
// Has no leading slash because upload appends it directly to the endpoint, so the endpoint setting
// must end in one.
const char kPath[] = "api/app/point";

// Hashes the Latin-1 bytes of the text, not UTF-8, and returns 32 lower-case hex digits. Both the
// request signature and the derived key depend on this encoding.
QString md5Hex(const QString& text) {
  return QString::fromLatin1(QCryptographicHash::hash(text.toLatin1(), QCryptographicHash::Md5).toHex());
}

QJsonObject value(const QString& key, const char* type, const QJsonValue& v) {
  return QJsonObject{{"key", key}, {"type", QLatin1String(type)}, {"value", v}};
}

// Has no parent, so the post routine registered in manager() is what deletes it. There is no lock,
// which is why uploads must stay on one thread.
QNetworkAccessManager* g_manager = nullptr;

// One per process, made on first use and gone with the application object.
QNetworkAccessManager* manager() {
  if (!g_manager) {
    g_manager = new QNetworkAccessManager;
    qAddPostRoutine([] {
      delete g_manager;
      // Cleared so that a later call makes a new manager instead of using a dangling pointer.
      g_manager = nullptr;
    });
  }
  return g_manager;
}

}  // namespace

QIVStat::QIVStat(QObject* parent) : QObject(parent) {}

void QIVStat::intialize(const QString& version) { app_verion_ = version; }

QString QIVStat::getAppId() { return Deployment::value("stat_app_id"); }
QString QIVStat::getAppKey() { return Deployment::value("stat_app_key"); }

QString QIVStat::getDeviceId() {
  static QString cached;
  if (!cached.isEmpty()) return cached;
  QString id;
  for (const QNetworkInterface& i : QNetworkInterface::allInterfaces()) {
    const auto f = i.flags();
    // The first interface that passes ends the search even if its hardware address is empty; the
    // result is then "mac_not_found" too.
    if ((f & QNetworkInterface::IsUp) && (f & QNetworkInterface::IsRunning) && !(f & QNetworkInterface::IsLoopBack)) {
      id = QString::fromLatin1(i.hardwareAddress().toLatin1().toHex());
      break;
    }
  }
  // Never empty, so the check at the top lets the interface scan run only once and the id stays
  // the same if interfaces change later.
  cached = id.isEmpty() ? QStringLiteral("mac_not_found") : id;
  return cached;
}

QString QIVStat::getEncryptionKey() {
  static QString cached;
  if (!cached.isEmpty()) return cached;
  // The hashed text has the form qivstat#id#key#device. The order and the separator are part of
  // the derivation: changing either gives a different key.
  const QString seed = QStringList{kSeedPrefix, getAppId(), getAppKey(), getDeviceId()}.join(kSeedSeparator);
  cached = md5Hex(seed).left(16).toUpper();
  return cached;
}

// Expects a map without "sign": an existing entry would be hashed along with the rest and then
// replaced.
void QIVStat::sign(QMap<QString, QString>& params) {
  QStringList names = params.keys();
  std::sort(names.begin(), names.end());
  QString text;
  // With a=1, b=2 and the salt "s" the hashed text is "a1b2s".
  for (const QString& n : names) text += n + params.value(n);
  text += Deployment::value("stat_salt");
  params.insert("sign", md5Hex(text));
}

void QIVStat::upload(const QByteArray& value) {
  Logger4Life trace("upload");
  QMap<QString, QString> params{{"app_id", getAppId()},     {"app_key", getAppKey()},   {"channel", "default_channel"},
                                {"qivstatv", "3"},          {"version", app_verion_},   {"sdk_version", "2.0.0"},
                                {"device_id", getDeviceId()}, {"stat_value", QString::fromLatin1(value.constData())}};
  // Must come after the last parameter is added, since the signature covers all names and values
  // in the map.
  sign(params);
  const QString endpoint = Deployment::value("stat_endpoint");
  QUrl url(endpoint + kPath);
  // Checked before any request is made, so a missing or non-https endpoint costs only a debug
  // line.
  if (endpoint.isEmpty() || url.scheme() != QLatin1String("https")) {
    qDebug("qivstat: no statistics endpoint set");
    return;
  }
  QUrlQuery query;
  for (auto it = params.constBegin(); it != params.constEnd(); ++it) query.addQueryItem(it.key(), it.value());
  url.setQuery(query);
  QNetworkRequest request(url);
  NetUtil::setCustomUA(request);
  QNetworkReply* reply = manager()->get(request);
  // Nobody waits for the answer, but a reply must not live for ever.
  NetUtil::setTimeout(reply, CloudTunables::kStatUploadTimeoutMs);
  // Parented to the reply, so it lives exactly as long as the reply and needs no cleanup of its
  // own.
  auto* watcher = new QIVStat(reply);
  connect(reply, &QNetworkReply::finished, watcher, &QIVStat::onPostFinished);
}

QByteArray QIVStat::document(const QString& category, const QJsonArray& values, qint64 nowMs) {
  const QJsonObject content{{"category", category}, {"values", values}};
  // The event spans one millisecond: for nowMs 1000, startTS is 999 and endTS is 1000.
  const QJsonObject event{{"endTS", nowMs}, {"startTS", nowMs - 1}, {"content", QJsonArray{content}}};
  return QJsonDocument(QJsonArray{event}).toJson(QJsonDocument::Compact);
}

void QIVStat::report(const QString& category, const QJsonArray& values) {
  const QByteArray doc = document(category, values, QDateTime::currentMSecsSinceEpoch());
  qDebug("%s", doc.constData());
  const QString key = getEncryptionKey();
  Q_UNUSED(key);
  // How the document is to be packed for the endpoint is not settled: the
  // endpoint receives an empty stat value.
  upload(QByteArray().toHex());
}

void QIVStat::reportAlive() {
  Logger4Life trace("reportAlive");
  report("qivstat_basic",
         QJsonArray{value("device_id", "property", md5Hex(getDeviceId())),
                    value("OS", "property", QSysInfo::kernelVersion()), value("model", "property", "PC"),
                    value("new", "event", 1), value("qivstat_dau", "event", 1)});
}

void QIVStat::reportAction(const QString& name) {
  Logger4Life trace("reportAction");
  report("default_category", QJsonArray{value(name, "event", 1)});
}

void QIVStat::reportError(const QString& name, int code) {
  Logger4Life trace("reportError");
  // The code is carried as a property value, not as an event count: name "login" with code 5
  // becomes key "login_error", value 5.
  report("default_category", QJsonArray{value(name + "_error", "property", code)});
}

void QIVStat::onPostFinished() {
  Logger4Life trace("onPostFinished");
  auto* reply = qobject_cast<QNetworkReply*>(sender());
  // sender() is null when the slot is called directly rather than through a signal.
  if (!reply) return;
  if (reply->error() == QNetworkReply::NoError) {
    qDebug("%s", reply->readAll().constData());
  } else {
    qWarning().noquote() << "qivstat err:" << reply->errorString();
    qWarning().noquote() << "qivstat err:" << QString::fromUtf8(reply->readAll());
  }
  // Deferred because the reply is still emitting its signal here. Deleting it also deletes this
  // object, its child.
  reply->deleteLater();
}
