// Memory-card playback at 16x: card sessions over the relay of the emulated
// cloud, set to the fastest speed (key frames only), against the decoding
// floor: libavcodec decoding the same clip's key frames in this process with
// the same I420 copy (bench/FloorDecode), in the same run, the two taking
// turns; each side's cheapest of `--reps` runs counts. The floor decodes
// back to back and, as the engine must, at the pace 16x shows the pictures
// (waking for each: cold caches cost a decoder 15-20 % more per picture
// than decoding back to back).
//
// Prints the pictures shown per second (display callbacks), the play
// clock's speed against wall time (from the pictures' time stamps and from
// Quex_Stream_GetCurrentDuration; 16.0 expected), the CPU per picture shown
// of the process and of each thread (with its wake-ups), ours (every thread
// but the bench's own), the floor's CPU per key frame with one thread and
// with the engine's thread count, and the ratios ours/floor and the play
// engine's thread/floor (1.00 = at the floor, lower is better for us), with
// the core count and load average.
//
//   playback16x_bench [--clip-seconds 80] [--size 1280x720] [--fps 25] [--noise 12] [--threads 2] [--reps 3]
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BenchCloud.h"
#include "CloudFixture.h"
#include "FloorDecode.h"
#include "QuellixPullStream/Quex_Stream.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Shown {
  long count = 0;
  long long first_ts = 0, last_ts = 0;
  Clock::time_point first_at, last_at;
};

std::mutex g_m;
std::condition_variable g_cv;
Shown g_shown;

void OnDisplay(long, unsigned char*, long, long, long, long long timestamp, long long) {
  std::lock_guard<std::mutex> l(g_m);
  const auto now = Clock::now();
  if (g_shown.count == 0) {
    g_shown.first_ts = timestamp;
    g_shown.first_at = now;
  }
  ++g_shown.count;
  g_shown.last_ts = timestamp;
  g_shown.last_at = now;
  g_cv.notify_all();
}

