// The main window over real camera sessions from a scripted device list:
// status pages, the grid's modes, order, rooms, paging and full screen, the
// confirmations, log-out and retry through the restart seam, the update
// prompt and a language switch.
#include <gtest/gtest.h>

#include <vector>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <functional>
#include <QHoverEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QPropertyAnimation>
#include <QLayout>
#include <QMenu>
#include <QAction>
#include <QTimer>
#include <QTest>
#include <QToolButton>
#include <QScreen>

#include "QIVWidgets/MMessageBox.h"
#include "QIVWidgets/PhotoSnapshot.h"
#include "QIVWidgets/QIVChildWindow2.h"
#include "QIVWidgets/QivNavigateBar.h"
#include "QIVWidgets/TitleBar.h"
#include "LargestAllocation.h"
#include "PictureFiles.h"
#include "SlowPictures.h"
#include "QtTestEnv.h"
#include "Screenshot.h"
#include "ShellTestUtil.h"
#include "UrlCatcher.h"
#include "camera/AudioPlay.h"
#include "camera/VadIdoeraClient.h"
#include "core/AppContext.h"
#include "core/ClientContext.h"
#include "core/ClientUtility.h"
#include "core/Deployment.h"
#include "core/FileUtility.h"
#include "core/QivAppFS.h"
#include "core/QivUserConfig.h"
#include "core/UserProfile.h"
#include "shell/DeviceOrderFile.h"
#include "shell/FaceMenu.h"
#include "shell/GuideWidget.h"
#include "shell/GuideWindow.h"
#include "shell/MainWindow.h"
#include "shell/MainWindowUI.h"
#include "shell/RoomListBar.h"
#include "shell/ViewModeWidget.h"
#include "tile/VadIdoeraWidget.h"
#include "tile/VadIdoeraWidgetUI.h"

// Runs a real MainWindow with its outer edges replaced: the device and room lists, the restart and
// the audio output come from MainWindow::seams(). A test fills the fixture's script and the
// config, calls open(), waits for a status, then acts on the MainWindowUI or its widgets and polls
// with qivtest::waitUntil, because list replies and full-screen requests are handled from the
// event loop. Config, user profile, seams, language and ManinWindowRecording are shared by the
// whole process, so SetUp writes known values into them. TearDown drops the grid, stops the camera
// sessions and deletes the window, in that order.
extern int ManinWindowRecording;

namespace {

// What the fake cloud answers. The source reads it through a pointer at each request, so a test
// fills it before open(). A deviceCode other than 0 reports a failed device list; the room list is
// reported with code 0 whatever the script holds.
struct Script {
  int deviceCode = 0;
  CameraRoomList rooms;
  QList<CameraRecord> devices;
};

// Answers each request through a zero-delay timer, so the reply comes from the event loop after
// the request has returned, as a network reply would. Code that connects or checks right after
// open() relies on this.
class ScriptedSource : public CameraListSource {
 public:
  ScriptedSource(QObject* parent, Script* script) : CameraListSource(parent), script_(script) {}
  void getRoomList() override {
    // Copied at request time, so a later change to the script does not alter a reply that is
    // already on its way.
    const CameraRoomList rooms = script_->rooms;
    // With this as the timer's context, the reply is dropped if the source is destroyed before it
    // fires.
    QTimer::singleShot(0, this, [this, rooms] { Q_EMIT getRoomListFinished(0, rooms); });
  }
  void getDeviceList() override {
    const int code = script_->deviceCode;
    const QList<CameraRecord> devices = script_->devices;
    QTimer::singleShot(0, this, [this, code, devices] { Q_EMIT getDeviceListFinished(code, devices); });
  }

 private:
  // Borrowed from the fixture, whose script member outlives the window that TearDown deletes.
  Script* script_;
};

// The online argument becomes the record's status, which the room bar counts: a camera made with 0
// adds to a room's total but not to its online number.
CameraRecord camera(const QString& id, int online = 1) {
  CameraRecord r;
  r.iotId = id;
  r.productKey = "pk-test";
  r.productName = "Cam";
  r.nickName = "Camera " + id;
  r.status = online;
  r.owned = 1;
  return r;
}

QivUserConfig* config() { return QivUserConfig::getInstance(); }

// Answers the next message box with OK or Cancel and keeps its text.
struct BoxAnswer {
  QString text;
  bool seen = false;
  // Create it before the call that opens the box: the box blocks that call in its own event loop,
  // and the polling timer fires inside that loop. The callback writes into this object, so it has
  // to stay alive until the box has been answered or the owner is gone.
  BoxAnswer(QWidget* owner, bool ok) {
    auto* timer = new QTimer(owner);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, owner, [this, owner, ok, timer] {
      for (MMessageBox* box : owner->findChildren<MMessageBox*>()) {
        // Boxes answered earlier may still be children of the owner; only the one on screen
        // counts.
        if (!box->isVisible()) continue;
        seen = true;
        // The text is read by class name and property, which works for whichever child of the box
        // is a text edit.
        for (QWidget* w : box->findChildren<QWidget*>())
          if (w->inherits("QTextEdit")) text = w->property("plainText").toString();
        // Stopped before the button handler runs, so one BoxAnswer answers one box and a following
        // box is left to its own.
        timer->stop();
        timer->deleteLater();
        ok ? box->onClickedOkBtn() : box->onClickedCloseBtn();
        return;
      }
    });
    timer->start();
  }
};

// Switches the language the way the user menu does; the application context
// (with the device profiles the sessions point into) stays.
void switchLanguage(int id) {
  // Id 0 gives the Chinese texts the tests expect and id 1 the English ones.
  LanguagePack* pack = ClientContext::queryLanguagePackage(static_cast<LanguageID>(id));
  ClientContext::setLanguagePack(pack);
  ClientUtility::installLanguagePack(pack);
}

