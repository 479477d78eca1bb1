/*
 * Exercises the ICE agent over real UDP sockets on the loopback address, either as two agents
 * talking to each other or as one agent facing a peer whose STUN messages the test writes by hand.
 * The test drives the agents itself: its pump loops pass them readable sockets and timer ticks,
 * with times from one steady clock. Results are seen through a Recorder, the agent's getters and
 * the datagrams that reach the test's own sockets. An agent is started first, as that yields its
 * local candidates, and is then given the remote side.
 */
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "IceAgent.h"
#include "TestTime.h"

using namespace qrtc;

namespace {

// Milliseconds on the steady clock, so a change of the wall clock cannot shorten or stretch a
// wait. Agents get the same time base, and PumpByTimers compares their timers with it.
int64_t Now() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Keeps every callback in order of arrival. It has no lock, because the pump loops call the agents
// on the test's own thread.
struct Recorder : IceAgentListener {
  std::vector<Candidate> candidates;
  std::vector<IceState> states;
  std::vector<std::string> texts;
  int media = 0;
  void OnLocalCandidate(const Candidate& c) override { candidates.push_back(c); }
  void OnStateChange(IceState s) override { states.push_back(s); }
  void OnText(const std::string& t) override { texts.push_back(t); }
  void OnMedia(uint8_t*, size_t) override { media++; }
  // Searches the whole history, so it stays true after the agent has moved on to another state. A
  // short-lived state cannot be missed between two looks.
  bool Reached(IceState s) const {
    for (IceState x : states) {
      if (x == s) return true;
    }
    return false;
  }
};

// Drives the agents until done() or the give-up time of bound_ms runs out
// (TestTime.h; a hold that nothing happens passes hold instead).
bool PumpWithin(const std::vector<IceAgent*>& agents, const std::function<bool()>& done, int64_t bound_ms) {
  const int64_t end = Now() + bound_ms;
  while (Now() < end) {
    if (done()) return true;
    // Rebuilt in each round, since an agent's sockets may change between rounds, for example when
    // it closes. owner[i] is the agent that fds[i] belongs to.
    std::vector<pollfd> fds;
    std::vector<IceAgent*> owner;
    for (IceAgent* a : agents) {
      for (int fd : a->Fds()) {
        fds.push_back({fd, POLLIN, 0});
        owner.push_back(a);
      }
    }
    // The wait is short because done() often reads a socket of the test that is not in this set:
    // nothing would wake the poll for it. It also gives the timers a tick about every 5 ms without
    // traffic.
    poll(fds.data(), fds.size(), 5);
    for (size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents & POLLIN) owner[i]->OnReadable(fds[i].fd, Now());
    }
    for (IceAgent* a : agents) a->OnTimer(Now());
  }
  // A last look, as the final round may have met the condition just as the time ran out.
  return done();
}
// For things that should happen: returns as soon as done() holds, so a generous bound costs time
// only when a test fails.
bool Pump(const std::vector<IceAgent*>& agents, const std::function<bool()>& done, int bound_ms = 5000) {
  return PumpWithin(agents, done, qivtest::giveUpMs(bound_ms));
}
// For things that must not happen: false is the wanted result, so a passing test spends the full
// hold here.
bool PumpHold(const std::vector<IceAgent*>& agents, const std::function<bool()>& done, std::chrono::milliseconds hold) {
  return PumpWithin(agents, done, hold.count());
}

// Timings are cut to fractions of a second so that loss and failure are reached quickly.
// TimersAloneDriveChecksKeepAlivesAndFailure also reads max_sends from here as its expected number
// of sends.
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

