// The stream module's MQTT side against a real broker, and its routing of
// session messages against an independent wss signalling server.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TestTime.h"
#include "CloudFixture.h"
#include "MqttBroker.h"
#include "ReturnsOrEnd.h"
#include "ThreadWakeups.h"
#include "QuellixPullStream/StreamMdl.h"
#include "QuellixPullStream/StreamTunables.h"
#include "QuellixPullStream/StreamUnit.h"
#include "QuellixPullStream/mqtt/CMqttClient.h"
#include "QuellixPullStream/websocket/WebsocketManage.h"
#include "SdkSignIn.h"
#include "SignallingRecord.h"
#include "common/SdkSettings.h"
#include "common/ZanLog.h"
#include "peerconn/GLOBALDEF.h"

using mqtttest::Broker;
using qivtest::CloudFixture;
using wstest::ServerTexts;

namespace {

constexpr long long kUser = 0x1234567890LL;
constexpr const char* kSecret1 = "device-secret-one";
constexpr const char* kSecret2 = "device-secret-two";
constexpr const char* kToken = "iot-token-7f3a9c";

struct Event {
  long port;
  long code;
  std::string message;
  int length;
  long long user;
};

std::mutex g_mutex;
std::condition_variable g_cv;
std::vector<Event> g_events;
std::vector<std::string> g_log;

void OnEvent(long port, long code, char* message, int length, long long user) {
  std::lock_guard<std::mutex> l(g_mutex);
  g_events.push_back({port, code, message ? std::string(message) : std::string("<null>"), length, user});
  g_cv.notify_all();
}

bool OnLog(char* line, int length, long long) {
  std::lock_guard<std::mutex> l(g_mutex);
  g_log.emplace_back(line, static_cast<size_t>(length));
  return true;
}

std::vector<Event> Events() {
  std::lock_guard<std::mutex> l(g_mutex);
  return g_events;
}

// Waits (at most 10 s) until n events arrived; returns them.
std::vector<Event> WaitEvents(size_t n) {
  std::unique_lock<std::mutex> l(g_mutex);
  g_cv.wait_for(l, qivtest::giveUp(std::chrono::seconds(10)), [&] { return g_events.size() >= n; });
  return g_events;
}

void ClearEvents() {
  std::lock_guard<std::mutex> l(g_mutex);
  g_events.clear();
}

// The text of a watcher's file once it holds n messages (or when the wait ends).
std::string WaitWatch(const std::string& file, size_t n) {
  std::string text;
  mqtttest::WaitWatched(file, n, &text);
  return text;
}

// The payload of a watched message "topic payload<<END>>".
std::string Payload(const std::string& watched, const std::string& topic) {
  size_t start = watched.find(topic + " ");
  if (start == std::string::npos) return "";
  start += topic.size() + 1;
  size_t end = watched.find("<<END>>", start);
  return end == std::string::npos ? "" : watched.substr(start, end - start);
}

std::string Str(cJSON* o, const char* key) {
  cJSON* v = cJSON_GetObjectItemCaseSensitive(o, key);
  return cJSON_IsString(v) ? v->valuestring : "<missing>";
}

// A session of a device, owned by the module from here on.
CStreamUnit* AddUnit(CStreamMdl* mdl, const std::string& iot_id) {
  const long port = mdl->NewPort();
  auto* unit = new CStreamUnit(iot_id, port);
  mdl->AddUnit(port, unit);
  return unit;
}

class StreamMdlMqttTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    broker_ = new Broker();
    if (!broker_->ok()) return;
    broker_->AddUser("dev1&pk1", mqtttest::HmacHex(kSecret1, "dev1&pk1"));
    broker_->AddUser("dev2&pk2", mqtttest::HmacHex(kSecret2, "dev2&pk2"));
    started_ = broker_->Start();
  }
  static void TearDownTestSuite() {
    delete broker_;
    broker_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(broker_->ok() && started_) << broker_->log();
    qx::ClearSettings();
    Quex_SetSetting("ca_bundle", broker_->caFile().c_str());
    Quex_SetSetting("mqtt_host.online.0", "127.0.0.1");
    Quex_SetSetting("mqtt_port.online.0", std::to_string(broker_->port()).c_str());
    ClearEvents();
    mdl_ = CStreamMdl::Instance();
    mdl_->SetEnvironment(ENV_ONLINE);
    mdl_->SetDomain(Stream_Region_Shanghai);
    mdl_->SetIotToken(kToken);
    mdl_->setEventCallback(&OnEvent, kUser);
    mdl_->Init();
  }
  void TearDown() override {
    mdl_->Exit();
    mdl_->setEventCallback(nullptr, 0);
    qx::ClearSettings();
  }
  CStreamUnit* AddUnit(const std::string& iot_id) { return ::AddUnit(mdl_, iot_id); }

  static Broker* broker_;
  static bool started_;
  CStreamMdl* mdl_ = nullptr;
};
Broker* StreamMdlMqttTest::broker_ = nullptr;
bool StreamMdlMqttTest::started_ = false;

