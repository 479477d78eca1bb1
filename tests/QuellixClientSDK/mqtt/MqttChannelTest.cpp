// The MQTT channel against a real broker, and the channel's message texts.
#include <arpa/inet.h>
#include <cjson/cJSON.h>
#include <dlfcn.h>
#include <netdb.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PeakMemory.h"
#include "TestTime.h"
#include "MqttBroker.h"
#include "TestTime.h"
#include "QuellixPullStream/mqtt/CMqttClient.h"
#include "QuellixPullStream/mqtt/MqttMessages.h"
#include "common/SdkSettings.h"

using mqtttest::Broker;

namespace {

constexpr int kEnvOnline = 0, kEnvTest = 1, kEnvPre = 2;

struct Listener : IMsgListener {
  std::vector<std::pair<DownStream_Type, std::string>> got;
  int reconnects = 0;
  void onMsg(DownStream_Type type, std::string text) override { got.emplace_back(type, text); }
  void onReconnected() override { ++reconnects; }
};

// Beats the client (as the module thread does) until cond holds, at most giveUp(15 s).
bool BeatUntil(CMqttClient& c, const std::function<bool()>& cond) {
  auto deadline = std::chrono::steady_clock::now() + qivtest::giveUp(std::chrono::seconds(15));
  while (std::chrono::steady_clock::now() < deadline) {
    EXPECT_EQ(c.heartBeat(), 1);
    if (cond()) return true;
  }
  return cond();
}

class MqttChannelTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    broker_ = new Broker();
    if (!broker_->ok()) return;
    // Devices the broker knows: login = client id, password derived from the secret.
    broker_->AddUser("dev1&pk1", mqtttest::HmacHex(kSecret, "dev1&pk1"));
    broker_->AddUser("dev2&pk2", mqtttest::HmacHex(std::string(kLongSecret).substr(0, 64), "dev2&pk2"));
    // A device whose product key cannot appear in a topic filter.
    broker_->AddUser("dev3&pk+3", mqtttest::HmacHex(kSecret, "dev3&pk+3"));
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
  }
  void TearDown() override { qx::ClearSettings(); }
  static void SetBroker(const std::string& env, int region, int port) {
    Quex_SetSetting(("mqtt_host." + env + "." + std::to_string(region)).c_str(), "127.0.0.1");
    Quex_SetSetting(("mqtt_port." + env + "." + std::to_string(region)).c_str(), std::to_string(port).c_str());
  }
  // The start of the reconnect tests: c joined the online broker as dev1.
  static void JoinOnline(CMqttClient& c) {
    SetBroker("online", 0, broker_->port());
    ASSERT_GT(c.Init(kEnvOnline, "pk1", "dev1", kSecret, 0), 0) << broker_->log();
  }
  // After the broker came back: injects text on dev1's status topic until
  // the client heard something (it has subscribed again), beating it, for
  // at most the given time.
  static bool InjectUntilHeard(CMqttClient& c, const Listener& l, const std::string& text,
                               std::chrono::seconds at_most) {
    const auto deadline = std::chrono::steady_clock::now() + qivtest::giveUp(at_most);
    while (std::chrono::steady_clock::now() < deadline) {
      broker_->Inject("/sys/pk1/dev1/app/down/thing/status", text);
      for (int i = 0; i < 15; ++i) {
        c.heartBeat();
        if (!l.got.empty()) return true;
      }
    }
    return false;
  }

  static constexpr const char* kSecret = "s3cr3t-device-secret";
  static constexpr const char* kLongSecret =
      "0123456789012345678901234567890123456789012345678901234567890123456789";  // 70 characters
  static Broker* broker_;
  static bool started_;
};
Broker* MqttChannelTest::broker_ = nullptr;
bool MqttChannelTest::started_ = false;

