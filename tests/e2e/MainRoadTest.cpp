// The main road of the program end to end, as a user walks it, against the
// demo stand-in cloud under a real X server. The cloud starts once; each
// start of the program runs in a child process of its own (so every
// process-wide object starts fresh) with the real SDK and entry; only the
// self-restart is replaced, and records that it was asked for. The child
// is driven through object names by a timer-driven walker that runs inside
// the program's own event loops, and saves a screenshot after every step.
//
//   start A: sign in with the demo account, loading page, grid of the demo
//            cameras; a camera plays with a real picture; snapshot; quit.
//   start B: the session is restored (no sign-in dialog); log out.
//   start C: the sign-in dialog is back; cancelled.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSet>
#include <QTimer>
#include <QToolButton>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "QIVWidgets/MMessageBox.h"
#include "QIVWidgets/TitleBar.h"
#include "Screenshot.h"
#include "TestEnv.h"
#include "app/AppMain.h"
#include "camera/CMyViewerGl.h"
#include "camera/VadIdoeraClient.h"
#include "core/AppContext.h"
#include "core/ClientContext.h"
#include "core/QivUserConfig.h"
#include "core/UserProfile.h"
#include "shell/FaceMenu.h"
#include "shell/MainWindow.h"
#include "shell/MainWindowUI.h"
#include "shell/RoomListBar.h"
#include "signin/frmQivLoginDlg.h"
#include "tile/VadIdoeraWidget.h"
#include "tile/VadIdoeraWidgetUI.h"

namespace {

// The demo model's cameras; the first is a plain online camera of the user.
constexpr int kDemoCameras = 7;
const char kPlainCamera[] = "demo-cam-1";

// ---------------------------------------------------------------------------
// The child side: a walker of steps inside the program.

// One line per event into the start's result file (the parent reads it).
std::string g_resultFile;
void report(const QString& line) {
  QFile f(QString::fromStdString(g_resultFile));
  if (f.open(QIODevice::Append)) f.write((line + "\n").toUtf8());
}

struct Step {
  QString name;
  int timeoutMs;
  // Called on every tick until it returns true; may act (clicks are posted,
  // so a modal loop they open runs outside the tick).
  std::function<bool(QString& why)> tick;
  // What the screenshot after the step shows; the main window when empty.
  std::function<QWidget*()> shot;
};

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
    if (s.tick(why)) {
      QWidget* w = s.shot ? s.shot() : AppContext::app_window;
      const QString name = QString("%1-%2").arg(shot_no_++, 2, 10, QChar('0')).arg(s.name);
      qivtest::saveScreenshot(w, name);
      report("ok " + s.name);
      ++index_;
      started_.invalidate();
      return;
    }
    if (started_.elapsed() > s.timeoutMs) {
      // A walk that cannot go on ends the start here: the parent reports it.
      qivtest::saveScreenshot(AppContext::app_window, "failed-" + s.name);
      report("fail " + s.name + ": " + why);
      ::_exit(3);
    }
  }

  std::vector<Step> steps_;
  size_t index_ = 0;
  int shot_no_;
  QElapsedTimer started_;
  QTimer timer_;
};

std::function<Walker*()> g_makeWalker;
void startWalker() {
  // Runs from the application object's constructor: the walker's first tick
  // comes from the first event loop the program runs.
  if (g_makeWalker) g_makeWalker()->setParent(QCoreApplication::instance());
}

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

// A confirmation box answered OK after its screenshot: the step that opens
// it posts the click, this step waits for the box and confirms.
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

