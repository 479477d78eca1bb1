// Limits of what a camera can make the signalling unit and a connection keep.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "RtcLog.h"
#include "TestTime.h"

#include "peerconn/PeerConnTunables.h"
#include "peerconn/conductor.h"
#include "peerconn/webrtc_devUnit.h"

// The unit is not started, so what is queued stays queued.
TEST(SignallingUnit, CameraMessagesWaitingAreBoundedConnectsAreNot) {
  PeerConnCallbacks callbacks;
  webrtcDevUnit unit(&callbacks);
  const std::string small = "{\"params\":{\"messageType\":\"candidate\",\"sessionId\":\"s\"}}";
  size_t taken = 0;
  // Nothing drains the queue here, so the count of accepted texts shows the limit, provided that
  // limit is below the 1000 texts offered.
  for (int i = 0; i < 1000; ++i) taken += unit.HandleSignalMsg(small.c_str()) ? 1 : 0;
  EXPECT_EQ(taken, kMaxQueuedSignalMessages);
  EXPECT_EQ(unit.queued_commands(), kMaxQueuedSignalMessages);
  // The session's own commands are never dropped.
  _peerConn_stuninfo stun{};
  // The full queue doesn't hold this up: the connection id comes back at once, and 2 is the first
  // one a new unit gives out.
  EXPECT_EQ(unit.ConnectToPeer(&stun, "s", 0, true, 1), 2);
  unit.ClosePeer(2, 1);
  // One command for the connect and one for the close, both on top of the full queue.
  EXPECT_EQ(unit.queued_commands(), kMaxQueuedSignalMessages + 2);

  // Large messages are bounded by their bytes as well.
  webrtcDevUnit unit2(&callbacks);
  const std::string big(1024 * 1024, 'x');
  taken = 0;
  for (int i = 0; i < 10; ++i) taken += unit2.HandleSignalMsg(big.c_str()) ? 1 : 0;
  // Whole messages count, so the division rounds down: a limit of 2.5 MiB, for example, would let
  // two of these 1 MiB texts in.
  EXPECT_EQ(taken, kMaxQueuedSignalBytes / big.size());
}

TEST(Conductor, CandidatesBeforeTheAnswerAreBounded) {
  PeerConnCallbacks callbacks;
  webrtcDevUnit unit(&callbacks);
  Conductor c(&unit, 2, &callbacks, "s", true, 1);
  for (int i = 0; i < 1000; ++i) {
    cJSON* p = cJSON_CreateObject();
    cJSON_AddStringToObject(p, "messageType", "candidate");
    cJSON_AddStringToObject(p, "sessionId", "s");
    cJSON_AddStringToObject(p, "sdpMid", "video");
    cJSON_AddNumberToObject(p, "sdpMLineIndex", 0);
    // The port runs from 1000 to 1999, so no two candidates are alike and merging duplicates could
    // not explain a low count.
    const std::string line = "candidate:1 1 udp 1000 127.0.0.1 " + std::to_string(1000 + i) + " typ host";
    cJSON_AddStringToObject(p, "candidate", line.c_str());
    c.OnMessageFromPeer(p);
    // The caller keeps ownership of the tree and frees it each round, so candidates held for later
    // must not point into it.
    cJSON_Delete(p);
  }
  EXPECT_EQ(c.pending_candidates(), kMaxEarlyCandidates);
}

TEST(SignallingUnit, ServiceLeftoversTable) {
  PeerConnCallbacks callbacks;
  webrtcDevUnit unit(&callbacks);
  _peerConn_stuninfo stun{};
  ASSERT_EQ(unit.ConnectToPeer(&stun, "s", 0, true, 1), 2);
  // Neither queues a command nor touches the connections.
  unit.Heartbeat();
  unit.InternalSignoutNotifyServer();
  // The one command is the connect from above, still waiting because the unit was never started.
  EXPECT_EQ(unit.queued_commands(), 1u);
  EXPECT_EQ(unit.GetConductorIndex("s"), -1);  // the connect has not run
  // For these rows the by-device lookup gives an empty text, and the other returns its input with
  // a dollar sign added, so "dev-1" becomes "dev-1$" and an empty input becomes "$".
  struct Case {
    std::string in, byDev, info;
  } cases[] = {{"", "", "$"}, {"dev-1", "", "dev-1$"}, {"10.0.0.1:3478", "", "10.0.0.1:3478$"}};
  for (const Case& c : cases) {
    EXPECT_EQ(unit.getSvrInfoByDev(c.in), c.byDev) << c.in;
    EXPECT_EQ(unit.getSvrInfo(c.in), c.info) << c.in;
  }
}

