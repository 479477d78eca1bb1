// One trust rule for every TLS client of the SDK: the gateway, HLS and
// telemetry clients (curl), the websocket and the MQTT client all trust the
// system's authorities plus the certificates of the "ca_bundle" file; a
// bundle that is missing, empty or holds no certificate adds nothing and
// takes nothing away, and a bundle changed between two connections applies
// to the second.
//
// "The system's authorities" are OpenSSL's default file and folder, which
// SSL_CERT_FILE and SSL_CERT_DIR name: this program points them at a folder
// of its own before anything runs, and each case writes there what the
// system trusts. The trust store is built per bundle path (and again when
// the file changes), so each case uses bundle paths of its own.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "CloudFixture.h"
#include "LogProducer.h"
#include "MqttBroker.h"
#include "QivWebsocket.h"
#include "QuellixPullStream/hls/HlsPlaylist.h"
#include "TestEnv.h"
#include "TestTime.h"
#include "ZankitIot.h"
#include "common/PlatformHooks.h"
#include "common/QuellixGetUrl/ZanxClient.h"
#include "common/SdkSettings.h"

namespace {

constexpr char kSecret[] = "trust-rule-device-secret";
constexpr char kClientId[] = "dev1&pk1";

qivtest::TempDir* g_system = nullptr;  // SSL_CERT_FILE's folder, SSL_CERT_DIR empty
qivtest::CloudFixture* g_cloud = nullptr;
mqtttest::Broker* g_broker = nullptr;
bool g_broker_started = false;

std::string SystemFile() { return g_system->file("system.pem"); }

class TrustEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    // Before any thread of the program reads the environment.
    g_system = new qivtest::TempDir;
    qivtest::writeFile(SystemFile(), "");
    mkdir(g_system->file("certs").c_str(), 0700);
    setenv("SSL_CERT_FILE", SystemFile().c_str(), 1);
    setenv("SSL_CERT_DIR", g_system->file("certs").c_str(), 1);
    g_cloud = new qivtest::CloudFixture(qivtest::CloudFixture::Options{{"hls", "signalling"}, "", {}, 300});
    g_broker = new mqtttest::Broker();
    if (g_broker->ok()) {
      g_broker->AddUser(kClientId, mqtttest::HmacHex(kSecret, kClientId));
      g_broker_started = g_broker->Start();
    }
  }
  void TearDown() override {
    delete g_broker;
    g_broker = nullptr;
    delete g_cloud;
    g_cloud = nullptr;
    delete g_system;
    g_system = nullptr;
  }
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new TrustEnv);

// Both servers' authorities (the stand-in cloud's and the broker's).
std::string TestCas() { return qivtest::readFile(g_cloud->caFile()) + qivtest::readFile(g_broker->caFile()); }

std::string HttpsBase() { return "https://127.0.0.1:" + std::to_string(g_cloud->port("hls")); }

// Each client makes one new connection with the bundle at `bundle` (set as
// the SDK's setting, or handed over as the client takes it): true when the
// TLS connection came up.

bool Gateway(const std::string&) {
  std::string answer;
  // Any HTTP answer is a transfer made: the handshake passed.
  return ZanxClient().post(HttpsBase() + "/trust-rule", HttpHeaderMap(), "{}", answer) == 0;
}

bool Hls(const std::string&) {
  CURL* h = curl_easy_init();
  if (!h) return false;
  std::vector<uint8_t> out;
  const int n = get_data_from_url(h, HttpsBase() + "/pic/text/1.jpg", &out, HLS_KIND_BINARY);
  curl_easy_cleanup(h);
  return n > 0;
}

