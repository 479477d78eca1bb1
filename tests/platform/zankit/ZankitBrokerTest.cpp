// The device library against the stand-in cloud's MQTT broker, which
// misbehaves on purpose as the device name asks (mqtt_broker.py): packets
// with properties the client does not know, a broker that speaks only
// MQTT 3.1.1, a garbled packet after every login, an oversized and a
// trickled message.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <openssl/crypto.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PeakMemory.h"
#include "SdkMonoClock.h"
#include "CloudFixture.h"
#include "TestEnv.h"
#include "TestTime.h"
#include "ZankitIot.h"
#include "ZankitTunables.h"
#include "common/PlatformHooks.h"
#include "common/SdkSettings.h"
#include "common/ZanLog.h"


namespace {

qivtest::CloudFixture* g_cloud = nullptr;

#ifndef QIV_SANITIZED_MEMORY
constexpr long long kOversizedBytes = 200000000;
#else
// Under a sanitizer the client reads several times slower and its memory is
// not measured: a smaller message over the cap takes the same way.
constexpr long long kOversizedBytes = 20000000;
#endif
constexpr long long kTrickleBytesPerS = 2000000;
constexpr int kTrickleSeconds = 5;

// Set in the child process of ZankitBrokerTest.QuitWhileAReconnectAttemptReadsItsTrust
// (the fifo it reads its bundle from): it uses its parent's stand-in.
const char kExitChildVar[] = "QIV_ZANKIT_EXIT_CHILD";

class BrokerEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    if (std::getenv(kExitChildVar)) return;
    qivtest::CloudFixture::Options o;
    o.services = {"mqtt_broker"};
    o.modelJson = "{\"mqtt_broker\": {\"oversized_bytes\": " + std::to_string(kOversizedBytes) +
                  ", \"trickle_bytes_per_s\": " + std::to_string(kTrickleBytesPerS) +
                  ", \"trickle_seconds\": " + std::to_string(kTrickleSeconds) + "}}";
    o.lifetimeSeconds = 600;
    g_cloud = new qivtest::CloudFixture(o);
  }
  void TearDown() override {
    delete g_cloud;
    g_cloud = nullptr;
  }
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new BrokerEnv);

struct Heard {
  std::vector<std::string> payloads;
  bool Has(const std::string& p) const {
    for (const auto& x : payloads)
      if (x == p) return true;
    return false;
  }
};

void OnEvent(void* context, void*, ZankitMqttEventMsg* msg) {
  if (!msg || msg->event_type != ZANKIT_MQTT_EVENT_PUBLISH_RECEIVED || !msg->msg) return;
  const auto* info = static_cast<const ZankitMqttTopicInfo*>(msg->msg);
  static_cast<Heard*>(context)->payloads.emplace_back(info->payload, info->payload_len);
}


// The broker's records of one client id: connect times (monotonic seconds)
// and protocol levels, and the sizes of the packets sent for its case.
struct BrokerLog {
  std::vector<double> connects;
  std::vector<double> kicks;
  std::vector<int> levels;
  std::vector<long long> sent;
};
BrokerLog ReadBrokerLog(const std::string& client) {
  BrokerLog out;
  const std::string text = g_cloud->requestLog("mqtt_broker");
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    auto number = [&](const char* key) {
      const size_t at = line.find(std::string("\"") + key + "\": ");
      return at == std::string::npos ? -1.0 : std::atof(line.c_str() + at + strlen(key) + 4);
    };
    if (line.find("\"event\": \"connect\"") != std::string::npos &&
        line.find("\"client\": \"" + client + "\"") != std::string::npos) {
      out.connects.push_back(number("t"));
      out.levels.push_back(static_cast<int>(number("level")));
    } else if (line.find("\"event\": \"kick\"") != std::string::npos &&
               line.find("\"client\": \"" + client + "\"") != std::string::npos) {
      out.kicks.push_back(number("t"));
    } else if (line.find("\"event\": \"sent\"") != std::string::npos &&
               line.find("\"client\": \"" + client + "\"") != std::string::npos) {
      out.sent.push_back(static_cast<long long>(number("bytes")));
    }
  }
  return out;
}

class ZankitBrokerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(g_cloud && g_cloud->ok()) << (g_cloud ? g_cloud->error() : "no stand-in cloud");
    ++run_;
    qx::LendPlatformHooks();  // the library reads the SDK's settings, as in the SDK
    qx::ClearSettings();
    Quex_SetSetting("ca_bundle", g_cloud->caFile().c_str());
    Quex_SetSetting("mqtt_host.online.0", "127.0.0.1");
    Quex_SetSetting("mqtt_port.online.0", std::to_string(g_cloud->port("mqtt_broker")).c_str());
  }
  void TearDown() override {
    void* handle = nullptr;
    IOT_MQTT_Destroy(&handle);
    IOT_Zankit_Close(ZANKIT_DEV_MASTER);
    qx::ClearSettings();
  }

  // Opens and connects the device whose name picks the broker's behaviour.
  static int OpenAndConnect(const std::string& device) {
    ZankitDeviceMeta meta;
    memset(&meta, 0, sizeof(meta));
    snprintf(meta.product_key, sizeof(meta.product_key), "%s", ProductKey().c_str());
    snprintf(meta.device_name, sizeof(meta.device_name), "%s", device.c_str());
    strcpy(meta.device_secret, "device-secret");
    if (IOT_Zankit_Open(ZANKIT_DEV_MASTER, &meta) != 0) return -2;
    return IOT_Zankit_Connect(ZANKIT_DEV_MASTER);
  }
  // A product key of its own for each test (and each repetition of it in
  // one process), so the broker's records and its first-connection cases
  // are never another test's.
  static std::string ProductKey() { return "pk" + std::to_string(run_); }
  static std::string Client(const std::string& device) { return device + "&" + ProductKey(); }
  static std::string Topic(const std::string& device) {
    return "/sys/" + ProductKey() + "/" + device + "/app/down/thing/status";
  }
  static int run_;

  // Drives the connection as the module thread does until cond holds, at most giveUp(at_most).
  static bool YieldUntil(const std::function<bool()>& cond,
                         std::chrono::seconds at_most = std::chrono::seconds(15)) {
    const auto deadline = std::chrono::steady_clock::now() + qivtest::giveUp(at_most);
    while (!cond()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      IOT_MQTT_Yield(nullptr, 20);
    }
    return true;
  }
};

int ZankitBrokerTest::run_ = 0;

// A broker packet with an MQTT 5 property the client does not know, at
// login or later, never ends the program: the client goes on and hears the
// broker's next message (on the same connection, or after reconnecting).
TEST_F(ZankitBrokerTest, UnknownPropertiesNeverEndTheClient) {
  for (const char* device : {"odd-connack", "odd-publish", "odd-puback", "odd-pubrec", "odd-disconnect"}) {
    SCOPED_TRACE(device);
    ASSERT_EQ(OpenAndConnect(device), 0);
    Heard heard;
    ASSERT_GT(IOT_MQTT_Subscribe(nullptr, Topic(device).c_str(), 1, &OnEvent, &heard), 0);
    EXPECT_TRUE(YieldUntil([&] { return heard.Has("alive"); }));
    EXPECT_EQ(ReadBrokerLog(Client(device)).sent.size(), 1u) << "the odd packet was not sent";
    TearDown();
    SetUp();
  }
}

// The client logs in to a broker that knows only MQTT 3.1.1 as well as to
// one that speaks MQTT 5 too, and receives from both; it speaks 3.1.1.
TEST_F(ZankitBrokerTest, ConnectsAndReceivesFromBrokersOfEitherVersion) {
  for (const char* device : {"v311", "normal"}) {
    SCOPED_TRACE(device);
    ASSERT_EQ(OpenAndConnect(device), 0);
    Heard heard;
    ASSERT_GT(IOT_MQTT_Subscribe(nullptr, Topic(device).c_str(), 1, &OnEvent, &heard), 0);
    EXPECT_TRUE(YieldUntil([&] { return heard.Has("alive"); }));
    const BrokerLog log = ReadBrokerLog(Client(device));
    ASSERT_FALSE(log.levels.empty());
    EXPECT_EQ(log.levels.back(), 4);
    TearDown();
    SetUp();
  }
}

