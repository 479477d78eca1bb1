/*
 * Pins down how the reply record types turn JSON into fields and how the JSON text helpers convert
 * in both directions. The record tests pass literals to a fromJson function, which returns the
 * record or list and reports success through its ok argument, and then compare the fields. Two
 * outcomes are kept apart: a broken envelope clears ok, while a member of the wrong type leaves ok
 * set and reads as empty, zero or false. The tests share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include "core/JSONUtility.h"
#include "core/ReplyRecords.h"

namespace {

// Text that does not parse, or whose root is an array, ends up as an empty object here, so a typo
// in a literal shows up as missing members and not as a parse error.
QJsonObject obj(const char* text) { return QJsonDocument::fromJson(text).object(); }

// What counts is that code and result are present at the top of an object, not what they hold:
// code 1001 is accepted, and so is a null result. A refused reply must leave nothing behind, which
// is why the row without code expects an empty uid although its result carries "u1".
TEST(ReplyRecordsTest, LoginInfoEnvelopeRules) {
  struct Case {
    const char* json;
    bool ok;
    int code;
    QString uid;
    QString isSetPwd;
  };
  const Case cases[] = {
      {R"({"code":1001,"message":"bad","status":"fail","result":{}})", true, 1001, "", ""},
      {R"({"code":0,"message":"m","status":"ok","result":{"uid":"u1","isSetPwd":"1"}})", true, 0, "u1", "1"},
      {R"({"code":0,"result":{"uid":"u1","isSetPwd":true}})", true, 0, "u1", ""},
      {R"({"code":0,"result":null})", true, 0, "", ""},    // present but not an object
      {R"({"code":0,"result":"x"})", true, 0, "", ""},
      {R"({"code":0.5,"result":{}})", true, 0, "", ""},     // not a whole number
      {R"({"code":"0","result":{}})", true, 0, "", ""},     // text, not a number
      {R"({"code":4294967296,"result":{}})", true, 0, "", ""},  // beyond 32 bits
      {R"({"message":"m","result":{"uid":"u1"}})", false, 0, "", ""},
      {R"({"code":0,"uid":"u1"})", false, 0, "", ""},
      {R"([{"code":0,"result":{}}])", false, 0, "", ""},
      {"", false, 0, "", ""},
      {"not json", false, 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    // Starts as the opposite of the expected value, so a fromJson that never writes ok fails the
    // row.
    bool ok = !c.ok;
    const LoginInfo r = LoginInfo::fromJson(c.json, ok);
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.uid, c.uid);
    EXPECT_EQ(r.isSetPwd, c.isSetPwd);
  }
}

// The values differ from member to member, so reading one member into another's field cannot go
// unnoticed.
TEST(ReplyRecordsTest, LoginInfoReadsEveryField) {
  bool ok = false;
  const LoginInfo r = LoginInfo::fromJson(R"({"code":7,"message":"msg","status":"st","result":{
      "uid":"u","refresh_token":"rt","currentUtcDate":1.7e12,"authCode":"ac",
      "token_expires_time":3600,"token_expires_timestamp":1700000000123,
      "refresh_token_expires_time":-5,"refresh_token_expires_timestamp":-12.9,
      "isSetPwd":"0","token":"tk"}})",
                                          ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(r.code, 7);
  EXPECT_EQ(r.message, "msg");
  EXPECT_EQ(r.status, "st");
  EXPECT_EQ(r.uid, "u");
  EXPECT_EQ(r.refresh_token, "rt");
  EXPECT_EQ(r.currentUtcDate, 1700000000000LL);  // exponent form
  EXPECT_EQ(r.authCode, "ac");
  EXPECT_EQ(r.token_expires_time, 3600);
  // Needs a 64-bit field, since a signed 32-bit one ends at 2147483647. The number is below 2^53,
  // so it also survives exactly if held as a double.
  EXPECT_EQ(r.token_expires_timestamp, 1700000000123LL);
  EXPECT_EQ(r.refresh_token_expires_time, -5);
  EXPECT_EQ(r.refresh_token_expires_timestamp, -12);  // toward zero
  EXPECT_EQ(r.isSetPwd, "0");
  EXPECT_EQ(r.token, "tk");
}

// A signed 64-bit integer reaches about 9.22e18 either way, so 1e300 and -1e19 do not fit. Casting
// such a double straight to an integer is undefined in C++, so the range has to be tested before
// the cast. The third member is text and ends as 0 too, and none of them makes the reply fail.
TEST(ReplyRecordsTest, SixtyFourBitMembersOutOfRangeReadAsZero) {
  bool ok = false;
  const LoginInfo r = LoginInfo::fromJson(
      R"({"code":0,"result":{"currentUtcDate":1e300,"token_expires_timestamp":-1e19,
          "refresh_token_expires_timestamp":"123"}})",
      ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(r.currentUtcDate, 0);
  EXPECT_EQ(r.token_expires_timestamp, 0);
  EXPECT_EQ(r.refresh_token_expires_timestamp, 0);
}

// Two codes are in play. The outer one decides whether the reply is accepted, while the record's
// own code and message come from inside result. In the first reply result has neither, so code is
// 0 and message is empty although the outer message says "outer".
TEST(ReplyRecordsTest, RefreshTokenTakesCodeAndMessageFromResult) {
  bool ok = false;
  RefreshTokenQiv r = RefreshTokenQiv::fromJson(
      obj(R"({"code":0,"message":"outer","result":{"token":"T","refresh_token":"R","token_expires_time":7200}})"), ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.message, "");
  EXPECT_EQ(r.token, "T");
  EXPECT_EQ(r.refresh_token, "R");
  EXPECT_EQ(r.token_expires_time, 7200);

  // Outer code 0 with inner code 9 gives ok true and r.code 9, so a caller has to look at both ok
  // and code.
  r = RefreshTokenQiv::fromJson(obj(R"({"code":0,"result":{"code":9,"message":"inner","token":"T"}})"), ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(r.code, 9);
  EXPECT_EQ(r.message, "inner");

  // One reason for refusal per row: a nonzero outer code, no code at all, no result. The first and
  // last rows do carry a token, and it must not reach the record, even for a caller that ignores
  // ok.
  const char* refused[] = {
      R"({"code":401,"result":{"token":"T","refresh_token":"R"}})",
      R"({"result":{"token":"T"}})",
      R"({"code":0,"token":"T"})",
  };
  for (const char* text : refused) {
    SCOPED_TRACE(text);
    // Set again on each round because the previous refusal left it false.
    ok = true;
    r = RefreshTokenQiv::fromJson(obj(text), ok);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(r.token.isEmpty());
    EXPECT_TRUE(r.refresh_token.isEmpty());
    EXPECT_EQ(r.token_expires_time, 0);
  }
}

TEST(ReplyRecordsTest, GatewayRecord) {
  bool ok = true;
  MainServerUrlIndexNew r = MainServerUrlIndexNew::fromJson(QByteArray(), ok);
  EXPECT_FALSE(ok);
  EXPECT_TRUE(r.gatewayUrl.isEmpty());
  EXPECT_EQ(r.code, 0);
  EXPECT_FALSE(r.existWhiteList);

  r = MainServerUrlIndexNew::fromJson(R"({"code":0,"message":"success","result":{
      "gatewayUrl":"https://gw.example/","cloudDebugUrl":"d","cloudReleaseUrl":"r",
      "abbreviation":"US","domainAbbreviation":"CA","existWhiteList":true}})",
                                      ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(r.message, "success");
  EXPECT_EQ(r.gatewayUrl, "https://gw.example/");
  EXPECT_EQ(r.cloudDebugUrl, "d");
  EXPECT_EQ(r.cloudReleaseUrl, "r");
  EXPECT_EQ(r.abbreviation, "US");
  EXPECT_EQ(r.domainAbbreviation, "CA");
  EXPECT_TRUE(r.existWhiteList);

  r = MainServerUrlIndexNew::fromJson(R"({"code":0,"result":{"existWhiteList":"true","gatewayUrl":5}})", ok);
  EXPECT_TRUE(ok);
  // The text "true" is not taken as a boolean, and the number 5 is not turned into text for
  // gatewayUrl.
  EXPECT_FALSE(r.existWhiteList);
  EXPECT_TRUE(r.gatewayUrl.isEmpty());
}

// Without result the whole reply is dropped: message and status are present in the text, yet both
// come back empty.
TEST(ReplyRecordsTest, AccountInfo) {
  bool ok = true;
  AccountInfo r = AccountInfo::fromJson(R"({"code":0,"message":"ok","status":"ok"})", ok);
  EXPECT_FALSE(ok);
  EXPECT_TRUE(r.message.isEmpty());
  EXPECT_TRUE(r.status.isEmpty());

  r = AccountInfo::fromJson(R"({"code":0,"message":"ok","status":"s","result":{
      "avatarUrl":"https://a/p.png","nickName":"Nick","domainAbbreviation":"CN","wechatBind":1,
      "whitelist":true,"abbreviation":"CN","uid":"42","payBind":2,"countryCode":"86","shopBind":3,
      "tel":"138","vxBind":4}})",
                            ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(r.status, "s");
  EXPECT_EQ(r.avatarUrl, "https://a/p.png");
  EXPECT_EQ(r.nickName, "Nick");
  EXPECT_EQ(r.domainAbbreviation, "CN");
  EXPECT_EQ(r.wechatBind, 1);
  EXPECT_TRUE(r.whitelist);
  EXPECT_EQ(r.abbreviation, "CN");
  EXPECT_EQ(r.uid, "42");
  EXPECT_EQ(r.payBind, 2);
  EXPECT_EQ(r.countryCode, "86");
  EXPECT_EQ(r.shopBind, 3);
  EXPECT_EQ(r.tel, "138");
  EXPECT_EQ(r.vxBind, 4);
}

// The root is expected to be an array, but any text that parses is accepted, so "{}" gives an
// empty list with ok true. Only text that fails to parse clears ok. Elements that are not objects
// still take up a row, so [1, "x"] has size 2.
TEST(ReplyRecordsTest, CountryList) {
  struct Case {
    const char* json;
    bool ok;
    int rows;
  };
  const Case cases[] = {{"[]", true, 0}, {"{}", true, 0}, {"", false, 0}, {"[1,", false, 0}, {"[1, \"x\"]", true, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    bool ok = !c.ok;
    EXPECT_EQ(MainServerCountryCode::fromJson(c.json, ok).size(), c.rows);
    EXPECT_EQ(ok, c.ok);
  }

  bool ok = false;
  const QList<MainServerCountryCode> list = MainServerCountryCode::fromJson(
      u8R"([{"code":"297","pinyin":"AL","isoCode":"ABW","areaName":"阿鲁巴","domainAbbreviation":"AW","areaEnglishName":"Aruba"},
           {"code":86,"pinyin":"ZhongGuoDaLu","isoCode":"CHN","areaName":"中国大陆","domainAbbreviation":"CN"},
           7])",
      ok);
  ASSERT_TRUE(ok);
  // Has to stop the test on a mismatch, because the lines below index up to list[2].
  ASSERT_EQ(list.size(), 3);
  EXPECT_EQ(list[0].code, "297");
  EXPECT_EQ(list[0].pinyin, "AL");
  EXPECT_EQ(list[0].isoCode, "ABW");
  EXPECT_EQ(list[0].areaName, QString::fromUtf8(u8"阿鲁巴"));
  EXPECT_EQ(list[0].domainAbbreviation, "AW");
  EXPECT_EQ(list[1].code, "");  // a number is not text
  EXPECT_EQ(list[1].domainAbbreviation, "CN");
  // The bare 7 became a row with empty fields, so code walking the list must cope with entries
  // that have no code.
  EXPECT_TRUE(list[2].code.isEmpty() && list[2].domainAbbreviation.isEmpty());
}

// Nested objects are flattened into the record: debugUrl inside qivServer lands in
// qivServerDebugUrl, and the one inside cloudServer in cloudServerDebugUrl.
TEST(ReplyRecordsTest, OlderRegionIndex) {
  bool ok = false;
  const QList<MainServerUrlIndex> list = MainServerUrlIndex::fromJson(
      R"([{"serverName":"S","abbreviation":"SG","qivServer":{"debugUrl":"qd","releaseUrl":"qr"},
           "cloudServer":{"debugUrl":"cd","releaseUrl":"cr"},"domainAbbreviationArray":["SG","JP",3,"TH"]},
          {"serverName":"T"}])",
      ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(list.size(), 2);
  EXPECT_EQ(list[0].serverName, "S");
  EXPECT_EQ(list[0].abbreviation, "SG");
  EXPECT_EQ(list[0].qivServerDebugUrl, "qd");
  EXPECT_EQ(list[0].qivServerReleaseUrl, "qr");
  EXPECT_EQ(list[0].cloudServerDebugUrl, "cd");
  EXPECT_EQ(list[0].cloudServerReleaseUrl, "cr");
  // The 3 is left out, not kept as an empty string, so later entries move up: "TH" goes from index
  // 3 to index 2.
  EXPECT_EQ(list[0].domainAbbreviationArray, QStringList({"SG", "JP", "TH"}));
  // A missing nested object or array leaves its fields empty and does not fail the list.
  EXPECT_TRUE(list[1].qivServerReleaseUrl.isEmpty());
  EXPECT_TRUE(list[1].domainAbbreviationArray.isEmpty());
  MainServerUrlIndex::fromJson("nope", ok);
  EXPECT_FALSE(ok);
}

TEST(ReplyRecordsTest, Json2StringIsIndentedUtf8) {
  QJsonObject o;
  o["name"] = QString::fromUtf8(u8"客厅");
  const QString text = json2String(o);
  EXPECT_EQ(text, QString::fromUtf8(u8"{\n    \"name\": \"客厅\"\n}\n"));
}

TEST(JSONUtilityTest, TextConversions) {
  QJsonObject o;
  o["room"] = QString::fromUtf8(u8"客厅");
  o["n"] = 3;
  const QString text = JSONUtility::Object2String(o);
  // QJsonObject keeps its keys sorted, so "n" comes before "room" although it was inserted second.
  EXPECT_EQ(text, QString::fromUtf8(u8"{\n    \"n\": 3,\n    \"room\": \"客厅\"\n}\n"));
  EXPECT_EQ(JSONUtility::Object2ByteArray(o), text.toUtf8());

  QJsonDocument doc;
  ASSERT_TRUE(JSONUtility::String2Object(text, doc));
  EXPECT_EQ(doc.object(), o);
  // The same doc is used again, so the array must replace the object parsed just before.
  ASSERT_TRUE(JSONUtility::Bytes2Object("[1,2]", doc));
  EXPECT_TRUE(doc.isArray());
  EXPECT_FALSE(JSONUtility::Bytes2Object("{\"a\":", doc));
  EXPECT_FALSE(JSONUtility::String2Object("", doc));
  EXPECT_FALSE(JSONUtility::String2Object("plain", doc));
}

}  // namespace
