// The REST client against the vendor-gateway module of the stand-in cloud.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>

#include "CloudFixture.h"
#include "QtTestEnv.h"
#include "TestEnv.h"
#include "cloud/CloudTunables.h"
#include "cloud/CoreApi.h"
#include "cloud/QIVStat.h"
#include "cloud/QIViotApi.h"
#include "core/ClientContext.h"
#include "core/Deployment.h"
#include "core/HttpUtility.h"
#include "core/UserProfile.h"

namespace {

const char kToken[] = "svc-token-0001";
const char kIdentity[] = "identity-0001";
const char kThumbKey[] = "k1001thumbkey016";
const char kVideoKey[] = "k1001video0key16";
const char kService[] = "vendor_gateway";

QByteArray pad(const QByteArray& plain) {
  QByteArray p = plain + '\x80';
  while (p.size() % 16) p += '\0';
  return p;
}

QJsonObject thumbBody(const QString& path = "iot-cam-1/s-1001/thumb.jpg") {
  return {{"productKey", "pk-cam"}, {"bucket", "ev-bucket"}, {"path", path}, {"type", "meta"}};
}

class GatewayTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    cloud_ = new qivtest::CloudFixture(qivtest::CloudFixture::Options({kService}, {}, {}, 170));
    // A cloud that did not start is left for SetUp to report, so that each test fails with its
    // error instead of running against nothing.
    if (!cloud_->ok()) return;
    Deployment::setForTest(QJsonObject{{"ca_bundle", QString::fromStdString(cloud_->caFile())}});
    Deployment::apply();
  }
  static void TearDownTestSuite() {
    delete cloud_;
    cloud_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(cloud_->ok()) << cloud_->error();
    // Behaviours merged by the test before would otherwise still answer here.
    control("set", R"({"behaviour": {}})");
    MainServerUrlIndexNew gateway;
    gateway.gatewayUrl = base();
    ClientContext::setMainServerUrlIndexNew(gateway);
    // A CoreApi keeps the token that was current when it was made, so the account is set before a
    // test creates any request object.
    UserProfile::setServiceToken(kToken);
    UserProfile::setIdentityId(kIdentity);
    CloudTunables::setRequestTimeoutMsForTest(answeredWithin());
  }
  // Some tests shorten the time-out to 800 or 1500 ms; without this the short value would outlive
  // them.
  void TearDown() override { CloudTunables::setRequestTimeoutMsForTest(CloudTunables::kRequestTimeoutMs); }

  // Ends in a slash: callers append paths such as "media/..." straight to it.
  static QString base() { return QString::fromStdString(cloud_->baseUrl(kService)); }
  // The request time-out of a request the stand-in answers: the give-up
  // time, not the shipped 10 s, which a starved stand-in may take longer over.
  static int answeredWithin() { return qivtest::giveUpMs(CloudTunables::kRequestTimeoutMs); }

  // Changes the emulator's model ("set" replaces members, "merge" merges).
  static void control(const char* how, const QString& json) {
    QByteArray reply;
    int status = 0;
    ASSERT_TRUE(HttpUtility::post(base() + "_test/" + how, json, reply, status, nullptr, nullptr, nullptr,
                                  qivtest::giveUpMs(10000)))
        << status;
  }
  static void behave(const char* route, const QString& json) {
    // Both places are filled by a single arg call, so a percent sign inside the JSON is not taken
    // for another place. Being a merge, it leaves the behaviours of other routes as they were.
    control("merge", QString(R"({"behaviour": {"vendor_gateway": {"%1": %2}}})").arg(route, json));
  }

  static QList<QJsonObject> requests() {
    QList<QJsonObject> out;
    // The log is read afresh from its start on each call, one JSON object a line; the empty piece
    // after the last newline is skipped.
    for (const QByteArray& line : QByteArray::fromStdString(cloud_->requestLog(kService)).split('\n'))
      if (!line.isEmpty()) out << QJsonDocument::fromJson(line).object();
    return out;
  }
  // The mark is the log's length at that moment: with a mark of 5 and 7 entries now, this returns
  // the last two. It sees requests of any origin, so one test step should run at a time.
  static QList<QJsonObject> since(int mark) { return requests().mid(mark); }
  static int mark() { return requests().size(); }
  static QStringList paths(const QList<QJsonObject>& rs) {
    QStringList p;
    for (const auto& r : rs) p << r["method"].toString() + " " + r["path"].toString();
    return p;
  }

  static qivtest::CloudFixture* cloud_;
};
qivtest::CloudFixture* GatewayTest::cloud_ = nullptr;

// What one operation of the facade reported.
struct Outcome {
  // No operation is expected to report -99, so a missing answer stands out from a real code.
  int ret = -99;
  bool empty = true;
  bool answered = false;
};

// Runs one facade operation: `start` connects the result signal (through the
// given setter) and calls the operation.
using Start = std::function<void(QIViotApi*, std::function<void(int, bool)>)>;

// Returns only after the answer or 20 s. The result is a local that the callback writes to, so
// `start` must connect its signal before calling the operation: some operations wait in a nested
// event loop and answer before they return. Callers that need to tell no answer from a failure
// check `answered`.
Outcome run(const Start& start) {
  Outcome out;
  auto* api = new QIViotApi(nullptr);
  start(api, [&out](int ret, bool empty) {
    out.ret = ret;
    out.empty = empty;
    out.answered = true;
  });
  qivtest::waitUntil([&] { return out.answered; }, 20000);
  // Deleted through the event loop and not at once, since the facade may still be finishing the
  // signal that ended the wait.
  api->deleteLater();
  return out;
}

