// The save toast of the vendor-cloud event dialog as a person sees it: on an
// X server of the test's own under a window manager (openbox), once without
// and once with a compositing manager (xcompmgr), the screen is read while
// the toast shows.
#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <string>

#include <unistd.h>
#include <xcb/xcb.h>

#include "QivoraTestUtil.h"
#include "Screenshot.h"
#include "WindowManager.h"
#include "XWindowState.h"
#include "tests/e2e/Compositor.h"

namespace {

using namespace qivoratest;

// What the screen shows at a global rectangle.
QImage screenAt(const QRect& r) {
  return QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height()).toImage();
}

// The share of pixels of `shown` (the screen) that are close to the same
// pixel of `own` (the toast drawn by itself), away from the rounded corners.
double likeness(const QImage& shown, const QImage& own) {
  if (shown.isNull() || own.isNull()) return 0;
  const QImage a = shown.convertToFormat(QImage::Format_RGB32);
  const QImage b = own.convertToFormat(QImage::Format_RGB32);
  const int w = qMin(a.width(), b.width()), h = qMin(a.height(), b.height());
  int same = 0, all = 0;
  for (int y = 6; y < h - 6; y += 2)
    for (int x = 6; x < w - 6; x += 2, ++all) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      same += qAbs(qRed(p) - qRed(q)) <= 24 && qAbs(qGreen(p) - qGreen(q)) <= 24 && qAbs(qBlue(p) - qBlue(q)) <= 24;
    }
  return all ? double(same) / all : 0;
}

// Where the screen differs from the toast drawn by itself, for a failure's
// message: the box of the unlike points (toast coordinates), how many, and
// the two colours at the first one.
std::string whereUnlike(const QImage& shown, const QImage& own) {
  if (shown.isNull() || own.isNull()) return "(no picture)";
  const QImage a = shown.convertToFormat(QImage::Format_RGB32);
  const QImage b = own.convertToFormat(QImage::Format_RGB32);
  const int w = qMin(a.width(), b.width()), h = qMin(a.height(), b.height());
  QRect box;
  int unlike = 0;
  QString first;
  for (int y = 6; y < h - 6; y += 2)
    for (int x = 6; x < w - 6; x += 2) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      if (qAbs(qRed(p) - qRed(q)) <= 24 && qAbs(qGreen(p) - qGreen(q)) <= 24 && qAbs(qBlue(p) - qBlue(q)) <= 24) continue;
      ++unlike;
      box |= QRect(x, y, 1, 1);
      if (first.isEmpty())
        first = QString("at %1,%2 screen %3, toast %4").arg(x).arg(y).arg(QColor(p).name(), QColor(q).name());
    }
  return QString("%1 unlike points in %2,%3 %4x%5 of %6x%7; first %8")
      .arg(unlike)
      .arg(box.x())
      .arg(box.y())
      .arg(box.width())
      .arg(box.height())
      .arg(w)
      .arg(h)
      .arg(first)
      .toStdString();
}

// Likeness of the screen to the toast drawn by itself that counts as the
// toast seen whole.
constexpr double kSeen = 0.9;

// Watches the first save toast shown anywhere in the program: when it showed,
// and what the screen held where it is at the moment its own timer closes it
// (it is still mapped then).
struct ToastWatch : QObject {
  ToastWatch() { qApp->installEventFilter(this); }
  ~ToastWatch() override { qApp->removeEventFilter(this); }
  bool eventFilter(QObject* o, QEvent* e) override {
    auto* t = qobject_cast<PhotoSnapshot*>(o);
    if (!t) return false;
    if (e->type() == QEvent::Show && !toast) {
      toast = t;
      since.start();
    } else if (e->type() == QEvent::Close && t == toast && !closed) {
      closed = true;
      closedAfterMs = since.elapsed();
      const QImage shown = screenAt(t->geometry()), own = t->grab().toImage();
      atClose = likeness(shown, own);
      if (atClose < kSeen) atCloseWhere = whereUnlike(shown, own);
    }
    return false;
  }
  QPointer<PhotoSnapshot> toast;
  QElapsedTimer since;
  bool closed = false;
  qint64 closedAfterMs = 0;
  double atClose = 0;
  std::string atCloseWhere;
};

class QivoraToast : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { wm_ = new qivtest::WindowManager; }
  static void TearDownTestSuite() {
    delete wm_;
    wm_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(wm_->ok()) << "openbox did not take over the display";
    ASSERT_TRUE(cloud().ok()) << cloud().error();
    cloud().use();
    cloud().calm();
    ASSERT_TRUE(english_.ok());
  }
  static Cloud& cloud() { return Cloud::get(); }
  void saveAndWatch(const QString& name);
  static qivtest::WindowManager* wm_;
  Language english_{false};
};
qivtest::WindowManager* QivoraToast::wm_ = nullptr;

