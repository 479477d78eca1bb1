#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TestTime.h"
#include "PeerConnection.h"
#include "StunMessage.h"

using namespace qrtc;

namespace {

// The signalling thread played by the test: tasks wait until it runs them.
struct Signalling {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<Task> tasks;
  void Post(Task t) {
    std::lock_guard<std::mutex> l(mu);
    tasks.push_back(std::move(t));
    cv.notify_all();
  }
  void RunAll() {
    std::deque<Task> run;
    {
      std::lock_guard<std::mutex> l(mu);
      run.swap(tasks);
    }
    for (auto& t : run) t();
  }
  bool WaitForTask() {
    std::unique_lock<std::mutex> l(mu);
    return cv.wait_for(l, qivtest::giveUp(std::chrono::seconds(5)), [this] { return !tasks.empty(); });
  }
};

struct Observer : PeerConnectionObserver {
  std::vector<Candidate> candidates;
  std::vector<std::string> texts;
  bool connected = false;
  void OnIceCandidate(const std::string&, int, const Candidate& c) override { candidates.push_back(c); }
  void OnIceConnectionChange(IceState s) override {
    if (s == IceState::kConnected) connected = true;
  }
  void OnStunMessage(const std::string& text) override { texts.push_back(text); }
  void OnAddStream(const std::string&) override {}
};

class Peer {
 public:
  Peer() {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    SocketAddress a;
    SocketAddress::FromText("127.0.0.1", 0, &a);
    sockaddr_storage ss;
    socklen_t sl = a.ToSockaddr(&ss);
    bind(fd_, reinterpret_cast<sockaddr*>(&ss), sl);
  }
  ~Peer() { close(fd_); }
  // A valid check from the camera side, with or without a text; returns its
  // transaction id.
  std::string Check(const SocketAddress& to, const std::string& ufrag, const std::string& pwd, const char* text) {
    StunMessage m;
    m.type = kStunBindingRequest;
    m.NewTransactionId();
    m.AddString(kAttrUsername, ufrag + ":CAMR");
    m.AddUInt64(kAttrIceControlled, 1);
    m.AddUInt32(kAttrPriority, 100);
    if (text) m.AddString(kAttrDataText, text);
    const std::vector<uint8_t> b = m.Serialize(&pwd, true);
    sockaddr_storage ss;
    socklen_t sl = to.ToSockaddr(&ss);
    sendto(fd_, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&ss), sl);
    return std::string(reinterpret_cast<const char*>(m.txid), 12);
  }
  // Sends a check without text until one is answered (bounded). Checks are
  // handled in order, so everything sent before has been handled then.
  bool Sync(const SocketAddress& to, const std::string& ufrag, const std::string& pwd) {
    for (int attempt = 0; attempt < 25; ++attempt) {
      const std::string txid = Check(to, ufrag, pwd, nullptr);
      for (;;) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) break;
        uint8_t buf[2048];
        const ssize_t n = recv(fd_, buf, sizeof buf, 0);
        StunMessage m;
        if (n > 0 && StunMessage::Parse(buf, static_cast<size_t>(n), &m) &&
            std::string(reinterpret_cast<const char*>(m.txid), 12) == txid) {
          return true;
        }
      }
    }
    return false;
  }

 private:
  int fd_ = -1;
};

}  // namespace

TEST(PeerConnection, ReceivedTextsWaitingForTheSignallingThreadAreBounded) {
  Signalling sig;
  Observer obs;
  auto factory = PeerConnectionFactory::Create([&sig](Task t) { sig.Post(std::move(t)); });
  RtcConfiguration config;
  config.loopback_only = true;
  std::string error;
  std::shared_ptr<PeerConnection> pc = factory->CreatePeerConnection(config, &obs, &error);
  ASSERT_TRUE(pc) << error;
  const std::string offer = pc->CreateOffer();
  const std::string ufrag = FindLineValue(offer, "a=ice-ufrag:");
  const std::string pwd = FindLineValue(offer, "a=ice-pwd:");
  pc->SetLocalDescription(offer);
  ASSERT_TRUE(sig.WaitForTask());
  sig.RunAll();
  ASSERT_EQ(obs.candidates.size(), 1u);
  const SocketAddress target = obs.candidates[0].address;

  // A camera sends far more texts than the signalling thread takes meanwhile.
  Peer cam;
  for (int i = 0; i < 150; ++i) cam.Check(target, ufrag, pwd, ("text-" + std::to_string(i)).c_str());
  ASSERT_TRUE(cam.Sync(target, ufrag, pwd));
  sig.RunAll();
  ASSERT_EQ(obs.texts.size(), kMaxPendingTexts);
  EXPECT_EQ(obs.texts.front(), "text-0");

  // Once taken, room is made for new ones.
  cam.Check(target, ufrag, pwd, "after");
  ASSERT_TRUE(cam.Sync(target, ufrag, pwd));
  sig.RunAll();
  ASSERT_EQ(obs.texts.size(), kMaxPendingTexts + 1);
  EXPECT_EQ(obs.texts.back(), "after");
  pc->Close();
}

