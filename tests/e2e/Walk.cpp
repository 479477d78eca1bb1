#include "TestTime.h"
#include "Walk.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTimer>
#include <QToolButton>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <regex>
#include <thread>

#include "QIVWidgets/MMessageBox.h"
#include "QIVWidgets/TitleBar.h"
#include "Screenshot.h"
#include "TestEnv.h"
#include "app/AppMain.h"
#include "camera/VadIdoeraClient.h"
#include "core/AppContext.h"
#include "shell/MainWindow.h"
#include "shell/MainWindowUI.h"
#include "shell/ViewModeWidget.h"
#include "signin/frmQivLoginDlg.h"
#include "tile/VadIdoeraWidget.h"

namespace walk {

// ---------------------------------------------------------------------------
// The child side: a walker of steps inside the program.

// One line per event into the start's result file (the parent reads it).
namespace {
std::string g_resultFile;
std::string g_stateDir, g_dataDir;
}  // namespace

void report(const QString& line) {
  QFile f(QString::fromStdString(g_resultFile));
  if (f.open(QIODevice::Append)) f.write((line + "\n").toUtf8());
}


namespace {

class Walker : public QObject {
 public:
  Walker(std::vector<Step> steps, int firstShot) : steps_(std::move(steps)), shot_no_(firstShot) {
    connect(&timer_, &QTimer::timeout, this, &Walker::onTick);
    timer_.start(50);
    qApp->installEventFilter(this);
  }

  // Names of the objects that were shown at least once.
  static QSet<QString>& shown() {
    static QSet<QString> s;
    return s;
  }

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Show && !o->objectName().isEmpty()) shown().insert(o->objectName());
    return false;
  }

 private:
  void onTick() {
    if (index_ >= steps_.size()) {
      timer_.stop();
      return;
    }
    Step& s = steps_[index_];
    if (!started_.isValid()) started_.start();
    QString why;
    if (!ticked_ && s.tick(why)) {
      // The step's own checks held: it is not run again, only its shot
      // taken (again, until it shows what the step says).
      ticked_ = true;
      shotOf_ = s.shot ? s.shot() : AppContext::app_window;
    }
    if (ticked_ && takeShot(s, why)) {
      report("ok " + s.name);
      ++index_;
      ticked_ = false;
      started_.invalidate();
      return;
    }
    if (started_.elapsed() > qivtest::giveUpMs(s.timeoutMs)) {
      // A walk that cannot go on ends the start here: the parent reports it.
      qivtest::saveScreenshot(AppContext::app_window, "failed-" + s.name);
      report("fail " + s.name + ": " + why);
      ::_exit(3);
    }
  }

  // Takes the step's screenshot and checks it; saves it once it passes.
  bool takeShot(const Step& s, QString& why) {
    QWidget* w = shotOf_.data();
    if (!w) {
      why = "the window of the screenshot is gone";
      return false;
    }
    const QImage img = s.fromScreen ? screenOf(w) : w->grab().toImage();
    const ::testing::AssertionResult drawn = qivtest::notUniform(img);
    if (!drawn) {
      why = QString("screenshot: ") + drawn.message();
      return false;
    }
    if (s.shows && !s.shows(img, why)) {
      why = "screenshot: " + why;
      return false;
    }
    qivtest::saveScreenshot(img, QString("%1-%2").arg(shot_no_++, 3, 10, QChar('0')).arg(s.name));
    return true;
  }

  std::vector<Step> steps_;
  size_t index_ = 0;
  bool ticked_ = false;
  QPointer<QWidget> shotOf_;
  int shot_no_;
  QElapsedTimer started_;
  QTimer timer_;
};

}  // namespace

const QSet<QString>& shownObjects() { return Walker::shown(); }

namespace {
std::function<Walker*()> g_makeWalker;
void startWalker() {
  // Runs from the application object's constructor: the walker's first tick
  // comes from the first event loop the program runs.
  if (g_makeWalker) g_makeWalker()->setParent(QCoreApplication::instance());
}

}  // namespace

MainWindow* window() { return qobject_cast<MainWindow*>(AppContext::app_window); }

frmQivLoginDlg* visibleSignIn() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* d = qobject_cast<frmQivLoginDlg*>(w))
      if (d->isVisible()) return d;
  return nullptr;
}

MMessageBox* visibleBox() {
  for (QWidget* w : QApplication::allWidgets())
    if (auto* b = qobject_cast<MMessageBox*>(w))
      if (b->isVisible()) return b;
  return nullptr;
}

// Posts a click, so that a dialog the click runs does not run inside a tick.
void postClick(QPushButton* b) {
  QTimer::singleShot(0, b, [b] { b->click(); });
}

