// Frameless resizing: zones, cursors and edge drags.
#include <gtest/gtest.h>

#include <new>

#include <QHoverEvent>
#include <QPointer>
#include <QRubberBand>

#include "QIVWidgets/FramelessHelper.h"
#include "WidgetTestUtil.h"

namespace {

using widgettest::mouseAt;

struct Zone {
  QPoint p;
  bool left, right, top, bottom;
};

TEST(CursorPosCalculatorTest, ZonesAreBorderPlusOnePixelsWide) {
  // L=100, T=50, W=200, H=150, b=5: right edge 295..300, bottom 195..200.
  const QRect frame(100, 50, 200, 150);
  const Zone zones[] = {
      {{100, 120}, true, false, false, false},  {{105, 120}, true, false, false, false},
      {{106, 120}, false, false, false, false}, {{99, 120}, false, false, false, false},
      {{294, 120}, false, false, false, false}, {{295, 120}, false, true, false, false},
      {{299, 120}, false, true, false, false},  {{300, 120}, false, true, false, false},
      {{301, 120}, false, false, false, false}, {{200, 55}, false, false, true, false},
      {{200, 56}, false, false, false, false},  {{200, 200}, false, false, false, true},
      {{200, 201}, false, false, false, false}, {{102, 52}, true, false, true, false},
      {{298, 198}, false, true, false, true},   {{104, 900}, true, false, false, false},
  };
  ASSERT_EQ(CursorPosCalculator::s_border_width_, 5u);
  for (const Zone& z : zones) {
    CursorPosCalculator c;
    c.recalculate(z.p, frame);
    SCOPED_TRACE(testing::Message() << z.p.x() << "," << z.p.y());
    EXPECT_EQ(c.m_bOnLeftEdge, z.left);
    EXPECT_EQ(c.m_bOnRightEdge, z.right);
    EXPECT_EQ(c.m_bOnTopEdge, z.top);
    EXPECT_EQ(c.m_bOnBottomEdge, z.bottom);
    EXPECT_EQ(c.m_bOnTopLeftEdge, z.top && z.left);
    EXPECT_EQ(c.m_bOnBottomRightEdge, z.bottom && z.right);
    EXPECT_EQ(c.m_bOnEdges, z.left || z.right || z.top || z.bottom);
    c.reset();
    EXPECT_FALSE(c.m_bOnEdges || c.m_bOnLeftEdge || c.m_bOnTopLeftEdge);
  }
}

class FramelessHelperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_.setWindowFlags(Qt::FramelessWindowHint);
    window_.setGeometry(100, 100, 400, 300);
    window_.setMinimumSize(200, 150);
    window_.show();
    helper_.activateOn(&window_);
  }
  void hover(const QPoint& global) {
    QHoverEvent e(QEvent::HoverMove, window_.mapFromGlobal(global), window_.mapFromGlobal(global));
    QApplication::sendEvent(&window_, &e);
  }
  Qt::CursorShape shape() const {
    return window_.testAttribute(Qt::WA_SetCursor) ? window_.cursor().shape() : Qt::ArrowCursor;
  }
  void drag(const QPoint& from, const QPoint& to, bool release = true) {
    mouseAt(&window_, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    mouseAt(&window_, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
    if (release) mouseAt(&window_, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
  }
  QWidget window_;
  FramelessHelper helper_;
};

TEST_F(FramelessHelperTest, HoverShowsTheCursorOfTheZone) {
  hover({100, 250});
  EXPECT_EQ(shape(), Qt::SizeHorCursor);
  hover({105, 250});
  EXPECT_EQ(shape(), Qt::SizeHorCursor);
  hover({106, 250});
  EXPECT_EQ(shape(), Qt::ArrowCursor);
  hover({102, 102});
  EXPECT_EQ(shape(), Qt::SizeFDiagCursor);
  hover({498, 102});
  EXPECT_EQ(shape(), Qt::SizeBDiagCursor);
  hover({300, 399});
  EXPECT_EQ(shape(), Qt::SizeVerCursor);
  // A move without a button updates the cursor too.
  mouseAt(&window_, QEvent::MouseMove, {499, 250}, Qt::NoButton, Qt::NoButton);
  EXPECT_EQ(shape(), Qt::SizeHorCursor);
}

TEST_F(FramelessHelperTest, MaximisedWindowShowsNoResizeCursor) {
  hover({100, 250});
  ASSERT_EQ(shape(), Qt::SizeHorCursor);
  window_.showMaximized();
  ASSERT_TRUE(window_.isMaximized());
  hover(window_.frameGeometry().topLeft() + QPoint(1, 100));
  EXPECT_EQ(shape(), Qt::ArrowCursor);
}

TEST_F(FramelessHelperTest, EdgeDragsResizeWithinLimits) {
  const QRect start = window_.geometry();
  // Left edge outwards: the right side stays.
  drag({102, 250}, {52, 250});
  EXPECT_EQ(window_.geometry(), QRect(QPoint(52, 100), start.bottomRight()));
  window_.setGeometry(start);
  // Left edge past the right edge: invalid, nothing changes.
  drag({102, 250}, {700, 250});
  EXPECT_EQ(window_.geometry(), start);
  // Left edge so far that the width falls below the minimum: the left edge stays.
  drag({102, 250}, {400, 250});
  EXPECT_EQ(window_.geometry(), start);
  // Bottom-right corner.
  drag({498, 398}, {540, 420});
  EXPECT_EQ(window_.geometry(), QRect(QPoint(100, 100), QPoint(540, 420)));
  window_.setGeometry(start);
  // A press inside moves nothing.
  drag({300, 250}, {350, 300});
  EXPECT_EQ(window_.geometry(), start);
}

TEST_F(FramelessHelperTest, RubberBandIsAppliedAtRelease) {
  helper_.setRubberBandOnResize(true);
  const QRect start = window_.geometry();
  drag({498, 250}, {560, 250}, false);
  EXPECT_EQ(window_.geometry(), start);
  mouseAt(&window_, QEvent::MouseButtonRelease, {560, 250}, Qt::LeftButton, Qt::NoButton);
  EXPECT_EQ(window_.geometry(), QRect(QPoint(100, 100), QPoint(560, 399)));
}

TEST_F(FramelessHelperTest, BorderWidthZeroIsIgnoredAndRemoveRestores) {
  helper_.setBorderWidth(8);
  helper_.setBorderWidth(0);
  EXPECT_EQ(helper_.borderWidth(), 8u);
  hover({108, 250});
  EXPECT_EQ(shape(), Qt::SizeHorCursor);
  helper_.setBorderWidth(5);
  EXPECT_TRUE(window_.hasMouseTracking());
  helper_.activateOn(&window_);
  helper_.removeFrom(&window_);
  EXPECT_FALSE(window_.hasMouseTracking());
  EXPECT_FALSE(window_.testAttribute(Qt::WA_Hover));
  // One entry only: after one removal nothing is filtered any more.
  const QRect start = window_.geometry();
  drag({102, 250}, {52, 250});
  EXPECT_EQ(window_.geometry(), start);
}

TEST(FramelessHelperLifetimeTest, ADestroyedWindowLeavesTheTable) {
  auto* helper = new FramelessHelper;
  helper->setRubberBandOnResize(true);
  // Two windows one after the other in the same storage: the second has the
  // first's address, as a new window may get a freed one's.
  alignas(QWidget) unsigned char storage[sizeof(QWidget)];
  auto* window = new (storage) QWidget;
  window->show();
  helper->activateOn(window);
  ASSERT_TRUE(window->hasMouseTracking());
  window->~QWidget();
  auto* next = new (storage) QWidget;
  ASSERT_FALSE(next->hasMouseTracking());
  // Had the first stayed in the table, this would be taken for it and skipped.
  helper->activateOn(next);
  EXPECT_TRUE(next->hasMouseTracking());
  EXPECT_TRUE(next->testAttribute(Qt::WA_Hover));
  // The helper gives the live window up and leaves it as it found it.
  delete helper;
  EXPECT_FALSE(next->hasMouseTracking());
  next->~QWidget();
}

}  // namespace
