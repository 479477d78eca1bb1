// Camera sessions over the real stream functions against the stand-in cloud:
// the IoT gateway signs the account in and hands out addresses, the relay
// streams a clip made by ffmpeg, the vendor gateway serves the rooms and the
// object storage the device profiles.
#include <gtest/gtest.h>

#include <QDate>
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QPointer>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "CloudFixture.h"
#include "QtTestEnv.h"
#include "SdkSignIn.h"
#include "QuellixPullStream/Quex_Stream.h"
#include "SessionTestUtil.h"
#include "TestEnv.h"
#include "common/AppKeyEncode/AppKeyEncode.h"
#include "camera/AccountCameraListSource.h"
#include "camera/QivoraClientDriver.h"
#include "camera/VadIdoeraClient.h"
#include "camera/VadIdoeraListMgr.h"
#include "core/ClientContext.h"
#include "cloud/CloudTunables.h"
#include "core/Deployment.h"
#include "core/HttpUtility.h"
#include "core/UserProfile.h"

using sessiontest::record;

namespace {

const char kAppKey[] = "28776013";
const char kAppSecret[] = "a1f0c3e5b7d9f1e3c5a7b9d1f3e5c7a9";

// The first day of every month has three recordings on the memory card.
const char kModel[] = R"({
  "iot": {"relayStream": "encslow", "vodStream": "encslow", "cardRecords": 3,
          "monthFlags": "1000000000000000000000000000000"},
  "relay": {"session_limit": 60, "key": "000102030405060708090a0b0c0d0e0f", "iv": "101112131415161718191a1b1c1d1e1f"},
  "devices": [
    {"iotId": "iot-cam-1", "productKey": "pk-cam", "deviceName": "cam1", "nickName": "Front door", "status": 1, "owned": true},
    {"iotId": "iot-cam-2", "productKey": "pk-ptz", "deviceName": "cam2", "nickName": "Garden", "status": 1, "owned": true}
  ],
  "object_storage": {"pc-client/lumenonest/qivora_camera_pc_device_profile.json": {"devices": [
    {"ProductKey": "pk-cam", "ptz_direction": 0, "cloud_storage": 0},
    {"ProductKey": "pk-ptz", "ptz_direction": 1, "cloud_storage": 0}]}}
})";

qivtest::CloudFixture* g_cloud = nullptr;

QString base(const char* service) { return QString::fromStdString(g_cloud->baseUrl(service)); }

// Replaces members of the shared model ("devices", "rooms", ...).
bool setModel(const QJsonObject& members) {
  QByteArray reply;
  int status = 0;
  HttpUtility::KnownHeaders headers;
  headers.insert(QNetworkRequest::ContentTypeHeader, "application/json");
  return HttpUtility::post(base("iot_gateway") + "_test/set", QString::fromUtf8(QJsonDocument(members).toJson()),
                           reply, status, nullptr, &headers, nullptr, 10000);
}

// The gateway requests of one path, in order.
QList<QJsonObject> iotRequests(const QString& path) {
  QList<QJsonObject> out;
  const QStringList lines = QString::fromStdString(g_cloud->requestLog("iot_gateway")).split('\n');
  for (const QString& line : lines) {
    const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
    if (o.value("path").toString() == path) out << o;
  }
  return out;
}

// Signals of one session, from whatever thread emits them.
struct Recorder {
  explicit Recorder(VadIdoeraClient* s) {
    auto add = [this](const QString& e) {
      std::lock_guard<std::mutex> lock(m);
      events << e;
    };
    QObject::connect(s, &VadIdoeraClient::played, s, [add](PlayStatus p) { add(QString("played %1").arg(p)); },
                     Qt::DirectConnection);
    QObject::connect(s, &VadIdoeraClient::failed, s, [add](int e) { add(QString("failed %1").arg(e)); },
                     Qt::DirectConnection);
    QObject::connect(s, &VadIdoeraClient::recvFirstKeyFrame, s, [add] { add("firstKeyFrame"); }, Qt::DirectConnection);
    QObject::connect(s, &VadIdoeraClient::playOpenFailed, s,
                     [add](int e, int jump) { add(QString("openFailed %1 jump %2").arg(e).arg(jump)); },
                     Qt::DirectConnection);
    QObject::connect(s, &VadIdoeraClient::signalGetCurrentVideoFrameFinish, s,
                     [add](int r, QString) { add(QString("snapshot %1").arg(r)); }, Qt::DirectConnection);
    QObject::connect(s, &VadIdoeraClient::timeLineReady, s,
                     [this](QVector<RecordFileHeader> v) {
                       std::lock_guard<std::mutex> lock(m);
                       timeline = v;
                       events << "timeline";
                     },
                     Qt::DirectConnection);
  }
  int count(const QString& e) {
    std::lock_guard<std::mutex> lock(m);
    return events.count(e);
  }
  QStringList matching(const QString& prefix) {
    std::lock_guard<std::mutex> lock(m);
    QStringList out;
    for (const QString& e : events)
      if (e.startsWith(prefix)) out << e;
    return out;
  }
  std::mutex m;
  QStringList events;
  QVector<RecordFileHeader> timeline;
};

