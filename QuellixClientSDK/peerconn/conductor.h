// One peer connection to one camera: the offering side, with its signalling
// messages, the state it reports and the frames it hands up.
#pragma once

#include <cjson/cJSON.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "PeerConnection.h"
#include "peerconn/MediaFrame.h"
#include "peerconn/PeerConnectionSdk.h"
#include "common/LockCheck.h"

// The callback table as the transport keeps it: each slot can be swapped
// while threads read it.
struct PeerConnCallbacks {
  std::atomic<PeerConnOnConnect> OnConnect{nullptr};
  std::atomic<PeerConnOnDisconnect> OnDisconnect{nullptr};
  std::atomic<PeerConnOnAVRecv> OnAVRecv{nullptr};
  std::atomic<PeerConnOnDataRecv> OnDataRecv{nullptr};
  std::atomic<PeerConnOnSignalData> OnSignalData{nullptr};
  void CopyFrom(const _peerConn_callback& cb) {
    OnConnect = cb.OnConnect;
    OnDisconnect = cb.OnDisconnect;
    OnAVRecv = cb.OnAVRecv;
    OnDataRecv = cb.OnDataRecv;
    OnSignalData = cb.OnSignalData;
  }
};

// Marks the calling thread as inside one of the transport's calls into the
// application for as long as it lives: what such a call may not do on its
// own thread (wait for the transport's threads) is done elsewhere.
class PeerConnCallbackScope {
 public:
  PeerConnCallbackScope();
  ~PeerConnCallbackScope();
  PeerConnCallbackScope(const PeerConnCallbackScope&) = delete;
  PeerConnCallbackScope& operator=(const PeerConnCallbackScope&) = delete;
  // The calling thread is inside such a call.
  static bool Active();
};

class webrtcDevUnit;

class Conductor : public qrtc::PeerConnectionObserver, public qrtc::EncodedFrameSink {
 public:
  Conductor(webrtcDevUnit* unit, int connId, PeerConnCallbacks* callbacks, const std::string& sessionId,
            bool preCreate, long user);
  ~Conductor() override;
  Conductor(const Conductor&) = delete;
  Conductor& operator=(const Conductor&) = delete;

  // Unit's thread.
  void SetCoturnInfo(const std::string& ip, const std::string& port, const std::string& user,
                     const std::string& password);
  void SetStunCredentials(const std::string& user, const std::string& password);
  void SetConnectTime(int64_t t) { connect_time_ = t; }
  void SetStreamType(int t) { stream_type_ = t; }
  int streamType() const { return stream_type_; }
  const std::string& sessionId() const { return session_id_; }
  const std::string& clientId() const { return client_id_; }
  void ConnectToPeer();
  void DisconnectFromCurrentPeer();
  void OnMessageFromPeer(const cJSON* params);
  void OnSuccess(const std::string& offer);
  void OnFailure(const std::string& error);
  static void CleanUp();

  // Any thread.
  int SendData(const char* text, int len);
  bool GetICEType(char* buffer);
  void SetStorePacketsStatus(int id, bool enable, int bytes);
  int SendEncodedImage(const _peerConn_EncodedFrame* image);
  // Candidates waiting for the answer (unit's thread).
  size_t pending_candidates() const { return pending_candidates_.size(); }

  // Media layer observer (unit's thread) and frame sink (receive thread).
  void OnIceCandidate(const std::string& mid, int mline_index, const qrtc::Candidate& c) override;
  void OnIceConnectionChange(qrtc::IceState state) override;
  void OnStunMessage(const std::string& text) override;
  // A command text handed up as OnStunMessage does, between two log lines.
  void OnDataCallback(const char* data, int len);
  void OnAddStream(const std::string& track_id) override;
  void OnFrame(int channel, const qrtc::EncodedImage& image) override;

 private:
  bool InitializePeerConnection();
  bool CreatePeerConnection();
  void AddStreams();
  void OnConnectCallback(int result);
  void ApplyCandidate(const cJSON* params);
  std::shared_ptr<qrtc::PeerConnection> pc();
  // A writable copy of the session id for the callbacks.
  std::vector<char> SessionIdBuffer() const;
  // The fields every signalling message (offer, candidate) carries.
  void AddSignalFields(cJSON* params, const char* messageType) const;
  // Signalling message (type 0) to the camera; takes params.
  void SendSignal(cJSON* params);
  // Report (type 1) with its method, code and optional message; takes params.
  void SendReport(cJSON* params, const char* method, int code, const char* message);

  qx::CheckedMutex pc_mu_;
  std::shared_ptr<qrtc::PeerConnection> pc_;
  webrtcDevUnit* unit_;
  int conn_id_;
  std::string session_id_;
  std::string client_id_;
  std::string ice_server1_;
  std::string ice_server2_;
  std::string stun_user_;
  std::string stun_password_;
  std::atomic<bool> streams_added_{false};
  PeerConnCallbacks* callbacks_;
  long user_;
  std::atomic<bool> connect_reported_{false};
  bool disconnect_reported_ = false;
  std::deque<std::string> pending_candidates_;
  ReceiveGate gate_;  // receive thread only
  bool pre_create_;
  bool answer_received_ = false;
  bool host_candidate_seen_ = false;
  bool srflx_candidate_seen_ = false;
  std::atomic<bool> connected_{false};
  int64_t connect_time_ = 0;
  qx::CheckedMutex track_mu_;  // the receive thread may make the connect report
  _peerConn_TrackInfo track_info_{};
  int stream_type_ = 0;
  int first_stun_port_ = 0;
};