TEST_F(StreamMdlMqttTest, InitMqttPublishesBindAndMonitorWithModuleEnvironmentAndRegion) {
  // Only the pre-release broker of region 3 exists: the module's settings must reach the library.
  qx::ClearSettings();
  Quex_SetSetting("ca_bundle", broker_->caFile().c_str());
  Quex_SetSetting("mqtt_host.pre.3", "127.0.0.1");
  Quex_SetSetting("mqtt_port.pre.3", std::to_string(broker_->port()).c_str());
  mdl_->SetEnvironment(ENV_PRE);
  mdl_->SetDomain(Stream_Region_USA);
  {
    std::lock_guard<std::mutex> l(g_mutex);
    g_log.clear();
  }
  const LogLevel level = GetLogLevel();
  SetLogLevel(LS_INFO);  // every line the client's log sink can see
  ZanLog_SetSink(&OnLog, 0);

  const std::string bind_topic = "/sys/pk1/dev1/app/up/account/bind";
  const std::string monitor_topic = "/sys/pk1/dev1/vision/biz/app/monitor/upstream";
  std::string bind_watch = broker_->Watch(bind_topic, 1);
  std::string monitor_watch = broker_->Watch(monitor_topic, 1);
  mdl_->InitMqtt("pk1", "dev1", kSecret1);
  std::string bind_text = Payload(WaitWatch(bind_watch, 1), bind_topic);
  std::string monitor_text = Payload(WaitWatch(monitor_watch, 1), monitor_topic);
  ZanLog_SetSink(nullptr, 0);
  SetLogLevel(level);
  EXPECT_TRUE(Events().empty());

  cJSON* bind = cJSON_Parse(bind_text.c_str());
  ASSERT_NE(bind, nullptr) << bind_text;
  EXPECT_EQ(cJSON_GetArraySize(bind), 4);
  cJSON* request = cJSON_GetObjectItemCaseSensitive(bind, "request");
  EXPECT_EQ(cJSON_GetArraySize(request), 1);
  EXPECT_EQ(Str(request, "clientId"), "dev1&pk1");
  cJSON* params = cJSON_GetObjectItemCaseSensitive(bind, "params");
  EXPECT_EQ(cJSON_GetArraySize(params), 1);
  EXPECT_EQ(Str(params, "iotToken"), kToken);
  EXPECT_EQ(Str(bind, "id").size(), 32u);
  EXPECT_EQ(Str(bind, "version"), "1.0");
  cJSON_Delete(bind);

  cJSON* mon = cJSON_Parse(monitor_text.c_str());
  ASSERT_NE(mon, nullptr) << monitor_text;
  EXPECT_EQ(cJSON_GetArraySize(mon), 3);
  EXPECT_EQ(Str(mon, "version"), "1.0");
  EXPECT_EQ(Str(mon, "method"), "appVersion");
  cJSON* mp = cJSON_GetObjectItemCaseSensitive(mon, "params");
  EXPECT_EQ(cJSON_GetArraySize(mp), 4);
  EXPECT_EQ(Str(mp, "version"), "2.1.3");
  EXPECT_EQ(Str(mp, "platform"), "PC");
  EXPECT_EQ(Str(mp, "packageName"), "");
  EXPECT_EQ(Str(mp, "appVersion"), "1.1.0");
  cJSON_Delete(mon);

  // The token and the device secret travel only in the bind message and the login.
  std::lock_guard<std::mutex> l(g_mutex);
  EXPECT_FALSE(g_log.empty());
  for (const std::string& line : g_log) {
    EXPECT_EQ(line.find(kToken), std::string::npos) << line;
    EXPECT_EQ(line.find(kSecret1), std::string::npos) << line;
  }
}

