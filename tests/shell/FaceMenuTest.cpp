// The user menu with the real translation files.
#include <gtest/gtest.h>

#include <QAction>
#include <QActionGroup>
#include <QElapsedTimer>
#include <QEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QTest>

#include "QtTestEnv.h"
#include "Screenshot.h"
#include "ShellTestUtil.h"
#include "core/LanguagePack.h"
#include "shell/FaceMenu.h"

namespace {

// Finds a language's action by its displayed text, which must match exactly. Returns null when no
// action matches, and the tests call through the result without checking it.
QAction* languageAction(FaceMenu& m, const QString& name) {
  for (QAction* a : m.languageGroup()->actions())
    if (a->text() == name) return a;
  return nullptr;
}

class FaceMenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Language 1 is English: the first test finds that action checked. Chinese is 0 in the saved
    // config.
    shelltest::useLanguage(1);
    window.resize(400, 120);
    picture = new QLabel(&window);
    picture->setGeometry(300, 10, 60, 60);
    window.show();
    // Global positions and grabs depend on the window being on screen. A failed ASSERT in SetUp()
    // makes gtest skip the test body.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, qivtest::giveUpMs()));
  }
  void send(QObject* to, QEvent::Type type) {
    QEvent e(type);
    QCoreApplication::sendEvent(to, &e);
  }
  // The position is in the main menu's own coordinates and the global one is derived from it, so
  // both agree. The event is delivered directly; the real pointer does not move.
  void moveOver(FaceMenu& m, QPoint at) {
    QMouseEvent e(QEvent::MouseMove, at, m.mainMenu()->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(m.mainMenu(), &e);
  }
  QLabel* label(FaceMenu& m, const char* name) { return m.mainMenu()->findChild<QLabel*>(name); }
  // The menu as shown, with the row under the pointer (the language row,
  // the first) highlighted: its caption in the highlight blue.
  QImage screenshot(FaceMenu& m, const QString& name) {
    QLabel view;
    view.setPixmap(shelltest::compose({m.mainMenu(), label(m, "QLabelLanguage"), label(m, "QLabelSelectedLanguage"),
                                       m.languageMenu(), label(m, "QLabelTriangle")}));
    view.resize(view.pixmap(Qt::ReturnByValue).size());
    EXPECT_TRUE(qivtest::saveScreenshot(&view, name));
    // The result is the menu alone, not the composed picture saved above, so callers can compare
    // the menu's own texts between languages.
    const QImage menu = m.mainMenu()->grab().toImage();
    EXPECT_TRUE(qivtest::notUniform(menu)) << name.toStdString();
    QLabel* caption = label(m, "QLabelLanguage");
    EXPECT_TRUE(caption && caption->isVisible()) << name.toStdString();
    if (caption) {
      EXPECT_TRUE(qivtest::hasColour(caption->grab().toImage(), QRect(), QColor("#4A70A5"), 30))
          << name.toStdString() << ": the row under the pointer is not highlighted";
    }
    return menu;
  }

  // The window owns the picture. A test's local FaceMenu is destroyed before these fixture
  // members, so its picture outlives it.
  QWidget window;
  QLabel* picture = nullptr;
};

TEST_F(FaceMenuTest, SwitchesTheLanguageAtOnceAndKeepsIt) {
  FaceMenu m(picture);
  m.show();
  EXPECT_EQ(m.actionManageFiles()->text(), "Manage Files");
  EXPECT_EQ(m.actionAbout()->text(), "About");
  EXPECT_EQ(m.actionLogout()->text(), "Logout");
  // Both getters return null in this setup, so code that uses them has to check first.
  EXPECT_EQ(m.actionManageDevices(), nullptr);
  EXPECT_EQ(m.actionManageGeneral(), nullptr);
  // The row's text holds caption and choice together; the two labels checked next show the same
  // parts separately.
  EXPECT_EQ(m.languageRow()->text(), "Language   English >");
  EXPECT_EQ(label(m, "QLabelSelectedLanguage")->text(), "English >");
  EXPECT_EQ(label(m, "QLabelLanguage")->text(), "Language");
  ASSERT_EQ(m.languageGroup()->actions().size(), 2);
  EXPECT_TRUE(languageAction(m, "English")->isChecked());
  // screenshot() expects the highlighted language row, so the pointer has to be moved there first.
  moveOver(m, QPoint(10, 10));
  const QImage english = screenshot(m, "menu_en");

  const QString chinese = QString::fromUtf8("中文");
  languageAction(m, chinese)->trigger();
  // The new texts are checked only after this explicit call.
  m.retranslateUi();
  EXPECT_EQ(m.actionManageFiles()->text(), QString::fromUtf8("文件管理"));
  EXPECT_EQ(m.actionAbout()->text(), QString::fromUtf8("关于"));
  EXPECT_EQ(m.actionLogout()->text(), QString::fromUtf8("退出登录"));
  EXPECT_EQ(m.languageRow()->text(), QString::fromUtf8("语言   中文 >"));
  EXPECT_EQ(label(m, "QLabelSelectedLanguage")->text(), QString::fromUtf8("中文 >"));
  EXPECT_EQ(ClientContext::currentLanguagePack()->id, LANG_CHINESE);
  // The default of -1 tells a missing or non-numeric entry from Chinese, whose saved value is 0.
  EXPECT_EQ(shelltest::savedConfig().value("language").toInt(-1), 0);
  moveOver(m, QPoint(10, 10));
  const QImage chineseMenu = screenshot(m, "menu_zh");
  EXPECT_TRUE(qivtest::differIn(english, chineseMenu)) << "the menu's texts are the same in both languages";

  // The same language again: saved again, nothing changes.
  QFile::remove(QivAppFS::getUserDataDir() + "/config.json");
  // The config file was just removed, so the 0 read below can only come from a new save by this
  // trigger.
  languageAction(m, chinese)->trigger();
  m.retranslateUi();
  EXPECT_EQ(m.actionManageFiles()->text(), QString::fromUtf8("文件管理"));
  EXPECT_EQ(m.languageRow()->text(), QString::fromUtf8("语言   中文 >"));
  EXPECT_EQ(shelltest::savedConfig().value("language").toInt(-1), 0);

  // As after a restart.
  ClientContext::resetForTest();
  ClientContext::initialize();
  EXPECT_EQ(ClientContext::currentLanguagePack()->id, LANG_CHINESE);
}

