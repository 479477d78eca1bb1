// The relay client against the emulated private relay (tests/fixtures/cloud/relay.py).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <sstream>
#include <thread>
#include <string>

#include <openssl/evp.h>

#include "TestTime.h"
#include "CloudFixture.h"
#include "LibRtmp/iot_rtmp.h"
#include "LibRtmp/rtmp.h"

namespace {

qivtest::CloudFixture* g_cloud = nullptr;
const char kKeyHex[] = "000102030405060708090a0b0c0d0e0f";
const char kIvHex[] = "f0e0d0c0b0a090807060504030201000";

class RelayEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    qivtest::CloudFixture::Options o;
    o.services = {"relay"};
    o.modelJson = R"({"relay": {"session_limit": 15, "key": ")" + std::string(kKeyHex) + R"(", "iv": ")" +
                  std::string(kIvHex) + R"("}})";
    o.lifetimeSeconds = 120;
    g_cloud = new qivtest::CloudFixture(o);
  }
  void TearDown() override {
    delete g_cloud;
    g_cloud = nullptr;
  }
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new RelayEnv);

struct Stats {
  int video = 0, frames = 0, audio = 0, audio24 = 0, data = 0, invokes = 0;
  int first_video0 = -1, first_video1 = -1, first_audio0 = -1, first_audio1 = -1;
  std::vector<std::string> codes;
  int last = 0;  // last read result
  int ended = 0;  // ClientPacket said the stream ended
};

struct Relay {
  RTMP* r = nullptr;
  std::string url;

  Relay(const std::string& stream, bool privateMode = true) {
    url = "rtmp://127.0.0.1:" + std::to_string(g_cloud->port("relay")) + "/live/" + stream;
    r = RTMP_Alloc();
    RTMP_Init(r);
    RTMP_SetBufferMS(r, 3600000);
    if (privateMode) {
      RTMP_SetPrivateMode(r, 1);
      RTMP_InitPrivateConfig(r);
    }
  }
  ~Relay() {
    RTMP_Close(r);
    RTMP_Free(r);
  }
  // The session's order: connect, play, audio type request, then the stream.
  bool open(bool live = true) {
    if (!RTMP_SetupURL(r, &url[0])) return false;
    // The connect and read time-out: 3 s times the scale of the give-up
    // times. The stand-in relay is a process of its own that a starved
    // machine may hold up for seconds, and a session that must open and
    // stream whole may not end at a time-out before that.
    r->Link.timeout = static_cast<int>(std::ceil(3 * qivtest::timeScale()));
    r->m_nBWCheckCounter = 1;
    if (live) r->Link.lFlags |= RTMP_LF_LIVE;
    if (!RTMP_Connect(r, nullptr)) return false;
    if (!r->m_privateMode) return RTMP_ConnectStream(r, 0) == 1;  // play follows createStream
    if (!RTMP_SendPlay(r)) return false;
    if (IOT_RTMP_SendMessage(r, "NetStream.RequestAudioType", 26, 1) != 0) return false;
    return RTMP_ConnectStream(r, 0) == 1;
  }
  // Reads until the stream ends, the connection fails or `maxMessages`.
  Stats pump(int maxMessages, bool stopOnTimeout = true, const std::string& stopCode = "") {
    Stats s;
    for (int i = 0; i < maxMessages * 4; ++i) {
      RTMPPacket p{};
      s.last = RTMP_ReadPacket(r, &p);
      if (s.last <= 0) {
        RTMPPacket_Free(&p);
        if (s.last < 0 || !RTMP_IsConnected(r) || stopOnTimeout) break;
        continue;
      }
      if (!RTMPPacket_IsReady(&p)) continue;
      uint8_t t = p.m_packetType;
      const uint8_t* b = reinterpret_cast<uint8_t*>(p.m_body);
      if (t == 9 && p.m_nBodySize >= 2) {
        s.video++;
        if (b[1] == 1) s.frames++;
        if (b[1] == 0 && s.first_video0 < 0) s.first_video0 = b[0];
        if (b[1] == 1 && s.first_video1 < 0) s.first_video1 = b[0];
      }
      if ((t == 8 || t == 24) && p.m_nBodySize >= 2) {
        (t == 8 ? s.audio : s.audio24)++;
        if (b[1] == 0 && s.first_audio0 < 0) s.first_audio0 = b[0];
        if (b[1] == 1 && s.first_audio1 < 0) s.first_audio1 = b[0];
      }
      if (t == 18) s.data++;
      if (t == 20) {
        s.invokes++;
        AMFObject obj;
        if (AMF_Decode(&obj, p.m_body, (int)p.m_nBodySize, FALSE) > 0) {
          AMFObject info;
          AMFProp_GetObject(AMF_GetProp(&obj, nullptr, 3), &info);
          AVal code = RTMP_AVC("code"), v;
          AMFProp_GetString(AMF_GetProp(&info, &code, -1), &v);
          if (v.av_len) s.codes.emplace_back(v.av_val, v.av_len);
          AMF_Reset(&obj);
          if (!stopCode.empty() && !s.codes.empty() && s.codes.back() == stopCode) maxMessages = 1;
        }
      }
      int rc = RTMP_ClientPacket(r, &p);
      RTMPPacket_Free(&p);
      if (rc == 2) {
        s.ended = 1;
        break;
      }
      if (--maxMessages <= 0) break;
    }
    return s;
  }
};