TEST_F(StreamMdlMqttTest, FailedInitRaisesConnectErrorAndKeepsNoChannel) {
  mdl_->InitMqtt("pk1", "dev1", "not-the-secret");
  auto ev = Events();  // raised before InitMqtt returns
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].port, 0);
  EXPECT_EQ(ev[0].code, EVENT_MQTT_CONNECT_ERROR);
  EXPECT_EQ(ev[0].message, "");
  EXPECT_EQ(ev[0].length, 0);
  EXPECT_EQ(ev[0].user, kUser);

  // The failed channel let go of the device: another client can open it.
  struct Quiet : IMsgListener {
    void onMsg(DownStream_Type, std::string) override {}
  } quiet;
  CMqttClient other(&quiet);
  EXPECT_GT(other.Init(ENV_ONLINE, "pk1", "dev1", kSecret1, 0), 0) << broker_->log();
}

TEST_F(StreamMdlMqttTest, StatusMessageSetsOnlineFlagOfEverySessionOfThatDevice) {
  CStreamUnit* x1 = AddUnit("devX");
  CStreamUnit* y = AddUnit("devY");
  CStreamUnit* x2 = AddUnit("devX");
  const long last = x2->GetPort();
  mdl_->InitMqtt("pk1", "dev1", kSecret1);
  ASSERT_TRUE(Events().empty());

  const std::string topic = "/sys/pk1/dev1/app/down/thing/status";
  struct Step {
    std::string payload;
    bool x1, y, x2;
  } steps[] = {
      {R"({"method":"thing.status","params":{"iotId":"devX","status":{"value":3}}})", false, true, false},
      {R"({"method":"thing.status","params":{"iotId":"devZ","status":{"value":3}}})", false, true, false},
      {R"({"method":"thing.status","params":{"iotId":"devY","status":{"value":0}}})", false, false, false},
      {"{not json", false, false, false},
      {R"({"method":"thing.status","params":{"iotId":"devX","status":{"value":1}}})", true, false, true},
  };
  size_t n = 0;
  for (const Step& s : steps) {
    ASSERT_EQ(broker_->Inject(topic, s.payload), 0);
    auto ev = WaitEvents(++n);
    ASSERT_EQ(ev.size(), n) << s.payload;
    // Every status message also reaches the application, with the last port.
    EXPECT_EQ(ev.back().port, last);
    EXPECT_EQ(ev.back().code, EVENT_MQTT_MESSAGE);
    EXPECT_EQ(ev.back().message, s.payload);
    EXPECT_EQ(ev.back().length, static_cast<int>(s.payload.size()));
    EXPECT_EQ(ev.back().user, kUser);
    EXPECT_EQ(x1->IsOnline(), s.x1) << s.payload;
    EXPECT_EQ(y->IsOnline(), s.y) << s.payload;
    EXPECT_EQ(x2->IsOnline(), s.x2) << s.payload;
  }
}

TEST_F(StreamMdlMqttTest, ThingEventsAndPropertiesReachTheApplicationWithTheLastPort) {
  mdl_->NewPort();
  const long last = mdl_->NewPort();
  mdl_->InitMqtt("pk1", "dev1", kSecret1);
  const std::string base = "/sys/pk1/dev1";
  // Peer-to-peer signalling goes to the transport and raises no event.
  ASSERT_EQ(broker_->Inject(base + "/vision/p2p/app/data/downstream", R"({"messageType":"answer"})"), 0);
  ASSERT_EQ(broker_->Inject(base + "/app/down/thing/events", R"({"method":"thing.event.alarm"})"), 0);
  ASSERT_EQ(broker_->Inject(base + "/app/down/thing/properties", R"({"method":"thing.properties"})"), 0);
  auto ev = WaitEvents(2);
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].message, R"({"method":"thing.event.alarm"})");
  EXPECT_EQ(ev[1].message, R"({"method":"thing.properties"})");
  for (const Event& e : ev) {
    EXPECT_EQ(e.port, last);
    EXPECT_EQ(e.code, EVENT_MQTT_MESSAGE);
    EXPECT_EQ(e.length, static_cast<int>(e.message.size()));
    EXPECT_EQ(e.user, kUser);
  }

  // A port handed out later is the one events carry from then on.
  const long later = mdl_->NewPort();
  ASSERT_EQ(broker_->Inject(base + "/app/down/thing/events", "later"), 0);
  ev = WaitEvents(3);
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_EQ(ev[2].port, later);
  EXPECT_EQ(ev[2].message, "later");
}