TEST_F(GatewayTest, OperationsByOutcome) {
  qivtest::TempDir folder;
  const QString dir = QString::fromStdString(folder.path());
  // Counts up on each run of the segment operation, so that it writes a new file name every time.
  // A file left by the "ok" round would otherwise be found by a later round and skip the download
  // under test.
  int segment = 0;
  const QJsonObject device{{"deviceId", "iot-cam-1"}, {"model", "QC-1"}};
  const QJsonObject range{{"productKey", "pk-cam"}, {"deviceId", "iot-cam-1"}, {"startTime", 0},
                          {"endTime", qint64(1899999999999)}, {"limit", 20}, {"intelligentTypeList", QJsonArray()}};
  QJsonObject rows = range;
  rows["sessionId"] = "s-1001";
  const QJsonObject video{{"productKey", "pk-cam"}, {"bucket", "ev-bucket"},
                          {"path", "iot-cam-1/s-1001/0.mp4"}, {"type", "meta"}};

  // One operation with its result for each outcome, by position. Requests that pass Qt's network
  // error on give 203 for a 404, 2 for a closed connection and 5 for an aborted silent request;
  // the others fold those into 1. An expired token is 401 and a server error 1 in every row. A 2
  // can also mean that the reply was read but refused.
  struct Op {
    const char* name;
    const char* route;
    Start start;
    // ok, rejected, 404, expired token, 500, closed, garbage, silent
    int expected[8];
  };
  const Op ops[] = {
      {"rooms", "rooms",
       [](QIViotApi* a, auto done) {
         QObject::connect(a, &QIViotApi::getRoomListFinished,
                          [done](int r, RoomList l) { done(r, l.rooms.isEmpty()); });
         a->getRoomList();
       },
       {0, 2, 203, 401, 1, 2, 2, 5}},
      {"plan state", "state",
       [&](QIViotApi* a, auto done) {
         QObject::connect(a, &QIViotApi::eventVipReady,
                          [done](int r, AppVipStatus s) { done(r, s.state == 0 && s.planName.isEmpty()); });
         a->getEventVip(device);
       },
       {0, 2, 203, 401, 1, 2, 2, 5}},
      {"plan expiry", "expire",
       [&](QIViotApi* a, auto done) {
         QObject::connect(a, &QIViotApi::eventExpireTime,
                          [done](int r, AppVipExpireTime t) { done(r, t.expireTime == 0); });
         a->getEventExpireTime(device);
       },
       {0, 2, 203, 401, 1, 2, 2, 5}},
      {"sessions", "sessions",
       [&](QIViotApi* a, auto done) {
         QObject::connect(a, &QIViotApi::storageSessionsReady,
                          [done](int r, QList<StorageSession> l) { done(r, l.isEmpty()); });
         a->getStorageSessions(range);
       },
       {0, 2, 203, 401, 1, 2, 2, 5}},
      {"session rows", "session",
       [&](QIViotApi* a, auto done) {
         QObject::connect(a, &QIViotApi::singleStorageSessionReady,
                          [done](int r, QList<StorageVideoSession> l) { done(r, l.isEmpty()); });
         a->getSingleStorageSession(rows);
       },
       {0, 2, 1, 401, 1, 1, 2, 1}},
      {"download address", "download",
       [&](QIViotApi* a, auto done) {
         QObject::connect(a, &QIViotApi::downloadUrlReady,
                          [done](int r, QString url, QString sid) { done(r, url.isEmpty() || sid != "s-1001"); });
         // The session id must come back with the address; a wrong one is counted as an empty
         // value and so fails the "ok" outcome.
         a->getDownloadUrl(thumbBody(), "s-1001");
       },
       {0, 2, 1, 401, 1, 1, 2, 1}},
      {"picture", "download",
       [&](QIViotApi* a, auto done) {
         QObject::connect(a, &QIViotApi::eventImgDecodeReady,
                          [done](int r, QString, QString, QByteArray b) { done(r, b.isEmpty()); });
         a->getEventImgDecodeWithUrl(thumbBody(), "s-1001", kThumbKey);
       },
       {0, 1, 1, 401, 1, 1, 2, 1}},
      {"video segment", "download",
       [&](QIViotApi* a, auto done) {
         const int count = ++segment;
         QObject::connect(a, &QIViotApi::eventVideoDecodeReady, [done, dir, count](int r, QString, QString, int c) {
           // The signal has to carry the number the segment was asked with. A different one
           // becomes -98, which differs from both the expected codes and the -99 of no answer.
           done(c == count ? r : -98, !QFile::exists(dir + "/" + QString::number(count) + ".mp4"));
         });
         a->getEventVideoDecodeWithUrl(video, count, "s-1001", kVideoKey, dir);
       },
       {0, 1, 1, 401, 1, 1, 2, 1}},
      {"calendar", "calendar",
       [&](QIViotApi* a, auto done) {
         QObject::connect(a, &QIViotApi::eventCalendarInfoV2Ready,
                          [done](int r, QJsonObject days) { done(r, days.isEmpty()); });
         a->getCalendarInfoV2({{"productKey", "pk-cam"}, {"deviceId", "iot-cam-1"}, {"year", "2026"}});
       },
       {0, 0, 1, 401, 1, 1, 2, 1}},
  };
  const char* outcomes[] = {"ok", "rejected", "404", "expired token", "500", "closed", "garbage", "silent"};
  const QString behaviours[] = {"", R"({"json": {"code": 0, "message": "ok"}})", R"({"status": 404})", "",
                                R"({"status": 500})", R"({"close": true})", R"({"raw": "<html>oops"})",
                                R"({"never": true})"};
  for (int o = 0; o < 8; ++o) {
    for (const Op& op : ops) {
      SCOPED_TRACE(std::string(op.name) + " / " + outcomes[o]);
      // Cleared first because behave merges: the answer set for the operation before would still
      // be there, and several operations share the "download" route.
      control("set", R"({"behaviour": {}})");
      if (!behaviours[o].isEmpty()) behave(op.route, behaviours[o]);
      UserProfile::setServiceToken(o == 3 ? "svc-token-stale" : kToken);
      // Only the silent outcome is meant to run out of time, so it alone gets a short limit; nine
      // operations at the usual one would take very long.
      CloudTunables::setRequestTimeoutMsForTest(o == 7 ? 800 : answeredWithin());
      const Outcome out = run(op.start);
      ASSERT_TRUE(out.answered);
      EXPECT_EQ(out.ret, op.expected[o]);
      // A value only with success; a rejected calendar is an empty success.
      EXPECT_EQ(out.empty, out.ret != 0 || o == 1);
    }
  }
}

TEST_F(GatewayTest, TokenHeadersOnGatewayCallsAndNoneOnTheMediaDownload) {
  const int m = mark();
  QByteArray picture;
  run([&](QIViotApi* a, auto done) {
    QObject::connect(a, &QIViotApi::eventImgDecodeReady, [&, done](int r, QString, QString, QByteArray b) {
      picture = b;
      done(r, b.isEmpty());
    });
    a->getEventImgDecodeWithUrl(thumbBody(), "s-1001", kThumbKey);
  });
  const QList<QJsonObject> rs = since(m);
  // Exactly two requests in this order: the gateway is asked for the address, then the address is
  // fetched.
  ASSERT_EQ(paths(rs), QStringList({"POST /api/app/qiv_storage/download",
                                    "GET /media/ev-bucket/iot-cam-1/s-1001/thumb.jpg"}));
  const QJsonObject gw = rs[0]["headers"].toObject();
  EXPECT_EQ(gw["X-QIVORA-TOKEN"].toString(), kToken);
  EXPECT_EQ(gw["X-QIVORA-IDENTITYID"].toString(), kIdentity);
  EXPECT_EQ(gw["Authorization"].toString(), kToken);
  EXPECT_EQ(gw["Content-Type"].toString(), "application/json");
  EXPECT_EQ(QJsonDocument::fromJson(rs[0]["body"].toString().toUtf8()).object(), thumbBody());
  EXPECT_FALSE(rs[0]["body"].toString().contains(' '));  // compact JSON
  const QJsonObject media = rs[1]["headers"].toObject();
  // The media address need not belong to the gateway, so neither the token's headers nor its text
  // under some other header name may go there.
  for (auto it = media.begin(); it != media.end(); ++it) {
    EXPECT_FALSE(it.key().startsWith("x-qivora", Qt::CaseInsensitive)) << it.key().toStdString();
    EXPECT_NE(it.key().toLower(), "authorization");
    EXPECT_FALSE(it.value().toString().contains(kToken)) << it.key().toStdString();
  }
  // The picture starts as a JPEG does, so it was decrypted with the key and not passed on as it
  // came.
  EXPECT_TRUE(picture.startsWith("\xff\xd8\xff\xe0"));
}