Shown Snapshot() {
  std::lock_guard<std::mutex> l(g_m);
  return g_shown;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// One card session: opened, first picture, 16x until the clip runs out,
// closed. What it measured, for the figures.
struct Session {
  long pictures = 0;
  double ts_span = 0, ts_wall = 0, clock_span = 0, clock_wall = 0, window = 0, cpu = 0;
  double sdk_cpu = 0, render_cpu = 0;  // all threads but the bench's; the play engine's (qx_render)
  std::map<std::string, bench::ThreadUse> threads0, threads1;
  std::string harness, load;
};

bool RunSession(int clip_seconds, Session* out, std::string* why) {
  {
    std::lock_guard<std::mutex> l(g_m);
    g_shown = Shown();
  }
  std::string id = "cam-1";
  const int now = int(time(nullptr));
  const long port = Quex_Stream_LocalVod(&id[0], now - 3600, now, 0, 0, nullptr);
  bool first = false;
  if (port > 0) {
    std::unique_lock<std::mutex> l(g_m);
    first = g_cv.wait_for(l, std::chrono::seconds(20), [] { return g_shown.count > 0; });
  }
  if (!first) {
    *why = "the memory-card session showed no picture";
    if (port > 0) Quex_Stream_Close(port);
    return false;
  }
  if (!Quex_Stream_SetSpeed(port, PlaybackSpeed_FAST4)) {
    *why = "Quex_Stream_SetSpeed refused 16x";
    Quex_Stream_Close(port);
    return false;
  }
  // Let the speed change take hold, then measure until the clip runs out
  // (no picture for a second) or for at most the clip's length at 16x plus
  // a margin.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const Shown s0 = Snapshot();
  const long clock0 = Quex_Stream_GetCurrentDuration(port);
  const auto threads0 = bench::ThreadUseByName();
  const double cpu0 = bench::CpuSeconds();
  const auto t0 = Clock::now();
  const auto deadline = t0 + std::chrono::seconds(clip_seconds / 16 + 30);
  long clock1 = clock0;
  Clock::time_point clock1_at = t0;
  long seen = s0.count;
  // The CPU is read with the clock, while pictures come: the second of
  // waiting after the clip's last picture is not counted against them.
  double cpu1 = cpu0;
  auto threads1 = threads0;
  Shown s1 = s0;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const Shown s = Snapshot();
    const auto now_t = Clock::now();
    if (now_t - s.last_at > std::chrono::seconds(1) || now_t > deadline) break;
    if (s.count == seen) continue;  // the clock is read only while pictures come
    seen = s.count;
    clock1 = Quex_Stream_GetCurrentDuration(port);
    clock1_at = now_t;
    cpu1 = bench::CpuSeconds();
    threads1 = bench::ThreadUseByName();
    s1 = Snapshot();
  }
  Quex_Stream_Close(port);
  out->pictures = s1.count - s0.count;
  out->ts_span = double(s1.last_ts - s0.last_ts);
  out->ts_wall = Seconds(s1.last_at - s0.last_at);
  out->clock_span = double(clock1 - clock0);
  out->clock_wall = Seconds(clock1_at - t0);
  out->window = Seconds(clock1_at - t0);
  out->cpu = cpu1 - cpu0;
  out->threads0 = threads0;
  out->threads1 = threads1;
  out->load = bench::LoadLine();
  // The bench's own thread (polling the clock and these figures) is not the
  // SDK's work: "ours" is every other thread's.
  {
    std::ifstream comm("/proc/self/comm");
    std::getline(comm, out->harness);
  }
  for (const auto& [name, use] : threads1) {
    const auto before = threads0.find(name);
    const double used = use.cpu - (before == threads0.end() ? 0 : before->second.cpu);
    if (name != out->harness) out->sdk_cpu += used;
    if (name == "qx_render") out->render_cpu = used;
  }
  if (out->pictures <= 0 || out->window <= 0) {
    *why = "no picture after the switch to 16x  [" + out->load + "]";
    return false;
  }
  return true;
}

