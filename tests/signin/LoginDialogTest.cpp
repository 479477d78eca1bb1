// The sign-in dialog offscreen, driven by object name, with the real worker
// on its thread and the emulated vendor gateway.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QFile>
#include <QSet>
#include <QJsonObject>
#include <QJsonDocument>
#include <QJsonArray>
#include <QCollator>
#include <algorithm>
#include <QPushButton>
#include <QQuickItem>
#include <QQuickWidget>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTimer>
#include <QTest>
#include <QValidator>

#include <memory>

#include "QIVWidgets/LoadingDialog.h"
#include "QIVWidgets/MMessageBox2.h"
#include "QIVWidgets/Util.h"
#include "QtTestEnv.h"
#include "Screenshot.h"
#include "SigninTestSupport.h"
#include "core/ClientContext.h"
#include "signin/LoginText.h"
#include "signin/LoginWorker.h"
#include "signin/SigninTunables.h"
#include "signin/frmQivLoginDlg.h"

namespace {

using signintest::Env;

// Finds a descendant by type and object name. A missing one is recorded as a failure and null is
// returned. EXPECT is used because GoogleTest's ASSERT macros work only in functions that return
// void.
template <class T>
T* child(QObject* root, const char* name) {
  T* w = root->findChild<T*>(name);
  EXPECT_NE(w, nullptr) << name;
  return w;
}

// Counts how often a widget is hidden.
class HideCounter : public QObject {
 public:
  int hides = 0;
  // Returning false lets the event go on to the watched widget, so counting does not change how it
  // behaves.
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Hide) ++hides;
    return false;
  }
};

// The emulated gateway is shared by the suite, while each test opens its own dialog through
// open(). Widgets are reached by object name, so renaming one in the dialog breaks these tests at
// run time, not at compile time.
class LoginDialogTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { env_ = new Env; }
  static void TearDownTestSuite() {
    delete env_;
    env_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(env_->ok()) << env_->error();
    // With an hour between ticks the dialog's own timer stays out of the way, and the countdown
    // test can call updateCount() an exact number of times.
    frmQivLoginDlg::setCountdownIntervalMs(3600 * 1000);  // the test ticks by hand
    LoginWorker::setRequestTimeoutMs(30000);
  }
  void TearDown() override {
    // The dialog goes first, while the gateway still behaves as the test scripted it. Then the
    // three overrides are set to null, so that a refusal or a hang does not reach the next test.
    dlg_.reset();
    env_->script({{"region", QJsonValue()}, {"login_pwd", QJsonValue()}, {"send_mobile", QJsonValue()}});
  }
  // Language and style sheet are set before the dialog is built. Calling this while a dialog is
  // still open builds the new one before the old one is destroyed, so a test that wants only one
  // at a time resets dlg_ first.
  void open(const QString& language) {
    env_->useLanguage(language);
    Util::loadCssStyle(":/res/css/general.css", qApp);
    dlg_ = std::make_unique<frmQivLoginDlg>(nullptr);
    // show() rather than exec(), so that the test keeps control and can watch result() for the
    // outcome.
    dlg_->show();
    // From here on requests() starts afresh, which is why a test that opens two dialogs can count
    // each one's requests separately.
    env_->mark();
  }
  QStackedWidget* pages() { return child<QStackedWidget>(dlg_.get(), "stackedWidget"); }
  QLabel* message() { return child<QLabel>(dlg_.get(), "lbl_login_message"); }
  void tick() { child<QRadioButton>(dlg_.get(), "radioBtnRead")->click(); }
  void typePassword(const QString& user, const QString& password) {
    child<QLineEdit>(dlg_.get(), "edtUser")->setText(user);
    child<QLineEdit>(dlg_.get(), "edtPassword")->setText(password);
  }
  // Needs both conditions, as a label may be visible while still empty or keep a text while
  // hidden.
  bool waitForMessage() {
    return qivtest::waitUntil([&] { return message()->isVisible() && !message()->text().isEmpty(); }, 20000);
  }
  // Null if the QML did not load, so callers assert it before use.
  QQuickItem* listRoot() { return child<QQuickWidget>(dlg_.get(), "quickWidget")->rootObject(); }
  // The dialog's picture, with each named widget drawn in it (not one flat colour).
  QImage shot(const QString& name, std::initializer_list<const char*> shown) {
    const QImage img = qivtest::shoot(dlg_.get(), name);
    for (const char* w : shown) {
      QWidget* widget = dlg_->findChild<QWidget*>(w);
      EXPECT_TRUE(widget && widget->isVisible()) << name.toStdString() << ": " << w;
      // The EXPECT above does not stop the function, so a missing widget must be passed over here.
      if (widget) {
        EXPECT_TRUE(qivtest::notUniform(img, qivtest::areaOf(dlg_.get(), widget, img)))
            << name.toStdString() << ": " << w;
      }
    }
    return img;
  }

  static Env* env_;
  std::unique_ptr<frmQivLoginDlg> dlg_;
};

