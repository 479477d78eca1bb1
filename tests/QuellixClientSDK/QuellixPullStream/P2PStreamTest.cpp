// Live view over a peer-to-peer connection, end to end: the gateway emulator
// hands out the live address with a signalling address and a STUN server,
// the signalling emulator carries offer and answer to the emulated camera,
// the camera streams an ffmpeg-made clip over ICE on 127.0.0.1, and what
// reaches the application is compared with what ffmpeg makes of that clip.
// The relay emulator races it (or refuses, or works alone).
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TestTime.h"
#include "CloudFixture.h"
#include "LogServiceClient.h"
#include "MqttBroker.h"
#include "QuellixPullStream/PreConnect.h"
#include "QuellixPullStream/Quex_Stream.h"
#include "QuellixPullStream/StreamMdl.h"
#include "QuellixPullStream/StreamTunables.h"
#include "SdkSignIn.h"
#include "QuellixPullStream/StreamUnit.h"
#include "TestEnv.h"
#include "common/QuellixGetUrl/Quellix_GetUrl.h"
#include "common/QuellixGetUrl/ZanxClient.h"
#include "common/SdkSettings.h"
#include "common/ZanLog.h"

namespace {

using Clock = std::chrono::steady_clock;

qivtest::CloudFixture* g_cloud = nullptr;
std::mutex g_log_mutex;
std::string g_log;

bool CollectLog(char* line, int len, long long) {
  std::lock_guard<std::mutex> l(g_log_mutex);
  g_log.append(line, len).push_back('\n');
  return true;
}

const char kModel[] = R"({
  "behaviour": {},
  "iot": {"relayStream": "refuse"},
  "camera": {},
  "signalling": {},
  "relay": {"session_limit": 30, "key": "000102030405060708090a0b0c0d0e0f", "iv": "101112131415161718191a1b1c1d1e1f"},
  "p2p": {"stun_key": "stun-key-test-0001"},
  "devices": [{"iotId": "cam-1", "productKey": "pk", "deviceName": "cam1", "nickName": "Door", "status": 1}]})";

class Env : public ::testing::Environment {
 public:
  void SetUp() override {
    qivtest::CloudFixture::Options o;
    o.services = {"iot_gateway", "relay", "signalling", "camera_peer", "stun_server", "log_service"};
    o.modelJson = kModel;
    o.lifetimeSeconds = 280;
    g_cloud = new qivtest::CloudFixture(o);
    ZanLog_SetSink(&CollectLog, 0);
  }
  void TearDown() override {
    ZanLog_SetSink(nullptr, 0);
    delete g_cloud;
    g_cloud = nullptr;
  }
};
::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new Env);

bool SetModel(const std::string& json) { return g_cloud->setModel(json); }

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

size_t CountInLog(const std::string& text) {
  std::lock_guard<std::mutex> l(g_log_mutex);
  return Count(g_log, text);
}

size_t LogSize() {
  std::lock_guard<std::mutex> l(g_log_mutex);
  return g_log.size();
}

std::string LogSince(size_t at) {
  std::lock_guard<std::mutex> l(g_log_mutex);
  return g_log.substr(std::min(at, g_log.size()));
}

// The breaks of a session's peer-to-peer connection logged in `log` after the
// reopen that followed the first `after` line: each may bring one more live
// query, connection and report on a loaded machine (a frame later than the
// watchdog's time), never more.
size_t BreaksAfterTheReopen(const std::string& log, long port, const std::string& after) {
  const std::string at = "port=" + std::to_string(port) + ", ";
  const size_t first = log.find(after);
  if (first == std::string::npos) return 0;
  const size_t reopened = log.find(at + "p2p connect, conn=", first);
  return reopened == std::string::npos ? 0 : Count(log.substr(reopened), at + "p2p broken");
}

// Lines of a service's request record that contain every one of the texts.
size_t Records(const std::string& service, std::vector<std::string> all) {
  std::istringstream in(g_cloud->requestLog(service));
  std::string line;
  size_t n = 0;
  while (std::getline(in, line)) {
    bool every = true;
    for (const auto& t : all) every = every && line.find(t) != std::string::npos;
    n += every;
  }
  return n;
}
size_t LiveQueries() { return Records("iot_gateway", {"/vision/customer/stream/query"}); }
size_t CameraCommands(const std::string& what) { return Records("camera_peer", {"\"command\"", what}); }

bool WaitUntil(const std::function<bool()>& pred, int ms) {
  const auto end = Clock::now() + qivtest::giveUp(std::chrono::milliseconds(ms));
  for (;;) {
    if (pred()) return true;
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::vector<std::string> Lines(const std::string& cmd) {
  std::string out;
  EXPECT_EQ(qivtest::runCommand(cmd, &out), 0) << cmd;
  std::vector<std::string> v;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    v.push_back(line.substr(line.rfind(',') + 1));
    v.back().erase(0, v.back().find_first_not_of(' '));
  }
  return v;
}

std::string CameraClip() { return g_cloud->stateDir() + "/camera_video.h264"; }

std::vector<std::string> PictureMd5(const std::string& file) {
  return Lines("ffmpeg -v error -f h264 -i '" + file +
               "' -map 0:v:0 -fps_mode passthrough -pix_fmt yuv420p -f framemd5 - 2>/dev/null");
}

std::string Md5(const unsigned char* p, size_t n) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(p, n, d, &len, EVP_md5(), nullptr);
  char hex[33];
  for (int i = 0; i < 16; ++i) snprintf(hex + 2 * i, 3, "%02x", d[i]);
  return hex;
}

struct Seen {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> pictures;
  std::string pcm;
  struct Event {
    long port;
    long code;
    Clock::time_point at;
  };
  std::vector<Event> events;
  std::string video;  // stream callback
  std::string audio;
  int video_frames = 0;
  int audio_enc = -1;
  long close_on_event = -1;  // event code on which the callback closes its port
  bool hold_display = false;
  long exit_on_event = -1;  // event code on which the callback ends the module
  long long exit_ms = -1;   // how long that Quex_Stream_Exit took
  size_t exits_logged = 0;  // the module's end logs, as the callback saw them after its Exit
  long closed_in_callback = 0;    // the port a callback closed
  size_t closes_logged = 0;       // that session's close logs, as the callback saw them after its Close
  std::vector<std::string> telemetry;

  template <class F>
  bool Wait(F cond, int ms = 15000) {
    std::unique_lock<std::mutex> l(m);
    return cv.wait_for(l, qivtest::giveUp(std::chrono::milliseconds(ms)), cond);
  }
  int Count(long code) {
    std::lock_guard<std::mutex> l(m);
    return CountLocked(code);
  }
  int CountLocked(long code) {
    int n = 0;
    for (auto& e : events) n += e.code == code;
    return n;
  }
  // The session's own events (not the playback engine's, such as a resolution change).
  std::vector<long> Codes() {
    std::lock_guard<std::mutex> l(m);
    std::vector<long> v;
    for (auto& e : events)
      if (e.code != EVENT_RESOLUTION_CHANGE && e.code != EVENT_ENCODE_CHANGE && e.code != EVENT_BUFFERING_END &&
          e.code != EVENT_BUFFER_EMPTY_FOR_MOMENT && e.code != EVENT_DEC_ERROR_FOR_MOMENT &&
          e.code != EVENT_REALPLAY_BUFFER_EMPTY)
        v.push_back(e.code);
    return v;
  }
  size_t Pictures() {
    std::lock_guard<std::mutex> l(m);
    return pictures.size();
  }
};
Seen* g_seen = nullptr;

