#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "IceAgent.h"

using namespace qrtc;

namespace {

int64_t Now() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct Recorder : IceAgentListener {
  std::vector<Candidate> candidates;
  std::vector<IceState> states;
  std::vector<std::string> texts;
  int media = 0;
  void OnLocalCandidate(const Candidate& c) override { candidates.push_back(c); }
  void OnStateChange(IceState s) override { states.push_back(s); }
  void OnText(const std::string& t) override { texts.push_back(t); }
  void OnMedia(uint8_t*, size_t) override { media++; }
  bool Reached(IceState s) const {
    for (IceState x : states) {
      if (x == s) return true;
    }
    return false;
  }
};

// Drives the agents until done() or the bound runs out.
bool Pump(const std::vector<IceAgent*>& agents, const std::function<bool()>& done, int bound_ms = 5000) {
  const int64_t end = Now() + bound_ms;
  while (Now() < end) {
    if (done()) return true;
    std::vector<pollfd> fds;
    std::vector<IceAgent*> owner;
    for (IceAgent* a : agents) {
      for (int fd : a->Fds()) {
        fds.push_back({fd, POLLIN, 0});
        owner.push_back(a);
      }
    }
    poll(fds.data(), fds.size(), 5);
    for (size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents & POLLIN) owner[i]->OnReadable(fds[i].fd, Now());
    }
    for (IceAgent* a : agents) a->OnTimer(Now());
  }
  return done();
}

IceConfig Config(const char* ufrag, const char* pwd, uint64_t tb, bool controlling) {
  IceConfig c;
  c.ufrag = ufrag;
  c.pwd = pwd;
  c.tiebreaker = tb;
  c.controlling = controlling;
  c.loopback_only = true;
  c.timings.keepalive_ms = 100;
  c.timings.disconnect_checks = 3;
  c.timings.disconnect_ms = 300;
  c.timings.rto_ms = 50;
  c.timings.max_sends = 4;
  return c;
}

struct Pair2 {
  Recorder ra, rb;
  IceConfig ca, cb;
  std::unique_ptr<IceAgent> a, b;
  Pair2(bool b_controlling, uint64_t ta = 10, uint64_t tb = 20)
      : ca(Config("AAAA", "aaaaaaaaaaaaaaaaaaaaaaaa", ta, true)),
        cb(Config("BBBB", "bbbbbbbbbbbbbbbbbbbbbbbbbb", tb, b_controlling)) {
    a = std::make_unique<IceAgent>(ca, &ra);
    b = std::make_unique<IceAgent>(cb, &rb);
  }
  void Start() {
    ASSERT_TRUE(a->Start(Now()));
    ASSERT_TRUE(b->Start(Now()));
    a->SetRemoteCredentials(cb.ufrag, cb.pwd, false);
    b->SetRemoteCredentials(ca.ufrag, ca.pwd, false);
    for (const Candidate& c : rb.candidates) a->AddRemoteCandidate(c, Now());
    for (const Candidate& c : ra.candidates) b->AddRemoteCandidate(c, Now());
  }
  bool Connected() { return ra.Reached(IceState::kConnected) && rb.Reached(IceState::kConnected); }
};

}  // namespace

TEST(IceAgent, LoopbackPairConnectsAndCarriesTextsBothWays) {
  Pair2 p(false);
  p.Start();
  ASSERT_EQ(p.ra.candidates.size(), 1u);
  EXPECT_TRUE(p.ra.candidates[0].address.IsLoopback());
  ASSERT_TRUE(Pump({p.a.get(), p.b.get()}, [&] { return p.Connected(); }));
  EXPECT_EQ(p.ra.states.front(), IceState::kChecking);

  // Plain checks carry no text; the texts arrive exactly as sent.
  EXPECT_TRUE(p.ra.texts.empty());
  EXPECT_TRUE(p.rb.texts.empty());
  ASSERT_TRUE(p.a->SendText("playback:resume", Now()));
  ASSERT_TRUE(p.b->SendText("startStreamResponse", Now()));
  ASSERT_TRUE(Pump({p.a.get(), p.b.get()}, [&] { return !p.ra.texts.empty() && !p.rb.texts.empty(); }));
  EXPECT_EQ(p.rb.texts[0], "playback:resume");
  EXPECT_EQ(p.ra.texts[0], "startStreamResponse");

  std::string type;
  ASSERT_TRUE(p.a->BestRemoteType(&type));
  EXPECT_EQ(type, "local");
  EXPECT_TRUE(p.a->controlling());
  EXPECT_FALSE(p.b->controlling());

  // A text too large for one datagram is refused.
  EXPECT_FALSE(p.a->SendText(std::string(1300, 'x'), Now()));
}

