/*
 * Runs HttpUtility and NetUtil against a local HTTPS server that the fixture starts once for the
 * suite. The fixture first makes the server's CA trusted through Deployment, then the tests
 * request paths that echo, stall, fail or send large bodies. Failing requests must return false,
 * put a QNetworkReply error code in the status and leave the caller's body alone, which is why so
 * many tests start with the body set to "previous". The last tests use a QNetworkAccessManager
 * directly to check the time-out guard and the user agent.
 */
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QElapsedTimer>
#include <QThread>
#include <QUrlQuery>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <memory>

#include "CloudFixture.h"
#include "QtTestEnv.h"
#include "TestEnv.h"
#include "core/Deployment.h"
#include "core/HttpUtility.h"
#include "core/NetUtil.h"

namespace {

// A Qt message handler is a plain function pointer and can capture nothing, so the warnings are
// collected in a global.
QStringList g_warnings;
void captureWarnings(QtMsgType type, const QMessageLogContext&, const QString& msg) {
  if (type == QtWarningMsg) g_warnings << msg;
}

// The server and its info are static, so the tests share one instance. If it fails to start,
// set-up of the suite returns early and SetUp fails each test with the server's own error.
class HttpUtilityTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qivtest::CloudFixture::Options o;
    o.services = {"http_test"};
    o.lifetimeSeconds = 120;
    cloud_ = new qivtest::CloudFixture(o);
    if (!cloud_->ok()) return;
    info_ = QJsonDocument::fromJson(QByteArray::fromStdString(qivtest::readFile(cloud_->stateDir() + "/http_test.json")))
                .object();
    QJsonObject settings;
    settings["ca_bundle"] = QString::fromStdString(cloud_->caFile());
    // The CA has to be applied before the first request, since the server's certificate is
    // verified against the default TLS configuration.
    Deployment::setForTest(settings);
    Deployment::apply();
  }
  static void TearDownTestSuite() {
    delete cloud_;
    cloud_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(cloud_->ok()) << cloud_->error(); }

  // Port 0 stands for the shared server's port. The path is filled in last, so a percent sequence
  // inside it is not mistaken for a placeholder.
  static QString url(const QString& path, const QString& host = "127.0.0.1", int port = 0) {
    return QString("https://%1:%2/%3").arg(host).arg(port ? port : cloud_->port("http_test")).arg(path);
  }
  static QJsonObject json(const QByteArray& body) { return QJsonDocument::fromJson(body).object(); }

  static qivtest::CloudFixture* cloud_;
  static QJsonObject info_;
};
qivtest::CloudFixture* HttpUtilityTest::cloud_ = nullptr;
QJsonObject HttpUtilityTest::info_;

TEST_F(HttpUtilityTest, GetReturnsTheWholeBodyAndLeavesStatusAlone) {
  QByteArray body = "previous";
  // An unlikely starting value shows that success does not write the status, so callers must go by
  // the return value.
  int status = -7;
  ASSERT_TRUE(HttpUtility::get(url("bytes/3000001"), body, status, nullptr, qivtest::giveUpMs(10000)));
  EXPECT_EQ(status, -7);
  ASSERT_EQ(body.size(), 3000001);
  // The server's byte at index i is i % 256. The last index, 3000000, must therefore hold 192,
  // which would expose lost or shifted chunks.
  for (int i : {0, 255, 256, 1 << 20, 3000000}) EXPECT_EQ(static_cast<unsigned char>(body[i]), i % 256) << i;

  // Chunked, no length given.
  ASSERT_TRUE(HttpUtility::get(url("stream/1500000"), body, status, nullptr, qivtest::giveUpMs(10000)));
  EXPECT_EQ(body.size(), 1500000);
}

TEST_F(HttpUtilityTest, HttpErrorStatusesFailWithoutTouchingTheBody) {
  // The status receives Qt's error code, not the HTTP number: a 404 gives ContentNotFoundError.
  const struct {
    int http;
    int expected;
  } cases[] = {{404, QNetworkReply::ContentNotFoundError},
               {401, QNetworkReply::AuthenticationRequiredError},
               {500, QNetworkReply::InternalServerError}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.http);
    QByteArray body = "previous";
    int status = 0;
    EXPECT_FALSE(
        HttpUtility::get(url(QString("status/%1").arg(c.http)), body, status, nullptr, qivtest::giveUpMs(10000)));
    EXPECT_EQ(status, c.expected);
    EXPECT_EQ(body, QByteArray("previous"));
    body = "previous";
    status = 0;
    EXPECT_FALSE(HttpUtility::post(url(QString("status/%1").arg(c.http)), "x", body, status, nullptr, nullptr, nullptr,
                                   qivtest::giveUpMs(10000)));
    EXPECT_EQ(status, c.expected);
    EXPECT_EQ(body, QByteArray("previous"));
  }
}