namespace {
struct DataCall {
  std::string session;
  int conn;
  std::string data;
  int len;
  long user;
};
// Guards both vectors below. They are globals because the callback and the log sink are lambdas
// without captures.
std::mutex g_calls_mu;
std::vector<DataCall> g_calls;
std::vector<std::string> g_log;
}  // namespace

TEST(Conductor, DataCallbackHandsTheTextUpBetweenTwoLogLines) {
  PeerConnCallbacks callbacks;
  callbacks.OnDataRecv = [](char* sessionId, int connId, char* data, int len, long user) {
    std::lock_guard<std::mutex> l(g_calls_mu);
    // The text is taken by its length, not up to a NUL, so a wrong length would show up in the
    // data check too.
    g_calls.push_back({sessionId, connId, std::string(data, static_cast<size_t>(len)), len, user});
    g_log.push_back("callback");
  };
  webrtcDevUnit unit(&callbacks);
  Conductor c(&unit, 3, &callbacks, "sess-9", true, 77);
  // Level and sink are set for the whole process, so the old level is kept and put back after the
  // call.
  const int old_severity = qrtc::GetLogSeverity();
  qrtc::SetLogSeverity(qrtc::kInfo);
  qrtc::SetLogSink([](int, const char* line) {
    std::lock_guard<std::mutex> l(g_calls_mu);
    const std::string s(line);
    // Unrelated log lines are left out, otherwise the exact count of three below would not hold.
    if (s.find("OnDataCallback") != std::string::npos) g_log.push_back(s);
  });
  c.OnDataCallback("playback:seek:5", 15);
  qrtc::SetLogSink(nullptr);
  qrtc::SetLogSeverity(old_severity);
  // Taken only after the call has returned: the callback and the sink lock this same non-recursive
  // mutex, so holding it across OnDataCallback would deadlock.
  std::lock_guard<std::mutex> l(g_calls_mu);
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].session, "sess-9");
  EXPECT_EQ(g_calls[0].conn, 3);
  EXPECT_EQ(g_calls[0].data, "playback:seek:5");
  EXPECT_EQ(g_calls[0].len, 15);
  EXPECT_EQ(g_calls[0].user, 77);
  ASSERT_EQ(g_log.size(), 3u);
  EXPECT_NE(g_log[0].find("before OnDataCallback, connId=3, len=15"), std::string::npos) << g_log[0];
  EXPECT_EQ(g_log[1], "callback");
  EXPECT_NE(g_log[2].find("after OnDataCallback, connId=3, len=15"), std::string::npos) << g_log[2];
}

TEST(Conductor, EncodedImagesAreRefusedBeforeTheStreamsAreAdded) {
  PeerConnCallbacks callbacks;
  webrtcDevUnit unit(&callbacks);
  Conductor c(&unit, 4, &callbacks, "s", true, 1);
  // A real buffer with a matching length, so the refusals can't be put down to an empty frame.
  unsigned char bytes[16] = {};
  _peerConn_EncodedFrame f{};
  f.frameType = FrameType_Audio;
  f.buffer = bytes;
  f.length = sizeof bytes;
  EXPECT_EQ(c.SendEncodedImage(&f), -1);
  f.frameType = FrameType_Video;
  EXPECT_EQ(c.SendEncodedImage(&f), -1);
  // The unit knows no connection 4 (nothing was connected through it).
  EXPECT_EQ(unit.sendFrame(4, &f), -1);
}

// A caller's share of a connection (GetICEType, sendFrame) that outlives the
// connection's removal goes back to the unit's thread: a connection is only
// ever closed there, where its observer calls run. The hook closes the
// connection while the caller holds its share; the failure report of a
// connection that never connected tells on which thread it closed.
namespace {
struct SignalSeen {
  std::string session;
  int type;
  std::string thread;
};
// Guards both vectors below; the condition variable is notified after either one grows, and each
// waiter checks its own condition again.
std::mutex g_share_mu;
std::condition_variable g_share_cv;
std::vector<SignalSeen> g_share_signals;
std::vector<std::string> g_share_closed;  // "after InternalClosePeer" lines

// Gives the calling thread's name, or an empty string if the lookup fails, as the buffer starts
// zeroed.
std::string ThreadName() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

// Call with g_share_mu held. The first match is copied to out, which may be null when only its
// presence matters.
bool SeenSignal(const std::string& session, int type, SignalSeen* out) {
  for (const auto& s : g_share_signals) {
    if (s.session == session && s.type == type) {
      if (out) *out = s;
      return true;
    }
  }
  return false;
}
}  // namespace

