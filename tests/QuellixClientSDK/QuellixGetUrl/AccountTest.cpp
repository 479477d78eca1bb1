// Account logins, IoT session, device identity and log-service credentials
// against the emulated gateway.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "GatewayEnv.h"
#include "TestEnv.h"
#include "common/QuellixGetUrl/Quellix_Account.h"
#include "common/QuellixGetUrl/Quellix_GetUrl.h"
#include "common/QuellixGetUrl/ZanxClient.h"
#include "common/SdkSettings.h"
#include "common/ZanLog.h"

using namespace gwtest;

namespace {

// Wall time in milliseconds that accountClock() hands out. The clock hook takes a plain function
// pointer, which can't carry a value, so the time lives in a global that a test sets before
// installing the hook.
int64_t g_accountNow = 0;
int64_t accountClock() { return g_accountNow; }

class AccountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes gtest skip the test body, so no test runs against a gateway that
    // did not start. The request log is not cleared between tests, which is why they take
    // requestCount() first and compare against that mark.
    ASSERT_TRUE(freshGateway());
  }
  void TearDown() override {
    // Tests leave their changes in place: a fixed clock, broken keys, dead addresses, another
    // environment. Taking out the clock and applying the settings again here keeps them from
    // leaking into whatever runs next.
    ZanClock_SetWallSource(nullptr);
    applySettings();
  }
  // Starts from a zeroed record, so empty tokens after the call mean that nothing was stored.
  // snprintf cuts an overlong name or password to the field instead of writing past it. The whole
  // record is returned so that a caller can pass it on to the session call.
  static _AuthCode login(const char* user, const char* password) {
    _AuthCode a = credentials();
    std::snprintf(a.user_name, sizeof a.user_name, "%s", user);
    std::snprintf(a.password, sizeof a.password, "%s", password);
    Quellix_GetOAToken(&a);
    return a;
  }
};

TEST_F(AccountTest, PasswordLoginThenSessionThenRefresh) {
  _AuthCode a = login("owner@example.test", "correct horse");
  ASSERT_EQ(a.out_code, 1) << a.error_message;
  EXPECT_NE(std::string(a.oa_token), "");
  EXPECT_NE(std::string(a.refresh_token), "");
  {
    // requests() returns a snapshot that owns its cJSON entries; e is borrowed from it and dies
    // with the block. Requests sent later need a new snapshot.
    auto log = requests();
    cJSON* e = log->last();
    EXPECT_EQ(str(e, "path"), "/api/prd/login.json");
    EXPECT_EQ(str(e, "form.loginId"), "owner@example.test");
    EXPECT_NE(str(e, "form.password"), "correct horse");  // only the emulator's private key opens it
    EXPECT_EQ(str(e, "headers.appkey"), kAppKey);
    // riskControlInfo keys in their order.
    const char* keys[] = {"appVersion", "netType", "utdid", "umidToken", "locale", "deviceId", "platform", "scene",
                          "openaccountVersion", "appAuthToken", "platformVersion", "sdkVersion", "appKey", "model",
                          "USE_H5_NC", "platformName", "brand", "USE_OA_PWD_ENCRYPT"};
    // The recorded form is the text as sent, members in their order.
    cJSON* form = cJSON_Parse(str(e, "formText").c_str());
    cJSON* risk = cJSON_GetObjectItem(form, "riskControlInfo");
    ASSERT_NE(risk, nullptr);
    // The count is asserted, not just expected, because the loop below indexes keys[], which has
    // 18 entries, once for every member found.
    ASSERT_EQ(cJSON_GetArraySize(risk), 18);
    int i = 0;
    for (cJSON* k = risk->child; k; k = k->next) EXPECT_STREQ(k->string, keys[i++]);
    EXPECT_EQ(str(risk, "appKey"), kAppKey);
    cJSON_Delete(form);
  }

  a.is_refresh = false;
  // The login left 1 here. A value that no answer uses shows that the session call itself wrote
  // the 200.
  a.out_code = 77;
  Quellix_GetIotToken(&a);
  ASSERT_EQ(a.out_code, 200) << a.error_message;
  EXPECT_STREQ(a.identity_id, "identity-0001");
  const std::string first_iot = a.iot_token, refresh = a.refresh_token;
  // rfind limited to position 0 matches at the very start or not at all, which makes it a prefix
  // test.
  EXPECT_EQ(first_iot.rfind("iot-token-", 0), 0u);
  EXPECT_EQ(str(requests()->last(), "envelope.request.apiVer"), "1.0.0");

  // Refresh with the session's refresh token and identity: a new IoT token.
  _AuthCode r = credentials();
  // r gets no oa_token, so the session can't be opened from the login a second time. What the
  // refresh has to work with is the refresh token, the identity and the old IoT token copied from
  // a.
  r.is_refresh = true;
  std::strcpy(r.refresh_token, refresh.c_str());
  std::strcpy(r.identity_id, a.identity_id);
  std::strcpy(r.iot_token, a.iot_token);
  Quellix_GetIotToken(&r);
  ASSERT_EQ(r.out_code, 200) << r.error_message;
  EXPECT_NE(std::string(r.iot_token), first_iot);
  auto log = requests();
  EXPECT_EQ(str(log->last(), "path"), "/user/account/session/refresh");
  EXPECT_EQ(str(log->last(), "envelope.params.refreshToken"), refresh);
  EXPECT_EQ(str(log->last(), "envelope.request.iotToken"), first_iot);
}

