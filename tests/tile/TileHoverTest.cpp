// The tiles' bottom bars under a window manager, with and without a
// compositing manager, driven by the X server's real pointer: a hand clicks
// Play on tile after tile of a 3 x 3 grid, moving straight on to the next,
// and leaves the window. Once the bar's slide time has passed, no tile may
// still count itself hovered or show any piece of its bar, neither in its
// widgets nor on the screen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QImage>
#include <QMouseEvent>
#include <QPixmap>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <memory>
#include <vector>

#include "../e2e/Compositor.h"
#include "QtTestEnv.h"
#include "Screenshot.h"
#include "TestTime.h"
#include "WindowManager.h"
#include "XWindowState.h"
#include "core/FileUtility.h"
#include "tile/TileTunables.h"
#include "tile/VadIdoeraWidgetUI.h"
#include "tile/VideoSurface.h"

namespace {

// The real pointer, moved and clicked through the server's test extension.
class Hand {
 public:
  Hand() : c_(xcb_connect(nullptr, nullptr)) {
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c_));
    root_ = it.rem ? it.data->root : XCB_NONE;
  }
  ~Hand() { xcb_disconnect(c_); }
  Hand(const Hand&) = delete;
  Hand& operator=(const Hand&) = delete;
  void moveTo(QPoint at) { fake(XCB_MOTION_NOTIFY, 0, at); }
  void click() {
    fake(XCB_BUTTON_PRESS, 1);
    fake(XCB_BUTTON_RELEASE, 1);
  }
  // Where a widget's point lies on the screen, asked of the X server (the
  // window manager's frame may leave Qt with a stale idea).
  QPoint onScreen(const QWidget* w, QPoint local) {
    const QWidget* top = w->window();
    const QPoint in_top = w->mapTo(top, local);
    xcb_translate_coordinates_reply_t* r = xcb_translate_coordinates_reply(
        c_,
        xcb_translate_coordinates(c_, static_cast<xcb_window_t>(top->winId()), root_,
                                  static_cast<int16_t>(in_top.x()), static_cast<int16_t>(in_top.y())),
        nullptr);
    const QPoint at = r ? QPoint(r->dst_x, r->dst_y) : w->mapToGlobal(local);
    free(r);
    return at;
  }

 private:
  void fake(uint8_t type, uint8_t detail, QPoint at = QPoint()) {
    xcb_test_fake_input(c_, type, detail, XCB_CURRENT_TIME, root_, static_cast<int16_t>(at.x()),
                        static_cast<int16_t>(at.y()), 0);
    xcb_flush(c_);
  }
  xcb_connection_t* c_;
  xcb_window_t root_ = XCB_NONE;
};

// Lets the program run for a while, as the time between two moves of a hand.
void runFor(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Every pixel of the area is within a few steps of the colour at its middle;
// names the first that is not.
::testing::AssertionResult flat(const QImage& img, const QRect& area) {
  const QColor mid = img.pixelColor(area.center());
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) {
      const QColor c = img.pixelColor(x, y);
      if (qAbs(c.red() - mid.red()) > 8 || qAbs(c.green() - mid.green()) > 8 || qAbs(c.blue() - mid.blue()) > 8)
        return ::testing::AssertionFailure() << "(" << x << "," << y << ") is " << c.name().toStdString() << ", not "
                                             << mid.name().toStdString() << " as the middle of the area";
    }
  return ::testing::AssertionSuccess();
}

// Time since the hand started, for what a failure says happened when.
QElapsedTimer g_since;