bool Telemetry(const std::string& bundle) {
  log_group* group = log_group_create();
  const char* key = "k";
  const char* value = "v";
  size_t kl = 1, vl = 1;
  add_log_full(group, static_cast<uint32_t>(time(nullptr)), 1, const_cast<char**>(&key), &kl,
               const_cast<char**>(&value), &vl);
  lz4_log_buf* buf = serialize_to_proto_buf_with_malloc_lz4(group);
  log_group_destroy(group);
  if (!buf) return false;
  post_log_options o;
  o.ca_file = bundle;  // as the SDK's telemetry hands its setting over
  o.timeout_ms = qivtest::giveUpMs(10000);
  o.connect_timeout_ms = o.timeout_ms;
  const std::string host = "127.0.0.1:" + std::to_string(g_cloud->port("hls"));
  post_log_result* r = post_logs_from_lz4buf_ex(host.c_str(), "id", "secret", "", "proj", "store", buf, o);
  free_lz4_log_buf(buf);
  // Any HTTP status (the stand-in serves no logs here) is an answer.
  const bool answered = r && r->statusCode > 0;
  post_log_result_destroy(r);
  return answered;
}

struct WsEvents {
  int connects = 0;
  int closes = 0;
};
void OnWsConnect(qws*, void* u) { static_cast<WsEvents*>(u)->connects++; }
void OnWsClose(qws*, void* u) { static_cast<WsEvents*>(u)->closes++; }

// One connection on `multi`: true when it opened.
bool WebsocketOn(qws_multi* multi) {
  WsEvents ev;
  qws_callbacks cb{OnWsConnect, nullptr, nullptr, nullptr, OnWsClose};
  const std::string url = "wss://127.0.0.1:" + std::to_string(g_cloud->port("signalling")) + "/signal";
  qws* ws = qws_create(url.c_str(), &cb, &ev);
  if (!ws) return false;
  EXPECT_EQ(qws_multi_add(multi, ws), 0);
  const auto deadline = std::chrono::steady_clock::now() + qivtest::giveUp(std::chrono::seconds(10));
  while (ev.connects == 0 && ev.closes == 0 && std::chrono::steady_clock::now() < deadline) {
    int running = 0;
    qws_multi_perform(multi, &running);
    usleep(5000);
  }
  EXPECT_TRUE(ev.connects > 0 || ev.closes > 0) << "the websocket neither opened nor closed in time";
  qws_multi_remove(multi, ws);
  qws_free(ws);
  return ev.connects > 0;
}

// The SDK makes one multi per signalling manager, with the setting as it is
// then, and keeps it for all its connections: the second connection of a
// case uses the same multi (see TrustRuleTest.BundleChangeAppliesToTheNextConnection).
qws_multi* g_multi = nullptr;
bool Websocket(const std::string& bundle) {
  if (!g_multi) g_multi = qws_multi_init(bundle.c_str());
  return g_multi && WebsocketOn(g_multi);
}

bool Mqtt(const std::string&) {
  ZankitDeviceMeta meta;
  memset(&meta, 0, sizeof(meta));
  snprintf(meta.product_key, sizeof(meta.product_key), "pk1");
  snprintf(meta.device_name, sizeof(meta.device_name), "dev1");
  snprintf(meta.device_secret, sizeof(meta.device_secret), "%s", kSecret);
  if (IOT_Zankit_Open(ZANKIT_DEV_MASTER, &meta) != 0) return false;
  const bool connected = IOT_Zankit_Connect(ZANKIT_DEV_MASTER) == 0;
  IOT_Zankit_Close(ZANKIT_DEV_MASTER);
  return connected;
}

struct Client {
  const char* name;
  std::function<bool(const std::string&)> connect;
};
const Client kClients[] = {
    {"gateway", Gateway}, {"hls", Hls}, {"telemetry", Telemetry}, {"websocket", Websocket}, {"mqtt", Mqtt},
};

class TrustRuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(g_cloud && g_cloud->ok()) << (g_cloud ? g_cloud->error() : "no stand-in cloud");
    ASSERT_TRUE(g_broker && g_broker_started) << (g_broker ? g_broker->log() : "no broker");
    qx::LendPlatformHooks();
    qx::ClearSettings();
    Quex_SetSetting("mqtt_host.online.0", "127.0.0.1");
    Quex_SetSetting("mqtt_port.online.0", std::to_string(g_broker->port()).c_str());
    ++run_;
  }
  void TearDown() override {
    Zankit_SetReconnectHookForTest(nullptr);
    void* handle = nullptr;
    IOT_MQTT_Destroy(&handle);
    IOT_Zankit_Close(ZANKIT_DEV_MASTER);
    if (g_multi) qws_multi_cleanup(g_multi);
    g_multi = nullptr;
    qx::ClearSettings();
  }
  // A bundle path no earlier connection used.
  std::string Bundle(const std::string& client, const std::string& what) {
    return dir_.file(client + "-" + what + "-" + std::to_string(run_) + ".pem");
  }
  // Makes `bundle` the SDK's setting for the next connection.
  static void UseBundle(const std::string& bundle) { Quex_SetSetting("ca_bundle", bundle.c_str()); }

  qivtest::TempDir dir_;
  static int run_;
};
int TrustRuleTest::run_ = 0;

