// Live, talk, cloud-recording and memory-card addresses against the emulated gateway.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "GatewayEnv.h"
#include "common/QuellixGetUrl/Quellix_GetUrl.h"

using namespace gwtest;

namespace {

// The tests here ask the gateway for stream addresses and check both ends of each exchange: the
// fields a call stored in info_, and the envelope the gateway logged, read through requests().
// Every test begins with a fresh gateway, a signed-in auth_ and a zeroed info_. Prepared answers
// from behave() and control() bring out the failures, where outCode, the two messages and an empty
// relayUrl show how much of an answer was kept.
class StreamUrlTest : public ::testing::Test {
 protected:
  // The gateway must be fresh before the sign-in that uses it. A fatal failure here makes
  // GoogleTest skip the test body, so no test runs with an unsigned auth_ or a null info_.
  void SetUp() override {
    ASSERT_TRUE(freshGateway());
    ASSERT_TRUE(signedIn(auth_));
    info_ = zeroed<_URLInfo>();
  }
  _AuthCode auth_;
  std::unique_ptr<_URLInfo> info_;
  char cam1_[16] = "iot-cam-1";
  char cam2_[16] = "iot-cam-2";
};

TEST_F(StreamUrlTest, LiveStream) {
  Quellix_GetLiveUrl(&auth_, cam1_, 1, true, info_.get());
  ASSERT_EQ(info_->outCode, 200) << info_->error_message;
  EXPECT_STREQ(info_->relayUrl, "rtmp://127.0.0.1:1935/live/iot-cam-1?token=relay");
  // rfind with position 0 can match only at the start, so this compares the prefix and leaves the
  // port and path open.
  EXPECT_EQ(std::string(info_->signalUrl).rfind("wss://127.0.0.1:", 0), 0u);
  EXPECT_EQ(std::string(info_->stunUrl).rfind("stun:", 0), 0u);
  EXPECT_EQ(info_->typeList, 5);
  EXPECT_TRUE(info_->support_rtmp_precreate);
  EXPECT_FALSE(info_->support_p2p_precreate);
  // The key holds 0 to 15 and the iv 16 to 31, so a swap of the two, a shift or a short copy would
  // show.
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(info_->crypto_key[i], i);
    EXPECT_EQ(info_->crypto_iv[i], 16 + i);
  }
  auto log = requests();
  // Keep log alive while e is in use: e is a raw pointer obtained from it.
  cJSON* e = log->last();
  EXPECT_EQ(str(e, "envelope.request.apiVer"), "2.1.4");
  EXPECT_EQ(str(e, "envelope.request.iotToken"), auth_.iot_token);
  EXPECT_EQ(str(e, "envelope.params.streamType"), "1");
  EXPECT_EQ(str(e, "envelope.params.enablePrePlay"), "true");
  EXPECT_EQ(str(e, "envelope.params.cacheDuration"), "500");
}

TEST_F(StreamUrlTest, LiveStreamRefusals) {
  Quellix_GetLiveUrl(&auth_, cam2_, 0, false, info_.get());  // offline camera
  EXPECT_EQ(info_->outCode, 9201);
  EXPECT_STREQ(info_->error_message, "device offline");
  EXPECT_STREQ(info_->local_message, "the camera is offline");
  EXPECT_STREQ(info_->relayUrl, "");

  ASSERT_TRUE(control("/_test/expire", "{}"));
  // Cleared so that the empty relayUrl and the messages below can only come from this call, not
  // from the offline refusal before it.
  std::memset(info_.get(), 0, sizeof(_URLInfo));
  Quellix_GetLiveUrl(&auth_, cam1_, 0, false, info_.get());
  EXPECT_EQ(info_->outCode, 401);
  EXPECT_STREQ(info_->error_message, "iotToken is invalid");
  EXPECT_STREQ(info_->local_message, "please sign in again");
  EXPECT_STREQ(info_->relayUrl, "");

  // The refresh chain gives a token that works again.
  _AuthCode r = credentials();
  // Only the refresh token and identity id are taken from auth_, so the token that works below
  // comes from the refresh and not from the expired sign-in.
  r.is_refresh = true;
  std::strcpy(r.refresh_token, auth_.refresh_token);
  std::strcpy(r.identity_id, auth_.identity_id);
  Quellix_GetIotToken(&r);
  ASSERT_EQ(r.out_code, 200);
  Quellix_GetLiveUrl(&r, cam1_, 0, false, info_.get());
  EXPECT_EQ(info_->outCode, 200);
}

