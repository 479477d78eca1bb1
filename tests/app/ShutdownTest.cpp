// The program's entry end to end over the real SDK against the stand-in
// cloud (IoT gateway, relay, vendor gateway): a restored session, the real
// main window with two cameras playing, quit confirmed; every camera session
// is gone before the SDK exits, within the shut-down bound.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "CloudFixture.h"
#include "KeychainIsolation.h"
#include "QIVWidgets/MMessageBox.h"
#include "QtTestEnv.h"
#include "QuellixPullStream/StreamMdl.h"
#include "SdkSignIn.h"
#include "TestEnv.h"
#include "app/AppMain.h"
#include "common/QuellixGetUrl/Quellix_GetUrl.h"
#include "core/AppContext.h"
#include "core/ClientContext.h"
#include "core/QivUserConfig.h"
#include "core/UserProfile.h"
#include "shell/MainWindow.h"
#include "shell/MainWindowUI.h"
#include "tile/VadIdoeraWidget.h"
#include "tile/VadIdoeraWidgetUI.h"

namespace {

const char kAppKey[] = "28776013";
const char kAppSecret[] = "a1f0c3e5b7d9f1e3c5a7b9d1f3e5c7a9";

const char kModel[] = R"({
  "behaviour": {},
  "account": {"nickName": "Shutdown", "uid": "shutdown-uid"},
  "iot": {"relayStream": "encloop", "vodStream": "encslow"},
  "relay": {"session_limit": 120, "key": "000102030405060708090a0b0c0d0e0f", "iv": "101112131415161718191a1b1c1d1e1f"},
  "rooms": [{"id": "r1", "name": "Hall", "icon": "livingroom_1", "dids": ["cam-a"]}],
  "devices": [{"iotId": "cam-a", "productKey": "pk", "deviceName": "a", "nickName": "Door", "status": 1},
              {"iotId": "cam-b", "productKey": "pk", "deviceName": "b", "nickName": "Yard", "status": 1}]})";

qivtest::CloudFixture* g_cloud = nullptr;

struct Seen {
  int cameraThreadsAtExit = -1;
  int exits = 0;
  qint64 quitAtMs = -1;
  qint64 exitAtMs = -1;
  int tilesPlaying = 0;
  QElapsedTimer clock;
} g_seen;

// Threads of this process whose name starts with the prefix.
int threadsNamed(const char* prefix) {
  int n = 0;
  const QDir tasks("/proc/self/task");
  for (const QString& t : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile comm(tasks.filePath(t + "/comm"));
    if (comm.open(QIODevice::ReadOnly) && comm.readAll().startsWith(prefix)) ++n;
  }
  return n;
}

long exitChecked() {
  ++g_seen.exits;
  g_seen.exitAtMs = g_seen.clock.elapsed();
  // A session's QThread is detached: its wait() returns once its loop ended,
  // and the kernel may list the thread a moment longer on a starved machine.
  // One whose session was never ended keeps running its loop and stays
  // listed, the program being held here until the give-up time.
  const auto give_up = std::chrono::steady_clock::now() + qivtest::giveUp();
  while ((g_seen.cameraThreadsAtExit = threadsNamed("camera-")) != 0 && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return Quex_Stream_Exit();
}

// The stored session is opened the way sign-in opens one, against the
// stand-in gateway (its refresh tokens are its own).
bool openSession(_Stream_TokenInfo* info) {
  if (!qivtest::SignInSdk().empty()) return false;
  info->out_code = 200;
  return true;
}

void writeJson(const QString& path, const QJsonObject& o) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(QJsonDocument(o).toJson());
}

// Waits in the program's loop until two tiles play, then quits through the
// title bar's close button and confirms.
int runUntilTwoPlayThenQuit(QApplication& app) {
  auto* poll = new QTimer(&app);
  poll->setInterval(100);
  QObject::connect(poll, &QTimer::timeout, [poll] {
    auto* window = qobject_cast<MainWindow*>(AppContext::app_window);
    if (!window) return;
    int playing = 0;
    for (VadIdoeraWidget* t : window->contents()->allTiles()) {
      if (!t->ui()) continue;
      if (t->ui()->status() == VadIdoeraWidgetUI::Playing) ++playing;
      // The user presses play on each tile.
      if (t->ui()->status() == VadIdoeraWidgetUI::Stopped && !t->property("pressed").toBool()) {
        t->setProperty("pressed", true);
        if (auto* play = t->findChild<QPushButton*>("play_btn_")) play->click();
      }
    }
    if (playing < 2 && g_seen.clock.elapsed() < 60000) return;
    poll->stop();
    g_seen.tilesPlaying = playing;
    // The confirmation: answered OK once it shows.
    auto* answer = new QTimer(window);
    answer->setInterval(20);
    QObject::connect(answer, &QTimer::timeout, [window, answer] {
      for (MMessageBox* box : window->findChildren<MMessageBox*>())
        if (box->isVisible()) {
          answer->stop();
          g_seen.quitAtMs = g_seen.clock.elapsed();
          box->onClickedOkBtn();
          return;
        }
    });
    answer->start();
    window->contents()->onClickQuitBtn();
  });
  poll->start();
  return app.exec();
}

