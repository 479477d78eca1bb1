// The transport end to end against the emulated camera of tests/fixtures
// (its own STUN, ICE, payload cipher and packetiser), over 127.0.0.1.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cjson/cJSON.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "CloudFixture.h"
#include "PeerConnRecorder.h"
#include "TestEnv.h"
#include "TestTime.h"
#include "common/SdkSettings.h"
#include "peerconn/PeerConnectionSdk.h"

namespace {

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Access units of an Annex B stream: NAL units up to and including each
// slice (type 1 or 5), bytes as in the stream.
std::vector<std::string> AccessUnits(const std::string& s) {
  std::vector<std::pair<size_t, size_t>> starts;  // (start incl. zeros, header)
  for (size_t i = 0; i + 3 <= s.size(); ++i) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
      const size_t b = (i > 0 && s[i - 1] == 0) ? i - 1 : i;
      starts.push_back({b, i + 3});
      i += 2;
    }
  }
  std::vector<std::string> units;
  std::string cur;
  for (size_t k = 0; k < starts.size(); ++k) {
    const size_t end = k + 1 < starts.size() ? starts[k + 1].first : s.size();
    cur += s.substr(starts[k].first, end - starts[k].first);
    const int type = static_cast<unsigned char>(s[starts[k].second]) & 0x1F;
    if (type == 1 || type == 5) {
      units.push_back(cur);
      cur.clear();
    }
  }
  return units;
}

// The test's side of the camera's signalling line.
class CameraLink {
 public:
  explicit CameraLink(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~CameraLink() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return ok_; }
  void Send(const std::string& line) {
    const std::string l = line + "\n";
    size_t off = 0;
    while (off < l.size()) {
      ssize_t n = write(fd_, l.data() + off, l.size() - off);
      if (n <= 0) return;
      off += static_cast<size_t>(n);
    }
  }
  // Forwards the transport's outgoing signalling to the camera and the
  // camera's lines to the transport until pred holds or the bound (a give-up
  // time, scaled) runs out.
  bool Until(const std::function<bool()>& pred, int bound_ms = 10000) {
    return Forward(pred, qivtest::giveUpMs(bound_ms));
  }
  // The same for exactly `ms`: a pace, not scaled.
  bool Forward(const std::function<bool()>& pred, int ms) {
    auto& r = PeerConnRecorder::Get();
    const int64_t end = NowMs() + ms;
    for (;;) {
      std::vector<std::string> out;
      {
        std::lock_guard<std::mutex> l(r.mu);
        if (pred()) return true;
        for (; r.sent_signals < r.signals.size(); ++r.sent_signals) {
          if (r.signals[r.sent_signals].type == 0) out.push_back(r.signals[r.sent_signals].json);
        }
      }
      for (const auto& m : out) Send(m);
      if (NowMs() >= end) return false;
      ReadLines(10);
    }
  }
  std::string State() {
    state_.clear();
    Send("{\"control\":\"state\"}");
    Until([this] { return !state_.empty(); }, 5000);
    return state_;
  }
  // Asks the camera for its state until pred holds for it or the bound (a
  // give-up time, scaled) runs out, forwarding signalling in between;
  // returns the last state seen.
  std::string StateUntil(const std::function<bool(const std::string&)>& pred, int bound_ms = 10000) {
    const int64_t end = NowMs() + qivtest::giveUpMs(bound_ms);
    for (;;) {
      std::string s = State();
      if (pred(s) || NowMs() >= end) return s;
      Forward([] { return false; }, 20);
    }
  }

 private:
  void ReadLines(int ms) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return;
    char buf[65536];
    ssize_t n = read(fd_, buf, sizeof buf);
    if (n <= 0) return;
    in_.append(buf, static_cast<size_t>(n));
    size_t nl;
    while ((nl = in_.find('\n')) != std::string::npos) {
      std::string line = in_.substr(0, nl);
      in_.erase(0, nl + 1);
      if (line.rfind("{\"state\"", 0) == 0) {
        state_ = line;
      } else {
        Zan_peerConn_handleSignalMsg(&line[0]);
      }
    }
  }
  int fd_ = -1;
  bool ok_ = false;
  std::string in_;
  std::string state_;
};

// Camera state as JSON.
struct CamState {
  cJSON* root = nullptr;
  explicit CamState(const std::string& text) {
    cJSON* r = cJSON_Parse(text.c_str());
    root = r ? cJSON_DetachItemFromObject(r, "state") : nullptr;
    cJSON_Delete(r);
  }
  ~CamState() { cJSON_Delete(root); }
  bool Bool(const char* k) const { return cJSON_IsTrue(cJSON_GetObjectItem(root, k)); }
  int Int(const char* k) const {
    const cJSON* i = cJSON_GetObjectItem(root, k);
    return cJSON_IsNumber(i) ? i->valueint : -1;
  }
  std::vector<std::string> Commands() const {
    std::vector<std::string> v;
    const cJSON* a = cJSON_GetObjectItem(root, "commands");
    const cJSON* i = nullptr;
    cJSON_ArrayForEach(i, a) v.push_back(i->valuestring);
    return v;
  }
};

