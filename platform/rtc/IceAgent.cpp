/*
 * Finds a working UDP path to a peer by opening host sockets, pairing them with the peer's
 * addresses and sending signed STUN checks over the pairs. Start opens the sockets; after that
 * OnReadable takes in datagrams, while OnTimer paces checks, resends and keep-alives. Requests
 * stay in transactions_ under their transaction id until HandleResponse matches an answer or
 * OnTimer gives up. Sockets, candidates and pairs refer to one another by index, and entries are
 * appended but not removed, so stored indices stay valid. Listener calls are made synchronously
 * from inside these methods.
 */
#include "IceAgent.h"

#include <errno.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "RtcLog.h"

namespace qrtc {

const char* IceStateName(IceState s) {
  switch (s) {
    case IceState::kNew: return "new";
    case IceState::kChecking: return "checking";
    case IceState::kConnected: return "connected";
    case IceState::kCompleted: return "completed";
    case IceState::kFailed: return "failed";
    case IceState::kDisconnected: return "disconnected";
    case IceState::kClosed: return "closed";
  }
  return "?";
}

namespace {
// A transaction id is 12 binary bytes that may include zeros, so the key is built with an explicit
// length.
std::string TxKey(const uint8_t* txid) { return std::string(reinterpret_cast<const char*>(txid), 12); }
}  // namespace

IceAgent::IceAgent(const IceConfig& config, IceAgentListener* listener)
    : config_(config), listener_(listener), controlling_(config.controlling) {}

IceAgent::~IceAgent() { Close(); }

// The state is set directly and not through SetState, so the listener is not told of kClosed.
// Socket entries stay in place with fd -1, which makes SendRaw and Fds skip them while indices
// keep their meaning. A second call, such as the destructor's after an explicit Close, changes
// nothing.
void IceAgent::Close() {
  for (auto& s : sockets_) {
    if (s.fd >= 0) close(s.fd);
    s.fd = -1;
  }
  if (!closed_) {
    closed_ = true;
    transactions_.clear();
    state_ = IceState::kClosed;
  }
}

void IceAgent::SetState(IceState s) {
  if (state_ == s) return;
  state_ = s;
  RTC_LOG(kInfo, "ice state %s", IceStateName(s));
  listener_->OnStateChange(s);
}

// Swapping roles swaps G and D in the pair formula, which alters just its last term, but
// priorities are stored in the pairs and so must be recomputed. The selected pair stays until
// UpdateSelected next runs.
void IceAgent::SetControlling(bool controlling) {
  if (controlling_ == controlling) return;
  controlling_ = controlling;
  RTC_LOG(kInfo, "ice role now %s", controlling ? "controlling" : "controlled");
  for (Pair& p : pairs_) p.priority = ComputePairPriority(p.local.priority, p.remote.priority);
}

// Queues a pair to be checked ahead of the waiting ones, in order of arrival. An index already in
// the queue is not added again.
void IceAgent::Trigger(size_t pair) {
  if (std::find(triggered_.begin(), triggered_.end(), pair) == triggered_.end()) triggered_.push_back(pair);
}

std::vector<int> IceAgent::Fds() const {
  std::vector<int> fds;
  for (const auto& s : sockets_) {
    if (s.fd >= 0) fds.push_back(s.fd);
  }
  return fds;
}

void IceAgent::GatherHost() {
  std::vector<SocketAddress> addrs;
  if (config_.loopback_only) {
    SocketAddress a;
    SocketAddress::FromText("127.0.0.1", 0, &a);
    addrs.push_back(a);
  } else {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
      for (ifaddrs* i = list; i; i = i->ifa_next) {
        // An interface entry can come without an address, so the pointer is tested first. Past
        // this line the address is IPv4, which is why copying a sockaddr_in is enough.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        if (!(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
        sockaddr_storage ss{};
        memcpy(&ss, i->ifa_addr, sizeof(sockaddr_in));
        SocketAddress a = SocketAddress::FromSockaddr(ss);
        a.port = 0;
        if (std::find(addrs.begin(), addrs.end(), a) == addrs.end()) addrs.push_back(a);
      }
      freeifaddrs(list);
    }
  }
  uint32_t pref = 65535;
  for (const SocketAddress& a : addrs) {
    int fd = socket(a.family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    sockaddr_storage ss;
    socklen_t sl = a.ToSockaddr(&ss);
    if (bind(fd, reinterpret_cast<sockaddr*>(&ss), sl) != 0) {
      close(fd);
      continue;
    }
    sl = sizeof ss;
    // The bind used port 0, so the port the kernel chose is read back here; the candidate must
    // carry the real one.
    getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &sl);
    Socket s;
    s.fd = fd;
    s.local = SocketAddress::FromSockaddr(ss);
    sockets_.push_back(s);
    // A socket and its host candidate are added together, and a socket that failed to open or bind
    // adds neither, so local_candidates_[i] belongs to sockets_[i]. AddPairsFor relies on this;
    // server-reflexive candidates are appended later, behind the host ones.
    Candidate c;
    c.foundation = std::to_string(sockets_.size());
    c.address = s.local;
    c.type = CandidateType::kHost;
    // The preference is 65535 for socket 0, 65534 for socket 1 and so on, matching what SendCheck
    // derives from the socket index.
    c.priority = CandidatePriority(CandidateType::kHost, pref--);
    c.ufrag = config_.ufrag;
    local_candidates_.push_back(c);
    listener_->OnLocalCandidate(c);
  }
}

