// Built-in pictures, style sheets and texts of the widget library, and
// screenshots of its windows in both languages.
#include <gtest/gtest.h>

#include <map>

#include <QApplication>
#include <QFile>
#include <QImageReader>
#include <QLabel>
#include <QMovie>
#include <QPushButton>
#include <QTranslator>
#include <memory>
#include <vector>

#include "QIVWidgets/Controls.h"
#include "QIVWidgets/LoadingDialog.h"
#include "QIVWidgets/MMessageBox.h"
#include "QIVWidgets/PhotoSnapshot.h"
#include "QIVWidgets/QIVChildWindow2.h"
#include "QIVWidgets/QIVMessageBox.h"
#include "QIVWidgets/QivNavigateBar.h"
#include "QIVWidgets/StatusInfoFrame.h"
#include "QIVWidgets/TitleBar.h"
#include "QIVWidgets/Util.h"
#include "QtTestEnv.h"
#include "Screenshot.h"

namespace {

TEST(ResourcesTest, EveryNamedPathOpens) {
  QStringList paths = {":/res/css/general.css",      ":/res/css/QIVChildWindow.css",
                       ":res/css/QIVChildWindow2.css", ":/res/css/QIVMessageBox.QIV.css",
                       ":/res/css/ScreenshotToolTip.css", ":/res/btns/min.png",
                       ":/res/btns/restore.png",     ":/res/btns/max.png",
                       ":/res/btns/close.png",       ":/res/imgs/close.png",
                       ":/res/btns/page_up.png",     ":/res/btns/page_down.png",
                       ":/res/imgs/qivora.png",      ":/res/imgs/qivora_login_title.png",
                       ":/res/imgs/dot_waiting.gif", ":/res/gif/loading.gif",
                       ":/res/lang/vadido_en_AM.qm", ":/res/lang/vadido_zh_CN.qm",
                       ":/res/lang/QIVWidgets_en.qm", ":/res/lang/QIVWidgets_zh.qm"};
  // Numbers 0 to 28 make 29 pictures, the same number of frames that loading.gif is checked for
  // below.
  for (int i = 0; i <= 28; ++i) paths << QString(":/res/gif/state_sequencen_%1.png").arg(i);
  for (const QString& p : paths) {
    QFile f(p);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly) && f.size() > 0) << p.toStdString();
  }
  // Strips hold three looks side by side.
  for (const char* p : {":/res/btns/min.png", ":/res/btns/restore.png", ":/res/btns/max.png", ":/res/btns/close.png",
                        ":/res/imgs/close.png"}) {
    const QPixmap pix(p);
    ASSERT_FALSE(pix.isNull()) << p;
    // Each look is a square, so a strip three looks wide is three times as wide as it is high. A
    // picture of other proportions would be cut at the wrong places.
    EXPECT_EQ(pix.width(), 3 * pix.height()) << p;
  }
  EXPECT_EQ(QPixmap(":/res/gif/state_sequencen_0.png").size(), QSize(162, 162));
}

TEST(ResourcesTest, AnimationsHaveTheirFramesAndDelays) {
  struct Row {
    const char* path;
    int frames;
  };
  for (const Row& r : {Row{":/res/imgs/dot_waiting.gif", 12}, Row{":/res/gif/loading.gif", 29}}) {
    SCOPED_TRACE(r.path);
    QImageReader reader(r.path);
    ASSERT_TRUE(reader.canRead());
    EXPECT_EQ(reader.imageCount(), r.frames);
    // QImageReader reports -1 for an animation that repeats forever, and 0 for one that plays
    // once.
    EXPECT_EQ(reader.loopCount(), -1) << "repeats without end";
    int frames = 0;
    // The bound of 100 ends the loop even if the reader never runs out of frames; the count check
    // below then fails.
    while (reader.canRead() && frames < 100) {
      ASSERT_FALSE(reader.read().isNull());
      // Asked after read(), this is the wait in milliseconds before the next frame. At 50 each,
      // the 29 frames of loading.gif take 1.45 seconds a round and the 12 of dot_waiting.gif take
      // 0.6.
      EXPECT_EQ(reader.nextImageDelay(), 50) << frames;
      ++frames;
    }
    EXPECT_EQ(frames, r.frames);
    // Counted once more through QMovie, the class that plays these files in the widgets, since it
    // reads the file on its own.
    QMovie movie(r.path);
    EXPECT_EQ(movie.frameCount(), r.frames);
  }
}

