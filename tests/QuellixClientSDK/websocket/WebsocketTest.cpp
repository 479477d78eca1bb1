// The signalling websocket client against an independent wss server.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <algorithm>

#include "ReturnsOrEnd.h"
#include "TestTime.h"
#include "CloudFixture.h"
#include "QuellixPullStream/websocket/WebsocketClient.h"
#include "QuellixPullStream/websocket/WebsocketManage.h"
#include "SignallingRecord.h"
#include "ThreadWakeups.h"
#include "common/SdkSettings.h"
#include "QivWebsocketTunables.h"

using qivtest::CloudFixture;
using wstest::ServerSaw;
using wstest::ServerTexts;

namespace {

struct Listener : IMsgListener {
  std::mutex m;
  std::vector<std::pair<DownStream_Type, std::string>> got;
  void onMsg(DownStream_Type type, std::string text) override {
    std::lock_guard<std::mutex> l(m);
    got.emplace_back(type, text);
  }
  std::vector<std::pair<DownStream_Type, std::string>> snapshot() {
    std::lock_guard<std::mutex> l(m);
    return got;
  }
};

// Beats the manager until cond holds, at most ten seconds.
bool BeatUntil(WebsocketManage& mgr, const std::function<bool()>& cond) {
  auto deadline = std::chrono::steady_clock::now() + qivtest::giveUp(std::chrono::seconds(10));
  while (std::chrono::steady_clock::now() < deadline) {
    mgr.HeartBeat();
    if (cond()) return true;
    usleep(5000);
  }
  return cond();
}

class WebsocketTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    cloud_ = new CloudFixture(CloudFixture::Options{{"signalling"}, "", {}, 120});
  }
  static void TearDownTestSuite() {
    delete cloud_;
    cloud_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(cloud_->ok()) << cloud_->error();
    Quex_SetSetting("ca_bundle", cloud_->caFile().c_str());
    ASSERT_EQ(mgr_.Init(), 0);
  }
  void TearDown() override {
    mgr_.CleanUp();
    Quex_SetSetting("ca_bundle", nullptr);
  }
  std::string Url(const std::string& path = "/signal") {
    return "wss://127.0.0.1:" + std::to_string(cloud_->port("signalling")) + path;
  }
  static CloudFixture* cloud_;
  WebsocketManage mgr_;
};
CloudFixture* WebsocketTest::cloud_ = nullptr;

TEST_F(WebsocketTest, QueuedMessagesLeaveInOrderAfterConnectAndSizeLimitHolds) {
  Listener l;
  WebsocketClient c(&mgr_, &l, 7);
  std::string url = Url("/signal?session=queue");
  ASSERT_EQ(c.Start(&url[0]), 0);
  // Queued before the connection opens.
  EXPECT_EQ(c.SendMsg("first"), 0);
  EXPECT_EQ(c.SendMsg("second"), 0);
  EXPECT_EQ(c.SendMsg("third"), 0);
  EXPECT_EQ(c.SendMsg(std::string(4097, 'y')), -1);
  EXPECT_EQ(c.SendMsg(std::string(4096, 'x')), 0);
  EXPECT_FALSE(c.HadConnected());

  ASSERT_TRUE(BeatUntil(mgr_, [&] { return ServerTexts(*cloud_).size() >= 4; })) << cloud_->requestLog("signalling");
  EXPECT_TRUE(c.HadConnected());
  auto texts = ServerTexts(*cloud_);
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts[0], "first");
  EXPECT_EQ(texts[1], "second");
  EXPECT_EQ(texts[2], "third");
  EXPECT_EQ(texts[3], std::string(4096, 'x'));
}

TEST_F(WebsocketTest, OnlyTextFramesReachTheListenerCutAtNul) {
  Listener l;
  WebsocketClient c(&mgr_, &l, 8);
  std::string url = Url();
  ASSERT_EQ(c.Start(&url[0]), 0);
  ASSERT_EQ(c.SendMsg("cmd:binary"), 0);
  ASSERT_EQ(c.SendMsg("cmd:nul"), 0);
  ASSERT_EQ(c.SendMsg("cmd:echo:{\"messageType\":\"answerSdp\"}"), 0);
  ASSERT_TRUE(BeatUntil(mgr_, [&] { return l.snapshot().size() >= 3; }));
  auto got = l.snapshot();
  ASSERT_EQ(got.size(), 3u);
  for (auto& g : got) EXPECT_EQ(g.first, P2P_Down_Signal);
  EXPECT_EQ(got[0].second, "after-binary");
  EXPECT_EQ(got[1].second, "abc");
  EXPECT_EQ(got[2].second, "{\"messageType\":\"answerSdp\"}");
}

