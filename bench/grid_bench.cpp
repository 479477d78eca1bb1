// Live views: nine live sessions over the relay of the emulated cloud, each
// drawn by a CMyViewerGl view of a 3x3 grid in one 1920x1080 window (and one
// session in one view over the whole window), against as many `ffplay`
// windows playing the same clip (decode, upload, paint) on the same X server
// in the same run. Run it on an X server of its own with Mesa's software GL
// (tests/support/own-display; the bench asks Mesa for llvmpipe for itself
// and for ffplay).
//
// Both sides are measured over the same length of time after every view has
// shown its first picture and a second more (start-up excluded):
//   - pictures drawn per camera a second: ours are counted where a view takes
//     a new picture from the SDK to draw it (Quex_Stream_LockAndGetBuffer,
//     wrapped at link time; a picture replaced before a view took it was
//     dropped), ffplay's where it presents one (SDL_RenderPresent, counted
//     and timed by libqiv_present_counter.so preloaded into it);
//   - gaps between a tile's successive presented pictures (share over 60 ms,
//     p99, per tile and over all): ours from the present that carried the
//     tile's new picture (a swap or a sub-buffer copy, timed where Qt hands
//     it to GLX: GlxPresents.cpp), ffplay's from its presents; and our
//     whole-window swaps and partial presents (passes presenting by copies) a second;
//     beside ours, the same figures for the SDK's pictures as its display
//     callback handed them over (ours come over the stand-in camera's
//     network path, ffplay reads its file);
//   - CPU (per cent of one core): our whole process (SDK, GL drawing, GUI
//     thread), the ffplay processes' sum, and the X server's, each from /proc
//     over the window;
//   - CPU per drawn picture, without and with the X server's, and its ratio
//     ours/ffplay (lower is better for us), against ffplay with the GL's
//     default threads and with LP_NUM_THREADS=0 (llvmpipe on ffplay's own
//     thread), and the ratio of pictures drawn (higher is better for us); the
//     plain and loaded rows print the grid's targets, met or not;
//   - beside each row, the least a picture can cost under this GL, in a
//     process of its own on one thread: the same clip decoded in-process back
//     to back (libavcodec, one thread, the I420 copy; no SDK thread) plus the
//     view's own drawing of one picture into a framebuffer of a tile's size,
//     without a window, a present or the rasterizer's threads
//     (LP_NUM_THREADS=0); its ratio to ffplay's CPU per picture is as low as
//     the ratio above can go with this drawing;
//   - the SDK's threads' CPU per decoded picture against its decoders' own
//     time inside libavcodec's decoding calls in the same run (wrapped at
//     link time), and against the same clip decoded back to back.
//
// Beside the plain row of nine: the same with a half-transparent 40 px label
// over the bottom of the first view (what a tile's bar does on hover), with
// one over every view, and, with every other core kept busy by spinning
// processes, ours, both ffplay rows and the floor again (the loaded row). The
// one-camera row also gets its covered variant.
//
//   own-display grid_bench [--seconds 20] [--clip-seconds 10]
//       [--streams 1280x720@25,1920x1080@20] [--one 1280x720@25] [--noise 12] [--ffplay-threads 1]
//       [--no-covered] [--no-loaded] [--no-paused] [--lp-threads 1,2,default [--tiles 1,4,9]]
//
// With --lp-threads, only the rasterizer's thread count is measured: our side
// with LP_NUM_THREADS set to each value (default: unset) at each tile count,
// quiet and loaded, ffplay beside it, in one table.
//
// Last, the paused memory-card view (the program's session, driver and view,
// ticked at the tile's pace) against the same paused handle without the
// view's frame timer, and a bare thread waking as often as the re-send: CPU a
// second.
//
// Each stream runs in a child process of its own (a fresh emulated cloud
// and a fresh SDK), so that one stream's memory does not count for the next.
#include <dirent.h>
#include <fcntl.h>
#include <libgen.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGridLayout>
#include <QLabel>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "BenchCloud.h"
#include "CloudFixture.h"
#include "FloorDecode.h"
#include "GlxPresents.h"
#include "present_log.h"
#include "QuellixPlaysdk/PlayTunables.h"
#include "QuellixPullStream/Quex_Stream.h"
#include "camera/CMyViewerGl.h"
#include "camera/QivoraClientDriver.h"
#include "camera/VadIdoeraClient.h"
#include "tile/TileTunables.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

// Per port: pictures decoded (display callbacks) and pictures drawn (a view
// took a picture newer than the one it took before).
struct PortCount {
  long decoded = 0;
  long drawn = 0;
  long taken_at = -1;  // `decoded` when a view last took this port's picture
};

std::mutex g_m;
std::map<long, PortCount> g_counts;
// Per port: when a view took each new picture (MonotonicNs), since the
// measuring began.
std::map<long, std::vector<int64_t>> g_takes;
// Per port: when the SDK handed over each picture (its display callback),
// since the measuring began.
std::map<long, std::vector<int64_t>> g_delivered;
std::atomic<long> g_taken{0};  // pictures any view took from the SDK
std::map<long, CMyViewerGl*> g_views;

// The drawing floor's picture: handed to a view that asks for this port,
// which the SDK does not know (the SDK's locks are still taken and given back
// as for any port).
constexpr long kStillPort = 1L << 20;
std::vector<unsigned char> g_still;
int g_still_w = 0, g_still_h = 0;

void OnDisplay(long port, unsigned char*, long, long, long, long long, long long) {
  std::lock_guard<std::mutex> l(g_m);
  ++g_counts[port].decoded;
  g_delivered[port].push_back(bench::MonotonicNs());
  auto it = g_views.find(port);
  if (it == g_views.end()) return;
  CMyViewerGl* view = it->second;
  // As the program's tile does: the view is told on the GUI thread.
  QMetaObject::invokeMethod(view, [view, port] { view->showImage(port); }, Qt::QueuedConnection);
}

PortCount Counts(long port) {
  std::lock_guard<std::mutex> l(g_m);
  auto it = g_counts.find(port);
  return it == g_counts.end() ? PortCount() : it->second;
}

}  // namespace

// The views take their pictures here (linked with --wrap).
extern "C" unsigned char* __real_Quex_Stream_LockAndGetBuffer(long port, int* width, int* height);
extern "C" unsigned char* __wrap_Quex_Stream_LockAndGetBuffer(long port, int* width, int* height) {
  unsigned char* picture = __real_Quex_Stream_LockAndGetBuffer(port, width, height);
  if (port == kStillPort && !g_still.empty()) {
    *width = g_still_w;
    *height = g_still_h;
    return g_still.data();
  }
  if (picture) ++g_taken;
  if (picture) {
    std::lock_guard<std::mutex> l(g_m);
    PortCount& c = g_counts[port];
    if (c.taken_at != c.decoded) {
      ++c.drawn;
      c.taken_at = c.decoded;
      g_takes[port].push_back(bench::MonotonicNs());
    }
  }
  return picture;
}

namespace {

// CPU time spent inside libavcodec's decoding calls for video, by whichever
// thread made them (the SDK's decoder threads), and the pictures they gave.
std::atomic<int64_t> g_decode_ns{0};
std::atomic<long> g_decode_pictures{0};

int64_t ThreadCpuNs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

}  // namespace

extern "C" int __real_avcodec_send_packet(AVCodecContext* c, const AVPacket* p);
extern "C" int __real_avcodec_receive_frame(AVCodecContext* c, AVFrame* f);
extern "C" int __wrap_avcodec_send_packet(AVCodecContext* c, const AVPacket* p) {
  if (!c || c->codec_type != AVMEDIA_TYPE_VIDEO) return __real_avcodec_send_packet(c, p);
  const int64_t t0 = ThreadCpuNs();
  const int r = __real_avcodec_send_packet(c, p);
  g_decode_ns += ThreadCpuNs() - t0;
  return r;
}
extern "C" int __wrap_avcodec_receive_frame(AVCodecContext* c, AVFrame* f) {
  if (!c || c->codec_type != AVMEDIA_TYPE_VIDEO) return __real_avcodec_receive_frame(c, f);
  const int64_t t0 = ThreadCpuNs();
  const int r = __real_avcodec_receive_frame(c, f);
  g_decode_ns += ThreadCpuNs() - t0;
  if (r == 0) ++g_decode_pictures;
  return r;
}

