// The websocket layer on its own: addresses, trust, name look-up, signals.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include <chrono>
#include <cstring>
#include <string>

#include "TestTime.h"
#include "CloudFixture.h"
#include "QivWebsocket.h"

using qivtest::CloudFixture;

// The resolver as this test binary sees it: "localhost" answers at once with
// 127.0.0.1, a look-up the test controls. The system's own look-up of it
// runs under the layer's shipped 10 s limit, which a starved machine's
// resolver could exceed; the layer's path of a host name (its look-up
// thread, the certificate checked against the name) is the same.
extern "C" int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                           struct addrinfo** res) {
  using Fn = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
  static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "getaddrinfo"));
  if (node && std::strcmp(node, "localhost") == 0) return real("127.0.0.1", service, hints, res);
  return real(node, service, hints, res);
}

namespace {

TEST(QwsUrl, ParsesAndRejects) {
  struct Case {
    const char* url;
    bool ok;
    int tls;
    const char* host;
    int port;
    const char* path;
  } cases[] = {
      {"wss://sig.example.com/ws?token=a", true, 1, "sig.example.com", 443, "/ws?token=a"},
      {"ws://10.0.0.1:8080", true, 0, "10.0.0.1", 8080, "/"},
      {"WSS://h:1?x=1#frag", true, 1, "h", 1, "/?x=1"},
      {"wss://[::1]:9/p", true, 1, "::1", 9, "/p"},
      {"https://h/p", false, 0, "", 0, ""},
      {"wss://", false, 0, "", 0, ""},
      {"wss://h:0/", false, 0, "", 0, ""},
      {"wss://h:65536/", false, 0, "", 0, ""},
      {"wss://h:/", false, 0, "", 0, ""},
      {"wss://user@h/", false, 0, "", 0, ""},
      {"wss://h/a b", false, 0, "", 0, ""},
      {"wss://h/a\r\nHost: evil", false, 0, "", 0, ""},
      {"wss://h\r\n/", false, 0, "", 0, ""},
      {"wss://[zz]/", false, 0, "", 0, ""},
  };
  for (const auto& c : cases) {
    qws_url u;
    int rc = qws_parse_url(c.url, &u);
    EXPECT_EQ(rc == 0, c.ok) << c.url;
    if (rc != 0 || !c.ok) continue;
    EXPECT_EQ(u.tls, c.tls) << c.url;
    EXPECT_STREQ(u.host, c.host) << c.url;
    EXPECT_EQ(u.port, c.port) << c.url;
    EXPECT_STREQ(u.path, c.path) << c.url;
  }
  std::string longhost = "wss://" + std::string(300, 'a') + "/";
  qws_url u;
  EXPECT_NE(qws_parse_url(longhost.c_str(), &u), 0);
}

struct Events {
  int connects = 0;
  int closes = 0;
  std::string text;
};

void OnConnect(qws*, void* u) { static_cast<Events*>(u)->connects++; }
void OnClose(qws*, void* u) { static_cast<Events*>(u)->closes++; }
void OnText(qws*, const char* d, size_t n, void* u) { static_cast<Events*>(u)->text.assign(d, n); }

template <class F>
bool PerformUntil(qws_multi* m, F cond) {
  auto deadline = std::chrono::steady_clock::now() + qivtest::giveUp(std::chrono::seconds(10));
  while (std::chrono::steady_clock::now() < deadline) {
    int running = 0;
    EXPECT_EQ(qws_multi_perform(m, &running), 0);
    if (cond()) return true;
    usleep(5000);
  }
  return cond();
}

class QwsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { cloud_ = new CloudFixture(CloudFixture::Options{{"signalling", "signalling_plain"}, "", {}, 120}); }
  static void TearDownTestSuite() {
    delete cloud_;
    cloud_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(cloud_->ok()) << cloud_->error(); }
  std::string Url(const std::string& host) {
    return "wss://" + host + ":" + std::to_string(cloud_->port("signalling")) + "/signal";
  }
  static CloudFixture* cloud_;
};
CloudFixture* QwsTest::cloud_ = nullptr;

