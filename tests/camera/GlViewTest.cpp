// The OpenGL picture view under a real X server (Mesa): pictures go in through
// the SDK's lock pair (defined here, this program links no SDK) and are read
// back from the widget's framebuffer.
#include <gtest/gtest.h>

#include <QDir>
#include <QEventLoop>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <xcb/damage.h>
#include <pthread.h>
#include <sys/socket.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "TestTime.h"
#include "QuellixClientSDK/QuellixPullStream/Quex_Stream.h"
#include "camera/CMyViewerGl.h"
#include "camera/QivGlViewer.h"
#include "tests/e2e/Compositor.h"
#include "WindowManager.h"

namespace {

struct Picture {
  std::vector<unsigned char> bytes;  // exactly w*h*3/2, as the SDK hands it out
  int w = 0;
  int h = 0;
};

struct FakeStreams {
  std::map<long, Picture> pictures;
  std::mutex module_lock;  // the lock the pair holds from the first call to the second
  std::thread::id holder;
  int locks = 0;
  int releases = 0;
  std::vector<long> locked_ports;
  std::vector<long> lock_events;  // the event being delivered at each lock (see EventSerial)
  std::vector<std::chrono::steady_clock::time_point> lock_times;
  std::function<void(long)> on_lock;  // told of each lock, when set
  bool paired = true;
};

// Numbers the events the application delivers, so that a test can tell
// whether two things happened while handling one event or several.
class EventSerial : public QObject {
 public:
  static long current;
  bool eventFilter(QObject*, QEvent*) override {
    ++current;
    return false;
  }
};
long EventSerial::current = 0;

FakeStreams& sdk() {
  static FakeStreams s;
  return s;
}

}  // namespace

extern "C" unsigned char* Quex_Stream_LockAndGetBuffer(long port, int* width, int* height) {
  FakeStreams& s = sdk();
  s.module_lock.lock();
  s.holder = std::this_thread::get_id();
  ++s.locks;
  s.locked_ports.push_back(port);
  s.lock_events.push_back(EventSerial::current);
  s.lock_times.push_back(std::chrono::steady_clock::now());
  if (s.on_lock) s.on_lock(port);
  auto it = s.pictures.find(port);
  if (it == s.pictures.end()) return nullptr;
  *width = it->second.w;
  *height = it->second.h;
  return it->second.bytes.data();
}

extern "C" bool Quex_Stream_ReleaseBuffer(long port) {
  FakeStreams& s = sdk();
  ++s.releases;
  if (s.holder != std::this_thread::get_id() || s.locked_ports.empty() || s.locked_ports.back() != port) {
    s.paired = false;
  }
  s.module_lock.unlock();
  return s.pictures.count(port) != 0;
}

namespace {

struct Yuv {
  int y, u, v;
};

// Left half of the picture in one colour, right half in another, laid out as
// the SDK does: Y, then U at w*h, then V at 5*w*h/4, chroma (w/2) x (h/2).
Picture makePicture(int w, int h, Yuv left, Yuv right) {
  Picture p;
  p.w = w;
  p.h = h;
  p.bytes.assign(static_cast<size_t>(w * h * 3 / 2), 0);
  unsigned char* y = p.bytes.data();
  unsigned char* u = y + w * h;
  unsigned char* v = y + (5 * w * h) / 4;
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) y[r * w + c] = static_cast<unsigned char>(c < w / 2 ? left.y : right.y);
  const int cw = w / 2;
  for (int r = 0; r < h / 2; ++r)
    for (int c = 0; c < cw; ++c) {
      const Yuv& col = c < cw / 2 ? left : right;
      u[r * cw + c] = static_cast<unsigned char>(col.u);
      v[r * cw + c] = static_cast<unsigned char>(col.v);
    }
  return p;
}

// BT.601 with video-range luma, as the view's shader converts.
QColor bt601(Yuv c) {
  const double y = c.y / 255.0 - 0.0625, u = c.u / 255.0 - 0.5, v = c.v / 255.0 - 0.5;
  auto cl = [](double x) { return std::clamp(x, 0.0, 1.0); };
  return QColor::fromRgbF(cl(1.1643 * y + 1.5958 * v), cl(1.1643 * y - 0.39173 * u - 0.81290 * v),
                          cl(1.1643 * y + 2.0170 * u));
}

::testing::AssertionResult near(QColor got, QColor want, int tol = 2) {
  if (std::abs(got.red() - want.red()) <= tol && std::abs(got.green() - want.green()) <= tol &&
      std::abs(got.blue() - want.blue()) <= tol)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got " << got.name().toStdString() << " want "
                                       << want.name().toStdString();
}

void saveScreenshot(const QImage& img, const QString& name) {
  const QByteArray dir = qgetenv("QIV_SCREENSHOT_DIR");
  if (dir.isEmpty()) return;
  QDir().mkpath(QString::fromLocal8Bit(dir));
  img.save(QString::fromLocal8Bit(dir) + "/" + name + ".png");
}

class GlViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sdk().pictures.clear();
    view_.resize(320, 180);
    view_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view_, qivtest::giveUpMs()));
    QCoreApplication::processEvents();
    resetCounts();
  }
  void resetCounts() {
    sdk().locks = sdk().releases = 0;
    sdk().locked_ports.clear();
    sdk().lock_events.clear();
    sdk().paired = true;
  }
  QImage paint(long handle) {
    view_.showImage(handle);
    return view_.grabFramebuffer();
  }
  CMyViewerGl view_{0, nullptr};
};

// The colour the screen shows at point p of widget w (invalid when the grab
// failed).
QColor screenColourAt(const QWidget& w, QPoint p) {
  const QPoint g = w.mapToGlobal(p);
  const QImage s = w.screen()->grabWindow(0, g.x(), g.y(), 1, 1).toImage();
  return s.isNull() ? QColor() : s.pixelColor(0, 0);
}

TEST_F(GlViewTest, ConstantPicturesGiveTheColourTable) {
  // Texture bytes b are sampled as b/255; the expected colours are the
  // conversion's reference values.
  struct Row {
    Yuv yuv;
    double r, g, b;
  } rows[] = {
      {{128, 128, 128}, 0.515, 0.509, 0.516},
      {{16, 128, 128}, 0.0, 0.0, 0.0},
      {{235, 128, 128}, 1.0, 1.0, 1.0},
      {{16, 16, 16}, 0.0, 0.527, 0.0},
  };
  for (const Row& row : rows) {
    sdk().pictures[7] = makePicture(640, 360, row.yuv, row.yuv);
    const QImage img = paint(7);
    ASSERT_FALSE(img.isNull());
    for (QPoint p : {QPoint(5, 5), QPoint(160, 90), QPoint(314, 174)}) {
      EXPECT_TRUE(near(img.pixelColor(p), QColor::fromRgbF(row.r, row.g, row.b)))
          << "YUV " << row.yuv.y << "/" << row.yuv.u << "/" << row.yuv.v << " at " << p.x() << "," << p.y();
    }
    EXPECT_TRUE(view_.isGetBuffer());
  }
  EXPECT_TRUE(sdk().paired);
  EXPECT_EQ(sdk().locks, sdk().releases);
}

TEST_F(GlViewTest, PictureSizesIncludingOddWidthsDrawWithoutShear) {
  // One handle, one size after another: each fills the widget, one half red,
  // the other green at every height (sides swap from picture to picture).
  // Rows of widths that are not multiples of four (luma or chroma) are read
  // tightly packed.
  Yuv red{81, 90, 240};
  Yuv green{145, 54, 34};
  const QSize sizes[] = {{640, 360}, {1920, 1080}, {638, 360}, {641, 361}, {853, 480}, {639, 359}};
  for (QSize s : sizes) {
    std::swap(red, green);
    sdk().pictures[3] = makePicture(s.width(), s.height(), red, green);
    const QImage img = paint(3);
    ASSERT_FALSE(img.isNull());
    saveScreenshot(img, QString("glview-%1x%2").arg(s.width()).arg(s.height()));
    for (int k = 0; k < 8; ++k) {
      const int y = img.height() / 16 + k * img.height() / 8;
      EXPECT_TRUE(near(img.pixelColor(img.width() / 4, y), bt601(red)))
          << s.width() << "x" << s.height() << " left at row " << y;
      EXPECT_TRUE(near(img.pixelColor(3 * img.width() / 4, y), bt601(green)))
          << s.width() << "x" << s.height() << " right at row " << y;
    }
    EXPECT_TRUE(view_.isGetBuffer());
  }
}

TEST_F(GlViewTest, LockPairAndPendingRules) {
  sdk().pictures[1] = makePicture(64, 36, {235, 128, 128}, {235, 128, 128});
  sdk().pictures[2] = makePicture(64, 36, {16, 128, 128}, {16, 128, 128});

  // A handle the SDK does not know: one lock, one release, nothing drawn.
  paint(99);
  EXPECT_EQ(sdk().locks, 1);
  EXPECT_EQ(sdk().releases, 1);
  EXPECT_FALSE(view_.isGetBuffer());

  // Two requests before one paint: one paint, of the second handle (black).
  resetCounts();
  view_.showImage(1);
  view_.showImage(2);
  QImage img = view_.grabFramebuffer();
  EXPECT_TRUE(view_.isGetBuffer());
  QCoreApplication::processEvents();  // the scheduled repaint finds nothing pending
  EXPECT_EQ(sdk().locked_ports, std::vector<long>{2});
  EXPECT_EQ(sdk().releases, 1);
  EXPECT_TRUE(near(img.pixelColor(160, 90), QColor(0, 0, 0)));

  EXPECT_TRUE(sdk().paired);
}