Env* LoginDialogTest::env_ = nullptr;

}  // namespace

TEST_F(LoginDialogTest, PasswordSignInAccepts) {
  open("en");
  EXPECT_EQ(dlg_->size(), QSize(1280, 800));
  EXPECT_TRUE(dlg_->windowFlags() & Qt::FramelessWindowHint);
  shot("signin_password_en", {"edtUser", "edtPassword", "btn_login"});
  typePassword("a+b@x.test", "pw-us-secret");
  tick();
  child<QPushButton>(dlg_.get(), "btn_login")->click();
  // The answer reaches the dialog through the event loop, which waitUntil() keeps turning.
  ASSERT_TRUE(qivtest::waitUntil([&] { return dlg_->result() == QDialog::Accepted; }, 20000));
  // The waiting dialog still exists after success; what matters is that it is hidden.
  auto* loading = dlg_->findChild<LoadingDialog*>();
  ASSERT_NE(loading, nullptr);
  EXPECT_FALSE(loading->isVisible());
}

// The three requests show the order: the login in China, the lookup of the overseas region, then
// the login there. The waiting dialog has to stay up across all of them, which the hide counter
// proves.
TEST_F(LoginDialogTest, ChineseUiRetriesOnceOverseasWithTheWaitingDialogUp) {
  open("zh");
  shot("signin_password_zh", {"edtUser", "edtPassword", "btn_login"});
  // Only in the overseas region: China refuses with 20007, the retry signs in.
  typePassword("2025550100", "pw-us-secret");
  tick();
  child<QPushButton>(dlg_.get(), "btn_login")->click();
  auto* loading = dlg_->findChild<LoadingDialog*>();
  ASSERT_NE(loading, nullptr);
  HideCounter hides;
  // Installed before the wait turns the event loop, so a hide brought about by an answer cannot
  // slip past.
  loading->installEventFilter(&hides);
  ASSERT_TRUE(qivtest::waitUntil([&] { return dlg_->result() == QDialog::Accepted; }, 20000));
  const QList<QJsonObject> reqs = env_->requests();
  ASSERT_EQ(reqs.size(), 3);
  EXPECT_EQ(reqs[0].value("path").toString(), "/cn/oauth/enter/v3/login/pwd");
  EXPECT_EQ(reqs[1].value("path").toString(), "/api/app_init/region/new");
  EXPECT_EQ(reqs[2].value("path").toString(), "/us/oauth/enter/v3/login/pwd");
  EXPECT_EQ(hides.hides, 1);  // hidden once, at the end, not between the two
  // The counter is local, while the dialog lives on until TearDown(), so it is taken off before it
  // goes out of scope.
  loading->removeEventFilter(&hides);
}