TEST_F(GatewayTest, EachRequestObjectKeepsTheTokenItWasMadeWith) {
  // Made while the token of SetUp is current. The token changes before its first request, which
  // tells a token taken at creation from one read when sending.
  auto older = std::make_unique<CoreApi>();
  UserProfile::setServiceToken("svc-token-r9");
  const int m = mark();
  QJsonObject result;
  // The query value cannot add query items of its own.
  EXPECT_EQ(older->getResultVip(base(), "api/app/storage/state", {{"deviceId", "iot-cam-1&model=x y"}}, result, 10000),
            0);
  EXPECT_EQ(result["code"].toInt(), 1001);  // no such device
  CoreApi newer;
  newer.getResultExpireTime(base(), "api/app/storage/expireTime", {{"deviceId", "iot-cam-1"}, {"model", "QC-1"}},
                            result, 10000);
  const QList<QJsonObject> rs = since(m);
  ASSERT_EQ(rs.size(), 2);
  EXPECT_EQ(rs[0]["headers"].toObject()["X-QIVORA-TOKEN"].toString(), kToken);
  // One item arrives with the ampersand and the space inside its value, so both were encoded on
  // the way.
  EXPECT_EQ(rs[0]["query"].toObject(), QJsonObject({{"deviceId", "iot-cam-1&model=x y"}}));
  EXPECT_EQ(rs[1]["headers"].toObject()["X-QIVORA-TOKEN"].toString(), "svc-token-r9");
  EXPECT_EQ(rs[1]["query"].toObject(), QJsonObject({{"deviceId", "iot-cam-1"}, {"model", "QC-1"}}));
}

// AES-128-CBC by the openssl program (key = iv), of bytes already padded.
QByteArray opensslEncrypt(const QByteArray& padded, const QByteArray& key) {
  qivtest::TempDir d;
  qivtest::writeFile(d.file("p"), padded.toStdString());
  const std::string hex = key.toHex().toStdString();
  // The bytes come padded, so -nopad stops openssl from adding a block; the same hex text serves
  // as key and vector, as the media are encrypted here.
  EXPECT_EQ(qivtest::runCommand("openssl enc -aes-128-cbc -nopad -K " + hex + " -iv " + hex + " -in " + d.file("p") +
                                " -out " + d.file("c")),
            0);
  return QByteArray::fromStdString(qivtest::readFile(d.file("c")));
}

TEST_F(GatewayTest, PictureDownloadDecryptsOpensslVectors) {
  const QByteArray key = "vectorkey0123456";
  // The count of 29 takes in the literal's closing zero, so the data has a zero byte in its middle
  // and would be cut short by code that treats it as text. With the 40 letters that is 69 bytes,
  // which pad() brings to 80.
  const QByteArray plain = QByteArray("\xff\xd8\xff\xe0 picture from the vector", 29) + QByteArray(40, 'p');
  const QByteArray cipher = opensslEncrypt(pad(plain), key);
  // Both entries go in as hex because the cipher is binary. The second is one byte longer, 81
  // bytes, so it is no longer a whole number of blocks.
  control("merge", QString(R"({"media": {"ev-bucket/vec/a.jpg": {"rawHex": "%1"},
                                         "ev-bucket/vec/odd.jpg": {"rawHex": "%2"}}})")
                       .arg(QString::fromLatin1(cipher.toHex()), QString::fromLatin1((cipher + "x").toHex())));

  struct Case {
    const char* path;
    QByteArray key;
    int ret;
    QByteArray bytes;
    int requests;
  };
  const Case cases[] = {
      {"vec/a.jpg", key, 0, pad(plain), 2},                 // padding kept
      {"vec/a.jpg", "", 0, cipher, 2},                      // no key: bytes as they came
      {"vec/a.jpg", "vectorkey012345", 2, QByteArray(), 0},  // key of the wrong length: nothing asked
      {"vec/odd.jpg", key, 2, QByteArray(), 2},             // not whole blocks
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " key " + c.key.toStdString());
    const int m = mark();
    // Replaced by the signal's bytes, so a case expecting an empty result shows that the signal
    // came and carried none.
    QByteArray got = "untouched";
    const Outcome out = run([&](QIViotApi* a, auto done) {
      QObject::connect(a, &QIViotApi::eventImgDecodeReady, [&, done](int r, QString, QString k, QByteArray b) {
        EXPECT_EQ(k, QString::fromLatin1(c.key));
        got = b;
        done(r, b.isEmpty());
      });
      a->getEventImgDecodeWithUrl(thumbBody(c.path), "s-v", QString::fromLatin1(c.key));
    });
    EXPECT_EQ(out.ret, c.ret);
    EXPECT_EQ(got, c.bytes);
    // The request count tells when a case fails: a key of the wrong length is refused before
    // anything is sent, while a wrong cipher length can only be seen after both requests.
    EXPECT_EQ(since(m).size(), c.requests);
  }
}

TEST_F(GatewayTest, DownloadAddressMustBeHttps) {
  for (const char* url : {"file:///etc/hostname", "http://127.0.0.1:9/x.jpg", "qrc:/res/x.png"}) {
    SCOPED_TRACE(url);
    // The gateway's own answer is a success; only the address in it is unacceptable, so the
    // failure must come from the check on the address. No key is given, which leaves decryption
    // out of it.
    behave("download", QString(R"({"url": "%1"})").arg(url));
    const Outcome out = run([&](QIViotApi* a, auto done) {
      QObject::connect(a, &QIViotApi::eventImgDecodeReady,
                       [done](int r, QString, QString, QByteArray b) { done(r, b.isEmpty()); });
      a->getEventImgDecodeWithUrl(thumbBody(), "s-1001", "");
    });
    EXPECT_EQ(out.ret, 1);
    EXPECT_TRUE(out.empty);
  }
}