// Keeps one language's translators installed for as long as the object lives, so a test switches
// language by scope. Texts that a widget translated earlier do not change by themselves.
class Language {
 public:
  // Any value other than zh selects the English files. Both files of a language are needed, as the
  // tested contexts are spread over them.
  explicit Language(const QString& lang) {
    const QStringList files = lang == "zh" ? QStringList{":/res/lang/vadido_zh_CN.qm", ":/res/lang/QIVWidgets_zh.qm"}
                                           : QStringList{":/res/lang/vadido_en_AM.qm", ":/res/lang/QIVWidgets_en.qm"};
    for (const QString& f : files) {
      auto t = std::make_unique<QTranslator>();
      // load() stands on the left of the && so that the second file is still loaded after the
      // first has failed; ok_ then stays false.
      ok_ = t->load(f) && ok_;
      QCoreApplication::installTranslator(t.get());
      // Moving the unique_ptr leaves the translator at its address, so the pointer just installed
      // stays valid. The application does not take ownership of it.
      translators_.push_back(std::move(t));
    }
  }
  ~Language() {
    // The destructor's body runs before the members are destroyed, so each translator is taken out
    // of the application while it still exists.
    for (auto& t : translators_) QCoreApplication::removeTranslator(t.get());
  }
  bool ok() const { return ok_; }

 private:
  bool ok_ = true;
  std::vector<std::unique_ptr<QTranslator>> translators_;
};

// A key belongs to its context: CloseWindow is CloseWindow in the login title bar but Close in
// QIVChildWindow2. Looking it up under the wrong class name would give another text or the bare
// key.
TEST(ResourcesTest, KeysTranslatePerContext) {
  struct Row {
    const char* context;
    const char* key;
    const char* en;
    const char* zh;
  };
  const Row rows[] = {
      {"TitleBar", "Smart Camera", "qivora Home", "qivora 智能家"},
      {"TitleBar", "MinWindow", "MinWindow", "最小化"},
      {"LoginDlgTitleBar", "loginDlgTitle", "qivora Home", "qivora 智能家"},
      {"LoginDlgTitleBar", "CloseWindow", "CloseWindow", "关闭"},
      {"MMessageBox", "WindowClose", "CloseWindow", "关闭"},
      {"MMessageBox", "Cancel", "Cancel", "取消"},
      {"LoadingDialog", "loading_dialog_tip", "Loading,please wait...", "加载中，请稍候..."},
      {"QIVChildWindow2", "CloseWindow", "Close", "关闭"},
      {"StatusInfoFrame", "Buffering...", "Buffering...", "缓冲中..."},
      {"QIVMessageBox", "QPushButtonClose", "Close", "关闭"},
      {"QIVMessageBox", "QPushButtonOK", "OK", "确定"},
  };
  for (const char* lang : {"en", "zh"}) {
    // Lives for one round of the loop, so the English translators are gone before the Chinese ones
    // go in.
    Language l(lang);
    ASSERT_TRUE(l.ok()) << lang;
    for (const Row& r : rows) {
      EXPECT_EQ(QCoreApplication::translate(r.context, r.key),
                QString::fromUtf8(QByteArray(lang) == "en" ? r.en : r.zh))
          << lang << " " << r.context << " " << r.key;
    }
  }
  // The child window's title key stays untranslated for setTitle to replace.
  Language en("en");
  // translate() returns the key itself when no translator knows it.
  EXPECT_EQ(QCoreApplication::translate("QIVChildWindow2", "ChildWindowTitle"), "ChildWindowTitle");
}

