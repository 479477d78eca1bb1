#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

// Value types of the vendor gateway's JSON replies. Every reply is an
// envelope {"code", "message", "result"}; each type parses itself with a
// static fromJson that never throws and reports whether the text was
// well-formed through `ok`. On failure the record is returned empty
// (strings empty, numbers 0, flags false).
//
// Member conversions follow Qt's JSON value rules: a string member that is
// missing or not a string reads as ""; an int member reads as 0 unless it is
// a whole number within 32 bits; a 64-bit member is the number truncated
// toward zero (0 when missing, not a number or out of range); a flag is false
// unless it is a JSON boolean true.

// Reply of the vendor token refresh.
struct RefreshTokenQiv {
  int code = 0;
  QString message;
  QString refresh_token;
  qint64 currentUtcDate = 0;
  int token_expires_time = 0;
  qint64 token_expires_timestamp = 0;
  int refresh_token_expires_time = 0;
  qint64 refresh_token_expires_timestamp = 0;
  QString token;

  // `ok` only when the envelope has "code" and "result" and its code is 0;
  // code and message are then taken from inside "result".
  static RefreshTokenQiv fromJson(const QJsonObject& object, bool& ok);
};

// Reply of the account logins (password, mobile code, e-mail code).
struct LoginInfo {
  int code = 0;
  QString message;
  QString status;
  QString uid;
  QString refresh_token;
  qint64 currentUtcDate = 0;
  QString authCode;
  int token_expires_time = 0;
  qint64 token_expires_timestamp = 0;
  int refresh_token_expires_time = 0;
  qint64 refresh_token_expires_timestamp = 0;
  QString isSetPwd;
  QString token;

  static LoginInfo fromJson(const QByteArray& json, bool& ok);
};

// The region gateway record: reply of the region lookup and the content of
// gateway.json.
struct MainServerUrlIndexNew {
  int code = 0;
  QString message;
  QString gatewayUrl;
  QString cloudDebugUrl;
  QString cloudReleaseUrl;
  QString abbreviation;
  QString domainAbbreviation;
  bool existWhiteList = false;

  static MainServerUrlIndexNew fromJson(const QByteArray& json, bool& ok);
};

// One row of the built-in country lists.
struct MainServerCountryCode {
  QString code;
  QString pinyin;
  QString isoCode;
  QString areaName;
  QString domainAbbreviation;

  // The rows of a JSON array; `ok` false only when the text is not JSON.
  static QList<MainServerCountryCode> fromJson(const QByteArray& json, bool& ok);
};

// Reply of the account-details request.
struct AccountInfo {
  int code = 0;
  QString message;
  QString status;
  QString avatarUrl;
  QString nickName;
  QString domainAbbreviation;
  int wechatBind = 0;
  bool whitelist = false;
  QString abbreviation;
  QString uid;
  int payBind = 0;
  QString countryCode;
  int shopBind = 0;
  QString tel;
  int vxBind = 0;

  static AccountInfo fromJson(const QByteArray& json, bool& ok);
};

// One region of the older region index.
struct MainServerUrlIndex {
  QString serverName;
  QString abbreviation;
  QString qivServerDebugUrl;
  QString qivServerReleaseUrl;
  QString cloudServerDebugUrl;
  QString cloudServerReleaseUrl;
  QStringList domainAbbreviationArray;

  static QList<MainServerUrlIndex> fromJson(const QByteArray& json, bool& ok);
};

// The object as indented JSON text.
QString json2String(const QJsonObject& object);