TEST_F(MqttChannelTest, JoinsSubscribesClassifiesAndPublishes) {
  SetBroker("pre", 3, broker_->port());  // only the pre-release broker of region 3 exists
  Listener l;
  CMqttClient c(&l);
  ASSERT_GT(c.Init(kEnvPre, "pk1", "dev1", kSecret, 3), 0) << broker_->log();
  EXPECT_EQ(c.GetClientId(), "dev1&pk1");
  EXPECT_EQ(c.SignalUpstreamTopic(), "/sys/pk1/dev1/app/up/account/bind");
  EXPECT_EQ(c.MonitorUpstreamTopic(), "/sys/pk1/dev1/vision/biz/app/monitor/upstream");

  const std::string base = "/sys/pk1/dev1";
  struct {
    std::string suffix;
    DownStream_Type type;
  } down[] = {{"/vision/p2p/app/data/downstream", P2P_Down_Signal},
              {"/app/down/thing/properties", Thing_Property},
              {"/app/down/thing/events", Thing_Event},
              {"/app/down/thing/status", Thing_Status}};
  for (auto& d : down) ASSERT_EQ(broker_->Inject(base + d.suffix, "payload" + d.suffix), 0);
  ASSERT_TRUE(BeatUntil(c, [&] { return l.got.size() >= 4; }));
  ASSERT_EQ(l.got.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(l.got[i].first, down[i].type) << i;
    EXPECT_EQ(l.got[i].second, "payload" + down[i].suffix);
  }

  // A record on a topic the client does not know, and a payload with a NUL, by their lengths.
  l.got.clear();
  const char topic[] = "/sys/pk1/dev1/other";
  const char payload[] = {'a', '\0', 'b'};
  ZankitMqttTopicInfo info{};
  info.ptopic = topic;
  info.topic_len = sizeof(topic) - 1;
  info.payload = payload;
  info.payload_len = sizeof(payload);
  c.OnMessage(&info);
  ASSERT_EQ(l.got.size(), 1u);
  EXPECT_EQ(l.got[0].first, Type_None);
  EXPECT_EQ(l.got[0].second, std::string(payload, 3));

  std::string watch = broker_->Watch(base + "/+/up/#", 1);
  std::string watch2 = broker_->Watch(base + "/vision/+/app/+/upstream", 2);
  std::string bind = MqttBindMessage(c.GetClientId(), "iot-token", std::string(32, 'a'));
  EXPECT_GE(c.Upstream(Account_Bind, bind), 0);
  EXPECT_GE(c.Upstream(P2P_Signal, "{\"messageType\":\"candidate\"}"), 0);
  EXPECT_GE(c.Upstream(App_Monitor, MqttMonitorMessage()), 0);
  ASSERT_TRUE(mqtttest::WaitWatched(watch, 1));
  ASSERT_TRUE(mqtttest::WaitWatched(watch2, 2));
  EXPECT_EQ(qivtest::readFile(watch), base + "/app/up/account/bind " + bind + "<<END>>\n");
  std::string seen = qivtest::readFile(watch2);
  EXPECT_NE(seen.find(base + "/vision/p2p/app/data/upstream {\"messageType\":\"candidate\"}<<END>>"),
            std::string::npos)
      << seen;
  EXPECT_NE(seen.find(base + "/vision/biz/app/monitor/upstream " + MqttMonitorMessage() + "<<END>>"),
            std::string::npos)
      << seen;
  // Publications are QoS 0 and not retained.
  EXPECT_NE(broker_->log().find("Received PUBLISH from dev1&pk1 (d0, q0, r0"), std::string::npos);
}