// Two agents with a recorder each; a always starts as controlling, b as the caller chooses. The
// recorders are declared before the agents, so they are destroyed after them and the pointers the
// agents were given stay valid for the agents' whole life.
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
  // Both agents have to be started before candidates are exchanged: the loops below read what the
  // recorders have collected by then, without pumping in between. Each side gets the other's ufrag
  // and password.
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
  // Checking has to be the first state reported, before connected.
  EXPECT_EQ(p.ra.states.front(), IceState::kChecking);

  // Plain checks carry no text; the texts arrive exactly as sent.
  EXPECT_TRUE(p.ra.texts.empty());
  EXPECT_TRUE(p.rb.texts.empty());
  // Texts travel as an attribute of a binding request, so they need a connected pair and use the
  // same sockets as the checks.
  ASSERT_TRUE(p.a->SendText("playback:resume", Now()));
  ASSERT_TRUE(p.b->SendText("startStreamResponse", Now()));
  ASSERT_TRUE(Pump({p.a.get(), p.b.get()}, [&] { return !p.ra.texts.empty() && !p.rb.texts.empty(); }));
  EXPECT_EQ(p.rb.texts[0], "playback:resume");
  EXPECT_EQ(p.ra.texts[0], "startStreamResponse");

  std::string type;
  ASSERT_TRUE(p.a->BestRemoteType(&type));
  // A host candidate is named "local" here; a server-reflexive one is named "stun", as a later
  // test shows.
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
  // From here on b answers nothing, and only a is pumped. a has to notice the loss from its
  // unanswered keep-alives.
  p.b->Close();
  ASSERT_TRUE(Pump({p.a.get()}, [&] { return p.ra.Reached(IceState::kDisconnected); }));
  // Closing an agent is not reported to its own listener as a lost connection.
  EXPECT_FALSE(p.rb.Reached(IceState::kDisconnected));
}

TEST(IceAgent, RoleConflictIsResolved) {
  Pair2 p(true, 10, 20);  // both start controlling; the larger tie-breaker keeps the role
  p.Start();
  ASSERT_TRUE(Pump({p.a.get(), p.b.get()}, [&] { return p.Connected(); }));
  // a has tie-breaker 10 against 20, so it is the one that gives way.
  EXPECT_FALSE(p.a->controlling());
  EXPECT_TRUE(p.b->controlling());
}

namespace {

// Port 0 lets the system choose a free port, which is read back into bound. Returns -1 if the
// address cannot be bound, for instance when a fixed port is in use; otherwise the caller owns the
// descriptor.
int LoopbackSocket(SocketAddress* bound, int port = 0) {
  // Non-blocking, so that RecvStun can serve as a pump condition and return at once when nothing
  // has arrived.
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
  SocketAddress a;
  SocketAddress::FromText("127.0.0.1", port, &a);
  sockaddr_storage ss;
  socklen_t sl = a.ToSockaddr(&ss);
  if (bind(fd, reinterpret_cast<sockaddr*>(&ss), sl) != 0) {
    close(fd);
    return -1;
  }
  // getsockname takes the size of the buffer in and gives the size of the address out, so the
  // value left from bind has to be reset.
  sl = sizeof ss;
  getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &sl);
  *bound = SocketAddress::FromSockaddr(ss);
  return fd;
}

// Takes one datagram off the socket and returns false if none is waiting. As a pump condition it
// therefore consumes what it finds: two waits in a row need two datagrams. The content is not
// checked, and from may be null.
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

// The datagram leaves from the address fd is bound to, which is what the agent sees as the peer's
// address.
void SendTo(int fd, const SocketAddress& to, const std::vector<uint8_t>& b) {
  sockaddr_storage ss;
  socklen_t sl = to.ToSockaddr(&ss);
  sendto(fd, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&ss), sl);
}

}  // namespace