// A broker that takes every login and then sends a garbled packet: each
// connection fails soon after its login, and the pause before the next
// attempt keeps growing (0.5, 1, 2, 4 s ...) instead of starting again at
// every login, so a window of 10 s sees a handful of connections, not a storm.
TEST_F(ZankitBrokerTest, BackoffGrowsWhileConnectionsFailSoonAfterLogin) {
  const std::string client = Client("malformed");
  ASSERT_EQ(OpenAndConnect("malformed"), 0);
  Heard heard;
  ASSERT_GT(IOT_MQTT_Subscribe(nullptr, Topic("malformed").c_str(), 1, &OnEvent, &heard), 0);
  // The window is the behaviour under test, not a give-up time: it is not scaled.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < end) IOT_MQTT_Yield(nullptr, 20);
  const BrokerLog log = ReadBrokerLog(client);
  std::string times;
  for (double t : log.connects) times += std::to_string(t - log.connects.front()).substr(0, 5) + " ";
  std::printf("connections in 10 s: %zu (at %ss)\n", log.connects.size(), times.c_str());
  EXPECT_GE(log.connects.size(), 2u) << times;  // it does keep trying
  EXPECT_LE(log.connects.size(), 6u) << times;
  // Each attempt waits at least its pause after the loss of the connection
  // before, which came after that connection's login: the gaps are at least
  // 0.5, 1, 2, 4 s (less a little for when the broker notes a login).
  double pause = 0.5;
  for (size_t i = 1; i < log.connects.size(); ++i, pause *= 2)
    EXPECT_GE(log.connects[i] - log.connects[i - 1], pause - 0.2) << times;
  EXPECT_TRUE(heard.payloads.empty());
}

// Reconnect attempts as they start on the library's reconnect thread
// (steady-clock seconds, the clock the broker notes its times on).
std::mutex g_attempts_m;
std::vector<double> g_attempts;
void NoteAttempt() {
  const double now =
      std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  std::lock_guard<std::mutex> lock(g_attempts_m);
  g_attempts.push_back(now);
}
std::vector<double> Attempts() {
  std::lock_guard<std::mutex> lock(g_attempts_m);
  return g_attempts;
}

// A connection that stayed up for a while starts the back-off afresh: after
// four connections that failed soon after their login (pauses of 0.5, 1, 2
// and 4 s), one stays up past kSteadyLinkMs on the SDK's clock and is then
// dropped by the broker; the next attempt starts after the first pause
// (0.5 s), not the grown one (8 s).
TEST_F(ZankitBrokerTest, BackoffStartsAfreshAfterASteadyConnection) {
  // The SDK's clock, which the back-off runs on, is stepped ahead by the
  // test; it stays ahead afterwards, as a monotonic clock never goes back.
  qivtest::useRunningMono();
  Zankit_SetReconnectHookForTest(&NoteAttempt);
  struct Restore {
    ~Restore() { Zankit_SetReconnectHookForTest(nullptr); }
  } restore;
  const std::string client = Client("steady");
  ASSERT_EQ(OpenAndConnect("steady"), 0);
  Heard heard;
  ASSERT_GT(IOT_MQTT_Subscribe(nullptr, Topic("steady").c_str(), 1, &OnEvent, &heard), 0);
  ASSERT_TRUE(YieldUntil([&] { return heard.Has("alive"); }));  // the fifth connection, which stays
  ASSERT_EQ(ReadBrokerLog(client).connects.size(), 5u);
  const size_t attempts_before = Attempts().size();
  qivtest::skipRunningMono(zk_tun::kSteadyLinkMs + 1000);
  ZankitMqttTopicInfo info{};
  info.payload = "x";
  info.payload_len = 1;
  ASSERT_GE(IOT_MQTT_Publish(nullptr, ("/sys/" + ProductKey() + "/steady/kick").c_str(), &info), 0);
  ASSERT_TRUE(YieldUntil([&] { return Attempts().size() > attempts_before; }));
  const BrokerLog log = ReadBrokerLog(client);
  ASSERT_EQ(log.kicks.size(), 1u);
  const double pause = Attempts()[attempts_before] - log.kicks[0];
  std::printf("next attempt %.3f s after the steady connection was dropped\n", pause);
  EXPECT_LT(pause, 4.0);
}

// A reconnect attempt held at its start until the test lets it go, and the
// thread it runs on (its kernel id), so the test can see that thread gone.
struct HeldAttempt {
  std::mutex m;
  std::condition_variable cv;
  bool released = false;
  pid_t tid = 0;
};
HeldAttempt* g_held = nullptr;
void HoldAttempt() {
  HeldAttempt& h = *g_held;
  std::unique_lock<std::mutex> lock(h.m);
  h.tid = static_cast<pid_t>(syscall(SYS_gettid));
  h.cv.notify_all();
  h.cv.wait(lock, [&] { return h.released; });
}