// Start A: sign-in, the grid, live picture, snapshot, quit.
std::vector<Step> startA(const QString& phone, const QString& password) {
  auto pressed = std::make_shared<QSet<QString>>();
  auto snapshotsBefore = std::make_shared<QStringList>();
  std::vector<Step> s;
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
                 return window() && window()->isVisible() && Walker::shown().contains("loading_page_");
               },
               {}});
  s.push_back({"grid", 60000, &gridShown, {}});
  s.push_back({"rooms", 10000,
               [](QString& why) {
                 // Each entry: its name over (online/total) of the demo model.
                 RoomListBar* bar = window()->contents()->roomBar();
                 QStringList texts;
                 for (QToolButton* b : bar->roomButtons()) texts << b->toolTip();
                 if (bar->defaultButton()) texts << bar->defaultButton()->toolTip();
                 if (bar->allButton()) texts << bar->allButton()->toolTip();
                 why = "room bar: " + texts.join(" | ");
                 const QStringList expected{"Living room\r\n(3/3)", "Outside\r\n(2/2)", "\r\n(1/2)", "\r\n(6/7)"};
                 if (texts.size() != expected.size()) return false;
                 for (int i = 0; i < texts.size(); ++i)
                   if (!texts[i].endsWith(expected[i])) return false;
                 return true;
               },
               {}});
  s.push_back({"playing", 20000,
               [pressed](QString& why) {
                 VadIdoeraWidget* t = tileOf(kPlainCamera);
                 if (!t || !t->ui()) {
                   why = "no built tile for the plain camera";
                   return false;
                 }
                 const int st = t->ui()->status();
                 if (st == VadIdoeraWidgetUI::Stopped && !pressed->contains("play")) {
                   pressed->insert("play");
                   if (auto* play = t->findChild<QPushButton*>("play_btn_")) postClick(play);
                 }
                 why = QString("tile status %1, key frame %2").arg(st).arg(t->keyFrameReceived());
                 return st == VadIdoeraWidgetUI::Playing && t->keyFrameReceived();
               },
               {}});
  s.push_back({"picture", 15000,
               [](QString& why) {
                 VadIdoeraWidget* t = tileOf(kPlainCamera);
                 if (!t || !t->viewer() || !t->viewer()->isVisible()) {
                   why = "no visible view";
                   return false;
                 }
                 // What the tile's frame timer does: the view draws the
                 // stream's latest picture.
                 t->cameraClient()->showImage();
                 const QImage img = t->viewer()->grabFramebuffer();
                 if (img.isNull()) {
                   why = "no framebuffer";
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
                 why = QString("picture grey %1..%2, %3 levels, buffering %4")
                           .arg(lo)
                           .arg(hi)
                           .arg(levels.size())
                           .arg(t->ui()->isBuffering());
                 // The net speed of the stream, in the tile's top bar.
                 auto* speed = t->findChild<QLabel*>("speed_label_");
                 why += ", speed " + (speed ? speed->text() : QString("none"));
                 if (!speed || !speed->isVisible() || !speed->text().endsWith("KB/S") || speed->text() == "0KB/S")
                   return false;
                 return hi - lo > 60 && levels.size() >= 6 && !t->ui()->isBuffering();
               },
               {}});
  // Full screen by the tile's buttons is covered by the tile's and the main
  // window's own tests.
  s.push_back({"snapshot", 15000,
               [pressed, snapshotsBefore](QString& why) {
                 VadIdoeraWidget* t = tileOf(kPlainCamera);
                 const QDir storage(ClientContext::getFileStorage());
                 if (!pressed->contains("snapshot")) {
                   pressed->insert("snapshot");
                   *snapshotsBefore = storage.entryList({"*.png"}, QDir::Files);
                   postClick(t->findChild<QPushButton*>("QPushButtonScreenshot"));
                 }
                 static const QRegularExpression named(
                     R"(^Front door \d{4}\.\d\d\.\d\d \d\d\.\d\d\.\d\d\.\d{3}\.png$)");
                 why = "no new snapshot in " + storage.path();
                 for (const QString& f : storage.entryList({"*.png"}, QDir::Files)) {
                   if (snapshotsBefore->contains(f)) continue;
                   if (!named.match(f).hasMatch()) {
                     why = "snapshot named " + f;
                     return false;
                   }
                   QImageReader reader(storage.filePath(f));
                   reader.setDecideFormatFromContent(true);
                   const QByteArray format = reader.format();
                   const QImage img = reader.read();
                   if (format != "png" || img.isNull() || img.width() < 16) {
                     why = QString("not a readable PNG yet: %1 (%2 bytes, format '%3', %4x%5, %6)")
                               .arg(f)
                               .arg(QFileInfo(storage.filePath(f)).size())
                               .arg(QString(format))
                               .arg(img.width())
                               .arg(img.height())
                               .arg(reader.errorString());
                     return false;
                   }
                   return true;
                 }
                 return false;
               },
               {}});
  s.push_back({"recording", 20000,
               [pressed](QString& why) {
                 VadIdoeraWidget* t = tileOf(kPlainCamera);
                 if (!pressed->contains("record")) {
                   pressed->insert("record");
                   postClick(t->findChild<QPushButton*>("record_btn_on_"));
                 }
                 auto* time = t->findChild<QLabel*>("record_time_label_");
                 why = "recording " + QString::number(t->ui()->isRecording()) + ", " + (time ? time->text() : "");
                 // Three seconds of recording, as the session counts them.
                 return t->ui()->isRecording() && time && time->text() >= "00:00:03";
               },
               {}});
  s.push_back({"recorded", 20000,
               [pressed](QString& why) {
                 VadIdoeraWidget* t = tileOf(kPlainCamera);
                 if (!pressed->contains("record-off")) {
                   pressed->insert("record-off");
                   postClick(t->findChild<QPushButton*>("record_btn_off_"));
                 }
                 const QDir storage(ClientContext::getFileStorage());
                 const QStringList mp4s = storage.entryList({"Front door *.mp4"}, QDir::Files);
                 why = QString("recording %1, %2 files").arg(t->ui()->isRecording()).arg(mp4s.size());
                 if (t->ui()->isRecording() || mp4s.size() != 1) return false;
                 // The parent reads it with ffprobe once the program is gone.
                 report("mp4 " + storage.filePath(mp4s.first()));
                 return true;
               },
               {}});
  s.push_back({"recording-again", 10000,
               [pressed](QString& why) {
                 VadIdoeraWidget* t = tileOf(kPlainCamera);
                 if (!pressed->contains("record-again")) {
                   pressed->insert("record-again");
                   postClick(t->findChild<QPushButton*>("record_btn_on_"));
                 }
                 why = "not recording";
                 return t->ui()->isRecording();
               },
               {}});
  s.push_back({"quit", 5000,
               [](QString& why) {
                 auto* close = window() ? window()->contents()->titleBar()->findChild<QPushButton*>("close_btn_")
                                        : nullptr;
                 why = "no close button";
                 if (!close) return false;
                 postClick(close);
                 return true;
               },
               {}});
  s.push_back(confirmBox("quit-confirm", "Recording video,Are you sure to close app?"));
  return s;
}

