// A session ended from one of its own threads (inside a display callback on
// its render thread, an event on its relay receive thread or on its HLS
// reader's thread), while another thread closes it or ends the module at the
// same moment: the call returns, the session's threads are joined from
// outside them (the module thread, or the caller's next call from another
// thread), none of them ends its own play handle, and afterwards no thread of
// the SDK is left. The module never closes a session on one of the
// session's own threads (it leaves that to another); the session's own
// close, called on its HLS reader's thread, leaves that thread to be joined
// from outside.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../QuellixPlaysdk/PlayTestSupport.h"
#include "QuellixPlaysdk/Quex_Play.h"
#include "QuellixPlaysdk/decode/DecGraph.h"
#include "QuellixPullStream/Quex_Stream.h"
#include "QuellixPullStream/StreamMdl.h"
#include "QuellixPullStream/StreamUnit.h"
#include "ReturnsOrEnd.h"
#include "TestTime.h"
#include "ThreadWakeups.h"
#include "common/Reaper.h"
#include "common/SdkSettings.h"
#include "common/ZanLog.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace playtest;

enum class Trigger { kDisplay, kRelayEvent, kHlsEvent };
// kInit: Quex_Stream_Init (its rival ends the module at that moment);
// kExitInit: Quex_Stream_Exit, then Quex_Stream_Init, in the one callback.
enum class Action {
  kClose,
  kExit,
  kStop,
  // The session's own close, below the module (which never runs it on a
  // thread of the session): on the thread that raised the event.
  kSessionClose,
  kInit,
  kExitInit,
};

const char* TriggerThread(Trigger t) {
  switch (t) {
    case Trigger::kDisplay:
      return "qx_render";
    case Trigger::kRelayEvent:
      return "qx_relay_recv";
    default:
      return "hls-reader";
  }
}

const char* ActionName(Action a) {
  switch (a) {
    case Action::kClose:
      return "close";
    case Action::kExit:
      return "exit";
    case Action::kStop:
      return "stop";
    case Action::kSessionClose:
      return "the session's own close";
    case Action::kInit:
      return "init";
    case Action::kExitInit:
      return "exit then init";
  }
  return "?";
}

// The threads a session owns.
bool SessionThread(const std::string& name) {
  return name == "qx_render" || name == "qx_audio" || name == "qx_relay_recv" || name == "hls-reader";
}

// What one round's callback does, and what it saw.
struct Round {
  std::mutex m;
  std::condition_variable cv;
  long port = 0;           // armed: the session whose callback acts (once)
  Trigger trigger = Trigger::kDisplay;
  Action action = Action::kClose;
  bool rival = false;      // another thread acts at the same moment
  bool at_barrier = false; // the callback reached the meeting point
  bool rival_there = false;
  bool acted = false;      // the callback's call returned
  std::string thread;      // the thread the callback ran on
};
Round g_round;

// Whether this thread is inside the application's call that ends a session
// (a session's thread may end other sessions' handles there, when no module
// thread takes it over).
thread_local bool t_in_action = false;

struct UnitEnd {
  std::string thread;  // the thread that logged "~CPlayUnit"
  bool in_action;
};
std::mutex g_log_mutex;
std::vector<UnitEnd> g_unit_ends;
// The threads on which an HLS reader was closed on its own thread and left
// to be joined from outside.
std::vector<std::string> g_readers_left;

bool CollectLog(char* line, int, long long) {
  if (strstr(line, "~CPlayUnit")) {
    std::lock_guard<std::mutex> l(g_log_mutex);
    g_unit_ends.push_back({qivtest::ThreadName(), t_in_action});
  }
  if (strstr(line, "HLS reader closed on its own thread, ended from outside it")) {
    std::lock_guard<std::mutex> l(g_log_mutex);
    g_readers_left.push_back(qivtest::ThreadName());
  }
  return true;
}

// Both sides wait here for each other (bounded by the give-up time).
void Meet(bool callback_side) {
  std::unique_lock<std::mutex> l(g_round.m);
  (callback_side ? g_round.at_barrier : g_round.rival_there) = true;
  g_round.cv.notify_all();
  g_round.cv.wait_for(l, qivtest::giveUp(), [] { return g_round.at_barrier && g_round.rival_there; });
}

