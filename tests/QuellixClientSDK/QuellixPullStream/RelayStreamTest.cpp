// Sessions over the relay, end to end: the gateway emulator hands out the
// live address, the relay emulator streams a clip made by ffmpeg, and what
// reaches the application is compared with what ffmpeg makes of the clip.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ReturnsOrEnd.h"
#include "TestTime.h"
#include "CloudFixture.h"
#include "QuellixPlaysdk/decode/FrameList.h"
#include "QuellixPullStream/Quex_Stream.h"
#include "QuellixPullStream/StreamMdl.h"
#include "QuellixPullStream/StreamTunables.h"
#include "SdkSignIn.h"
#include "TestEnv.h"
#include "TestTime.h"
#include "common/QuellixGetUrl/Quellix_GetUrl.h"
#include "common/QuellixGetUrl/ZanxClient.h"
#include "common/SdkSettings.h"
#include "common/ZanLog.h"

namespace {

// Close and Exit wake a session blocked in its relay's connect or read; one
// not woken would wait out the relay's time-out (Close never waits longer).
// A bound a second under it fails when that happens, and leaves a loaded
// machine its margin.
const auto kCloseWaitedOutTheRelay =
    std::chrono::seconds(stream_tun::kRelayConnectTimeoutS) - std::chrono::seconds(1);

// A stalled relay's silence, then the reopen's query and connect with the
// margin a loaded machine needs.
constexpr int kStallThenReopenMs = static_cast<int>(stream_tun::kRelayNoVideoMs) + 30000;

qivtest::CloudFixture* g_cloud = nullptr;
std::mutex g_log_mutex;
std::string g_log;

struct Seen;
// The test's waits also wait for log lines: each line wakes them.
std::atomic<Seen*> g_log_waiter{nullptr};
void WakeWaiter();

bool CollectLog(char* line, int len, long long) {
  {
    std::lock_guard<std::mutex> l(g_log_mutex);
    g_log.append(line, len).push_back('\n');
  }
  WakeWaiter();
  return true;
}

const char kModel[] = R"({
  "behaviour": {},
  "iot": {"relayStream": "encslow"},
  "relay": {"session_limit": 20, "key": "000102030405060708090a0b0c0d0e0f", "iv": "101112131415161718191a1b1c1d1e1f",
            "clips": ["card", "hevc", "switch360", "switch720"]},
  "devices": [{"iotId": "cam-1", "productKey": "pk", "deviceName": "cam1", "nickName": "Door", "status": 1}]})";