// Sends one request per case from a plain socket. The agent is never given remote credentials, so
// the valid case also shows that a check is answered before the remote side is known.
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
    // One transaction id for both sends of a case and a new one for the next case, so only the
    // second send looks like a retransmission.
    m.NewTransactionId();
    if (k.username) m.AddString(kAttrUsername, k.user);
    // The agent is controlling, so the request claims the opposite role and no conflict gets in
    // the way of the checks under test.
    m.AddUInt64(kAttrIceControlled, 1);
    m.AddUInt32(kAttrPriority, 100);
    // The text names its case, so a text let through by mistake tells which check failed to stop
    // it.
    m.AddString(kAttrDataText, std::string("text-") + k.name);
    std::string key = k.key ? k.key : "";
    // A null key leaves the integrity out altogether, which is a different case from a wrong key:
    // 400 against 401.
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
      // The mapped address is the sender's as the agent saw it, here the test's own socket.
      EXPECT_EQ(mapped, mine);
      // The answer is signed with the same password as the request, the agent's own.
      EXPECT_TRUE(ValidateIntegrity(resp.data(), resp.size(), rm, "localpasswordlocalpassword"));
    }
  }
  // Ten datagrams went out, five cases sent twice, and exactly one text may come of them.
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
  // from is now the address of the agent's socket. The answer goes back there, and the new
  // candidate must name it as its related address.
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
  // The agent can match the answer to its request only by the transaction id.
  memcpy(resp.txid, m.txid, 12);
  SocketAddress mapped;
  SocketAddress::FromText("198.51.100.7", 4000, &mapped);
  resp.AddXorAddress(mapped);
  SendTo(fd, from, resp.Serialize(nullptr, true));
  // The host candidate from the start is the first one, so the reflexive one has to be the second.
  ASSERT_TRUE(Pump({&a}, [&] { return r.candidates.size() == 2; }, 2000));
  EXPECT_EQ(r.candidates[1].type, CandidateType::kSrflx);
  EXPECT_EQ(r.candidates[1].address, mapped);
  EXPECT_EQ(r.candidates[1].related, from);
  close(fd);

  // A server on the open port gets neither USERNAME nor integrity.
  SocketAddress open_server;
  // This port is fixed, so another process may hold it. The rest is then skipped, after the part
  // above has already run.
  int ofd = LoopbackSocket(&open_server, kOpenStunPort);
  if (ofd < 0) GTEST_SKIP() << "port " << kOpenStunPort << " busy";
  Recorder r2;
  // The copy keeps user name and password, so their absence from the request below comes from the
  // server's port and not from an empty setting.
  IceConfig c2 = c;
  c2.stun_servers = {open_server};
  IceAgent b(c2, &r2);
  ASSERT_TRUE(b.Start(Now()));
  ASSERT_TRUE(Pump({&b}, [&] { return RecvStun(ofd, &req, &from); }, 2000));
  ASSERT_TRUE(StunMessage::Parse(req.data(), req.size(), &m));
  EXPECT_FALSE(m.Has(kAttrUsername));
  // 0 stands for no integrity attribute. A real one cannot be at 0, as the 20-byte STUN header
  // comes first.
  EXPECT_EQ(m.integrity_offset, 0u);
  close(ofd);
}

TEST(IceAgent, BestRankedPairNamesTheRemoteCandidateType) {
  Recorder r;
  IceAgent a(Config("LLLL", "localpasswordlocalpassword", 5, true), &r);
  std::string type;
  EXPECT_FALSE(a.BestRemoteType(&type));  // no pair before gathering and candidates
  ASSERT_TRUE(a.Start(Now()));
  // Started, but without a remote candidate there is still nothing to form a pair with.
  EXPECT_FALSE(a.BestRemoteType(&type));
  Candidate srflx;
  ASSERT_TRUE(Candidate::Parse("candidate:1 1 udp 1686052607 127.0.0.1 9 typ srflx raddr 127.0.0.1 rport 9", &srflx,
                               nullptr));
  a.AddRemoteCandidate(srflx, Now());
  ASSERT_TRUE(a.BestRemoteType(&type));
  EXPECT_EQ(type, "stun");
  Candidate host;
  ASSERT_TRUE(Candidate::Parse("candidate:2 1 udp 2122260223 127.0.0.1 10 typ host", &host, nullptr));
  // Its priority 2122260223 is above the 1686052607 of the first, and the local candidate is the
  // same, so the new pair takes the lead although it was added later.
  a.AddRemoteCandidate(host, Now());
  ASSERT_TRUE(a.BestRemoteType(&type));
  EXPECT_EQ(type, "local");  // the host pair ranks first
}