void Act(Action a, long port) {
  switch (a) {
    case Action::kClose:
      Quex_Stream_Close(port);
      break;
    case Action::kExit:
      Quex_Stream_Exit();
      break;
    case Action::kStop:
      // What closing a pre-connected camera does: its play handle goes.
      CStreamMdl::Instance()->Stop(port);
      break;
    case Action::kSessionClose:
      if (StreamUnitPtr unit = CStreamMdl::Instance()->FindUnit(port)) unit->Close(true);
      break;
    case Action::kInit: {
      // Works, or fails at once while another thread's Exit runs.
      const long rc = Quex_Stream_Init();
      EXPECT_TRUE(rc == 0 || rc == -1) << rc;
      break;
    }
    case Action::kExitInit: {
      Quex_Stream_Exit();
      const long rc = Quex_Stream_Init();
      EXPECT_TRUE(rc == 0 || rc == -1) << rc;
      break;
    }
  }
}

void MaybeAct(long port, Trigger from) {
  Action action;
  bool rival;
  {
    std::lock_guard<std::mutex> l(g_round.m);
    if (g_round.port == 0 || port != g_round.port || g_round.trigger != from) return;
    g_round.port = 0;  // once
    g_round.thread = qivtest::ThreadName();
    action = g_round.action;
    rival = g_round.rival;
  }
  if (rival) Meet(true);
  t_in_action = true;
  Act(action, port);
  t_in_action = false;
  std::lock_guard<std::mutex> l(g_round.m);
  g_round.acted = true;
  g_round.cv.notify_all();
}

void OnDisplay(long port, unsigned char*, long, long, long, long long, long long) {
  MaybeAct(port, Trigger::kDisplay);
}

void OnEvent(long port, long code, char*, int, long long) {
  if (code == EVENT_DISCONNECT) MaybeAct(port, Trigger::kRelayEvent);
  if (code == EVENT_HLS_M3U8_DOWNLOAD_ERROR) MaybeAct(port, Trigger::kHlsEvent);
}

// Closes a cloud recording from its playlist error, the first event it
// raises: the fetch fails at once, often before its open has returned.
std::mutex g_first_event_mutex;
std::condition_variable g_first_event_cv;
int g_first_event_closes = 0;

void CloseOnPlaylistError(long port, long code, char*, int, long long) {
  if (code != EVENT_HLS_M3U8_DOWNLOAD_ERROR) return;
  Quex_Stream_Close(port);
  std::lock_guard<std::mutex> l(g_first_event_mutex);
  ++g_first_event_closes;
  g_first_event_cv.notify_all();
}

class OwnThreadEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    useRealClock();  // real time: frames fall due by themselves
    SetLogLevel(LS_INFO);             // the play handles' ends are logged
    CDecGraph::SetVideoDecoderFactory(&makeTestDecoder);
    // Without a peer-to-peer path the relay's failure is reported at once.
    Quex_SetSetting("stream.p2p_timeout_ms", "1");
    // The module's lasting threads exist once it ran.
    ASSERT_EQ(Quex_Stream_Init(), 0);
    ASSERT_EQ(Quex_Stream_Exit(), 0);
    baseline_ = qivtest::ThreadCount();
    ZanLog_SetSink(&CollectLog, 0);
    Quex_Stream_SetDisplayCallBack(&OnDisplay, 1);
    Quex_Stream_SetEventCallBack(&OnEvent, 1);
    std::lock_guard<std::mutex> l(g_log_mutex);
    g_unit_ends.clear();
    g_readers_left.clear();
  }
  void TearDown() override {
    Quex_Stream_Exit();
    Quex_Stream_SetDisplayCallBack(nullptr, 0);
    Quex_Stream_SetEventCallBack(nullptr, 0);
    ZanLog_SetSink(nullptr, 0);
    Quex_SetSetting("stream.p2p_timeout_ms", nullptr);
    CDecGraph::SetVideoDecoderFactory(nullptr);
  }

  long Open(Trigger t) {
    if (t == Trigger::kHlsEvent) {
      std::string url = "https://127.0.0.1:1/vod/x/index.m3u8";  // refused: the playlist fetch fails
      return Quex_Stream_Open_HLS(&url[0], -1, nullptr);
    }
    std::string relay = "rtmp://127.0.0.1:1/live/x";  // refused
    _RtmpConfig rtmp{&relay[0], false, nullptr, nullptr, 0};
    return Quex_Stream_Open(&rtmp, 0, SM_STREAME_FILE, nullptr);
  }

  // Pictures for the session's render thread to show.
  static void Feed(long port) {
    StreamUnitPtr unit = CStreamMdl::Instance()->FindUnit(port);
    if (!unit) return;
    const long play = unit->GetPlayHandle();
    auto k = keyFrame(1);
    FRAME_INFO fi = videoInfo(k, true, 5000);
    Quex_Play_InputFrame(play, &fi, false);
    for (int i = 1; i < 4; ++i) {
      auto p = pFrame(static_cast<unsigned char>(i + 1));
      FRAME_INFO pi = videoInfo(p, false, 5000 + i * 40);
      Quex_Play_InputFrame(play, &pi, false);
    }
  }

  // rounds rounds of: open, act from inside the trigger's callback (with a
  // rival doing the same action from another thread at that moment). Each
  // call that threads waiting for each other would hang has a give-up of
  // its own (a hang ends the test program with where every thread stands).
  // Each round counts half a give-up as passed (qivtest::countAsPassed),
  // whatever it took: a give-up over the rounds rather than each call's own
  // would end a sound run at its second round on any machine.
  void Run(Trigger trigger, Action action, bool module_thread, bool rival, int rounds) {
    const std::string what = std::string(ActionName(action)) + " on " + TriggerThread(trigger) +
                             (module_thread ? ", module thread" : "") + (rival ? ", rival" : "");
    qivtest::EachCallReturnsOrEnd returns;
    const int watching = 1;  // the thread that watches the calls
    int opened = 0;
    for (int r = 0; r < rounds; ++r) {
      const std::string round = what + " round " + std::to_string(r);
      qivtest::countAsPassed(qivtest::giveUp() / 2);  // no watched call is under way
      if (module_thread) {
        long rc = -1;
        returns(round + ", Quex_Stream_Init", [&] { rc = Quex_Stream_Init(); });
        ASSERT_EQ(rc, 0) << round;
      }
      long port = 0;
      {
        // Opened under the round's lock: a callback that comes before the
        // port is known waits for it (opening waits for no callback).
        std::lock_guard<std::mutex> l(g_round.m);
        g_round.trigger = trigger;
        g_round.action = action;
        g_round.rival = rival;
        g_round.at_barrier = g_round.rival_there = g_round.acted = false;
        g_round.thread.clear();
        returns(round + ", the open", [&] { port = Open(trigger); });
        g_round.port = port;
      }
      ASSERT_GT(port, 0) << what << " round " << r;
      ++opened;
      std::thread rival_thread;
      if (rival)
        rival_thread = std::thread([action, port] {
          Meet(false);
          // The same end asked from outside the session's threads (an
          // Init from inside meets an Exit).
          if (action == Action::kExit || action == Action::kInit || action == Action::kExitInit)
            Quex_Stream_Exit();
          else
            Quex_Stream_Close(port);
        });
      if (trigger == Trigger::kDisplay) returns(round + ", the pictures' input", [&] { Feed(port); });
      {
        std::unique_lock<std::mutex> l(g_round.m);
        const bool acted = g_round.cv.wait_for(l, qivtest::giveUp(), [] { return g_round.acted; });
        if (!acted) g_round.port = 0;
        l.unlock();
        if (rival && !acted) Meet(true);  // frees the rival
        if (rival_thread.joinable()) returns(round + ", the rival's call", [&] { rival_thread.join(); });
        ASSERT_TRUE(acted) << what << " round " << r << ": the callback's call never returned";
        l.lock();
        EXPECT_EQ(g_round.thread, TriggerThread(trigger)) << what;
      }
      // Nothing when it is gone already.
      returns(round + ", Quex_Stream_Close", [&] { Quex_Stream_Close(port); });
      // An Init from the callback may have started the module again, or an
      // Exit it asked may still be under way: each round starts from an
      // ended module.
      if (action == Action::kInit || action == Action::kExitInit) {
        long rc = -1;
        returns(round + ", Quex_Stream_Exit", [&] { rc = Quex_Stream_Exit(); });
        ASSERT_EQ(rc, 0) << round;
      }
    }
    // Everything ended from outside its threads: the module's Exit (from
    // this thread) carries out what is left.
    long rc = -1;
    returns(what + ", the last Quex_Stream_Exit", [&] { rc = Quex_Stream_Exit(); });
    ASSERT_EQ(rc, 0) << what;
    EXPECT_EQ(CStreamMdl::Instance()->UnitCount(), 0u) << what;
    EXPECT_EQ(qx::LeftForReaping(), 0u) << what;
    const auto end = Clock::now() + qivtest::giveUp();
    while (qivtest::ThreadCount() > baseline_ + watching && Clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(qivtest::ThreadCount(), baseline_ + watching) << what << ": threads of the SDK left";
    std::lock_guard<std::mutex> l(g_log_mutex);
    EXPECT_EQ(static_cast<int>(g_unit_ends.size()), opened) << what << ": every play handle ends";
    // A session's thread never ends a play handle by itself (its own, as it
    // leaves); only inside the application's call, and then other sessions'.
    for (const UnitEnd& e : g_unit_ends)
      EXPECT_FALSE(SessionThread(e.thread) && !e.in_action)
          << what << ": a play handle was ended by a thread of its own, " << e.thread;
    g_unit_ends.clear();
    // The module closes nothing on a session's own thread; the session's own
    // close on its HLS reader's thread leaves that thread (once a round), and
    // Exit above joined it from outside.
    const size_t left_want =
        trigger == Trigger::kHlsEvent && action == Action::kSessionClose ? static_cast<size_t>(opened) : 0;
    EXPECT_EQ(g_readers_left.size(), left_want) << what << ": HLS readers closed on their own thread";
    for (const std::string& t : g_readers_left) EXPECT_EQ(t, "hls-reader") << what;
    g_readers_left.clear();
  }

  int baseline_ = 0;
};