TEST_F(AccountTest, RefusedLoginsAndSessions) {
  _AuthCode a = login("owner@example.test", "wrong horse");
  EXPECT_EQ(a.out_code, 26053);
  EXPECT_STREQ(a.error_message, "login id or password is wrong");
  EXPECT_STREQ(a.oa_token, "");

  // No login comes before this: is_refresh is zero from credentials(), so the call tries to
  // exchange an oa_token that the gateway did not issue.
  _AuthCode s = credentials();
  std::strcpy(s.oa_token, "never-issued");
  Quellix_GetIotToken(&s);
  EXPECT_EQ(s.out_code, 401);
  EXPECT_STREQ(s.error_message, "auth code is invalid");

  _AuthCode r = credentials();
  r.is_refresh = true;
  std::strcpy(r.refresh_token, "stale");
  std::strcpy(r.identity_id, "identity-0001");
  // A marker for the token the caller already holds. A refused refresh must leave it in place, not
  // blank it.
  std::strcpy(r.iot_token, "keep");
  Quellix_GetIotToken(&r);
  EXPECT_EQ(r.out_code, 401);
  EXPECT_STREQ(r.iot_token, "keep");

  // A wrong application secret: the gateway refuses the signature.
  _AuthCode w = credentials();
  std::strcpy(w.app_secret, "not-the-secret");
  // This token was not issued either and would earn the 401 seen above if the gateway looked at
  // it. The 400 shows that the signature is checked first.
  std::strcpy(w.oa_token, "x");
  Quellix_GetIotToken(&w);
  EXPECT_EQ(w.out_code, 400);
  EXPECT_STREQ(w.error_message, "Invalid Signature");
}

TEST_F(AccountTest, LoginPathFollowsTheEnvironment) {
  // Environment names are matched by case: "PRE" selects stg, while "pre" falls back to prd just
  // as the empty name does.
  const struct {
    const char* env;
    const char* path;
  } table[] = {{"", "/api/prd/login.json"}, {"PRE", "/api/stg/login.json"}, {"TEST", "/api/test/login.json"},
               {"pre", "/api/prd/login.json"}};
  for (const auto& t : table) {
    Quellix_SetEnvironment(t.env);
    _AuthCode a = login("13800000000", "correct horse");
    EXPECT_EQ(a.out_code, 1) << t.env << ": " << a.error_message;
    EXPECT_EQ(str(requests()->last(), "path"), t.path) << t.env;
  }
  // PRE moves the password login to /api/stg, but the OAuth login stays under /api/prd. Sharing
  // one path rule between the two would break this.
  Quellix_SetEnvironment("PRE");
  _AuthCode o = credentials();
  std::strcpy(o.auth_code, "oauth-code-0001");
  std::strcpy(o.country_code, "86");
  Quellix_GetOATokenByOauth(&o);
  EXPECT_EQ(o.out_code, 1) << o.error_message;
  EXPECT_EQ(str(requests()->last(), "path"), "/api/prd/loginbyoauth.json");
}

