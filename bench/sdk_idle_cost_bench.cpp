// What the SDK costs when it has nothing to show: a signed-in SDK without a
// session, a live handle playing, and a memory-card handle paused. For each
// phase it prints the wake-ups per second of every SDK thread (voluntary
// context switches from /proc/self/task/*/status) and the process CPU, and
// for the playing handle the CPU of `ffmpeg -re` decoding the same clip in
// the same run, with the ratio.
//
//   sdk_idle_cost_bench [--seconds N]
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "BenchCloud.h"
#include "CloudFixture.h"
#include "QuellixPullStream/Quex_Stream.h"

namespace {

struct Task {
  std::string name;
  long long switches = 0;
};

// Thread id -> name and voluntary context switches so far.
std::map<int, Task> Tasks() {
  std::map<int, Task> out;
  DIR* d = opendir("/proc/self/task");
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    const int tid = atoi(e->d_name);
    if (tid <= 0) continue;
    std::ifstream f(std::string("/proc/self/task/") + e->d_name + "/status");
    std::string line;
    Task t;
    while (std::getline(f, line)) {
      if (line.rfind("Name:", 0) == 0) t.name = line.substr(line.find_first_not_of(" \t", 5));
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) t.switches = atoll(line.c_str() + 24);
    }
    out[tid] = t;
  }
  closedir(d);
  return out;
}

// Measures one phase; returns the CPU share of one core.
double Phase(const char* title, int seconds) {
  const auto before = Tasks();
  const double cpu0 = bench::CpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double cpu = (bench::CpuSeconds() - cpu0) / wall;
  const auto after = Tasks();
  printf("\n%s: CPU %.1f%% of one core\n", title, cpu * 100);
  const int self = getpid();
  for (const auto& [tid, t] : after) {
    if (tid == self) continue;  // the benchmark's own main thread sleeps
    auto it = before.find(tid);
    const long long base = it == before.end() ? 0 : it->second.switches;
    printf("  %-16s %8.1f wake-ups/s\n", t.name.c_str(), (t.switches - base) / wall);
  }
  return cpu;
}

// CPU share of one core that `ffmpeg -re` spends decoding the clip for the
// given time.
double FfmpegCpu(const std::string& clip, int seconds) {
  const pid_t pid = fork();
  if (pid == 0) {
    const std::string t = std::to_string(seconds);
    execlp("ffmpeg", "ffmpeg", "-nostdin", "-v", "quiet", "-re", "-stream_loop", "-1", "-i", clip.c_str(), "-t",
           t.c_str(), "-f", "null", "-", static_cast<char*>(nullptr));
    _exit(127);
  }
  const auto t0 = std::chrono::steady_clock::now();
  int status = 0;
  rusage u{};
  wait4(pid, &status, 0, &u);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double cpu = u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? cpu / wall : -1;
}

const char kModel[] = R"({
  "iot": {"relayStream": "encloop", "vodStream": "encslow"},
  "relay": {"session_limit": 600, "key": "000102030405060708090a0b0c0d0e0f", "iv": "101112131415161718191a1b1c1d1e1f"},
  "devices": [{"iotId": "cam-1", "productKey": "pk", "deviceName": "cam1", "nickName": "Door", "status": 1}]})";

void OnDisplay(long, unsigned char*, long, long, long, long long, long long) {}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 10;
  for (int i = 1; i + 1 < argc; ++i)
    if (!strcmp(argv[i], "--seconds")) seconds = std::max(1, atoi(argv[++i]));
  signal(SIGPIPE, SIG_IGN);
  Quex_Stream_SetLogLevel(SM_LS_ERROR);

  const auto started = bench::StartSignedIn(kModel, 600);
  if (!started) return 1;
  qivtest::CloudFixture& cloud = *started;
  Quex_Stream_SetDisplayCallBack(&OnDisplay, 0);
  std::this_thread::sleep_for(std::chrono::seconds(1));  // start-up settles

  Phase("idle SDK, signed in, no session", seconds);

  std::string id = "cam-1";
  const long live = Quex_Stream_RealPlay(&id[0], 0, nullptr);
  if (live <= 0) {
    fprintf(stderr, "live view did not open\n");
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double ours = Phase("one live handle playing (160x120, 10 fps, G.711)", seconds);
  Quex_Stream_Close(live);

  const int now = int(time(nullptr));
  const long vod = Quex_Stream_LocalVod(&id[0], now - 3600, now, 0, 0, nullptr);
  if (vod > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Quex_Stream_Pause(vod, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Phase("one memory-card handle paused", seconds);
    Quex_Stream_Close(vod);
  } else {
    printf("\nmemory-card handle did not open; paused phase skipped\n");
  }
  Quex_Stream_SetDisplayCallBack(nullptr, 0);
  Quex_Stream_Exit();

  const double ff = FfmpegCpu(cloud.stateDir() + "/relay_clip_alaw.flv", seconds);
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  printf("\nffmpeg -re decoding the same clip: CPU %.1f%% of one core\n", ff * 100);
  if (ff > 0) printf("ratio live handle / ffmpeg: %.2f\n", ours / ff);
  printf("cores: %u, load average: %.2f %.2f %.2f\n", std::thread::hardware_concurrency(), load[0], load[1], load[2]);
  return 0;
}