class MainWindowTest : public ::testing::Test {
 protected:
  // Puts the shared state at a known start before any window exists, since the config, the profile
  // and the seams outlive a single test.
  void SetUp() override {
    shelltest::useLanguage(1);
    AppContext::userConfigInst = config();
    UserProfile::setUserId("grid-user");
    UserProfile::setNickName("Grid User");
    // Zero means no stored choice, so the first list picks the mode by the number of cameras.
    // Otherwise the value is the picker's index plus one: 2 is four tiles, 3 is nine, 4 is six.
    config()->setValue("settings", "page_mode", 0);
    config()->setValue("user_grid-user", "room_type", QString("all"));
    // A check time of now with an empty version leaves no cached offer to prompt for; the update
    // test writes its own version over it.
    config()->setValue("updater", "check_time", QDateTime::currentDateTime().toString(Qt::ISODate));
    config()->setValue("updater", "version", QString());
    // Without an order file the tiles follow the device list. A test that needs an order writes
    // the file in its own body, after this.
    QFile::remove(DeviceOrderFile::path());
    MainWindow::seams().listSource = [this](QObject* parent) { return new ScriptedSource(parent, &script); };
    // Counts the request instead of starting a new process, so a test can check that a restart was
    // asked for exactly once or not at all.
    MainWindow::seams().restart = [this] { ++restarts; };
    // An empty pointer stands for no audio output, so the sessions run without a sound device.
    MainWindow::seams().audioOutput = [] { return std::unique_ptr<AudioPlay>(); };
    ManinWindowRecording = 0;
  }
  // The order matters: tiles refer to camera clients, clients belong to running sessions, and the
  // seams capture this fixture. Each goes before the thing it depends on.
  void TearDown() override {
    if (window) {
      // The tiles reach their sessions through cameraClient(), so they are removed before the
      // sessions stop.
      window->contents()->dropGridNow();
      if (VadIdoeraListMgr* mgr = window->listManager()) {
        bool stopped = false;
        // Connected before stop(), so a stop that completes inside the call is noticed too.
        QObject::connect(mgr, &VadIdoeraListMgr::stopped, [&] { stopped = true; });
        mgr->stop();
        // The sessions end asynchronously. The window is deleted only after this wait, and a stop
        // that takes over 20 seconds is reported as a failure.
        EXPECT_TRUE(qivtest::waitUntil([&] { return stopped; }, 20000));
      }
      delete window;
    }
    // The global pointer would otherwise dangle into the next test.
    AppContext::app_window = nullptr;
    // The seam lambdas hold a pointer to this fixture and must not survive it.
    MainWindow::resetSeams();
    // Log-out and retry end the application's loop, which no test runs: the
    // request would end every later local loop (message boxes) at once.
    QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
    // The zero timer fires inside this loop and ends it, so the exit request is used up here and
    // not by the next test's message box.
    QCoreApplication::exec();
  }
  // Set the script, the config and the order file first. On return the window still shows the
  // loading page, because the scripted replies need a turn of the event loop.
  void open() {
    window = new MainWindow();
    AppContext::app_window = window;
    window->show();
    window->beginInit();
  }
  MainWindowUI* ui() { return window->contents(); }
  bool waitStatus(MainWindowUI::Status s, int ms = 5000) {
    return qivtest::waitUntil([&] { return ui()->status() == s; }, ms);
  }
  // Gives the device ids in tile order, so one comparison checks both which cameras are there and
  // how they are sorted.
  QStringList tileIds(const QList<VadIdoeraWidget*>& tiles) {
    QStringList out;
    for (VadIdoeraWidget* t : tiles) out << t->cameraClient()->getDID();
    return out;
  }
  // Lays the grid out for a window of the default size on a 1920 x 1080 screen.
  void sizeTo(const QSize& size) {
    // The window's own minimum would otherwise clamp a smaller size.
    window->setMinimumSize(0, 0);
    window->resize(size);
    qivtest::waitUntil([&] { return window->size() == size; }, 2000);
    // Lays the tiles out for the new size now, so exact positions can be compared right after this
    // call.
    ui()->resizeCameraList();
  }

  Script script;
  MainWindow* window = nullptr;
  int restarts = 0;
};

// A failed device list ends on the network page, whose button goes through the restart seam and
// hides the window.
TEST_F(MainWindowTest, FailedListShowsTheNetworkPageAndRetryRestarts) {
  script.deviceCode = -1;
  open();
  // The reply is queued and no event has been processed since open(), so the loading page must
  // still be there.
  EXPECT_EQ(ui()->status(), MainWindowUI::Status_LoadingCameras);
  EXPECT_TRUE(window->findChild<QFrame*>("loading_page_"));
  ASSERT_TRUE(waitStatus(MainWindowUI::Status_NetError));
  EXPECT_FALSE(ui()->titleBar()->subControlArea()->isVisible());
  auto* retry = window->findChild<QPushButton*>("retry_login_btn_");
  ASSERT_TRUE(retry);
  EXPECT_EQ(retry->text(), "Retry");
  // Set up before the click, since it can only collect messages logged while it exists.
  qivtest::MessageCapture log;
  retry->click();
  EXPECT_EQ(restarts, 1);
  EXPECT_TRUE(log.joined().contains("retry login"));
  EXPECT_FALSE(window->isVisible());
}

TEST_F(MainWindowTest, EmptyListShowsTheStorePage) {
  // Two different addresses, so the check below shows which one is used: the English interface
  // opens the global store.
  Deployment::setForTest(QJsonObject{{"store_url_global", "https://store.example.test/global"},
                                     {"store_url_cn", "https://store.example.test/cn"}});
  open();
  ASSERT_TRUE(waitStatus(MainWindowUI::Status_NoCamera));
  EXPECT_TRUE(ui()->titleBar()->subControlArea()->isVisible());
  // The loading page leaves the object tree a little after the status changes, so its absence is
  // polled for.
  EXPECT_TRUE(qivtest::waitUntil([&] { return window->findChild<QFrame*>("loading_page_") == nullptr; }, 2000));
  UrlCatcher urls;
  auto* store = window->findChild<QPushButton*>("goto_qivora_btn_");
  ASSERT_TRUE(store);
  store->click();
  EXPECT_EQ(urls.seen, QStringList{"https://store.example.test/global"});
  // Setting the same status again rebuilds nothing.
  ui()->setStatus(MainWindowUI::Status_NoCamera);
  // The same pointer proves that the page was kept and not built again with equal contents.
  EXPECT_EQ(window->findChild<QPushButton*>("goto_qivora_btn_"), store);
  Deployment::setForTest(QJsonObject());
}

// With page_mode 0 and three cameras the window chooses the four-tile mode, leaving 4 - 3 = 1
// placeholder.
TEST_F(MainWindowTest, FirstListChoosesTheModeWritesTheOrderAndSignalsInitCompletedOnce) {
  script.devices = {camera("P"), camera("Q"), camera("R")};
  open();
  int completed = 0;
  // Connecting after open() is early enough, because the list that completes the start arrives
  // only from the event loop.
  QObject::connect(window, &MainWindow::signalInitCompleted, [&] { ++completed; });
  ASSERT_TRUE(waitStatus(MainWindowUI::Status_Cameras));
  EXPECT_EQ(ui()->viewMode(), ViewMode_Four);
  EXPECT_EQ(ui()->picker()->currentIndex(), 1);
  // A mode the window chose by itself is not stored; the config keeps 0, so the next start chooses
  // again.
  EXPECT_EQ(config()->getIntValue("settings", "page_mode", -1), 0);
  EXPECT_EQ(tileIds(ui()->allTiles()), QStringList({"P", "Q", "R"}));
  QFile order(DeviceOrderFile::path());
  ASSERT_TRUE(order.open(QIODevice::ReadOnly));
  // With no order file present, the first list writes one in the order the cloud gave.
  EXPECT_EQ(order.readAll(), QByteArray("P,Q,R"));
  EXPECT_EQ(ui()->pageTiles().size(), 3);
  EXPECT_EQ(ui()->placeholders().size(), 1);
  EXPECT_EQ(ui()->placeholders().at(0)->objectName(), "empty_camera");
  EXPECT_TRUE(qivtest::waitUntil([&] { return completed == 1; }, 2000));
  for (const char* name : {"has_dev_page_", "left_bar_", "right_frame", "bottom_bar_"})
    EXPECT_TRUE(window->findChild<QWidget*>(name)) << name;
  EXPECT_TRUE(window->findChild<QPushButton*>("QPushButtonZoom"));
}

TEST_F(MainWindowTest, OneCameraStartsInSingleMode) {
  script.devices = {camera("P")};
  open();
  ASSERT_TRUE(waitStatus(MainWindowUI::Status_Cameras));
  EXPECT_EQ(ui()->viewMode(), ViewMode_One);
  EXPECT_EQ(ui()->picker()->currentIndex(), 0);
}