// Start B: the stored session opens the grid at once; log out.
std::vector<Step> startB() {
  std::vector<Step> s;
  s.push_back({"restored", 60000, &gridShown, {}});
  s.push_back({"user-menu", 10000,
               [](QString& why) {
                 QWidget* icon = window()->findChild<QWidget*>("user_icon_");
                 why = "no user icon";
                 if (!icon) return false;
                 QEvent enter(QEvent::Enter);
                 QApplication::sendEvent(icon, &enter);
                 why = "no user menu";
                 for (FaceMenu* m : window()->findChildren<FaceMenu*>())
                   if (m->isVisible()) return true;
                 return false;
               },
               [] { return static_cast<QWidget*>(window()); }});
  s.push_back({"logout", 5000,
               [](QString& why) {
                 for (FaceMenu* m : window()->findChildren<FaceMenu*>()) {
                   QAction* a = m->actionLogout();
                   QTimer::singleShot(0, a, [a] { a->trigger(); });
                   return true;
                 }
                 why = "no user menu";
                 return false;
               },
               {}});
  s.push_back(confirmBox("logout-confirm", "Are you sure to quit current account?"));
  return s;
}

// Start C: no stored session; the user closes the sign-in dialog.
std::vector<Step> startC() {
  auto closed = std::make_shared<bool>(false);
  std::vector<Step> s;
  s.push_back({"signin-again", 60000,
               [](QString& why) {
                 why = "no sign-in dialog";
                 return visibleSignIn() != nullptr;
               },
               [] { return static_cast<QWidget*>(visibleSignIn()); }});
  s.push_back({"signin-cancel", 5000,
               [](QString& why) {
                 frmQivLoginDlg* d = visibleSignIn();
                 auto* close = d ? d->findChild<QPushButton*>("close_btn_") : nullptr;
                 why = "no close button on the sign-in dialog";
                 if (!close) return false;
                 postClick(close);
                 return true;
               },
               [] { return static_cast<QWidget*>(visibleSignIn()); }});
  return s;
}

// ---------------------------------------------------------------------------
// The parent side.

struct StartResult {
  int status = -1;  // exit status, or -1 when killed or crashed
  std::vector<std::string> lines;
  std::string text;
  int count(const std::string& line) const {
    int n = 0;
    for (const auto& l : lines) n += l == line;
    return n;
  }
};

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

