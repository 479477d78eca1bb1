// The answer parsers on their own: field limits, keys, lists and times.
#include <gtest/gtest.h>
#include <time.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "GatewayEnv.h"
#include "common/QuellixGetUrl/GetUrlParse.h"

using gwtest::zeroed;

namespace {

// Turns three bytes into four characters and pads the rest: b64(1) is "AA==", and b64(16) has 24
// characters ending in "==". Since the bytes count up from 0, a test can check a decoded key by
// its position.
std::string b64(int n) {  // Base64 of n bytes 0, 1, 2, ...
  static const char a[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string in;
  for (int i = 0; i < n; ++i) in.push_back(static_cast<char>(i));
  std::string out;
  for (size_t i = 0; i < in.size(); i += 3) {
    // Collects up to three bytes in 24 bits, the first one highest. Missing bytes stay zero, and
    // their characters are replaced by '=' below.
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
    if (i + 2 < in.size()) v |= static_cast<unsigned char>(in[i + 2]);
    out += a[(v >> 18) & 63];
    out += a[(v >> 12) & 63];
    out += i + 1 < in.size() ? a[(v >> 6) & 63] : '=';
    out += i + 2 < in.size() ? a[v & 63] : '=';
  }
  return out;
}

// Each row starts with oa_token set to "old", which tells the outcomes apart: a refusal or an
// unreadable answer leaves it, while a success without a result blanks it. In the last row 64
// characters are one too many, so the code is 0, the message names the field and the token ends up
// empty.
TEST(ParseTest, LoginAnswers) {
  const struct {
    std::string answer;
    int code;
    const char* token;
    const char* message;
  } table[] = {
      {R"({"data":{"code":1,"data":{"loginSuccessResult":{"token":"t1","refreshToken":"r1"}}}})", 1, "t1", ""},
      {R"({"data":{"code":1,"data":{}}})", 1, "", ""},  // no loginSuccessResult: success, empty tokens
      {R"({"data":{"code":26053,"message":"wrong password"}})", 26053, "old", "wrong password"},
      {R"({"code":200})", 0, "old", ""},  // no data
      {"not json", 0, "old", ""},
      {(std::string(R"({"data":{"code":1,"data":{"loginSuccessResult":{"token":")") + std::string(64, 't') +
        R"(","refreshToken":"r"}}}})"),
       0, "", "field too long: oa_token"},
  };
  for (const auto& t : table) {
    _AuthCode a{};
    std::strcpy(a.oa_token, "old");
    geturl::ParsePasswordLogin(t.answer.c_str(), &a);
    EXPECT_EQ(a.out_code, t.code) << t.answer;
    EXPECT_STREQ(a.oa_token, t.token) << t.answer;
    EXPECT_STREQ(a.error_message, t.message) << t.answer;
  }
  // The OAuth login takes its failure text from the top level.
  _AuthCode a{};
  geturl::ParseOauthLogin(R"({"message":"top","data":{"code":7,"message":"inner"}})", &a);
  EXPECT_EQ(a.out_code, 7);
  EXPECT_STREQ(a.error_message, "top");
}

// One record passes through four answers in turn, so every step also checks what the steps before
// it left behind. The order of the calls matters.
TEST(ParseTest, IotTokenAnswers) {
  _AuthCode a{};
  std::strcpy(a.refresh_token, "keep-me");
  std::strcpy(a.iot_token, "old-iot");
  ParseIotToken(R"({"code":200,"data":{"identityId":"id1","iotToken":"it1"}})", &a);
  EXPECT_EQ(a.out_code, 200);
  EXPECT_STREQ(a.iot_token, "it1");
  EXPECT_STREQ(a.identity_id, "id1");
  EXPECT_STREQ(a.refresh_token, "keep-me");  // absent member leaves the field

  // 70 characters don't fit the field. The refresh token in the same answer would fit, but it is
  // dropped too, so that the record never mixes tokens of two sessions.
  const std::string long_token(70, 'x');
  ParseIotToken(("{\"code\":200,\"data\":{\"iotToken\":\"" + long_token + "\",\"refreshToken\":\"new\"}}").c_str(), &a);
  EXPECT_EQ(a.out_code, 0);
  EXPECT_STREQ(a.error_message, "field too long: iot_token");
  EXPECT_STREQ(a.iot_token, "it1");
  EXPECT_STREQ(a.refresh_token, "keep-me");  // nothing of the failed answer is taken

  const std::string long_msg(300, 'm');
  ParseIotToken(("{\"code\":401,\"message\":\"" + long_msg + "\"}").c_str(), &a);
  EXPECT_EQ(a.out_code, 401);
  EXPECT_EQ(std::string(a.error_message), long_msg.substr(0, 255));  // texts are cut, not refused

  // Set by hand to tell "left alone" from "reset to 0": an answer without a code must not touch
  // it.
  a.out_code = 5;
  ParseIotToken(R"({"data":{}})", &a);
  EXPECT_EQ(a.out_code, 5);  // no code: nothing changes
}