TEST(PeerConnection, EncodedImagesGoOnlyToTheLocalSendStreamAndOnlyAsVideo) {
  Signalling sig;
  Observer obs;
  auto factory = PeerConnectionFactory::Create([&sig](Task t) { sig.Post(std::move(t)); });
  RtcConfiguration config;
  config.loopback_only = true;
  std::string error;
  std::shared_ptr<PeerConnection> pc = factory->CreatePeerConnection(config, &obs, &error);
  ASSERT_TRUE(pc) << error;
  const std::vector<uint8_t> bytes(3000, 0x42);
  struct Case {
    int stream, kind;
    bool taken;
  } cases[] = {
      {0, kImageVideo, true},         {0, kImageVideoTimed, true}, {0, kImageVideoFollow, true},
      {0, kImageAudio, false},        {0, 7, false},               {128, kImageVideo, false},
      {128, kImageAudio, false},      {1, kImageVideo, false},
  };
  for (const Case& c : cases) {
    SendImage img;
    img.kind = c.kind;
    img.key_frame = true;
    img.data = bytes.data();
    img.length = bytes.size();
    EXPECT_EQ(pc->OnEncodedImage(c.stream, img), c.taken) << c.stream << " " << c.kind;
  }
  pc->Close();
  SendImage img;
  img.data = bytes.data();
  img.length = bytes.size();
  EXPECT_FALSE(pc->OnEncodedImage(0, img));  // closed
}

namespace {

int64_t CameraNow() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

uint16_t WireSeq(const std::vector<uint8_t>& packet) { return static_cast<uint16_t>((packet[2] << 8) | packet[3]); }

// A generic NACK (RTCP transport feedback, FMT 1) asking for each number.
std::vector<uint8_t> NackFor(uint32_t media_ssrc, const std::vector<uint16_t>& seqs) {
  const size_t words = 2 + seqs.size();
  std::vector<uint8_t> v = {0x81, 205, static_cast<uint8_t>(words >> 8), static_cast<uint8_t>(words)};
  for (uint32_t x : {0xCAFE0001u, media_ssrc}) {
    for (int shift = 24; shift >= 0; shift -= 8) v.push_back(static_cast<uint8_t>(x >> shift));
  }
  for (uint16_t seq : seqs) v.insert(v.end(), {static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq), 0, 0});
  return v;
}

// The camera's end of a connection: a controlled ICE agent driven by the
// test's thread, which also runs the client's signalling tasks meanwhile.
struct Camera : IceAgentListener {
  Signalling* sig;
  std::unique_ptr<IceAgent> agent;
  std::vector<Candidate> candidates;
  std::vector<std::string> texts;
  std::vector<std::vector<uint8_t>> media;
  bool connected = false;

  explicit Camera(Signalling* s) : sig(s) {
    IceConfig c;
    c.ufrag = "CAMR";
    c.pwd = "camera-ice-password-0123";
    c.tiebreaker = 1;
    c.controlling = false;
    c.loopback_only = true;
    agent = std::make_unique<IceAgent>(c, this);
  }
  void OnLocalCandidate(const Candidate& c) override { candidates.push_back(c); }
  void OnStateChange(IceState s) override {
    if (s == IceState::kConnected) connected = true;
  }
  void OnText(const std::string& t) override { texts.push_back(t); }
  void OnMedia(uint8_t* data, size_t len) override { media.emplace_back(data, data + len); }

