// Standard mode against RTMP servers written by others: the ffmpeg program
// as a one-shot server, and nginx with its RTMP module playing local files.
// Both run as test-local processes on 127.0.0.1 and are stopped by the test.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "TestTime.h"
#include "LibRtmp/rtmp.h"
#include "TestEnv.h"

namespace {

using qivtest::freeLoopbackPort;

// A child process, stopped (TERM, then KILL) when the object goes.
struct Child {
  pid_t pid = -1;
  explicit Child(const std::vector<std::string>& argv, const std::string& logFile) {
    pid = fork();
    if (pid == 0) {
      FILE* f = fopen(logFile.c_str(), "w");
      if (f) {
        dup2(fileno(f), 1);
        dup2(fileno(f), 2);
      }
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
  }
  ~Child() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 30; ++i) {
      if (waitpid(pid, nullptr, WNOHANG) == pid) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
};

qivtest::TempDir* g_dir = nullptr;
std::string g_clip;

class ClipEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    g_dir = new qivtest::TempDir();
    g_clip = g_dir->file("clip.flv");
    std::string cmd =
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=160x120:rate=10 -f lavfi -i sine=frequency=440 "
        "-t 2 -c:v libx264 -preset ultrafast -g 10 -pix_fmt yuv420p -c:a aac -ar 16000 -ac 1 " +
        g_clip + " 2>&1";
    if (qivtest::runCommand(cmd) != 0) g_clip.clear();
  }
  void TearDown() override {
    delete g_dir;
    g_dir = nullptr;
  }
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new ClipEnv);