// Width and height of a picture file as ffprobe reads it ("" when it cannot).
std::string probeSize(const std::string& file) {
  std::string out;
  qivtest::runCommand("ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 '" + file +
                          "' 2>/dev/null",
                      &out);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

class SessionCloudTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sessiontest::workFolder();
    qivtest::CloudFixture::Options o({"iot_gateway", "relay", "vendor_gateway", "object_storage"}, kModel);
    o.lifetimeSeconds = 240;
    g_cloud = new qivtest::CloudFixture(o);
    if (!g_cloud->ok()) return;
    const QString iot = base("iot_gateway").chopped(1);
    QJsonObject sdk{{"encode.key", "session-test-key"}, {"encode.iv", "session-test-iv"}};
    for (const char* r : {"cn", "sg", "us", "de"}) {
      sdk.insert(QString("iot.gateway.") + r, iot);
      sdk.insert(QString("iot.login.") + r, iot);
    }
    Deployment::setForTest(QJsonObject{{"ca_bundle", QString::fromStdString(g_cloud->caFile())},
                                       {"object_storage_base_url", base("object_storage")},
                                       {"app_key", kAppKey},
                                       {"sdk", sdk}});
    Deployment::apply();
    // The requests and relay connects the tests rely on give up at the give-up
    // time, not at the shipped 20 s, 10 s and 8 s a starved stand-in may take longer over.
    qivtest::GiveSdkTheGiveUpTimes();
    CloudTunables::setRequestTimeoutMsForTest(qivtest::giveUpMs(CloudTunables::kRequestTimeoutMs));
    ClientContext::resetForTest();
    ClientContext::initialize();
    MainServerUrlIndexNew gateway;
    gateway.gatewayUrl = base("vendor_gateway");
    ClientContext::setMainServerUrlIndexNew(gateway);
    UserProfile::setServiceToken("svc-token-0001");
    UserProfile::setIdentityId("identity-0001");

    // The account's session with the IoT platform, as sign-in opens it.
    Quex_Stream_SetDomain(Stream_Region_Shanghai);
    signed_in_ = Quex_Stream_Init() == 0 && openAccountSession();
  }
  static bool openAccountSession() {
    _Stream_AuthCode auth;
    std::memset(&auth, 0, sizeof auth);
    std::snprintf(auth.app_key, sizeof auth.app_key, "%s", kAppKey);
    if (!Quex_Encode_String(kAppSecret, auth.app_secret, sizeof auth.app_secret)) return false;
    std::snprintf(auth.auth_code, sizeof auth.auth_code, "%s", "oauth-code-0001");
    std::snprintf(auth.country_code, sizeof auth.country_code, "%s", "86");
    return Quex_Stream_CreateSessionByOauth2(&auth) && auth.out_code == 200;
  }
  static void TearDownTestSuite() {
    Quex_Stream_Exit();
    delete g_cloud;
    g_cloud = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(g_cloud && g_cloud->ok()) << (g_cloud ? g_cloud->error() : "");
    ASSERT_TRUE(signed_in_) << "the account's IoT session did not open";
    ASSERT_EQ(ClientContext::queryDevProfile("pk-cam")->notCamera, false) << "device profiles not loaded";
  }

  // Deletes a session the way its owner does, once it says it is finished.
  static void destroySession(VadIdoeraClient* s) {
    s->destroy();
    ASSERT_TRUE(qivtest::waitUntil([s] { return s->isDestroyFinished(); }, 10000));
    delete s;
  }

  static bool signed_in_;
};
bool SessionCloudTest::signed_in_ = false;