TEST_F(AccountTest, NoPasswordEncryptionNoLogin) {
  // No key at all, a framed body that is not a key, and a header of another kind with nothing
  // after it. In each case the login must give up with out_code 0 instead of sending the password
  // in the clear.
  for (const char* key : {"", "-----BEGIN PUBLIC KEY-----\ngarbage\n-----END PUBLIC KEY-----\n",
                          "-----BEGIN CERTIFICATE-----\n"}) {
    Quex_SetSetting("iot.login.pubkey", key);
    // Counted again on each round, so that a request sent for one key can't be hidden by the count
    // of another.
    const size_t before = requestCount();
    _AuthCode a = login("owner@example.test", "correct horse");
    EXPECT_EQ(a.out_code, 0);
    EXPECT_STREQ(a.error_message, "password encryption failed");
    EXPECT_EQ(requestCount(), before) << "nothing may be sent";
  }
}

TEST_F(AccountTest, RsaEncodeReadsBothKeyFormsAndOpensWithTheKey) {
  qivtest::TempDir d;
  // Needs the openssl program on the machine. One private key is written out in two public forms,
  // so the same key can open what was encrypted with either.
  ASSERT_EQ(qivtest::runCommand("cd '" + d.path() +
                                "' && openssl genrsa -out priv.pem 1024 2>/dev/null"
                                " && openssl rsa -in priv.pem -pubout -out spki.pem 2>/dev/null"
                                " && openssl rsa -in priv.pem -RSAPublicKey_out -out pkcs1.pem 2>/dev/null"),
            0);
  for (const char* form : {"spki.pem", "pkcs1.pem"}) {
    const std::string pem = qivtest::readFile(d.file(form));
    const std::string enc = RsaEncode("pa ss", 5, pem.c_str());
    // 128 bytes make 43 groups of three, the last one padded, and 43 * 4 = 172 characters.
    ASSERT_EQ(enc.size(), 172u) << form;  // Base64 of 128 bytes
    qivtest::writeFile(d.file("c.b64"), enc);
    std::string plain;
    // PKCS#1 encryption padding is random, so the ciphertext differs on every run and can't be
    // compared with a fixed text. Decrypting it with the private key is what proves it right.
    ASSERT_EQ(qivtest::runCommand("cd '" + d.path() +
                                      "' && openssl base64 -d -A -in c.b64 -out c.bin && openssl pkeyutl -decrypt"
                                      " -inkey priv.pem -pkeyopt rsa_padding_mode:pkcs1 -in c.bin",
                                  &plain),
              0);
    EXPECT_EQ(plain, "pa ss") << form;
  }
  const std::string pem = qivtest::readFile(d.file("spki.pem"));
  // The padding takes at least 11 bytes, so a 128-byte key holds at most 117 bytes of text; 118 is
  // the first length refused.
  EXPECT_EQ(RsaEncode(std::string(118, 'x').c_str(), 118, pem.c_str()), "");  // too long for the key
  // Text directly in front of the BEGIN marker makes the key unreadable, and the result is an
  // empty string as for the overlong input.
  EXPECT_EQ(RsaEncode("x", 1, ("junk" + pem).c_str()), "");
}