void OnDisplay(long, unsigned char* pic, long size, long, long, long long, long long) {
  std::unique_lock<std::mutex> l(g_seen->m);
  g_seen->pictures.push_back(Md5(pic, size));
  g_seen->cv.notify_all();
  // A held display keeps the engine's render thread here: its queue fills.
  g_seen->cv.wait(l, [] { return !g_seen->hold_display; });
}

bool OnAudio(long, unsigned char* data, long len, long, long type, long long) {
  if (type != 1) return true;
  std::lock_guard<std::mutex> l(g_seen->m);
  g_seen->pcm.append(reinterpret_cast<char*>(data), len);
  return true;
}

// A session's engine event held in its callback until another session's
// peer-to-peer path has begun raising its first-frame events, then the
// session closed (or the module ended) from there: the two threads cross
// inside the module. The engine raises its resolution change once, on its
// own thread, as soon as the first key frame is decoded, which may be before
// the open of the session has returned: the crossing is armed before the
// open and taken by the first newer session that raises it.
struct Crossing {
  std::mutex m;
  std::condition_variable cv;
  long after = -1;       // armed: the first session above this port to raise it holds (-1: not armed)
  long port = 0;         // the session whose callback holds
  bool exit = false;     // Quex_Stream_Exit instead of closing it
  bool entered = false;  // its callback is holding
  bool opened = false;   // the other session's open returned (other: its port, 0 if it failed)
  long other = 0;        // the session whose first key frame it waits for
  bool done = false;     // the close (or exit) returned
  // The resolution changes raised since the arm (port, when), for a give-up.
  std::vector<std::pair<long, Clock::time_point>> changes;
};
Crossing g_crossing;

// How long a session's first key frame may take once its open returned: its
// peer-to-peer connection within the race time the tests give the SDK
// (scaled, see SetUp), then the frame within a give-up.
std::chrono::milliseconds FirstKeyFrameGiveUp() {
  return qivtest::giveUp(std::chrono::milliseconds(stream_tun::kP2PRaceMs)) + qivtest::giveUp();
}

void CrossInCallback(long port, long code) {
  if (code != EVENT_RESOLUTION_CHANGE) return;  // raised on the engine's thread
  std::unique_lock<std::mutex> l(g_crossing.m);
  if (g_crossing.changes.size() < 64) g_crossing.changes.push_back({port, Clock::now()});
  if (g_crossing.after < 0 || port <= g_crossing.after) return;
  g_crossing.after = -1;  // taken
  g_crossing.port = port;
  g_crossing.entered = true;
  g_crossing.cv.notify_all();
  // Until the other session's open has returned: its query of the live
  // address takes what the stand-in takes. No deadline of its own: an open
  // that waited for this callback is the deadlock the test's watchdog
  // reports.
  g_crossing.cv.wait(l, [] { return g_crossing.opened; });
  // Then until it has logged its first key frame: its events are on their
  // way then.
  const auto end = Clock::now() + FirstKeyFrameGiveUp();
  for (;;) {
    if (g_crossing.other <= 0 ||
        CountInLog("port=" + std::to_string(g_crossing.other) + ", p2p recv first I Frame") > 0)
      break;
    if (g_crossing.cv.wait_until(l, std::min(end, Clock::now() + std::chrono::milliseconds(10))) ==
            std::cv_status::timeout &&
        Clock::now() >= end)
      break;
  }
  const bool exit = g_crossing.exit;
  l.unlock();
  if (exit)
    Quex_Stream_Exit();
  else
    Quex_Stream_Close(port);
  l.lock();
  g_crossing.done = true;
  g_crossing.cv.notify_all();
}

void OnEvent(long port, long code, char*, int, long long) {
  CrossInCallback(port, code);
  long close_on = -1, exit_on = -1;
  {
    std::lock_guard<std::mutex> l(g_seen->m);
    g_seen->events.push_back({port, code, Clock::now()});
    close_on = g_seen->close_on_event;
    exit_on = g_seen->exit_on_event;
    g_seen->cv.notify_all();
  }
  if (port > 0 && code == close_on) {
    Quex_Stream_Close(port);  // from inside the session's callback
    const size_t logged = CountInLog("port=" + std::to_string(port) + ", closed");
    std::lock_guard<std::mutex> l(g_seen->m);
    g_seen->closed_in_callback = port;
    g_seen->closes_logged = logged;
    g_seen->cv.notify_all();
  }
  if (port > 0 && code == exit_on) {
    const auto t0 = Clock::now();
    Quex_Stream_Exit();  // from inside the transport's callback
    const size_t logged = CountInLog("Quex_Stream_Exit, p2p exit");
    std::lock_guard<std::mutex> l(g_seen->m);
    g_seen->exits_logged = logged;
    g_seen->exit_on_event = -1;
    g_seen->exit_ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
    g_seen->cv.notify_all();
  }
}

bool OnStream(long, _MediaFrame* f, long long) {
  std::lock_guard<std::mutex> l(g_seen->m);
  if (f->frame_type == FRAME_TYPE_VIDEO) {
    g_seen->video.append(reinterpret_cast<char*>(f->frame_buffer), f->frame_size);
    g_seen->video_frames++;
  } else {
    g_seen->audio_enc = f->enc_type;
    g_seen->audio.append(reinterpret_cast<char*>(f->frame_buffer), f->frame_size);
  }
  g_seen->cv.notify_all();
  return true;
}

class P2PStream : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(g_cloud && g_cloud->ok()) << (g_cloud ? g_cloud->error() : "");
    qivtest::PointSdkAtCloud(*g_cloud);
    Quex_SetSetting("p2p_loopback_only", "1");
    // A connection counts as lost only after a give-up time without answers:
    // the camera stand-in may be starved longer than the transport's own time.
    Quex_SetSetting("p2p_lost_ms", std::to_string(qivtest::giveUpMs(5000)).c_str());
    // So does peer-to-peer's race and watchdog (the connection, and each of
    // its frames): the tests that look at them shorten them (ShortP2PTime).
    const int p2p_ms = qivtest::giveUpMs(static_cast<int>(stream_tun::kP2PRaceMs));
    Quex_SetSetting("stream.p2p_timeout_ms", std::to_string(p2p_ms).c_str());
    ASSERT_TRUE(SetModel(kModel));
    ASSERT_EQ(qivtest::SignInSdk(), "");
    ASSERT_EQ(Quex_Stream_Init(), 0);
    g_seen = &seen_;
    Quex_Stream_SetDisplayCallBack(&OnDisplay, 1);
    Quex_Stream_SetAudioCallBack(&OnAudio, 1);
    Quex_Stream_SetEventCallBack(&OnEvent, 1);
    CStreamMdl::Instance()->SetTelemetryUpload([this](const std::string& r) {
      std::lock_guard<std::mutex> l(seen_.m);
      seen_.telemetry.push_back(r);
    });
  }
  void TearDown() override {
    if (HasFailure() && getenv("QIV_TEST_LOG")) {
      std::lock_guard<std::mutex> l(g_log_mutex);
      fprintf(stderr, "%s", g_log.c_str());
    }
    Quex_Stream_Exit();
    CStreamMdl::Instance()->SetTelemetryUpload(nullptr);
    Quex_Stream_SetDisplayCallBack(nullptr, 0);
    Quex_Stream_SetAudioCallBack(nullptr, 0);
    Quex_Stream_SetEventCallBack(nullptr, 0);
    Quex_Stream_SetStreamCallBack(nullptr, 0);
    Quex_SetSetting("stream.p2p_timeout_ms", nullptr);
    Quex_SetSetting("stream.offline_wait_ms", nullptr);
    Quex_SetSetting("p2p_loopback_only", nullptr);
    Quex_SetSetting("p2p_lost_ms", nullptr);
    g_seen = nullptr;
  }
  // Peer-to-peer's race and watchdog take 3 s instead of 8 in the tests of
  // them, times the scale of the give-up times: the camera's connection, and
  // each of its frames, must come within it, which a starved machine may take
  // longer than 3 s over (or than the shipped 8 s).
  static int ShortP2PMs() { return static_cast<int>(3000 * qivtest::timeScale()); }
  void ShortP2PTime() { Quex_SetSetting("stream.p2p_timeout_ms", std::to_string(ShortP2PMs()).c_str()); }
  long RealPlay() {
    std::string id = "cam-1";
    return Quex_Stream_RealPlay(&id[0], 0, nullptr);
  }
  // Every picture is one of the source's, in the source's order.
  void ExpectSourcePictures(const std::vector<std::string>& pictures) {
    std::vector<std::string> source = PictureMd5(CameraClip());
    ASSERT_EQ(source.size(), 20u);
    size_t at = 0;
    for (const std::string& p : pictures) {
      while (at < source.size() && source[at] != p) ++at;
      ASSERT_LT(at, source.size()) << "a picture that is not in the source";
      ++at;
    }
  }
  Seen seen_;
};