// Gathering must come first, because the server requests go out from the gathered sockets. The
// time is in milliseconds, since the _ms timings are added to it.
bool IceAgent::Start(int64_t now) {
  started_ = now;
  GatherHost();
  if (sockets_.empty()) {
    RTC_LOG(kError, "no local address to gather on");
    SetState(IceState::kFailed);
    return false;
  }
  StartServerRequests(now);
  return true;
}

// Asks from each socket separately, as the mapped address belongs to the socket that sent the
// request. These requests go out at once, outside the pacing of checks. The serialised bytes are
// stored so that a resend carries the same transaction id.
void IceAgent::StartServerRequests(int64_t now) {
  for (size_t si = 0; si < sockets_.size(); ++si) {
    for (const SocketAddress& server : config_.stun_servers) {
      if (server.family != sockets_[si].local.family) continue;
      StunMessage m;
      m.type = kStunBindingRequest;
      m.NewTransactionId();
      const bool open = server.port == kOpenStunPort;
      if (!open) {
        RTC_LOG(kInfo, "STUN binding request with credentials to %s", server.ToString().c_str());
        m.AddString(kAttrUsername, config_.stun_user);
      }
      Transaction t;
      t.kind = TxKind::kServer;
      t.sock = si;
      t.dest = server;
      t.bytes = m.Serialize(open ? nullptr : &config_.stun_password, true);
      t.rto = config_.timings.rto_ms;
      t.next_send = now;
      const std::string key = TxKey(m.txid);
      transactions_[key] = t;
      SendTransaction(key, now);
    }
  }
}

// G is the controlling side's candidate priority and D the controlled side's, so both peers
// compute the same number for a pair. With local 5 and remote 3 while controlling, the result is
// (3 << 32) + 10 + 1; while controlled the final 1 falls away.
uint64_t IceAgent::ComputePairPriority(uint32_t local, uint32_t remote) const {
  const uint64_t g = controlling_ ? local : remote;
  const uint64_t d = controlling_ ? remote : local;
  return (std::min(g, d) << 32) + 2 * std::max(g, d) + (g > d ? 1 : 0);
}