// A download address may be handed on: https redirects are followed, at
// most five; one to plain http is not (nothing reaches it), and an answer
// that is not 2xx after them is never the media.
TEST_F(GatewayTest, DownloadRedirectsStayOnHttpsAndOnlyTwoHundredsAreMedia) {
  // A plain-http listener on a free local port. It never answers; all that counts is whether
  // someone connects.
  QTcpServer plain;
  ASSERT_TRUE(plain.listen(QHostAddress::LocalHost, 0));
  int connections = 0;
  QObject::connect(&plain, &QTcpServer::newConnection, [&] {
    // One signal can stand for several waiting connections, so all of them are taken, or the count
    // could be too low.
    while (QTcpSocket* s = plain.nextPendingConnection()) {
      ++connections;
      s->deleteLater();
    }
  });
  // Fetches without a key, so the bytes come as they were served and can be compared directly with
  // the ones reached through redirects.
  auto fetch = [](QByteArray* bytes) {
    return run([bytes](QIViotApi* a, auto done) {
      QObject::connect(a, &QIViotApi::eventImgDecodeReady, [bytes, done](int r, QString, QString, QByteArray b) {
        *bytes = b;
        done(r, b.isEmpty());
      });
      a->getEventImgDecodeWithUrl(thumbBody(), "s-1001", "");
    });
  };
  QByteArray media;
  // The reference copy is fetched with no redirect, before any behaviour is set.
  ASSERT_EQ(fetch(&media).ret, 0);
  ASSERT_FALSE(media.isEmpty());
  const QString file = "media/ev-bucket/iot-cam-1/s-1001/thumb.jpg";
  const struct {
    QString url;
    bool ok;
  } cases[] = {
      {base() + "hop/4/" + file, true},
      {base() + "hop/5/" + file, false},
      {base() + QString("tohttp/%1/").arg(plain.serverPort()) + file, false},
      {base() + "hop/1/tohttp/" + QString::number(plain.serverPort()) + "/" + file, false},
      {base() + "bare302", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url.toStdString());
    behave("download", QString(R"({"url": "%1"})").arg(c.url));
    QByteArray got = "untouched";
    const Outcome out = fetch(&got);
    if (c.ok) {
      EXPECT_EQ(out.ret, 0);
      EXPECT_EQ(got, media);
    } else {
      EXPECT_NE(out.ret, 0);
      EXPECT_TRUE(got.isEmpty());
    }
  }
  // A connection that has arrived but whose signal is still waiting has to be delivered before the
  // count is trusted.
  QCoreApplication::processEvents();
  EXPECT_EQ(connections, 0);
}

// A redirect's own body is never the media, however large it says it is:
// only the answer it leads to is held against the media cap, by the length
// it announces and by the bytes that arrive.
TEST_F(GatewayTest, OnlyTheAnswerARedirectLeadsToCountsAgainstTheMediaCap) {
  const QString file = "media/ev-bucket/iot-cam-1/s-1001/thumb.jpg";
  // Only 1024 bytes past the cap: enough to be refused while keeping the transfer small.
  const qint64 over = CloudTunables::kMaxMediaBytes + 1024;
  // The failures all return 1, so the log text is what shows that the cap was the cause and not a
  // broken connection.
  const QByteArray refusal = "reply larger than " + QByteArray::number(CloudTunables::kMaxMediaBytes) + " bytes";
  QByteArray media;
  {
    CoreApi core;
    ASSERT_EQ(core.getUrlData(base() + file, media, qivtest::giveUpMs()), 0);
    ASSERT_FALSE(media.isEmpty());
  }
  const struct {
    const char* name;
    QString mediaAnswer;  // the stand-in's behaviour for the media, "" as usual
    bool ok;
  } cases[] = {
      {"the picture", "", true},
      {"an answer announcing more than the cap (and closing)", QString(R"({"big": %1, "cut": true})").arg(over),
       false},
      {"an answer sending more than the cap unannounced", QString(R"({"big": %1, "chunked": true})").arg(over),
       false},
  };
  // The redirect announces and sends more than the cap.
  const QString url = base() + QString("fat302/%1/").arg(over) + file;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    control("set", R"({"behaviour": {}})");
    if (!c.mediaAnswer.isEmpty()) behave("media", c.mediaAnswer);
    const int before = mark();
    CoreApi core;
    QByteArray got = "untouched";
    qivtest::MessageCapture log;
    const int ret = core.getUrlData(url, got, qivtest::giveUpMs());
    log.stop();
    // The redirect was followed whatever its size. (Qt sometimes sends a
    // request whose redirect has a body twice; it is harmless.)
    const QStringList asked = paths(since(before));
    // Checks that the target was asked for at least once, not for an exact list, because of the
    // repeated request described above.
    EXPECT_TRUE(asked.contains("GET /" + file)) << asked.join(", ").toStdString();
    if (c.ok) {
      EXPECT_EQ(ret, 0);
      EXPECT_EQ(got, media);
      EXPECT_FALSE(log.joined().contains(refusal)) << log.joined().toStdString();
    } else {
      EXPECT_EQ(ret, 1);
      // On failure the caller's buffer keeps what it had; it is neither cleared nor filled with
      // part of the reply.
      EXPECT_EQ(got, "untouched");
      EXPECT_TRUE(log.joined().contains(refusal)) << log.joined().toStdString();
    }
  }
}

