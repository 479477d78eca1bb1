// The version check against the emulated object storage.
#include <gtest/gtest.h>

#include <QDate>
#include <QDateTime>
#include <QDesktopServices>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include "CloudFixture.h"
#include "QtTestEnv.h"
#include "TestTime.h"
#include "UrlCatcher.h"
#include "core/Deployment.h"
#include "core/QivAppFS.h"
#include "core/QivUserConfig.h"
#include "shell/VersionUpdater.h"
#include "shell/WebLink.h"

namespace {

// Builds one version document around the two values the cases vary. Version and file size come in
// as QJsonValue, so a case can hand over a number where the others hand over a string: 1024 for
// "numbersize", "1024" elsewhere.
QJsonObject document(const QJsonValue& version, const QJsonValue& filesize, const QJsonArray& mirrors) {
  QJsonObject latest{{"version", version}, {"md5", "d41d8cd98f00b204e9800998ecf8427e"}, {"filesize", filesize},
                     {"filename", "QIVORACamera.dmg"}};
  return QJsonObject{{"LatestVersion", latest}, {"MirrorList", mirrors}};
}

// Each case lives below its own prefix, which becomes part of the
// "version_base_url" setting.
std::string modelJson() {
  // The first character of documentPath() is dropped because each key below puts its own slash
  // between prefix and path.
  const QString path = QString(VersionUpdater::documentPath()).mid(1);
  const QJsonArray page{"https://store.example.test/download"};
  QJsonObject files;
  files.insert("four/" + path, document("2.1.7.1", "1024", page));
  files.insert("two/" + path, document("2.1", "1024", page));
  files.insert("three/" + path, document("2.1.7", "1024", page));
  files.insert("numbersize/" + path, document("3.0.0", 1024, page));
  files.insert("nomirror/" + path, document("3.0.0", "1024", QJsonArray()));
  files.insert("letter/" + path, document("v2.0", "1024", page));
  // A well-formed document, but over 1 MiB; one just under it is read.
  QJsonObject big = document("9.9.9", "1024", page);
  // toObject() gives a copy, so a changed "latest" counts only once it is assigned back into
  // "big". That is done for both sizes below.
  QJsonObject latest = big["LatestVersion"].toObject();
  // The file name alone is 1048576 characters long, so the fields around it push the document past
  // 1 MiB however the JSON is spaced.
  latest["filename"] = QString(1024 * 1024, 'x');
  big["LatestVersion"] = latest;
  files.insert("oversized/" + path, big);
  // Taking 300 characters off the name leaves that much room for the other fields, which keeps the
  // whole document below the limit.
  latest["filename"] = QString(1024 * 1024 - 300, 'x');
  big["LatestVersion"] = latest;
  files.insert("undercap/" + path, big);
  QJsonObject model{{"object_storage", files}};
  return QJsonDocument(model).toJson().toStdString();
}

// One emulated storage serves the whole suite, since its documents do not change. What does change
// is cleared or set before each test: the user settings, the data directories and the check's
// time-out.
class VersionUpdaterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qivtest::CloudFixture::Options o;
    o.services = {"object_storage"};
    o.modelJson = modelJson();
    cloud_ = new qivtest::CloudFixture(o);
    // If the storage did not start there is no certificate file to hand on. The failure is left
    // for SetUp() to report, once for each test.
    if (cloud_->ok()) {
      Deployment::setForTest(QJsonObject{{"ca_bundle", QString::fromStdString(cloud_->caFile())}});
      Deployment::apply();
    }
  }
  static void TearDownTestSuite() {
    delete cloud_;
    cloud_ = nullptr;
  }
  void SetUp() override {
    // A fatal failure in SetUp() makes GoogleTest skip the test body, so no test goes on to use a
    // storage that is not running.
    ASSERT_TRUE(cloud_->ok()) << cloud_->error();
    // A stored check_time or version decides whether init() asks at all, so nothing saved by an
    // earlier test may remain.
    QivUserConfig::resetForTest();
    QDir(QivAppFS::getUserConfigDir()).removeRecursively();
    QDir(QivAppFS::getUserDataDir()).removeRecursively();
    // Shorter than the shipped 30 s, yet the stand-in's answer must come
    // within it: scaled like a give-up.
    VersionUpdater::setCheckTimeoutMs(static_cast<int>(10000 * qivtest::timeScale()));
  }
  // Points the updater at the documents stored below the prefix. The certificate setting is given
  // again because the whole object is handed over each time. Call it before init().
  static void useCase(const QString& prefix) {
    Deployment::setForTest(QJsonObject{{"ca_bundle", QString::fromStdString(cloud_->caFile())},
                                       {"version_base_url", QString::fromStdString(cloud_->baseUrl("object_storage")) + prefix}});
  }
  // Counts the lines of the storage's request log. The log goes on growing from test to test, so
  // callers compare the number with one taken just before init().
  static int requests() {
    const std::string log = cloud_->requestLog("object_storage");
    return static_cast<int>(std::count(log.begin(), log.end(), '\n'));
  }
  static QivUserConfig* store() { return QivUserConfig::getInstance(); }
  // Runs init() and waits for the answer (check_time written or the signal).
  static bool checkAndWait(VersionUpdater& u) {
    // Emptying check_time does two things: init() then asks at once, and a value found there
    // afterwards must come from this answer. A document that leads to no check_time, such as a
    // 404, makes this return false.
    const int before = requests();
    store()->setValue("updater", "check_time", QString());
    u.init();
    return qivtest::waitUntil(
        [&] { return requests() > before && !store()->getValue("updater", "check_time", "").isEmpty(); }, 10000);
  }
  // The reply lives below the updater in the object tree, so a request counts as pending until its
  // reply object is gone, not merely until data has come.
  static bool requestPending(VersionUpdater& u) { return !u.findChildren<QNetworkReply*>().isEmpty(); }

  static qivtest::CloudFixture* cloud_;
};
qivtest::CloudFixture* VersionUpdaterTest::cloud_ = nullptr;