// With an open channel and nothing arriving, the module thread sleeps on the
// channel's socket (yielding 20 ms at a time would wake it 75 times or more in
// the window); a message still reaches the application at once, and an exit
// from another thread ends the thread promptly.
TEST_F(StreamMdlMqttTest, ModuleThreadSleepsOnAnOpenChannelAndDeliversAtOnce) {
  mdl_->InitMqtt("pk1", "dev1", kSecret1);
  ASSERT_TRUE(mdl_->HasMqtt());
  const auto mdl = qivtest::ThreadsNamed("qx_stream_mdl");
  ASSERT_EQ(mdl.size(), 1u);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const long s0 = qivtest::VoluntarySwitches(mdl[0]);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_LT(qivtest::VoluntarySwitches(mdl[0]) - s0, 5);

  ASSERT_EQ(broker_->Inject("/sys/pk1/dev1/app/down/thing/events", "wake-up"), 0);
  const auto injected = std::chrono::steady_clock::now();
  auto ev = WaitEvents(1);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].message, "wake-up");
  // "At once" and "promptly": well before the thread's longest sleep would
  // have ended by itself.
  const auto not_woken = std::chrono::milliseconds(stream_tun::kModuleWallClockLookMs / 2);
  EXPECT_LT(std::chrono::steady_clock::now() - injected, not_woken);

  const auto t0 = std::chrono::steady_clock::now();
  std::thread([this] { mdl_->Exit(); }).join();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, not_woken);
  EXPECT_TRUE(qivtest::ThreadsNamed("qx_stream_mdl", 0).empty());
}

TEST_F(StreamMdlMqttTest, SecondInitMqttClosesTheFirstChannel) {
  mdl_->InitMqtt("pk1", "dev1", kSecret1);
  std::string watch = broker_->Watch("/sys/pk2/dev2/app/up/account/bind", 1);
  mdl_->InitMqtt("pk2", "dev2", kSecret2);
  EXPECT_TRUE(Events().empty()) << "second channel failed to open";
  EXPECT_NE(Payload(WaitWatch(watch, 1), "/sys/pk2/dev2/app/up/account/bind").find("\"dev2&pk2\""),
            std::string::npos);

  // The first channel is gone; the second one delivers.
  ASSERT_EQ(broker_->Inject("/sys/pk1/dev1/app/down/thing/events", "for-dev1"), 0);
  ASSERT_EQ(broker_->Inject("/sys/pk2/dev2/app/down/thing/events", "for-dev2"), 0);
  auto ev = WaitEvents(1);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].message, "for-dev2");
  EXPECT_NE(broker_->log().find("Client dev1&pk1 disconnected"), std::string::npos) << broker_->log();
}

// The application's callback runs outside the MQTT mutex: from inside it the
// application may reopen the channel or shut the SDK down.
std::atomic<int> g_reentry{0};  // 1: reopen the channel, 2: exit
std::atomic<int> g_reentry_done{0};
void OnEventReentering(long port, long code, char* message, int length, long long user) {
  OnEvent(port, code, message, length, user);
  if (code != EVENT_MQTT_MESSAGE) return;
  int what = g_reentry.exchange(0);
  if (what == 1) CStreamMdl::Instance()->InitMqtt("pk2", "dev2", kSecret2);
  if (what == 2) CStreamMdl::Instance()->Exit();
  if (what) g_reentry_done.fetch_add(1);
}