namespace {

void RunEvents(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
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
  std::string spec;  // as given: WxH@fps
  std::string size;
  int fps = 25;
};

// What one side drew over the measured window.
struct Side {
  bool ok = false;
  double secs = 0, cpu = 0;  // CPU share of one core, summed over processes
  double xcpu = -1;          // the X server's share of one core (-1: not found)
  long drawn = 0;            // pictures drawn, all cameras
  long decoded = 0;          // ours only
  double sdk_cpu = 0;        // ours only: the SDK threads' share of one core
  double decode_cpu = 0;     // ours only: inside libavcodec's video calls, share of one core
  long decode_pictures = 0;  // ours only: pictures those calls gave
  long swaps = 0, copies = 0;  // ours only: whole-window swaps and sub-buffer copies
  long partial = 0;            // ours only: passes that presented by copies (partial presents)
  // Per tile: milliseconds between the presents of its successive new
  // pictures.
  std::vector<std::vector<double>> gaps;
  // Ours only, per tile: between the SDK's successive pictures as it handed
  // them over (what the drawing path starts from).
  std::vector<std::vector<double>> sdk_gaps;
};

// CPU per drawn picture in seconds, the X server's counted when `with_x`.
double PerPicture(const Side& s, bool with_x) {
  return s.drawn > 0 ? (s.cpu + (with_x && s.xcpu > 0 ? s.xcpu : 0)) * s.secs / s.drawn : 0;
}

// A gap between two presented pictures of a tile counts as long above this.
constexpr double kLongGapMs = 60;

struct GapStats {
  long n = 0;
  double over = 0;  // share of the gaps above kLongGapMs
  double p99 = 0;   // ms, nearest rank
};

GapStats Stats(const std::vector<double>& gaps) {
  GapStats g;
  g.n = long(gaps.size());
  if (gaps.empty()) return g;
  g.over = double(std::count_if(gaps.begin(), gaps.end(), [](double d) { return d > kLongGapMs; })) / g.n;
  g.p99 = bench::Quantile(gaps, 0.99);
  return g;
}

GapStats AllGaps(const Side& s) {
  std::vector<double> all;
  for (const auto& t : s.gaps) all.insert(all.end(), t.begin(), t.end());
  return Stats(all);
}

// "over 60 ms 1.2%, p99 48 ms (per tile: 0.0%/41 ...)"
std::string GapLine(const std::vector<std::vector<double>>& gaps) {
  std::vector<double> flat;
  for (const auto& t : gaps) flat.insert(flat.end(), t.begin(), t.end());
  const GapStats all = Stats(flat);
  char buf[160];
  snprintf(buf, sizeof buf, "gaps over %.0f ms %.1f%%, p99 %.0f ms (%ld gaps); per tile (over/p99):", kLongGapMs,
           all.over * 100, all.p99, all.n);
  std::string out = buf;
  for (const auto& t : gaps) {
    const GapStats g = Stats(t);
    snprintf(buf, sizeof buf, " %.1f%%/%.0f", g.over * 100, g.p99);
    out += buf;
  }
  return out;
}

// Differences in ms between successive distinct times (ns).
std::vector<double> Gaps(std::vector<int64_t> times) {
  std::sort(times.begin(), times.end());
  times.erase(std::unique(times.begin(), times.end()), times.end());
  std::vector<double> out;
  for (size_t i = 1; i < times.size(); ++i) out.push_back(double(times[i] - times[i - 1]) / 1e6);
  return out;
}

// The X server of $DISPLAY on this machine: the process named in its lock
// file (/tmp/.X<n>-lock), else the process whose program's name starts with
// "X" (Xvfb, Xorg) and that was given ":<n>"; 0 when there is none.
pid_t XServerPid(std::string* name) {
  const char* display = getenv("DISPLAY");
  if (!display || display[0] != ':') return 0;
  const std::string number = std::to_string(atoi(display + 1));
  auto comm = [](long pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/comm");
    std::string n;
    std::getline(f, n);
    return n;
  };
  long pid = 0;
  std::ifstream lock("/tmp/.X" + number + "-lock");
  if (!(lock >> pid) || pid <= 0 || comm(pid).empty()) pid = 0;
  if (pid == 0) {
    DIR* d = opendir("/proc");
    while (d && pid == 0) {
      const dirent* e = readdir(d);
      if (!e) break;
      const long candidate = atol(e->d_name);
      if (candidate <= 0) continue;
      std::ifstream f(std::string("/proc/") + e->d_name + "/cmdline");
      std::vector<std::string> args;
      for (std::string a; std::getline(f, a, '\0');) args.push_back(a);
      if (args.empty()) continue;
      const std::string base = args[0].substr(args[0].rfind('/') == std::string::npos ? 0 : args[0].rfind('/') + 1);
      if (base.empty() || base[0] != 'X') continue;
      if (std::find(args.begin() + 1, args.end(), ":" + number) != args.end()) pid = candidate;
    }
    if (d) closedir(d);
  }
  if (pid <= 0) return 0;
  if (name) *name = comm(pid);
  return pid_t(pid);
}

// The X server's CPU seconds so far, -1 when it cannot be read.
double XServerCpu() {
  static const pid_t pid = XServerPid(nullptr);
  return pid > 0 ? bench::ProcessCpuSeconds(pid) : -1;
}

// How long either side may take to show every first picture.
constexpr int kStartSeconds = 120;
// The seconds of the clip the floor decodes at the cameras' pace: long
// enough for a few key frames, short enough not to lengthen a row much.
constexpr size_t kFloorPacedSeconds = 4;

std::string g_bench_dir;  // where the bench and libqiv_present_counter.so are
int g_ffplay_threads = 1;

// Tiles a side of an n-camera grid: 1, 4 and 9 cameras fill 1x1, 2x2, 3x3.
int GridSide(int n) {
  int side = 1;
  while (side * side < n) ++side;
  return side;
}

// Tile geometry of an n-camera window of 1920x1080 (2 px between tiles).
void Tile(int n, int i, int* x, int* y, int* w, int* h) {
  const int side = GridSide(n);
  *w = (1920 - 2 * (side - 1)) / side;
  *h = (1080 - 2 * (side - 1)) / side;
  *x = (i % side) * (*w + 2);
  *y = (i / side) * (*h + 2);
}

// Processes spinning on every core but one while they live (the loaded
// rows): the other work a busy machine gives the rasterizer and decoders to
// share cores with.
class Spinners {
 public:
  Spinners() {
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    for (long i = 1; i < cores; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        volatile unsigned long x = 0;
        for (;;) x = x + 1;
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  ~Spinners() {
    for (pid_t p : pids_) kill(p, SIGKILL);
    for (pid_t p : pids_) waitpid(p, nullptr, 0);
  }
  size_t count() const { return pids_.size(); }

 private:
  std::vector<pid_t> pids_;
};

// `covered` views (the first ones) get a half-transparent 40 px label over
// their bottom, as a tile's bar on hover.
Side Ours(int n, int seconds, double* rss_per_camera, int covered) {
  Side out;
  const int side = GridSide(n);
  QWidget window;
  window.setWindowTitle(QStringLiteral("grid_bench"));
  auto* grid = new QGridLayout(&window);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(2);
  std::vector<CMyViewerGl*> views;
  for (int i = 0; i < side * side; ++i) {
    auto* v = new CMyViewerGl(0, &window);
    grid->addWidget(v, i / side, i % side);
    views.push_back(v);
  }
  window.resize(1920, 1080);
  window.show();
  RunEvents(500);  // the window is mapped and the GL contexts made
  for (int i = 0; i < covered && i < int(views.size()); ++i) {
    auto* bar = new QLabel(QStringLiteral("  Cam %1").arg(i + 1), &window);
    bar->setStyleSheet(QStringLiteral("background: rgba(0, 0, 0, 128); color: white;"));
    const QRect g = views[size_t(i)]->geometry();
    bar->setGeometry(g.x(), g.y() + g.height() - 40, g.width(), 40);
    bar->show();
    bar->raise();
  }
  RunEvents(200);
  const double rss0 = bench::RssMiB();

  std::vector<long> ports;
  for (int i = 0; i < n; ++i) {
    std::string id = "cam-" + std::to_string(i + 1);
    const long port = Quex_Stream_RealPlay(&id[0], 0, nullptr);
    if (port <= 0) {
      fprintf(stderr, "live view of %s did not open\n", id.c_str());
      for (long p : ports) Quex_Stream_Close(p);
      return out;
    }
    {
      std::lock_guard<std::mutex> l(g_m);
      g_views[port] = views[i];
    }
    ports.push_back(port);
  }
  // Wait for every view's first picture, then let the streams settle.
  QElapsedTimer waited;
  waited.start();
  auto all_shown = [&] {
    return std::all_of(ports.begin(), ports.end(), [](long p) { return Counts(p).decoded > 0; });
  };
  while (!all_shown() && waited.elapsed() < kStartSeconds * 1000) RunEvents(50);
  out.ok = all_shown();
  if (out.ok) {
    RunEvents(1000);
    std::vector<PortCount> c0;
    for (long p : ports) c0.push_back(Counts(p));
    {
      std::lock_guard<std::mutex> l(g_m);
      g_takes.clear();
      g_delivered.clear();
    }
    bench::ClearPresents();
    const int64_t t0 = bench::MonotonicNs();
    const double cpu0 = bench::CpuSeconds(), x0 = XServerCpu();
    const ThreadCpu threads0 = ThreadCpuSeconds();
    const int64_t dec0 = g_decode_ns;
    const long decp0 = g_decode_pictures;
    QElapsedTimer wall;
    wall.start();
    RunEvents(seconds * 1000);
    out.secs = wall.elapsed() / 1000.0;
    out.cpu = (bench::CpuSeconds() - cpu0) / out.secs;
    const double x1 = XServerCpu();
    out.xcpu = x0 >= 0 && x1 >= 0 ? (x1 - x0) / out.secs : -1;
    const int64_t t1 = bench::MonotonicNs();
    const ThreadCpu threads1 = ThreadCpuSeconds();
    out.decode_cpu = double(g_decode_ns - dec0) / 1e9 / out.secs;
    out.decode_pictures = g_decode_pictures - decp0;
    *rss_per_camera = (bench::RssMiB() - rss0) / n;
    out.sdk_cpu = (threads1.sdk - threads0.sdk) / out.secs;
    std::ostringstream per;
    for (int i = 0; i < n; ++i) {
      const PortCount c1 = Counts(ports[i]);
      const long d = c1.decoded - c0[i].decoded, s = c1.drawn - c0[i].drawn;
      out.decoded += d;
      out.drawn += s;
      per << (i ? " " : "") << s << "/" << d;
    }
    // A tile's new picture reaches the screen with the first present after
    // its view took it that covers the tile: a swap, or a sub-buffer copy
    // whose rectangle meets the tile's (the views' native window lies over
    // the top-level window from its corner; copies are in its pixels, y up).
    const std::vector<bench::Present> presents = bench::Presents();
    QRect gl_window(QPoint(), window.size());
    if (QWindow* top = window.windowHandle())
      for (QWindow* w : top->findChildren<QWindow*>())
        if (w->isVisible()) gl_window = w->geometry();
    const qreal dpr = window.devicePixelRatioF();
    // A pass copies its rectangles one after the other: copies that follow
    // each other within kSamePassNs (passes come at most every few ms) are
    // one partial present.
    constexpr int64_t kSamePassNs = 4000000;
    int64_t last_copy = -kSamePassNs - 1;
    for (const bench::Present& p : presents) {
      if (p.ns < t0 || p.ns > t1) continue;
      ++(p.partial ? out.copies : out.swaps);
      if (p.partial && p.ns - last_copy > kSamePassNs) ++out.partial;
      last_copy = p.partial ? p.ns : -kSamePassNs - 1;
    }
    for (int i = 0; i < n; ++i) {
      std::vector<int64_t> takes, delivered;
      {
        std::lock_guard<std::mutex> l(g_m);
        takes = g_takes[ports[size_t(i)]];
        delivered = g_delivered[ports[size_t(i)]];
      }
      delivered.erase(std::remove_if(delivered.begin(), delivered.end(), [&](int64_t t) { return t < t0 || t > t1; }),
                      delivered.end());
      out.sdk_gaps.push_back(Gaps(delivered));
      const QRect g = views[size_t(i)]->geometry().translated(-gl_window.topLeft());
      const QRect tile(qRound(g.x() * dpr), qRound((gl_window.height() - g.y() - g.height()) * dpr),
                       qRound(g.width() * dpr), qRound(g.height() * dpr));
      std::vector<int64_t> shown;
      for (int64_t t : takes) {
        if (t < t0 || t > t1) continue;
        auto it = std::lower_bound(presents.begin(), presents.end(), t,
                                   [](const bench::Present& p, int64_t v) { return p.ns < v; });
        for (; it != presents.end(); ++it)
          if (!it->partial || tile.intersects(QRect(it->x, it->y, it->w, it->h))) break;
        if (it != presents.end()) shown.push_back(it->ns);
      }
      out.gaps.push_back(Gaps(shown));
    }
    printf("  ours: CPU %.1f%% of one core (SDK threads %.1f%%, software GL threads %.1f%%, GUI thread and the rest "
           "%.1f%%), %.1f MiB more memory per camera; the X server %.1f%% of one core\n",
           out.cpu * 100, (threads1.sdk - threads0.sdk) / out.secs * 100, (threads1.gl - threads0.gl) / out.secs * 100,
           (threads1.rest - threads0.rest) / out.secs * 100, *rss_per_camera, out.xcpu * 100);
    printf("  ours: pictures drawn/decoded per camera: %s; %ld decoded pictures never drawn (%.1f%%)\n",
           per.str().c_str(), out.decoded - out.drawn,
           out.decoded ? 100.0 * (out.decoded - out.drawn) / out.decoded : 0.0);
    printf("  ours: presents a second: %.1f whole-window swaps, %.1f partial presents (%.1f sub-buffer copies); %s\n",
           out.swaps / out.secs, out.partial / out.secs, out.copies / out.secs, GapLine(out.gaps).c_str());
    printf("  ours: the SDK's pictures as it handed them over (where drawing starts): %s\n",
           GapLine(out.sdk_gaps).c_str());
    if (out.swaps + out.copies == 0)
      printf("  ours: no present reached glXSwapBuffers or glXCopySubBufferMESA: the views present another way, and "
             "the bench needs a hook to time them\n");
    if (out.drawn == 0)
      printf("  ours: no view took a picture through Quex_Stream_LockAndGetBuffer: the view takes its pictures "
             "another way, and the bench needs a hook to count them\n");
  } else {
    printf("  ours: not every live view showed a picture within %d s\n", kStartSeconds);
  }
  for (long p : ports) Quex_Stream_Close(p);
  {
    std::lock_guard<std::mutex> l(g_m);
    g_views.clear();
  }
  RunEvents(200);  // queued pictures of closed ports are dropped with their views
  return out;
}

// An ffplay process's presents, as its preloaded present_counter.c logs
// them (present_log.h).
class PresentLog {
 public:
  // Makes the file (of the log's size, zeroed) and maps it.
  bool Make(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    if (ftruncate(fd, sizeof(qiv_present_log)) != 0) {
      close(fd);
      return false;
    }
    void* p = mmap(nullptr, sizeof(qiv_present_log), PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    if (p == MAP_FAILED) return false;
    log_ = static_cast<const qiv_present_log*>(p);
    return true;
  }
  ~PresentLog() {
    if (log_) munmap(const_cast<qiv_present_log*>(log_), sizeof(qiv_present_log));
  }
  uint64_t Count() const { return log_ ? __atomic_load_n(&log_->count, __ATOMIC_ACQUIRE) : 0; }
  // The times of the presents from count `from` on (those still in the ring).
  std::vector<int64_t> TimesSince(uint64_t from) const {
    std::vector<int64_t> out;
    const uint64_t to = Count();
    if (to > from + QIV_PRESENT_LOG_CAP) from = to - QIV_PRESENT_LOG_CAP;
    for (uint64_t i = from; i < to; ++i) out.push_back(log_->ns[i % QIV_PRESENT_LOG_CAP]);
    return out;
  }

 private:
  const qiv_present_log* log_ = nullptr;
};

// n ffplay windows where our views were, playing the clip looped; with
// `one_thread`, llvmpipe rasterizes on ffplay's own thread
// (LP_NUM_THREADS=0). Otherwise ffplay gets the GL's default thread count,
// whatever the bench's own processes run with.
Side Ffplay(const std::string& clip, int n, int seconds, const std::string& dir, bool one_thread = false) {
  Side out;
  const std::string shim = g_bench_dir + "/libqiv_present_counter.so";
  if (access(shim.c_str(), R_OK) != 0) {
    printf("  ffplay: %s is missing\n", shim.c_str());
    return out;
  }
  std::vector<pid_t> pids;
  std::vector<std::unique_ptr<PresentLog>> counters;
  for (int i = 0; i < n; ++i) {
    const std::string counter = dir + "/ffplay_presents_" + std::to_string(i);
    counters.push_back(std::make_unique<PresentLog>());
    if (!counters.back()->Make(counter)) {
      printf("  ffplay: cannot make %s\n", counter.c_str());
      break;
    }
    int x, y, w, h;
    Tile(n, i, &x, &y, &w, &h);
    const std::string log = dir + "/ffplay_" + std::to_string(i) + ".log";
    const pid_t pid = fork();
    if (pid == 0) {
      setenv("LD_PRELOAD", shim.c_str(), 1);
      setenv("QIV_PRESENT_COUNTER", counter.c_str(), 1);
      if (one_thread) setenv("LP_NUM_THREADS", "0", 1);
      else unsetenv("LP_NUM_THREADS");
      const int lfd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int nul = open("/dev/null", O_RDONLY);
      if (lfd >= 0) dup2(lfd, 2), dup2(lfd, 1);
      if (nul >= 0) dup2(nul, 0);
      const std::string sx = std::to_string(x), sy = std::to_string(y), sw = std::to_string(w),
                        sh = std::to_string(h), th = std::to_string(g_ffplay_threads),
                        title = "ffplay " + std::to_string(i + 1);
      execlp("ffplay", "ffplay", "-hide_banner", "-loglevel", "verbose", "-nostats", "-an", "-sn", "-noborder",
             "-left", sx.c_str(), "-top", sy.c_str(), "-x", sw.c_str(), "-y", sh.c_str(), "-window_title",
             title.c_str(), "-threads", th.c_str(), "-loop", "0", "-i", clip.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    if (pid > 0) pids.push_back(pid);
  }
  // ffplay ends on SIGTERM, but its exit can hang in the GL driver's
  // clean-up: what is left after five seconds is killed.
  auto stop = [&] {
    for (pid_t pid : pids) kill(pid, SIGTERM);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::vector<pid_t> left = pids;
    while (!left.empty() && std::chrono::steady_clock::now() < until) {
      left.erase(std::remove_if(left.begin(), left.end(), [](pid_t p) { return waitpid(p, nullptr, WNOHANG) != 0; }),
                 left.end());
      if (!left.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    for (pid_t pid : left) kill(pid, SIGKILL);
    for (pid_t pid : left) waitpid(pid, nullptr, 0);
  };
  if (int(pids.size()) != n) {
    stop();
    return out;
  }
  // Every window presented its first picture, then a second to settle (on a
  // loaded machine nine ffplay starting at once take a while).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kStartSeconds);
  auto all_shown = [&] {
    return std::all_of(counters.begin(), counters.end(), [](const auto& c) { return c->Count() > 0; });
  };
  while (!all_shown() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (!all_shown()) {
    printf("  ffplay: not every window presented a picture within %d s\n", kStartSeconds);
    stop();
    return out;
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  std::vector<uint64_t> p0;
  double cpu0 = 0;
  for (size_t i = 0; i < pids.size(); ++i) {
    p0.push_back(counters[i]->Count());
    cpu0 += bench::ProcessCpuSeconds(pids[i]);
  }
  const double x0 = XServerCpu();
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  double cpu1 = 0;
  std::ostringstream per;
  bool alive = true;
  for (size_t i = 0; i < pids.size(); ++i) {
    const double c = bench::ProcessCpuSeconds(pids[i]);
    alive = alive && c >= 0;
    cpu1 += c;
    const long d = long(counters[i]->Count() - p0[i]);
    out.drawn += d;
    per << (i ? " " : "") << d;
    out.gaps.push_back(Gaps(counters[i]->TimesSince(p0[i])));
  }
  const double x1 = XServerCpu();
  out.secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  out.cpu = (cpu1 - cpu0) / out.secs;
  out.xcpu = x0 >= 0 && x1 >= 0 ? (x1 - x0) / out.secs : -1;
  out.ok = alive;
  stop();
  std::string renderer = "unknown";
  std::ifstream log(dir + "/ffplay_0.log");
  for (std::string line; std::getline(log, line);)
    if (line.find("Initialized") != std::string::npos && line.find("renderer") != std::string::npos)
      renderer = line.substr(line.find("Initialized"));
  printf("  ffplay%s (%s, -threads %d, -an): CPU %.1f%% of one core; the X server %.1f%% of one core; pictures "
         "presented per window: %s\n",
         one_thread ? " with LP_NUM_THREADS=0" : "", renderer.c_str(), g_ffplay_threads, out.cpu * 100,
         out.xcpu * 100, per.str().c_str());
  printf("  ffplay%s: %s\n", one_thread ? " with LP_NUM_THREADS=0" : "", GapLine(out.gaps).c_str());
  return out;
}

// The view's drawing, reachable without a window: the hooks it runs for
// every picture, called here with a context of the bench's own current.
class FloorView : public CMyViewerGl {
 public:
  FloorView() : CMyViewerGl(0, nullptr) {}
  void init() { initializeGL(); }
  void draw() { paintGL(); }
};

// Child process: CPU milliseconds of one view drawing one picture of
// pw x ph into a framebuffer of tw x th, as drawn (textures kept) and with
// the picture uploaded first; each the cheapest of three runs (150 pictures
// over a grid's tile, fewer over larger areas); and of decoding the clip, by
// one decoder back to back and by `streams` decoders each at `fps`. Run with
// LP_NUM_THREADS=0 by its parent.
int FloorChild(int argc, char** argv, int pw, int ph, int tw, int th, const std::string& clip, int streams, int fps) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "xcb");
  QApplication app(argc, argv);
  QOpenGLContext context;
  QOffscreenSurface surface;
  if (!context.create()) return 1;
  surface.setFormat(context.format());
  surface.create();
  if (!context.makeCurrent(&surface)) return 1;
  QOpenGLFunctions* f = context.functions();
  // Noise: what the textures hold does not change what sampling them costs.
  g_still.resize(size_t(pw) * ph * 3 / 2);
  std::mt19937 rng(1);
  for (unsigned char& b : g_still) b = static_cast<unsigned char>(rng());
  g_still_w = pw;
  g_still_h = ph;
  double draw_ms = 0, upload_ms = 0;
  {
    QOpenGLFramebufferObject fbo(tw, th);
    fbo.bind();
    FloorView view;
    view.init();
    f->glViewport(0, 0, tw, th);
    view.showImage(kStillPort);
    view.draw();
    f->glFinish();
    auto cheapest = [&](bool upload) {
      double best = 1e9;
      for (int rep = 0; rep < 3; ++rep) {
        const int n = std::clamp(int(3.4e7 / (double(tw) * th)), 30, 150);
        const double c0 = bench::CpuSeconds();
        for (int i = 0; i < n; ++i) {
          if (upload) view.showImage(kStillPort);
          view.draw();
          // Each picture is drawn out on its own: llvmpipe drops a draw
          // covered by a later one before it rasterized it.
          f->glFinish();
        }
        best = std::min(best, (bench::CpuSeconds() - c0) * 1000 / n);
      }
      return best;
    };
    draw_ms = cheapest(false);
    upload_ms = cheapest(true);
    fbo.release();
  }
  // The same clip decoded back to back on one thread with the I420 copy:
  // the cheapest of three runs, opening the decoder left out. Then as the
  // row's cameras come: as many decoders on the one thread, each given a
  // picture at the clip's rate (the first seconds of the clip, one run).
  double decode_ms = -1, paced_ms = -1;
  std::vector<std::vector<uint8_t>> packets;
  std::vector<uint8_t> extradata;
  bool hevc = false;
  std::string error;
  if (bench::ReadVideoPackets(clip, false, &packets, &extradata, &hevc, &error)) {
    for (int rep = 0; rep < 3; ++rep) {
      const bench::FloorRun run = bench::FloorDecode(hevc, packets, extradata, 1);
      if (run.ok && run.pictures > 0) {
        const double ms = run.cpu * 1000 / run.pictures;
        decode_ms = decode_ms < 0 ? ms : std::min(decode_ms, ms);
      }
    }
    const size_t head = std::min(packets.size(), size_t(std::max(1, fps)) * kFloorPacedSeconds);
    const std::vector<std::vector<uint8_t>> first(packets.begin(), packets.begin() + long(head));
    const bench::FloorRun run = bench::FloorDecode(hevc, first, extradata, 1, 1.0 / std::max(1, fps), streams);
    if (run.ok && run.pictures > 0) paced_ms = run.cpu * 1000 / run.pictures;
  } else {
    fprintf(stderr, "floor: %s\n", error.c_str());
  }
  printf("floor %.3f %.3f %.3f %.3f %s\n", draw_ms, upload_ms, decode_ms, paced_ms,
         reinterpret_cast<const char*>(f->glGetString(GL_RENDERER)));
  context.doneCurrent();
  return 0;
}

// Runs FloorChild for a picture of `size` drawn over a tile of the row.
bool Floor(const std::string& size, int tw, int th, const std::string& clip, int streams, int fps, double* draw_ms,
           double* upload_ms, double* decode_ms, double* paced_ms, std::string* renderer) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  const std::string tile = std::to_string(tw) + "x" + std::to_string(th), n = std::to_string(streams),
                    rate = std::to_string(fps);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    setenv("LP_NUM_THREADS", "0", 1);
    execl("/proc/self/exe", "grid_bench", "--floor", size.c_str(), "--floor-tile", tile.c_str(), "--floor-clip",
          clip.c_str(), "--floor-streams", n.c_str(), "--floor-fps", rate.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string out;
  char buf[512];
  for (ssize_t r; (r = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, size_t(r));
  close(fds[0]);
  int status = 0;
  if (pid > 0) waitpid(pid, &status, 0);
  const auto at = out.find("floor ");
  if (pid <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || at == std::string::npos) return false;
  char name[256] = {0};
  if (sscanf(out.c_str() + at, "floor %lf %lf %lf %lf %255[^\n]", draw_ms, upload_ms, decode_ms, paced_ms, name) < 4 ||
      *decode_ms < 0 || *paced_ms < 0)
    return false;
  *renderer = name;
  return true;
}

bool g_covered = true;  // the covered variants
bool g_loaded = true;   // the loaded rows

// Whether a figure as printed (rounded to `decimals`) meets its target.
double Rounded(double v, int decimals) {
  const double scale = std::pow(10.0, decimals);
  return std::round(v * scale) / scale;
}
const char* Met(bool met) { return met ? "met" : "not met"; }

// Ours against ffplay (with the GL's default threads, `ff`, and with
// LP_NUM_THREADS=0, `ff1`), as printed lines and summary lines named `what`.
// With `targets`, the summary lines say which of the grid's targets are met.
void Compare(const Stream& st, int n, const char* what, const Side& ours, const Side& ff, const Side& ff1,
             const std::string& load, bool targets) {
  if (!ours.ok || !ff.ok || ours.drawn == 0 || ff.drawn == 0) {
    printf("  %s: no comparison (a side failed or drew nothing)  [%s]\n", what, load.c_str());
    return;
  }
  const bool one_ok = ff1.ok && ff1.drawn > 0;
  const double ours_rate = ours.drawn / ours.secs / n, ff_rate = ff.drawn / ff.secs / n;
  const double ours_pp = PerPicture(ours, false), ff_pp = PerPicture(ff, false);
  const double ours_px = PerPicture(ours, true), ff_px = PerPicture(ff, true), ff1_px = one_ok ? PerPicture(ff1, true) : 0;
  const double x_ours = ours.xcpu > 0 ? ours.xcpu * ours.secs / ours.drawn : 0;
  const double x_ff = ff.xcpu > 0 ? ff.xcpu * ff.secs / ff.drawn : 0;
  const double x_ff1 = one_ok && ff1.xcpu > 0 ? ff1.xcpu * ff1.secs / ff1.drawn : 0;
  printf("  %s: pictures drawn per camera a second (of %d sent): ours %.1f, ffplay %.1f; ratio ours/ffplay %.2f "
         "(higher is better)\n",
         what, st.fps, ours_rate, ff_rate, ours_rate / ff_rate);
  printf("  %s: CPU per drawn picture: ours %.2f ms, ffplay %.2f ms; ratio ours/ffplay %.2f (lower is better)\n", what,
         ours_pp * 1000, ff_pp * 1000, ours_pp / ff_pp);
  if (ours.xcpu < 0 || ff.xcpu < 0)
    printf("  %s: the X server of $DISPLAY was not found (its lock file in /tmp): its CPU is not counted\n", what);
  printf("  %s: CPU per drawn picture counting the X server: ours %.2f ms (the X server %.2f), ffplay %.2f ms (%.2f)",
         what, ours_px * 1000, x_ours * 1000, ff_px * 1000, x_ff * 1000);
  if (one_ok) printf(", ffplay with LP_NUM_THREADS=0 %.2f ms (%.2f)", ff1_px * 1000, x_ff1 * 1000);
  printf("; ratio ours/ffplay %.2f", ours_px / ff_px);
  if (one_ok) printf(", ours/ffplay(LP_NUM_THREADS=0) %.2f", ours_px / ff1_px);
  printf(" (lower is better)\n");
  printf("  %s: CPU in all: ours/ffplay %.2f (lower is better)  [%s]\n", what, ours.cpu / ff.cpu, load.c_str());
  const GapStats g_ours = AllGaps(ours), g_ff = AllGaps(ff), g_ff1 = AllGaps(ff1);
  printf("  %s: gaps between a tile's presented pictures over %.0f ms / p99: ours %.1f%% / %.0f ms, ffplay %.1f%% / "
         "%.0f ms",
         what, kLongGapMs, g_ours.over * 100, g_ours.p99, g_ff.over * 100, g_ff.p99);
  if (one_ok) printf(", ffplay with LP_NUM_THREADS=0 %.1f%% / %.0f ms", g_ff1.over * 100, g_ff1.p99);
  {
    // Ours start from the SDK's pictures, which come over the stand-in
    // camera's network path; ffplay reads its file.
    std::vector<double> flat;
    for (const auto& t : ours.sdk_gaps) flat.insert(flat.end(), t.begin(), t.end());
    const GapStats g_sdk = Stats(flat);
    printf(" (lower is better; the SDK's pictures as handed over to ours: %.1f%% / %.0f ms)\n", g_sdk.over * 100,
           g_sdk.p99);
  }
  const std::string tag = std::string(what) == "plain" ? std::string() : std::string(" ") + what;
  char row[96];
  snprintf(row, sizeof row, "grid %dx%s@%d%s", n, st.size.c_str(), st.fps, tag.c_str());
  if (!targets) {
    printf("summary: %s, pictures drawn per camera a second, ours / ffplay | %.1f / %.1f of %d (higher is better)\n",
           row, ours_rate, ff_rate, st.fps);
    printf("summary: %s, CPU per drawn picture, ours/ffplay | %.2f (%.2f / %.2f ms; lower is better)\n", row,
           ours_pp / ff_pp, ours_pp * 1000, ff_pp * 1000);
    return;
  }
  printf("summary: %s, pictures drawn per camera a second, ours / ffplay | %.1f / %.1f of %d (target >= ffplay: %s)\n",
         row, ours_rate, ff_rate, st.fps,
         // No side can show more new pictures than were sent: ffplay's
         // presents include a picture shown again (a window refreshed) and
         // either side's count over a window of time may hold one picture
         // more; above the rate sent counts as the rate sent.
         Met(Rounded(std::min<double>(ours_rate, st.fps), 1) >= Rounded(std::min<double>(ff_rate, st.fps), 1)));
  printf("summary: %s, gaps over %.0f ms, ours / ffplay | %.1f%% / %.1f%% (target <= ffplay: %s)\n", row, kLongGapMs,
         g_ours.over * 100, g_ff.over * 100, Met(Rounded(g_ours.over * 100, 1) <= Rounded(g_ff.over * 100, 1)));
  printf("summary: %s, p99 gap, ours / ffplay | %.0f / %.0f ms (target <= ffplay: %s)\n", row, g_ours.p99, g_ff.p99,
         Met(Rounded(g_ours.p99, 0) <= Rounded(g_ff.p99, 0)));
  printf("summary: %s, CPU per drawn picture counting the X server, ours/ffplay | %.2f (%.2f / %.2f ms; target <= "
         "0.80: %s)\n",
         row, ours_px / ff_px, ours_px * 1000, ff_px * 1000, Met(Rounded(ours_px / ff_px, 2) <= 0.80));
  if (one_ok)
    printf("summary: %s, CPU per drawn picture counting the X server, ours/ffplay(LP_NUM_THREADS=0) | %.2f (%.2f / "
           "%.2f ms; target <= 1.00: %s)\n",
           row, ours_px / ff1_px, ours_px * 1000, ff1_px * 1000, Met(Rounded(ours_px / ff1_px, 2) <= 1.00));
  else
    printf("summary: %s, CPU per drawn picture counting the X server, ours/ffplay(LP_NUM_THREADS=0) | no figure "
           "(ffplay with LP_NUM_THREADS=0 failed)\n",
           row);
  if (n > 1)
    printf("summary: %s, whole-window presents a second, ours | %.1f (and %.1f partial presents, %.1f sub-buffer "
           "copies; target <= 60: %s)\n",
           row, ours.swaps / ours.secs, ours.partial / ours.secs, ours.copies / ours.secs,
           Met(Rounded(ours.swaps / ours.secs, 1) <= 60));
}

// The floor of a row, measured beside it (in a process of its own).
struct FloorFigures {
  bool ok = false;
  double draw_ms = 0, upload_ms = 0, decode_ms = 0, paced_ms = 0;
  std::string renderer, load;
};

FloorFigures MeasureFloor(const Stream& st, int n, const std::string& clip) {
  FloorFigures fl;
  int tx, ty, tw, th;
  Tile(n, 0, &tx, &ty, &tw, &th);
  fl.ok = Floor(st.size, tw, th, clip, n, st.fps, &fl.draw_ms, &fl.upload_ms, &fl.decode_ms, &fl.paced_ms,
                &fl.renderer);
  fl.load = bench::LoadLine();
  return fl;
}

// The floor against ffplay, and the SDK against its decoders' own time in
// the grid and against bare decoding, for the row `what`.
void ReportFloor(const Stream& st, int n, const char* what, const FloorFigures& fl, const Side& ours, const Side& ff) {
  const std::string tag = std::string(what) == "plain" ? std::string() : std::string(" ") + what;
  if (!fl.ok) {
    printf("  %s: the floor under this GL could not be measured\n", what);
    return;
  }
  if (!ff.ok || ff.drawn == 0) return;
  int tx, ty, tw, th;
  Tile(n, 0, &tx, &ty, &tw, &th);
  const double ff_pp = PerPicture(ff, false), ff_px = PerPicture(ff, true);
  // The least: one decoder back to back (hot caches, no waits).
  const double floor_ms = fl.upload_ms + fl.decode_ms;
  printf("  %s: floor under this GL (%s, one thread, no window, no SDK thread; measured beside the row): the same clip "
         "decoded in-process back to back with the I420 copy %.2f ms + the view uploading and drawing a %s picture over "
         "%dx%d %.2f ms (drawing alone %.2f ms) = %.2f ms a picture, %.2f of ffplay's %.2f ms (%.2f of its %.2f ms "
         "counting the X server): the ratio of CPU per drawn picture above cannot go below it (lower is better)  [%s]\n",
         what, fl.renderer.c_str(), fl.decode_ms, st.size.c_str(), tw, th, fl.upload_ms, fl.draw_ms, floor_ms,
         floor_ms / (ff_pp * 1000), ff_pp * 1000, floor_ms / (ff_px * 1000), ff_px * 1000, fl.load.c_str());
  printf("summary: grid %dx%s@%d%s, floor of CPU per drawn picture (bare decoding + upload and drawing, one "
         "thread), /ffplay | %.2f (%.2f + %.2f / %.2f ms)\n",
         n, st.size.c_str(), st.fps, tag.c_str(), floor_ms / (ff_pp * 1000), fl.decode_ms, fl.upload_ms,
         ff_pp * 1000);
  // The SDK's threads against what its decoders spent inside libavcodec in
  // the same run, and against the same clip decoded back to back: the
  // relay, decryption, the queue, the clock, the I420 copy and the hand-offs
  // are the difference.
  if (!ours.ok || ours.decoded == 0 || ours.decode_pictures == 0 || fl.decode_ms <= 0) return;
  const double sdk_ms = ours.sdk_cpu * ours.secs * 1000 / ours.decoded;
  const double codec_ms = ours.decode_cpu * ours.secs * 1000 / ours.decode_pictures;
  printf("  %s: the SDK's threads (receiving, decrypting, queueing, decoding, the I420 copy) %.2f ms per decoded "
         "picture; of it inside libavcodec's decoding calls (the SDK's decoder threads, in the grid) %.2f ms, outside "
         "them %.2f ms; ratio SDK/its own decoding %.2f; the same clip decoded back to back %.2f ms, ratio %.2f; "
         "decoded by %d decoder%s on one thread, each given a picture every %d ms, %.2f ms (lower is better; 1.00 = "
         "the live path costs only the decoding)\n",
         what, sdk_ms, codec_ms, sdk_ms - codec_ms, sdk_ms / codec_ms, fl.decode_ms, sdk_ms / fl.decode_ms, n,
         n == 1 ? "" : "s", 1000 / st.fps, fl.paced_ms);
  printf("summary: grid %dx%s@%d%s, SDK CPU per decoded picture / its decoders' libavcodec time in the grid | %.2f "
         "(%.2f / %.2f ms, %.2f ms outside decoding; / back-to-back decoding %.2f ms: %.2f; lower is better)\n",
         n, st.size.c_str(), st.fps, tag.c_str(), sdk_ms / codec_ms, sdk_ms, codec_ms, sdk_ms - codec_ms, fl.decode_ms,
         sdk_ms / fl.decode_ms);
}

// One row: n cameras, ours (plain, then covered), ffplay's (the GL's default
// threads, then one rasterizer thread) and the ratios, the floor beside
// them; then the loaded row (ours, both ffplay and the floor with the other
// cores busy).
bool Row(const Stream& st, int n, int seconds, const std::string& clip, const std::string& dir) {
  printf("\n%s at %d fps, %d camera%s (%s), %d s each side  [%s]\n", st.size.c_str(), st.fps, n, n == 1 ? "" : "s",
         n == 1 ? "one view over a 1920x1080 window" : "3x3 grid in a 1920x1080 window", seconds,
         bench::LoadLine().c_str());
  std::string xname;
  const pid_t xpid = XServerPid(&xname);
  if (xpid > 0) printf(" the X server: %s, pid %d\n", xname.c_str(), int(xpid));
  else printf(" the X server of $DISPLAY was not found: its CPU is not counted\n");
  fflush(stdout);
  double rss = 0;
  printf(" plain:\n");
  const Side ours = Ours(n, seconds, &rss, 0);
  Side one, all;
  if (g_covered) {
    printf(" %s:\n", n == 1 ? "covered (a 40 px half-transparent label over the view's bottom)"
                            : "one covered (a 40 px half-transparent label over the first view's bottom)");
    fflush(stdout);
    one = Ours(n, seconds, &rss, 1);
    if (n > 1) {
      printf(" all covered (such a label over every view):\n");
      fflush(stdout);
      all = Ours(n, seconds, &rss, n);
    }
  }
  fflush(stdout);
  const Side ff = Ffplay(clip, n, seconds, dir);
  fflush(stdout);
  const Side ff1 = Ffplay(clip, n, seconds, dir, true);
  const std::string load = bench::LoadLine();
  const FloorFigures fl = MeasureFloor(st, n, clip);
  Compare(st, n, "plain", ours, ff, ff1, load, true);
  if (g_covered) {
    Compare(st, n, n == 1 ? "covered" : "one covered", one, ff, ff1, load, false);
    if (n > 1) Compare(st, n, "all covered", all, ff, ff1, load, false);
  }
  ReportFloor(st, n, "plain", fl, ours, ff);
  if (g_loaded && n > 1) {
    Side ours_loaded, ff_loaded, ff1_loaded;
    FloorFigures fl_loaded;
    std::string load_loaded;
    {
      Spinners spin;
      printf(" loaded (%zu spinning processes, one per other core):\n", spin.count());
      fflush(stdout);
      ours_loaded = Ours(n, seconds, &rss, 0);
      fflush(stdout);
      ff_loaded = Ffplay(clip, n, seconds, dir);
      fflush(stdout);
      ff1_loaded = Ffplay(clip, n, seconds, dir, true);
      load_loaded = bench::LoadLine();
      fl_loaded = MeasureFloor(st, n, clip);
    }
    Compare(st, n, "loaded", ours_loaded, ff_loaded, ff1_loaded, load_loaded, true);
    ReportFloor(st, n, "loaded", fl_loaded, ours_loaded, ff_loaded);
  }
  fflush(stdout);
  return ours.ok && ff.ok && ours.drawn > 0 && ff.drawn > 0;
}

// Starts the emulated cloud with nine cameras streaming the clip of `st`
// (made by the relay) for `lifetime_s`; the clip's path in *clip.
std::unique_ptr<qivtest::CloudFixture> StartCameras(const Stream& st, int clip_seconds, int noise, int lifetime_s,
                                                    std::string* clip) {
  std::string devices;
  for (int i = 1; i <= 9; ++i)
    devices += std::string(i > 1 ? "," : "") + R"({"iotId": "cam-)" + std::to_string(i) +
               R"(", "productKey": "pk", "deviceName": "cam)" + std::to_string(i) + R"(", "nickName": "Cam )" +
               std::to_string(i) + R"(", "status": 1})";
  const std::string model =
      std::string(R"({"iot": {"relayStream": "encloop"},
  "relay": {"session_limit": )") +
      std::to_string(lifetime_s) + R"(, "key": "000102030405060708090a0b0c0d0e0f", "iv": "101112131415161718191a1b1c1d1e1f",
            "clips": ["live"], "live_seconds": )" +
      std::to_string(clip_seconds) + R"(, "live_size": ")" + st.size + R"(", "live_fps": )" +
      std::to_string(st.fps) + R"(, "live_noise": )" + std::to_string(noise) + R"(},
  "devices": [)" + devices + "]}";
  printf("\nmaking the %d s %s %d fps clip and starting the emulated cloud...\n", clip_seconds, st.size.c_str(),
         st.fps);
  fflush(stdout);
  auto started = bench::StartSignedIn(model, lifetime_s);
  if (!started) return started;
  Quex_Stream_SetDisplayCallBack(&OnDisplay, 0);
  *clip = started->stateDir() + "/relay_clip_live_" + st.size + "_" + std::to_string(st.fps) + "fps_" +
          std::to_string(clip_seconds) + "s_n" + std::to_string(noise) + ".flv";
  return started;
}

int Child(int argc, char** argv, const Stream& st, bool nine, bool one, int seconds, int clip_seconds, int noise) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "xcb");
  QApplication app(argc, argv);
  signal(SIGPIPE, SIG_IGN);
  Quex_Stream_SetLogLevel(SM_LS_ERROR);
  std::string clip;
  // Up to 8 sides and two floors a row, each a start-up and `seconds`.
  const int lifetime = std::max(900, 2 * 10 * (seconds + 60));
  const auto started = StartCameras(st, clip_seconds, noise, lifetime, &clip);
  if (!started) return 1;
  qivtest::CloudFixture& cloud = *started;
  bool ok = true;
  if (nine) ok = Row(st, 9, seconds, clip, cloud.stateDir()) && ok;
  if (one) ok = Row(st, 1, seconds, clip, cloud.stateDir()) && ok;
  Quex_Stream_SetDisplayCallBack(nullptr, 0);
  Quex_Stream_Exit();
  return ok ? 0 : 1;
}

// The rasterizer's thread count: our side with LP_NUM_THREADS as the parent
// set it for this process (or unset: the GL's default), at each tile count,
// quiet and with the other cores busy; with `peers`, ffplay's two rows
// beside each (the GL's default threads and LP_NUM_THREADS=0). Each
// measurement becomes a line of `results` for the parent's table:
//   <stream> <LP_NUM_THREADS> <tiles> quiet|loaded ours|ffplay|ffplay1 <ok> <drawn per camera a second>
//   <CPU ms per picture> <the X server's ms per picture> <gaps over 60 ms, %> <p99 ms> <swaps/s>
//   <partial presents/s> <load>
int LpChild(int argc, char** argv, const Stream& st, const std::string& lp, const std::vector<int>& tiles, bool peers,
            int seconds, int clip_seconds, int noise, const std::string& results) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "xcb");
  QApplication app(argc, argv);
  signal(SIGPIPE, SIG_IGN);
  Quex_Stream_SetLogLevel(SM_LS_ERROR);
  std::string clip;
  const int lifetime = std::max(900, int(tiles.size()) * 2 * 3 * (seconds + 60));
  const auto started = StartCameras(st, clip_seconds, noise, lifetime, &clip);
  if (!started) return 1;
  FILE* out = fopen(results.c_str(), "a");
  if (!out) return 1;
  auto note = [&](int n, bool loaded, const char* side, const Side& s) {
    double load1 = 0;
    std::ifstream("/proc/loadavg") >> load1;
    const GapStats g = AllGaps(s);
    const double secs = s.secs > 0 ? s.secs : 1;
    fprintf(out, "%s %s %d %s %s %d %.2f %.3f %.3f %.2f %.1f %.1f %.1f %.2f\n", st.spec.c_str(), lp.c_str(), n,
            loaded ? "loaded" : "quiet", side, s.ok && s.drawn > 0 ? 1 : 0, s.drawn / secs / n,
            PerPicture(s, true) * 1000, s.drawn > 0 && s.xcpu > 0 ? s.xcpu * secs * 1000 / s.drawn : 0, g.over * 100,
            g.p99, s.swaps / secs, s.partial / secs, load1);
    fflush(out);
  };
  printf("\nLP_NUM_THREADS=%s for our side%s\n", lp == "default" ? "(unset)" : lp.c_str(),
         peers ? "; ffplay beside it (the GL's default threads, and LP_NUM_THREADS=0)" : "");
  bool ok = true;
  for (int n : tiles) {
    for (bool loaded : {false, true}) {
      double rss = 0;
      std::unique_ptr<Spinners> spin;
      if (loaded) spin = std::make_unique<Spinners>();
      printf(" %d tile%s, %s  [%s]:\n", n, n == 1 ? "" : "s",
             loaded ? "loaded (a spinning process on every other core)" : "quiet", bench::LoadLine().c_str());
      fflush(stdout);
      const Side ours = Ours(n, seconds, &rss, 0);
      note(n, loaded, "ours", ours);
      ok = ok && ours.ok;
      if (peers) {
        fflush(stdout);
        note(n, loaded, "ffplay", Ffplay(clip, n, seconds, started->stateDir()));
        fflush(stdout);
        note(n, loaded, "ffplay1", Ffplay(clip, n, seconds, started->stateDir(), true));
      }
      fflush(stdout);
    }
  }
  fclose(out);
  Quex_Stream_SetDisplayCallBack(nullptr, 0);
  Quex_Stream_Exit();
  return ok ? 0 : 1;
}

