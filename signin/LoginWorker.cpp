/*
 * Runs the sign-in steps against the vendor's gateway and then opens a session in the camera SDK.
 * A region step picks the gateway and stores it in ClientContext, and the later requests build
 * their URLs from there, so it has to come first. Password login does everything in one call,
 * while code login is split into a send call and a login call that relies on the region the send
 * call stored. Requests block until they are answered or time out. Each entry point ends in
 * exactly one sig_LoginComplete, whose first number tells the step and its outcome.
 */
#include "signin/LoginWorker.h"

#include <QByteArray>
#include <QDebug>
#include <QJsonDocument>
#include <QMap>
#include <QNetworkRequest>
#include <QUrl>

#include <atomic>
#include <cstring>

#include "common/AppKeyEncode/AppKeyEncode.h"
#include "core/ClientContext.h"
#include "core/Deployment.h"
#include "core/FileUtility.h"
#include "core/HttpUtility.h"
#include "core/QivAppFS.h"
#include "core/RegionMap.h"
#include "core/UserProfile.h"
#include "signin/SendCodeReply.h"
#include "signin/SigninTunables.h"

namespace {

// Shared by all workers; atomic so that it can be set from one thread while another is sending a
// request.
std::atomic<int> g_timeoutMs{SigninTunables::kRequestTimeoutMs};

QString gatewayFile() { return QivAppFS::getUserDataDir() + "/" + "gateway.json"; }

QString indented(const QJsonObject& object) {
  return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Indented));
}

// POST of a JSON body with only the Content-Type header.
bool postJson(const QString& url, const QJsonObject& body, QByteArray& reply, int& error) {
  HttpUtility::KnownHeaders headers;
  headers.insert(QNetworkRequest::ContentTypeHeader, "application/json");
  return HttpUtility::post(url, indented(body), reply, error, nullptr, &headers, nullptr,
                           LoginWorker::requestTimeoutMs());
}

// Copies text into a fixed zero-terminated field, cut to the field's width
// less one byte.
template <size_t N>
void setField(char (&field)[N], const QByteArray& text) {
  qstrncpy(field, text.constData(), N);
}

}  // namespace

void LoginWorker::setRequestTimeoutMs(int ms) { g_timeoutMs = ms; }
int LoginWorker::requestTimeoutMs() { return g_timeoutMs; }

// Gives the translated text for a known server code. An empty result means the code is unknown,
// and callers then build a text from the server's message.
QString LoginWorker::getErrorMessage(int code) {
  switch (code) {
    case 10003: return tr("LOGIN_QIVORA_PASSWORD_FORMAT_ERROR");
    case 10004: return tr("LOGIN_QIVORA_PASSWORD_NOT_EXISTS_ERROR");
    case 10006: return tr("LOGIN_QIVORA_CLIENT_GET_FAILED");
    case 10007: return tr("LOGIN_QIVORA_CLIENT_AUTH_FAILED");
    case 10008: return tr("LOGIN_QIVORA_PHONE_EMAIL_ERROR");
    case 10010: return tr("LOGIN_QIVORA_SMS_CODE_AREADY_EXIST");
    case 20002: return tr("LOGIN_QIVORA_ERROR_PASSWORD");
    case 20006: return tr("LOGIN_QIVORA_CODE_ERROR");
    case 20007: return tr("LOGIN_QIVORA_USER_NOT_EXIST");
    case 20010: return tr("LOGIN_QIVORA_TOO_MANY_ERRORS");
    case 20014: return tr("LOGIN_QIVORA_CODE_NOT_SENT");
    case 21000: return tr("LOGIN_QIVORA_MANY_TRIAL");
    default: return QString();
  }
}

QString LoginWorker::networkFailureText(int error) { return tr("network error") + " " + QString::number(error); }

// Unknown codes give step, message and code run together: step 0, message "busy" and code 10999
// become "0busy10999".
QString LoginWorker::replyFailureText(int stepResult, const QString& message, int code) {
  const QString text = getErrorMessage(code);
  if (!text.isEmpty()) return text;
  return QString::number(stepResult) + message + QString::number(code);
}

