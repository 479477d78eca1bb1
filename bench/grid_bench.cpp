// Live views in one window: nine (and one) live sessions over the relay of
// the emulated cloud, each drawn by a CMyViewerGl view of a 3x3 (1x1) grid,
// against as many `ffmpeg -re -i <same clip> -f null -` processes in the
// same run. Needs an X server with GL (run it under Xvfb).
//
// For each stream (camera-like test pattern with noise, made by ffmpeg in
// the relay) and for one and for nine cameras it prints the process CPU (per
// cent of one core), the resident memory per camera, the pictures shown and
// decoded per camera and the frames dropped (decoded but never drawn), then
// the total CPU of the ffmpeg processes and the ratio, with the core count
// and load average.
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" grid_bench [--seconds 20] [--clip-seconds 10]
//       [--streams 1280x720@25,1920x1080@20] [--noise 12]
//
// Each stream runs in a child process of its own (a fresh emulated cloud
// and a fresh SDK), so that one stream's memory does not count for the next.
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGridLayout>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchCloud.h"
#include "CloudFixture.h"
#include "QuellixPullStream/Quex_Stream.h"
#include "camera/CMyViewerGl.h"

namespace {

// A view that counts the new pictures it actually drew.
class CountingView : public CMyViewerGl {
 public:
  explicit CountingView(QWidget* parent) : CMyViewerGl(0, parent) {}
  void offer(long port) {
    fresh_ = true;
    showImage(port);
  }
  long shown = 0;

 protected:
  void paintGL() override {
    const bool fresh = fresh_;
    fresh_ = false;
    CMyViewerGl::paintGL();
    if (fresh && isGetBuffer()) ++shown;
  }

 private:
  bool fresh_ = false;
};

// Display callbacks: counted per port, and passed on to the port's view on
// the GUI thread.
std::mutex g_m;
std::map<long, long> g_decoded;
std::map<long, CountingView*> g_views;

void OnDisplay(long port, unsigned char*, long, long, long, long long, long long) {
  std::lock_guard<std::mutex> l(g_m);
  ++g_decoded[port];
  auto it = g_views.find(port);
  if (it == g_views.end()) return;
  CountingView* view = it->second;
  QMetaObject::invokeMethod(view, [view, port] { view->offer(port); }, Qt::QueuedConnection);
}

long Decoded(long port) {
  std::lock_guard<std::mutex> l(g_m);
  auto it = g_decoded.find(port);
  return it == g_decoded.end() ? 0 : it->second;
}

void RunEvents(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// Total CPU share of one core of `n` ffmpeg -re processes decoding the clip
// for `seconds`; -1 when one failed.
double FfmpegCpu(const std::string& clip, int n, int seconds) {
  std::vector<pid_t> pids;
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      const std::string t = std::to_string(seconds);
      execlp("ffmpeg", "ffmpeg", "-nostdin", "-v", "quiet", "-re", "-stream_loop", "-1", "-i", clip.c_str(), "-t",
             t.c_str(), "-f", "null", "-", static_cast<char*>(nullptr));
      _exit(127);
    }
    pids.push_back(pid);
  }
  double cpu = 0;
  bool ok = true;
  for (pid_t pid : pids) {
    int status = 0;
    rusage u{};
    wait4(pid, &status, 0, &u);
    cpu += u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return ok ? cpu / wall : -1;
}

// CPU seconds so far of this process's threads, by kind: the SDK's threads
// (named "qx_..."), the software GL's ("llvmpipe..."), and the rest (the GUI
// thread drawing and the benchmark's own). Threads gone since are not counted.
struct ThreadCpu {
  double sdk = 0, gl = 0, rest = 0;
};

ThreadCpu ThreadCpuSeconds() {
  ThreadCpu out;
  const double tick = double(sysconf(_SC_CLK_TCK));
  DIR* d = opendir("/proc/self/task");
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    if (atoi(e->d_name) <= 0) continue;
    std::ifstream f(std::string("/proc/self/task/") + e->d_name + "/stat");
    std::string line;
    std::getline(f, line);
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string name = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 14) utime = atof(field.c_str());
      if (i == 15) stime = atof(field.c_str());
    }
    const double secs = (utime + stime) / tick;
    if (name.rfind("qx_", 0) == 0) out.sdk += secs;
    else if (name.rfind("llvmpipe", 0) == 0) out.gl += secs;
    else out.rest += secs;
  }
  closedir(d);
  return out;
}

struct Stream {
  std::string size;
  int fps = 25;
};