TEST_F(QwsTest, HostNameIsLookedUpAndEchoArrives) {
  qws_multi* m = qws_multi_init(cloud_->caFile().c_str());
  ASSERT_NE(m, nullptr);
  Events ev;
  qws_callbacks cb{OnConnect, OnText, nullptr, nullptr, OnClose};
  qws* ws = qws_create(Url("localhost").c_str(), &cb, &ev);
  ASSERT_NE(ws, nullptr);
  EXPECT_EQ(qws_send(ws, 0, "x", 1), QWS_ERR_STATE);  // not open yet
  ASSERT_EQ(qws_multi_add(m, ws), 0);
  ASSERT_TRUE(PerformUntil(m, [&] { return ev.connects == 1 || ev.closes > 0; }));
  ASSERT_EQ(ev.connects, 1);
  ASSERT_EQ(qws_send(ws, 0, "cmd:echo:hi", 11), QWS_OK);
  ASSERT_TRUE(PerformUntil(m, [&] { return !ev.text.empty(); }));
  EXPECT_EQ(ev.text, "hi");
  EXPECT_EQ(qws_multi_remove(m, ws), 0);
  EXPECT_EQ(ev.closes, 0);  // removal is silent
  qws_free(ws);
  qws_multi_cleanup(m);
}

// Removing a transfer (or cleaning up the multi) while its look-up runs
// returns at once and stays silent; the look-up finishes on its own, and a
// later transfer of the same multi still connects.
TEST_F(QwsTest, RemovalDuringLookUpIsSilentAndLeavesTheMultiUsable) {
  qws_multi* m = qws_multi_init(cloud_->caFile().c_str());
  ASSERT_NE(m, nullptr);
  Events gone;
  qws_callbacks cb{OnConnect, OnText, nullptr, nullptr, OnClose};
  for (int i = 0; i < 8; ++i) {
    qws* ws = qws_create(Url("localhost").c_str(), &cb, &gone);
    ASSERT_NE(ws, nullptr);
    ASSERT_EQ(qws_multi_add(m, ws), 0);
    int running = 0;
    ASSERT_EQ(qws_multi_perform(m, &running), 0);  // starts the look-up
    if (i % 2) qws_free(ws);  // removes it as well
    else {
      EXPECT_EQ(qws_multi_remove(m, ws), 0);
      qws_free(ws);
    }
  }
  Events ev;
  qws* ws = qws_create(Url("localhost").c_str(), &cb, &ev);
  ASSERT_EQ(qws_multi_add(m, ws), 0);
  ASSERT_TRUE(PerformUntil(m, [&] { return ev.connects == 1 || ev.closes > 0; }));
  EXPECT_EQ(ev.connects, 1);
  EXPECT_EQ(gone.connects + gone.closes, 0);
  // Cleaning up with a look-up under way.
  qws* pending = qws_create(Url("localhost").c_str(), &cb, &gone);
  ASSERT_EQ(qws_multi_add(m, pending), 0);
  int running = 0;
  ASSERT_EQ(qws_multi_perform(m, &running), 0);
  qws_multi_cleanup(m);
  EXPECT_EQ(gone.connects + gone.closes, 0);
  qws_free(pending);
  qws_free(ws);
}

