// What the SDK costs when it has nothing to show: a signed-in SDK without a
// session, a live handle playing, and a memory-card handle paused. For each
// phase it prints the wake-ups per second of every SDK thread (voluntary
// context switches from /proc/self/task/*/status, summed over the threads of
// one name) and the process CPU. Against the playing handle: `ffmpeg -re`
// decoding the same clip, measured from /proc over the same length of time
// once it has run two seconds (its start-up and probing excluded), with its
// CPU, its wake-ups per second and the ratios ours/ffmpeg (lower is better
// for us).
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
#include <vector>

#include "BenchCloud.h"
#include "CloudFixture.h"
#include "FloorDecode.h"
#include "QuellixPullStream/Quex_Stream.h"

namespace {

struct Task {
  std::string name;
  long long switches = 0;
};

// Thread id -> name and voluntary context switches so far, of process `pid`.
std::map<int, Task> Tasks(const std::string& pid) {
  std::map<int, Task> out;
  const std::string base = "/proc/" + pid + "/task";
  DIR* d = opendir(base.c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    const int tid = atoi(e->d_name);
    if (tid <= 0) continue;
    std::ifstream f(base + "/" + e->d_name + "/status");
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

// Wake-ups a second by thread name ("name xN" when N threads share it) between
// two readings; `skip` is a thread left out (the benchmark's own).
std::map<std::string, double> WakeupsByName(const std::map<int, Task>& before, const std::map<int, Task>& after,
                                            double wall, int skip) {
  std::map<std::string, double> sum;
  std::map<std::string, int> count;
  for (const auto& [tid, t] : after) {
    if (tid == skip) continue;
    auto it = before.find(tid);
    const long long base = it == before.end() ? 0 : it->second.switches;
    sum[t.name] += (t.switches - base) / wall;
    ++count[t.name];
  }
  std::map<std::string, double> out;
  for (const auto& [name, v] : sum)
    out[count[name] > 1 ? name + " x" + std::to_string(count[name]) : name] = v;
  return out;
}

std::string WakeupLine(const std::map<std::string, double>& w) {
  std::string s;
  char b[96];
  for (const auto& [name, v] : w) {
    snprintf(b, sizeof b, "%s%s %.1f", s.empty() ? "" : ", ", name.c_str(), v);
    s += b;
  }
  return s;
}

double Total(const std::map<std::string, double>& w) {
  double t = 0;
  for (const auto& [name, v] : w) t += v;
  return t;
}

// Measures one phase; returns the CPU share of one core and the wake-ups.
double Phase(const char* title, const char* key, int seconds, std::vector<std::string>* summary,
             std::map<std::string, double>* wakeups = nullptr) {
  const std::string self = std::to_string(getpid());
  const auto before = Tasks(self);
  const double cpu0 = bench::CpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double cpu = (bench::CpuSeconds() - cpu0) / wall;
  // The benchmark's own main thread sleeps through the phase.
  const auto w = WakeupsByName(before, Tasks(self), wall, getpid());
  printf("\n%s: CPU %.1f%% of one core, %.1f wake-ups/s in all\n", title, cpu * 100, Total(w));
  for (const auto& [name, v] : w) printf("  %-20s %8.1f wake-ups/s\n", name.c_str(), v);
  char b[128];
  snprintf(b, sizeof b, "summary: wake-ups/s per thread, %s (%.1f in all, CPU %.1f%%) | ", key, Total(w),
           cpu * 100);
  summary->push_back(b + WakeupLine(w));
  if (wakeups) *wakeups = w;
  return cpu;
}

// `ffmpeg -re` decoding the clip, looped: its CPU share of one core and its
// wake-ups a second over `seconds`, measured once it has run two seconds.
bool FfmpegSteady(const std::string& clip, int seconds, double* cpu, std::map<std::string, double>* wakeups) {
  const pid_t pid = fork();
  if (pid == 0) {
    execlp("ffmpeg", "ffmpeg", "-nostdin", "-v", "quiet", "-re", "-stream_loop", "-1", "-i", clip.c_str(), "-f",
           "null", "-", static_cast<char*>(nullptr));
    _exit(127);
  }
  if (pid < 0) return false;
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const std::string p = std::to_string(pid);
  const auto before = Tasks(p);
  const double c0 = bench::ProcessCpuSeconds(pid);
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double c1 = bench::ProcessCpuSeconds(pid);
  const auto after = Tasks(p);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  if (c0 < 0 || c1 < 0) return false;
  *cpu = (c1 - c0) / wall;
  *wakeups = WakeupsByName(before, after, wall, -1);
  return true;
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

  std::vector<std::string> summary;
  Phase("idle SDK, signed in, no session", "no session", seconds, &summary);

  std::string id = "cam-1";
  const long live = Quex_Stream_RealPlay(&id[0], 0, nullptr);
  if (live <= 0) {
    fprintf(stderr, "live view did not open\n");
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  std::map<std::string, double> ours_w;
  const double ours =
      Phase("one live handle playing (160x120, 10 fps, G.711)", "one live handle playing", seconds, &summary, &ours_w);
  Quex_Stream_Close(live);

  const int now = int(time(nullptr));
  const long vod = Quex_Stream_LocalVod(&id[0], now - 3600, now, 0, 0, nullptr);
  if (vod > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Quex_Stream_Pause(vod, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Phase("one memory-card handle paused", "one memory-card handle paused", seconds, &summary);
    Quex_Stream_Close(vod);
  } else {
    printf("\nmemory-card handle did not open; paused phase skipped\n");
  }
  Quex_Stream_SetDisplayCallBack(nullptr, 0);
  Quex_Stream_Exit();

  double ff = 0;
  std::map<std::string, double> ff_w;
  const bool ff_ok = FfmpegSteady(cloud.stateDir() + "/relay_clip_alaw.flv", seconds, &ff, &ff_w);
  if (ff_ok) {
    printf("\nffmpeg -re decoding the same clip (start-up excluded): CPU %.1f%% of one core, %.1f wake-ups/s in all\n",
           ff * 100, Total(ff_w));
    for (const auto& [name, v] : ff_w) printf("  %-20s %8.1f wake-ups/s\n", name.c_str(), v);
    printf("ratios live handle / ffmpeg (lower is better): CPU %.2f, wake-ups %.2f\n", ff > 0 ? ours / ff : 0.0,
           Total(ff_w) > 0 ? Total(ours_w) / Total(ff_w) : 0.0);
    char b[160];
    snprintf(b, sizeof b,
             "summary: live handle / ffmpeg -re (start-up excluded), CPU | %.2f (wake-ups %.1f/s vs %.1f/s; lower is "
             "better)",
             ff > 0 ? ours / ff : 0.0, Total(ours_w), Total(ff_w));
    summary.push_back(b);
  } else {
    printf("\nffmpeg -re failed on the clip\n");
  }
  printf("%s\n", bench::LoadLine().c_str());
  for (const std::string& line : summary) printf("%s\n", line.c_str());
  return 0;
}