// One row: n cameras in an n-tile grid for `seconds`. Returns false when a
// session did not show its first picture.
bool Row(const Stream& st, int n, int seconds, const std::string& clip) {
  const int side = n == 1 ? 1 : 3;
  QWidget window;
  window.setWindowTitle(QStringLiteral("grid_bench"));
  auto* grid = new QGridLayout(&window);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(2);
  std::vector<CountingView*> views;
  for (int i = 0; i < side * side; ++i) {
    auto* v = new CountingView(&window);
    grid->addWidget(v, i / side, i % side);
    views.push_back(v);
  }
  window.resize(1920, 1080);
  window.show();
  RunEvents(500);  // the window is mapped and the GL contexts made
  const double rss0 = bench::RssMiB();

  std::vector<long> ports;
  for (int i = 0; i < n; ++i) {
    std::string id = "cam-" + std::to_string(i + 1);
    const long port = Quex_Stream_RealPlay(&id[0], 0, nullptr);
    if (port <= 0) {
      fprintf(stderr, "live view of %s did not open\n", id.c_str());
      for (long p : ports) Quex_Stream_Close(p);
      return false;
    }
    {
      std::lock_guard<std::mutex> l(g_m);
      g_views[port] = views[i];
    }
    ports.push_back(port);
  }
  // Wait for every first picture, then let the streams settle.
  QElapsedTimer waited;
  waited.start();
  auto all_shown = [&] {
    return std::all_of(ports.begin(), ports.end(), [](long p) { return Decoded(p) > 0; });
  };
  while (!all_shown() && waited.elapsed() < 30000) RunEvents(50);
  const bool ok = all_shown();
  if (ok) {
    RunEvents(1000);
    std::vector<long> dec0, shown0;
    for (int i = 0; i < n; ++i) {
      dec0.push_back(Decoded(ports[i]));
      shown0.push_back(views[i]->shown);
    }
    const double cpu0 = bench::CpuSeconds();
    const ThreadCpu threads0 = ThreadCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    RunEvents(seconds * 1000);
    const double secs = wall.elapsed() / 1000.0;
    const double cpu = (bench::CpuSeconds() - cpu0) / secs;
    const ThreadCpu threads1 = ThreadCpuSeconds();
    const double rss = bench::RssMiB();
    std::ostringstream per;
    long shown_sum = 0, dec_sum = 0;
    for (int i = 0; i < n; ++i) {
      const long d = Decoded(ports[i]) - dec0[i];
      const long s = views[i]->shown - shown0[i];
      shown_sum += s;
      dec_sum += d;
      char buf[96];
      snprintf(buf, sizeof buf, "%s%ld/%ld", i ? " " : "", s, d);
      per << buf;
    }
    const std::string load = bench::LoadLine();
    printf("\n%s at %d fps, %d camera%s, %.1f s:\n", st.size.c_str(), st.fps, n, n == 1 ? "" : "s", secs);
    printf("  process CPU: %.1f%% of one core  [%s]\n", cpu * 100, load.c_str());
    printf("    of which SDK threads %.1f%%, software GL threads %.1f%%, GUI thread and the rest %.1f%%\n",
           (threads1.sdk - threads0.sdk) / secs * 100, (threads1.gl - threads0.gl) / secs * 100,
           (threads1.rest - threads0.rest) / secs * 100);
    printf("  RSS: %.1f MiB, %.1f MiB per camera over the empty window (%.1f MiB)  [%s]\n", rss, (rss - rss0) / n,
           rss0, load.c_str());
    printf("  pictures shown/decoded per camera: %s\n", per.str().c_str());
    printf("  per camera: %.1f shown a second of %d sent, %ld frames dropped in all (%.1f%% of decoded)  [%s]\n",
           shown_sum / secs / n, st.fps, dec_sum - shown_sum, dec_sum ? 100.0 * (dec_sum - shown_sum) / dec_sum : 0.0,
           load.c_str());
    fflush(stdout);
    for (long p : ports) Quex_Stream_Close(p);
    {
      std::lock_guard<std::mutex> l(g_m);
      g_views.clear();
    }
    const double ff = FfmpegCpu(clip, n, seconds);
    const std::string load2 = bench::LoadLine();
    if (ff > 0) {
      printf("  %d x ffmpeg -re -i <same clip> -f null -: CPU %.1f%% of one core  [%s]\n", n, ff * 100, load2.c_str());
      printf("  ratio CPU sdk+GL / ffmpeg: %.2f, SDK threads alone / ffmpeg: %.2f  [%s]\n", cpu / ff,
             (threads1.sdk - threads0.sdk) / secs / ff, load2.c_str());
    } else {
      printf("  ffmpeg failed on %s\n", clip.c_str());
    }
  } else {
    fprintf(stderr, "not every live view showed a picture within 30 s\n");
    for (long p : ports) Quex_Stream_Close(p);
    std::lock_guard<std::mutex> l(g_m);
    g_views.clear();
  }
  RunEvents(200);  // queued pictures of closed ports are dropped with their views
  return ok;
}