namespace {

// Pair priority as the ICE rules define it, from the controlling side's
// candidate priority g and the controlled side's d.
uint64_t ExpectedPairPriority(uint64_t g, uint64_t d) {
  // With g = 3 and d = 1 this gives 4294967296 + 6 + 1 = 4294967303; with the two swapped it gives
  // 4294967302. Changing roles therefore moves only the last bit, and the tests have to compare
  // the exact value to see it.
  return (std::min(g, d) << 32) + 2 * std::max(g, d) + (g > d ? 1 : 0);
}

// A remote peer played by hand on a loopback socket.
struct HandPeer {
  int fd = -1;
  SocketAddress addr;
  Candidate cand;
  // If no socket can be bound, fd stays -1, which the tests that check it report and the
  // destructor passes over.
  explicit HandPeer(uint32_t priority) {
    fd = LoopbackSocket(&addr);
    cand.address = addr;
    cand.type = CandidateType::kHost;
    cand.priority = priority;
  }
  ~HandPeer() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

TEST(IceAgent, RoleConflictAnswersSetTheRoleOppositeToTheRequestAndReprioritise) {
  Recorder r;
  IceConfig c = Config("LLLL", "localpasswordlocalpassword", 5, true);
  c.timings.pacing_ms = 1;
  IceAgent a(c, &r);
  ASSERT_TRUE(a.Start(Now()));
  const std::string rpwd = "remotepasswordremotepassword";
  a.SetRemoteCredentials("RRRR", rpwd, false);
  // Read from the agent's own candidate, so the expected priorities below do not depend on how it
  // is calculated.
  const uint32_t local_prio = r.candidates.at(0).priority;
  // Remote priorities below ours, so the tie bit of the pair priority
  // depends on who controls.
  HandPeer p1(1000), p2(1000);
  ASSERT_GE(p1.fd, 0);
  ASSERT_GE(p2.fd, 0);
  a.AddRemoteCandidate(p1.cand, Now());
  a.AddRemoteCandidate(p2.cand, Now());
  uint64_t prio = 0;
  ASSERT_TRUE(a.PairPriority(p1.addr, &prio));
  // The agent controls, so its own priority is g. It is the larger one, and the last bit is set.
  EXPECT_EQ(prio, ExpectedPairPriority(local_prio, 1000));

  // Both checks go out as the controlling side ...
  std::vector<uint8_t> req1, req2;
  SocketAddress from;
  ASSERT_TRUE(Pump({&a}, [&] { return RecvStun(p1.fd, &req1, &from); }, 2000));
  ASSERT_TRUE(Pump({&a}, [&] { return RecvStun(p2.fd, &req2, &from); }, 2000));
  StunMessage m1, m2;
  ASSERT_TRUE(StunMessage::Parse(req1.data(), req1.size(), &m1));
  ASSERT_TRUE(StunMessage::Parse(req2.data(), req2.size(), &m2));
  EXPECT_TRUE(m1.Has(kAttrIceControlling));
  EXPECT_TRUE(m2.Has(kAttrIceControlling));

  // ... and both are answered 487: the agent turns controlled once and stays so.
  for (const auto& [peer, m] : {std::make_pair(&p1, &m1), std::make_pair(&p2, &m2)}) {
    StunMessage e;
    e.type = kStunBindingError;
    memcpy(e.txid, m->txid, 12);
    e.AddErrorCode(487, "Role Conflict");
    // A response is signed with the password of the side that sends it, here the peer's. from
    // serves both peers because the agent has one loopback candidate and so one socket.
    SendTo(peer->fd, from, e.Serialize(&rpwd, true));
  }
  // Each pair is checked again after its conflict: wait for both new checks
  // (not resends of the old ones), so both answers have been taken.
  std::vector<StunMessage> fresh(2);
  std::vector<bool> seen(2, false);
  const StunMessage* old[2] = {&m1, &m2};
  // Pointers, not copies: a HandPeer closes its descriptor when destroyed, so a copy would close
  // it a second time.
  HandPeer* peers[2] = {&p1, &p2};
  ASSERT_TRUE(Pump({&a}, [&] {
    for (int i = 0; i < 2; ++i) {
      std::vector<uint8_t> b;
      StunMessage x;
      // Empties the socket up to the first check with a new transaction id, passing over resends
      // of the old one. Once a peer's new check is found, its socket is left alone so that the
      // stored message is not replaced.
      while (!seen[i] && RecvStun(peers[i]->fd, &b, &from)) {
        if (StunMessage::Parse(b.data(), b.size(), &x) && memcmp(x.txid, old[i]->txid, 12) != 0) {
          fresh[i] = x;
          seen[i] = true;
        }
      }
    }
    return seen[0] && seen[1];
  }, 3000));
  EXPECT_FALSE(a.controlling());
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(fresh[i].Has(kAttrIceControlled)) << i;
    EXPECT_FALSE(fresh[i].Has(kAttrIceControlling)) << i;
    // Only the controlling side may nominate a pair, so the attribute must be gone along with the
    // role.
    EXPECT_FALSE(fresh[i].Has(kAttrUseCandidate)) << i;
    ASSERT_TRUE(a.PairPriority(peers[i]->addr, &prio));
    // The arguments are swapped against the first comparison: the peer's 1000 is now the
    // controlling side's. The result is one less than before.
    EXPECT_EQ(prio, ExpectedPairPriority(1000, local_prio)) << i;
  }
}

TEST(IceAgent, RemoteCandidatesAndPeerReflexivePairsAreBounded) {
  Recorder r;
  IceAgent a(Config("LLLL", "localpasswordlocalpassword", 5, true), &r);
  ASSERT_TRUE(a.Start(Now()));
  a.SetRemoteCredentials("RRRR", "remotepasswordremotepassword", false);
  // A thousand different ports make a thousand different candidates, so none can be dropped as a
  // duplicate and only the limit can hold the count down.
  for (int port = 1; port <= 1000; ++port) {
    Candidate c;
    SocketAddress::FromText("127.0.0.1", port, &c.address);
    c.priority = 1000;
    a.AddRemoteCandidate(c, Now());
  }
  EXPECT_EQ(a.remote_candidate_count(), kMaxRemoteCandidates);
  EXPECT_LE(a.pair_count(), kMaxCandidatePairs);

  // A valid check from yet another address is answered but adds no pair.
  HandPeer extra(1000);
  StunMessage m;
  m.type = kStunBindingRequest;
  m.NewTransactionId();
  m.AddString(kAttrUsername, "LLLL:RRRR");
  m.AddUInt64(kAttrIceControlled, 1);
  m.AddUInt32(kAttrPriority, 100);
  const std::string key = "localpasswordlocalpassword";
  // Signed with the agent's password and addressed to its ufrag, so the only thing that can stand
  // in the way of a new pair is the limit.
  SendTo(extra.fd, r.candidates.at(0).address, m.Serialize(&key, true));
  std::vector<uint8_t> resp;
  ASSERT_TRUE(Pump({&a}, [&] { return RecvStun(extra.fd, &resp, nullptr); }, 2000));
  StunMessage rm;
  ASSERT_TRUE(StunMessage::Parse(resp.data(), resp.size(), &rm));
  EXPECT_EQ(rm.type, kStunBindingSuccess);
  EXPECT_EQ(a.remote_candidate_count(), kMaxRemoteCandidates);
  uint64_t prio = 0;
  // No pair is known for the address, although the request from it was answered with success.
  EXPECT_FALSE(a.PairPriority(extra.addr, &prio));
}

TEST(IceAgent, DatagramsLongerThanTheReadBufferAreDropped) {
  Recorder r;
  IceConfig c = Config("LLLL", "localpasswordlocalpassword", 5, true);
  IceAgent a(c, &r);
  ASSERT_TRUE(a.Start(Now()));
  HandPeer peer(1000);
  // A request that fills the read buffer exactly.
  std::vector<uint8_t> bytes;
  StunMessage m;
  // Attribute values are padded to four bytes, so the message grows in steps of four. Everything
  // apart from the text takes less than 100 bytes, so starting 100 below the limit and adding one
  // byte at a time passes through the exact size.
  for (size_t text = kMaxDatagram - 100; text < kMaxDatagram; ++text) {
    // Started afresh in each round, since attributes add up in a message.
    m = StunMessage();
    m.type = kStunBindingRequest;
    m.NewTransactionId();
    m.AddString(kAttrUsername, "LLLL:RRRR");
    m.AddUInt64(kAttrIceControlled, 1);
    m.AddUInt32(kAttrPriority, 100);
    m.AddString(kAttrDataText, std::string(text, 't'));
    bytes = m.Serialize(&c.pwd, true);
    if (bytes.size() == kMaxDatagram) break;
  }
  // Stops here if no text length gave the exact size, as the rest would then prove nothing.
  ASSERT_EQ(bytes.size(), kMaxDatagram);
  // With bytes past the buffer the datagram is not what its first bytes say.
  std::vector<uint8_t> longer = bytes;
  longer.resize(bytes.size() + 64, 0xEE);
  // The first kMaxDatagram bytes are a complete, correctly signed request. A reader that did not
  // notice the cut would answer it and deliver the text.
  SendTo(peer.fd, r.candidates.at(0).address, longer);
  std::vector<uint8_t> resp;
  EXPECT_FALSE(PumpHold({&a}, [&] { return RecvStun(peer.fd, &resp, nullptr); }, qivtest::quietFor(300)));
  EXPECT_TRUE(r.texts.empty());
  // The same request at its own length is taken.
  SendTo(peer.fd, r.candidates.at(0).address, bytes);
  ASSERT_TRUE(Pump({&a}, [&] { return RecvStun(peer.fd, &resp, nullptr); }, 2000));
  // The transaction id is the one used in the longer datagram. The text arriving now also shows
  // that the dropped datagram was not remembered as a first copy.
  ASSERT_EQ(r.texts.size(), 1u);
}

TEST(IceAgent, MediaIsTakenOnlyFromCheckedAddresses) {
  Recorder r;
  IceConfig c = Config("LLLL", "localpasswordlocalpassword", 5, true);
  c.timings.pacing_ms = 1;
  IceAgent a(c, &r);
  ASSERT_TRUE(a.Start(Now()));
  const std::string rpwd = "remotepasswordremotepassword";
  a.SetRemoteCredentials("RRRR", rpwd, false);
  const SocketAddress target = r.candidates.at(0).address;
  HandPeer peer(1000), stranger(1000);
  ASSERT_GE(peer.fd, 0);
  ASSERT_GE(stranger.fd, 0);
  a.AddRemoteCandidate(peer.cand, Now());
  // The peer answers the agent's check: its address is now a checked one.
  std::vector<uint8_t> req;
  SocketAddress from;
  ASSERT_TRUE(Pump({&a}, [&] { return RecvStun(peer.fd, &req, &from); }, 2000));
  StunMessage m;
  ASSERT_TRUE(StunMessage::Parse(req.data(), req.size(), &m));
  StunMessage ok;
  ok.type = kStunBindingSuccess;
  memcpy(ok.txid, m.txid, 12);
  ok.AddXorAddress(from);
  // Signed with the peer's password, as the agent expects from the remote side. The mapped address
  // is the agent's own, as the peer saw it.
  SendTo(peer.fd, from, ok.Serialize(&rpwd, true));
  // One answered check is enough to connect here; the peer sends no check of its own.
  ASSERT_TRUE(Pump({&a}, [&] { return r.Reached(IceState::kConnected); }, 2000));

  // RTP from an address no check went to is not media of this connection.
  const std::vector<uint8_t> rtp = {0x80, 96, 0, 1, 0, 0, 0, 1, 1, 2, 3, 4, 0x03, 0x00, 9, 9};
  // The first byte 0x80 carries RTP version 2 in its top two bits, which are zero in a STUN
  // message, so the two kinds can be told apart on one socket. All three datagrams are identical,
  // leaving the sender's address as the only difference.
  SendTo(stranger.fd, target, rtp);
  SendTo(peer.fd, target, rtp);
  SendTo(peer.fd, target, rtp);
  // Datagrams are read in arrival order: once the peer's two are in, the
  // stranger's has been read as well.
  ASSERT_TRUE(Pump({&a}, [&] { return r.media >= 2; }, 2000));
  // Three were sent, and the stranger's must not be counted.
  EXPECT_EQ(r.media, 2);
}

namespace {

// Like Pump, but sleeps exactly as the network thread does: until a socket
// is readable or the earliest agent timer is due, never on a fixed tick.
bool PumpByTimers(const std::vector<IceAgent*>& agents, const std::function<bool()>& done, int bound_ms = 5000) {
  const int64_t end = Now() + qivtest::giveUpMs(bound_ms);
  while (Now() < end) {
    if (done()) return true;
    std::vector<pollfd> fds;
    std::vector<IceAgent*> owner;
    // Without a timer the sleep lasts until the end of the bound, so a timer the agent fails to
    // announce shows up as a time-out of the test.
    int64_t due = end;
    for (IceAgent* a : agents) {
      for (int fd : a->Fds()) {
        fds.push_back({fd, POLLIN, 0});
        owner.push_back(a);
      }
      const int64_t t = a->NextTimer();
      // A negative value means that the agent has no timer pending.
      if (t >= 0) due = std::min(due, t);
    }
    // A timer already due gives a negative difference, which poll would take as waiting for ever,
    // so it is raised to 0. done() is looked at only after a wake-up; it has to depend on the
    // agents' sockets or timers, not on a socket of the test.
    poll(fds.data(), fds.size(), static_cast<int>(std::max<int64_t>(0, due - Now())));
    for (size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents & POLLIN) owner[i]->OnReadable(fds[i].fd, Now());
    }
    for (IceAgent* a : agents) a->OnTimer(Now());
  }
  return done();
}

}  // namespace