// The gateway address comes from the region reply: a plain-http one never
// gets the account's token; the requests fail without reaching it.
TEST_F(GatewayTest, TheTokenGoesOnlyOverHttps) {
  QTcpServer plain;
  ASSERT_TRUE(plain.listen(QHostAddress::LocalHost, 0));
  QByteArray heard;
  QList<QTcpSocket*> held;
  QObject::connect(&plain, &QTcpServer::newConnection, [&] {
    QTcpSocket* s = plain.nextPendingConnection();
    // Connections are kept and their bytes collected, so a failure can print what was sent to the
    // plain server.
    held << s;
    QObject::connect(s, &QTcpSocket::readyRead, [&heard, s] { heard += s->readAll(); });
  });
  // The listener never answers, so a client that did connect would be stopped after 1.5 s instead
  // of the usual long wait.
  CloudTunables::setRequestTimeoutMsForTest(1500);
  // The first two addresses lead to the listener under a wrong scheme; the third has no scheme at
  // all.
  for (const QString& gateway : {QString("http://127.0.0.1:%1/").arg(plain.serverPort()),
                                 QString("ftp://127.0.0.1:%1/").arg(plain.serverPort()), QString("127.0.0.1/")}) {
    SCOPED_TRACE(gateway.toStdString());
    MainServerUrlIndexNew g;
    g.gatewayUrl = gateway;
    ClientContext::setMainServerUrlIndexNew(g);
    const Outcome rooms = run([](QIViotApi* a, auto done) {
      QObject::connect(a, &QIViotApi::getRoomListFinished, [done](int r, RoomList l) { done(r, l.rooms.isEmpty()); });
      a->getRoomList();
    });
    const Outcome state = run([](QIViotApi* a, auto done) {
      QObject::connect(a, &QIViotApi::eventVipReady, [done](int r, AppVipStatus) { done(r, true); });
      a->getEventVip({{"deviceId", "iot-cam-1"}});
    });
    const Outcome address = run([](QIViotApi* a, auto done) {
      QObject::connect(a, &QIViotApi::downloadUrlReady, [done](int r, QString url, QString) { done(r, url.isEmpty()); });
      a->getDownloadUrl(thumbBody(), "s-1001");
    });
    // The three operations send their requests by different ways, so each has to refuse on its own
    // and still give an answer.
    for (const Outcome& o : {rooms, state, address}) {
      EXPECT_TRUE(o.answered);
      EXPECT_NE(o.ret, 0);
      EXPECT_TRUE(o.empty);
    }
  }
  // Stronger than the token not being heard: no connection may even be opened.
  EXPECT_TRUE(held.isEmpty()) << heard.toStdString();
  EXPECT_FALSE(heard.contains(kToken));
}

// A "segment" that is really a playlist naming a local file is never kept:
// the players and the joiner would follow it to that file.
TEST_F(GatewayTest, OnlyMp4SegmentsAreKept) {
  qivtest::TempDir folder;
  const QString dir = QString::fromStdString(folder.path());
  // The named file is inside the test's own folder, so following the playlist would touch nothing
  // else.
  const QByteArray playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\nfile://" +
                              QByteArray::fromStdString(folder.file("private_recording.ts")) + "\n#EXT-X-ENDLIST\n";
  // A file of exactly one box: its length field 0x18 is 24, made of the 8 bytes here and four
  // times 4 more. The other cases break one property each: in one an 8-byte box stands before it,
  // and in another the length 0x1000, or 4096, exceeds the 32 bytes present.
  const QByteArray mp4 = QByteArray::fromHex("0000001866747970") + QByteArray::fromHex("6d703432").repeated(4);
  const struct {
    const char* name;
    QByteArray bytes;
    int ret;
  } cases[] = {{"playlist", playlist, 2},
               {"free box first", QByteArray::fromHex("0000000866726565") + mp4, 2},
               {"ftyp larger than the file", QByteArray::fromHex("0000100066747970") + mp4, 2},
               {"empty", QByteArray(), 2},
               {"mp4", mp4, 0}};
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own media path and its own segment number, so neither a cached file nor
    // one kept from another case can affect the check for the file.
    const QString path = QString("iot-cam-1/s-1001/plain%1.mp4").arg(index);
    control("merge", QString(R"({"media": {"ev-bucket/%1": {"plainHex": "%2"}}})")
                         .arg(path, QString::fromLatin1(c.bytes.toHex())));
    const QJsonObject body{{"productKey", "pk-cam"}, {"bucket", "ev-bucket"}, {"path", path}, {"type", "meta"}};
    const Outcome out = run([&](QIViotApi* a, auto done) {
      QObject::connect(a, &QIViotApi::eventVideoDecodeReady, [done](int r, QString, QString, int) { done(r, false); });
      a->getEventVideoDecodeWithUrl(body, index, "s-1001", "", dir);
    });
    EXPECT_EQ(out.ret, c.ret);
    // A refused segment must leave no file under its final name, since a later request would take
    // a non-empty file there as already downloaded.
    EXPECT_EQ(QFile::exists(dir + "/" + QString::number(index) + ".mp4"), c.ret == 0);
    ++index;
  }
}

TEST_F(GatewayTest, SegmentCache) {
  qivtest::TempDir folder;
  const QString dir = QString::fromStdString(folder.path());
  const QString file = dir + "/3.mp4";
  const QJsonObject body{{"productKey", "pk-cam"}, {"bucket", "ev-bucket"},
                         {"path", "iot-cam-1/s-1001/0.mp4"}, {"type", "meta"}};
  const QByteArray plain = QByteArray::fromHex("0000001866747970") + QByteArray::fromHex("6d703432").repeated(40);
  // Asks for segment 3 and returns the code, or -98 if the signal names another segment or
  // session. The steps below share the one file 3.mp4, so each starts from what the step before
  // left.
  auto segment = [&](const QString& key, const QString& d = QString()) {
    const Outcome out = run([&](QIViotApi* a, auto done) {
      QObject::connect(a, &QIViotApi::eventVideoDecodeReady, [done](int r, QString sid, QString, int count) {
        done(count == 3 && sid == "s-1001" ? r : -98, false);
      });
      a->getEventVideoDecodeWithUrl(body, 3, "s-1001", key, d.isEmpty() ? dir : d);
    });
    return out.ret;
  };
  auto content = [&] {
    QFile f(file);
    // The marker keeps a missing file apart from an empty one, which would also read as no bytes.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<none>");
  };
  const QStringList fetch = {"POST /api/app/qiv_storage/download", "GET /media/ev-bucket/iot-cam-1/s-1001/0.mp4"};

  int m = mark();
  EXPECT_EQ(segment(kVideoKey), 0);
  EXPECT_EQ(paths(since(m)), fetch);
  EXPECT_EQ(content(), pad(plain));

  // Present: one gateway request, no download.
  m = mark();
  EXPECT_EQ(segment(kVideoKey), 0);
  // The gateway is asked even when the file is present; only the media download is saved.
  EXPECT_EQ(paths(since(m)), QStringList{fetch[0]});

  // The address request fails: failure although the file is there.
  behave("download", R"({"status": 500})");
  // The address request comes before the look at the folder, so its failure decides the result
  // whatever is stored there.
  EXPECT_EQ(segment(kVideoKey), 1);
  control("set", R"({"behaviour": {}})");

  // An empty file counts as absent.
  ASSERT_TRUE(QFile::resize(file, 0));
  m = mark();
  EXPECT_EQ(segment(kVideoKey), 0);
  EXPECT_EQ(paths(since(m)), fetch);
  EXPECT_EQ(content(), pad(plain));

  // The first download fails, the second succeeds.
  ASSERT_TRUE(QFile::remove(file));
  behave("media", R"({"status": 503, "times": 1})");
  m = mark();
  EXPECT_EQ(segment(kVideoKey), 0);
  // The second try repeats only the media request and uses the address it already has; the gateway
  // is not asked again.
  EXPECT_EQ(paths(since(m)), QStringList({fetch[0], fetch[1], fetch[1]}));
  EXPECT_EQ(content(), pad(plain));

  // Both downloads fail: nothing written.
  ASSERT_TRUE(QFile::remove(file));
  control("set", R"({"behaviour": {}})");
  behave("media", R"({"status": 503})");
  m = mark();
  EXPECT_EQ(segment(kVideoKey), 1);
  // There are two tries and no more: one address request, then two downloads.
  EXPECT_EQ(paths(since(m)), QStringList({fetch[0], fetch[1], fetch[1]}));
  EXPECT_FALSE(QFile::exists(file));
  control("set", R"({"behaviour": {}})");

  // A key of the wrong length: nothing asked, nothing written.
  m = mark();
  EXPECT_EQ(segment("short-key"), 2);
  // The key is checked before the first request, and with no file present the result cannot come
  // from the cache.
  EXPECT_TRUE(since(m).isEmpty());
  EXPECT_FALSE(QFile::exists(file));

  // A folder that does not exist: the write fails and says so.
  EXPECT_EQ(segment(kVideoKey, dir + "/missing"), 1);
  EXPECT_FALSE(QFile::exists(dir + "/missing/3.mp4"));
  // Hidden files are listed as well, so a temporary with a leading dot would be found. The segment
  // itself was removed further up, so the folder has to be empty.
  EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList());  // no temporary left behind
}