bool WaitFor(const std::function<bool()>& cond, int seconds = 10) {
  auto deadline = std::chrono::steady_clock::now() + qivtest::giveUp(std::chrono::seconds(seconds));
  while (!cond() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return cond();
}

TEST_F(StreamMdlMqttTest, EventCallbackMayReopenTheChannelOrExit) {
  mdl_->setEventCallback(&OnEventReentering, kUser);
  mdl_->InitMqtt("pk1", "dev1", kSecret1);
  g_reentry_done.store(0);
  g_reentry.store(1);
  ASSERT_EQ(broker_->Inject("/sys/pk1/dev1/app/down/thing/events", "reopen"), 0);
  ASSERT_TRUE(WaitFor([] { return g_reentry_done.load() == 1; })) << "callback blocked";
  ASSERT_EQ(broker_->Inject("/sys/pk2/dev2/app/down/thing/events", "on-the-new-channel"), 0);
  ASSERT_TRUE(WaitFor([] { return Events().size() >= 2; }));
  EXPECT_EQ(Events()[1].message, "on-the-new-channel");

  CStreamUnit* unit = AddUnit("devQ");
  (void)unit;
  g_reentry.store(2);
  ASSERT_EQ(broker_->Inject("/sys/pk2/dev2/app/down/thing/events", "exit"), 0);
  ASSERT_TRUE(WaitFor([] { return g_reentry_done.load() == 2; })) << "callback blocked";
  EXPECT_FALSE(mdl_->HasMqtt());
  EXPECT_EQ(mdl_->UnitCount(), 0u);
  // The module starts again and delivers again.
  mdl_->Init();
  mdl_->InitMqtt("pk1", "dev1", kSecret1);
  ClearEvents();
  ASSERT_EQ(broker_->Inject("/sys/pk1/dev1/app/down/thing/events", "again"), 0);
  ASSERT_EQ(WaitEvents(1).size(), 1u);
}

// An Init from an event callback on the module thread while another thread's
// Exit is under way (it holds the module's set-up lock and joins that very
// thread): the Init does not wait for the Exit, which returns.
std::atomic<bool> g_init_in_exit{false};
std::atomic<int> g_init_in_exit_state{0};  // 1: in the callback, 2: the Init returned
void OnEventInitDuringExit(long port, long code, char* message, int length, long long user) {
  OnEvent(port, code, message, length, user);
  if (code != EVENT_MQTT_MESSAGE || !g_init_in_exit.exchange(false)) return;
  g_init_in_exit_state.store(1);
  // Until the Exit has begun (its first step ends the peer-to-peer layer).
  const auto deadline = std::chrono::steady_clock::now() + qivtest::giveUp();
  while (!GLOBALDEF::getExit() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  CStreamMdl::Instance()->Init();
  g_init_in_exit_state.store(2);
}

TEST_F(StreamMdlMqttTest, InitFromAModuleThreadCallbackDuringExitWaitsForNoOne) {
  mdl_->setEventCallback(&OnEventInitDuringExit, kUser);
  mdl_->InitMqtt("pk1", "dev1", kSecret1);
  g_init_in_exit_state.store(0);
  g_init_in_exit.store(true);
  ASSERT_EQ(broker_->Inject("/sys/pk1/dev1/app/down/thing/events", "init"), 0);
  ASSERT_TRUE(WaitFor([] { return g_init_in_exit_state.load() >= 1; })) << "no event on the module thread";
  qivtest::returnsOrEnd("Exit while a module-thread callback calls Init", [this] { mdl_->Exit(); });
  EXPECT_EQ(g_init_in_exit_state.load(), 2);
  EXPECT_FALSE(mdl_->HasMqtt());
  // The module starts again and delivers again.
  mdl_->setEventCallback(&OnEvent, kUser);
  mdl_->Init();
  mdl_->InitMqtt("pk1", "dev1", kSecret1);
  ClearEvents();
  ASSERT_EQ(broker_->Inject("/sys/pk1/dev1/app/down/thing/events", "again"), 0);
  ASSERT_EQ(WaitEvents(1).size(), 1u);
}

// Exit asked from an event callback on the module thread while another
// thread's Init runs: carried out right after that Init, never undone by it.
// The Init is held at its first log line until the callback has asked.
struct InitRace {
  std::mutex m;
  std::condition_variable cv;
  bool armed = false;       // the next Init's first line waits
  bool init_logging = false;
  bool exit_asked = false;
  bool in_callback = false;
};
std::atomic<InitRace*> g_init_race{nullptr};

bool OnInitLine(char* line, int length, long long) {
  InitRace* r = g_init_race;
  if (!r || std::string(line, length).find("Quex_Stream_Init, SDK Version") == std::string::npos) return true;
  std::unique_lock<std::mutex> l(r->m);
  if (!r->armed) return true;
  r->armed = false;
  r->init_logging = true;
  r->cv.notify_all();
  r->cv.wait_for(l, qivtest::giveUp(), [&] { return r->exit_asked; });
  return true;
}

void OnEventExitDuringInit(long port, long code, char* message, int length, long long user) {
  OnEvent(port, code, message, length, user);
  InitRace* r = g_init_race;
  if (code != EVENT_MQTT_MESSAGE || !r) return;
  {
    std::unique_lock<std::mutex> l(r->m);
    if (r->in_callback) return;
    r->in_callback = true;
    r->cv.notify_all();
    if (!r->cv.wait_for(l, qivtest::giveUp(), [&] { return r->init_logging; })) return;
  }
  CStreamMdl::Instance()->Exit();
  std::lock_guard<std::mutex> l(r->m);
  r->exit_asked = true;
  r->cv.notify_all();
}

TEST_F(StreamMdlMqttTest, ExitFromAModuleThreadCallbackDuringAnInitIsDoneAfterIt) {
  InitRace race;
  g_init_race = &race;
  const LogLevel level = GetLogLevel();
  SetLogLevel(LS_INFO);
  ZanLog_SetSink(&OnInitLine, 0);
  mdl_->setEventCallback(&OnEventExitDuringInit, kUser);
  mdl_->InitMqtt("pk1", "dev1", kSecret1);
  ASSERT_TRUE(mdl_->HasMqtt());
  AddUnit("devR");
  ASSERT_EQ(broker_->Inject("/sys/pk1/dev1/app/down/thing/events", "exit"), 0);
  {
    std::unique_lock<std::mutex> l(race.m);
    ASSERT_TRUE(race.cv.wait_for(l, qivtest::giveUp(), [&] { return race.in_callback; }))
        << "no event on the module thread";
    race.armed = true;
  }
  mdl_->Init();  // its first line waits until the callback has asked for the Exit
  {
    std::lock_guard<std::mutex> l(race.m);
    EXPECT_TRUE(race.exit_asked) << "the callback did not ask for the Exit while the Init ran";
  }
  const bool ended = WaitFor([this] { return !mdl_->HasMqtt() && mdl_->UnitCount() == 0; });
  const bool channel = mdl_->HasMqtt();
  const size_t sessions = mdl_->UnitCount();
  mdl_->Exit();  // after the module thread's (its turn), whose lines reach the sink
  ZanLog_SetSink(nullptr, 0);
  SetLogLevel(level);
  mdl_->setEventCallback(&OnEvent, kUser);
  g_init_race = nullptr;
  EXPECT_TRUE(ended) << "the Exit was lost: channel " << channel << ", sessions " << sessions;
}

// An InitMqtt on another thread while Exit runs either ends before Exit drops
// the channel or opens none: no channel is left once Exit returned. The other
// thread stops, its last InitMqtt done, when Exit logs its last line (on
// Exit's thread, before it returns).
struct ExitLine {
  std::mutex m;
  bool logged = false;
};
std::atomic<ExitLine*> g_exit_line{nullptr};

bool OnExitLine(char* line, int length, long long) {
  ExitLine* e = g_exit_line;
  if (e && std::string(line, length).find("Quex_Stream_Exit, p2p exit") != std::string::npos) {
    std::lock_guard<std::mutex> l(e->m);
    e->logged = true;
  }
  return true;
}

TEST_F(StreamMdlMqttTest, InitMqttOnAnotherThreadDuringExitLeavesNoChannel) {
  const LogLevel level = GetLogLevel();
  SetLogLevel(LS_INFO);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    if (round > 0) mdl_->Init();
    ExitLine line;
    g_exit_line = &line;
    ZanLog_SetSink(&OnExitLine, 0);
    std::atomic<int> inits{0};
    std::thread other([&] {
      for (;;) {
        std::lock_guard<std::mutex> l(line.m);
        if (line.logged) return;
        mdl_->InitMqtt("pk1", "dev1", kSecret1);
        inits++;
      }
    });
    // The other thread's InitMqtt calls work (each closes the channel of the
    // one before it first, so one is seldom seen open from here).
    const bool opened = WaitFor([&] { return inits.load() >= 1; });
    mdl_->Exit();
    const bool left = mdl_->HasMqtt();
    other.join();
    ZanLog_SetSink(nullptr, 0);
    g_exit_line = nullptr;
    ASSERT_TRUE(opened) << "no InitMqtt returned";
    EXPECT_FALSE(left) << "a channel outlived the Exit (" << inits.load() << " InitMqtt calls)";
  }
  SetLogLevel(level);
}

// Status messages of a broker outage are lost: after the reconnect every
// session counts its device as online again, so reopening is not held back.
template <class Clock>
int64_t MsSinceEpoch() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}
std::atomic<int64_t> g_mono_offset{0};
int64_t ShiftedMono() { return MsSinceEpoch<std::chrono::steady_clock>() + g_mono_offset.load(); }

