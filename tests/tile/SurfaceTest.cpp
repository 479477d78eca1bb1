// Zoomable video surface: zoom geometry, history, dragging, wheel and Ctrl.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QWheelEvent>

#include "TestTime.h"
#include "TileTestUtil.h"
#include "tile/VideoSurface.h"

namespace {

// Checks how the video surface zooms, moves and answers input inside a 1000 x 500 page, and that
// the flash lamp ends. Zooming in saves the current geometry and enlarges the surface; zooming out
// restores the saved one. Drag and wheel events are sent straight to the surface and depend on
// Ctrl or on the MainWindowCanZoom switch. That switch is global, so it is turned off before and
// after each surface test.
class SurfaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MainWindowCanZoom = false;
    page.resize(1000, 500);
    surface = new VideoSurface(&page);
    surface->setGeometry(0, 0, 1000, 500);
  }
  void TearDown() override { MainWindowCanZoom = false; }
  QRect geo() const { return surface->geometry(); }
  // Sends one wheel step at the centre of the unzoomed surface and returns whether it was
  // accepted; false means that the surface left it alone.
  bool wheel(int delta, Qt::KeyboardModifiers mods) {
    const QPointF at(500, 250);
    QWheelEvent e(at, surface->mapToGlobal(at.toPoint()), QPoint(), QPoint(0, delta), Qt::NoButton, mods,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(surface, &e);
    return e.isAccepted();
  }
  QWidget page;
  VideoSurface* surface = nullptr;
};

TEST_F(SurfaceTest, ZoomGeometryAndLimits) {
  struct Step {
    bool in;
    QPoint at;
    QRect expected;
    int level;
  };
  // A zoom step scales by 1.4 and keeps the point under the cursor in place: at (500, 250) the
  // left edge moves by 500 x 0.4 = 200 and the top by 250 x 0.4 = 100. Level 5 is the last; the
  // refused sixth step saves nothing, so the zoom out after it lands on level 4.
  const Step steps[] = {
      {false, {}, QRect(0, 0, 1000, 500), 0},                 // out at level 0: nothing
      {true, {500, 250}, QRect(-200, -100, 1400, 700), 1},
      {false, {}, QRect(0, 0, 1000, 500), 0},
      {true, {0, 0}, QRect(0, 0, 1400, 700), 1},
      {true, {0, 0}, QRect(0, 0, 1959, 979), 2},  // sizes cut toward zero
      {true, {10, 10}, QRect(-4, -4, 2742, 1370), 3},
      {true, {0, 0}, QRect(-4, -4, 3838, 1917), 4},
      {true, {0, 0}, QRect(-4, -4, 5373, 2683), 5},
      {true, {0, 0}, QRect(-4, -4, 5373, 2683), 5},  // a sixth: nothing
      {false, {}, QRect(-4, -4, 3838, 1917), 4},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << (s.in ? "in " : "out ") << s.expected.width());
    if (s.in) {
      surface->zoomIn(s.at);
    } else {
      surface->zoomOut(s.at);
    }
    EXPECT_EQ(geo(), s.expected);
    EXPECT_EQ(surface->level(), s.level);
  }
}

TEST_F(SurfaceTest, ZoomOutReturnsToTheGeometryOfTheLevel) {
  surface->zoomIn({500, 250});
  const QRect level1 = geo();
  surface->zoomIn({100, 100});
  // The point passed to zoomOut has no effect on the result: the saved rectangle comes back
  // exactly, wherever the zoom in was centred, with no rounding from dividing by 1.4.
  surface->zoomOut({});
  EXPECT_EQ(geo(), level1);
  surface->zoomIn({700, 50});
  surface->zoomOut({});
  EXPECT_EQ(geo(), level1);
  EXPECT_EQ(surface->level(), 1);
}

TEST_F(SurfaceTest, ResizeThenZoomPushesTheFullSize) {
  surface->zoomIn({500, 250});
  surface->zoomIn({500, 250});
  page.resize(800, 400);
  surface->setGeometry(0, 0, 800, 400);  // what the tile does on a resize
  // Drops the geometries saved at the old page size; otherwise a later zoom out would bring back a
  // rectangle made for 1000 x 500.
  surface->ResetLevel();
  EXPECT_TRUE(surface->history().empty());
  surface->zoomIn({400, 200});
  ASSERT_EQ(surface->history().size(), 1u);
  const ZoomHistory& h = surface->history().back();
  EXPECT_EQ(QRect(h.x, h.y, h.width, h.height), QRect(0, 0, 800, 400));
  surface->zoomOut({});
  EXPECT_EQ(geo(), QRect(0, 0, 800, 400));
}

