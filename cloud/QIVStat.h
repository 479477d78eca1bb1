#pragma once

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QJsonArray>
#include <QString>

// Usage-statistics reporter: alive reports, named actions and errors, each
// uploaded as one signed GET to the statistics endpoint. Nothing in the
// program reports yet. The application id, key, signing salt and endpoint are
// deployment settings ("stat_app_id", "stat_app_key", "stat_salt",
// "stat_endpoint", the last a https base address); without an endpoint nothing
// is sent. GUI thread only.
class QIVStat : public QObject {
  Q_OBJECT

 public:
  explicit QIVStat(QObject* parent = nullptr);

  static void intialize(const QString& version);
  static void deInitialize() {}
  static void reportLog() {}

  static QString getAppId();
  static QString getAppKey();
  // Lower-case hex of the first active non-loop-back interface's hardware
  // address text; "mac_not_found" without one. Computed once per process.
  static QString getDeviceId();
  // 16 upper-case hex digits derived from the ids; computed once per process.
  static QString getEncryptionKey();
  // Adds "sign": MD5 (lower-case hex) of the names and values in ascending
  // name order, joined without separators, followed by the salt.
  static void sign(QMap<QString, QString>& params);
  static void upload(const QByteArray& value);

  static void reportAlive();
  static void reportAction(const QString& name);
  static void reportError(const QString& name, int code);

  // The event document of one report (a one-element array), as logged.
  static QByteArray document(const QString& category, const QJsonArray& values, qint64 nowMs);

  static QString app_verion_;

 private Q_SLOTS:
  void onPostFinished();

 private:
  static void report(const QString& category, const QJsonArray& values);
};