TEST_F(WebsocketTest, ServerCloseKeepsHadConnectedAndLaterMessagesStayUnsent) {
  Listener l;
  WebsocketClient c(&mgr_, &l, 9);
  std::string url = Url("/signal?session=close");
  ASSERT_EQ(c.Start(&url[0]), 0);
  ASSERT_EQ(c.SendMsg("cmd:close"), 0);
  ASSERT_TRUE(BeatUntil(mgr_, [&] { return c.HadConnected() && !c.IsConnected(); }));
  ASSERT_TRUE(BeatUntil(mgr_, [&] { return ServerSaw(*cloud_, "closed"); }));
  EXPECT_TRUE(c.HadConnected());
  EXPECT_EQ(c.SendMsg("late"), 0);
  for (int i = 0; i < 20; ++i) mgr_.HeartBeat();
  for (auto& t : ServerTexts(*cloud_)) EXPECT_NE(t, "late");
}

TEST_F(WebsocketTest, RefusedUpgradeNeverConnects) {
  Listener l;
  WebsocketClient c(&mgr_, &l, 10);
  std::string url = Url("/reject");
  ASSERT_EQ(c.Start(&url[0]), 0);
  ASSERT_TRUE(BeatUntil(mgr_, [&] { return ServerSaw(*cloud_, "rejected"); }));
  for (int i = 0; i < 20; ++i) mgr_.HeartBeat();
  EXPECT_FALSE(c.HadConnected());
  EXPECT_TRUE(l.snapshot().empty());
}

TEST_F(WebsocketTest, RedirectIsFollowed) {
  Listener l;
  WebsocketClient c(&mgr_, &l, 14);
  std::string url = Url("/moved");
  ASSERT_EQ(c.Start(&url[0]), 0);
  ASSERT_EQ(c.SendMsg("cmd:echo:moved"), 0);
  ASSERT_TRUE(BeatUntil(mgr_, [&] { return !l.snapshot().empty(); })) << cloud_->requestLog("signalling");
  EXPECT_EQ(l.snapshot()[0].second, "moved");
  EXPECT_TRUE(ServerSaw(*cloud_, "redirected"));
}

// A client the manager refuses fails to start and takes no message.
TEST_F(WebsocketTest, ClientOfAnUninitialisedManagerFailsToStart) {
  WebsocketManage idle;
  Listener l;
  WebsocketClient c(&idle, &l, 11);
  EXPECT_EQ(idle.AddClient(&c), -1);
  std::string url = Url();
  EXPECT_EQ(c.Start(&url[0]), -1);
  EXPECT_EQ(c.SendMsg("never"), -1);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(idle.HeartBeat(), 0);
  EXPECT_FALSE(c.HadConnected());
  EXPECT_TRUE(l.snapshot().empty());
}

TEST_F(WebsocketTest, BadAddressFailsStart) {
  Listener l;
  WebsocketClient c(&mgr_, &l, 12);
  std::string url = "https://127.0.0.1/x";
  EXPECT_EQ(c.Start(&url[0]), -1);
  std::string inject = "wss://127.0.0.1:1/a\r\nX-Injected: 1";
  WebsocketClient d(&mgr_, &l, 13);
  EXPECT_EQ(d.Start(&inject[0]), -1);
}