// A pair is identified by local socket and remote address, so calling this again for a known
// address adds nothing. Server-reflexive candidates get no pairs of their own, as they share the
// socket of a host candidate.
void IceAgent::AddPairsFor(const Candidate& remote) {
  for (size_t si = 0; si < sockets_.size(); ++si) {
    if (sockets_[si].local.family != remote.address.family) continue;
    size_t existing = 0;
    if (FindPair(si, remote.address, &existing)) continue;
    if (pairs_.size() >= kMaxCandidatePairs) {
      RTC_LOG(kWarning, "candidate pair limit reached, %s left out", remote.address.ToString().c_str());
      return;
    }
    Pair p;
    p.sock = si;
    p.local = local_candidates_[si];
    p.remote = remote;
    p.priority = ComputePairPriority(p.local.priority, remote.priority);
    pairs_.push_back(p);
  }
}

bool IceAgent::PairPriority(const SocketAddress& remote, uint64_t* out) const {
  for (const Pair& p : pairs_) {
    if (p.remote.address == remote) {
      *out = p.priority;
      return true;
    }
  }
  return false;
}

bool IceAgent::FindPair(size_t sock, const SocketAddress& remote, size_t* index) const {
  for (size_t i = 0; i < pairs_.size(); ++i) {
    if (pairs_[i].sock == sock && pairs_[i].remote.address == remote) {
      *index = i;
      return true;
    }
  }
  return false;
}

// Until a non-empty password is set, OnTimer starts no checks and pairs added meanwhile simply
// wait. Existing pairs, the selection and outstanding requests are left as they are.
void IceAgent::SetRemoteCredentials(const std::string& ufrag, const std::string& pwd, bool ice_lite) {
  remote_ufrag_ = ufrag;
  remote_pwd_ = pwd;
  remote_lite_ = ice_lite;
}

void IceAgent::AddRemoteCandidate(const Candidate& c, int64_t now) {
  (void)now;
  if (closed_ || c.protocol != "udp" || c.component != 1) return;
  // An address already learned from an incoming check counts as known too, so its peer-reflexive
  // entry and priority are kept when the same address is announced later.
  for (auto& r : remote_candidates_) {
    if (r.address == c.address) return;
  }
  if (remote_candidates_.size() >= kMaxRemoteCandidates) {
    RTC_LOG(kWarning, "remote candidate limit reached, %s ignored", c.address.ToString().c_str());
    return;
  }
  remote_candidates_.push_back(c);
  AddPairsFor(c);
  if (state_ == IceState::kNew || state_ == IceState::kFailed) SetState(IceState::kChecking);
}

void IceAgent::SendRaw(size_t sock, const SocketAddress& dest, const std::vector<uint8_t>& bytes) {
  if (sock >= sockets_.size() || sockets_[sock].fd < 0) return;
  sockaddr_storage ss;
  socklen_t sl = dest.ToSockaddr(&ss);
  if (sendto(sockets_[sock].fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&ss), sl) < 0) {
    RTC_LOG(kVerbose, "sendto %s failed: %d", dest.ToString().c_str(), errno);
  }
}

// Each send doubles the wait before the next. With an rto of 100, sends fall at 0, 100 and 300,
// and the next deadline is 700; if max_sends is 3, OnTimer drops the request then.
void IceAgent::SendTransaction(const std::string& key, int64_t now) {
  auto it = transactions_.find(key);
  if (it == transactions_.end()) return;
  Transaction& t = it->second;
  SendRaw(t.sock, t.dest, t.bytes);
  t.sends++;
  t.next_send = now + t.rto;
  t.rto *= 2;
}