// Lines of the relay's record whose "event" is `event`.
std::vector<std::string> events(const std::string& event) {
  std::vector<std::string> out;
  std::istringstream in(g_cloud->requestLog("relay"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.find("\"event\": \"" + event + "\"") != std::string::npos) out.push_back(line);
  }
  return out;
}

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// Waits (at most giveUp(5 s)) until the relay has recorded more than `count`
// ends of connection, so everything the client sent before closing is logged.
void waitForClosed(size_t count) {
  const auto end = std::chrono::steady_clock::now() + qivtest::giveUp(std::chrono::seconds(5));
  while (events("closed").size() <= count && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

}  // namespace

TEST(RtmpRelay, PrivateLiveSessionWireAndMedia) {
  ASSERT_TRUE(g_cloud->ok()) << g_cloud->error();
  size_t before = events("command").size();
  size_t closed = events("closed").size();
  {
    Relay relay("live");
    ASSERT_TRUE(relay.open());
    EXPECT_EQ(relay.r->m_stream_id, 1);
    Stats s = relay.pump(40);
    EXPECT_GT(s.video, 2);
    EXPECT_EQ(s.first_video0, 0x17);  // AVC sequence header first
    EXPECT_EQ(s.first_audio0, 0x72);  // G.711 format header (two header bytes)
    EXPECT_EQ(s.first_audio1, 0x72);
    EXPECT_GE(s.data, 1);
    // A ping to the relay is answered.
    ASSERT_EQ(IOT_RTMP_SendMessage(relay.r, "NetStream.Ping.Start", 20, 0), 0);
    bool pong = false;
    for (int i = 0; i < 8 && !pong; ++i) {
      Stats more = relay.pump(400, true, "NetStream.Ping.Response");
      for (auto& c : more.codes) pong = pong || c == "NetStream.Ping.Response";
      if (more.last <= 0) break;
    }
    EXPECT_TRUE(pong);
    EXPECT_EQ(relay.r->m_numCalls, 0);  // connect answered, play started, onStatus not kept
  }
  waitForClosed(closed);
  std::vector<std::string> hello = events("hello");
  ASSERT_FALSE(hello.empty());
  EXPECT_TRUE(contains(hello.back(), "\"version\": 4"));
  EXPECT_TRUE(contains(hello.back(), "\"time_zero\": \"00000000\""));
  EXPECT_FALSE(events("first_message_before_s0").empty());
  std::vector<std::string> cmds = events("command");
  ASSERT_GE(cmds.size(), before + 5);
  std::vector<std::string> mine(cmds.begin() + before, cmds.end());
  EXPECT_TRUE(contains(mine[0], "\"name\": \"connect\"") && contains(mine[0], "\"txn\": 1.0"));
  EXPECT_TRUE(contains(mine[1], "\"name\": \"play\"") && contains(mine[1], "\"sid\": 1") &&
              contains(mine[1], "-1000.0") && contains(mine[1], "\"txn\": 2.0"));
  EXPECT_TRUE(contains(mine[2], "NetStream.RequestAudioType") && contains(mine[2], "\"audio_type\": \"1\"") &&
              contains(mine[2], "\"txn\": 3.0"));
  EXPECT_TRUE(contains(mine[3], "NetStream.Ping.Start") && contains(mine[3], "\"txn\": 4.0"));
  EXPECT_TRUE(contains(mine.back(), "\"name\": \"deleteStream\"") && contains(mine.back(), "1.0]"));
  // Server pings were answered with Ping Response.
  bool pingAnswered = false;
  for (auto& l : events("user_control")) pingAnswered = pingAnswered || contains(l, "\"type\": 7");
  EXPECT_TRUE(pingAnswered);
}

TEST(RtmpRelay, PlaybackVariantsEndWithPlayComplete) {
  ASSERT_TRUE(g_cloud->ok()) << g_cloud->error();
  struct Case {
    const char* stream;
    int audioHeader;
    bool type24;
  } cases[] = {{"vod", 0x72, false}, {"aac", 0xAF, false}, {"a24", 0x72, true}, {"setchunk", 0x72, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stream);
    Relay relay(c.stream);
    ASSERT_TRUE(relay.open(false));
    Stats s = relay.pump(2000);
    EXPECT_EQ(s.ended, 1);
    EXPECT_FALSE(RTMP_IsConnected(relay.r));
    EXPECT_EQ(s.frames, 20);  // 2 s at 10 frames/s
    EXPECT_EQ(s.first_audio1, c.audioHeader);
    EXPECT_EQ(c.type24 ? s.audio24 : s.audio, s.audio + s.audio24);
    EXPECT_GT(s.audio + s.audio24, 5);
    EXPECT_NEAR(RTMP_GetDuration(relay.r), 2.0, 0.1);
  }
}

TEST(RtmpRelay, ExtendedStampsInEveryChunk) {
  ASSERT_TRUE(g_cloud->ok()) << g_cloud->error();
  Relay relay("ext");
  ASSERT_TRUE(relay.open(false));
  std::vector<uint32_t> stamps;
  for (int i = 0; i < 20 && RTMP_IsConnected(relay.r); ++i) {
    RTMPPacket p{};
    if (RTMP_ReadPacket(relay.r, &p) <= 0) break;
    if (!RTMPPacket_IsReady(&p)) continue;
    if (p.m_packetType == 9) {
      stamps.push_back(p.m_nTimeStamp);
      EXPECT_EQ(p.m_nBodySize, 60505u);
    }
    int rc = RTMP_ClientPacket(relay.r, &p);
    RTMPPacket_Free(&p);
    if (rc == 2) break;
  }
  EXPECT_EQ(stamps, std::vector<uint32_t>({0x1000000, 0x1000040}));
}

// Misbehaving relays end cleanly: bounded by the time-outs, no crash.
TEST(RtmpRelay, MisbehaviourEndsCleanly) {
  ASSERT_TRUE(g_cloud->ok()) << g_cloud->error();
  {
    Relay relay("notfound");
    EXPECT_FALSE(relay.open());
    EXPECT_FALSE(RTMP_IsConnected(relay.r));
  }
  {
    Relay relay("stall");
    ASSERT_TRUE(relay.open());
    RTMP_SetReadTimeout(relay.r, 1);
    Stats s = relay.pump(100);
    EXPECT_EQ(s.last, 0);
    EXPECT_TRUE(RTMP_IsConnected(relay.r));
    EXPECT_TRUE(RTMP_IsTimedout(relay.r));
  }
  {
    Relay relay("cut");
    ASSERT_TRUE(relay.open());
    Stats s = relay.pump(100);
    EXPECT_EQ(s.last, -2);
    EXPECT_FALSE(RTMP_IsConnected(relay.r));
  }
  {
    Relay relay("hugemsg");
    ASSERT_TRUE(relay.open());
    Stats s = relay.pump(100);
    EXPECT_EQ(s.last, -2);
    EXPECT_FALSE(RTMP_IsConnected(relay.r));
  }
  {
    Relay relay("oversize");
    ASSERT_TRUE(relay.open());
    // The relay closes a second after its last byte: the read waits for
    // that close. A read that gave up before it (a starved stand-in) would
    // end inside a message, its connection still up.
    RTMP_SetReadTimeout(relay.r, qivtest::giveUpMs(2000) / 1000);
    Stats s = relay.pump(200, false);
    EXPECT_LE(s.last, 0);
    EXPECT_FALSE(RTMP_IsConnected(relay.r));
  }
  {
    Relay relay("badcsid");
    ASSERT_TRUE(relay.open());
    Stats s = relay.pump(100);
    EXPECT_EQ(s.ended, 1);
  }
}

TEST(RtmpRelay, TalkAudioReachesTheRelay) {
  ASSERT_TRUE(g_cloud->ok()) << g_cloud->error();
  size_t before = events("audio").size();
  size_t closed = events("closed").size();
  {
    Relay relay("talk");
    ASSERT_TRUE(relay.open());
    bool ready = false;
    for (int i = 0; i < 5 && !ready; ++i) {
      Stats s = relay.pump(10, true, "NetStream.TalkReady");
      for (auto& c : s.codes) ready = ready || c == "NetStream.TalkReady";
    }
    ASSERT_TRUE(ready);
    zanx_rtmp_handle ctx = nullptr;
    ASSERT_EQ(IOT_RTMP_Init(&ctx, relay.r), 0);
    zanx_rtmp_config_s cfg{};
    cfg.audio_format = ZANX_RTMP_AUDIO_FORMAT_G711A;
    cfg.audio_size = ZANX_RTMP_AUDIO_SIZE_16BIT;
    cfg.audio_extern_rate = ZANX_RTMP_AUDIO_EXTERN_RATE_8000;
    ASSERT_EQ(IOT_RTMP_SetConfig(ctx, &cfg), 0);
    std::string frame(160, '\x55');
    ASSERT_EQ(IOT_RTMP_SendAudio(ctx, frame.data(), 160, 1000), 0);
    ASSERT_EQ(IOT_RTMP_SendAudio(ctx, frame.data(), 160, 1040), 0);
    ASSERT_EQ(IOT_RTMP_SendMessage(relay.r, "NetStream.Ping.Start", 20, 0), 0);
    relay.pump(5, true, "NetStream.Ping.Response");  // the ping answer: everything before it has arrived
    IOT_RTMP_Deinit(ctx);
  }
  waitForClosed(closed);
  std::vector<std::string> audio = events("audio");
  ASSERT_EQ(audio.size(), before + 3);
  EXPECT_TRUE(contains(audio[before], "\"body\": \"7200b000\""));
  EXPECT_TRUE(contains(audio[before], "\"sid\": 1") && contains(audio[before], "\"csid\": 4"));
  EXPECT_TRUE(contains(audio[before + 1], "\"body\": \"720155555555"));
  EXPECT_TRUE(contains(audio[before + 2], "\"ts\": 40"));
}

// The FLV byte stream of a whole playback: header, then one tag per media
// or metadata message, each followed by its back pointer.
TEST(RtmpRelay, ReadProducesAnFlvStream) {
  ASSERT_TRUE(g_cloud->ok()) << g_cloud->error();
  Relay relay("vod");
  ASSERT_TRUE(relay.open(false));
  std::string flv;
  char buf[1000];
  for (int i = 0; i < 10000; ++i) {
    int n = RTMP_Read(relay.r, buf, sizeof(buf));
    if (n <= 0) break;
    flv.append(buf, (size_t)n);
  }
  ASSERT_GT(flv.size(), 13u);
  EXPECT_EQ(flv.substr(0, 3), "FLV");
  size_t pos = 13;
  int video = 0, tags = 0;
  while (pos + 11 <= flv.size()) {
    uint8_t type = (uint8_t)flv[pos];
    uint32_t size = (uint8_t)flv[pos + 1] << 16 | (uint8_t)flv[pos + 2] << 8 | (uint8_t)flv[pos + 3];
    ASSERT_LE(pos + 11 + size + 4, flv.size());
    uint32_t back = (uint8_t)flv[pos + 11 + size] << 24 | (uint8_t)flv[pos + 12 + size] << 16 |
                    (uint8_t)flv[pos + 13 + size] << 8 | (uint8_t)flv[pos + 14 + size];
    EXPECT_EQ(back, size + 11);
    if (type == 9 && (uint8_t)flv[pos + 12] == 1) video++;
    tags++;
    pos += 11 + size + 4;
  }
  EXPECT_EQ(pos, flv.size());
  EXPECT_EQ(video, 20);
  EXPECT_GT(tags, 40);
}

// Playback sessions use the standard handshake and createStream.
TEST(RtmpRelay, StandardModePlaybackWithSeek) {
  ASSERT_TRUE(g_cloud->ok()) << g_cloud->error();
  size_t closed = events("closed").size();
  {
    Relay relay("slowvod", false);
    ASSERT_TRUE(relay.open(false));
    EXPECT_EQ(relay.r->m_stream_id, 1);
    relay.pump(3);
    ASSERT_EQ(RTMP_SendSeek(relay.r, 1000), 1);
    EXPECT_TRUE(relay.r->m_read.flags & RTMP_READ_SEEKING);
    Stats s = relay.pump(2000, true, "NetStream.Seek.Notify");
    bool notified = false;
    for (auto& c : s.codes) notified = notified || c == "NetStream.Seek.Notify";
    EXPECT_TRUE(notified);
    EXPECT_FALSE(relay.r->m_read.flags & RTMP_READ_SEEKING);
    Stats rest = relay.pump(2000);
    EXPECT_EQ(rest.ended, 1);
  }
  waitForClosed(closed);
  std::vector<std::string> c2 = events("c2");
  ASSERT_FALSE(c2.empty());
  EXPECT_TRUE(contains(c2.back(), "\"matches_s1\": true"));
}

// The encrypted variant reaches the reader exactly as the relay encrypted
// it: every media message of the plain variant arrives, in order, with its
// type and time stamp, and the bodies the relay encrypted (video sequence
// headers and key frames after their 5-byte header, audio tags: AES-128-CBC
// with the session key and a fresh copy of the session IV per tag, PKCS#7
// padding) decrypt to the plain variant's bytes, byte for byte. A body the
// client cut, joined wrongly or altered anywhere fails here.
TEST(RtmpRelay, EncryptedVariantArrivesIntactForTheSessionKey) {
  ASSERT_TRUE(g_cloud->ok()) << g_cloud->error();
  unsigned char key[16], iv[16];
  for (int i = 0; i < 16; ++i) {
    key[i] = (unsigned char)std::stoi(std::string(kKeyHex + 2 * i, 2), nullptr, 16);
    iv[i] = (unsigned char)std::stoi(std::string(kIvHex + 2 * i, 2), nullptr, 16);
  }
  auto decrypt = [&](const std::string& in, std::string* out) {
    if (in.empty() || in.size() % 16) return false;
    out->resize(in.size() + 16);
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    int l1 = 0, l2 = 0;
    bool ok = EVP_DecryptInit_ex(c, EVP_aes_128_cbc(), nullptr, key, iv) == 1 &&
              EVP_DecryptUpdate(c, (unsigned char*)&(*out)[0], &l1, (const unsigned char*)in.data(), (int)in.size()) == 1 &&
              EVP_DecryptFinal_ex(c, (unsigned char*)&(*out)[0] + l1, &l2) == 1;  // checks the padding
    EVP_CIPHER_CTX_free(c);
    out->resize((size_t)(l1 + l2));
    return ok;
  };
  struct Media {
    uint8_t type;
    uint32_t ts;
    std::string body;
  };
  auto media = [](const std::string& stream) {
    std::vector<Media> out;
    Relay relay(stream);
    if (!relay.open(false)) return out;
    for (int i = 0; i < 1000 && RTMP_IsConnected(relay.r); ++i) {
      RTMPPacket p{};
      if (RTMP_ReadPacket(relay.r, &p) <= 0) break;
      if (!RTMPPacket_IsReady(&p)) continue;
      if (p.m_packetType == 8 || p.m_packetType == 9)
        out.push_back({p.m_packetType, p.m_nTimeStamp, std::string(p.m_body, p.m_nBodySize)});
      int rc = RTMP_ClientPacket(relay.r, &p);
      RTMPPacket_Free(&p);
      if (rc == 2) break;
    }
    return out;
  };
  std::vector<Media> plain = media("vod"), enc = media("enc");
  ASSERT_GT(plain.size(), 20u);
  ASSERT_EQ(enc.size(), plain.size());
  int keyFrames = 0, seqHeaders = 0, interFrames = 0, audio = 0;
  for (size_t i = 0; i < enc.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "message " << i);
    const Media& e = enc[i];
    const Media& want = plain[i];
    ASSERT_EQ(e.type, want.type);
    EXPECT_EQ(e.ts, want.ts);
    std::string got;
    const std::string& b = e.body;
    if (e.type == 9 && b.size() > 5 && (uint8_t)b[0] == 0x17 && (uint8_t)b[1] <= 1) {
      ASSERT_TRUE(decrypt(b.substr(5), &got));
      got = b.substr(0, 5) + got;
      ((uint8_t)b[1] == 1 ? keyFrames : seqHeaders)++;
    } else if (e.type == 8) {
      ASSERT_TRUE(decrypt(b, &got));
      audio++;
    } else {
      got = b;
      interFrames += e.type == 9 && (uint8_t)b[0] == 0x27;
    }
    EXPECT_EQ(got, want.body);
  }
  EXPECT_EQ(keyFrames, 2);  // one every 10 frames
  EXPECT_EQ(seqHeaders, 1);
  EXPECT_EQ(interFrames, 18);
  EXPECT_GT(audio, 5);
}
