// Overlays, the snapshot toast and tool tips.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QMovie>
#include <QPointer>
#include <QPropertyAnimation>
#include <QTimer>

#include "QIVWidgets/Controls.h"
#include "QIVWidgets/ImagesLabel.h"
#include "QIVWidgets/LoadingDialog.h"
#include "QIVWidgets/PhotoSnapshot.h"
#include "QIVWidgets/ShownMovie.h"
#include "QIVWidgets/StatusInfoFrame.h"
#include "QIVWidgets/ToolTipService.h"
#include "QtTestEnv.h"
#include "TestEnv.h"

namespace {

TEST(StatusInfoFrameTest, MotionFlagTextAndAnimation) {
  QWidget host;
  host.resize(320, 240);
  auto* frame = new StatusInfoFrame(&host);
  host.show();
  auto* text = frame->findChild<QLabel*>("p_label_info_");
  auto* image = frame->findChild<QLabel*>("p_img_lab");
  ASSERT_NE(text, nullptr);
  ASSERT_NE(image, nullptr);
  ASSERT_NE(image->movie(), nullptr);
  // The frame hides itself on construction; otherwise it would have appeared together with its
  // host.
  EXPECT_TRUE(frame->isHidden());
  EXPECT_EQ(image->movie()->frameCount(), 29);

  frame->showMotion();
  EXPECT_TRUE(frame->isShowingMotion());
  EXPECT_TRUE(frame->isVisible());
  EXPECT_TRUE(image->isVisible());
  EXPECT_EQ(text->text(), " Buffering... ");
  EXPECT_EQ(image->movie()->state(), QMovie::Running);
  frame->hide();
  // The flag records what the frame was last asked to show, not whether it is on screen, while the
  // movie does stop with the hiding.
  EXPECT_TRUE(frame->isShowingMotion()) << "hide keeps the flag";
  EXPECT_EQ(image->movie()->state(), QMovie::NotRunning);

  // An empty text still shows the frame but hides the label, and it is showText that clears the
  // motion flag.
  frame->showText("");
  EXPECT_FALSE(frame->isShowingMotion());
  EXPECT_TRUE(frame->isVisible());
  EXPECT_TRUE(text->isHidden());
  EXPECT_NE(image->movie()->state(), QMovie::Running);

  // A positive time hides the frame by itself.
  frame->show(30, "Offline", 0, QString(), QString(), 0);
  EXPECT_EQ(text->text(), "Offline");
  EXPECT_TRUE(qivtest::waitUntil([&] { return frame->isHidden(); }, 2000));
}

// A waiting wheel runs only while it is on the screen: hidden with its page
// or its window it decodes no frame (nine tiles' hidden wheels and a closed
// splash screen's kept the GUI thread busy for nothing).
TEST(ShownMovieTest, AMovieRunsOnlyWhileItsWidgetIsShown) {
  QWidget window;
  auto* page = new QWidget(&window);
  // The wheel sits two levels below the window, so hiding the page and hiding the window can be
  // tried separately without ever calling hide() on the wheel.
  auto* wheel = new QLabel(page);
  auto* movie = new QMovie(":/res/gif/loading.gif", QByteArray(), wheel);
  wheel->setMovie(movie);
  // An explicitly hidden child stays hidden when its window is shown, which is what the check
  // after window.show() relies on.
  page->hide();
  playWhileShown(movie, wheel);
  EXPECT_EQ(movie->state(), QMovie::NotRunning) << "made hidden";
  window.show();
  EXPECT_EQ(movie->state(), QMovie::NotRunning) << "its page hidden";
  page->show();
  EXPECT_EQ(movie->state(), QMovie::Running) << "its page shown";
  // The page is not hidden itself here. Qt still sends hide events to the visible descendants of a
  // hidden window, and show events when it comes back.
  window.hide();
  EXPECT_EQ(movie->state(), QMovie::NotRunning) << "its window hidden";
  window.show();
  EXPECT_EQ(movie->state(), QMovie::Running) << "its window shown again";
  page->hide();
  EXPECT_EQ(movie->state(), QMovie::NotRunning) << "its page hidden again";

  // The loading dialog's wheel, the same way.
  LoadingDialog dialog;
  QLabel* dialog_wheel = nullptr;
  for (QLabel* l : dialog.findChildren<QLabel*>())
    if (l->movie()) dialog_wheel = l;
  ASSERT_NE(dialog_wheel, nullptr);
  EXPECT_EQ(dialog_wheel->movie()->state(), QMovie::NotRunning);
  dialog.show();
  EXPECT_EQ(dialog_wheel->movie()->state(), QMovie::Running);
  dialog.hide();
  EXPECT_EQ(dialog_wheel->movie()->state(), QMovie::NotRunning);
}

// GoogleTest builds a new fixture for each test, so the frames of one test are not left in the way
// of the next one's.
class FrameFiles : public ::testing::Test {
 protected:
  // Writes frames prefix<i>.png in solid colours; nullptr leaves a gap.
  QString writeFrames(std::initializer_list<const char*> colours) {
    int i = 0;
    for (const char* c : colours) {
      if (c) {
        QImage img(8, 8, QImage::Format_ARGB32);
        img.fill(QColor(c));
        img.save(prefix() + QString::number(i) + ".png");
      }
      // The number advances for a gap too: red, nullptr, blue writes f_0.png and f_2.png and
      // leaves f_1.png missing.
      ++i;
    }
    return prefix();
  }
  QString prefix() const { return QString::fromStdString(dir_.file("f_")); }
  // One pixel is enough because the frames are a single solid colour. A label without a picture
  // gives 0, fully transparent, which matches none of the opaque colours compared here.
  static QRgb colourOf(const QLabel& l) { const QPixmap p = l.pixmap(Qt::ReturnByValue);
    return p.isNull() ? 0 : p.toImage().pixel(1, 1); }
  qivtest::TempDir dir_;
};

TEST_F(FrameFiles, ImagesLabelCountZeroHidesAndMsecZeroNeverAdvances) {
  writeFrames({"red", "blue"});
  ImagesLabel label;
  auto* timer = label.findChild<QTimer*>();
  ASSERT_NE(timer, nullptr);
  // With a time of 0 the first frame is shown at once and the timer is not started, so the label
  // stays on red.
  label.show(0, prefix(), ".png", 2);
  EXPECT_TRUE(label.isVisible());
  EXPECT_EQ(colourOf(label), QColor("red").rgb());
  EXPECT_FALSE(timer->isActive());

  label.show(10, prefix(), ".png", 2);
  EXPECT_TRUE(qivtest::waitUntil([&] { return colourOf(label) == QColor("blue").rgb(); }, 2000));

  // A count of 0 leaves nothing to show. The label may hide a little later rather than inside
  // show(), hence the wait.
  label.show(10, prefix(), ".png", 0);
  EXPECT_TRUE(qivtest::waitUntil([&] { return label.isHidden(); }, 2000));
  EXPECT_FALSE(timer->isActive());
}

TEST_F(FrameFiles, AnimationKeepsThePreviousFrameWhenOneIsMissing) {
  writeFrames({"red", nullptr, "blue"});
  QivAntimationWidget w;
  w.resize(16, 16);
  // The widget is not shown yet, so its timer is idle and the direct onTimeOut() calls below are
  // the only steps.
  w.setImages(prefix(), ".png", 3, 1000);
  w.onTimeOut();
  ASSERT_FALSE(w.pixmap(Qt::ReturnByValue).isNull());
  EXPECT_EQ(w.pixmap(Qt::ReturnByValue).size(), QSize(16, 16)) << "scaled to the widget";
  EXPECT_EQ(colourOf(w), QColor("red").rgb());
  // Frame 1 has no file, so the red picture stays, but the position still moves on: the next call
  // loads frame 2, blue, rather than trying frame 1 again.
  w.onTimeOut();
  EXPECT_EQ(colourOf(w), QColor("red").rgb());
  w.onTimeOut();
  EXPECT_EQ(colourOf(w), QColor("blue").rgb());
  // The timer runs only while shown.
  auto* timer = w.findChild<QTimer*>();
  w.show();
  EXPECT_TRUE(timer->isActive());
  w.hide();
  EXPECT_FALSE(timer->isActive());
}

TEST(PhotoSnapshotTest, FliesForAboutThreeHundredMsThenDeletesItself) {
  QWidget window;
  window.setWindowFlags(Qt::FramelessWindowHint);
  window.setGeometry(50, 40, 640, 480);
  auto* video = new QWidget(&window);
  video->setGeometry(100, 80, 320, 240);
  window.show();
  QPixmap picture(64, 48);
  picture.fill(Qt::green);

  // The toast deletes itself after its stay, so only a guarded pointer may be used to look at it
  // afterwards.
  QPointer<PhotoSnapshot> toast = new PhotoSnapshot(picture, "snap.png", &window, video);
  // The stay is timed from the landing, the moment its flight's animation
  // finishes (the toast starts its own second right after, inside show()).
  auto* animation = toast->findChild<QPropertyAnimation*>();
  ASSERT_TRUE(animation);
  // Not started here on purpose: it stays invalid until the animation finishes, and isValid()
  // below tells whether that happened before show() returned.
  QElapsedTimer landed;
  QObject::connect(animation, &QAbstractAnimation::finished, [&] { landed.start(); });
  QElapsedTimer t;
  t.start();
  toast->show();
  // show() blocks until the flight is over, so the time around the call is the flight's length.
  // The lower bound sits a little under 300 ms, the upper one leaves room for a slow machine.
  const qint64 flight = t.elapsed();
  EXPECT_GE(flight, 250);
  EXPECT_LT(flight, 2000);
  ASSERT_TRUE(toast);
  ASSERT_TRUE(landed.isValid()) << "show() returned before the flight landed";
  // The toast lands 15 pixels in from the window's lower left corner. The window's last row is 40
  // + 479 = 519; the toast starts at 347 and, being 158 high, ends at row 504, which is 15 above
  // it.
  EXPECT_EQ(toast->geometry(), QRect(50 + 15, 40 + 479 - 15 - 157, 210, 158));
  EXPECT_TRUE(qivtest::waitUntil([&] { return toast.isNull(); }, 5000));
  EXPECT_GE(landed.elapsed(), 900);
}

TEST(PhotoSnapshotTest, ParentDeletedDuringTheFlightEndsTheWait) {
  auto* window = new QWidget;
  window->resize(400, 300);
  window->show();
  QPixmap picture(32, 32);
  picture.fill(Qt::red);
  QPointer<PhotoSnapshot> toast = new PhotoSnapshot(picture, "x.png", window, window);
  // The flight's own clock, not the wall's: its animation never finishes, so
  // show() came back because the window went, not at the flight's end.
  auto* flight = toast->findChild<QPropertyAnimation*>();
  ASSERT_TRUE(flight);
  bool landed = false;
  QObject::connect(flight, &QAbstractAnimation::finished, [&] { landed = true; });
  // Fires inside the event processing of show(), well before a flight of about 300 ms can end. The
  // toast is a child of the window, so it is deleted while its own show() is running.
  QTimer::singleShot(50, [window] { delete window; });
  toast->show();
  EXPECT_FALSE(landed);
  EXPECT_TRUE(toast.isNull());
}

TEST(ToolTipServiceTest, ReplacementEnterLeaveAndLifetimes) {
  QWidget host;
  host.setGeometry(30, 30, 300, 200);
  auto* target = new QWidget(&host);
  target->setGeometry(10, 20, 80, 30);
  host.show();
  QIVToolTip first;
  QIVToolTip second;
  EXPECT_EQ(second.size(), QSize(310, 83));
  ToolTipService::registerToolTip(target, &first);
  // A second registration for the same target replaces the first, so Enter below shows only the
  // second tip.
  ToolTipService::registerToolTip(target, &second);

  QEvent enter(QEvent::Enter);
  QApplication::sendEvent(target, &enter);
  EXPECT_TRUE(second.isVisible());
  EXPECT_FALSE(first.isVisible());
  // The tip opens 3 pixels under the target's last row: the target is 30 high, its last row is 29,
  // so the tip starts at local y 32.
  EXPECT_EQ(second.pos(), target->mapToGlobal(QPoint(0, 30 - 1 + 3)));
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(target, &leave);
  EXPECT_FALSE(second.isVisible());

  ToolTipService::unregisterToolTip(target);
  EXPECT_FALSE(ToolTipService::isRegistered(target));
  QApplication::sendEvent(target, &enter);
  EXPECT_FALSE(second.isVisible());

  // A widget that still has the filter but no registration: the event
  // passes on and the filter goes.
  auto* label = new QivLabel(&host);
  int enters = 0;
  QObject::connect(label, &QivLabel::onEnterEvent, [&] { ++enters; });
  label->installEventFilter(ToolTipService::filter());
  QApplication::sendEvent(label, &enter);
  EXPECT_EQ(enters, 1);
  // Seen through the map alone: a filter still installed would show this tip.
  QIVToolTip probe;
  // Written straight into the map because registerToolTip() would install the filter again, and
  // then the tip would show whether or not the stale filter had gone.
  ToolTipEventFilter::Registration bare;
  bare.tip = &probe;
  ToolTipService::filter()->map.insert(label, bare);
  QApplication::sendEvent(label, &enter);
  EXPECT_FALSE(probe.isVisible()) << "the stale filter was removed";
  // The entry points at a tip on the stack and would also spoil the empty-map check at the end.
  ToolTipService::filter()->map.remove(label);

  // A destroyed tip or target ends its registration.
  auto* tip = new QIVToolTip;
  ToolTipService::registerToolTip(target, tip);
  EXPECT_TRUE(ToolTipService::isRegistered(target));
  delete tip;
  EXPECT_FALSE(ToolTipService::isRegistered(target));
  // The target lives on after its tip; entering it now must not reach for the deleted one.
  QApplication::sendEvent(target, &enter);
  ToolTipService::registerToolTip(target, &first);
  delete target;
  EXPECT_TRUE(ToolTipService::filter()->map.isEmpty());
}

}  // namespace
