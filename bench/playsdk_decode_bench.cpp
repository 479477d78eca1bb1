// Decode benchmark of the playback engine against the ffmpeg program.
//
// Makes 720p and 1080p H.264 and HEVC streams with ffmpeg, decodes each through
// a play handle (decode, I420 copy, display callback) with 1 and 2 decoder
// threads and through `ffmpeg -threads N -i X -f null -` (decoding only), and
// prints frames/s, CPU seconds per frame and the time ratio.
// Then feeds 9 live 720p handles at real time and prints CPU and RSS per handle.
//
//   playsdk_decode_bench [--frames N] [--live-seconds S] [--keep DIR]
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

// Hands one access unit to a play handle from a copy of its bytes.
void inputAu(long h, const AccessUnit& au, bool h265, int64_t ts, bool direct) {
  std::vector<unsigned char> b = au.bytes;
  FRAME_INFO fi{};
  fi.pBuf = b.data();
  fi.size = static_cast<int32_t>(b.size());
  fi.bVideo = true;
  fi.bKeyFrame = au.key;
  fi.encType = h265 ? EncTypeH265 : EncTypeH264;
  fi.timeStamp = ts;
  Quex_Play_InputFrame(h, &fi, direct);
}

std::atomic<long> g_pictures{0};
void onPicture(long, unsigned char*, long, long, long, long, int64_t) { g_pictures++; }

struct Result {
  double wall = 0, cpu = 0;
  long pictures = 0;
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
  Quex_Play_CloseStream(h);
  return r;
}

void liveNine(const std::vector<AccessUnit>& aus, double seconds) {
  ffmpegH264VideoDecoder::SetSoftwareThreads(2);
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
  int frames = 150;
  double live_seconds = 6;
  std::string keep;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!strcmp(argv[i], "--frames")) frames = atoi(argv[i + 1]);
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
  printf("%-11s %3s  %12s %12s  %12s %12s  %10s %10s\n", "stream", "thr", "engine fps", "engine cpu/f",
         "ffmpeg fps", "ffmpeg cpu/f", "time ratio", "cpu ratio");
  double worst = 0;
  for (const Spec& sp : specs) {
    const std::string file = dir + "/" + sp.name + (sp.h265 ? ".hevc" : ".h264");
    std::string enc = sp.h265 ? "-c:v libx265 -preset veryfast -x265-params bframes=0:keyint=50:log-level=none -f hevc"
                              : "-c:v libx264 -preset veryfast -bf 0 -g 50 -f h264";
    double w, c;
    const std::string make = "ffmpeg -v error -y -f lavfi -i testsrc2=size=" + std::string(sp.size) +
                             ":rate=25 -frames:v " + std::to_string(frames) + " -pix_fmt yuv420p " + enc + " '" +
                             file + "'";
    if (!runTimed(make, &w, &c)) {
      fprintf(stderr, "could not make %s\n", file.c_str());
      return 1;
    }
    std::vector<AccessUnit> aus = playtest::splitAnnexB(playtest::readBytes(file), sp.h265);
    if (!strcmp(sp.name, "720p_h264")) live_stream = aus;
    for (int threads : {1, 2}) {
      // Best of three on each side: other load on the machine only adds time.
      Result e = engineDecode(aus, sp.h265, threads);
      for (int rep = 1; rep < 3; ++rep) {
        Result r = engineDecode(aus, sp.h265, threads);
        if (r.wall < e.wall) e = r;
      }
      // ffmpeg decodes only (the null muxer takes the frames as they are);
      // its start-up and stream probing are measured with one frame and taken
      // off, so that the ffmpeg side counts decoding alone.
      double fw = 0, fc = 0, ow = 0, oc = 0;
      const std::string ff = "ffmpeg -v error -threads " + std::to_string(threads) + " -i '" + file + "' -f null -";
      const std::string one =
          "ffmpeg -v error -threads " + std::to_string(threads) + " -i '" + file + "' -frames:v 1 -f null -";
      fw = ow = 1e9;
      for (int rep = 0; rep < 3; ++rep) {
        double w1, c1, w2, c2;
        if (!runTimed(ff, &w1, &c1) || !runTimed(one, &w2, &c2)) {
          fprintf(stderr, "ffmpeg failed: %s\n", ff.c_str());
          return 1;
        }
        if (w1 < fw) {
          fw = w1;
          fc = c1;
        }
        if (w2 < ow) {
          ow = w2;
          oc = c2;
        }
      }
      const double n = static_cast<double>(aus.size());
      const double net_w = std::max(fw - ow, 1e-6) / (n - 1), net_c = std::max(fc - oc, 1e-6) / (n - 1);
      const double ew = e.wall / n, ec = e.cpu / n;
      const double ratio = ew / net_w;
      worst = std::max(worst, ratio);
      printf("%-11s %3d  %12.1f %12.5f  %12.1f %12.5f  %10.3f %10.3f   (%ld pictures; ffmpeg with start-up %.1f fps)\n",
             sp.name, threads, 1 / ew, ec, 1 / net_w, net_c, ratio, ec / net_c, e.pictures, n / fw);
    }
  }
  printf("worst engine/ffmpeg time ratio: %.3f (target <= 1.10)\n", worst);
  liveNine(live_stream, live_seconds);
  if (keep.empty()) {
    std::string rm = "rm -rf '" + dir + "'";
    if (system(rm.c_str()) != 0) fprintf(stderr, "could not remove %s\n", dir.c_str());
  }
  return 0;
}