TEST_F(OwnThreadEnd, FromADisplayCallbackOnTheRenderThread) {
  for (Action a : {Action::kClose, Action::kExit, Action::kStop})
    for (bool module_thread : {true, false}) Run(Trigger::kDisplay, a, module_thread, true, 50);
}

TEST_F(OwnThreadEnd, FromAnEventOnTheRelayReceiveThread) {
  for (Action a : {Action::kClose, Action::kExit})
    for (bool module_thread : {true, false}) Run(Trigger::kRelayEvent, a, module_thread, true, 50);
}

TEST_F(OwnThreadEnd, FromAnEventOnTheHlsThread) {
  for (Action a : {Action::kClose, Action::kExit})
    for (bool module_thread : {true, false}) Run(Trigger::kHlsEvent, a, module_thread, true, 50);
  // Closed on the reader's own thread: no rival, which could close it first.
  for (bool module_thread : {true, false}) Run(Trigger::kHlsEvent, Action::kSessionClose, module_thread, false, 20);
}

// Cloud recordings closed from their first event while the module runs:
// whether the event came before or after the open returned, the module
// thread ends every one of them, reader and render thread, without waiting
// for the module's end.
TEST_F(OwnThreadEnd, ClosedFromTheFirstEventOfItsOpen) {
  ASSERT_EQ(Quex_Stream_Init(), 0);
  Quex_Stream_SetEventCallBack(&CloseOnPlaylistError, 1);
  {
    std::lock_guard<std::mutex> l(g_first_event_mutex);
    g_first_event_closes = 0;
  }
  const int rounds = 500;
  for (int r = 0; r < rounds; ++r) {
    ASSERT_GT(Open(Trigger::kHlsEvent), 0) << "round " << r;
    std::unique_lock<std::mutex> l(g_first_event_mutex);
    ASSERT_TRUE(g_first_event_cv.wait_for(l, qivtest::giveUp(), [r] { return g_first_event_closes > r; }))
        << "round " << r << ": no playlist error";
  }
  auto left = [] {
    return CStreamMdl::Instance()->UnitCount() + qivtest::ThreadsNamed("qx_render", 0).size() +
           qivtest::ThreadsNamed("hls-reader", 0).size();
  };
  const auto end = Clock::now() + qivtest::giveUp();
  while (left() > 0 && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(CStreamMdl::Instance()->UnitCount(), 0u) << "sessions closed from their first event were kept";
  EXPECT_EQ(qivtest::ThreadsNamed("qx_render", 0).size(), 0u) << "their render threads run on";
  EXPECT_EQ(qivtest::ThreadsNamed("hls-reader", 0).size(), 0u);
}

// Quex_Stream_Init from a session's callback while another thread ends the
// module (which joins that session's thread), and Exit then Init in one
// callback: each call returns (a hang gives up at its deadline).
TEST_F(OwnThreadEnd, InitFromACallbackNeverWaitsForAnExitThatJoinsIt) {
  for (Trigger t : {Trigger::kRelayEvent, Trigger::kDisplay})
    for (Action a : {Action::kInit, Action::kExitInit})
      for (bool module_thread : {true, false})
        for (bool rival : {true, false}) Run(t, a, module_thread, rival, 10);
}

TEST_F(OwnThreadEnd, AloneWithoutARival) {
  for (Trigger t : {Trigger::kDisplay, Trigger::kRelayEvent, Trigger::kHlsEvent})
    for (Action a : {Action::kClose, Action::kExit}) Run(t, a, false, false, 10);
  Run(Trigger::kDisplay, Action::kStop, true, false, 10);
}

}  // namespace