TEST_F(StreamMdlMqttTest, ReconnectMakesDeviceStatesUnknown) {
  ZanClock_SetMonoSource(&ShiftedMono);
  CStreamUnit* unit = AddUnit("devR");
  mdl_->InitMqtt("pk1", "dev1", kSecret1);
  ASSERT_EQ(broker_->Inject("/sys/pk1/dev1/app/down/thing/status",
                            R"({"method":"thing.status","params":{"iotId":"devR","status":{"value":3}}})"),
            0);
  ASSERT_TRUE(WaitFor([&] { return !unit->IsOnline(); }));
  broker_->Stop();
  ASSERT_TRUE(broker_->Start());
  // Reconnect attempts back off (0.5 s doubling, at most 30 s) while the broker
  // starts again: the clock runs fast while waiting, so every pause is short.
  // A reconnect caught in its TLS handshake by the restart is dropped only
  // after 10 s of the real clock: the deadline leaves a loaded machine room
  // for a few such rounds.
  EXPECT_TRUE(WaitFor([&] {
    g_mono_offset.fetch_add(1000);
    return unit->IsOnline();
  }, 90)) << broker_->log();
  // The shifted clock stays: a monotonic clock never goes back.
}

std::atomic<int64_t> g_wall_step{0};
int64_t SteppedWall() { return MsSinceEpoch<std::chrono::system_clock>() + g_wall_step.load(); }

