// Reopens of one session at the same moment, against the relay stand-in: two
// application threads reopening one port, and an application thread
// reopening while the event callback asks for reopens (which the module
// thread carries out). They take turns: the session's own report of where its
// reopens and closes begin and end (its test seam) never shows two of them
// under way at once, every call returns, nothing is used after it was freed,
// the session's receive thread of the last reopen is the only one left and
// carries the relay, and Exit returns with no thread of the SDK left behind.
//
// And a reopen of a playback view while the application seeks, pauses,
// changes the speed, stops and plays it again: the view has one play handle
// all along, and its close and Exit leave no play handle and no thread.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CloudFixture.h"
#include "Hex.h"
#include "QuellixPullStream/Quex_Stream.h"
#include "QuellixPullStream/StreamMdl.h"
#include "QuellixPullStream/StreamUnit.h"
#include "ReturnsOrEnd.h"
#include "SdkSignIn.h"
#include "TestEnv.h"
#include "TestTime.h"
#include "ThreadState.h"
#include "ThreadWakeups.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRounds = 30;
// Reopens each thread asks for in one round.
constexpr int kReopensPerThread = 3;

const char kKeyHex[] = "000102030405060708090a0b0c0d0e0f";
const char kIvHex[] = "101112131415161718191a1b1c1d1e1f";

qivtest::CloudFixture* g_cloud = nullptr;

class Env : public ::testing::Environment {
 public:
  void SetUp() override {
    qivtest::CloudFixture::Options o;
    o.services = {"relay"};
    o.modelJson = std::string(R"({"relay": {"session_limit": 60, "key": ")") + kKeyHex + R"(", "iv": ")" + kIvHex +
                  R"("}})";
    o.lifetimeSeconds = 600;  // the whole program under ThreadSanitizer on a busy machine
    g_cloud = new qivtest::CloudFixture(o);
    // The views' relays must connect, however long a starved stand-in takes
    // (a playback view does not try again after a failed connect).
    qivtest::GiveSdkTheGiveUpTimes();
  }
  void TearDown() override {
    delete g_cloud;
    g_cloud = nullptr;
  }
};
::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new Env);

// What the sessions' turn seam told: per port, the reopens and closes under
// way and how many began; every one that began while another of the same
// session was under way is a failure, said at once (before whatever the two
// may break next).
struct Turns {
  using Work = CStreamUnit::TurnWork;
  std::mutex m;
  std::map<long, std::vector<Work>> under_way;
  std::map<long, int> reopens, closes;
  int overlaps = 0;
};
Turns g_turns;

const char* WorkName(CStreamUnit::TurnWork w) { return w == CStreamUnit::TurnWork::kReopen ? "a reopen" : "a close"; }

void OnTurn(long port, CStreamUnit::TurnWork work, bool begins) {
  std::lock_guard<std::mutex> l(g_turns.m);
  std::vector<Turns::Work>& now = g_turns.under_way[port];
  if (!begins) {
    for (auto it = now.begin(); it != now.end(); ++it)
      if (*it == work) {
        now.erase(it);
        return;
      }
    ADD_FAILURE() << "port " << port << ": " << WorkName(work) << " ended that never began";
    return;
  }
  if (!now.empty() && ++g_turns.overlaps <= 5) {
    std::string others;
    for (Turns::Work w : now) others += std::string(others.empty() ? "" : " and ") + WorkName(w);
    ADD_FAILURE() << "port " << port << ": " << WorkName(work) << " began while " << others
                  << " of the same session was under way (they must take turns)";
  }
  now.push_back(work);
  ++(work == CStreamUnit::TurnWork::kReopen ? g_turns.reopens : g_turns.closes)[port];
}

// The seam's observer for one test.
class TurnRecorder {
 public:
  TurnRecorder() {
    std::lock_guard<std::mutex> l(g_turns.m);
    g_turns.under_way.clear();
    g_turns.reopens.clear();
    g_turns.closes.clear();
    g_turns.overlaps = 0;
    CStreamUnit::SetTurnObserver(&OnTurn);
  }
  ~TurnRecorder() { CStreamUnit::SetTurnObserver(nullptr); }
  int Reopens(long port) { return Count(g_turns.reopens, port); }
  int Closes(long port) { return Count(g_turns.closes, port); }
  int Overlaps() {
    std::lock_guard<std::mutex> l(g_turns.m);
    return g_turns.overlaps;
  }

