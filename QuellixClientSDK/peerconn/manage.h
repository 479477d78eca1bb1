// The process-wide owner of the signalling unit behind the Zan_peerConn_
// functions.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "peerconn/PeerConnectionSdk.h"
#include "peerconn/conductor.h"
#include "common/LockCheck.h"

class webrtcDevUnit;

class CManage {
 public:
  // Copies the callbacks and starts the unit: a CManage is whole from birth.
  explicit CManage(const _peerConn_callback* callbacks);
  virtual ~CManage();
  CManage(const CManage&) = delete;
  CManage& operator=(const CManage&) = delete;

  // create 0: the running instance or null; 1: creates it over the
  // callbacks when absent (published only once its unit runs), otherwise
  // hands the running instance the new callbacks.
  // Callers hold the returned reference only for the call they make.
  static std::shared_ptr<CManage> Instance(int create, const _peerConn_callback* callbacks = nullptr);
  // Takes the instance out of reach of new calls.
  static std::shared_ptr<CManage> TakeInstance();
  // Waits for calls still using a taken instance and destroys it.
  static void Uninstance(std::shared_ptr<CManage> taken);
  // Uninstance from outside the calling thread: for a caller inside one of
  // the transport's callbacks, whose own thread the destruction waits for.
  // The instance is left to the stream module's thread (common/Reaper.h).
  static void UninstanceLater(std::shared_ptr<CManage> taken);
  // Destroys every instance handed to UninstanceLater, or waits until it is
  // (never from inside one of the transport's callbacks).
  static void WaitUninstanced();

  // Swaps the callbacks of the running unit.
  void RefreshCallbacks(const _peerConn_callback* callbacks);
  int HandleSignalMsg(char* json);
  int connect(_peerConn_stuninfo* stunInfo, char* sessionId, int streamType, bool preCreate, long user);
  int close(int connId);
  int sendData(int connId, char* text, int len);
  bool GetICEType(int connId, char* buffer);
  int sendFrame(int connId, _peerConn_EncodedFrame* frame);

 private:
  // Set once in the constructor, before the instance is published.
  PeerConnCallbacks callbacks_;
  webrtcDevUnit* const unit_;

  // The last published reference gone (see Uninstance).
  qx::CheckedMutex release_mu_;
  qx::CheckedCondition release_cv_;
  bool released_ = false;
};
