// The program entry with the real sign-in dialog: a user without a stored
// session signs in by password against the emulated vendor gateway, the
// account lands in the keychain and the main window opens.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <memory>

#include "SigninTestSupport.h"
#include "TestEnv.h"
#include "app/AppMain.h"
#include "core/ClientContext.h"
#include "core/QivUserConfig.h"
#include "core/UserProfile.h"
#include "signin/frmQivLoginDlg.h"

namespace {

long okLong() { return 0; }
long okLevel(Stream_LogLevel) { return 0; }
long okDec(DECODE_STRATEGY) { return 0; }
long okEnv(Environment_Type) { return 0; }
bool okDomain(_Stream_RegionTypes) { return true; }
bool noSession(_Stream_TokenInfo* info) {
  info->out_code = 401;
  return false;
}

QString dataDir() { return QDir::homePath() + "/.local/share/qivora/QIVORACamera"; }

struct Seen {
  bool dialogShown = false;
  QSize dialogSize;
  bool mainWindowShown = false;
  QString failure;
} g_seen;

// A failure text of the dialog ends the run at once.
void watchForFailure(frmQivLoginDlg* dlg) {
  if (!dlg->isVisible()) return;
  auto* label = dlg->findChild<QLabel*>("lbl_login_message");
  if (label && label->isVisible() && !label->text().isEmpty()) {
    g_seen.failure = label->text();
    dlg->reject();
    return;
  }
  QTimer::singleShot(20, dlg, [dlg] { watchForFailure(dlg); });
}

// Fills the dialog once it is up, ticks the agreement and signs in.
void driveDialog() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    auto* dlg = qobject_cast<frmQivLoginDlg*>(w);
    if (!dlg || !dlg->isVisible()) continue;
    g_seen.dialogShown = true;
    g_seen.dialogSize = dlg->size();
    dlg->findChild<QLineEdit*>("edtUser")->setText("13800000000");
    dlg->findChild<QLineEdit*>("edtPassword")->setText("correct horse");
    dlg->findChild<QRadioButton*>("radioBtnRead")->click();
    dlg->findChild<QPushButton*>("btn_login")->click();
    watchForFailure(dlg);
    return;
  }
  QTimer::singleShot(20, &driveDialog);
}

}  // namespace

TEST(SignInEndToEndTest, PasswordSignInStoresTheAccountAndOpensTheMainWindow) {
  qivtest::IsolatedHome home;
  signintest::Env env(R"({"account": {"nickName": "Cloud Name", "region": "US"}})");
  ASSERT_TRUE(env.ok()) << env.error();
  {
    std::lock_guard<std::mutex> lock(signintest::streamFake().mutex);
    signintest::streamFake().identity = "identity-0001";  // the model's account
  }
  QDir().mkpath(dataDir());
  QJsonObject d{{"app_key", "28776013"},
                {"app_secret", "a1f0c3e5b7d9f1e3c5a7b9d1f3e5c7a9"},
                {"ca_bundle", QString::fromStdString(env.caFile())},
                {"region_service_base_url", env.base()},
                {"china_gateway_base_url", env.base() + "cn/"},
                {"document_base_url", env.base() + "docs/"},
                {"sdk", QJsonObject{{"encode.key", "e2e-key"}, {"encode.iv", "e2e-iv"}}}};
  QFile f(dataDir() + "/deployment.json");
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(QJsonDocument(d).toJson());
  f.close();

  ClientContext::resetForTest();
  QivUserConfig::resetForTest();
  AppSeams seams;
  seams.streamInit = &okLong;
  seams.streamExit = &okLong;
  seams.streamSetLogLevel = &okLevel;
  seams.streamSetDecStrategy = &okDec;
  seams.streamSetEnvironment = &okEnv;
  seams.streamSetDomain = &okDomain;
  seams.streamCreateSessionByTokenEx = &noSession;
  const auto realSignIn = seams.signIn;  // the program's own: the real dialog
  seams.signIn = [realSignIn] {
    QTimer::singleShot(0, &driveDialog);
    return realSignIn();
  };
  seams.exec = [](QApplication&) {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->inherits("MainWindow") && w->isVisible()) g_seen.mainWindowShown = true;
    return 0;
  };
  static char arg0[] = "QIVORACamera";
  static char* argv[] = {arg0, nullptr};
  int argc = 1;
  EXPECT_EQ(runApp(argc, argv, seams), 0);
  EXPECT_TRUE(g_seen.dialogShown);
  EXPECT_EQ(g_seen.failure.toStdString(), "");
  EXPECT_EQ(g_seen.dialogSize, QSize(1280, 800));
  EXPECT_TRUE(g_seen.mainWindowShown);

  // The account in the keychain, read back by a fresh application object.
  int n = 1;
  QCoreApplication app(n, argv);
  UserProfile::setRefreshToken(QString());
  UserProfile::setServiceToken(QString());
  ASSERT_TRUE(UserProfile::load());
  EXPECT_EQ(UserProfile::refreshToken(), signintest::kIotRefresh);
  EXPECT_EQ(UserProfile::identityId(), "identity-0001");
  EXPECT_EQ(UserProfile::serviceToken(), "svc-token-0001");
  EXPECT_EQ(UserProfile::nickName(), "Cloud Name");
  UserProfile::clear();
}