TEST_F(SurfaceTest, DragOnlyWhenLargerAndWithinTheEdges) {
  MainWindowCanZoom = true;
  // Plays a whole drag as press, one move and release, with positions in the surface's own
  // coordinates.
  auto drag = [&](QPoint from, QPoint by) {
    tiletest::mouse(surface, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    tiletest::mouse(surface, QEvent::MouseMove, from + by, Qt::NoButton, Qt::LeftButton);
    tiletest::mouse(surface, QEvent::MouseButtonRelease, from + by, Qt::LeftButton, Qt::NoButton);
  };
  drag({500, 250}, {-50, -30});
  EXPECT_EQ(geo(), QRect(0, 0, 1000, 500)) << "not larger than the page";

  surface->zoomIn({0, 0});  // 1400 x 700 at (0, 0)
  drag({500, 250}, {40, 20});
  EXPECT_EQ(geo().topLeft(), QPoint(0, 0)) << "left and top edges already at the page's";
  drag({500, 250}, {-50, -30});
  EXPECT_EQ(geo().topLeft(), QPoint(-50, -30));
  drag({500, 250}, {20, 10});
  EXPECT_EQ(geo().topLeft(), QPoint(-30, -20));
  // At this position -400 + 1400 = 1000 and -200 + 700 = 500, so moving further left or up would
  // uncover the page.
  surface->move(-400, -200);  // right and bottom edges on the page's
  drag({500, 250}, {-10, -10});
  EXPECT_EQ(geo().topLeft(), QPoint(-400, -200));

  MainWindowCanZoom = false;  // neither switch nor Ctrl: no drag
  // Away from the edges there is room to move, so only the missing switch and Ctrl can hold the
  // surface still.
  surface->move(-30, -20);
  drag({500, 250}, {-10, -10});
  EXPECT_EQ(geo().topLeft(), QPoint(-30, -20));
  // Ctrl on the events themselves counts.
  tiletest::mouse(surface, QEvent::MouseButtonPress, {500, 250}, Qt::LeftButton, Qt::LeftButton, Qt::ControlModifier);
  tiletest::mouse(surface, QEvent::MouseMove, {490, 240}, Qt::NoButton, Qt::LeftButton, Qt::ControlModifier);
  // The move is 10 pixels left and up from the press, which takes (-30, -20) to (-40, -30).
  EXPECT_EQ(geo().topLeft(), QPoint(-40, -30));
}

TEST_F(SurfaceTest, WheelZoomsOnlyWithTheSwitchOrCtrlAndGrabsNothing) {
  page.show();
  EXPECT_FALSE(wheel(120, Qt::NoModifier));
  EXPECT_EQ(surface->level(), 0);
  EXPECT_EQ(QWidget::keyboardGrabber(), nullptr);

  EXPECT_TRUE(wheel(120, Qt::ControlModifier));
  EXPECT_EQ(surface->level(), 1);
  EXPECT_EQ(geo(), QRect(-200, -100, 1400, 700));
  EXPECT_EQ(QWidget::keyboardGrabber(), nullptr);
  EXPECT_TRUE(wheel(-120, Qt::ControlModifier | Qt::ShiftModifier) == false);  // not exactly Ctrl
  EXPECT_EQ(surface->level(), 1);

  // A Ctrl key press the surface received holds until a key release.
  QKeyEvent ctrl(QEvent::KeyPress, Qt::Key_Control, Qt::ControlModifier);
  QApplication::sendEvent(surface, &ctrl);
  // The flag is asked of the class, not of this surface, so it has to be cleared by the key
  // release below before the unmodified wheel is tried again.
  ASSERT_TRUE(VideoSurface::ctrlKeyPressed());
  EXPECT_TRUE(wheel(-120, Qt::NoModifier));
  EXPECT_EQ(surface->level(), 0);
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_Control, Qt::NoModifier);
  QApplication::sendEvent(surface, &release);
  EXPECT_FALSE(wheel(120, Qt::NoModifier));
  EXPECT_EQ(surface->level(), 0);

  MainWindowCanZoom = true;
  EXPECT_TRUE(wheel(120, Qt::NoModifier));
  EXPECT_EQ(surface->level(), 1);
  EXPECT_TRUE(wheel(0, Qt::NoModifier));  // zero zooms out
  EXPECT_EQ(surface->level(), 0);
  EXPECT_EQ(QWidget::keyboardGrabber(), nullptr);
}

TEST(FlashLampTest, FlashEndsByItself) {
  QWidget target;
  target.resize(320, 180);
  target.show();
  for (int i = 0; i < 2; ++i) {  // the second call reuses the lamp
    QElapsedTimer t;
    t.start();
    FlashLamp::show(&target);
    // show() returns once the flash is over, so the elapsed time is the flash's length: at least
    // 150 ms on both calls.
    EXPECT_GE(t.elapsed(), 150);
    EXPECT_LT(t.elapsed(), qivtest::giveUpMs()) << "the flash never ended";
  }
}

}  // namespace