// The servers are trusted by the system; a bundle that is missing, empty or
// holds no certificate changes nothing: every client connects.
TEST_F(TrustRuleTest, UnusableBundleLeavesTheSystemTrust) {
  ASSERT_TRUE(qivtest::writeFile(SystemFile(), TestCas()));
  struct Case {
    const char* what;
    bool exists;
    const char* content;
  } cases[] = {
      {"missing", false, ""},
      {"empty", true, ""},
      {"garbage", true, "not a certificate\n"},
  };
  for (const Case& c : cases) {
    for (const Client& client : kClients) {
      SCOPED_TRACE(std::string(client.name) + ", bundle " + c.what);
      const std::string bundle = Bundle(client.name, c.what);
      if (c.exists) {
        ASSERT_TRUE(qivtest::writeFile(bundle, c.content));
      }
      UseBundle(bundle);
      EXPECT_TRUE(client.connect(bundle));
      TearDown();
      SetUp();
    }
  }
  // Without the system's trust nothing connects: the cases above were
  // carried by it.
  ASSERT_TRUE(qivtest::writeFile(SystemFile(), ""));
  for (const Client& client : kClients) {
    SCOPED_TRACE(client.name);
    const std::string bundle = Bundle(client.name, "untrusted");
    UseBundle(bundle);
    EXPECT_FALSE(client.connect(bundle));
    TearDown();
    SetUp();
  }
}

// The system trusts neither server; the bundle does, then loses the test
// authorities between two connections (the websocket's on the same multi):
// the second connection is refused.
TEST_F(TrustRuleTest, BundleChangeAppliesToTheNextConnection) {
  ASSERT_TRUE(qivtest::writeFile(SystemFile(), ""));
  for (const Client& client : kClients) {
    SCOPED_TRACE(client.name);
    const std::string bundle = Bundle(client.name, "changed");
    ASSERT_TRUE(qivtest::writeFile(bundle, TestCas()));
    UseBundle(bundle);
    EXPECT_TRUE(client.connect(bundle)) << "trusted through the bundle";
    ASSERT_TRUE(qivtest::writeFile(bundle, "not a certificate\n"));
    EXPECT_FALSE(client.connect(bundle)) << "the authority left the bundle";
    TearDown();
    SetUp();
  }
}

// Opens of a file while fn runs, as the kernel tells them (its closes are
// watched too: the kernel merges an event with an unread one just like it,
// and a close between two opens keeps them apart).
int OpensOf(const std::string& path, const std::function<void()>& fn) {
  const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  EXPECT_GE(fd, 0);
  if (fd < 0) return -1;
  EXPECT_GE(inotify_add_watch(fd, path.c_str(), IN_OPEN | IN_CLOSE), 0);
  fn();
  int opens = 0;
  alignas(inotify_event) char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) {
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
      if (e->mask & IN_OPEN) ++opens;
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
  close(fd);
  return opens;
}