// Builds and sends a check for three uses: an ordinary connectivity check, a keep-alive, or a
// carrier for command text. The peer expects its own ufrag first in the user name and the request
// signed with its own password.
void IceAgent::SendCheck(size_t pi, int64_t now, const std::string* text, bool keepalive) {
  Pair& p = pairs_[pi];
  StunMessage m;
  m.type = kStunBindingRequest;
  m.NewTransactionId();
  m.AddString(kAttrUsername, remote_ufrag_ + ":" + config_.ufrag);
  // While controlling, an ordinary check already carries the nomination, so its success makes the
  // pair eligible for selection. Text and keep-alive checks run on a pair that is selected already
  // and leave the flag out.
  const bool nominate = controlling_ && !text && !keepalive;
  if (controlling_) {
    m.AddUInt64(kAttrIceControlling, config_.tiebreaker);
    if (nominate) m.AddFlag(kAttrUseCandidate);
  } else {
    m.AddUInt64(kAttrIceControlled, config_.tiebreaker);
  }
  // This is the priority the peer should give our address if it learns it from this check;
  // HandleRequest reads the same attribute on the other side.
  m.AddUInt32(kAttrPriority, CandidatePriority(CandidateType::kPrflx, 65535 - static_cast<uint32_t>(p.sock)));
  if (text) m.AddString(kAttrDataText, *text);
  Transaction t;
  t.kind = TxKind::kCheck;
  t.pair = pi;
  t.sock = p.sock;
  t.dest = p.remote.address;
  t.bytes = m.Serialize(&remote_pwd_, true);
  t.rto = config_.timings.rto_ms;
  t.use_candidate = nominate;
  t.keepalive = keepalive;
  // The claimed role is remembered because ours may change before the answer arrives, and a role
  // conflict answer must be judged against what was sent.
  t.controlling = controlling_;
  const std::string key = TxKey(m.txid);
  transactions_[key] = t;
  if (p.state == PairState::kWaiting) p.state = PairState::kInProgress;
  SendTransaction(key, now);
}

// True means the packet was handed to SendRaw, not that it left or arrived; a failed sendto is
// just logged. Sending goes on in the kDisconnected state, as the selection is kept.
bool IceAgent::SendMedia(const std::vector<uint8_t>& packet) {
  if (closed_ || !have_selected_ || selected_ >= pairs_.size()) return false;
  const Pair& p = pairs_[selected_];
  SendRaw(p.sock, p.remote.address, packet);
  return true;
}

bool IceAgent::SendText(const std::string& text, int64_t now) {
  if (closed_ || !have_selected_ || remote_pwd_.empty()) return false;
  // Header, the fixed ICE attributes, integrity and fingerprint stay well
  // under 120 bytes; the text must leave room for them.
  const size_t overhead = 20 + 4 + ((remote_ufrag_.size() + config_.ufrag.size() + 1 + 3) & ~size_t(3)) + 12 + 8 +
                          4 + 24 + 8;
  // The 3 allows for padding the text to a multiple of four. With two 4-character ufrags the user
  // name is 9 bytes, padded to 12, and the overhead is 20 + 4 + 12 + 12 + 8 + 4 + 24 + 8 = 92.
  if (text.size() + 3 + overhead > kMaxStunRequest) {
    RTC_LOG(kWarning, "command text of %zu bytes is too long, dropped", text.size());
    return false;
  }
  SendCheck(selected_, now, &text, false);
  return true;
}

bool IceAgent::BestRemoteType(std::string* out) const {
  if (pairs_.empty()) return false;
  size_t best = 0;
  if (have_selected_) {
    best = selected_;
  } else {
    for (size_t i = 1; i < pairs_.size(); ++i) {
      if (pairs_[i].priority > pairs_[best].priority) best = i;
    }
  }
  const Candidate& r = pairs_[best].remote;
  *out = r.address.IsIPv6() ? "ipv6" : r.TypeName();
  return true;
}

bool IceAgent::IsCheckedRemote(const SocketAddress& from) const {
  for (const auto& p : pairs_) {
    if (p.state == PairState::kSucceeded && p.remote.address == from) return true;
  }
  return false;
}

