// Decode benchmark of the playback engine against the decoding floor.
//
// Makes 720p and 1080p H.264 and HEVC streams with ffmpeg (test pattern) and
// decodes each, in the same run and interleaved so that all sides see the
// same load:
//   - through a play handle (decode, I420 copy, display callback), with one
//     decoder thread and with the engine's thread count;
//   - the floor: libavcodec decoding the same packets in this process with
//     the same I420 copy, with the same thread counts (bench/FloorDecode);
//   - `ffmpeg -threads 1 -benchmark -i X -f null -`: its own utime+stime of
//     the decoding loop (options, probing and opening excluded), and the CPU
//     of a run over the stream twice minus a run over it once (start-up
//     cancels out).
// Prints CPU milliseconds per picture and the ratios engine/floor and
// engine/ffmpeg: 1.00 = as cheap as the peer; lower is better for us.
// Then feeds 9 live 720p handles at real time and prints CPU and RSS per handle.
//
//   playsdk_decode_bench [--frames N] [--reps N] [--threads N] [--live-seconds S] [--keep DIR]
//                        [--only STREAM] [--side engine|floor] [--no-ffmpeg]
// --only, --side and --no-ffmpeg narrow a run down for a profiler (one
// stream, one side); their ratios are then meaningless.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "AnnexBSplit.h"
#include "FloorDecode.h"
#include "QuellixPlaysdk/Quex_Play.h"
#include "QuellixPlaysdk/decode/ffmpegH264VideoDecoder.h"

using playtest::AccessUnit;

namespace {

double cpuSeconds(const rusage& r) {
  return r.ru_utime.tv_sec + r.ru_stime.tv_sec + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}
double selfCpu() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return cpuSeconds(r);
}
double wallNow() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
long rssKb() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return atol(line.c_str() + 6);
  return 0;
}
std::string loadLine() {
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  char buf[96];
  snprintf(buf, sizeof buf, "cores: %u, load average: %.2f %.2f %.2f", std::thread::hardware_concurrency(), load[0],
           load[1], load[2]);
  return buf;
}

