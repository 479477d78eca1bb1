// Pre-connection end to end: the module thread connects an online camera
// ahead of live view over the relay emulator; live view then plays on that
// channel, peer-to-peer is added to it through the signalling emulator and
// the emulated camera, an idle channel lives on answered pings, and a camera
// whose live view is open gets no second session.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TestTime.h"
#include "CloudFixture.h"
#include "QuellixPullStream/PreConnect.h"
#include "QuellixPullStream/Quex_Stream.h"
#include "QuellixPullStream/StreamMdl.h"
#include "SdkSignIn.h"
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

// The relay member of the model: the test keys and the given extras.
std::string Relay(const std::string& extra = "") {
  return R"("relay": {"session_limit": 90, "key": "000102030405060708090a0b0c0d0e0f",
            "iv": "101112131415161718191a1b1c1d1e1f")" +
         (extra.empty() ? "" : ", " + extra) + "}";
}

// Live view from the relay (a camera streaming at its own pace); the cloud
// offers relay pre-play only.
const std::string kIot = R"("iot": {"relayStream": "encloop", "relayPrePlay": true, "p2pPrePlay": false})";

const std::string kModel = R"({"behaviour": {}, )" + kIot + ", " + Relay() + R"(,
  "camera": {"frame_interval": 0.1, "loops": 5}, "signalling": {}, "p2p": {"stun_key": "stun-key-test-0001"},
  "devices": [{"iotId": "cam-1", "productKey": "pk", "deviceName": "cam1", "nickName": "Door", "status": 1}]})";