QJsonObject LoginWorker::getRegionJson(const QString& account) {
  QJsonObject body;
  body.insert("account", account);
  body.insert("simPlmn", "");
  body.insert("simDomainAbbreviation", "");
  body.insert("netWorkDomainAbbreviation", "");
  body.insert("netWorkPlmn", "");
  return body;
}

int LoginWorker::LoginRegion(const QJsonObject& body, MainServerUrlIndexNew& record, int& error) {
  return regionAt(Deployment::value("region_service_base_url") + "/api/app_init/region/new", body, record, error);
}

int LoginWorker::LoginRegionChina(const QJsonObject& body, MainServerUrlIndexNew& record, int& error) {
  return regionAt(Deployment::value("china_gateway_base_url") + "/api/app_init/region/china/new", body, record,
                  error);
}

// Fetches the region record and makes its country current. Returns 0 on success, 1 on a network
// failure (only then is error the thing to report), 2 for an unreadable reply, 3 when the
// abbreviation or the gateway is missing and 4 when no country code results. For 2 to 4 callers
// take code and message from the record. Storing the record as the main server is left to the
// caller.
int LoginWorker::regionAt(const QString& url, const QJsonObject& body, MainServerUrlIndexNew& record, int& error) {
  qDebug("loginRegionUrl %s", qUtf8Printable(url));
  QByteArray reply;
  if (!postJson(url, body, reply, error)) {
    qDebug("region failed");
    return 1;
  }
  qDebug("Region respone %s", reply.constData());
  bool ok = false;
  record = MainServerUrlIndexNew::fromJson(reply, ok);
  if (!ok) {
    qDebug("region parse failed");
    return 2;
  }
  if (record.abbreviation.isEmpty() || record.gatewayUrl.isEmpty()) {
    qDebug("region abb gateway failed");
    return 3;
  }
  // A reply without a domain of its own uses the region's abbreviation for both.
  if (record.domainAbbreviation.isEmpty()) record.domainAbbreviation = record.abbreviation;
  MainServerCountryCode country;
  country.domainAbbreviation = record.domainAbbreviation;
  ClientContext::setCountryCode(country);
  // Only the domain abbreviation was handed over, so the code is read back to see whether it led
  // to a country. On failure the new country has already been set.
  if (ClientContext::currentCountryCode().code.isEmpty()) {
    qDebug("region code failed");
    return 4;
  }
  // The reply is saved as received, and only after every check has passed, so a failed lookup
  // leaves the earlier file alone.
  FileUtility::writeAllBytes(gatewayFile(), reply);
  return 0;
}

// Fills the record from the deployment settings without asking a server. Unlike regionAt it cannot
// fail: a missing country code is only logged.
void LoginWorker::getDefaultMainServerUrl(MainServerUrlIndexNew& record) {
  record = MainServerUrlIndexNew();
  record.code = 0;
  record.message = "ok";
  record.gatewayUrl = Deployment::value("china_gateway_base_url");
  record.cloudDebugUrl = Deployment::value("staging_document_base_url");
  record.cloudReleaseUrl = Deployment::value("document_base_url");
  record.abbreviation = "CN";
  record.existWhiteList = false;
  if (record.domainAbbreviation.isEmpty()) record.domainAbbreviation = record.abbreviation;
  MainServerCountryCode country;
  country.domainAbbreviation = record.domainAbbreviation;
  ClientContext::setCountryCode(country);
  if (ClientContext::currentCountryCode().code.isEmpty()) qDebug("region code failed");

  // With no server reply to save, the JSON for the gateway file is put together from the record.
  QJsonObject result;
  result.insert("gatewayUrl", record.gatewayUrl);
  result.insert("cloudDebugUrl", record.cloudDebugUrl);
  result.insert("cloudReleaseUrl", record.cloudReleaseUrl);
  result.insert("abbreviation", record.abbreviation);
  result.insert("domainAbbreviation", record.domainAbbreviation);
  result.insert("existWhiteList", record.existWhiteList);
  QJsonObject doc;
  doc.insert("code", record.code);
  doc.insert("message", record.message);
  doc.insert("result", result);
  FileUtility::writeAllBytes(gatewayFile(), QJsonDocument(doc).toJson(QJsonDocument::Indented));
}