// Runs a command line through /bin/sh; returns wall and CPU seconds of the child.
bool runTimed(const std::string& cmd, double* wall, double* cpu) {
  const double t0 = wallNow();
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage ru{};
  if (wait4(pid, &status, 0, &ru) < 0) return false;
  *wall = wallNow() - t0;
  *cpu = cpuSeconds(ru);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Hands one access unit to a play handle. The engine only reads the bytes
// (it copies what it keeps), so they are handed as they lie, as the floor's
// packets are: no copy of the harness is counted on the engine's side.
void inputAu(long h, const AccessUnit& au, bool h265, int64_t ts, bool direct) {
  FRAME_INFO fi{};
  fi.pBuf = const_cast<unsigned char*>(au.bytes.data());
  fi.size = static_cast<int32_t>(au.bytes.size());
  fi.bVideo = true;
  fi.bKeyFrame = au.key;
  fi.encType = h265 ? EncTypeH265 : EncTypeH264;
  fi.timeStamp = ts;
  Quex_Play_InputFrame(h, &fi, direct);
}

std::atomic<long> g_pictures{0};
void onPicture(long, unsigned char*, long, long, long, long, int64_t) { g_pictures++; }

struct Result {
  double wall = 1e9, cpu = 1e9;
  long pictures = 0;
  bool ok = false;
  // Keeps the cheaper of two runs: other load on the machine only adds time.
  void best(const Result& r) {
    if (!r.ok) return;
    if (!ok || r.cpu < cpu) cpu = r.cpu, pictures = r.pictures;
    wall = std::min(wall, r.wall);
    ok = true;
  }
};

Result engineDecode(const std::vector<AccessUnit>& aus, bool h265, int threads) {
  ffmpegH264VideoDecoder::SetSoftwareThreads(threads);
  long h = Quex_Play_OpenStream(STREAME_FILE, nullptr);
  g_pictures = 0;
  const double c0 = selfCpu(), t0 = wallNow();
  int64_t ts = 1000;
  for (const AccessUnit& au : aus) inputAu(h, au, h265, ts += 40, true);
  Result r;
  r.wall = wallNow() - t0;
  r.cpu = selfCpu() - c0;
  r.pictures = g_pictures.load();
  r.ok = r.pictures > 0;
  Quex_Play_CloseStream(h);
  return r;
}

Result floorDecode(const std::vector<std::vector<uint8_t>>& packets, bool h265, int threads) {
  const bench::FloorRun f = bench::FloorDecode(h265, packets, {}, threads);
  Result r;
  r.ok = f.ok && f.pictures > 0;
  r.wall = f.wall;
  r.cpu = f.cpu;
  r.pictures = f.pictures;
  if (!f.ok) fprintf(stderr, "floor: %s\n", f.error.c_str());
  return r;
}

// ffmpeg's own -benchmark figure: utime+stime of its decoding loop.
bool ffmpegBenchmark(const std::string& file, const std::string& log, double* cpu) {
  double w, c;
  const std::string cmd = "ffmpeg -hide_banner -nostdin -nostats -v info -benchmark -threads 1 -i '" + file +
                          "' -f null - 2>'" + log + "'";
  if (!runTimed(cmd, &w, &c)) return false;
  std::ifstream f(log);
  std::string line;
  while (std::getline(f, line)) {
    const auto at = line.find("bench: utime=");
    double u = 0, s = 0;
    if (at != std::string::npos && sscanf(line.c_str() + at, "bench: utime=%lfs stime=%lfs", &u, &s) == 2) {
      *cpu = u + s;
      return true;
    }
  }
  return false;
}

void liveNine(const std::vector<AccessUnit>& aus, double seconds) {
  const long rss0 = rssKb();
  std::vector<long> handles;
  for (int i = 0; i < 9; ++i) handles.push_back(Quex_Play_OpenStream(STREAME_REALTIME, nullptr));
  g_pictures = 0;
  const double c0 = selfCpu(), t0 = wallNow();
  std::vector<std::thread> feeders;
  for (long h : handles) {
    feeders.emplace_back([h, &aus, seconds, t0] {
      int64_t ts = 1000;
      size_t i = 0;
      auto next = std::chrono::steady_clock::now();
      while (wallNow() - t0 < seconds) {
        inputAu(h, aus[i % aus.size()], false, ts += 40, false);
        ++i;
        next += std::chrono::milliseconds(40);
        std::this_thread::sleep_until(next);
      }
    });
  }
  for (auto& f : feeders) f.join();
  const double wall = wallNow() - t0, cpu = selfCpu() - c0;
  const long rss1 = rssKb();
  for (long h : handles) Quex_Play_CloseStream(h);
  printf("\n9 live 720p H.264 handles at 25 fps for %.1f s: %ld pictures\n", wall, g_pictures.load());
  printf("  total CPU %.2f s (%.0f%% of one core), per handle %.3f CPU s per second\n", cpu, 100.0 * cpu / wall,
         cpu / wall / 9);
  printf("  RSS %ld kB -> %ld kB, %.0f kB per handle\n", rss0, rss1, (rss1 - rss0) / 9.0);
}

}  // namespace