  // Drives the agent and runs the signalling tasks until done() or the
  // give-up deadline.
  bool PumpUntil(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + qivtest::giveUp(std::chrono::seconds(10));
    for (;;) {
      sig->RunAll();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      std::vector<pollfd> fds;
      for (int fd : agent->Fds()) fds.push_back({fd, POLLIN, 0});
      // Short, so the client's signalling tasks are run soon as well.
      poll(fds.data(), fds.size(), 5);
      for (const pollfd& p : fds) {
        if (p.revents & POLLIN) agent->OnReadable(p.fd, CameraNow());
      }
      agent->OnTimer(CameraNow());
    }
  }
};

// A client connection with a camera on loopback, connected.
struct Link {
  Signalling sig;
  Observer obs;
  Camera cam{&sig};
  std::shared_ptr<PeerConnectionFactory> factory;
  std::shared_ptr<PeerConnection> pc;
  uint32_t ssrc = 0;  // of the client's media
  int syncs = 0;

  void Connect() {
    factory = PeerConnectionFactory::Create([this](Task t) { sig.Post(std::move(t)); });
    RtcConfiguration config;
    config.loopback_only = true;
    std::string error;
    pc = factory->CreatePeerConnection(config, &obs, &error);
    ASSERT_TRUE(pc) << error;
    const std::string offer = pc->CreateOffer();
    ssrc = static_cast<uint32_t>(std::stoul(FindLineValue(offer, "a=ssrc-group:FID ")));
    pc->SetLocalDescription(offer);
    ASSERT_TRUE(sig.WaitForTask());
    sig.RunAll();
    ASSERT_EQ(obs.candidates.size(), 1u);
    ASSERT_TRUE(cam.agent->Start(CameraNow()));
    ASSERT_EQ(cam.candidates.size(), 1u);
    cam.agent->SetRemoteCredentials(FindLineValue(offer, "a=ice-ufrag:"), FindLineValue(offer, "a=ice-pwd:"), false);
    cam.agent->AddRemoteCandidate(obs.candidates[0], CameraNow());
    const std::string answer = "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\nm=video 9 RTP/AVPF 96\r\n"
                               "c=IN IP4 0.0.0.0\r\na=ice-ufrag:CAMR\r\na=ice-pwd:camera-ice-password-0123\r\n"
                               "a=mid:video\r\na=" +
                               cam.candidates[0].ToSdpLine() + "\r\n";
    ASSERT_TRUE(pc->SetRemoteDescription(answer, &error)) << error;
    ASSERT_TRUE(cam.PumpUntil([this] { return cam.connected && obs.connected; }));
  }

  // Sends a key frame of n packets (its first ten enciphered) and returns
  // them as the camera received them.
  std::vector<std::vector<uint8_t>> SendPicture(size_t n) {
    std::vector<uint8_t> bytes(1198 * n, 0x5A);
    bytes[0] = static_cast<uint8_t>(n);
    SendImage img;
    img.kind = kImageVideo;
    img.key_frame = true;
    img.data = bytes.data();
    img.length = bytes.size();
    img.info.mark_key_packets = true;
    const size_t before = cam.media.size();
    EXPECT_TRUE(pc->OnEncodedImage(0, img));
    EXPECT_TRUE(cam.PumpUntil([&] { return cam.media.size() >= before + n; }));
    return std::vector<std::vector<uint8_t>>(cam.media.begin() + before, cam.media.end());
  }

  // Asks for the packets again and returns what the client sent in answer:
  // once the client has taken a text sent after the NACK, it has answered
  // the NACK; a text it sends back then arrives after its answer.
  std::vector<std::vector<uint8_t>> Ask(const std::vector<std::vector<uint8_t>>& packets) {
    std::vector<uint16_t> seqs;
    for (const auto& p : packets) seqs.push_back(WireSeq(p));
    const size_t before = cam.media.size();
    const std::string ping = "ping-" + std::to_string(++syncs);
    const std::string pong = "pong-" + std::to_string(syncs);
    EXPECT_TRUE(cam.agent->SendMedia(NackFor(ssrc, seqs)));
    EXPECT_TRUE(cam.agent->SendText(ping, CameraNow()));
    EXPECT_TRUE(cam.PumpUntil([&] { return !obs.texts.empty() && obs.texts.back() == ping; }));
    pc->SendStunMessage(pong);
    EXPECT_TRUE(cam.PumpUntil([&] { return !cam.texts.empty() && cam.texts.back() == pong; }));
    return std::vector<std::vector<uint8_t>>(cam.media.begin() + before, cam.media.end());
  }
};