TEST_F(MainWindowTest, OrderFileOrdersTheTiles) {
  // Holds an id that matches no camera and a repeated one. The unknown id makes no tile, and the
  // second Q makes no second tile.
  ASSERT_TRUE(DeviceOrderFile::write({"Q", "nobody", "Q", "P"}));
  script.devices = {camera("P"), camera("Q"), camera("R")};
  open();
  ASSERT_TRUE(waitStatus(MainWindowUI::Status_Cameras));
  // Cameras named in the file come first in its order; R, which the file does not name, follows
  // them.
  EXPECT_EQ(tileIds(ui()->allTiles()), QStringList({"Q", "P", "R"}));
  QFile order(DeviceOrderFile::path());
  ASSERT_TRUE(order.open(QIODevice::ReadOnly));
  // The existing file is left byte for byte as it was: the odd entries stay and R is not added.
  EXPECT_EQ(order.readAll(), QByteArray("Q,nobody,Q,P"));
}

TEST_F(MainWindowTest, PagesRoomsAndGeometry) {
  // Stored value 2 is the four-tile mode, so five cameras need two pages.
  config()->setValue("settings", "page_mode", 2);
  // Only E is offline, which gives the room counts below their differing first numbers.
  for (const char* id : {"A", "B", "C", "D", "E"}) script.devices << camera(id, id[0] == 'E' ? 0 : 1);
  // C and D are in no room, so they are the ones the default room shows.
  script.rooms.rooms << CameraRoom{"Kitchen", "kitchen_1", {"A", "B"}} << CameraRoom{"Garden", "garden_1", {"E"}};
  open();
  ASSERT_TRUE(waitStatus(MainWindowUI::Status_Cameras));
  sizeTo(QSize(1418, 918));
  ASSERT_EQ(ui()->navigator()->pageCount(), 2);
  // The cells are 646 apart across (640 wide plus a gap of 6) and 396 down (390 plus 6): 3 + 646 =
  // 649 and 4 + 396 = 400.
  const QPoint places[] = {{3, 4}, {649, 4}, {3, 400}, {649, 400}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(ui()->pageTiles().at(i)->geometry(), QRect(places[i], QSize(640, 390))) << i;
    EXPECT_TRUE(ui()->pageTiles().at(i)->isVisible());
  }

  // Page 2: the fifth tile top-left, three placeholders.
  ui()->onPageNumberChanged(2);
  ASSERT_EQ(ui()->pageTiles().size(), 1);
  EXPECT_EQ(tileIds(ui()->pageTiles()), QStringList{"E"});
  ASSERT_EQ(ui()->placeholders().size(), 3);
  EXPECT_EQ(ui()->pageTiles().at(0)->pos(), QPoint(3, 4));
  // E takes the first cell, so the third placeholder stands in the fourth cell.
  EXPECT_EQ(ui()->placeholders().at(2)->pos(), QPoint(649, 400));
  // Tiles of the page that was left are hidden but stay in allTiles().
  EXPECT_FALSE(ui()->allTiles().at(0)->isVisible());
  {
    qivtest::MessageCapture log;
    // There are only two pages. A page number past the end is logged.
    ui()->onPageNumberChanged(3);
    EXPECT_TRUE(log.joined().contains("MainWindowUI::onPageViewChanged should never enter"));
  }

  // Counts per room, then a room without the focused tile: focus cleared.
  RoomListBar* rooms = ui()->roomBar();
  ASSERT_EQ(rooms->roomButtons().size(), 2);
  // The label is the room name and (online/total). Kitchen has A and B online, 2/2; Garden has
  // only the offline E, 0/1; all rooms together have four of five online.
  EXPECT_EQ(rooms->roomButtons().at(0)->text(), "Kitchen\r\n(2/2)");
  EXPECT_EQ(rooms->roomButtons().at(1)->text(), "Garden\r\n(0/1)");
  EXPECT_EQ(rooms->defaultButton()->text(), "Default Room\r\n(2/2)");
  EXPECT_EQ(rooms->allButton()->text(), "All Rooms\r\n(4/5)");
  // Choosing a room filters shownTiles() and pages the result anew: two tiles fit on one page and
  // leave two of its four cells to placeholders.
  rooms->roomButtons().at(0)->click();
  EXPECT_EQ(ui()->focusedTile(), nullptr);
  EXPECT_EQ(tileIds(ui()->shownTiles()), QStringList({"A", "B"}));
  EXPECT_EQ(ui()->navigator()->pageCount(), 1);
  EXPECT_EQ(ui()->placeholders().size(), 2);
  rooms->defaultButton()->click();
  EXPECT_EQ(tileIds(ui()->shownTiles()), QStringList({"C", "D"}));

  // Mode six: the first tile big, the rest in cells 2 and 5... here one more.
  rooms->allButton()->click();
  ui()->picker()->setCurrentIndex(3, true);
  // Picker index 3 is stored as 4. Unlike the automatic choice at the first start, a choice on the
  // picker is kept.
  EXPECT_EQ(config()->getIntValue("settings", "page_mode", 0), 4);
  EXPECT_EQ(ui()->viewMode(), ViewMode_Six);
  ASSERT_EQ(ui()->pageTiles().size(), 5);
  EXPECT_EQ(ui()->placeholders().size(), 1);
  // The first tile is twice as wide and twice as high as the others. It covers four cells of a
  // three by three grid and leaves five for the rest.
  EXPECT_EQ(ui()->pageTiles().at(0)->size(), ui()->pageTiles().at(1)->size() * 2);
}

TEST_F(MainWindowTest, FullScreenFromAPageAndBack) {
  config()->setValue("settings", "page_mode", 3);
  // Nineteen cameras at nine to a page make pages of 9, 9 and 1, so page 3 holds a single tile,
  // C18.
  for (int i = 0; i < 19; ++i) script.devices << camera(QString("C%1").arg(i, 2, 10, QChar('0')));
  open();
  ASSERT_TRUE(waitStatus(MainWindowUI::Status_Cameras));
  ui()->onPageNumberChanged(3);
  ASSERT_EQ(ui()->pageTiles().size(), 1);
  VadIdoeraWidget* tile = ui()->pageTiles().at(0);
  const QRect before = window->geometry();

  // The request is emitted directly and handled from the event queue, hence the polling for the
  // mode afterwards.
  Q_EMIT tile->enterFullscreen();
  ASSERT_TRUE(qivtest::waitUntil([&] { return ui()->viewMode() == ViewMode_One; }, 2000));
  EXPECT_EQ(ui()->focusedTile(), tile);
  EXPECT_EQ(ui()->pageTiles(), QList<VadIdoeraWidget*>{tile});
  EXPECT_FALSE(ui()->titleBar()->isVisible());
  EXPECT_EQ(ui()->picker()->currentIndex(), 0);
  // With one tile to a page, the tile's place in the list is its page: C18 is the nineteenth.
  EXPECT_EQ(ui()->navigator()->currentPage(), 19);
  EXPECT_EQ(config()->getIntValue("settings", "page_mode", 0), 3) << "full screen is not stored";

  Q_EMIT tile->leaveFullscreen();
  ASSERT_TRUE(qivtest::waitUntil([&] { return ui()->viewMode() == ViewMode_Nine; }, 2000));
  EXPECT_TRUE(ui()->titleBar()->isVisible());
  EXPECT_EQ(ui()->picker()->currentIndex(), 2);
  // Going back finds the page that holds the tile again: index 18 divided by 9 is 2, which is page
  // 3 counted from one.
  EXPECT_EQ(ui()->navigator()->currentPage(), 3);
  // getCurrentPage() counts from zero, the navigator from one.
  EXPECT_EQ(ui()->getCurrentPage(), 2);
  // A window manager may restore the window in its own time, so the old geometry is waited for.
  EXPECT_TRUE(qivtest::waitUntil([&] { return window->geometry() == before; }, 2000))
      << before.x() << "," << before.y() << " " << before.width() << "x" << before.height() << " / "
      << window->geometry().x() << "," << window->geometry().y() << " " << window->width() << "x" << window->height();
}