// Returns 0 when the reply could be parsed, 2 on a network failure and 3 when parsing failed. A 0
// does not yet mean the login was accepted; the caller must also check info.code.
int LoginWorker::LoginQivora(const QJsonObject& body, LoginInfo& info, int& error) {
  const QString url = ClientContext::currentMainServerNew().gatewayUrl + "oauth/enter/v3/login/pwd";
  qDebug("loginUrl %s", qUtf8Printable(url));
  QByteArray reply;
  if (!postJson(url, body, reply, error)) {
    qInfo("Login qivora failed network error");
    return 2;
  }
  bool ok = false;
  info = LoginInfo::fromJson(reply, ok);
  return ok ? 0 : 3;
}

// Opens the SDK session; the domain is set first because the session is created against it. auth
// works both ways: it carries the key, secret and code in, and the result code, error text and
// tokens out.
int LoginWorker::LoginQuex(_Stream_AuthCode& auth, const QString& abbreviation) {
  Quex_Stream_SetDomain(regionForAbbreviation(abbreviation));
  const bool ok = Quex_Stream_CreateSessionByOauth2(&auth);
  // Both conditions count: the call can succeed while the service answers with something other
  // than 200.
  if (ok && auth.out_code == 200) {
    qInfo("Oauth ok");
    return 0;
  }
  qInfo("Oauth failed out_code %d error_message %s", auth.out_code, auth.error_message);
  return 1;
}

// Last stage of password and code logins: stores the gateway's tokens, trades the authorization
// code for an SDK session and reports the outcome as okRtn or failRtn. The profile values set
// before the session call stay in place if that call fails, but saveConfig() is reached only on
// success.
void LoginWorker::completeLogin(const LoginInfo& info, int okRtn, int failRtn, const QString& sdkCountry) {
  if (!info.token.isEmpty()) {
    UserProfile::setServiceToken(info.token);
    // The token also serves as refresh token until a separate one, if the reply has it, replaces
    // it just below.
    UserProfile::setRefreshTokenQiv(info.token);
  }
  if (!info.refresh_token.isEmpty()) UserProfile::setRefreshTokenQiv(info.refresh_token);
  UserProfile::setUserId(info.uid);
  // The reply's user id doubles as the nickname here.
  UserProfile::setNickName(info.uid);

  char encoded[SigninTunables::kEncodedSecretBufferSize];
  std::memset(encoded, 0, sizeof encoded);
  const QByteArray secret = Deployment::value("app_secret").toUtf8();
  const bool encodedOk = Quex_Encode_String(secret.constData(), encoded, static_cast<int>(sizeof encoded));
  qDebug("Encode String %d", encodedOk ? 1 : 0);

  _Stream_AuthCode auth;
  // Zeroed so that the failure text below reads an empty message and code 0 if the SDK fills in
  // neither.
  std::memset(&auth, 0, sizeof auth);
  setField(auth.app_key, Deployment::value("app_key").toUtf8());
  setField(auth.app_secret, QByteArray(encoded));
  setField(auth.auth_code, info.authCode.toUtf8());
  setField(auth.country_code, sdkCountry.toUtf8());
  std::memset(encoded, 0, sizeof encoded);

  // The session domain follows the region's abbreviation, while country_code above carries the
  // domain abbreviation; the two can differ.
  const int rc = LoginQuex(auth, ClientContext::currentMainServerNew().abbreviation);
  // Cleared only now, since the session call takes the secret from this field.
  std::memset(auth.app_secret, 0, sizeof auth.app_secret);
  if (rc != 0) {
    // Same pattern as replyFailureText, with 1 for the session step: message "expired" and code
    // 401 give "1expired401".
    const QString msg = "1" + QString::fromUtf8(auth.error_message) + QString::number(auth.out_code);
    qInfo("login qivora failed %s", qUtf8Printable(msg));
    Q_EMIT sig_LoginComplete(failRtn, auth.out_code, msg);
    return;
  }
  UserProfile::setRefreshToken(QString::fromUtf8(auth.refresh_token));
  UserProfile::setIdentityId(QString::fromUtf8(auth.identity_id));
  std::memset(auth.refresh_token, 0, sizeof auth.refresh_token);
  ClientContext::saveConfig();
  Q_EMIT sig_LoginComplete(okRtn, 0, "login ok");
}