class Env : public ::testing::Environment {
 public:
  void SetUp() override {
    qivtest::CloudFixture::Options o;
    o.services = {"iot_gateway", "relay"};
    o.modelJson = kModel;
    o.lifetimeSeconds = 600;  // the whole program under ThreadSanitizer on a busy machine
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

size_t Count(const std::string& hay, const std::string& text) {
  size_t n = 0;
  for (size_t p = hay.find(text); p != std::string::npos; p = hay.find(text, p + 1)) ++n;
  return n;
}

// A session on the relay stand-in's stream "live/<path>" (no key), opened in mode.
long OpenRelay(const std::string& path, Stream_StreamMode mode) {
  std::string url = "rtmp://127.0.0.1:" + std::to_string(g_cloud->port("relay")) + "/live/" + path;
  _RtmpConfig c;
  memset(&c, 0, sizeof c);
  c.relayUrl = &url[0];
  return Quex_Stream_Open(&c, 0, mode, nullptr);
}

// What the relay emulator noted, by its JSON text.
size_t RelayNoted(const std::string& text) { return Count(g_cloud->requestLog("relay"), text); }
size_t LiveQueries() { return Count(g_cloud->requestLog("iot_gateway"), "\"path\": \"/vision/customer/stream/query\""); }

// The relay's record is a file: looked at every 20 ms, 30 s at most.
bool RelayNotes(const std::function<bool()>& pred) {
  for (int i = 0; i < 1500; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return pred();
}

size_t CountInLog(const std::string& text) {
  std::lock_guard<std::mutex> l(g_log_mutex);
  size_t n = 0;
  for (size_t p = g_log.find(text); p != std::string::npos; p = g_log.find(text, p + 1)) ++n;
  return n;
}

// For a failed sound check: how much of the start of the played sound
// (up to n bytes) follows the source, and what the session noted that cuts
// played sound (the engine dropping queued sound to catch up with a live
// source, a reopen of the relay).
std::string SoundAgainstSource(const std::string& ref, const std::string& pcm, size_t n) {
  size_t lo = 0, hi = std::min(n, pcm.size());
  while (lo < hi) {
    const size_t mid = (lo + hi + 1) / 2;
    if (ref.find(pcm.substr(0, mid)) != std::string::npos)
      lo = mid;
    else
      hi = mid - 1;
  }
  return "the first " + std::to_string(lo) + " of " + std::to_string(pcm.size()) +
         " bytes played follow the source; the engine dropped queued sound " +
         std::to_string(CountInLog("audio buf reset") + CountInLog("reset the buffer")) +
         " times, the relay was reopened " + std::to_string(CountInLog("rtmp reopen ok")) + " times";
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

std::string Clip() { return g_cloud->stateDir() + "/relay_clip_alaw.flv"; }

std::vector<std::string> PictureMd5(const std::string& file, const std::string& fmt = "") {
  return Lines("ffmpeg -v error " + fmt + " -i '" + file +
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

std::string ReadAll(const std::string& cmd) {
  std::string out;
  EXPECT_EQ(qivtest::runCommand(cmd, &out), 0) << cmd;
  return out;
}

struct Seen {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> pictures;
  std::string pcm;
  std::vector<std::pair<long, long>> events;  // port, code
  std::string video;                          // stream callback: Annex-B
  std::string audio;                          // stream callback: G.711
  int video_frames = 0;
  std::vector<std::pair<long, bool>> frames;  // stream callback: time stamp, key flag
  std::vector<std::string> sizes;  // texts of EVENT_RESOLUTION_CHANGE
  std::vector<std::pair<long, long>> picture_sizes;  // width, height of each picture shown
  std::vector<long long> picture_ts;  // time stamp of each picture shown
  long long last_picture_ts = -1;  // time stamp of the last picture shown
  long close_on_event = -1;  // event code on which the callback closes its port
  long reopen_on_event = -1;  // event code on which the callback reopens its port (once)
  size_t pictures_at_reopen = 0;  // pictures shown when the callback asked for the reopen
  int displayed_at_complete = -1;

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
    for (auto& e : events) n += e.second == code;
    return n;
  }
};
Seen* g_seen = nullptr;

void WakeWaiter() {
  if (Seen* s = g_log_waiter.load()) {
    std::lock_guard<std::mutex> l(s->m);
    s->cv.notify_all();
  }
}

// A display or event callback that calls a stream function of its session
// while the main thread stops, reopens or closes it (which joins the
// callback's thread): armed for one port, the callback says it is in, waits
// (bounded) for the main thread's word that the operation starts, works 2 ms
// and asks for the session's play information.
struct CallIn {
  std::mutex m;
  std::condition_variable cv;
  long port = 0;
  long event = -1;        // the event to call in from; -1: from a picture
  bool entered = false;
  bool go = false;
  bool returned = false;  // the stream call returned
};
CallIn g_call_in;

void CallInCallback(long port, long event) {
  std::unique_lock<std::mutex> l(g_call_in.m);
  if (port <= 0 || port != g_call_in.port || g_call_in.entered || g_call_in.event != event) return;
  g_call_in.entered = true;
  g_call_in.cv.notify_all();
  g_call_in.cv.wait_for(l, qivtest::giveUp(), [] { return g_call_in.go; });
  l.unlock();
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  _STREAM_PLAY_INFO info;
  memset(&info, 0, sizeof info);
  Quex_Stream_GetPlayInfo(port, &info);
  l.lock();
  g_call_in.returned = true;
  g_call_in.cv.notify_all();
}

void OnDisplay(long port, unsigned char* pic, long size, long width, long height, long long ts, long long) {
  {
    std::lock_guard<std::mutex> l(g_seen->m);
    g_seen->pictures.push_back(Md5(pic, size));
    g_seen->picture_sizes.emplace_back(width, height);
    g_seen->picture_ts.push_back(ts);
    g_seen->last_picture_ts = ts;
    g_seen->cv.notify_all();
  }
  CallInCallback(port, -1);
}

bool OnAudio(long, unsigned char* data, long len, long, long type, long long) {
  if (type != 1) return true;
  std::lock_guard<std::mutex> l(g_seen->m);
  g_seen->pcm.append(reinterpret_cast<char*>(data), len);
  return true;
}

void OnEvent(long port, long code, char* message, int length, long long) {
  long close_on = -1, reopen_on = -1;
  {
    std::lock_guard<std::mutex> l(g_seen->m);
    g_seen->events.emplace_back(port, code);
    if (code == EVENT_RESOLUTION_CHANGE && message && length > 0) g_seen->sizes.emplace_back(message, length);
    if (code == EVENT_VOD_COMPLETE) g_seen->displayed_at_complete = static_cast<int>(g_seen->pictures.size());
    close_on = g_seen->close_on_event;
    reopen_on = g_seen->reopen_on_event;
    if (port > 0 && code == reopen_on) {
      g_seen->reopen_on_event = -1;
      g_seen->pictures_at_reopen = g_seen->pictures.size();
    }
    g_seen->cv.notify_all();
  }
  CallInCallback(port, code);
  if (port > 0 && code == close_on) Quex_Stream_Close(port);  // from the session's own thread
  if (port > 0 && code == reopen_on) Quex_Stream_P2P_ReOpen(port, nullptr, nullptr);
}

bool OnStream(long, _MediaFrame* f, long long) {
  std::lock_guard<std::mutex> l(g_seen->m);
  if (f->frame_type == FRAME_TYPE_VIDEO) {
    g_seen->video.append(reinterpret_cast<char*>(f->frame_buffer), f->frame_size);
    g_seen->video_frames++;
    g_seen->frames.emplace_back(f->timestamp, f->key_frame);
  } else {
    EXPECT_EQ(f->enc_type, 1);  // A-law
    g_seen->audio.append(reinterpret_cast<char*>(f->frame_buffer), f->frame_size);
  }
  g_seen->cv.notify_all();
  return true;
}

class RelayStream : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(g_cloud && g_cloud->ok()) << (g_cloud ? g_cloud->error() : "");
    qivtest::PointSdkAtCloud(*g_cloud);
    ASSERT_TRUE(SetModel(kModel));
    ASSERT_EQ(qivtest::SignInSdk(), "");
    ASSERT_EQ(Quex_Stream_Init(), 0);
    g_seen = &seen_;
    g_log_waiter.store(&seen_);
    Quex_Stream_SetDisplayCallBack(&OnDisplay, 1);
    Quex_Stream_SetAudioCallBack(&OnAudio, 1);
    Quex_Stream_SetEventCallBack(&OnEvent, 1);
  }
  void TearDown() override {
    Quex_Stream_Exit();
    Quex_SetSetting("stream.relay_retry_ms", nullptr);
    g_log_waiter.store(nullptr);
    Quex_Stream_SetDisplayCallBack(nullptr, 0);
    Quex_Stream_SetAudioCallBack(nullptr, 0);
    Quex_Stream_SetEventCallBack(nullptr, 0);
    Quex_Stream_SetStreamCallBack(nullptr, 0);
    g_seen = nullptr;
  }
  // The relay member of the model with the test keys and the given extras.
  static std::string RelayMember(const std::string& extra) {
    return R"("relay": {"session_limit": 30, "key": "000102030405060708090a0b0c0d0e0f",
              "iv": "101112131415161718191a1b1c1d1e1f")" + (extra.empty() ? "" : ", " + extra) + "}";
  }
  static bool SetRelay(const std::string& stream, const std::string& extra) {
    return SetModel(R"({"iot": {"relayStream": ")" + stream + R"("}, )" + RelayMember(extra) + "}");
  }
  std::vector<long> EventCodes() {
    std::lock_guard<std::mutex> l(seen_.m);
    std::vector<long> v;
    for (auto& e : seen_.events)
      if (e.second == EVENT_STREAM_ERROR || e.second == EVENT_NEED_REOPEN || e.second == EVENT_DISCONNECT)
        v.push_back(e.second);
    return v;
  }
  long RealPlay() {
    std::string id = "cam-1";
    return Quex_Stream_RealPlay(&id[0], 0, nullptr);
  }
  Seen seen_;
};

TEST_F(RelayStream, LiveViewOfAnEncryptedRelayShowsTheSourcePicturesAndPlaysItsSound) {
  std::vector<std::string> source = PictureMd5(Clip());
  ASSERT_EQ(source.size(), 20u);
  // A live camera: the clip over and over at its own pace, time stamps
  // running on, for as long as the wait below may take. A source that ended
  // before the test had its pictures would have the engine reopen the relay
  // after its no-video time, and the clip would start again.
  ASSERT_TRUE(SetRelay("encloop", ""));
  const long long kLoopMs = 2000;  // the clip's length, as the relay loops it
  const long long step = kLoopMs / static_cast<long long>(source.size());
  long port = RealPlay();
  ASSERT_GT(port, 0);
  Quex_Stream_PlaySound(port);
  EXPECT_TRUE(seen_.Wait([&] { return seen_.pictures.size() >= 15; }));
  EXPECT_TRUE(Quex_Stream_Close(port));
  EXPECT_EQ(seen_.Count(EVENT_RTMP_CONNECT_OK), 1);
  EXPECT_EQ(seen_.Count(EVENT_RECV_FIRST_KEY_FRAME), 1);
  std::lock_guard<std::mutex> l(seen_.m);
  // Every picture is the source's picture of its time stamp, in the order of
  // the time stamps.
  ASSERT_EQ(seen_.picture_ts.size(), seen_.pictures.size());
  for (size_t i = 0; i < seen_.pictures.size(); ++i) {
    const long long ts = seen_.picture_ts[i];
    if (i > 0) {
      ASSERT_GT(ts, seen_.picture_ts[i - 1]) << "pictures out of order, picture " << i;
    }
    ASSERT_TRUE(ts >= 0 && ts % step == 0) << "picture " << i << " at " << ts << " ms, where the source has none";
    ASSERT_EQ(seen_.pictures[i], source[static_cast<size_t>(ts / step) % source.size()])
        << "picture " << i << " at " << ts << " ms is not the source's picture of that time";
  }
  // Sound: what the engine plays is the source's A-law decoded (the source's
  // sound as it loops: the clip's sound, again from its start).
  std::string ref = ReadAll("ffmpeg -v error -i '" + Clip() + "' -map 0:a:0 -f s16le -ac 1 -ar 8000 - 2>/dev/null");
  ASSERT_FALSE(ref.empty());
  const std::string looped = ref + ref;
  ASSERT_FALSE(seen_.pcm.empty());
  ASSERT_GE(seen_.pcm.size(), 1600u);
  EXPECT_NE(looped.find(seen_.pcm.substr(0, 1600)), std::string::npos)
      << "sound differs from the source: " << SoundAgainstSource(looped, seen_.pcm, 1600);
  // The address's token and the keys never reach the log.
  EXPECT_EQ(CountInLog("token=relay"), 0u);
}

TEST_F(RelayStream, StreamCallbackGetsFramesThatDecodeLikeTheSourceAndItsG711Bytes) {
  Quex_Stream_SetStreamCallBack(&OnStream, 1);
  long port = RealPlay();
  ASSERT_GT(port, 0);
  EXPECT_TRUE(seen_.Wait([&] { return seen_.video_frames >= 20; }));
  EXPECT_TRUE(Quex_Stream_Close(port));
  qivtest::TempDir dir;
  std::string h264 = dir.path() + "/out.h264";
  {
    std::lock_guard<std::mutex> l(seen_.m);
    ASSERT_TRUE(qivtest::writeFile(h264, seen_.video));
  }
  EXPECT_EQ(PictureMd5(h264, "-f h264"), PictureMd5(Clip()));
  std::string alaw = ReadAll("ffmpeg -v error -i '" + Clip() + "' -map 0:a:0 -c copy -f alaw - 2>/dev/null");
  std::lock_guard<std::mutex> l(seen_.m);
  ASSERT_FALSE(seen_.audio.empty());
  EXPECT_EQ(alaw.compare(0, seen_.audio.size(), seen_.audio), 0) << "G.711 bytes differ from the source";
}

TEST_F(RelayStream, PlaybackCompletesOnceAfterTheQueueDrained) {
  long port = OpenRelay("vod", SM_STREAME_FILE);
  ASSERT_GT(port, 0);
  EXPECT_TRUE(seen_.Wait([&] { return seen_.displayed_at_complete >= 0; }));
  EXPECT_GT(Quex_Stream_GetDuration(port), 1900.0);
  // The relay sent everything at once: the end comes when the pictures were shown, not when it was announced.
  EXPECT_GE(seen_.displayed_at_complete, 15);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a second event would come within a round or two
  EXPECT_EQ(seen_.Count(EVENT_VOD_COMPLETE), 1);
  EXPECT_TRUE(Quex_Stream_Close(port));
}

// A relay that stalls before the record's last five pictures: playing runs
// dry and pauses for more, and fewer come than a resume waits for. The end
// the relay announces then plays out what is queued, and the end comes.
TEST_F(RelayStream, PlaybackThatRanDryBeforeItsLastPicturesPlaysThemOutAndCompletes) {
  ASSERT_TRUE(SetModel("{" + RelayMember(R"("stall_before_end_ms": 1500)") + "}"));
  std::vector<std::string> source = PictureMd5(Clip());
  ASSERT_EQ(source.size(), 20u);
  long port = OpenRelay("slowvod", SM_STREAME_FILE);
  ASSERT_GT(port, 0);
  EXPECT_TRUE(seen_.Wait([&] { return seen_.displayed_at_complete >= 0; }, 30000)) << "the end never came";
  EXPECT_GE(seen_.Count(EVENT_BUFFER_EMPTY_FOR_MOMENT), 1) << "the stall did not run playing dry";
  {
    std::lock_guard<std::mutex> l(seen_.m);
    ASSERT_GT(seen_.displayed_at_complete, 0);
    EXPECT_EQ(seen_.pictures[seen_.displayed_at_complete - 1], source.back()) << "the last picture was not shown";
  }
  EXPECT_EQ(seen_.Count(EVENT_VOD_COMPLETE), 1);
  EXPECT_TRUE(Quex_Stream_Close(port));
}

TEST_F(RelayStream, StalledLiveRelayReportsOneStreamErrorAndReopens) {
  ASSERT_TRUE(SetModel(R"({"iot": {"relayStream": "stall"}})"));
  size_t reopened = CountInLog("rtmp reopen ok");
  long port = RealPlay();
  ASSERT_GT(port, 0);
  // Eight seconds without a message: broken, reported once, opened again (an
  // address query over HTTPS and a relay connect, which a sanitizer on a
  // loaded machine may take many seconds for).
  EXPECT_TRUE(seen_.Wait([&] { return CountInLog("rtmp reopen ok") > reopened; }, kStallThenReopenMs));
  EXPECT_EQ(seen_.Count(EVENT_STREAM_ERROR), 1);
  EXPECT_EQ(seen_.Count(EVENT_RTMP_CONNECT_OK), 1);
  // The next break meets a refusal of the cloud: the session gives up without further events.
  ASSERT_TRUE(SetModel(
      R"({"behaviour": {"iot_gateway": {"/vision/customer/stream/query": {"code": 401, "message": "expired"}}}})"));
  size_t refused = CountInLog("!rtmp Auth Error");
  EXPECT_TRUE(seen_.Wait([&] { return CountInLog("!rtmp Auth Error") > refused; }, kStallThenReopenMs));
  EXPECT_TRUE(seen_.Wait([&] { return CountInLog("port=" + std::to_string(port) + ", receive thread exit") > 0; }, 15000));
  size_t events = seen_.Count(EVENT_STREAM_ERROR) + seen_.Count(EVENT_NEED_REOPEN);
  EXPECT_EQ(seen_.Count(EVENT_STREAM_ERROR), 2) << "a successful reopen allows one more report";
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // a reopen round would come within a second
  EXPECT_EQ(seen_.Count(EVENT_STREAM_ERROR) + seen_.Count(EVENT_NEED_REOPEN), events);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(Quex_Stream_Close(port));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, kCloseWaitedOutTheRelay);
}