int main(int argc, char** argv) {
  int frames = 200, reps = 3, engine_threads = 2;
  double live_seconds = 6;
  std::string keep, only, side;
  bool with_ffmpeg = true;
  for (int i = 1; i < argc; ++i)
    if (!strcmp(argv[i], "--no-ffmpeg")) with_ffmpeg = false;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!strcmp(argv[i], "--no-ffmpeg")) {
      --i;
      continue;
    }
    if (!strcmp(argv[i], "--only")) only = argv[i + 1];
    if (!strcmp(argv[i], "--side")) side = argv[i + 1];
    if (!strcmp(argv[i], "--frames")) frames = std::clamp(atoi(argv[i + 1]), 10, 5000);
    if (!strcmp(argv[i], "--reps")) reps = std::clamp(atoi(argv[i + 1]), 1, 50);
    if (!strcmp(argv[i], "--threads")) engine_threads = std::clamp(atoi(argv[i + 1]), 1, 16);
    if (!strcmp(argv[i], "--live-seconds")) live_seconds = atof(argv[i + 1]);
    if (!strcmp(argv[i], "--keep")) keep = argv[i + 1];
  }
  std::string dir = keep;
  if (dir.empty()) {
    char tmpl[] = "/tmp/playsdk_bench_XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    dir = tmpl;
  } else {
    mkdir(dir.c_str(), 0700);
  }
  Quex_Play_SetLogLevel(PLAY_LS_ERROR);
  Quex_Play_SetDecType(PLAY_DEC_FORCE_SOFTWARE);
  Quex_Play_SetDisplayCallBack(&onPicture, 0);

  struct Spec {
    const char* name;
    const char* size;
    bool h265;
  } specs[] = {{"720p_h264", "1280x720", false},
               {"1080p_h264", "1920x1080", false},
               {"720p_hevc", "1280x720", true},
               {"1080p_hevc", "1920x1080", true}};
  std::vector<AccessUnit> live_stream;
  printf("decoding %d pictures a stream, cheapest of %d runs a side, interleaved  [%s]\n", frames, reps,
         loadLine().c_str());
  printf("CPU ms per picture; ratios: ours/peer, 1.00 = as cheap as the peer, lower is better for us\n");
  printf("%-11s %3s  %9s %9s %11s  %9s %9s  %12s %12s\n", "stream", "thr", "engine", "floor", "engine/floor",
         "ffmpeg-b", "ffmpeg-2N", "eng/ffmpeg-b", "eng/ffmpeg-2N");
  std::vector<std::string> summary;
  for (const Spec& sp : specs) {
    if (!only.empty() && only != sp.name && strcmp(sp.name, "720p_h264")) continue;
    const std::string file = dir + "/" + sp.name + (sp.h265 ? ".hevc" : ".h264");
    const std::string twice = dir + "/" + sp.name + "_twice" + (sp.h265 ? ".hevc" : ".h264");
    std::string enc = sp.h265 ? "-c:v libx265 -preset veryfast -x265-params bframes=0:keyint=50:log-level=none -f hevc"
                              : "-c:v libx264 -preset veryfast -bf 0 -g 50 -f h264";
    double w, c;
    const std::string make = "ffmpeg -v error -y -f lavfi -i testsrc2=size=" + std::string(sp.size) +
                             ":rate=25 -frames:v " + std::to_string(frames) + " -pix_fmt yuv420p " + enc + " '" +
                             file + "' && cat '" + file + "' '" + file + "' > '" + twice + "'";
    if (!runTimed(make, &w, &c)) {
      fprintf(stderr, "could not make %s\n", file.c_str());
      return 1;
    }
    std::vector<AccessUnit> aus = playtest::splitAnnexB(playtest::readBytes(file), sp.h265);
    std::vector<std::vector<uint8_t>> packets;
    for (const AccessUnit& au : aus) packets.push_back(au.bytes);
    if (!strcmp(sp.name, "720p_h264")) live_stream = aus;
    if (!only.empty() && only != sp.name) continue;
    const double n = static_cast<double>(aus.size());

    // ffmpeg -threads 1, two ways of leaving its start-up out.
    double ff_bench = 1e9, ff_once = 1e9, ff_twice = 1e9;
    const std::string log = dir + "/ffmpeg.log";
    const std::string once_cmd = "ffmpeg -v error -nostdin -threads 1 -i '" + file + "' -f null -";
    const std::string twice_cmd = "ffmpeg -v error -nostdin -threads 1 -i '" + twice + "' -f null -";
    std::vector<int> thread_counts = {1};
    if (engine_threads != 1) thread_counts.push_back(engine_threads);
    Result eng[2], flo[2];
    // One untimed run of each side first: the engine's decoder is opened
    // (later handles take it over, as the program's do) and both sides' picture
    // memory is touched once, as the floor's decoder is opened before its clock
    // starts. Then the sides take turns at going first, so that neither always
    // runs just after ffmpeg's processes or just after the other side.
    for (size_t k = 0; k < thread_counts.size(); ++k) {
      if (side != "floor") engineDecode(aus, sp.h265, thread_counts[k]);
      if (side != "engine") floorDecode(packets, sp.h265, thread_counts[k]);
    }
    for (int rep = 0; rep < reps; ++rep) {
      for (size_t k = 0; k < thread_counts.size(); ++k) {
        const bool engine_first = (rep + int(k)) % 2 == 0;
        if (!engine_first && side != "engine") flo[k].best(floorDecode(packets, sp.h265, thread_counts[k]));
        if (side != "floor") eng[k].best(engineDecode(aus, sp.h265, thread_counts[k]));
        if (engine_first && side != "engine") flo[k].best(floorDecode(packets, sp.h265, thread_counts[k]));
      }
      if (!with_ffmpeg) continue;
      double b = 0, w1, c1, w2, c2;
      if (ffmpegBenchmark(file, log, &b)) ff_bench = std::min(ff_bench, b);
      if (runTimed(once_cmd, &w1, &c1) && runTimed(twice_cmd, &w2, &c2)) {
        ff_once = std::min(ff_once, c1);
        ff_twice = std::min(ff_twice, c2);
      }
    }
    const double ffb = ff_bench < 1e9 ? ff_bench / n : 0;
    const double ff2 = ff_twice < 1e9 && ff_once < 1e9 ? std::max(ff_twice - ff_once, 1e-6) / n : 0;
    for (size_t k = 0; k < thread_counts.size(); ++k) {
      if (!eng[k].ok || !flo[k].ok) {
        if (eng[k].ok != flo[k].ok && !side.empty()) {
          const Result& one_side = eng[k].ok ? eng[k] : flo[k];
          printf("%-11s %3d  %s only: %.3f ms CPU per picture (%ld pictures)\n", sp.name, thread_counts[k],
                 eng[k].ok ? "engine" : "floor", one_side.cpu / one_side.pictures * 1000, one_side.pictures);
        } else {
          printf("%-11s %3d  engine or floor decoded nothing\n", sp.name, thread_counts[k]);
        }
        continue;
      }
      const double e = eng[k].cpu / eng[k].pictures, f = flo[k].cpu / flo[k].pictures;
      const bool one = thread_counts[k] == 1;
      char ffcols[96] = "";
      if (one)
        snprintf(ffcols, sizeof ffcols, "%9.3f %9.3f  %12.2f %12.2f", ffb * 1000, ff2 * 1000, ffb > 0 ? e / ffb : 0,
                 ff2 > 0 ? e / ff2 : 0);
      printf("%-11s %3d  %9.3f %9.3f %11.2f   %s   (%ld/%ld pictures; wall ratio %.2f)\n", sp.name, thread_counts[k],
             e * 1000, f * 1000, e / f, ffcols, eng[k].pictures, flo[k].pictures,
             (eng[k].wall / eng[k].pictures) / (flo[k].wall / flo[k].pictures));
      char s[160];
      snprintf(s, sizeof s, "summary: decode %s, engine/floor CPU per picture, %d thread%s | %.2f (lower is better)",
               sp.name, thread_counts[k], one ? "" : "s", e / f);
      summary.push_back(s);
      if (one && ffb > 0) {
        snprintf(s, sizeof s,
                 "summary: decode %s, engine/ffmpeg -threads 1 -benchmark CPU per picture | %.2f (lower is better)",
                 sp.name, e / ffb);
        summary.push_back(s);
      }
    }
    fflush(stdout);
  }
  printf("(engine: play handle, decode + I420 copy + display callback; floor: libavcodec in-process, same packets,\n"
         " same I420 copy, slice threads as the engine; ffmpeg-b: ffmpeg's -benchmark utime+stime of its decoding\n"
         " loop; ffmpeg-2N: CPU of a run over the stream twice minus a run over it once; ffmpeg makes no copy)\n");
  printf("  [%s]\n", loadLine().c_str());
  for (const std::string& s : summary) printf("%s\n", s.c_str());
  ffmpegH264VideoDecoder::SetSoftwareThreads(engine_threads);
  liveNine(live_stream, live_seconds);
  if (keep.empty()) {
    std::string rm = "rm -rf '" + dir + "'";
    if (system(rm.c_str()) != 0) fprintf(stderr, "could not remove %s\n", dir.c_str());
  }
  return 0;
}