TEST_F(FaceMenuTest, HoveringTheLanguageRowOpensItsMenu) {
  FaceMenu m(picture);
  m.show();
  EXPECT_FALSE(m.languageMenu()->isVisible());
  moveOver(m, QPoint(10, 10));
  EXPECT_TRUE(m.languageMenu()->isVisible());
  EXPECT_TRUE(m.languageRow()->isChecked());
  EXPECT_TRUE(label(m, "QLabelLanguage")->styleSheet().contains("#4A70A5"));
  EXPECT_TRUE(label(m, "QLabelSelectedLanguage")->styleSheet().contains("#4A70A5"));
  // This point is off the language row, so the row is unchecked and both labels lose the highlight
  // colour.
  moveOver(m, QPoint(10, 100));
  EXPECT_FALSE(m.languageRow()->isChecked());
  EXPECT_FALSE(label(m, "QLabelLanguage")->styleSheet().contains("#4A70A5"));
  EXPECT_TRUE(m.languageMenu()->isVisible());  // stays until the menu closes
}

TEST_F(FaceMenuTest, ClosesOnlyWhenThePointerStaysAway) {
  FaceMenu m(picture);
  m.show();
  // Leaving the picture, then reaching the menu in time.
  m.close();
  // Entering the menu cancels the close that close() has set going. The wait that follows is
  // longer than the 150 ms minimum checked below, which gives a close still pending time to fire.
  send(m.mainMenu(), QEvent::Enter);
  QTest::qWait(350);
  EXPECT_TRUE(m.mainMenu()->isVisible());
  EXPECT_FALSE(m.closePending());

  // Leaving the menu for good (the clock starts before the leave that
  // starts the close's timer).
  QElapsedTimer t;
  t.start();
  send(m.mainMenu(), QEvent::Leave);
  EXPECT_TRUE(m.closePending());
  send(m.languageMenu(), QEvent::Leave);  // no second timer
  ASSERT_TRUE(qivtest::waitUntil([&] { return !m.mainMenu()->isVisible(); }, 2000));
  // Only the lower bound is tight. A slow machine can lengthen the delay, so the wait above allows
  // up to 2000 ms.
  EXPECT_GE(t.elapsed(), 150);
  EXPECT_FALSE(m.isVisible());
  EXPECT_FALSE(label(m, "QLabelTriangle")->isVisible());

  m.show();
  EXPECT_TRUE(m.mainMenu()->isVisible());
  // Unlike the timed close, this hides the menu and its labels at once but leaves the FaceMenu
  // itself visible. The next show() therefore has to bring them back although the widget never
  // closed.
  m.closeImmediately();
  EXPECT_FALSE(m.mainMenu()->isVisible());
  EXPECT_FALSE(label(m, "QLabelLanguage")->isVisible());
  EXPECT_TRUE(m.isVisible());  // the invisible widget stays open
  m.show();
  EXPECT_TRUE(m.mainMenu()->isVisible());
  EXPECT_TRUE(label(m, "QLabelSelectedLanguage")->isVisible());
  EXPECT_TRUE(label(m, "QLabelTriangle")->isVisible());
}

TEST_F(FaceMenuTest, ShowPlacesTheWindowsUnderThePicture) {
  FaceMenu m(picture);
  m.show();
  // The picture's last column is 59, less half its width 30, so cx is 29. In picture coordinates
  // the menu is then expected at (-71, 89) and the triangle at (59, 84), five pixels above the
  // menu's top.
  const int cx = (60 - 1) - 60 / 2;
  EXPECT_EQ(m.mainMenu()->pos(), picture->mapToGlobal(QPoint(cx - 100, 60 - 1 + 30)));
  EXPECT_EQ(label(m, "QLabelLanguage")->pos(), m.mainMenu()->pos());
  EXPECT_EQ(label(m, "QLabelTriangle")->pos(), picture->mapToGlobal(QPoint(cx + 30, 60 - 1 + 25)));
  EXPECT_FALSE(label(m, "QLabelTriangle")->pixmap(Qt::ReturnByValue).isNull());
}

}  // namespace