using Packets = std::vector<std::vector<uint8_t>>;

std::vector<uint16_t> Seqs(const Packets& packets) {
  std::vector<uint16_t> v;
  for (const auto& p : packets) v.push_back(WireSeq(p));
  return v;
}

// The same packets, byte for byte (a mismatch shows the sequence numbers).
::testing::AssertionResult Same(const Packets& got, const Packets& want) {
  if (got == want) return ::testing::AssertionSuccess();
  auto text = [](const Packets& ps) {
    std::string t;
    for (uint16_t s : Seqs(ps)) t += " " + std::to_string(s);
    return t;
  };
  return ::testing::AssertionFailure() << "got" << text(got) << "; want" << text(want)
                                       << (Seqs(got) == Seqs(want) ? " (same numbers, other bytes)" : "");
}

}  // namespace

TEST(PeerConnection, TheLocalSendStreamKeepsItsLastPacketsForRetransmissionWhileSwitchedOn) {
  Link link;
  ASSERT_NO_FATAL_FAILURE(link.Connect());

  // Off at first: a NACK gets nothing.
  const Packets before = link.SendPicture(3);
  EXPECT_TRUE(Same(link.Ask(before), {}));

  // On with 5 for the local track's stream: the last 5 of 12 come back as
  // they first came, the enciphered ones too, in the order asked.
  link.pc->SetStorePacketsStatus(0, true, 5);
  const Packets sent = link.SendPicture(12);
  ASSERT_EQ(sent.size(), 12u);
  const Packets kept(sent.end() - 5, sent.end());
  EXPECT_TRUE(Same(link.Ask(sent), kept));
  EXPECT_TRUE(Same(link.Ask(before), {}));

  // Another stream's id leaves the store as it is.
  for (int other : {1, 128, -1}) {
    link.pc->SetStorePacketsStatus(other, false, 0);
    EXPECT_TRUE(Same(link.Ask(sent), kept)) << other;
  }
  link.pc->SetStorePacketsStatus(7, true, 50);
  EXPECT_TRUE(Same(link.Ask(sent), kept));

  // Off: nothing is kept any more.
  link.pc->SetStorePacketsStatus(0, false, 5);
  EXPECT_TRUE(Same(link.Ask(sent), {}));
  const Packets while_off = link.SendPicture(2);
  EXPECT_TRUE(Same(link.Ask(while_off), {}));
  link.pc->Close();
}

TEST(PeerConnection, PacketStoreSwitchedWhileTheNetworkThreadAnswersNacks) {
  Link link;
  ASSERT_NO_FATAL_FAILURE(link.Connect());
  // A caller switches the store and sends while the camera asks for what it
  // received: both sides of the store at once.
  std::atomic<int> nacks{0};
  std::atomic<bool> done{false};
  std::thread api([&] {
    const auto end = std::chrono::steady_clock::now() + qivtest::giveUp(std::chrono::seconds(10));
    const std::vector<uint8_t> bytes(1500, 0x33);  // two packets
    SendImage img;
    img.data = bytes.data();
    img.length = bytes.size();
    for (int i = 0; (i < 400 || nacks.load() < 100) && std::chrono::steady_clock::now() < end; ++i) {
      link.pc->SetStorePacketsStatus(i % 5 == 4 ? 3 : 0, i % 3 != 0, static_cast<uint16_t>(1 + i % 7));
      link.pc->OnEncodedImage(0, img);
    }
    done = true;
  });
  size_t seen = 0;
  ASSERT_TRUE(link.cam.PumpUntil([&] {
    if (link.cam.media.size() > seen) {
      seen = link.cam.media.size();
      std::vector<uint16_t> seqs;
      for (size_t i = seen > 8 ? seen - 8 : 0; i < seen; ++i) seqs.push_back(WireSeq(link.cam.media[i]));
      link.cam.agent->SendMedia(NackFor(link.ssrc, seqs));
      nacks++;
    }
    return done.load();
  }));
  api.join();
  EXPECT_GE(nacks.load(), 100);

  // Still sound afterwards, once what is under way has arrived.
  link.Ask({});
  link.pc->SetStorePacketsStatus(0, true, 3);
  const Packets sent = link.SendPicture(4);
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_TRUE(Same(link.Ask(sent), Packets(sent.begin() + 1, sent.end())));
  link.pc->Close();
}
