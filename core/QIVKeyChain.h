#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

// Synchronous access to the program's items in the system keychain (service
// "qivora.camera"). Each call runs one keychain job and waits for it in a
// local event loop, so other events of the calling thread run meanwhile.
// Values never reach the log; failures are logged as warnings.
class QIVKeyChain {
 public:
  static QByteArray getBinaryValue(const QString& key);
  static QJsonObject getJsonObject(const QString& key);
  static bool setBinaryValue(const QString& key, const QByteArray& data);
  static bool setJsonObject(const QString& key, const QJsonObject& object);
  static bool deleteValue(const QString& key);

  static QString getValue(const QString& key, const QString& fallback);
  static bool setValue(const QString& key, const QString& value);
  static bool getBooleanValue(const QString& key, bool fallback);
  static int getIntValue(const QString& key, int fallback);
  static bool setIntValue(const QString& key, int value);
  static bool setBooleanValue(const QString& key, bool value);

  // Older form of the account object, kept in a small cache.
  static bool loadCachedAccount();
  static bool getAccountValue(const QJsonObject& object, const QString& key, QString& out);
  static QString refreshToken();
  static QString userId();
  static QString nickName();
  static QString identityId();

  // Upper bound of one keychain wait. A job that has not finished by then
  // counts as failed; it is left to finish (and delete itself) later.
  static int jobTimeoutMs();
  static void setJobTimeoutMsForTest(int ms);

  static QString serviceName();
  // Tests only: a service name of their own, so that test programs running
  // side by side never touch each other's items (empty restores the default).
  static void setServiceNameForTest(const QString& name);
};