// Paints the view did not ask for (a resize gives it a new framebuffer, a
// grab renders anew, a hidden view shown again) draw the last picture again,
// without asking the SDK; never an empty or black frame.
TEST_F(GlViewTest, UnaskedRepaintsDrawTheLastPictureAgain) {
  const Yuv red{81, 90, 240};
  const Yuv green{145, 54, 34};
  sdk().pictures[4] = makePicture(64, 36, red, green);
  QImage img = paint(4);
  ASSERT_TRUE(near(img.pixelColor(img.width() / 4, img.height() / 2), bt601(red)));
  QCoreApplication::processEvents();
  // The SDK has no picture any more: whatever shows comes from the view.
  sdk().pictures.clear();
  resetCounts();
  auto shows = [&](const QImage& frame, const char* what) {
    ASSERT_FALSE(frame.isNull()) << what;
    EXPECT_TRUE(near(frame.pixelColor(frame.width() / 4, frame.height() / 2), bt601(red))) << what;
    EXPECT_TRUE(near(frame.pixelColor(3 * frame.width() / 4, frame.height() / 2), bt601(green))) << what;
    EXPECT_TRUE(view_.isGetBuffer()) << what;
  };
  view_.resize(400, 220);
  QCoreApplication::processEvents();
  img = view_.grabFramebuffer();
  EXPECT_EQ(img.size(), QSize(400, 220) * view_.devicePixelRatio());
  shows(img, "after a resize");
  saveScreenshot(img, "glview-after-resize");
  shows(view_.grab().toImage(), "widget grab");
  view_.hide();
  QCoreApplication::processEvents();
  view_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view_, qivtest::giveUpMs()));
  QCoreApplication::processEvents();
  shows(view_.grabFramebuffer(), "exposed again");
  EXPECT_EQ(sdk().locks, 0) << "a repaint nobody asked for takes nothing from the SDK";
  EXPECT_EQ(sdk().releases, 0);
}

// What the screen shows (read from the X server, not from the view): the
// picture through the view's own window, clipped to the parents' area and
// laid out over the whole view; a widget stacked above the view shown over
// the picture, the picture around it, the view still on its own window; and
// the picture alone again once that widget is hidden.
TEST(GlViewScreenTest, PictureReachesTheScreenUnderWidgetsAboveIt) {
  const Yuv red{81, 90, 240};
  const Yuv green{145, 54, 34};
  sdk().pictures[5] = makePicture(64, 36, red, green);
  QWidget window;
  window.setStyleSheet("background: rgb(128, 128, 128);");
  window.resize(320, 200);
  auto* holder = new QWidget(&window);  // clips the view, as a tile clips a zoomed picture
  holder->setGeometry(0, 0, 200, 100);
  auto* view = new CMyViewerGl(0, holder);
  view->setGeometry(-50, -20, 320, 180);  // picture's halves meet at x = 110 of the window
  auto* label = new QLabel(&window);
  label->setStyleSheet("background: rgb(0, 0, 255);");
  label->setGeometry(60, 40, 30, 20);
  label->hide();
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, qivtest::giveUpMs()));
  view->showImage(5);

  auto screenAt = [&](int x, int y) {
    const QPoint g = window.mapToGlobal(QPoint(x, y));
    const QImage s = window.screen()->grabWindow(0, g.x(), g.y(), 1, 1).toImage();
    return s.isNull() ? QColor() : s.pixelColor(0, 0);
  };
  auto showsPicture = [&] {
    return near(screenAt(20, 80), bt601(red)) && near(screenAt(150, 50), bt601(green)) &&
           near(screenAt(250, 50), QColor(128, 128, 128)) && near(screenAt(150, 150), QColor(128, 128, 128));
  };
  ASSERT_TRUE(QTest::qWaitFor([&] { return view->drawsOnOwnSurface() && showsPicture(); }, qivtest::giveUpMs(20000)));
  EXPECT_TRUE(view->isGetBuffer());

  label->show();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return view->drawsOnOwnSurface() && near(screenAt(75, 50), QColor(0, 0, 255)) && showsPicture(); }, qivtest::giveUpMs(20000)));
  const QImage covered = window.screen()->grabWindow(0, window.mapToGlobal(QPoint()).x(),
                                                     window.mapToGlobal(QPoint()).y(), 320, 200).toImage();
  saveScreenshot(covered, "glview-under-a-widget");

  label->hide();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return view->drawsOnOwnSurface() && near(screenAt(75, 50), bt601(red)) && showsPicture(); }, qivtest::giveUpMs(20000)));
  EXPECT_TRUE(sdk().paired);
}

// The views of one window share one native window: pictures given to several
// views within a short while are drawn in one pass (while the application
// handles one event), each view with the last picture it was given; a view
// given no new picture is not drawn again and keeps showing its picture;
// what lies between the views shows through; a widget over the first view
// shows over its picture, and every view stays on the shared window. The screen is read from the X server.
TEST(GlViewScreenTest, ViewsOfAWindowShareOneSurfaceAndPass) {
  const Yuv first[] = {{81, 90, 240}, {145, 54, 34}, {41, 240, 110}, {210, 16, 146}};
  const Yuv last[] = {{145, 54, 34}, {41, 240, 110}, {210, 16, 146}, {81, 90, 240}};
  sdk().pictures.clear();
  for (int i = 0; i < 4; ++i) {
    sdk().pictures[20 + i] = makePicture(64, 36, first[i], first[i]);
    sdk().pictures[30 + i] = makePicture(64, 36, last[i], last[i]);
  }
  QWidget window;
  window.setStyleSheet("background: rgb(128, 128, 128);");
  window.resize(340, 200);
  CMyViewerGl* views[4];
  QPoint centres[4];
  for (int i = 0; i < 4; ++i) {
    views[i] = new CMyViewerGl(0, &window);
    views[i]->setGeometry(10 + (i % 2) * 170, 10 + (i / 2) * 95, 150, 85);
    centres[i] = views[i]->geometry().center();
  }
  auto* label = new QLabel(&window);
  label->setStyleSheet("background: rgb(0, 0, 255);");
  label->setGeometry(60, 40, 30, 20);  // over the first view
  label->hide();
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, qivtest::giveUpMs()));
  auto screenAt = [&](QPoint p) { return screenColourAt(window, p); };
  const QColor grey(128, 128, 128);
  auto shows = [&](const Yuv* colours) {
    for (int i = 0; i < 4; ++i)
      if (!views[i]->drawsOnOwnSurface() || !near(screenAt(centres[i]), bt601(colours[i]))) return false;
    // Between the views, and in the gap of the bounding rectangle's middle.
    return near(screenAt({170, 50}), grey) && near(screenAt({85, 100}), grey) && near(screenAt({170, 100}), grey);
  };
  for (int i = 0; i < 4; ++i) views[i]->showImage(20 + i);
  ASSERT_TRUE(QTest::qWaitFor([&] { return shows(first); }, qivtest::giveUpMs(20000)));

  // Rounds of pictures, every view given two in each: each round is drawn in
  // one pass, each view with its last picture.
  EventSerial serial;
  QCoreApplication::instance()->installEventFilter(&serial);
  sdk().locked_ports.clear();
  sdk().lock_events.clear();
  const int rounds = 5;
  for (int r = 0; r < rounds; ++r) {
    for (int i = 0; i < 4; ++i) {
      views[i]->showImage(20 + i);
      views[i]->showImage(30 + i);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return sdk().locked_ports.size() >= size_t(4 * (r + 1)); }, qivtest::giveUpMs(20000)));
  }
  EXPECT_EQ(sdk().locked_ports.size(), size_t(4 * rounds)) << "one picture per view and round";
  for (long port : sdk().locked_ports) EXPECT_GE(port, 30) << "the last picture a view was given";
  const size_t passes = std::set<long>(sdk().lock_events.begin(), sdk().lock_events.end()).size();
  EXPECT_EQ(passes, size_t(rounds)) << "the views of a round drew in one pass";
  EXPECT_TRUE(QTest::qWaitFor([&] { return shows(last); }, qivtest::giveUpMs(20000)));
  const QPoint origin = window.mapToGlobal(QPoint());
  saveScreenshot(window.screen()->grabWindow(0, origin.x(), origin.y(), 340, 200).toImage(), "glview-grid-one-pass");

  // One view given a new picture: that view alone takes it; the others are
  // not drawn again and still show theirs.
  sdk().pictures[32] = makePicture(64, 36, first[0], first[0]);
  const Yuv after[] = {last[0], last[1], first[0], last[3]};
  sdk().locked_ports.clear();
  views[2]->showImage(32);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !sdk().locked_ports.empty(); }, qivtest::giveUpMs(20000)));
  EXPECT_TRUE(QTest::qWaitFor([&] { return shows(after); }, qivtest::giveUpMs(20000)));
  EXPECT_EQ(sdk().locked_ports, std::vector<long>{32});

  // A widget over the first view: it shows over that view's picture; all
  // views stay on the shared window and keep their pictures.
  label->show();
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        return views[0]->drawsOnOwnSurface() && near(screenAt({75, 50}), QColor(0, 0, 255)) &&
               near(screenAt({20, 20}), bt601(after[0])) && views[1]->drawsOnOwnSurface() &&
               near(screenAt(centres[1]), bt601(after[1])) && near(screenAt(centres[3]), bt601(after[3]));
      },
      qivtest::giveUpMs(20000)));
  QCoreApplication::instance()->removeEventFilter(&serial);
  EXPECT_TRUE(sdk().paired);
}