// The parent's table of the LpChild lines: per stream, tile count and load,
// each thread count's figures and their ratios to ffplay's.
void LpTable(const std::string& results) {
  struct Line {
    std::string stream, lp, load, side;
    int tiles = 0, ok = 0;
    double drawn = 0, pp = 0, xpp = 0, over = 0, p99 = 0, swaps = 0, partial = 0, load1 = 0;
  };
  std::vector<Line> lines;
  std::ifstream in(results);
  for (std::string text; std::getline(in, text);) {
    std::istringstream f(text);
    Line l;
    if (f >> l.stream >> l.lp >> l.tiles >> l.load >> l.side >> l.ok >> l.drawn >> l.pp >> l.xpp >> l.over >> l.p99 >>
        l.swaps >> l.partial >> l.load1)
      lines.push_back(l);
  }
  // Per stream, tile count and load: our thread counts as they came, then
  // ffplay's rows.
  std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) {
    auto side = [](const Line& l) { return l.side == "ours" ? 0 : l.side == "ffplay" ? 1 : 2; };
    return std::make_tuple(a.stream, a.tiles, a.load != "quiet", side(a)) <
           std::make_tuple(b.stream, b.tiles, b.load != "quiet", side(b));
  });
  printf("\nthe rasterizer's threads (LP_NUM_THREADS for our side; ffplay beside it with the GL's default threads and "
         "with LP_NUM_THREADS=0): pictures drawn per camera a second (higher is better), gaps between a tile's "
         "presented pictures over %.0f ms and their p99, CPU per drawn picture counting the X server (of it the X "
         "server's) and its ratio to ffplay's (lower is better), whole-window and partial presents a second, "
         "the 1-minute load average\n",
         kLongGapMs);
  printf("%-16s %-6s %-6s %-8s %7s %7s %6s %15s %7s %7s %7s %7s %5s\n", "stream", "tiles", "load", "threads", "drawn",
         ">60ms", "p99", "CPU/pic(X) ms", "/ffplay", "/ffp1", "swaps", "partial", "load");
  for (const Line& l : lines) {
    const Line* ff = nullptr;
    const Line* ff1 = nullptr;
    for (const Line& o : lines)
      if (o.stream == l.stream && o.tiles == l.tiles && o.load == l.load && o.ok) {
        if (o.side == "ffplay") ff = &o;
        if (o.side == "ffplay1") ff1 = &o;
      }
    const std::string who = l.side == "ours" ? l.lp : l.side == "ffplay" ? "ffplay" : "ffplay/1";
    char cpu[32], r[16], r1[16];
    snprintf(cpu, sizeof cpu, "%.2f (%.2f)", l.pp, l.xpp);
    snprintf(r, sizeof r, "%.2f", ff && l.ok ? l.pp / ff->pp : 0.0);
    snprintf(r1, sizeof r1, "%.2f", ff1 && l.ok ? l.pp / ff1->pp : 0.0);
    if (!l.ok) {
      printf("%-16s %-6d %-6s %-8s failed\n", l.stream.c_str(), l.tiles, l.load.c_str(), who.c_str());
      continue;
    }
    printf("%-16s %-6d %-6s %-8s %7.1f %6.1f%% %6.0f %15s %7s %7s %7.1f %7.1f %5.2f\n", l.stream.c_str(), l.tiles,
           l.load.c_str(), who.c_str(), l.drawn, l.over, l.p99, cpu, l.side == "ours" ? r : "-",
           l.side == "ours" ? r1 : "-", l.swaps, l.partial, l.load1);
    if (l.side == "ours")
      printf("summary: grid %dx%s %s, LP_NUM_THREADS=%s: drawn per camera a second / gaps over %.0f ms / p99 / CPU per "
             "picture counting the X server, ours/ffplay, ours/ffplay(LP_NUM_THREADS=0) | %.1f / %.1f%% / %.0f ms / "
             "%.2f ms, %s, %s (load %.2f)\n",
             l.tiles, l.stream.c_str(), l.load.c_str(), l.lp.c_str(), kLongGapMs, l.drawn, l.over, l.p99, l.pp, r, r1,
             l.load1);
  }
}