// One tile as its controller drives it: a resize of the tile lays it out
// again; Play goes to Connecting and, a camera's answer later, the tile is
// laid out for the video and goes to Playing with the picture view shown.
struct Tile : QObject {
  Tile(QWidget* parent, int index, int answerMs) {
    root = new QWidget(parent);
    VadIdoeraWidgetUI::Option o;
    o.profile.productKey = "pk-test";
    o.profile.ptzDirection = 1;
    o.profile.videoSolutions = DeviceProfile::defaultVideoSolutions();
    o.did = QString("cam-%1").arg(index);
    o.supportMotor = true;
    o.quality = 1;
    o.owned = 1;
    ui = new VadIdoeraWidgetUI(root, o);
    ui->setName(QString("Camera %1").arg(index + 1));
    ui->setStatus(VadIdoeraWidgetUI::Stopped);
    root->installEventFilter(this);
    play = root->findChild<QPushButton*>("play_btn_");
    if (play) play->installEventFilter(this);
    QObject::connect(ui, &VadIdoeraWidgetUI::playTriggered, ui, [this, answerMs] {
      note("play triggered");
      ui->setStatus(VadIdoeraWidgetUI::Connecting);
      QTimer::singleShot(answerMs, ui, [this] {
        ui->onResize();
        ui->setStatus(VadIdoeraWidgetUI::Playing);
        // A flat picture: whatever else shows over it is a widget's.
        QPixmap picture(ui->videoSize());
        picture.fill(QColor(30, 60, 150));
        ui->videoSurface()->setPixmap(picture);
      });
    });
  }
  bool eventFilter(QObject* o, QEvent* e) override {
    if (o == root && e->type() == QEvent::Resize && root->isVisible()) ui->onResize();
    if (o == root && (e->type() == QEvent::HoverEnter || e->type() == QEvent::HoverLeave))
      note(e->type() == QEvent::HoverEnter ? "hover enter" : "hover leave");
    if (o == play && (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseButtonRelease)) {
      const QPoint at = static_cast<QMouseEvent*>(e)->pos();
      note(std::string(e->type() == QEvent::MouseButtonPress ? "press" : "release") + " at " +
           std::to_string(at.x()) + "," + std::to_string(at.y()));
    }
    return false;
  }
  QWidget* bar() const { return qobject_cast<QWidget*>(ui->bottomBarAnimation()->targetObject()); }
  QWidget* page() const { return root->findChild<QWidget*>("playing_widget_"); }
  // The part of the bar its page shows.
  QRect barShown() const {
    if (!bar()->isVisible()) return QRect();
    return bar()->geometry() & page()->rect();
  }
  QWidget* root;
  VadIdoeraWidgetUI* ui;
  // What happened to the tile and when, for a failure's message.
  void note(const std::string& what) { seen += what + " @" + std::to_string(g_since.elapsed()) + "; "; }
  QPushButton* play = nullptr;
  std::string seen;
};

class TileHoverTest : public ::testing::TestWithParam<bool> {};

