// What a peer or a STUN server sends to the ICE agent: datagrams to its
// socket, each optionally made to answer one of the agent's own
// transactions and signed with the key the agent checks, so the fuzzer gets
// past the integrity check into requests, answers and role conflicts. Also
// the STUN-server address texts of the signalling answer.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "IceAgent.h"
#include "PeerConnection.h"
#include "RtcLog.h"

using namespace qrtc;

namespace {

const char kUfrag[] = "af00";
const char kPwd[] = "agent-password-0123456789";
const char kPeerPwd[] = "peer-password-0123456789a";
const char kStunPwd[] = "stun-password";

struct Quiet : IceAgentListener {
  void OnLocalCandidate(const Candidate&) override {}
  void OnStateChange(IceState) override {}
  void OnText(const std::string&) override {}
  void OnMedia(uint8_t*, size_t) override {}
};

int64_t Now() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Every transaction id the agent sent to the peer socket so far.
void Collect(int fd, std::vector<std::vector<uint8_t>>* txids) {
  uint8_t buf[1500];
  for (;;) {
    ssize_t r = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (r <= 0) break;
    if (r >= 20 && txids->size() < 64) txids->emplace_back(buf + 8, buf + 20);
  }
}

}  // namespace

// Input: the first byte's low bit picks the agent's role; the rest is a list
// of records: a mode byte, a length byte, that many bytes. Mode 0xFF: the
// bytes are a STUN-server address text. Otherwise bit 0: take the id of one
// of the agent's transactions (next mode bits pick which); bit 1: sign
// (bit 2 picks the key: the agent's own for requests, else the peer's or,
// with bit 3, the STUN server's); without bit 0 or 1 the bytes go as they are.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static bool quiet = (SetLogSeverity(kNone), true);
  (void)quiet;
  const int peer = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (peer < 0) return 0;
  sockaddr_in pa{};
  pa.sin_family = AF_INET;
  pa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t pl = sizeof pa;
  if (bind(peer, reinterpret_cast<sockaddr*>(&pa), sizeof pa) != 0 ||
      getsockname(peer, reinterpret_cast<sockaddr*>(&pa), &pl) != 0) {
    close(peer);
    return 0;
  }
  sockaddr_storage ps{};
  memcpy(&ps, &pa, sizeof pa);
  const SocketAddress peer_addr = SocketAddress::FromSockaddr(ps);

  IceConfig config;
  config.ufrag = kUfrag;
  config.pwd = kPwd;
  config.tiebreaker = 0x1234;
  config.controlling = data[0] & 1;
  config.loopback_only = true;
  config.stun_servers = {peer_addr};
  config.stun_user = "stun-user";
  config.stun_password = kStunPwd;
  Quiet listener;
  IceAgent agent(config, &listener);
  int64_t now = Now();
  if (!agent.Start(now)) {
    close(peer);
    return 0;
  }
  agent.SetRemoteCredentials("pf00", kPeerPwd, false);
  Candidate c;
  c.address = peer_addr;
  c.priority = 100;
  c.ufrag = "pf00";
  agent.AddRemoteCandidate(c, now);
  agent.OnTimer(now);
  const std::vector<int> fds = agent.Fds();
  if (fds.empty()) {
    close(peer);
    return 0;
  }
  sockaddr_storage as{};
  socklen_t al = sizeof as;
  getsockname(fds[0], reinterpret_cast<sockaddr*>(&as), &al);

  std::vector<std::vector<uint8_t>> txids;
  size_t i = 1;
  while (i + 2 <= size) {
    const uint8_t mode = data[i];
    size_t n = data[i + 1];
    i += 2;
    if (n > size - i) n = size - i;
    const uint8_t* body = data + i;
    i += n;
    if (mode == 0xFF) {
      SocketAddress a;
      if (ParseIceServer(std::string(reinterpret_cast<const char*>(body), n), &a) && !a.IsSet()) __builtin_trap();
      continue;
    }
    Collect(peer, &txids);
    std::vector<uint8_t> out(body, body + n);
    if (mode & 3) {
      StunMessage m;
      if (StunMessage::Parse(body, n, &m)) {
        if ((mode & 1) && !txids.empty()) memcpy(m.txid, txids[(mode >> 4) % txids.size()].data(), 12);
        std::vector<StunAttr> kept;
        for (const StunAttr& a : m.attrs)
          if (a.type != kAttrMessageIntegrity && a.type != kAttrFingerprint) kept.push_back(a);
        m.attrs = kept;
        const std::string key = (mode & 4) ? kPwd : (mode & 8) ? kStunPwd : kPeerPwd;
        out = m.Serialize((mode & 2) ? &key : nullptr, true);
      }
    }
    sendto(peer, out.data(), out.size(), 0, reinterpret_cast<const sockaddr*>(&as), al);
    now += 5;
    for (int fd : agent.Fds()) agent.OnReadable(fd, now);
    agent.OnTimer(now);
  }
  agent.Close();
  close(peer);
  return 0;
}