TEST_F(RelayStream, ClosedFromItsOwnEventCallbackAndWhileConnecting) {
  {
    std::lock_guard<std::mutex> l(seen_.m);
    seen_.close_on_event = EVENT_RECV_FIRST_KEY_FRAME;
  }
  long port = RealPlay();
  ASSERT_GT(port, 0);
  EXPECT_TRUE(seen_.Wait([&] { return seen_.CountLocked(EVENT_RECV_FIRST_KEY_FRAME) > 0; }));
  // Asked without the test's lock: the log sink takes that lock, and the
  // module may log while it holds its own.
  const auto ended = std::chrono::steady_clock::now() + qivtest::giveUp();
  while (CStreamMdl::Instance()->UnitCount() != 0 && std::chrono::steady_clock::now() < ended)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(CStreamMdl::Instance()->UnitCount(), 0u);
  {
    std::lock_guard<std::mutex> l(seen_.m);  // other sessions' threads read it
    seen_.close_on_event = -1;
  }

  // A relay that accepts and never answers: Close and Exit do not wait out the connect time-out.
  ASSERT_TRUE(SetModel(R"({"relay": {"silent": true, "session_limit": 20}})"));
  const auto asked = std::chrono::steady_clock::now();
  long ports[3] = {RealPlay(), RealPlay(), RealPlay()};
  for (long p : ports) ASSERT_GT(p, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let them reach the handshake
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(Quex_Stream_Close(ports[0]));
  EXPECT_EQ(Quex_Stream_Exit(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, kCloseWaitedOutTheRelay);
  EXPECT_EQ(CStreamMdl::Instance()->UnitCount(), 0u);
  // A session whose connect time-out passed before the close came (a loaded
  // machine can take that long over three opens) failed rightly.
  if (t0 - asked < kCloseWaitedOutTheRelay - std::chrono::seconds(1))
    EXPECT_EQ(seen_.Count(EVENT_DISCONNECT), 0) << "a close is not a failure";
  else
    std::printf("the close came %lld ms after the opens: past the connect time-out, failures not counted\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(t0 - asked).count()));
  ASSERT_EQ(Quex_Stream_Init(), 0);
  EXPECT_GT(RealPlay(), ports[2]);
}

// A reopen asked from the session's own event callback (on its receive
// thread, which cannot start itself again) is carried out once the callback
// returned: the session's pictures come back, it does not freeze untold.
TEST_F(RelayStream, ReopenFromItsOwnEventCallbackBringsItsPicturesBack) {
  {
    std::lock_guard<std::mutex> l(seen_.m);
    seen_.reopen_on_event = EVENT_RECV_FIRST_KEY_FRAME;
  }
  long port = RealPlay();
  ASSERT_GT(port, 0);
  // The reopened session connects again: its first key frame once more, and
  // pictures after the reopen.
  EXPECT_TRUE(seen_.Wait(
      [&] {
        return seen_.CountLocked(EVENT_RECV_FIRST_KEY_FRAME) >= 2 &&
               seen_.pictures.size() >= seen_.pictures_at_reopen + 10;
      },
      qivtest::giveUpMs()));
  EXPECT_EQ(CStreamMdl::Instance()->UnitCount(), 1u);
  EXPECT_TRUE(Quex_Stream_Close(port));
  EXPECT_EQ(CStreamMdl::Instance()->UnitCount(), 0u);
  EXPECT_EQ(seen_.Count(EVENT_DISCONNECT), 0) << "a close is not a failure";
}

// Stop, a reopen or a close of a session joins one of its threads; its
// display or event callback on that thread calls a stream function of the
// session meanwhile. Neither waits for the other, fifty times over.
TEST_F(RelayStream, CallbacksThatCallInWhileStopReopenOrCloseJoinTheirThread) {
  std::string url = "rtmp://127.0.0.1:" + std::to_string(g_cloud->port("relay")) + "/live/live";
  enum Op { kStop, kReopen, kClose };
  const char* names[] = {"Stop", "ReOpen", "Close"};
  for (int round = 0; round < 50; ++round) {
    const Op op = static_cast<Op>(round % 3);
    SCOPED_TRACE("round " + std::to_string(round) + ", " + names[op]);
    _RtmpConfig c;
    memset(&c, 0, sizeof c);
    c.relayUrl = &url[0];
    {
      // A stop or close joins the render thread (display callback), a reopen
      // the receive thread (its connect event).
      std::lock_guard<std::mutex> l(g_call_in.m);
      g_call_in.port = -1;
      g_call_in.event = op == kReopen ? EVENT_RTMP_CONNECT_OK : -1;
      g_call_in.entered = g_call_in.go = g_call_in.returned = false;
    }
    long port = 0;
    {
      // Armed before the session can raise anything: its port is the next.
      std::lock_guard<std::mutex> l(g_call_in.m);
      port = Quex_Stream_Open(&c, 0, SM_STREAME_REALTIME, nullptr);
      g_call_in.port = port;
    }
    ASSERT_GT(port, 0);
    {
      std::unique_lock<std::mutex> l(g_call_in.m);
      ASSERT_TRUE(g_call_in.cv.wait_for(l, qivtest::giveUp(), [] { return g_call_in.entered; }));
      g_call_in.go = true;
      g_call_in.cv.notify_all();
    }
    qivtest::returnsOrEnd(std::string(names[op]) + " in round " + std::to_string(round), [&] {
      if (op == kStop)
        CStreamMdl::Instance()->Stop(port);  // what the close of a pre-connected camera does
      else if (op == kReopen)
        Quex_Stream_P2P_ReOpen(port, nullptr, &c);
      else
        Quex_Stream_Close(port);
    });
    {
      std::unique_lock<std::mutex> l(g_call_in.m);
      EXPECT_TRUE(g_call_in.cv.wait_for(l, qivtest::giveUp(), [] { return g_call_in.returned; }));
      g_call_in.port = 0;
    }
    if (op != kClose) qivtest::returnsOrEnd("Close", [&] { Quex_Stream_Close(port); });
  }
  EXPECT_EQ(CStreamMdl::Instance()->UnitCount(), 0u);
}

TEST_F(RelayStream, RelayThatGoesAwayAndComesBackIsReopenedAndResumesAtAKeyFrame) {
  // Down for 2.5 s and, however slowly a loaded machine gets to the first
  // attempt, until one attempt has met it away.
  ASSERT_TRUE(SetRelay("drop", R"("drop_after": 1.5, "down_for": 2.5, "down_refusals": 1)"));
  Quex_Stream_SetStreamCallBack(&OnStream, 1);
  size_t reopened = CountInLog("rtmp reopen ok"), queries = LiveQueries();
  size_t dropped = RelayNoted("\"dropped\""), refused = RelayNoted("\"refused\"");
  long port = RealPlay();
  ASSERT_GT(port, 0);
  EXPECT_TRUE(seen_.Wait([&] { return CountInLog("rtmp reopen ok") > reopened; }, 15000));
  // The camera is picked up in the middle of a group of pictures (time
  // stamps from 100000 on): nothing is handed on before its next key frame.
  auto back = [&] {
    for (auto& f : seen_.frames)
      if (f.first >= 100000) return true;
    return false;
  };
  ASSERT_TRUE(seen_.Wait(back, 5000));
  ASSERT_TRUE(seen_.Wait([&] { return seen_.frames.back().first >= 101500; }, 5000));
  {
    std::lock_guard<std::mutex> l(seen_.m);
    auto it = std::find_if(seen_.frames.begin(), seen_.frames.end(), [](const std::pair<long, bool>& f) {
      return f.first >= 100000;
    });
    ASSERT_NE(it, seen_.frames.end());
    ASSERT_NE(it, seen_.frames.begin());
    EXPECT_TRUE(it->second) << "first frame after the reopen at " << it->first << " is not a key frame";
    EXPECT_GE(it->first, 101000);
    EXPECT_TRUE(std::prev(it)->first < 100000 && std::prev(it)->first > 1000) << "frames flowed before the drop";
  }
  EXPECT_EQ(seen_.Count(EVENT_STREAM_ERROR), 1);
  EXPECT_EQ(seen_.Count(EVENT_NEED_REOPEN), 0);
  EXPECT_EQ(seen_.Count(EVENT_RTMP_CONNECT_OK), 1);
  EXPECT_EQ(seen_.Count(EVENT_DISCONNECT), 0);
  EXPECT_EQ(RelayNoted("\"dropped\""), dropped + 1);
  EXPECT_GE(RelayNoted("\"refused\""), refused + 1) << "no attempt met the relay while it was away";
  EXPECT_GE(LiveQueries(), queries + 2) << "the reopen asks the cloud for the live address again";
  EXPECT_EQ(CStreamMdl::Instance()->UnitCount(), 1u);
  EXPECT_TRUE(Quex_Stream_Close(port));
}

// A relay that never comes back: at most ten attempts, then the session's
// thread ends by itself; events by the reopen budget the session was opened with.
TEST_F(RelayStream, RelayThatNeverComesBackEndsAfterTenAttemptsWithEventsByBudget) {
  Quex_SetSetting("stream.relay_retry_ms", "100");
  struct Case {
    int budget;
    std::vector<long> events;
  } cases[] = {{0, {EVENT_STREAM_ERROR}},
               {3, {EVENT_NEED_REOPEN, EVENT_NEED_REOPEN, EVENT_NEED_REOPEN, EVENT_STREAM_ERROR}}};
  std::string url = "rtmp://127.0.0.1:" + std::to_string(g_cloud->port("relay")) + "/live/drop?token=relay";
  unsigned char key[16], iv[16];
  for (int i = 0; i < 16; ++i) key[i] = static_cast<unsigned char>(i), iv[i] = static_cast<unsigned char>(16 + i);
  for (const Case& c : cases) {
    SCOPED_TRACE("budget " + std::to_string(c.budget));
    ASSERT_TRUE(SetRelay("drop", R"("drop_after": 1.0, "down_for": 3600)"));
    {
      std::lock_guard<std::mutex> l(seen_.m);
      seen_.events.clear();
    }
    size_t gave_up = CountInLog("rtmp reopen count is 10, exit"), refused = RelayNoted("\"refused\"");
    long port;
    if (c.budget == 0) {
      port = RealPlay();
    } else {
      _RtmpConfig r;
      memset(&r, 0, sizeof r);
      r.relayUrl = &url[0];
      r.bEncrypt = true;
      r.key = reinterpret_cast<char*>(key);
      r.iv = reinterpret_cast<char*>(iv);
      std::string id = "cam-1";
      port = Quex_Stream_P2P_Open(nullptr, &r, c.budget, &id[0], SM_STREAME_REALTIME, nullptr);
    }
    ASSERT_GT(port, 0);
    // Ten attempts, each with a live query: generous under a sanitizer on a loaded machine.
    EXPECT_TRUE(seen_.Wait([&] { return CountInLog("rtmp reopen count is 10, exit") > gave_up; }, 90000));
    EXPECT_TRUE(
        seen_.Wait([&] { return CountInLog("port=" + std::to_string(port) + ", receive thread exit") > 0; }, 3000));
    EXPECT_EQ(RelayNoted("\"refused\"") - refused, 10u) << "attempts";
    EXPECT_EQ(EventCodes(), c.events);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(Quex_Stream_Close(port));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, kCloseWaitedOutTheRelay);
    EXPECT_EQ(EventCodes(), c.events) << "nothing more after the close";
  }
}

// Malformed tags from a relay that stays connected: each is dropped with its
// log line, the pictures after them are the source's again, and no error is raised.
TEST_F(RelayStream, MalformedTagsAreDroppedAndPicturesResumeWithTheNextValidHeader) {
  ASSERT_TRUE(SetRelay("garbage", ""));
  std::vector<std::string> source = PictureMd5(Clip());
  ASSERT_EQ(source.size(), 20u);
  const char* lines[] = {"nal len is too big",
                         "padding=0 is out of range",
                         "padding=17 is out of range",
                         "H264 sps length=0 is out of range",
                         "H264 sps length=128 is out of range",
                         "H264 sps length=300 is past the tag",
                         "audio tag of 1 bytes dropped",
                         "is not whole blocks"};
  size_t sps300 = RelayNoted("\"label\": \"sps_300\"");
  std::vector<size_t> before;
  for (const char* l : lines) before.push_back(CountInLog(l));
  long port = RealPlay();
  ASSERT_GT(port, 0);
  // The last pictures of the clip come only with its second run, after the garbage.
  EXPECT_TRUE(seen_.Wait([&] { return std::count(seen_.pictures.begin(), seen_.pictures.end(), source[19]) > 0; },
                         20000));
  for (size_t i = 0; i < before.size(); ++i) EXPECT_GT(CountInLog(lines[i]), before[i]) << lines[i];
  EXPECT_EQ(RelayNoted("\"label\": \"sps_300\""), sps300 + 1);
  {
    std::lock_guard<std::mutex> l(seen_.m);
    EXPECT_GE(seen_.pictures.size(), 20u);
    for (const std::string& p : seen_.pictures)
      EXPECT_NE(std::find(source.begin(), source.end(), p), source.end()) << "a picture that is not in the source";
  }
  EXPECT_EQ(seen_.Count(EVENT_STREAM_ERROR), 0);
  EXPECT_EQ(seen_.Count(EVENT_DISCONNECT), 0);
  EXPECT_TRUE(Quex_Stream_Close(port));
}

// Random bytes where chunks belong, then the relay hangs up: the connection
// is torn down and reopened, each time, without a crash.
TEST_F(RelayStream, RandomBytesInPlaceOfChunksTearTheRelayDownAndItIsReopened) {
  Quex_SetSetting("stream.relay_retry_ms", "100");
  ASSERT_TRUE(SetRelay("junk", R"("junk_bytes": 3000)"));
  size_t reopened = CountInLog("rtmp reopen ok"), junk = RelayNoted("\"junk\"");
  long port = RealPlay();
  ASSERT_GT(port, 0);
  // Five connections got their random bytes (the relay notes each), four of them after a reopen.
  EXPECT_TRUE(seen_.Wait(
      [&] { return CountInLog("rtmp reopen ok") >= reopened + 4 && RelayNoted("\"junk\"") >= junk + 5; }, 20000));
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(Quex_Stream_Close(port));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, kCloseWaitedOutTheRelay);
  EXPECT_EQ(seen_.Count(EVENT_RTMP_CONNECT_OK), 1);
  EXPECT_GE(seen_.Count(EVENT_STREAM_ERROR), 1);
  EXPECT_EQ(seen_.Count(EVENT_DISCONNECT), 0);
}

// Memory-card playback end to end: the relay is paused and resumed by the
// play queue, a seek goes back, a speed asked for while paused comes with
// the resume, fast speeds get key frames only, and the end comes once.
TEST_F(RelayStream, CardPlaybackFlowControlSeekPauseAndSpeedsThenCompletesOnce) {
  // The relay sends as fast as the session reads, so only flow control holds
  // it back (a relay slowed by the machine's load to fewer pictures a second
  // than playing takes would never fill the queue), and it holds its end back
  // until the last step: at key frames only it runs through the rest of the
  // clip within a few rounds, and a step the load delays must not find the
  // playback over already.
  ASSERT_TRUE(SetModel(R"({"iot": {"relayStream": "encslow", "vodStream": "card"}, )" +
                       RelayMember(R"("card_rate": 0, "card_hold_end": true)") + "}"));
  std::vector<std::string> source = PictureMd5(g_cloud->stateDir() + "/relay_clip_card.flv");
  ASSERT_EQ(source.size(), 400u);
  ASSERT_EQ(std::set<std::string>(source.begin(), source.end()).size(), 400u) << "pictures of the clip must differ";
  auto index = [&](const std::string& md5) {
    return static_cast<int>(std::find(source.begin(), source.end(), md5) - source.begin());
  };
  const size_t from = g_cloud->requestLog("relay").size();
  auto relay = [&](const std::string& name) {
    std::vector<std::string> v;
    std::istringstream in(g_cloud->requestLog("relay").substr(from));
    for (std::string line; std::getline(in, line);)
      if (line.find(name) != std::string::npos) v.push_back(line);
    return v;
  };
  std::string id = "cam-1";
  long port = Quex_Stream_LocalVod(&id[0], 1000, 9000, 0, 0, nullptr);
  ASSERT_GT(port, 0);

  // Deadlines here are for progress only: a loaded machine under a
  // sanitizer may show a few pictures a second.
  // Flow control: paused at 150 queued pictures, resumed once 50 are left.
  EXPECT_TRUE(seen_.Wait([&] { return relay("\"name\": \"pause\"").size() >= 2; }, 60000));
  std::vector<std::string> pauses = relay("\"name\": \"pause\"");
  ASSERT_GE(pauses.size(), 2u);
  EXPECT_NE(pauses[0].find("[null, true"), std::string::npos) << pauses[0];
  EXPECT_NE(pauses[1].find("[null, false"), std::string::npos) << pauses[1];
  EXPECT_EQ(Quex_Stream_GetDuration(port), 8000.0);

  // Back to one second in: the next picture of the target region is its key frame.
  size_t at_seek;
  {
    std::lock_guard<std::mutex> l(seen_.m);
    at_seek = seen_.pictures.size();
  }
  EXPECT_TRUE(Quex_Stream_Seek(port, 1000));
  EXPECT_TRUE(seen_.Wait([&] { return seen_.CountLocked(EVENT_SEEK_COMPLETE) > 0; }, 60000));
  auto shown = [&](int i) {
    for (size_t k = at_seek; k < seen_.pictures.size(); ++k)
      if (index(seen_.pictures[k]) == i) return true;
    return false;
  };
  EXPECT_TRUE(seen_.Wait([&] { return shown(60); }, 60000));
  {
    std::lock_guard<std::mutex> l(seen_.m);
    size_t k = at_seek;
    while (k < seen_.pictures.size() && index(seen_.pictures[k]) != 50) {
      EXPECT_GE(index(seen_.pictures[k]), 50) << "a picture from before the target after the seek";
      ++k;
    }
    ASSERT_LT(k, seen_.pictures.size()) << "the target's key frame was not shown";
    for (int last = 50; k < seen_.pictures.size(); ++k) {
      EXPECT_GE(index(seen_.pictures[k]), last);
      last = index(seen_.pictures[k]);
    }
  }
  std::vector<std::string> seeks = relay("\"name\": \"seek\"");
  ASSERT_EQ(seeks.size(), 1u);
  EXPECT_NE(seeks[0].find("[null, 1000.0]"), std::string::npos) << seeks[0];

  // A speed asked for while paused is sent when playing resumes.
  size_t kept = CountInLog("speed 5 kept for the resume");
  EXPECT_TRUE(Quex_Stream_Pause(port, true));
  EXPECT_TRUE(Quex_Stream_SetSpeed(port, PlaybackSpeed_FAST1));
  EXPECT_EQ(CountInLog("speed 5 kept for the resume"), kept + 1);
  EXPECT_TRUE(Quex_Stream_Pause(port, false));
  EXPECT_TRUE(Quex_Stream_SetSpeed(port, PlaybackSpeed_FAST2));
  // Back to every picture from key frames only: a seek to where the picture is.
  EXPECT_TRUE(seen_.Wait([&] { return relay("\"play_param\"").size() >= 2; }, 30000));
  EXPECT_TRUE(Quex_Stream_SetSpeed(port, PlaybackSpeed_NORMAL));
  EXPECT_TRUE(seen_.Wait([&] { return seen_.CountLocked(EVENT_SEEK_COMPLETE) >= 2; }, 60000));
  seeks = relay("\"name\": \"seek\"");
  ASSERT_EQ(seeks.size(), 2u);
  EXPECT_EQ(seeks[1].find("[null, 1000.0]"), std::string::npos) << "the second seek goes to the current time";
  ASSERT_TRUE(SetModel(R"({)" + RelayMember(R"("card_rate": 0)") + "}"));  // the end may come
  EXPECT_TRUE(Quex_Stream_SetSpeed(port, PlaybackSpeed_FAST4));
  EXPECT_TRUE(seen_.Wait([&] { return seen_.displayed_at_complete >= 0; }, 60000));
  std::vector<std::string> params = relay("\"play_param\"");
  ASSERT_EQ(params.size(), 4u);
  const char* want[] = {R"({"onlyKeyFrame": false, "speed": 2.0})", R"({"onlyKeyFrame": true, "speed": 4.0})",
                        R"({"onlyKeyFrame": false, "speed": 1.0})", R"({"onlyKeyFrame": true, "speed": 16.0})"};
  for (int i = 0; i < 4; ++i) EXPECT_NE(params[i].find(want[i]), std::string::npos) << params[i];
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a second event would come within a round or two
  EXPECT_EQ(seen_.Count(EVENT_VOD_COMPLETE), 1);
  EXPECT_EQ(seen_.Count(EVENT_SEEK_COMPLETE), 2);
  EXPECT_EQ(seen_.Count(EVENT_STREAM_ERROR), 0);
  // The end is told once the queue is empty: its last picture may still be
  // on its way to the screen then.
  EXPECT_TRUE(seen_.Wait([&] { return !seen_.pictures.empty() && index(seen_.pictures.back()) == 375; }, 60000));
  {
    // From 4x on only key frames came: the last pictures are key pictures, the clip's last one among them.
    std::lock_guard<std::mutex> l(seen_.m);
    std::vector<int> last;
    for (int k = static_cast<int>(seen_.pictures.size()) - 1; k >= 0 && last.size() < 3; --k) {
      int i = index(seen_.pictures[k]);
      if (last.empty() || last.back() != i) last.push_back(i);
    }
    ASSERT_EQ(last.size(), 3u);
    EXPECT_EQ(last[0], 375);
    for (int i : last) EXPECT_EQ(i % 25, 0) << "picture " << i << " is not a key picture";
  }
  EXPECT_TRUE(Quex_Stream_Close(port));
}

// H.265 over an encrypted live relay: the configuration record's parameter
// sets go in front of each key frame, and the pictures are ffmpeg's.
TEST_F(RelayStream, LiveViewOfAnHevcRelayShowsTheSourcePictures) {
  ASSERT_TRUE(SetRelay("hevc", ""));
  std::vector<std::string> source = PictureMd5(g_cloud->stateDir() + "/relay_clip_hevc.hevc", "-f hevc");
  ASSERT_EQ(source.size(), 20u);
  size_t sets = CountInLog("H265 vps=");
  long port = RealPlay();
  ASSERT_GT(port, 0);
  EXPECT_TRUE(seen_.Wait([&] { return seen_.pictures.size() >= 15; }));
  EXPECT_TRUE(Quex_Stream_Close(port));
  EXPECT_EQ(CountInLog("H265 vps="), sets + 1);
  std::lock_guard<std::mutex> l(seen_.m);
  size_t at = 0;
  for (const std::string& p : seen_.pictures) {
    while (at < source.size() && source[at] != p) ++at;
    ASSERT_LT(at, source.size()) << "a picture that is not in the source";
    ++at;
  }
}

// A camera that changes its picture size on the way: each size is announced
// once, and the announcement ends a running recording, whose file is whole
// and holds the old size only. The camera writes its parameter sets in
// front of every key frame; "switchhdr" also sends a new sequence header.
TEST_F(RelayStream, PictureSizeChangeIsAnnouncedAndEndsARunningRecordingWithAWholeFile) {
  for (const char* stream : {"switch", "switchhdr"}) {
    {
      std::lock_guard<std::mutex> l(seen_.m);
      seen_.sizes.clear();
      seen_.picture_sizes.clear();
    }
    qivtest::TempDir dir;
    const std::string file = dir.file("rec.mp4");
    long port = OpenRelay(stream, SM_STREAME_REALTIME);
    ASSERT_GT(port, 0) << stream;
    ASSERT_TRUE(seen_.Wait([&] { return !seen_.sizes.empty() && !seen_.picture_sizes.empty(); }, 60000)) << stream;
    ASSERT_TRUE(Quex_Stream_StartConvMp4(port, file.c_str())) << stream;
    EXPECT_TRUE(seen_.Wait([&] {
      return seen_.sizes.size() >= 2 && !seen_.picture_sizes.empty() && seen_.picture_sizes.back().first == 1280;
    }, 60000)) << stream;
    Quex_Stream_StopConvMp4(port);  // ended by the change already
    EXPECT_TRUE(Quex_Stream_Close(port));
    {
      std::lock_guard<std::mutex> l(seen_.m);
      EXPECT_EQ(seen_.sizes, (std::vector<std::string>{"640x360", "1280x720"})) << stream;
    }
    // One whole file of one size (the old one, unless the machine was so slow
    // that the recording began at the first key frame of the new size): it
    // probes, and every picture decodes.
    std::string probe = ReadAll("ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                                "stream=width,height,nb_read_frames -of csv=p=0 '" + file + "' 2>&1");
    const size_t size_end = probe.find(',', probe.find(',') + 1);
    ASSERT_NE(size_end, std::string::npos) << stream << ": " << probe;
    const std::string size = probe.substr(0, size_end);
    EXPECT_TRUE(size == "640,360" || size == "1280,720") << stream << ": " << probe;
    EXPECT_GE(atoi(probe.c_str() + size_end + 1), 1) << stream << ": " << probe;
    EXPECT_EQ(ReadAll("ffmpeg -v error -i '" + file + "' -f null - 2>&1"), "") << stream;
  }
}

// AAC from the relay is decoded to the source's sound.
TEST_F(RelayStream, AacSoundOfARelayPlaybackIsTheSourceSound) {
  long port = OpenRelay("aac", SM_STREAME_FILE);
  ASSERT_GT(port, 0);
  Quex_Stream_PlaySound(port);
  EXPECT_TRUE(seen_.Wait([&] { return seen_.pcm.size() >= 6400; }));
  EXPECT_TRUE(Quex_Stream_Close(port));
  std::string ref = ReadAll("ffmpeg -v error -i '" + g_cloud->stateDir() +
                            "/relay_clip_aac.flv' -map 0:a:0 -f s16le -ac 1 -ar 16000 - 2>/dev/null");
  std::lock_guard<std::mutex> l(seen_.m);
  ASSERT_GE(seen_.pcm.size(), 6400u);
  EXPECT_NE(ref.find(seen_.pcm.substr(3200, 3200)), std::string::npos) << "sound differs from the source";
}

// A recording made during memory-card playback. The relay sends ahead of the
// pictures shown (flow control lets the queue hold up to 150 pictures, three
// seconds of the card clip), and the sound comes with what it sends; yet the
// file's sound starts with its first picture and ends with its last, and
// the file lasts as long as the time stamps of its pictures span.
TEST_F(RelayStream, RecordingOfACardPlaybackKeepsItsSoundWithItsPictures) {
  ASSERT_TRUE(SetModel(R"({"iot": {"relayStream": "encslow", "vodStream": "card"}, )" +
                       RelayMember(R"("card_rate": 0, "card_hold_end": true)") + "}"));
  const size_t from = g_cloud->requestLog("relay").size();
  auto paused = [&] {
    return g_cloud->requestLog("relay").substr(from).find("\"name\": \"pause\"") != std::string::npos;
  };
  qivtest::TempDir dir;
  const std::string file = dir.file("card.mp4");
  std::string id = "cam-1";
  long port = Quex_Stream_LocalVod(&id[0], 1000, 9000, 0, 0, nullptr);
  ASSERT_GT(port, 0);
  // The queue is full (the relay was paused) and pictures are shown.
  ASSERT_TRUE(seen_.Wait([&] { return seen_.last_picture_ts >= 0 && paused(); }, 0));
  long long start_ts;
  {
    std::lock_guard<std::mutex> l(seen_.m);
    start_ts = seen_.last_picture_ts;
  }
  ASSERT_TRUE(Quex_Stream_StartConvMp4(port, file.c_str()));
  // About four seconds of the clip recorded (by its time stamps;
  // a loaded machine may take longer).
  EXPECT_TRUE(seen_.Wait([&] { return seen_.last_picture_ts >= start_ts + 4000; }, 0));
  // Paused, nothing more is decoded or recorded: the recording's span is final.
  EXPECT_TRUE(Quex_Stream_Pause(port, true));
  const long span_ms = Quex_Stream_GetCurMp4Duration(port);
  EXPECT_GE(span_ms, 3000);
  EXPECT_TRUE(Quex_Stream_StopConvMp4(port));
  EXPECT_TRUE(Quex_Stream_Close(port));

  // Per stream its type, start and duration, then the file's duration.
  std::string probe = ReadAll("ffprobe -v error -show_entries stream=codec_type,start_time,duration:format=duration "
                              "-of default '" + file + "' 2>&1");
  std::map<std::string, double> v;  // video_start_time, audio_duration, format_duration ...
  std::string kind;
  std::istringstream in(probe);
  for (std::string line; std::getline(in, line);) {
    const size_t eq = line.find('=');
    if (line == "[FORMAT]") kind = "format";
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), val = line.substr(eq + 1);
    if (key == "codec_type")
      kind = val;
    else if (val != "N/A")
      v[kind + "_" + key] = atof(val.c_str());
  }
  ASSERT_TRUE(v.count("video_start_time") && v.count("audio_start_time") && v.count("audio_duration")) << probe;
  EXPECT_NEAR(v["video_start_time"], 0.0, 0.001) << probe;
  EXPECT_NEAR(v["audio_start_time"], v["video_start_time"], 0.3) << probe;
  EXPECT_NEAR(v["audio_start_time"] + v["audio_duration"], v["video_start_time"] + v["video_duration"], 0.5) << probe;
  EXPECT_NEAR(v["format_duration"], span_ms / 1000.0, 0.5) << probe << "span " << span_ms << " ms";
}

// Exit with two sessions playing and one waiting for its stream to start:
// it returns at once, every port is gone, and the module starts again.
TEST_F(RelayStream, ExitWithSessionsPlayingAndOneWaitingForItsStream) {
  std::string url = "rtmp://127.0.0.1:" + std::to_string(g_cloud->port("relay")) + "/live/hang?token=relay";
  _RtmpConfig r;
  memset(&r, 0, sizeof r);
  r.relayUrl = &url[0];
  size_t hangs = RelayNoted("\"hang\"");
  long ports[3] = {RealPlay(), RealPlay(), Quex_Stream_Open(&r, 0, SM_STREAME_REALTIME, nullptr)};
  for (long p : ports) ASSERT_GT(p, 0);
  EXPECT_TRUE(seen_.Wait([&] { return seen_.pictures.size() >= 10 && RelayNoted("\"hang\"") > hangs; }));
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(Quex_Stream_Exit(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, kCloseWaitedOutTheRelay);
  EXPECT_EQ(CStreamMdl::Instance()->UnitCount(), 0u);
  // The play handles' frame blocks are not kept past the exit.
  EXPECT_EQ(CFrameBlockStore::Shared().stats().spare, 0u);
  for (long p : ports) EXPECT_EQ(Quex_Stream_GetDuration(p), 0.0);
  EXPECT_EQ(seen_.Count(EVENT_RTMP_CONNECT_OK), 2);
  EXPECT_EQ(seen_.Count(EVENT_DISCONNECT), 0) << "an exit is not a failure";
  ASSERT_EQ(Quex_Stream_Init(), 0);
  long next = RealPlay();
  EXPECT_GT(next, ports[2]);
  EXPECT_TRUE(seen_.Wait([&] { return seen_.CountLocked(EVENT_RTMP_CONNECT_OK) == 3; }));
  EXPECT_TRUE(Quex_Stream_Close(next));
}

// With a stream callback the application's pause pauses the relay itself.
TEST_F(RelayStream, CardPlaybackWithAStreamCallbackPausesTheRelay) {
  ASSERT_TRUE(SetModel(R"({"iot": {"relayStream": "encslow", "vodStream": "card"}})"));
  Quex_Stream_SetStreamCallBack(&OnStream, 1);
  const size_t from = g_cloud->requestLog("relay").size();
  auto pauses = [&] {
    std::vector<std::string> v;
    std::istringstream in(g_cloud->requestLog("relay").substr(from));
    for (std::string line; std::getline(in, line);)
      if (line.find("\"name\": \"pause\"") != std::string::npos) v.push_back(line);
    return v;
  };
  std::string id = "cam-1";
  long port = Quex_Stream_LocalVod(&id[0], 1000, 9000, 0, 0, nullptr);
  ASSERT_GT(port, 0);
  EXPECT_TRUE(seen_.Wait([&] { return seen_.video_frames >= 10; }));
  EXPECT_TRUE(pauses().empty()) << "no flow control towards a stream callback";
  EXPECT_TRUE(Quex_Stream_Pause(port, true));
  EXPECT_TRUE(seen_.Wait([&] { return pauses().size() >= 1; }, 5000));
  EXPECT_TRUE(Quex_Stream_Pause(port, false));
  EXPECT_TRUE(seen_.Wait([&] { return pauses().size() >= 2; }, 5000));
  std::vector<std::string> p = pauses();
  ASSERT_EQ(p.size(), 2u);
  EXPECT_NE(p[0].find("[null, true"), std::string::npos) << p[0];
  EXPECT_NE(p[1].find("[null, false"), std::string::npos) << p[1];
  int frames;
  {
    std::lock_guard<std::mutex> l(seen_.m);
    frames = seen_.video_frames;
  }
  EXPECT_TRUE(seen_.Wait([&] { return seen_.video_frames > frames + 10; }, 5000)) << "frames after the resume";
  EXPECT_TRUE(Quex_Stream_Close(port));
}

}  // namespace

// A recording asks the relay for a key frame only once the relay is open.
// Started while the relay still connects, it writes nothing on the
// connection: a command there can land in front of the hello, and the
// relay and the client then read each other's bytes out of step.
TEST_F(RelayStream, RecordingAsksTheRelayForAKeyFrameOnlyOnceItIsOpen) {
  qivtest::TempDir dir;
  const std::string kAsk = "NetStream.ForceIFrame.Start";
  auto open = [](const std::string& stream) { return OpenRelay(stream + "?token=relay", SM_STREAME_REALTIME); };
  // "hang": the relay takes connect and play but never starts the stream.
  const size_t asked = RelayNoted(kAsk), hangs = RelayNoted("\"hang\"");
  long port = open("hang");
  ASSERT_GT(port, 0);
  ASSERT_TRUE(RelayNotes([&] { return RelayNoted("\"hang\"") > hangs; }));
  // The relay notes each connection's number: this one's records count (an
  // earlier test's connection may still be noting its own).
  std::string hang;
  {
    std::istringstream in(g_cloud->requestLog("relay"));
    for (std::string line; std::getline(in, line);)
      if (line.find("\"hang\"") != std::string::npos) hang = line;
  }
  const size_t at = hang.find("\"conn\": ");
  ASSERT_NE(at, std::string::npos) << hang;
  const std::string conn = hang.substr(at, hang.find_first_of(",}", at) - at);
  auto ofHang = [&](const std::string& text) {
    std::istringstream in(g_cloud->requestLog("relay"));
    size_t n = 0;
    for (std::string line; std::getline(in, line);)
      n += line.find(text) != std::string::npos &&
           (line.find(conn + ",") != std::string::npos || line.find(conn + "}") != std::string::npos);
    return n;
  };
  Quex_Stream_StartConvMp4(port, dir.file("connecting.mp4").c_str());
  Quex_Stream_StopConvMp4(port);
  EXPECT_TRUE(Quex_Stream_Close(port));
  // The relay notes the end of the connection after all it was sent.
  ASSERT_TRUE(RelayNotes([&] { return ofHang("\"closed\"") > 0; }));
  EXPECT_EQ(ofHang(kAsk), 0u) << "asked while the relay was connecting";

  // Open: the recording's start asks.
  const int keys = seen_.Count(EVENT_RECV_FIRST_KEY_FRAME);
  port = open("live");
  ASSERT_GT(port, 0);
  ASSERT_TRUE(seen_.Wait([&] { return seen_.CountLocked(EVENT_RECV_FIRST_KEY_FRAME) > keys; }));
  EXPECT_TRUE(Quex_Stream_StartConvMp4(port, dir.file("open.mp4").c_str()));
  EXPECT_TRUE(RelayNotes([&] { return RelayNoted(kAsk) > asked; }));
  Quex_Stream_StopConvMp4(port);
  EXPECT_TRUE(Quex_Stream_Close(port));
}

// A playback speed chosen while the relay still connects is not written then
// (commands wait for the open relay) and not lost either: the relay gets it
// once it is open.
TEST_F(RelayStream, SpeedChosenWhileTheRelayConnectsGoesOutOnceItIsOpen) {
  ASSERT_TRUE(SetModel(R"({"iot": {"relayStream": "encslow", "vodStream": "card"}, )" +
                       RelayMember(R"("card_rate": 0, "card_hold_end": true, "play_start_after_ms": 2000)") + "}"));
  const std::string log = g_cloud->requestLog("relay");
  const size_t plays = Count(log, "\"name\": \"play\""), params = Count(log, "\"play_param\"");
  std::string id = "cam-1";
  long port = Quex_Stream_LocalVod(&id[0], 1000, 9000, 0, 0, nullptr);
  ASSERT_GT(port, 0);
  // The play command came: the client waits for its Play.Start.
  ASSERT_TRUE(RelayNotes([&] { return RelayNoted("\"name\": \"play\"") > plays; }));
  EXPECT_TRUE(Quex_Stream_SetSpeed(port, PlaybackSpeed_FAST2));
  EXPECT_TRUE(RelayNotes([&] { return RelayNoted("\"play_param\"") > params; }));
  std::vector<std::string> noted;
  std::istringstream in(g_cloud->requestLog("relay"));
  for (std::string line; std::getline(in, line);)
    if (line.find("\"play_param\"") != std::string::npos) noted.push_back(line);
  ASSERT_EQ(noted.size(), params + 1);
  EXPECT_NE(noted.back().find(R"({"onlyKeyFrame": true, "speed": 4.0})"), std::string::npos) << noted.back();
  EXPECT_TRUE(Quex_Stream_Close(port));
}
