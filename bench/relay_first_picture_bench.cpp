// Time to the first picture of a live view over the relay, on loopback,
// against ffmpeg on the same clip.
//
// SDK: the emulated cloud (gateway and relay of tests/fixtures/cloud) runs
// here; each round times Quex_Stream_RealPlay (address query, relay connect,
// decryption, decoding, the engine's jitter buffer) up to the first display
// callback. ffmpeg: each round starts `ffmpeg -re ... -f flv -listen 1` as
// the RTMP server of the same clip (unencrypted, looped, flushed per packet)
// and times `ffmpeg -flags low_delay -i rtmp://... -frames:v 1 -f null -`
// from its start to its exit after the first decoded picture, once as it is
// and once with its stream probing cut short (-probesize 32 -analyzeduration 1
// -fpsprobesize 0). No `-fflags nobuffer`: it drops the first key frame and
// waits a whole GOP for the next. In the same rounds it times ffmpeg's own
// start-up (a run decoding one picture of a lavfi source), which the
// "less start-up" ratios take off ffmpeg's figure. Prints the medians, the
// ratios sdk/ffmpeg (lower is better for us), the core count and the load.
//
// Peer-to-peer: a second emulated cloud with the signalling, STUN and camera
// services; each round times Quex_Stream_RealPlay up to the first display
// callback with the relay refusing (peer-to-peer alone), with the camera
// joined between two key frames, and with the relay streaming too (the two
// racing as in the product; the round reports which one's picture came
// first). The camera records when each frame left, which splits our time
// into setting up (up to the camera's first frame), waiting for the next key
// frame, and delivery (network, decoding, the jitter buffer). ffmpeg times
// its first decoded picture of the camera's clip as above, in the same rounds.
//
//   relay_first_picture_bench [--rounds N] [--no-p2p]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "BenchCloud.h"
#include "CameraStamps.h"
#include "CloudFixture.h"
#include "QuellixPullStream/Quex_Stream.h"
#include "common/SdkSettings.h"