// The paused picture's re-send: the engine sends again on its first tick
// after the re-send interval has passed.
constexpr int kResendEveryMs = qxplay::kPauseResendMs + 1;

// CPU (share of one core) of a thread doing nothing but waking every
// `every_ms` for `seconds`: what the re-send's wake-ups cost by themselves.
double BareWakeups(int seconds, int every_ms) {
  double share = 0;
  std::thread t([&] {
    std::mutex m;
    std::condition_variable cv;
    std::unique_lock<std::mutex> lk(m);
    timespec c0{}, c1{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c0);
    const auto start = std::chrono::steady_clock::now(), end = start + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) cv.wait_for(lk, std::chrono::milliseconds(every_ms));
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c1);
    const double cpu = double(c1.tv_sec - c0.tv_sec) + (c1.tv_nsec - c0.tv_nsec) / 1e9;
    share = cpu / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  });
  t.join();
  return share;
}

// The paused memory-card view: the program's own camera session and driver
// play a memory-card recording into a view of a tile's size, ticked by a
// frame timer as the tile's; the recording is then paused (as the engine does
// in a dry spell), and the engine re-sends the paused picture every 40 ms.
// Measured: the process's CPU and the pictures the view took, with the
// frame timer running, against the same paused handle with the timer
// stopped (the SDK alone): the view's own cost of a paused picture.
int PausedChild(int argc, char** argv, int seconds) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "xcb");
  QApplication app(argc, argv);
  signal(SIGPIPE, SIG_IGN);
  Quex_Stream_SetLogLevel(SM_LS_ERROR);
  const std::string model = R"({"iot": {"relayStream": "encloop"},
  "relay": {"session_limit": 600, "key": "000102030405060708090a0b0c0d0e0f", "iv": "101112131415161718191a1b1c1d1e1f",
            "card_seconds": 30, "card_size": "1280x720", "card_fps": 25, "card_noise": 12},
  "devices": [{"iotId": "cam-1", "productKey": "pk", "deviceName": "cam1", "nickName": "Door", "status": 1}]})";
  printf("\nmaking the memory-card clip (1280x720, 25 fps) and starting the emulated cloud...\n");
  fflush(stdout);
  const auto started = bench::StartSignedIn(model, 600);
  if (!started) return 1;
  QWidget window;
  window.resize(640, 360);
  auto* view = new CMyViewerGl(0, &window);
  view->setGeometry(0, 0, 640, 360);
  window.show();
  RunEvents(500);
  CameraRecord rec;
  rec.iotId = "cam-1";
  rec.productKey = "pk";
  rec.productName = "Cam";
  rec.nickName = "Door";
  rec.status = 1;
  rec.owned = 1;
  auto* session = new VadIdoeraClient(rec);
  auto* driver = qobject_cast<QivoraClientDriver*>(session->driver());
  // The tile's frame timer, at the tile's pace: the frame pace until a key
  // frame shows, then one tick for each play-information report.
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [session, driver, &tick] {
    session->showImage();
    if (!driver || !driver->firstKeyFrame()) return;
    session->getPlayInfo();
    if (tick.interval() != tiletunables::kPlayInfoTickMs) tick.setInterval(tiletunables::kPlayInfoTickMs);
  });
  tick.start(tiletunables::kFrameTickMs);
  session->play(view, 1, false, QString());
  auto wait = [](const std::function<bool()>& pred, int ms) {
    QElapsedTimer t;
    t.start();
    while (!pred() && t.elapsed() < ms) RunEvents(50);
    return pred();
  };
  int rc = 1;
  const int now = int(time(nullptr));
  if (!driver || !wait([&] { return driver->firstKeyFrame() && g_taken > 0; }, kStartSeconds * 1000)) {
    printf("  paused view: the live view showed no picture\n");
  } else {
    session->setPlayTime(now - 3600, 0, now);
    const long before = g_taken;
    if (!wait([&] { return driver->playbackHandle() > 0 && driver->firstKeyFrame() && g_taken > before + 5; },
              kStartSeconds * 1000)) {
      printf("  paused view: the memory-card playback showed no picture\n");
    } else {
      const long pb = driver->playbackHandle();
      Quex_Stream_Pause(pb, true);
      RunEvents(1000);
      auto measure = [&](double* cpu, double* taken) {
        const double c0 = bench::CpuSeconds();
        const long t0 = g_taken;
        QElapsedTimer wall;
        wall.start();
        RunEvents(seconds * 1000);
        const double secs = wall.elapsed() / 1000.0;
        *cpu = (bench::CpuSeconds() - c0) / secs;
        *taken = (g_taken - t0) / secs;
      };
      double with_view = 0, taken = 0, alone = 0, taken_alone = 0;
      measure(&with_view, &taken);
      tick.stop();
      measure(&alone, &taken_alone);
      const double bare = BareWakeups(seconds, kResendEveryMs);
      const std::string load = bench::LoadLine();
      printf("  paused memory-card view (1280x720 picture in a 640x360 view, frame timer every %d ms): CPU %.2f%% of "
             "one core, pictures the view took a second %.1f\n",
             tick.interval(), with_view * 100, taken);
      printf("  the same paused handle without the frame timer (the SDK alone): CPU %.2f%% of one core\n",
             alone * 100);
      printf("  the view's own share: %.2f%% of one core; ratio with the view/without %.2f (lower is better; 1.00 = "
             "the view costs nothing)  [%s]\n",
             (with_view - alone) * 100, alone > 0 ? with_view / alone : 0.0, load.c_str());
      printf("  floor: a bare thread that only wakes every %d ms (the paused picture's re-send, with nothing done "
             "on waking): CPU %.2f%% of one core\n",
             kResendEveryMs, bare * 100);
      printf("summary: paused memory-card view, CPU of one core with the view / the SDK alone / a bare wake-up every "
             "%d ms | %.2f%% / %.2f%% / %.2f%% (view's share %.2f%%, %.1f pictures taken a second; lower is better)\n",
             kResendEveryMs, with_view * 100, alone * 100, bare * 100, (with_view - alone) * 100, taken);
      rc = 0;
    }
  }
  tick.stop();
  session->destroy();
  wait([&] { return session->isDestroyFinished(); }, 30000);
  delete session;
  Quex_Stream_Exit();
  return rc;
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
  out->spec = out->size + "@" + std::to_string(fps);
  return true;
}