TEST_F(StreamUrlTest, MalformedAndUnreachable) {
  ASSERT_TRUE(behave("/vision/customer/stream/query", R"({"raw": "<html>gateway error</html>"})"));
  // A marker value: a body that is not JSON must leave the structure as the caller had it, with
  // outCode still 0 from SetUp.
  info_->typeList = 3;
  Quellix_GetLiveUrl(&auth_, cam1_, 0, false, info_.get());
  EXPECT_EQ(info_->outCode, 0);
  EXPECT_EQ(info_->typeList, 3);  // untouched

  // The key's 28 base64 characters with one pad give 20 bytes, too long for crypto_key, while the
  // iv's 24 with two pads give 16. The relayUrl "r" is valid by itself, yet one bad field keeps it
  // from being stored.
  ASSERT_TRUE(behave("/vision/customer/stream/query", R"({"json": {"code": 200, "data": {"relayUrl": "r",
      "relayDecryptKey": {"key": "AAECAwQFBgcICQoLDA0ODxAREhM=", "iv": "AAECAwQFBgcICQoLDA0ODw=="}}}})"));
  Quellix_GetLiveUrl(&auth_, cam1_, 0, false, info_.get());
  EXPECT_EQ(info_->outCode, 0);
  EXPECT_STREQ(info_->error_message, "field too long: crypto_key");
  EXPECT_STREQ(info_->relayUrl, "");
}

TEST_F(StreamUrlTest, TalkCloudAndCard) {
  Quellix_GetTalkUrl(&auth_, cam1_, info_.get());
  ASSERT_EQ(info_->outCode, 200);
  EXPECT_STREQ(info_->relayUrl, "rtmp://127.0.0.1:1935/talk/iot-cam-1");
  EXPECT_EQ(info_->crypto_key[15], 15);
  EXPECT_EQ(str(requests()->last(), "envelope.request.apiVer"), "2.0.1");

  ASSERT_TRUE(behave("/vision/customer/voice/intercom/start", R"({"code": 6205, "message": "m"})"));
  std::memset(info_.get(), 0, sizeof(_URLInfo));
  Quellix_GetTalkUrl(&auth_, cam1_, info_.get());
  EXPECT_EQ(info_->outCode, 6205);
  EXPECT_STREQ(info_->error_message, "");  // a refused talk query stores only the code

  char file[] = "rec-0001.mp4";
  std::memset(info_.get(), 0, sizeof(_URLInfo));
  Quellix_GetCloudVodUrl(&auth_, cam1_, file, info_.get());
  ASSERT_EQ(info_->outCode, 200);
  EXPECT_EQ(std::string(info_->relayUrl), base() + "/vod/rec-0001.mp4.m3u8");

  // Milliseconds become whole seconds, cut toward zero: 12345 gives 12, 999 gives 0, and -1500
  // gives -1 where rounding down would give -2. A type of -1 is sent as an empty recordType; 0 is
  // a real type and is sent as "0".
  const struct {
    int seek_ms;
    int type;
    const char* seekTime;
    const char* recordType;
  } table[] = {{999, -1, "0", ""}, {12345, 0, "12", "0"}, {-1500, 2, "-1", "2"}};
  for (const auto& t : table) {
    std::memset(info_.get(), 0, sizeof(_URLInfo));
    Quellix_GetLocalVodUrl(&auth_, cam1_, 1765000000, 1765003600, t.seek_ms, t.type, info_.get());
    ASSERT_EQ(info_->outCode, 200) << t.seek_ms;
    EXPECT_EQ(info_->crypto_iv[0], 16);
    auto log = requests();
    EXPECT_EQ(str(log->last(), "envelope.params.seekTime"), t.seekTime) << t.seek_ms;
    EXPECT_EQ(str(log->last(), "envelope.params.recordType"), t.recordType) << t.type;
    EXPECT_EQ(str(log->last(), "envelope.params.beginTime"), "1765000000");
  }
}

}  // namespace