// Views of a grid shown and hidden while the others play (a tile's view is
// hidden while its camera buffers and shown with the first picture), and a
// second page of views at the same places taking over from the first: the
// shared window grows, moves and shrinks to the views shown, and on every
// turn of the event loop each place on the screen shows the picture of the
// view shown there or none, never another view's.
TEST(GlViewScreenTest, ViewsShownAndHiddenNeverShowAnotherViewsPicture) {
  const Yuv colours[] = {{81, 90, 240},  {145, 54, 34}, {41, 240, 110}, {210, 16, 146},
                         {235, 128, 128}, {60, 200, 60}, {170, 166, 16}, {106, 202, 222}};
  constexpr int kViews = 8;  // two pages of four
  sdk().pictures.clear();
  for (int i = 0; i < kViews; ++i) sdk().pictures[80 + i] = makePicture(64, 36, colours[i], colours[i]);
  QWidget window;
  window.setStyleSheet("background: rgb(128, 128, 128);");
  window.resize(340, 200);
  CMyViewerGl* views[kViews];
  QPoint centres[4];
  for (int i = 0; i < kViews; ++i) {
    views[i] = new CMyViewerGl(0, &window);
    views[i]->setGeometry(10 + (i % 2) * 170, 10 + (i % 4 / 2) * 95, 150, 85);
    views[i]->setVisible(i < 4);
    if (i < 4) centres[i] = views[i]->geometry().center();
  }
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, qivtest::giveUpMs()));
  const QPoint origin = window.mapToGlobal(QPoint());
  auto screen = [&] { return window.screen()->grabWindow(0, origin.x(), origin.y(), 340, 200).toImage(); };
  // Which view's colour a place shows (-1: none of them).
  auto whose = [&](const QImage& img, QPoint p) {
    const QColor c = img.pixelColor(p);
    for (int j = 0; j < kViews; ++j)
      if (near(c, bt601(colours[j]), 6)) return j;
    return -1;
  };
  int foreign = 0;
  std::string first_foreign;
  // The view each place showed last: the screen may still show it there for
  // a moment (a compositor draws the screen a little after the windows, and
  // what lies beneath a hidden view is painted anew), never another view.
  int before[4] = {0, 1, 2, 3};
  // Turns of the event loop until the views shown show their pictures (and a
  // few turns more), every turn read from the screen.
  auto watch = [&](const bool* shown, const char* step) {
    int settled = 0;
    const auto deadline = std::chrono::steady_clock::now() + qivtest::giveUp();
    while (settled < 5 && std::chrono::steady_clock::now() < deadline) {
      for (int i = 0; i < kViews; ++i)
        if (shown[i]) views[i]->showImage(80 + i);
      QCoreApplication::processEvents();
      const QImage img = screen();
      bool all = true;
      for (int p = 0; p < 4; ++p) {
        const int there = shown[p] ? p : shown[p + 4] ? p + 4 : -1;
        const int w = whose(img, centres[p]);
        if (w >= 0 && w != there && w != before[p]) {
          if (!foreign++) {
            first_foreign = std::string(step) + ": place " + std::to_string(p) + " shows view " + std::to_string(w);
            saveScreenshot(img, "glview-foreign-picture");
          }
        }
        if (there >= 0 && w != there) all = false;
      }
      settled = all ? settled + 1 : 0;
    }
    EXPECT_EQ(settled, 5) << step << ": the views shown never showed their pictures";
    for (int p = 0; p < 4; ++p)
      if (shown[p] || shown[p + 4]) before[p] = shown[p] ? p : p + 4;
  };
  // Top row hidden, then shown (the window grows upwards); bottom row hidden,
  // then shown (it grows downwards); one view alone; diagonals; the second
  // page instead of the first, partly and whole, and back.
  const struct Step {
    bool shown[kViews];
    const char* name;
  } steps[] = {
      {{false, false, true, true}, "bottom row"},
      {{true, true, true, true}, "top row shown"},
      {{true, true, false, false}, "top row"},
      {{true, true, true, true}, "bottom row shown"},
      {{false, false, false, true}, "one view"},
      {{true, false, false, true}, "diagonal"},
      {{false, true, true, false}, "other diagonal"},
      {{false, false, false, false, true, true, true, true}, "second page"},
      {{true, false, true, false, false, true, false, true}, "pages mixed"},
      {{false, false, false, false, false, false, true, true}, "second page's bottom row"},
      {{true, true, true, true}, "first page"},
  };
  // On the bare X server, then with a compositor drawing the windows from
  // their own pixmaps (where a window grown or moved shows its old drawing).
  for (const bool composited : {false, true}) {
    std::unique_ptr<walk::Compositor> compositor;
    if (composited) {
      compositor = std::make_unique<walk::Compositor>();
      ASSERT_TRUE(QTest::qWaitFor([] { return walk::compositingSelectionHeld(); }, qivtest::giveUpMs()))
          << "xcompmgr did not take over the display";
    }
    for (int round = 0; round < 8; ++round)
      for (const Step& s : steps) {
        for (int i = 0; i < kViews; ++i) views[i]->setVisible(s.shown[i]);
        watch(s.shown, s.name);
      }
    EXPECT_EQ(foreign, 0) << (composited ? "composited" : "bare") << ", first: " << first_foreign;
    foreign = 0;
  }
  EXPECT_TRUE(sdk().paired);
}

// A view grabbed as a widget (a tile takes a still of its picture now and
// then) reads its picture back through a framebuffer of its own: the screen
// goes on showing every view's picture, those given no new picture since
// included, never a black place.
TEST(GlViewScreenTest, AGrabbedViewLeavesTheOtherViewsOnTheScreen) {
  const Yuv colours[] = {{81, 90, 240}, {145, 54, 34}, {41, 240, 110}, {210, 16, 146}};
  sdk().pictures.clear();
  for (int i = 0; i < 4; ++i) sdk().pictures[100 + i] = makePicture(64, 36, colours[i], colours[i]);
  QWidget window;
  window.setObjectName("window");
  window.setStyleSheet("#window { background: rgb(128, 128, 128); }");
  window.resize(340, 200);
  CMyViewerGl* views[4];
  QPoint centres[4];
  for (int i = 0; i < 4; ++i) {
    views[i] = new CMyViewerGl(0, &window);
    views[i]->setGeometry(10 + (i % 2) * 170, 10 + (i / 2) * 95, 150, 85);
    centres[i] = views[i]->geometry().center();
  }
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, qivtest::giveUpMs()));
  const QPoint origin = window.mapToGlobal(QPoint());
  auto screen = [&] { return window.screen()->grabWindow(0, origin.x(), origin.y(), 340, 200).toImage(); };
  auto allShown = [&](const QImage& img) {
    for (int i = 0; i < 4; ++i)
      if (!views[i]->drawsOnOwnSurface() || !near(img.pixelColor(centres[i]), bt601(colours[i]), 6)) return false;
    return true;
  };
  for (int i = 0; i < 4; ++i) views[i]->showImage(100 + i);
  ASSERT_TRUE(QTest::qWaitFor([&] { return allShown(screen()); }, qivtest::giveUpMs()));
  int missing = 0;
  std::string first;
  for (int round = 0; round < 12; ++round) {
    const int grabbed = round % 4;
    const QImage still = views[grabbed]->grab().toImage();
    EXPECT_TRUE(near(still.pixelColor(75, 42), bt601(colours[grabbed]), 6)) << "the still of view " << grabbed;
    // One view given a new picture, drawn by the next pass alone.
    const int next = (round + 1) % 4;
    const size_t before = sdk().locked_ports.size();
    views[next]->showImage(100 + next);
    for (int k = 0; k < 20 && sdk().locked_ports.size() == before; ++k) QCoreApplication::processEvents();
    for (int turn = 0; turn < 3; ++turn) {
      const QImage img = screen();
      if (!allShown(img) && !missing++) {
        first = "round " + std::to_string(round);
        saveScreenshot(img, "glview-after-a-grab");
      }
      QCoreApplication::processEvents();
    }
  }
  EXPECT_EQ(missing, 0) << "a view's place lost its picture after a grab, first in " << first;
  EXPECT_TRUE(sdk().paired);
}

// Counts the paint events a widget is sent.
class PaintCounter : public QObject {
 public:
  int paints = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++paints;
    return false;
  }
};

