// The program's entry end to end over the real SDK against the stand-in
// cloud (IoT gateway, relay, vendor gateway): a restored session, the real
// main window with two cameras playing, quit confirmed; every camera session
// is gone before the SDK exits, within the shut-down bound, and no thread of
// the SDK outlives its exit: twenty such quits, each a process of its own,
// with the log service holding every telemetry upload, all exit 0.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CloudFixture.h"
#include "LogServiceClient.h"
#include "KeychainIsolation.h"
#include "QIVWidgets/MMessageBox.h"
#include "QtTestEnv.h"
#include "QuellixPullStream/StreamMdl.h"
#include "SdkSignIn.h"
#include "TestEnv.h"
#include "ThreadState.h"
#include "ThreadWakeups.h"
#include "app/AppMain.h"
#include "cloud/CloudTunables.h"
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
  int sdkThreadsAfterExit = -1;  // the SDK's own threads once Quex_Stream_Exit returned
  QString sdkThreadsListed;       // the SDK's threads still listed then, with their /proc states
  bool telemetry = false;         // the quit runs: telemetry to the stand-in log service
  QElapsedTimer clock;
} g_seen;

// Running threads of this process whose name starts with the prefix. A
// thread that ended (joined, say) may stay listed under /proc/self/task for
// a moment on a starved machine: it runs nothing and is not counted
// (ThreadState.h tells them apart).
int threadsNamed(const char* prefix) {
  int n = 0;
  for (pid_t tid : qivtest::ListedThreads()) {
    QFile comm(QString("/proc/self/task/%1/comm").arg(tid));
    if (comm.open(QIODevice::ReadOnly) && comm.readAll().startsWith(prefix) &&
        qivtest::StateOfThread(tid) == qivtest::ThreadState::Running)
      ++n;
  }
  return n;
}

// Name, id and what the kernel tells of each listed thread of this process
// whose name starts with the prefix (running or ending, its state letter:
// R running, S sleeping, D in the kernel, Z ended ...).
QString threadsListed(const char* prefix) {
  QStringList out;
  const QDir tasks("/proc/self/task");
  for (const QString& t : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile comm(tasks.filePath(t + "/comm"));
    if (!comm.open(QIODevice::ReadOnly)) continue;
    const QByteArray name = comm.readAll().trimmed();
    if (!name.startsWith(prefix)) continue;
    out << QString("%1 (%2, %3)").arg(QString::fromUtf8(name), t,
                                      QString::fromStdString(qivtest::DescribeThread(static_cast<pid_t>(t.toInt()))));
  }
  return out.join(", ");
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
  const long rc = Quex_Stream_Exit();
  // Nothing of the SDK runs once Exit returned (the program ends right after
  // it): a thread it joined may still be listed, ending, and is not
  // counted; one still running is. The bounded name look-ups are detached by
  // design and not counted.
  g_seen.sdkThreadsAfterExit = threadsNamed("qx_") - threadsNamed("qx_stun_lookup");
  g_seen.sdkThreadsListed = threadsListed("qx_");
  return rc;
}

// The stored session is opened the way sign-in opens one, against the
// stand-in gateway (its refresh tokens are its own).
bool openSession(_Stream_TokenInfo* info) {
  // The program applied its deployment: the requests and relay connects the
  // test relies on now give up at the give-up time, not at the shipped one.
  qivtest::GiveSdkTheGiveUpTimes();
  CloudTunables::setRequestTimeoutMsForTest(qivtest::giveUpMs(CloudTunables::kRequestTimeoutMs));
  if (!qivtest::SignInSdk().empty()) return false;
  if (g_seen.telemetry) {
    // The log service's temporary credentials, as the cloud hands them out.
    _Stream_ZRK_TokenInfo z;
    std::memset(&z, 0, sizeof z);
    std::snprintf(z.endpoint, sizeof z.endpoint, "https://logs.test");
    std::snprintf(z.project, sizeof z.project, "vision-log");
    std::snprintf(z.logstore, sizeof z.logstore, "client");
    std::snprintf(z.accesskey_id, sizeof z.accesskey_id, "STS.key-0001");
    std::snprintf(z.accesskey_secret, sizeof z.accesskey_secret, "sts-secret-0001");
    std::snprintf(z.security_token, sizeof z.security_token, "sts-token-0001");
    z.expire_time = 4000000000LL;
    Quex_Stream_SetZRKToken(&z);
  }
  info->out_code = 200;
  return true;
}

