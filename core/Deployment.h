#pragma once

#include <QJsonObject>
#include <QString>

// Deployment settings: one JSON file "deployment.json" in the user data
// folder (keys in the README). Nothing secret lives in the source.
class Deployment {
 public:
  // Reads the file; a missing or broken file leaves every value empty.
  static bool load();
  static bool load(const QString& path);
  static QString path();

  static QString value(const QString& key, const QString& def = QString());
  static QJsonObject object(const QString& key);

  // Adds the certificates of "ca_bundle" (when set) to the trusted roots of
  // every Qt network request, and passes the "sdk" object and the CA bundle
  // to the SDK's settings. Verification itself is never switched off.
  static void apply();

  static void setForTest(const QJsonObject& root);

 private:
  static QJsonObject& root();
};