// A half-transparent bar over the bottom of one view of a grid (what a
// tile's bar does on hover): the covered view stays on the shared window,
// the bar is blended over its picture there, and it and its neighbours take
// and draw every picture they are given, the covered one without painting
// the widget (which would read the picture back). A bar painted anew shows
// at once over the running picture; hidden, the picture shows alone.
TEST(GlViewScreenTest, ACoveredViewStaysOnTheSharedWindowAndDrawsEveryPicture) {
  const Yuv a[] = {{81, 90, 240}, {145, 54, 34}, {41, 240, 110}, {210, 16, 146}};
  const Yuv b[] = {{145, 54, 34}, {41, 240, 110}, {210, 16, 146}, {81, 90, 240}};
  sdk().pictures.clear();
  for (int i = 0; i < 4; ++i) {
    sdk().pictures[40 + i] = makePicture(64, 36, a[i], a[i]);
    sdk().pictures[50 + i] = makePicture(64, 36, b[i], b[i]);
  }
  QWidget window;
  window.setStyleSheet("background: rgb(128, 128, 128);");
  window.resize(340, 200);
  CMyViewerGl* views[4];
  QPoint centres[4];
  for (int i = 0; i < 4; ++i) {
    views[i] = new CMyViewerGl(0, &window);
    views[i]->setGeometry(10 + (i % 2) * 170, 10 + (i / 2) * 95, 150, 85);
    centres[i] = views[i]->geometry().center();
  }
  auto* bar = new QLabel(&window);
  bar->setStyleSheet("background: rgba(0, 0, 255, 128);");
  bar->setGeometry(10, 55, 150, 40);  // the bottom 40 px of the first view
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, qivtest::giveUpMs()));
  auto screenAt = [&](QPoint p) { return screenColourAt(window, p); };
  // The bar's premultiplied colour blended over a picture, as the screen
  // shows it.
  auto under = [](QColor bar_rgb, int alpha, Yuv picture) {
    const QColor p = bt601(picture);
    const double k = alpha / 255.0;
    auto mix = [&](int c, int q) { return std::clamp(int(std::lround(c * k + q * (1.0 - k))), 0, 255); };
    return QColor(mix(bar_rgb.red(), p.red()), mix(bar_rgb.green(), p.green()), mix(bar_rgb.blue(), p.blue()));
  };
  const QPoint above_bar(40, 30), in_bar(40, 80);
  auto shows = [&](const Yuv* colours, QColor bar_rgb) {
    for (int i = 0; i < 4; ++i)
      if (!views[i]->drawsOnOwnSurface()) return false;
    if (!near(screenAt(above_bar), bt601(colours[0]))) return false;
    if (!near(screenAt(in_bar), under(bar_rgb, 128, colours[0]), 3)) return false;
    for (int i = 1; i < 4; ++i)
      if (!near(screenAt(centres[i]), bt601(colours[i]))) return false;
    return bool(near(screenAt({170, 50}), QColor(128, 128, 128)));
  };
  for (int i = 0; i < 4; ++i) views[i]->showImage(40 + i);
  ASSERT_TRUE(QTest::qWaitFor([&] { return shows(a, QColor(0, 0, 255)); }, qivtest::giveUpMs()));
  const QPoint origin = window.mapToGlobal(QPoint());
  saveScreenshot(window.screen()->grabWindow(0, origin.x(), origin.y(), 340, 200).toImage(),
                 "glview-covered-by-a-bar");

  // Rounds of pictures, one new picture per view and round, each drawn
  // before the next is given: every one is taken, none through a paint of
  // the covered widget.
  PaintCounter counter;
  views[0]->installEventFilter(&counter);
  sdk().locked_ports.clear();
  const int rounds = 12;
  std::vector<long> given;
  for (int r = 0; r < rounds; ++r) {
    for (int i = 0; i < 4; ++i) {
      const long port = (r % 2 ? 40 : 50) + i;
      views[i]->showImage(port);
      given.push_back(port);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return sdk().locked_ports.size() >= size_t(4 * (r + 1)); },
                                qivtest::giveUpMs()));
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(views[i]->drawsOnOwnSurface()) << "view " << i << " round " << r;
  }
  std::vector<long> taken = sdk().locked_ports;
  std::sort(taken.begin(), taken.end());
  std::sort(given.begin(), given.end());
  EXPECT_EQ(taken, given) << "every picture given to every view was taken once";
  EXPECT_EQ(counter.paints, 0) << "the covered view was painted as a widget";
  const Yuv* last = (rounds - 1) % 2 ? a : b;
  EXPECT_TRUE(QTest::qWaitFor([&] { return shows(last, QColor(0, 0, 255)); }, qivtest::giveUpMs()));

  // The bar painted anew: the screen shows the new bar over the picture.
  bar->setStyleSheet("background: rgba(255, 255, 0, 128);");
  EXPECT_TRUE(QTest::qWaitFor([&] { return shows(last, QColor(255, 255, 0)); }, qivtest::giveUpMs()));
  saveScreenshot(window.screen()->grabWindow(0, origin.x(), origin.y(), 340, 200).toImage(),
                 "glview-covered-bar-repainted");

  // The bar hidden: the picture alone.
  bar->hide();
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        return views[0]->drawsOnOwnSurface() && near(screenAt(in_bar), bt601(last[0])) &&
               near(screenAt(above_bar), bt601(last[0]));
      },
      qivtest::giveUpMs()));
  views[0]->removeEventFilter(&counter);
  EXPECT_TRUE(sdk().paired);
}

// A bar as a tile lays it over the bottom of its picture: a frame without
// a frame shape whose background comes from the style sheet (black at 70 %),
// holding a button at its left. The picture shows darkened under the whole
// bar, the button over it, and unchanged above the bar.
TEST(GlViewScreenTest, AStyledBarShowsItsBackgroundOverThePicture) {
  const Yuv colour{235, 128, 128};  // white
  sdk().pictures.clear();
  sdk().pictures[90] = makePicture(64, 36, colour, colour);
  QWidget window;
  window.setObjectName("window");
  window.setStyleSheet(
      "#window { background: rgb(128, 128, 128); }"
      "#bar { background-color: rgba(0, 0, 0, 179); }"
      "#button { background: rgb(0, 0, 255); }");
  window.resize(340, 200);
  auto* view = new CMyViewerGl(0, &window);
  view->setGeometry(10, 10, 320, 180);
  auto* bar = new QFrame(&window);
  bar->setObjectName("bar");
  bar->setGeometry(10, 140, 320, 50);
  auto* button = new QLabel(bar);
  button->setObjectName("button");
  button->setGeometry(5, 10, 30, 30);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, qivtest::giveUpMs()));
  view->showImage(90);
  auto screenAt = [&](QPoint p) { return screenColourAt(window, p); };
  const QColor picture = bt601(colour);
  const QColor dark(qRound(picture.red() * 76 / 255.0), qRound(picture.green() * 76 / 255.0),
                    qRound(picture.blue() * 76 / 255.0));
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        return view->drawsOnOwnSurface() && near(screenAt({170, 80}), picture) &&
               near(screenAt({200, 170}), dark, 3) && near(screenAt({30, 165}), QColor(0, 0, 255)) &&
               near(screenAt({320, 185}), dark, 3);
      },
      qivtest::giveUpMs()))
      << "above " << screenAt({170, 80}).name().toStdString() << ", under the bar "
      << screenAt({200, 170}).name().toStdString() << ", button " << screenAt({30, 165}).name().toStdString();
  const QPoint origin = window.mapToGlobal(QPoint());
  saveScreenshot(window.screen()->grabWindow(0, origin.x(), origin.y(), 340, 200).toImage(), "glview-styled-bar");
  EXPECT_TRUE(sdk().paired);
}
// Nine views in a 3x3 grid of a 500x290 window, shown.
void showNineViews(QWidget& window, CMyViewerGl* (&views)[9]) {
  window.resize(500, 290);
  for (int i = 0; i < 9; ++i) {
    views[i] = new CMyViewerGl(0, &window);
    views[i]->setGeometry(10 + (i % 3) * 160, 10 + (i / 3) * 90, 150, 85);
  }
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, qivtest::giveUpMs()));
}

// One refresh of the window's screen, as the views pace their passes.
double refreshMs(const QWidget& window) {
  const qreal rate = window.screen() ? window.screen()->refreshRate() : 0.0;
  return 1000.0 / (rate > 0.0 ? std::clamp<qreal>(rate, 30.0, 240.0) : 60.0);
}