TEST_F(P2PStream, LiveOverP2PShowsTheCameraPicturesAndPlaysItsSound) {
  // The camera sends at the clip's own pace: live sound is played as it comes.
  ASSERT_TRUE(SetModel(R"({"camera": {"frame_interval": 0.1}})"));
  const size_t starts = CameraCommands("startStreaming");
  long port = RealPlay();
  ASSERT_GT(port, 0);
  Quex_Stream_PlaySound(port);
  EXPECT_TRUE(seen_.Wait([&] { return seen_.pictures.size() >= 15 && seen_.pcm.size() >= 1600; }));
  EXPECT_EQ(Quex_Stream_P2P_GetConnType(port), 0) << "loopback host candidates: a direct connection";
  EXPECT_TRUE(Quex_Stream_Close(port));
  // The relay refused; peer-to-peer connected within its time: no event but the first-frame ones.
  EXPECT_EQ(seen_.Codes(), (std::vector<long>{EVENT_SWITCHTO_P2PSTREAM, EVENT_RECV_FIRST_VIDEO_FRAME,
                                              EVENT_RECV_FIRST_KEY_FRAME}));
  EXPECT_EQ(CameraCommands("startStreaming") - starts, 1u) << "the transport starts a session that is not pre-created";
  {
    std::lock_guard<std::mutex> l(seen_.m);
    ExpectSourcePictures(seen_.pictures);
  }
  // Sound: what the engine plays is the camera's A-law decoded.
  std::string ref;
  ASSERT_EQ(qivtest::runCommand("ffmpeg -v error -f alaw -ar 8000 -ac 1 -i '" + g_cloud->stateDir() +
                                    "/camera_audio.bin' -f s16le - 2>/dev/null",
                                &ref),
            0);
  std::lock_guard<std::mutex> l(seen_.m);
  ASSERT_GE(seen_.pcm.size(), 1600u);
  EXPECT_NE(ref.find(seen_.pcm.substr(0, 1600)), std::string::npos) << "sound differs from the source";
  EXPECT_EQ(CountInLog("stun-key-test-0001"), 0u) << "the STUN key reached the log";
  EXPECT_EQ(CountInLog("token=relay"), 0u);
}

// The connection's records reach the log service: the realtime tracking of
// the connection and the start record with the connection's steps.
TEST_F(P2PStream, ConnectedRecordReachesTheLogService) {
  CStreamMdl* mdl = CStreamMdl::Instance();
  mdl->SetTelemetryUpload(nullptr);  // through the uploader, not the test's hook
  _ZRKTokenInfo z;
  memset(&z, 0, sizeof z);
  snprintf(z.endpoint, sizeof z.endpoint, "https://logs.test");
  snprintf(z.project, sizeof z.project, "vision-log");
  snprintf(z.logstore, sizeof z.logstore, "client");
  snprintf(z.accesskey_id, sizeof z.accesskey_id, "STS.key-0001");
  snprintf(z.accesskey_secret, sizeof z.accesskey_secret, "sts-secret-0001");
  snprintf(z.security_token, sizeof z.security_token, "sts-token-0001");
  z.expire_time = 4000000000LL;
  z.out_code = 200;
  Quex_SetSetting("logservice.connect_to", logtest::ConnectTo(*g_cloud, "vision-log.logs.test").c_str());
  mdl->SetZRKInfo(z);
  // A loaded machine may take seconds for one upload's TLS handshake alone.
  mdl->ZrkLog().SetUploadTimeout(30000);
  const size_t before = logtest::Groups(*g_cloud).size();
  const int64_t t0 = get_time();
  long port = RealPlay();
  ASSERT_GT(port, 0);
  EXPECT_TRUE(seen_.Wait([&] { return seen_.pictures.size() >= 3; }));
  int w = 0, h = 0;
  EXPECT_NE(Quex_Stream_LockAndGetBuffer(port, &w, &h), nullptr);  // the application takes a picture
  Quex_Stream_ReleaseBuffer(port);
  const size_t shown = seen_.Pictures();
  EXPECT_TRUE(seen_.Wait([&] { return seen_.pictures.size() >= shown + 2; }));
  std::string connected, start;
  EXPECT_TRUE(WaitUntil(
      [&] {
        for (const auto& g : logtest::Groups(*g_cloud))
          for (const auto& l : g.logs) {
            const std::string c = l.Get("content");
            if (c.find("\"content\":\"p2pConnected\"") != std::string::npos) connected = c;
            if (c.find("\"method\":\"startP2PStreaming\"") != std::string::npos) start = c;
          }
        return !connected.empty() && !start.empty();
      },
      60000));
  EXPECT_GT(logtest::Groups(*g_cloud).size(), before);
  EXPECT_TRUE(Quex_Stream_Close(port));
  mdl->SetZRKInfo(_ZRKTokenInfo{});
  Quex_SetSetting("logservice.connect_to", nullptr);
  for (const char* want : {"\"method\":\"realtimeTracking\"", "\"iotId\":\"cam-1\"", "\"sessionId\":\"sess-cam-1-",
                           "\"preConnect\":false", "\"p2pType\":\"Direct\"", "\"platform\":\"PC\"",
                           "\"sdkVersion\":\"2.1.3\""})
    EXPECT_NE(connected.find(want), std::string::npos) << want << " in " << connected;
  // The offer and answer times, moved to the session's clock, lie within the play.
  for (const char* key : {"\"offerSdpTs\":", "\"answerSdpTs\":", "\"iframeTs\":"}) {
    size_t at = start.find(key);
    ASSERT_NE(at, std::string::npos) << key << " in " << start;
    long long ts = atoll(start.c_str() + at + strlen(key));
    EXPECT_GE(ts, t0) << key;
    EXPECT_LE(ts, get_time()) << key;
  }
  EXPECT_NE(start.find("\"p2pType\":\"Direct\""), std::string::npos) << start;
}

