// Modal windows and boxes: how each way of ending the loop answers.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <memory>

#include "QIVWidgets/MMessageBox.h"
#include "QIVWidgets/QIVChildWindow.h"
#include "QIVWidgets/QIVChildWindow2.h"
#include "QIVWidgets/QIVMessageBox.h"
#include "WidgetTestUtil.h"

namespace {

// Box0 and Box1 are one class, MMessageBox, opened with TypeOkCancel and TypeOk; the Box2 pair
// does the same for MMessageBox2. The kind also decides which object names the test clicks.
enum class Kind { Child, Child2, Box0, Box1, Box2Type0, Box2Type1, QivBox };
// The last two mean different widgets for different kinds. CloseFromOutside closes the parent for
// the four box kinds and the window itself for the others; ParentDeleted deletes the QivBox
// itself, since that one has no parent.
enum class Ending { Ok, Cancel, CloseButton, CloseFromOutside, ParentDeleted };

struct Case {
  const char* name;
  Kind kind;
  Ending ending;
  // What the blocking call must return. An ending without an answer has no common value: in the
  // table Child, MMessageBox and QIVMessageBox give 0 for it, while Child2 and MMessageBox2 give
  // 1.
  int expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Without it a failing parameter is printed as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ModalLoopTest : public ::testing::TestWithParam<Case> {};

// The ASSERT macros return from this helper only. After a missing or hidden button the caller
// carries on, the failure is recorded, and the modal loop is left to run until runModal gives up.
void clickChild(QWidget* root, const char* objectName) {
  auto* button = root->findChild<QPushButton*>(objectName);
  ASSERT_NE(button, nullptr) << objectName;
  ASSERT_TRUE(button->isVisibleTo(root)) << objectName;
  QTest::mouseClick(button, Qt::LeftButton);
}

// Each case builds one window, wraps its blocking call in a lambda and lets runModal run the
// chosen ending while that call is waiting. Parent and window live on the heap because some
// endings delete them in the middle of the call.
TEST_P(ModalLoopTest, EndingGivesResultAndReturns) {
  const Case c = GetParam();
  auto* parent = new QWidget;
  parent->resize(640, 480);
  parent->show();
  // Becomes null when the ending deletes the parent, so the delete at the end of the test does
  // nothing then instead of freeing it twice.
  QPointer<QWidget> parentGuard(parent);

  QPointer<QWidget> window;
  std::function<int()> blocking;
  // Set for Child2 alone. The typed pointer is needed to connect to its close signal, which the
  // QWidget guard cannot offer.
  QIVChildWindow2* child2 = nullptr;
  switch (c.kind) {
    case Kind::Child: {
      auto* w = new QIVChildWindow(parent);
      window = w;
      blocking = [w] { return w->showDialog(); };
      break;
    }
    case Kind::Child2: {
      auto* w = new QIVChildWindow2(parent, 50);
      child2 = w;
      window = w;
      blocking = [w] { return w->showDialog(); };
      break;
    }
    case Kind::Box0:
    case Kind::Box1: {
      auto* w = new MMessageBox(parent);
      window = w;
      const auto type = c.kind == Kind::Box0 ? MMessageBox::TypeOkCancel : MMessageBox::TypeOk;
      blocking = [w, type] { return w->display("title", "text", type); };
      break;
    }
    case Kind::Box2Type0:
    case Kind::Box2Type1: {
      auto* w = new MMessageBox2(parent, "Got it");
      window = w;
      const auto type = c.kind == Kind::Box2Type0 ? MMessageBox2::TypeOkCancel : MMessageBox2::TypeOk;
      blocking = [w, type] { return w->display("text", type); };
      break;
    }
    case Kind::QivBox: {
      // Top-level and unparented: "parent deleted" deletes the box itself.
      auto* w = new QIVMessageBox(nullptr);
      window = w;
      // The bool answer is turned into 1 or 0 so that all kinds share one int signature and one
      // expected column.
      blocking = [w] { return w->showMessage() ? 1 : 0; };
      break;
    }
  }

  int closeSignals = 0;
  bool returned = false;
  bool signalBeforeReturn = false;
  if (child2) {
    QObject::connect(child2, &QIVChildWindow2::sig_QivChildWindowsClose, [&] {
      ++closeSignals;
      // The flag returned turns true only after runModal is back, so a signal sent while the
      // window's call is still running stores true here.
      signalBeforeReturn = !returned;
    });
  }

  // Runs while the blocking call is still on the stack. ASSERT macros need a function returning
  // void, which this lambda is, and a failing one leaves the lambda but not the test.
  const auto action = [&] {
    ASSERT_TRUE(window);
    switch (c.ending) {
      case Ending::Ok:
        // QIVChildWindow2 is answered by calling its handlers by name through the meta-object, so
        // they must stay slots or invokable methods under these names. The other kinds get a click
        // on the real button.
        if (c.kind == Kind::Child2)
          QMetaObject::invokeMethod(window, "okButtonClickEventHandler");
        else
          clickChild(window, c.kind == Kind::Box0 || c.kind == Kind::Box1         ? "msg_ok_btn_"
                             : c.kind == Kind::Box2Type0 || c.kind == Kind::Box2Type1 ? "msg_ok_btn2_"
                                                                                   : "QPushButtonOK");
        break;
      case Ending::Cancel:
        // Of the kinds that reach the click, only Box0 has a button name of its own;
        // QPushButtonCancel serves Child and QivBox. The table has no Cancel row for Box1 or the
        // Box2 kinds.
        if (c.kind == Kind::Child2)
          QMetaObject::invokeMethod(window, "cancelButtonClickEventHandler");
        else
          clickChild(window, c.kind == Kind::Box0 ? "msg_cancel_btn_" : "QPushButtonCancel");
        break;
      case Ending::CloseButton:
        clickChild(window, c.kind == Kind::Box0 || c.kind == Kind::Box1 ? "msg_close_btn_" : "QPushButtonClose");
        break;
      case Ending::CloseFromOutside:
        // A child box is hidden with its closing parent; a window is closed.
        if (c.kind == Kind::Box0 || c.kind == Kind::Box1 || c.kind == Kind::Box2Type0 || c.kind == Kind::Box2Type1)
          parent->close();
        else
          window->close();
        break;
      case Ending::ParentDeleted:
        // The window dies while its own method is waiting, directly for QivBox and as a child of
        // the deleted parent otherwise. The call must still return a value although its object is
        // gone.
        if (c.kind == Kind::QivBox)
          delete window.data();
        else
          delete parent;
        break;
    }
  };

  // A modal loop the ending does not end fails at runModal's give-up time.
  const int result = widgettest::runModal(blocking, action, 2000);
  returned = true;
  EXPECT_EQ(result, c.expected);
  // A null guard proves that the deletion really took the window along, so the result did come
  // from a call whose object had died.
  if (c.ending == Ending::ParentDeleted) {
    EXPECT_TRUE(window.isNull());
  } else {
    ASSERT_TRUE(window);
    EXPECT_FALSE(window->isVisible()) << "the window closes when its loop ends";
  }
  // Closing Child2 without an answer must send the signal exactly once, and before showDialog
  // returns. OK and Cancel must not send it at all. For a deleted parent the count is left
  // unchecked.
  if (c.kind == Kind::Child2 && (c.ending == Ending::CloseButton || c.ending == Ending::CloseFromOutside)) {
    EXPECT_EQ(closeSignals, 1);
    EXPECT_TRUE(signalBeforeReturn);
  }
  if (c.kind == Kind::Child2 && (c.ending == Ending::Ok || c.ending == Ending::Cancel)) {
    EXPECT_EQ(closeSignals, 0);
  }
  // The window goes before its parent: a deleted child leaves its parent's child list, so the
  // second delete does not reach it again. A guard that an ending has already emptied makes its
  // delete a no-op.
  delete window.data();
  delete parentGuard.data();
}

// The first field becomes the end of the test's name, as in
// Table/ModalLoopTest.EndingGivesResultAndReturns/ChildOk, so names must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, ModalLoopTest,
    ::testing::Values(Case{"ChildOk", Kind::Child, Ending::Ok, 1},
                      Case{"ChildCancel", Kind::Child, Ending::Cancel, 0},
                      Case{"ChildClosed", Kind::Child, Ending::CloseFromOutside, 0},
                      Case{"ChildParentDeleted", Kind::Child, Ending::ParentDeleted, 0},
                      Case{"Child2Ok", Kind::Child2, Ending::Ok, 1},
                      Case{"Child2Cancel", Kind::Child2, Ending::Cancel, 0},
                      Case{"Child2CloseButton", Kind::Child2, Ending::CloseButton, 1},
                      Case{"Child2Closed", Kind::Child2, Ending::CloseFromOutside, 1},
                      Case{"Child2ParentDeleted", Kind::Child2, Ending::ParentDeleted, 1},
                      Case{"BoxOk", Kind::Box0, Ending::Ok, 1},
                      Case{"BoxCancel", Kind::Box0, Ending::Cancel, 0},
                      Case{"BoxCloseButton", Kind::Box0, Ending::CloseButton, 0},
                      Case{"BoxParentClosed", Kind::Box0, Ending::CloseFromOutside, 0},
                      Case{"BoxParentDeleted", Kind::Box0, Ending::ParentDeleted, 0},
                      Case{"BoxType1Ok", Kind::Box1, Ending::Ok, 1},
                      Case{"BoxType1CloseButton", Kind::Box1, Ending::CloseButton, 0},
                      Case{"Box2Type0Ok", Kind::Box2Type0, Ending::Ok, 1},
                      Case{"Box2Type1Ok", Kind::Box2Type1, Ending::Ok, 1},
                      Case{"Box2ParentClosed", Kind::Box2Type1, Ending::CloseFromOutside, 1},
                      Case{"Box2ParentDeleted", Kind::Box2Type0, Ending::ParentDeleted, 1},
                      Case{"QivBoxOk", Kind::QivBox, Ending::Ok, 1},
                      Case{"QivBoxCancel", Kind::QivBox, Ending::Cancel, 0},
                      Case{"QivBoxCloseButton", Kind::QivBox, Ending::CloseButton, 0},
                      Case{"QivBoxClosed", Kind::QivBox, Ending::CloseFromOutside, 0},
                      Case{"QivBoxDeleted", Kind::QivBox, Ending::ParentDeleted, 0}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(MessageBoxTest, TypeOneHasNoCancelAndOkWithoutDisplayDoesNothing) {
  QWidget parent;
  parent.resize(400, 300);
  parent.show();
  MMessageBox box(&parent);
  // The box covers its parent from construction on, before display() is called.
  EXPECT_EQ(box.size(), parent.size());
  int result = widgettest::runModal([&] { return box.display("t", "x", MMessageBox::TypeOk); },
                                    [&] {
                                      auto* cancel = box.findChild<QPushButton*>("msg_cancel_btn_");
                                      ASSERT_NE(cancel, nullptr);
                                      // The button still exists with TypeOk and is only hidden.
                                      // isHidden() looks at the button's own state, so a hidden
                                      // ancestor could not make this pass.
                                      EXPECT_TRUE(cancel->isHidden());
                                      clickChild(&box, "msg_ok_btn_");
                                    },
                                    2000);
  EXPECT_EQ(result, 1);
  // Shown without display(): OK leaves the box as it is.
  box.show();
  QTest::mouseClick(box.findChild<QPushButton*>("msg_ok_btn_"), Qt::LeftButton);
  // The first display() has returned, so no loop is left for this click to end. The earlier answer
  // must not make the box close now.
  EXPECT_TRUE(box.isVisible());
}

// Three endings arrive in one action, before the loop can return. The first one counts: the close
// button or the closing parent alone would give 0, as the table's BoxCloseButton and
// BoxParentClosed rows show, yet the result stays 1.
TEST(MessageBoxTest, ASecondButtonAfterTheFirstChangesNothing) {
  QWidget parent;
  parent.resize(400, 300);
  parent.show();
  MMessageBox box(&parent);
  const int result = widgettest::runModal([&] { return box.display("t", "x", MMessageBox::TypeOkCancel); },
                                          [&] {
                                            box.onClickedOkBtn();
                                            box.onClickedCloseBtn();
                                            parent.close();
                                          },
                                          2000);
  EXPECT_EQ(result, 1);
}

TEST(QIVMessageBoxTest, StaticShowMessageUsesOneWindow) {
  QWidget* first = nullptr;
  for (int i = 0; i < 2; ++i) {
    const bool ok = widgettest::runModal([] { return QIVMessageBox::showMessage("t", "x", nullptr) ? 1 : 0; },
                                         [&] {
                                           QWidget* box = nullptr;
                                           // The static call hands out no pointer, so the box is
                                           // looked up among the top-level widgets by object name,
                                           // skipping hidden ones.
                                           for (QWidget* w : QApplication::topLevelWidgets())
                                             if (w->objectName() == "QIVMessageBox" && w->isVisible()) box = w;
                                           ASSERT_NE(box, nullptr);
                                           if (!first) first = box;
                                           // The second round must find the same address as the
                                           // first, so the window is kept between calls. Answering
                                           // OK and then Cancel also shows that the first answer
                                           // does not stick.
                                           EXPECT_EQ(box, first);
                                           EXPECT_EQ(box->findChild<QLabel*>("QLabelTitle")->text(), "t");
                                           clickChild(box, i == 0 ? "QPushButtonOK" : "QPushButtonCancel");
                                         },
                                         2000);
    EXPECT_EQ(ok, i == 0 ? 1 : 0);
  }
}

TEST(ChildWindowTest, SetContentShrinksToTheContentArea) {
  QIVChildWindow2 window(nullptr, 50);
  auto* area = window.findChild<QWidget*>("QWidgetContent");
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->size(), QSize(1177, 587));
  auto* content = new QWidget;
  content->resize(2000, 2000);
  window.setContent(content);
  EXPECT_EQ(content->size(), QSize(1177, 587));
  // The area becomes the content's parent and so its owner, which is why the content is made with
  // new and not deleted here.
  EXPECT_EQ(content->parentWidget(), area);
}

TEST(ChildWindowTest, LeftDragKeepsTheGrabbedPointRightButtonDoesNothing) {
  QIVChildWindow2 window(nullptr, 50);
  window.move(100, 80);
  window.show();
  // Read back instead of assuming 100, 80, because the platform may place a window elsewhere.
  const QPoint start = window.pos();
  // Kept in global coordinates, since local ones would shift as the window moves under the
  // pointer.
  const QPoint grab = window.mapToGlobal(QPoint(300, 20));

  using widgettest::mouseAt;
  mouseAt(&window, QEvent::MouseButtonPress, grab, Qt::RightButton, Qt::RightButton);
  mouseAt(&window, QEvent::MouseMove, grab + QPoint(40, 30), Qt::NoButton, Qt::RightButton);
  mouseAt(&window, QEvent::MouseButtonRelease, grab + QPoint(40, 30), Qt::RightButton, Qt::NoButton);
  EXPECT_EQ(window.pos(), start);

  mouseAt(&window, QEvent::MouseButtonPress, grab, Qt::LeftButton, Qt::LeftButton);
  mouseAt(&window, QEvent::MouseMove, grab + QPoint(30, 20), Qt::NoButton, Qt::LeftButton);
  mouseAt(&window, QEvent::MouseMove, grab + QPoint(55, -10), Qt::NoButton, Qt::LeftButton);
  // Both moves are measured from the grab point and do not add up: after 30, 20 and then 55, -10
  // the window stands 55, -10 from its start, not 85, 10.
  EXPECT_EQ(window.pos(), start + QPoint(55, -10));
  EXPECT_EQ(window.mapFromGlobal(grab + QPoint(55, -10)), QPoint(300, 20));
  mouseAt(&window, QEvent::MouseButtonRelease, grab + QPoint(55, -10), Qt::LeftButton, Qt::NoButton);
  // No button is held any more, so this move must leave the window where the drag ended.
  mouseAt(&window, QEvent::MouseMove, grab + QPoint(90, 90), Qt::NoButton, Qt::NoButton);
  EXPECT_EQ(window.pos(), start + QPoint(55, -10));
}

}  // namespace

namespace {
TEST(MessageBoxTest, MinimisingTheParentIsNoAnswer) {
  QWidget parent;
  parent.resize(400, 300);
  parent.show();
  MMessageBox box(&parent);
  const int result = widgettest::runModal([&] { return box.display("t", "x", MMessageBox::TypeOkCancel); },
                                          [&] {
                                            // Minimising must not count as the parent closing,
                                            // which would end the loop with 0. The nested timers
                                            // give the loop 50 ms minimised and 50 ms restored
                                            // before OK is pressed, well inside the 2000 limit.
                                            parent.showMinimized();
                                            QTimer::singleShot(50, [&] {
                                              parent.showNormal();
                                              QTimer::singleShot(50, [&] { box.onClickedOkBtn(); });
                                            });
                                          },
                                          2000);
  EXPECT_EQ(result, 1);
}
}  // namespace