// Accepts a host name or address with an optional port from 1 to 65535; 0 and 65536 are the first
// values outside. Schemes, paths, queries, user parts, line breaks and a leading hyphen are
// refused, since the text becomes part of a request address.
TEST(ParseTest, RegionHostMustBePlain) {
  const struct {
    const char* host;
    bool ok;
  } table[] = {{"oa.example.com", true},       {"127.0.0.1:8443", true}, {"a-b.c", true},
               {"", false},                    {"host/path", false},     {"user@host", false},
               {"host:0", false},              {"host:65536", false},    {"host:", false},
               {"host:80:81", false},          {"https://h", false},     {"-h", false},
               {"h\r\nX-Evil: 1", false},      {"h?x", false}};
  for (const auto& t : table) EXPECT_EQ(geturl::IsPlainHostPort(t.host), t.ok) << t.host;
  EXPECT_EQ(geturl::ParseAccountRegion(R"({"code":200,"data":{"oaApiGatewayEndpoint":"oa.example.com"}})"),
            "oa.example.com");
  // A host that fails the check gives the same empty string as a refused lookup, so the caller has
  // one failure case to handle.
  EXPECT_EQ(geturl::ParseAccountRegion(R"({"code":200,"data":{"oaApiGatewayEndpoint":"evil/x"}})"), "");
  EXPECT_EQ(geturl::ParseAccountRegion(R"({"code":2064,"message":"nope"})"), "");
}

TEST(ParseTest, ServiceCredentials) {
  // expire is JSON text pasted into the answer, in milliseconds. It is divided down to whole
  // seconds: 999 gives 0 and 1900000000999 gives 1900000000. A negative number, one too large and
  // a quoted one leave the 77 set beforehand, and the call still succeeds.
  const struct {
    const char* expire;
    int64_t seconds;
  } table[] = {{"999", 0}, {"1000", 1}, {"1900000000999", 1900000000}, {"-5", 77}, {"1e300", 77}, {"\"9\"", 77}};
  for (const auto& t : table) {
    auto z = zeroed<_ZRKTokenInfo>();
    z->expire_time = 77;
    geturl::ParseZRKToken((std::string(R"({"code":200,"data":{"accessKeyId":"id","expireTimeUtc":)") + t.expire +
                           "}}").c_str(), z.get());
    EXPECT_EQ(z->out_code, 200);
    EXPECT_EQ(z->expire_time, t.seconds) << t.expire;
    EXPECT_STREQ(z->accesskey_id, "id");
  }
  // A token of 2048 characters doesn't fit. The key id before it does, yet it must not be stored,
  // because half a set of credentials is of no use.
  auto z = zeroed<_ZRKTokenInfo>();
  geturl::ParseZRKToken(("{\"code\":200,\"data\":{\"accessKeyId\":\"id\",\"securityToken\":\"" +
                         std::string(2048, 's') + "\"}}").c_str(), z.get());
  EXPECT_EQ(z->out_code, 0);
  EXPECT_STREQ(z->accesskey_id, "");  // refused as a whole

  _AEPAuthInfo aep{};
  geturl::ParseAEPAuth(R"({"code":200,"data":{"deviceName":"dn","deviceSecret":"ds","productKey":"pk"}})", &aep);
  EXPECT_EQ(aep.out_code, 200);
  EXPECT_STREQ(aep.device_secret, "ds");
  // Uses the filled record again: "dn2" would fit, but the product key of 64 characters doesn't,
  // so the name stays "dn" from the first answer.
  geturl::ParseAEPAuth(("{\"code\":200,\"data\":{\"deviceName\":\"dn2\",\"productKey\":\"" + std::string(64, 'p') +
                        "\"}}").c_str(), &aep);
  EXPECT_EQ(aep.out_code, 0);
  EXPECT_STREQ(aep.device_name, "dn");
}