namespace {

using Clock = std::chrono::steady_clock;

using bench::Median;

std::mutex g_m;
std::condition_variable g_cv;
bool g_shown = false;
Clock::time_point g_shown_at;
double g_shown_mono = 0;
std::string g_shown_md5;

void OnDisplay(long, unsigned char* pic, long size, long, long, long long, long long) {
  const auto now = Clock::now();
  const double mono = bench::MonoNow();
  std::lock_guard<std::mutex> l(g_m);
  if (!g_shown) {
    g_shown_at = now;
    g_shown_mono = mono;
    g_shown_md5 = bench::Md5Hex(pic, static_cast<size_t>(size));
  }
  g_shown = true;
  g_cv.notify_all();
}


// Whether something listens on 127.0.0.1:port (read from /proc/net/tcp).
bool Listening(int port) {
  std::ifstream f("/proc/net/tcp");
  std::string line;
  char want[32];
  snprintf(want, sizeof want, ":%04X ", port);
  while (std::getline(f, line))
    if (line.find(want) != std::string::npos && line.find(" 0A ") != std::string::npos) return true;
  return false;
}

pid_t Spawn(const std::string& cmd) {
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

// One ffmpeg round: seconds to the first decoded picture, or -1.
double FfmpegRound(const std::string& clip, const std::string& client_options) {
  int port = bench::FreeLoopbackPort(SOCK_STREAM);
  std::string url = "rtmp://127.0.0.1:" + std::to_string(port) + "/live/s";
  pid_t server = Spawn("exec ffmpeg -nostdin -v quiet -re -stream_loop -1 -i '" + clip +
                       "' -c copy -flush_packets 1 -f flv -listen 1 " + url);
  auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!Listening(port) && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  double t = -1;
  if (Listening(port)) {
    auto t0 = Clock::now();
    pid_t client = Spawn("exec ffmpeg -nostdin -v quiet -flags low_delay " + client_options +
                         " -i " + url + " -frames:v 1 -f null -");
    int status = 0;
    waitpid(client, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
      t = std::chrono::duration<double>(Clock::now() - t0).count();
  }
  kill(-server, SIGTERM);
  waitpid(server, nullptr, 0);
  return t;
}

// ffmpeg's own start-up: seconds from its start to its exit after decoding
// one picture of a lavfi source (no network, no probing); -1 on failure.
double FfmpegStartRound() {
  const auto t0 = Clock::now();
  pid_t pid = Spawn("exec ffmpeg -nostdin -v quiet -f lavfi -i color=s=16x16:r=25 -frames:v 1 -f null -");
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// One SDK round: seconds from RealPlay to the first display callback, or -1.
double SdkRound() {
  {
    std::lock_guard<std::mutex> l(g_m);
    g_shown = false;
  }
  std::string id = "cam-1";
  auto t0 = Clock::now();
  long port = Quex_Stream_RealPlay(&id[0], 0, nullptr);
  double t = -1;
  if (port > 0) {
    std::unique_lock<std::mutex> l(g_m);
    if (g_cv.wait_for(l, std::chrono::seconds(10), [] { return g_shown; }))
      t = std::chrono::duration<double>(g_shown_at - t0).count();
  }
  Quex_Stream_Close(port);
  return t;
}

// Peer-to-peer: one round's figures (seconds; -1 where unknown).
struct P2PRound {
  double total = -1;     // RealPlay to the first display callback
  double setup = -1;     // RealPlay to the camera's first frame leaving
  double key_wait = -1;  // the camera's first frame to its first key frame leaving
  double delivery = -1;  // that key frame leaving to the first display callback
  std::string via;       // whose picture was shown first: "p2p", "relay" or "?"
};

// One peer-to-peer round with the camera config and relay scenario given.
P2PRound TimeP2PRound(qivtest::CloudFixture& cloud, const std::string& relay_stream, int start_frame,
                   const std::set<std::string>& camera_pictures) {
  P2PRound r;
  bench::SetModel(cloud, R"({"iot": {"relayStream": ")" + relay_stream +
                             R"("}, "camera": {"frame_interval": 0.1, "loops": 2, "stamp_frames": true, "start_frame": )" +
                             std::to_string(start_frame) + "}}");
  const size_t log_from = cloud.requestLog("camera_peer").size();
  {
    std::lock_guard<std::mutex> l(g_m);
    g_shown = false;
  }
  std::string id = "cam-1";
  const double t0 = bench::MonoNow();
  long port = Quex_Stream_RealPlay(&id[0], 0, nullptr);
  double shown = -1;
  std::string md5;
  if (port > 0) {
    std::unique_lock<std::mutex> l(g_m);
    if (g_cv.wait_for(l, std::chrono::seconds(10), [] { return g_shown; })) {
      shown = g_shown_mono;
      md5 = g_shown_md5;
    }
  }
  Quex_Stream_Close(port);
  if (shown < 0) return r;
  r.total = shown - t0;
  r.via = camera_pictures.count(md5) ? "p2p" : "relay";
  if (camera_pictures.empty()) r.via = "?";
  // The camera writes a frame's record right after sending it: wait briefly
  // for the key frame's.
  std::vector<bench::SentFrame> sent;
  const auto until = Clock::now() + std::chrono::seconds(2);
  for (;;) {
    sent = bench::SentFrames(cloud.requestLog("camera_peer"), log_from);
    bool key = false;
    for (const auto& f : sent) key = key || (f.key && f.at <= shown);
    if (key || Clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (r.via != "p2p" || sent.empty()) return r;
  // The stream that showed the picture: the last one started before it.
  std::string session;
  for (const auto& f : sent)
    if (f.index == 0 && f.at <= shown) session = f.session;
  double first = -1, key = -1;
  for (const auto& f : sent) {
    if (f.session != session) continue;
    if (first < 0) first = f.at;
    if (f.key && key < 0) key = f.at;
  }
  if (first < 0 || key < 0) return r;
  r.setup = first - t0;
  r.key_wait = key - first;
  r.delivery = shown - key;
  return r;
}

const char kP2PModel[] = R"({
  "iot": {"relayStream": "refuse"},
  "camera": {"frame_interval": 0.1},
  "signalling": {},
  "relay": {"session_limit": 60, "key": "000102030405060708090a0b0c0d0e0f", "iv": "101112131415161718191a1b1c1d1e1f"},
  "p2p": {"stun_key": "stun-key-bench-0001"},
  "devices": [{"iotId": "cam-1", "productKey": "pk", "deviceName": "cam1", "nickName": "Door", "status": 1}]})";

// Peer-to-peer rows: ours in three set-ups against ffmpeg on the camera's clip.
bool RunP2P(int rounds, const char* tuned) {
  const auto started = bench::StartSignedIn(kP2PModel, 600,
                                            {"iot_gateway", "relay", "signalling", "camera_peer", "stun_server"});
  if (!started) return false;
  qivtest::CloudFixture& cloud = *started;
  Quex_SetSetting("p2p_loopback_only", "1");
  Quex_Stream_SetDisplayCallBack(&OnDisplay, 0);
  const std::string h264 = cloud.stateDir() + "/camera_video.h264", flv = cloud.stateDir() + "/camera_clip.flv";
  if (qivtest::runCommand("ffmpeg -nostdin -v error -y -framerate 10 -f h264 -i '" + h264 + "' -c copy '" + flv +
                          "'") != 0) {
    fprintf(stderr, "could not remux the camera's clip\n");
    return false;
  }
  const std::vector<std::string> md5 = bench::ClipPictureMd5(h264);
  const std::set<std::string> camera_pictures(md5.begin(), md5.end());

  struct Row {
    const char* name;
    const char* relay;
    int start_frame;
    std::vector<P2PRound> r;
  };
  std::vector<Row> rows = {{"p2p, relay refuses", "refuse", 0, {}},
                           {"p2p, relay refuses, camera joined 5 frames before a key frame", "refuse", 5, {}},
                           {"p2p and relay racing", "encloop", 0, {}}};
  std::vector<double> ff, ff_tuned;
  for (int i = 0; i < rounds; ++i) {
    std::string line = "p2p round " + std::to_string(i + 1) + ":";
    for (auto& row : rows) {
      row.r.push_back(TimeP2PRound(cloud, row.relay, row.start_frame, camera_pictures));
      char b[64];
      snprintf(b, sizeof b, " %.1f ms (%s)", row.r.back().total * 1000, row.r.back().via.c_str());
      line += b;
    }
    double f = FfmpegRound(flv, "");
    double ft = FfmpegRound(flv, tuned);
    printf("%s, ffmpeg %.1f ms, ffmpeg tuned %.1f ms\n", line.c_str(), f * 1000, ft * 1000);
    fflush(stdout);
    if (f > 0) ff.push_back(f);
    if (ft > 0) ff_tuned.push_back(ft);
  }
  Quex_Stream_SetDisplayCallBack(nullptr, 0);
  Quex_Stream_Exit();
  Quex_SetSetting("p2p_loopback_only", nullptr);

  printf("\nfirst picture over peer-to-peer on loopback (camera's clip: 160x120 H.264 at 10 fps, key frame every 10)\n");
  for (const auto& row : rows) {
    std::vector<double> total, setup, key_wait, delivery;
    int p2p = 0, relay = 0;
    for (const auto& x : row.r) {
      if (x.total < 0) continue;
      total.push_back(x.total);
      p2p += x.via == "p2p";
      relay += x.via == "relay";
      if (x.setup >= 0) {
        setup.push_back(x.setup);
        key_wait.push_back(x.key_wait);
        delivery.push_back(x.delivery);
      }
    }
    printf("  sdk %s: median %.1f ms of %zu rounds; first picture from p2p %d, relay %d\n", row.name,
           Median(total) * 1000, total.size(), p2p, relay);
    if (!setup.empty())
      printf("    of it (p2p rounds, medians): set-up to the camera's first frame %.1f ms, waiting for the key frame "
             "%.1f ms, key frame to display %.1f ms\n",
             Median(setup) * 1000, Median(key_wait) * 1000, Median(delivery) * 1000);
    if (!total.empty() && !ff.empty())
      printf("    ratio sdk/ffmpeg: %.2f, sdk/ffmpeg tuned: %.2f\n", Median(total) / Median(ff),
             ff_tuned.empty() ? 0.0 : Median(total) / Median(ff_tuned));
  }
  printf("  ffmpeg (same clip over RTMP, first decoded picture): median %.1f ms of %zu rounds\n", Median(ff) * 1000,
         ff.size());
  printf("  ffmpeg tuned: median %.1f ms of %zu rounds\n", Median(ff_tuned) * 1000, ff_tuned.size());
  printf("  %s\n", bench::LoadLine().c_str());
  return !rows[0].r.empty() && !ff.empty();
}

const char kModel[] = R"({
  "iot": {"relayStream": "encloop"},
  "relay": {"session_limit": 60, "key": "000102030405060708090a0b0c0d0e0f", "iv": "101112131415161718191a1b1c1d1e1f"},
  "devices": [{"iotId": "cam-1", "productKey": "pk", "deviceName": "cam1", "nickName": "Door", "status": 1}]})";

}  // namespace

