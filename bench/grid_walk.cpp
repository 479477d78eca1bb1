// The nine-view walk under load, filmed: the real program (run and walked by
// the end-to-end walker, tests/e2e/Walk.h) signs in to the demo stand-in
// cloud with nine live cameras, maximised, in its nine-tile view; once every
// tile shows pictures, spinning processes load the machine and a separate
// process films the screen at 10 captures a second. Every camera's clip
// changes with every picture (moving test pattern, temporal noise and the
// picture's number), so a tile that shows the same thing in two captures a
// capture interval apart drew no picture for that long. Each camera's clip
// has a colour of its own in its middle, which names the camera a tile shows.
//
//   grid_walk [--seconds 20] [--spinners N] [--fps 10] [--size 1280x720] [--camera-fps 25]
//             [--clip-seconds 10] [--noise 12] [--no-wm] [--logs DIR] [--keep-raw] [--media DIR]
//
// Run it on an X server of its own (tests/support/own-display) inside a
// session bus with a throw-away keyring, as bench/run-all does. Prints a
// table per tile and keeps a few captures (PNG) and the walk's screenshots
// in the logs folder.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QCursor>
#include <QHash>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <QWindow>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "QIVWidgets/TitleBar.h"
#include "TestEnv.h"
#include "TestTime.h"
#include "Walk.h"
#include "WindowManager.h"
#include "shell/GridGeometry.h"
#include "shell/MainWindow.h"
#include "shell/MainWindowUI.h"
#include "shell/ViewModeWidget.h"
#include "tile/VadIdoeraWidget.h"
#include "tile/VadIdoeraWidgetUI.h"
#include "camera/CMyViewerGl.h"
#include "camera/VadIdoeraClient.h"
#include "camera/QivoraClientDriver.h"
#include "GlxPresents.h"
#include "QuellixClientSDK/QuellixPullStream/Quex_Stream.h"

// ---------------------------------------------------------------- the program's own times
// Where a freeze the captures show began: the SDK's pictures as its render
// threads hand them over (the display callback, wrapped at registration), the
// views taking a new one on the GUI thread (Quex_Stream_LockAndGetBuffer,
// wrapped) and the presents reaching GLX (GlxPresents). Kept from the
// capture's start to its end, written beside the raw capture for the
// analysis.
namespace {
std::mutex g_times_m;
std::atomic<bool> g_times_on{false};
std::map<long, long> g_decoded, g_taken_at;             // per port
std::vector<std::pair<long, int64_t>> g_decodes, g_takes;  // port, MonotonicNs
std::atomic<Stream_DisplayCallBack> g_display{nullptr};  // the program's own

void TimedDisplay(long port, unsigned char* i420, long size, long width, long height, long long timestamp,
                  long long user) {
  {
    std::lock_guard<std::mutex> l(g_times_m);
    ++g_decoded[port];
    if (g_times_on) g_decodes.push_back({port, bench::MonotonicNs()});
  }
  if (const Stream_DisplayCallBack display = g_display.load()) display(port, i420, size, width, height, timestamp, user);
}

// When the GUI thread makes the views' context current (a pass begins), with
// its time run and waiting to run so far (/proc/thread-self/schedstat, ns).
std::vector<std::array<int64_t, 3>> g_currents;

std::array<int64_t, 3> CurrentNow() {
  std::array<int64_t, 3> c{bench::MonotonicNs(), 0, 0};
  char buf[128] = {};
  const int fd = open("/proc/thread-self/schedstat", O_RDONLY);
  if (fd >= 0) {
    const ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    long long run = 0, wait = 0;
    if (n > 0 && sscanf(buf, "%lld %lld", &run, &wait) == 2) {
      c[1] = run;
      c[2] = wait;
    }
  }
  return c;
}

// A pass begins: its time and the GUI thread's, read outside the lock.
void NoteCurrent() {
  if (!g_times_on) return;
  const std::array<int64_t, 3> now = CurrentNow();
  std::lock_guard<std::mutex> l(g_times_m);
  if (g_times_on) g_currents.push_back(now);
}
}  // namespace

extern "C" {
int glXMakeCurrent(void* display, unsigned long drawable, void* context) {
  using Fn = int (*)(void*, unsigned long, void*);
  static const auto real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "glXMakeCurrent"));
  NoteCurrent();
  return real ? real(display, drawable, context) : 0;
}
int glXMakeContextCurrent(void* display, unsigned long draw, unsigned long read, void* context) {
  using Fn = int (*)(void*, unsigned long, unsigned long, void*);
  static const auto real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "glXMakeContextCurrent"));
  NoteCurrent();
  return real ? real(display, draw, read, context) : 0;
}
}

extern "C" bool __real_Quex_Stream_SetDisplayCallBack(Stream_DisplayCallBack proc, long long user);
extern "C" bool __wrap_Quex_Stream_SetDisplayCallBack(Stream_DisplayCallBack proc, long long user) {
  g_display = proc;
  return __real_Quex_Stream_SetDisplayCallBack(proc ? &TimedDisplay : nullptr, user);
}
extern "C" unsigned char* __real_Quex_Stream_LockAndGetBuffer(long port, int* width, int* height);
extern "C" unsigned char* __wrap_Quex_Stream_LockAndGetBuffer(long port, int* width, int* height) {
  unsigned char* picture = __real_Quex_Stream_LockAndGetBuffer(port, width, height);
  if (picture) {
    std::lock_guard<std::mutex> l(g_times_m);
    long& at = g_taken_at[port];
    if (at != g_decoded[port]) {
      at = g_decoded[port];
      if (g_times_on) g_takes.push_back({port, bench::MonotonicNs()});
    }
  }
  return picture;
}