TEST(ParseTest, LiveAnswerFields) {
  auto u = zeroed<_URLInfo>();
  // Mixes good members with odd ones: a number and an unlisted name in typeList, and 1 where a
  // boolean belongs. None of them may fail the call.
  geturl::ParseLiveUrl((R"({"code":200,"data":{"path":"p","relayUrl":"r","stunUrl":"s","signalUrl":"w",
      "relayDecryptKey":{"iv":")" + b64(16) + R"(","key":")" + b64(16) + R"("},
      "typeList":["NAT",3,"Relay","Other"],"supportRelayPrePlay":true,"supportP2pPrePlay":1}})").c_str(), u.get());
  EXPECT_EQ(u->outCode, 200);
  EXPECT_STREQ(u->relayUrl, "r");  // relayUrl wins over path
  EXPECT_STREQ(u->stunUrl, "s");
  EXPECT_STREQ(u->signalUrl, "w");
  EXPECT_EQ(u->typeList, 5);
  EXPECT_TRUE(u->support_rtmp_precreate);
  EXPECT_FALSE(u->support_p2p_precreate);  // only the JSON value true counts
  // b64(16) encodes the bytes 0 to 15, so each byte of the decoded key equals its index.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(u->crypto_key[i], i);

  u = zeroed<_URLInfo>();
  // A leftover from an earlier answer. When the new one has no typeList, the field must go to 0
  // and not keep the 9.
  u->typeList = 9;
  geturl::ParseLiveUrl(R"({"code":200,"data":{"path":"only-path"}})", u.get());
  EXPECT_STREQ(u->relayUrl, "only-path");
  EXPECT_EQ(u->typeList, 0);

  u = zeroed<_URLInfo>();
  // The answer carries a relayUrl next to its error code. With a code other than 200 the data must
  // be ignored, while both messages are kept.
  geturl::ParseLiveUrl(R"({"code":401,"message":"token","localizedMsg":"sign in again","data":{"relayUrl":"r"}})",
                       u.get());
  EXPECT_EQ(u->outCode, 401);
  EXPECT_STREQ(u->relayUrl, "");
  EXPECT_STREQ(u->error_message, "token");
  EXPECT_STREQ(u->local_message, "sign in again");
}

// A key that is too short or can't be decoded is skipped and the call still succeeds; one that is
// too long fails the call, and the URL beside it is not stored either.
TEST(ParseTest, KeysMustBeExactlySixteenBytes) {
  const struct {
    std::string key;
    int outCode;
    bool stored;
    const char* message;
  } table[] = {
      {b64(16), 200, true, ""},
      {b64(15), 200, false, ""},
      {b64(17), 0, false, "field too long: crypto_key"},
      {b64(32), 0, false, "field too long: crypto_key"},
      {"!!not base64!!", 200, false, ""},
      {"", 200, false, ""},
  };
  for (const auto& t : table) {
    auto u = zeroed<_URLInfo>();
    // 0x7f does not occur in the test keys, whose bytes run from 0 to 15. After the call, 0 at the
    // front and 15 at the end prove a full copy, and 0x7f at both ends proves that nothing was
    // written.
    std::memset(u->crypto_key, 0x7f, 16);
    geturl::ParseLocalVodUrl(("{\"code\":200,\"data\":{\"vodUrl\":\"v\",\"decryptKey\":{\"key\":\"" + t.key +
                              "\"}}}").c_str(), u.get());
    EXPECT_EQ(u->outCode, t.outCode) << t.key;
    EXPECT_EQ(u->crypto_key[0], t.stored ? 0 : 0x7f) << t.key;
    EXPECT_EQ(u->crypto_key[15], t.stored ? 15 : 0x7f) << t.key;
    EXPECT_STREQ(u->error_message, t.message) << t.key;
    EXPECT_STREQ(u->relayUrl, t.outCode == 200 ? "v" : "") << t.key;  // a failed answer stores nothing
  }
}