// Nine views of a grid given pictures far more often than the screen
// refreshes (a picture every 4 ms, the views in turn: 250 a second): the
// passes that draw them come at most once per refresh, each taking every
// view's newest picture, so a view given two pictures between passes draws
// only the second.
TEST(GlViewScreenTest, PassesComeAtMostOncePerRefreshWithEachViewsNewestPicture) {
  sdk().pictures.clear();
  for (int i = 0; i < 9; ++i) {
    sdk().pictures[60 + i] = makePicture(64, 36, {81, 90, 240}, {81, 90, 240});
    sdk().pictures[70 + i] = makePicture(64, 36, {145, 54, 34}, {145, 54, 34});
  }
  QWidget window;
  window.setStyleSheet("background: rgb(128, 128, 128);");
  CMyViewerGl* views[9];
  ASSERT_NO_FATAL_FAILURE(showNineViews(window, views));
  // The locks of earlier tests are no sign of these first pictures drawn.
  sdk().locked_ports.clear();
  for (int i = 0; i < 9; ++i) views[i]->showImage(60 + i);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        for (CMyViewerGl* v : views)
          if (!v->drawsOnOwnSurface()) return false;
        const std::vector<long>& locked = sdk().locked_ports;
        for (long port = 60; port < 69; ++port)
          if (std::find(locked.begin(), locked.end(), port) == locked.end()) return false;
        return true;
      },
      qivtest::giveUpMs()));
  const double refresh_ms = refreshMs(window);
  // Every first picture drawn, none left for a pass to come.
  QTest::qWait(int(refresh_ms * 3));
  EventSerial serial;
  QCoreApplication::instance()->installEventFilter(&serial);
  sdk().locked_ports.clear();
  sdk().lock_events.clear();
  sdk().lock_times.clear();
  // Each view's newest picture at the time of each of its locks; until the
  // feeder gives it another, its first.
  std::map<long, long> newest;
  for (int i = 0; i < 9; ++i) newest[i] = 60 + i;
  std::vector<long> newest_at_lock;
  int given = 0;
  QTimer feeder;
  feeder.setTimerType(Qt::PreciseTimer);
  QObject::connect(&feeder, &QTimer::timeout, [&] {
    const int i = given % 9;
    const long port = ((given / 9) % 2 ? 70 : 60) + i;
    newest[i] = port;
    views[i]->showImage(port);
    ++given;
  });
  sdk().on_lock = [&](long port) { newest_at_lock.push_back(newest[port % 10]); };
  feeder.start(4);
  {
    // An event loop of its own: QTest::qWait sleeps between its turns.
    QEventLoop loop;
    QTimer::singleShot(1500, &loop, &QEventLoop::quit);
    loop.exec();
  }
  feeder.stop();
  sdk().on_lock = nullptr;
  QCoreApplication::instance()->removeEventFilter(&serial);

  // The passes: the locks of one delivered event, started at their first.
  std::map<long, std::chrono::steady_clock::time_point> pass_start;
  for (size_t k = 0; k < sdk().lock_events.size(); ++k) pass_start.emplace(sdk().lock_events[k], sdk().lock_times[k]);
  ASSERT_GE(pass_start.size(), 2u);
  std::vector<std::chrono::steady_clock::time_point> starts;
  for (const auto& p : pass_start) starts.push_back(p.second);
  std::sort(starts.begin(), starts.end());
  double shortest_ms = 1e9;
  for (size_t k = 1; k < starts.size(); ++k)
    shortest_ms = std::min(shortest_ms, std::chrono::duration<double, std::milli>(starts[k] - starts[k - 1]).count());
  // A pass's first lock comes a little after its start, later when the
  // thread is held there: half a refresh of slack (a pass per picture comes
  // every few milliseconds).
  EXPECT_GE(shortest_ms, refresh_ms / 2) << starts.size() << " passes for " << given << " pictures";
  // Every lock took the view's newest picture.
  ASSERT_EQ(newest_at_lock.size(), sdk().locked_ports.size());
  for (size_t k = 0; k < newest_at_lock.size(); ++k)
    EXPECT_EQ(sdk().locked_ports[k], newest_at_lock[k]) << "lock " << k;
  EXPECT_TRUE(sdk().paired);
}

// A pass with nothing new to draw (the one picture asked for was taken by a
// grab first, and the stream had none to give) leaves the shared context's
// framebuffer as every pass does: the window's own, not the one the views
// are kept in where the driver may not keep the back buffer.
TEST(GlViewScreenTest, APassWithNothingToDrawLeavesTheWindowsFramebufferBound) {
  const Yuv colour{81, 90, 240};
  sdk().pictures.clear();
  sdk().pictures[120] = makePicture(64, 36, colour, colour);
  QWidget window;
  window.resize(340, 200);
  auto* view = new CMyViewerGl(0, &window);
  view->setGeometry(10, 10, 150, 85);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, qivtest::giveUpMs()));
  auto screenAt = [&](QPoint p) { return screenColourAt(window, p); };
  view->showImage(120);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return view->drawsOnOwnSurface() && near(screenAt(view->geometry().center()), bt601(colour)); },
      qivtest::giveUpMs()));
  const double refresh_ms = refreshMs(window);
  QTest::qWait(int(refresh_ms * 3));  // no pass left to come
  view->showImage(121);               // a handle the stream has no picture for
  (void)view->grabFramebuffer();      // takes the request before the pass asked for
  QTest::qWait(int(refresh_ms * 5));  // the pass asked for: nothing to draw
  QOpenGLContext* context = QOpenGLContext::currentContext();
  ASSERT_NE(context, nullptr);
  GLint bound = -1;
  context->functions()->glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
  EXPECT_EQ(GLuint(bound), context->defaultFramebufferObject());
  EXPECT_TRUE(near(screenAt(view->geometry().center()), bt601(colour)));
  EXPECT_TRUE(sdk().paired);
}

// Where the window system takes parts of a window (GLX's copy of a back
// buffer's rectangle: Mesa's, as here), a pass that drew one view hands the
// X server that view's rectangle alone: the server's damage reports on the
// screen never reach another view, and every view still shows its own
// picture.
TEST(GlViewScreenTest, APassThatDrewOneViewPresentsItsRectangleAlone) {
  const Yuv colours[] = {{81, 90, 240},  {145, 54, 34}, {41, 240, 110}, {210, 16, 146},
                         {235, 128, 128}, {60, 200, 60}, {170, 166, 16}, {106, 202, 222}, {120, 100, 150}};
  const Yuv other{30, 160, 120};
  sdk().pictures.clear();
  for (int i = 0; i < 9; ++i) sdk().pictures[80 + i] = makePicture(64, 36, colours[i], colours[i]);
  sdk().pictures[90] = makePicture(64, 36, other, other);
  QWidget window;
  window.setStyleSheet("background: rgb(128, 128, 128);");
  CMyViewerGl* views[9];
  ASSERT_NO_FATAL_FAILURE(showNineViews(window, views));
  auto screenAt = [&](QPoint p) { return screenColourAt(window, p); };
  auto shows = [&](int changed, Yuv now) {
    for (int i = 0; i < 9; ++i) {
      if (!views[i]->drawsOnOwnSurface()) return false;
      const QRect g = views[i]->geometry();
      const Yuv want = i == changed ? now : colours[i];
      // The centre and two corners: a rectangle copied upside down or
      // shifted shows in one of them.
      for (QPoint p : {g.center(), g.topLeft() + QPoint(3, 3), g.bottomRight() - QPoint(3, 3)})
        if (!near(screenAt(p), bt601(want))) return false;
    }
    return true;
  };
  for (int i = 0; i < 9; ++i) views[i]->showImage(80 + i);
  ASSERT_TRUE(QTest::qWaitFor([&] { return shows(-1, {}); }, qivtest::giveUpMs(20000)));

  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  ASSERT_FALSE(xcb_connection_has_error(c));
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_damage_id);
  ASSERT_TRUE(ext && ext->present) << "the X server has no damage extension";
  free(xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  const xcb_damage_damage_t damage = xcb_generate_id(c);
  xcb_damage_create(c, damage, root, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
  // The server reports the whole screen once, as the watch begins: left out.
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  while (xcb_generic_event_t* e = xcb_poll_for_event(c)) free(e);

  // The middle view is given pictures, each waited for on the screen; before
  // every other one a corner view is grabbed, as a tile takes its preview
  // (drawn into a framebuffer of the view's own and read back): that changes
  // nothing on the screen either.
  const int middle = 4;
  for (int r = 0; r < 6; ++r) {
    const bool odd = r % 2 == 0;
    if (odd) {
      const QImage preview = views[8]->grab().toImage();
      ASSERT_FALSE(preview.isNull());
      EXPECT_TRUE(near(preview.pixelColor(preview.rect().center()), bt601(colours[8]))) << "round " << r;
    }
    views[middle]->showImage(odd ? 90 : 80 + middle);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shows(middle, odd ? other : colours[middle]); },
                                qivtest::giveUpMs(20000)))
        << "round " << r;
  }
  // Everything the server reported changed on the screen up to now.
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  const QRect middle_rect(window.mapToGlobal(views[middle]->geometry().topLeft()), views[middle]->size());
  std::vector<QRect> damaged;
  while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
    if ((e->response_type & 0x7f) == ext->first_event + XCB_DAMAGE_NOTIFY) {
      const auto* d = reinterpret_cast<xcb_damage_notify_event_t*>(e);
      damaged.emplace_back(d->area.x, d->area.y, d->area.width, d->area.height);
    }
    free(e);
  }
  xcb_damage_destroy(c, damage);
  xcb_disconnect(c);
  EXPECT_FALSE(damaged.empty()) << "the server reported no change: the pictures never reached it";
  for (const QRect& r : damaged)
    EXPECT_TRUE(middle_rect.contains(r)) << "changed on the screen: " << r.x() << "," << r.y() << " " << r.width()
                                         << "x" << r.height() << ", the view given pictures: " << middle_rect.x()
                                         << "," << middle_rect.y() << " " << middle_rect.width() << "x"
                                         << middle_rect.height();
  const QPoint origin = window.mapToGlobal(QPoint());
  saveScreenshot(window.screen()->grabWindow(0, origin.x(), origin.y(), 500, 290).toImage(), "glview-part-present");
  EXPECT_TRUE(sdk().paired);
}