VadIdoeraWidget* tileOf(const char* did) {
  if (!window()) return nullptr;
  for (VadIdoeraWidget* t : window()->contents()->allTiles())
    if (t->cameraClient() && t->cameraClient()->getDID() == did) return t;
  return nullptr;
}

bool gridShown(QString& why) {
  MainWindow* w = window();
  if (!w || !w->isVisible()) {
    why = "no main window";
    return false;
  }
  if (visibleSignIn()) {
    why = "the sign-in dialog is showing";
    return false;
  }
  const int tiles = w->contents()->allTiles().size();
  why = QString("window status %1, %2 tiles").arg(int(w->contents()->status())).arg(tiles);
  return w->contents()->status() == MainWindowUI::Status_Cameras && tiles == kDemoCameras;
}

bool pickViewMode(bool* done, const char* entry, int mode, QString& why) {
  MainWindowUI* grid = window()->contents();
  ViewModeWidget* picker = grid->picker();
  if (!*done) {
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(picker, &enter);
    ViewModeListWidget* panel = picker->listWidget();
    if (!panel || !panel->isVisible()) {
      why = "the view-mode panel did not open";
      return false;
    }
    // Clicked at once: the panel of an earlier pick may close (and go)
    // before a posted click would run.
    for (QToolButton* b : panel->buttons())
      if (b->objectName() == entry) {
        b->click();
        *done = true;
        break;
      }
    if (!*done) {
      why = QString("no %1 in the panel").arg(entry);
      return false;
    }
  }
  why = QString("view mode %1, picker index %2").arg(int(grid->viewMode())).arg(picker->currentIndex());
  return grid->viewMode() == mode && picker->currentIndex() == mode - 1;
}

// Sign-in with the demo account, the loading page, the grid.
Steps signInSteps(const QString& phone, const QString& password) {
  auto pressed = std::make_shared<QSet<QString>>();
  Steps s;
  s.push_back({"signin", 30000,
               [phone, password](QString& why) {
                 frmQivLoginDlg* d = visibleSignIn();
                 if (!d) {
                   why = "no sign-in dialog";
                   return false;
                 }
                 d->findChild<QLineEdit*>("edtUser")->setText(phone);
                 d->findChild<QLineEdit*>("edtPassword")->setText(password);
                 d->findChild<QRadioButton*>("radioBtnRead")->click();
                 return true;
               },
               [] { return static_cast<QWidget*>(visibleSignIn()); }});
  s.push_back({"loading", 60000,
               [pressed](QString& why) {
                 if (frmQivLoginDlg* d = visibleSignIn()) {
                   auto* msg = d->findChild<QLabel*>("lbl_login_message");
                   if (msg && msg->isVisible() && !msg->text().isEmpty()) {
                     why = "sign-in failed: " + msg->text();
                     return false;
                   }
                   if (!pressed->contains("login")) {
                     pressed->insert("login");
                     postClick(d->findChild<QPushButton*>("btn_login"));
                   }
                   why = "still signing in";
                   return false;
                 }
                 why = "the loading page was not shown";
                 return window() && window()->isVisible() && shownObjects().contains("loading_page_");
               },
               {}});
  s.push_back({"grid", 60000, &gridShown, {}});
  return s;
}

// A confirmation box answered OK after its screenshot: the step that opens
// it posts the click, this step waits for the box and confirms.
Step quitClicked() {
  return Step{"quit", 5000,
              [](QString& why) {
                auto* close =
                    window() ? window()->contents()->titleBar()->findChild<QPushButton*>("close_btn_") : nullptr;
                why = "no close button";
                if (!close) return false;
                postClick(close);
                return true;
              },
              {}};
}

Step confirmBox(const QString& name, const QString& expectedText) {
  auto box = std::make_shared<QPointer<MMessageBox>>();
  return Step{name, 10000,
              [box, expectedText](QString& why) {
                MMessageBox* b = visibleBox();
                if (!b) {
                  why = "no confirmation box";
                  return false;
                }
                auto* body = b->findChild<QWidget*>("msg_body_");
                QString text = body ? body->property("plainText").toString() : QString();
                if (text.isEmpty() && body) text = body->property("text").toString();
                // The text in the language the program shows.
                const QString expected = QCoreApplication::translate("MainWindowUI", qPrintable(expectedText));
                if (!text.contains(expected)) {
                  why = "box says: " + text;
                  return false;
                }
                *box = b;
                return true;
              },
              [box]() -> QWidget* {
                // After the screenshot: OK.
                if (*box)
                  if (auto* ok = (*box)->findChild<QPushButton*>("msg_ok_btn_")) postClick(ok);
                return box->data();
              }};
}