// Runs one start of the program in a child; the child runs `body` and exits
// with its result.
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
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSec);
  int status = 0;
  bool done = false;
  while (!done) {
    const pid_t w = waitpid(pid, &status, WNOHANG);
    if (w == pid) {
      done = true;
    } else if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      r.lines.push_back("fail killed after the start's deadline");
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

int runProgram(const std::function<std::vector<Step>()>& steps, int firstShot) {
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

class Launcher {
 public:
  Launcher(const std::string& dataDir, const std::string& dir) : out_(dir + "/cloud.txt") {
    const std::string cmd = "cd '" + qivtest::fixturesDir() + "' && exec " + qivtest::pythonPath() +
                            " -m cloud.demo --data-dir '" + dataDir + "' --state-dir '" + dir + "/state' >'" + out_ +
                            "' 2>&1";
    pipe_ = popen(cmd.c_str(), "w");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (pipe_ && std::chrono::steady_clock::now() < deadline) {
      const std::string out = qivtest::readFile(out_);
      std::smatch m;
      static const std::regex account("demo account: phone (\\S+) or e-mail \\S+, password (\\S+)");
      if (std::regex_search(out, m, account) && !qivtest::readFile(dataDir + "/deployment.json").empty()) {
        phone = m[1];
        password = m[2];
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  ~Launcher() {
    // Closing its input stops the cloud and everything it started.
    if (pipe_) pclose(pipe_);
  }
  bool ok() const { return !phone.empty(); }
  std::string output() const { return qivtest::readFile(out_); }
  std::string phone, password;

 private:
  std::string out_;
  FILE* pipe_ = nullptr;
};

TEST(MainRoad, SignInWatchSnapshotQuitThenRestoredLogOutThenSignInCancelled) {
  qivtest::IsolatedHome home;
  const std::string data = home.home() + "/.local/share/qivora/QIVORACamera";
  qivtest::TempDir dir;
  Launcher cloud(data, dir.path());
  ASSERT_TRUE(cloud.ok()) << cloud.output();
  const QString phone = QString::fromStdString(cloud.phone), password = QString::fromStdString(cloud.password);
  // The demo account is registered in the Chinese mainland, which the
  // sign-in dialog reaches with the Chinese interface: the user's language
  // as the program keeps it.
  {
    QFile language(QString::fromStdString(data + "/language.ini"));
    ASSERT_TRUE(language.open(QIODevice::WriteOnly));
    language.write("[Setting]\nLanguage=chinese\n");
  }
  // With a kept language the pictures go to the desktop folder, which a
  // user's home has.
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(home.home() + "/Desktop")));

  // Start A.
  const StartResult a = runChild(dir.file("a.txt"), 120, [&] {
    return runProgram([phone, password] { return startA(phone, password); }, 1);
  });
  EXPECT_EQ(a.status, 0) << a.text << logTail(data);
  EXPECT_EQ(a.count("ok quit-confirm"), 1) << a.text << logTail(data);
  EXPECT_EQ(a.count("restart"), 0) << a.text;
  EXPECT_EQ(a.count("exit 0"), 1) << a.text;
  ASSERT_EQ(a.status, 0) << "start B needs the session start A stored";
  // The grid's order file, written at its first load.
  EXPECT_FALSE(qivtest::readFile(data + "/DevicesSort.txt").empty());
  // The recording: an MP4 of at least two seconds.
  std::string mp4;
  for (const auto& l : a.lines)
    if (l.rfind("mp4 ", 0) == 0) mp4 = l.substr(4);
  ASSERT_FALSE(mp4.empty()) << a.text;
  std::string probe;
  EXPECT_EQ(qivtest::runCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + mp4 + "'", &probe), 0)
      << probe;
  EXPECT_GE(std::atof(probe.c_str()), 2.0) << probe;

  // Start B.
  const StartResult b = runChild(dir.file("b.txt"), 90, [] { return runProgram(&startB, 15); });
  EXPECT_EQ(b.status, 0) << b.text << logTail(data);
  EXPECT_EQ(b.count("ok logout-confirm"), 1) << b.text << logTail(data);
  EXPECT_EQ(b.count("restart"), 1) << b.text;
  EXPECT_EQ(b.count("exit 0"), 1) << b.text;

  // What log-out left in the keychain and the settings, read by a fresh
  // process as the next start would.
  const StartResult stored = runChild(dir.file("stored.txt"), 30, [] {
    int argc = 1;
    static char arg0[] = "probe";
    static char* argv[] = {arg0, nullptr};
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("QIVORACamera");
    QCoreApplication::setOrganizationName("qivora");
    const bool loaded = UserProfile::load();
    report(QString("account %1").arg(loaded && !UserProfile::refreshToken().isEmpty() ? "stored" : "gone"));
    report(QString("remember %1")
               .arg(QivUserConfig::getInstance()->getBooleanValue("settings", "remember", true) ? "true" : "false"));
    return 0;
  });
  EXPECT_EQ(stored.count("account gone"), 1) << stored.text;
  EXPECT_EQ(stored.count("remember false"), 1) << stored.text;

  // Start C.
  const StartResult c = runChild(dir.file("c.txt"), 90, [] { return runProgram(&startC, 19); });
  EXPECT_EQ(c.status, 0) << c.text << logTail(data);
  EXPECT_EQ(c.count("ok signin-cancel"), 1) << c.text;
  EXPECT_EQ(c.count("restart"), 0) << c.text;
  EXPECT_EQ(c.count("exit 0"), 1) << c.text;
}

}  // namespace
