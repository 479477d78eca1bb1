// ICE agent for one media component over UDP: host and server-reflexive
// candidates, connectivity checks with nomination, keep-alives, and command
// texts carried inside the checks. It is driven from one thread (readable
// sockets and a periodic timer) and reports through its listener on that
// thread.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "RtcTunables.h"
#include "Sdp.h"
#include "SocketAddress.h"
#include "StunMessage.h"

namespace qrtc {

enum class IceState { kNew, kChecking, kConnected, kCompleted, kFailed, kDisconnected, kClosed };
const char* IceStateName(IceState s);

struct IceTimings {
  int pacing_ms = kCheckPacingMs;
  int rto_ms = kStunRtoMs;
  int max_sends = kStunMaxSends;
  int keepalive_ms = kKeepAliveMs;
  int weak_keepalive_ms = kWeakKeepAliveMs;
  int disconnect_checks = kDisconnectChecks;
  int disconnect_ms = kDisconnectMs;
};

struct IceConfig {
  std::string ufrag;
  std::string pwd;
  uint64_t tiebreaker = 0;
  bool controlling = true;
  // STUN servers for server-reflexive candidates; credentials are used
  // unless the server's port is the open one.
  std::vector<SocketAddress> stun_servers;
  std::string stun_user;
  std::string stun_password;
  // Gather on 127.0.0.1 only (tests); by default loopback is left out.
  bool loopback_only = false;
  IceTimings timings;
};

// STUN servers on this port take requests without credentials.
constexpr uint16_t kOpenStunPort = 9100;

class IceAgentListener {
 public:
  virtual ~IceAgentListener() = default;
  virtual void OnLocalCandidate(const Candidate& c) = 0;
  virtual void OnStateChange(IceState s) = 0;
  virtual void OnText(const std::string& text) = 0;
  // RTP/RTCP that came in on a checked pair.
  virtual void OnMedia(uint8_t* data, size_t len) = 0;
};

class IceAgent {
 public:
  IceAgent(const IceConfig& config, IceAgentListener* listener);
  ~IceAgent();
  IceAgent(const IceAgent&) = delete;
  IceAgent& operator=(const IceAgent&) = delete;

  // Opens the sockets and gathers; false when no socket could be opened.
  bool Start(int64_t now);
  std::vector<int> Fds() const;
  void OnReadable(int fd, int64_t now);
  void OnTimer(int64_t now);
  // When OnTimer next has work (retransmission, paced check, keep-alive,
  // loss detection); -1 when nothing is due until a packet or a call comes.
  int64_t NextTimer() const;

  void SetRemoteCredentials(const std::string& ufrag, const std::string& pwd, bool ice_lite);
  void AddRemoteCandidate(const Candidate& c, int64_t now);
  // Sends the text in a check on the selected pair; false when there is none
  // or the request would not fit a datagram.
  bool SendText(const std::string& text, int64_t now);
  // Sends an RTP packet on the selected pair; false when there is none.
  bool SendMedia(const std::vector<uint8_t>& packet);
  // Remote candidate type of the best-ranked pair ("ipv6" for an IPv6
  // address); false without any pair.
  bool BestRemoteType(std::string* out) const;
  IceState state() const { return state_; }
  bool controlling() const { return controlling_; }
  // Priority of the pair with this remote address (first local socket that
  // has one); false without such a pair.
  bool PairPriority(const SocketAddress& remote, uint64_t* out) const;
  size_t remote_candidate_count() const { return remote_candidates_.size(); }
  size_t pair_count() const { return pairs_.size(); }
  void Close();

 private:
  enum class PairState { kWaiting, kInProgress, kSucceeded, kFailed };
  struct Socket {
    int fd = -1;
    SocketAddress local;
  };
  struct Pair {
    size_t sock = 0;
    Candidate local;
    Candidate remote;
    uint64_t priority = 0;
    PairState state = PairState::kWaiting;
    bool nominated = false;
    bool nominate_on_success = false;
    int64_t last_response = 0;
    int unanswered = 0;
  };
  enum class TxKind { kCheck, kServer };
  struct Transaction {
    TxKind kind = TxKind::kCheck;
    size_t pair = 0;
    size_t sock = 0;
    SocketAddress dest;
    std::vector<uint8_t> bytes;
    int sends = 0;
    int64_t next_send = 0;
    int rto = 0;
    bool use_candidate = false;
    bool keepalive = false;
    bool controlling = false;  // the role the request claimed
  };

  void SetState(IceState s);
  // Takes the role and ranks the pairs anew for it.
  void SetControlling(bool controlling);
  void Trigger(size_t pair);
  void GatherHost();
  void StartServerRequests(int64_t now);
  void AddPairsFor(const Candidate& remote);
  void SortPairs();
  uint64_t ComputePairPriority(uint32_t local, uint32_t remote) const;
  void SendCheck(size_t pair, int64_t now, const std::string* text, bool keepalive);
  void SendTransaction(const std::string& key, int64_t now);
  void SendRaw(size_t sock, const SocketAddress& dest, const std::vector<uint8_t>& bytes);
  void HandleStun(size_t sock, const SocketAddress& from, const uint8_t* data, size_t len, int64_t now);
  void HandleRequest(size_t sock, const SocketAddress& from, const StunMessage& m, const uint8_t* data,
                     size_t len, int64_t now);
  void HandleResponse(const StunMessage& m, const uint8_t* data, size_t len, int64_t now);
  void SendError(size_t sock, const SocketAddress& to, const StunMessage& req, int code, const char* reason,
                 bool sign);
  void UpdateSelected(int64_t now);
  bool FindPair(size_t sock, const SocketAddress& remote, size_t* index) const;
  bool IsCheckedRemote(const SocketAddress& from) const;

  IceConfig config_;
  IceAgentListener* listener_;
  bool controlling_;
  IceState state_ = IceState::kNew;
  std::vector<Socket> sockets_;
  std::vector<Candidate> local_candidates_;
  std::vector<Candidate> remote_candidates_;
  std::vector<Pair> pairs_;
  std::vector<size_t> triggered_;
  std::deque<std::string> recent_text_requests_;
  std::map<std::string, Transaction> transactions_;
  std::string remote_ufrag_;
  std::string remote_pwd_;
  bool remote_lite_ = false;
  bool have_selected_ = false;
  size_t selected_ = 0;
  int64_t last_pace_ = 0;
  int64_t last_keepalive_ = 0;
  int64_t started_ = 0;
  bool closed_ = false;
};

}  // namespace qrtc