// The script makes every password login fail with 20007, the code that sets off the retry. In
// Chinese the second 20007 must end the matter at three requests; in English the first one does,
// after a lookup and a single login.
TEST_F(LoginDialogTest, SecondRefusalShowsTheFailureAndEnglishNeverRetries) {
  ASSERT_TRUE(env_->script({{"login_pwd", QJsonObject{{"code", 20007}}}}));
  open("zh");
  typePassword("2025550100", "pw-us-secret");
  tick();
  child<QPushButton>(dlg_.get(), "btn_login")->click();
  ASSERT_TRUE(waitForMessage());
  EXPECT_EQ(message()->text(), QString::fromUtf8("登录失败:用户不存在"));
  EXPECT_EQ(env_->requests().size(), 3);  // China, region lookup, overseas
  EXPECT_NE(dlg_->result(), QDialog::Accepted);
  const QImage failureZh = shot("signin_failure_zh", {"btn_login"});
  // A plain rectangle, so it outlives the dialog it was measured in. It is used again for the
  // English picture, where the message sits in the same place.
  const QRect messageArea = qivtest::areaOf(dlg_.get(), message(), failureZh);
  EXPECT_TRUE(qivtest::notUniform(failureZh, messageArea)) << "no message";

  // The Chinese dialog is gone before the English one is built, so the lookups by name and the
  // request count concern the new one alone.
  dlg_.reset();
  open("en");
  typePassword("2025550100", "pw-us-secret");
  tick();
  child<QPushButton>(dlg_.get(), "btn_login")->click();
  ASSERT_TRUE(waitForMessage());
  EXPECT_EQ(message()->text(), "Login failed:user not exists");
  const QList<QJsonObject> reqs = env_->requests();
  ASSERT_EQ(reqs.size(), 2);  // overseas lookup and one login, no retry
  EXPECT_EQ(reqs[1].value("path").toString(), "/us/oauth/enter/v3/login/pwd");
  const QImage failureEn = shot("signin_failure_en", {"btn_login"});
  EXPECT_TRUE(qivtest::notUniform(failureEn, messageArea)) << "no message";
  // Comparing the two pictures shows that the translated text was really drawn, which checking
  // text() alone would not.
  EXPECT_TRUE(qivtest::differIn(failureZh, failureEn, messageArea)) << "the message is the same in both languages";
}

TEST_F(LoginDialogTest, CodeRequestMasksTheNumberAndCountsDown) {
  open("en");
  child<QLineEdit>(dlg_.get(), "edtUser")->setText("2025550100");
  child<QPushButton>(dlg_.get(), "btn_LoginViaSMS")->click();
  EXPECT_EQ(pages()->currentIndex(), 1);
  // The number typed on the password page is carried over to the code page.
  EXPECT_EQ(child<QLineEdit>(dlg_.get(), "edtUser_2")->text(), "2025550100");
  child<QRadioButton>(dlg_.get(), "radioBtnRead_2")->click();
  EXPECT_TRUE(child<QRadioButton>(dlg_.get(), "radioBtnRead")->isChecked());  // the two always agree
  child<QPushButton>(dlg_.get(), "btn_LoginViaSMSNext")->click();
  ASSERT_TRUE(qivtest::waitUntil([&] { return pages()->currentIndex() == 2; }, 20000));
  // The first three digits stay, the next four become stars and the rest follows: 202, then 5550
  // masked, then 100.
  EXPECT_EQ(child<QLabel>(dlg_.get(), "lbl_SendSMSTips")->text(), "Verification code has been sent to 202****100");
  shot("signin_code_en", {"lbl_SendSMSTips", "btn_SendAgain", "edtVerificationCode"});

  auto* again = child<QPushButton>(dlg_.get(), "btn_SendAgain");
  // updateCount() is called by its name through Qt's meta-object system, so renaming it is not
  // noticed by the compiler. The call runs at once, as the dialog lives in this thread.
  const auto count = [&] { QMetaObject::invokeMethod(dlg_.get(), "updateCount"); };
  ASSERT_NE(dlg_->findChild<QTimer*>("signin_countdown_timer_"), nullptr);
  // The first tick shows the full 60, not 59, so after tick k the button reads 61 - k.
  count();
  EXPECT_EQ(again->text(), "Send again(60)");
  // The help page pauses the countdown.
  child<QPushButton>(dlg_.get(), "btn_FailedReceiveVerCode")->click();
  EXPECT_EQ(pages()->currentIndex(), 4);
  // This tick falls while the help page is open and must not count: the next one shows 59, not 58.
  count();
  child<QPushButton>(dlg_.get(), "btn_Gotit")->click();
  count();
  EXPECT_EQ(again->text(), "Send again(59)");
  // From 59, 57 more ticks lead to 2. One tick more is the sixtieth, and it ends the countdown
  // instead of showing 1.
  for (int i = 0; i < 57; ++i) count();
  EXPECT_EQ(again->text(), "Send again(2)");
  EXPECT_NE(dlg_->findChild<QTimer*>("signin_countdown_timer_"), nullptr);
  count();  // the sixtieth second ends the countdown
  EXPECT_EQ(dlg_->findChild<QTimer*>("signin_countdown_timer_"), nullptr);
  EXPECT_EQ(again->text(), "Send again");
  EXPECT_TRUE(again->styleSheet().contains("#205BA9"));

  // A later countdown lasts 120.
  again->click();
  // The timer was gone, so its return shows that the second request for a code was answered and a
  // new countdown began.
  ASSERT_TRUE(qivtest::waitUntil([&] { return dlg_->findChild<QTimer*>("signin_countdown_timer_") != nullptr; }, 20000));
  count();
  EXPECT_EQ(again->text(), "Send again(120)");

  // The code itself signs in.
  child<QLineEdit>(dlg_.get(), "edtVerificationCode")->setText("654321");
  child<QPushButton>(dlg_.get(), "btn_loginVerificationCode")->click();
  ASSERT_TRUE(qivtest::waitUntil([&] { return dlg_->result() == QDialog::Accepted; }, 20000));
  // Signing in with the code uses a different path from the password login.
  EXPECT_EQ(env_->requests().last().value("path").toString(), "/us/oauth/enter/v2/login/mobile");
}