// The tile's full-screen button takes the same road as F11: the window
// covers the screen and the tile lies inside it, centred, without bars.
TEST_F(MainWindowTest, FullScreenByTheTileButtonIsLikeF11) {
  config()->setValue("settings", "page_mode", 3);
  for (int i = 0; i < 9; ++i) script.devices << camera(QString("F%1").arg(i));
  open();
  ASSERT_TRUE(waitStatus(MainWindowUI::Status_Cameras));
  // The middle tile of the three by three grid, which has neighbours on all sides.
  VadIdoeraWidget* tile = ui()->pageTiles().at(4);
  const QRect screen = window->screen()->geometry();
  // Enters full screen by the given action, waits until window and tile have settled, returns to
  // the grid and gives back where the tile stood on the screen. Both roads run through the same
  // checks, so the two rectangles can be compared.
  auto fullScreenBy = [&](const std::function<void()>& how) {
    // The hover brings in the tile's bottom bar, where the full-screen button is.
    QHoverEvent in(QEvent::HoverEnter, QPointF(20, 20), QPointF(-1, -1));
    QApplication::sendEvent(tile, &in);
    how();
    QRect at;
    const bool settled = qivtest::waitUntil(
        [&] {
          // Updated on each poll, so the failure message and the return value hold the last
          // placement seen.
          at = QRect(tile->mapToGlobal(QPoint(0, 0)), tile->size());
          const QRect win = window->geometry();
          // The left and right margins may differ by 12 pixels, and the tile must take nine tenths
          // of the width, compared in whole numbers: in a window 1920 wide it needs 1728, as 1728
          // * 10 = 1920 * 9.
          return ui()->viewMode() == ViewMode_One && !ui()->titleBar()->isVisible() && win.contains(screen) &&
                 win.contains(at) && std::abs((at.left() - win.left()) - (win.right() - at.right())) <= 12 &&
                 at.width() * 10 >= win.width() * 9;
        },
        5000);
    EXPECT_TRUE(settled) << "tile at " << at.x() << "," << at.y() << " " << at.width() << "x" << at.height()
                         << " in a window at " << window->x() << "," << window->y() << " " << window->width() << "x"
                         << window->height();
    tile->ui()->onNormalScreenBtnClicked();
    EXPECT_TRUE(qivtest::waitUntil([&] { return ui()->viewMode() == ViewMode_Nine && ui()->titleBar()->isVisible(); }, 5000));
    // Ends the hover, so the second road starts from the same state as the first.
    QHoverEvent out(QEvent::HoverLeave, QPointF(20, 20), QPointF(-1, -1));
    QApplication::sendEvent(tile, &out);
    return at;
  };
  // The button first: the window's first full screen.
  const QRect byButton = fullScreenBy([&] { tile->findChild<QPushButton*>("full_screen_btn_")->click(); });
  const QRect byKey = fullScreenBy([&] {
    // The tile acts on the release of F11, so no press is sent.
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_F11, Qt::NoModifier);
    QApplication::sendEvent(tile, &release);
  });
  EXPECT_EQ(byButton, byKey);
}

// A playing tile goes full screen by its bar's button, a double click and F11:
// as soon as the request is handled (before any further turn of the event
// loop, when the window may already paint) the tile lies whole inside the
// screen-sized window, centred, not where the container stood beside the bars.
TEST_F(MainWindowTest, FullScreenTilePlacedAtOnceByEveryRoad) {
  config()->setValue("settings", "page_mode", 3);
  for (int i = 0; i < 9; ++i) script.devices << camera(QString("G%1").arg(i));
  open();
  ASSERT_TRUE(waitStatus(MainWindowUI::Status_Cameras));
  // The checks below use screen positions and simulated mouse clicks, which need a window that is
  // really on the screen.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window, qivtest::giveUpMs()));
  VadIdoeraWidget* tile = ui()->pageTiles().at(4);
  // Playing as far as the tile's look goes: the playing page with its
  // OpenGL view shown, and the bottom bar slid in under the pointer.
  tile->ui()->setStatus(VadIdoeraWidgetUI::Playing);
  tile->viewer()->show();
  const QRect screen = window->screen()->geometry();
  // The name goes into the failure trace; enter performs one way of asking for full screen.
  struct Road {
    const char* name;
    std::function<void()> enter;
  };
  const Road roads[] = {
      {"button", [&] { QTest::mouseClick(tile->findChild<QPushButton*>("full_screen_btn_"), Qt::LeftButton); }},
      {"double click", [&] { QTest::mouseDClick(tile, Qt::LeftButton, Qt::NoModifier, QPoint(60, 60)); }},
      {"F11", [&] {
         QKeyEvent release(QEvent::KeyRelease, Qt::Key_F11, Qt::NoModifier);
         QApplication::sendEvent(tile, &release);
       }},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    QHoverEvent in(QEvent::HoverEnter, QPointF(20, 20), QPointF(-1, -1));
    QApplication::sendEvent(tile, &in);
    // The bar must have stopped sliding and have an area, or the simulated click could miss its
    // button.
    ASSERT_TRUE(qivtest::waitUntil(
        [&] {
          return tile->ui()->bottomBarAnimation()->state() == QAbstractAnimation::Stopped &&
                 !tile->ui()->bottomBar()->geometry().isEmpty();
        },
        5000));
    road.enter();
    // The tile marks itself full screen inside the request, before the grid has handled anything.
    ASSERT_TRUE(tile->ui()->isFullScreen());
    // The request is queued to the grid: handle it, and nothing else.
    QCoreApplication::sendPostedEvents(ui(), QEvent::MetaCall);
    ASSERT_EQ(ui()->viewMode(), ViewMode_One);
    const QRect win = window->geometry();
    const QRect at(tile->mapToGlobal(QPoint(0, 0)), tile->size());
    // A tile can have the right rectangle and still be cut off by a parent that kept its old size,
    // so the container is checked as well.
    QWidget* box = ui()->tileContainer();
    const QRect container(box->mapToGlobal(QPoint(0, 0)), box->size());
    const std::string where = QString("tile %1,%2 %3x%4, container %5,%6 %7x%8, window %9,%10 %11x%12")
                                  .arg(at.x()).arg(at.y()).arg(at.width()).arg(at.height())
                                  .arg(container.x()).arg(container.y()).arg(container.width()).arg(container.height())
                                  .arg(win.x()).arg(win.y()).arg(win.width()).arg(win.height())
                                  .toStdString();
    EXPECT_TRUE(win.contains(screen)) << where;
    EXPECT_TRUE(container.contains(at)) << "the tile is cut off: " << where;
    EXPECT_LE(std::abs((at.left() - win.left()) - (win.right() - at.right())), 12) << where;
    EXPECT_LE(at.top() - win.top(), 12) << where;
    EXPECT_GE(at.width() * 10, win.width() * 9) << where;

    // Back to the grid before the next road, which needs the tile in its cell and its bar free to
    // slide in again.
    tile->ui()->onNormalScreenBtnClicked();
    ASSERT_TRUE(qivtest::waitUntil(
        [&] { return ui()->viewMode() == ViewMode_Nine && ui()->titleBar()->isVisible(); }, 5000));
    QHoverEvent out(QEvent::HoverLeave, QPointF(20, 20), QPointF(-1, -1));
    QApplication::sendEvent(tile, &out);
  }
}