// A message over 1 MiB is dropped unread; one of exactly 1 MiB and the
// messages after the big one still arrive.
TEST_F(MqttChannelTest, MessagesOverOneMebibyteAreDropped) {
  SetBroker("pre", 3, broker_->port());
  Listener l;
  CMqttClient c(&l);
  ASSERT_GT(c.Init(kEnvPre, "pk1", "dev1", kSecret, 3), 0) << broker_->log();
  const std::string topic = "/sys/pk1/dev1/app/down/thing/properties";
  const std::string exact(1024 * 1024, 'e');
  ASSERT_EQ(broker_->InjectFile(topic, exact), 0);
  ASSERT_EQ(broker_->InjectFile(topic, std::string(1024 * 1024 + 1, 'o')), 0);
  ASSERT_EQ(broker_->Inject(topic, "after"), 0);
  ASSERT_TRUE(BeatUntil(c, [&] { return !l.got.empty() && l.got.back().second == "after"; }));
  ASSERT_EQ(l.got.size(), 2u);
  EXPECT_EQ(l.got[0].second.size(), exact.size());
  EXPECT_EQ(l.got[0].second, exact);
}


#ifndef QIV_SANITIZED_MEMORY
constexpr long long kHugeBytes = 200000000;
#else
// Under a sanitizer the client reads several times slower and its memory is
// not measured: a smaller message over the cap takes the same way.
constexpr long long kHugeBytes = 20000000;
#endif

// A message far over the limit is dropped, never delivered, and the message
// after it arrives. MQTT 3.1.1 lets the client announce no packet limit, so
// the broker sends it and the library reads it whole: the client holds it for
// a moment, at most about twice over (the library's packet and its copy).
TEST_F(MqttChannelTest, HugeMessageIsDroppedAndTheNextArrives) {
  SetBroker("pre", 3, broker_->port());
  Listener l;
  CMqttClient c(&l);
  ASSERT_GT(c.Init(kEnvPre, "pk1", "dev1", kSecret, 3), 0) << broker_->log();
  const std::string topic = "/sys/pk1/dev1/app/down/thing/properties";
  ASSERT_TRUE(qivtest::resetPeakMemory());
  const long long before = qivtest::peakMemory();
  ASSERT_GT(before, 0);
  // The client beats while the message is published (on a loaded machine
  // that takes longer than the client's keep-alive).
  auto injected = std::async(std::launch::async, [&] { return broker_->InjectZeros(topic, kHugeBytes); });
  while (injected.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) c.heartBeat();
  ASSERT_EQ(injected.get(), 0);
  ASSERT_EQ(broker_->Inject(topic, "after"), 0);
  const auto deadline = std::chrono::steady_clock::now() + qivtest::giveUp();
  while (l.got.empty() && std::chrono::steady_clock::now() < deadline) c.heartBeat();
  ASSERT_EQ(l.got.size(), 1u);
  EXPECT_EQ(l.got[0].second, "after");
  const long long grown = qivtest::peakMemory() - before;
#ifndef QIV_SANITIZED_MEMORY
  EXPECT_LT(grown, 2 * kHugeBytes + 64LL * 1024 * 1024) << "peak grew by " << grown / 1000000 << " MB";
#endif
  std::printf("peak resident memory: %lld MB before the %lld MB message, %lld MB after it (grew by %lld MB)\n",
              before / 1000000, kHugeBytes / 1000000, qivtest::peakMemory() / 1000000, grown / 1000000);
}

TEST_F(MqttChannelTest, LoginNeedsTrustedCertificateMatchingHostAndRightSecret) {
  struct Case {
    const char* what;
    std::function<void()> setup;
    int env;
    int region;
    const char* secret;
    bool joins;
  } cases[] = {
      {"good", [] { SetBroker("online", 0, broker_->port()); }, kEnvOnline, 0, kSecret, true},
      {"test environment has its own broker", [] { SetBroker("test", 1, broker_->port()); }, kEnvTest, 1, kSecret,
       true},
      {"region without a broker uses region 0", [] { SetBroker("online", 0, broker_->port()); }, kEnvOnline, 4,
       kSecret, true},
      {"certificate names another host", [] { SetBroker("online", 0, broker_->wrongHostPort()); }, kEnvOnline, 0,
       kSecret, false},
      {"untrusted CA",
       [] {
         SetBroker("online", 0, broker_->port());
         Quex_SetSetting("ca_bundle", nullptr);
       },
       kEnvOnline, 0, kSecret, false},
      {"wrong secret", [] { SetBroker("online", 0, broker_->port()); }, kEnvOnline, 0, "not-the-secret", false},
      {"no broker for the environment", [] { SetBroker("pre", 0, broker_->port()); }, kEnvOnline, 0, kSecret, false},
  };
  for (auto& cs : cases) {
    qx::ClearSettings();
    Quex_SetSetting("ca_bundle", broker_->caFile().c_str());
    cs.setup();
    Listener l;
    auto c = std::make_unique<CMqttClient>(&l);
    int rc = c->Init(cs.env, "pk1", "dev1", cs.secret, cs.region);
    EXPECT_EQ(rc > 0, cs.joins) << cs.what;
  }
}