TEST_P(TileHoverTest, NoBarStaysOnceThePointerMovedOnAndLeftTheWindow) {
  const bool composited = GetParam();
  qivtest::WindowManager wm;
  ASSERT_TRUE(wm.ok()) << "openbox did not start";
  std::unique_ptr<walk::Compositor> compositor;
  if (composited) {
    compositor = std::make_unique<walk::Compositor>();
    ASSERT_TRUE(compositor->started());
    ASSERT_TRUE(qivtest::waitUntil([] { return walk::compositingSelectionHeld(); }, 10000))
        << "xcompmgr holds no compositing selection";
  }
  qApp->setStyleSheet(FileUtility::readAll(":/res/css/general.css"));

  QWidget window;
  window.setWindowTitle("tiles");
  window.setStyleSheet("background-color: rgb(40, 40, 40);");
  auto* grid = new QGridLayout(&window);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(2);
  std::vector<std::unique_ptr<Tile>> tiles;
  // Cameras answer at different times: some while the pointer is still over
  // their tile, some after it moved on.
  const int answers[] = {40, 450, 120, 700, 60, 300, 900, 200, 500};
  for (int i = 0; i < 9; ++i) {
    tiles.push_back(std::make_unique<Tile>(&window, i, answers[i]));
    grid->addWidget(tiles.back()->root, i / 3, i % 3);
  }
  window.setGeometry(100, 80, 1200, 780);
  window.show();
  ASSERT_TRUE(qivtest::waitUntil([&] { return window.isVisible() && window.windowHandle()->isExposed(); }, 10000))
      << "the window was not exposed; " << qivtest::xWindowState(static_cast<uint32_t>(window.winId()));
  runFor(300);

  // The pointer rests on the second tile, still stopped, while the window
  // grows (as when it is maximised) and every tile is laid out again.
  Hand hand;
  g_since.start();
  hand.moveTo(hand.onScreen(tiles[1]->root, tiles[1]->root->rect().center()));
  ASSERT_TRUE(qivtest::waitUntil([&] { return tiles[1]->ui->isHovered(); }, 10000));
  window.resize(1300, 860);
  ASSERT_TRUE(qivtest::waitUntil([&] { return window.width() == 1300; }, 10000));
  runFor(200);
  // Play on each tile in turn, moving straight on to the next, then out of
  // the window through the last tile's corner.
  for (auto& t : tiles) {
    auto* play = t->root->findChild<QPushButton*>("play_btn_");
    ASSERT_NE(play, nullptr);
    const QPoint at = hand.onScreen(play, play->rect().center());
    hand.moveTo(at);
    t->note("hand to " + std::to_string(at.x()) + "," + std::to_string(at.y()));
    runFor(60);
    t->note("click");
    hand.click();
    // The hand moves on once its click was taken. A window manager that
    // holds the pointer on a press until it has passed the press on (to
    // focus the window first) would, when slow, see the release only where
    // the hand went next, and no Play was clicked.
    ASSERT_TRUE(qivtest::waitUntil([&] { return t->ui->status() != VadIdoeraWidgetUI::Stopped; }, 10000))
        << "the click on Play was not taken: " << t->seen;
    runFor(120);
  }
  hand.moveTo(QPoint(1900, 1060));
  tiles.back()->note("hand out of the window");

  // Every tile plays; then the bars' slide time and a little more pass.
  ASSERT_TRUE(qivtest::waitUntil(
      [&] {
        for (auto& t : tiles)
          if (t->ui->status() != VadIdoeraWidgetUI::Playing) return false;
        return true;
      },
      10000))
      << [&] {
           std::string out = "not playing:";
           for (size_t i = 0; i < tiles.size(); ++i)
             if (tiles[i]->ui->status() != VadIdoeraWidgetUI::Playing)
               out += " tile " + std::to_string(i + 1) + " (status " + std::to_string(tiles[i]->ui->status()) +
                      ", " + tiles[i]->seen + ")";
           return out;
         }();
  runFor(tiletunables::kBarSlideMs + 700);

  for (size_t i = 0; i < tiles.size(); ++i) {
    const Tile& t = *tiles[i];
    EXPECT_FALSE(t.ui->isHovered()) << "tile " << i + 1 << ": " << t.seen << "pointer at " << QCursor::pos().x()
                                    << "," << QCursor::pos().y() << " @" << g_since.elapsed();
    EXPECT_TRUE(t.barShown().isEmpty()) << "tile " << i + 1 << " shows its bar at "
                                        << t.barShown().x() << "," << t.barShown().y() << " "
                                        << t.barShown().width() << "x" << t.barShown().height();
  }
  // On the screen: each tile's picture and the place of its bar below it
  // are flat, nothing of a bar drawn over them.
  const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
  qivtest::saveScreenshot(screen, composited ? "hover_walk_composited" : "hover_walk_plain");
  for (size_t i = 0; i < tiles.size(); ++i) {
    const Tile& t = *tiles[i];
    // The page's picture above the bar's place, and that place.
    const QWidget* place = t.root->findChild<QWidget*>("play_bottom_bar_pos_");
    ASSERT_NE(place, nullptr);
    const QPoint page_at = hand.onScreen(t.page(), QPoint(0, 0));
    const QPoint place_at = hand.onScreen(place, QPoint(0, 0));
    const QRect picture(page_at + QPoint(2, 2), QSize(t.page()->width() - 4, place_at.y() - page_at.y() - 4));
    const QRect band(place_at + QPoint(2, 2), place->size() - QSize(4, 4));
    EXPECT_TRUE(flat(screen, picture)) << "tile " << i + 1 << ": something is drawn on the picture";
    EXPECT_TRUE(flat(screen, band)) << "tile " << i + 1 << ": something is drawn below the picture";
  }
}

INSTANTIATE_TEST_SUITE_P(Desktops, TileHoverTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("Composited") : std::string("Plain");
                         });

}  // namespace