TEST_F(P2PStream, StreamCallbackGetsTheCameraFramesAsSent) {
  Quex_Stream_SetStreamCallBack(&OnStream, 1);
  long port = RealPlay();
  ASSERT_GT(port, 0);
  EXPECT_TRUE(seen_.Wait([&] { return seen_.video_frames >= 20; }));
  EXPECT_TRUE(Quex_Stream_Close(port));
  qivtest::TempDir dir;
  std::string h264 = dir.path() + "/out.h264";
  std::lock_guard<std::mutex> l(seen_.m);
  ASSERT_TRUE(qivtest::writeFile(h264, seen_.video));
  EXPECT_EQ(PictureMd5(h264), PictureMd5(CameraClip()));
  EXPECT_EQ(seen_.audio_enc, 1) << "G.711 reaches the stream callback as 'other'";
  std::string source = qivtest::readFile(g_cloud->stateDir() + "/camera_audio.bin");
  ASSERT_FALSE(seen_.audio.empty());
  EXPECT_EQ(source.compare(0, seen_.audio.size(), seen_.audio), 0) << "G.711 bytes differ from the source";
}

TEST_F(P2PStream, RelayIsDroppedWhenP2PDeliversAKeyFrame) {
  ASSERT_TRUE(SetModel(R"({"iot": {"relayStream": "encslow"}})"));
  size_t dropped = CountInLog("p2p recv frame, close rtmp");
  long port = RealPlay();
  ASSERT_GT(port, 0);
  EXPECT_TRUE(WaitUntil([&] { return CountInLog("p2p recv frame, close rtmp") > dropped; }, 15000));
  EXPECT_TRUE(seen_.Wait([&] { return seen_.CountLocked(EVENT_SWITCHTO_P2PSTREAM) == 1; }));
  size_t shown = seen_.Pictures();
  // Pictures go on, from the camera only.
  EXPECT_TRUE(seen_.Wait([&] { return seen_.pictures.size() >= shown + 5; }));
  EXPECT_EQ(seen_.Count(EVENT_SWITCHTO_P2PSTREAM), 1);
  EXPECT_EQ(seen_.Count(EVENT_STREAM_ERROR) + seen_.Count(EVENT_DISCONNECT), 0);
  EXPECT_TRUE(Quex_Stream_Close(port));
}

// R2: the camera never answers while the relay works.
TEST_F(P2PStream, UnansweredP2PIsClosedAtItsTimeAndTheRelayCarriesOn) {
  // The relay streams its clip over and over, as a live camera does.
  ShortP2PTime();
  ASSERT_TRUE(SetModel(R"({"iot": {"relayStream": "encloop"}, "camera": {"never_answer": true}})"));
  const size_t closed = Records("signalling", {"\"closed\"", "sess-"});
  // Read before the open: the peer-to-peer time starts inside it.
  const auto t0 = Clock::now();
  long port = RealPlay();
  ASSERT_GT(port, 0);
  EXPECT_TRUE(WaitUntil([&] { return CountInLog("p2p timeout,close it") > 0; }, 10000));
  const auto closed_after = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0);
  EXPECT_GE(closed_after.count(), ShortP2PMs() - 100) << "ms from the open to the close";
  EXPECT_TRUE(WaitUntil([&] { return Records("signalling", {"\"closed\"", "sess-"}) > closed; }, 5000))
      << "the signalling websocket is dropped with the connection";
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // a second round of the race would come by now
  EXPECT_EQ(CountInLog("p2p timeout,close it"), 1u);
  EXPECT_GE(seen_.Pictures(), 15u) << "the relay's pictures";
  EXPECT_EQ(CountInLog("port=" + std::to_string(port) + ", receive thread exit"), 0u) << "the relay goes on";
  EXPECT_TRUE(Quex_Stream_Close(port));
  std::vector<long> codes = seen_.Codes();
  std::sort(codes.begin(), codes.end());
  EXPECT_EQ(codes, (std::vector<long>{EVENT_RTMP_CONNECT_OK, EVENT_RECV_FIRST_KEY_FRAME, EVENT_RECV_FIRST_VIDEO_FRAME}));
  std::lock_guard<std::mutex> l(seen_.m);
  for (const auto& r : seen_.telemetry)
    EXPECT_EQ(r.find("\"code\":1608"), std::string::npos) << "the websocket had connected: no error record";
}

// R2b: peer-to-peer never gets an answer (its signalling is refused) and the relay refuses.
TEST_F(P2PStream, NoTransportGivesOneDisconnectAtTheP2PTimeAndNoReopen) {
  ShortP2PTime();
  ASSERT_TRUE(SetModel(R"({"iot": {"relayStream": "refuse", "signalPath": "/reject"}})"));
  const size_t queries = LiveQueries();
  const auto t0 = Clock::now();
  long port = RealPlay();
  ASSERT_GT(port, 0);
  EXPECT_TRUE(seen_.Wait([&] { return seen_.CountLocked(EVENT_DISCONNECT) > 0; }, 10000));
  Clock::time_point at;
  {
    std::lock_guard<std::mutex> l(seen_.m);
    at = seen_.events.empty() ? Clock::now() : seen_.events.front().at;
  }
  EXPECT_GE(at - t0, std::chrono::milliseconds(ShortP2PMs() - 100));
  EXPECT_TRUE(WaitUntil([&] { return CountInLog("port=" + std::to_string(port) + ", receive thread exit") > 0; }, 3000));
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  EXPECT_EQ(seen_.Codes(), std::vector<long>{EVENT_DISCONNECT});
  EXPECT_EQ(LiveQueries() - queries, 1u) << "no reopen";
  {
    std::lock_guard<std::mutex> l(seen_.m);
    std::vector<std::string> errors;
    for (const auto& r : seen_.telemetry)
      if (r.find("\"code\":1608") != std::string::npos) errors.push_back(r);
    ASSERT_EQ(errors.size(), 1u) << "the websocket that never connected is reported once";
    EXPECT_NE(errors[0].find("\"iotId\":\"cam-1\""), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find("\"sessionId\":\"sess-cam-1-"), std::string::npos) << errors[0];
  }
  EXPECT_TRUE(Quex_Stream_Close(port));
}

// R2c: the camera stops sending (its clip ends); the watchdog reopens peer-to-peer.
TEST_F(P2PStream, SilentP2PIsReportedOnceAndReopened) {
  ShortP2PTime();
  // At the clip's own pace: the counts below are read while the second clip
  // still plays, seconds before the watchdog could look again.
  ASSERT_TRUE(SetModel(R"({"camera": {"frame_interval": 0.1}})"));
  const size_t queries = LiveQueries();
  const size_t opened = Records("signalling", {"\"open\"", "sess-"});
  const size_t log_at = LogSize();
  long port = RealPlay();
  ASSERT_GT(port, 0);
  EXPECT_TRUE(seen_.Wait([&] { return seen_.pictures.size() >= 15; }));
  size_t first = seen_.Pictures();
  EXPECT_TRUE(seen_.Wait([&] { return seen_.CountLocked(EVENT_STREAM_ERROR) > 0; }, 10000));
  // New live query, new websocket, new connection; the camera streams again.
  EXPECT_TRUE(seen_.Wait([&] { return seen_.pictures.size() >= first + 10; }, 15000));
  // The clip's end is one break: one report, one query, one connection more.
  // The second connection may break too on a loaded machine (its clip's end
  // before these counts are read, a frame later than the watchdog's time):
  // each such break may add one of each, and nothing else may.
  const size_t asked = LiveQueries() - queries, opens = Records("signalling", {"\"open\"", "sess-"}) - opened;
  const int reports = seen_.Count(EVENT_STREAM_ERROR);
  const std::string silent = "port=" + std::to_string(port) + ", p2p not recv stream for a long time";
  const std::string log = LogSince(log_at);
  const size_t silences = Count(log, silent), later = BreaksAfterTheReopen(log, port, silent);
  EXPECT_GE(asked, 2u);
  EXPECT_LE(asked, 2 + later) << later << " breaks after the reopen";
  EXPECT_GE(opens, 2u);
  EXPECT_LE(opens, 2 + later) << later << " breaks after the reopen";
  EXPECT_GE(silences, 1u);
  EXPECT_LE(silences, 1 + later) << later << " breaks after the reopen";
  EXPECT_GE(reports, 1);
  EXPECT_LE(reports, 1 + static_cast<int>(later)) << "reported once per break";
  EXPECT_EQ(seen_.Count(EVENT_SWITCHTO_P2PSTREAM), 1);
  EXPECT_TRUE(Quex_Stream_Close(port));
}