TEST_F(LoginDialogTest, UntickedAgreementShowsTheBoxAndSendsNothing) {
  open("en");
  typePassword("a+b@x.test", "pw-us-secret");
  bool sawBox = false;
  // The click on the sign-in button does not return until the notice is answered, so the answer
  // has to come from a timer that fires while the click is still under way.
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    for (auto* box : dlg_->findChildren<MMessageBox2*>()) {
      // Boxes that exist but are not on screen are passed over, as pressing their button would
      // answer nothing.
      if (!box->isVisible()) continue;
      sawBox = true;
      EXPECT_TRUE(box->findChild<QLabel*>("msg_body2_")->text().contains("Please read and agree first"));
      const QImage img = shot("signin_agreement_en", {"btn_login"});
      EXPECT_TRUE(qivtest::notUniform(img, qivtest::areaOf(dlg_.get(), box, img))) << "the box is not seen";
      box->findChild<QPushButton*>("msg_ok_btn2_")->click();
    }
  });
  poll.start(20);
  child<QPushButton>(dlg_.get(), "btn_login")->click();  // returns once the box is answered
  poll.stop();
  // The checks on the box sit inside the timer's function, so without this the test would pass if
  // no box had appeared.
  EXPECT_TRUE(sawBox);
  // Gives a request sent by mistake time to reach the gateway before the log is read.
  QTest::qWait(200);
  EXPECT_TRUE(env_->requests().isEmpty());
  // The waiting dialog is created only when a sign-in starts, so finding none shows that it
  // stopped before that.
  EXPECT_EQ(dlg_->findChild<LoadingDialog*>(), nullptr);
}

// The notice dims the whole dialog behind its panel.
TEST_F(LoginDialogTest, TheAgreementNoticeDimsTheDialogBehindIt) {
  open("en");
  typePassword("a+b@x.test", "pw-us-secret");
  // With the dialog 800 pixels high this is the point (12, 788).
  const QPoint spot(12, dlg_->height() - 12);  // a corner, far from the notice's panel
  const QColor before = dlg_->grab().toImage().pixelColor(spot);
  QColor during;
  bool sawBox = false;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    for (auto* box : dlg_->findChildren<MMessageBox2*>()) {
      if (!box->isVisible()) continue;
      sawBox = true;
      // The box covers the whole dialog, not just its panel; that is how it can dim everything
      // behind it.
      EXPECT_EQ(box->geometry(), dlg_->rect());
      during = dlg_->grab().toImage().pixelColor(spot);
      box->findChild<QPushButton*>("msg_ok_btn2_")->click();
    }
  });
  poll.start(20);
  child<QPushButton>(dlg_.get(), "btn_login")->click();  // returns once the box is answered
  poll.stop();
  // Fatal, because "during" holds no valid colour unless the box was seen.
  ASSERT_TRUE(sawBox);
  // Lightness runs from 0 to 255, and a drop of more than 25 is asked for, so that a small
  // difference in drawing does not count as dimming.
  EXPECT_LT(during.lightness(), before.lightness() - 25)
      << before.name().toStdString() << " stays " << during.name().toStdString();
}