// Reports 0 for success, 1 for a failed region lookup, 2 for a failed gateway login and 3 for a
// failed SDK session. Only overseas accounts ask the region service; the others use the
// deployment's defaults and skip that request.
void LoginWorker::LoginPassword(QString userName, QString userPwd, QString countryCode, bool isOverseas) {
  MainServerUrlIndexNew record;
  if (isOverseas) {
    int error = 0;
    const int rc = LoginRegion(getRegionJson(userName), record, error);
    if (rc != 0) {
      qInfo("get region failed %d", rc);
      if (rc == 1)
        Q_EMIT sig_LoginComplete(1, error, networkFailureText(error));
      else
        Q_EMIT sig_LoginComplete(1, record.code, replyFailureText(rc, record.message, record.code));
      return;
    }
  } else {
    getDefaultMainServerUrl(record);
  }
  // Must come before LoginQivora, which takes the gateway address from the current main server.
  ClientContext::setMainServerUrlIndexNew(record);

  QJsonObject body;
  body.insert("account", userName);
  body.insert("password", userPwd);
  body.insert("countryCode", countryCode);
  LoginInfo info;
  int error = 0;
  const int rc = LoginQivora(body, info, error);
  if (rc == 2) {
    const QString msg = networkFailureText(error);
    qInfo("login qivora failed %s", qUtf8Printable(msg));
    Q_EMIT sig_LoginComplete(2, error, msg);
    return;
  }
  // Two cases share this branch: an unreadable reply (rc 3) and a readable one in which the server
  // refuses the login (rc 0). The text starts with that rc.
  if (rc == 3 || info.code != 0) {
    const QString msg = replyFailureText(rc, info.message, info.code);
    qInfo("login qivora failed %s", qUtf8Printable(msg));
    Q_EMIT sig_LoginComplete(2, info.code, msg);
    return;
  }
  completeLogin(info, 0, 3, ClientContext::currentMainServerNew().domainAbbreviation);
}

// Region step of both send calls. Unlike password login, it asks a server for domestic accounts as
// well. On failure it has already emitted the signal, so callers just return.
bool LoginWorker::regionForSend(const QString& account, bool isOverseas, int failRtn) {
  MainServerUrlIndexNew record;
  int error = 0;
  const QJsonObject body = getRegionJson(account);
  const int rc = isOverseas ? LoginRegion(body, record, error) : LoginRegionChina(body, record, error);
  if (rc != 0) {
    // A network failure reports the network error number, the other failures the code from the
    // server's record.
    const int code = rc == 1 ? error : record.code;
    qDebug("get region failed %d errCode %d", rc, code);
    Q_EMIT sig_LoginComplete(failRtn, code,
                             rc == 1 ? networkFailureText(error) : replyFailureText(rc, record.message, record.code));
    return false;
  }
  ClientContext::setMainServerUrlIndexNew(record);
  return true;
}

// Requests a code and reports the outcome. failCodeIsNetError decides what a network failure
// carries as its code: the error number for the mobile call, a fixed 5 for the email call. It also
// selects the label of the first log line.
void LoginWorker::sendCode(const QString& url, const char* tag, int okRtn, int failRtn, bool failCodeIsNetError) {
  qDebug("%s %s", failCodeIsNetError ? "LoginSendMobileUrl" : tag, qUtf8Printable(url));
  QByteArray reply;
  int error = 0;
  if (!HttpUtility::get(url, reply, error, nullptr, requestTimeoutMs())) {
    const QString msg = networkFailureText(error);
    qInfo("%s failed %s", tag, qUtf8Printable(msg));
    Q_EMIT sig_LoginComplete(failRtn, failCodeIsNetError ? error : 5, msg);
    return;
  }
  qDebug("%s respone %s", tag, reply.constData());
  const SendCodeReply answer = SendCodeReply::parse(reply);
  if (answer.kind == SendCodeReply::NotAnObject) {
    // There is no server code to pass on here, so 5 is reported for both kinds of unusable reply.
    Q_EMIT sig_LoginComplete(failRtn, 5, tr("Invalid response"));
    return;
  }
  if (answer.kind == SendCodeReply::NoCode) {
    Q_EMIT sig_LoginComplete(failRtn, 5, tr("Response no code"));
    return;
  }
  if (answer.code != 0) {
    QString msg = getErrorMessage(answer.code);
    // The server's message is shown as it is, without the step and code digits replyFailureText
    // would add.
    if (msg.isEmpty()) msg = answer.message;
    Q_EMIT sig_LoginComplete(failRtn, answer.code, msg);
    return;
  }
  Q_EMIT sig_LoginComplete(okRtn, 0, QString());
}

