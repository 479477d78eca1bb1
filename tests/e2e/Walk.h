// The walker of the end-to-end test: each start of the real program runs in
// a forked child, driven by a timer inside the program's own event loops
// through object names, with a screenshot after every step. The parent side
// starts the demo stand-in cloud once and reads what each start reported.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

class MainWindow;
class QImage;
class MMessageBox;
class QPushButton;
class QWidget;
class VadIdoeraWidget;
class frmQivLoginDlg;

namespace walk {

// The demo model's cameras (tests/fixtures/cloud/demo.json).
constexpr int kDemoCameras = 7;
// A plain online camera of the user, named "Front door".
constexpr char kPlainCamera[] = "demo-cam-1";

struct Step {
  QString name;
  int timeoutMs;
  // Called on every tick (50 ms) until it returns true; may act (clicks are
  // posted, so a modal loop they open runs outside the tick). `why` says what
  // was seen when the step times out.
  std::function<bool(QString& why)> tick;
  // What the screenshot after the step shows; the main window when empty.
  // Runs after the step succeeded, before the next one starts.
  std::function<QWidget*()> shot;
  // The screenshot is taken from the X server (a media player that draws
  // into the window behind Qt's back shows only there, and popups and boxes
  // over the window show with it).
  bool fromScreen = false;
  // What the screenshot must show beyond being drawn at all (every shot is
  // checked not to be one flat colour). Until it does, the shot is taken
  // again on the following ticks (a popup may not be painted yet); the step
  // fails at its time-out with `why`.
  std::function<bool(const QImage& shot, QString& why)> shows = nullptr;
};
using Steps = std::vector<Step>;

// --- child side -------------------------------------------------------------

// One line into the start's result file (the parent reads it).
void report(const QString& line);
// Names of the objects that were shown at least once in this start.
const QSet<QString>& shownObjects();

MainWindow* window();
frmQivLoginDlg* visibleSignIn();
MMessageBox* visibleBox();
// Posts a click, so that a dialog the click runs does not run inside a tick.
void postClick(QPushButton* b);
// The grid's tile of a camera (by device id), or null.
VadIdoeraWidget* tileOf(const char* did);
// The main window shows the grid with every demo camera.
bool gridShown(QString& why);
// Hovers the grid's view-mode picker and clicks the panel's entry `entry`
// (once `*done` is false, which it then sets); true once the grid is in the
// view mode `mode` (a ViewMode of shell/GridGeometry.h).
bool pickViewMode(bool* done, const char* entry, int mode, QString& why);
// Sign-in with the demo account (phone and password), the loading page and
// the grid with every demo camera.
Steps signInSteps(const QString& phone, const QString& password);
// A confirmation box whose text contains `expectedText` (translated in the
// language the program shows), answered OK after its screenshot.
Step confirmBox(const QString& name, const QString& expectedText);
// The title bar's close button clicked (step "quit"); a confirmBox follows.
Step quitClicked();

// What the X server shows of a top-level window's area (popups and boxes
// over it included), and where a widget (its own top-level or not) lies in
// that picture.
QImage screenOf(QWidget* window);
QRect areaIn(QWidget* window, QWidget* w);

// A camera picture rather than a blank or a single colour: the grey levels
// of a sample of its pixels spread wide and take many values. `why` tells
// what was seen.
bool variedPicture(const QImage& img, QString& why);

// The stand-in cloud's record of requests to one service: one object per
// request, oldest first (STATE/<service>.requests.jsonl).
QList<QJsonObject> cloudRequests(const QString& service);
// The stand-in's state folder and the program's user data folder.
QString stateDir();
QString dataDir();

// --- parent side ------------------------------------------------------------

struct StartResult {
  int status = -1;  // exit status, or -1 when killed or crashed
  std::vector<std::string> lines;
  std::string text;
  int count(const std::string& line) const;
  // The rest of the first line starting with `prefix`, or "".
  std::string valueOf(const std::string& prefix) const;
};

// Runs one start of the program in a child; the child runs `body` and exits
// with its result. timeoutSec (scaled as a give-up) bounds how long the
// child may go without a new line in resultFile (each step of a walk ends
// with one), not its whole run.
StartResult runChild(const std::string& resultFile, int timeoutSec, const std::function<int()>& body);
// In the child: runApp with the real SDK, walked by `steps`; screenshots are
// numbered from `firstShot`. Only the self-restart is replaced (it reports
// "restart").
int runProgram(const std::function<Steps()>& steps, int firstShot);
// The end of the program's log, for failure messages.
std::string logTail(const std::string& dataDir);

// The demo stand-in cloud (python3 -m cloud.demo), stopped with the object.
// Its cameras' media is kept between starts in `mediaCache`, else in
// QIV_CLOUD_CACHE when set; `model` replaces the demo's model when given.
// Its state (services' logs, request records) goes to dir/state.
class Launcher {
 public:
  Launcher(const std::string& dataDir, const std::string& dir, const std::string& model = std::string(),
           const std::string& mediaCache = std::string());
  ~Launcher();
  Launcher(const Launcher&) = delete;
  Launcher& operator=(const Launcher&) = delete;
  bool ok() const { return !phone.empty(); }
  std::string output() const;
  // Why the cloud is not up: how long it was waited for, whether it gave up
  // by itself, what it printed and the end of its services' log.
  const std::string& error() const { return error_; }
  const std::string& stateDir() const { return state_; }
  std::string phone, password;

 private:
  std::string out_, state_, error_;
  FILE* pipe_ = nullptr;
};

// An X server of the walk's own, so that windows and the pointer of other
// tests never cover or move over the program's windows: the one ctest's
// wrapper (tests/support/own-display) started for this program, else an Xvfb
// on a free display number started here, which sets DISPLAY for the starts
// forked after it and stops with the object.
class OwnDisplay {
 public:
  OwnDisplay();
  ~OwnDisplay();
  OwnDisplay(const OwnDisplay&) = delete;
  OwnDisplay& operator=(const OwnDisplay&) = delete;
  bool ok() const { return !name_.empty(); }
  const std::string& error() const { return error_; }

 private:
  pid_t pid_ = -1;
  std::string name_, error_, previous_;
  bool had_previous_ = false;
  bool reused_ = false;
};

// Sets where the walk's child finds the stand-in's state and the program's
// data (before the first runChild).
void setFolders(const std::string& stateDir, const std::string& dataDir);

}  // namespace walk