// The account field's hint is paler than what the user types, as in the
// other fields.
TEST_F(LoginDialogTest, TheAccountHintIsPalerThanTypedText) {
  open("en");
  auto* user = child<QLineEdit>(dlg_.get(), "edtUser");
  // Pixels darker than the grey of a half-strength hint.
  auto darkPixels = [](QWidget* w) {
    const QImage img = w->grab().toImage();
    int n = 0;
    // The outermost rows and columns are left out, so that the field's edge is not counted as
    // text.
    for (int y = 2; y < img.height() - 3; ++y)
      for (int x = 2; x < img.width() - 2; ++x) n += img.pixelColor(x, y).lightness() < 90 ? 1 : 0;
    return n;
  };
  user->clearFocus();  // no cursor in the picture
  user->clear();
  ASSERT_FALSE(user->placeholderText().isEmpty());
  const int hint = darkPixels(user);
  // The hint's own words are typed in, so both pictures hold the same letters and differ only in
  // how dark they are.
  user->setText(user->placeholderText());
  const int typed = darkPixels(user);
  // Makes sure there is enough dark text for the ratio to mean something. With 200 dark pixels
  // typed, the hint may have at most 19.
  EXPECT_GT(typed, 50);
  EXPECT_LT(hint, typed / 10) << "hint " << hint << ", the same text typed " << typed;
}

// Both country lists hold the same 249 countries; the English one in the
// order of English collation (accented names among their letter's), the
// Chinese one by pinyin.
TEST(CountryListTest, EveryCountryInCollationOrder) {
  auto load = [](const char* path) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path;
    // A file that cannot be read or parsed gives an empty array, which the size checks below
    // catch.
    return QJsonDocument::fromJson(f.readAll()).array();
  };
  const QJsonArray en = load(":/res/assets/en-us.json");
  const QJsonArray zh = load(":/res/assets/zh-cn.json");
  ASSERT_EQ(en.size(), 249);
  ASSERT_EQ(zh.size(), 249);
  QSet<QString> enIds, zhIds;
  for (const QJsonValue& v : en) enIds << v.toObject().value("domainAbbreviation").toString();
  for (const QJsonValue& v : zh) zhIds << v.toObject().value("domainAbbreviation").toString();
  // A set drops duplicates, so 249 entries here mean that no country is listed twice.
  EXPECT_EQ(enIds.size(), 249);
  EXPECT_EQ(enIds, zhIds);
  QCollator english(QLocale(QLocale::English, QLocale::UnitedStates));
  for (int i = 1; i < en.size(); ++i) {
    const QString a = en[i - 1].toObject().value("areaName").toString();
    const QString b = en[i].toObject().value("areaName").toString();
    // Compared with the collator and not with QString's own operators, which go by character code
    // and would put accented initials after Z. Equal names are allowed.
    EXPECT_LE(english.compare(a, b), 0) << a.toStdString() << " before " << b.toStdString();
  }
  EXPECT_EQ(en.last().toObject().value("areaName").toString(), "Zimbabwe");
  for (int i = 1; i < zh.size(); ++i)
    EXPECT_LE(zh[i - 1].toObject().value("pinyin").toString(), zh[i].toObject().value("pinyin").toString()) << i;
}

TEST_F(LoginDialogTest, AMessageStaysItsFullTimeAfterAnEarlierOne) {
  open("en");
  // Ticked once; the agreement stays ticked for the second attempt.
  tick();
  typePassword("a+b@x.test", "wrong");
  child<QPushButton>(dlg_.get(), "btn_login")->click();
  ASSERT_TRUE(waitForMessage());
  const QString first = message()->text();
  QElapsedTimer since_first;
  since_first.start();
  // Puts about a second between the two messages, so that a timer left over from the first would
  // hide the second clearly too early.
  qivtest::holdFor(qivtest::quietFor(1000));
  typePassword("nobody@x.test", "wrong");
  // Started before the click: the second message's time starts when it is
  // shown, before the wait below sees it.
  QElapsedTimer since_second;
  since_second.start();
  child<QPushButton>(dlg_.get(), "btn_login")->click();
  // Waits for a different text, since the first message may still be up. This relies on a wrong
  // password and an unknown account giving different messages.
  ASSERT_TRUE(qivtest::waitUntil([&] { return message()->isVisible() && message()->text() != first; }, 20000));
  // The first message's time runs out: the second one stays up.
  qivtest::holdFor(qivtest::quietFor(
      static_cast<int>(qMax<qint64>(0, SigninTunables::kMessageShowMs + 300 - since_first.elapsed()))));
  // By now the first message's time has passed by 300 ms, counted from when it was seen.
  EXPECT_TRUE(message()->isVisible());
  ASSERT_TRUE(qivtest::waitUntil([&] { return !message()->isVisible(); }, SigninTunables::kMessageShowMs + 2000));
  // A coarse timer may end up to 5 % early; the first message's timer would
  // have hidden it a second earlier still.
  EXPECT_GE(since_second.elapsed(), SigninTunables::kMessageShowMs - 400);
}