 private:
  int Count(const std::map<long, int>& m, long port) {
    std::lock_guard<std::mutex> l(g_turns.m);
    auto it = m.find(port);
    return it == m.end() ? 0 : it->second;
  }
};

// A thread the kernel still lists for a moment after its join does not
// count: only one that still runs code of its own.
bool ThreadRuns(pid_t tid) { return qivtest::StateOfThread(tid) == qivtest::ThreadState::Running; }

// What a thread is doing: its name, state and where the kernel has it wait.
std::string ThreadDoing(pid_t tid) {
  const std::string dir = "/proc/self/task/" + std::to_string(tid);
  std::string name, state, wchan;
  std::getline(std::ifstream(dir + "/comm"), name);
  std::ifstream status(dir + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("State:", 0) == 0) state = line.substr(7);
  std::getline(std::ifstream(dir + "/wchan"), wchan);
  return name + " " + std::to_string(tid) + " (" + state + ", waits in " + wchan + ")";
}

// The threads of the process that still run, those with the name only.
std::map<pid_t, std::string> RunningThreads(const std::string& name = std::string()) {
  std::map<pid_t, std::string> out;
  for (pid_t tid : qivtest::ListedThreads()) {
    if (!ThreadRuns(tid)) continue;
    std::string comm;
    std::getline(std::ifstream("/proc/self/task/" + std::to_string(tid) + "/comm"), comm);
    if (name.empty() || comm == name) out[tid] = ThreadDoing(tid);
  }
  return out;
}

std::string Join(const std::map<pid_t, std::string>& threads) {
  std::string s;
  for (const auto& t : threads) s += (s.empty() ? "" : "; ") + t.second;
  return s;
}

struct Event {
  long port;
  long code;
  pid_t tid;  // the thread that raised it
};

// What the event callback saw, and the reopens it asks for.
struct Events {
  std::mutex m;
  std::condition_variable cv;
  std::vector<Event> v;
  long reopen_port = 0;                  // the callback reopens this port on each connect
  _RtmpConfig* reopen_cfg = nullptr;
  int reopens_asked = 0;
};
Events* g_events = nullptr;

void OnEvent(long port, long code, char*, int, long long) {
  _RtmpConfig* reopen = nullptr;
  {
    std::lock_guard<std::mutex> l(g_events->m);
    g_events->v.push_back({port, code, gettid()});
    if (code == EVENT_RTMP_CONNECT_OK && port == g_events->reopen_port) {
      reopen = g_events->reopen_cfg;
      ++g_events->reopens_asked;
    }
    g_events->cv.notify_all();
  }
  // From inside the callback: left to the module thread.
  if (reopen) Quex_Stream_P2P_ReOpen(port, nullptr, reopen);
}

// Frames go to the application undecoded: no play handle to open per reopen.
bool OnStream(long, _MediaFrame*, long long) { return true; }