// A save while the event's video plays, in the dialog shown modally as the
// tile shows it. Once the toast sits in its corner, the dialog is activated
// and raised (as a click on it does, or the window manager when the
// loading box goes): the toast stays seen whole, uncovered, until its own
// timer closes it, most of a second later (the timer held until the screen
// first showed the toast).
void QivoraToast::saveAndWatch(const QString& name) {
  freshStorage(name);
  // Ten seconds of video: a starved machine may not look in for a few
  // seconds, and a shorter one could play through before the test saw it play.
  cloud().today("iot-" + name, {QJsonObject{{"segments", 10}}});
  Dialog dlg(params("iot-" + name), false);
  dlg.d->setModal(true);
  dlg.d->move(40, 40);
  dlg.d->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.d, qivtest::giveUpMs()))
      << "the dialog was not exposed; its window: " << qivtest::xWindowState(static_cast<uint32_t>(dlg.d->winId()));
  ASSERT_TRUE(dlg.listed(1));
  ASSERT_TRUE(waitUntil([&] { return playing(dlg); }, 20000));

  ToastWatch watch;
  dlg.p.download()->click();  // returns after the toast's flight
  ASSERT_FALSE(watch.toast.isNull()) << "no toast";
  ASSERT_EQ(toastText(dlg.d), "Saved");
  // Its own timer, started as the flight ended, closes it a second later: a
  // starved X server may not show it in that time. The timer is held until
  // the screen shows the toast whole in its corner, then runs its second.
  QTimer* closer = nullptr;
  for (QTimer* t : watch.toast->findChildren<QTimer*>(QString(), Qt::FindDirectChildrenOnly))
    if (t->isActive() && t->isSingleShot()) closer = closer ? nullptr : t;
  ASSERT_NE(closer, nullptr) << "the toast has no one running close timer";
  closer->stop();
  auto like = [&] {
    return watch.toast ? likeness(screenAt(watch.toast->geometry()), watch.toast->grab().toImage()) : 0.0;
  };
  EXPECT_TRUE(waitUntil([&] { return watch.closed || like() >= kSeen; }, 20000));
  ASSERT_FALSE(watch.closed) << "the toast was never seen whole in its corner";
  qivtest::saveScreenshot(QGuiApplication::primaryScreen()->grabWindow(0).toImage(), name + "-shown");
  const qint64 closerRuns = watch.since.elapsed();
  closer->start();

  const QRect firstSeen = watch.toast ? watch.toast->geometry() : QRect();
  dlg.d->activateWindow();
  dlg.d->raise();
  // From here on, the screen shows the toast whole until it closes. A look
  // may catch the screen a moment behind the windows (a compositor or the
  // window manager catching up with a restack or a move, one frame); a
  // cover is what lasts: unlike looks for kCoverMs and more in a row.
  constexpr qint64 kCoverMs = 150;
  const qint64 raisedAt = watch.since.elapsed();
  double worst = 1;
  QImage worstShot;
  std::string worstWhere;
  qint64 worstAt = 0, unlikeSince = -1, longest = 0;
  QTimer looks;
  QObject::connect(&looks, &QTimer::timeout, [&] {
    if (watch.closed || !watch.toast) return;
    const QRect at = watch.toast->geometry();
    const QImage shown = screenAt(at), own = watch.toast->grab().toImage();
    const double l = likeness(shown, own);
    const qint64 now = watch.since.elapsed();
    if (l >= kSeen) {
      unlikeSince = -1;
      return;
    }
    if (unlikeSince < 0) unlikeSince = now;
    longest = std::max(longest, now - unlikeSince);
    if (l < worst) {
      worst = l;
      worstAt = now;
      worstShot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
      worstWhere = whereUnlike(shown, own) + "; toast at " + std::to_string(at.x()) + "," + std::to_string(at.y()) +
                   " " + std::to_string(at.width()) + "x" + std::to_string(at.height()) + ", first seen at " +
                   std::to_string(firstSeen.x()) + "," + std::to_string(firstSeen.y()) + " " +
                   std::to_string(firstSeen.width()) + "x" + std::to_string(firstSeen.height());
    }
  });
  looks.start(20);
  ASSERT_TRUE(waitUntil([&] { return watch.closed; }, 20000)) << "the toast never closed";
  looks.stop();
  if (unlikeSince >= 0) longest = std::max(longest, watch.closedAfterMs - unlikeSince);
  // The worst look's screen is kept under a name of this run's own when it
  // fails, so that runs after it do not overwrite it.
  const bool covered = longest >= kCoverMs;
  if (!worstShot.isNull())
    qivtest::saveScreenshot(worstShot, name + "-worst" + (covered ? "-" + QString::number(getpid()) : QString()));
  EXPECT_LT(longest, kCoverMs) << "something covered the toast for " << longest << " ms; the worst look " << worstAt
                               << " ms after its show (raised at " << raisedAt << " ms), likeness " << worst << ": "
                               << worstWhere;
  EXPECT_GE(watch.atClose, kSeen) << "at its close, " << watch.closedAfterMs << " ms after its show, the toast is not seen: " << watch.atCloseWhere;
  EXPECT_GE(watch.closedAfterMs - closerRuns, 500) << "the toast closed within its timer's first half second";
  EXPECT_FALSE(dlg.p.loadingVisible()) << "the loading box outlasts the toast";
}

TEST_F(QivoraToast, Bare) { saveAndWatch("toast-bare"); }

TEST_F(QivoraToast, Composited) {
  walk::Compositor compositor;
  ASSERT_TRUE(QTest::qWaitFor([] { return walk::compositingSelectionHeld(); }, qivtest::giveUpMs()))
      << "xcompmgr did not take over the display";
  saveAndWatch("toast-composited");
}

}  // namespace