void IceAgent::OnReadable(int fd, int64_t now) {
  size_t si = 0;
  for (; si < sockets_.size(); ++si) {
    if (sockets_[si].fd == fd) break;
  }
  if (si == sockets_.size()) return;
  uint8_t buf[kMaxDatagram];
  // The sockets are non-blocking, so the loop ends when the queue is empty. The bound of 64 keeps
  // one busy socket from holding the thread; what is left stays readable for the next call.
  for (int n = 0; n < 64; ++n) {
    sockaddr_storage ss{};
    socklen_t sl = sizeof ss;
    // MSG_TRUNC: the datagram's real length, so a cut one is seen as such.
    ssize_t r = recvfrom(fd, buf, sizeof buf, MSG_TRUNC, reinterpret_cast<sockaddr*>(&ss), &sl);
    if (r <= 0) break;
    if (static_cast<size_t>(r) > sizeof buf) {
      RTC_LOG(kVerbose, "datagram of %zd bytes dropped", r);
      continue;
    }
    const SocketAddress from = SocketAddress::FromSockaddr(ss);
    const size_t len = static_cast<size_t>(r);
    // STUN messages start with two zero bits, while RTP has its version 2 there (0x80 >> 6 is 2),
    // so both can share a socket.
    if (LooksLikeStun(buf, len)) {
      HandleStun(si, from, buf, len, now);
    } else if (len >= 12 && (buf[0] >> 6) == 2) {
      // Media is passed up only from an address with a succeeded pair, whichever socket that pair
      // uses; other media is dropped silently.
      if (IsCheckedRemote(from)) listener_->OnMedia(buf, len);
    }
    // A listener callback may have closed the agent during this datagram, which resets the
    // descriptor, so it must not be read again.
    if (closed_ || sockets_.empty() || sockets_[si].fd != fd) break;
  }
}

void IceAgent::HandleStun(size_t si, const SocketAddress& from, const uint8_t* data, size_t len, int64_t now) {
  StunMessage m;
  std::string err;
  if (!StunMessage::Parse(data, len, &m, &err)) {
    RTC_LOG(kVerbose, "bad STUN message from %s: %s", from.ToString().c_str(), err.c_str());
    return;
  }
  // The fingerprint is optional: a message without one goes on, one with a wrong value is dropped
  // without an answer.
  if (m.fingerprint_offset && !ValidateFingerprint(data, len, m)) return;
  if (m.type == kStunBindingRequest) {
    HandleRequest(si, from, m, data, len, now);
  } else if (m.type == kStunBindingSuccess || m.type == kStunBindingError) {
    HandleResponse(m, data, len, now);
  }
}

void IceAgent::SendError(size_t si, const SocketAddress& to, const StunMessage& req, int code, const char* reason,
                         bool sign) {
  StunMessage r;
  r.type = kStunBindingError;
  memcpy(r.txid, req.txid, 12);
  r.AddErrorCode(code, reason);
  SendRaw(si, to, r.Serialize(sign ? &config_.pwd : nullptr, true));
}