TEST(IceAgent, SilentPeerGoesDisconnectedAndTextsBeforeConnectAreDropped) {
  Pair2 p(false);
  p.Start();
  EXPECT_FALSE(p.a->SendText("too early", Now()));
  ASSERT_TRUE(Pump({p.a.get(), p.b.get()}, [&] { return p.Connected(); }));
  p.b->Close();
  ASSERT_TRUE(Pump({p.a.get()}, [&] { return p.ra.Reached(IceState::kDisconnected); }));
  EXPECT_FALSE(p.rb.Reached(IceState::kDisconnected));
}

TEST(IceAgent, RoleConflictIsResolved) {
  Pair2 p(true, 10, 20);  // both start controlling; the larger tie-breaker keeps the role
  p.Start();
  ASSERT_TRUE(Pump({p.a.get(), p.b.get()}, [&] { return p.Connected(); }));
  EXPECT_FALSE(p.a->controlling());
  EXPECT_TRUE(p.b->controlling());
}

namespace {

int LoopbackSocket(SocketAddress* bound, int port = 0) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
  SocketAddress a;
  SocketAddress::FromText("127.0.0.1", port, &a);
  sockaddr_storage ss;
  socklen_t sl = a.ToSockaddr(&ss);
  if (bind(fd, reinterpret_cast<sockaddr*>(&ss), sl) != 0) {
    close(fd);
    return -1;
  }
  sl = sizeof ss;
  getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &sl);
  *bound = SocketAddress::FromSockaddr(ss);
  return fd;
}

bool RecvStun(int fd, std::vector<uint8_t>* bytes, SocketAddress* from) {
  uint8_t buf[2048];
  sockaddr_storage ss{};
  socklen_t sl = sizeof ss;
  ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&ss), &sl);
  if (n <= 0) return false;
  bytes->assign(buf, buf + n);
  if (from) *from = SocketAddress::FromSockaddr(ss);
  return true;
}

void SendTo(int fd, const SocketAddress& to, const std::vector<uint8_t>& b) {
  sockaddr_storage ss;
  socklen_t sl = to.ToSockaddr(&ss);
  sendto(fd, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&ss), sl);
}

}  // namespace

TEST(IceAgent, RequestsFailingTheChecksAreAnsweredWithErrorsAndDeliverNothing) {
  Recorder r;
  IceConfig c = Config("LLLL", "localpasswordlocalpassword", 5, true);
  IceAgent a(c, &r);
  ASSERT_TRUE(a.Start(Now()));
  const SocketAddress target = r.candidates.at(0).address;
  SocketAddress mine;
  int fd = LoopbackSocket(&mine);
  ASSERT_GE(fd, 0);

  struct Case {
    const char* name;
    bool username;
    std::string user;
    const char* key;  // null: no integrity
    int expect;       // error code, 0 = success
  };
  const Case cases[] = {
      {"no username", false, "", "localpasswordlocalpassword", 400},
      {"no integrity", true, "LLLL:RRRR", nullptr, 400},
      {"wrong ufrag", true, "XXXX:RRRR", "localpasswordlocalpassword", 401},
      {"wrong integrity", true, "LLLL:RRRR", "not the password", 401},
      {"valid", true, "LLLL:RRRR", "localpasswordlocalpassword", 0},
  };
  for (const Case& k : cases) {
    StunMessage m;
    m.type = kStunBindingRequest;
    m.NewTransactionId();
    if (k.username) m.AddString(kAttrUsername, k.user);
    m.AddUInt64(kAttrIceControlled, 1);
    m.AddUInt32(kAttrPriority, 100);
    m.AddString(kAttrDataText, std::string("text-") + k.name);
    std::string key = k.key ? k.key : "";
    const std::vector<uint8_t> bytes = m.Serialize(k.key ? &key : nullptr, true);
    std::vector<uint8_t> resp;
    // Sent twice, as a retransmission would: answered twice, text delivered once.
    SendTo(fd, target, bytes);
    ASSERT_TRUE(Pump({&a}, [&] { return RecvStun(fd, &resp, nullptr); }, 2000)) << k.name;
    SendTo(fd, target, bytes);
    ASSERT_TRUE(Pump({&a}, [&] { return RecvStun(fd, &resp, nullptr); }, 2000)) << k.name;
    StunMessage rm;
    ASSERT_TRUE(StunMessage::Parse(resp.data(), resp.size(), &rm)) << k.name;
    EXPECT_EQ(0, memcmp(rm.txid, m.txid, 12)) << k.name;
    if (k.expect) {
      EXPECT_EQ(rm.type, kStunBindingError) << k.name;
      EXPECT_EQ(rm.GetErrorCode(), k.expect) << k.name;
    } else {
      EXPECT_EQ(rm.type, kStunBindingSuccess) << k.name;
      SocketAddress mapped;
      ASSERT_TRUE(rm.GetMappedAddress(&mapped));
      EXPECT_EQ(mapped, mine);
      EXPECT_TRUE(ValidateIntegrity(resp.data(), resp.size(), rm, "localpasswordlocalpassword"));
    }
  }
  ASSERT_EQ(r.texts.size(), 1u);
  EXPECT_EQ(r.texts[0], "text-valid");
  close(fd);
}

