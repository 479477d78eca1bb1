#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>

#include "QuellixPullStream/Quex_Stream.h"
#include "core/ReplyRecords.h"

// The account protocol of sign-in. Lives on a thread of its own; every slot
// is called through a queued connection and answers with exactly one
// sig_LoginComplete(rtn, code, msg):
//   0 password sign-in done      1 region lookup failed
//   2 vendor login failed        3 SDK session failed
//   4 / 5 SMS code sent / failed 6 / 7 e-mail code sent / failed
//   8 / 9 SMS sign-in done / failed   10 / 11 e-mail sign-in done / failed
//
// Deployment settings read here (deployment.json): "app_key", "app_secret",
// "region_service_base_url" (overseas region service), "china_gateway_base_url"
// (https, ending in "/"), "document_base_url" and "staging_document_base_url".
class LoginWorker : public QObject {
  Q_OBJECT
 public:
  LoginWorker() = default;
  ~LoginWorker() override = default;

  QString getErrorMessage(int code);

  // Tests shorten the request bound; the program keeps the tunable.
  static void setRequestTimeoutMs(int ms);
  static int requestTimeoutMs();

 public Q_SLOTS:
  void LoginPassword(QString userName, QString userPwd, QString countryCode, bool isOverseas);
  void LoginSendMobile(QString mobile, QString countryCode, bool isOverseas);
  void LoginSendEmail(QString email, bool isOverseas);
  void LoginMobile(QString mobile, QString countryCode, QString code, bool isOverseas);
  void LoginEmail(QString email, QString code, bool isOverseas);

 Q_SIGNALS:
  void sig_LoginComplete(int rtn, int code, QString msg);

 private:
  QJsonObject getRegionJson(const QString& account);
  int LoginRegion(const QJsonObject& body, MainServerUrlIndexNew& record, int& error);
  int LoginRegionChina(const QJsonObject& body, MainServerUrlIndexNew& record, int& error);
  int regionAt(const QString& url, const QJsonObject& body, MainServerUrlIndexNew& record, int& error);
  void getDefaultMainServerUrl(MainServerUrlIndexNew& record);
  int LoginQivora(const QJsonObject& body, LoginInfo& info, int& error);
  int LoginQuex(_Stream_AuthCode& auth, const QString& abbreviation);

  // Region lookup for the send-code slots; false after reporting `failRtn`.
  bool regionForSend(const QString& account, bool isOverseas, int failRtn);
  void sendCode(const QString& url, const char* tag, int okRtn, int failRtn, bool failCodeIsNetError);
  void loginByCode(const QString& url, const QJsonObject& body, const char* tag, int okRtn, int failRtn);
  void completeLogin(const LoginInfo& info, int okRtn, int failRtn, const QString& sdkCountry);

  QString networkFailureText(int error);
  QString replyFailureText(int stepResult, const QString& message, int code);
};
