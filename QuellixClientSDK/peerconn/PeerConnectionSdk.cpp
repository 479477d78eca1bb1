#include "peerconn/PeerConnectionSdk.h"

#include <cstring>
#include <mutex>

#include "RtcLog.h"
#include "common/ZanLog.h"
#include "peerconn/GLOBALDEF.h"
#include "peerconn/PeerConnTunables.h"
#include "peerconn/manage.h"
#include "common/LockCheck.h"

namespace {
// Serialises init, close and exit.
qx::CheckedMutex g_process_lock;
}  // namespace

int Zan_peerConn_init(_peerConn_callback* callbacks) {
  // A transport that an exit from one of its callbacks left to end is gone
  // first: its end releases what a new one would use. (From inside a
  // callback that end may be waiting for this very thread.)
  if (!PeerConnCallbackScope::Active()) CManage::WaitUninstanced();
  std::lock_guard<qx::CheckedMutex> l(g_process_lock);
  qrtc::SetMonoClock(&get_mono_time);  // one settable clock for every time-out
  GLOBALDEF::setPeerType(1);
  GLOBALDEF::setExit(false);
  RTC_LOG(qrtc::kInfo, "Zan_peerConn_init, version:1.0.1");
  CManage::Instance(1, callbacks);
  return 0;
}

int Zan_peerConn_connect(_peerConn_stuninfo* stunInfo, char* sessionId, int streamType, bool preCreate, long user) {
  std::shared_ptr<CManage> m = CManage::Instance(0);
  if (!m) return -1;
  return m->connect(stunInfo, sessionId, streamType, preCreate, user);
}

int Zan_peerConn_handleSignalMsg(char* json) {
  std::shared_ptr<CManage> m = CManage::Instance(0);
  if (!m) return 0;
  return m->HandleSignalMsg(json);
}

int Zan_peerConn_sendData(int connId, char* text, int len) {
  if (!text) return 0;
  // The text runs to its NUL whatever len says; one that could not travel in
  // a single STUN request is dropped.
  const size_t n = strnlen(text, static_cast<size_t>(kMaxCommandText) + 1);
  if (n > static_cast<size_t>(kMaxCommandText)) {
    RTC_LOG(qrtc::kWarning, "Zan_peerConn_sendData, text too long, dropped, connId=%d", connId);
    return 0;
  }
  std::shared_ptr<CManage> m = CManage::Instance(0);
  if (!m) return 0;
  m->sendData(connId, text, static_cast<int>(n));
  (void)len;
  return 0;
}

int Zan_peerConn_getConnectType(int connId) {
  std::shared_ptr<CManage> m = CManage::Instance(0);
  if (!m) return -1;
  char buffer[32];
  memset(buffer, 0, sizeof buffer);
  if (!m->GetICEType(connId, buffer)) return -1;
  if (strcmp(buffer, "ipv6") == 0) return 3;
  if (strcmp(buffer, "local") == 0 || strcmp(buffer, "host") == 0 || strcmp(buffer, "prflx") == 0) return 0;
  if (strcmp(buffer, "srflx") == 0 || strcmp(buffer, "stun") == 0) return 1;
  return 2;
}

int Zan_peerConn_close(int connId) {
  if (connId < 1) return -1;
  std::lock_guard<qx::CheckedMutex> l(g_process_lock);
  std::shared_ptr<CManage> m = CManage::Instance(0);
  if (!m) return -1;
  return m->close(connId);
}

int Zan_peerConn_exit() {
  GLOBALDEF::setExit(true);
  RTC_LOG(qrtc::kInfo, "before Zan_peerConn_exit");
  std::shared_ptr<CManage> taken;
  {
    std::lock_guard<qx::CheckedMutex> l(g_process_lock);
    taken = CManage::TakeInstance();
  }
  // Destroyed outside the lock: a callback that calls close meanwhile finds
  // no instance instead of waiting on this thread. From inside a callback
  // the destruction would wait for the calling thread itself (the unit's
  // thread or a connection's): it is destroyed from outside that thread once
  // the callback has returned (by the stream module's thread, or the next
  // init or exit).
  if (PeerConnCallbackScope::Active()) {
    RTC_LOG(qrtc::kInfo, "Zan_peerConn_exit from a callback, the transport ends on its own thread");
    CManage::UninstanceLater(std::move(taken));
  } else {
    CManage::Uninstance(std::move(taken));
    CManage::WaitUninstanced();
  }
  RTC_LOG(qrtc::kInfo, "after Zan_peerConn_exit");
  return 0;
}

int Zan_peerConn_setLogLevel(RTC_LOG_LEVEL level) {
  GLOBALDEF::setLogLevel(static_cast<int>(level));
  return 0;
}

int Zan_peerConn_sendFrame(int connId, _peerConn_EncodedFrame* frame) {
  std::shared_ptr<CManage> m = CManage::Instance(0);
  if (!m) return 0;
  if (!frame || frame->frameType != FrameType_Audio) return -1;
  m->sendFrame(connId, frame);
  return 0;
}