class Env : public ::testing::Environment {
 public:
  void SetUp() override {
    qivtest::CloudFixture::Options o;
    o.services = {"iot_gateway", "relay", "signalling", "camera_peer", "stun_server"};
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

// Lines of a service's request record that contain every one of the texts.
size_t Records(const std::string& service, const std::vector<std::string>& all) {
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
size_t RelayConnections() { return Records("relay", {"\"event\": \"hello\""}); }
size_t RelayMessages(const std::string& code) { return Records("relay", {"\"name\": \"onStatus\"", code}); }
size_t PrePlayQueries() {
  return Records("iot_gateway", {"/vision/customer/stream/query", "\"enablePrePlay\": true"});
}
size_t CameraCommands(const std::string& what) { return Records("camera_peer", {"\"command\"", what}); }

bool WaitUntil(const std::function<bool()>& pred, int ms) {
  const auto end = Clock::now() + qivtest::giveUp(std::chrono::milliseconds(ms));
  for (;;) {
    if (pred()) return true;
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

struct Seen {
  std::mutex m;
  std::condition_variable cv;
  size_t pictures = 0;
  std::vector<std::pair<long, long>> events;  // port, code

  template <class F>
  bool Wait(F cond, int ms = 20000) {
    std::unique_lock<std::mutex> l(m);
    return cv.wait_for(l, qivtest::giveUp(std::chrono::milliseconds(ms)), cond);
  }
  size_t Pictures() {
    std::lock_guard<std::mutex> l(m);
    return pictures;
  }
  int Count(long port, long code) {
    std::lock_guard<std::mutex> l(m);
    int n = 0;
    for (auto& e : events) n += e.first == port && e.second == code;
    return n;
  }
};
Seen* g_seen = nullptr;

void OnDisplay(long, unsigned char*, long, long, long, long long, long long) {
  std::lock_guard<std::mutex> l(g_seen->m);
  g_seen->pictures++;
  g_seen->cv.notify_all();
}

void OnEvent(long port, long code, char*, int, long long) {
  std::lock_guard<std::mutex> l(g_seen->m);
  g_seen->events.emplace_back(port, code);
  g_seen->cv.notify_all();
}

class PreConnect : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(g_cloud && g_cloud->ok()) << (g_cloud ? g_cloud->error() : "");
    qivtest::PointSdkAtCloud(*g_cloud);
    Quex_SetSetting("p2p_loopback_only", "1");
    // A connection counts as lost only after a give-up time without answers:
    // the camera stand-in may be starved longer than the transport's own time.
    Quex_SetSetting("p2p_lost_ms", std::to_string(qivtest::giveUpMs(5000)).c_str());
    ASSERT_TRUE(SetModel(kModel));
    ASSERT_EQ(qivtest::SignInSdk(), "");
    ASSERT_EQ(Quex_Stream_Init(), 0);
    g_seen = &seen_;
    Quex_Stream_SetDisplayCallBack(&OnDisplay, 1);
    Quex_Stream_SetEventCallBack(&OnEvent, 1);
    relay_base_ = RelayConnections();
  }
  void TearDown() override {
    if (HasFailure() && getenv("QIV_TEST_LOG")) {
      std::lock_guard<std::mutex> l(g_log_mutex);
      fprintf(stderr, "%s", g_log.c_str());
    }
    Quex_Stream_Exit();
    Quex_Stream_SetDisplayCallBack(nullptr, 0);
    Quex_Stream_SetEventCallBack(nullptr, 0);
    Quex_SetSetting("stream.preconnect_silence_ms", nullptr);
    Quex_SetSetting("p2p_loopback_only", nullptr);
    Quex_SetSetting("p2p_lost_ms", nullptr);
    g_seen = nullptr;
  }
  static long RealPlay(int stream_type = 0) {
    std::string id = "cam-1";
    return Quex_Stream_RealPlay(&id[0], stream_type, nullptr);
  }
  static StreamhandleInfo Entry() {
    StreamhandleInfo e;
    e.stream_handle = 0;
    if (CStreamMdl::Instance()->PreConnectTable().GetStreamByIotId("cam-1", &e) != 0) e.stream_handle = 0;
    return e;
  }
  // Waits for the relay pre-connection of cam-1 to be open: its port.
  long WaitForRelayPreConnection() {
    long port = 0;
    EXPECT_TRUE(WaitUntil(
        [&] {
          StreamhandleInfo e = Entry();
          port = e.stream_handle;
          return port > 0 && e.rtmp_status == Status_Connecting && seen_.Count(port, EVENT_RTMP_CONNECT_OK) == 1;
        },
        20000));
    return port;
  }
  // Relay connections made since the test began.
  size_t NewRelayConnections() const { return RelayConnections() - relay_base_; }
  Seen seen_;
  size_t relay_base_ = 0;
};

// The module thread pre-connects an online camera of the device list over
// the relay; live view plays on that channel and closing it only stops playing.
TEST_F(PreConnect, RelayPreConnectionIsPlayedOnItsChannelAndKeptOnClose) {
  const std::string before = g_cloud->requestLog("relay");
  std::unique_ptr<_Stream_DeviceList> list(new _Stream_DeviceList);
  memset(list.get(), 0, sizeof(_Stream_DeviceList));
  ASSERT_TRUE(Quex_Stream_GetDeviceList(list.get()));
  ASSERT_EQ(list->total, 1);
  const long pre = WaitForRelayPreConnection();
  ASSERT_GT(pre, 0);
  StreamhandleInfo e = Entry();
  EXPECT_TRUE(e.support_rtmp_precreate);
  EXPECT_FALSE(e.support_p2p_precreate);
  EXPECT_EQ(e.p2p_status, Status_Disconnect);
  EXPECT_EQ(NewRelayConnections(), 1u);
  // On the wire: connect, the pre-connection message, then play.
  const std::string wire = g_cloud->requestLog("relay").substr(before.size());
  const size_t connect = wire.find("\"name\": \"connect\""), msg = wire.find("\"NetStream.PreConnect\""),
               play = wire.find("\"name\": \"play\"");
  ASSERT_NE(msg, std::string::npos) << wire;
  EXPECT_LT(connect, msg);
  EXPECT_LT(msg, play);
  EXPECT_NE(play, std::string::npos);
  // The camera streams to the channel, but nothing is shown before live view.
  EXPECT_TRUE(seen_.Wait([&] {
    for (auto& ev : seen_.events)
      if (ev.first == pre && ev.second == EVENT_RECV_FIRST_KEY_FRAME) return true;
    return false;
  }));
  EXPECT_EQ(seen_.Pictures(), 0u);

  const size_t resumes = Records("relay", {"\"name\": \"pause\"", "false"});
  EXPECT_EQ(RealPlay(), pre) << "live view plays on the pre-connected channel";
  EXPECT_TRUE(seen_.Wait([&] { return seen_.pictures >= 10; }));
  EXPECT_EQ(NewRelayConnections(), 1u) << "no second relay connection";
  EXPECT_GT(Records("relay", {"\"name\": \"pause\"", "false"}), resumes) << "the relay is resumed";
  EXPECT_EQ(CStreamMdl::Instance()->UnitCount(), 1u);

  // Closed: only stopped; played again on the same channel.
  const size_t pauses = Records("relay", {"\"name\": \"pause\"", "true"});
  EXPECT_TRUE(Quex_Stream_Close(pre));
  EXPECT_EQ(CStreamMdl::Instance()->UnitCount(), 1u);
  EXPECT_TRUE(WaitUntil([&] { return Records("relay", {"\"name\": \"pause\"", "true"}) > pauses; }, 5000));
  const size_t shown = seen_.Pictures();
  EXPECT_EQ(RealPlay(), pre);
  EXPECT_TRUE(seen_.Wait([&] { return seen_.pictures >= shown + 10; }));
  EXPECT_EQ(NewRelayConnections(), 1u);

  // The sub-stream is not what the relay pre-connection carries: a session of its own.
  const long sub = RealPlay(1);
  EXPECT_GT(sub, 0);
  EXPECT_NE(sub, pre);
  EXPECT_EQ(CStreamMdl::Instance()->UnitCount(), 2u);
  EXPECT_TRUE(Quex_Stream_Close(sub));
  EXPECT_EQ(CStreamMdl::Instance()->UnitCount(), 1u);
}

// Live view on a relay pre-connection of a camera that now offers
// peer-to-peer pre-play: peer-to-peer is added to the channel, takes over
// the media and the relay is let go.
TEST_F(PreConnect, PeerToPeerIsAddedToTheRelayChannelWhenLiveViewStarts) {
  ASSERT_TRUE(CStreamMdl::Instance()->AddPreConnect("cam-1"));
  const long pre = WaitForRelayPreConnection();
  ASSERT_GT(pre, 0);
  _P2PConfig none;
  memset(&none, 0, sizeof none);
  EXPECT_FALSE(Quex_Stream_PreCreateP2P(pre + 1000, &none)) << "a port without an entry";
  ASSERT_TRUE(SetModel(R"({"iot": {"relayStream": "encloop", "relayPrePlay": true, "p2pPrePlay": true}})"));
  const size_t queries = PrePlayQueries();
  const size_t starts = CameraCommands("startStreaming");

  EXPECT_EQ(RealPlay(), pre);
  EXPECT_EQ(PrePlayQueries(), queries + 1) << "live view asks whether peer-to-peer can be added";
  EXPECT_TRUE(WaitUntil([&] { return Entry().p2p_status == Status_Connected; }, 20000));
  EXPECT_TRUE(WaitUntil([&] { return CountInLog("port=" + std::to_string(pre) + ", p2p recv frame, close rtmp") > 0; },
                        20000));
  EXPECT_EQ(Entry().rtmp_status, Status_Disconnect);
  EXPECT_EQ(Entry().stream_handle, pre);
  EXPECT_GT(CameraCommands("startStreaming"), starts);
  // The switch event is handed to the callback after the session's lock is
  // dropped, so it may follow the relay's log line by a moment.
  EXPECT_TRUE(WaitUntil([&] { return seen_.Count(pre, EVENT_SWITCHTO_P2PSTREAM) > 0; }, 20000));
  EXPECT_EQ(seen_.Count(pre, EVENT_SWITCHTO_P2PSTREAM), 1);
  const size_t shown = seen_.Pictures();
  EXPECT_TRUE(seen_.Wait([&] { return seen_.pictures >= shown + 10; })) << "pictures over peer-to-peer";
  EXPECT_EQ(Quex_Stream_P2P_GetConnType(pre), 0);
  EXPECT_FALSE(Quex_Stream_PreCreateP2P(pre, &none)) << "peer-to-peer is connected already";
  EXPECT_EQ(CStreamMdl::Instance()->UnitCount(), 1u);
  EXPECT_EQ(NewRelayConnections(), 1u);
  EXPECT_TRUE(Quex_Stream_Close(pre));
  EXPECT_EQ(CStreamMdl::Instance()->UnitCount(), 1u) << "a live pre-connection stays";
}

// An idle pre-connected relay pings at each receive time-out: answered, the
// channel lives on; a relay that stays silent for the limit breaks it, and
// the channel is opened again (pre-connected once more).
TEST_F(PreConnect, IdleRelayChannelLivesOnAnsweredPingsAndBreaksWhenSilent) {
  // 4 s (receive time-out 2 s) times the scale of the give-up times, within
  // the shipped 16 s: the stand-in answers each ping within half of it, which
  // a starved machine may take seconds over.
  const int silence_ms = std::min(static_cast<int>(4000 * qivtest::timeScale()), 16000);
  Quex_SetSetting("stream.preconnect_silence_ms", std::to_string(silence_ms).c_str());
  ASSERT_TRUE(SetModel(R"({"iot": {"relayStream": "stall", "relayPrePlay": true, "p2pPrePlay": false}})"));
  const std::string broken = "rtmp pre connect, have not recv ping response or data for a long time";
  ASSERT_TRUE(CStreamMdl::Instance()->AddPreConnect("cam-1"));
  const long pre = WaitForRelayPreConnection();
  ASSERT_GT(pre, 0);
  const size_t pings = RelayMessages("NetStream.Ping.Start"), pre_msgs = RelayMessages("NetStream.PreConnect");
  // Three silences of half the limit, each ended by an answered ping.
  EXPECT_TRUE(WaitUntil([&] { return RelayMessages("NetStream.Ping.Start") >= pings + 3; }, 20000));
  EXPECT_EQ(CountInLog(broken), 0u);
  EXPECT_EQ(Entry().rtmp_status, Status_Connecting);
  EXPECT_EQ(NewRelayConnections(), 1u);

  ASSERT_TRUE(SetModel("{" + Relay(R"("answer_pings": false)") + "}"));
  EXPECT_TRUE(WaitUntil([&] { return CountInLog(broken) > 0; }, 20000));
  // Opened again, as a pre-connection, and counted as connected from then on.
  EXPECT_TRUE(WaitUntil([&] { return Entry().rtmp_status == Status_Connected; }, 20000));
  EXPECT_EQ(Entry().stream_handle, pre);
  EXPECT_GE(NewRelayConnections(), 2u);
  EXPECT_GE(RelayMessages("NetStream.PreConnect"), pre_msgs + 1);
  EXPECT_EQ(CStreamMdl::Instance()->UnitCount(), 1u);
}

// One session per camera: a camera whose live view is open, or being
// opened while the module thread asks the cloud about pre-play, gets no
// pre-connection; once live view is closed it is pre-connected again.
TEST_F(PreConnect, CameraInLiveViewGetsNoSecondSession) {
  CStreamMdl* mdl = CStreamMdl::Instance();
  const auto decisions = [] {
    return CountInLog("not pre-connected") + CountInLog("live view started meanwhile") +
           CountInLog("Quex_Stream_PreCreate AddStreamHandle");
  };
  struct Case {
    const char* name;
    bool play_first;  // live view opened before the camera is queued
  } cases[] = {{"played before the pass", true}, {"played while the pass asks the cloud", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every live query takes a second: the two queries of the second case overlap.
    ASSERT_TRUE(SetModel(c.play_first ? R"({"behaviour": {}})"
                                      : R"({"behaviour": {"iot_gateway": {"/vision/customer/stream/query": {"delay": 1.0}}}})"));
    const size_t decided = decisions(), queries = PrePlayQueries();
    long live = 0;
    if (c.play_first) {
      live = RealPlay();
      ASSERT_TRUE(mdl->AddPreConnect("cam-1"));
    } else {
      ASSERT_TRUE(mdl->AddPreConnect("cam-1"));
      ASSERT_TRUE(WaitUntil([&] { return PrePlayQueries() > queries; }, 10000));
      live = RealPlay();
    }
    ASSERT_GT(live, 0);
    ASSERT_TRUE(WaitUntil([&] { return decisions() > decided; }, 15000));
    EXPECT_EQ(mdl->UnitCount(), 1u);
    EXPECT_EQ(Entry().stream_handle, 0) << "no pre-connection entry";
    const size_t shown = seen_.Pictures();
    EXPECT_TRUE(seen_.Wait([&] { return seen_.pictures >= shown + 5; }));
    EXPECT_TRUE(Quex_Stream_Close(live));
    EXPECT_EQ(mdl->UnitCount(), 0u);
  }
  ASSERT_TRUE(SetModel(R"({"behaviour": {}})"));
  ASSERT_TRUE(mdl->AddPreConnect("cam-1"));
  EXPECT_GT(WaitForRelayPreConnection(), 0) << "pre-connected once live view is closed";
  EXPECT_EQ(mdl->UnitCount(), 1u);
}

}  // namespace
