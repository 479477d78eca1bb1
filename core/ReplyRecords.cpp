/*
 * Turns server replies into typed records. Replies come in two shapes, an envelope with "code" and
 * "result" or a bare array of rows, and each parser first unwraps its shape and then copies
 * members with the small typed readers. Those readers never fail: a missing member or one of the
 * wrong type becomes an empty string, 0 or false. So `ok` speaks only for the outer shape, except
 * in the token refresh, which also checks the code; it starts false and turns true just before the
 * final return.
 */
#include "core/ReplyRecords.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

#include <cmath>
#include <limits>

#include "core/JSONUtility.h"

namespace {

QString str(const QJsonObject& o, const char* key) { return o.value(QLatin1String(key)).toString(); }

// A whole number within 32 bits, else 0.
int int32(const QJsonObject& o, const char* key) {
  const QJsonValue v = o.value(QLatin1String(key));
  if (!v.isDouble()) return 0;
  const double d = v.toDouble();
  // The range check has to come before the cast, because converting a double that does not fit an
  // int is undefined behaviour.
  if (!std::isfinite(d) || d < std::numeric_limits<int>::min() || d > std::numeric_limits<int>::max()) return 0;
  const int i = static_cast<int>(d);
  // The round trip drops fractions: 7200 stays 7200, while 7200.5 gives 0.
  return static_cast<double>(i) == d ? i : 0;
}

// The number truncated toward zero; 0 when it does not fit 64 bits.
qint64 int64(const QJsonObject& o, const char* key) {
  const QJsonValue v = o.value(QLatin1String(key));
  if (!v.isDouble()) return 0;
  // Truncating first means 1.9 gives 1 and -1.9 gives -1, unlike int32(), which turns both into 0.
  // JSON numbers arrive as doubles, so whole numbers are exact only up to 2^53.
  const double d = std::trunc(v.toDouble());
  // 2^63 is exactly representable; every double below it fits.
  if (!std::isfinite(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0) return 0;
  return static_cast<qint64>(d);
}

// Only a JSON true counts; 1 or "true" gives false.
bool flag(const QJsonObject& o, const char* key) { return o.value(QLatin1String(key)).toBool(false); }

// The "result" object of an envelope; false when "code" or "result" is missing.
bool envelope(const QJsonObject& top, QJsonObject& result) {
  // Only presence is checked: a "result" of null passes and yields an empty object, so every
  // member read from it gets its default.
  if (!top.contains(QLatin1String("code")) || !top.contains(QLatin1String("result"))) return false;
  result = top.value(QLatin1String("result")).toObject();
  return true;
}

// The same for JSON text, which also yields the top-level object.
bool envelope(const QByteArray& json, QJsonObject& top, QJsonObject& result) {
  const QJsonDocument doc = QJsonDocument::fromJson(json);
  // Text that does not parse stops here. A top-level array gets past, but its object() is empty,
  // so the missing "code" makes the next step return false.
  if (doc.isNull()) return false;
  top = doc.object();
  return envelope(top, result);
}

// The token members shared by the login and token-refresh replies.
template <typename Record>
void readTokens(const QJsonObject& res, Record& r) {
  // Works for any record with these member names. The *_time values must fit 32 bits or they
  // become 0; the *_timestamp values and currentUtcDate have 64.
  r.refresh_token = str(res, "refresh_token");
  r.currentUtcDate = int64(res, "currentUtcDate");
  r.token_expires_time = int32(res, "token_expires_time");
  r.token_expires_timestamp = int64(res, "token_expires_timestamp");
  r.refresh_token_expires_time = int32(res, "refresh_token_expires_time");
  r.refresh_token_expires_timestamp = int64(res, "refresh_token_expires_timestamp");
  r.token = str(res, "token");
}

bool array(const QByteArray& json, QJsonArray& out) {
  const QJsonDocument doc = QJsonDocument::fromJson(json);
  if (doc.isNull()) return false;
  // Text holding an object instead of an array gives no rows but still returns true.
  out = doc.array();
  return true;
}

}  // namespace

RefreshTokenQiv RefreshTokenQiv::fromJson(const QJsonObject& object, bool& ok) {
  ok = false;
  RefreshTokenQiv r;
  QJsonObject res;
  // A non-zero outer code is refused here, and the caller gets a default record with `ok` false.
  if (!envelope(object, res) || int32(object, "code") != 0) return r;
  r.code = int32(res, "code");
  r.message = str(res, "message");
  readTokens(res, r);
  ok = true;
  return r;
}

LoginInfo LoginInfo::fromJson(const QByteArray& json, bool& ok) {
  ok = false;
  LoginInfo r;
  QJsonObject top, res;
  // The code is not judged here: {"code":401,"result":null} gives `ok` true, r.code 401 and empty
  // tokens, so callers have to look at r.code before using the tokens.
  if (!envelope(json, top, res)) return r;
  r.code = int32(top, "code");
  r.message = str(top, "message");
  r.status = str(top, "status");
  r.uid = str(res, "uid");
  r.authCode = str(res, "authCode");
  r.isSetPwd = str(res, "isSetPwd");
  readTokens(res, r);
  ok = true;
  return r;
}

MainServerUrlIndexNew MainServerUrlIndexNew::fromJson(const QByteArray& json, bool& ok) {
  ok = false;
  MainServerUrlIndexNew r;
  QJsonObject top, res;
  if (!envelope(json, top, res)) return r;
  r.code = int32(top, "code");
  r.message = str(top, "message");
  r.gatewayUrl = str(res, "gatewayUrl");
  r.cloudDebugUrl = str(res, "cloudDebugUrl");
  r.cloudReleaseUrl = str(res, "cloudReleaseUrl");
  r.abbreviation = str(res, "abbreviation");
  r.domainAbbreviation = str(res, "domainAbbreviation");
  r.existWhiteList = flag(res, "existWhiteList");
  ok = true;
  return r;
}

QList<MainServerCountryCode> MainServerCountryCode::fromJson(const QByteArray& json, bool& ok) {
  ok = false;
  QList<MainServerCountryCode> list;
  QJsonArray rows;
  if (!array(json, rows)) return list;
  for (const QJsonValue& v : rows) {
    // An element that is not an object still adds a record, with all strings empty, so the list
    // has as many entries as the array.
    const QJsonObject o = v.toObject();
    MainServerCountryCode c;
    // Read as text, unlike the envelope's code: "86" is kept, but a bare number 86 gives an empty
    // string.
    c.code = str(o, "code");
    c.pinyin = str(o, "pinyin");
    c.isoCode = str(o, "isoCode");
    c.areaName = str(o, "areaName");
    c.domainAbbreviation = str(o, "domainAbbreviation");
    list.append(c);
  }
  ok = true;
  return list;
}

AccountInfo AccountInfo::fromJson(const QByteArray& json, bool& ok) {
  ok = false;
  AccountInfo r;
  QJsonObject top, res;
  if (!envelope(json, top, res)) return r;
  r.code = int32(top, "code");
  r.message = str(top, "message");
  r.status = str(top, "status");
  r.avatarUrl = str(res, "avatarUrl");
  r.nickName = str(res, "nickName");
  r.domainAbbreviation = str(res, "domainAbbreviation");
  // The bind members are numbers and `whitelist` is a boolean; a true sent for a bind member reads
  // as 0.
  r.wechatBind = int32(res, "wechatBind");
  r.whitelist = flag(res, "whitelist");
  r.abbreviation = str(res, "abbreviation");
  r.uid = str(res, "uid");
  r.payBind = int32(res, "payBind");
  r.countryCode = str(res, "countryCode");
  r.shopBind = int32(res, "shopBind");
  r.tel = str(res, "tel");
  r.vxBind = int32(res, "vxBind");
  ok = true;
  return r;
}

QList<MainServerUrlIndex> MainServerUrlIndex::fromJson(const QByteArray& json, bool& ok) {
  ok = false;
  QList<MainServerUrlIndex> list;
  QJsonArray rows;
  if (!array(json, rows)) return list;
  for (const QJsonValue& v : rows) {
    const QJsonObject o = v.toObject();
    // A missing server object reads as empty, which leaves its two URLs empty without dropping the
    // row.
    const QJsonObject qiv = o.value(QLatin1String("qivServer")).toObject();
    const QJsonObject cloud = o.value(QLatin1String("cloudServer")).toObject();
    MainServerUrlIndex r;
    r.serverName = str(o, "serverName");
    r.abbreviation = str(o, "abbreviation");
    r.qivServerDebugUrl = str(qiv, "debugUrl");
    r.qivServerReleaseUrl = str(qiv, "releaseUrl");
    r.cloudServerDebugUrl = str(cloud, "debugUrl");
    r.cloudServerReleaseUrl = str(cloud, "releaseUrl");
    for (const QJsonValue& a : o.value(QLatin1String("domainAbbreviationArray")).toArray()) {
      // Entries that are not strings are skipped, so this list can be shorter than the array it
      // came from.
      if (a.isString()) r.domainAbbreviationArray.append(a.toString());
    }
    list.append(r);
  }
  ok = true;
  return list;
}

QString json2String(const QJsonObject& object) { return JSONUtility::Object2String(object); }
