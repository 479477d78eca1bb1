#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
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
  void OnIceCandidate(const std::string&, int, const Candidate& c) override { candidates.push_back(c); }
  void OnIceConnectionChange(IceState) override {}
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