namespace {

constexpr int kCameras = 9;
// The colour in the middle of each camera's clip; far apart from each other,
// so that noise and the YUV round trip never make one look like another.
constexpr unsigned kColours[kCameras] = {0xff0000, 0x00ff00, 0x0000ff, 0xffff00, 0xff00ff,
                                         0x00ffff, 0xffffff, 0x808080, 0xff8000};
// A tile's middle further than this (RGB distance) from every camera's
// colour names no camera (a blank, a button or a label over it).
constexpr double kColourMatch = 90;

std::string camId(int i) { return "walk-cam-" + std::to_string(i + 1); }

// The part of a tile's picture watched for change: a band left of the
// middle, down to its height's 15 % and 85 % (the tile's own labels and
// buttons lie at its edges, the wheel it turns while it waits for pictures
// in its middle), holding the clip's picture number.
QRect watched(const QRect& tile) {
  return QRect(tile.x() + tile.width() * 12 / 100, tile.y() + tile.height() * 15 / 100, tile.width() * 24 / 100,
               tile.height() * 70 / 100);
}

// The camera whose clip a tile's picture shows (its colour in a patch of the
// clip's colour box, above the picture number), or -1. `pixels` is 32 bits
// a pixel, blue first (the X server's and QImage::Format_RGB32's order on
// this machine), `stride` bytes a row.
int cameraIn(const uint8_t* pixels, int stride, const QRect& tile) {
  const QRect patch(tile.x() + tile.width() * 32 / 100, tile.y() + tile.height() * 30 / 100, tile.width() / 10,
                    tile.height() / 12);
  double r = 0, g = 0, b = 0;
  int n = 0;
  for (int y = patch.top(); y <= patch.bottom(); ++y)
    for (int x = patch.left(); x <= patch.right(); ++x) {
      const uint8_t* p = pixels + size_t(y) * stride + size_t(x) * 4;
      b += p[0];
      g += p[1];
      r += p[2];
      ++n;
    }
  if (!n) return -1;
  r /= n;
  g /= n;
  b /= n;
  int best = -1;
  double best_d = 1e9;
  for (int k = 0; k < kCameras; ++k) {
    const double d = std::hypot(std::hypot(r - (kColours[k] >> 16), g - ((kColours[k] >> 8) & 0xff)),
                                b - (kColours[k] & 0xff));
    if (d < best_d) {
      best_d = d;
      best = k;
    }
  }
  return best_d <= kColourMatch ? best : -1;
}

struct Options {
  int seconds = 20;
  int spinners = -1;  // one per core but one
  int fps = 10;
  std::string size = "1280x720";
  int camera_fps = 25;
  int clip_seconds = 10;
  int noise = 12;
  bool wm = true;
  bool keep_raw = false;
  std::string logs, media;
};

double nowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// ---------------------------------------------------------------- capture
// A process of its own: the root window through GetImage every 1/fps s on
// absolute deadlines (a late capture is taken at once and counted late by
// the analysis), each written out raw with the times its request left and
// its reply came.

struct FrameHeader {
  double sent_ms, got_ms;
  uint32_t width, height, bytes;
};

int CaptureMain(const std::string& out, int seconds, int fps, pid_t parent) {
  prctl(PR_SET_NAME, "walk_capture");
  // Ends with the walk, were it to end first.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) return 2;
  int screen_no = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screen_no);
  if (xcb_connection_has_error(c)) {
    fprintf(stderr, "capture: no X connection\n");
    return 2;
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screen_no && it.rem; ++i) xcb_screen_next(&it);
  const xcb_screen_t* s = it.data;
  FILE* f = fopen(out.c_str(), "wb");
  if (!f) {
    fprintf(stderr, "capture: cannot write %s\n", out.c_str());
    return 2;
  }
  const long period_ns = 1000000000L / fps;
  timespec next{};
  clock_gettime(CLOCK_MONOTONIC, &next);
  const int frames = seconds * fps;
  int status = 0;
  for (int n = 0; n < frames; ++n) {
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    FrameHeader h{};
    h.sent_ms = nowMs();
    xcb_get_image_reply_t* r = xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, s->root, 0, 0, s->width_in_pixels, s->height_in_pixels, ~0u),
        nullptr);
    h.got_ms = nowMs();
    if (!r) {
      fprintf(stderr, "capture: GetImage failed\n");
      status = 2;
      break;
    }
    h.width = s->width_in_pixels;
    h.height = s->height_in_pixels;
    h.bytes = xcb_get_image_data_length(r);
    fwrite(&h, sizeof h, 1, f);
    fwrite(xcb_get_image_data(r), 1, h.bytes, f);
    free(r);
    next.tv_nsec += period_ns;
    while (next.tv_nsec >= 1000000000L) {
      next.tv_nsec -= 1000000000L;
      ++next.tv_sec;
    }
    // Behind by more than an interval: the next one at once, not a burst.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec > next.tv_sec || (now.tv_sec == next.tv_sec && now.tv_nsec > next.tv_nsec)) next = now;
  }
  if (fclose(f) != 0) status = 2;
  xcb_disconnect(c);
  return status;
}

// Spawned, not forked: a fork of the running program would have its every
// thread take copy-on-write faults until the child's exec, a stall of the
// program's own the captures would film.
pid_t startCapture(const std::string& out, int seconds, int fps) {
  std::fflush(nullptr);
  const std::string s = std::to_string(seconds), r = std::to_string(fps), parent = std::to_string(getpid());
  char* const argv[] = {const_cast<char*>("grid_walk"), const_cast<char*>("--capture"), const_cast<char*>(out.c_str()),
                        const_cast<char*>(s.c_str()), const_cast<char*>(r.c_str()), const_cast<char*>(parent.c_str()),
                        nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, environ) != 0) return -1;
  return pid;
}

// ---------------------------------------------------------------- the walk (child side)

