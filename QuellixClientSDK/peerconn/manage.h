// The process-wide owner of the signalling unit behind the Zan_peerConn_
// functions.
#pragma once

#include <memory>

#include "peerconn/PeerConnectionSdk.h"
#include "peerconn/conductor.h"

class webrtcDevUnit;

class CManage {
 public:
  CManage();
  virtual ~CManage();
  CManage(const CManage&) = delete;
  CManage& operator=(const CManage&) = delete;

  // create 0: the running instance or null; 1: creates it when absent.
  // Callers hold the returned reference only for the call they make.
  static std::shared_ptr<CManage> Instance(int create);
  // Takes the instance out of reach of new calls.
  static std::shared_ptr<CManage> TakeInstance();
  // Waits for calls still using a taken instance and destroys it.
  static void Uninstance(std::shared_ptr<CManage> taken);

  // Copies the callbacks and starts the unit when it is not running.
  void Start(const _peerConn_callback* callbacks);
  int HandleSignalMsg(char* json);
  int connect(_peerConn_stuninfo* stunInfo, char* sessionId, int streamType, bool preCreate, long user);
  int close(int connId);
  int sendData(int connId, char* text, int len);
  bool GetICEType(int connId, char* buffer);
  int sendFrame(int connId, _peerConn_EncodedFrame* frame);

 private:
  webrtcDevUnit* unit_ = nullptr;
  PeerConnCallbacks callbacks_;
};
