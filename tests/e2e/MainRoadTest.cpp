// The main road of the program end to end, as a user walks it, against the
// demo stand-in cloud under a real X server. The cloud starts once; each
// start of the program runs in a child process of its own (so every
// process-wide object starts fresh) with the real SDK and entry; only the
// self-restart is replaced, and records that it was asked for. The child
// is driven through object names by a timer-driven walker (Walk.h) that
// runs inside the program's own event loops, and saves a screenshot after
// every step.
//
//   start A: sign in with the demo account, loading page, grid of the demo
//            cameras; the step groups (WalkSteps.h); a camera plays with a
//            real picture; snapshot; recording; quit while recording.
//            The program plays its sound into a PulseAudio null sink of the
//            walk's own, which the sound steps record.
//   start B: the session is restored (no sign-in dialog); what start A left
//            is still there; log out.
//   start C: the sign-in dialog is back; cancelled.
//
// QIV_E2E_GROUPS=live,card (a comma-separated list) walks only those step
// groups, for working on one of them; all of them by default.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSet>
#include <QTimer>
#include <QToolButton>

#include <cstdlib>
#include <string>

#include "QIVWidgets/MMessageBox.h"
#include "Screenshot.h"
#include "SoundSink.h"
#include "TestEnv.h"
#include "Walk.h"
#include "WalkSteps.h"
#include "camera/CMyViewerGl.h"
#include "camera/VadIdoeraClient.h"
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

using namespace walk;

namespace {

// Whether QIV_E2E_GROUPS leaves a step group in.
bool walked(const char* group) {
  const char* only = std::getenv("QIV_E2E_GROUPS");
  return !(only && *only && !QString(only).split(',').contains(group));
}

// Appends a step group unless QIV_E2E_GROUPS leaves it out.
void add(Steps& s, const char* group, Steps (*steps)()) {
  if (!walked(group)) return;
  for (Step& step : steps()) s.push_back(std::move(step));
}

// Start A: sign-in, the grid, live picture, the step groups, snapshot and
// recording, quit with a recording running.
Steps startA(const QString& phone, const QString& password) {
  auto pressed = std::make_shared<QSet<QString>>();
  auto snapshotsBefore = std::make_shared<QStringList>();
  Steps s;
  for (Step& step : signInSteps(phone, password)) s.push_back(std::move(step));
  add(s, "guide", &guideStepsA);
  // The first-run guide is application-modal and outlives the main window:
  // a walk without its group still closes it.
  if (!walked("guide")) s.push_back(guideDismissed());
  s.push_back({"rooms", 10000,
               [](QString& why) {
                 // Each entry: its name over (online/total) of the demo model:
                 // the offline camera has no room, the shared one is another
                 // user's.
                 RoomListBar* bar = window()->contents()->roomBar();
                 QStringList texts;
                 for (QToolButton* b : bar->roomButtons()) texts << b->toolTip();
                 for (QToolButton* b : {bar->defaultButton(), bar->sharedButton(), bar->allButton()})
                   if (b) texts << b->toolTip();
                 why = "room bar: " + texts.join(" | ");
                 return texts == QStringList{"Living room\r\n(3/3)", "Outside\r\n(2/2)", "Default Room\r\n(0/1)",
                                             "Shared\r\n(1/1)", "All Rooms\r\n(6/7)"};
               },
               {}});
  add(s, "grid", &gridStepsA);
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
                 const bool varied = variedPicture(img, why);
                 why += QString(", buffering %1").arg(t->ui()->isBuffering());
                 // The net speed of the stream, in the tile's top bar.
                 auto* speed = t->findChild<QLabel*>("speed_label_");
                 why += ", speed " + (speed ? speed->text() : QString("none"));
                 if (!speed || !speed->isVisible() || !speed->text().endsWith("KB/S") || speed->text() == "0KB/S")
                   return false;
                 return varied && !t->ui()->isBuffering();
               },
               {}});
  add(s, "live", &liveStepsA);
  add(s, "card", &cardStepsA);
  add(s, "events", &eventStepsA);
  add(s, "menu", &menuStepsA);
  add(s, "grid", &gridStepsEndA);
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
  s.push_back(quitClicked());
  s.push_back(confirmBox("quit-confirm", "Recording video,Are you sure to close app?"));
  return s;
}