// The wall clock the SDK reads, stepped by the tests (as NTP or the user would).
std::atomic<int64_t> g_wall_step{0};
int64_t SteppedWall() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
             .count() +
         g_wall_step.load();
}

// A live view goes on when the wall clock steps an hour forward and an hour
// back: the no-frame rule and the reopen waits run on the monotonic clock.
TEST_F(P2PStream, WallClockStepsNeitherReopenNorStallALiveView) {
  // The watchdog keeps its give-up time (SetUp): a step of an hour trips a
  // rule read on the wall clock all the same, and a frame late on a starved
  // machine does not.
  ASSERT_TRUE(SetModel(R"({"camera": {"frame_interval": 0.1, "loops": 5}})"));
  g_wall_step.store(0);
  ZanClock_SetWallSource(&SteppedWall);
  struct Restore {
    ~Restore() { ZanClock_SetWallSource(nullptr); }
  } restore;
  const size_t queries = LiveQueries();
  long port = RealPlay();
  ASSERT_GT(port, 0);
  ASSERT_TRUE(seen_.Wait([&] { return seen_.pictures.size() >= 5; }));
  // Once the receive thread watches the connection (after the relay refused).
  ASSERT_TRUE(WaitUntil([&] { return CountInLog("port=" + std::to_string(port) + ", p2p watchdog") > 0; }, 10000));
  for (int64_t step : {3600 * 1000LL, -3600 * 1000LL}) {
    g_wall_step.store(step);
    const size_t shown = seen_.Pictures();
    EXPECT_TRUE(seen_.Wait([&] { return seen_.pictures.size() >= shown + 10; })) << "stalled after a step of " << step;
  }
  EXPECT_TRUE(Quex_Stream_Close(port));
  EXPECT_EQ(CountInLog("port=" + std::to_string(port) + ", p2p not recv stream for a long time"), 0u);
  EXPECT_EQ(seen_.Count(EVENT_STREAM_ERROR) + seen_.Count(EVENT_NEED_REOPEN) + seen_.Count(EVENT_DISCONNECT), 0);
  EXPECT_EQ(LiveQueries() - queries, 1u) << "no reopen";
}

// Flow control over peer-to-peer: a display that does not keep up fills the
// engine's queue; at 150 frames the camera is paused, its silence is no
// broken connection however long it lasts, and once the queue drained to 50
// the camera is resumed and the pictures go on.
TEST_F(P2PStream, FullQueuePausesTheCameraAndADrainedOneResumesIt) {
  ShortP2PTime();
  ASSERT_TRUE(SetModel(R"({"camera": {"frame_interval": 0.005, "loops": 40, "honour_pause": true}})"));
  const size_t pauses = CameraCommands("playback:pause");
  const size_t resumes = CameraCommands("playback:resume");
  {
    std::lock_guard<std::mutex> l(seen_.m);
    seen_.hold_display = true;  // the first picture holds the render thread
  }
  long port = RealPlay();
  ASSERT_GT(port, 0);
  EXPECT_TRUE(WaitUntil([&] { return CameraCommands("playback:pause") > pauses; }, 15000));
  // Paused for longer than the watchdog allows a silent camera.
  std::this_thread::sleep_for(std::chrono::milliseconds(ShortP2PMs() + 500));
  EXPECT_EQ(CameraCommands("playback:pause") - pauses, 1u);
  EXPECT_EQ(CameraCommands("playback:resume"), resumes) << "nothing drained yet";
  EXPECT_EQ(CountInLog("port=" + std::to_string(port) + ", p2p not recv stream for a long time"), 0u);
  {
    std::lock_guard<std::mutex> l(seen_.m);
    seen_.hold_display = false;
    seen_.cv.notify_all();
  }
  EXPECT_TRUE(WaitUntil([&] { return CameraCommands("playback:resume") > resumes; }, 20000));
  const size_t shown = seen_.Pictures();
  EXPECT_TRUE(seen_.Wait([&] { return seen_.pictures.size() >= shown + 20; }, 15000)) << "the camera streams again";
  EXPECT_TRUE(Quex_Stream_Close(port));
  EXPECT_EQ(seen_.Count(EVENT_STREAM_ERROR) + seen_.Count(EVENT_DISCONNECT), 0);
}

TEST_F(P2PStream, ClosedFromItsOwnP2PEventFromAnotherThreadAndByExit) {
  {
    std::lock_guard<std::mutex> l(seen_.m);
    seen_.close_on_event = EVENT_SWITCHTO_P2PSTREAM;  // raised on the transport's thread
  }
  long port = RealPlay();
  ASSERT_GT(port, 0);
  EXPECT_TRUE(seen_.Wait([&] { return seen_.CountLocked(EVENT_SWITCHTO_P2PSTREAM) > 0; }));
  EXPECT_TRUE(WaitUntil([] { return CStreamMdl::Instance()->UnitCount() == 0; }, 3000));
  {
    std::lock_guard<std::mutex> l(seen_.m);
    seen_.close_on_event = -1;
  }
  // Closed by another thread while signalling, then while streaming.
  long a = RealPlay();
  ASSERT_GT(a, 0);
  std::thread([a] { Quex_Stream_Close(a); }).join();
  long b = RealPlay();
  ASSERT_GT(b, 0);
  EXPECT_TRUE(seen_.Wait([&] { return seen_.CountLocked(EVENT_SWITCHTO_P2PSTREAM) > 1; }));
  std::thread([b] { Quex_Stream_Close(b); }).join();
  EXPECT_EQ(CStreamMdl::Instance()->UnitCount(), 0u);
  // Exit while one streams.
  ASSERT_GT(RealPlay(), 0);
  EXPECT_TRUE(seen_.Wait([&] { return seen_.CountLocked(EVENT_SWITCHTO_P2PSTREAM) > 2; }));
  const auto t0 = Clock::now();
  EXPECT_EQ(Quex_Stream_Exit(), 0);
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(6));
  EXPECT_EQ(CStreamMdl::Instance()->UnitCount(), 0u);
  EXPECT_EQ(seen_.Count(EVENT_DISCONNECT) + seen_.Count(EVENT_STREAM_ERROR), 0) << "a close is not a failure";
}