// When the first device list replaces the loading page by the grid, the
// loading page is out of view at once: the grid alone fills the window below
// the title bar, also before the page's deferred deletion comes round.
TEST_F(MainWindowTest, GridReplacesTheLoadingPageAtOnce) {
  for (int i = 0; i < 4; ++i) script.devices << camera(QString("L%1").arg(i));
  open();
  ASSERT_TRUE(waitStatus(MainWindowUI::Status_Cameras));
  // Back to loading and to the grid again in one go, as a session's restore
  // goes while no deletion is delivered.
  ui()->setStatus(MainWindowUI::Status_LoadingCameras);
  QApplication::processEvents();
  QFrame* loading = window->findChild<QFrame*>("loading_page_");
  ASSERT_TRUE(loading && loading->isVisible());
  ui()->setStatus(MainWindowUI::Status_Cameras);
  // Applies the pending layout now, so the heights below are current without running the event
  // loop.
  window->layout()->activate();
  for (QFrame* page : window->findChildren<QFrame*>("loading_page_"))
    EXPECT_FALSE(page->isVisible()) << "the loading page shows beside the grid";
  // The grid page of before may still wait for its deletion, out of view.
  QFrame* grid = nullptr;
  // Old and new grid pages share an object name, so the visible one is picked out and a second
  // visible one is an error.
  for (QFrame* page : window->findChildren<QFrame*>("has_dev_page_")) {
    if (!page->isVisible()) continue;
    EXPECT_FALSE(grid) << "two grids in view";
    grid = page;
  }
  ASSERT_TRUE(grid);
  // QRect::bottom() is the last row inside the rectangle, so the first row below the title bar is
  // one further.
  const int below = ui()->titleBar()->geometry().bottom() + 1;

  EXPECT_GE(grid->height(), window->height() - below - 2)
      << "grid " << grid->y() << "+" << grid->height() << " in a window " << window->height() << " high";
}

// Every callout of the shipped manifests stands at its control: a callout
// with an arrow points at the middle of the control's top edge, one without
// has its box touch the control's edge (above or below) and overlap it
// sideways; all inside the window. A window moved after the guide came up (a
// window manager places windows in its own time) takes the guide with it.
TEST_F(MainWindowTest, GuideCalloutsStandByTheirControls) {
  script.devices = {camera("P")};
  open();
  ASSERT_TRUE(waitStatus(MainWindowUI::Status_Cameras));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window, qivtest::giveUpMs()));
  // Compares each callout with its control in screen coordinates. It does not wait, so guide and
  // callouts must already be in place when it is called.
  auto standByTheirControls = [&](GuideWindow& guide, const QString& where) {
    const QRect win(window->mapToGlobal(QPoint(0, 0)), window->size());
    // The guide has to cover the window exactly, in both position and size.
    EXPECT_EQ(guide.pos(), window->pos()) << where.toStdString();
    EXPECT_EQ(guide.size(), window->size()) << where.toStdString();
    for (GuideWidget* c : guide.callouts()) {
      const GuideDefinition& d = c->definition();
      const QRect t(d.target->mapToGlobal(QPoint(0, 0)), d.target->size());
      const auto placement = static_cast<Placement>(d.placement);
      // The rectangle is made in the callout's own coordinates; adding its position makes it
      // comparable with the control's.
      const QRect box = c->createRectangle(placement).translated(c->pos());
      const QString what = QString("%1 %2: box %3,%4 %5x%6, control %7,%8 %9x%10")
                               .arg(where, d.title)
                               .arg(box.x()).arg(box.y()).arg(box.width()).arg(box.height())
                               .arg(t.x()).arg(t.y()).arg(t.width()).arg(t.height());
      EXPECT_TRUE(win.contains(box)) << what.toStdString();
      const QPolygon arrow = c->createPolygon(placement).translated(c->pos());
      if (!arrow.isEmpty()) {
        // The polygon's first point is the arrow's tip. Up to two pixels, across and down
        // together, are allowed for rounding.
        EXPECT_LE((arrow.first() - QPoint(t.center().x(), t.top())).manhattanLength(), 2) << what.toStdString();
        continue;
      }
      // Counts the free rows between box and control. With the control's last row at 99 and the
      // box's first at 110, it is 110 - 99 - 1 = 10. A box overlapping the control from top to
      // bottom makes both distances negative and fails.
      const int below = box.top() - t.bottom() - 1;
      const int above = t.top() - box.bottom() - 1;
      EXPECT_TRUE((below >= 0 && below <= 12) || (above >= 0 && above <= 12)) << what.toStdString();
      EXPECT_TRUE(box.left() < t.right() && box.right() > t.left()) << what.toStdString();
    }
  };
  for (const char* file : {"guides_en.json", "guides_cn.json"}) {
    // A new guide for each manifest, destroyed at the end of the round so that two never cover the
    // window at once.
    GuideWindow guide(nullptr);
    guide.setGuidableWidget(window);
    // The manifests are read from the source tree, so QIV_SOURCE_DIR must be set in the
    // environment.
    guide.runGuide(QString::fromLocal8Bit(qgetenv("QIV_SOURCE_DIR")) + "/shell/guides/" + file);
    ASSERT_EQ(guide.callouts().size(), 3) << file;
    standByTheirControls(guide, file);
    const QPoint was = window->pos();
    window->move(was + QPoint(137, 59));
    ASSERT_TRUE(qivtest::waitUntil([&] { return window->pos() == was + QPoint(137, 59); }, 5000));
    standByTheirControls(guide, QString(file) + " after the window moved");
    window->move(was);
    ASSERT_TRUE(qivtest::waitUntil([&] { return window->pos() == was; }, 5000));
    // Controls laid out again after the guide came up take their callouts along.
    std::vector<std::pair<QWidget*, QPoint>> placed;
    for (GuideWidget* c : guide.callouts()) {
      // The definition holds its target as const, but the test has to move the control.
      QWidget* t = const_cast<QWidget*>(c->definition().target);
      placed.emplace_back(t, t->pos());
      // The old position is remembered first, because the controls are shared with the next
      // manifest's round.
      t->move(t->pos() + QPoint(-20, 3));
    }
    // No event is processed between moving the controls and this check, so the callouts may not
    // depend on a later turn of the loop to follow.
    standByTheirControls(guide, QString(file) + " after its controls moved");
    for (auto& p : placed) p.first->move(p.second);
  }
}