class ReopenRace : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(g_cloud && g_cloud->ok()) << (g_cloud ? g_cloud->error() : "");
    // The module's lasting threads exist once it ran.
    ASSERT_EQ(Quex_Stream_Init(), 0);
    ASSERT_EQ(Quex_Stream_Exit(), 0);
    baseline_ = qivtest::ThreadCount();
    g_events = &events_;
    Quex_Stream_SetEventCallBack(&OnEvent, 1);
    Quex_Stream_SetStreamCallBack(&OnStream, 1);
    url_ = "rtmp://127.0.0.1:" + std::to_string(g_cloud->port("relay")) + "/talk/talkenc?token=t";
    key_ = qivtest::unhex(kKeyHex);
    iv_ = qivtest::unhex(kIvHex);
    memset(&cfg_, 0, sizeof cfg_);
    cfg_.relayUrl = &url_[0];
    cfg_.bEncrypt = true;  // each reopen sets the keys again
    cfg_.iv = reinterpret_cast<char*>(iv_.data());
    cfg_.key = reinterpret_cast<char*>(key_.data());
  }
  void TearDown() override {
    qivtest::returnsOrEnd("Quex_Stream_Exit", [] { Quex_Stream_Exit(); });
    Quex_Stream_SetEventCallBack(nullptr, 0);
    Quex_Stream_SetStreamCallBack(nullptr, 0);
    g_events = nullptr;
  }

  // After the port's close: no two reopens, nor a reopen and a close, of a
  // session were ever under way at once (the rounds end at the first that
  // fails), and the seam saw at least the reopens asked of it and the close.
  void ExpectTurnsTaken(long port, int reopens_at_least, const std::string& what) {
    EXPECT_EQ(turns_.Overlaps(), 0) << what
                                    << ": times a reopen or close of a session began while another was under way";
    EXPECT_GE(turns_.Reopens(port), reopens_at_least) << what << ": reopens the session reported";
    EXPECT_EQ(turns_.Closes(port), 1) << what << ": closes the session reported";
  }

  // A session on the stand-in's talk stream, armed for the callback's
  // reopens before it can raise anything.
  long Open(bool reopen_from_callback) {
    std::lock_guard<std::mutex> l(events_.m);
    const long port = Quex_Stream_Open(&cfg_, 0, SM_STREAME_TALK, nullptr);
    events_.reopen_port = reopen_from_callback ? port : 0;
    events_.reopen_cfg = &cfg_;
    events_.reopens_asked = 0;
    return port;
  }

  // The reopens left one receive thread, the last reopen's (each reopen
  // joined the one before it), and it carries the relay: the talk stream
  // becomes ready on its connection.
  void ExpectOneReceiveThreadCarrying(long port, const std::string& what) {
    const std::vector<pid_t> recv = qivtest::ThreadsNamed("qx_relay_recv");
    ASSERT_EQ(recv.size(), 1u) << what << ": receive threads left by the reopens";
    std::unique_lock<std::mutex> l(events_.m);
    EXPECT_TRUE(events_.cv.wait_for(l, qivtest::giveUp(), [&] {
      for (const Event& e : events_.v)
        if (e.port == port && e.code == EVENT_TALK_READY && e.tid == recv[0]) return true;
      return false;
    })) << what << ": the last reopen's receive thread never carried the relay";
  }

  // After the module's end: no session and no thread of the SDK left.
  void ExpectAllEnded(const std::string& what) {
    qivtest::returnsOrEnd(what + ", Quex_Stream_Exit", [] { Quex_Stream_Exit(); });
    EXPECT_EQ(CStreamMdl::Instance()->UnitCount(), 0u) << what;
    const auto end = Clock::now() + qivtest::giveUp();
    while (qivtest::ThreadCount() > baseline_ && Clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(qivtest::ThreadCount(), baseline_) << what << ": threads of the SDK left";
  }

  TurnRecorder turns_;
  Events events_;
  std::string url_;
  std::vector<unsigned char> key_, iv_;
  _RtmpConfig cfg_;
  int baseline_ = 0;
};

TEST_F(ReopenRace, TwoThreadsReopeningOnePortTakeTurns) {
  ASSERT_EQ(Quex_Stream_Init(), 0);
  for (int round = 0; round < kRounds && !HasFailure(); ++round) {
    const std::string what = "round " + std::to_string(round);
    const long port = Open(false);
    ASSERT_GT(port, 0) << what;
    // Both threads start together and reopen the port at once.
    std::mutex m;
    std::condition_variable cv;
    int ready = 0;
    {
      // Each reopen returns (a give-up of its own).
      qivtest::EachCallReturnsOrEnd returns;
      auto reopener = [&](const std::string& who) {
        {
          std::unique_lock<std::mutex> l(m);
          ++ready;
          cv.notify_all();
          cv.wait(l, [&] { return ready == 2; });
        }
        for (int i = 0; i < kReopensPerThread; ++i)
          returns(what + ", " + who + "'s reopen " + std::to_string(i),
                  [&] { Quex_Stream_P2P_ReOpen(port, nullptr, &cfg_); });
      };
      std::thread a(reopener, "the first thread"), b(reopener, "the second thread");
      a.join();
      b.join();
    }
    ExpectOneReceiveThreadCarrying(port, what);
    qivtest::returnsOrEnd(what + ", Quex_Stream_Close", [port] { Quex_Stream_Close(port); });
    ExpectTurnsTaken(port, 2 * kReopensPerThread, what);
  }
  ExpectAllEnded("two threads reopening");
}