TEST_F(LoginDialogTest, EscapeRejects) {
  open("en");
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  // Sent straight to the dialog, so the test does not depend on which widget has the focus.
  QCoreApplication::sendEvent(dlg_.get(), &press);
  EXPECT_EQ(dlg_->result(), QDialog::Rejected);
  // Rejected is also the result a QDialog starts with, so being hidden is what shows that the key
  // closed it.
  EXPECT_FALSE(dlg_->isVisible());
}

TEST_F(LoginDialogTest, DeletingDuringAnUnansweredRequestReturnsPromptly) {
  // The gateway takes the password login but leaves it unanswered.
  ASSERT_TRUE(env_->script({{"login_pwd", QJsonObject{{"hang", true}}}}));
  // The request's own time-out far past the give-up time: a deletion that
  // waits for the answer shows, however loaded the machine.
  const int timeout = LoginWorker::requestTimeoutMs();
  LoginWorker::setRequestTimeoutMs(3 * qivtest::giveUpMs());
  open("en");
  typePassword("a+b@x.test", "pw-us-secret");
  tick();
  child<QPushButton>(dlg_.get(), "btn_login")->click();
  // The first request is the region lookup, the second the login. Once both are logged the worker
  // is waiting for an answer that does not come.
  ASSERT_TRUE(qivtest::waitUntil([&] { return env_->requests().size() == 2; }, 20000));
  QElapsedTimer clock;
  clock.start();
  // Destroying the dialog must also end its worker, without sitting out the request.
  dlg_.reset();
  EXPECT_LT(clock.elapsed(), qivtest::giveUpMs()) << "waited for the unanswered request";
  LoginWorker::setRequestTimeoutMs(timeout);
}

TEST_F(LoginDialogTest, DigitsShowTheDiallingCodeInFrontOfTheField) {
  open("en");
  auto* user = child<QLineEdit>(dlg_.get(), "edtUser");
  auto* code = child<QPushButton>(dlg_.get(), "btn_countryCode");
  auto* arrow = child<QPushButton>(dlg_.get(), "btn_login_arrow_bottom");
  struct Row {
    const char* text;
    // True only when the text is not empty and consists of digits alone; a single letter at the
    // end is enough to take the code away.
    bool digits;
  } rows[] = {{"2025550100", true}, {"2025550100a", false}, {"a@b.c", false}, {"7", true}, {"", false}};
  for (const Row& r : rows) {
    user->setText(r.text);
    EXPECT_EQ(code->isVisible(), r.digits) << r.text;
    EXPECT_EQ(arrow->isVisible(), r.digits) << r.text;
    // The field makes room on its left while its right edge stays put: 110 + 250 and 40 + 320 both
    // give 360.
    EXPECT_EQ(user->x(), r.digits ? 110 : 40) << r.text;
    EXPECT_EQ(user->width(), r.digits ? 250 : 320) << r.text;
  }
}

TEST_F(LoginDialogTest, ValidatorsAcceptPrintableAsciiOnly) {
  // The account field refuses spaces, quotes, braces and the bar as well as anything outside
  // ASCII; the code field takes digits only.
  open("en");
  const QValidator* account = child<QLineEdit>(dlg_.get(), "edtUser")->validator();
  const QValidator* code = child<QLineEdit>(dlg_.get(), "edtVerificationCode")->validator();
  ASSERT_TRUE(account && code);
  struct Row {
    QString text;
    bool account;
    bool code;
  } rows[] = {
      {"a+b@x.test", true, false}, {"Pa$$w0rd!", true, false}, {"[x]^_\\?:;", true, false},
      {"123456", true, true},      {"a b", false, false},       {"say\"hi\"", false, false},
      {"it's", false, false},      {"{x}", false, false},       {"a|b", false, false},
      {QString::fromUtf8("密码"), false, false}, {"12a", true, false},
  };
  for (const Row& r : rows) {
    QString t = r.text;
    int pos = 0;
    // Only Acceptable counts as accepted; an Intermediate result is treated as a refusal.
    EXPECT_EQ(account->validate(t, pos) == QValidator::Acceptable, r.account) << r.text.toStdString();
    // validate() takes its text by reference and may change it, so the second validator gets a
    // fresh copy.
    t = r.text;
    EXPECT_EQ(code->validate(t, pos) == QValidator::Acceptable, r.code) << r.text.toStdString();
  }
}

