// Peer connections of the media layer: always the offering side, one video
// content, ICE over UDP, media received (no decoding: complete encoded
// frames go to a sink); encoded images handed to the local track's stream
// are sent (a camera's side: this client's track has none), and the peer's
// NACKs answered from that stream's store of sent packets while it is
// switched on. The factory runs one network thread for all of its
// connections; observer calls are posted to the signalling thread the
// factory was given; each connection has its own frame release thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "IceAgent.h"
#include "RtpReceive.h"
#include "RtpSend.h"
#include "Sdp.h"
#include "HeldLocks.h"

namespace qrtc {

using Task = std::function<void()>;
using TaskPoster = std::function<void(Task)>;

class PeerConnectionObserver {
 public:
  virtual ~PeerConnectionObserver() = default;
  virtual void OnIceCandidate(const std::string& mid, int mline_index, const Candidate& c) = 0;
  virtual void OnIceConnectionChange(IceState state) = 0;
  virtual void OnStunMessage(const std::string& text) = 0;
  // The remote video track announced by the answer.
  virtual void OnAddStream(const std::string& track_id) = 0;
};

class EncodedFrameSink {
 public:
  virtual ~EncodedFrameSink() = default;
  virtual void OnFrame(int channel, const EncodedImage& image) = 0;
};

struct RtcConfiguration {
  std::vector<std::string> ice_servers;  // "stun:ip:port"
  std::string stun_user;
  std::string stun_password;
  bool loopback_only = false;
  IceTimings timings;
};

// Channel number of a track id: the decimal number after its first 11
// characters; -1 when it has no more.
int ChannelOfTrack(const std::string& track_id);

// A STUN server named as "stun:<host or address>:<port>" (the host part as
// SocketAddress::FromText takes it); false for anything else.
bool ParseIceServer(const std::string& uri, SocketAddress* out);

class NetworkThread;
class PeerConnection;
struct PcShared;

class PeerConnectionFactory : public std::enable_shared_from_this<PeerConnectionFactory> {
 public:
  // The calling thread is the signalling thread; post runs tasks there.
  static std::shared_ptr<PeerConnectionFactory> Create(TaskPoster post_to_signalling);
  ~PeerConnectionFactory();

  // Null when the configuration cannot be used (bad ICE server text).
  std::shared_ptr<PeerConnection> CreatePeerConnection(const RtcConfiguration& config,
                                                       PeerConnectionObserver* observer, std::string* error);

  NetworkThread* network() { return net_.get(); }
  const TaskPoster& signalling() const { return post_; }

 private:
  PeerConnectionFactory() = default;
  TaskPoster post_;
  std::unique_ptr<NetworkThread> net_;
};

class PeerConnection {
 public:
  ~PeerConnection();

  // Signalling thread.
  std::string CreateOffer();
  void SetLocalDescription(const std::string& offer);  // starts gathering
  bool SetRemoteDescription(const std::string& answer, std::string* error);
  bool AddIceCandidate(const std::string& mid, int mline_index, const std::string& line, std::string* error);
  // Joins the release thread and closes the sockets; texts posted before
  // still leave first. No observer or sink call follows.
  void Close();

  // Any thread.
  void SendStunMessage(const std::string& text);
  bool GetICEType(std::string* out);
  // The send stream whose id is id (the local track's: 0) keeps its last
  // count sent packets when enable is set, none when not, and answers the
  // receiver's retransmission requests (generic NACKs) from them; another id
  // leaves the store as it is. Then the receive side drops what it has half
  // received and waits for a key frame.
  void SetStorePacketsStatus(int id, bool enable, uint16_t count);
  // Frames go to the sink on the release thread, with no lock of ours held.
  // Replacing the sink waits for a call into the old one to finish, so the
  // caller must not hold a lock the old sink takes.
  void AddOrUpdateSink(EncodedFrameSink* sink);
  // Sends an encoded image on the send stream whose id is id (the local
  // track's channel number: 0). Only the video kinds are taken; false when
  // the image is dropped (another kind, no such stream, closed).
  bool OnEncodedImage(int id, const SendImage& image);

 private:
  friend class PeerConnectionFactory;
  PeerConnection() = default;

  std::shared_ptr<PeerConnectionFactory> factory_;
  std::shared_ptr<PcShared> shared_;
  int id_ = 0;
  OfferParams offer_;
  bool offered_ = false;
  bool started_ = false;
  bool closed_ = false;
};

}  // namespace qrtc