// Whether something listens on [::1]:port (machines without IPv6 loopback skip).
bool Loopback6Listens(int port) {
  int fd = socket(AF_INET6, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_port = htons(static_cast<uint16_t>(port));
  a.sin6_addr = in6addr_loopback;
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// An IPv6 literal: the certificate is checked against the address, never
// against a Host header cut at its first colon.
TEST_F(QwsTest, Ipv6LiteralConnects) {
  if (!Loopback6Listens(cloud_->port("signalling"))) GTEST_SKIP() << "no IPv6 loopback";
  qws_multi* m = qws_multi_init(cloud_->caFile().c_str());
  ASSERT_NE(m, nullptr);
  Events ev;
  qws_callbacks cb{OnConnect, OnText, nullptr, nullptr, OnClose};
  qws* ws = qws_create(Url("[::1]").c_str(), &cb, &ev);
  ASSERT_NE(ws, nullptr);
  ASSERT_EQ(qws_multi_add(m, ws), 0);
  ASSERT_TRUE(PerformUntil(m, [&] { return ev.connects == 1 || ev.closes > 0; }));
  ASSERT_EQ(ev.connects, 1);
  ASSERT_EQ(qws_send(ws, 0, "cmd:echo:six", 12), QWS_OK);
  ASSERT_TRUE(PerformUntil(m, [&] { return !ev.text.empty(); }));
  EXPECT_EQ(ev.text, "six");
  qws_multi_remove(m, ws);
  qws_free(ws);
  qws_multi_cleanup(m);
}

// The same server reached through an address its certificate does not name
// (IPv4-mapped IPv6 of 127.0.0.1): refused.
TEST_F(QwsTest, AddressTheCertificateDoesNotNameNeverConnects) {
  int fd = socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_port = htons(static_cast<uint16_t>(cloud_->port("signalling")));
  inet_pton(AF_INET6, "::ffff:127.0.0.1", &a.sin6_addr);
  bool reachable = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  if (fd >= 0) close(fd);
  if (!reachable) GTEST_SKIP() << "no IPv4-mapped IPv6 here";
  qws_multi* m = qws_multi_init(cloud_->caFile().c_str());
  ASSERT_NE(m, nullptr);
  Events ev;
  qws_callbacks cb{OnConnect, OnText, nullptr, nullptr, OnClose};
  qws* ws = qws_create(Url("[::ffff:127.0.0.1]").c_str(), &cb, &ev);
  ASSERT_NE(ws, nullptr);
  ASSERT_EQ(qws_multi_add(m, ws), 0);
  ASSERT_TRUE(PerformUntil(m, [&] { return ev.connects == 1 || ev.closes > 0; }));
  EXPECT_EQ(ev.connects, 0);
  qws_multi_remove(m, ws);
  qws_free(ws);
  qws_multi_cleanup(m);
}

TEST_F(QwsTest, UntrustedServerNeverConnects) {
  qws_multi* m = qws_multi_init(nullptr);  // system CAs only: the test CA is unknown
  ASSERT_NE(m, nullptr);
  Events ev;
  qws_callbacks cb{OnConnect, OnText, nullptr, nullptr, OnClose};
  qws* ws = qws_create(Url("127.0.0.1").c_str(), &cb, &ev);
  ASSERT_EQ(qws_multi_add(m, ws), 0);
  ASSERT_TRUE(PerformUntil(m, [&] { return ev.closes > 0; }));
  EXPECT_EQ(ev.connects, 0);
  qws_multi_remove(m, ws);
  qws_free(ws);
  qws_multi_cleanup(m);
}

// The plain twin of the server would take the connection: the redirect must
// still be refused because it drops TLS.
TEST_F(QwsTest, RedirectDroppingTlsIsRefused) {
  qws_multi* m = qws_multi_init(cloud_->caFile().c_str());
  ASSERT_NE(m, nullptr);
  Events ev;
  qws_callbacks cb{OnConnect, OnText, nullptr, nullptr, OnClose};
  std::string url = "wss://127.0.0.1:" + std::to_string(cloud_->port("signalling")) + "/downgrade";
  qws* ws = qws_create(url.c_str(), &cb, &ev);
  ASSERT_EQ(qws_multi_add(m, ws), 0);
  ASSERT_TRUE(PerformUntil(m, [&] { return ev.connects > 0 || ev.closes > 0; }));
  EXPECT_EQ(ev.connects, 0);
  EXPECT_EQ(ev.closes, 1);
  qws_multi_remove(m, ws);
  qws_free(ws);

  Events plain;
  std::string direct = "ws://127.0.0.1:" + std::to_string(cloud_->port("signalling_plain")) + "/signal";
  qws* p = qws_create(direct.c_str(), &cb, &plain);
  ASSERT_EQ(qws_multi_add(m, p), 0);
  ASSERT_TRUE(PerformUntil(m, [&] { return plain.connects > 0 || plain.closes > 0; }));
  EXPECT_EQ(plain.connects, 1);  // the twin is reachable
  qws_multi_remove(m, p);
  qws_free(p);
  qws_multi_cleanup(m);
}

// A trusted certificate for 127.0.0.1 connects; one the same CA made for
// another address does not.
TEST(QwsHostName, CertificateMustNameTheHost) {
  qivtest::TempDir dir;
  const std::string d = dir.path();
  ASSERT_TRUE(qivtest::makeTestCertificates(d, {{"good", "127.0.0.1"}, {"wrong", "127.0.0.2"}}));
  for (const char* name : {"good", "wrong"}) {
    // The server must hold the port itself; a port taken meanwhile is retried.
    int port = 0;
    std::string pid;
    bool listening = false;
    for (int attempt = 0; attempt < 3 && !listening; ++attempt) {
      port = qivtest::freeLoopbackPort();
      const std::string fx = qivtest::fixturesDir();
      qivtest::runCommand("PYTHONPATH='" + fx + "' exec " + qivtest::pythonPath() + " '" + fx +
                              "/ws_tls_server.py' --cert '" + d + "/" + name + ".pem' --key '" + d + "/" + name +
                              ".key' --port " + std::to_string(port) + " --record '" + d + "/record.txt'" +
                              " --lifetime 60 >/dev/null 2>&1 & echo $!",
                          &pid);
      listening = qivtest::waitForListener(static_cast<pid_t>(std::stol(pid)), port, 15000);
      if (!listening) kill(static_cast<pid_t>(std::stol(pid)), SIGTERM);
    }
    ASSERT_TRUE(listening) << name;

    qws_multi* m = qws_multi_init((d + "/ca.pem").c_str());
    ASSERT_NE(m, nullptr);
    Events ev;
    qws_callbacks cb{OnConnect, OnText, nullptr, nullptr, OnClose};
    std::string url = "wss://127.0.0.1:" + std::to_string(port) + "/signal";
    qws* ws = qws_create(url.c_str(), &cb, &ev);
    ASSERT_EQ(qws_multi_add(m, ws), 0);
    EXPECT_TRUE(PerformUntil(m, [&] { return ev.connects > 0 || ev.closes > 0; }));
    EXPECT_EQ(ev.connects, std::string(name) == "good" ? 1 : 0) << name;
    qws_multi_remove(m, ws);
    qws_free(ws);
    qws_multi_cleanup(m);
    kill(static_cast<pid_t>(std::stol(pid)), SIGTERM);
  }
}

TEST(QwsSignals, OnlyBrokenPipesAreIgnored) {
  signal(SIGPIPE, SIG_DFL);  // earlier tests' multis ignored it already
  signal(SIGTERM, SIG_DFL);
  signal(SIGHUP, SIG_DFL);
  qws_multi* m = qws_multi_init(nullptr);
  ASSERT_NE(m, nullptr);
  struct sigaction sa;
  sigaction(SIGPIPE, nullptr, &sa);
  EXPECT_EQ(sa.sa_handler, SIG_IGN);
  sigaction(SIGTERM, nullptr, &sa);
  EXPECT_EQ(sa.sa_handler, SIG_DFL);
  sigaction(SIGHUP, nullptr, &sa);
  EXPECT_EQ(sa.sa_handler, SIG_DFL);
  qws_multi_cleanup(m);
}

}  // namespace