TEST_F(ReopenRace, ReopensFromTheCallbackAndAnApplicationThreadTakeTurnsAndExitReturns) {
  for (int round = 0; round < kRounds && !HasFailure(); ++round) {
    const std::string what = "round " + std::to_string(round);
    ASSERT_EQ(Quex_Stream_Init(), 0) << what;
    const long port = Open(true);
    ASSERT_GT(port, 0) << what;
    {
      // The callback's chain of reopens runs on the module thread first.
      std::unique_lock<std::mutex> l(events_.m);
      ASSERT_TRUE(events_.cv.wait_for(l, qivtest::giveUp(), [&] { return events_.reopens_asked > 0; }))
          << what << ": the session never connected";
    }
    {
      qivtest::EachCallReturnsOrEnd returns;
      for (int i = 0; i < kReopensPerThread; ++i)
        returns(what + ", reopen " + std::to_string(i) + " against the callback's",
                [&] { Quex_Stream_P2P_ReOpen(port, nullptr, &cfg_); });
    }
    // Exit while the chain still runs: it ends the module thread's reopens.
    qivtest::returnsOrEnd(what + ", Quex_Stream_Exit", [] { Quex_Stream_Exit(); });
    EXPECT_EQ(CStreamMdl::Instance()->UnitCount(), 0u) << what;
    // At least the application's (the callback's may be dropped by the Exit).
    ExpectTurnsTaken(port, kReopensPerThread, what);
  }
  ExpectAllEnded("reopens from the callback");
}

// A playback view over the relay (the stand-in's memory-card clip) that the
// SDK decodes: without a stream callback the session has a play handle, and
// the handle its render thread.
class ReopenAgainstPlay : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(g_cloud && g_cloud->ok()) << (g_cloud ? g_cloud->error() : "");
    // The module's lasting threads exist once it ran.
    ASSERT_EQ(Quex_Stream_Init(), 0);
    ASSERT_EQ(Quex_Stream_Exit(), 0);
    baseline_ = RunningThreads();
    url_ = "rtmp://127.0.0.1:" + std::to_string(g_cloud->port("relay")) + "/vod/card?token=t";
    key_ = qivtest::unhex(kKeyHex);
    iv_ = qivtest::unhex(kIvHex);
    memset(&cfg_, 0, sizeof cfg_);
    cfg_.relayUrl = &url_[0];
    cfg_.bEncrypt = true;
    cfg_.iv = reinterpret_cast<char*>(iv_.data());
    cfg_.key = reinterpret_cast<char*>(key_.data());
    g_events = &events_;
    Quex_Stream_SetEventCallBack(&OnEvent, 1);
  }
  void TearDown() override {
    qivtest::returnsOrEnd("Quex_Stream_Exit", [] { Quex_Stream_Exit(); });
    Quex_Stream_SetEventCallBack(nullptr, 0);
    g_events = nullptr;
  }

  // The view's relay connected: it plays when the race begins.
  void WaitConnected(long port, const std::string& what) {
    std::unique_lock<std::mutex> l(events_.m);
    ASSERT_TRUE(events_.cv.wait_for(l, qivtest::giveUp(), [&] {
      for (const Event& e : events_.v)
        if (e.port == port && e.code == EVENT_RTMP_CONNECT_OK) return true;
      return false;
    })) << what << ": the view's relay never connected";
  }

  // No render thread runs: every play handle was closed and its threads
  // joined. A close joins them before it returns; the wait only covers a
  // handle whose end went to the module thread.
  void ExpectNoRenderThread(const std::string& what) {
    const auto end = Clock::now() + qivtest::giveUp();
    std::map<pid_t, std::string> running;
    while (!(running = RunningThreads("qx_render")).empty() && Clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(running.empty()) << what << ": render threads of play handles nobody closes run on: "
                                 << Join(running);
    if (!running.empty()) qivtest::printOwnThreadStacksOnce(what + ": render threads run on");
  }

  Events events_;
  std::string url_;
  std::vector<unsigned char> key_, iv_;
  _RtmpConfig cfg_;
  std::map<pid_t, std::string> baseline_;  // the threads before the test: ours and the module's lasting ones
};