// Quex_Stream_Exit from inside an event that the transport's own thread
// raises (no lock of the SDK held; the Exit would join that thread): it
// returns at once, the module ends once the callback has returned, and the
// SDK starts again afterwards.
TEST_F(P2PStream, ExitFromInsideAP2PEventNeverWaitsForItsOwnThread) {
  {
    std::lock_guard<std::mutex> l(seen_.m);
    seen_.exit_on_event = EVENT_SWITCHTO_P2PSTREAM;  // raised on the transport's thread
  }
  ASSERT_GT(RealPlay(), 0);
  ASSERT_TRUE(seen_.Wait([&] { return seen_.exit_ms >= 0; }, 20000)) << "Exit from the callback never returned";
  EXPECT_LT(seen_.exit_ms, 3000);
  EXPECT_TRUE(WaitUntil([] { return CStreamMdl::Instance()->UnitCount() == 0; }, 10000));
  EXPECT_EQ(seen_.Codes(), std::vector<long>{EVENT_SWITCHTO_P2PSTREAM}) << "nothing more from a session that ended";
  // Up again: a new transport and a new session play.
  ASSERT_EQ(Quex_Stream_Init(), 0);
  const size_t shown = seen_.Pictures();
  long port = RealPlay();
  ASSERT_GT(port, 0);
  EXPECT_TRUE(seen_.Wait([&] { return seen_.pictures.size() >= shown + 5; }));
  EXPECT_EQ(seen_.Count(EVENT_SWITCHTO_P2PSTREAM), 2);
  EXPECT_TRUE(Quex_Stream_Close(port));
}

// An Exit asked from inside a callback, the transport's or the playback
// engine's, is carried out once the callback has returned, never inside it.
TEST_F(P2PStream, ExitFromACallbackIsCarriedOutOnceTheCallbackReturned) {
  for (long code : {EVENT_SWITCHTO_P2PSTREAM, EVENT_RESOLUTION_CHANGE}) {
    const size_t exits = CountInLog("Quex_Stream_Exit, p2p exit");
    {
      std::lock_guard<std::mutex> l(seen_.m);
      seen_.exit_ms = -1;
      seen_.exit_on_event = code;
    }
    ASSERT_GT(RealPlay(), 0);
    ASSERT_TRUE(seen_.Wait([&] { return seen_.exit_ms >= 0; }, 20000)) << code;
    {
      std::lock_guard<std::mutex> l(seen_.m);
      EXPECT_EQ(seen_.exits_logged, exits) << "the module ended inside the callback of " << code;
    }
    EXPECT_EQ(CStreamMdl::Instance()->UnitCount(), 0u);
    EXPECT_TRUE(WaitUntil([&] { return CountInLog("Quex_Stream_Exit, p2p exit") > exits; }, 10000))
        << "the module did not end after the callback of " << code;
    ASSERT_EQ(Quex_Stream_Init(), 0);
  }
  const size_t shown = seen_.Pictures();
  long port = RealPlay();
  ASSERT_GT(port, 0);
  EXPECT_TRUE(seen_.Wait([&] { return seen_.pictures.size() >= shown + 5; })) << "up again";
  EXPECT_TRUE(Quex_Stream_Close(port));
}

// A session closed from inside the playback engine's callback is closed once
// the callback has returned, never inside it; nothing of it comes after.
TEST_F(P2PStream, CloseFromACallbackIsCarriedOutOnceTheCallbackReturned) {
  {
    std::lock_guard<std::mutex> l(seen_.m);
    seen_.close_on_event = EVENT_RESOLUTION_CHANGE;  // raised on the engine's render thread
  }
  long port = RealPlay();
  ASSERT_GT(port, 0);
  ASSERT_TRUE(seen_.Wait([&] { return seen_.closed_in_callback == port; }, 20000));
  {
    std::lock_guard<std::mutex> l(seen_.m);
    seen_.close_on_event = -1;
    EXPECT_EQ(seen_.closes_logged, 0u) << "closed inside the callback";
  }
  EXPECT_EQ(CStreamMdl::Instance()->UnitCount(), 0u);
  EXPECT_TRUE(WaitUntil([&] { return CountInLog("port=" + std::to_string(port) + ", closed") > 0; }, 10000))
      << "not closed after the callback";
  EXPECT_EQ(seen_.Count(EVENT_DISCONNECT) + seen_.Count(EVENT_STREAM_ERROR), 0) << "a close is not a failure";
}

