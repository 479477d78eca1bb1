// The peer-to-peer side of a session without a network: the addresses of a
// live answer, and what a session does with the frames and texts the
// transport hands the module.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netdb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "QuellixPullStream/Quex_Stream.h"
#include "TestEnv.h"
#include "ReturnsOrEnd.h"
#include "TestTime.h"
#include "QuellixPullStream/StreamAddress.h"
#include "QuellixPullStream/StreamMdl.h"
#include "QuellixPullStream/StreamUnit.h"
#include "common/SdkSettings.h"
#include "common/ZanLog.h"

// The resolver as this test binary sees it: one made-up name answers only
// once the test lets it (HoldLookUps), everything else goes to the system's.
namespace {
std::mutex g_lookup_m;
std::condition_variable g_lookup_cv;
bool g_lookup_held = false;
int g_lookups_entered = 0;

void HoldLookUps(bool held) {
  std::lock_guard<std::mutex> l(g_lookup_m);
  g_lookup_held = held;
  g_lookup_cv.notify_all();
}

// Waits until a held look-up of the made-up name is under way.
bool LookUpUnderWay() {
  std::unique_lock<std::mutex> l(g_lookup_m);
  return g_lookup_cv.wait_for(l, qivtest::giveUp(), [] { return g_lookups_entered > 0; });
}
}  // namespace

extern "C" int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                           struct addrinfo** res) {
  using Fn = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
  static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "getaddrinfo"));
  if (node && strcmp(node, "slow-stun.test") == 0) {
    std::unique_lock<std::mutex> l(g_lookup_m);
    ++g_lookups_entered;
    g_lookup_cv.notify_all();
    // Held at most until the test gives up, so a fault never hangs the binary.
    g_lookup_cv.wait_for(l, qivtest::giveUp(), [] { return !g_lookup_held; });
    l.unlock();
    return real("127.0.0.1", service, hints, res);
  }
  return real(node, service, hints, res);
}