// The device logs in but none of its topics can be subscribed: the library's
// client goes with the first failure and Init reports it.
TEST_F(MqttChannelTest, FailedSubscriptionFailsInit) {
  SetBroker("online", 0, broker_->port());
  Listener l;
  CMqttClient c(&l);
  EXPECT_LT(c.Init(kEnvOnline, "pk+3", "dev3", kSecret, 0), 0);
  std::string log = broker_->log();
  EXPECT_NE(log.find("New client connected from 127.0.0.1"), std::string::npos);
  EXPECT_NE(log.find("u'dev3&pk+3'"), std::string::npos) << log;
  EXPECT_EQ(log.find("Received SUBSCRIBE from dev3&pk+3"), std::string::npos);
  EXPECT_EQ(c.Upstream(App_Monitor, "{}"), -1);
}

TEST_F(MqttChannelTest, SecretIsCutTo64Characters) {
  SetBroker("online", 0, broker_->port());
  Listener l;
  CMqttClient c(&l);
  EXPECT_GT(c.Init(kEnvOnline, "pk2", "dev2", kLongSecret, 0), 0);
}

TEST_F(MqttChannelTest, SecondClientCannotOpenNorTearDownTheFirst) {
  SetBroker("online", 0, broker_->port());
  Listener l1, l2;
  CMqttClient first(&l1);
  ASSERT_GT(first.Init(kEnvOnline, "pk1", "dev1", kSecret, 0), 0);
  {
    CMqttClient second(&l2);
    EXPECT_LT(second.Init(kEnvOnline, "pk1", "dev1", kSecret, 0), 0);
  }
  ASSERT_EQ(broker_->Inject("/sys/pk1/dev1/app/down/thing/events", "still-here"), 0);
  ASSERT_TRUE(BeatUntil(first, [&] { return !l1.got.empty(); }));
  EXPECT_EQ(l1.got[0].second, "still-here");
  EXPECT_TRUE(l2.got.empty());
}

TEST_F(MqttChannelTest, BrokerRestartRecoversSubscriptions) {
  Listener l;
  CMqttClient c(&l);
  ASSERT_NO_FATAL_FAILURE(JoinOnline(c));
  EXPECT_EQ(l.reconnects, 0);
  EXPECT_EQ(Zankit_HeldGrantCount(), 0);

  broker_->Stop();
  for (int i = 0; i < 5; ++i) c.heartBeat();  // notices the loss
  ASSERT_TRUE(broker_->Start()) << broker_->log();
  // The broker keeps no session: a message arrives only after the client subscribed again.
  ASSERT_TRUE(InjectUntilHeard(c, l, "after-restart", std::chrono::seconds(20))) << broker_->log();
  EXPECT_EQ(l.got[0].first, Thing_Status);
  EXPECT_EQ(l.got[0].second, "after-restart");
  // The listener heard of the reconnect once (messages of the outage are lost),
  // and the renewed subscriptions left no answers behind.
  EXPECT_EQ(l.reconnects, 1);
  EXPECT_EQ(Zankit_HeldGrantCount(), 0);
}

