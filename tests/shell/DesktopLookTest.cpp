// Frameless see-through windows (the user menu, the first-run guide) as an X11
// desktop shows them, on an X server of the test's own: run without a
// compositing manager and (--compositor) with xcompmgr blending windows, each
// on a bare X server and (--wm) under a window manager (openbox), which
// stacks and focuses windows by its own rules. What is checked is the
// screen's content, read back from the server, and what the real pointer
// reaches.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QX11Info>

#include <xcb/xcb.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "TestTime.h"
#include "QIVWidgets/DesktopLook.h"
#include "QtTestEnv.h"
#include "TestEnv.h"
#include "WindowManager.h"
#include "XWindowState.h"
#include "Screenshot.h"
#include "ShellTestUtil.h"
#include "shell/FaceMenu.h"
#include "shell/GuideWidget.h"
#include "shell/GuideWindow.h"

namespace {

bool g_compositor = false;
bool g_wm = false;

// A child process (Xvfb, xcompmgr) ended with the test program.
class Child {
 public:
  Child(const std::string& display, std::initializer_list<const char*> argv) {
    std::vector<char*> args;
    for (const char* a : argv) args.push_back(const_cast<char*>(a));
    args.push_back(nullptr);
    std::fflush(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      const int devnull = open("/dev/null", O_RDWR);
      if (devnull >= 0) {
        dup2(devnull, 0);
        dup2(devnull, 1);
        dup2(devnull, 2);
      }
      setenv("DISPLAY", display.c_str(), 1);
      execvp(args[0], args.data());
      ::_exit(127);
    }
  }
  ~Child() { qivtest::endChild(pid_); }
  bool ended() {
    int status = 0;
    if (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_) pid_ = -1;
    return pid_ <= 0;
  }