// One thread reopens the view while another seeks, pauses, changes the
// speed, stops it and plays it again. The reopen opens a play handle when
// the view has none, as a play does: between them the view has one, never a
// second that the other's overwrites and nobody closes.
TEST_F(ReopenAgainstPlay, AReopenAgainstStopAndPlayLeavesOnePlayHandleAndNoThread) {
  CStreamMdl* mdl = CStreamMdl::Instance();
  ASSERT_EQ(Quex_Stream_Init(), 0);
  const size_t handles = mdl->PlayHandleMapSize();
  for (int round = 0; round < kRounds && !HasFailure(); ++round) {
    const std::string what = "round " + std::to_string(round);
    const long port = Quex_Stream_Open(&cfg_, 0, SM_STREAME_FILE, nullptr);
    ASSERT_GT(port, 0) << what;
    WaitConnected(port, what);
    std::mutex m;
    std::condition_variable cv;
    int ready = 0;
    auto start_together = [&] {
      std::unique_lock<std::mutex> l(m);
      ++ready;
      cv.notify_all();
      cv.wait(l, [&] { return ready == 2; });
    };
    std::atomic<bool> reopened{false};
    int plays = 0;
    {
      // Each call returns (a give-up of its own).
      qivtest::EachCallReturnsOrEnd returns;
      std::thread reopener([&] {
        start_together();
        for (int i = 0; i < kReopensPerThread; ++i)
          returns(what + ", reopen " + std::to_string(i) + " against stop and play",
                  [&] { Quex_Stream_P2P_ReOpen(port, nullptr, &cfg_); });
        reopened.store(true);
      });
      std::thread player([&] {
        start_together();
        do {
          const std::string at = what + ", stop and play " + std::to_string(plays) + ": ";
          returns(at + "seek", [&] { Quex_Stream_Seek(port, 2000); });
          returns(at + "pause", [&] { Quex_Stream_Pause(port, true); });
          returns(at + "speed", [&] { Quex_Stream_SetSpeed(port, PlaybackSpeed_FAST1); });
          returns(at + "resume", [&] { Quex_Stream_Pause(port, false); });
          returns(at + "stop", [&] { mdl->Stop(port); });
          returns(at + "play", [&] { mdl->PlayRtmp(port, 0, nullptr); });
          ++plays;
        } while (!reopened.load());
      });
      reopener.join();
      player.join();
    }
    // The view's own handle and no other (the play came last, so it has one).
    EXPECT_EQ(mdl->PlayHandleMapSize(), handles + 1) << what << ": play handles open for the one view after "
                                                     << plays << " stops and plays against " << kReopensPerThread
                                                     << " reopens";
    qivtest::returnsOrEnd(what + ", Quex_Stream_Close", [port] { Quex_Stream_Close(port); });
    EXPECT_EQ(mdl->PlayHandleMapSize(), handles) << what << ": play handles left after the view's close";
    ExpectNoRenderThread(what + ", after the view's close");
  }
  qivtest::returnsOrEnd("Quex_Stream_Exit", [] { Quex_Stream_Exit(); });
  EXPECT_EQ(mdl->UnitCount(), 0u);
  EXPECT_EQ(mdl->PlayHandleMapSize(), handles) << "play handles left after Quex_Stream_Exit";
  // Every thread the test saw start has ended, render threads too.
  const auto end = Clock::now() + qivtest::giveUp();
  std::map<pid_t, std::string> left;
  do {
    left = RunningThreads();
    for (const auto& t : baseline_) left.erase(t.first);
    if (left.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (Clock::now() < end);
  EXPECT_TRUE(left.empty()) << "threads of the SDK still run after Quex_Stream_Exit: " << Join(left);
}

}  // namespace