TEST_F(GatewayTest, DeletingTheRequestDuringItsWaitEndsTheWait) {
  behave("state", R"({"never": true})");
  behave("download", R"({"never": true})");
  // The requests' own time-out is far past the give-up time: a wait that only
  // its time-out ends fails here, however loaded the machine.
  const int timeout = 3 * qivtest::giveUpMs();
  CloudTunables::setRequestTimeoutMsForTest(timeout);
  // The facade, with its transport, deleted by a handler that runs in the
  // nested wait of a blocking operation.
  {
    QPointer<QIViotApi> api = new QIViotApi(nullptr);
    QSignalSpy spy(api.data(), &QIViotApi::eventVipReady);
    // Started before the blocking call, the timer fires inside that call's own event loop; the
    // object is deleted while one of its methods is still on the stack.
    QTimer::singleShot(200, [&] { delete api.data(); });
    QElapsedTimer t;
    t.start();
    api->getEventVip({{"deviceId", "iot-cam-1"}});
    // The call must return soon after the deletion at 200 ms, and from there on must not touch the
    // deleted object or send its signal.
    EXPECT_LT(t.elapsed(), qivtest::giveUpMs()) << "ended by its time-out, not by the deletion";
    EXPECT_TRUE(api.isNull());
    EXPECT_EQ(spy.count(), 0);
  }
  // A picture request, whose transport has no parent, ends with its facade.
  {
    QPointer<QIViotApi> api = new QIViotApi(nullptr);
    QSignalSpy spy(api.data(), &QIViotApi::eventImgDecodeReady);
    QTimer::singleShot(200, [&] { delete api.data(); });
    QElapsedTimer t;
    t.start();
    api->getEventImgDecodeWithUrl(thumbBody(), "s-1001", kThumbKey);
    EXPECT_LT(t.elapsed(), qivtest::giveUpMs()) << "ended by its time-out, not by the deletion";
    EXPECT_EQ(spy.count(), 0);
  }
  // The transport itself deleted during a segment's address request.
  {
    qivtest::TempDir folder;
    QPointer<CoreApi> core = new CoreApi(nullptr);
    QSignalSpy spy(core.data(), &CoreApi::sendRequestVideoFinished);
    QTimer::singleShot(200, [&] { delete core.data(); });
    QElapsedTimer t;
    t.start();
    // This call is made on the transport itself, so it also returns a value after its object is
    // gone: 1, an ordinary failure, with no finished signal.
    const int ret = core->getCloudResultVideo(thumbBody(), 1, "s", "", base(), "api/app/qiv_storage/download",
                                              QString::fromStdString(folder.path()), timeout);
    EXPECT_EQ(ret, 1);
    EXPECT_LT(t.elapsed(), qivtest::giveUpMs()) << "ended by its time-out, not by the deletion";
    EXPECT_TRUE(core.isNull());
    EXPECT_EQ(spy.count(), 0);
  }
}

