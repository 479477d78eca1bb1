// Records what the transport's callbacks deliver, for tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "TestTime.h"
#include "common/SdkSettings.h"
#include "peerconn/PeerConnectionSdk.h"

struct RecordedFrame {
  int connId;
  int channel;
  _peerConn_EncodedFrame frame;  // buffer not kept
  std::vector<unsigned char> bytes;
};

struct RecordedSignal {
  std::string sessionId;
  int type;
  std::string json;
  long user;
};

class PeerConnRecorder {
 public:
  static PeerConnRecorder& Get() {
    static PeerConnRecorder r;
    return r;
  }
  void Reset() {
    std::lock_guard<std::mutex> l(mu);
    connects.clear();
    disconnects.clear();
    frames.clear();
    data.clear();
    signals.clear();
    sent_signals = 0;
  }
  // Waits (bounded) until pred holds under the lock.
  bool WaitFor(const std::function<bool()>& pred, int ms = 10000) {
    std::unique_lock<std::mutex> l(mu);
    return cv.wait_for(l, qivtest::giveUp(std::chrono::milliseconds(ms)), pred);
  }
  static _peerConn_callback Table() {
    _peerConn_callback cb{};
    cb.OnConnect = [](int result, _peerConn_TrackInfo* info, int connId, long user) {
      auto& r = Get();
      std::lock_guard<std::mutex> l(r.mu);
      r.connects.push_back({result, connId, user, info ? *info : _peerConn_TrackInfo{}});
      r.cv.notify_all();
    };
    cb.OnDisconnect = [](int connId, char* sessionId, long user) {
      auto& r = Get();
      std::lock_guard<std::mutex> l(r.mu);
      r.disconnects.push_back({connId, sessionId, user});
      r.cv.notify_all();
    };
    cb.OnAVRecv = [](char* sessionId, int connId, int channel, _peerConn_EncodedFrame* f, long user) {
      (void)sessionId;
      (void)user;
      auto& r = Get();
      RecordedFrame rf{connId, channel, *f, std::vector<unsigned char>(f->buffer, f->buffer + f->length)};
      rf.frame.buffer = nullptr;
      std::lock_guard<std::mutex> l(r.mu);
      r.frames.push_back(std::move(rf));
      r.cv.notify_all();
    };
    cb.OnDataRecv = [](char* sessionId, int connId, char* data, int len, long user) {
      (void)sessionId;
      (void)user;
      auto& r = Get();
      std::lock_guard<std::mutex> l(r.mu);
      r.data.push_back({connId, std::string(data, static_cast<size_t>(len))});
      r.cv.notify_all();
    };
    cb.OnSignalData = [](char* sessionId, int type, char* json, long user) {
      auto& r = Get();
      std::lock_guard<std::mutex> l(r.mu);
      r.signals.push_back({sessionId, type, json, user});
      r.cv.notify_all();
    };
    return cb;
  }

  struct Connect {
    int result;
    int connId;
    long user;
    _peerConn_TrackInfo info;
  };
  struct Disconnect {
    int connId;
    std::string sessionId;
    long user;
  };
  struct Data {
    int connId;
    std::string text;
  };

  std::mutex mu;
  std::condition_variable cv;
  std::vector<Connect> connects;
  std::vector<Disconnect> disconnects;
  std::vector<RecordedFrame> frames;
  std::vector<Data> data;
  std::vector<RecordedSignal> signals;
  size_t sent_signals = 0;  // signals a test has already forwarded
};

// The time without answers after which a connection counts as lost, in
// tests that want none lost: a give-up time, since on a loaded machine the
// camera stand-in may be starved of the processor for longer than the
// transport's own few seconds.
inline void SetP2PLostTimeForTests() {
  Quex_SetSetting("p2p_lost_ms", std::to_string(qivtest::giveUpMs(5000)).c_str());
}

// Connections gather on 127.0.0.1 only; each test starts with an empty
// recorder and ends with the transport shut down.
class LoopbackPeerConnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Quex_SetSetting("p2p_loopback_only", "1");
    SetP2PLostTimeForTests();
    PeerConnRecorder::Get().Reset();
  }
  void TearDown() override {
    Zan_peerConn_exit();
    Quex_SetSetting("p2p_loopback_only", nullptr);
    Quex_SetSetting("p2p_lost_ms", nullptr);
  }
};