// Handles a peer's check in a fixed order: credentials, role conflict, success answer, text, then
// the pair. The early returns mean that a rejected request neither delivers text nor creates a
// pair.
void IceAgent::HandleRequest(size_t si, const SocketAddress& from, const StunMessage& m, const uint8_t* data,
                             size_t len, int64_t now) {
  std::string user;
  if (!m.GetString(kAttrUsername, &user) || !m.integrity_offset) {
    SendError(si, from, m, 400, "Bad Request", false);
    return;
  }
  const size_t colon = user.find(':');
  if (colon == std::string::npos || user.substr(0, colon) != config_.ufrag ||
      !ValidateIntegrity(data, len, m, config_.pwd)) {
    SendError(si, from, m, 401, "Unauthorized", false);
    return;
  }
  uint64_t their_tb = 0;
  if (controlling_ && m.GetUInt64(kAttrIceControlling, &their_tb)) {
    // The larger tiebreaker ends up controlling. If both sides claim control with 7 here and 5
    // there, we answer 487 and keep the role; with the values reversed we switch and go on to
    // answer with success. The controlled branch below mirrors this.
    if (config_.tiebreaker >= their_tb) {
      SendError(si, from, m, 487, "Role Conflict", true);
      return;
    }
    RTC_LOG(kInfo, "role conflict: switching to controlled");
    SetControlling(false);
  } else if (!controlling_ && m.GetUInt64(kAttrIceControlled, &their_tb)) {
    if (config_.tiebreaker < their_tb) {
      SendError(si, from, m, 487, "Role Conflict", true);
      return;
    }
    RTC_LOG(kInfo, "role conflict: switching to controlling");
    SetControlling(true);
  }

  StunMessage r;
  r.type = kStunBindingSuccess;
  memcpy(r.txid, m.txid, 12);
  r.AddXorAddress(from);
  SendRaw(si, from, r.Serialize(&config_.pwd, true));

  // Text carried by the request goes up whatever the check itself means.
  // A retransmitted request (same transaction id) delivers its text once.
  std::string text;
  if (m.GetString(kAttrDataText, &text)) {
    const std::string key = TxKey(m.txid);
    // The success answer has already gone out, so a retransmission is still answered even though
    // its text is skipped. Ids are remembered up to kRecentTextRequests, oldest dropped first.
    if (std::find(recent_text_requests_.begin(), recent_text_requests_.end(), key) == recent_text_requests_.end()) {
      recent_text_requests_.push_back(key);
      if (recent_text_requests_.size() > kRecentTextRequests) recent_text_requests_.pop_front();
      RTC_LOG(kInfo, "extra data, %s", text.c_str());
      listener_->OnText(text);
      if (closed_) return;
    }
  }

  size_t pi = 0;
  // A check from an unpaired address reveals a peer-reflexive candidate, which is recorded and
  // paired like an announced one.
  if (!FindPair(si, from, &pi)) {
    if (remote_candidates_.size() >= kMaxRemoteCandidates) return;  // answered, not checked back
    uint32_t prio = 0;
    m.GetUInt32(kAttrPriority, &prio);
    Candidate c;
    c.foundation = "prflx" + std::to_string(remote_candidates_.size());
    c.address = from;
    c.type = CandidateType::kPrflx;
    c.priority = prio;
    remote_candidates_.push_back(c);
    AddPairsFor(c);
    // The pair limit may have kept AddPairsFor from adding the pair, so it is looked up again
    // before use.
    if (!FindPair(si, from, &pi)) return;
    if (state_ == IceState::kNew) SetState(IceState::kChecking);
  }
  Pair& p = pairs_[pi];
  if (!controlling_ && m.Has(kAttrUseCandidate)) {
    if (p.state == PairState::kSucceeded) {
      p.nominated = true;
      UpdateSelected(now);
    } else {
      // The peer nominated a pair that our own check has not confirmed yet; HandleResponse
      // completes the nomination once it succeeds.
      p.nominate_on_success = true;
    }
  }
  if (p.state != PairState::kSucceeded && !remote_pwd_.empty()) Trigger(pi);
}

