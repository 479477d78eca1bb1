// Thing properties and services, and what the SDK logs along the whole chain.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "GatewayEnv.h"
#include "TestEnv.h"
#include "common/QuellixGetUrl/Quellix_GetUrl.h"
#include "common/SdkSettings.h"
#include "common/ZanLog.h"

using namespace gwtest;

namespace {

// Properties and services of a camera are exercised through calls that copy the gateway's answer
// as text into buf_ and return whether an answer came at all. The answer's own code must therefore
// be looked for in the text. The last test stands outside the fixture: it runs sign-in, refresh,
// stream and picture calls at the most talkative log level, gathers each token as it is issued,
// and searches all the output for them.
class ThingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(freshGateway());
    ASSERT_TRUE(signedIn(auth_));
  }
  _AuthCode auth_;
  char cam_[16] = "iot-cam-1";
  char buf_[4096];
};

TEST_F(ThingTest, PropertiesAndServices) {
  ASSERT_TRUE(Quellix_ThingSetProperty(&auth_, cam_, R"({"NightVision": 1})", buf_, sizeof buf_));
  EXPECT_NE(std::strstr(buf_, "\"code\": 200"), nullptr) << buf_;
  // Reads back what the call before it stored, so the order of these two matters.
  ASSERT_TRUE(Quellix_ThingGetProperty(&auth_, cam_, buf_, sizeof buf_));
  EXPECT_NE(std::strstr(buf_, "\"NightVision\": {\"value\": 1}"), nullptr) << buf_;
  EXPECT_EQ(str(requests()->last(), "envelope.request.apiVer"), "1.0.2");

  ASSERT_TRUE(Quellix_ThingSetExtProperty(&auth_, cam_, "sort", "3,1,2", buf_, sizeof buf_));
  ASSERT_TRUE(Quellix_ThingGetExtProperty(&auth_, cam_, "sort", buf_, sizeof buf_));
  EXPECT_NE(std::strstr(buf_, "\"data\": \"3,1,2\""), nullptr) << buf_;

  // Refused requests still return true: the code is in the answer.
  EXPECT_TRUE(Quellix_ThingService(&auth_, cam_, "Reboot", "{}", buf_, sizeof buf_));
  EXPECT_NE(std::strstr(buf_, "6400"), nullptr) << buf_;

  // The answer is cut to the buffer.
  char small[8];
  // Seven characters and the terminating zero fill the 8 bytes.
  EXPECT_TRUE(Quellix_ThingGetProperty(&auth_, cam_, small, sizeof small));
  EXPECT_EQ(std::strlen(small), 7u);
}

TEST_F(ThingTest, BadInputsSendNothing) {
  // Broken JSON and a zero-sized buffer must be refused before anything is sent, which the
  // unchanged request count proves.
  const size_t before = requestCount();
  std::strcpy(buf_, "untouched");
  EXPECT_FALSE(Quellix_ThingSetProperty(&auth_, cam_, "{", buf_, sizeof buf_));
  EXPECT_FALSE(Quellix_ThingService(&auth_, cam_, "QueryRecordTimeList", "not json", buf_, sizeof buf_));
  EXPECT_FALSE(Quellix_ThingGetProperty(&auth_, cam_, buf_, 0));
  EXPECT_EQ(requestCount(), before);
  // From here the gateway address is one that can't be reached, so this failure happens in the
  // transfer. The text put in buf_ at the start must survive all four refusals.
  Quex_SetSetting("iot.gateway.cn", "https://127.0.0.1:1");
  EXPECT_FALSE(Quellix_ThingGetProperty(&auth_, cam_, buf_, sizeof buf_));
  EXPECT_STREQ(buf_, "untouched");
}

TEST(SdkLogTest, NoSecretInAnyLine) {
  ASSERT_TRUE(freshGateway());
  std::vector<std::string> secrets = {kAppSecret, "correct horse", "aep-secret-0001", "sts-secret-0001",
                                      "sts-token-0001", "AAECAwQFBgcICQoLDA0ODw==", "stun-secret"};
  // The log may already hold lines of earlier tests; the scan starts from this mark.
  const size_t mark = sdkLog().size();
  SetLogLevel(LS_SENSITIVE);
  // Lines below the callback's levels go to standard output.
  const std::string out = qivtest::captureStdout([&] {
    _AuthCode a;
    ASSERT_TRUE(signedIn(a));
    secrets.push_back(a.oa_token);
    // Recorded before the refresh below, which writes a new token into the same field.
    secrets.push_back(a.iot_token);
    secrets.push_back(a.refresh_token);
    a.is_refresh = true;
    Quellix_GetIotToken(&a);
    secrets.push_back(a.iot_token);
    std::string key = kAppKey, secret = kAppSecret;
    _AEPAuthInfo aep{};
    aep.app_key = &key[0];
    aep.app_secret = &secret[0];
    Quellix_AEPAuth(&aep);
    _ZRKTokenInfo z{};
    std::strcpy(z.app_key, kAppKey);
    std::strcpy(z.app_secret, kAppSecret);
    Quellix_QueryZRKToekn(&z);
    char cam[] = "iot-cam-1";
    _URLInfo u{};
    Quellix_GetLiveUrl(&a, cam, 0, false, &u);
    _TriggerPicInfo t{};
    Quellix_TriggerPicture(&a, cam, &t);
    // This refresh answers with an 80-character token, too long for iot_token. A refused value is
    // still a secret, so it joins the list too.
    behave("/user/account/session/refresh", R"({"json": {"code": 200, "data": {"iotToken": ")" +
                                                std::string(80, 'S') + "\"}}}");
    secrets.push_back(std::string(80, 'S'));
    Quellix_GetIotToken(&a);
    // The last refresh can't connect, which brings the transport error path and its log line into
    // the scan.
    Quex_SetSetting("iot.gateway.cn", "https://127.0.0.1:1");
    Quellix_GetIotToken(&a);
  });
  SetLogLevel(LS_INFO);
  const std::string all = out + sdkLog().substr(mark);
  EXPECT_NE(all.find("field too long: iot_token"), std::string::npos) << all;  // the scan sees the log
  EXPECT_NE(all.find("curl post error"), std::string::npos);
  for (const auto& s : secrets) {
    // An empty string is found at position 0 of any text, so a token that was never issued would
    // look like a leak; this check tells the two apart.
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(all.find(s), std::string::npos) << "secret in the log: " << s;
  }
}

}  // namespace