// ---------------------------------------------------------------------------
// The parent side.

int StartResult::count(const std::string& line) const {
  int n = 0;
  for (const auto& l : lines) n += l == line;
  return n;
}

std::string StartResult::valueOf(const std::string& prefix) const {
  for (const auto& l : lines)
    if (l.rfind(prefix, 0) == 0) return l.substr(prefix.size());
  return std::string();
}

namespace {

std::vector<std::string> readLines(const std::string& path) {
  std::vector<std::string> out;
  std::string all = qivtest::readFile(path), line;
  for (char c : all) {
    if (c == '\n') {
      out.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  return out;
}

}  // namespace

StartResult runChild(const std::string& resultFile, int timeoutSec, const std::function<int()>& body) {
  std::remove(resultFile.c_str());
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    g_resultFile = resultFile;
    const int rc = body();
    report(QString("exit %1").arg(rc));
    std::fflush(nullptr);
    ::_exit(rc);
  }
  StartResult r;
  if (pid < 0) return r;
  // The child ends each step of its walk with a line, and each step gives
  // up by itself: the give-up here bounds the wait for the child's next
  // line (or its end), not its whole walk.
  const auto quiet = qivtest::giveUp(std::chrono::seconds(timeoutSec));
  auto deadline = std::chrono::steady_clock::now() + quiet;
  std::string said;
  int status = 0;
  bool done = false;
  while (!done) {
    const pid_t w = waitpid(pid, &status, WNOHANG);
    const std::string now_said = qivtest::readFile(resultFile);
    if (now_said != said) {
      said = now_said;
      deadline = std::chrono::steady_clock::now() + quiet;
    }
    if (w == pid) {
      done = true;
    } else if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      r.lines.push_back("fail killed: the start said nothing for its give-up time");
      break;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  if (done && WIFEXITED(status)) r.status = WEXITSTATUS(status);
  for (auto& l : readLines(resultFile)) r.lines.push_back(l);
  for (const auto& l : r.lines) r.text += l + "\n";
  return r;
}

int runProgram(const std::function<Steps()>& steps, int firstShot) {
  g_makeWalker = [steps, firstShot] { return new Walker(steps(), firstShot); };
  qAddPreRoutine(&startWalker);
  MainWindow::seams().restart = [] { report("restart"); };
  static char arg0[] = "QIVORACamera";
  static char* argv[] = {arg0, nullptr};
  int argc = 1;
  return runApp(argc, argv);
}

std::string logTail(const std::string& dataDir) {
  const std::string log = qivtest::readFile(dataDir + "/QivoraLog.txt");
  return log.size() > 6000 ? log.substr(log.size() - 6000) : log;
}

Launcher::Launcher(const std::string& dataDir, const std::string& dir, const std::string& model,
                   const std::string& mediaCache)
    : out_(dir + "/cloud.txt"), state_(dir + "/state") {
  const char* env_cache = std::getenv("QIV_CLOUD_CACHE");
  const std::string cache = !mediaCache.empty() ? mediaCache : env_cache ? env_cache : "";
  const std::string cmd = "cd '" + qivtest::fixturesDir() + "' && exec " + qivtest::pythonPath() +
                          " -m cloud.demo --data-dir '" + dataDir + "' --state-dir '" + state_ + "'" +
                          (model.empty() ? std::string() : " --model '" + model + "'") +
                          (cache.empty() ? std::string() : " --media-cache '" + cache + "'") + " >'" + out_ + "' 2>&1";
  pipe_ = popen(cmd.c_str(), "w");
  if (!pipe_) {
    error_ = "the stand-in cloud could not be started";
    return;
  }
  // The start makes media with ffmpeg and starts every service and a broker:
  // some 20 s of CPU time, minutes on a busy machine. Waited for longer than
  // the stand-in waits for its services, so that a start that fails there
  // says so (its "failed" line) rather than this wait running out first.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(qivtest::giveUp(std::chrono::seconds(180))).count();
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + std::chrono::seconds(seconds);
  static const std::regex account("demo account: phone (\\S+) or e-mail \\S+, password (\\S+)");
  bool failed = false;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string out = qivtest::readFile(out_);
    std::smatch m;
    if (std::regex_search(out, m, account) && !qivtest::readFile(dataDir + "/deployment.json").empty()) {
      phone = m[1];
      password = m[2];
      return;
    }
    if (out.find("stand-in cloud failed") != std::string::npos) {
      failed = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const auto waited =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
  std::string log = qivtest::readFile(state_ + "/emulator.log");
  if (log.size() > 4000) log = log.substr(log.size() - 4000);
  error_ = (failed ? "the stand-in cloud gave up after " + std::to_string(waited) + " s"
                   : "the stand-in cloud was not up within " + std::to_string(seconds) + " s") +
           "; it printed:\n" + output() + "\nend of " + state_ + "/emulator.log:\n" + log;
}
Launcher::~Launcher() {
  // Closing its input stops the cloud and everything it started.
  if (pipe_) pclose(pipe_);
}

std::string Launcher::output() const { return qivtest::readFile(out_); }

OwnDisplay::OwnDisplay() {
  // Under ctest the walk already runs on an X server of its own
  // (tests/support/own-display), which says so in QIV_OWN_DISPLAY.
  const char* given = std::getenv("QIV_OWN_DISPLAY");
  const char* current = std::getenv("DISPLAY");
  if (given && current && *given && std::string(given) == current) {
    name_ = given;
    reused_ = true;
    return;
  }
  // A display number far above the ones xvfb-run -a hands out (from 99 up)
  // and without a lock file or socket: an X server started on a number in use
  // (as -displayfd's probing does) can take the running server's socket away.
  int number = -1;
  for (int i = 0; i < 400 && number < 0; ++i) {
    const int n = 600 + (static_cast<int>(getpid()) + i) % 400;
    const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
    const std::string sock = "/tmp/.X11-unix/X" + std::to_string(n);
    if (access(lock.c_str(), F_OK) != 0 && access(sock.c_str(), F_OK) != 0) number = n;
  }
  if (number < 0) {
    error_ = "no free display number";
    return;
  }
  const std::string display = ":" + std::to_string(number);
  std::fflush(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    const int devnull = open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      dup2(devnull, 0);
      dup2(devnull, 1);
      dup2(devnull, 2);
    }
    execlp("Xvfb", "Xvfb", display.c_str(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset",
           static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (pid_ < 0) {
    error_ = "fork failed";
    return;
  }
  // Ready once its socket exists; a server that ends first failed. Bounded.
  const std::string sock = "/tmp/.X11-unix/X" + std::to_string(number);
  const auto deadline = std::chrono::steady_clock::now() + qivtest::giveUp(std::chrono::seconds(30));
  int status = 0;
  while (access(sock.c_str(), F_OK) != 0) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      error_ = "Xvfb ended at start on " + display;
      return;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      error_ = "Xvfb did not start on " + display;
      return;  // the destructor stops it
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  name_ = display;
  if (const char* d = std::getenv("DISPLAY")) {
    previous_ = d;
    had_previous_ = true;
  }
  setenv("DISPLAY", name_.c_str(), 1);
}

OwnDisplay::~OwnDisplay() {
  qivtest::endChild(pid_);
  if (reused_) return;
  if (had_previous_)
    setenv("DISPLAY", previous_.c_str(), 1);
  else if (!name_.empty())
    unsetenv("DISPLAY");
}

void setFolders(const std::string& stateDir, const std::string& dataDir) {
  g_stateDir = stateDir;
  g_dataDir = dataDir;
}

QString stateDir() { return QString::fromStdString(g_stateDir); }
QString dataDir() { return QString::fromStdString(g_dataDir); }

QImage screenOf(QWidget* window) {
  if (!window || !window->screen()) return QImage();
  const QPoint at = window->mapToGlobal(QPoint(0, 0));
  return window->screen()->grabWindow(0, at.x(), at.y(), window->width(), window->height()).toImage();
}

QRect areaIn(QWidget* window, QWidget* w) {
  if (!window || !w) return QRect();
  return QRect(w->mapToGlobal(QPoint(0, 0)) - window->mapToGlobal(QPoint(0, 0)), w->size());
}

bool variedPicture(const QImage& img, QString& why) {
  if (img.isNull()) {
    why = "no picture";
    return false;
  }
  int lo = 255, hi = 0;
  QSet<int> levels;
  for (int y = 0; y < img.height(); y += 6)
    for (int x = 0; x < img.width(); x += 6) {
      const int g = qGray(img.pixel(x, y));
      lo = std::min(lo, g);
      hi = std::max(hi, g);
      levels.insert(g / 8);
    }
  why = QString("picture grey %1..%2, %3 levels").arg(lo).arg(hi).arg(levels.size());
  return hi - lo > 60 && levels.size() >= 6;
}

QList<QJsonObject> cloudRequests(const QString& service) {
  QList<QJsonObject> out;
  QFile f(stateDir() + "/" + service + ".requests.jsonl");
  if (!f.open(QIODevice::ReadOnly)) return out;
  for (const QByteArray& line : f.readAll().split('\n')) {
    const QJsonDocument doc = QJsonDocument::fromJson(line);
    if (doc.isObject()) out.append(doc.object());
  }
  return out;
}

}  // namespace walk