// A reconnect that reaches something which takes the connection but never
// answers (a broker hanging half-started) is given up after the answer wait
// and tried again, so the client finds the broker once it is back.
TEST_F(MqttChannelTest, ReconnectThatIsNeverAnsweredIsTriedAgain) {
  Listener l;
  CMqttClient c(&l);
  ASSERT_NO_FATAL_FAILURE(JoinOnline(c));
  broker_->Stop();

  // A silent listener on the broker's port: it accepts and never speaks.
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  int one = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(broker_->port()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  fcntl(listener, F_SETFL, O_NONBLOCK);
  int taken = -1;
  ASSERT_TRUE(BeatUntil(c, [&] {
    taken = accept(listener, nullptr, nullptr);
    return taken >= 0;
  }));
  // The client's link now hangs on the silent connection (kept open); the
  // broker comes back on the same port.
  close(listener);
  ASSERT_TRUE(broker_->Start()) << broker_->log();
  const bool got = InjectUntilHeard(c, l, "after-silence", std::chrono::seconds(40));
  close(taken);
  ASSERT_TRUE(got) << broker_->log();
  EXPECT_EQ(l.got[0].second, "after-silence");
  EXPECT_EQ(l.reconnects, 1);
}

// A reconnect attempt (with its name look-up) never runs inside a yield, so
// the MQTT mutex around the yield is never held for it; a client destroyed
// during the attempt goes at once.
// A reconnect hook's gate: the attempt says it came and waits until opened.
struct HookGate {
  std::mutex m;
  std::condition_variable cv;
  bool entered = false, open = false;
  void EnterAndWait() {
    std::unique_lock<std::mutex> l(m);
    entered = true;
    cv.notify_all();
    cv.wait(l, [this] { return open; });
  }
  bool Entered() {
    std::lock_guard<std::mutex> l(m);
    return entered;
  }
  // Opens the gate; false when no attempt came to it.
  bool Open() {
    {
      std::lock_guard<std::mutex> l(m);
      if (!entered) return false;
      open = true;
    }
    cv.notify_all();
    return true;
  }
};
HookGate g_lookup_gate;
void BlockingHook() { g_lookup_gate.EnterAndWait(); }

// Runs fn on a thread of its own and waits for it to return, up to the
// give-up deadline: true when it came back while the gate held the attempt
// (it never waited for it). A call that waits for the attempt would wait
// for ever: on false the gate is opened, so that it ends.
bool ReturnsWhileHeld(HookGate& gate, const std::function<void()>& fn) {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::thread t([&] {
    fn();
    std::lock_guard<std::mutex> l(m);
    done = true;
    cv.notify_all();
  });
  bool returned;
  {
    std::unique_lock<std::mutex> l(m);
    returned = cv.wait_for(l, qivtest::giveUp(), [&] { return done; });
  }
  if (!returned) gate.Open();
  t.join();
  return returned;
}

TEST_F(MqttChannelTest, ReconnectLookUpRunsOutsideTheYield) {
  SetBroker("online", 0, broker_->port());
  Listener l;
  auto c = std::make_unique<CMqttClient>(&l);
  ASSERT_GT(c->Init(kEnvOnline, "pk1", "dev1", kSecret, 0), 0);
  Zankit_SetReconnectHookForTest(&BlockingHook);
  broker_->Stop();
  auto deadline = std::chrono::steady_clock::now() + qivtest::giveUp(std::chrono::seconds(10));
  bool entered = false;
  while (!entered && std::chrono::steady_clock::now() < deadline) {
    ASSERT_TRUE(ReturnsWhileHeld(g_lookup_gate, [&] { c->heartBeat(); })) << "a yield ran the look-up";
    entered = g_lookup_gate.Entered();
  }
  ASSERT_TRUE(entered);
  // The attempt is blocked: yields and the destruction still return.
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(ReturnsWhileHeld(g_lookup_gate, [&] { c->heartBeat(); })) << "a yield waited for the attempt";
  EXPECT_TRUE(ReturnsWhileHeld(g_lookup_gate, [&] { c.reset(); })) << "the destruction waited for the attempt";
  Zankit_SetReconnectHookForTest(nullptr);
  ASSERT_TRUE(broker_->Start()) << broker_->log();
  // A new client opens normally while the orphaned attempt still waits.
  CMqttClient again(&l);
  EXPECT_GT(again.Init(kEnvOnline, "pk1", "dev1", kSecret, 0), 0);
  g_lookup_gate.Open();
}

// A reconnect attempt that reaches the crypto library only after the
// library's clean-up at process exit began must not use what that clean-up
// freed: it waits, and the process ends normally.
HookGate g_exit_gate;
void HoldUntilExit() { g_exit_gate.EnterAndWait(); }
bool ReconnectThreadRuns() {
  DIR* d = opendir("/proc/self/task");
  if (!d) return false;
  bool found = false;
  while (dirent* e = readdir(d)) {
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string name;
    if (std::getline(comm, name) && name == "qx_mqtt_reconn") found = true;
  }
  closedir(d);
  return found;
}
// Registered before any use of the crypto library, so it runs after the
// library's exit handler: lets a held attempt go on, and gives it a while to
// come to its end (it does not, when it waits as it should).
void ReleaseHeldAttemptAtExit() {
  if (!g_exit_gate.Open()) return;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (ReconnectThreadRuns() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}
const int kReleaseRegistered = atexit(&ReleaseHeldAttemptAtExit);

TEST_F(MqttChannelTest, ReconnectAttemptAtExitNeverOutlivesTheCryptoLibrary) {
  (void)kReleaseRegistered;
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        SetBroker("online", 0, broker_->port());
        Listener l;
        auto c = std::make_unique<CMqttClient>(&l);
        if (c->Init(kEnvOnline, "pk1", "dev1", kSecret, 0) <= 0) std::_Exit(3);
        Zankit_SetReconnectHookForTest(&HoldUntilExit);
        broker_->Stop();
        auto deadline = std::chrono::steady_clock::now() + qivtest::giveUp(std::chrono::seconds(15));
        bool held = false;
        while (!held && std::chrono::steady_clock::now() < deadline) {
          c->heartBeat();
          held = g_exit_gate.Entered();
        }
        if (!held) std::_Exit(4);
        // Something takes the attempt's connection, so it goes on to set up TLS.
        int listener = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(broker_->port()));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener, 4) != 0)
          std::_Exit(5);
        c.reset();  // the held attempt now owns the library's client
        delete broker_;
        broker_ = nullptr;
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// The system's name look-up, which a test can hold: once held, every look-up
// waits; one still waiting at the give-up time ends the process with code 7
// (whatever waited for it, a quit among them, was held that long).
std::atomic<bool> g_hold_lookups{false};
std::atomic<bool> g_lookup_held{false};

}  // namespace

