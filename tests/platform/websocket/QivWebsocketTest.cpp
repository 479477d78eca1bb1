// The websocket layer on its own: addresses, trust, name look-up, signals.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "CloudFixture.h"
#include "QivWebsocket.h"

using qivtest::CloudFixture;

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
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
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
  static void SetUpTestSuite() { cloud_ = new CloudFixture(CloudFixture::Options{{"signalling"}, "", {}, 120}); }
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

TEST(QwsSignals, OnlyBrokenPipesAreIgnored) {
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
