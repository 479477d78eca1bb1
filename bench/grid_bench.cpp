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
//     dropped), ffplay's where it presents one (SDL_RenderPresent, counted by
//     libqiv_present_counter.so preloaded into it);
//   - CPU (per cent of one core): our whole process (SDK, GL drawing, GUI
//     thread), the ffplay processes' sum, each from /proc over the window;
//   - CPU per drawn picture and the ratio ours/ffplay (lower is better for
//     us), and the ratio of pictures drawn (higher is better for us);
//   - the least a picture can cost under this GL, in a process of its own on
//     one thread: the same clip decoded in-process back to back (libavcodec,
//     one thread, the I420 copy; no SDK thread) plus the view's own drawing
//     of one picture into a framebuffer of a tile's size, without a window,
//     a present or the rasterizer's threads (LP_NUM_THREADS=0); its ratio to
//     ffplay's CPU per picture is as low as the ratio above can go with this
//     drawing;
//   - the SDK's threads' CPU per drawn picture against the same clip decoded
//     as the row's cameras come (a decoder per camera on one thread, each
//     given a picture at the stream's rate), and against the back-to-back
//     decoding of the floor.
//
// Beside the plain row of nine: the same with a half-transparent 40 px label
// over the bottom of the first view (what a tile's bar does on hover), with
// one over every view, and, with every other core kept busy by spinning
// processes, ours and ffplay again (the loaded row). The one-camera row
// also gets its covered variant.
//
//   own-display grid_bench [--seconds 20] [--clip-seconds 10]
//       [--streams 1280x720@25,1920x1080@20] [--one 1280x720@25] [--noise 12] [--ffplay-threads 1]
//       [--no-covered] [--no-loaded] [--no-paused]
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
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchCloud.h"
#include "CloudFixture.h"
#include "FloorDecode.h"
#include "QuellixPlaysdk/PlayTunables.h"
#include "QuellixPullStream/Quex_Stream.h"
#include "camera/CMyViewerGl.h"
#include "camera/QivoraClientDriver.h"
#include "camera/VadIdoeraClient.h"
#include "tile/TileTunables.h"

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
    }
  }
  return picture;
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
  long drawn = 0;            // pictures drawn, all cameras
  long decoded = 0;          // ours only
  double sdk_cpu = 0;        // ours only: the SDK threads' share of one core
};

// How long either side may take to show every first picture.
constexpr int kStartSeconds = 120;
// The seconds of the clip the floor decodes at the cameras' pace: long
// enough for a few key frames, short enough not to lengthen a row much.
constexpr size_t kFloorPacedSeconds = 4;

std::string g_bench_dir;  // where the bench and libqiv_present_counter.so are
int g_ffplay_threads = 1;