// A session closed (or the module ended) from its engine event while another
// session's peer-to-peer path raises its first-frame events: neither waits
// for the other. A watchdog ends the run when it hangs.
TEST_F(P2PStream, CloseOrExitFromACallbackWhileAnotherSessionStartsOverP2P) {
  const int rounds = getenv("QIV_CROSSING_ROUNDS") ? atoi(getenv("QIV_CROSSING_ROUNDS")) : 10;
  // B goes on playing until it is closed: the camera repeats its clip (a
  // single 0.4 s clip could end before B's pictures are counted, and the
  // watchdog would then report B's silence as a failure).
  ASSERT_TRUE(SetModel(R"({"camera": {"loops": 1000}})"));
  // The watchdog watches one step at a time (an open, the wait for A's
  // callback, B's open while that callback holds, the crossing, ...): each
  // has its own time, longer than any give-up inside it (a query of the live
  // address, a first key frame), so that it reports a step that waits for
  // another, never a slow round.
  const auto step_time = FirstKeyFrameGiveUp() + qivtest::giveUp();
  std::mutex wm;
  std::condition_variable wcv;
  bool finished = false;
  std::string where;  // the step under way, empty when none is watched
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> l(wm);
    while (!finished) {
      const std::string was = where;
      auto moved = [&] { return finished || where != was; };
      if (was.empty()) {
        wcv.wait(l, moved);
      } else if (!wcv.wait_for(l, step_time, moved)) {
        fprintf(stderr, "watchdog: %s has not returned after %lld s, the module is deadlocked\n", where.c_str(),
                static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(step_time).count()));
        fflush(stderr);
        std::_Exit(1);
      }
    }
  });
  auto watch = [&](const std::string& step) {
    {
      std::lock_guard<std::mutex> l(wm);
      where = step;
    }
    wcv.notify_all();
  };
  struct EndWatch {
    std::function<void()> f;
    ~EndWatch() { f(); }
  } end_watch{[&] {
    {
      // A callback still holding (the test ended early) lets go.
      std::lock_guard<std::mutex> l(g_crossing.m);
      g_crossing.after = -1;
      g_crossing.opened = true;
      g_crossing.cv.notify_all();
    }
    {
      std::lock_guard<std::mutex> l(wm);
      finished = true;
    }
    wcv.notify_all();
    watchdog.join();
  }};
  long newest = 0;  // the newest port opened here: an older session never holds
  for (int round = 0; round < 2 * rounds && !HasFailure(); ++round) {
    const bool exit = round % 2 == 1;
    const std::string in_round = " in round " + std::to_string(round);
    {
      // Before the open: A's engine may raise its event before RealPlay returns.
      std::lock_guard<std::mutex> l(g_crossing.m);
      g_crossing.after = newest;
      g_crossing.port = 0;
      g_crossing.exit = exit;
      g_crossing.entered = g_crossing.done = g_crossing.opened = false;
      g_crossing.other = 0;
      g_crossing.changes.clear();
    }
    watch("A's open" + in_round);
    long a = RealPlay();
    const auto opened = Clock::now();
    ASSERT_GT(a, 0) << "A's open" << in_round;
    newest = a;
    long held = 0;
    std::vector<std::pair<long, Clock::time_point>> changes;
    watch("A's first engine event" + in_round);
    {
      std::unique_lock<std::mutex> l(g_crossing.m);
      g_crossing.cv.wait_for(l, FirstKeyFrameGiveUp(), [] { return g_crossing.entered; });
      if (!g_crossing.entered) g_crossing.after = -1;
      held = g_crossing.port;
      changes = g_crossing.changes;
    }
    if (held != a) {
      // What A's engine and transport did meanwhile.
      std::ostringstream said;
      said << "round " << round << ": A is port " << a << "; resolution changes since the arm:";
      if (changes.empty()) said << " none;";
      for (const auto& c : changes)
        said << " port " << c.first << " at "
             << std::chrono::duration_cast<std::chrono::milliseconds>(c.second - opened).count()
             << " ms after the open returned;";
      said << " A's first key frame logged " << CountInLog("port=" + std::to_string(a) + ", p2p recv first I Frame")
           << " time(s); A's own events (codes):";
      {
        std::lock_guard<std::mutex> l(seen_.m);
        for (const auto& e : seen_.events)
          if (e.port == a) said << " " << e.code;
      }
      said << "; sessions open: " << CStreamMdl::Instance()->UnitCount();
      ASSERT_NE(held, 0) << "no engine event of A held its callback: " << said.str();
      ASSERT_EQ(held, a) << "another session's engine event holds: " << said.str();
    }
    // A's callback holds until B's open returned: B's open must not wait for it.
    watch("B's open while A's callback holds" + in_round);
    const size_t log_at = LogSize();
    const auto b_began = Clock::now();
    long b = RealPlay();
    const auto b_took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - b_began);
    watch(std::string(exit ? "Quex_Stream_Exit" : "Quex_Stream_Close(A)") + " from A's callback" + in_round);
    {
      std::unique_lock<std::mutex> l(g_crossing.m);
      g_crossing.other = b;
      g_crossing.opened = true;
      g_crossing.cv.notify_all();
      // No deadline here: a deadlock is the watchdog's to report.
      g_crossing.cv.wait(l, [] { return g_crossing.done; });
      g_crossing.port = 0;
    }
    if (b <= 0) {
      // What the module logged meanwhile, but for A's own lines.
      std::istringstream in(LogSince(log_at));
      std::vector<std::string> lines;
      for (std::string line; std::getline(in, line);)
        if (line.find("port=" + std::to_string(a) + ",") == std::string::npos) lines.push_back(line);
      std::string said;
      for (size_t i = lines.size() > 40 ? lines.size() - 40 : 0; i < lines.size(); ++i) said += lines[i] + "\n";
      FAIL() << "B's open" << in_round << " failed after " << b_took.count() << " ms; the module logged:\n" << said;
    }
    newest = b;
    if (exit) {
      EXPECT_EQ(CStreamMdl::Instance()->UnitCount(), 0u);
      watch("Quex_Stream_Init after the exit" + in_round);
      ASSERT_EQ(Quex_Stream_Init(), 0);
    } else {
      // B goes on playing.
      watch("B's pictures after A's close" + in_round);
      const size_t shown = seen_.Pictures();
      EXPECT_TRUE(seen_.Wait([&] { return seen_.pictures.size() >= shown + 3; })) << "round " << round;
      watch("Quex_Stream_Close(B)" + in_round);
      EXPECT_TRUE(Quex_Stream_Close(b));
      EXPECT_TRUE(WaitUntil([] { return CStreamMdl::Instance()->UnitCount() == 0; }, 5000));
    }
  }
  EXPECT_EQ(seen_.Count(EVENT_DISCONNECT) + seen_.Count(EVENT_STREAM_ERROR), 0) << "a close is not a failure";
}

// Live views opened and closed one after another while their peers connect:
// the transport's connect callback reads the session's port and device from
// the moment the session is reachable, while its opener may still be busy
// starting the relay. Even rounds close once the pictures come, odd ones at
// once, while the peer is still connecting.
TEST_F(P2PStream, OpenAndCloseWhilePeersConnect) {
  // Until the pictures come nothing here takes a lock of the module or of
  // the test's log (only errors are logged meanwhile): either would order
  // the opener and the transport's threads and hide an unordered access
  // from the race detector.
  struct Level {
    LogLevel was = GetLogLevel();
    ~Level() { SetLogLevel(was); }
  } level;
  SetLogLevel(LS_ERROR);
  for (int round = 0; round < 24 && !HasFailure(); ++round) {
    const size_t shown = seen_.Pictures();
    const long port = RealPlay();
    ASSERT_GT(port, 0) << "round " << round;
    if (round % 2 == 0) {
      EXPECT_TRUE(seen_.Wait([&] { return seen_.pictures.size() > shown; }))
          << "round " << round << ": no picture over peer-to-peer";
    }
    EXPECT_TRUE(Quex_Stream_Close(port));
  }
  EXPECT_EQ(CStreamMdl::Instance()->UnitCount(), 0u);
}

