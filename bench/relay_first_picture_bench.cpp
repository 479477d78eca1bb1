// Time to the first picture of a live view over the relay, on loopback,
// against ffmpeg on the same clip.
//
// SDK: the emulated cloud (gateway and relay of tests/fixtures/cloud) runs
// here; each round times Quex_Stream_RealPlay (address query, relay connect,
// decryption, decoding, the engine's jitter buffer) up to the first display
// callback. ffmpeg: each round starts `ffmpeg -re ... -f flv -listen 1` as
// the RTMP server of the same clip (unencrypted, looped, flushed per packet)
// and times `ffmpeg -fflags nobuffer -flags low_delay -i rtmp://... -frames:v 1
// -f null -` from its start to its exit after the first decoded picture,
// once as it is and once with its stream probing cut short (-probesize 32
// -analyzeduration 1 -fpsprobesize 0). Prints the medians, the ratios, the
// core count and the load average.
//
//   relay_first_picture_bench [--rounds N]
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
#include <string>
#include <thread>
#include <vector>

#include "BenchCloud.h"
#include "CloudFixture.h"
#include "QuellixPullStream/Quex_Stream.h"

namespace {

using Clock = std::chrono::steady_clock;

std::mutex g_m;
std::condition_variable g_cv;
bool g_shown = false;
Clock::time_point g_shown_at;

void OnDisplay(long, unsigned char*, long, long, long, long long, long long) {
  std::lock_guard<std::mutex> l(g_m);
  if (!g_shown) g_shown_at = Clock::now();
  g_shown = true;
  g_cv.notify_all();
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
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
  int port = FreePort();
  std::string url = "rtmp://127.0.0.1:" + std::to_string(port) + "/live/s";
  pid_t server = Spawn("exec ffmpeg -nostdin -v quiet -re -stream_loop -1 -i '" + clip +
                       "' -c copy -flush_packets 1 -f flv -listen 1 " + url);
  auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!Listening(port) && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  double t = -1;
  if (Listening(port)) {
    auto t0 = Clock::now();
    pid_t client = Spawn("exec ffmpeg -nostdin -v quiet -fflags nobuffer -flags low_delay " + client_options +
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

const char kModel[] = R"({
  "iot": {"relayStream": "encloop"},
  "relay": {"session_limit": 60, "key": "000102030405060708090a0b0c0d0e0f", "iv": "101112131415161718191a1b1c1d1e1f"},
  "devices": [{"iotId": "cam-1", "productKey": "pk", "deviceName": "cam1", "nickName": "Door", "status": 1}]})";

}  // namespace

int main(int argc, char** argv) {
  int rounds = 7;
  for (int i = 1; i + 1 < argc; ++i)
    if (!strcmp(argv[i], "--rounds")) rounds = std::max(1, atoi(argv[++i]));
  signal(SIGPIPE, SIG_IGN);
  Quex_Stream_SetLogLevel(SM_LS_ERROR);

  const auto started = bench::StartSignedIn(kModel, 600);
  if (!started) return 1;
  qivtest::CloudFixture& cloud = *started;
  Quex_Stream_SetDisplayCallBack(&OnDisplay, 0);
  const std::string clip = cloud.stateDir() + "/relay_clip_alaw.flv";

  const char* kTuned = "-probesize 32 -analyzeduration 1 -fpsprobesize 0";
  std::vector<double> sdk, ff, ff_tuned;
  for (int i = 0; i < rounds; ++i) {
    double s = SdkRound();
    double f = FfmpegRound(clip, "");
    double ft = FfmpegRound(clip, kTuned);
    printf("round %d: sdk %.1f ms, ffmpeg %.1f ms, ffmpeg tuned %.1f ms\n", i + 1, s * 1000, f * 1000, ft * 1000);
    if (s > 0) sdk.push_back(s);
    if (f > 0) ff.push_back(f);
    if (ft > 0) ff_tuned.push_back(ft);
  }
  Quex_Stream_SetDisplayCallBack(nullptr, 0);
  Quex_Stream_Exit();

  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  printf("\nfirst picture over the relay on loopback, 160x120 H.264 at 10 fps, key frame first\n");
  printf("  sdk    (RealPlay to first display callback): median %.1f ms of %zu rounds\n", Median(sdk) * 1000,
         sdk.size());
  printf("  ffmpeg (-fflags nobuffer, first decoded picture): median %.1f ms of %zu rounds\n", Median(ff) * 1000,
         ff.size());
  printf("  ffmpeg tuned (%s): median %.1f ms of %zu rounds\n", kTuned, Median(ff_tuned) * 1000, ff_tuned.size());
  if (!sdk.empty() && !ff.empty()) printf("  ratio sdk/ffmpeg: %.2f\n", Median(sdk) / Median(ff));
  if (!sdk.empty() && !ff_tuned.empty()) printf("  ratio sdk/ffmpeg tuned: %.2f\n", Median(sdk) / Median(ff_tuned));
  printf("  cores: %u, load average: %.2f %.2f %.2f\n", std::thread::hardware_concurrency(), load[0], load[1],
         load[2]);
  return sdk.empty() || ff.empty() ? 1 : 0;
}