int main(int argc, char** argv) {
  int rounds = 7;
  bool p2p = true;
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--rounds") && i + 1 < argc) rounds = std::max(1, atoi(argv[++i]));
    if (!strcmp(argv[i], "--no-p2p")) p2p = false;
  }
  signal(SIGPIPE, SIG_IGN);
  Quex_Stream_SetLogLevel(SM_LS_ERROR);

  const auto started = bench::StartSignedIn(kModel, 600);
  if (!started) return 1;
  qivtest::CloudFixture& cloud = *started;
  Quex_Stream_SetDisplayCallBack(&OnDisplay, 0);
  const std::string clip = cloud.stateDir() + "/relay_clip_alaw.flv";

  const char* kTuned = "-probesize 32 -analyzeduration 1 -fpsprobesize 0";
  std::vector<double> sdk, ff, ff_tuned, ff_start;
  for (int i = 0; i < rounds; ++i) {
    double s = SdkRound();
    double f = FfmpegRound(clip, "");
    double ft = FfmpegRound(clip, kTuned);
    double fs = FfmpegStartRound();
    printf("round %d: sdk %.1f ms, ffmpeg %.1f ms, ffmpeg tuned %.1f ms, ffmpeg start-up %.1f ms\n", i + 1, s * 1000,
           f * 1000, ft * 1000, fs * 1000);
    fflush(stdout);
    if (s > 0) sdk.push_back(s);
    if (f > 0) ff.push_back(f);
    if (ft > 0) ff_tuned.push_back(ft);
    if (fs > 0) ff_start.push_back(fs);
  }
  Quex_Stream_SetDisplayCallBack(nullptr, 0);
  Quex_Stream_Exit();

  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  printf("\nfirst picture over the relay on loopback, 160x120 H.264 at 10 fps, key frame first\n");
  printf("  sdk    (RealPlay to first display callback): median %.1f ms of %zu rounds\n", Median(sdk) * 1000,
         sdk.size());
  printf("  ffmpeg (-flags low_delay, first decoded picture): median %.1f ms of %zu rounds\n", Median(ff) * 1000,
         ff.size());
  printf("  ffmpeg tuned (%s): median %.1f ms of %zu rounds\n", kTuned, Median(ff_tuned) * 1000, ff_tuned.size());
  printf("  ffmpeg start-up (one picture of a lavfi source): median %.1f ms of %zu rounds\n", Median(ff_start) * 1000,
         ff_start.size());
  printf("  ratios sdk/ffmpeg (lower is better for us):\n");
  const double start = Median(ff_start);
  if (!sdk.empty() && !ff.empty())
    printf("    sdk/ffmpeg %.2f, less ffmpeg's start-up %.2f\n", Median(sdk) / Median(ff),
           Median(ff) > start ? Median(sdk) / (Median(ff) - start) : 0.0);
  if (!sdk.empty() && !ff_tuned.empty())
    printf("    sdk/ffmpeg tuned %.2f, less ffmpeg's start-up %.2f\n", Median(sdk) / Median(ff_tuned),
           Median(ff_tuned) > start ? Median(sdk) / (Median(ff_tuned) - start) : 0.0);
  // The summary's peer: probing cut short (ffmpeg's default probing waits
  // seconds of a live stream), still without nobuffer, its process start-up
  // taken off (ours runs in a process long started): the headline compares
  // the same work. The ratio as measured, start-up included, follows it.
  if (!sdk.empty() && !ff_tuned.empty()) {
    if (Median(ff_tuned) > start)
      printf("summary: first picture over the relay, sdk/ffmpeg less its process start-up (probing cut short, no "
             "nobuffer) | %.2f (%.0f / %.0f ms; lower is better); start-up included %.2f (%.0f ms)\n",
             Median(sdk) / (Median(ff_tuned) - start), Median(sdk) * 1000, (Median(ff_tuned) - start) * 1000,
             Median(sdk) / Median(ff_tuned), Median(ff_tuned) * 1000);
    else
      printf("summary: first picture over the relay, sdk/ffmpeg less its process start-up | no figure (ffmpeg's "
             "start-up %.0f ms took longer than its first picture %.0f ms)\n",
             start * 1000, Median(ff_tuned) * 1000);
  }
  printf("  cores: %u, load average: %.2f %.2f %.2f\n\n", std::thread::hardware_concurrency(), load[0], load[1],
         load[2]);
  fflush(stdout);
  bool p2p_ok = !p2p || RunP2P(rounds, kTuned);
  return sdk.empty() || ff.empty() || !p2p_ok ? 1 : 0;
}
