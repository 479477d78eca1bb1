// Limits of what a camera can make the signalling unit and a connection keep.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <mutex>
#include <string>
#include <vector>

#include "RtcLog.h"

#include "peerconn/PeerConnTunables.h"
#include "peerconn/conductor.h"
#include "peerconn/webrtc_devUnit.h"

// The unit is not started, so what is queued stays queued.
TEST(SignallingUnit, CameraMessagesWaitingAreBoundedConnectsAreNot) {
  PeerConnCallbacks callbacks;
  webrtcDevUnit unit(&callbacks);
  const std::string small = "{\"params\":{\"messageType\":\"candidate\",\"sessionId\":\"s\"}}";
  size_t taken = 0;
  for (int i = 0; i < 1000; ++i) taken += unit.HandleSignalMsg(small.c_str()) ? 1 : 0;
  EXPECT_EQ(taken, kMaxQueuedSignalMessages);
  EXPECT_EQ(unit.queued_commands(), kMaxQueuedSignalMessages);
  // The session's own commands are never dropped.
  _peerConn_stuninfo stun{};
  EXPECT_EQ(unit.ConnectToPeer(&stun, "s", 0, true, 1), 2);
  unit.ClosePeer(2, 1);
  EXPECT_EQ(unit.queued_commands(), kMaxQueuedSignalMessages + 2);

  // Large messages are bounded by their bytes as well.
  webrtcDevUnit unit2(&callbacks);
  const std::string big(1024 * 1024, 'x');
  taken = 0;
  for (int i = 0; i < 10; ++i) taken += unit2.HandleSignalMsg(big.c_str()) ? 1 : 0;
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
    const std::string line = "candidate:1 1 udp 1000 127.0.0.1 " + std::to_string(1000 + i) + " typ host";
    cJSON_AddStringToObject(p, "candidate", line.c_str());
    c.OnMessageFromPeer(p);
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
  EXPECT_EQ(unit.queued_commands(), 1u);
  EXPECT_EQ(unit.GetConductorIndex("s"), -1);  // the connect has not run
  struct Case {
    std::string in, byDev, info;
  } cases[] = {{"", "", "$"}, {"dev-1", "", "dev-1$"}, {"10.0.0.1:3478", "", "10.0.0.1:3478$"}};
  for (const Case& c : cases) {
    EXPECT_EQ(unit.getSvrInfoByDev(c.in), c.byDev) << c.in;
    EXPECT_EQ(unit.getSvrInfo(c.in), c.info) << c.in;
  }
}