TEST_F(MainWindowTest, AFullScreenRequestOfADeletedPageIsIgnored) {
  script.devices = {camera("P"), camera("Q")};
  open();
  ASSERT_TRUE(waitStatus(MainWindowUI::Status_Cameras));
  // A QPointer turns null when the tile is deleted, which shows below that the deletion really
  // came before the request was handled.
  QPointer<VadIdoeraWidget> tile = ui()->allTiles().at(1);
  const QRect before = window->geometry();
  Q_EMIT tile->enterFullscreen();  // queued
  ui()->setStatus(MainWindowUI::Status_NoCamera);  // the page and its tiles go
  // The page and the tile are deleted while the request is still queued.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // Only deferred deletions were delivered above, so the request was still waiting when the tile
  // went. The next turn of the loop must then leave title bar, focus and geometry alone.
  ASSERT_TRUE(tile.isNull());
  QCoreApplication::processEvents();
  EXPECT_TRUE(ui()->titleBar()->isVisible());
  EXPECT_EQ(ui()->focusedTile(), nullptr);
  EXPECT_EQ(window->geometry(), before);
}

TEST_F(MainWindowTest, QuitAndLogoutConfirmationsNameARunningRecording) {
  script.devices = {camera("P")};
  open();
  ASSERT_TRUE(waitStatus(MainWindowUI::Status_Cameras));
  // A running recording puts a warning in front of both questions; the rest of the text is the
  // same.
  const struct {
    int recording;
    const char* quitText;
    const char* logoutText;
  } cases[] = {{0, "Are you sure to close app?", "Are you sure to quit current account?"},
               {1, "Recording video,Are you sure to close app?",
                "Recording video,Are you sure to quit current account?"}};
  for (const auto& c : cases) {
    ManinWindowRecording = c.recording;
    // Answered with Cancel, so the same window can go through all four boxes.
    BoxAnswer quit(window, false);
    ui()->onClickQuitBtn();
    EXPECT_TRUE(quit.seen);
    EXPECT_EQ(quit.text, c.quitText);
    BoxAnswer logout(window, false);
    ui()->onClickLogoutBtn();
    EXPECT_TRUE(logout.seen);
    EXPECT_EQ(logout.text, c.logoutText);
  }
  // Cancelled: nothing changed.
  EXPECT_EQ(ui()->status(), MainWindowUI::Status_Cameras);
  EXPECT_TRUE(window->isVisible());
  ManinWindowRecording = 0;

  // The same question answered with OK: the window closes and hides, and unlike a log-out it asks
  // for no restart.
  BoxAnswer quit(window, true);
  ui()->onClickQuitBtn();
  EXPECT_EQ(ui()->status(), MainWindowUI::Status_Quitting);
  EXPECT_TRUE(ui()->isQuitting());
  EXPECT_TRUE(window->isClosing());
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(restarts, 0);
}

TEST_F(MainWindowTest, SettingsOpenOverTheMainWindow) {
  script.devices = {camera("P")};
  open();
  ASSERT_TRUE(waitStatus(MainWindowUI::Status_Cameras));
  // Moved to a known place away from the screen's corner, so a window merely opened at a default
  // position would not pass as centred over it.
  window->move(300, 150);
  ASSERT_TRUE(qivtest::waitUntil([&] { return window->pos() == QPoint(300, 150); }, 5000));
  QRect settings;
  bool seen = false;
  // onManageFiles() returns only when the Settings are closed, so a timer has to find, measure and
  // close them from inside that call.
  auto* timer = new QTimer(window);
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, window, [&] {
    // The Settings are searched among the top-level windows, not among the main window's children.
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* c = qobject_cast<QIVChildWindow2*>(w);
      if (!c || !c->isVisible()) continue;
      seen = true;
      // Measured before closing, while the position on screen is still real.
      settings = c->frameGeometry();
      timer->stop();
      timer->deleteLater();
      c->closeButtonClickEventHandler();
      return;
    }
  });
  timer->start();
  window->onManageFiles();
  ASSERT_TRUE(seen);
  const QRect main = window->frameGeometry();
  // Centred over it (the test's window may be smaller than the Settings).
  EXPECT_LE((settings.center() - main.center()).manhattanLength(), 2)
      << "Settings at " << settings.x() << "," << settings.y() << " " << settings.width() << "x" << settings.height()
      << ", the main window at " << main.x() << "," << main.y() << " " << main.width() << "x" << main.height();
}

TEST_F(MainWindowTest, TheLogoutConfirmationHasNoMenuOverIt) {
  script.devices = {camera("P")};
  open();
  ASSERT_TRUE(waitStatus(MainWindowUI::Status_Cameras));
  ui()->onEnterUserIconBtn();
  auto* menu = window->findChild<FaceMenu*>();
  ASSERT_TRUE(menu);
  ASSERT_TRUE(menu->mainMenu()->isVisible());
  // The pointer is over the menu, on the item it clicks.
  QEvent enter(QEvent::Enter);
  // Puts the menu into the state it has under the pointer, so that closing cannot rest on the
  // pointer having left.
  QApplication::sendEvent(menu->mainMenu(), &enter);
  QStringList shownOverBox;
  bool seen = false;
  auto* timer = new QTimer(window);
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, window, [&] {
    for (MMessageBox* box : window->findChildren<MMessageBox*>()) {
      if (!box->isVisible()) continue;
      // Long enough for a delayed close to have run.
      QTest::qWait(400);
      seen = true;
      // Collects the names of whatever is still visible, menus and their labels, so a failure says
      // what was left over the box.
      for (QWidget* w : {static_cast<QWidget*>(menu->mainMenu()), static_cast<QWidget*>(menu->languageMenu())})
        if (w->isVisible()) shownOverBox << w->objectName();
      for (QLabel* l : menu->mainMenu()->findChildren<QLabel*>())
        if (l->isVisible()) shownOverBox << l->objectName();
      timer->stop();
      timer->deleteLater();
      box->onClickedCloseBtn();
      return;
    }
  });
  timer->start();
  // Returns only after the timer's callback has closed the confirmation, so the results can be
  // checked on the next line.
  menu->actionLogout()->trigger();
  EXPECT_TRUE(seen);
  EXPECT_TRUE(shownOverBox.isEmpty()) << shownOverBox.join(", ").toStdString();
  EXPECT_EQ(ui()->status(), MainWindowUI::Status_Cameras);
}

TEST_F(MainWindowTest, LogoutForgetsTheAccountAndRestartsOnce) {
  UserProfile::setRefreshToken("refresh-grid");
  UserProfile::setIdentityId("identity-grid");
  // Saved to disk first, so that the failing load() below proves the log-out removed a profile
  // that was there.
  ASSERT_TRUE(UserProfile::save());
  config()->setBooleanValue("settings", "remember", true);
  script.devices = {camera("P")};
  open();
  ASSERT_TRUE(waitStatus(MainWindowUI::Status_Cameras));
  BoxAnswer answer(window, true);
  ui()->onClickLogoutBtn();
  EXPECT_EQ(restarts, 1);
  EXPECT_EQ(ui()->status(), MainWindowUI::Status_LoggingOut);
  EXPECT_FALSE(UserProfile::load());
  // The default passed is "true", so a missing key would fail this check: the log-out has to write
  // another value.
  EXPECT_FALSE(config()->getValue("settings", "remember", "true") == "true");
  EXPECT_FALSE(window->isVisible());
}