struct Session {
  RTMP* r = nullptr;
  std::string url;
  int bufferMs = 3600000;
  ~Session() { reset(); }
  void reset() {
    if (r) {
      RTMP_Close(r);
      RTMP_Free(r);
      r = nullptr;
    }
  }
  // Standard mode; the server may still be starting: retried until giveUp(10 s).
  bool connect(const std::string& u) {
    const auto end = std::chrono::steady_clock::now() + qivtest::giveUp(std::chrono::seconds(10));
    while (std::chrono::steady_clock::now() < end) {
      reset();
      url = u;
      r = RTMP_Alloc();
      RTMP_Init(r);
      RTMP_SetBufferMS(r, bufferMs);
      if (!RTMP_SetupURL(r, &url[0])) return false;
      r->Link.timeout = 5;
      if (RTMP_Connect(r, nullptr)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
};

struct Seen {
  int frames = 0, audio = 0;
  bool ended = false;
  int last = 1;
  std::vector<std::string> codes;
};

// Reads messages; stops at the end of the stream, a failure, `limit`
// messages, or once `until` is true.
template <typename Pred>
Seen pump(RTMP* r, int limit, Pred until) {
  Seen s;
  for (int i = 0; i < limit * 8 && RTMP_IsConnected(r); ++i) {
    RTMPPacket p{};
    s.last = RTMP_ReadPacket(r, &p);
    if (s.last <= 0) {
      RTMPPacket_Free(&p);
      break;
    }
    if (!RTMPPacket_IsReady(&p)) continue;
    const uint8_t* b = reinterpret_cast<uint8_t*>(p.m_body);
    if (p.m_packetType == 9 && p.m_nBodySize > 1 && b[1] == 1) s.frames++;
    if (p.m_packetType == 8) s.audio++;
    if (p.m_packetType == 20 || p.m_packetType == 18) {
      AMFObject obj;
      if (AMF_Decode(&obj, p.m_body, (int)p.m_nBodySize, FALSE) > 0) {
        AMFObject info;
        AMFProp_GetObject(AMF_GetProp(&obj, nullptr, 3), &info);
        if (!info.o_num) AMFProp_GetObject(AMF_GetProp(&obj, nullptr, 1), &info);
        AVal code = RTMP_AVC("code"), v;
        AMFProp_GetString(AMF_GetProp(&info, &code, -1), &v);
        if (v.av_len) s.codes.emplace_back(v.av_val, v.av_len);
      }
      AMF_Reset(&obj);
    }
    int rc = RTMP_ClientPacket(r, &p);
    RTMPPacket_Free(&p);
    if (rc == 2) {
      s.ended = true;
      break;
    }
    if (until(s) || --limit <= 0) break;
  }
  return s;
}

bool has(const Seen& s, const std::string& code) {
  for (auto& c : s.codes) {
    if (c == code) return true;
  }
  return false;
}

}  // namespace

TEST(RtmpPeers, PlaysFromFfmpegServer) {
  ASSERT_FALSE(g_clip.empty()) << "ffmpeg could not make the test clip";
  // ffmpeg reads what the client sends only between its own writes, and a
  // socket closed with unread bytes is reset, which throws away whatever it
  // still had queued for us. Sent at once, the clip can be written out before
  // the client's Set Buffer Length (sent right after play) is read, and the
  // last frames are lost now and then. Paced at the clip's own rate, every
  // client message is read long before the end.
  // Our ffmpeg must hold the port itself; a port taken meanwhile is retried.
  std::string url;
  std::unique_ptr<Child> ff;
  for (int attempt = 0; attempt < 3 && !ff; ++attempt) {
    const int port = freeLoopbackPort();
    url = "rtmp://127.0.0.1:" + std::to_string(port) + "/app/x";
    ff.reset(new Child({"ffmpeg", "-nostdin", "-v", "error", "-re", "-i", g_clip, "-c", "copy", "-f", "flv", "-listen",
                        "1", url},
                       g_dir->file("ffmpeg.log")));
    if (!qivtest::waitForListener(ff->pid, port, 10000)) ff.reset();
  }
  ASSERT_NE(ff, nullptr) << qivtest::readFile(g_dir->file("ffmpeg.log"));
  Session s;
  ASSERT_TRUE(s.connect(url)) << qivtest::readFile(g_dir->file("ffmpeg.log"));
  ASSERT_EQ(RTMP_ConnectStream(s.r, 0), 1);
  EXPECT_GT(s.r->m_stream_id, 0);  // from createStream
  Seen seen = pump(s.r, 1000, [](const Seen&) { return false; });
  EXPECT_EQ(seen.frames, 20) << "last read " << seen.last << "\n" << qivtest::readFile(g_dir->file("ffmpeg.log"));
  EXPECT_GT(seen.audio, 5);
  // ffmpeg closes when its input ends.
  EXPECT_FALSE(RTMP_IsConnected(s.r));
}

class NginxRtmp : public ::testing::Test {
 protected:
  void SetUp() override {
    if (g_clip.empty()) GTEST_SKIP() << "no test clip";
    if (access("/usr/sbin/nginx", X_OK) != 0 || access("/usr/lib/nginx/modules/ngx_rtmp_module.so", R_OK) != 0)
      GTEST_SKIP() << "nginx with the RTMP module is not installed";
    // Our nginx must hold the port itself; a port taken meanwhile is retried.
    for (int attempt = 0; attempt < 3 && !nginx_; ++attempt) {
      port_ = freeLoopbackPort();
      std::string conf = "daemon off;\nmaster_process off;\nworker_processes 1;\n"
                         "error_log " + dir_.file("error.log") + " info;\n"
                         "pid " + dir_.file("nginx.pid") + ";\n"
                         "load_module /usr/lib/nginx/modules/ngx_rtmp_module.so;\n"
                         "events { worker_connections 64; }\n"
                         "rtmp { server { listen 127.0.0.1:" + std::to_string(port_) + "; chunk_size 4096;\n"
                         "  application vod { play " + g_dir->path() + "; } } }\n";
      ASSERT_TRUE(qivtest::writeFile(dir_.file("nginx.conf"), conf));
      nginx_.reset(new Child({"/usr/sbin/nginx", "-p", dir_.path(), "-e", dir_.file("error.log"), "-c",
                              dir_.file("nginx.conf")},
                             dir_.file("nginx.out")));
      if (!qivtest::waitForListener(nginx_->pid, port_, 10000)) nginx_.reset();
    }
    ASSERT_NE(nginx_, nullptr) << logs();
  }
  std::string url() const { return "rtmp://127.0.0.1:" + std::to_string(port_) + "/vod/clip.flv"; }
  std::string logs() const { return qivtest::readFile(dir_.file("nginx.out")) + qivtest::readFile(dir_.file("error.log")); }

  qivtest::TempDir dir_;
  int port_ = 0;
  std::unique_ptr<Child> nginx_;
};

TEST_F(NginxRtmp, PlaysFileToTheEndWithDuration) {
  Session s;
  ASSERT_TRUE(s.connect(url())) << logs();
  ASSERT_EQ(RTMP_ConnectStream(s.r, 0), 1) << logs();
  Seen seen = pump(s.r, 2000, [](const Seen&) { return false; });
  EXPECT_NEAR(RTMP_GetDuration(s.r), 2.0, 0.2);
  EXPECT_EQ(seen.frames, 20);
  EXPECT_GT(seen.audio, 5);
  EXPECT_TRUE(seen.ended) << seen.last;  // Play.Stop / Play.Complete
  EXPECT_FALSE(RTMP_IsConnected(s.r));
}

TEST_F(NginxRtmp, SeekAndPauseAreAnswered) {
  Session s;
  s.bufferMs = 100;  // the server paces the file instead of sending it at once
  ASSERT_TRUE(s.connect(url())) << logs();
  ASSERT_EQ(RTMP_ConnectStream(s.r, 0), 1) << logs();
  pump(s.r, 5, [](const Seen&) { return false; });

  ASSERT_EQ(RTMP_SendSeek(s.r, 1000), 1);
  EXPECT_TRUE(s.r->m_read.flags & RTMP_READ_SEEKING);
  RTMP* r = s.r;
  Seen seek = pump(s.r, 500, [r](const Seen&) { return !(r->m_read.flags & RTMP_READ_SEEKING); });
  EXPECT_TRUE(has(seek, "NetStream.Seek.Notify"));
  EXPECT_FALSE(s.r->m_read.flags & RTMP_READ_SEEKING);

  ASSERT_EQ(RTMP_Pause(s.r, 1), 1);
  Seen pause = pump(s.r, 500, [](const Seen& x) { return has(x, "NetStream.Pause.Notify"); });
  EXPECT_TRUE(has(pause, "NetStream.Pause.Notify"));
  EXPECT_TRUE(RTMP_IsConnected(s.r));
  ASSERT_EQ(RTMP_Pause(s.r, 0), 1);
  Seen resume = pump(s.r, 500, [](const Seen& x) { return has(x, "NetStream.Unpause.Notify"); });
  EXPECT_TRUE(has(resume, "NetStream.Unpause.Notify"));
}