// Tile geometry of an n-camera window of 1920x1080 (2 px between tiles).
void Tile(int n, int i, int* x, int* y, int* w, int* h) {
  const int side = n == 1 ? 1 : 3;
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
  const int side = n == 1 ? 1 : 3;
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
    const double cpu0 = bench::CpuSeconds();
    const ThreadCpu threads0 = ThreadCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    RunEvents(seconds * 1000);
    out.secs = wall.elapsed() / 1000.0;
    out.cpu = (bench::CpuSeconds() - cpu0) / out.secs;
    const ThreadCpu threads1 = ThreadCpuSeconds();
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
    printf("  ours: CPU %.1f%% of one core (SDK threads %.1f%%, software GL threads %.1f%%, GUI thread and the rest "
           "%.1f%%), %.1f MiB more memory per camera\n",
           out.cpu * 100, (threads1.sdk - threads0.sdk) / out.secs * 100, (threads1.gl - threads0.gl) / out.secs * 100,
           (threads1.rest - threads0.rest) / out.secs * 100, *rss_per_camera);
    printf("  ours: pictures drawn/decoded per camera: %s; %ld decoded pictures never drawn (%.1f%%)\n",
           per.str().c_str(), out.decoded - out.drawn,
           out.decoded ? 100.0 * (out.decoded - out.drawn) / out.decoded : 0.0);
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

uint64_t ReadCounter(const std::string& path) {
  uint64_t v = 0;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  void* p = mmap(nullptr, sizeof v, PROT_READ, MAP_SHARED, fd, 0);
  close(fd);
  if (p == MAP_FAILED) return 0;
  v = __atomic_load_n(static_cast<uint64_t*>(p), __ATOMIC_RELAXED);
  munmap(p, sizeof v);
  return v;
}

// n ffplay windows where our views were, playing the clip looped.
Side Ffplay(const std::string& clip, int n, int seconds, const std::string& dir) {
  Side out;
  const std::string shim = g_bench_dir + "/libqiv_present_counter.so";
  if (access(shim.c_str(), R_OK) != 0) {
    printf("  ffplay: %s is missing\n", shim.c_str());
    return out;
  }
  std::vector<pid_t> pids;
  std::vector<std::string> counters;
  for (int i = 0; i < n; ++i) {
    const std::string counter = dir + "/ffplay_presents_" + std::to_string(i);
    const int fd = open(counter.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ftruncate(fd, sizeof(uint64_t)) != 0) {
      printf("  ffplay: cannot make %s\n", counter.c_str());
      if (fd >= 0) close(fd);
      break;
    }
    close(fd);
    counters.push_back(counter);
    int x, y, w, h;
    Tile(n, i, &x, &y, &w, &h);
    const std::string log = dir + "/ffplay_" + std::to_string(i) + ".log";
    const pid_t pid = fork();
    if (pid == 0) {
      setenv("LD_PRELOAD", shim.c_str(), 1);
      setenv("QIV_PRESENT_COUNTER", counter.c_str(), 1);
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
    return std::all_of(counters.begin(), counters.end(), [](const std::string& c) { return ReadCounter(c) > 0; });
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
    p0.push_back(ReadCounter(counters[i]));
    cpu0 += bench::ProcessCpuSeconds(pids[i]);
  }
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  double cpu1 = 0;
  std::ostringstream per;
  bool alive = true;
  for (size_t i = 0; i < pids.size(); ++i) {
    const double c = bench::ProcessCpuSeconds(pids[i]);
    alive = alive && c >= 0;
    cpu1 += c;
    const long d = long(ReadCounter(counters[i]) - p0[i]);
    out.drawn += d;
    per << (i ? " " : "") << d;
  }
  out.secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  out.cpu = (cpu1 - cpu0) / out.secs;
  out.ok = alive;
  stop();
  std::string renderer = "unknown";
  std::ifstream log(dir + "/ffplay_0.log");
  for (std::string line; std::getline(log, line);)
    if (line.find("Initialized") != std::string::npos && line.find("renderer") != std::string::npos)
      renderer = line.substr(line.find("Initialized"));
  printf("  ffplay (%s, -threads %d, -an): CPU %.1f%% of one core; pictures presented per window: %s\n",
         renderer.c_str(), g_ffplay_threads, out.cpu * 100, per.str().c_str());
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

// Ours against ffplay, as printed lines and summary lines named `what`.
void Compare(const Stream& st, int n, const char* what, const Side& ours, const Side& ff, const std::string& load) {
  if (!ours.ok || !ff.ok || ours.drawn == 0 || ff.drawn == 0) {
    printf("  %s: no comparison (a side failed or drew nothing)  [%s]\n", what, load.c_str());
    return;
  }
  const double ours_rate = ours.drawn / ours.secs / n, ff_rate = ff.drawn / ff.secs / n;
  const double ours_pp = ours.cpu * ours.secs / ours.drawn, ff_pp = ff.cpu * ff.secs / ff.drawn;
  printf("  %s: pictures drawn per camera a second (of %d sent): ours %.1f, ffplay %.1f; ratio ours/ffplay %.2f "
         "(higher is better)\n",
         what, st.fps, ours_rate, ff_rate, ours_rate / ff_rate);
  printf("  %s: CPU per drawn picture: ours %.2f ms, ffplay %.2f ms; ratio ours/ffplay %.2f (lower is better)\n", what,
         ours_pp * 1000, ff_pp * 1000, ours_pp / ff_pp);
  printf("  %s: CPU in all: ours/ffplay %.2f (lower is better)  [%s]\n", what, ours.cpu / ff.cpu, load.c_str());
  const std::string tag = std::string(what) == "plain" ? std::string() : std::string(" ") + what;
  printf("summary: grid %dx%s@%d%s, pictures drawn per camera a second, ours / ffplay | %.1f / %.1f of %d (higher "
         "is better)\n",
         n, st.size.c_str(), st.fps, tag.c_str(), ours_rate, ff_rate, st.fps);
  printf("summary: grid %dx%s@%d%s, CPU per drawn picture, ours/ffplay | %.2f (%.2f / %.2f ms; lower is better)\n", n,
         st.size.c_str(), st.fps, tag.c_str(), ours_pp / ff_pp, ours_pp * 1000, ff_pp * 1000);
}

// One row: n cameras, ours (plain, then covered) then ffplay's, and the
// ratios; then the loaded row (ours and ffplay with the other cores busy);
// then the floor.
bool Row(const Stream& st, int n, int seconds, const std::string& clip, const std::string& dir) {
  printf("\n%s at %d fps, %d camera%s (%s), %d s each side  [%s]\n", st.size.c_str(), st.fps, n, n == 1 ? "" : "s",
         n == 1 ? "one view over a 1920x1080 window" : "3x3 grid in a 1920x1080 window", seconds,
         bench::LoadLine().c_str());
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
  const std::string load = bench::LoadLine();
  Compare(st, n, "plain", ours, ff, load);
  if (g_covered) {
    Compare(st, n, n == 1 ? "covered" : "one covered", one, ff, load);
    if (n > 1) Compare(st, n, "all covered", all, ff, load);
  }
  if (g_loaded && n > 1) {
    Side ours_loaded, ff_loaded;
    size_t spinning = 0;
    {
      Spinners spin;
      spinning = spin.count();
      printf(" loaded (%zu spinning processes, one per other core):\n", spinning);
      fflush(stdout);
      ours_loaded = Ours(n, seconds, &rss, 0);
      fflush(stdout);
      ff_loaded = Ffplay(clip, n, seconds, dir);
    }
    Compare(st, n, "loaded", ours_loaded, ff_loaded, bench::LoadLine());
  }
  if (!ours.ok || !ff.ok || ours.drawn == 0 || ff.drawn == 0) return false;
  const double ff_pp = ff.cpu * ff.secs / ff.drawn;
  // The floor: every picture decoded in-process on one thread (no SDK
  // thread, no queue, no clock) and uploaded and drawn; a window, its
  // presents, the GUI thread, the rasterizer's threads and the SDK's hand-offs
  // come on top.
  int tx, ty, tw, th;
  Tile(n, 0, &tx, &ty, &tw, &th);
  double draw_ms = 0, upload_ms = 0, decode_ms = 0, paced_ms = 0;
  std::string renderer;
  if (Floor(st.size, tw, th, clip, n, st.fps, &draw_ms, &upload_ms, &decode_ms, &paced_ms, &renderer)) {
    // The least: one decoder back to back (hot caches, no waits). The same
    // clip decoded as the row's cameras come (n decoders, each picture at
    // its camera's time) is the SDK's yardstick below.
    const double floor_ms = upload_ms + decode_ms;
    printf("  floor under this GL (%s, one thread, no window, no SDK thread): the same clip decoded in-process back to "
           "back with the I420 copy %.2f ms + the view uploading and drawing a %s picture over %dx%d %.2f ms (drawing "
           "alone %.2f ms) = %.2f ms a picture, %.2f of ffplay's %.2f ms: the ratio of CPU per drawn picture above "
           "cannot go below it (lower is better)\n",
           renderer.c_str(), decode_ms, st.size.c_str(), tw, th, upload_ms, draw_ms, floor_ms,
           floor_ms / (ff_pp * 1000), ff_pp * 1000);
    printf("summary: grid %dx%s@%d, floor of CPU per drawn picture (bare decoding + upload and drawing, one "
           "thread), /ffplay | %.2f (%.2f + %.2f / %.2f ms)\n",
           n, st.size.c_str(), st.fps, floor_ms / (ff_pp * 1000), decode_ms, upload_ms, ff_pp * 1000);
    // The SDK's threads against the same clip's bare decoding: what the
    // relay, the queue, the clock and the hand-offs add to decoding. Against
    // decoding at the cameras' pace (the same work: a decoder per camera,
    // each woken for its picture), and against one decoder back to back.
    if (paced_ms > 0 && decode_ms > 0 && ours.drawn > 0) {
      const double sdk_ms = ours.sdk_cpu * ours.secs * 1000 / ours.drawn;
      printf("  the SDK's threads (receiving, decrypting, queueing, decoding, the I420 copy) %.2f ms per drawn picture, "
             "%.2f of the same clip's bare decoding by %d decoder%s on one thread, each given a picture every %d ms, "
             "%.2f ms (%.2f of one decoder's back to back, %.2f ms; lower is better; 1.00 = the live path costs only "
             "the decoding)\n",
             sdk_ms, sdk_ms / paced_ms, n, n == 1 ? "" : "s", 1000 / st.fps, paced_ms, sdk_ms / decode_ms, decode_ms);
      printf("summary: grid %dx%s@%d, SDK CPU per drawn picture / bare decoding at the cameras' pace | %.2f (%.2f / "
             "%.2f ms; back to back %.2f ms, %.2f; lower is better)\n",
             n, st.size.c_str(), st.fps, sdk_ms / paced_ms, sdk_ms, paced_ms, decode_ms, sdk_ms / decode_ms);
    }
  } else {
    printf("  the floor under this GL could not be measured\n");
  }
  fflush(stdout);
  return true;
}

int Child(int argc, char** argv, const Stream& st, bool nine, bool one, int seconds, int clip_seconds, int noise) {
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
  bool ok = true;
  if (nine) ok = Row(st, 9, seconds, clip, cloud.stateDir()) && ok;
  if (one) ok = Row(st, 1, seconds, clip, cloud.stateDir()) && ok;
  Quex_Stream_SetDisplayCallBack(nullptr, 0);
  Quex_Stream_Exit();
  return ok ? 0 : 1;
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

}  // namespace

int main(int argc, char** argv) {
  int seconds = 20, clip_seconds = 10, noise = 12, floor_streams = 1, floor_fps = 25;
  std::string streams = "1280x720@25,1920x1080@20", one = "1280x720@25", child, child_rows, floor, floor_tile,
              floor_clip;
  bool paused_child = false, paused = true;
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--no-covered")) g_covered = false;
    else if (!strcmp(argv[i], "--no-loaded")) g_loaded = false;
    else if (!strcmp(argv[i], "--paused-child")) paused_child = true;
    else if (!strcmp(argv[i], "--no-paused")) paused = false;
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
