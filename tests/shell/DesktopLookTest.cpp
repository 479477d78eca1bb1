// Frameless see-through windows (the user menu, the first-run guide) as an X11
// desktop shows them, on an X server of the test's own: run once without a
// compositing manager and once (--compositor) with xcompmgr blending windows.
// What is checked is the screen's content, read back from the server.
#include <gtest/gtest.h>

#include <QApplication>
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

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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
#include "Screenshot.h"
#include "ShellTestUtil.h"
#include "shell/FaceMenu.h"
#include "shell/GuideWidget.h"
#include "shell/GuideWindow.h"

namespace {

bool g_compositor = false;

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
    EXPECT_TRUE(QTest::qWaitForWindowExposed(this, qivtest::giveUpMs()));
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

TEST_F(DesktopLookTest, TheDesktopIsAsTheRunWants) { EXPECT_EQ(desktop_look::windowsBlend(), g_compositor); }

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
  const QRect menuRect(main->pos(), main->size());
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
  EXPECT_TRUE(qivtest::saveScreenshot(&shot, g_compositor ? "desktop_menu_composited" : "desktop_menu_plain"));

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
  EXPECT_TRUE(qivtest::saveScreenshot(&shot, g_compositor ? "desktop_guide_composited" : "desktop_guide_plain"));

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
  return rc;
}