 private:
  pid_t pid_ = -1;
};

// A display number far from the ones xvfb-run -a hands out, without a lock
// file or socket.
std::string freeDisplay() {
  for (int i = 0; i < 400; ++i) {
    const int n = 1000 + (static_cast<int>(getpid()) + i * 7) % 400;
    const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
    const std::string sock = "/tmp/.X11-unix/X" + std::to_string(n);
    if (access(lock.c_str(), F_OK) != 0 && access(sock.c_str(), F_OK) != 0) return ":" + std::to_string(n);
  }
  return std::string();
}

// The screenshot's name for this run's desktop.
QString shotName(const char* what) {
  return QString("%1%2_%3").arg(what, g_wm ? "_wm" : "", g_compositor ? "composited" : "plain");
}

// Where a top-level window stands on the screen, asked of the X server: a
// window manager that frames a window may leave Qt with a stale position.
QPoint onScreen(QWidget* w) {
  xcb_connection_t* c = QX11Info::connection();
  xcb_translate_coordinates_reply_t* r = xcb_translate_coordinates_reply(
      c, xcb_translate_coordinates(c, static_cast<xcb_window_t>(w->winId()), QX11Info::appRootWindow(), 0, 0),
      nullptr);
  const QPoint at = r ? QPoint(r->dst_x, r->dst_y) : w->pos();
  free(r);
  return at;
}

// The root's children, bottom to top: the stacking order of the screen's
// top-level windows (a window manager's frames among them).
std::vector<xcb_window_t> stacking() {
  xcb_connection_t* c = QX11Info::connection();
  std::vector<xcb_window_t> order;
  if (xcb_query_tree_reply_t* r =
          xcb_query_tree_reply(c, xcb_query_tree(c, QX11Info::appRootWindow()), nullptr)) {
    const xcb_window_t* kids = xcb_query_tree_children(r);
    order.assign(kids, kids + xcb_query_tree_children_length(r));
    free(r);
  }
  return order;
}

// A window of the menu as the X server has it: a child of the root (no
// window manager's frame around it, which would take the pointer's events)
// and standing where the program put it.
::testing::AssertionResult inTheProgramsHands(QWidget* w) {
  const auto id = static_cast<xcb_window_t>(w->winId());
  xcb_connection_t* c = QX11Info::connection();
  xcb_window_t parent = 0;
  if (xcb_query_tree_reply_t* r = xcb_query_tree_reply(c, xcb_query_tree(c, id), nullptr)) {
    parent = r->parent;
    free(r);
  }
  const std::string name = w->objectName().isEmpty() ? w->metaObject()->className() : w->objectName().toStdString();
  if (parent != QX11Info::appRootWindow())
    return ::testing::AssertionFailure() << name << " is inside window " << parent
                                         << ", not on the root: a window manager framed it";
  const QPoint at = onScreen(w);
  if (at != w->pos())
    return ::testing::AssertionFailure() << name << " stands at " << at.x() << "," << at.y() << ", put at "
                                         << w->pos().x() << "," << w->pos().y();
  return ::testing::AssertionSuccess();
}

// The root's child that holds a top-level widget's window: the window itself,
// or the frame a window manager put around it.
xcb_window_t onTheRoot(QWidget* w) {
  xcb_connection_t* c = QX11Info::connection();
  auto id = static_cast<xcb_window_t>(w->winId());
  for (int depth = 0; depth < 8; ++depth) {
    xcb_query_tree_reply_t* r = xcb_query_tree_reply(c, xcb_query_tree(c, id), nullptr);
    if (!r) return 0;
    const xcb_window_t parent = r->parent;
    free(r);
    if (parent == QX11Info::appRootWindow() || parent == 0) return id;
    id = parent;
  }
  return 0;
}

// Whether `upper` is stacked above `lower` (or above their frames).
::testing::AssertionResult stackedAbove(QWidget* upper, QWidget* lower) {
  const std::vector<xcb_window_t> order = stacking();
  const auto u = std::find(order.begin(), order.end(), onTheRoot(upper));
  const auto l = std::find(order.begin(), order.end(), onTheRoot(lower));
  if (u == order.end() || l == order.end())
    return ::testing::AssertionFailure() << (u == order.end() ? upper : lower)->objectName().toStdString()
                                         << " is not among the root's windows";
  if (u < l)
    return ::testing::AssertionFailure() << upper->objectName().toStdString() << " lies beneath "
                                         << lower->objectName().toStdString();
  return ::testing::AssertionSuccess();
}

QImage screen() { return QGuiApplication::primaryScreen()->grabWindow(0).toImage(); }

bool near(QRgb c, QColor want, int tolerance) {
  return std::abs(qRed(c) - want.red()) <= tolerance && std::abs(qGreen(c) - want.green()) <= tolerance &&
         std::abs(qBlue(c) - want.blue()) <= tolerance;
}

bool dark(QRgb c) { return qRed(c) < 30 && qGreen(c) < 30 && qBlue(c) < 30; }

// Pixels of `r` whose colour is far from `background`: text or anything else.
int marks(const QImage& img, const QRect& r, QColor background) {
  int n = 0;
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x)
      if (!near(img.pixel(x, y), background, 24)) ++n;
  return n;
}

int darkPixels(const QImage& img, const QRect& r) {
  int n = 0;
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x)
      if (dark(img.pixel(x, y))) ++n;
  return n;
}

// A white window over the whole screen, so that whatever else appears on it
// stands out.
class Backdrop : public QWidget {
 public:
  Backdrop() : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint) {
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    setAutoFillBackground(true);
    setGeometry(QGuiApplication::primaryScreen()->geometry());
    show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(this, qivtest::giveUpMs()))
        << "the backdrop was not exposed; " << qivtest::xWindowState(static_cast<uint32_t>(winId()));
  }
};

class DesktopLookTest : public ::testing::Test {
 protected:
  void SetUp() override { shelltest::useLanguage(1); }
  // Waits (bounded) until the screen shows what `check` wants; returns the
  // last picture for the assertions.
  QImage settle(const std::function<bool(const QImage&)>& check) {
    QImage img;
    qivtest::waitUntil(
        [&] {
          img = screen();
          return check(img);
        },
        15000);
    return img;
  }
};