TEST_F(MainWindowTest, ANewerCachedOfferIsPutToTheUserAfterFiveSeconds) {
  // A version far above any real one, so the offer counts as newer whatever the build's own
  // version is.
  config()->setValue("updater", "version", QString("99.0.0"));
  config()->setValue("updater", "url", QString("https://store.example.test/download"));
  config()->setValue("updater", "update_policy", 2);
  script.devices = {camera("P")};
  // Started before open(), so the time measured covers the whole delay before the prompt.
  QElapsedTimer clock;
  clock.start();
  open();
  // The list starts at once; the prompt waits.
  ASSERT_NE(window->listManager(), nullptr);
  UrlCatcher urls;
  BoxAnswer answer(window, true);
  ASSERT_TRUE(qivtest::waitUntil([&] { return answer.seen; }, 8000));
  // Five percent of 5000 ms is 250, so 4750 ms is the earliest such a timer fires; 4700 leaves a
  // little room.
  EXPECT_GE(clock.elapsed(), 4700);  // a coarse timer may fire 5% early
  EXPECT_TRUE(answer.text.contains("99.0.0")) << answer.text.toStdString();
  // OK opens the cached download address, which the catcher records.
  EXPECT_EQ(urls.seen, QStringList{"https://store.example.test/download"});
  config()->setValue("updater", "version", QString());
  // SetUp clears the cached version but not the policy, so the policy has to be put back here.
  config()->setValue("updater", "update_policy", 1);
}

TEST_F(MainWindowTest, LanguageSwitchRetranslatesThePageShown) {
  open();
  ASSERT_TRUE(waitStatus(MainWindowUI::Status_NoCamera));
  // The pointer is kept across the switches, so the texts must change in the label already on
  // screen, not in a rebuilt page.
  auto* label = window->findChild<QLabel*>("no_dev_label_");
  ASSERT_TRUE(label);
  EXPECT_EQ(label->text(), "no camera, please goto qivora");
  switchLanguage(0);
  // Gives the widgets a turn of the event loop to take up the new language before their texts are
  // read.
  QCoreApplication::processEvents();
  EXPECT_EQ(label->text(), QString::fromUtf8("您还没有摄像头哦，请移步Lumeno商城购买"));
  EXPECT_EQ(ui()->picker()->text(), QString::fromUtf8("分屏样式"));
  // Taken before switching back, as the two pictures are compared with each other.
  const QImage zh = qivtest::shoot(window, "main-no-camera-zh");
  switchLanguage(1);
  QCoreApplication::processEvents();
  const QImage en = qivtest::shoot(window, "main-no-camera-en");
  // The no-camera page's text and the picker's, each in its language.
  for (QWidget* w : {static_cast<QWidget*>(label), static_cast<QWidget*>(ui()->picker())}) {
    // Maps the widget's rectangle onto the picture. Neither picture may be blank there, and the
    // two must differ; a difference alone could come from text missing in one language.
    const QRect area = qivtest::areaOf(window, w, en);
    EXPECT_TRUE(qivtest::notUniform(zh, area)) << w->objectName().toStdString();
    EXPECT_TRUE(qivtest::notUniform(en, area)) << w->objectName().toStdString();
    EXPECT_TRUE(qivtest::differIn(zh, en, area)) << w->objectName().toStdString();
  }
}

// The language button's empty translators translate nothing: the language
// shown stays, and a later switch still wins over them.
TEST_F(MainWindowTest, LanguageButtonKeepsTheLanguageShown) {
  open();
  ASSERT_TRUE(waitStatus(MainWindowUI::Status_NoCamera));
  auto* label = window->findChild<QLabel*>("no_dev_label_");
  ASSERT_TRUE(label);
  switchLanguage(0);
  QCoreApplication::processEvents();
  ui()->onClickSwicthLanguageButton();
  QCoreApplication::processEvents();
  EXPECT_EQ(ui()->picker()->text(), QString::fromUtf8("分屏样式"));
  // Asks the translators directly, so a widget that merely kept its old text cannot hide a lost
  // translation.
  EXPECT_EQ(QCoreApplication::translate("MainWindowUI", "Split screen style"), QString::fromUtf8("分屏样式"));
  EXPECT_EQ(label->text(), QString::fromUtf8("您还没有摄像头哦，请移步Lumeno商城购买"));
  switchLanguage(1);
  QCoreApplication::processEvents();
  EXPECT_EQ(ui()->picker()->text(), "Grid view");
  EXPECT_EQ(label->text(), "no camera, please goto qivora");
  // Pressed again in English, since the button has to be harmless in both languages.
  ui()->onClickSwicthLanguageButton();
  QCoreApplication::processEvents();
  EXPECT_EQ(QCoreApplication::translate("MainWindowUI", "Split screen style"), "Grid view");
}

TEST_F(MainWindowTest, LanguageSwitchRetranslatesTheZoomTipInTheGrid) {
  script.devices = {camera("P")};
  open();
  ASSERT_TRUE(waitStatus(MainWindowUI::Status_Cameras));
  auto* tip = window->findChild<QIVToolTip*>();
  ASSERT_TRUE(tip);
  // The tip is built in English, so finding the Chinese text later shows that an existing tip was
  // translated again.
  EXPECT_TRUE(tip->m_titleLabel->text().contains("Zoom(Command/Icon+Mouse wheel)"));
  switchLanguage(0);
  QCoreApplication::processEvents();
  EXPECT_TRUE(tip->m_titleLabel->text().contains(QString::fromUtf8("缩放（Command/图标+鼠标滚轮）")));
  EXPECT_TRUE(tip->m_contentLabel->text().contains(QString::fromUtf8("对摄像机画面进行放大/缩小")));
  switchLanguage(1);
}

}  // namespace

