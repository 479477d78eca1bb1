#pragma once
// Shared set-up of the sign-in tests: the emulated vendor gateway with its
// accounts (in China and overseas) and the emulated IoT gateway whose OAuth
// chain the real stream functions run at the end of a sign-in; deployment
// settings that point at both, the application context and the translations
// of one language.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>
#include <string>

#include "CloudFixture.h"

namespace signintest {

// The IoT account behind every stand-in account: what the real stream
// functions get when sign-in opens the SDK session.
constexpr const char* kIotIdentity = "identity-0001";
constexpr const char* kIotRefreshPrefix = "iot-refresh-";

const char* modelJson();

class Env {
 public:
  explicit Env(const char* model = modelJson());
  ~Env();
  bool ok() const { return cloud_ && cloud_->ok(); }
  std::string caFile() const { return cloud_->caFile(); }
  std::string error() const { return cloud_ ? cloud_->error() : "no cloud"; }
  QString base() const;  // "https://127.0.0.1:PORT/"
  // Applies the deployment settings and (re)initialises the application
  // context in the given language ("en" or "zh"), with its translators.
  void useLanguage(const QString& language);
  // Replaces scripted answers of the sign-in routes (null removes one).
  bool script(const QJsonObject& routes);
  // Requests recorded since the last mark().
  void mark();
  QList<QJsonObject> requests() const;

  QString iotBase() const;  // "https://127.0.0.1:PORT" (no slash)
  // The deployment's "sdk" settings that point the stream functions at the
  // IoT gateway.
  QJsonObject sdkSettings(const QString& key, const QString& iv) const;
  // Replaces the IoT gateway's "iot" settings (authCode, countryCode, ...).
  bool setIot(const QJsonObject& iot);
  // Replaces the IoT gateway's scripted answers by path.
  bool scriptIot(const QJsonObject& paths);
  // The IoT gateway's requests of one path since the last mark(), oldest first.
  QList<QJsonObject> iotRequests(const QString& path) const;

 private:
  std::unique_ptr<qivtest::CloudFixture> cloud_;
  int marked_ = 0;
  int iot_marked_ = 0;
};

}  // namespace signintest