TEST_F(DesktopLookTest, TheDesktopIsAsTheRunWants) {
  EXPECT_EQ(desktop_look::windowsBlend(), g_compositor);
  EXPECT_EQ(qivtest::WindowManager::manages(), g_wm);
}

// The real pointer over the language row (under its two labels) opens the
// language menu beside it; moved on down the menu, the row lets go.
TEST_F(DesktopLookTest, ThePointerOverTheLanguageRowOpensItsMenu) {
  Backdrop backdrop;
  QWidget window(nullptr, Qt::Window | Qt::FramelessWindowHint);
  window.setGeometry(700, 100, 400, 120);
  auto* picture = new QLabel(&window);
  picture->setGeometry(300, 10, 60, 60);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, qivtest::giveUpMs())) << qivtest::xWindowState(static_cast<uint32_t>(window.winId()));
  QCursor::setPos(10, 1000);

  FaceMenu menu(picture);
  menu.show();
  QMenu* main = menu.mainMenu();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(main, qivtest::giveUpMs()));
  auto* caption = main->findChild<QLabel*>("QLabelLanguage");
  auto* value = main->findChild<QLabel*>("QLabelSelectedLanguage");
  ASSERT_TRUE(caption && value);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(caption, qivtest::giveUpMs()));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(value, qivtest::giveUpMs()));
  EXPECT_FALSE(menu.languageMenu()->isVisible());
  // A menu a window manager took would not open its language menu beside
  // the row, or not under the pointer at all: checked first, and the
  // pointer's walk not tried then.
  ASSERT_TRUE(inTheProgramsHands(main));

  // Over the caption, then over the value: the pointer moves as a hand
  // moves it, a few pixels at a time, until the menu opens.
  const QPoint row = onScreen(main);
  int step = 0;
  const bool opened = qivtest::waitUntil(
      [&] {
        const int x = 20 + (step++ % 12) * 12;
        QCursor::setPos(row + QPoint(x, 20));
        QTest::qWait(30);
        return menu.languageMenu()->isVisible();
      },
      20000);
  QWidget* under = QApplication::widgetAt(QCursor::pos());
  EXPECT_TRUE(opened) << "the language menu did not open under the pointer at " << QCursor::pos().x() << ","
                      << QCursor::pos().y() << " (the menu at " << row.x() << "," << row.y() << ", under the pointer "
                      << (under ? under->objectName().toStdString() : std::string("nothing")) << ")";
  EXPECT_TRUE(menu.languageRow()->isChecked());
  EXPECT_TRUE(value->styleSheet().contains("#4A70A5"));
  if (opened) {
    EXPECT_TRUE(inTheProgramsHands(menu.languageMenu()));
    const QRect sub(onScreen(menu.languageMenu()), menu.languageMenu()->size());
    EXPECT_GE(sub.left(), row.x() + main->width() - 8) << "the language menu is not beside the row";
  }
  // Down to "Manage Files": the row is let go.
  const bool left = qivtest::waitUntil(
      [&] {
        QCursor::setPos(row + QPoint(40, 70 + (step++ % 3)));
        QTest::qWait(30);
        return !menu.languageRow()->isChecked();
      },
      20000);
  EXPECT_TRUE(left) << "the row stays hovered with the pointer on the next item";
  QCursor::setPos(10, 1000);
  menu.closeImmediately();
}