// CPU jiffies so far of every process, by pid, with its name.
std::map<int, std::pair<std::string, double>> processJiffies() {
  std::map<int, std::pair<std::string, double>> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = qivtest::readFile(e.path().string() + "/stat");
    const size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    double utime = 0, stime = 0;
    if (sscanf(stat.c_str() + close + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lf %lf", &utime, &stime) == 2)
      out[std::stoi(name)] = {stat.substr(open + 1, close - open - 1), utime + stime};
  }
  return out;
}

// The machine's busy and total jiffies (all cores, /proc/stat) and this
// process's CPU jiffies (/proc/self/stat).
struct Jiffies {
  double busy = 0, total = 0, self = 0;
};
Jiffies jiffiesNow() {
  Jiffies j;
  const std::string stat = qivtest::readFile("/proc/stat");
  double v[10] = {};
  if (sscanf(stat.c_str(), "cpu %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5],
             &v[6], &v[7], &v[8], &v[9]) >= 8) {
    for (int i = 0; i < 8; ++i) j.total += v[i];
    j.busy = j.total - v[3] - v[4];  // idle, iowait
  }
  const std::string self = qivtest::readFile("/proc/self/stat");
  const size_t paren = self.rfind(')');
  if (paren != std::string::npos) {
    double utime = 0, stime = 0;
    // After the name: state and 10 more fields, then utime and stime.
    if (sscanf(self.c_str() + paren + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lf %lf", &utime, &stime) == 2)
      j.self = utime + stime;
  }
  return j;
}

// Every thread of this process: its name, and its time run and waiting to
// run so far (ns).
std::map<int, std::tuple<std::string, int64_t, int64_t>> threadSched() {
  std::map<int, std::tuple<std::string, int64_t, int64_t>> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
    const std::string dir = e.path().string();
    std::string name = qivtest::readFile(dir + "/comm");
    while (!name.empty() && name.back() == '\n') name.pop_back();
    long long run = 0, wait = 0;
    if (sscanf(qivtest::readFile(dir + "/schedstat").c_str(), "%lld %lld", &run, &wait) == 2)
      out[std::stoi(e.path().filename().string())] = {name, run, wait};
  }
  return out;
}
std::map<int, std::tuple<std::string, int64_t, int64_t>> g_sched_at_start;

// The program's times over the capture, and where its GL windows lie on the
// screen (a copy's rectangle is in its window's pixels, y up):
//   d <port> <ns> | t <port> <ns> | p <ns> <partial> <x> <y> <w> <h> | w <x> <y> <w> <h>
void writeTimes(const std::string& path) {
  std::vector<std::pair<long, int64_t>> decodes, takes;
  std::vector<std::array<int64_t, 3>> currents;
  {
    std::lock_guard<std::mutex> l(g_times_m);
    g_times_on = false;
    decodes.swap(g_decodes);
    takes.swap(g_takes);
    currents.swap(g_currents);
  }
  std::string out;
  // Run and runqueue wait over the capture, summed by thread name (no space
  // in it: the GL rasterizer's threads are numbered).
  std::map<std::string, std::pair<int64_t, int64_t>> by_name;
  for (const auto& [tid, now] : threadSched()) {
    auto was = g_sched_at_start.find(tid);
    std::string name = std::get<0>(now);
    for (char& ch : name)
      if (ch == ' ' || (ch >= '0' && ch <= '9')) ch = '_';
    auto& sum = by_name[name];
    sum.first += std::get<1>(now) - (was != g_sched_at_start.end() ? std::get<1>(was->second) : 0);
    sum.second += std::get<2>(now) - (was != g_sched_at_start.end() ? std::get<2>(was->second) : 0);
  }
  for (const auto& [name, rw] : by_name)
    out += "s " + name + " " + std::to_string(rw.first) + " " + std::to_string(rw.second) + "\n";
  for (const auto& c : currents)
    out += "c " + std::to_string(c[0]) + " " + std::to_string(c[1]) + " " + std::to_string(c[2]) + "\n";
  for (const auto& [port, ns] : decodes) out += "d " + std::to_string(port) + " " + std::to_string(ns) + "\n";
  for (const auto& [port, ns] : takes) out += "t " + std::to_string(port) + " " + std::to_string(ns) + "\n";
  for (const bench::Present& p : bench::Presents())
    out += "p " + std::to_string(p.ns) + " " + std::to_string(int(p.partial)) + " " + std::to_string(p.x) + " " +
           std::to_string(p.y) + " " + std::to_string(p.w) + " " + std::to_string(p.h) + " " +
           std::to_string(p.begin_ns) + "\n";
  for (QWindow* top : QGuiApplication::topLevelWindows())
    for (QWindow* w : top->findChildren<QWindow*>())
      if (w->isVisible() && w->surfaceType() == QSurface::OpenGLSurface) {
        const QPoint at = w->mapToGlobal(QPoint(0, 0));
        const qreal dpr = w->devicePixelRatio();
        out += "w " + std::to_string(at.x()) + " " + std::to_string(at.y()) + " " +
               std::to_string(qRound(w->width() * dpr)) + " " + std::to_string(qRound(w->height() * dpr)) + "\n";
      }
  qivtest::writeFile(path, out);
}

using namespace walk;

MainWindowUI* grid() { return window()->contents(); }

struct WalkState {
  bool maximise_clicked = false, view_clicked = false;
  QSet<VadIdoeraWidget*> play_clicked;
  QElapsedTimer held;
  std::vector<pid_t> spinners;
  pid_t capture = -1;
  int capture_status = -1;
  Jiffies at_start;
  std::map<int, std::pair<std::string, double>> processes_at_start;
  // Per tile: the middle of its picture on the screen and how many times it
  // was seen to change.
  QHash<QString, QImage> last;
  QHash<QString, int> changes;
};

// Every tile of the page shows its own camera's pictures on the screen (its
// clip's colour: a tile waiting for its stream shows a cover picture with a
// turning wheel over it), and they change.
bool tilesShowPictures(WalkState& st, QString& why) {
  const QList<VadIdoeraWidget*> tiles = grid()->pageTiles();
  if (tiles.size() != kCameras) {
    why = QString("%1 tiles on the page").arg(tiles.size());
    return false;
  }
  QScreen* screen = window()->screen();
  const QImage shot = screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
  bool all = true;
  QStringList waiting;
  for (VadIdoeraWidget* t : tiles) {
    const QString did = t->cameraClient()->getDID();
    if (!t->viewer() || !t->viewer()->isVisible() || t->ui()->status() != VadIdoeraWidgetUI::Playing) {
      waiting << QString("%1: status %2").arg(did).arg(t->ui()->status());
      all = false;
      continue;
    }
    const QRect area(t->viewer()->mapToGlobal(QPoint(0, 0)), t->viewer()->size());
    const QImage middle = shot.copy(watched(area));
    QString pic;
    if (!variedPicture(shot.copy(area), pic)) {
      waiting << did + ": " + pic;
      all = false;
      continue;
    }
    const int shown = cameraIn(shot.constBits(), shot.bytesPerLine(), area);
    if (shown < 0 || camId(shown) != did.toStdString()) {
      waiting << QString("%1: shows camera %2").arg(did).arg(shown + 1);
      all = false;
      continue;
    }
    // Its own camera's pictures, changing: ten changes seen.
    int& seen = st.changes[did];
    if (middle != st.last[did]) {
      ++seen;
      st.last[did] = middle;
    }
    if (seen < 10) {
      waiting << QString("%1: %2 changes seen").arg(did).arg(seen);
      all = false;
    }
  }
  why = waiting.join("; ");
  return all;
}

Steps walkSteps(const QString& phone, const QString& password, const Options& o, const std::string& raw) {
  auto st = std::make_shared<WalkState>();
  Steps s = signInSteps(phone, password);
  // The demo grid check counts the demo model's cameras: this model has nine.
  s.pop_back();
  s.push_back({"grid", 60000,
               [](QString& why) {
                 MainWindow* w = window();
                 if (!w || !w->isVisible() || visibleSignIn()) {
                   why = "no main window yet";
                   return false;
                 }
                 why = QString("window status %1, %2 tiles")
                           .arg(int(w->contents()->status()))
                           .arg(w->contents()->allTiles().size());
                 return w->contents()->status() == MainWindowUI::Status_Cameras &&
                        w->contents()->allTiles().size() == kCameras;
               },
               {}});
  s.push_back({"maximise", 10000,
               [st](QString& why) {
                 MainWindow* w = window();
                 if (!st->maximise_clicked) {
                   auto* b = grid()->titleBar()->findChild<QPushButton*>("max_btn_");
                   if (!b) {
                     why = "no maximise button";
                     return false;
                   }
                   st->maximise_clicked = true;
                   postClick(b);
                 }
                 const QRect avail = w->screen()->availableGeometry(), g = w->frameGeometry();
                 why = QString("window %1x%2 at %3,%4 of %5x%6")
                           .arg(g.width())
                           .arg(g.height())
                           .arg(g.x())
                           .arg(g.y())
                           .arg(avail.width())
                           .arg(avail.height());
                 return grid()->titleBar()->isMaximizedState() && g.width() >= avail.width() * 95 / 100 &&
                        g.height() >= avail.height() * 95 / 100;
               },
               {}});
  s.push_back({"view-9", 10000,
               [st](QString& why) {
                 if (!pickViewMode(&st->view_clicked, "grid_mode_9_", ViewMode_Nine, why)) return false;
                 why = QString("view mode %1, %2 tiles on the page")
                           .arg(int(grid()->viewMode()))
                           .arg(grid()->pageTiles().size());
                 return grid()->viewMode() == ViewMode_Nine && grid()->pageTiles().size() == kCameras;
               },
               {}});
  s.push_back({"live", 120000,
               [st](QString& why) {
                 for (VadIdoeraWidget* t : grid()->pageTiles())
                   if (t->ui()->status() == VadIdoeraWidgetUI::Stopped && !st->play_clicked.contains(t)) {
                     st->play_clicked.insert(t);
                     if (auto* b = t->findChild<QPushButton*>("play_btn_")) postClick(b);
                   }
                 return tilesShowPictures(*st, why);
               },
               {},
               true});
  // The tiles' places, then a few seconds for the streams to settle.
  s.push_back({"settled", 20000,
               [st](QString& why) {
                 if (!st->held.isValid()) {
                   st->held.start();
                   // The pointer off the tiles (a tile under it shows its buttons).
                   QCursor::setPos(window()->screen(), window()->screen()->geometry().bottomLeft() + QPoint(5, -5));
                   const QList<VadIdoeraWidget*> tiles = grid()->pageTiles();
                   for (int i = 0; i < tiles.size(); ++i) {
                     CMyViewerGl* v = tiles[i]->viewer();
                     const QPoint at = v->mapToGlobal(QPoint(0, 0));
                     report(QString("tile %1 %2 %3 %4 %5 %6")
                                .arg(i)
                                .arg(tiles[i]->cameraClient()->getDID())
                                .arg(at.x())
                                .arg(at.y())
                                .arg(v->width())
                                .arg(v->height()));
                     if (auto* d = dynamic_cast<QivoraClientDriver*>(tiles[i]->cameraClient()->driver()))
                       report(QString("port %1 %2").arg(i).arg(d->realtimeHandle()));
                   }
                 }
                 why = "waiting";
                 return st->held.elapsed() >= 3000;
               },
               {},
               true});
  s.push_back({"load", 20000,
               [st, o](QString& why) {
                 if (st->spinners.empty() && o.spinners > 0) {
                   for (int i = 0; i < o.spinners; ++i)
                     st->spinners.push_back(qivtest::startQuietChild({"sh", "-c", "while :; do :; done"}));
                   st->held.restart();
                 }
                 why = "loading";
                 return o.spinners <= 0 || st->held.elapsed() >= 3000;
               },
               {}});
  s.push_back({"capture", o.seconds * 1000 + 120000,
               [st, o, raw](QString& why) {
                 if (st->capture < 0) {
                   report(QString("capture load %1").arg(QString::fromStdString(qivtest::readFile("/proc/loadavg")).trimmed()));
                   st->processes_at_start = processJiffies();
                   st->at_start = jiffiesNow();
                   st->capture = startCapture(raw, o.seconds, o.fps);
                   // From when the capture runs: starting it (a fork of this
                   // process) holds the GUI thread up once, before any capture.
                   {
                     std::lock_guard<std::mutex> l(g_times_m);
                     g_decodes.clear();
                     g_takes.clear();
                     g_currents.clear();
                     g_times_on = true;
                   }
                   g_sched_at_start = threadSched();
                   bench::ClearPresents();
                   if (st->capture < 0) {
                     why = "could not start the capture";
                     return false;
                   }
                 }
                 // Ended, but not reaped yet: its CPU still counts below.
                 siginfo_t info{};
                 if (waitid(P_PID, st->capture, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != st->capture) {
                   why = "capturing";
                   return false;
                 }
                 const Jiffies end = jiffiesNow();
                 writeTimes(raw + ".times");
                 const auto processes_at_end = processJiffies();
                 int status = 0;
                 waitpid(st->capture, &status, 0);
                 st->capture_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                 const double all = std::max(1.0, end.total - st->at_start.total);
                 const int cores = std::max(1u, std::thread::hardware_concurrency());
                 report(QString("capture cpu: machine busy %1 % of %2 cores, the program %3 cores")
                            .arg(100 * (end.busy - st->at_start.busy) / all, 0, 'f', 0)
                            .arg(cores)
                            .arg(cores * (end.self - st->at_start.self) / all, 0, 'f', 2));
                 // Where the rest went: the busiest processes over the capture,
                 // by name (the spinners summed).
                 std::map<std::string, double> by_name;
                 for (const auto& [pid, now] : processes_at_end) {
                   auto was = st->processes_at_start.find(pid);
                   const double before = was != st->processes_at_start.end() ? was->second.second : 0;
                   by_name[now.first] += now.second - before;
                 }
                 std::vector<std::pair<double, std::string>> top;
                 for (const auto& [name, j] : by_name) top.push_back({j, name});
                 std::sort(top.rbegin(), top.rend());
                 QStringList busiest;
                 for (size_t i = 0; i < top.size() && i < 6; ++i)
                   busiest << QString("%1 %2").arg(QString::fromStdString(top[i].second))
                                  .arg(cores * top[i].first / all, 0, 'f', 2);
                 report("capture cpu by process (cores): " + busiest.join(", "));
                 report(QString("capture status %1").arg(st->capture_status));
                 for (pid_t p : st->spinners) qivtest::endChild(p);
                 st->spinners.clear();
                 report(QString("after load %1").arg(QString::fromStdString(qivtest::readFile("/proc/loadavg")).trimmed()));
                 return true;
               },
               {}});
  s.push_back(quitClicked());
  s.push_back(confirmBox("quit-confirm", "Are you sure to close app?"));
  return s;
}

// ---------------------------------------------------------------- set-up (parent side)

// The demo model with nine online cameras of the user's own, in one room.
bool writeModel(const std::string& path) {
  QFile f(QString::fromStdString(qivtest::fixturesDir() + "/cloud/demo.json"));
  if (!f.open(QIODevice::ReadOnly)) return false;
  QJsonObject m = QJsonDocument::fromJson(f.readAll()).object();
  QJsonArray devices, dids;
  for (int i = 0; i < kCameras; ++i) {
    const QString id = QString::fromStdString(camId(i));
    devices.append(QJsonObject{{"iotId", id},
                               {"productKey", "pk-demo-cam"},
                               {"deviceName", QString("walk%1").arg(i + 1)},
                               {"nickName", QString("Camera %1").arg(i + 1)},
                               {"status", 1},
                               {"owned", true}});
    dids.append(id);
  }
  m["devices"] = devices;
  m["rooms"] = QJsonArray{QJsonObject{{"id", "room-1"},
                                      {"name", "Living room"},
                                      {"icon", "living"},
                                      {"parentid", "home-1"},
                                      {"shareflag", 0},
                                      {"dids", dids}}};
  QJsonObject iot = m["iot"].toObject();
  iot.remove("props");
  m["iot"] = iot;
  m.remove("cloudStorage");
  return qivtest::writeFile(path, QJsonDocument(m).toJson().toStdString());
}

// Each camera's clip: the moving test pattern, its colour in the middle,
// the picture's number left of the middle (where the watched band of a tile
// lies), temporal noise; a camera's bit rate, a key frame a second, G.711
// sound. Kept in `media` and made only once.
bool makeClips(const Options& o, std::vector<std::string>& clips) {
  std::filesystem::create_directories(o.media);
  const char* font = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
  int w = 0, h = 0;
  if (sscanf(o.size.c_str(), "%dx%d", &w, &h) != 2 || w < 64 || h < 64) return false;
  const int kbps = std::max(100, w * h * o.camera_fps / 10000);
  std::vector<std::pair<pid_t, std::string>> running;
  bool ok = true;
  for (int i = 0; i < kCameras; ++i) {
    char colour[16];
    snprintf(colour, sizeof colour, "0x%06x", kColours[i]);
    const std::string path = o.media + "/walk2_" + o.size + "_" + std::to_string(o.camera_fps) + "fps_" +
                             std::to_string(o.clip_seconds) + "s_n" + std::to_string(o.noise) + "_" +
                             std::to_string(i + 1) + ".flv";
    clips.push_back(path);
    if (qivtest::fileExists(path)) continue;
    std::string video = "testsrc2=size=" + o.size + ":rate=" + std::to_string(o.camera_fps) +
                        ",drawbox=x=iw/4:y=ih/4:w=iw/2:h=ih/2:t=fill:color=" + colour;
    if (qivtest::fileExists(font))
      video += std::string(",drawtext=fontfile=") + font +
               ":fontsize=h/10:fontcolor=white:box=1:boxcolor=black:x=w*15/100:y=h*62/100:text='%{n}'";
    if (o.noise > 0) video += ",noise=alls=" + std::to_string(o.noise) + ":allf=t";
    const std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i \"" + video +
                            "\" -f lavfi -i sine=frequency=" + std::to_string(330 + 110 * i) +
                            ":sample_rate=8000 -t " + std::to_string(o.clip_seconds) +
                            " -c:v libx264 -preset ultrafast -threads 1 -b:v " + std::to_string(kbps) + "k -maxrate " +
                            std::to_string(kbps) + "k -bufsize " + std::to_string(2 * kbps) + "k -g " +
                            std::to_string(o.camera_fps) + " -bf 0 -sc_threshold 0 -pix_fmt yuv420p" +
                            " -c:a pcm_alaw -ar 8000 -ac 1 '" + path + ".tmp.flv' && mv '" + path + ".tmp.flv' '" +
                            path + "'";
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    running.push_back({pid, path});
    if (running.size() >= 4 || i == kCameras - 1) {
      for (auto& r : running) {
        int status = 0;
        waitpid(r.first, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
          fprintf(stderr, "could not make %s\n", r.second.c_str());
          ok = false;
        }
      }
      running.clear();
    }
  }
  return ok;
}

// Replaces top-level members of the running stand-in's model (its gateway's
// test hook).
bool setModel(const Launcher& cloud, const std::string& json, const std::string& file) {
  const std::string ready = qivtest::readFile(cloud.stateDir() + "/ready.txt");
  std::smatch m;
  static const std::regex gw("iot_gateway (\\d+)");
  if (!std::regex_search(ready, m, gw)) return false;
  if (!qivtest::writeFile(file, json)) return false;
  const std::string cmd = "curl -sS --fail --max-time 20 --cacert '" + cloud.stateDir() + "/ca.pem' --data-binary @'" +
                          file + "' https://127.0.0.1:" + std::string(m[1]) + "/_test/set >/dev/null";
  return qivtest::runCommand(cmd) == 0;
}

// ---------------------------------------------------------------- analysis

struct Tile {
  int index = 0;
  std::string did;
  QRect area;
  int camera = -1;  // which clip the tile should show
  long port = -1;   // its stream's port in the SDK
};

struct TileFigures {
  double longest_ms = 0;      // the longest span a tile showed the same thing
  int longest_from = -1, longest_to = -1;
  int frozen_runs = 0;        // runs of identical captures spanning a capture interval or more
  double frozen_ms = 0;       // their spans summed
  int short_identical = 0;    // identical runs whose captures came much closer than due
  int all_at_once = 0;        // frozen runs in which no tile changed either
  int black = 0;
  int other_camera = 0, no_camera = 0;
  std::vector<std::pair<double, double>> frozen;  // the frozen runs' spans (capture times, ms)
};

uint64_t fnv(const uint8_t* p, size_t n, uint64_t h) {
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

struct Capture {
  std::vector<FrameHeader> headers;
  std::vector<long> offsets;
};

QImage frameImage(FILE* f, const Capture& c, int n) {
  const FrameHeader& h = c.headers[n];
  QImage img(int(h.width), int(h.height), QImage::Format_RGB32);
  if (fseek(f, c.offsets[n], SEEK_SET) != 0) return QImage();
  if (h.bytes != h.width * h.height * 4 || fread(img.bits(), 1, h.bytes, f) != h.bytes) return QImage();
  return img;
}

// From the program's own times over the capture (writeTimes): per tile, the
// longest spell and the spells over 100 ms without a new picture from the SDK,
// without the view taking a new one, and without one of its new pictures
// presented (the first present after the take that covers the tile); for
// each freeze the captures show, whether the program presented a new picture
// of the tile meanwhile (then the screen lagged behind the program). Then the
// passes (from making the context current to their last present) and where
// the program's threads spent the capture.
void programTimes(const std::string& path, const std::vector<Tile>& tiles, const std::vector<TileFigures>& fig) {
  const std::string text = qivtest::readFile(path);
  if (text.empty()) {
    printf("the program's own times: none kept\n");
    return;
  }
  std::map<long, std::vector<double>> decodes, takes;
  struct P {
    double ms;
    bool partial;
    QRect r;
  };
  std::vector<P> presents;
  std::vector<std::array<double, 3>> currents;  // ms: when, GUI thread run and waiting so far
  std::vector<std::tuple<double, double, std::string>> threads;  // run, waiting (ms), name
  QRect gl;
  std::istringstream in(text);
  std::string kind;
  while (in >> kind) {
    if (kind == "d" || kind == "t") {
      long port = 0;
      int64_t ns = 0;
      in >> port >> ns;
      (kind == "d" ? decodes : takes)[port].push_back(ns / 1e6);
    } else if (kind == "p") {
      int64_t ns = 0, begin = 0;
      int partial = 0, x = 0, y = 0, w = 0, h = 0;
      in >> ns >> partial >> x >> y >> w >> h >> begin;
      presents.push_back({ns / 1e6, partial != 0, QRect(x, y, w, h)});
    } else if (kind == "c") {
      int64_t at = 0, run = 0, wait = 0;
      in >> at >> run >> wait;
      currents.push_back({at / 1e6, run / 1e6, wait / 1e6});
    } else if (kind == "s") {
      std::string name;
      int64_t run = 0, wait = 0;
      in >> name >> run >> wait;
      threads.emplace_back(run / 1e6, wait / 1e6, name);
    } else if (kind == "w") {
      int x = 0, y = 0, w = 0, h = 0;
      in >> x >> y >> w >> h;
      gl = QRect(x, y, w, h);
    } else {
      std::string rest;
      std::getline(in, rest);
    }
  }
  std::sort(presents.begin(), presents.end(), [](const P& a, const P& b) { return a.ms < b.ms; });
  auto longest = [](const std::vector<double>& v, int* over) {
    double m = 0;
    *over = 0;
    for (size_t i = 1; i < v.size(); ++i) {
      m = std::max(m, v[i] - v[i - 1]);
      *over += v[i] - v[i - 1] > 100;
    }
    return m;
  };
  printf("\nthe program's own times over the capture, per tile: the longest spell (ms) and the spells over 100 ms "
         "without a new picture from the SDK, without the view taking one, without one presented; the captures' "
         "freezes over which the program presented a new picture of the tile\n");
  printf("%-4s %14s %14s %14s   %s\n", "tile", "SDK", "taken", "presented", "freezes presented / all");
  for (size_t t = 0; t < tiles.size(); ++t) {
    // The tile in the GL window's pixels, y up, as the copies are.
    const QRect a = tiles[t].area.translated(-gl.topLeft());
    const QRect mine(a.x(), gl.height() - a.y() - a.height(), a.width(), a.height());
    std::vector<double> shown;
    for (double take : takes[tiles[t].port]) {
      auto it = std::lower_bound(presents.begin(), presents.end(), take,
                                 [](const P& p, double v) { return p.ms < v; });
      for (; it != presents.end(); ++it)
        if (!it->partial || it->r.intersects(mine)) break;
      if (it != presents.end() && (shown.empty() || shown.back() != it->ms)) shown.push_back(it->ms);
    }
    int od = 0, ot = 0, op = 0;
    const double ld = longest(decodes[tiles[t].port], &od), lt = longest(takes[tiles[t].port], &ot),
                 lp = longest(shown, &op);
    int presented = 0;
    // Well inside the freeze: the captures' times are exact to a round trip.
    for (const auto& [from, to] : fig[t].frozen)
      presented += std::any_of(shown.begin(), shown.end(), [&](double ms) { return ms > from + 5 && ms < to - 5; });
    printf("%-4zu %6.0f %7d %6.0f %7d %6.0f %7d   %d / %zu\n", t, ld, od, lt, ot, lp, op, presented,
           fig[t].frozen.size());
  }
  // The passes: each from making the context current to the last present
  // before the next pass.
  std::vector<double> pass_ms;
  int slow = 0, slow_whole = 0, whole = 0;
  for (size_t i = 0; i + 1 < currents.size(); ++i) {
    const double from = currents[i][0], next = currents[i + 1][0];
    auto it = std::lower_bound(presents.begin(), presents.end(), from, [](const P& p, double v) { return p.ms < v; });
    double last = -1;
    bool swapped = false;
    for (; it != presents.end() && it->ms < next; ++it) {
      last = it->ms;
      swapped |= !it->partial;
    }
    if (last < 0) continue;
    pass_ms.push_back(last - from);
    whole += swapped;
    if (last - from > 60) {
      ++slow;
      slow_whole += swapped;
    }
  }
  std::sort(pass_ms.begin(), pass_ms.end());
  auto at = [&](double q) { return pass_ms.empty() ? 0 : pass_ms[std::min(pass_ms.size() - 1, size_t(q * pass_ms.size()))]; };
  printf("passes: %zu, %d of them whole-window swaps; a pass's time p50 %.1f ms, p99 %.1f ms, longest %.1f ms; "
         "%d over 60 ms (%d of them swaps)\n",
         pass_ms.size(), whole, at(0.5), at(0.99), pass_ms.empty() ? 0 : pass_ms.back(), slow, slow_whole);
  if (currents.size() > 1)
    printf("the GUI thread: ran %.0f ms and waited to run %.0f ms of %.0f ms\n",
           currents.back()[1] - currents.front()[1], currents.back()[2] - currents.front()[2],
           currents.back()[0] - currents.front()[0]);
  std::sort(threads.rbegin(), threads.rend());
  printf("the program's threads by name (ran / waited to run, ms):");
  for (size_t i = 0; i < threads.size() && i < 8; ++i)
    printf(" %s %.0f / %.0f;", std::get<2>(threads[i]).c_str(), std::get<0>(threads[i]), std::get<1>(threads[i]));
  printf("\n");
}

int analyse(const Options& o, const std::string& raw, const std::vector<Tile>& tiles, const std::string& logs,
            std::string& verdict) {
  FILE* f = fopen(raw.c_str(), "rb");
  if (!f) {
    printf("no capture at %s\n", raw.c_str());
    return 1;
  }
  Capture cap;
  std::vector<std::vector<uint64_t>> hashes(tiles.size());
  std::vector<TileFigures> fig(tiles.size());
  std::vector<uint8_t> buf;
  for (;;) {
    FrameHeader h{};
    if (fread(&h, sizeof h, 1, f) != 1) break;
    if (h.bytes != h.width * h.height * 4) {
      printf("capture: %u bytes for %ux%u (not 32 bits a pixel)\n", h.bytes, h.width, h.height);
      fclose(f);
      return 1;
    }
    cap.headers.push_back(h);
    cap.offsets.push_back(ftell(f));
    buf.resize(h.bytes);
    if (fread(buf.data(), 1, h.bytes, f) != h.bytes) {
      cap.headers.pop_back();
      cap.offsets.pop_back();
      break;
    }
    for (size_t t = 0; t < tiles.size(); ++t) {
      const QRect a = tiles[t].area;
      const QRect in = watched(a) & QRect(0, 0, int(h.width), int(h.height));
      uint64_t hash = 1469598103934665603ull;
      int hi = 0;
      for (int y = in.top(); y <= in.bottom(); ++y) {
        const uint8_t* row = buf.data() + (size_t(y) * h.width + in.left()) * 4;
        hash = fnv(row, size_t(in.width()) * 4, hash);
        for (int x = 0; x < in.width(); x += 4)
          hi = std::max<int>(hi, std::max({row[x * 4], row[x * 4 + 1], row[x * 4 + 2]}));
      }
      hashes[t].push_back(hash);
      if (hi < 32) ++fig[t].black;
      const int shown = cameraIn(buf.data(), int(h.width) * 4, a);
      if (shown < 0)
        ++fig[t].no_camera;
      else if (shown != tiles[t].camera)
        ++fig[t].other_camera;
    }
  }
  const int frames = int(cap.headers.size());
  if (frames < 2) {
    printf("only %d captures\n", frames);
    fclose(f);
    return 1;
  }
  const double period = 1000.0 / o.fps;
  // When a capture was taken: when its request left (the server reads the
  // screen as it takes the request, then writes the reply out).
  std::vector<double> at(frames);
  double longest_trip = 0, trips = 0, longest_gap = 0;
  int late = 0;
  for (int n = 0; n < frames; ++n) {
    at[n] = cap.headers[n].sent_ms;
    longest_trip = std::max(longest_trip, cap.headers[n].got_ms - cap.headers[n].sent_ms);
    trips += cap.headers[n].got_ms - cap.headers[n].sent_ms;
    if (n) {
      const double gap = at[n] - at[n - 1];
      longest_gap = std::max(longest_gap, gap);
      late += gap > period * 1.5;
    }
  }
  // Pairs of captures in which no tile changed. A capture reads the screen
  // as it is when the server takes the request, so it never repeats an older
  // one: no tile changing means no picture reached the screen in between
  // (the program drew none, or the X server did not put it up). Counted for
  // every tile, and shown apart.
  std::vector<bool> all_same(frames, false);
  int all_same_pairs = 0;
  double all_same_longest = 0, run_start = -1;
  for (int n = 1; n < frames; ++n) {
    bool same = true;
    for (size_t t = 0; t < tiles.size() && same; ++t) same = hashes[t][n] == hashes[t][n - 1];
    all_same[n] = same;
    all_same_pairs += same;
    if (same) {
      if (run_start < 0) run_start = at[n - 1];
      all_same_longest = std::max(all_same_longest, at[n] - run_start);
    } else {
      run_start = -1;
    }
  }
  for (size_t t = 0; t < tiles.size(); ++t) {
    TileFigures& tf = fig[t];
    int from = -1;
    auto close = [&](int to) {
      if (from < 0) return;
      // From request to request: the server reads the screen when it takes
      // a GetImage, before it sends the (long) reply, so a reply slow to
      // come never lengthens a freeze; what the server's queue holds a
      // request back moves the read by as much (the round trip bounds it).
      const double span = at[to] - at[from];
      // Identical in k + 1 consecutive captures: frozen for k intervals as
      // the captures were due (the requests' own spacing jitters by a few
      // ms around an interval); a run whose captures came much closer than
      // due (catching up after a late one) is counted apart.
      if (span >= period * 0.75 * (to - from)) {
        ++tf.frozen_runs;
        tf.frozen_ms += span;
        tf.frozen.push_back({at[from], at[to]});
        bool every_tile = true;
        for (int n = from + 1; n <= to && every_tile; ++n) every_tile = all_same[n];
        tf.all_at_once += every_tile;
      } else {
        ++tf.short_identical;
      }
      if (span > tf.longest_ms) {
        tf.longest_ms = span;
        tf.longest_from = from;
        tf.longest_to = to;
      }
      from = -1;
    };
    for (int n = 1; n < frames; ++n) {
      const bool same = hashes[t][n] == hashes[t][n - 1];
      if (same) {
        if (from < 0) from = n - 1;
      } else {
        close(n - 1);
      }
    }
    close(frames - 1);
  }
  // The table.
  printf("\n%d captures over %.1f s (%d a second asked): interval longest %.0f ms, %d late (> %.0f ms apart); "
         "GetImage round trip mean %.0f ms, longest %.0f ms (a span is exact to about that)\n",
         frames, (at[frames - 1] - at[0]) / 1000, o.fps, longest_gap, late, period * 1.5, trips / frames, longest_trip);
  printf("all tiles unchanged at once (no picture reached the screen between two captures; counted for every tile "
         "below, column \"all at once\"): %d pairs, longest %.0f ms\n",
         all_same_pairs, all_same_longest);
  printf("\n%-4s %-12s %-22s %12s %12s %12s %9s %7s %7s %7s\n", "tile", "camera", "place", "frozen max",
         "frozen runs", "frozen total", "all at", "black", "other", "unknown");
  printf("%-4s %-12s %-22s %12s %12s %12s %9s %7s %7s %7s\n", "", "", "(x,y wxh)", "(ms)", "(>= 1 int.)", "(ms)",
         "once", "", "camera", "camera");
  std::vector<std::string> frozen;
  double worst = 0;
  int worst_tile = -1;
  for (size_t t = 0; t < tiles.size(); ++t) {
    const TileFigures& tf = fig[t];
    char place[64];
    snprintf(place, sizeof place, "%d,%d %dx%d", tiles[t].area.x(), tiles[t].area.y(), tiles[t].area.width(),
             tiles[t].area.height());
    printf("%-4d %-12s %-22s %12.0f %12d %12.0f %9d %7d %7d %7d\n", tiles[t].index, tiles[t].did.c_str(), place,
           tf.longest_ms, tf.frozen_runs, tf.frozen_ms, tf.all_at_once, tf.black, tf.other_camera, tf.no_camera);
    if (tf.frozen_runs > 0) {
      char b[96];
      snprintf(b, sizeof b, "tile %d (%s) %d times, longest %.0f ms", tiles[t].index, tiles[t].did.c_str(),
               tf.frozen_runs, tf.longest_ms);
      frozen.push_back(b);
    }
    if (tf.longest_ms > worst) {
      worst = tf.longest_ms;
      worst_tile = int(t);
    }
  }
  printf("(frozen: the same picture in k + 1 consecutive captures, due k x %.0f ms apart: no new picture drawn "
         "for that long, the measured span in the table; runs whose captures came closer than 3/4 of that: ",
         period);
  int shorts = 0;
  for (const TileFigures& tf : fig) shorts += tf.short_identical;
  printf("%d)\n", shorts);
  if (frozen.empty()) {
    printf("frozen > %.0f ms: none\n", period);
  } else {
    printf("frozen > %.0f ms:", period);
    for (const std::string& s : frozen) printf(" %s;", s.c_str());
    printf("\n");
  }
  int others = 0, blacks = 0;
  for (const TileFigures& tf : fig) {
    others += tf.other_camera;
    blacks += tf.black;
  }
  printf("another tile's camera shown: %s\n", others ? "yes (see the table)" : "never");
  programTimes(raw + ".times", tiles, fig);
  // A few captures kept.
  const QImage first = frameImage(f, cap, 0);
  if (!first.isNull()) first.save(QString::fromStdString(logs + "/capture-first.png"));
  if (worst_tile >= 0 && fig[worst_tile].longest_from >= 0) {
    const TileFigures& tf = fig[worst_tile];
    const int after = std::min(frames - 1, tf.longest_to + 1);
    for (auto [n, name] : {std::pair<int, const char*>{tf.longest_from, "worst-first"},
                           {tf.longest_to, "worst-last"},
                           {after, "worst-next"}}) {
      QImage img = frameImage(f, cap, n);
      if (!img.isNull())
        img.save(QString::fromStdString(logs + "/capture-" + name + "-" + std::to_string(n) + ".png"));
    }
    printf("kept: capture-first.png, the worst tile's (%d) first and last capture of its longest freeze and the "
           "next (capture-worst-*.png) in %s\n",
           tiles[worst_tile].index, logs.c_str());
  }
  fclose(f);
  char v[256];
  snprintf(v, sizeof v, "%.0f ms (frozen > %.0f ms: %s; all tiles unchanged at once %d pairs; late captures %d; black %d, "
           "other camera %d)",
           worst, period, frozen.empty() ? "none" : (std::to_string(frozen.size()) + " tiles").c_str(),
           all_same_pairs, late, blacks, others);
  verdict = v;
  return 0;
}

std::string usage() {
  return "usage: grid_walk [--seconds 20] [--spinners N] [--fps 10] [--size 1280x720] [--camera-fps 25] "
         "[--clip-seconds 10] [--noise 12] [--no-wm] [--logs DIR] [--keep-raw] [--media DIR]";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::string(argv[1]) == "--capture")
    return CaptureMain(argv[2], atoi(argv[3]), atoi(argv[4]), static_cast<pid_t>(atoi(argv[5])));
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        fprintf(stderr, "%s\n", usage().c_str());
        exit(2);
      }
      return argv[++i];
    };
    if (a == "--seconds") o.seconds = std::stoi(next());
    else if (a == "--spinners") o.spinners = std::stoi(next());
    else if (a == "--fps") o.fps = std::stoi(next());
    else if (a == "--size") o.size = next();
    else if (a == "--camera-fps") o.camera_fps = std::stoi(next());
    else if (a == "--clip-seconds") o.clip_seconds = std::stoi(next());
    else if (a == "--noise") o.noise = std::stoi(next());
    else if (a == "--no-wm") o.wm = false;
    else if (a == "--logs") o.logs = next();
    else if (a == "--keep-raw") o.keep_raw = true;
    else if (a == "--media") o.media = next();
    else {
      fprintf(stderr, "%s\n", usage().c_str());
      return 2;
    }
  }
  if (o.seconds < 1 || o.fps < 1 || o.fps > 60 || o.camera_fps < 1 || o.camera_fps > 60 || o.clip_seconds < 1) {
    fprintf(stderr, "%s\n", usage().c_str());
    return 2;
  }
  if (o.spinners < 0) o.spinners = std::max(0, int(std::thread::hardware_concurrency()) - 1);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "xcb");
  // Folders from the user's home, before the walk gets a home of its own.
  const char* home = std::getenv("HOME");
  const char* xdg_cache = std::getenv("XDG_CACHE_HOME");
  const std::string cache = xdg_cache && *xdg_cache ? xdg_cache : std::string(home ? home : "/tmp") + "/.cache";
  if (o.media.empty()) o.media = cache + "/qivora-camera/grid-walk-media";
  if (o.logs.empty()) {
    char tmpl[] = "/tmp/qiv-grid-walk.XXXXXX";
    if (!mkdtemp(tmpl)) return 2;
    o.logs = tmpl;
  }
  std::filesystem::create_directories(o.logs);
  o.logs = std::filesystem::absolute(o.logs).string();
  o.media = std::filesystem::absolute(o.media).string();
  if (qEnvironmentVariableIsEmpty("QIV_SCREENSHOT_DIR"))
    qputenv("QIV_SCREENSHOT_DIR", QByteArray::fromStdString(o.logs + "/walk"));
  const std::string raw = o.logs + "/capture.raw";

  printf("the nine-view walk: %d cameras %s@%d, %d s filmed at %d captures a second, %d spinning processes, %s; "
         "logs in %s\n",
         kCameras, o.size.c_str(), o.camera_fps, o.seconds, o.fps, o.spinners,
         o.wm ? "under a window manager (openbox)" : "no window manager", o.logs.c_str());
  printf("making the cameras' clips (kept in %s)...\n", o.media.c_str());
  fflush(stdout);
  std::vector<std::string> clips;
  if (!makeClips(o, clips)) return 1;

  OwnDisplay display;
  if (!display.ok()) {
    printf("no X server: %s\n", display.error().c_str());
    return 1;
  }
  std::unique_ptr<qivtest::WindowManager> wm;
  if (o.wm) {
    wm = std::make_unique<qivtest::WindowManager>();
    if (!wm->ok()) {
      printf("openbox did not take over the display\n");
      return 1;
    }
  }
  qivtest::IsolatedHome isolated;
  const std::string data = isolated.home() + "/.local/share/qivora/QIVORACamera";
  qivtest::TempDir dir;
  const std::string model = dir.file("walk-model.json");
  if (!writeModel(model)) {
    printf("could not write the model\n");
    return 1;
  }
  printf("starting the stand-in cloud...\n");
  fflush(stdout);
  // The stand-in's state (its services' logs and request records) stays in
  // the logs folder.
  Launcher cloud(data, o.logs, model, o.media + "/demo");
  if (!cloud.ok()) {
    printf("the stand-in cloud did not start: %s\n", cloud.error().c_str());
    return 1;
  }
  // Each camera plays its own clip (the demo's small ones replaced) over the
  // relay; the peer-to-peer path, which races the relay, never answers (the
  // stand-in camera on it sends a clip of its own).
  QJsonObject camera_clips;
  for (int i = 0; i < kCameras; ++i)
    camera_clips[QString::fromStdString(camId(i))] = QString::fromStdString(clips[i]);
  const QJsonObject relay{{"session_limit", 3600},
                          {"key", "000102030405060708090a0b0c0d0e0f"},
                          {"iv", "101112131415161718191a1b1c1d1e1f"},
                          {"camera_clips", camera_clips}};
  if (!setModel(cloud, QJsonDocument(QJsonObject{{"relay", relay}, {"signalling", QJsonObject{{"drop", true}}}}).toJson(QJsonDocument::Compact).toStdString(),
                 dir.file("set.json"))) {
    printf("the stand-in cloud did not take the cameras' clips\n");
    return 1;
  }
  setFolders(cloud.stateDir(), data);
  const QString phone = QString::fromStdString(cloud.phone), password = QString::fromStdString(cloud.password);
  printf("walking the program (sign-in, maximised, nine-view, every camera live)...\n");
  fflush(stdout);
  const StartResult r = runChild(dir.file("walk.txt"), 600 + o.seconds, [&] {
    // The program's console output into the logs folder.
    const std::string out = o.logs + "/program.log";
    if (!freopen(out.c_str(), "w", stdout) || !freopen(out.c_str(), "a", stderr)) return 4;
    return runProgram([phone, password, o, raw] { return walkSteps(phone, password, o, raw); }, 1);
  });
  printf("%s", r.text.c_str());
  std::vector<Tile> tiles;
  static const std::regex tile_line("tile (\\d+) (\\S+) (-?\\d+) (-?\\d+) (\\d+) (\\d+)");
  for (const std::string& l : r.lines) {
    std::smatch m;
    if (!std::regex_match(l, m, tile_line)) continue;
    Tile t;
    t.index = std::stoi(m[1]);
    t.did = m[2];
    t.area = QRect(std::stoi(m[3]), std::stoi(m[4]), std::stoi(m[5]), std::stoi(m[6]));
    for (int k = 0; k < kCameras; ++k)
      if (camId(k) == t.did) t.camera = k;
    tiles.push_back(t);
  }
  static const std::regex port_line("port (\\d+) (-?\\d+)");
  for (const std::string& l : r.lines) {
    std::smatch m;
    if (!std::regex_match(l, m, port_line)) continue;
    const size_t i = std::stoul(m[1]);
    if (i < tiles.size()) tiles[i].port = std::stol(m[2]);
  }
  int status = 0;
  std::string verdict;
  if (r.count("capture status 0") != 1 || tiles.size() != size_t(kCameras)) {
    printf("the walk did not film the nine tiles; its screenshots are in %s/walk; the program's log ends:\n%s\n",
           o.logs.c_str(), logTail(data).c_str());
    qivtest::writeFile(o.logs + "/QivoraLog.txt", qivtest::readFile(data + "/QivoraLog.txt"));
    status = 1;
  } else {
    // The analysis reads the picture through Qt.
    int qargc = 1;
    static char arg0[] = "grid_walk";
    static char* qargv[] = {arg0, nullptr};
    QCoreApplication qapp(qargc, qargv);
    status = analyse(o, raw, tiles, o.logs, verdict);
  }
  if (!o.keep_raw) std::remove(raw.c_str());
  printf("the program ended with status %d (%s)\n", r.status, r.status == 0 ? "as a user's quit should" : "not 0");
  if (r.status != 0) status = 1;
  // The machine's load as the capture started (other processes count too).
  std::string load = r.valueOf("capture load ");
  load = load.substr(0, load.find(' ', load.find(' ', load.find(' ') + 1) + 1));
  if (!verdict.empty())
    printf("summary: grid walk 9x%s@%d, %d spinners, %d captures/s, longest tile freeze | %s; cores %u, load %s\n",
           o.size.c_str(), o.camera_fps, o.spinners, o.fps, verdict.c_str(), std::thread::hardware_concurrency(),
           load.c_str());
  return status;
}