CameraRecord camera1() {
  CameraRecord r = record("iot-cam-1", 1, "Front door");
  r.productKey = "pk-cam";
  return r;
}

// The spans the stand-in camera reports for the first day of a month.
QVector<QPair<int, int>> firstDaySpans(const QDate& day) {
  const int begin = static_cast<int>(day.startOfDay().toSecsSinceEpoch());
  return {{begin, 300}, {begin + 600, 300}, {begin + 1200, 300}};
}

TEST_F(SessionCloudTest, LiveViewTimelineAndMemoryCardPlaybackEndToEnd) {
  qivtest::TempDir dir;
  auto* s = new VadIdoeraClient(camera1());
  Recorder rec(s);
  auto* driver = qobject_cast<QivoraClientDriver*>(s->driver());
  ASSERT_NE(driver, nullptr);

  // Live: the relay's pictures reach the session, a snapshot of one is a
  // picture of the clip's size.
  const std::string clip = g_cloud->stateDir() + "/relay_clip_alaw.flv";
  const std::string clip_size = probeSize(clip);
  ASSERT_FALSE(clip_size.empty());
  const QString live_jpg = QString::fromStdString(dir.path() + "/live.jpg");
  s->getCurrentVideoFrameAsync(live_jpg);  // taken from the first picture
  s->play(nullptr, 1, false, QString());
  ASSERT_TRUE(qivtest::waitUntil([&] { return rec.count("firstKeyFrame") >= 1 && driver->picturesShown() > 0; }, 20000))
      << qPrintable(rec.events.join("; "));
  EXPECT_EQ(s->status(), 1);
  EXPECT_EQ(rec.matching("played"), (QStringList{"played 2", "played 3", "played 4"}));
  EXPECT_GT(driver->realtimeHandle(), 0);
  ASSERT_TRUE(qivtest::waitUntil([&] { return rec.count("snapshot 0") == 1; }, 10000)) << qPrintable(rec.events.join("; "));
  EXPECT_EQ(probeSize(live_jpg.toStdString()), clip_size);

  // The memory-card timeline: the first day of the previous and of this
  // month, three spans each, in that order.
  ASSERT_TRUE(qivtest::waitUntil([&] { return rec.count("timeline") >= 1; }, 20000));
  const QDate today = QDate::currentDate();
  const QDate previous = today.addMonths(-1);
  QVector<QPair<int, int>> expected = firstDaySpans(QDate(previous.year(), previous.month(), 1));
  expected += firstDaySpans(QDate(today.year(), today.month(), 1));
  {
    std::lock_guard<std::mutex> lock(rec.m);
    QVector<QPair<int, int>> got;
    for (const RecordFileHeader& h : rec.timeline) {
      got << qMakePair(h.start, h.length);
      EXPECT_EQ(h.kind, 1);
      EXPECT_EQ(h.flag, 0);
    }
    EXPECT_EQ(got, expected);
  }
  QStringList months;
  for (const QJsonObject& r : iotRequests("/thing/service/invoke")) {
    const QJsonObject params = r.value("envelope").toObject().value("params").toObject();
    if (params.value("identifier").toString() == "QueryMonthRecord")
      months << params.value("args").toObject().value("Month").toString();
  }
  EXPECT_TRUE(months.contains(previous.toString("yyyyMM")) && months.contains(today.toString("yyyyMM"))) << qPrintable(months.join(","));

  // Memory-card playback of the first span: a playback stream of its own,
  // its speed applied on the worker after its first key frame, its pictures
  // in the session, its end reported.
  const int start = expected.first().first;
  const int end = start + expected.first().second;
  const int key_frames = rec.count("firstKeyFrame");
  sessiontest::LogCapture log;
  s->setVideoPlayBackSpeed(PlaybackSpeed_SLOW1);
  s->setPlayTime(start, 0, end);
  ASSERT_TRUE(qivtest::waitUntil([&] { return rec.count("firstKeyFrame") > key_frames; }, 20000))
      << qPrintable(rec.events.join("; "));
  const long playback = driver->playbackHandle();
  EXPECT_GT(playback, 0);
  EXPECT_NE(playback, driver->realtimeHandle());
  const QString vod_jpg = QString::fromStdString(dir.path() + "/vod.jpg");
  s->getCurrentVideoFrameAsync(vod_jpg);  // a picture of the playback stream, the active one now
  ASSERT_TRUE(qivtest::waitUntil(
      [&] { return log.count(QString("Stream_SetSpeed handle %1 rtn 1").arg(playback)) == 1; }, 10000));
  ASSERT_TRUE(qivtest::waitUntil([&] { return rec.count("snapshot 0") == 2; }, 10000)) << qPrintable(rec.events.join("; "));
  EXPECT_EQ(probeSize(vod_jpg.toStdString()), clip_size);
  ASSERT_TRUE(qivtest::waitUntil([&] { return rec.count(QString("failed %1").arg(EVENT_VOD_COMPLETE)) == 1; }, 20000))
      << qPrintable(rec.events.join("; "));
  const QList<QJsonObject> vods = iotRequests("/vision/customer/vod/localfile/getbytime");
  ASSERT_FALSE(vods.isEmpty());
  const QJsonObject vod = vods.last().value("envelope").toObject().value("params").toObject();
  EXPECT_EQ(vod.value("iotId").toString(), "iot-cam-1");
  EXPECT_EQ(vod.value("beginTime").toInt(), start);
  EXPECT_EQ(vod.value("endTime").toInt(), end);
  // Closing the live stream for the jump and opening the playback reported
  // no failed open.
  EXPECT_EQ(rec.matching("openFailed"), QStringList()) << qPrintable(rec.events.join("; "));

  // Stop closes the playback stream in the SDK (the live one was closed
  // when playback began); the session goes within a bound.
  _STREAM_PLAY_INFO info{0, 0};
  EXPECT_TRUE(Quex_Stream_GetPlayInfo(playback, &info));
  s->stopPlay();
  EXPECT_EQ(driver->realtimeHandle(), 0);
  EXPECT_EQ(driver->playbackHandle(), 0);
  EXPECT_FALSE(Quex_Stream_GetPlayInfo(playback, &info)) << "the SDK still knows the playback port";

  // A jump after the stop, the cloud refusing the recording's address: no
  // playback stream, no SDK event, and the session reports the jump (its
  // second) as not opened.
  ASSERT_TRUE(setModel(QJsonObject{
      {"behaviour", QJsonObject{{"iot_gateway", QJsonObject{{"/vision/customer/vod/localfile/getbytime",
                                                             QJsonObject{{"code", 500}, {"message", "internal"}}}}}}}}));
  s->setPlayTime(start, 0, end);
  const bool reported = qivtest::waitUntil([&] { return !rec.matching("openFailed").isEmpty(); }, 20000);
  ASSERT_TRUE(setModel(QJsonObject{{"behaviour", QJsonObject{}}}));
  ASSERT_TRUE(reported) << "playback handle " << driver->playbackHandle() << "; " << qPrintable(rec.events.join("; "));
  EXPECT_EQ(rec.matching("openFailed"), QStringList{QString("openFailed %1 jump 2").arg(EVENT_STREAM_ERROR)});
  EXPECT_EQ(driver->playbackHandle(), 0);
  EXPECT_EQ(s->jumpsAsked(), 2);
  destroySession(s);
}