TEST(ParseTest, TextsThatDoNotFitFailTheCall) {
  // The longest URL that fits and the shortest that doesn't: 2047 characters leave room for the
  // terminating zero in 2048 bytes, 2048 don't.
  const std::string url2048(2048, 'u'), url2047(2047, 'u');
  auto u = zeroed<_URLInfo>();
  geturl::ParseCloudVodUrl(("{\"code\":200,\"data\":{\"vodUrl\":\"" + url2047 + "\"}}").c_str(), u.get());
  EXPECT_EQ(u->outCode, 200);
  EXPECT_EQ(std::strlen(u->relayUrl), 2047u);
  u = zeroed<_URLInfo>();
  geturl::ParseTalkUrl(("{\"code\":200,\"data\":{\"url\":\"" + url2048 + "\"}}").c_str(), u.get());
  EXPECT_EQ(u->outCode, 0);
  EXPECT_STREQ(u->relayUrl, "");
  EXPECT_STREQ(u->error_message, "field too long: relayUrl");

  _TriggerPicInfo t{};
  geturl::ParseTriggerPicture(("{\"code\":200,\"data\":{\"pictureId\":\"" + std::string(128, 'p') + "\"}}").c_str(),
                              &t);
  // This parser reports a field that is too long as -1, where the URL parsers use 0.
  EXPECT_EQ(t.out_code, -1);
  EXPECT_STREQ(t.error_message, "field too long: pic_id");

  _MonthRecord m{};
  geturl::ParseMonthRecord(("{\"code\":200,\"data\":{\"recordFlags\":\"" + std::string(40, '1') + "\"}}").c_str(), &m);
  EXPECT_EQ(m.out_code, 200);
  EXPECT_EQ(std::strlen(m.record_flag), 31u);  // a flag text, not an id: cut
}

TEST(ParseTest, DeviceSlotsStartEmpty) {
  auto list = zeroed<_DeviceList>();
  geturl::DevicePaging p;
  // The NET_OTHER entry carries a nick name; the next device has none and must not inherit it.
  EXPECT_EQ(geturl::ParseDevicePage(R"({"code":200,"data":{"total":2,"data":[
      {"iotId":"sub","nickName":"leak","netType":"NET_OTHER","status":1},
      {"iotId":"cam","netType":"NET_WIFI"}]}})", list.get(), &p),
            geturl::Page::kDone);
  // The server claims two devices, but the NET_OTHER entry is not stored, so total is 1 and "cam"
  // takes the first slot. The page still answers kDone: entries passed over must not make the
  // listing ask for more.
  EXPECT_EQ(list->total, 1);
  EXPECT_STREQ(list->devs[0].iot_id, "cam");
  EXPECT_STREQ(list->devs[0].nick_name, "");
  EXPECT_EQ(list->devs[0].status, 0);
  EXPECT_STREQ(list->devs[1].iot_id, "");

  list = zeroed<_DeviceList>();
  // The paging state belongs to one listing and is reset together with the list; keeping it would
  // carry the previous listing's progress into this one.
  p = geturl::DevicePaging();
  geturl::ParseDevicePage(("{\"code\":200,\"data\":{\"total\":2,\"data\":[{\"iotId\":\"a\"},{\"iotId\":\"" +
                           std::string(64, 'i') + "\"}]}}").c_str(), list.get(), &p);
  EXPECT_EQ(list->out_code, 0);
  // The first device was fine, but the second has an id that is too long. The call fails as a
  // whole, so the first one does not count either.
  EXPECT_EQ(list->total, 0);
  EXPECT_STREQ(list->error_message, "field too long: iot_id");

  // Sub-devices: total is what was stored, not what the server claims.
  list = zeroed<_DeviceList>();
  p = geturl::DevicePaging();
  // Two of the claimed five have arrived, so another page is wanted. The empty page that follows
  // must end the listing, or a server that claims too much would keep it going for ever.
  EXPECT_EQ(geturl::ParseSubDevicePage(R"({"code":200,"data":{"total":5,"data":[{"iotId":"s1"},{"iotId":"s2"}]}})",
                                       list.get(), &p),
            geturl::Page::kNext);
  EXPECT_EQ(list->total, 2);
  EXPECT_EQ(geturl::ParseSubDevicePage(R"({"code":200,"data":{"total":5,"data":[]}})", list.get(), &p),
            geturl::Page::kDone);
  EXPECT_EQ(list->total, 2);
}