TEST_F(AccountTest, OauthChain) {
  _AuthCode a = credentials();
  std::strcpy(a.auth_code, "oauth-code-0001");
  std::strcpy(a.country_code, "86");
  const size_t before = requestCount();
  Quellix_GetOATokenByOauth(&a);
  ASSERT_EQ(a.out_code, 1) << a.error_message;
  {
    auto log = requests();
    // One call sends two requests, the region lookup and then the login at the host it named.
    // Asserting the size first keeps the two index accesses below within the vector.
    ASSERT_EQ(log->size(), before + 2);
    cJSON* region = log->entries[before];
    EXPECT_EQ(str(region, "path"), "/living/account/region/get");
    EXPECT_EQ(str(region, "envelope.params.type"), "THIRD_AUTHCODE");
    EXPECT_EQ(str(region, "envelope.params.countryCode"), "86");
    cJSON* login = log->entries[before + 1];
    EXPECT_EQ(str(login, "form.authCode"), "oauth-code-0001");
    EXPECT_EQ(str(login, "form.oauthPlateform"), "23");
    EXPECT_EQ(str(login, "form.riskControlInfo.signType"), "RSA2");
  }
  a.out_code = 123;
  Quellix_GetIotTokenByOauth(&a);
  ASSERT_EQ(a.out_code, 200) << a.error_message;
  EXPECT_NE(std::string(a.iot_token), "");
  auto log = requests();
  // The OAuth session uses another API version than the password session, which sends 1.0.0.
  EXPECT_EQ(str(log->last(), "envelope.request.apiVer"), "1.0.5");
  EXPECT_EQ(str(log->last(), "envelope.params.request.loginSource"), "openAccount");

  _AuthCode bad = credentials();
  std::strcpy(bad.auth_code, "oauth-code-0001");
  std::strcpy(bad.country_code, "86");
  // The emulator now knows a different code. The change needs no undoing here, since
  // freshGateway() sends the default IoT settings before the next test.
  ASSERT_TRUE(setModel(R"({"iot": {"authCode": "other"}})"));
  Quellix_GetOATokenByOauth(&bad);  // region lookup refuses the code: no data
  EXPECT_EQ(bad.out_code, 2);
  EXPECT_STREQ(bad.error_message, "get oa regin error");
}

TEST_F(AccountTest, RegionHostFromTheAnswerMustBePlain) {
  // A path, a user part, a query and a port above 65535. Any of them could turn the login to an
  // address other than the plain host, so the call must stop after the lookup.
  for (const char* host : {"127.0.0.1:1/x", "evil.example@127.0.0.1", "127.0.0.1:1?", "127.0.0.1:99999"}) {
    // The host is pasted into the JSON unescaped, which works as long as the table holds no quotes
    // or backslashes.
    ASSERT_TRUE(setModel(std::string(R"({"iot": {"regionHost": ")") + host + "\"}}"));
    _AuthCode a = credentials();
    std::strcpy(a.auth_code, "oauth-code-0001");
    std::strcpy(a.country_code, "86");
    const size_t before = requestCount();
    Quellix_GetOATokenByOauth(&a);
    EXPECT_EQ(a.out_code, 2) << host;
    EXPECT_EQ(requestCount(), before + 1) << "only the region lookup is sent for " << host;
  }
}

TEST_F(AccountTest, OutCodeIsResetWhenNothingArrives) {
  // Port 1 on the loopback address stands for a server that can't be reached. TearDown() puts the
  // emulator's addresses back.
  Quex_SetSetting("iot.gateway.cn", "https://127.0.0.1:1");
  Quex_SetSetting("iot.login.cn", "https://127.0.0.1:1");
  _AuthCode a = credentials();
  std::strcpy(a.iot_token, "keep");
  std::strcpy(a.user_name, "u");
  std::strcpy(a.password, "p");
  for (void (*call)(_AuthCode*) : {&Quellix_GetIotToken, &Quellix_GetIotTokenByOauth, &Quellix_GetOAToken}) {
    // A stale success code from an earlier call. If it survived, a caller would take the failed
    // transport for a good answer.
    a.out_code = 200;
    call(&a);
    EXPECT_EQ(a.out_code, 0);
    EXPECT_STREQ(a.iot_token, "keep");
  }
  _ZRKTokenInfo z{};
  std::strcpy(z.app_key, kAppKey);
  z.out_code = 200;
  // False means that no answer arrived. An answer that can't be parsed still returns true with
  // out_code 0, as LogServiceCredentials shows, so callers need both values.
  EXPECT_FALSE(Quellix_QueryZRKToekn(&z));
  EXPECT_EQ(z.out_code, 0);
}