void writeJson(const QString& path, const QJsonObject& o) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(QJsonDocument(o).toJson());
}

// Where the stand-in cloud listens, as the program's files name it.
struct Endpoints {
  QString iot, vendor, ca, pubkey;
  int logPort = 0;  // 0: no log service
};

Endpoints endpointsOf(const qivtest::CloudFixture& cloud) {
  Endpoints e;
  e.iot = QString::fromStdString(cloud.baseUrl("iot_gateway"));
  e.vendor = QString::fromStdString(cloud.baseUrl("vendor_gateway"));
  e.ca = QString::fromStdString(cloud.caFile());
  e.pubkey = QString::fromStdString(qivtest::readFile(cloud.stateDir() + "/iot_login_public.pem"));
  return e;
}

// The files and the stored session a previous start left in the home: the
// deployment (the stand-in's gateways; with a log service, telemetry goes
// there), the vendor gateway, the device profiles.
void prepareProgram(const Endpoints& e, const QString& data) {
  QJsonObject sdk{{"encode.key", "shutdown-key"}, {"encode.iv", "shutdown-iv"}, {"iot.login.pubkey", e.pubkey}};
  for (const char* r : {"cn", "sg", "us", "de"}) {
    sdk.insert(QString("iot.gateway.") + r, e.iot.chopped(1));
    sdk.insert(QString("iot.login.") + r, e.iot.chopped(1));
  }
  if (e.logPort > 0) sdk.insert("logservice.connect_to", QString("vision-log.logs.test:443:127.0.0.1:%1").arg(e.logPort));
  writeJson(data + "/deployment.json", QJsonObject{{"app_key", kAppKey},
                                                  {"app_secret", kAppSecret},
                                                  {"ca_bundle", e.ca},
                                                  {"sdk", sdk}});
  writeJson(data + "/gateway.json",
            QJsonObject{{"code", 0},
                        {"message", "ok"},
                        {"result", QJsonObject{{"gatewayUrl", e.vendor},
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
    // The confirmation: answered OK once it shows. Any other box that is up
    // (a notice that came first waits in its own loop, beneath the
    // confirmation's) is answered as a user would, the newest first, and
    // named in the log.
    auto* answer = new QTimer(window);
    answer->setInterval(20);
    QObject::connect(answer, &QTimer::timeout, [window] {
      const QList<MMessageBox*> boxes = window->findChildren<MMessageBox*>();
      for (int i = boxes.size() - 1; i >= 0; --i) {
        MMessageBox* box = boxes[i];
        if (!box->isVisible() || box->property("answered").toBool()) continue;
        box->setProperty("answered", true);
        QStringList words;
        for (QLabel* l : box->findChildren<QLabel*>())
          if (!l->text().isEmpty()) words << l->text();
        std::fprintf(stderr, "answered OK: %s\n", qPrintable(words.join(" | ")));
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

// The program's seams for a quit run: the SDK's exit and session opening
// watched, two tiles played and the quit confirmed, a restored session only.
AppSeams quitSeams() {
  AppSeams seams;
  seams.streamExit = &exitChecked;
  seams.streamCreateSessionByTokenEx = &openSession;
  seams.exec = &runUntilTwoPlayThenQuit;
  seams.signIn = [] {
    ADD_FAILURE() << "the stored session was not restored";
    return 0;
  };
  return seams;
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
  prepareProgram(endpointsOf(cloud), data);
  if (HasFatalFailure()) return;
  const AppSeams seams = quitSeams();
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

// One quit run of the test below, in a process of its own (started by it
// with QIV_QUIT_RUN set): a restored session, two cameras playing, quit
// confirmed, the program's end as it really ends (main returns, static
// objects go, the process exits). Skipped when run on its own.
TEST(ShutdownTest, QuitRun) {
  const char* run = std::getenv("QIV_QUIT_RUN");
  if (!run) GTEST_SKIP() << "a run of TwentyQuitsAfterPlayingWithASlowLogServiceEachExitZero";
  Endpoints e;
  e.iot = qEnvironmentVariable("QIV_QUIT_IOT");
  e.vendor = qEnvironmentVariable("QIV_QUIT_VENDOR");
  e.ca = qEnvironmentVariable("QIV_QUIT_CA");
  e.pubkey = QString::fromStdString(qivtest::readFile(qEnvironmentVariable("QIV_QUIT_PUBKEY").toStdString()));
  e.logPort = qEnvironmentVariableIntValue("QIV_QUIT_LOG_PORT");
  qivtest::IsolatedHome home;
  const QString data = QDir::homePath() + "/.local/share/qivora/QIVORACamera";
  prepareProgram(e, data);
  if (HasFatalFailure()) return;
  const AppSeams seams = quitSeams();
  g_seen.telemetry = true;
  g_seen.clock.start();
  static char arg0[] = "QIVORACamera";
  static char* argv[] = {arg0, nullptr};
  int argc = 1;
  EXPECT_EQ(runApp(argc, argv, seams), 0);
  EXPECT_EQ(g_seen.tilesPlaying, 2) << "run " << run;
  EXPECT_EQ(g_seen.exits, 1);
  EXPECT_EQ(g_seen.sdkThreadsAfterExit, 0) << "run " << run << ": SDK threads run on after Quex_Stream_Exit: "
                                           << g_seen.sdkThreadsListed.toStdString();
  // Ended threads the kernel still listed are no fault; they are told.
  if (!g_seen.sdkThreadsListed.isEmpty())
    std::printf("run %s: listed after Quex_Stream_Exit: %s\n", run, qPrintable(g_seen.sdkThreadsListed));
}

// Play tiles and quit, twenty times, each a process of its own, while the log
// service holds every telemetry upload: every run exits 0, and no thread of
// the SDK outlives Quex_Stream_Exit. (A quit used to crash at times: the
// telemetry uploader, never joined, was still in its TLS set-up when the
// process's exit freed the crypto library.)
TEST(ShutdownTest, TwentyQuitsAfterPlayingWithASlowLogServiceEachExitZero) {
  qivtest::CloudFixture::Options o;
  o.services = {"iot_gateway", "relay", "vendor_gateway", "log_service"};
  o.modelJson = kModel;
  o.lifetimeSeconds = 1200;
  qivtest::CloudFixture cloud(o);
  ASSERT_TRUE(cloud.ok()) << cloud.error();
  // Every upload waits longer than a run lasts.
  ASSERT_TRUE(logtest::SetBehaviour(cloud, 120, 0));
  const Endpoints e = endpointsOf(cloud);
  const std::string pubkey = cloud.stateDir() + "/iot_login_public.pem";
  constexpr int kRuns = 20;
  for (int run = 0; run < kRuns; ++run) {
    // The run's environment, made before the fork: the child only executes.
    std::vector<std::string> env;
    for (char** v = environ; *v; ++v) env.emplace_back(*v);
    env.push_back("QIV_QUIT_RUN=" + std::to_string(run));
    env.push_back("QIV_QUIT_IOT=" + e.iot.toStdString());
    env.push_back("QIV_QUIT_VENDOR=" + e.vendor.toStdString());
    env.push_back("QIV_QUIT_CA=" + e.ca.toStdString());
    env.push_back("QIV_QUIT_PUBKEY=" + pubkey);
    env.push_back("QIV_QUIT_LOG_PORT=" + std::to_string(cloud.port("log_service")));
    std::vector<char*> envp;
    for (std::string& v : env) envp.push_back(&v[0]);
    envp.push_back(nullptr);
    char exe[] = "/proc/self/exe";
    char name[] = "app_shutdown_test";
    char filter[] = "--gtest_filter=ShutdownTest.QuitRun";
    char* argv[] = {name, filter, nullptr};
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      execve(exe, argv, envp.data());
      _exit(127);
    }
    // A run that hangs is ended at the give-up time and counts as failed.
    int status = 0;
    const auto give_up = std::chrono::steady_clock::now() + qivtest::giveUp(std::chrono::seconds(120));
    pid_t done = 0;
    while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (done == 0) {
      // Where every thread of the hung run stands, before it is ended.
      qivtest::printThreadStacks(pid, "run " + std::to_string(run) + " never ended");
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ADD_FAILURE() << "run " << run << " never ended";
      continue;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "run " << run << ": "
        << (WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                : "exit " + std::to_string(WEXITSTATUS(status)));
  }
  // The uploads did reach the service (and were held there).
  EXPECT_GT(logtest::Held(cloud), 0u);
}

}  // namespace