// The language row's labels (and the triangle that points at the picture)
// lie over the menu, stacked above it, wherever a window manager would stack
// windows mapped after them, and they stay there when the menu is raised and
// the menu shown again.
TEST_F(DesktopLookTest, TheLanguageRowsLabelsStayAboveTheMenu) {
  QWidget window(nullptr, Qt::Window | Qt::FramelessWindowHint);
  window.setGeometry(700, 100, 400, 120);
  auto* picture = new QLabel(&window);
  picture->setGeometry(300, 10, 60, 60);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, qivtest::giveUpMs()));

  FaceMenu menu(picture);
  QMenu* main = menu.mainMenu();
  auto* caption = main->findChild<QLabel*>("QLabelLanguage");
  auto* value = main->findChild<QLabel*>("QLabelSelectedLanguage");
  auto* triangle = main->findChild<QLabel*>("QLabelTriangle");
  ASSERT_TRUE(caption && value && triangle);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "shown" : "shown again after the menu was raised");
    menu.show();
    for (QWidget* w : std::initializer_list<QWidget*>{main, caption, value, triangle})
      ASSERT_TRUE(QTest::qWaitForWindowExposed(w, qivtest::giveUpMs())) << w->objectName().toStdString();
    // The server carries out a client's requests in order: once a round
    // trip returned, it carried out every raise sent before.
    free(xcb_get_input_focus_reply(QX11Info::connection(), xcb_get_input_focus(QX11Info::connection()), nullptr));
    for (QWidget* w : std::initializer_list<QWidget*>{caption, value, triangle}) {
      EXPECT_TRUE(inTheProgramsHands(w));
      EXPECT_TRUE(stackedAbove(w, main));
    }
    main->raise();
    QCoreApplication::processEvents();
  }
  menu.closeImmediately();
}

// The language row shows its caption and the current language once each on the
// menu's grey, and no window of the menu shows as a black box.
TEST_F(DesktopLookTest, UserMenuLanguageRow) {
  Backdrop backdrop;
  QWidget window(nullptr, Qt::Window | Qt::FramelessWindowHint);
  window.setGeometry(700, 100, 400, 120);
  auto* picture = new QLabel(&window);
  picture->setGeometry(300, 10, 60, 60);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, qivtest::giveUpMs()));

  FaceMenu menu(picture);
  menu.show();
  QMenu* main = menu.mainMenu();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(main, qivtest::giveUpMs()));
  auto* caption = main->findChild<QLabel*>("QLabelLanguage");
  auto* value = main->findChild<QLabel*>("QLabelSelectedLanguage");
  ASSERT_TRUE(caption && value);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(caption, qivtest::giveUpMs()));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(value, qivtest::giveUpMs()));

  const QColor grey(68, 68, 68);
  const QRect menuRect(onScreen(main), main->size());
  const int w = value->width();
  const QRect row(menuRect.topLeft(), QSize(w, 40));
  const int captionEnd = row.left() + 8 + caption->fontMetrics().horizontalAdvance(caption->text());
  const int valueStart = row.right() - value->fontMetrics().horizontalAdvance(value->text());
  ASSERT_LT(captionEnd, valueStart);
  const QRect captionText(row.left() + 8, row.top() + 8, captionEnd - row.left() - 8, 24);
  const QRect valueText(valueStart, row.top() + 8, row.right() - valueStart, 24);
  const QRect topLeftCorner(0, 0, 240, 220);
  const QRect body(menuRect.left() + 4, row.bottom() + 1, menuRect.width() - 8, menuRect.height() - 44);
  // What the row must show: the caption label where it lies on top, the
  // value label elsewhere, and nothing of what lies beneath them.
  const QImage captionOwn = caption->grab().toImage();
  const QImage valueOwn = value->grab().toImage();
  auto rowDiffers = [&](const QImage& i) {
    int n = 0;
    for (int y = 0; y < row.height(); ++y)
      for (int x = 0; x < row.width(); ++x) {
        const QPoint p(x, y);
        const bool onCaption = caption->mask().isEmpty() || caption->mask().contains(p);
        const QRgb want = onCaption ? captionOwn.pixel(p) : valueOwn.pixel(p);
        if (!near(i.pixel(row.topLeft() + p), QColor(want), 40)) ++n;
      }
    return n;
  };

  const QImage img = settle([&](const QImage& i) {
    return marks(i, captionText, grey) > 20 && marks(i, valueText, grey) > 20 && rowDiffers(i) < 20 &&
           darkPixels(i, menuRect) == 0 && marks(i, topLeftCorner, Qt::white) == 0;
  });
  QLabel shot;
  shot.setPixmap(QPixmap::fromImage(img.copy(menuRect.adjusted(-40, -40, 40, 40))));
  shot.resize(shot.pixmap(Qt::ReturnByValue).size());
  EXPECT_TRUE(qivtest::saveScreenshot(&shot, shotName("desktop_menu")));

  EXPECT_GT(marks(img, captionText, grey), 20) << "the caption \"Language\" is not on the row";
  EXPECT_GT(marks(img, valueText, grey), 20) << "the current language is not on the row";
  EXPECT_LT(rowDiffers(img), 20) << "the row shows more than its two labels (doubled texts)";
  EXPECT_GT(marks(img, body, grey), 100) << "the menu's items are not drawn";
  EXPECT_EQ(darkPixels(img, menuRect), 0) << "black parts in the menu";
  EXPECT_EQ(marks(img, topLeftCorner, Qt::white), 0) << "a window stands at the screen's top-left corner";
  menu.closeImmediately();
}