void IceAgent::HandleResponse(const StunMessage& m, const uint8_t* data, size_t len, int64_t now) {
  auto it = transactions_.find(TxKey(m.txid));
  if (it == transactions_.end()) return;
  // Copied, because erasing the map entry would invalidate a reference to it.
  Transaction t = it->second;
  if (t.kind == TxKind::kServer) {
    transactions_.erase(it);
    if (m.type != kStunBindingSuccess) {
      RTC_LOG(kWarning, "STUN server %s answered error %d", t.dest.ToString().c_str(), m.GetErrorCode());
      return;
    }
    SocketAddress mapped;
    if (!m.GetMappedAddress(&mapped)) return;
    for (const auto& c : local_candidates_) {
      if (c.address == mapped) return;  // same as a candidate we already have
    }
    Candidate c;
    c.foundation = "s" + std::to_string(t.sock + 1);
    c.address = mapped;
    c.type = CandidateType::kSrflx;
    c.related = sockets_[t.sock].local;
    c.priority = CandidatePriority(CandidateType::kSrflx, 65535 - static_cast<uint32_t>(t.sock));
    c.ufrag = config_.ufrag;
    local_candidates_.push_back(c);
    listener_->OnLocalCandidate(c);
    return;
  }
  // Connectivity check: the answer must be signed with the peer's password.
  if (!m.integrity_offset || !ValidateIntegrity(data, len, m, remote_pwd_)) return;
  // Erased only after the signature check, so a wrongly signed answer leaves the request waiting
  // for a proper one.
  transactions_.erase(it);
  if (t.pair >= pairs_.size()) return;
  Pair& p = pairs_[t.pair];
  if (m.type == kStunBindingError) {
    if (m.GetErrorCode() == 487) {
      // The peer wants the other role than the one this request claimed;
      // answers to several requests sent in one role change it once.
      RTC_LOG(kInfo, "role conflict answer to a %s check", t.controlling ? "controlling" : "controlled");
      SetControlling(!t.controlling);
      Trigger(t.pair);
    } else if (!have_selected_ || t.pair != selected_) {
      // An error on the selected pair does not fail it; its loss is judged by the unanswered count
      // and the time since the last response.
      p.state = PairState::kFailed;
    }
    return;
  }
  // Success of any check on the pair, including keep-alives and text, refreshes its liveness and
  // clears the unanswered count.
  p.state = PairState::kSucceeded;
  p.last_response = now;
  p.unanswered = 0;
  if ((t.use_candidate && controlling_) || p.nominate_on_success) p.nominated = true;
  UpdateSelected(now);
  if (have_selected_ && state_ == IceState::kDisconnected && t.pair == selected_) SetState(IceState::kConnected);
}

// Picks the highest-priority pair that has both succeeded and been nominated; on a tie the earlier
// one wins. A better pair can replace the selection later, but kConnected is reported here just
// for the first one.
void IceAgent::UpdateSelected(int64_t now) {
  size_t best = pairs_.size();
  for (size_t i = 0; i < pairs_.size(); ++i) {
    const Pair& p = pairs_[i];
    if (p.state != PairState::kSucceeded || !p.nominated) continue;
    if (best == pairs_.size() || p.priority > pairs_[best].priority) best = i;
  }
  if (best == pairs_.size()) return;
  if (!have_selected_ || best != selected_) {
    RTC_LOG(kInfo, "selected pair %s -> %s", pairs_[best].local.address.ToString().c_str(),
            pairs_[best].remote.address.ToString().c_str());
    selected_ = best;
    last_keepalive_ = now;
  }
  if (!have_selected_) {
    have_selected_ = true;
    SetState(IceState::kConnected);
  }
}

// Mirrors the conditions in OnTimer and returns the earliest deadline, so a change to one needs
// the same change in the other. The result may lie in the past, which means the work is due now.
int64_t IceAgent::NextTimer() const {
  if (closed_) return -1;
  int64_t next = -1;
  auto at = [&next](int64_t t) {
    if (next < 0 || t < next) next = t;
  };
  for (const auto& kv : transactions_) at(kv.second.next_send);
  if (!remote_pwd_.empty()) {
    bool waiting = !triggered_.empty();
    for (size_t i = 0; i < pairs_.size() && !waiting; ++i) waiting = pairs_[i].state == PairState::kWaiting;
    if (waiting) at(last_pace_ + config_.timings.pacing_ms);
  }
  if (have_selected_) {
    const Pair& p = pairs_[selected_];
    const int interval = p.unanswered > 0 ? std::min(config_.timings.keepalive_ms, config_.timings.weak_keepalive_ms)
                                          : config_.timings.keepalive_ms;
    at(last_keepalive_ + interval);
    if (state_ != IceState::kDisconnected && p.unanswered >= config_.timings.disconnect_checks) {
      at(p.last_response + config_.timings.disconnect_ms);
    }
  }
  return next;
}