// A phone number keeps its first three characters and whatever follows the seventh, with four
// stars between, even if fewer were there: "12345" gives "123****". Below three characters it
// stays as it is. In an address the stars stand for the letters after the third, so "abcd@x" gives
// "abc*@x". With nothing after the third, or with two @ signs, it is left alone.
TEST(LoginTextTest, Masking) {
  struct Row {
    const char* in;
    const char* phone;
  } phones[] = {{"13800001234", "138****1234"}, {"1234567", "123****"}, {"12345", "123****"},
                {"123", "123****"},             {"12", "12"},             {"", ""}};
  for (const Row& r : phones) EXPECT_EQ(LoginText::maskPhone(r.in), r.phone) << r.in;
  struct Mail {
    const char* in;
    const char* out;
  } mails[] = {{"abcdefg@x.test", "abc****@x.test"}, {"abcd@x", "abc*@x"}, {"abc@x.test", "abc@x.test"},
               {"a@b@c", "a@b@c"}};
  for (const Mail& m : mails) EXPECT_EQ(LoginText::maskEmail(m.in), m.out) << m.in;
}

// The list on screen reports a choice by its row number, so row i must be the same country in the
// QML model and in countryCodes(). Otherwise picking one country would select another.
TEST_F(LoginDialogTest, AreaListsMatchTheCountryListRowByRow) {
  QImage areaShots[2];
  QRect selected;
  for (const QString language : {"en", "zh"}) {
    open(language);
    QQuickItem* root = listRoot();
    ASSERT_NE(root, nullptr) << language.toStdString();
    auto* model = qobject_cast<QAbstractItemModel*>(root->findChild<QObject*>("list_areacode"));
    ASSERT_NE(model, nullptr);
    // Read after open(), because the names have to be those of the language just set.
    const QList<MainServerCountryCode>& countries = ClientContext::countryCodes();
    ASSERT_EQ(model->rowCount(), countries.size());
    const QHash<int, QByteArray> roles = model->roleNames();
    const int nameRole = roles.key("areaName"), codeRole = roles.key("code"), domainRole = roles.key("domainAbbreviation");
    for (int i = 0; i < countries.size(); ++i) {
      const QModelIndex idx = model->index(i, 0);
      ASSERT_EQ(model->data(idx, nameRole).toString(), countries[i].areaName) << i;
      ASSERT_EQ(model->data(idx, codeRole).toString(), countries[i].code) << i;
      ASSERT_EQ(model->data(idx, domainRole).toString(), countries[i].domainAbbreviation) << i;
    }
    child<QPushButton>(dlg_.get(), "btn_countryCode")->click();
    EXPECT_EQ(child<QLabel>(dlg_.get(), "lbl_AreaCodeSelected")->text(),
              language == "en" ? QString("China(+86)") : QString::fromUtf8("中国大陆(+86)"));
    // The comparison serves as the index: English goes to 0, Chinese to 1.
    areaShots[language == "zh"] = shot("signin_areacode_" + language, {"lbl_AreaCodeSelected"});
    // The English picture is there from the first round on, so it can be used to work out the area
    // in both.
    selected = qivtest::areaOf(dlg_.get(), child<QLabel>(dlg_.get(), "lbl_AreaCodeSelected"), areaShots[0]);
  }
  EXPECT_TRUE(qivtest::differIn(areaShots[0], areaShots[1], selected)) << "the country is named the same in both";
}