// The guide dims the window it explains (which stays visible beneath) and its
// callouts show their box and arrow, nothing black around them.
TEST_F(DesktopLookTest, GuideDimsTheWindowBeneath) {
  Backdrop backdrop;
  QWidget covered(nullptr, Qt::Window | Qt::FramelessWindowHint);
  QPalette pal = covered.palette();
  pal.setColor(QPalette::Window, Qt::white);
  covered.setPalette(pal);
  covered.setAutoFillBackground(true);
  covered.setGeometry(200, 150, 900, 600);
  auto* target = new QPushButton(&covered);
  target->setObjectName("target");
  target->setGeometry(400, 400, 100, 40);
  target->setStyleSheet("background: rgb(0,0,255); border: none;");
  covered.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&covered, qivtest::giveUpMs()));

  QTemporaryDir dir;
  const QString manifest = dir.filePath("guide.json");
  QFile f(manifest);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(QJsonDocument(QJsonObject{{"version", 1},
                                    {"guides", QJsonArray{QJsonObject{{"width", 200},
                                                                      {"height", 100},
                                                                      {"title", "T"},
                                                                      {"content", "C"},
                                                                      {"background", "rgb(255,102,0)"},
                                                                      {"placement", 0},
                                                                      {"placementTarget", "target"}}}}})
              .toJson());
  f.close();

  auto* guide = new GuideWindow(nullptr);
  guide->show();
  guide->setGuidableWidget(&covered);
  guide->runGuide(manifest);
  ASSERT_EQ(guide->callouts().size(), 1);
  GuideWidget* callout = guide->callouts().first();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(guide, qivtest::giveUpMs()));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(callout, qivtest::giveUpMs()));

  const QColor dimWhite(153, 153, 153);
  const QColor orange(255, 102, 0);
  const QRect c(callout->pos(), callout->size());             // 200 x 100, arrow in the last 8 rows
  const QPoint inCovered(covered.x() + 50, covered.y() + 50);  // far from the callout
  const QPoint dimTarget = covered.mapToGlobal(QPoint(420, 420));
  const QPoint inBox(c.left() + 100, c.top() + 40);
  const QPoint boxCorner = c.topLeft();                          // outside the rounded corner
  const QPoint besideArrow(c.left() + 20, c.bottom() - 2);       // under the box, off the arrow
  const QPoint arrow(c.left() + 100, c.bottom() - 5);            // inside the arrow
  auto wanted = [&](const QImage& i) {
    return near(i.pixel(inCovered), dimWhite, 14) && near(i.pixel(inBox), orange, 14) &&
           near(i.pixel(boxCorner), dimWhite, 14) && near(i.pixel(besideArrow), dimWhite, 14) &&
           near(i.pixel(arrow), orange, 14) && qBlue(i.pixel(dimTarget)) > 120 && qRed(i.pixel(dimTarget)) < 30;
  };
  const QImage img = settle(wanted);
  QLabel shot;
  shot.setPixmap(QPixmap::fromImage(img.copy(QRect(covered.pos(), covered.size()))));
  shot.resize(shot.pixmap(Qt::ReturnByValue).size());
  EXPECT_TRUE(qivtest::saveScreenshot(&shot, shotName("desktop_guide")));

  auto show = [&](QPoint p) { return QColor(img.pixel(p)).name().toStdString(); };
  EXPECT_TRUE(near(img.pixel(inCovered), dimWhite, 14)) << "covered window shows as " << show(inCovered);
  EXPECT_TRUE(qBlue(img.pixel(dimTarget)) > 120 && qRed(img.pixel(dimTarget)) < 30)
      << "the control the callout points at shows as " << show(dimTarget);
  EXPECT_TRUE(near(img.pixel(inBox), orange, 14)) << "callout box shows as " << show(inBox);
  EXPECT_TRUE(near(img.pixel(arrow), orange, 14)) << "callout arrow shows as " << show(arrow);
  EXPECT_TRUE(near(img.pixel(boxCorner), dimWhite, 14)) << "outside the box's corner: " << show(boxCorner);
  EXPECT_TRUE(near(img.pixel(besideArrow), dimWhite, 14)) << "beside the arrow: " << show(besideArrow);
  delete guide;
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == "--compositor") g_compositor = true;
    else if (std::string(argv[i]) == "--wm") g_wm = true;
  qivtest::prepareQtTestEnvironment();
  setenv("QT_QPA_PLATFORM", "xcb", 1);

  // Under ctest the program runs on an X server of its own already
  // (tests/support/own-display says which); by hand it starts one.
  std::unique_ptr<Child> xserver;
  if (const char* given = std::getenv("QIV_OWN_DISPLAY"); !given || !*given) {
    const std::string display = freeDisplay();
    if (display.empty()) {
      std::fprintf(stderr, "no free display number\n");
      return 1;
    }
    xserver = std::make_unique<Child>(
        display, std::initializer_list<const char*>{"Xvfb", display.c_str(), "-screen", "0", "1920x1080x24",
                                                    "-nolisten", "tcp", "-noreset"});
    const std::string sock = "/tmp/.X11-unix/X" + display.substr(1);
    const auto deadline = std::chrono::steady_clock::now() + qivtest::giveUp(std::chrono::seconds(30));
    while (access(sock.c_str(), F_OK) != 0) {
      if (xserver->ended() || std::chrono::steady_clock::now() > deadline) {
        std::fprintf(stderr, "Xvfb did not start on %s\n", display.c_str());
        return 1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    setenv("DISPLAY", display.c_str(), 1);
  }

  std::unique_ptr<qivtest::WindowManager> wm;
  if (g_wm) {
    wm = std::make_unique<qivtest::WindowManager>();
    if (!wm->ok()) {
      std::fprintf(stderr, "openbox did not take over the display\n");
      return 1;
    }
  }
  QApplication app(argc, argv);
  QCoreApplication::setApplicationName("QIVORACamera");
  QCoreApplication::setOrganizationName("qivora");
  std::unique_ptr<Child> compositor;
  if (g_compositor) {
    compositor.reset(new Child(std::getenv("DISPLAY"), {"xcompmgr"}));
    if (!qivtest::waitUntil([] { return QX11Info::isCompositingManagerRunning(); }, 30000)) {
      std::fprintf(stderr, "xcompmgr did not take over the display\n");
      return 1;
    }
  }
  const int rc = RUN_ALL_TESTS();
  compositor.reset();
  wm.reset();
  return rc;
}