TEST(ShutdownTest, QuitWithTwoCamerasPlayingEndsEverySessionBeforeTheSdk) {
  qivtest::CloudFixture::Options o;
  o.services = {"iot_gateway", "relay", "vendor_gateway"};
  o.modelJson = kModel;
  o.lifetimeSeconds = 200;
  qivtest::CloudFixture cloud(o);
  ASSERT_TRUE(cloud.ok()) << cloud.error();
  g_cloud = &cloud;

  qivtest::IsolatedHome home;
  const QString data = QDir::homePath() + "/.local/share/qivora/QIVORACamera";
  const QString iot = QString::fromStdString(cloud.baseUrl("iot_gateway"));
  QJsonObject sdk{{"encode.key", "shutdown-key"}, {"encode.iv", "shutdown-iv"}, {"iot.login.pubkey",
                   QString::fromStdString(qivtest::readFile(cloud.stateDir() + "/iot_login_public.pem"))}};
  for (const char* r : {"cn", "sg", "us", "de"}) {
    sdk.insert(QString("iot.gateway.") + r, iot.chopped(1));
    sdk.insert(QString("iot.login.") + r, iot.chopped(1));
  }
  writeJson(data + "/deployment.json", QJsonObject{{"app_key", kAppKey},
                                                  {"app_secret", kAppSecret},
                                                  {"ca_bundle", QString::fromStdString(cloud.caFile())},
                                                  {"sdk", sdk}});
  writeJson(data + "/gateway.json",
            QJsonObject{{"code", 0},
                        {"message", "ok"},
                        {"result", QJsonObject{{"gatewayUrl", QString::fromStdString(cloud.baseUrl("vendor_gateway"))},
                                               {"abbreviation", "US"},
                                               {"domainAbbreviation", "US"}}}});
  // The device profiles as a previous start cached them: "pk" is a camera.
  {
    QFile profiles(data + "/device_profile.json");
    ASSERT_TRUE(profiles.open(QIODevice::WriteOnly));
    profiles.write(R"({"devices": [{"ProductKey": "pk", "not_camera": false}]})");
  }
  {
    int argc = 1;
    char arg0[] = "t";
    char* argv[] = {arg0, nullptr};
    QCoreApplication scratch(argc, argv);
    UserProfile::setRefreshToken("refresh-stored");
    UserProfile::setIdentityId("identity-stored");
    UserProfile::setRefreshTokenQiv("qiv-refresh-0001");
    UserProfile::setServiceToken("svc-token-0001");
    ASSERT_TRUE(UserProfile::save());
  }
  ClientContext::resetForTest();
  QivUserConfig::resetForTest();

  AppSeams seams;
  seams.streamExit = &exitChecked;
  seams.streamCreateSessionByTokenEx = &openSession;
  seams.exec = &runUntilTwoPlayThenQuit;
  seams.signIn = [] {
    ADD_FAILURE() << "the stored session was not restored";
    return 0;
  };
  g_seen.clock.start();
  static char arg0[] = "QIVORACamera";
  static char* argv[] = {arg0, nullptr};
  int argc = 1;
  const int rc = runApp(argc, argv, seams);
  const qint64 end = g_seen.clock.elapsed();

  EXPECT_EQ(rc, 0);
  EXPECT_EQ(g_seen.tilesPlaying, 2);
  if (g_seen.tilesPlaying != 2) {
    QFile log(data + "/QivoraLog.txt");
    if (log.open(QIODevice::ReadOnly)) std::fprintf(stderr, "%s\n", log.readAll().right(6000).constData());
  }
  ASSERT_GE(g_seen.quitAtMs, 0) << "the quit confirmation never showed";
  EXPECT_EQ(g_seen.exits, 1);
  EXPECT_EQ(g_seen.cameraThreadsAtExit, 0) << "camera sessions still running when the SDK exited";
  EXPECT_LT(end - g_seen.quitAtMs, 30000);
  EXPECT_EQ(threadsNamed("camera-"), 0);
  g_cloud = nullptr;
}

}  // namespace