TEST_F(GatewayTest, ReplyEdges) {
  // A download-address reply without "message": 2, the address still taken.
  behave("download", R"({"json": {"code": 0, "result": {"downloadUrl": "https://127.0.0.1:1/x"}}})");
  QString url;
  const Outcome out = run([&](QIViotApi* a, auto done) {
    QObject::connect(a, &QIViotApi::downloadUrlReady, [&, done](int r, QString u, QString) {
      url = u;
      done(r, u.isEmpty());
    });
    a->getDownloadUrl(thumbBody(), "s-1001");
  });
  // The code reports the incomplete reply while the address is still handed over, so a caller that
  // looks only at the address would go on with it.
  EXPECT_EQ(out.ret, 2);
  EXPECT_EQ(url, "https://127.0.0.1:1/x");

  // HTTP 200 whose JSON says 401 is success at the transport; the plan model
  // rejects its code.
  behave("state", R"({"json": {"code": 401, "message": "token expired", "result": {}}})");
  CoreApi core;
  QJsonObject result;
  // The transport's result follows the HTTP status; the code inside the JSON is left for the model
  // that reads it. The facade call below sees the same reply and gives 2.
  EXPECT_EQ(core.getResultVip(base(), "api/app/storage/state", {{"deviceId", "iot-cam-1"}}, result, 10000), 0);
  EXPECT_EQ(result["code"].toInt(), 401);
  const Outcome plan = run([&](QIViotApi* a, auto done) {
    QObject::connect(a, &QIViotApi::eventVipReady, [done](int r, AppVipStatus s) { done(r, s.state == 0); });
    a->getEventVip({{"deviceId", "iot-cam-1"}});
  });
  EXPECT_EQ(plan.ret, 2);

  // An empty JSON array is not an object.
  behave("rooms", R"({"raw": "[]"})");
  const Outcome rooms = run([&](QIViotApi* a, auto done) {
    QObject::connect(a, &QIViotApi::getRoomListFinished, [done](int r, RoomList l) { done(r, l.rooms.isEmpty()); });
    a->getRoomList();
  });
  EXPECT_EQ(rooms.ret, 2);
  EXPECT_EQ(core.getResult(base(), "x", {}, result, 10000), 0);

  // A reply beyond any gateway answer is cut off, not kept.
  control("set", R"({"behaviour": {}})");
  // Just past the cap for JSON replies, which is separate from the one for media.
  behave("rooms", QString(R"({"big": %1})").arg(CloudTunables::kMaxJsonBytes + 1024));
  const Outcome huge = run([&](QIViotApi* a, auto done) {
    QObject::connect(a, &QIViotApi::getRoomListFinished, [done](int r, RoomList l) { done(r, l.rooms.isEmpty()); });
    a->getRoomList();
  });
  // This request passes the network error on, while the session request below folds the same
  // failure into 1.
  EXPECT_EQ(huge.ret, QNetworkReply::UnknownContentError);
  behave("session", QString(R"({"big": %1})").arg(CloudTunables::kMaxJsonBytes + 1024));
  const Outcome hugeRows = run([&](QIViotApi* a, auto done) {
    QObject::connect(a, &QIViotApi::singleStorageSessionReady,
                     [done](int r, QList<StorageVideoSession> l) { done(r, l.isEmpty()); });
    a->getSingleStorageSession({{"deviceId", "iot-cam-1"}, {"sessionId", "s-1001"}});
  });
  EXPECT_EQ(hugeRows.ret, 1);
}

// Holds every signal of the replies a CoreApi makes from the moment their
// request is sent until they have finished, then lets only `finished`
// through: nothing of ours sees a reply's header or progress before it is in
// whole and finished, as on a busy machine where the throttled progress
// signal has not yet been handled. A reply's own signals also hand its body
// to Qt's sending thread, so the hold starts once that is done: a request
// without a body once its connection is encrypted (Qt sends it only after
// that signal is handled), one with a body once all of it is reported sent.
// Either comes before anything of the answer, which Qt's sending thread
// queues after it.
class HoldUntilFinished {
 public:
  // Hooks into the network manager that is the CoreApi's direct child, so it must be created
  // before the first request. If there is no manager, nothing is held and sound() stays false,
  // which keeps a test from passing without the hold in place.
  explicit HoldUntilFinished(CoreApi& core) {
    auto* manager = core.findChild<QNetworkAccessManager*>(QString(), Qt::FindDirectChildrenOnly);
    if (!manager) return;
    found_ = true;
    QObject::connect(manager, &QNetworkAccessManager::encrypted, manager, [this](QNetworkReply* reply) {
      // These counters go through the same reply signals that are blocked later, so they stay at 0
      // as long as the hold begins in time. Any count shows that the code under test could have
      // seen the reply early too.
      QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [this] { ++seen_; });
      QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [this] { ++seen_; });
      if (reply->operation() == QNetworkAccessManager::GetOperation) {
        hold(reply);
        return;
      }
      QObject::connect(reply, &QNetworkReply::uploadProgress, reply, [this, reply](qint64 sent, qint64 total) {
        // Progress is reported several times, so this waits for the report where all is sent; a
        // total of 0 says nothing about a body. The last condition keeps a reply from being held
        // twice, which would upset the counts.
        if (sent == total && total > 0 && !reply->signalsBlocked()) hold(reply);
      });
    });
  }
  // What happened to the replies, for a failure message.
  QString report() const {
    return QString("manager %1; %2 held, %3 released finished, %4 header or progress signals seen; %5")
        .arg(found_ ? "found" : "not found")
        .arg(held_)
        .arg(released_)
        .arg(seen_)
        .arg(gaveUp_.join("; "));
  }
  // Every reply was held before any of its header or progress was seen, and
  // was let go finished.
  bool sound() const { return found_ && held_ > 0 && released_ == held_ && seen_ == 0 && gaveUp_.isEmpty(); }

 private:
  void hold(QNetworkReply* reply) {
    ++held_;
    // Blocks what the reply itself emits. The timer below is a separate object, so its signal
    // still arrives and can watch the reply.
    reply->blockSignals(true);
    // A child of the reply, so the polling ends by itself if the reply is deleted while it is
    // held.
    auto* poll = new QTimer(reply);
    auto since = std::make_shared<QElapsedTimer>();
    since->start();
    QObject::connect(poll, &QTimer::timeout, reply, [this, reply, poll, since] {
      const bool gaveUp = since->elapsed() > qivtest::giveUpMs();
      if (!reply->isFinished() && !gaveUp) return;
      poll->stop();
      // Signals have to flow again before abort or finished below, or the code waiting for the
      // reply would never hear of its end.
      reply->blockSignals(false);
      if (gaveUp) {
        gaveUp_ << QString("a held reply not finished after %1 ms, %2 bytes in, aborted")
                       .arg(since->elapsed())
                       .arg(reply->bytesAvailable());
        reply->abort();
        return;
      }
      ++released_;
      // The reply's own finished signal was swallowed during the hold, so it is sent by hand;
      // header and progress signals are not made up for.
      Q_EMIT reply->finished();
    });
    poll->start(1);
  }

  bool found_ = false;
  int held_ = 0;
  int released_ = 0;
  int seen_ = 0;
  QStringList gaveUp_;
};