// Pre-connection: the module thread connects an online device ahead; live
// view plays on that connection, and closing it only stops playing.
TEST_F(P2PStream, PreConnectedDeviceIsPlayedOnItsConnectionAndKeptOnClose) {
  ASSERT_TRUE(SetModel(R"({"iot": {"relayStream": "refuse", "p2pPrePlay": true, "relayPrePlay": false}})"));
  const size_t starts = CameraCommands("startStreaming");
  const size_t stops = CameraCommands("stopStreaming");
  CStreamMdl* mdl = CStreamMdl::Instance();
  ASSERT_TRUE(mdl->AddPreConnect("cam-1"));
  StreamhandleInfo e;
  EXPECT_TRUE(WaitUntil(
      [&] { return mdl->PreConnectTable().GetStreamByIotId("cam-1", &e) == 0 && e.p2p_status == Status_Connected; },
      15000));
  EXPECT_TRUE(e.support_p2p_precreate);
  EXPECT_FALSE(e.support_rtmp_precreate);
  const long pre = e.stream_handle;
  ASSERT_GT(pre, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(CameraCommands("startStreaming"), starts) << "a pre-connection does not stream by itself";
  EXPECT_EQ(seen_.Pictures(), 0u);

  EXPECT_EQ(RealPlay(), pre) << "live view reuses the pre-connection";
  EXPECT_TRUE(seen_.Wait([&] { return seen_.pictures.size() >= 10; }));
  EXPECT_EQ(CameraCommands("startStreaming") - starts, 1u);
  EXPECT_TRUE(Quex_Stream_Close(pre));
  EXPECT_EQ(mdl->UnitCount(), 1u) << "closing a live pre-connection keeps it";
  EXPECT_TRUE(WaitUntil([&] { return CameraCommands("stopStreaming") > stops; }, 5000));
  {
    std::lock_guard<std::mutex> l(seen_.m);
    ExpectSourcePictures(seen_.pictures);
    seen_.pictures.clear();
  }
  // Playing again: same port, pictures again, first-frame events again.
  EXPECT_EQ(RealPlay(), pre);
  EXPECT_TRUE(seen_.Wait([&] { return seen_.pictures.size() >= 10; }));
  EXPECT_EQ(seen_.Count(EVENT_SWITCHTO_P2PSTREAM), 2);
  EXPECT_EQ(seen_.Count(EVENT_STREAM_ERROR) + seen_.Count(EVENT_DISCONNECT), 0);
}

// A pre-connection whose camera answers before its opening has returned (a
// short path; here the opening is held until the transport has reported):
// the connection still counts, and live view is played on it.
void HoldUntilTheConnectionReported(long port) {
  const auto end = Clock::now() + qivtest::giveUp(std::chrono::milliseconds(15000));
  while (CountInLog("port=" + std::to_string(port) + ", OnConnect done") == 0 && Clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

TEST_F(P2PStream, PreConnectionConnectedBeforeItsOpeningReturnedCountsAsConnected) {
  ASSERT_TRUE(SetModel(R"({"iot": {"relayStream": "refuse", "p2pPrePlay": true, "relayPrePlay": false}})"));
  CPreConnect::SetOpenedObserver(&HoldUntilTheConnectionReported);
  CStreamMdl* mdl = CStreamMdl::Instance();
  ASSERT_TRUE(mdl->AddPreConnect("cam-1"));
  StreamhandleInfo e;
  const bool connected = WaitUntil(
      [&] { return mdl->PreConnectTable().GetStreamByIotId("cam-1", &e) == 0 && e.p2p_status == Status_Connected; },
      15000);
  CPreConnect::SetOpenedObserver(nullptr);
  ASSERT_TRUE(connected) << "entry: handle " << e.stream_handle << ", p2p status " << e.p2p_status << "; reported: "
                         << CountInLog("OnConnect done");
  EXPECT_EQ(RealPlay(), e.stream_handle) << "live view reuses the pre-connection";
  EXPECT_TRUE(seen_.Wait([&] { return seen_.pictures.size() >= 10; }));
}

// A camera that streams to a pre-connection nobody plays is told to stop.
TEST_F(P2PStream, PreConnectionThatGetsUnaskedFramesStopsTheCamera) {
  ASSERT_TRUE(SetModel(R"({"iot": {"relayStream": "refuse", "p2pPrePlay": true, "relayPrePlay": false},
                           "camera": {"stream_on_connect": true}})"));
  const size_t stops = CameraCommands("stopStreaming");
  ASSERT_TRUE(CStreamMdl::Instance()->AddPreConnect("cam-1"));
  EXPECT_TRUE(WaitUntil([&] { return CameraCommands("stopStreaming") > stops; }, 15000));
  EXPECT_TRUE(WaitUntil([&] { return CountInLog("p2p has stop streaming, but still recv frame, stop it again") > 0; },
                        3000));
  EXPECT_EQ(seen_.Pictures(), 0u);
  EXPECT_EQ(CStreamMdl::Instance()->UnitCount(), 1u);
  EXPECT_EQ(seen_.Count(EVENT_SWITCHTO_P2PSTREAM), 0);
}

// R4: the camera's stream stops and the live query then says the device is
// offline; nothing is tried until the MQTT channel (a real broker) reports
// it online again.
TEST_F(P2PStream, OfflineDeviceIsNotReopenedUntilMqttSaysItIsOnline) {
  const char* kSecret = "device-secret-r4";
  mqtttest::Broker broker;
  ASSERT_TRUE(broker.ok());
  ASSERT_TRUE(broker.AddUser("dev1&pk1", mqtttest::HmacHex(kSecret, "dev1&pk1")));
  ASSERT_TRUE(broker.Start()) << broker.log();
  // One bundle trusts both the cloud's and the broker's throw-away CAs.
  qivtest::TempDir dir;
  const std::string bundle = dir.path() + "/ca.pem";
  ASSERT_TRUE(qivtest::writeFile(bundle, qivtest::readFile(g_cloud->caFile()) + qivtest::readFile(broker.caFile())));
  Quex_SetSetting("ca_bundle", bundle.c_str());
  Quex_SetSetting("mqtt_host.online.0", "127.0.0.1");
  Quex_SetSetting("mqtt_port.online.0", std::to_string(broker.port()).c_str());
  Quex_SetSetting("stream.offline_wait_ms", "1500");
  // Shortened so that the clip's end is noticed sooner, yet the connection and
  // each frame must come within it: scaled like a give-up.
  Quex_SetSetting("stream.p2p_timeout_ms", std::to_string(static_cast<int>(6000 * qivtest::timeScale())).c_str());
  ASSERT_TRUE(SetModel(R"({"camera": {"frame_interval": 0.1}})"));
  CStreamMdl* mdl = CStreamMdl::Instance();
  mdl->SetEnvironment(ENV_ONLINE);
  mdl->SetDomain(Stream_Region_Shanghai);
  mdl->InitMqtt("pk1", "dev1", kSecret);
  ASSERT_TRUE(mdl->HasMqtt());
  ASSERT_TRUE(WaitUntil([&] { return broker.log().find("dev1&pk1") != std::string::npos; }, 10000)) << broker.log();

  const size_t queries = LiveQueries();
  long port = RealPlay();
  ASSERT_GT(port, 0);
  EXPECT_TRUE(seen_.Wait([&] { return seen_.pictures.size() >= 15; }));
  ASSERT_TRUE(SetModel(R"({"devices": [{"iotId": "cam-1", "productKey": "pk", "deviceName": "cam1", "status": 0}]})"));
  // The clip ends; the watchdog then asks again and hears "offline" (a
  // loaded machine may have stalled the stream long enough for one more
  // reopen before: the count is taken from the offline answer on).
  EXPECT_TRUE(WaitUntil([&] { return CountInLog("p2p device offline, wait 15 sec before open agin") > 0; }, 30000));
  const size_t offline_at = LiveQueries();
  EXPECT_GE(offline_at - queries, 2u);
  CStreamUnit* unit = nullptr;
  {
    unit = mdl->GetUnitByPort(port);
    ASSERT_NE(unit, nullptr);
    EXPECT_FALSE(unit->IsOnline());
  }
  // Well past the offline wait: still nothing asked.
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));
  EXPECT_EQ(LiveQueries(), offline_at) << "an offline device is not asked for again";

  ASSERT_TRUE(SetModel(R"({"devices": [{"iotId": "cam-1", "productKey": "pk", "deviceName": "cam1", "status": 1}]})"));
  const size_t shown = seen_.Pictures();
  const int mqtt_events = seen_.Count(EVENT_MQTT_MESSAGE);
  const size_t log_at = LogSize();
  ASSERT_EQ(broker.Inject("/sys/pk1/dev1/app/down/thing/status",
                          R"({"method":"thing.status","params":{"iotId":"cam-1","status":{"value":1}}})"),
            0);
  EXPECT_TRUE(seen_.Wait([&] { return seen_.CountLocked(EVENT_MQTT_MESSAGE) > mqtt_events; }, 10000));
  EXPECT_TRUE(seen_.Wait([&] { return seen_.pictures.size() >= shown + 10; }, 15000)) << "the stream resumes";
  // The news brings one query. The resumed stream may break on a loaded
  // machine (a frame later than the watchdog's time, the clip's end): each
  // break, logged before its query, may bring one more, never more.
  const size_t asked = LiveQueries() - offline_at;
  const std::string since = LogSince(log_at);
  ASSERT_NE(since.find("port=" + std::to_string(port) + ", p2p connect, conn="), std::string::npos)
      << "no reopen after the online news";
  const size_t breaks = BreaksAfterTheReopen(since, port, "");
  EXPECT_GE(asked, 1u) << "the online news brought no query";
  EXPECT_LE(asked, 1 + breaks) << "queries after the online news, with " << breaks << " breaks of the resumed stream";
  EXPECT_TRUE(Quex_Stream_Close(port));
}

}  // namespace