extern "C" int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                           struct addrinfo** res) {
  using Fn = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
  static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "getaddrinfo"));
  if (g_hold_lookups.load()) {
    g_lookup_held = true;
    std::this_thread::sleep_for(qivtest::giveUp());
    _exit(7);
  }
  return real(node, service, hints, res);
}

namespace {

// Quitting while a reconnect attempt looks the broker's name up: the quit
// does not wait for the look-up, which is abandoned with the process.
TEST_F(MqttChannelTest, QuitDoesNotWaitForAReconnectLookUp) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        SetBroker("online", 0, broker_->port());
        Listener l;
        auto c = std::make_unique<CMqttClient>(&l);
        if (c->Init(kEnvOnline, "pk1", "dev1", kSecret, 0) <= 0) std::_Exit(3);
        g_hold_lookups = true;
        broker_->Stop();
        const auto deadline = std::chrono::steady_clock::now() + qivtest::giveUp();
        while (!g_lookup_held.load() && std::chrono::steady_clock::now() < deadline) c->heartBeat();
        if (!g_lookup_held.load()) std::_Exit(4);
        c.reset();
        delete broker_;
        broker_ = nullptr;
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(MqttMessages, EnvironmentValues) {
  EXPECT_EQ(MqttEnvironmentValue(kEnvOnline), 0);
  EXPECT_EQ(MqttEnvironmentValue(kEnvPre), 1);
  EXPECT_EQ(MqttEnvironmentValue(kEnvTest), 2);
  EXPECT_EQ(MqttEnvironmentValue(9), 0);
}

TEST(MqttMessages, BindAndMonitorTexts) {
  cJSON* bind = cJSON_Parse(MqttBindMessage("D&P", "tok", "0123456789abcdef0123456789abcdef").c_str());
  ASSERT_NE(bind, nullptr);
  EXPECT_STREQ(cJSON_GetObjectItem(cJSON_GetObjectItem(bind, "request"), "clientId")->valuestring, "D&P");
  EXPECT_STREQ(cJSON_GetObjectItem(cJSON_GetObjectItem(bind, "params"), "iotToken")->valuestring, "tok");
  EXPECT_STREQ(cJSON_GetObjectItem(bind, "id")->valuestring, "0123456789abcdef0123456789abcdef");
  EXPECT_STREQ(cJSON_GetObjectItem(bind, "version")->valuestring, "1.0");
  cJSON_Delete(bind);

  cJSON* mon = cJSON_Parse(MqttMonitorMessage().c_str());
  ASSERT_NE(mon, nullptr);
  EXPECT_STREQ(cJSON_GetObjectItem(mon, "method")->valuestring, "appVersion");
  cJSON* p = cJSON_GetObjectItem(mon, "params");
  EXPECT_STREQ(cJSON_GetObjectItem(p, "version")->valuestring, "2.1.3");
  EXPECT_STREQ(cJSON_GetObjectItem(p, "platform")->valuestring, "PC");
  EXPECT_STREQ(cJSON_GetObjectItem(p, "packageName")->valuestring, "");
  EXPECT_STREQ(cJSON_GetObjectItem(p, "appVersion")->valuestring, "1.1.0");
  cJSON_Delete(mon);
}

TEST(MqttMessages, ThingStatus) {
  struct {
    const char* text;
    bool ok;
    const char* id;
    int value;
  } cases[] = {
      {R"({"method":"thing.status","params":{"iotId":"X","status":{"value":3}}})", true, "X", 3},
      {R"({"method":"thing.status","params":{"iotId":"Y","status":{"value":1,"time":5}}})", true, "Y", 1},
      {R"({"method":"thing.status.x","params":{"iotId":"X","status":{"value":1}}})", false, "", 0},
      {R"({"method":"thing.status","params":{"iotId":7,"status":{"value":1}}})", false, "", 0},
      {R"({"method":"thing.status","params":{"iotId":"X","status":{"value":"1"}}})", false, "", 0},
      {R"({"method":"thing.status","params":{"iotId":"X","status":{"value":1.5}}})", false, "", 0},
      {R"({"method":"thing.status","params":{"iotId":"X","status":{"value":1e300}}})", false, "", 0},
      {R"({"method":"thing.status","params":{"iotId":"X"}})", false, "", 0},
      {R"({"params":{"iotId":"X","status":{"value":1}}})", false, "", 0},
      {"not json", false, "", 0},
      {"", false, "", 0},
  };
  for (auto& cs : cases) {
    std::string id = "unchanged";
    int value = -99;
    EXPECT_EQ(ParseThingStatus(cs.text, &id, &value), cs.ok) << cs.text;
    if (cs.ok) {
      EXPECT_EQ(id, cs.id);
      EXPECT_EQ(value, cs.value);
    } else {
      EXPECT_EQ(id, "unchanged");
    }
  }
}

}  // namespace