// Clients come and go while another thread beats: after its deletion no
// callback reaches a client or its listener (the sanitizer build catches any).
TEST_F(WebsocketTest, DeletingClientsWhileTheHeartbeatRuns) {
  std::atomic<bool> stop{false};
  std::thread beater([&] {
    while (!stop.load()) {
      mgr_.HeartBeat();
      usleep(1000);
    }
  });
  int echoed = 0;
  for (int i = 0; i < 12; ++i) {
    auto l = std::make_unique<Listener>();
    auto c = std::make_unique<WebsocketClient>(&mgr_, l.get(), 100 + i);
    std::string url = Url();
    ASSERT_EQ(c->Start(&url[0]), 0);
    c->SendMsg("cmd:echo:e" + std::to_string(i));
    if (i % 2 == 0) {
      auto deadline = std::chrono::steady_clock::now() + qivtest::giveUp(std::chrono::seconds(10));
      while (l->snapshot().empty() && std::chrono::steady_clock::now() < deadline) usleep(2000);
      if (!l->snapshot().empty() && l->snapshot()[0].second == "e" + std::to_string(i)) ++echoed;
    }
    c.reset();  // removed under the manager's lock first
    l.reset();
  }
  stop.store(true);
  beater.join();
  EXPECT_EQ(echoed, 6);
}

}  // namespace

// A thread that beats with waiting, as the SDK's websocket thread does: idle
// (no client, then one open connection) it sleeps; a message queued, a client
// deleted and the end of the loop wake it at once.
TEST_F(WebsocketTest, WaitingBeatSleepsUntilSomethingHappens) {
  std::atomic<bool> stop{false};
  std::atomic<pid_t> tid{0};
  std::thread driver([&] {
    tid = static_cast<pid_t>(syscall(SYS_gettid));
    while (!stop.load()) mgr_.HeartBeat(-1);
  });
  while (tid.load() == 0) std::this_thread::yield();
  auto idle_switches = [&] {
    const long s0 = qivtest::VoluntarySwitches(tid);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    return qivtest::VoluntarySwitches(tid) - s0;
  };
  EXPECT_LT(idle_switches(), 5);  // beating every 20 ms would make 75

  auto l = std::make_unique<Listener>();
  auto c = std::make_unique<WebsocketClient>(&mgr_, l.get(), 15);
  std::string url = Url();
  ASSERT_EQ(c->Start(&url[0]), 0);
  ASSERT_EQ(c->SendMsg("cmd:echo:first"), 0);
  auto echoed = [&](size_t n) {
    auto deadline = std::chrono::steady_clock::now() + qivtest::giveUp(std::chrono::seconds(10));
    while (l->snapshot().size() < n && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return l->snapshot().size() >= n;
  };
  ASSERT_TRUE(echoed(1)) << cloud_->requestLog("signalling");
  EXPECT_LT(idle_switches(), 5);  // the open connection needs a look once a second at most

  // Sent at once, not at the next look. A message that waits for the look
  // (the connection's one-second service tick, restarted by the beat that
  // read the last echo) takes most of a tick to come back, every time; a
  // woken one takes a round trip. The quickest of a few tries tells the two
  // apart however loaded the machine is; a slow try alone proves nothing.
  // The first echo sets the phase: each try starts just after a beat read one.
  {
    const size_t before = l->snapshot().size();
    ASSERT_EQ(c->SendMsg("cmd:echo:phase"), 0);
    ASSERT_TRUE(echoed(before + 1));
  }
  auto quickest = std::chrono::steady_clock::duration::max();
  for (int i = 0; i < 5; ++i) {
    const size_t before = l->snapshot().size();
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(c->SendMsg("cmd:echo:q" + std::to_string(i)), 0);
    ASSERT_TRUE(echoed(before + 1));
    quickest = std::min(quickest, std::chrono::steady_clock::now() - t0);
  }
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(quickest).count(), qws_tun::kServiceTickMs / 2)
      << "the quickest echo, in ms: the send waited for the next look";
  // Then a queue drains at the send pace.
  const size_t before = l->snapshot().size();
  for (int i = 0; i < 3; ++i) ASSERT_EQ(c->SendMsg("cmd:echo:r" + std::to_string(i)), 0);
  ASSERT_TRUE(echoed(before + 3));
  EXPECT_EQ(l->snapshot()[before + 2].second, "r2");

  // Deleted while the thread waits on its socket; then the loop is ended.
  c.reset();
  l.reset();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // With no connection left the beat waits without a limit: only the wake
  // ends it, so the loop ends at all only if Wake works.
  stop = true;
  mgr_.Wake();
  qivtest::returnsOrEnd("the beat, ended by the wake,", [&] { driver.join(); });
}
