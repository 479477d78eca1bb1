#pragma once
// Shared set-up of the sign-in tests: the emulated vendor gateway with two
// accounts (one in China, one overseas), deployment settings that point at
// it, the application context and the translations of one language.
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

// What the test's stream functions saw and answer (they stand in for the
// SDK's session call; see StreamFake.cpp).
struct StreamFake {
  std::mutex mutex;
  int calls = 0;
  int region = -1;
  std::string appKey, appSecret, authCode, countryCode;
  bool result = true;
  int outCode = 200;
  std::string errorMessage;
  std::string identity = "iot-identity-77";
  void reset() {
    std::lock_guard<std::mutex> lock(mutex);
    calls = 0;
    region = -1;
    appKey.clear();
    appSecret.clear();
    authCode.clear();
    countryCode.clear();
    result = true;
    outCode = 200;
    errorMessage.clear();
    identity = "iot-identity-77";
  }
};
StreamFake& streamFake();
// Points the worker at the stand-ins above.
void installStreamFake();
constexpr const char* kIotRefresh = "iot-refresh-token-77";
constexpr const char* kIotIdentity = "iot-identity-77";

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

 private:
  std::unique_ptr<qivtest::CloudFixture> cloud_;
  int marked_ = 0;
};

}  // namespace signintest