// A film of the screen: a thread of its own, on an X connection of its own,
// takes the screen `period` after its last capture was judged and hands
// each capture to `judge` on that thread, until stopped. It sees the screen as the user does, whatever the program's own
// thread is doing meanwhile.
class ScreenFilm {
 public:
  using Judge = std::function<void(const QImage&)>;
  ScreenFilm(std::chrono::milliseconds period, Judge judge) : judge_(std::move(judge)) {
    thread_ = std::thread([this, period] { run(period); });
  }
  ~ScreenFilm() { stop(); }
  void stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
  }
  int frames() const { return frames_; }
  const std::string& error() const { return error_; }  // after stop()

 private:
  void run(std::chrono::milliseconds period) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
      error_ = "no X connection";
      xcb_disconnect(c);
      return;
    }
    const xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    // A pause of `period` after every capture, not a pace to keep: on a busy
    // machine a capture (the whole screen through the X server, then judged)
    // can take longer than the period, and captures back to back would keep
    // the X server from the drawing of the program and of the compositing
    // manager that the test waits for.
    while (!stopping_) {
      std::this_thread::sleep_for(period);
      if (stopping_) break;
      xcb_get_image_reply_t* r = xcb_get_image_reply(
          c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, s->root, 0, 0, s->width_in_pixels, s->height_in_pixels, ~0u),
          nullptr);
      if (!r || xcb_get_image_data_length(r) != s->width_in_pixels * s->height_in_pixels * 4) {
        error_ = "GetImage failed";
        free(r);
        break;
      }
      const QImage frame(xcb_get_image_data(r), s->width_in_pixels, s->height_in_pixels, s->width_in_pixels * 4,
                         QImage::Format_RGB32);
      judge_(frame);
      ++frames_;
      free(r);
    }
    xcb_disconnect(c);
  }
  Judge judge_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> frames_{0};
  std::string error_;
  std::thread thread_;
};

// The root window's background in one colour, for the bare server and for a
// compositing manager started after (which tiles the root with the pixmap
// _XSETROOT_ID names): where a window is not, the screen shows that colour.
// The pixmap lives as long as this object's connection.
class RootColour {
 public:
  explicit RootColour(uint32_t rgb) : c_(xcb_connect(nullptr, nullptr)) {
    if (xcb_connection_has_error(c_)) return;
    const xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    const xcb_pixmap_t pixmap = xcb_generate_id(c_);
    xcb_create_pixmap(c_, s->root_depth, pixmap, s->root, 1, 1);
    const xcb_gcontext_t gc = xcb_generate_id(c_);
    xcb_create_gc(c_, gc, pixmap, XCB_GC_FOREGROUND, &rgb);
    const xcb_rectangle_t one{0, 0, 1, 1};
    xcb_poly_fill_rectangle(c_, pixmap, gc, 1, &one);
    xcb_free_gc(c_, gc);
    xcb_change_window_attributes(c_, s->root, XCB_CW_BACK_PIXMAP, &pixmap);
    xcb_clear_area(c_, 0, s->root, 0, 0, 0, 0);
    const char name[] = "_XSETROOT_ID";
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, sizeof(name) - 1, name), nullptr);
    if (atom) xcb_change_property(c_, XCB_PROP_MODE_REPLACE, s->root, atom->atom, XCB_ATOM_PIXMAP, 32, 1, &pixmap);
    free(atom);
    free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
  }
  ~RootColour() { xcb_disconnect(c_); }
  RootColour(const RootColour&) = delete;
  RootColour& operator=(const RootColour&) = delete;

 private:
  xcb_connection_t* c_;
};

// A top-level window of nine views in a 3x3 grid with 10 px between them
// and around them, laid out anew at every size, as a grid page lays its
// tiles out. A mark in its left gap, 20 px above its bottom, tells a
// capture that the window was painted at the size it has there.
class NineViewWindow : public QWidget {
 public:
  static constexpr QRgb kMark = 0xff80ff80;
  NineViewWindow() {
    setObjectName("grid");
    setStyleSheet("#grid { background: rgb(60, 60, 60); } #mark { background: rgb(128, 255, 128); }");
    for (CMyViewerGl*& v : views) v = new CMyViewerGl(0, this);
    mark_ = new QWidget(this);
    mark_->setObjectName("mark");
    mark_->setAttribute(Qt::WA_StyledBackground);
  }
  // View i's place in a window of the size given.
  static QRect place(QSize window, int i) {
    const int w = (window.width() - 40) / 3, h = (window.height() - 40) / 3;
    return QRect(10 + (i % 3) * (w + 10), 10 + (i / 3) * (h + 10), w, h);
  }
  static QPoint markAt(QSize window) { return QPoint(4, window.height() - 20); }
  CMyViewerGl* views[9];

 protected:
  void resizeEvent(QResizeEvent* e) override {
    for (int i = 0; i < 9; ++i) views[i]->setGeometry(place(e->size(), i));
    mark_->setGeometry(QRect(markAt(e->size()) - QPoint(2, 2), QSize(5, 5)));
  }

 private:
  QWidget* mark_;
};

// A top-level window of nine views changes size while it paints nothing
// (its painting comes late, as on a busy machine): right after the first
// pass of the views' shared window at each new size (the presents and shape
// handed to the X server, nothing else done since), with the window at that
// size on the server, every view's picture fills its new place on the
// screen. Neither the drawing a pass made for the old size nor what lies
// under the views' new places (the window's painting for its old size)
// shows there. The screen is taken on the program's own X connection, after
// everything the pass sent.
TEST(GlViewScreenTest, ViewsFillTheirNewPlacesFromTheFirstPassAtEachNewSize) {
  const Yuv colours[9] = {{81, 90, 240},  {145, 54, 34},  {41, 240, 110}, {210, 16, 146}, {100, 200, 180},
                          {60, 200, 60},  {170, 166, 16}, {106, 202, 222}, {120, 60, 200}};
  QColor rgb[9];
  for (int i = 0; i < 9; ++i) rgb[i] = bt601(colours[i]);
  sdk().pictures.clear();
  for (int i = 0; i < 9; ++i) sdk().pictures[130 + i] = makePicture(64, 36, colours[i], colours[i]);
  NineViewWindow grid;
  grid.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
  grid.setGeometry(QRect(QPoint(0, 0), QSize(800, 450)));
  grid.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid, qivtest::giveUpMs()));
  for (int i = 0; i < 9; ++i) grid.views[i]->showImage(130 + i);
  auto screenAt = [&](QPoint p) { return screenColourAt(grid, p); };
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        for (int i = 0; i < 9; ++i)
          if (!grid.views[i]->drawsOnOwnSurface() || !near(screenAt(grid.views[i]->geometry().center()), rgb[i], 4))
            return false;
        return true;
      },
      qivtest::giveUpMs()))
      << "the views never showed their pictures";

  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  ASSERT_FALSE(xcb_connection_has_error(c));
  const xcb_window_t top = static_cast<xcb_window_t>(grid.winId());
  auto serverSize = [&] {
    xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, top), nullptr);
    const QSize size = g ? QSize(g->width, g->height) : QSize();
    free(g);
    return size;
  };
  QSize judged;  // the size whose first pass was judged
  std::string fault;
  auto judge = [&](QWindow* surface) {
    const QSize size = grid.size();
    // Not yet laid out at this size, or judged.
    if (surface->parent() != grid.windowHandle() || surface->size() != size || size == judged) return;
    const QImage shot = grid.screen()->grabWindow(0, 0, 0, size.width(), size.height()).toImage();
    if (shot.isNull() || serverSize() != size) return;  // the next pass is judged
    judged = size;
    for (int i = 0; i < 9 && fault.empty(); ++i) {
      const QRect place = NineViewWindow::place(size, i).adjusted(2, 2, -2, -2);
      for (int y = place.top(); y <= place.bottom() && fault.empty(); y += 6)
        for (int x = place.left(); x <= place.right() && fault.empty(); x += 6) {
          const QColor got = shot.pixelColor(x, y);
          if (near(got, rgb[i], 4)) continue;
          fault = "a window of " + std::to_string(size.width()) + "x" + std::to_string(size.height()) + ": at " +
                  std::to_string(x) + "," + std::to_string(y) + " in view " + std::to_string(i) + "'s place rgb(" +
                  std::to_string(got.red()) + "," + std::to_string(got.green()) + "," +
                  std::to_string(got.blue()) + ")";
          saveScreenshot(shot, "glview-first-pass-at-new-size");
        }
    }
  };
  CMyViewerGl::setPassShownHook(judge);
  grid.setUpdatesEnabled(false);
  for (const QSize size : {QSize(1100, 620), QSize(1400, 800), QSize(900, 500), QSize(1920, 1080)}) {
    grid.resize(size);
    EXPECT_TRUE(QTest::qWaitFor([&] { return judged == size; }, qivtest::giveUpMs()))
        << "no pass at " << size.width() << "x" << size.height() << " with the window at that size on the server";
  }
  grid.setUpdatesEnabled(true);
  CMyViewerGl::setPassShownHook({});
  xcb_disconnect(c);
  EXPECT_EQ(fault, "");
  EXPECT_TRUE(sdk().paired);
}