class PeerConnCamera : public LoopbackPeerConnTest {
 protected:
  void SetUp() override {
    LoopbackPeerConnTest::SetUp();
    cb_ = PeerConnRecorder::Table();
    ASSERT_EQ(Zan_peerConn_init(&cb_), 0);
  }
  _peerConn_stuninfo Stun(int port) {
    _peerConn_stuninfo s{};
    strcpy(s.stun_server, "127.0.0.1");
    s.stun_port = port;
    strcpy(s.stun_key, "stun-key-test-0001");
    return s;
  }
  _peerConn_callback cb_{};
};

}  // namespace

TEST_F(PeerConnCamera, StreamsFramesIdenticalToTheSourceAndTakesCommands) {
  qivtest::CloudFixture cloud({{"camera_peer", "stun_server"}});
  ASSERT_TRUE(cloud.ok()) << cloud.error();
  CameraLink cam(cloud.port("camera_peer"));
  ASSERT_TRUE(cam.ok());
  auto& r = PeerConnRecorder::Get();
  _peerConn_stuninfo stun = Stun(cloud.port("stun_server"));
  char sid[] = "cam-e2e-1";
  const int id = Zan_peerConn_connect(&stun, sid, 0, false, 42);
  ASSERT_EQ(id, 2);
  // A text for a connection that is not up yet is dropped, not kept for later.
  ASSERT_TRUE(r.WaitFor([&] { return !r.signals.empty(); }));  // the offer: the connection exists
  char early[] = "too-early";
  Zan_peerConn_sendData(id, early, 0);

  // Connected, the start text goes out on its own and the camera streams
  // 20 video frames, each followed by an audio frame.
  ASSERT_TRUE(cam.Until([&] { return !r.connects.empty(); })) << "never connected";
  ASSERT_TRUE(cam.Until([&] { return r.frames.size() >= 40; })) << "frames: " << r.frames.size();
  EXPECT_EQ(Zan_peerConn_getConnectType(id), 0);

  const std::string video = qivtest::readFile(cloud.stateDir() + "/camera_video.h264");
  const std::string audio = qivtest::readFile(cloud.stateDir() + "/camera_audio.bin");
  const std::vector<std::string> units = AccessUnits(video);
  ASSERT_EQ(units.size(), 20u);
  ASSERT_EQ(audio.size(), 20u * 800u);
  {
    std::lock_guard<std::mutex> l(r.mu);
    ASSERT_EQ(r.connects.size(), 1u);
    EXPECT_EQ(r.connects[0].result, 0);
    EXPECT_EQ(r.connects[0].connId, id);
    EXPECT_EQ(r.connects[0].user, 42);
    EXPECT_GE(r.connects[0].info.offersdp_time, r.connects[0].info.create_time);
    EXPECT_GE(r.connects[0].info.answersdp_time, r.connects[0].info.offersdp_time);
    size_t v = 0, a = 0;
    for (const RecordedFrame& f : r.frames) {
      EXPECT_EQ(f.connId, id);
      EXPECT_EQ(f.channel, 0);
      if (f.frame.frameType == FrameType_Video) {
        ASSERT_LT(v, units.size());
        EXPECT_EQ(std::string(f.bytes.begin(), f.bytes.end()), units[v]) << "video frame " << v;
        EXPECT_EQ(f.frame.encType, ENCODE_H264);
        EXPECT_EQ(f.frame.videoType, (v % 10 == 0) ? VIDEO_I_FRAME_1 : VIDEO_P_FRAME_1) << v;
        // 10 frames/s, continuing across the wrap of the 32-bit time stamp.
        EXPECT_EQ(f.frame.capTimeMs, static_cast<int64_t>(v) * 100) << v;
        ++v;
      } else {
        ASSERT_LT(a, 20u);
        EXPECT_EQ(std::string(f.bytes.begin(), f.bytes.end()), audio.substr(a * 800, 800)) << "audio frame " << a;
        EXPECT_EQ(f.frame.encType, ENCODE_G711A);
        EXPECT_EQ(f.frame.samples_per_sec, 8000);
        EXPECT_EQ(f.frame.bit_per_sample, 16);
        EXPECT_EQ(f.frame.audio_channel, 1);
        ++a;
      }
    }
    EXPECT_EQ(v, 20u);
    EXPECT_EQ(a, 20u);
    ASSERT_FALSE(r.data.empty());
    EXPECT_EQ(r.data[0].text, "startStreamResponse");
    EXPECT_EQ(r.data[0].text.size(), 19u);
  }

  // Commands travel inside the checks, exactly as the camera must see them.
  // A text too long for one request never reaches the camera in part.
  char stop[] = "stopStreaming";
  char pause[] = "playback:pause";
  std::string huge(5000, 'x');
  Zan_peerConn_sendData(id, stop, 3);
  Zan_peerConn_sendData(id, &huge[0], 0);
  Zan_peerConn_sendData(id, pause, 0);
  std::vector<std::string> commands = CamState(cam.StateUntil([](const std::string& s) {
                                         return CamState(s).Commands().size() >= 3;
                                       })).Commands();
  ASSERT_GE(commands.size(), 3u);
  EXPECT_EQ(commands[0], "{\"version\":\"1.0\",\"params\":{\"messageType\":\"startStreaming\",\"streamType\":0,"
                         "\"sessionId\":\"cam-e2e-1\"}}");
  EXPECT_EQ(commands[1], "{\"version\":\"1.0\",\"params\":{\"messageType\":\"stopStreaming\",\"sessionId\":\"cam-e2e-1\"}}");
  EXPECT_EQ(commands[2], "playback:pause");
  for (const std::string& c : commands) {
    EXPECT_NE(c, "too-early");
    EXPECT_EQ(c.find("xxxx"), std::string::npos);
  }

  CamState st(cam.State());
  EXPECT_TRUE(st.Bool("extdata_ok"));
  EXPECT_FALSE(st.Bool("offer_has_dtls"));
  EXPECT_EQ(st.Int("bad_checks"), 0);

  // Close: the camera is told to stop, and a connected session reports no failure.
  ASSERT_EQ(Zan_peerConn_close(id), 0);
  EXPECT_TRUE(CamState(cam.StateUntil([](const std::string& s) { return CamState(s).Bool("stop_p2p"); }))
                  .Bool("stop_p2p"));
  std::lock_guard<std::mutex> l(r.mu);
  for (const auto& s : r.signals) EXPECT_NE(s.type, 1) << s.json;
  EXPECT_TRUE(r.disconnects.empty());

  // The transport's gathering requests carried the session's short-term
  // credentials. A connectivity check ("ufrag:ufrag") may reach the stand-in
  // from another test's peer still checking a port that was freed and bound
  // again by this one; it is none of this transport's.
  const std::string log = cloud.requestLog("stun_server");
  EXPECT_NE(log.find("\"username\": \"client-cam-e2e-1\""), std::string::npos) << log;
  std::istringstream records(log);
  for (std::string record; std::getline(records, record);) {
    if (record.empty()) continue;
    cJSON* r = cJSON_Parse(record.c_str());
    ASSERT_NE(r, nullptr) << record;
    const cJSON* user = cJSON_GetObjectItemCaseSensitive(r, "username");
    const bool check = cJSON_IsString(user) && strchr(user->valuestring, ':') != nullptr;
    if (!check) {
      EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(r, "credentials_ok"))) << log;
    }
    cJSON_Delete(r);
  }
}