// The credentials' age is a duration: the wall clock stepping by more than
// the refresh age either way refreshes nothing; the monotonic clock passing
// it does (against a gateway that refuses the refresh, so it shows).
TEST(StreamMdlCredentials, TokenAgeRunsOnTheMonotonicClock) {
  CloudFixture cloud(CloudFixture::Options{{"iot_gateway"}, "", {}, 60});
  ASSERT_TRUE(cloud.ok()) << cloud.error();
  qivtest::PointSdkAtCloud(cloud);
  ZanClock_SetMonoSource(&ShiftedMono);
  ZanClock_SetWallSource(&SteppedWall);
  struct Restore {
    ~Restore() {
      ZanClock_SetWallSource(nullptr);
      g_wall_step.store(0);
    }
  } restore;
  CStreamMdl* mdl = CStreamMdl::Instance();
  mdl->SetAuthInfo("28776013", "app-secret", "127.0.0.1", "iot-token-1", "refresh-the-gateway-never-gave", "id-1");
  const int64_t beyond = stream_tun::kTokenRefreshAgeMs + 3600 * 1000LL;
  for (int64_t step : {beyond, -beyond}) {
    g_wall_step.store(step);
    _AuthCode a;
    memset(&a, 0, sizeof a);
    EXPECT_TRUE(mdl->GetAuthInfo(a)) << "a refresh after a wall-clock step of " << step;
    EXPECT_STREQ(a.iot_token, "iot-token-1");
  }
  g_wall_step.store(0);
  g_mono_offset.fetch_add(stream_tun::kTokenRefreshAgeMs);
  _AuthCode a;
  memset(&a, 0, sizeof a);
  EXPECT_FALSE(mdl->GetAuthInfo(a)) << "credentials as old as the refresh age are refreshed";
  // The monotonic clock stays shifted: it never goes back.
}

// onMsg as the channel calls it, without a broker.
// The routing tests: the module and one session of a device.
class StreamMdlRouting : public ::testing::Test {
 protected:
  StreamMdlRouting() : unit(AddUnit(mdl, "devR")), port(unit->GetPort()) {}
  CStreamMdl* const mdl = CStreamMdl::Instance();
  CStreamUnit* const unit;
  const long port;
};