TEST(IceAgent, ServerReflexiveRequestsUseShortTermCredentials) {
  SocketAddress server;
  int fd = LoopbackSocket(&server);
  ASSERT_GE(fd, 0);
  Recorder r;
  IceConfig c = Config("LLLL", "localpasswordlocalpassword", 5, true);
  c.stun_servers.push_back(server);
  c.stun_user = "client-session-1";
  c.stun_password = "stun-key-0001";
  IceAgent a(c, &r);
  ASSERT_TRUE(a.Start(Now()));
  std::vector<uint8_t> req;
  SocketAddress from;
  ASSERT_TRUE(Pump({&a}, [&] { return RecvStun(fd, &req, &from); }, 2000));
  StunMessage m;
  ASSERT_TRUE(StunMessage::Parse(req.data(), req.size(), &m));
  std::string user;
  ASSERT_TRUE(m.GetString(kAttrUsername, &user));
  EXPECT_EQ(user, "client-session-1");
  EXPECT_TRUE(ValidateIntegrity(req.data(), req.size(), m, "stun-key-0001"));
  EXPECT_TRUE(ValidateFingerprint(req.data(), req.size(), m));

  // The mapped address becomes a server-reflexive candidate on that socket.
  StunMessage resp;
  resp.type = kStunBindingSuccess;
  memcpy(resp.txid, m.txid, 12);
  SocketAddress mapped;
  SocketAddress::FromText("198.51.100.7", 4000, &mapped);
  resp.AddXorAddress(mapped);
  SendTo(fd, from, resp.Serialize(nullptr, true));
  ASSERT_TRUE(Pump({&a}, [&] { return r.candidates.size() == 2; }, 2000));
  EXPECT_EQ(r.candidates[1].type, CandidateType::kSrflx);
  EXPECT_EQ(r.candidates[1].address, mapped);
  EXPECT_EQ(r.candidates[1].related, from);
  close(fd);

  // A server on the open port gets neither USERNAME nor integrity.
  SocketAddress open_server;
  int ofd = LoopbackSocket(&open_server, kOpenStunPort);
  if (ofd < 0) GTEST_SKIP() << "port " << kOpenStunPort << " busy";
  Recorder r2;
  IceConfig c2 = c;
  c2.stun_servers = {open_server};
  IceAgent b(c2, &r2);
  ASSERT_TRUE(b.Start(Now()));
  ASSERT_TRUE(Pump({&b}, [&] { return RecvStun(ofd, &req, &from); }, 2000));
  ASSERT_TRUE(StunMessage::Parse(req.data(), req.size(), &m));
  EXPECT_FALSE(m.Has(kAttrUsername));
  EXPECT_EQ(m.integrity_offset, 0u);
  close(ofd);
}

TEST(IceAgent, BestRankedPairNamesTheRemoteCandidateType) {
  Recorder r;
  IceAgent a(Config("LLLL", "localpasswordlocalpassword", 5, true), &r);
  std::string type;
  EXPECT_FALSE(a.BestRemoteType(&type));  // no pair before gathering and candidates
  ASSERT_TRUE(a.Start(Now()));
  EXPECT_FALSE(a.BestRemoteType(&type));
  Candidate srflx;
  ASSERT_TRUE(Candidate::Parse("candidate:1 1 udp 1686052607 127.0.0.1 9 typ srflx raddr 127.0.0.1 rport 9", &srflx,
                               nullptr));
  a.AddRemoteCandidate(srflx, Now());
  ASSERT_TRUE(a.BestRemoteType(&type));
  EXPECT_EQ(type, "stun");
  Candidate host;
  ASSERT_TRUE(Candidate::Parse("candidate:2 1 udp 2122260223 127.0.0.1 10 typ host", &host, nullptr));
  a.AddRemoteCandidate(host, Now());
  ASSERT_TRUE(a.BestRemoteType(&type));
  EXPECT_EQ(type, "local");  // the host pair ranks first
}
