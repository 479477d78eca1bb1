// The event dialogs' title bar: dragging, double clicks, close, flag.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>

#include "events/HouseKeepingTitleBar.h"

namespace {

// Drives the title bar of a frameless dialog with synthetic mouse events and direct calls, then
// checks the dialog's geometry, the close signal and the labels. mouseAt takes a global point and
// derives the local one from where the widget is at that moment. It delivers the event
// synchronously, so the handler has finished when it returns and the result can be checked at
// once. Each test builds its own Fixture, so no position or text carries over.
void mouseAt(QWidget* w, QEvent::Type type, const QPoint& global, Qt::MouseButton button, Qt::MouseButtons buttons) {
  QMouseEvent e(type, QPointF(w->mapFromGlobal(global)), QPointF(global), button, buttons, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

struct Fixture {
  explicit Fixture(QWidget* windowArg = nullptr) {
    dialog.setWindowFlags(Qt::FramelessWindowHint);
    dialog.setGeometry(100, 80, 600, 400);
    bar = new HouseKeepingTitleBar(&dialog, windowArg ? windowArg : &dialog);
    bar->setGeometry(0, 0, 600, 48);
    dialog.show();
  }
  QWidget dialog;
  // A child of dialog, which deletes it, so the fixture must not.
  HouseKeepingTitleBar* bar = nullptr;
};

TEST(HouseKeepingTitleBar, DragWithAnyButtonMovesTheParent) {
  for (Qt::MouseButton b : {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton}) {
    // Declared before the fixture, so it outlives the bar that was given its address.
    QWidget other;
    Fixture f(&other);  // a different window argument: the bar still moves its own parent
    const QPoint start = f.dialog.pos();
    const QPoint at = f.bar->mapToGlobal(QPoint(300, 20));
    mouseAt(f.bar, QEvent::MouseButtonPress, at, b, b);
    // With the dialog at (100, 80) the press is at global (400, 100) and this move at (440, 125),
    // so the dialog should end at (140, 105).
    mouseAt(f.bar, QEvent::MouseMove, at + QPoint(40, 25), Qt::NoButton, b);
    mouseAt(f.bar, QEvent::MouseButtonRelease, at + QPoint(40, 25), b, Qt::NoButton);
    EXPECT_EQ(f.dialog.pos(), start + QPoint(40, 25)) << "button " << int(b);
    EXPECT_EQ(other.pos(), QPoint(0, 0));
  }
}

TEST(HouseKeepingTitleBar, MoveWithoutPressAndDoubleClickChangeNothing) {
  Fixture f;
  const QRect start = f.dialog.geometry();
  const QPoint at = f.bar->mapToGlobal(QPoint(300, 20));
  mouseAt(f.bar, QEvent::MouseMove, at + QPoint(50, 50), Qt::NoButton, Qt::NoButton);
  mouseAt(f.bar, QEvent::MouseButtonDblClick, at, Qt::LeftButton, Qt::LeftButton);
  mouseAt(f.bar, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
  // Switched before the comparison, so a change of button type must leave the geometry alone too.
  f.bar->setButtonType(HouseKeepingTitleBar::ONLY_CLOSE_BUTTON);
  EXPECT_EQ(f.dialog.geometry(), start);
}

TEST(HouseKeepingTitleBar, CloseButtonTitleAndFlag) {
  Fixture f;
  QSignalSpy closed(f.bar, &HouseKeepingTitleBar::closeButtonClicked);
  auto* close = f.bar->findChild<QPushButton*>("close_btn_");
  ASSERT_NE(close, nullptr);
  EXPECT_EQ(close->size(), QSize(22, 22));
  EXPECT_EQ(close->toolTip(), QString("CloseWindow"));
  close->click();
  EXPECT_EQ(closed.count(), 1);

  f.bar->setTitle("Porch");
  f.bar->setFlag("offline");
  f.bar->setFlagStyle(houseKeepingFlagStyle(true));
  auto* title = f.bar->findChild<QLabel*>("housekeeping_title_");
  auto* flag = f.bar->findChild<QLabel*>("housekeeping_flag_");
  ASSERT_TRUE(title && flag);
  EXPECT_EQ(title->text(), "Porch");
  EXPECT_EQ(flag->text(), "offline");
  EXPECT_EQ(flag->height(), 14);
  EXPECT_TRUE(flag->styleSheet().contains("#e74d4d"));
  EXPECT_TRUE(houseKeepingFlagStyle(false).contains("#4A70A5"));
  EXPECT_EQ(f.bar->height(), 48);
}

}  // namespace
