// Talk-back sessions against the relay stand-in, which decodes (and, for an
// encrypted session, decrypts) the audio messages it receives.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Hex.h"
#include "TestTime.h"
#include "CloudFixture.h"
#include "SdkSignIn.h"
#include "QuellixPullStream/Quex_Stream.h"
#include "QuellixPullStream/StreamMdl.h"
#include "QuellixPullStream/StreamTunables.h"

namespace {

qivtest::CloudFixture* g_cloud = nullptr;

const char kKeyHex[] = "000102030405060708090a0b0c0d0e0f";
const char kIvHex[] = "101112131415161718191a1b1c1d1e1f";

class Env : public ::testing::Environment {
 public:
  void SetUp() override {
    qivtest::CloudFixture::Options o;
    o.services = {"relay"};
    // A talk session's relay connection lives as long as a test may take on a busy machine.
    const long limit_s = qivtest::giveUpMs(60000) / 1000;
    o.modelJson = "{\"relay\": {\"session_limit\": " + std::to_string(limit_s) + ", \"key\": \"" +
                  std::string(kKeyHex) + "\", \"iv\": \"" + kIvHex + "\"}}";
    o.lifetimeSeconds = 200;
    g_cloud = new qivtest::CloudFixture(o);
    // The talk sessions' relays must connect, however long a starved stand-in takes.
    qivtest::GiveSdkTheGiveUpTimes();
  }
  void TearDown() override {
    delete g_cloud;
    g_cloud = nullptr;
  }
};
::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new Env);

// One audio message as the relay decoded it.
struct TalkMsg {
  std::string stream, kind, payload, error;
  long long ts = -1;
  int header = -1, format = -1, ext_rate = -1, type = -1;
  int asc_object = -1, asc_freq = -1, asc_channels = -1;
  bool padding_ok = false;
};

std::vector<TalkMsg> TalkAudio(const std::string& stream) {
  std::vector<TalkMsg> out;
  std::istringstream in(g_cloud->requestLog("relay"));
  std::string line;
  auto str = [](const cJSON* o, const char* n) {
    const cJSON* v = cJSON_GetObjectItemCaseSensitive(o, n);
    return std::string(cJSON_IsString(v) ? v->valuestring : "");
  };
  auto num = [](const cJSON* o, const char* n) {
    const cJSON* v = cJSON_GetObjectItemCaseSensitive(o, n);
    return cJSON_IsNumber(v) ? static_cast<long long>(v->valuedouble) : -1LL;
  };
  while (std::getline(in, line)) {
    cJSON* o = cJSON_Parse(line.c_str());
    if (!o) continue;
    if (str(o, "event") == "talk_audio" && str(o, "stream") == stream) {
      TalkMsg m;
      m.stream = stream;
      m.kind = str(o, "kind");
      m.payload = str(o, "payload");
      m.error = str(o, "error");
      m.ts = num(o, "ts");
      m.header = static_cast<int>(num(o, "header"));
      m.format = static_cast<int>(num(o, "format"));
      m.ext_rate = static_cast<int>(num(o, "ext_rate"));
      m.type = static_cast<int>(num(o, "type"));
      m.padding_ok = cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(o, "padding_ok"));
      const cJSON* asc = cJSON_GetObjectItemCaseSensitive(o, "asc");
      if (asc) {
        m.asc_object = static_cast<int>(num(asc, "object_type"));
        m.asc_freq = static_cast<int>(num(asc, "freq_index"));
        m.asc_channels = static_cast<int>(num(asc, "channels"));
      }
      out.push_back(m);
    }
    cJSON_Delete(o);
  }
  return out;
}