std::vector<Stream> ParseList(const std::string& list, bool* ok) {
  std::vector<Stream> out;
  std::stringstream in(list);
  std::string item;
  *ok = true;
  while (std::getline(in, item, ',')) {
    if (item.empty()) continue;
    Stream st;
    if (!ParseStream(item, &st)) {
      fprintf(stderr, "bad stream \"%s\" (WxH@fps)\n", item.c_str());
      *ok = false;
    }
    out.push_back(st);
  }
  return out;
}

// "1,4,9": tile counts of 1 to 9 cameras.
std::vector<int> ParseTiles(const std::string& list, bool* ok) {
  std::vector<int> out;
  std::stringstream in(list);
  std::string item;
  *ok = true;
  while (std::getline(in, item, ',')) {
    if (item.empty()) continue;
    const int n = atoi(item.c_str());
    if (n < 1 || n > 9) {
      fprintf(stderr, "bad tile count \"%s\" (1 to 9)\n", item.c_str());
      *ok = false;
    }
    out.push_back(n);
  }
  return out;
}

// "1,2,default": LP_NUM_THREADS values (0 to 32, or "default": unset).
std::vector<std::string> ParseLp(const std::string& list, bool* ok) {
  std::vector<std::string> out;
  std::stringstream in(list);
  std::string item;
  *ok = true;
  while (std::getline(in, item, ',')) {
    if (item.empty()) continue;
    char* end = nullptr;
    const long v = strtol(item.c_str(), &end, 10);
    if (item != "default" && (end == item.c_str() || *end || v < 0 || v > 32)) {
      fprintf(stderr, "bad LP_NUM_THREADS value \"%s\" (0 to 32, or default)\n", item.c_str());
      *ok = false;
    }
    out.push_back(item);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 20, clip_seconds = 10, noise = 12, floor_streams = 1, floor_fps = 25;
  std::string streams = "1280x720@25,1920x1080@20", one = "1280x720@25", child, child_rows, floor, floor_tile,
              floor_clip, lp_threads, tiles = "1,4,9", lp_child, lp_value, lp_results;
  bool paused_child = false, paused = true, lp_peers = false;
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--no-covered")) g_covered = false;
    else if (!strcmp(argv[i], "--no-loaded")) g_loaded = false;
    else if (!strcmp(argv[i], "--paused-child")) paused_child = true;
    else if (!strcmp(argv[i], "--no-paused")) paused = false;
    else if (!strcmp(argv[i], "--lp-peers")) lp_peers = true;
    if (i + 1 >= argc) break;
    if (!strcmp(argv[i], "--seconds")) seconds = std::clamp(atoi(argv[++i]), 1, 600);
    else if (!strcmp(argv[i], "--clip-seconds")) clip_seconds = std::clamp(atoi(argv[++i]), 1, 120);
    else if (!strcmp(argv[i], "--streams")) streams = argv[++i];
    else if (!strcmp(argv[i], "--one")) one = argv[++i];
    else if (!strcmp(argv[i], "--noise")) noise = std::clamp(atoi(argv[++i]), 0, 100);
    else if (!strcmp(argv[i], "--ffplay-threads")) g_ffplay_threads = std::clamp(atoi(argv[++i]), 0, 16);
    else if (!strcmp(argv[i], "--child")) child = argv[++i];
    else if (!strcmp(argv[i], "--child-rows")) child_rows = argv[++i];
    else if (!strcmp(argv[i], "--floor")) floor = argv[++i];
    else if (!strcmp(argv[i], "--floor-tile")) floor_tile = argv[++i];
    else if (!strcmp(argv[i], "--floor-clip")) floor_clip = argv[++i];
    else if (!strcmp(argv[i], "--floor-streams")) floor_streams = std::clamp(atoi(argv[++i]), 1, 64);
    else if (!strcmp(argv[i], "--floor-fps")) floor_fps = std::clamp(atoi(argv[++i]), 1, 120);
    else if (!strcmp(argv[i], "--lp-threads")) lp_threads = argv[++i];
    else if (!strcmp(argv[i], "--tiles")) tiles = argv[++i];
    else if (!strcmp(argv[i], "--lp-child")) lp_child = argv[++i];
    else if (!strcmp(argv[i], "--lp-value")) lp_value = argv[++i];
    else if (!strcmp(argv[i], "--lp-results")) lp_results = argv[++i];
  }
  {
    char exe[4096];
    const ssize_t len = readlink("/proc/self/exe", exe, sizeof exe - 1);
    exe[len > 0 ? len : 0] = 0;
    g_bench_dir = dirname(exe);
  }
  if (!floor.empty()) {
    int pw = 0, ph = 0, tw = 0, th = 0;
    if (sscanf(floor.c_str(), "%dx%d", &pw, &ph) != 2 || sscanf(floor_tile.c_str(), "%dx%d", &tw, &th) != 2 ||
        pw < 16 || ph < 16 || pw > 3840 || ph > 2160 || tw < 1 || th < 1 || tw > 3840 || th > 2160)
      return 2;
    return FloorChild(argc, argv, pw, ph, tw, th, floor_clip, floor_streams, floor_fps);
  }
  if (paused_child) return PausedChild(argc, argv, seconds);
  if (!lp_child.empty()) {
    Stream st;
    bool ok = false;
    const std::vector<int> counts = ParseTiles(tiles, &ok);
    if (!ParseStream(lp_child, &st) || !ok || counts.empty() || lp_results.empty()) return 2;
    return LpChild(argc, argv, st, lp_value, counts, lp_peers, seconds, clip_seconds, noise, lp_results);
  }
  if (!child.empty()) {
    Stream st;
    if (!ParseStream(child, &st)) return 2;
    return Child(argc, argv, st, child_rows.find('9') != std::string::npos,
                 child_rows.find('1') != std::string::npos, seconds, clip_seconds, noise);
  }
  if (!getenv("DISPLAY")) {
    fprintf(stderr, "grid_bench needs an X server: run it as tests/support/own-display grid_bench ...\n");
    return 2;
  }
  // Software GL for us and for ffplay alike.
  setenv("GALLIUM_DRIVER", "llvmpipe", 1);
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  printf("live views over the relay against ffplay on the same clip, %d s a side a row, display %s%s  [%s]\n", seconds,
         getenv("DISPLAY"), getenv("QIV_OWN_DISPLAY") ? " (the bench's own)" : " (not the bench's own: other windows may "
         "take CPU)", bench::LoadLine().c_str());
  fflush(stdout);
  bool ok_streams = true, ok_one = true;
  std::vector<Stream> list = ParseList(streams, &ok_streams), ones = ParseList(one, &ok_one);
  if (!ok_streams || !ok_one) return 2;
  if (!lp_threads.empty()) {
    // The rasterizer's thread count: a child per stream and value, with
    // LP_NUM_THREADS set (or unset) for it alone; ffplay beside the first.
    bool ok_lp = true, ok_tiles = true;
    const std::vector<std::string> values = ParseLp(lp_threads, &ok_lp);
    const std::vector<int> counts = ParseTiles(tiles, &ok_tiles);
    if (!ok_lp || !ok_tiles || values.empty() || counts.empty()) return 2;
    char results[] = "/tmp/grid_bench_lp.XXXXXX";
    const int fd = mkstemp(results);
    if (fd < 0) return 2;
    close(fd);
    int rc = 0;
    for (const Stream& st : list) {
      for (size_t k = 0; k < values.size(); ++k) {
        const pid_t pid = fork();
        if (pid == 0) {
          if (values[k] == "default") unsetenv("LP_NUM_THREADS");
          else setenv("LP_NUM_THREADS", values[k].c_str(), 1);
          const std::string s = std::to_string(seconds), c = std::to_string(clip_seconds), nz = std::to_string(noise),
                            ft = std::to_string(g_ffplay_threads);
          execl("/proc/self/exe", argv[0], "--lp-child", st.spec.c_str(), "--lp-value", values[k].c_str(), "--tiles",
                tiles.c_str(), "--lp-results", results, "--seconds", s.c_str(), "--clip-seconds", c.c_str(), "--noise",
                nz.c_str(), "--ffplay-threads", ft.c_str(), k == 0 ? "--lp-peers" : "--no-lp-peers",
                static_cast<char*>(nullptr));
          _exit(127);
        }
        int status = 0;
        if (pid > 0) waitpid(pid, &status, 0);
        if (pid <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) rc = 1;
      }
    }
    LpTable(results);
    unlink(results);
    return rc;
  }
  // A stream of --one but not of --streams gets the one-camera row alone.
  for (const Stream& o : ones)
    if (std::none_of(list.begin(), list.end(), [&](const Stream& s) { return s.spec == o.spec; })) list.push_back(o);
  int rc = 0;
  for (const Stream& st : list) {
    std::string rows;
    for (const Stream& s : ParseList(streams, &ok_streams))
      if (s.spec == st.spec) rows += "9";
    for (const Stream& s : ones)
      if (s.spec == st.spec) rows += "1";
    const pid_t pid = fork();
    if (pid == 0) {
      const std::string s = std::to_string(seconds), c = std::to_string(clip_seconds), nz = std::to_string(noise),
                        ft = std::to_string(g_ffplay_threads);
      execl("/proc/self/exe", argv[0], "--child", st.spec.c_str(), "--child-rows", rows.c_str(), "--seconds",
            s.c_str(), "--clip-seconds", c.c_str(), "--noise", nz.c_str(), "--ffplay-threads", ft.c_str(),
            g_covered ? "--covered" : "--no-covered", g_loaded ? "--loaded" : "--no-loaded",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) rc = 1;
  }
  if (paused) {
    const pid_t pid = fork();
    if (pid == 0) {
      const std::string s = std::to_string(std::min(seconds, 10));
      execl("/proc/self/exe", argv[0], "--paused-child", "--seconds", s.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) rc = 1;
  }
  return rc;
}