TEST_F(StreamMdlRouting, DownstreamTypes) {
  ClearEvents();
  mdl->setEventCallback(&OnEvent, kUser);
  const std::string offline = R"({"method":"thing.status","params":{"iotId":"devR","status":{"value":2}}})";
  struct {
    DownStream_Type type;
    std::string text;
    bool event;
  } cases[] = {
      {P2P_Down_Signal, R"({"messageType":"candidate"})", false},
      {Thing_Event, "event-text", true},
      {Thing_Property, "property-text", true},
      {Thing_Status, offline, true},
      {Type_None, "none-text", false},
      {static_cast<DownStream_Type>(7), "bad-type", false},
  };
  for (auto& c : cases) {
    size_t before = Events().size();
    mdl->onMsg(c.type, c.text);
    auto ev = Events();
    ASSERT_EQ(ev.size(), before + (c.event ? 1 : 0)) << c.text;
    if (c.event) {
      EXPECT_EQ(ev.back().port, port);
      EXPECT_EQ(ev.back().code, EVENT_MQTT_MESSAGE);
      EXPECT_EQ(ev.back().message, c.text);
    }
  }
  EXPECT_FALSE(unit->IsOnline());
  mdl->setEventCallback(nullptr, 0);
  mdl->onMsg(Thing_Event, "no callback");  // nothing to call, nothing happens
  EXPECT_EQ(Events().size(), 3u);
  EXPECT_TRUE(mdl->close(port));
}

TEST_F(StreamMdlRouting, UpstreamMessagesOfSessions) {
  CloudFixture cloud(CloudFixture::Options{{"signalling"}, "", {}, 60});
  ASSERT_TRUE(cloud.ok()) << cloud.error();
  Quex_SetSetting("ca_bundle", cloud.caFile().c_str());
  WebsocketManage mgr;
  ASSERT_EQ(mgr.Init(), 0);

  CStreamUnit* bare = AddUnit(mdl, "devR");  // no websocket
  const long bare_port = bare->GetPort();
  ASSERT_EQ(unit->StartWebsocket(&mgr, "wss://127.0.0.1:" + std::to_string(cloud.port("signalling")) +
                                           "/signal?session=route"),
            0);

  std::vector<std::string> telemetry;
  mdl->SetTelemetryUpload([&](const std::string& r) { telemetry.push_back(r); });
  struct {
    CStreamUnit* unit;
    UpStream_Type type;
    const char* text;
  } table[] = {
      {unit, P2P_Signal, "sig-1"},          // to the session's websocket
      {unit, App_Monitor, "mon-1"},         // to telemetry
      {unit, Account_Bind, "bind-1"},       // ignored
      {nullptr, App_Monitor, "mon-2"},      // telemetry needs no session
      {nullptr, P2P_Signal, "sig-none"},    // no session: dropped
      {bare, P2P_Signal, "sig-bare"},       // session without websocket: dropped
      {unit, static_cast<UpStream_Type>(3), "other"},
      {unit, P2P_Signal, "sig-2"},
  };
  for (auto& r : table) mdl->HandleMsg(r.unit, r.type, r.text);
  EXPECT_EQ(telemetry, (std::vector<std::string>{"mon-1", "mon-2"}));

  auto deadline = std::chrono::steady_clock::now() + qivtest::giveUp(std::chrono::seconds(10));
  while (ServerTexts(cloud).size() < 2 && std::chrono::steady_clock::now() < deadline) {
    mgr.HeartBeat();
    usleep(5000);
  }
  for (int i = 0; i < 10; ++i) {  // anything queued behind would leave now
    mgr.HeartBeat();
    usleep(5000);
  }
  EXPECT_EQ(ServerTexts(cloud), (std::vector<std::string>{"sig-1", "sig-2"})) << cloud.requestLog("signalling");

  // Without an uploader the record is dropped.
  mdl->SetTelemetryUpload(nullptr);
  mdl->HandleMsg(unit, App_Monitor, "mon-3");
  EXPECT_EQ(telemetry.size(), 2u);

  EXPECT_TRUE(mdl->close(port));
  EXPECT_TRUE(mdl->close(bare_port));
  mgr.CleanUp();
  Quex_SetSetting("ca_bundle", nullptr);
}

}  // namespace