TEST(IceAgent, TimersAloneDriveChecksKeepAlivesAndFailure) {
  Pair2 p(false);
  p.Start();
  ASSERT_TRUE(PumpByTimers({p.a.get(), p.b.get()}, [&] { return p.Connected(); }));
  // Keep-alives and loss detection run on timers only.
  p.b->Close();
  ASSERT_TRUE(PumpByTimers({p.a.get()}, [&] { return p.ra.Reached(IceState::kDisconnected); }));

  // Checks to a peer that never answers are resent, expire, and the agent fails.
  Recorder r;
  IceAgent a(Config("LLLL", "localpasswordlocalpassword", 5, true), &r);
  ASSERT_TRUE(a.Start(Now()));
  EXPECT_EQ(a.NextTimer(), -1);  // nothing to do yet
  a.SetRemoteCredentials("RRRR", "remotepasswordremotepassword", false);
  // The socket is bound but left unread until the end. The checks queue up in it, to be counted
  // later, and the agent gets no port-unreachable error that could end the wait early.
  HandPeer silent(1000);
  a.AddRemoteCandidate(silent.cand, Now());
  // Credentials and a candidate are both there now, so a first check has to be scheduled.
  EXPECT_GE(a.NextTimer(), 0);
  ASSERT_TRUE(PumpByTimers({&a}, [&] { return r.Reached(IceState::kFailed); }));
  int sends = 0;
  std::vector<uint8_t> b;
  while (RecvStun(silent.fd, &b, nullptr)) ++sends;
  // Only the timings of this configuration matter: max_sends is 4, counting the first send and its
  // resends together.
  EXPECT_EQ(sends, Config("", "", 0, true).timings.max_sends);
  // A failed agent leaves no timer behind, so a loop that sleeps by timers is not woken for it
  // again.
  EXPECT_EQ(a.NextTimer(), -1);
}