// The window manager of a test's own display, on a thread of its own (named
// "test-wm") with an X connection of its own: it maps every window asked to
// be mapped and applies every change of geometry asked for, save those of the
// window it holds, which wait until released (the last one asked applied
// then). It shows what a program's window shows while a window manager has
// not yet applied a size the program asked for, for as long as the test
// likes, where a real one applies it some milliseconds later.
class HoldingWindowManager {
 public:
  HoldingWindowManager() : c_(xcb_connect(nullptr, nullptr)) {
    if (xcb_connection_has_error(c_)) return;
    const xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT;
    xcb_generic_error_t* e = xcb_request_check(
        c_, xcb_change_window_attributes_checked(c_, s->root, XCB_CW_EVENT_MASK, &mask));
    ok_ = e == nullptr;  // another client manages the display
    free(e);
    if (ok_) thread_ = std::thread([this] { run(); });
  }
  ~HoldingWindowManager() {
    if (thread_.joinable()) {
      // Ends the thread's wait for events.
      shutdown(xcb_get_file_descriptor(c_), SHUT_RDWR);
      thread_.join();
    }
    xcb_disconnect(c_);
  }
  HoldingWindowManager(const HoldingWindowManager&) = delete;
  HoldingWindowManager& operator=(const HoldingWindowManager&) = delete;
  bool ok() const { return ok_; }

  void hold(xcb_window_t w) {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = w;
    asked_ = false;
  }
  // Whether a change of the held window waits.
  bool asked() {
    std::lock_guard<std::mutex> lock(mutex_);
    return asked_;
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = XCB_NONE;
    if (asked_) apply(last_);
    asked_ = false;
    xcb_flush(c_);
  }
  // The window's size on the X server.
  QSize serverSize(xcb_window_t w) {
    xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, w), nullptr);
    const QSize size = g ? QSize(g->width, g->height) : QSize();
    free(g);
    return size;
  }

 private:
  void run() {
    pthread_setname_np(pthread_self(), "test-wm");
    while (xcb_generic_event_t* e = xcb_wait_for_event(c_)) {
      const uint8_t type = e->response_type & 0x7f;
      if (type == XCB_MAP_REQUEST) {
        xcb_map_window(c_, reinterpret_cast<xcb_map_request_event_t*>(e)->window);
        xcb_flush(c_);
      } else if (type == XCB_CONFIGURE_REQUEST) {
        const auto* r = reinterpret_cast<xcb_configure_request_event_t*>(e);
        std::lock_guard<std::mutex> lock(mutex_);
        if (held_ != XCB_NONE && r->window == held_) {
          last_ = *r;
          asked_ = true;
        } else {
          apply(*r);
          xcb_flush(c_);
        }
      }
      free(e);
    }
  }
  void apply(const xcb_configure_request_event_t& r) {
    uint32_t values[7];
    int n = 0;
    const uint16_t m = r.value_mask;
    if (m & XCB_CONFIG_WINDOW_X) values[n++] = uint32_t(r.x);
    if (m & XCB_CONFIG_WINDOW_Y) values[n++] = uint32_t(r.y);
    if (m & XCB_CONFIG_WINDOW_WIDTH) values[n++] = r.width;
    if (m & XCB_CONFIG_WINDOW_HEIGHT) values[n++] = r.height;
    if (m & XCB_CONFIG_WINDOW_BORDER_WIDTH) values[n++] = r.border_width;
    if (m & XCB_CONFIG_WINDOW_SIBLING) values[n++] = r.sibling;
    if (m & XCB_CONFIG_WINDOW_STACK_MODE) values[n++] = r.stack_mode;
    xcb_configure_window(c_, r.window, m & 0x7f, values);
  }
  xcb_connection_t* c_;
  bool ok_ = false;
  std::thread thread_;
  std::mutex mutex_;
  xcb_window_t held_ = XCB_NONE;
  bool asked_ = false;
  xcb_configure_request_event_t last_{};
};

// Calls a function for every paint event a widget is sent.
class CallOnPaint : public QObject {
 public:
  explicit CallOnPaint(std::function<void()> f) : f_(std::move(f)) {}
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) f_();
    return false;
  }

 private:
  std::function<void()> f_;
};

// A top-level window of nine views resized by the program, larger and
// smaller, while the window manager has not yet applied the size (on a
// busy machine it applies it tens of milliseconds or more later): the
// program paints the window and its views are laid out at the new size at
// once, and that painting lands in the window at its old size. Meanwhile
// the screen shows no view's picture outside that view's place for the
// size the window has on the X server (a view's new place lies over
// another view's old one); once the size is applied, every view shows its
// picture at its new place.
TEST(GlViewScreenTest, AResizeNotYetAppliedShowsNoPictureOutsideItsPlace) {
  // It takes the window manager's part on the display.
  if (!qEnvironmentVariableIsSet("QIV_OWN_DISPLAY")) GTEST_SKIP() << "runs on an X server of its own only";
  const Yuv colours[9] = {{81, 90, 240},  {145, 54, 34},  {41, 240, 110}, {210, 16, 146}, {100, 200, 180},
                          {60, 200, 60},  {170, 166, 16}, {106, 202, 222}, {120, 60, 200}};
  QColor rgb[9];
  for (int i = 0; i < 9; ++i) rgb[i] = bt601(colours[i]);
  sdk().pictures.clear();
  for (int i = 0; i < 9; ++i) sdk().pictures[150 + i] = makePicture(64, 36, colours[i], colours[i]);
  HoldingWindowManager wm;
  ASSERT_TRUE(wm.ok()) << "another client manages the display";

  NineViewWindow grid;
  grid.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
  grid.setGeometry(QRect(QPoint(0, 0), QSize(1400, 800)));
  grid.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid, qivtest::giveUpMs()));
  for (int i = 0; i < 9; ++i) grid.views[i]->showImage(150 + i);
  const xcb_window_t top = static_cast<xcb_window_t>(grid.winId());
  // The window at `size` on the X server, each view's picture at its place.
  auto settled = [&](QSize size) {
    if (wm.serverSize(top) != size) return false;
    for (int i = 0; i < 9; ++i)
      if (!grid.views[i]->drawsOnOwnSurface() ||
          !near(screenColourAt(grid, NineViewWindow::place(size, i).center()), rgb[i], 4))
        return false;
    return true;
  };
  ASSERT_TRUE(QTest::qWaitFor([&] { return settled(QSize(1400, 800)); }, qivtest::giveUpMs()))
      << "the views never showed their pictures";

  // Paintings of the window at the size asked for.
  int painted = 0;
  QSize asked;
  CallOnPaint paints([&] {
    if (grid.size() == asked) ++painted;
  });
  grid.installEventFilter(&paints);
  const struct Step {
    const char* name;
    QSize from, to;
  } steps[] = {{"smaller", QSize(1400, 800), QSize(800, 450)}, {"larger", QSize(800, 450), QSize(1400, 800)}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    asked = s.to;
    painted = 0;
    wm.hold(top);
    grid.resize(s.to);
    ASSERT_TRUE(QTest::qWaitFor([&] { return wm.asked() && painted > 0; }, qivtest::giveUpMs()))
        << "the window manager's thread " << (wm.asked() ? "holds" : "was never asked for") << " the new size; "
        << painted << " paintings of the window at it";
    // Long enough for the passes that would follow the painting (one per
    // display refresh at most).
    QTest::qWait(int(qivtest::quietFor(300).count()));
    ASSERT_EQ(wm.serverSize(top), s.from);
    const QImage shot = grid.screen()->grabWindow(0, 0, 0, s.from.width(), s.from.height()).toImage();
    ASSERT_FALSE(shot.isNull());
    std::string fault;
    for (int y = 2; y < shot.height() && fault.empty(); y += 6)
      for (int x = 2; x < shot.width() && fault.empty(); x += 6) {
        const QColor got = shot.pixelColor(x, y);
        for (int j = 0; j < 9; ++j) {
          if (!near(got, rgb[j], 4)) continue;
          if (!NineViewWindow::place(s.from, j).contains(x, y))
            fault = "view " + std::to_string(j) + "'s picture at " + std::to_string(x) + "," + std::to_string(y) +
                    " in the window of " + std::to_string(s.from.width()) + "x" + std::to_string(s.from.height()) +
                    " on the X server, asked to be " + std::to_string(s.to.width()) + "x" +
                    std::to_string(s.to.height());
          break;
        }
      }
    EXPECT_EQ(fault, "");
    if (!fault.empty()) saveScreenshot(shot, QString("glview-resize-not-applied-%1").arg(s.name));
    wm.release();
    EXPECT_TRUE(QTest::qWaitFor([&] { return settled(s.to); }, qivtest::giveUpMs()))
        << "the views never showed at their places once the size was applied";
  }
  EXPECT_TRUE(sdk().paired);
}