TEST_F(PeerConnCamera, VanishingCameraIsReportedOnceAndExitDoesNotHang) {
  qivtest::CloudFixture cloud({{"camera_peer"}});
  ASSERT_TRUE(cloud.ok()) << cloud.error();
  CameraLink cam(cloud.port("camera_peer"));
  ASSERT_TRUE(cam.ok());
  cam.Send("{\"control\":\"config\",\"candidate_first\":true}");
  Quex_SetSetting("p2p_lost_ms", nullptr);  // the transport's own time
  auto& r = PeerConnRecorder::Get();
  _peerConn_stuninfo stun{};
  strcpy(stun.stun_server, "null");
  char sid[] = "cam-vanish";
  const int id = Zan_peerConn_connect(&stun, sid, 1, true, 7);
  ASSERT_TRUE(cam.Until([&] { return !r.connects.empty(); })) << "never connected";
  char start[] = "startStreaming_substream";
  Zan_peerConn_sendData(id, start, 0);
  ASSERT_TRUE(cam.Until([&] { return r.frames.size() >= 4; }));
  cam.Send("{\"control\":\"vanish\"}");
  ASSERT_TRUE(cam.Until([&] { return !r.disconnects.empty(); }, 15000)) << "no disconnect";
  {
    std::lock_guard<std::mutex> l(r.mu);
    ASSERT_EQ(r.disconnects.size(), 1u);
    EXPECT_EQ(r.disconnects[0].connId, id);
    EXPECT_EQ(r.disconnects[0].sessionId, "cam-vanish");
    EXPECT_EQ(r.disconnects[0].user, 7);
  }
  // A second, never-answered connection is still open at exit.
  cam.Send("{\"control\":\"config\",\"never_answer\":true}");
  char sid2[] = "cam-silent";
  Zan_peerConn_connect(&stun, sid2, 0, true, 8);
  ASSERT_TRUE(cam.Until([&] {
    for (const auto& s : r.signals) {
      if (s.sessionId == "cam-silent") return true;
    }
    return false;
  }));
  EXPECT_EQ(Zan_peerConn_exit(), 0);
  std::lock_guard<std::mutex> l(r.mu);
  int reports = 0;
  for (const auto& s : r.signals) {
    if (s.type == 1) {
      ++reports;
      EXPECT_EQ(s.sessionId, "cam-silent");
      EXPECT_NE(s.json.find("\"code\":1604"), std::string::npos) << s.json;
    }
  }
  EXPECT_EQ(reports, 1);
  EXPECT_EQ(r.disconnects.size(), 1u);
}