int Child(int argc, char** argv, const Stream& st, int seconds, int clip_seconds, int noise) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "xcb");
  QApplication app(argc, argv);
  signal(SIGPIPE, SIG_IGN);
  Quex_Stream_SetLogLevel(SM_LS_ERROR);

  std::string devices;
  for (int i = 1; i <= 9; ++i)
    devices += std::string(i > 1 ? "," : "") + R"({"iotId": "cam-)" + std::to_string(i) +
               R"(", "productKey": "pk", "deviceName": "cam)" + std::to_string(i) + R"(", "nickName": "Cam )" +
               std::to_string(i) + R"(", "status": 1})";
  const std::string model =
      std::string(R"({"iot": {"relayStream": "encloop"},
  "relay": {"session_limit": 900, "key": "000102030405060708090a0b0c0d0e0f", "iv": "101112131415161718191a1b1c1d1e1f",
            "clips": ["live"], "live_seconds": )") +
      std::to_string(clip_seconds) + R"(, "live_size": ")" + st.size + R"(", "live_fps": )" +
      std::to_string(st.fps) + R"(, "live_noise": )" + std::to_string(noise) + R"(},
  "devices": [)" + devices + "]}";

  printf("\nmaking the %d s %s %d fps clip and starting the emulated cloud...\n", clip_seconds, st.size.c_str(),
         st.fps);
  fflush(stdout);
  const auto started = bench::StartSignedIn(model, 900);
  if (!started) return 1;
  qivtest::CloudFixture& cloud = *started;
  Quex_Stream_SetDisplayCallBack(&OnDisplay, 0);
  const std::string clip = cloud.stateDir() + "/relay_clip_live_" + st.size + "_" + std::to_string(st.fps) + "fps_" +
                           std::to_string(clip_seconds) + "s_n" + std::to_string(noise) + ".flv";
  bool ok = Row(st, 1, seconds, clip);
  ok = Row(st, 9, seconds, clip) && ok;
  Quex_Stream_SetDisplayCallBack(nullptr, 0);
  Quex_Stream_Exit();
  return ok ? 0 : 1;
}

bool ParseStream(const std::string& s, Stream* out) {
  const auto at = s.find('@');
  const auto x = s.find('x');
  if (at == std::string::npos || x == std::string::npos || x > at) return false;
  const int w = atoi(s.substr(0, x).c_str());
  const int h = atoi(s.substr(x + 1, at - x - 1).c_str());
  const int fps = atoi(s.c_str() + at + 1);
  if (w < 16 || h < 16 || w > 3840 || h > 2160 || fps < 1 || fps > 60) return false;
  out->size = std::to_string(w) + "x" + std::to_string(h);
  out->fps = fps;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 20, clip_seconds = 10, noise = 12;
  std::string streams = "1280x720@25,1920x1080@20", child;
  for (int i = 1; i + 1 < argc; ++i) {
    if (!strcmp(argv[i], "--seconds")) seconds = std::clamp(atoi(argv[++i]), 1, 600);
    else if (!strcmp(argv[i], "--clip-seconds")) clip_seconds = std::clamp(atoi(argv[++i]), 1, 120);
    else if (!strcmp(argv[i], "--streams")) streams = argv[++i];
    else if (!strcmp(argv[i], "--noise")) noise = std::clamp(atoi(argv[++i]), 0, 100);
    else if (!strcmp(argv[i], "--child")) child = argv[++i];
  }
  if (!child.empty()) {
    Stream st;
    if (!ParseStream(child, &st)) return 2;
    return Child(argc, argv, st, seconds, clip_seconds, noise);
  }

  printf("live grid over the relay, %d s a row  [%s]\n", seconds, bench::LoadLine().c_str());
  fflush(stdout);
  int rc = 0;
  std::stringstream list(streams);
  std::string item;
  while (std::getline(list, item, ',')) {
    Stream st;
    if (!ParseStream(item, &st)) {
      fprintf(stderr, "bad stream \"%s\" (WxH@fps)\n", item.c_str());
      return 2;
    }
    const pid_t pid = fork();
    if (pid == 0) {
      const std::string s = std::to_string(seconds), c = std::to_string(clip_seconds), nz = std::to_string(noise);
      execl("/proc/self/exe", argv[0], "--child", item.c_str(), "--seconds", s.c_str(), "--clip-seconds", c.c_str(),
            "--noise", nz.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) rc = 1;
  }
  return rc;
}