void PrintSession(const Session& sn, const std::string& size, int fps, int clip_seconds) {
  const std::string& load = sn.load;
  const long pictures = sn.pictures;
  printf("\n16x memory-card playback over the relay, %s %d fps clip of %d s, key frame every %.2f s\n", size.c_str(),
         fps, clip_seconds, double(std::max(1, fps / 2)) / fps);
  printf("  (the relay sends key frames only at this speed; the SDK decodes and shows each; the cheapest session)\n");
  printf("  measured %.2f s of wall time after the switch to 16x\n", sn.window);
  printf("  pictures shown: %ld, %.1f per second  [%s]\n", pictures, pictures / sn.window, load.c_str());
  if (sn.ts_wall > 0)
    printf("  play clock from picture time stamps: %.2f x wall time (16.0 expected)  [%s]\n",
           sn.ts_span / 1000.0 / sn.ts_wall, load.c_str());
  if (sn.clock_wall > 0)
    printf("  play clock from Quex_Stream_GetCurrentDuration: %.2f x wall time  [%s]\n",
           sn.clock_span / 1000.0 / sn.clock_wall, load.c_str());
  printf("  process CPU: %.1f%% of one core, %.2f ms per picture shown  [%s]\n", sn.cpu / sn.window * 100,
         sn.cpu * 1000 / pictures, load.c_str());
  // Where it went, by thread name (threads that ended meanwhile are missing).
  printf("  by thread, per picture shown: CPU ms, wake-ups\n");
  for (const auto& [name, use] : sn.threads1) {
    const auto before = sn.threads0.find(name);
    const double used = use.cpu - (before == sn.threads0.end() ? 0 : before->second.cpu);
    const long woke = use.wakeups - (before == sn.threads0.end() ? 0 : before->second.wakeups);
    if (used * 1000 / pictures >= 0.005 || woke > 0)
      printf("    %-16s %6.3f  %5.2f%s\n", name.c_str(), used * 1000 / pictures, double(woke) / pictures,
             name == sn.harness ? "  (the bench itself, left out)" : "");
  }
  printf("  ours (the SDK's threads: receiving, decrypting, queueing, the play clock, decoding, the callback): "
         "%.2f ms CPU per picture  [%s]\n", sn.sdk_cpu * 1000 / pictures, load.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  int clip_seconds = 80, fps = 25, noise = 12;
  int engine_threads = 2, reps = 3;
  std::string size = "1280x720";
  for (int i = 1; i + 1 < argc; ++i) {
    if (!strcmp(argv[i], "--threads")) engine_threads = std::clamp(atoi(argv[++i]), 1, 16);
    else if (!strcmp(argv[i], "--reps")) reps = std::clamp(atoi(argv[++i]), 1, 50);
    else
    if (!strcmp(argv[i], "--clip-seconds")) clip_seconds = std::clamp(atoi(argv[++i]), 16, 3600);
    else if (!strcmp(argv[i], "--size")) size = argv[++i];
    else if (!strcmp(argv[i], "--fps")) fps = std::clamp(atoi(argv[++i]), 2, 60);
    else if (!strcmp(argv[i], "--noise")) noise = std::clamp(atoi(argv[++i]), 0, 100);
  }
  signal(SIGPIPE, SIG_IGN);
  Quex_Stream_SetLogLevel(SM_LS_ERROR);

  const std::string model = std::string(R"({
  "iot": {"vodStream": "card"},
  "relay": {"session_limit": 900, "key": "000102030405060708090a0b0c0d0e0f", "iv": "101112131415161718191a1b1c1d1e1f",
            "clips": ["card"], "card_seconds": )") + std::to_string(clip_seconds) + R"(, "card_size": ")" + size +
                            R"(", "card_fps": )" + std::to_string(fps) + R"(, "card_noise": )" +
                            std::to_string(noise) + R"(},
  "devices": [{"iotId": "cam-1", "productKey": "pk", "deviceName": "cam1", "nickName": "Door", "status": 1}]})";

  printf("making the %d s %s %d fps card clip and starting the emulated cloud...\n", clip_seconds, size.c_str(), fps);
  fflush(stdout);
  const auto started = bench::StartSignedIn(model, 900);
  if (!started) return 1;
  qivtest::CloudFixture& cloud = *started;
  Quex_Stream_SetDisplayCallBack(&OnDisplay, 0);

  // The floor: the same clip's key frames decoded in this process, with one
  // thread and with the engine's thread count; the cheapest of its runs,
  // which go before, between and after our sessions, so that a change of the
  // machine's load during the run does not land on one side only.
  const std::string clip = cloud.stateDir() + "/relay_clip_card_" + size + "_" + std::to_string(fps) + "fps_" +
                           std::to_string(clip_seconds) + "s_n" + std::to_string(noise) + ".flv";
  std::vector<std::vector<uint8_t>> keys;
  std::vector<uint8_t> extradata;
  bool hevc = false;
  std::string error;
  if (!bench::ReadVideoPackets(clip, true, &keys, &extradata, &hevc, &error) || keys.empty()) {
    printf("  floor: %s\n", error.empty() ? "no key frames" : error.c_str());
    return 1;
  }
  std::vector<int> thread_counts = {1};
  if (engine_threads != 1) thread_counts.push_back(engine_threads);
  // Back to back, and at the pace 16x shows the key frames (the clip's
  // key-frame interval over 16), as the engine decodes them.
  const double pace = double(clip_seconds) / double(keys.size()) / 16.0;
  double floor_pp[2] = {1e9, 1e9}, paced_pp[2] = {1e9, 1e9};
  const auto runFloor = [&] {
    for (size_t k = 0; k < thread_counts.size(); ++k) {
      const bench::FloorRun f = bench::FloorDecode(hevc, keys, extradata, thread_counts[k]);
      if (f.ok && f.pictures > 0) floor_pp[k] = std::min(floor_pp[k], f.cpu / f.pictures);
      const bench::FloorRun g = bench::FloorDecode(hevc, keys, extradata, thread_counts[k], pace);
      if (g.ok && g.pictures > 0) paced_pp[k] = std::min(paced_pp[k], g.cpu / g.pictures);
    }
  };

  // Ours: `reps` card sessions, taking turns with the floor's runs; the
  // session with the least CPU per picture counts, as the floor's cheapest
  // run does (load on the machine only adds time).
  runFloor();
  Session best;
  bool have = false;
  for (int rep = 0; rep < reps; ++rep) {
    Session sn;
    std::string why;
    if (!RunSession(clip_seconds, &sn, &why)) {
      fprintf(stderr, "%s\n", why.c_str());
      return 1;
    }
    printf("  session %d: %ld pictures, ours %.2f ms CPU per picture, the play engine's thread %.2f  [%s]\n", rep + 1,
           sn.pictures, sn.sdk_cpu * 1000 / sn.pictures, sn.render_cpu * 1000 / sn.pictures, sn.load.c_str());
    fflush(stdout);
    if (!have || sn.sdk_cpu / sn.pictures < best.sdk_cpu / best.pictures) best = sn;
    have = true;
    runFloor();
  }
  Quex_Stream_SetDisplayCallBack(nullptr, 0);
  Quex_Stream_Exit();
  PrintSession(best, size, fps, clip_seconds);
  const double ours_pp = best.sdk_cpu / best.pictures;
  const double engine_pp = best.render_cpu / best.pictures;
  const std::string load2 = bench::LoadLine();
  for (size_t k = 0; k < thread_counts.size(); ++k) {
    if (floor_pp[k] >= 1e9 || paced_pp[k] >= 1e9) {
      printf("  floor with %d thread(s) decoded nothing\n", thread_counts[k]);
      return 1;
    }
    printf("  floor (libavcodec in-process, the clip's %zu key frames, I420 copy, %d thread%s), back to back: %.2f ms "
           "CPU per picture; ratio ours/floor %.2f, the play engine's thread alone/floor %.2f (lower is better)  "
           "[%s]\n",
           keys.size(), thread_counts[k], thread_counts[k] == 1 ? "" : "s", floor_pp[k] * 1000,
           ours_pp / floor_pp[k], engine_pp / floor_pp[k], load2.c_str());
    printf("  the same floor at 16x's pace (a key frame every %.1f ms): %.2f ms CPU per picture; ratio ours/floor "
           "%.2f, the play engine's thread alone/floor %.2f (lower is better)\n",
           pace * 1000, paced_pp[k] * 1000, ours_pp / paced_pp[k], engine_pp / paced_pp[k]);
  }
  const size_t same = thread_counts.size() - 1;  // the engine's thread count
  for (const bool paced : {true, false}) {
    const double* fl = paced ? paced_pp : floor_pp;
    const char* how = paced ? "floor at the same pace" : "floor back to back";
    for (size_t k = 0; k < thread_counts.size(); ++k)
      printf("summary: 16x playback %s, ours/%s CPU per picture, %d thread%s%s | %.2f (lower is better)\n",
             size.c_str(), how, thread_counts[k], thread_counts[k] == 1 ? "" : "s",
             k == same ? " (the engine's count)" : "", ours_pp / fl[k]);
    printf("summary: 16x playback %s, the play engine's thread (qx_render)/%s CPU per picture, %d thread%s (the "
           "engine's count) | %.2f (lower is better)\n",
           size.c_str(), how, thread_counts[same], thread_counts[same] == 1 ? "" : "s", engine_pp / fl[same]);
  }
  return 0;
}