// The signal that aborts a reply past its cap is throttled by Qt: on a busy
// machine a reply can be in whole, and finished, before it is seen. Every
// oversized reply below is held from the first byte until it has finished
// (HoldUntilFinished); it must still never be read.
TEST_F(GatewayTest, AnOversizedReplyInWholeBeforeItIsSeenIsRefused) {
  // The body is 1024 bytes over the cap and is set for all five routes at once, so the cases need
  // no setup of their own.
  const QString big = QString(R"({"big": %1})").arg(CloudTunables::kMaxJsonBytes + 1024);
  behave("state", big);
  behave("expire", big);
  behave("download", big);
  behave("rooms", big);
  behave("session", big);
  struct Case {
    const char* name;
    int expected;
    std::function<int(CoreApi&)> call;
  };
  // The asynchronous requests report through a signal.
  auto answer = [](CoreApi& c, auto signal, const std::function<void()>& send) {
    QSignalSpy spy(&c, signal);
    send();
    if (!spy.wait(qivtest::giveUpMs())) return -99;
    return spy.at(0).at(0).toInt();
  };
  const int timeout = qivtest::giveUpMs();
  const QJsonObject device{{"deviceId", "iot-cam-1"}, {"model", "m1"}};
  // Each way of sending is tried, since each handles its finished reply in its own place. Those
  // that pass failures on give Qt's UnknownContentError and the others 1, as for a reply stopped
  // while it is arriving.
  const std::vector<Case> cases = {
      {"rooms (its failure passed on)", QNetworkReply::UnknownContentError,
       [&](CoreApi& c) {
         return answer(c, &CoreApi::sendRequestFinished,
                       [&] { c.sendRequest(base(), "homeroom/getroom", {}, timeout); });
       }},
      {"one session (failures folded)", 1,
       [&](CoreApi& c) {
         return answer(c, &CoreApi::sendSingleSeesionRequestFinished, [&] {
           c.sendSingleSeesionRequest(base(), "api/app/qiv_storage/session",
                                      {{"deviceId", "iot-cam-1"}, {"sessionId", "s-1001"}}, timeout);
         });
       }},
      {"download address (waited for, failures folded)", 1,
       [&](CoreApi& c) {
         QString url;
         return c.getDownloadUrlData(base(), "api/app/qiv_storage/download", url, thumbBody(), timeout);
       }},
      {"state (waited for, its failure passed on)", QNetworkReply::UnknownContentError,
       [&](CoreApi& c) {
         QJsonObject r;
         return c.getResultVip(base(), "api/app/storage/state", device, r, timeout);
       }},
      {"expiry (its body logged)", QNetworkReply::UnknownContentError,
       [&](CoreApi& c) {
         QJsonObject r;
         return c.getResultExpireTime(base(), "api/app/storage/expireTime", device, r, timeout);
       }},
  };
  for (const Case& c : cases) {
    // A new transport for each case, so the counts in the report belong to that case's request
    // alone.
    CoreApi core;
    HoldUntilFinished hold(core);
    EXPECT_EQ(c.call(core), c.expected) << c.name << "; " << hold.report().toStdString();
    EXPECT_TRUE(hold.sound()) << c.name << "; " << hold.report().toStdString();
  }
}

TEST_F(GatewayTest, ParsedValuesOfTheDefaultAccount) {
  RoomList rooms;
  run([&](QIViotApi* a, auto done) {
    QObject::connect(a, &QIViotApi::getRoomListFinished, [&, done](int r, RoomList l) {
      rooms = l;
      // The second argument is of no use here, as the parsed value itself is checked below.
      done(r, false);
    });
    a->getRoomList();
  });
  ASSERT_EQ(rooms.rooms.size(), 2);
  ASSERT_NE(rooms.getHomeByDid("iot-cam-2"), nullptr);
  EXPECT_EQ(rooms.getHomeByDid("iot-cam-2")->name, "Garden");

  QList<StorageSession> sessions;
  run([&](QIViotApi* a, auto done) {
    QObject::connect(a, &QIViotApi::storageSessionsReady, [&, done](int r, QList<StorageSession> l) {
      sessions = l;
      done(r, false);
    });
    a->getStorageSessions({{"productKey", "pk-cam"},
                           {"deviceId", "iot-cam-1"},
                           {"startTime", 0},
                           {"endTime", qint64(1899999999999)},
                           {"limit", 20},
                           {"intelligentTypeList", QJsonArray{"pir"}}});
  });
  // The filter "pir" leaves a single session of the default account, so both the request's filter
  // and the parsed flag are checked.
  ASSERT_EQ(sessions.size(), 1);
  EXPECT_EQ(sessions[0].sessionId, "s-1002");
  EXPECT_TRUE(sessions[0].pir);
  EXPECT_EQ(sessions[0].startTime, 1796286600000LL);

  QJsonObject days;
  run([&](QIViotApi* a, auto done) {
    QObject::connect(a, &QIViotApi::eventCalendarInfoV2Ready, [&, done](int r, QJsonObject d) {
      days = d;
      done(r, false);
    });
    a->getCalendarInfoV2({{"productKey", "pk-cam"}, {"deviceId", "iot-cam-1"}, {"year", "2026"}});
  });
  // The whole object is compared, so a day without recordings may not turn up even with a false
  // value.
  EXPECT_EQ(days, QJsonObject({{"2026-12-01", true}, {"2026-12-03", true}}));
}

TEST_F(GatewayTest, StatisticsUploadIsOneSignedGet) {
  // Kept so that the suite's settings can be put back: setForTest replaces them as a whole, and
  // later tests need the certificate authority in them.
  const QJsonObject saved{{"ca_bundle", QString::fromStdString(cloud_->caFile())}};
  QJsonObject settings = saved;
  settings["stat_endpoint"] = base();
  settings["stat_app_id"] = "1234567890123456789";
  settings["stat_app_key"] = "1234567890123";
  settings["stat_salt"] = "salt-salt-salt-salt-salt-salt-sa!";
  Deployment::setForTest(settings);
  const int m = mark();
  QIVStat::reportAction("play");
  // The report is sent in the background and gives the caller no result, so the log is watched for
  // it.
  ASSERT_TRUE(qivtest::waitUntil([&] { return since(m).size() == 1; }, 10000));
  // Put back only once the request has arrived, as the upload depends on the endpoint and keys set
  // above.
  Deployment::setForTest(saved);
  const QJsonObject r = since(m)[0];
  EXPECT_EQ(r["method"].toString() + " " + r["path"].toString(), "GET /api/app/point");
  EXPECT_EQ(r["headers"].toObject()["User-Agent"].toString(), "qivcam_pc_v3");
  const QJsonObject q = r["query"].toObject();
  EXPECT_EQ(q["app_id"].toString(), "1234567890123456789");
  EXPECT_EQ(q["app_key"].toString(), "1234567890123");
  EXPECT_EQ(q["channel"].toString(), "default_channel");
  EXPECT_EQ(q["qivstatv"].toString(), "3");
  EXPECT_EQ(q["sdk_version"].toString(), "2.0.0");
  EXPECT_EQ(q["version"].toString(), "");  // before intialize
  EXPECT_EQ(q["device_id"].toString(), QIVStat::getDeviceId());
  EXPECT_TRUE(q.contains("stat_value"));
  // The signature, recomputed from what arrived.
  QStringList names = q.keys();
  // The signature cannot cover itself, so it is taken out before the text is built.
  names.removeAll("sign");
  std::sort(names.begin(), names.end());
  QString text;
  // Names and values follow each other in name order with nothing between them, and the salt comes
  // last; the text starts with "app_id", its value, then "app_key" and its value.
  for (const QString& n : names) text += n + q[n].toString();
  text += "salt-salt-salt-salt-salt-salt-sa!";
  qivtest::TempDir d;
  qivtest::writeFile(d.file("t"), text.toStdString());
  std::string sum;
  ASSERT_EQ(qivtest::runCommand("md5sum " + d.file("t"), &sum), 0);
  // md5sum prints the 32 hex digits first and the file name after them, so only the digits are
  // compared.
  EXPECT_EQ(q["sign"].toString().toStdString(), sum.substr(0, 32));
}

}  // namespace