namespace {

TEST(StunServer, DottedAddressesAreKeptOthersAreLookedUp) {
  struct Case {
    const char* host;
    const char* want;
  } cases[] = {
      {"192.168.1.20", "192.168.1.20"},
      {"1.0.0.1", "1.0.0.1"},
      {"localhost", "127.0.0.1"},
      // Not four parts with the first and last from 1 to 255: a host name,
      // which the system's look-up reads its own way.
      {"1.2.3", "1.2.0.3"},
      {"10.0.0.0", "10.0.0.0"},
      {"", ""},
  };
  // The real look-ups of names get the give-up time, not the shipped 3 s: a
  // loaded machine's resolver may take longer, which is no wrong answer.
  Quex_SetSetting("stream.stun_lookup_ms", std::to_string(qivtest::giveUpMs()).c_str());
  for (const Case& c : cases) EXPECT_EQ(GetStunServerIp(c.host), c.want) << c.host;
  Quex_SetSetting("stream.stun_lookup_ms", nullptr);
  EXPECT_EQ(checkIpRange("0", 1), -1);
  EXPECT_EQ(checkIpRange("0", 0), 0);
  EXPECT_EQ(checkIpRange("255", 1), 0);
  EXPECT_EQ(checkIpRange("256", 0), -1);
  EXPECT_EQ(checkIpRange("1a", 0), -1);
  EXPECT_EQ(checkIpRange("", 0), -1);
}

TEST(StunServer, SlowLookUpEndsAtItsDeadline) {
  // A look-up that does not answer: the call returns at its deadline, with
  // nothing, while the look-up is still held.
  HoldLookUps(true);
  Quex_SetSetting("stream.stun_lookup_ms", "300");
  std::string got = "unset";
  qivtest::returnsOrEnd("a look-up past its deadline", [&] { got = GetStunServerIp("slow-stun.test"); });
  EXPECT_EQ(got, "") << "too late counts as not resolved";
  HoldLookUps(false);
  Quex_SetSetting("stream.stun_lookup_ms", std::to_string(qivtest::giveUpMs()).c_str());
  EXPECT_EQ(GetStunServerIp("slow-stun.test"), "127.0.0.1") << "in time";
  Quex_SetSetting("stream.stun_lookup_ms", nullptr);
}

TEST(LiveAnswer, SessionAndStunOfTheAnswer) {
  struct Case {
    const char* signal;
    const char* stun;
    const char* session;
    const char* host;
    int port;
    const char* key;
  } cases[] = {
      {"wss://s.example/signal?iotId=a&session=abc def", "10.1.2.3:3478?key=k1", "abc", "10.1.2.3", 3478, "k1"},
      {"wss://s.example/signal?session=abc&x=1", "stun.example:3479?key=k2", "", "stun.example", 3479, "k2"},
      {"wss://s.example/signal?a=1&x=1&session=abc", "h:1", "", "h", 1, ""},
      {"wss://s.example/signal", "nocolon", "", "", 0, ""},
  };
  for (const Case& c : cases) {
    _URLInfo info;
    memset(&info, 0, sizeof info);
    snprintf(info.signalUrl, sizeof info.signalUrl, "%s", c.signal);
    snprintf(info.stunUrl, sizeof info.stunUrl, "%s", c.stun);
    _P2PConfig p2p;
    BuildP2PConfig(info, 1, &p2p);
    EXPECT_STREQ(p2p.session, c.session) << c.signal;
    EXPECT_STREQ(p2p.signal_url, c.signal);
    EXPECT_STREQ(p2p.stun_server, c.host) << c.stun;
    EXPECT_EQ(p2p.stun_port, c.port) << c.stun;
    EXPECT_STREQ(p2p.stun_key, c.key) << c.stun;
    EXPECT_EQ(p2p.stream_type, 1);
  }
  // Long parts are cut to their fields.
  _URLInfo info;
  memset(&info, 0, sizeof info);
  snprintf(info.signalUrl, sizeof info.signalUrl, "wss://h/s?a=1&session=%s", std::string(200, 's').c_str());
  snprintf(info.stunUrl, sizeof info.stunUrl, "h:3478?key=%s", std::string(40, 'k').c_str());
  _P2PConfig p2p;
  BuildP2PConfig(info, 0, &p2p);
  EXPECT_EQ(strlen(p2p.session), 127u);
  EXPECT_EQ(strlen(p2p.stun_key), 31u);

  std::string host, key, session;
  int port = 0;
  EXPECT_EQ(ParseStun("1.2.3.4:3478?key=secret", &host, &port, &key), 0);
  EXPECT_EQ(host, "1.2.3.4");
  EXPECT_EQ(port, 3478);
  EXPECT_EQ(key, "secret");
  EXPECT_EQ(ParseStun("1.2.3.4:3478", &host, &port, &key), -1) << "no key";
  EXPECT_EQ(ParseStun("1.2.3.4?key=x", &host, &port, &key), -1) << "no port";
  EXPECT_EQ(ParseSignal("wss://h/s?session=xyz", &session), 0);
  EXPECT_EQ(session, "xyz");
  EXPECT_EQ(ParseSignal("wss://h/s?sess=xyz", &session), -1);
  // What may be logged of an address: never its query (the STUN key, tokens).
  EXPECT_EQ(RedactAddress("1.2.3.4:3478?key=secret"), "1.2.3.4:3478?...");
  EXPECT_EQ(RedactAddress("rtmp://h/live/x"), "rtmp://h/live/x");
}

// The module's peer-to-peer entry points with sessions of its own and a
// stream callback that records what reaches the application.
struct Recorded {
  std::mutex m;
  std::vector<long> events;
  std::vector<_MediaFrame> frames;
  std::vector<std::string> data;
  long close_on = -1;
};
Recorded* g_rec = nullptr;
std::mutex g_log_mutex;
std::string g_log;

bool CollectLog(char* line, int len, long long) {
  std::lock_guard<std::mutex> l(g_log_mutex);
  g_log.append(line, len).push_back('\n');
  return true;
}

// Two callbacks that meet inside the module: each waits (bounded) until the
// other is in its callback too, then does what the test asks of it.
struct Crossing {
  std::mutex m;
  std::condition_variable cv;
  long ports[2] = {0, 0};
  std::function<void(int, long)> act;  // (which of the two, its port)
  int arrived = 0;
  int done = 0;
};
Crossing* g_cross = nullptr;

void CrossInCallback(long port, long code) {
  Crossing* c = g_cross;
  if (!c || code != EVENT_SWITCHTO_P2PSTREAM) return;
  const int me = port == c->ports[0] ? 0 : port == c->ports[1] ? 1 : -1;
  if (me < 0) return;
  {
    std::unique_lock<std::mutex> l(c->m);
    ++c->arrived;
    c->cv.notify_all();
    c->cv.wait_for(l, qivtest::giveUp(), [&] { return c->arrived >= 2; });
  }
  c->act(me, port);
  std::lock_guard<std::mutex> l(c->m);
  ++c->done;
  c->cv.notify_all();
}

void OnEvent(long port, long code, char*, int, long long) {
  CrossInCallback(port, code);
  long close_on;
  {
    std::lock_guard<std::mutex> l(g_rec->m);
    g_rec->events.push_back(code);
    close_on = g_rec->close_on;
  }
  if (code == close_on) Quex_Stream_Close(port);
}

bool OnStream(long, _MediaFrame* f, long long) {
  std::lock_guard<std::mutex> l(g_rec->m);
  g_rec->frames.push_back(*f);
  g_rec->data.emplace_back(reinterpret_cast<char*>(f->frame_buffer), f->frame_size);
  return true;
}

class P2PSide : public ::testing::Test {
 protected:
  void SetUp() override {
    g_rec = &rec_;
    mdl_ = CStreamMdl::Instance();
    mdl_->Init();
    mdl_->setEventCallback(&OnEvent, 1);
    mdl_->setStreamCallback(&OnStream, 1);
    ZanLog_SetSink(&CollectLog, 0);
  }
  void TearDown() override {
    mdl_->Exit();
    ZanLog_SetSink(nullptr, 0);
    mdl_->setEventCallback(nullptr, 0);
    mdl_->setStreamCallback(nullptr, 0);
    g_rec = nullptr;
  }
  long AddUnit(bool pre_created = false) {
    long port = mdl_->NewPort();
    auto* unit = new CStreamUnit("dev-1", port, mdl_);
    unit->SetPreCreated(pre_created);
    mdl_->AddUnit(port, unit);
    return port;
  }
  void Frame(long port, uint32_t type, uint32_t video_type, uint32_t enc, const std::string& payload,
             int channel = 0) {
    _peerConn_EncodedFrame f;
    memset(&f, 0, sizeof f);
    f.frameType = type;
    f.videoType = video_type;
    f.encType = enc;
    f.bit_per_sample = 16;
    f.samples_per_sec = 8000;
    f.audio_channel = 1;
    std::string copy = payload;
    f.buffer = reinterpret_cast<unsigned char*>(&copy[0]);
    f.length = static_cast<int32_t>(copy.size());
    f.capTimeMs = 40;
    char sid[] = "sess";
    CStreamMdl::OnAVRecv(sid, 2, channel, &f, port);
  }
  size_t CountInLog(const std::string& text) {
    std::lock_guard<std::mutex> l(g_log_mutex);
    size_t n = 0;
    for (size_t p = g_log.find(text); p != std::string::npos; p = g_log.find(text, p + 1)) ++n;
    return n;
  }
  Recorded rec_;
  CStreamMdl* mdl_ = nullptr;
};

TEST_F(P2PSide, FirstKeyFrameRaisesItsEventsOnceAndFramesBeforeItAreDropped) {
  long port = AddUnit();
  Frame(port, FrameType_Audio, 0, ENCODE_G711A, "early-audio");
  Frame(port, FrameType_Video, VIDEO_P_FRAME_1, ENCODE_H264, "early-p");
  Frame(port, FrameType_Video, VIDEO_I_FRAME_1, ENCODE_H265, "key-1");
  Frame(port, FrameType_Video, VIDEO_P_FRAME_1, ENCODE_H265, "p-1");
  Frame(port, FrameType_Video, VIDEO_I_FRAME_1, ENCODE_H265, "key-2");
  Frame(port, FrameType_Audio, 0, ENCODE_G711A, "alaw");
  Frame(port, FrameType_Audio, 0, 9, "unknown-codec");
  Frame(port, FrameType_Video, 0, ENCODE_G711U, "ulaw-on-channel-128", 128);
  Frame(port, FrameType_Audio, 0, ENCODE_PCM, "pcm");
  std::lock_guard<std::mutex> l(rec_.m);
  EXPECT_EQ(rec_.events,
            (std::vector<long>{EVENT_SWITCHTO_P2PSTREAM, EVENT_RECV_FIRST_VIDEO_FRAME, EVENT_RECV_FIRST_KEY_FRAME}));
  ASSERT_EQ(rec_.data, (std::vector<std::string>{"key-1", "p-1", "key-2", "alaw", "unknown-codec",
                                                  "ulaw-on-channel-128", "pcm"}));
  EXPECT_EQ(rec_.frames[0].frame_type, FRAME_TYPE_VIDEO);
  EXPECT_EQ(rec_.frames[0].enc_type, 1) << "H.265";
  EXPECT_TRUE(rec_.frames[0].key_frame);
  EXPECT_FALSE(rec_.frames[1].key_frame);
  EXPECT_EQ(rec_.frames[3].frame_type, FRAME_TYPE_AUDIO);
  EXPECT_EQ(rec_.frames[3].enc_type, 1) << "G.711 is 'other'";
  EXPECT_EQ(rec_.frames[3].samples_per_sec, 8000);
  EXPECT_EQ(rec_.frames[4].enc_type, 1) << "an unknown codec plays as A-law";
  EXPECT_EQ(rec_.frames[5].frame_type, FRAME_TYPE_AUDIO) << "channel 128 is audio";
  EXPECT_EQ(rec_.frames[6].enc_type, 0) << "PCM";
}

TEST_F(P2PSide, AacFromTheCameraReachesTheApplicationAsPcm) {
  qivtest::TempDir dir;
  const std::string aac = dir.path() + "/tone.aac";
  ASSERT_EQ(qivtest::runCommand("ffmpeg -v error -f lavfi -i sine=frequency=440:sample_rate=8000:duration=1 -ac 1 "
                                "-c:a aac -f adts '" + aac + "'"),
            0);
  const std::string adts = qivtest::readFile(aac);
  long port = AddUnit();
  Frame(port, FrameType_Video, VIDEO_I_FRAME_1, ENCODE_H264, "key");
  int frames = 0;
  for (size_t at = 0; at + 7 <= adts.size() && frames < 10; ++frames) {
    const auto* h = reinterpret_cast<const unsigned char*>(adts.data() + at);
    size_t len = ((h[3] & 0x03u) << 11) | (h[4] << 3) | (h[5] >> 5);
    ASSERT_GE(len, 7u);
    Frame(port, FrameType_Audio, 0, ENCODE_AAC, adts.substr(at, len));
    at += len;
  }
  std::lock_guard<std::mutex> l(rec_.m);
  ASSERT_GT(rec_.frames.size(), 2u) << "decoded AAC comes out";
  for (size_t i = 1; i < rec_.frames.size(); ++i) {
    EXPECT_EQ(rec_.frames[i].frame_type, FRAME_TYPE_AUDIO);
    EXPECT_EQ(rec_.frames[i].enc_type, 0) << "PCM";
    EXPECT_EQ(rec_.frames[i].frame_size % 2, 0);
    EXPECT_EQ(rec_.frames[i].bit_per_sample, 16);
  }
}

TEST_F(P2PSide, StopLetsTheNextPlayRaiseTheFirstFrameEventsAgain) {
  long port = AddUnit();
  Frame(port, FrameType_Video, VIDEO_I_FRAME_1, ENCODE_H264, "key-1");
  mdl_->Stop(port);
  Frame(port, FrameType_Video, VIDEO_P_FRAME_1, ENCODE_H264, "p-after-stop");
  Frame(port, FrameType_Video, VIDEO_I_FRAME_1, ENCODE_H264, "key-2");
  std::lock_guard<std::mutex> l(rec_.m);
  EXPECT_EQ(rec_.events.size(), 6u);
  EXPECT_EQ(rec_.data, (std::vector<std::string>{"key-1", "key-2"}));
}

TEST_F(P2PSide, PreConnectionThatIsNotPlayingDropsFramesAndStopsOnAKeyFrame) {
  long port = AddUnit(true);
  Frame(port, FrameType_Audio, 0, ENCODE_G711A, "a");
  Frame(port, FrameType_Video, VIDEO_P_FRAME_1, ENCODE_H264, "p");
  EXPECT_EQ(CountInLog("stop it again"), 0u) << "only a key frame stops it";
  Frame(port, FrameType_Video, VIDEO_I_FRAME_1, ENCODE_H264, "key");
  EXPECT_EQ(CountInLog("port=" + std::to_string(port) + ", p2p has stop streaming, but still recv frame, stop it again"),
            1u);
  std::lock_guard<std::mutex> l(rec_.m);
  EXPECT_TRUE(rec_.events.empty());
  EXPECT_TRUE(rec_.data.empty());
  EXPECT_EQ(mdl_->UnitCount(), 1u);
}

TEST_F(P2PSide, StartAnswersAreRecognisedWhole) {
  struct Case {
    std::string text;
    bool answer;
  } cases[] = {{"startStreamResponse", true},
               {"startSteamResponse", true},
               {"startStreamResponseX", false},
               {"startStream", false},
               {"", false}};
  for (const Case& c : cases) {
    long port = AddUnit();
    std::string data = c.text;
    data.push_back('\0');
    char sid[] = "sess";
    CStreamMdl::OnDataRecv(sid, 2, &data[0], static_cast<int>(c.text.size()), port);
    CStreamUnit* unit = mdl_->GetUnitByPort(port);
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(unit->StartStreamAnswered(), c.answer) << c.text;
  }
}

// Adding peer-to-peer to a session looks its STUN server up before the unit
// lock is taken: other sessions' calls are not held up by a slow resolver.
TEST_F(P2PSide, StunLookUpOfAConnectHoldsNoUnitLock) {
  Quex_SetSetting("stream.stun_lookup_ms", std::to_string(qivtest::giveUpMs()).c_str());
  HoldLookUps(true);
  long port = AddUnit();
  _P2PConfig p2p;
  memset(&p2p, 0, sizeof p2p);
  snprintf(p2p.session, sizeof p2p.session, "sess-slow");
  snprintf(p2p.signal_url, sizeof p2p.signal_url, "wss://127.0.0.1:9/signal?a=1&session=sess-slow");
  snprintf(p2p.stun_server, sizeof p2p.stun_server, "slow-stun.test");
  p2p.stun_port = 3478;
  std::atomic<bool> done{false};
  std::thread connect([&] {
    EXPECT_EQ(mdl_->TryP2PConnect(port, &p2p), 1);
    done.store(true);
  });
  ASSERT_TRUE(LookUpUnderWay());
  // The look-up stays held: calls that waited for it would never return.
  qivtest::returnsOrEnd("a count beside a held look-up", [&] { EXPECT_EQ(mdl_->UnitCount(), 1u); });
  qivtest::returnsOrEnd("a stop beside a held look-up", [&] { EXPECT_EQ(mdl_->Stop(port), 1); });
  EXPECT_FALSE(done.load());
  HoldLookUps(false);
  connect.join();
  EXPECT_EQ(CountInLog("stun server=127.0.0.1"), 1u) << "connected with the looked-up address";
  Quex_SetSetting("stream.stun_lookup_ms", nullptr);
}

int64_t FixedClock() { return 1700000000000; }

// Connected: the transport's step times move to the session's clock and the
// realtime-tracking record of the connection goes out.
TEST_F(P2PSide, ConnectedKeepsTheStepTimesAndSendsItsRecord) {
  std::vector<std::string> records;
  std::mutex m;
  mdl_->SetTelemetryUpload([&](const std::string& r) {
    std::lock_guard<std::mutex> l(m);
    records.push_back(r);
  });
  ZanClock_SetWallSource(&FixedClock);
  long port = AddUnit();
  _P2PConfig p2p;
  memset(&p2p, 0, sizeof p2p);
  snprintf(p2p.session, sizeof p2p.session, "sess-42");
  snprintf(p2p.signal_url, sizeof p2p.signal_url, "wss://127.0.0.1:9/signal?a=1&session=sess-42");
  snprintf(p2p.stun_server, sizeof p2p.stun_server, "127.0.0.1");
  ASSERT_EQ(mdl_->TryP2PConnect(port, &p2p), 1);  // started at the fixed time
  _peerConn_TrackInfo track;
  memset(&track, 0, sizeof track);
  track.create_time = 5000;  // the transport's own clock
  track.offersdp_time = 5120;
  track.answersdp_time = 5300;
  CStreamMdl::OnConnect(0, &track, mdl_->GetUnitByPort(port)->P2PHandle(), port);
  ZanClock_SetWallSource(nullptr);
  const _StartStreamingTrackInfo t = mdl_->GetUnitByPort(port)->Telemetry().Track();
  EXPECT_EQ(t.offersdp_time, FixedClock() + 120);
  EXPECT_EQ(t.answersdp_time, FixedClock() + 300);
  EXPECT_EQ(t.stun_req_time, 0) << "a step the transport did not time stays unseen";
  EXPECT_EQ(t.stun_resp_time, 0);
  EXPECT_STREQ(t.session, "sess-42");
  mdl_->SetTelemetryUpload(nullptr);
  std::lock_guard<std::mutex> l(m);
  std::string connected;
  for (const auto& r : records)
    if (r.find("\"content\":\"p2pConnected\"") != std::string::npos) connected = r;
  ASSERT_FALSE(connected.empty());
  for (const char* want : {"\"method\":\"realtimeTracking\"", "\"iotId\":\"dev-1\"", "\"sessionId\":\"sess-42\"",
                           "\"preConnect\":false", "\"p2pType\":\"Direct\"", "\"platform\":\"PC\"",
                           "\"sdkVersion\":\"2.1.3\""})
    EXPECT_NE(connected.find(want), std::string::npos) << want << " in " << connected;
}

TEST_F(P2PSide, ClosedFromAnEventOfItsOwnFrame) {
  long port = AddUnit();
  {
    std::lock_guard<std::mutex> l(rec_.m);
    rec_.close_on = EVENT_SWITCHTO_P2PSTREAM;
  }
  Frame(port, FrameType_Video, VIDEO_I_FRAME_1, ENCODE_H264, "key");
  EXPECT_EQ(mdl_->UnitCount(), 0u);
  std::lock_guard<std::mutex> l(rec_.m);
  EXPECT_EQ(rec_.events, std::vector<long>{EVENT_SWITCHTO_P2PSTREAM}) << "nothing more from a closed session";
  EXPECT_TRUE(rec_.data.empty());
}

// Memory-card playback over peer-to-peer whose camera sends slower than its
// stamps: the queue runs dry, and the frame that fills it again ends the
// buffering, whose event closes the session. The frame's callback must
// neither reach the application with a lock of the SDK held nor touch the
// session after its close (the sanitizer builds report a use after free).
TEST_F(P2PSide, ClosedFromTheBufferingEndOfACardPlaybackFrame) {
  mdl_->setStreamCallback(nullptr, 0);  // frames go to the playback engine
  long port = AddUnit();
  CStreamUnit* unit = mdl_->GetUnitByPort(port);
  ASSERT_GT(unit->OpenPlayHandle(SM_STREAME_FILE, nullptr), 0);
  {
    std::lock_guard<std::mutex> l(rec_.m);
    rec_.close_on = EVENT_BUFFERING_END;
  }
  auto frame = [&](uint32_t video_type, int64_t stamp) {
    _peerConn_EncodedFrame f;
    memset(&f, 0, sizeof f);
    f.frameType = FrameType_Video;
    f.videoType = video_type;
    f.encType = ENCODE_H264;
    std::string payload = "frame-" + std::to_string(stamp);
    f.buffer = reinterpret_cast<unsigned char*>(&payload[0]);
    f.length = static_cast<int32_t>(payload.size());
    f.capTimeMs = stamp;
    char sid[] = "sess";
    CStreamMdl::OnAVRecv(sid, 2, 0, &f, port);
  };
  auto seen = [&](long code) {
    std::lock_guard<std::mutex> l(rec_.m);
    return std::count(rec_.events.begin(), rec_.events.end(), code);
  };
  frame(VIDEO_I_FRAME_1, 40);
  // The engine plays the one frame and runs dry.
  const auto end = std::chrono::steady_clock::now() + qivtest::giveUp();
  while (seen(EVENT_BUFFER_EMPTY_FOR_MOMENT) == 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GT(seen(EVENT_BUFFER_EMPTY_FOR_MOMENT), 0);
  // Late frames fill the queue again: one of them ends the buffering.
  for (int i = 1; i <= 40; ++i) frame(i % 25 == 0 ? VIDEO_I_FRAME_1 : VIDEO_P_FRAME_1, 40 + 40 * i);
  EXPECT_EQ(seen(EVENT_BUFFERING_END), 1);
  EXPECT_EQ(mdl_->UnitCount(), 0u);
}

// Two sessions' event callbacks, on their own threads at once, each act on
// the other's session or on the module: nothing waits for ever, and an Exit
// from the main thread returns afterwards.
TEST_F(P2PSide, CallbacksThatCloseOrExitAtOnceNeverWaitForEachOther) {
  struct Case {
    const char* name;
    std::function<void(int, long)> act;  // (which callback, the other's port)
  };
  const Case cases[] = {
      {"each closes the other's session", [](int, long other) { Quex_Stream_Close(other); }},
      {"both exit", [](int, long) { Quex_Stream_Exit(); }},
      {"one exits, the other closes",
       [](int me, long other) {
         if (me == 0)
           Quex_Stream_Exit();
         else
           Quex_Stream_Close(other);
       }},
      {"both replace the event callback", [](int, long) { Quex_Stream_SetEventCallBack(&OnEvent, 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(mdl_->Init(), 0);
    mdl_->setEventCallback(&OnEvent, 1);
    Crossing cross;
    cross.ports[0] = AddUnit();
    cross.ports[1] = AddUnit();
    cross.act = [&](int me, long) { c.act(me, cross.ports[1 - me]); };
    g_cross = &cross;
    qivtest::returnsOrEnd(c.name, [&] {
      std::thread a([&] { Frame(cross.ports[0], FrameType_Video, VIDEO_I_FRAME_1, ENCODE_H264, "key-a"); });
      std::thread b([&] { Frame(cross.ports[1], FrameType_Video, VIDEO_I_FRAME_1, ENCODE_H264, "key-b"); });
      a.join();
      b.join();
    });
    {
      std::lock_guard<std::mutex> l(cross.m);
      EXPECT_EQ(cross.arrived, 2) << "both callbacks ran at once";
      EXPECT_EQ(cross.done, 2);
    }
    g_cross = nullptr;
    qivtest::returnsOrEnd("Exit from the main thread", [&] { EXPECT_EQ(Quex_Stream_Exit(), 0); });
    EXPECT_EQ(mdl_->UnitCount(), 0u);
  }
}

}  // namespace