TEST_F(LoginDialogTest, PickingZambiaChangesTheCodeOfTheNextRequest) {
  open("en");
  QQuickItem* root = listRoot();
  ASSERT_NE(root, nullptr);
  const QList<MainServerCountryCode>& countries = ClientContext::countryCodes();
  int zambia = -1;
  for (int i = 0; i < countries.size(); ++i)
    if (countries[i].domainAbbreviation == "ZM") zambia = i;
  // Stops here if the country is not in the list, as -1 is used below as an index.
  ASSERT_GE(zambia, 0);
  ASSERT_EQ(countries[zambia].code, "260");
  auto* selected = child<QLabel>(dlg_.get(), "lbl_AreaCodeSelected");

  child<QPushButton>(dlg_.get(), "btn_LoginViaSMS")->click();
  child<QPushButton>(dlg_.get(), "btn_countryCode_2")->click();
  EXPECT_EQ(pages()->currentIndex(), 3);
  // Raises the list's signal by name, as a click on a row would. The row one past the end and -1
  // must both leave the selection at China.
  QMetaObject::invokeMethod(root, "sig_currentIndex", Q_ARG(int, countries.size()));  // out of range
  QMetaObject::invokeMethod(root, "sig_currentIndex", Q_ARG(int, -1));
  EXPECT_EQ(selected->text(), "China(+86)");
  QMetaObject::invokeMethod(root, "sig_currentIndex", Q_ARG(int, zambia));
  EXPECT_EQ(selected->text(), "Zambia(+260)");
  child<QPushButton>(dlg_.get(), "btn_AreaCodeSave")->click();
  // The picker was opened from page 1 and has to return there, not to the password page.
  EXPECT_EQ(pages()->currentIndex(), 1);  // back where the picker was opened
  // Both pages show the same choice, although it was made from only one of them.
  for (const char* name : {"btn_countryCode", "btn_countryCode_2"}) {
    auto* b = child<QPushButton>(dlg_.get(), name);
    EXPECT_EQ(b->text(), "+260") << name;
    EXPECT_EQ(b->width(), 40) << name;
  }
  EXPECT_EQ(child<QPushButton>(dlg_.get(), "btn_login_arrow_bottom_2")->x(), 80);

  child<QLineEdit>(dlg_.get(), "edtUser_2")->setText("2025550100");
  child<QRadioButton>(dlg_.get(), "radioBtnRead_2")->click();
  child<QPushButton>(dlg_.get(), "btn_LoginViaSMSNext")->click();
  ASSERT_TRUE(qivtest::waitUntil([&] { return pages()->currentIndex() == 2; }, 20000));
  const QList<QJsonObject> reqs = env_->requests();
  ASSERT_EQ(reqs.size(), 2);
  // The query is compared as raw text, so the order of its parts and the doubled "&&" are part of
  // what is checked.
  EXPECT_EQ(reqs[1].value("raw_query").toString(), "mobile=2025550100&&countryCode=260");
}

TEST_F(LoginDialogTest, LetterIndexFindsTheFirstCountryOrTheGroupBefore) {
  for (const QString language : {"en", "zh"}) {
    open(language);
    QQuickItem* root = listRoot();
    ASSERT_NE(root, nullptr);
    auto* model = qobject_cast<QAbstractItemModel*>(root->findChild<QObject*>("list_areacode"));
    ASSERT_NE(model, nullptr);
    // The letters refer to the English name in one language and to the pinyin in the other, the
    // same keys the two lists are sorted by.
    const int keyRole = model->roleNames().key(language == "en" ? "areaEnglishName" : "pinyin");
    // Expected from the list itself: first row of the letter, else of the
    // nearest letter before it, else -1.
    const auto expected = [&](QChar letter) {
      // Goes back through the alphabet one letter at a time. If no row starts with X, W is tried,
      // then V, and so on down to A.
      for (QChar l = letter; l >= 'A'; l = QChar(l.unicode() - 1)) {
        for (int i = 0; i < model->rowCount(); ++i)
          if (model->data(model->index(i, 0), keyRole).toString().left(1).toUpper() == QString(l)) return i;
      }
      return -1;
    };
    for (const char* letter : {"A", "I", "X"}) {
      QVariant row;
      // Functions written in QML take and return QVariant when called from C++, so the letter is
      // wrapped and the row unwrapped.
      ASSERT_TRUE(QMetaObject::invokeMethod(root, "getIndexFromLab", Q_RETURN_ARG(QVariant, row),
                                            Q_ARG(QVariant, QString(letter))));
      EXPECT_EQ(row.toInt(), expected(QChar(letter[0]))) << language.toStdString() << " " << letter;
    }
    QVariant a;
    QMetaObject::invokeMethod(root, "getIndexFromLab", Q_RETURN_ARG(QVariant, a), Q_ARG(QVariant, QString("A")));
    // A fixed value beside the computed ones: both lists begin with the letter A.
    EXPECT_EQ(a.toInt(), 0);
  }
}