namespace {

// Sends the enter event straight to the widget, so a panel that opens under the pointer opens
// wherever the real pointer is.
void hoverInto(QWidget* w) {
  QEvent e(QEvent::Enter);
  QCoreApplication::sendEvent(w, &e);
}

TEST_F(MainWindowTest, NineCamerasInEachViewChosenOnThePicker) {
  // Applies to the whole application, so it is cleared again at the end of the test.
  qApp->setStyleSheet(FileUtility::readAll(":/res/css/general.css"));
  for (int i = 1; i <= 9; ++i) script.devices << camera(QString("cam-%1").arg(i), i == 7 ? 0 : 1);
  script.rooms.rooms << CameraRoom{"Living room", "livingroom_1", {"cam-1", "cam-2", "cam-3"}}
                     << CameraRoom{"Garden", "garden_1", {"cam-4"}};
  open();
  ASSERT_TRUE(waitStatus(MainWindowUI::Status_Cameras));
  ASSERT_TRUE(qivtest::waitUntil([&] { return window->size() == MainWindowUI::getDefaultWindowGeo(
                                                                  window->screen()->geometry()).size(); },
                                 3000));
  // Nine cameras fill the first page of every mode, so each row expects exactly as many tiles as
  // the mode has cells and no placeholders.
  const struct {
    const char* button;
    ViewMode mode;
    int tiles;
    const char* shot;
  } views[] = {{"grid_mode_1_", ViewMode_One, 1, "view-1"},
               {"grid_mode_4_", ViewMode_Four, 4, "view-4"},
               {"grid_mode_6_", ViewMode_Six, 6, "view-6"},
               {"grid_mode_9_", ViewMode_Nine, 9, "view-9"}};
  // Indexed by the language flag: 0 holds the English picture, 1 the Chinese one.
  QImage pickers[2];
  QRect pickerArea;
  for (bool chinese : {false, true}) {
    switchLanguage(chinese ? 0 : 1);
    QCoreApplication::processEvents();
    // The starting look, against which the first view of this language is compared.
    QImage previous = window->grab().toImage();
    for (const auto& v : views) {
      // Taken before the panel opens, so that the open panel can be shown to change the picture.
      const QImage closed = window->grab().toImage();
      hoverInto(ui()->picker());
      ViewModeListWidget* panel = ui()->picker()->listWidget();
      ASSERT_TRUE(panel);
      if (!chinese && v.mode == ViewMode_Six) {
        // The open picker over the grid.
        const QImage open = qivtest::shoot(window, "picker-open");
        const QRect area = qivtest::areaOf(window, panel, open);
        EXPECT_TRUE(qivtest::notUniform(open, area));
        EXPECT_TRUE(qivtest::differIn(closed, open, area)) << "the picker is not seen";
      }
      panel->findChild<QToolButton*>(v.button)->click();
      ui()->picker()->onListHiden();
      EXPECT_EQ(ui()->viewMode(), v.mode);
      EXPECT_EQ(ui()->pageTiles().size(), v.tiles);
      EXPECT_TRUE(ui()->placeholders().isEmpty());
      // The grid laid out anew: every tile of the page shows, side by side.
      EXPECT_TRUE(qivtest::waitUntil(
          [&] {
            // A tile can be visible before it has been laid out; 50 pixels of width tells a placed
            // tile from one still without its size.
            for (VadIdoeraWidget* t : ui()->pageTiles())
              if (!t->isVisible() || t->width() < 50) return false;
            return true;
          },
          5000));
      const QImage img = qivtest::shoot(window, QString(v.shot) + (chinese ? "-zh" : ""));
      for (VadIdoeraWidget* t : ui()->pageTiles())
        EXPECT_TRUE(qivtest::notUniform(img, qivtest::areaOf(window, t, img))) << v.shot;
      // Only the grid's own area is compared with the previous view, so a change on the picker
      // alone does not count.
      const QRect grid = qivtest::areaOf(window, ui()->pageTiles().first()->parentWidget(), img);
      EXPECT_TRUE(qivtest::differIn(previous, img, grid)) << v.shot << ": the grid did not change";
      previous = img;
    }
    pickerArea = qivtest::areaOf(window, ui()->picker(), previous);
    // Both languages end on the nine-tile view, so what differs in the picker's area is its text
    // and not its mode.
    pickers[chinese] = previous;
  }
  // The picker's text is the language's own.
  EXPECT_TRUE(qivtest::differIn(pickers[0], pickers[1], pickerArea));
  switchLanguage(1);
  qApp->setStyleSheet(QString());
}

// The account picture comes from the cloud: one whose header declares more
// than the bound is refused before it is decoded (the default look stays
// empty), at start and when the account changes; an ordinary one is shown.
// A decoder thread reads it: the frame is empty until it comes.
TEST_F(MainWindowTest, AccountPictureOverTheBoundIsRefusedUndecoded) {
  // Set before the window exists, so the path at start is tested here; the cases below test the
  // path when the account changes.
  UserProfile::setUserIcon(qivtest::blockJpeg(65000, 65000, true));
  {
    // The window's own buffers are a few MB; the refused picture would be
    // 16.9 GB, asked for by whichever thread decoded it.
    qivtest::LargestAllocation largest(qivtest::LargestAllocation::EveryThread);
    open();
    ASSERT_TRUE(qivtest::waitUntil([&] { return !ui()->userPictureLoading(); }, 10000));
    // 48 MB leaves room for the window's own buffers and is far below the 65000 * 65000 * 4 bytes
    // the decoded picture would need.
    EXPECT_LT(largest.bytes(), size_t(48) << 20);
  }
  // The profile outlives this test, so the huge picture must not stay in it.
  UserProfile::setUserIcon(QByteArray());
  QWidget* frame = window->findChild<QWidget*>("user_icon_");
  ASSERT_TRUE(frame);
  QLabel* icon = frame->findChild<QLabel*>();
  ASSERT_TRUE(icon);
  EXPECT_TRUE(icon->pixmap(Qt::ReturnByValue).isNull());
  // At four bytes a pixel the smallest refused size, 8192 x 4096, would take 128 MB. The grey 8192
  // x 8192 picture would need only 64 MB at one byte a pixel and is refused as well.
  const struct {
    const char* name;
    QByteArray bytes;
    bool shown;
  } cases[] = {
      {"JPEG 640x640", qivtest::encodedPicture(640, 640, "JPG"), true},
      {"JPEG 65000x65000, 166 bytes", qivtest::blockJpeg(65000, 65000, true), false},
      {"PNG 256x256", qivtest::encodedPicture(256, 256, "PNG"), true},
      {"grey JPEG 65000x65000", qivtest::blockJpeg(65000, 65000, false), false},
      {"JPEG 8192x8192, 166 bytes", qivtest::blockJpeg(8192, 8192, true), false},
      {"grey JPEG 8192x8192", qivtest::blockJpeg(8192, 8192, false), false},
      {"PNG 65000x65000", qivtest::pngDeclaring(65000, 65000), false},
      {"PNG 8192x4096", qivtest::pngDeclaring(8192, 4096), false},
      {"GIF 8192x8192", qivtest::gifDeclaring(8192, 8192), false},
      {"BMP 8192x4096", qivtest::bmpDeclaring(8192, 4096), false},
      {"WebP 65000x65000", qivtest::webpDeclaring(65000, 65000), false},
  };
  for (const auto& c : cases) {
    // A new measurement for each case, so an earlier picture's memory does not count against the
    // next one.
    qivtest::LargestAllocation largest(qivtest::LargestAllocation::EveryThread);
    ui()->updateUser("Grid User", c.bytes);
    // Also shows that the former picture is taken down at once: the rows after an accepted picture
    // would still find it here otherwise.
    EXPECT_TRUE(icon->pixmap(Qt::ReturnByValue).isNull()) << c.name << ": shown before it was decoded";
    ASSERT_TRUE(qivtest::waitUntil([&] { return !ui()->userPictureLoading(); }, 10000)) << c.name;
    EXPECT_EQ(!icon->pixmap(Qt::ReturnByValue).isNull(), c.shown) << c.name;
    if (!c.shown) {
      // Only refused pictures have this limit, as an accepted one needs memory for its pixels.
      EXPECT_LT(largest.bytes(), size_t(4) << 20) << c.name;
    }
  }
  // A large picture within the bound (4096 x 4096, 64 MB decoded) is shown;
  // the GUI thread never asks for its memory.
  const QByteArray large = qivtest::slowJpeg(4096, 4096);
  {
    // Made without EveryThread, so it measures the thread of the test, which is the GUI thread,
    // and leaves out the decoder's.
    qivtest::LargestAllocation gui;
    ui()->updateUser("Grid User", large);
    ASSERT_TRUE(qivtest::waitUntil([&] { return !ui()->userPictureLoading(); }, 10000));
    EXPECT_FALSE(icon->pixmap(Qt::ReturnByValue).isNull());
    // The decoded picture is 4096 * 4096 * 4 bytes, 64 MB, so a full-size copy made on the GUI
    // thread would break this limit of 4 MB.
    EXPECT_LT(gui.bytes(), size_t(4) << 20);
  }
}

}  // namespace