TEST_F(SessionCloudTest, SessionsDestroyedWhileTheirStreamOpensOrPlaysEndInTime) {
  // At once (the play request still queued or opening), once playing, and
  // while pictures arrive on the SDK's threads.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    auto* s = new VadIdoeraClient(camera1());
    auto* driver = qobject_cast<QivoraClientDriver*>(s->driver());
    s->play(nullptr, 1, false, QString());
    if (round == 1) {
      ASSERT_TRUE(qivtest::waitUntil([s] { return s->status() == 1; }, 20000));
    }
    if (round == 2) {
      ASSERT_TRUE(qivtest::waitUntil([driver] { return driver->picturesShown() > 0; }, 20000));
    }
    destroySession(s);  // bounded inside
  }
}

TEST_F(SessionCloudTest, ListManagerFollowsTheAccountAndStopsWhilePlaying) {
  auto* mgr = new VadIdoeraListMgr(nullptr, AccountCameraListSource::factory());
  QStringList events;
  QObject::connect(mgr, &VadIdoeraListMgr::deviceListLoaded, [&](QList<VadIdoeraClient*> l) {
    QStringList ids;
    for (auto* c : l) ids << c->getId() + "@" + c->getRoom();
    events << "loaded " + ids.join(",");
  });
  QObject::connect(mgr, &VadIdoeraListMgr::cameraAdded, [&](VadIdoeraClient* c) { events << "added " + c->getId(); });
  QObject::connect(mgr, &VadIdoeraListMgr::cameraRemoved, [&](VadIdoeraClient* c) { events << "removed " + c->getId(); });
  QObject::connect(mgr, &VadIdoeraListMgr::cameraModed, [&](VadIdoeraClient* c, CameraRoom from) {
    events << QString("moved %1 %2>%3").arg(c->getId(), from.name, c->getRoom());
  });
  QObject::connect(mgr, &VadIdoeraListMgr::stopped, [&] { events << "stopped"; });

  // The GUI thread keeps running its loop while the device list is asked.
  mgr->start();
  ASSERT_TRUE(qivtest::waitUntil([&] { return !events.isEmpty(); }, 20000));
  EXPECT_EQ(events, (QStringList{"loaded iot-cam-1@Living room,iot-cam-2@Garden"}));
  EXPECT_EQ(mgr->findCamera("iot-cam-1")->getName(), QString("Front door"));
  EXPECT_TRUE(mgr->isRefreshing());

  // The account changes: a camera renamed and moved, one gone, one new.
  ASSERT_TRUE(setModel(QJsonObject{
      {"devices",
       QJsonArray{QJsonObject{{"iotId", "iot-cam-1"}, {"productKey", "pk-cam"}, {"deviceName", "cam1"},
                              {"nickName", "Porch"}, {"status", 1}, {"owned", true}},
                  QJsonObject{{"iotId", "iot-cam-3"}, {"productKey", "pk-cam"}, {"deviceName", "cam3"},
                              {"nickName", "Yard"}, {"status", 1}, {"owned", true}}}},
      {"rooms", QJsonArray{QJsonObject{{"id", "room-3"}, {"name", "Hall"}, {"icon", "hall"}, {"parentid", "home-1"},
                                       {"shareflag", 0}, {"dids", QJsonArray{"iot-cam-1", "iot-cam-3"}}}}}}));
  QPointer<VadIdoeraClient> cam1(mgr->findCamera("iot-cam-1"));
  QPointer<VadIdoeraClient> cam2(mgr->findCamera("iot-cam-2"));
  QMetaObject::invokeMethod(mgr, "getRoomList");  // one refresh pass, as the timer runs it
  ASSERT_TRUE(qivtest::waitUntil([&] { return events.size() >= 4; }, 20000)) << qPrintable(events.join("; "));
  EXPECT_EQ(events.mid(1), (QStringList{"moved iot-cam-1 Living room>Hall", "added iot-cam-3", "removed iot-cam-2"}));
  ASSERT_TRUE(qivtest::waitUntil([&] { return cam1->getName() == "Porch"; }, 5000));
  EXPECT_EQ(mgr->findCamera("iot-cam-3")->getRoom(), QString("Hall"));
  EXPECT_EQ(mgr->clients().size(), 2);
  ASSERT_EQ(mgr->removing().size(), 1);
  EXPECT_EQ(mgr->removing().first(), cam2.data());

  // Both cameras of the account play; the orderly stop ends everything
  // while pictures flow, and only then reports.
  QPointer<VadIdoeraClient> cam3(mgr->findCamera("iot-cam-3"));
  cam1->play(nullptr, 1, false, QString());
  cam3->play(nullptr, 1, false, QString());
  auto* d1 = qobject_cast<QivoraClientDriver*>(cam1->driver());
  auto* d3 = qobject_cast<QivoraClientDriver*>(cam3->driver());
  ASSERT_TRUE(qivtest::waitUntil([&] { return d1->picturesShown() > 0 && d3->picturesShown() > 0; }, 20000));
  sessiontest::LogCapture log;
  int closed_at_stopped = -1;
  bool gone_at_stopped = false;
  QObject::connect(mgr, &VadIdoeraListMgr::stopped, [&] {
    closed_at_stopped = log.count("close realplay 1");
    gone_at_stopped = cam1.isNull() && cam2.isNull() && cam3.isNull();
  });
  mgr->stop();
  ASSERT_TRUE(sessiontest::waitWithDeletes([&] { return events.contains("stopped"); }, 15000));
  EXPECT_TRUE(gone_at_stopped);
  EXPECT_EQ(closed_at_stopped, 2) << "both streams closed in the SDK";
  delete mgr;
}

}  // namespace