// A camera that answers no check for longer than the transport's own time
// (five unanswered checks and five seconds), as one starved of the processor
// would, is not lost while the set time has not passed; once it answers
// again the connection carries on.
TEST_F(PeerConnCamera, CameraSilentForLessThanTheSetLostTimeIsKept) {
  qivtest::CloudFixture cloud({{"camera_peer"}});
  ASSERT_TRUE(cloud.ok()) << cloud.error();
  CameraLink cam(cloud.port("camera_peer"));
  ASSERT_TRUE(cam.ok());
  constexpr int kSilentSeconds = 8;
  Quex_SetSetting("p2p_lost_ms", std::to_string(qivtest::giveUpMs(kSilentSeconds * 1000 * 4)).c_str());
  auto& r = PeerConnRecorder::Get();
  _peerConn_stuninfo stun{};
  strcpy(stun.stun_server, "null");
  char sid[] = "cam-stall";
  const int id = Zan_peerConn_connect(&stun, sid, 1, true, 11);
  ASSERT_TRUE(cam.Until([&] { return !r.connects.empty(); })) << "never connected";
  cam.Send("{\"control\":\"stall\",\"seconds\":" + std::to_string(kSilentSeconds) + "}");
  // Five checks left unanswered: the count at which the transport's own
  // rule gives up once five seconds have passed.
  const int answers =
      CamState(cam.StateUntil([](const std::string& s) { return CamState(s).Int("stalled_checks") >= 5; }, 20000))
          .Int("answers");
  const std::string stalled = cam.State();
  ASSERT_GE(CamState(stalled).Int("stalled_checks"), 5) << stalled;
  // The camera answers again after its silence ...
  const std::string after = cam.StateUntil([&](const std::string& s) { return CamState(s).Int("answers") > answers; },
                                           kSilentSeconds * 1000 + 10000);
  ASSERT_GT(CamState(after).Int("answers"), answers) << after;
  // ... and a loss the transport might still be reporting would show by now.
  cam.Forward([] { return false; }, 1000);
  char start[] = "startStreaming_substream";
  Zan_peerConn_sendData(id, start, 0);
  EXPECT_TRUE(cam.Until([&] { return r.frames.size() >= 4; })) << "no frames after the silence";
  std::lock_guard<std::mutex> l(r.mu);
  EXPECT_TRUE(r.disconnects.empty()) << "lost after a silence shorter than the set time";
}

TEST_F(PeerConnCamera, CameraRestartingItsNumbersLowerKeepsStreaming) {
  qivtest::CloudFixture cloud({{"camera_peer"}});
  ASSERT_TRUE(cloud.ok()) << cloud.error();
  CameraLink cam(cloud.port("camera_peer"));
  ASSERT_TRUE(cam.ok());
  // From the second key frame (frame 10) on, the numbers run 500 lower.
  cam.Send("{\"control\":\"config\",\"restart_seq_at\":10}");
  auto& r = PeerConnRecorder::Get();
  _peerConn_stuninfo stun{};
  strcpy(stun.stun_server, "null");
  char sid[] = "cam-restart";
  ASSERT_EQ(Zan_peerConn_connect(&stun, sid, 0, false, 9), 2);
  // Every frame comes through, the ones after the restart included.
  const bool all = cam.Until([&] { return r.frames.size() >= 40; });
  EXPECT_EQ(CamState(cam.State()).Int("frames_sent"), 20);
  std::lock_guard<std::mutex> l(r.mu);
  EXPECT_TRUE(all) << "frames: " << r.frames.size();
  size_t video = 0;
  for (const RecordedFrame& f : r.frames) video += f.frame.frameType == FrameType_Video ? 1 : 0;
  EXPECT_EQ(video, 20u);
  EXPECT_EQ(r.frames.size(), 40u);
}