void LoginWorker::LoginSendMobile(QString mobile, QString countryCode, bool isOverseas) {
  if (!regionForSend(mobile, isOverseas, 5)) return;
  // The values are percent-encoded so that "+", "&" and spaces arrive as
  // typed; the doubled "&" between the items is what the service expects.
  const QString url = ClientContext::currentMainServerNew().gatewayUrl + "oauth/enter/v2/send/mobile" +
                      "?mobile=" + QString::fromLatin1(QUrl::toPercentEncoding(mobile)) +
                      "&&countryCode=" + QString::fromLatin1(QUrl::toPercentEncoding(countryCode));
  // 4 reports a sent code, 5 a failure; the region step above uses the same 5.
  sendCode(url, "LoginSendMobile", 4, 5, true);
}

void LoginWorker::LoginSendEmail(QString email, bool isOverseas) {
  if (!regionForSend(email, isOverseas, 7)) return;
  const QString url = ClientContext::currentMainServerNew().gatewayUrl + "oauth/enter/v2/send/email" + "?email=" +
                      QString::fromLatin1(QUrl::toPercentEncoding(email));
  // Same scheme as the mobile call, with 6 for sent and 7 for failed.
  sendCode(url, "loginSendEmailUrl", 6, 7, false);
}

// Common part of the mobile and email code logins. failRtn covers the request, the reply and the
// SDK session alike, so only the code and text tell these failures apart.
void LoginWorker::loginByCode(const QString& url, const QJsonObject& body, const char* tag, int okRtn,
                              int failRtn) {
  qDebug("%sUrl %s", tag, qUtf8Printable(url));
  QByteArray reply;
  int error = 0;
  if (!postJson(url, body, reply, error)) {
    const QString msg = networkFailureText(error);
    qInfo("%s failed %s", tag, qUtf8Printable(msg));
    Q_EMIT sig_LoginComplete(failRtn, error, msg);
    return;
  }
  bool ok = false;
  const LoginInfo info = LoginInfo::fromJson(reply, ok);
  if (!ok) {
    qInfo("%s failed parse fail", tag);
    // Without a readable reply failRtn also stands in as the code, so a mobile login reports 9
    // twice.
    Q_EMIT sig_LoginComplete(failRtn, failRtn, tr("Response no code"));
    return;
  }
  if (info.code != 0) {
    QString msg = getErrorMessage(info.code);
    // Message and code without a leading step digit: "busy" and 10999 give "busy10999".
    if (msg.isEmpty()) msg = info.message + QString::number(info.code);
    qInfo("%s failed %s", tag, qUtf8Printable(msg));
    Q_EMIT sig_LoginComplete(failRtn, info.code, msg);
    return;
  }
  // The country comes from ClientContext because this call looks up no region; the send step set
  // it.
  completeLogin(info, okRtn, failRtn, ClientContext::currentCountryCode().domainAbbreviation);
}

// The last argument is ignored: the region was already chosen by LoginSendMobile, which has to run
// first. 8 reports success, 9 failure.
void LoginWorker::LoginMobile(QString mobile, QString countryCode, QString code, bool) {
  QJsonObject body;
  body.insert("mobile", mobile);
  body.insert("countryCode", countryCode);
  body.insert("code", code);
  loginByCode(ClientContext::currentMainServerNew().gatewayUrl + "oauth/enter/v2/login/mobile", body, "LoginMobile",
              8, 9);
}

// Relies on LoginSendEmail in the same way, with 10 for success and 11 for failure.
void LoginWorker::LoginEmail(QString email, QString code, bool) {
  QJsonObject body;
  body.insert("email", email);
  body.insert("code", code);
  loginByCode(ClientContext::currentMainServerNew().gatewayUrl + "oauth/enter/v2/login/email", body, "LoginEmail",
              10, 11);
}
