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
  // An English UI signs in overseas: the account's region is the US, and the
  // IoT gateway expects that country from the SDK's OAuth chain.
  signintest::Env env(R"({"account": {"nickName": "Cloud Name", "region": "US"}, "iot": {"countryCode": "US"}})");
  ASSERT_TRUE(env.ok()) << env.error();
  QDir().mkpath(dataDir());
  QJsonObject d{{"app_key", "28776013"},
                {"app_secret", "a1f0c3e5b7d9f1e3c5a7b9d1f3e5c7a9"},
                {"ca_bundle", QString::fromStdString(env.caFile())},
                {"region_service_base_url", env.base()},
                {"china_gateway_base_url", env.base() + "cn/"},
                {"document_base_url", env.base() + "docs/"},
                {"sdk", env.sdkSettings("e2e-key", "e2e-iv")}};
  QFile f(dataDir() + "/deployment.json");
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(QJsonDocument(d).toJson());
  f.close();

  ClientContext::resetForTest();
  QivUserConfig::resetForTest();
  // The program's own stream functions, but no stored session to restore:
  // the sign-in dialog opens, and its sign-in runs the SDK's OAuth chain.
  AppSeams seams;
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
  EXPECT_TRUE(UserProfile::refreshToken().startsWith(signintest::kIotRefreshPrefix))
      << UserProfile::refreshToken().toStdString();
  EXPECT_EQ(UserProfile::identityId(), signintest::kIotIdentity);
  // The SDK's OAuth chain asked for the country of the region signed in to.
  const QList<QJsonObject> region = env.iotRequests("/living/account/region/get");
  ASSERT_FALSE(region.isEmpty());
  EXPECT_EQ(region.last().value("envelope").toObject().value("params").toObject().value("countryCode").toString(),
            "US");
  EXPECT_EQ(env.iotRequests("/api/prd/loginbyoauth.json").size(), 1);
  EXPECT_EQ(UserProfile::serviceToken(), "svc-token-0001");
  EXPECT_EQ(UserProfile::nickName(), "Cloud Name");
  UserProfile::clear();
}