TEST_F(AccountTest, DeviceIdentityIsSignedWithTheClock) {
  g_accountNow = 1765700000123LL;
  ZanClock_SetWallSource(&accountClock);
  // The record holds plain char pointers, so these strings must outlive the call and must not be
  // resized in between.
  std::string key = kAppKey, secret = kAppSecret;
  _AEPAuthInfo info{};
  info.app_key = &key[0];
  info.app_secret = &secret[0];
  EXPECT_TRUE(Quellix_AEPAuth(&info));
  ASSERT_EQ(info.out_code, 200);  // the emulator recomputed the HMAC-SHA1 sign
  EXPECT_STREQ(info.device_name, "client-dev-1");
  EXPECT_STREQ(info.device_secret, "aep-secret-0001");
  EXPECT_STREQ(info.product_key, "pk-client");
  auto log = requests();
  cJSON* e = log->last();
  // The clock stands at ...123 ms, but the signed time is cut to whole seconds and written with
  // three zeros. The date header below comes from the same instant, 1765700000 s.
  EXPECT_EQ(str(e, "envelope.params.authInfo.timestamp"), "1765700000000");
  EXPECT_EQ(str(e, "envelope.params.authInfo.clientId").size(), 16u);
  EXPECT_EQ(str(e, "envelope.params.authInfo.deviceSn").size(), 32u);
  EXPECT_EQ(str(e, "envelope.request.apiVer"), "1.0.3");
  EXPECT_EQ(str(e, "headers.date"), "Sun, 14 Dec 2025 08:13:20 GMT");

  std::string wrong = "wrong";
  _AEPAuthInfo bad{};
  bad.app_key = &key[0];
  bad.app_secret = &wrong[0];
  Quellix_AEPAuth(&bad);
  EXPECT_EQ(bad.out_code, 400);  // the gateway's signature check comes first
  EXPECT_STREQ(bad.device_secret, "");
}

TEST_F(AccountTest, LogServiceCredentials) {
  _ZRKTokenInfo z{};
  std::strcpy(z.app_key, kAppKey);
  std::strcpy(z.app_secret, kAppSecret);
  EXPECT_TRUE(Quellix_QueryZRKToekn(&z));
  ASSERT_EQ(z.out_code, 200);
  EXPECT_STREQ(z.accesskey_id, "STS.key-0001");
  EXPECT_STREQ(z.security_token, "sts-token-0001");
  EXPECT_STREQ(z.endpoint, "log.127.0.0.1");
  EXPECT_STREQ(z.project, "vision-log");
  EXPECT_STREQ(z.logstore, "client");
  EXPECT_EQ(z.expire_time, 1900000000);
  auto log = requests();
  // This call takes no arguments, and the envelope must then leave params out altogether, not send
  // an empty object.
  EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetObjectItem(log->last(), "envelope"), "params"), nullptr);

  // The raw answer is cut off in the middle of its JSON, so transport succeeds and parsing fails.
  ASSERT_TRUE(behave("/vision/customer/zrk/token/query", R"({"raw": "{not json"})"));
  _ZRKTokenInfo m{};
  std::strcpy(m.app_key, kAppKey);
  std::strcpy(m.app_secret, kAppSecret);
  EXPECT_TRUE(Quellix_QueryZRKToekn(&m));  // an answer arrived
  EXPECT_EQ(m.out_code, 0);
  EXPECT_STREQ(m.accesskey_id, "");
}

}  // namespace