TEST_F(VersionUpdaterTest, AcceptedDocumentsGiveThreeSegmentsAndThePolicy) {
  struct Case {
    const char* prefix;
    const char* offered;
    int policy;
  } cases[] = {{"four", "2.1.7", 2}, {"two", "2.1.0", 1}, {"three", "2.1.7", 1}, {"letter", "0.0.0", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    QivUserConfig::resetForTest();
    QDir(QivAppFS::getUserConfigDir()).removeRecursively();
    useCase(c.prefix);
    VersionUpdater u(nullptr);
    // The spy must be in place before checkAndWait() calls init(), or it could miss the signal.
    QSignalSpy got(&u, &VersionUpdater::onNetVersionGot);
    ASSERT_TRUE(checkAndWait(u));
    // checkAndWait() returns as soon as check_time is stored, which does not yet mean that the
    // signal was sent; hence this second wait.
    ASSERT_TRUE(qivtest::waitUntil([&] { return got.count() == 1; }, 5000));
    EXPECT_EQ(u.netVersion().toString(), c.offered);
    EXPECT_EQ(u.promptPolicy(), c.policy);
    EXPECT_EQ(u.netVersionUrl(), "https://store.example.test/download");
    // The store must hold the same values as the object, because a later start that does not ask
    // works from them.
    EXPECT_EQ(store()->getValue("updater", "version", ""), c.offered);
    EXPECT_EQ(store()->getIntValue("updater", "update_policy", 0), c.policy);
    EXPECT_EQ(store()->getValue("updater", "url", ""), "https://store.example.test/download");
    EXPECT_EQ(QDateTime::fromString(store()->getValue("updater", "check_time", ""), Qt::ISODate).date(),
              QDate::currentDate());
    // 0.0.0 is never newer than anything running.
    if (QString(c.prefix) == "letter") {
      EXPECT_FALSE(u.netVersion() > QVersionNumber(0, 0, 1));
    }
  }
}

// "numbersize" has the wrong type, "nomirror" an empty list, and "missing" has no document at all.
// None may replace the version already stored, so 1.0.0 is put there first and must survive.
TEST_F(VersionUpdaterTest, WrongTypesAreDroppedAfterTheCheckTimeIsWritten) {
  for (const char* prefix : {"numbersize", "nomirror", "missing"}) {
    SCOPED_TRACE(prefix);
    QivUserConfig::resetForTest();
    QDir(QivAppFS::getUserConfigDir()).removeRecursively();
    store()->setValue("updater", "version", "1.0.0");
    store()->setValue("updater", "url", "https://old.example.test/");
    useCase(prefix);
    VersionUpdater u(nullptr);
    QSignalSpy got(&u, &VersionUpdater::onNetVersionGot);
    const int before = requests();
    u.init();
    // checkAndWait() does not fit here, since the 404 case leaves check_time empty. The end of the
    // reply object marks the end in all three cases.
    ASSERT_TRUE(qivtest::waitUntil([&] { return requests() > before && !requestPending(u); }, 10000));
    EXPECT_EQ(got.count(), 0);
    EXPECT_EQ(store()->getValue("updater", "version", ""), "1.0.0");
    EXPECT_EQ(u.netVersion().toString(), "1.0.0");
    // A 404 is a network error: nothing at all is stored.
    EXPECT_EQ(store()->getValue("updater", "check_time", "").isEmpty(), QString(prefix) == "missing");
  }
}

// Runs one document on each side of the limit, so that a limit set too low is noticed as well as
// one that is not applied.
TEST_F(VersionUpdaterTest, AReplyOverOneMebibyteIsNotRead) {
  for (const char* prefix : {"oversized", "undercap"}) {
    SCOPED_TRACE(prefix);
    const bool over = QString(prefix) == "oversized";
    QivUserConfig::resetForTest();
    QDir(QivAppFS::getUserConfigDir()).removeRecursively();
    useCase(prefix);
    VersionUpdater u(nullptr);
    QSignalSpy got(&u, &VersionUpdater::onNetVersionGot);
    qivtest::MessageCapture log;
    const int before = requests();
    u.init();
    ASSERT_TRUE(qivtest::waitUntil([&] { return requests() > before && !requestPending(u); }, 10000));
    log.stop();
    EXPECT_EQ(got.count(), over ? 0 : 1);
    // An updater that has accepted nothing holds a null QVersionNumber, which prints as an empty
    // string.
    EXPECT_EQ(u.netVersion().toString(), over ? "" : "9.9.9");
    EXPECT_EQ(store()->getValue("updater", "version", ""), over ? "" : "9.9.9");
    EXPECT_EQ(log.joined().contains("version document larger than 1048576 bytes"), over) << qPrintable(log.joined().left(300));
  }
}

// The check is due when the days since check_time reach update_days. With a check made now, 0
// reaches 0 and asks, but does not reach 1. A time of tomorrow counts as -1 and does not even
// reach 0. Without a stored version it asks although the time is not up.
TEST_F(VersionUpdaterTest, CheckTimeAndUpdateDaysDecideWhetherToAsk) {
  const QString now = QDateTime::currentDateTime().toString(Qt::ISODate);
  const QString yesterday = QDateTime::currentDateTime().addDays(-1).toString(Qt::ISODate);
  const QString tomorrow = QDateTime::currentDateTime().addDays(1).toString(Qt::ISODate);
  struct Case {
    QString checkTime;
    int updateDays;
    bool cachedVersion;
    bool asks;
    const char* log;
  } cases[] = {
      {QString(), 1, true, true, "first time to check version."},
      {now, 1, true, false, nullptr},
      {now, 1, false, true, " version still not got, and check again."},
      {yesterday, 1, true, true, "1 days passed, and check version."},
      {now, 0, true, true, "0 days passed, and check version."},
      {tomorrow, 0, true, false, nullptr},
      {tomorrow, 1, true, false, nullptr},
      {yesterday, 0, true, true, "1 days passed, and check version."},
  };
  useCase("three");
  for (const Case& c : cases) {
    SCOPED_TRACE(qPrintable(QString("%1 days=%2").arg(c.checkTime).arg(c.updateDays)));
    QivUserConfig::resetForTest();
    QDir(QivAppFS::getUserConfigDir()).removeRecursively();
    // For the first row the key is left out altogether, as on a first start.
    if (!c.checkTime.isEmpty()) store()->setValue("updater", "check_time", c.checkTime);
    if (c.cachedVersion) store()->setValue("updater", "version", "2.0.0");
    store()->setValue("updater", "url", "https://store.example.test/download");
    store()->setValue("settings", "update_days", c.updateDays);
    const int before = requests();
    VersionUpdater u(nullptr);
    qivtest::MessageCapture log;
    u.init();
    log.stop();
    // Read straight after init(), before the event loop turns, so a request cannot already have
    // come and gone.
    EXPECT_EQ(requestPending(u), c.asks);
    if (c.log) {
      EXPECT_TRUE(log.messages().contains(c.log)) << qPrintable(log.joined());
    }
    if (c.asks) {
      // Exactly one more line in the log: the check must not be sent twice.
      EXPECT_TRUE(qivtest::waitUntil([&] { return requests() == before + 1 && !requestPending(u); }, 10000));
      EXPECT_EQ(u.netVersion().toString(), "2.1.7");
    } else {
      EXPECT_EQ(u.netVersion().toString(), "2.0.0");
    }
  }
}

// With a check made just now and a version stored, init() asks nothing and works from the store.
// So the bad value is what it reads, and no answer overwrites it.
TEST_F(VersionUpdaterTest, OutOfRangePolicyCountsAsOnRequest) {
  useCase("three");
  for (int bad : {7, -1, 3}) {
    SCOPED_TRACE(bad);
    QivUserConfig::resetForTest();
    QDir(QivAppFS::getUserConfigDir()).removeRecursively();
    store()->setValue("updater", "check_time", QDateTime::currentDateTime().toString(Qt::ISODate));
    store()->setValue("updater", "version", "2.0.0");
    store()->setValue("updater", "url", "https://store.example.test/download");
    store()->setValue("updater", "update_policy", bad);
    VersionUpdater u(nullptr);
    qivtest::MessageCapture log;
    u.init();
    log.stop();
    EXPECT_EQ(u.promptPolicy(), 1);
    EXPECT_TRUE(log.messages().contains(QString("invalid update_policy value:%1").arg(bad))) << qPrintable(log.joined());
    EXPECT_EQ(store()->getIntValue("updater", "update_policy", 0), bad);  // kept until the next answer
  }
  QivUserConfig::resetForTest();
  store()->setValue("updater", "check_time", QDateTime::currentDateTime().toString(Qt::ISODate));
  store()->setValue("updater", "version", "2.0.0");
  store()->setValue("updater", "url", "https://store.example.test/download");
  // The counterpart: 2 is within range and must come through unchanged, which shows that the
  // fallback to 1 does not swallow good values.
  store()->setValue("updater", "update_policy", 2);
  VersionUpdater u(nullptr);
  u.init();
  EXPECT_EQ(u.promptPolicy(), 2);
}

TEST_F(VersionUpdaterTest, ASilentServerEndsAtTheTimeOut) {
  // Accepts the connection but sends nothing, so the TLS handshake cannot finish and only the
  // time-out can end the request.
  QTcpServer silent;
  ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
  QList<QTcpSocket*> held;
  QObject::connect(&silent, &QTcpServer::newConnection, [&] { held << silent.nextPendingConnection(); });
  Deployment::setForTest(QJsonObject{{"version_base_url", QString("https://127.0.0.1:%1").arg(silent.serverPort())}});
  // Short, so that the test sees the time-out end the check; the connection
  // must still reach the silent server within it: scaled.
  VersionUpdater::setCheckTimeoutMs(static_cast<int>(300 * qivtest::timeScale()));
  VersionUpdater u(nullptr);
  qivtest::MessageCapture log;
  u.init();
  // Without this the wait below would succeed at once if no request had been started.
  ASSERT_TRUE(requestPending(u));
  EXPECT_TRUE(qivtest::waitUntil([&] { return !requestPending(u); }, 5000));
  log.stop();
  EXPECT_TRUE(log.joined().contains("onCheckVersionFinished: reply error")) << qPrintable(log.joined());
  // A check that timed out leaves no check_time, so the next init() asks again instead of waiting
  // for update_days to pass.
  EXPECT_TRUE(store()->getValue("updater", "check_time", "").isEmpty());
  // The connection was made before the end; the server takes it when this
  // thread's event loop next looks at its socket.
  EXPECT_TRUE(qivtest::waitUntil([&] { return !held.isEmpty(); }, 0)) << "the silent server saw no connection";
}

// The version document is fetched over https only: any other address is
// refused with a log line naming its scheme, and nothing is asked for.
TEST_F(VersionUpdaterTest, AnAddressThatIsNotHttpsIsNeverFetched) {
  // A port that really listens: if the updater did fetch over http, the connection would arrive
  // here and be counted.
  QTcpServer listener;
  ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
  int connections = 0;
  QObject::connect(&listener, &QTcpServer::newConnection, [&] {
    // One newConnection signal may stand for several waiting connections, so they are taken until
    // none is left.
    while (QTcpSocket* s = listener.nextPendingConnection()) {
      ++connections;
      s->deleteLater();
    }
  });
  for (const char* scheme : {"http", "ftp"}) {
    Deployment::setForTest(
        QJsonObject{{"version_base_url", QString("%1://127.0.0.1:%2").arg(scheme).arg(listener.serverPort())}});
    VersionUpdater u(nullptr);
    qivtest::MessageCapture log;
    u.init();
    EXPECT_FALSE(requestPending(u)) << scheme;
    // A request under way would connect in this time.
    QElapsedTimer quiet;
    quiet.start();
    while (quiet.elapsed() < qivtest::quietFor(500).count()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    log.stop();
    EXPECT_TRUE(log.joined().contains(QString("version check refused: scheme \"%1\" is not https").arg(scheme)))
        << qPrintable(log.joined());
    EXPECT_EQ(connections, 0) << scheme;
    EXPECT_TRUE(store()->getValue("updater", "check_time", "").isEmpty()) << scheme;
  }
}

TEST(WebLinkTest, OnlyWebAddressesReachTheBrowser) {
  // Also takes over the schemes that must be refused, so an address let through by mistake is
  // recorded here instead of opening a program on the test machine.
  UrlCatcher catcher;
  EXPECT_TRUE(WebLink::open("https://store.example.test/download"));
  EXPECT_TRUE(WebLink::open("http://store.example.test/a b"));
  for (const char* bad : {"file:///etc/passwd", "ftp://example.test/x", "javascript:alert(1)", "mailto:a@b.test",
                          "", "smb://host/share", "/usr/bin/xterm"})
    EXPECT_FALSE(WebLink::open(bad)) << bad;
  // Checks the handler's side too: exactly the two accepted addresses were passed on.
  EXPECT_EQ(catcher.seen.size(), 2) << qPrintable(catcher.seen.join(" "));
}

}  // namespace