// Each start of the module makes a websocket context; its client trust is
// the shared store of the bundle, read once, not the system's authorities
// read again by every context. The trust rule holds all the same: the
// system's authorities carry the connections, and without them, with a
// bundle that adds nothing, a connection is refused.
TEST_F(TrustRuleTest, WebsocketContextsReadTheSystemsAuthoritiesOnceBetweenThem) {
  ASSERT_TRUE(qivtest::writeFile(SystemFile(), TestCas()));
  const std::string bundle = Bundle("websocket", "contexts");
  const int opens = OpensOf(SystemFile(), [&] {
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE("context " + std::to_string(i));
      qws_multi* multi = qws_multi_init(bundle.c_str());
      ASSERT_NE(multi, nullptr);
      EXPECT_TRUE(WebsocketOn(multi)) << "trusted by the system";
      qws_multi_cleanup(multi);
    }
  });
  EXPECT_EQ(opens, 1) << "times the system's authorities were read for three contexts and their connections";
  ASSERT_TRUE(qivtest::writeFile(SystemFile(), ""));
  const std::string untrusted = Bundle("websocket", "contexts-untrusted");
  qws_multi* multi = qws_multi_init(untrusted.c_str());
  ASSERT_NE(multi, nullptr);
  EXPECT_FALSE(WebsocketOn(multi)) << "trusted by nothing";
  qws_multi_cleanup(multi);
}

std::atomic<int> g_attempts{0};
void CountAttempt() { ++g_attempts; }

// The MQTT client reconnects on its own after a broker loss, with the trust
// of the bundle as it is at each attempt and by the rule of the first
// connection: a bundle gone meanwhile adds nothing, and the system's trust
// alone takes the client back in; a bundle that lost the broker's authority,
// with the system not trusting it, keeps the client out (two attempts made
// while the broker listens); one that has it again lets the client back in.
TEST_F(TrustRuleTest, MqttReconnectionTakesTheBundleAsItIsThen) {
  ASSERT_TRUE(qivtest::writeFile(SystemFile(), ""));
  const std::string bundle = Bundle("mqtt", "reconnect");
  ASSERT_TRUE(qivtest::writeFile(bundle, TestCas()));
  UseBundle(bundle);
  ZankitDeviceMeta meta;
  memset(&meta, 0, sizeof(meta));
  snprintf(meta.product_key, sizeof(meta.product_key), "pk1");
  snprintf(meta.device_name, sizeof(meta.device_name), "dev1");
  snprintf(meta.device_secret, sizeof(meta.device_secret), "%s", kSecret);
  ASSERT_EQ(IOT_Zankit_Open(ZANKIT_DEV_MASTER, &meta), 0);
  ASSERT_EQ(IOT_Zankit_Connect(ZANKIT_DEV_MASTER), 0);
  Zankit_SetReconnectHookForTest(&CountAttempt);

  enum Content { kTestCas, kGarbage, kGone };
  const struct {
    const char* what;
    bool system_trusts;
    Content bundle;
    bool reconnects;
  } phases[] = {
      {"the system trusts the broker, the bundle is gone", true, kGone, true},
      {"neither trusts it: the bundle lost its authority", false, kGarbage, false},
      {"the bundle holds the authority again", false, kTestCas, true},
  };
  bool connected = true;
  for (const auto& p : phases) {
    SCOPED_TRACE(p.what);
    ASSERT_TRUE(qivtest::writeFile(SystemFile(), p.system_trusts ? TestCas() : ""));
    if (p.bundle == kGone) {
      ASSERT_EQ(unlink(bundle.c_str()), 0);
    } else {
      ASSERT_TRUE(qivtest::writeFile(bundle, p.bundle == kTestCas ? TestCas() : "not a certificate\n"));
    }
    // A connected client loses its broker and must reconnect (it is driven
    // only here, so every attempt counted begins after the restart, and it
    // is connected again only after one); one left out keeps trying.
    const bool restart = connected;
    if (restart) {
      g_broker->Stop();
      ASSERT_TRUE(g_broker->Start()) << g_broker->log();
    }
    g_attempts = 0;
    connected = false;
    const auto deadline = std::chrono::steady_clock::now() + qivtest::giveUp(std::chrono::seconds(20));
    while (!connected && (p.reconnects || g_attempts.load() < 2) && std::chrono::steady_clock::now() < deadline)
      connected = IOT_MQTT_Yield(nullptr, 20) == 0 && (!restart || g_attempts.load() > 0);
    EXPECT_EQ(connected, p.reconnects) << "after " << g_attempts.load() << " reconnect attempts";
    if (!p.reconnects && !connected) {
      EXPECT_GE(g_attempts.load(), 2) << "the client made too few reconnect attempts in time";
    }
  }
}

}  // namespace