void IceAgent::OnTimer(int64_t now) {
  if (closed_) return;
  // Retransmissions and time-outs.
  std::vector<std::string> due;
  // Keys are collected first, because erasing entries while walking the map would invalidate the
  // iterator.
  std::vector<std::string> expired;
  for (auto& kv : transactions_) {
    if (kv.second.next_send > now) continue;
    if (kv.second.sends >= config_.timings.max_sends) {
      expired.push_back(kv.first);
    } else {
      due.push_back(kv.first);
    }
  }
  for (const auto& k : due) SendTransaction(k, now);
  for (const auto& k : expired) {
    Transaction t = transactions_[k];
    transactions_.erase(k);
    if (t.kind == TxKind::kCheck && t.pair < pairs_.size()) {
      Pair& p = pairs_[t.pair];
      // Only a pair still in progress fails on a time-out. One that has succeeded keeps its state
      // when a keep-alive or text check is lost.
      if (p.state == PairState::kInProgress) p.state = PairState::kFailed;
    }
  }

  // One new check per pacing interval: triggered first, then the best waiting pair.
  if (!remote_pwd_.empty() && now - last_pace_ >= config_.timings.pacing_ms) {
    size_t pick = pairs_.size();
    // Queued pairs that have succeeded in the meantime are discarded here without using up the
    // pacing slot.
    while (!triggered_.empty() && pick == pairs_.size()) {
      const size_t pi = triggered_.front();
      triggered_.erase(triggered_.begin());
      if (pi < pairs_.size() && pairs_[pi].state != PairState::kSucceeded) pick = pi;
    }
    if (pick == pairs_.size()) {
      for (size_t i = 0; i < pairs_.size(); ++i) {
        if (pairs_[i].state != PairState::kWaiting) continue;
        if (pick == pairs_.size() || pairs_[i].priority > pairs_[pick].priority) pick = i;
      }
    }
    if (pick < pairs_.size()) {
      SendCheck(pick, now, nullptr, false);
      last_pace_ = now;
    }
  }

  // Keep-alive and loss detection on the selected pair.
  if (have_selected_) {
    Pair& p = pairs_[selected_];
    // One unanswered keep-alive shortens the interval. With settings of 2500 and 500, a keep-alive
    // at 0 is followed by one at 500, unless an answer clears the count and moves it back to 2500.
    const int interval = p.unanswered > 0 ? std::min(config_.timings.keepalive_ms, config_.timings.weak_keepalive_ms)
                                          : config_.timings.keepalive_ms;
    if (now - last_keepalive_ >= interval) {
      last_keepalive_ = now;
      p.unanswered++;
      SendCheck(selected_, now, nullptr, true);
    }
    // Both limits must be met: enough unanswered keep-alives and enough time since the last
    // response. Keep-alives continue afterwards, so a later answer lets HandleResponse return to
    // kConnected.
    if (state_ != IceState::kDisconnected && p.unanswered >= config_.timings.disconnect_checks &&
        now - p.last_response >= config_.timings.disconnect_ms) {
      SetState(IceState::kDisconnected);
    }
  } else if (state_ == IceState::kChecking && !pairs_.empty() && triggered_.empty() && transactions_.empty()) {
    // Failure is judged only when no check is queued and no request is outstanding, STUN server
    // requests included. A remote candidate added later puts the agent back to kChecking.
    bool all_failed = true;
    for (const auto& p : pairs_) {
      if (p.state != PairState::kFailed) all_failed = false;
    }
    if (all_failed) SetState(IceState::kFailed);
  }
}

}  // namespace qrtc