// Applies the program's style sheet to the whole application for one scope. The destructor clears
// it, so tests that run later get unstyled widgets again.
class GlobalStyle {
 public:
  GlobalStyle() {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    app->setStyleSheet(QString());
    Util::loadCssStyle(":/res/css/general.css", app);
  }
  ~GlobalStyle() { qobject_cast<QApplication*>(QCoreApplication::instance())->setStyleSheet(QString()); }
};

// A style sheet can set sizes that override those given in code, so the sizes are read with
// general.css applied and after the widgets have been shown and polished.
TEST(ResourcesTest, GeneralCssKeepsSizesFixedInCode) {
  GlobalStyle style;
  QWidget window;
  window.resize(900, 600);
  auto* bar = new TitleBar(&window, &window);
  bar->setGeometry(0, 0, 900, 88);
  MMessageBox box(&window);
  window.show();
  box.show();
  // Lets pending layout and style events run first; sizes read before that could still be the ones
  // from construction.
  QApplication::processEvents();
  for (const char* name : {"min_btn_", "max_btn_", "close_btn_"}) {
    auto* b = bar->findChild<QPushButton*>(name);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->size(), QSize(22, 22)) << name;
  }
  EXPECT_EQ(bar->height(), 88);
  EXPECT_EQ(box.findChild<QPushButton*>("msg_ok_btn_")->height(), 45);
  EXPECT_EQ(box.findChild<QFrame*>("msg_window_")->size(), QSize(304, 180));
  EXPECT_EQ(box.findChild<QWidget*>("msg_close_btn_")->size(), QSize(25, 25));
}

// Screenshots for a person to look at, each written when the folder is set
// and drawn (not one flat colour); kept by name for the comparisons.
std::map<QString, QImage> g_shots;
// Draws the widget through grab(), which needs no screen capture. The check for a flat picture
// also runs when no folder is set, so an empty drawing fails in an ordinary run too.
QImage shoot(QWidget* w, const QString& name) {
  QApplication::processEvents();
  const QImage img = w->grab().toImage();
  if (!qEnvironmentVariableIsEmpty("QIV_SCREENSHOT_DIR")) {
    EXPECT_TRUE(qivtest::saveScreenshot(img, name)) << name.toStdString();
  }
  EXPECT_TRUE(qivtest::notUniform(img)) << name.toStdString();
  // The name ends in the language, as in tooltip_en, and that is how the last loop finds the two
  // pictures to compare.
  g_shots[name] = img;
  return img;
}