TEST_F(HttpUtilityTest, QueryMapNullEmptyOrGiven) {
  QMap<QString, QString> empty;
  // Inserted out of order to show that the query follows the map's sorted keys. The value holds a
  // space and an ampersand; left unescaped, the ampersand would split it into two items.
  QMap<QString, QString> given{{"zeta", "last"}, {"alpha", "two words&more"}};
  using Items = QList<QPair<QString, QString>>;
  const struct {
    const char* name;
    QMap<QString, QString>* map;
    Items expected;
  } cases[] = {
      {"null keeps the URL's query", nullptr, {{"guid", "1"}, {"token", "abc"}}},
      {"empty removes it", &empty, {}},
      {"map replaces it in key order", &given, {{"alpha", "two words&more"}, {"zeta", "last"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QByteArray body;
    int status = 0;
    ASSERT_TRUE(HttpUtility::get(url("echo?guid=1&token=abc"), body, status, c.map, qivtest::giveUpMs(10000))) << status;
    const QString raw = json(body)["query"].toString();
    EXPECT_EQ(QUrlQuery(raw).queryItems(QUrl::FullyDecoded), c.expected) << raw.toStdString();
  }
}

TEST_F(HttpUtilityTest, PostSendsUtf8AndRawHeadersWin) {
  // Both maps set Content-Type, and the raw one must win: the server has to see application/json,
  // not text/plain.
  HttpUtility::KnownHeaders known{{QNetworkRequest::ContentTypeHeader, "text/plain"}};
  QMap<QString, QString> raw{{"Content-Type", "application/json"}, {"X-QIVORA-IDENTITYID", "id-1"}};
  QMap<QString, QString> query{{"q", "1"}};
  const QString text = QString::fromUtf8(u8"{\"name\":\"客厅 Café\"}");
  QByteArray body;
  int status = -1;
  ASSERT_TRUE(HttpUtility::post(url("echo"), text, body, status, &query, &known, &raw, qivtest::giveUpMs(10000)))
      << status;
  const QJsonObject echo = json(body);
  EXPECT_EQ(echo["method"].toString(), "POST");
  EXPECT_EQ(echo["query"].toString(), "q=1");
  // The server returns the received body as hex, which allows a byte-for-byte comparison with the
  // UTF-8 form of the text.
  EXPECT_EQ(QByteArray::fromHex(echo["body"].toString().toLatin1()), text.toUtf8());
  const QJsonObject headers = echo["headers"].toObject();
  EXPECT_EQ(headers["Content-Type"].toString(), "application/json");
  EXPECT_EQ(headers["X-QIVORA-IDENTITYID"].toString(), "id-1");

  // Without headers.
  body.clear();
  ASSERT_TRUE(HttpUtility::post(url("echo"), "a=b", body, nullptr));
  EXPECT_EQ(QByteArray::fromHex(json(body)["body"].toString().toLatin1()), QByteArray("a=b"));
}

TEST_F(HttpUtilityTest, WorksOnAPoolThread) {
  // The flags start as the opposite of what is expected, so a request that never stored its result
  // would fail the test.
  struct Result {
    bool ok = false;
    int status = 0;
    QByteArray body;
    bool slowOk = true;
    int slowStatus = 0;
  };
  const QString echo = url("echo?from=pool");
  const QString slow = url("slow");
  // A pool thread runs no event loop of its own, so both a finished request and a timed-out one
  // must work without the caller providing one. The URLs are built beforehand and captured by
  // value.
  QFuture<Result> future = QtConcurrent::run([echo, slow]() {
    Result r;
    r.ok = HttpUtility::get(echo, r.body, r.status, nullptr, qivtest::giveUpMs(10000));
    QByteArray ignored;
    r.slowOk = HttpUtility::get(slow, ignored, r.slowStatus, nullptr, 200);
    return r;
  });
  ASSERT_TRUE(qivtest::waitUntil([&]() { return future.isFinished(); }, 20000));
  const Result r = future.result();
  EXPECT_TRUE(r.ok) << r.status;
  EXPECT_EQ(json(r.body)["query"].toString(), "from=pool");
  EXPECT_FALSE(r.slowOk);
  EXPECT_EQ(r.slowStatus, QNetworkReply::OperationCanceledError);
}

TEST_F(HttpUtilityTest, SilentServerTimesOut) {
  QByteArray body = "previous";
  int status = 0;
  // The server accepts the request but does not answer within 300 ms, and the time-out is reported
  // as a cancelled operation.
  EXPECT_FALSE(HttpUtility::get(url("slow"), body, status, nullptr, 300));
  EXPECT_EQ(status, QNetworkReply::OperationCanceledError);
  EXPECT_EQ(body, QByteArray("previous"));

  status = 0;
  EXPECT_FALSE(HttpUtility::post(url("slow"), "x", body, status, nullptr, nullptr, nullptr, 300));
  EXPECT_EQ(status, QNetworkReply::OperationCanceledError);
  EXPECT_EQ(body, QByteArray("previous"));
}

// A thread told to quit ends the wait of a running request: it counts as
// aborted, never as an empty success.
TEST_F(HttpUtilityTest, QuittingTheThreadAbortsARunningRequest) {
  // Lives on the worker thread while the test watches from its own. Only the started flag is read
  // while the request runs, so it alone is atomic; the other fields are read after the thread has
  // ended.
  struct Probe : QObject {
    QString target;
    bool ok = true;
    int status = 0;
    QByteArray body = "previous";
    std::atomic<bool> started{false};
    void run() {
      started = true;
      ok = HttpUtility::post(target, "x", body, status, nullptr, nullptr, nullptr, 3 * qivtest::giveUpMs());
    }
  };
  QThread thread;
  Probe probe;
  probe.target = url("slow");
  probe.moveToThread(&thread);
  thread.start();
  // Queued on the probe, so run() executes inside the worker's event loop. Called directly, it
  // would block the test's own thread and quit() could not be tested.
  QMetaObject::invokeMethod(&probe, [&probe] { probe.run(); }, Qt::QueuedConnection);
  ASSERT_TRUE(qivtest::waitUntil([&]() { return probe.started.load(); }, 5000));
  QElapsedTimer clock;
  clock.start();
  thread.quit();
  // The post's own time-out is three give-up times: only the quit ends it sooner.
  ASSERT_TRUE(thread.wait(qivtest::giveUpMs()));
  EXPECT_LT(clock.elapsed(), qivtest::giveUpMs());
  EXPECT_FALSE(probe.ok);
  EXPECT_EQ(probe.status, QNetworkReply::OperationCanceledError);
  EXPECT_EQ(probe.body, QByteArray("previous"));
}

TEST_F(HttpUtilityTest, CertificateAndHostNameAreVerified) {
  // A second port of the same service, whose certificate is not signed by the CA that the fixture
  // applied.
  const int untrustedPort = info_["untrusted_port"].toInt();
  ASSERT_GT(untrustedPort, 0);
  QByteArray body = "previous";
  int status = 0;
  EXPECT_FALSE(
      HttpUtility::get(url("echo", "127.0.0.1", untrustedPort), body, status, nullptr, qivtest::giveUpMs(10000)));
  EXPECT_EQ(status, QNetworkReply::SslHandshakeFailedError);
  status = 0;
  EXPECT_FALSE(HttpUtility::post(url("echo", "127.0.0.1", untrustedPort), "x", body, status, nullptr, nullptr, nullptr,
                                 qivtest::giveUpMs(10000)));
  EXPECT_EQ(status, QNetworkReply::SslHandshakeFailedError);
  EXPECT_EQ(body, QByteArray("previous"));

  // Same trusted certificate, but reached by an address it does not name.
  const QString mismatch = info_["mismatch_host"].toString();
  // The name check needs another loopback address; where there is none, the rest is skipped, after
  // the untrusted-certificate checks have already run.
  if (mismatch.isEmpty()) GTEST_SKIP() << "no second loopback address: " << info_["mismatch_error"].toString().toStdString();
  status = 0;
  EXPECT_FALSE(HttpUtility::get(url("echo", mismatch), body, status, nullptr, qivtest::giveUpMs(10000)));
  EXPECT_EQ(status, QNetworkReply::SslHandshakeFailedError);
  EXPECT_EQ(body, QByteArray("previous"));
}

TEST_F(HttpUtilityTest, OnlyHttpsIsFetched) {
  // The last entry has no scheme at all and must be refused like the others. The file URL has no
  // placeholder, so the port is filled in only where one exists.
  for (const char* u : {"http://127.0.0.1:%1/echo", "ftp://127.0.0.1:%1/echo", "file:///etc/hostname", "127.0.0.1:%1/echo"}) {
    SCOPED_TRACE(u);
    const QString target = QString(u).contains("%1") ? QString(u).arg(cloud_->port("http_test")) : QString(u);
    QByteArray body = "previous";
    int status = 0;
    EXPECT_FALSE(HttpUtility::get(target, body, status, nullptr, 5000));
    EXPECT_EQ(status, QNetworkReply::ProtocolUnknownError);
    status = 0;
    EXPECT_FALSE(HttpUtility::post(target, "x", body, status, nullptr, nullptr, nullptr));
    EXPECT_EQ(status, QNetworkReply::ProtocolUnknownError);
    EXPECT_EQ(body, QByteArray("previous"));
  }
}

TEST_F(HttpUtilityTest, OversizedBodiesFail) {
  // One byte over the limit is the smallest body that must fail. The stream path gives no length,
  // so there the limit can only be noticed while data arrives, and the part already received must
  // not reach the caller.
  const qint64 over = HttpLimits::kMaxBodyBytes + 1;
  for (const QString& path : {QString("declared/%1").arg(over), QString("stream/%1").arg(over)}) {
    SCOPED_TRACE(path.toStdString());
    QByteArray body = "previous";
    int status = 0;
    EXPECT_FALSE(HttpUtility::get(url(path), body, status, nullptr, qivtest::giveUpMs(60000)));
    EXPECT_EQ(status, QNetworkReply::UnknownContentError);
    EXPECT_EQ(body, QByteArray("previous"));
  }
}

TEST_F(HttpUtilityTest, TimeoutGuard) {
  QNetworkAccessManager manager;
  // The handler applies to the whole process, so the previous one is kept and put back at the end.
  QtMessageHandler previous = qInstallMessageHandler(captureWarnings);
  g_warnings.clear();

  // A running reply that outlives its guard is aborted once.
  QNetworkReply* slow = manager.get(QNetworkRequest(QUrl(url("slow"))));
  NetUtil::setTimeout(slow, 200);
  // The guard is a child of the reply, which is how the test finds it and why deleting the reply
  // also deletes it.
  auto* guard = slow->findChild<MNetworkReply*>();
  ASSERT_NE(guard, nullptr);
  QSignalSpy fired(guard, &MNetworkReply::timeout);
  // Waiting runs the event loop, so the 200 ms guard can fire; the abort then ends the wait and
  // makes it return false.
  EXPECT_FALSE(NetUtil::wait4Finished(slow));
  EXPECT_EQ(slow->error(), QNetworkReply::OperationCanceledError);
  EXPECT_EQ(fired.count(), 1);
  EXPECT_EQ(g_warnings.count("reply timeout, and abort it"), 1);
  delete slow;

  // A reply that finishes in time is left alone; deleting it takes the guard.
  g_warnings.clear();
  QNetworkReply* fast = manager.get(QNetworkRequest(QUrl(url("echo"))));
  NetUtil::setTimeout(fast, qivtest::giveUpMs(60000));
  QSignalSpy notFired(fast->findChild<MNetworkReply*>(), &MNetworkReply::timeout);
  EXPECT_TRUE(NetUtil::wait4Finished(fast));
  EXPECT_TRUE(NetUtil::wait4Finished(fast));  // already finished: returns at once
  EXPECT_EQ(notFired.count(), 0);
  // A QPointer turns null when its object is destroyed, so it can be checked after the delete
  // where a plain pointer could not.
  QPointer<MNetworkReply> gone = fast->findChild<MNetworkReply*>();
  delete fast;
  EXPECT_TRUE(gone.isNull());

  // A guard on a finished reply never fires.
  QNetworkReply* done = manager.get(QNetworkRequest(QUrl(url("echo"))));
  ASSERT_TRUE(NetUtil::wait4Finished(done));
  NetUtil::setTimeout(done, 10);
  QSignalSpy never(done->findChild<MNetworkReply*>(), &MNetworkReply::timeout);
  // The spy's wait runs the event loop for much longer than the 10 ms guard, giving a wrongly
  // armed timer its chance to fire. False means that no signal came.
  EXPECT_FALSE(never.wait(qivtest::quietFor(200).count()));
  EXPECT_EQ(done->error(), QNetworkReply::NoError);
  delete done;

  qInstallMessageHandler(previous);
  // The list was last cleared before the fast reply, so this covers both the reply that finished
  // in time and the one already finished.
  EXPECT_EQ(g_warnings.count("reply timeout, and abort it"), 0);
}

TEST_F(HttpUtilityTest, CustomUserAgentReplacesAnEarlierOne) {
  QNetworkAccessManager manager;
  QNetworkRequest request(QUrl(url("echo")));
  request.setRawHeader("User-Agent", "something else");
  NetUtil::setCustomUA(request);
  // The manager is the reply's parent. Declared after it, the reply is destroyed first and
  // detaches itself, so it is not deleted twice.
  std::unique_ptr<QNetworkReply> reply(manager.get(request));
  ASSERT_TRUE(NetUtil::wait4Finished(reply.get()));
  EXPECT_EQ(json(reply->readAll())["headers"].toObject()["User-Agent"].toString(), "qivcam_pc_v3");
}

}  // namespace
