// The signalling unit: one thread that runs queued commands (connect, close,
// camera messages, sign-out) and every observer call of the media layer, the
// map of live connections and the STUN data of each session.
#pragma once

#include <cjson/cJSON.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "common/COSThread.h"
#include "peerconn/PeerConnectionSdk.h"
#include "peerconn/SignalMessage.h"
#include "common/LockCheck.h"

class Conductor;
struct PeerConnCallbacks;
class webrtcDevUnit;

// One queued command.
struct InterMess {
  int32_t kind = 0;  // 0 connect, 1 close, 2 signalling message, 4 sign-out
  int64_t param = 0;
  long user = 0;
  int32_t connId = 0;
  std::string data;
  std::string extra;
  int32_t tail = 0;
};

// The unit thread's waiting point: runs at most one queued command per wait,
// never while another one runs; it sleeps until a command or task comes (or
// the time given), and Stop ends the wait for good.
class CustomSocketServer {
 public:
  explicit CustomSocketServer(webrtcDevUnit* unit) : unit_(unit) {}
  // False when a camera message is refused (too many or too large waiting).
  bool Push(InterMess m);
  void PostTask(std::function<void()> task);
  // Runs posted tasks, then one command when idle, then waits (-1: until
  // there is work or Stop).
  bool Wait(int waitMs, bool processIo);
  void Stop();
  bool stopped();
  void Clear();
  size_t queued();

 private:
  void Popped(const InterMess& m);

  webrtcDevUnit* unit_;
  qx::CheckedMutex mu_;
  qx::CheckedCondition cv_;
  std::deque<InterMess> queue_;
  std::deque<std::function<void()>> tasks_;
  size_t signal_count_ = 0;  // camera messages in queue_
  size_t signal_bytes_ = 0;
  bool stop_ = false;
};

struct StunRecord {
  std::string server;
  int32_t port = 0;
  std::string key;
  int64_t created = 0;
};

class webrtcDevUnit {
 public:
  explicit webrtcDevUnit(PeerConnCallbacks* callbacks);
  virtual ~webrtcDevUnit();
  webrtcDevUnit(const webrtcDevUnit&) = delete;
  webrtcDevUnit& operator=(const webrtcDevUnit&) = delete;

  // Callers' threads.
  int ConnectToPeer(const _peerConn_stuninfo* stunInfo, const char* sessionId, int streamType, bool preCreate,
                    long user);
  void ClosePeer(int connId, long user);
  // False when the message was dropped (queue full).
  bool HandleSignalMsg(const char* text);
  int sendData(int connId, const char* text, int len);
  bool GetICEType(int connId, char* buffer);
  int sendFrame(int connId, _peerConn_EncodedFrame* image);
  void SignOut();
  bool start();
  void stop();

  // Unit's thread.
  void sendMessage(cJSON* params, const _ConductMsgInfo& info);
  void SendStopMsg(int connId, const std::string& sessionId);
  int GetConductorIndex(const std::string& sessionId);
  void RunCommand(const InterMess& m);
  void PostTask(std::function<void()> task) { server_.PostTask(std::move(task)); }

  // Kept from the signalling service this unit once had; the camera
  // messages travel through the session's channel now, so the first two do
  // nothing. getSvrInfoByDev gives an empty text; getSvrInfo its text
  // followed by "$".
  void Heartbeat();
  void InternalSignoutNotifyServer();
  std::string getSvrInfoByDev(const std::string& devId);
  std::string getSvrInfo(const std::string& info);

  // Commands waiting for the unit's thread.
  size_t queued_commands() { return server_.queued(); }
  bool idle() const { return idle_; }
  void set_idle(bool v) { idle_ = v; }
  PeerConnCallbacks* callbacks() const { return callbacks_; }
  // Called on a caller's thread (GetICEType, sendFrame) while it holds its own
  // share of a connection, outside the lock; tests set it before start().
  void set_share_taken_hook(std::function<void(int connId)> hook) { share_taken_hook_ = std::move(hook); }

 private:
  static unsigned long ThreadFunction(void* arg);
  void Run();
  void InternalConnectToPeer(const std::string& sessionId, int streamType, bool preCreate, long user, int connId);
  void InternalClosePeer(int connId);
  void onParseData(const std::string& text);
  void process_http_req(const cJSON* params);
  void InternalSignoutClosePeers();
  // Gives back a caller's share of a connection without ever letting the
  // caller's thread close it (connections close on the unit's thread).
  void ReleaseShare(int connId, std::shared_ptr<Conductor> c);

  PeerConnCallbacks* callbacks_;
  COSThread thread_;
  bool thread_started_ = false;

  qx::CheckedMutex signout_mu_;
  qx::CheckedCondition signout_cv_;
  bool signout_set_ = false;

  qx::CheckedMutex conn_mu_;
  std::map<int32_t, std::shared_ptr<Conductor>> connections_;

  CustomSocketServer server_;
  bool idle_ = true;
  int32_t id_counter_ = 1;

  std::function<void(int connId)> share_taken_hook_;

  qx::CheckedMutex stun_mu_;
  std::map<std::string, StunRecord> stun_;
};