// Every group of widgets has its own block, so its windows are destroyed before the next group is
// drawn and before the language changes.
TEST(ResourcesTest, ScreenshotsInBothLanguages) {
  GlobalStyle style;
  for (const QString lang : {"en", "zh"}) {
    // Must come before the widgets are made: a text translated in a constructor uses the
    // translators installed at that moment.
    Language l(lang);
    {
      QWidget window;
      window.setObjectName("shot_host");
      // The selector names the object, so the background colours the host alone and is not
      // inherited by the widgets under test.
      window.setStyleSheet("#shot_host{background-color: #2b2b2b;}");
      window.resize(900, 560);
      auto* bar = new TitleBar(&window, &window);
      bar->setGeometry(0, 0, 900, 88);
      auto* nav = new QivNavigateBar(&window);
      nav->reset(20, false);
      nav->select(7, false);
      nav->setGeometry(200, 500, 600, 40);
      nav->setObjectName("shot_nav");
      nav->setStyleSheet("#shot_nav{background-color: #ffffff;}");
      window.show();
      shoot(bar, "titlebar_" + lang);
      shoot(nav, "navigator_" + lang);
      auto* box = new MMessageBox(&window);
      // The texts are put straight into the labels and the box opened with show(), because
      // display() would block in its own loop and the picture could not be taken.
      box->findChild<QLabel*>("msg_head_")->setText(lang == "en" ? "Log out" : "退出登录");
      // Set as a property by name, so the test needs only a QWidget pointer and not the text
      // widget's class.
      box->findChild<QWidget*>("msg_body_")->setProperty("plainText", lang == "en" ? "Do you want to log out?"
                                                                                    : "确定要退出登录吗？");
      box->show();
      shoot(&window, "messagebox_" + lang);
      // Removed before the second box is made, or it would still be visible in the next picture of
      // the same window.
      delete box;
      auto* box2 = new MMessageBox2(&window, lang == "en" ? "Got it" : "知道了");
      box2->findChild<QLabel*>("msg_body2_")->setText(
          lang == "en" ? "Please read and accept the <a href=\"https://example.invalid/\">agreement</a>."
                       : "请阅读并同意<a href=\"https://example.invalid/\">用户协议</a>。");
      box2->show();
      shoot(&window, "messagebox2_" + lang);
    }
    {
      QDialog dialog;
      dialog.setWindowFlags(Qt::FramelessWindowHint | Qt::Dialog);
      dialog.resize(480, 200);
      auto* bar = new LoginDlgTitleBar(&dialog, &dialog);
      bar->setGeometry(0, 0, 480, 48);
      dialog.show();
      shoot(bar, "login_titlebar_" + lang);
    }
    {
      QIVMessageBox box;
      box.setTitle(lang == "en" ? "Notice" : "提示");
      box.setText(lang == "en" ? "The folder cannot be opened." : "无法打开该文件夹。");
      // Plain show() again, as showMessage() would wait for an answer.
      box.show();
      shoot(&box, "qivmessagebox_" + lang);
    }
    {
      QWidget host;
      host.setObjectName("shot_host");
      host.setStyleSheet("#shot_host{background-color: #ffffff;}");
      host.resize(250, 250);
      auto* dialog = new LoadingDialog(&host);
      dialog->setCanCancel(true);
      dialog->setVisibleCancel(true);
      dialog->setTipsTextStyle("QLabel{font-size: 15px;color: #333333;}");
      host.show();
      dialog->show();
      shoot(dialog, "loading_dialog_" + lang);
    }
    {
      QWidget video;
      video.setObjectName("shot_video");
      video.setStyleSheet("#shot_video{background-color: #101010;}");
      video.resize(400, 240);
      auto* frame = new StatusInfoFrame(&video);
      frame->setGeometry(0, 0, 400, 240);
      video.show();
      frame->showMotion();
      // Taken from the whole host and not the frame, so this picture and the next have the same
      // size and can be compared.
      const QImage buffering = shoot(&video, "status_buffering_" + lang);
      frame->showText(lang == "en" ? "Device offline" : "设备离线");
      const QImage text = shoot(&video, "status_text_" + lang);
      EXPECT_TRUE(qivtest::differIn(buffering, text)) << "the text did not replace the buffering picture";
    }
    {
      QIVChildWindow2 window(nullptr, 50);
      window.setTitle(lang == "en" ? "Settings" : "设置");
      window.getLabelTitle()->setAlignment(Qt::AlignCenter);
      window.show();
      shoot(&window, "child_window2_" + lang);
    }
    {
      QIVCalendarWidget calendar;
      calendar.resize(320, 240);
      // A fixed date keeps the picture from changing with the day of the run. The 14th is also one
      // of the dates handed over below, so a selected day that is in that list gets drawn as well.
      calendar.setSelectedDate(QDate(2026, 3, 14));
      calendar.InitMonthDate({QDate(2026, 3, 3), QDate(2026, 3, 14), QDate(2026, 3, 21)});
      calendar.show();
      shoot(&calendar, "calendar_" + lang);
    }
    {
      QIVToolTip tip;
      tip.m_titleLabel->setText(lang == "en" ? "Zoom" : "缩放");
      tip.m_contentLabel->setText(lang == "en" ? "Scroll over the picture to zoom in and out."
                                               : "在画面上滚动鼠标滚轮即可放大或缩小。");
      tip.show();
      shoot(&tip, "tooltip_" + lang);
    }
  }
  // Where the texts are the language's own, the two pictures differ.
  for (const char* name : {"messagebox_", "messagebox2_", "qivmessagebox_", "status_text_", "child_window2_", "tooltip_"})
    EXPECT_TRUE(qivtest::differIn(g_shots[QString(name) + "en"], g_shots[QString(name) + "zh"])) << name;
}

}  // namespace