// Waits until the relay decoded at least n messages of the stream, or gives up.
std::vector<TalkMsg> WaitTalk(const std::string& stream, size_t n) {
  const auto end = std::chrono::steady_clock::now() + qivtest::giveUp();
  for (;;) {
    std::vector<TalkMsg> v = TalkAudio(stream);
    if (v.size() >= n || std::chrono::steady_clock::now() >= end) return v;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// The relay's last records (what it saw of the connections), for a wait on it that gave up.
std::string RelaySaw() {
  std::istringstream in(g_cloud->requestLog("relay"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::string out;
  for (size_t i = lines.size() > 12 ? lines.size() - 12 : 0; i < lines.size(); ++i) out += lines[i] + "\n";
  return out.empty() ? "nothing\n" : out;
}

std::string Hex(const std::vector<unsigned char>& b) {
  std::string s;
  char x[3];
  for (unsigned char c : b) {
    snprintf(x, sizeof x, "%02x", c);
    s += x;
  }
  return s;
}

struct Events {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::pair<long, long>> v;
  int Count(long port, long code) {
    int n = 0;
    for (auto& e : v) n += e.first == port && e.second == code;
    return n;
  }
  // Waits for the session's event: its relay connection within the time the
  // tests give the SDK for it (GiveSdkTheGiveUpTimes), then its answer within
  // a give-up. On a give-up it says what the session and the relay saw.
  ::testing::AssertionResult Wait(long port, long code, int count) {
    const auto connect = qivtest::giveUp(std::chrono::seconds(stream_tun::kRelayConnectTimeoutS));
    std::unique_lock<std::mutex> l(m);
    if (cv.wait_for(l, connect + qivtest::giveUp(), [&] { return Count(port, code) >= count; }))
      return ::testing::AssertionSuccess();
    std::ostringstream said;
    said << "event " << code << " of port " << port << " came " << Count(port, code) << " of " << count
         << " times; the port's events:";
    for (auto& e : v)
      if (e.first == port) said << " " << e.second;
    said << "\nthe relay's last records:\n" << RelaySaw();
    return ::testing::AssertionFailure() << said.str();
  }
};
Events* g_events = nullptr;

void OnEvent(long port, long code, char*, int, long long) {
  std::lock_guard<std::mutex> l(g_events->m);
  g_events->v.emplace_back(port, code);
  g_events->cv.notify_all();
}

class Talk : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(g_cloud && g_cloud->ok()) << (g_cloud ? g_cloud->error() : "");
    g_events = &events_;
    Quex_Stream_SetEventCallBack(&OnEvent, 1);
    ASSERT_EQ(Quex_Stream_Init(), 0);
  }
  void TearDown() override {
    Quex_Stream_Exit();
    Quex_Stream_SetEventCallBack(nullptr, 0);
    g_events = nullptr;
  }
  std::string Url(const std::string& stream) {
    return "rtmp://127.0.0.1:" + std::to_string(g_cloud->port("relay")) + "/talk/" + stream + "?token=t";
  }
  // Opens a talk session on the stream; encrypted with the model's key.
  long Open(const std::string& stream, bool encrypt, _RtmpConfig* cfg_out = nullptr) {
    url_ = Url(stream);
    key_ = qivtest::unhex(kKeyHex);
    iv_ = qivtest::unhex(kIvHex);
    _RtmpConfig cfg;
    memset(&cfg, 0, sizeof cfg);
    cfg.relayUrl = &url_[0];
    cfg.bEncrypt = encrypt;
    cfg.iv = reinterpret_cast<char*>(iv_.data());
    cfg.key = reinterpret_cast<char*>(key_.data());
    if (cfg_out) *cfg_out = cfg;
    return Quex_Stream_Open(&cfg, 0, SM_STREAME_TALK, nullptr);
  }
  Events events_;
  std::string url_;
  std::vector<unsigned char> key_, iv_;
};

TEST_F(Talk, G711FramingTimeStampsFormatChecksAndOversizedFrames) {
  long port = Open("talk", false);
  ASSERT_GT(port, 0);
  ASSERT_TRUE(events_.Wait(port, EVENT_TALK_READY, 1));
  std::vector<unsigned char> frame(160);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<unsigned char>(i);
  char* data = reinterpret_cast<char*>(frame.data());
  EXPECT_FALSE(Quex_Stream_SendTalkData(port, data, 160, 5000));  // no format yet

  // Refused formats leave no context behind.
  EXPECT_FALSE(Quex_Stream_SetTalkFormat(port, AUDIO_FORMAT_PCM, 16, 8000, 1));
  EXPECT_FALSE(Quex_Stream_SetTalkFormat(port, AUDIO_FORMAT_G711A, 24, 8000, 1));
  EXPECT_FALSE(Quex_Stream_SetTalkFormat(port, AUDIO_FORMAT_G711A, 16, 8000, 3));
  EXPECT_FALSE(Quex_Stream_SendTalkData(port, data, 160, 5000));

  ASSERT_TRUE(Quex_Stream_SetTalkFormat(port, AUDIO_FORMAT_G711A, 16, 8000, 1));
  EXPECT_TRUE(Quex_Stream_SendTalkData(port, data, 160, 5000));
  EXPECT_TRUE(Quex_Stream_SendTalkData(port, data, 160, 5040));
  EXPECT_TRUE(Quex_Stream_SendTalkData(port, data, 160, 4990));  // earlier than the first: dropped
  std::vector<char> big(8191, 0x11);
  EXPECT_FALSE(Quex_Stream_SendTalkData(port, big.data(), 8191, 5060));  // larger than the send buffer
  EXPECT_TRUE(Quex_Stream_SendTalkData(port, big.data(), 8190, 5080));   // exactly fills it

  // A format change starts a new context: a new sequence header. A rate
  // outside the table is signalled as index 0.
  ASSERT_TRUE(Quex_Stream_SetTalkFormat(port, AUDIO_FORMAT_G711U, 16, 12345, 1));
  EXPECT_TRUE(Quex_Stream_SendTalkData(port, data, 160, 9000));
  ASSERT_TRUE(Quex_Stream_SetTalkFormat(port, AUDIO_FORMAT_AAC, 16, 16000, 2));
  char aac[] = {0x21, 0x22, 0x23};
  EXPECT_TRUE(Quex_Stream_SendTalkData(port, aac, 3, 100));

  auto m = WaitTalk("talk", 8);
  ASSERT_EQ(m.size(), 8u);
  EXPECT_EQ(m[0].kind, "sequence");
  EXPECT_EQ(m[0].header, 0x72);
  EXPECT_EQ(m[0].ext_rate, 11);  // 8000 Hz
  EXPECT_EQ(m[0].type, 8);
  EXPECT_EQ(m[1].kind, "frame");
  EXPECT_EQ(m[1].ts, 0);
  EXPECT_EQ(m[1].payload, Hex(frame));
  EXPECT_EQ(m[2].ts, 40);
  EXPECT_EQ(m[3].ts, 80);  // the 8190-byte frame; the refused one never left
  EXPECT_EQ(m[3].payload.size(), 2u * 8190);
  EXPECT_EQ(m[4].kind, "sequence");
  EXPECT_EQ(m[4].header, 0x82);  // mu-law, 16 bit, mono
  EXPECT_EQ(m[4].ext_rate, 0);
  EXPECT_EQ(m[5].ts, 0);
  EXPECT_EQ(m[6].kind, "sequence");
  EXPECT_EQ(m[6].header, 0xAF);
  EXPECT_EQ(m[6].asc_object, 2);
  EXPECT_EQ(m[6].asc_freq, 8);  // 16000 Hz
  EXPECT_EQ(m[6].asc_channels, 2);
  EXPECT_EQ(m[7].kind, "frame");
  EXPECT_EQ(m[7].payload, "212223");
  EXPECT_TRUE(Quex_Stream_Close(port));
  EXPECT_FALSE(Quex_Stream_SendTalkData(port, data, 160, 9100));  // closed
}

TEST_F(Talk, EncryptedAudioDecryptsAtTheRelayWithFreshIvAndPadding) {
  long port = Open("talkenc", true);
  ASSERT_GT(port, 0);
  ASSERT_TRUE(events_.Wait(port, EVENT_TALK_READY, 1));
  ASSERT_TRUE(Quex_Stream_SetTalkFormat(port, AUDIO_FORMAT_G711A, 16, 8000, 1));
  std::vector<unsigned char> frame(160, 0x5A);
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(Quex_Stream_SendTalkData(port, reinterpret_cast<char*>(frame.data()), 160, 1000 + 40 * i));
  auto m = WaitTalk("talkenc", 4);
  ASSERT_EQ(m.size(), 4u);
  for (const auto& x : m) {
    EXPECT_TRUE(x.padding_ok) << x.error;
    EXPECT_TRUE(x.error.empty()) << x.error;
  }
  EXPECT_EQ(m[0].kind, "sequence");
  EXPECT_EQ(m[0].header, 0x72);
  for (int i = 1; i < 4; ++i) {
    EXPECT_EQ(m[i].payload, Hex(frame));
    EXPECT_EQ(m[i].ts, 40 * (i - 1));
  }
  EXPECT_TRUE(Quex_Stream_Close(port));
}

TEST_F(Talk, FramesBeforeTalkReadyAreDropped) {
  long port = Open("talknoready", false);
  ASSERT_GT(port, 0);
  ASSERT_TRUE(events_.Wait(port, EVENT_RTMP_CONNECT_OK, 1));
  ASSERT_TRUE(Quex_Stream_SetTalkFormat(port, AUDIO_FORMAT_G711A, 16, 8000, 1));
  char two[] = {1, 2};
  EXPECT_TRUE(Quex_Stream_SendTalkData(port, two, 2, 100));  // taken, not sent
  EXPECT_TRUE(Quex_Stream_Close(port));
  // A talk session that is ready afterwards proves the relay was listening.
  long other = Open("talk", false);
  ASSERT_TRUE(events_.Wait(other, EVENT_TALK_READY, 1));
  size_t before = TalkAudio("talk").size();
  ASSERT_TRUE(Quex_Stream_SetTalkFormat(other, AUDIO_FORMAT_G711A, 16, 8000, 1));
  EXPECT_TRUE(Quex_Stream_SendTalkData(other, two, 2, 100));
  EXPECT_EQ(WaitTalk("talk", before + 2).size(), before + 2);
  EXPECT_TRUE(TalkAudio("talknoready").empty());
  EXPECT_TRUE(Quex_Stream_Close(other));
}

TEST_F(Talk, ReopenedRelayNeedsANewFormatAndClosingWhileSendingIsSafe) {
  _RtmpConfig cfg;
  long port = Open("talk", false, &cfg);
  ASSERT_GT(port, 0);
  ASSERT_TRUE(events_.Wait(port, EVENT_TALK_READY, 1));
  ASSERT_TRUE(Quex_Stream_SetTalkFormat(port, AUDIO_FORMAT_G711A, 16, 8000, 1));
  size_t before = TalkAudio("talk").size();
  char f1[] = {1, 2}, f2[] = {3, 4}, f3[] = {5, 6}, f4[] = {7, 8};
  EXPECT_TRUE(Quex_Stream_SendTalkData(port, f1, 2, 100));
  ASSERT_EQ(WaitTalk("talk", before + 2).size(), before + 2);

  // The relay connection is torn down and opened again: the old talk context
  // went with it.
  Quex_Stream_P2P_ReOpen(port, nullptr, &cfg);
  ASSERT_TRUE(events_.Wait(port, EVENT_TALK_READY, 2));
  EXPECT_FALSE(Quex_Stream_SendTalkData(port, f2, 2, 200));
  ASSERT_TRUE(Quex_Stream_SetTalkFormat(port, AUDIO_FORMAT_G711A, 16, 8000, 1));
  EXPECT_TRUE(Quex_Stream_SendTalkData(port, f3, 2, 300));
  auto m = WaitTalk("talk", before + 4);
  ASSERT_EQ(m.size(), before + 4);
  EXPECT_EQ(m[before + 2].kind, "sequence");  // a fresh context sends its header again
  EXPECT_EQ(m[before + 3].payload, "0506");

  // Closed from another thread while frames are being sent.
  std::atomic<bool> stop{false};
  std::atomic<int> sent{0};
  std::thread sender([&] {
    for (uint32_t ts = 400; !stop.load(); ts += 20) {
      if (!Quex_Stream_SendTalkData(port, f4, 2, ts)) break;
      ++sent;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  const auto sending = std::chrono::steady_clock::now() + qivtest::giveUp();
  while (sent.load() < 20 && std::chrono::steady_clock::now() < sending)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_GE(sent.load(), 20) << "the sender never got going";
  EXPECT_TRUE(Quex_Stream_Close(port));
  stop.store(true);
  sender.join();
  EXPECT_FALSE(Quex_Stream_SendTalkData(port, f4, 2, 99999));
}

}  // namespace