// The device channel destroyed after its reconnect attempt has ended and the
// attempt's thread is gone: the channel then holds the attempt's last share,
// and frees it only once it no longer holds the attempt's lock (a lock freed
// while held ends the test through the lock check, or under ThreadSanitizer
// as a use after free).
TEST_F(ZankitBrokerTest, DestroyedAfterItsReconnectAttemptHasEnded) {
  HeldAttempt held;
  g_held = &held;
  Zankit_SetReconnectHookForTest(&HoldAttempt);
  struct Restore {
    HeldAttempt& h;
    ~Restore() {
      Zankit_SetReconnectHookForTest(nullptr);
      std::lock_guard<std::mutex> lock(h.m);
      h.released = true;
      h.cv.notify_all();
    }
  } restore{held};
  ASSERT_EQ(OpenAndConnect("malformed"), 0);
  Heard heard;
  ASSERT_GT(IOT_MQTT_Subscribe(nullptr, Topic("malformed").c_str(), 1, &OnEvent, &heard), 0);
  // The broker breaks the link after the subscription; the next attempt starts.
  auto attempt_started = [&] {
    std::lock_guard<std::mutex> lock(held.m);
    return held.tid != 0;
  };
  ASSERT_TRUE(YieldUntil(attempt_started));
  // No yield from here on: nothing takes the attempt's outcome but the destroy.
  pid_t tid;
  {
    std::lock_guard<std::mutex> lock(held.m);
    tid = held.tid;
    held.released = true;
    held.cv.notify_all();
  }
  const std::string task = "/proc/self/task/" + std::to_string(tid);
  const auto deadline = std::chrono::steady_clock::now() + qivtest::giveUp();
  while (access(task.c_str(), F_OK) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      qivtest::printThreadStacks(getpid(), "the reconnect attempt's thread " + std::to_string(tid) + " never ended");
      FAIL() << "the reconnect attempt's thread " << tid << " is still there";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  void* handle = nullptr;
  EXPECT_EQ(IOT_MQTT_Destroy(&handle), 0);
}

// The process quits while a reconnect attempt is inside the crypto library
// setting up its trust: no clean-up of the library at exit frees what the
// attempt reads, and the process ends cleanly (under AddressSanitizer a
// read of freed memory ends it with a report). Run in a process of its own
// by the test below (kExitChildVar set); skipped on its own.
//
// The attempt is held inside the library's reading of the system's
// authorities: the file that SSL_CERT_FILE names is a fifo, whose open waits
// for a writer and whose read waits for data. The child holds the fifo's
// writing end open from the moment the attempt is reading and writes the
// authority only from an exit handler registered before the library was
// first initialised, so it runs after any exit handler of the library's: the
// attempt then goes on inside the library after the exit's clean-ups have
// run.
std::atomic<pid_t> g_exit_attempt_tid{0};
std::string* g_exit_fifo = nullptr;
std::string* g_exit_ca = nullptr;
int g_exit_fifo_fd = -1;

void NoteExitAttempt() {
  pid_t expected = 0;
  g_exit_attempt_tid.compare_exchange_strong(expected, static_cast<pid_t>(syscall(SYS_gettid)));
}

void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

void LetTheAttemptGoAtExit() {
  // The library's state as the exit's clean-ups left it.
  const bool cleaned_up = OPENSSL_init_crypto(0, nullptr) == 0;  // 0 once cleaned up
  const std::string pem = qivtest::readFile(*g_exit_ca);
  if (write(g_exit_fifo_fd, pem.data(), pem.size()) != static_cast<ssize_t>(pem.size())) _exit(5);
  close(g_exit_fifo_fd);
  const pid_t tid = g_exit_attempt_tid.load();
  const std::string task = "/proc/self/task/" + std::to_string(tid);
  const auto deadline = std::chrono::steady_clock::now() + qivtest::giveUp();
  while (access(task.c_str(), F_OK) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      qivtest::printThreadStacks(getpid(), "the reconnect attempt " + std::to_string(tid) + " never ended");
      _exit(3);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (cleaned_up) {
    Say("the crypto library was cleaned up at exit while a reconnect attempt was inside it");
    _exit(4);
  }
  Say("the attempt ended after the exit's clean-ups");
}

TEST(ZankitExitChild, QuitsWhileItsAttemptReadsItsTrust) {
  const char* fifo = std::getenv(kExitChildVar);
  if (!fifo) GTEST_SKIP() << "a child of ZankitBrokerTest.QuitWhileAReconnectAttemptReadsItsTrust";
  g_exit_fifo = new std::string(fifo);
  g_exit_ca = new std::string(std::getenv("QIV_ZANKIT_EXIT_CA"));
  // First of all: runs after whatever the libraries register later.
  atexit(&LetTheAttemptGoAtExit);
  qx::LendPlatformHooks();
  Quex_SetSetting("ca_bundle", g_exit_ca->c_str());
  Quex_SetSetting("mqtt_host.online.0", "127.0.0.1");
  Quex_SetSetting("mqtt_port.online.0", std::getenv("QIV_ZANKIT_EXIT_PORT"));
  ZankitDeviceMeta meta;
  memset(&meta, 0, sizeof(meta));
  snprintf(meta.product_key, sizeof(meta.product_key), "pkexit");
  snprintf(meta.device_name, sizeof(meta.device_name), "normal");
  strcpy(meta.device_secret, "device-secret");
  ASSERT_EQ(IOT_Zankit_Open(ZANKIT_DEV_MASTER, &meta), 0);
  ASSERT_EQ(IOT_Zankit_Connect(ZANKIT_DEV_MASTER), 0);
  Say("connected");
  // The next attempt builds its trust afresh (a bundle of another path)
  // and reads the system's authorities from the fifo. Only this thread runs.
  setenv("SSL_CERT_FILE", fifo, 1);
  Quex_SetSetting("ca_bundle", std::getenv("QIV_ZANKIT_EXIT_CA2"));
  Zankit_SetReconnectHookForTest(&NoteExitAttempt);
  ZankitMqttTopicInfo info{};
  info.payload = "x";
  info.payload_len = 1;
  ASSERT_GE(IOT_MQTT_Publish(nullptr, "/sys/pkexit/normal/kick", &info), 0);
  auto deadline = std::chrono::steady_clock::now() + qivtest::giveUp();
  while (g_exit_attempt_tid.load() == 0) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no reconnect attempt after the broker's kick";
    IOT_MQTT_Yield(nullptr, 20);
  }
  Say("attempt started");
  // A writer can open the fifo without waiting once the attempt has it open
  // for reading; from then on the attempt waits inside the library's read.
  deadline = std::chrono::steady_clock::now() + qivtest::giveUp();
  while ((g_exit_fifo_fd = open(fifo, O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
    ASSERT_EQ(errno, ENXIO) << strerror(errno);
    if (std::chrono::steady_clock::now() >= deadline) {
      qivtest::printThreadStacks(getpid(), "the reconnect attempt never opened the system's authorities");
      FAIL() << "the reconnect attempt never opened the system's authorities";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  Say("attempt held in its trust set-up");
  // As the SDK's end does, then the process's end.
  void* handle = nullptr;
  IOT_MQTT_Destroy(&handle);
  IOT_Zankit_Close(ZANKIT_DEV_MASTER);
  std::exit(0);
}

// The child above, watched: it reaches the held attempt and ends with
// status 0 and no sanitizer report.
TEST_F(ZankitBrokerTest, QuitWhileAReconnectAttemptReadsItsTrust) {
  qivtest::TempDir dir;
  const std::string fifo = dir.file("bundle.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << strerror(errno);
  int out[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  std::vector<std::string> env;
  for (char** v = environ; *v; ++v) env.emplace_back(*v);
  env.push_back(std::string(kExitChildVar) + "=" + fifo);
  env.push_back("QIV_ZANKIT_EXIT_CA=" + g_cloud->caFile());
  const std::string copy = dir.file("ca.pem");
  ASSERT_TRUE(qivtest::writeFile(copy, qivtest::readFile(g_cloud->caFile())));
  env.push_back("QIV_ZANKIT_EXIT_CA2=" + copy);
  env.push_back("QIV_ZANKIT_EXIT_PORT=" + std::to_string(g_cloud->port("mqtt_broker")));
  std::vector<char*> envp;
  for (std::string& v : env) envp.push_back(&v[0]);
  envp.push_back(nullptr);
  char exe[] = "/proc/self/exe";
  char name[] = "platform_zankit_broker_test";
  char filter[] = "--gtest_filter=ZankitExitChild.QuitsWhileItsAttemptReadsItsTrust";
  char* argv[] = {name, filter, nullptr};
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(out[1], STDERR_FILENO);
    execve(exe, argv, envp.data());
    _exit(127);
  }
  close(out[1]);
  // The child's output to its end; each wait is for its next words (it
  // bounds each of its own waits and then says so).
  std::string text;
  bool gave_up = false;
  for (;;) {
    pollfd p{out[0], POLLIN, 0};
    const int ready = poll(&p, 1, qivtest::giveUpMs());
    if (ready <= 0) {
      gave_up = true;
      qivtest::printThreadStacks(child, "the child said nothing more");
      break;
    }
    char buf[4096];
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  close(out[0]);
  if (gave_up) kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_FALSE(gave_up) << text;
  ASSERT_NE(text.find("attempt held in its trust set-up"), std::string::npos) << text;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << text;
  EXPECT_EQ(text.find("Sanitizer"), std::string::npos) << text;
  EXPECT_NE(text.find("the attempt ended after the exit's clean-ups"), std::string::npos) << text;
}

// A message far over the cap is read whole by the broker library (MQTT
// 3.1.1 lets the client announce no limit) and then dropped: it is never
// delivered, the client holds it for a moment at most twice over, and the
// message after it arrives.
TEST_F(ZankitBrokerTest, OversizedMessageIsDroppedAndTheNextArrives) {
  ASSERT_EQ(OpenAndConnect("oversized"), 0);
  ASSERT_TRUE(qivtest::resetPeakMemory());
  const long long before = qivtest::peakMemory();
  ASSERT_GT(before, 0);
  Heard heard;
  ASSERT_GT(IOT_MQTT_Subscribe(nullptr, Topic("oversized").c_str(), 1, &OnEvent, &heard), 0);
  ASSERT_TRUE(YieldUntil([&] { return heard.Has("alive"); }, std::chrono::seconds(60)));
  EXPECT_EQ(heard.payloads, std::vector<std::string>{"alive"});
  const BrokerLog log = ReadBrokerLog(Client("oversized"));
  ASSERT_EQ(log.sent, std::vector<long long>{kOversizedBytes});
  const long long grown = qivtest::peakMemory() - before;
  std::printf("peak resident memory grew by %lld MB for a %lld MB message\n", grown / 1000000,
              kOversizedBytes / 1000000);
#ifndef QIV_SANITIZED_MEMORY
  EXPECT_LT(grown, 2 * kOversizedBytes + 64LL * 1024 * 1024);
#endif
}

// A message announced at the largest size MQTT allows and trickled: the
// client holds what has come (the library takes it in as it arrives), never
// the announced size; when the broker gives up half-way the client
// reconnects and hears the next message.
TEST_F(ZankitBrokerTest, TrickledMessageHoldsOnlyWhatCame) {
  ASSERT_EQ(OpenAndConnect("trickle"), 0);
  ASSERT_TRUE(qivtest::resetPeakMemory());
  const long long before = qivtest::peakMemory();
  ASSERT_GT(before, 0);
  Heard heard;
  ASSERT_GT(IOT_MQTT_Subscribe(nullptr, Topic("trickle").c_str(), 1, &OnEvent, &heard), 0);
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(kTrickleSeconds) + qivtest::giveUp();
  while (!heard.Has("alive") && std::chrono::steady_clock::now() < deadline) IOT_MQTT_Yield(nullptr, 20);
  ASSERT_TRUE(heard.Has("alive"));
  EXPECT_EQ(heard.payloads, std::vector<std::string>{"alive"});
  const BrokerLog log = ReadBrokerLog(Client("trickle"));
  ASSERT_EQ(log.sent.size(), 1u);
  const long long grown = qivtest::peakMemory() - before;
  std::printf("peak resident memory grew by %lld MB while %lld MB of a 268 MB message trickled in\n",
              grown / 1000000, log.sent[0] / 1000000);
#ifndef QIV_SANITIZED_MEMORY
  EXPECT_LT(grown, 2 * log.sent[0] + 64LL * 1024 * 1024);
#endif
}

}  // namespace