TEST(SignallingUnit, CallersShareOfAClosedConnectionIsReleasedOnTheUnitsThread) {
  struct Case {
    const char* call;
    void (*run)(webrtcDevUnit& unit, int connId);
  };
  const Case cases[] = {
      {"GetICEType",
       [](webrtcDevUnit& unit, int connId) {
         char buffer[32] = {};
         unit.GetICEType(connId, buffer);
       }},
      {"sendFrame",
       [](webrtcDevUnit& unit, int connId) {
         _peerConn_EncodedFrame frame{};
         unit.sendFrame(connId, &frame);
       }},
  };
  // Restores logging in a destructor because a failed ASSERT leaves the test early. It is declared
  // before the loop, so each round's unit is gone before the sink is removed.
  struct LogRestore {
    int severity = qrtc::GetLogSeverity();
    ~LogRestore() {
      qrtc::SetLogSink(nullptr);
      qrtc::SetLogSeverity(severity);
    }
  } restore;
  qrtc::SetLogSeverity(qrtc::kInfo);
  qrtc::SetLogSink([](int, const char* line) {
    const std::string s(line);
    if (s.find("after InternalClosePeer") == std::string::npos) return;
    {
      std::lock_guard<std::mutex> l(g_share_mu);
      g_share_closed.push_back(s);
    }
    g_share_cv.notify_all();
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    {
      // Each round has a new unit whose ids start over, so a close line left from the previous
      // round could match this round's connId and end the hook's wait too early.
      std::lock_guard<std::mutex> l(g_share_mu);
      g_share_signals.clear();
      g_share_closed.clear();
    }
    PeerConnCallbacks callbacks;
    callbacks.OnSignalData = [](char* sessionId, int type, char*, long) {
      {
        std::lock_guard<std::mutex> l(g_share_mu);
        g_share_signals.push_back({sessionId, type, ThreadName()});
      }
      g_share_cv.notify_all();
    };
    webrtcDevUnit unit(&callbacks);
    bool closed_in_time = true;
    unit.set_share_taken_hook([&unit, &closed_in_time](int connId) {
      // This just queues the close, so the hook then waits for the log line. Until that wait ends
      // the caller still holds its share, which makes it the last one when the call goes on.
      unit.ClosePeer(connId, 1);
      const std::string want = "after InternalClosePeer, connId=" + std::to_string(connId);
      std::unique_lock<std::mutex> l(g_share_mu);
      closed_in_time = g_share_cv.wait_for(l, qivtest::giveUp(), [&want] {
        for (const auto& line : g_share_closed)
          if (line.find(want) != std::string::npos) return true;
        return false;
      });
    });
    ASSERT_TRUE(unit.start());
    const std::string sid = std::string("share-") + c.call;
    _peerConn_stuninfo stun{};
    const int connId = unit.ConnectToPeer(&stun, sid.c_str(), 0, true, 1);
    {
      // The offer leaves after the connection is in the unit's map.
      std::unique_lock<std::mutex> l(g_share_mu);
      // ConnectToPeer returns before the connection exists. Without this wait the call under test
      // could find no connection and never take a share.
      ASSERT_TRUE(g_share_cv.wait_for(l, qivtest::giveUp(), [&sid] { return SeenSignal(sid, 0, nullptr); }))
          << "the unit's thread did not send the offer of connId=" << connId << " (still setting it up)";
    }
    c.run(unit, connId);
    EXPECT_TRUE(closed_in_time) << "the unit's thread did not finish closing connId=" << connId
                                << " while the caller held its share";
    SignalSeen report;
    {
      std::unique_lock<std::mutex> l(g_share_mu);
      // Letting go of the share hands the connection to another thread, so the report may arrive
      // after the call has returned and has to be waited for.
      ASSERT_TRUE(g_share_cv.wait_for(l, qivtest::giveUp(), [&sid, &report] { return SeenSignal(sid, 1, &report); }))
          << "no failure report of connId=" << connId << ": the caller's share was never let go of";
    }
    // The name was read inside the callback, so it tells where the closing ran; a connection
    // destroyed by the caller would report the test's own thread.
    EXPECT_EQ(report.thread, "p2p_signal") << "connId=" << connId << " closed on the thread " << report.thread;
  }
}
