// Title bars and the waiting dialog.
#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include "QIVWidgets/LoadingDialog.h"
#include "QIVWidgets/TitleBar.h"
#include "WidgetTestUtil.h"

namespace {

using widgettest::mouseAt;

// Each test gets a fresh frameless window at (60, 40), 500 by 360, with the bar laid across its
// full width. The window is a plain member and the bar is its Qt child, so the window's destructor
// deletes the bar and the fixture must not. The tests read geometry and signal counts straight
// after each synthetic event, without waiting.
class TitleBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_.setWindowFlags(Qt::FramelessWindowHint);
    window_.setGeometry(60, 40, 500, 360);
    bar_ = new TitleBar(&window_, &window_);
    bar_->setGeometry(0, 0, 500, 88);
    window_.show();
  }
  // Finds a child by its object name and gives null when none has it. The callers use the result
  // unchecked, so renaming a button in the title bar crashes these tests rather than failing an
  // expectation.
  QPushButton* button(const char* name) { return bar_->findChild<QPushButton*>(name); }
  // Sends the double click and its release with no press before them, so no drag is started first.
  // The point (200, 40) is in the bar's own coordinates and lies inside its 500 by 88 area. The
  // release carries NoButton as its held buttons, since they describe the state after the event.
  void doubleClick() {
    const QPoint at = bar_->mapToGlobal(QPoint(200, 40));
    mouseAt(bar_, QEvent::MouseButtonDblClick, at, Qt::LeftButton, Qt::LeftButton);
    mouseAt(bar_, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
  }
  void dragBar(const QPoint& by) {
    // The global point is taken once, before the press. Mapping it again after the move would add
    // the distance the window has already travelled.
    const QPoint at = bar_->mapToGlobal(QPoint(200, 40));
    mouseAt(bar_, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    // A move changes no button, hence NoButton first; the left button counts as held only through
    // the last argument.
    mouseAt(bar_, QEvent::MouseMove, at + by, Qt::NoButton, Qt::LeftButton);
    mouseAt(bar_, QEvent::MouseButtonRelease, at + by, Qt::LeftButton, Qt::NoButton);
  }
  QWidget window_;
  TitleBar* bar_ = nullptr;
};

// Walks one window through maximise, a refused drag, restore and an accepted drag. The order
// matters, because each step starts from the state the one before it left.
TEST_F(TitleBarTest, DoubleClicksMaximiseThenRestoreTheExactGeometry) {
  const QRect start = window_.geometry();
  QSignalSpy maxSpy(bar_, &TitleBarBase::maxButtonClicked);
  QSignalSpy restoreSpy(bar_, &TitleBarBase::restoreButtonClicked);
  EXPECT_TRUE(button("restore_btn_")->isHidden());
  doubleClick();
  // Compared with the available geometry, which leaves out panels and docks, and not with the
  // whole screen.
  EXPECT_EQ(window_.geometry(), QGuiApplication::primaryScreen()->availableGeometry());
  EXPECT_TRUE(button("max_btn_")->isHidden());
  EXPECT_FALSE(button("restore_btn_")->isHidden());
  EXPECT_EQ(maxSpy.count(), 1);
  // While maximised a drag does not move the window.
  const QPoint maxPos = window_.pos();
  dragBar({40, 30});
  EXPECT_EQ(window_.pos(), maxPos);
  doubleClick();
  EXPECT_EQ(window_.geometry(), start);
  EXPECT_EQ(restoreSpy.count(), 1);
  // Restored: a drag moves the bar's parent.
  dragBar({40, 30});
  // Worked through, (60, 40) moved by (40, 30) is (100, 70). This also shows that the drag made
  // while maximised left no offset behind.
  EXPECT_EQ(window_.pos(), start.topLeft() + QPoint(40, 30));
}

// Type 2 leaves the close button as the only one of the three checked that is not hidden, and
// going on to type 1 does not bring the minimise button back.
TEST_F(TitleBarTest, ButtonTypeOnlyHides) {
  bar_->setButtonType(2);
  EXPECT_TRUE(button("min_btn_")->isHidden());
  EXPECT_TRUE(button("max_btn_")->isHidden());
  EXPECT_FALSE(button("close_btn_")->isHidden());
  bar_->setButtonType(1);
  EXPECT_TRUE(button("min_btn_")->isHidden());
  EXPECT_EQ(bar_->buttonType(), 1);
  // With type 2 a double click does nothing.
  bar_->setButtonType(2);
  const QRect start = window_.geometry();
  doubleClick();
  EXPECT_EQ(window_.geometry(), start);
}

// The order is the point here: by the time the signal arrives the window must already be minimised
// and still frameless. Looking only after the click could not tell whether the signal came first.
TEST_F(TitleBarTest, MinimiseKeepsTheFramelessHintAndSignalsAfterwards) {
  bool minimisedAtSignal = false;
  bool framelessAtSignal = false;
  // Both flags start false, so a signal that never arrives fails the test too. The lambda writes
  // to locals of this test, so it must not be triggered after the test body ends.
  QObject::connect(bar_, &TitleBarBase::minButtonClicked, [&] {
    minimisedAtSignal = window_.isMinimized();
    framelessAtSignal = window_.windowFlags().testFlag(Qt::FramelessWindowHint);
  });
  QSignalSpy closeSpy(bar_, &TitleBarBase::closeButtonClicked);
  QTest::mouseClick(button("min_btn_"), Qt::LeftButton);
  EXPECT_TRUE(minimisedAtSignal);
  EXPECT_TRUE(framelessAtSignal);
  QTest::mouseClick(button("close_btn_"), Qt::LeftButton);
  EXPECT_EQ(closeSpy.count(), 1);
  EXPECT_TRUE(window_.isVisible()) << "closing is the owner's decision";
}

// Covers the dialog's bar, which differs from the main one: it has no maximise or restore button
// showing, ignores double clicks and minimises without a signal.
TEST(LoginDlgTitleBarTest, DragMovesTheDialogAndOnlyMinAndCloseShow) {
  QDialog dialog;
  dialog.setWindowFlags(Qt::FramelessWindowHint | Qt::Dialog);
  dialog.setGeometry(80, 90, 400, 300);
  auto* bar = new LoginDlgTitleBar(&dialog, &dialog);
  bar->setGeometry(0, 0, 400, 48);
  dialog.show();
  EXPECT_EQ(bar->height(), 48);
  EXPECT_TRUE(bar->findChild<QPushButton*>("max_btn_")->isHidden());
  EXPECT_TRUE(bar->findChild<QPushButton*>("restore_btn_")->isHidden());
  EXPECT_TRUE(bar->findChild<QPushButton*>("min_btn_")->isVisible());
  EXPECT_TRUE(bar->findChild<QPushButton*>("close_btn_")->isVisible());
  const QPoint at = bar->mapToGlobal(QPoint(100, 20));
  mouseAt(bar, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
  mouseAt(bar, QEvent::MouseMove, at + QPoint(25, 15), Qt::NoButton, Qt::LeftButton);
  // The second move is measured from the press point and not from the first move. From (80, 90)
  // the dialog ends at (80 + 45, 90 - 5) = (125, 85); adding both moves together would give (150,
  // 100).
  mouseAt(bar, QEvent::MouseMove, at + QPoint(45, -5), Qt::NoButton, Qt::LeftButton);
  mouseAt(bar, QEvent::MouseButtonRelease, at + QPoint(45, -5), Qt::LeftButton, Qt::NoButton);
  EXPECT_EQ(dialog.pos(), QPoint(125, 85));
  // A double click does nothing here.
  mouseAt(bar, QEvent::MouseButtonDblClick, bar->mapToGlobal(QPoint(100, 20)), Qt::LeftButton, Qt::LeftButton);
  EXPECT_EQ(dialog.size(), QSize(400, 300));
  // Minimise: no signal, the hint stays; close is reported.
  QSignalSpy minSpy(bar, &TitleBarBase::minButtonClicked);
  QSignalSpy closeSpy(bar, &TitleBarBase::closeButtonClicked);
  QTest::mouseClick(bar->findChild<QPushButton*>("min_btn_"), Qt::LeftButton);
  EXPECT_TRUE(dialog.isMinimized());
  EXPECT_TRUE(dialog.windowFlags().testFlag(Qt::FramelessWindowHint));
  // The minimise click did its work, as checked above, yet is not reported. An owner of this bar
  // cannot learn of it through minButtonClicked.
  EXPECT_EQ(minSpy.count(), 0);
  QTest::mouseClick(bar->findChild<QPushButton*>("close_btn_"), Qt::LeftButton);
  EXPECT_EQ(closeSpy.count(), 1);
}

TEST(LoadingDialogTest, EmptyTipIsIgnoredAndCancelEndsExecOnce) {
  LoadingDialog dialog;
  auto* tip = dialog.findChild<QLabel*>("loading_dialog_tip");
  auto* cancel = dialog.findChild<QPushButton*>("cancelBtn");
  ASSERT_NE(tip, nullptr);
  ASSERT_NE(cancel, nullptr);
  // The cancel button starts both disabled and hidden, so the two setters below are both called
  // before it is clicked; a disabled button ignores the mouse.
  EXPECT_FALSE(cancel->isEnabled());
  EXPECT_TRUE(cancel->isHidden());
  dialog.setTipsText("Signing in");
  dialog.setTipsText("");
  EXPECT_EQ(tip->text(), "Signing in");
  const QString style = tip->styleSheet();
  dialog.setTipsTextStyle("");
  EXPECT_EQ(tip->styleSheet(), style);

  dialog.setCanCancel(true);
  dialog.setVisibleCancel(true);
  QSignalSpy spy(&dialog, &LoadingDialog::cancelWaiting);
  // exec() blocks, so the click comes from a timer that runs inside its event loop. If the click
  // failed to end the loop, runModal's watchdog would end the process instead of leaving the test
  // hanging.
  const int result = widgettest::runModal([&] { return dialog.exec(); },
                                          [&] { QTest::mouseClick(cancel, Qt::LeftButton); }, 2000);
  // The value -1 tells a cancelled wait from QDialog's own Rejected (0) and Accepted (1).
  EXPECT_EQ(result, -1);
  EXPECT_EQ(spy.count(), 1);
}

TEST(LoadingDialogTest, MoveToCenterCentresOverTheWidget) {
  LoadingDialog dialog;
  // A null widget has to be accepted; the call only needs to return.
  dialog.moveToCenter(nullptr);
  QWidget host;
  host.setWindowFlags(Qt::FramelessWindowHint);
  host.setGeometry(100, 50, 601, 401);
  host.show();
  dialog.moveToCenter(&host);
  // The odd host size pins down the rounding: 351 / 2 is 175 and 151 / 2 is 75, so the 250 by 250
  // dialog lands at (275, 125).
  EXPECT_EQ(dialog.pos(), QPoint(100 + (601 - 250) / 2, 50 + (401 - 250) / 2));
}

}  // namespace