// A top-level window whose size changes (the title bar's maximise and
// restore, the window manager's, full screen, a resize in steps) while its
// nine views play, filmed from a thread of its own: in every capture each
// view's colour shows only inside that view's place for the size the
// window has in that capture (where the root's colour begins along the
// window's top and left gaps). A view's picture left at its place for
// another size (the shared window keeps its drawing while the top-level
// changes size) shows inside another view's place. On the bare X server and
// with a compositing manager, both under a window manager, which the
// program's windows meet from their start: the program runs these tests
// alone (camera_glview_managed_test).
TEST(GlViewManagedScreenTest, AWindowChangingSizeNeverShowsAViewsPictureOutsideItsPlace) {
  // It sets the root window's background and starts managers on the display.
  if (!qEnvironmentVariableIsSet("QIV_OWN_DISPLAY")) GTEST_SKIP() << "runs on an X server of its own only";
  // None white or black: a window's part not yet painted shows either.
  const Yuv colours[9] = {{81, 90, 240},  {145, 54, 34},  {41, 240, 110}, {210, 16, 146}, {100, 200, 180},
                          {60, 200, 60},  {170, 166, 16}, {106, 202, 222}, {120, 60, 200}};
  QColor rgb[9];
  for (int i = 0; i < 9; ++i) rgb[i] = bt601(colours[i]);
  constexpr uint32_t kRoot = 0x286e28;  // no view's colour, nor the window's
  sdk().pictures.clear();
  for (int i = 0; i < 9; ++i) sdk().pictures[110 + i] = makePicture(64, 36, colours[i], colours[i]);
  RootColour root(kRoot);
  qivtest::WindowManager wm;
  ASSERT_TRUE(wm.ok()) << "openbox did not take over the display";

  NineViewWindow grid;
  grid.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
  const QSize small(800, 450);
  grid.setGeometry(QRect(QPoint(0, 0), small));
  grid.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid, qivtest::giveUpMs()));
  // Six cameras playing at 25 pictures a second, three still.
  QTimer feeder;
  QObject::connect(&feeder, &QTimer::timeout, [&] {
    for (int i = 0; i < 6; ++i) grid.views[i]->showImage(110 + i);
  });
  for (int i = 0; i < 9; ++i) grid.views[i]->showImage(110 + i);
  feeder.start(40);

  const QRect full = grid.screen()->availableGeometry();
  auto screenAt = [&](QPoint p) {
    const QImage s = grid.screen()->grabWindow(0, p.x(), p.y(), 1, 1).toImage();
    return s.isNull() ? QColor() : s.pixelColor(0, 0);
  };
  // The window at `size` on the X server, at the screen's corner, each view
  // drawn at its place.
  auto settled = [&](QSize size) {
    if (grid.size() != size || !grid.windowHandle() || grid.windowHandle()->geometry() != QRect(QPoint(), size))
      return false;
    for (int i = 0; i < 9; ++i)
      if (!grid.views[i]->drawsOnOwnSurface() ||
          !near(screenAt(NineViewWindow::place(size, i).center()), rgb[i], 4))
        return false;
    return true;
  };
  ASSERT_TRUE(QTest::qWaitFor([&] { return settled(small); }, qivtest::giveUpMs()))
      << "the window is not at the screen's corner or its views never showed: " << grid.windowHandle()->x() << ","
      << grid.windowHandle()->y();

  // The judge, on the film's thread: everything it reads is fixed before the
  // film starts, save what it counts.
  std::mutex judged;
  int foreign = 0;
  int unpainted = 0;
  std::string first_foreign;
  QImage first_frame;
  auto judge = [&](const QImage& f) {
    auto is = [&](int x, int y, QRgb c) { return (f.pixel(x, y) | 0xff000000u) == (c | 0xff000000u); };
    auto isRoot = [&](int x, int y) { return is(x, y, kRoot); };
    // The window's size in this capture: where the root begins along its
    // top and left gaps (no view lies there at any size).
    int w = 4, h = 4;
    while (w < f.width() && !isRoot(w, 4)) ++w;
    while (h < f.height() && !isRoot(4, h)) ++h;
    const QSize size(w, h);
    // Not yet painted at this size: the window system changed the size and
    // the program has not yet been told (no program can draw anything for
    // the new size before), or the program changed it and the window system
    // has not yet followed.
    const QPoint mark = NineViewWindow::markAt(size);
    if (mark.y() < 0 || !is(mark.x(), mark.y(), NineViewWindow::kMark)) {
      std::lock_guard<std::mutex> lock(judged);
      ++unpainted;
      return;
    }
    for (int y = 2; y < h; y += 6)
      for (int x = 2; x < w; x += 6) {
        const QRgb c = f.pixel(x, y);
        for (int j = 0; j < 9; ++j) {
          const QRgb want = rgb[j].rgb();
          if (std::abs(qRed(c) - qRed(want)) > 4 || std::abs(qGreen(c) - qGreen(want)) > 4 ||
              std::abs(qBlue(c) - qBlue(want)) > 4)
            continue;
          if (NineViewWindow::place(size, j).contains(x, y)) break;
          std::lock_guard<std::mutex> lock(judged);
          if (!foreign++) {
            first_foreign = "view " + std::to_string(j) + "'s colour at " + std::to_string(x) + "," +
                            std::to_string(y) + " in a window of " + std::to_string(w) + "x" + std::to_string(h);
            first_frame = f.copy();
          }
          return;
        }
      }
  };

  // The size changes, each waited for until the views show at their new
  // places, and a moment more.
  const struct Step {
    const char* name;
    std::function<void()> act;
    QSize size;
  } steps[] = {
      {"title bar maximise", [&] { grid.setGeometry(full); }, full.size()},
      {"title bar restore",
       [&] {
         grid.move(0, 0);
         grid.resize(small);
       },
       small},
      {"window manager maximise", [&] { grid.showMaximized(); }, full.size()},
      {"window manager restore", [&] { grid.showNormal(); }, small},
      {"full screen", [&] { grid.showFullScreen(); }, grid.screen()->geometry().size()},
      {"full screen left", [&] { grid.showNormal(); }, small},
      {"resized larger", [&] { grid.resize(1100, 620); }, QSize(1100, 620)},
      {"resized larger again", [&] { grid.resize(1400, 800); }, QSize(1400, 800)},
      {"resized smaller", [&] { grid.resize(small); }, small},
  };
  for (const bool composited : {false, true}) {
    std::unique_ptr<walk::Compositor> compositor;
    if (composited) {
      compositor = std::make_unique<walk::Compositor>();
      ASSERT_TRUE(QTest::qWaitFor([] { return walk::compositingSelectionHeld(); }, qivtest::giveUpMs()))
          << "xcompmgr did not take over the display";
      ASSERT_TRUE(QTest::qWaitFor([&] { return near(screenAt(QPoint(1500, 900)), QColor::fromRgb(kRoot), 0); },
                                  qivtest::giveUpMs()))
          << "the compositing manager does not show the root's colour";
    }
    const char* mode = composited ? "composited" : "bare";
    ScreenFilm film(std::chrono::milliseconds(50), judge);
    for (int round = 0; round < 2; ++round)
      for (const Step& s : steps) {
        s.act();
        // A step that never settles ends the test here, with its place,
        // rather than each step after it waiting out its own give-up.
        ASSERT_TRUE(QTest::qWaitFor([&] { return settled(s.size); }, qivtest::giveUpMs()))
            << mode << ", round " << round << ", " << s.name << ": the views never showed at their places; the window "
            << grid.width() << "x" << grid.height() << ", on the X server " << grid.windowHandle()->width() << "x"
            << grid.windowHandle()->height() << " at " << grid.windowHandle()->x() << "," << grid.windowHandle()->y()
            << "; the film took " << film.frames() << " captures";
        QTest::qWait(int(qivtest::quietFor(300).count()));
      }
    film.stop();
    ASSERT_EQ(film.error(), "");
    std::lock_guard<std::mutex> lock(judged);
    std::cout << "[ film ] " << mode << ": " << foreign << " of " << film.frames()
              << " captures show a view's colour outside its place (" << unpainted
              << " show the window not yet painted at its size)" << std::endl;
    EXPECT_GT(film.frames() - unpainted, 0) << mode << ": no capture showed the window painted";
    EXPECT_EQ(foreign, 0) << mode << ", first: " << first_foreign;
    if (foreign) saveScreenshot(first_frame, QString("glview-resize-foreign-%1").arg(mode));
    foreign = unpainted = 0;
    first_foreign.clear();
  }
  feeder.stop();
  EXPECT_TRUE(sdk().paired);
}

TEST(QivGlViewerTest, CallerPictureFullRangeAndOddWidth) {
  QivGlViewer view(0, nullptr);
  view.resize(320, 180);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view, qivtest::giveUpMs()));
  const Yuv a{200, 100, 150};
  const Yuv b{60, 170, 90};
  Picture p = makePicture(641, 361, a, b);
  view.showImage(p.bytes.data(), p.w, p.h);
  const QImage img = view.grabFramebuffer();
  saveScreenshot(img, "qivglviewer-641x361");
  auto full = [](Yuv c) {
    const double y = c.y / 255.0, u = c.u / 255.0 - 0.5, v = c.v / 255.0 - 0.5;
    return QColor::fromRgbF(std::clamp(y + 1.13983 * v, 0.0, 1.0), std::clamp(y - 0.39465 * u - 0.58060 * v, 0.0, 1.0),
                            std::clamp(y + 2.03211 * u, 0.0, 1.0));
  };
  for (int k = 0; k < 8; ++k) {
    const int y = img.height() / 16 + k * img.height() / 8;
    EXPECT_TRUE(near(img.pixelColor(80, y), full(a))) << "row " << y;
    EXPECT_TRUE(near(img.pixelColor(240, y), full(b))) << "row " << y;
  }
  EXPECT_TRUE(view.isGetBuffer());
  // Pending with no picture: got-buffer stays; a paint without a request clears it.
  view.showImage(nullptr, 0, 0);
  view.grabFramebuffer();
  EXPECT_TRUE(view.isGetBuffer());
  view.grabFramebuffer();
  EXPECT_FALSE(view.isGetBuffer());
}

}  // namespace