TEST(ParseTest, RecordTimes) {
  // The times in the answer name no zone and are read as local time. Fixing the zone makes the
  // expected numbers hold on every machine, and Berlin has summer time, so both offsets are
  // covered.
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  auto list = zeroed<_RecordList>();
  // A time that can't be read, or whose month or year is out of range, becomes 0 in its own field.
  // The entry itself stays in the list, so total is 3.
  geturl::ParseCloudRecordPage(R"({"code":200,"data":{"recordFileList":[
      {"fileName":"summer","recordType":2,"beginTime":"2026-07-01 12:00:00","endTime":"2026-07-01 12:00:30"},
      {"fileName":"winter","beginTime":"2026-01-01 12:00:00","endTime":"garbage"},
      {"fileName":"odd","beginTime":"2026-13-01 12:00:00","endTime":"-2147483648-1-1 0:0:0"}]}})",
                               list.get(), 0);
  EXPECT_EQ(list->total, 3);
  EXPECT_EQ(list->records[0].start_time, 1782900000);  // 10:00 UTC: summer time, whatever today's flag
  EXPECT_EQ(list->records[0].end_time, 1782900030);
  EXPECT_EQ(list->records[0].type, 2);
  EXPECT_EQ(list->records[1].start_time, 1767265200);  // 11:00 UTC: winter time
  EXPECT_EQ(list->records[1].end_time, 0);             // unreadable
  EXPECT_EQ(list->records[2].start_time, 0);
  EXPECT_EQ(list->records[2].end_time, 0);
  // The zone applies to the whole process. Without removing it and calling tzset() again, later
  // tests would run on Berlin time.
  unsetenv("TZ");
  tzset();
}

TEST(ParseTest, ListsStopAtTheirCapacity) {
  std::string page = R"({"code":200,"data":{"recordFileList":[)";
  // The comma goes before every entry but the first, which keeps the list valid JSON.
  for (int i = 0; i < 100; ++i) page += std::string(i ? "," : "") + "{\"fileName\":\"f" + std::to_string(i) + "\"}";
  page += "]}}";
  auto list = zeroed<_RecordList>();
  int pages = 0;
  // The limit of 10 lies above the 6 pages expected, so a parser that never says kDone fails the
  // test instead of hanging it.
  while (pages < 10) {
    ++pages;
    if (geturl::ParseCloudRecordPage(page.c_str(), list.get(), pages - 1) == geturl::Page::kDone) break;
  }
  EXPECT_EQ(pages, 6);
  EXPECT_EQ(list->total, 512);
  // Five pages store 500 entries, and the sixth adds 12, f0 to f11, before the list is full. The
  // last slot therefore holds f11.
  EXPECT_STREQ(list->records[511].file_name, "f11");

  // Device pages of 16 from a server that claims 1040: 64 pages fill the 1024 entries.
  auto devices = zeroed<_DeviceList>();
  geturl::DevicePaging paging;
  int device_pages = 0;
  for (int page = 1; page <= 64; ++page) {
    std::string p = R"({"code":200,"data":{"total":1040,"data":[)";
    // Ids run on across the pages: page 1 starts at d16, and page 64 ends at 64 * 16 + 15 = 1039,
    // the id expected in the last slot.
    for (int i = 0; i < 16; ++i)
      p += std::string(i ? "," : "") + "{\"iotId\":\"d" + std::to_string(page * 16 + i) + "\"}";
    p += "]}}";
    device_pages = page;
    if (geturl::ParseDevicePage(p.c_str(), devices.get(), &paging) == geturl::Page::kDone) break;
  }
  // The claim of 1040 is not reached after 64 pages, so the full list is what has to end the
  // listing, and no earlier than this page.
  EXPECT_EQ(device_pages, 64);
  EXPECT_EQ(devices->total, 1024);
  EXPECT_STREQ(devices->devs[1023].iot_id, "d1039");

  // Card records come in a single answer, so 600 spans test the limit within one call. Each begin
  // time equals its index, which shows that the first 512 are kept in order and the rest dropped.
  std::string spans = R"({"code":200,"data":{"TimeList":[)";
  for (int i = 0; i < 600; ++i) spans += std::string(i ? "," : "") + "{\"BeginTime\":" + std::to_string(i) + "}";
  spans += "]}}";
  list = zeroed<_RecordList>();
  geturl::ParseCardRecords(spans.c_str(), list.get());
  EXPECT_EQ(list->total, 512);
  EXPECT_EQ(list->records[511].start_time, 511);
}

}  // namespace