// Start B: the stored session opens the grid at once; log out.
Steps startB() {
  Steps s;
  s.push_back({"restored", 60000, &gridShown, {}});
  // First: start A left the program in Chinese; the menu steps find it so
  // and switch back to English for the rest of the walk.
  add(s, "menu", &menuStepsB);
  add(s, "guide", &guideStepsB);
  add(s, "grid", &gridStepsB);
  add(s, "live", &liveStepsB);
  // The user menu opens over the grid, then log-out's confirmation over it:
  // each shot is the screen, and must show the menu or the box where the
  // screen before the step showed neither.
  struct Seen {
    QImage before;
    bool asked = false;
    // The screen while a menu left open still showed, and where it was.
    QImage leftOpen;
    QRect leftOpenArea;
  };
  auto menuSeen = std::make_shared<Seen>();
  s.push_back({"user-menu", 10000,
               [menuSeen](QString& why) {
                 QWidget* icon = window()->findChild<QWidget*>("user_icon_");
                 why = "no user icon";
                 if (!icon) return false;
                 FaceMenu* m = window()->findChild<FaceMenu*>();
                 if (!menuSeen->asked) {
                   // The menu may still be open from the language steps:
                   // closed first, so that the screen before shows none.
                   if (m && m->mainMenu()->isVisible()) {
                     menuSeen->leftOpen = screenOf(window());
                     menuSeen->leftOpenArea = areaIn(window(), m->mainMenu());
                     m->mainMenu()->hide();
                     why = "the menu left open is closing";
                     return false;
                   }
                   const QImage now = screenOf(window());
                   // The X server leaves a closed menu's pixels on the screen
                   // until the window under it has painted there again.
                   if (!menuSeen->leftOpen.isNull() &&
                       !qivtest::differIn(menuSeen->leftOpen, now, menuSeen->leftOpenArea)) {
                     why = "the closed menu still shows on the screen";
                     return false;
                   }
                   menuSeen->before = now;
                   menuSeen->asked = true;
                 }
                 if (!m || !m->mainMenu()->isVisible()) {
                   QEvent enter(QEvent::Enter);
                   QApplication::sendEvent(icon, &enter);
                 }
                 why = "no user menu";
                 m = window()->findChild<FaceMenu*>();
                 return m && m->mainMenu()->isVisible();
               },
               [] { return static_cast<QWidget*>(window()); }, true,
               [menuSeen](const QImage& shot, QString& why) {
                 FaceMenu* m = window()->findChild<FaceMenu*>();
                 why = "the menu closed";
                 if (!m || !m->mainMenu()->isVisible()) return false;
                 const QRect area = areaIn(window(), m->mainMenu());
                 const ::testing::AssertionResult changed = qivtest::differIn(menuSeen->before, shot, area);
                 why = QString("where the menu is: ") + changed.message();
                 return bool(changed);
               }});
  auto boxSeen = std::make_shared<Seen>();
  s.push_back({"logout", 10000,
               [boxSeen](QString& why) {
                 FaceMenu* m = window()->findChild<FaceMenu*>();
                 why = "no user menu";
                 if (!m) return false;
                 if (!boxSeen->asked) {
                   boxSeen->before = screenOf(window());
                   QAction* a = m->actionLogout();
                   QTimer::singleShot(0, a, [a] { a->trigger(); });
                   boxSeen->asked = true;
                 }
                 why = "no confirmation box";
                 return visibleBox() != nullptr;
               },
               [] { return static_cast<QWidget*>(window()); }, true,
               [boxSeen](const QImage& shot, QString& why) {
                 MMessageBox* box = visibleBox();
                 why = "the box closed";
                 if (!box) return false;
                 QWidget* frame = box->findChild<QWidget*>("msg_window_");
                 const QRect area = areaIn(window(), frame ? frame : box);
                 const ::testing::AssertionResult changed = qivtest::differIn(boxSeen->before, shot, area);
                 why = QString("where the box is: ") + changed.message();
                 return bool(changed);
               }});
  s.push_back(confirmBox("logout-confirm", "Are you sure to quit current account?"));
  return s;
}

// Start C: no stored session; the user closes the sign-in dialog.
Steps startC() {
  Steps s;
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

TEST(MainRoad, SignInWatchSnapshotQuitThenRestoredLogOutThenSignInCancelled) {
  OwnDisplay display;
  ASSERT_TRUE(display.ok()) << display.error();
  // A sound server of the walk's own, whose null sink the program plays
  // into and the sound steps listen to; it outlives every start.
  qivtest::PulseServer sound(900);
  ASSERT_TRUE(sound.ok()) << sound.log();
  setenv("PULSE_SERVER", sound.address().c_str(), 1);
  qivtest::IsolatedHome home;
  const std::string data = home.home() + "/.local/share/qivora/QIVORACamera";
  qivtest::TempDir dir;
  Launcher cloud(data, dir.path());
  setFolders(dir.path() + "/state", data);
  // This walk's screenshots only: none left from an earlier, longer one.
  const QString shots = qEnvironmentVariable("QIV_SCREENSHOT_DIR");
  if (!shots.isEmpty())
    for (const QString& f : QDir(shots).entryList({"*.png"}, QDir::Files)) QFile::remove(shots + "/" + f);
  ASSERT_TRUE(cloud.ok()) << cloud.error();
  const QString phone = QString::fromStdString(cloud.phone), password = QString::fromStdString(cloud.password);
  // Start A.
  const StartResult a = runChild(dir.file("a.txt"), 360, [&] {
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
  // The saved event video (events group): three one-second segments joined.
  const std::string mov = a.valueOf("mov ");
  if (!mov.empty()) {
    std::string movProbe;
    EXPECT_EQ(qivtest::runCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + mov + "'", &movProbe),
              0)
        << movProbe;
    EXPECT_NEAR(std::atof(movProbe.c_str()), 3.0, 0.3) << movProbe;
  }

  // Start B.
  const StartResult b = runChild(dir.file("b.txt"), 180, [] { return runProgram(&startB, 100); });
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
  const StartResult c = runChild(dir.file("c.txt"), 90, [] { return runProgram(&startC, 200); });
  EXPECT_EQ(c.status, 0) << c.text << logTail(data);
  EXPECT_EQ(c.count("ok signin-cancel"), 1) << c.text;
  EXPECT_EQ(c.count("restart"), 0) << c.text;
  EXPECT_EQ(c.count("exit 0"), 1) << c.text;
}

}  // namespace
