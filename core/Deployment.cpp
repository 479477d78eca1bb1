/*
 * Holds the deployment settings as one JSON object in memory and hands them to Qt's TLS defaults
 * and to the SDK. load() fills the object and apply() reads it through value() and object(), so
 * load() has to run first.
 */
#include "core/Deployment.h"

#include <QDebug>
#include <QFile>
#include <QJsonDocument>
#include <QSslCertificate>
#include <QSslConfiguration>

#include "common/SdkSettings.h"
#include "core/QivAppFS.h"

QJsonObject& Deployment::root() {
  static QJsonObject r;
  return r;
}

QString Deployment::path() { return QivAppFS::getUserDataDir() + "/deployment.json"; }

bool Deployment::load() { return load(path()); }

bool Deployment::load(const QString& file) {
  // Cleared before the file is opened, so a failed load leaves no values from an earlier one.
  root() = QJsonObject();
  QFile f(file);
  if (!f.open(QIODevice::ReadOnly)) {
    qInfo() << "deployment settings not found:" << file;
    return false;
  }
  QJsonParseError err;
  const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &err);
  if (err.error != QJsonParseError::NoError || !doc.isObject()) {
    qWarning() << "deployment settings do not parse:" << file << err.errorString();
    return false;
  }
  root() = doc.object();
  return true;
}

QString Deployment::value(const QString& key, const QString& def) {
  const QJsonValue v = root().value(key);
  // A number or boolean counts as absent and gives the default.
  return v.isString() ? v.toString() : def;
}

QJsonObject Deployment::object(const QString& key) { return root().value(key).toObject(); }

void Deployment::apply() {
  const QString ca = value("ca_bundle");
  if (!ca.isEmpty()) {
    const QList<QSslCertificate> certs = QSslCertificate::fromPath(ca, QSsl::Pem);
    if (certs.isEmpty()) {
      qWarning() << "ca_bundle holds no certificate:" << ca;
    } else {
      QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
      // Starting from the current default configuration keeps the roots already there; the bundle
      // is added to them. Connections made earlier are not affected.
      conf.addCaCertificates(certs);
      QSslConfiguration::setDefaultConfiguration(conf);
    }
    Quex_SetSetting("ca_bundle", ca.toUtf8().constData());
  }
  const QJsonObject sdk = object("sdk");
  for (auto it = sdk.constBegin(); it != sdk.constEnd(); ++it) {
    // Entries that are not strings are skipped, so numbers have to be quoted in the file.
    if (it.value().isString())
      Quex_SetSetting(it.key().toUtf8().constData(), it.value().toString().toUtf8().constData());
  }
}

void Deployment::setForTest(const QJsonObject& r) { root() = r; }
