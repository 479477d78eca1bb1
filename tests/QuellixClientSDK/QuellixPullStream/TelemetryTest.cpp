// Telemetry: the records' shapes and timing rules (fake engine, settable
// clock), the uploader against the stand-in log service (which checks digest,
// signature and token itself and decodes the groups), and a live relay
// session whose Stop and Close never wait for a slow log service.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TestTime.h"
#include "CloudFixture.h"
#include "LogServiceClient.h"
#include "QuellixPullStream/Quex_Stream.h"
#include "QuellixPullStream/StreamMdl.h"
#include "SdkSignIn.h"
#include "QuellixPullStream/StreamUnit.h"
#include "QuellixPullStream/telemetry/StreamTelemetry.h"
#include "QuellixPullStream/telemetry/ZRKLog.h"
#include "TestEnv.h"
#include "ThreadWakeups.h"
#include "common/QuellixGetUrl/Quellix_GetUrl.h"
#include "common/SdkSettings.h"
#include "common/ZanLog.h"

namespace {

qivtest::CloudFixture* g_cloud = nullptr;

const char kModel[] = R"({
  "iot": {"relayStream": "encslow"},
  "relay": {"session_limit": 30, "key": "000102030405060708090a0b0c0d0e0f", "iv": "101112131415161718191a1b1c1d1e1f"},
  "devices": [{"iotId": "cam-1", "productKey": "pk", "deviceName": "cam1", "nickName": "Door", "status": 1}]})";

class Env : public ::testing::Environment {
 public:
  void SetUp() override {
    qivtest::CloudFixture::Options o;
    o.services = {"iot_gateway", "relay", "log_service"};
    o.modelJson = kModel;
    o.lifetimeSeconds = 250;
    g_cloud = new qivtest::CloudFixture(o);
  }
  void TearDown() override {
    delete g_cloud;
    g_cloud = nullptr;
  }
};
::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new Env);

// A JSON text as an owned tree.
struct Json {
  explicit Json(const std::string& text) : root(cJSON_Parse(text.c_str())) {}
  ~Json() { cJSON_Delete(root); }
  const cJSON* operator[](const char* name) const { return cJSON_GetObjectItemCaseSensitive(root, name); }
  cJSON* root;
};

std::vector<std::string> Keys(const cJSON* o) {
  std::vector<std::string> v;
  const cJSON* it = nullptr;
  cJSON_ArrayForEach(it, o) v.push_back(it->string);
  return v;
}

std::vector<double> Numbers(const cJSON* a) {
  std::vector<double> v;
  const cJSON* it = nullptr;
  cJSON_ArrayForEach(it, a) v.push_back(it->valuedouble);
  return v;
}

std::string Str(const cJSON* o, const char* name) {
  const cJSON* v = cJSON_GetObjectItemCaseSensitive(o, name);
  return cJSON_IsString(v) ? v->valuestring : "";
}

double Num(const cJSON* o, const char* name) {
  const cJSON* v = cJSON_GetObjectItemCaseSensitive(o, name);
  return cJSON_IsNumber(v) ? v->valuedouble : -12345;
}

std::unique_ptr<PlayTrackInfo> Track(int deltas, int jitters) {
  std::unique_ptr<PlayTrackInfo> t(new PlayTrackInfo());
  memset(t.get(), 0, sizeof(PlayTrackInfo));
  t->delta_count = deltas;
  for (int i = 0; i < deltas && i < kPlayTrackSamples; ++i) t->recv_delta[i] = (i % 2) ? 3 : 1;
  t->jitter_buffer_size_count = jitters;
  for (int i = 0; i < jitters && i < kPlayTrackSamples; ++i) t->jitter_buffer_size[i] = 100 * (i + 1);
  t->gop = 1000;
  t->fps = 10;
  t->max_i_frame_size = 5000;
  t->dec_total_time = 90;
  t->dec_total_frame = 30;
  t->drop_frame = 2;
  t->total_remain_frame = 40;
  t->total_flow = 123456;
  t->dec_error_frame = 1;
  return t;
}

// ---------------------------------------------------------------------------
// The transport-quality statistic

TEST(TransQuality, SlicesDeviationsJitterAndGuards) {
  telemetry::SessionInfo s;
  s.iot_id = "cam-1";
  s.relay_open = true;
  std::vector<PLAY_INFO> samples = {{10, 100}, {10, 300}};
  struct Case {
    int64_t begin, now, first_i;
    int deltas, jitters;
    bool sent;
    int slices;
  } cases[] = {
      {1000, 46000, 0, 4, 2, true, 2},         // 45 s: two slices
      {1000, 601000, 0, 20, 10, true, 10},     // 10 minutes: ten
      {1000, 31000, 0, 2, 2, true, 2},         // exactly 30 s: two
      {1000, 1000, 0, 4, 4, false, 0},         // no time passed
      {1000, 46000, 0, 1, 4, false, 0},        // fewer intervals than slices
      {1000, 46000, 0, 4, 1, false, 0},        // fewer jitter samples than slices
      {1000, 46000, 31000, 1, 1, true, 1},     // measured from the first key frame: 15 s, one slice
      {1000, 46000, 0, 9000, 9000, true, 2},   // counts beyond the recorded samples are not read
  };
  for (const Case& c : cases) {
    auto t = Track(c.deltas, c.jitters);
    t->first_i_frame_time = c.first_i;
    std::string params;
    bool sent = telemetry::BuildTransQuality(s, "sess-1", "2.1.3", *t, samples, c.begin, c.now, 0, 1, nullptr,
                                             &params);
    ASSERT_EQ(sent, c.sent) << c.now << " " << c.deltas;
    if (!sent) continue;
    Json p(params);
    EXPECT_EQ(Numbers(p["recvDeltaSd"]).size(), static_cast<size_t>(c.slices));
    EXPECT_EQ(Numbers(p["jitterSize"]).size(), static_cast<size_t>(c.slices));
  }
  // Without samples nothing is sent.
  std::string params;
  EXPECT_FALSE(telemetry::BuildTransQuality(s, "", "2.1.3", *Track(4, 4), {}, 1000, 46000, 0, 1, nullptr, &params));
}

TEST(TransQuality, FieldsInOrderWithPingDelaysAndCloudBitRates) {
  telemetry::SessionInfo s;
  s.iot_id = "cam-1";
  s.relay_open = true;
  auto t = Track(4, 2);
  t->recv_delta[0] = 1;
  t->recv_delta[1] = 4;  // mean 2 (integer): sd sqrt(2)
  t->recv_delta[2] = 16;
  t->recv_delta[3] = 21;  // mean 18: sd sqrt(18)
  std::vector<PLAY_INFO> samples = {{10, 100}, {12, 300}, {9, 201}};
  std::vector<int> pings = {5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  std::string params;
  ASSERT_TRUE(telemetry::BuildTransQuality(s, "sess-1", "2.1.3", *t, samples, 1000, 46000, 3, 1, &pings, &params));
  Json p(params);
  EXPECT_EQ(Keys(p.root), (std::vector<std::string>{"iotId", "sessionId", "module", "begin", "end", "recvDeltaSd",
                                                    "jitterSize", "pingDelay", "dropFrame", "avgBitrate",
                                                    "peakBitrate", "fps", "avgFps", "gop", "maxIframe", "totalFlow",
                                                    "avgRemainFrame", "decodeType", "avgDecodeTime",
                                                    "decodeErrorFrame", "platform", "sdkVersion"}));
  EXPECT_EQ(Str(p.root, "module"), "relay");
  EXPECT_EQ(Num(p.root, "begin"), 1000);
  EXPECT_EQ(Num(p.root, "end"), 46000);
  auto sd = Numbers(p["recvDeltaSd"]);
  ASSERT_EQ(sd.size(), 2u);
  EXPECT_NEAR(sd[0], std::sqrt(2.0), 1e-9);
  EXPECT_NEAR(sd[1], std::sqrt(18.0), 1e-9);
  EXPECT_EQ(Numbers(p["jitterSize"]), (std::vector<double>{100, 200}));
  EXPECT_EQ(Numbers(p["pingDelay"]).size(), 10u);
  EXPECT_TRUE(pings.empty());  // reported delays are cleared
  EXPECT_EQ(Num(p.root, "avgBitrate"), 200);
  EXPECT_EQ(Num(p.root, "peakBitrate"), 300);
  EXPECT_NEAR(Num(p.root, "avgFps"), (4 - 3 + 1) * 1000.0 / 45000, 1e-9);
  EXPECT_EQ(Num(p.root, "avgRemainFrame"), 10);
  EXPECT_EQ(Num(p.root, "avgDecodeTime"), 3);
  EXPECT_EQ(Str(p.root, "decodeType"), "SOFT");
  EXPECT_EQ(Str(p.root, "platform"), "PC");

  // A cloud recording: module "cloudvod", bit rates 0, no ping delays.
  s.transport = telemetry::kCloud;
  ASSERT_TRUE(telemetry::BuildTransQuality(s, "", "2.1.3", *t, samples, 1000, 46000, 0, 0, &pings, &params));
  Json c(params);
  EXPECT_EQ(Str(c.root, "module"), "cloudvod");
  EXPECT_EQ(Num(c.root, "avgBitrate"), 0);
  EXPECT_EQ(Num(c.root, "peakBitrate"), 0);
  EXPECT_EQ(c["pingDelay"], nullptr);
  EXPECT_EQ(Str(c.root, "decodeType"), "HW");
  // Without a relay it is the peer-to-peer module.
  s.transport = telemetry::kP2P;
  s.relay_open = false;
  ASSERT_TRUE(telemetry::BuildTransQuality(s, "", "2.1.3", *t, samples, 1000, 46000, 0, 0, nullptr, &params));
  EXPECT_EQ(Str(Json(params).root, "module"), "p2p");
}

// ---------------------------------------------------------------------------
// A session's records with a fake engine

struct FakeEngine {
  std::atomic<int> play_info_calls{0}, resets{0};
  telemetry::Engine Make() {
    telemetry::Engine e;
    e.play_info = [this](long, PLAY_INFO* i) {
      ++play_info_calls;
      i->frameRate = 10;
      i->bitRate = 8000;
      return true;
    };
    e.track_info = [](long, PlayTrackInfo* t) {
      auto f = Track(40, 20);
      memcpy(t, f.get(), sizeof(PlayTrackInfo));
      return true;
    };
    e.reset_track_info = [this](long) {
      ++resets;
      return true;
    };
    e.remain_frames = [](long) { return 0L; };
    e.dec_type = [](long) { return 0; };
    e.max_jitter = [] { return 1000; };
    return e;
  }
};

struct Records {
  std::mutex m;
  std::vector<std::string> v;
  CUnitTelemetry::Sink Sink() {
    return [this](const std::string& r) {
      std::lock_guard<std::mutex> l(m);
      v.push_back(r);
    };
  }
  std::vector<std::string> Methods() {
    std::lock_guard<std::mutex> l(m);
    std::vector<std::string> out;
    for (auto& r : v) out.push_back(Str(Json(r).root, "method"));
    return out;
  }
  std::string Last() {
    std::lock_guard<std::mutex> l(m);
    return v.empty() ? "" : v.back();
  }
};

// A relay session's telemetry and the records it sends, for the period tests.
class SessionTelemetryPeriod : public ::testing::Test {
 protected:
  SessionTelemetryPeriod() { s.relay_open = true; }
  FakeEngine engine;
  Records rec;
  CUnitTelemetry t{7, "2.1.3", rec.Sink(), engine.Make()};
  telemetry::SessionInfo s;
};

TEST_F(SessionTelemetryPeriod, SamplesOnceASecondAndReportsEveryThreeMinutes) {
  const int64_t t0 = 1700000000000;
  t.StartPeriod(t0, true);
  for (int64_t d : {0, 500, 999, 1000, 1500, 1999, 2000}) t.CheckTransQuality(t0 + d, s);
  EXPECT_EQ(engine.play_info_calls.load(), 3);
  t.CheckTransQuality(t0 + 179999, s);
  EXPECT_TRUE(rec.Methods().empty());
  t.CheckTransQuality(t0 + 180000, s);
  ASSERT_EQ(rec.Methods(), std::vector<std::string>{"transQualityStatistic"});
  EXPECT_EQ(engine.resets.load(), 1);
  Json r(rec.Last());
  EXPECT_EQ(Num(r.root, "code"), 200);
  EXPECT_EQ(Num(r["params"], "begin"), t0);
  EXPECT_EQ(Num(r["params"], "end"), t0 + 180000);
  EXPECT_EQ(Numbers(cJSON_GetObjectItemCaseSensitive(r["params"], "recvDeltaSd")).size(), 7u);  // 180 s
  // The next period starts at the report: nothing until three minutes later.
  t.CheckTransQuality(t0 + 359999, s);
  EXPECT_EQ(rec.Methods().size(), 1u);
  t.CheckTransQuality(t0 + 360000, s);
  EXPECT_EQ(rec.Methods().size(), 2u);
  EXPECT_EQ(Num(Json(rec.Last())["params"], "begin"), t0 + 180000);
  // Stop's report right after a period ended: its samples were cleared, nothing to say.
  t.SendTransQuality(t0 + 360001, s);
  EXPECT_EQ(rec.Methods().size(), 2u);
}

// The sampling is paced by the monotonic clock and the records carry the
// wall clock's dates: a wall step back an hour starves nothing, one forward
// ends no period early.
TEST_F(SessionTelemetryPeriod, WallClockStepsNeitherStarveNorFloodTheSampling) {
  const int64_t t0 = 1700000000000, m0 = 5000000, hour = 3600000;
  t.StartPeriod(telemetry::Moment{t0, m0}, true);
  t.CheckTransQuality(telemetry::Moment{t0, m0}, s);
  t.CheckTransQuality(telemetry::Moment{t0 - hour + 1000, m0 + 1000}, s);
  EXPECT_EQ(engine.play_info_calls.load(), 2) << "a step back does not stop the sampling";
  EXPECT_FALSE(t.Due(telemetry::Moment{t0 + hour + 1500, m0 + 1500}));
  t.CheckTransQuality(telemetry::Moment{t0 + hour + 2000, m0 + 2000}, s);
  EXPECT_EQ(engine.play_info_calls.load(), 3);
  EXPECT_TRUE(rec.Methods().empty()) << "a step forward does not end the period";
  t.CheckTransQuality(telemetry::Moment{t0 + hour + 180000, m0 + 180000}, s);
  ASSERT_EQ(rec.Methods(), std::vector<std::string>{"transQualityStatistic"});
  Json r(rec.Last());
  EXPECT_EQ(Num(r["params"], "begin"), t0);
  EXPECT_EQ(Num(r["params"], "end"), t0 + hour + 180000);
}

TEST(SessionTelemetry, StartRecordOnlyAfterTheFirstPictureOncePerTransport) {
  FakeEngine engine;
  Records rec;
  CUnitTelemetry t(7, "2.1.3", rec.Sink(), engine.Make());
  t.SetSession("sess-9");
  telemetry::SessionInfo s;
  s.iot_id = "cam-1";
  s.relay_open = true;
  s.encrypt = true;
  s.audio_format = 5;
  t.RtmpStart(1000);
  t.RtmpHandshake(1100);
  t.OnVideoFrame(telemetry::kRelay, 1200, false, 10);
  t.OnVideoFrame(telemetry::kRelay, 1300, true, 4321);
  t.OnVideoFrame(telemetry::kRelay, 1400, true, 9999);  // only the first key frame counts
  EXPECT_FALSE(t.StartPending(telemetry::kRelay));
  EXPECT_FALSE(t.SendStartStreamingTrackInfo(s));  // no picture taken yet
  EXPECT_TRUE(rec.Methods().empty());
  t.OnPicture(1500, 640, 360);
  t.OnPicture(1600, 1, 1);  // only the first picture counts
  EXPECT_TRUE(t.StartPending(telemetry::kRelay));
  ASSERT_TRUE(t.SendStartStreamingTrackInfo(s));
  EXPECT_FALSE(t.SendStartStreamingTrackInfo(s));
  ASSERT_EQ(rec.Methods(), std::vector<std::string>{"startRelayStreaming"});
  Json r(rec.Last());
  const cJSON* p = r["params"];
  EXPECT_EQ(Keys(p), (std::vector<std::string>{"iotId", "sessionId", "decodeType", "width", "height", "videoCodec",
                                               "audioCodec", "encrypt", "startRtmpTs", "handshakeTs", "pktTs",
                                               "iframeTs", "iframeSize", "renderTs", "maxJitterSize", "platform",
                                               "sdkVersion"}));
  EXPECT_EQ(Str(p, "sessionId"), "sess-9");
  EXPECT_EQ(Str(p, "decodeType"), "HW");
  EXPECT_EQ(Str(p, "audioCodec"), "G711U");
  EXPECT_EQ(Num(p, "width"), 640);
  EXPECT_EQ(Num(p, "startRtmpTs"), 1000);
  EXPECT_EQ(Num(p, "handshakeTs"), 1100);
  EXPECT_EQ(Num(p, "pktTs"), 1200);
  EXPECT_EQ(Num(p, "iframeTs"), 1300);
  EXPECT_EQ(Num(p, "iframeSize"), 4321);
  EXPECT_EQ(Num(p, "renderTs"), 1500);
  EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(p, "encrypt")));

  // Peer-to-peer: its own flag, cleared again by a new play.
  s.relay_open = false;
  s.transport = telemetry::kP2P;
  s.p2p_conn_type = 3;
  t.SetP2PTimes(1, 2, 3, 4);
  ASSERT_TRUE(t.SendStartStreamingTrackInfo(s));
  EXPECT_FALSE(t.SendStartStreamingTrackInfo(s));
  t.ClearStartSent(telemetry::kP2P);
  ASSERT_TRUE(t.SendStartStreamingTrackInfo(s));
  Json q(rec.Last());
  EXPECT_EQ(Str(q.root, "method"), "startP2PStreaming");
  EXPECT_EQ(Str(q["params"], "p2pType"), "IPV6");
  EXPECT_EQ(Num(q["params"], "offerSdpTs"), 3);
  // Playback over the relay and a cloud recording name their methods.
  s.transport = telemetry::kRelay;
  s.relay_open = true;
  s.mode = 0;
  t.ClearStartSent(telemetry::kRelay);
  ASSERT_TRUE(t.SendStartStreamingTrackInfo(s));
  EXPECT_EQ(Str(Json(rec.Last()).root, "method"), "startRelayVod");
  s.transport = telemetry::kCloud;
  telemetry::CloudStart cs;
  cs.file_name = "https://h/x.m3u8";
  t.SetCloudStart(cs);
  t.SetHlsBegin(1234);
  ASSERT_TRUE(t.SendStartStreamingTrackInfo(s));
  Json c(rec.Last());
  EXPECT_EQ(Str(c.root, "method"), "startCloudVod");
  EXPECT_EQ(Str(c["params"], "audioCodec"), "AAC");
  EXPECT_EQ(Num(c["params"], "seek"), 1234);
}

TEST(SessionTelemetry, StepAndWebsocketErrorRecords) {
  FakeEngine engine;
  Records rec;
  CUnitTelemetry t(7, "2.1.3", rec.Sink(), engine.Make());
  t.SetSession("sess-2");
  t.SendStep("p2pConnected", "cam-1", true, "NAT");
  Json r(rec.Last());
  EXPECT_EQ(Keys(r.root), (std::vector<std::string>{"version", "method", "code", "message", "params"}));
  EXPECT_EQ(Str(r.root, "version"), "1.2");
  EXPECT_EQ(Str(r.root, "method"), "realtimeTracking");
  EXPECT_EQ(Str(r.root, "message"), "Success");
  EXPECT_EQ(Keys(r["params"]), (std::vector<std::string>{"content", "iotId", "sessionId", "preConnect", "platform",
                                                         "sdkVersion", "p2pType"}));
  EXPECT_EQ(Str(r["params"], "content"), "p2pConnected");
  EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(r["params"], "preConnect")));
  t.SendWebsocketErrorTracking("cam-1");
  Json w(rec.Last());
  EXPECT_EQ(Str(w.root, "method"), "error");
  EXPECT_EQ(Num(w.root, "code"), 1608);
  EXPECT_EQ(Str(w.root, "message"), "websocket connect error");
  EXPECT_EQ(Keys(w["params"]), (std::vector<std::string>{"module", "sessionId", "iotId", "platform"}));
}

TEST(SessionTelemetry, DroppingAWebsocketThatNeverConnectedIsReported) {
  CStreamMdl* m = CStreamMdl::Instance();
  Records rec;
  m->SetTelemetryUpload(rec.Sink());
  ASSERT_EQ(Quex_Stream_Init(), 0);
  {
    CStreamUnit unit("cam-7", 4242, m);
    ASSERT_EQ(unit.StartWebsocket(m->GetWebsocketManage(), "wss://127.0.0.1:9/signal/cam-7"), 0);
  }  // closed with the session, never connected
  Quex_Stream_Exit();
  m->SetTelemetryUpload(nullptr);
  ASSERT_EQ(rec.Methods(), std::vector<std::string>{"error"});
  Json w(rec.Last());
  EXPECT_EQ(Num(w.root, "code"), 1608);
  EXPECT_EQ(Str(w["params"], "iotId"), "cam-7");
}

// ---------------------------------------------------------------------------
// The uploader against the stand-in log service

_ZRKTokenInfo Token(const char* endpoint = "https://logs.test") {
  _ZRKTokenInfo z;
  memset(&z, 0, sizeof z);
  snprintf(z.endpoint, sizeof z.endpoint, "%s", endpoint);
  snprintf(z.project, sizeof z.project, "vision-log");
  snprintf(z.logstore, sizeof z.logstore, "client");
  snprintf(z.accesskey_id, sizeof z.accesskey_id, "STS.key-0001");
  snprintf(z.accesskey_secret, sizeof z.accesskey_secret, "sts-secret-0001");
  snprintf(z.security_token, sizeof z.security_token, "sts-token-0001");
  z.expire_time = 4000000000LL;
  z.out_code = 200;
  return z;
}

int64_t FixedClock() { return 1700000042123; }

// Uploads may take this long in the tests (a loaded machine): well beyond the
// service delays the tests set, so only the design keeps callers from waiting.
constexpr long kPatientUploadMs = 30000;
// A slow service answers after this long; a caller, stop or close that takes
// half of it has waited for an upload (the other half is a loaded machine's).
constexpr int kSlowAnswerS = 20;
constexpr long kWaitedForAnUploadMs = kSlowAnswerS * 1000 / 2;
// A service that answers after a short while, far within kPatientUploadMs.
constexpr int kShortDelayS = 2;

class Uploader : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(g_cloud && g_cloud->ok()) << (g_cloud ? g_cloud->error() : "");
    ASSERT_TRUE(logtest::SetBehaviour(*g_cloud, 0, 0));
    Quex_SetSetting("ca_bundle", g_cloud->caFile().c_str());
    Quex_SetSetting("logservice.connect_to", logtest::ConnectTo(*g_cloud, "vision-log.logs.test").c_str());
  }
  void TearDown() override { ZanClock_SetWallSource(nullptr); }
};

TEST(ZrkEndpoint, HostOfTheEndpoint) {
  struct Case {
    const char* endpoint;
    const char* host;
  } cases[] = {
      {"https://logs.test", "logs.test"},
      {"http://logs.test:8443/", "logs.test:8443"},
      {"HTTPS://Logs.Test", "Logs.Test"},
      {"log.127.0.0.1", "log.127.0.0.1"},  // no scheme: the text is the host
      {"short", "short"},                  // fewer than 8 characters
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ZRKLog::EndpointHost(c.endpoint), c.host) << c.endpoint;
}

TEST_F(Uploader, RecordsArriveAsOneLogPerGroupWithTheClocksTime) {
  ZanClock_SetWallSource(&FixedClock);
  ZRKLog log;
  log.SetUploadTimeout(kPatientUploadMs);
  EXPECT_EQ(log.SendLog("{\"before\":\"token\"}"), -1);  // no token: nothing is uploaded
  log.SetTokenInfo(Token());
  size_t before = logtest::Groups(*g_cloud).size();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(log.SendLog("{\"n\":" + std::to_string(i) + "}"), 0);
  ASSERT_TRUE(log.WaitIdle(60000));
  EXPECT_EQ(log.Posted(), 3u);
  auto groups = logtest::Groups(*g_cloud);
  ASSERT_EQ(groups.size(), before + 3);
  for (int i = 0; i < 3; ++i) {
    const auto& g = groups[before + i];
    EXPECT_EQ(g.topic, "app log");
    EXPECT_EQ(g.source, "127.0.0.1");
    EXPECT_EQ(g.project, "vision-log");
    EXPECT_EQ(g.logstore, "client");
    ASSERT_EQ(g.logs.size(), 1u);
    EXPECT_EQ(g.logs[0].time, 1700000042);
    ASSERT_EQ(g.logs[0].contents.size(), 1u);
    EXPECT_EQ(g.logs[0].Get("content"), "{\"n\":" + std::to_string(i) + "}");
  }
  // A refused upload is logged and dropped.
  ASSERT_TRUE(logtest::SetBehaviour(*g_cloud, 0, 403));
  EXPECT_EQ(log.SendLog("{}"), 0);
  ASSERT_TRUE(log.WaitIdle(60000));
  EXPECT_EQ(log.Failed(), 1u);
}

TEST_F(Uploader, SlowServiceFillsABoundedQueueAndNeverBlocksTheCallerOrTheClose) {
  // Each upload would wait for its answer.
  ASSERT_TRUE(logtest::SetBehaviour(*g_cloud, kSlowAnswerS, 0));
  auto log = std::make_unique<ZRKLog>();
  log->SetUploadTimeout(kPatientUploadMs);
  log->SetTokenInfo(Token());
  auto t0 = std::chrono::steady_clock::now();
  int queued = 0, dropped = 0;
  for (int i = 0; i < 100; ++i) (log->SendLog("{\"i\":" + std::to_string(i) + "}") == 0 ? queued : dropped)++;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_LT(ms, kWaitedForAnUploadMs);
  EXPECT_GE(queued, 64);
  EXPECT_LE(queued, 65);  // the queue, and at most one taken by the uploader
  EXPECT_EQ(queued + dropped, 100);
  // Closed from another thread while an upload waits for the service.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  t0 = std::chrono::steady_clock::now();
  std::thread closer([&] { log.reset(); });
  closer.join();
  ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_LT(ms, kWaitedForAnUploadMs);
}

// Quex_Stream_Exit ends the uploader: an upload waiting for a slow service is
// aborted once one upload's time-out has passed and the thread joined before
// Exit returns (a program may end right after it, and a thread still in its
// TLS set-up then crashed it). What still waits is dropped; records are
// refused until the next Init, then taken again.
TEST_F(Uploader, ExitEndsTheUploaderWithAnUploadInFlight) {
  CStreamMdl* m = CStreamMdl::Instance();
  m->SetZRKInfo(Token());
  m->ZrkLog().SetUploadTimeout(kPatientUploadMs);
  ASSERT_EQ(Quex_Stream_Init(), 0);
  ASSERT_TRUE(logtest::SetBehaviour(*g_cloud, kSlowAnswerS, 0));
  const size_t held = logtest::Held(*g_cloud);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(m->ZrkLog().SendLog("{\"exit\":" + std::to_string(i) + "}"), 0);
  // The first upload has reached the service, which holds its answer back.
  const auto deadline = std::chrono::steady_clock::now() + qivtest::giveUp();
  while (logtest::Held(*g_cloud) == held && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_GT(logtest::Held(*g_cloud), held) << "no upload reached the service";
  ASSERT_FALSE(qivtest::ThreadsNamed("qx_zrk_upload", 0).empty());

  // Exit sends what waits for at most one upload's time-out: a quarter of
  // the service's delay, so the slow answer never comes in time.
  m->ZrkLog().SetUploadTimeout(kSlowAnswerS * 1000 / 4);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(Quex_Stream_Exit(), 0);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_TRUE(qivtest::ThreadsNamed("qx_zrk_upload", 0).empty()) << "the uploader runs on after Exit returned";
  EXPECT_LT(ms, kWaitedForAnUploadMs) << "Exit waited for the slow service";
  EXPECT_EQ(m->ZrkLog().SendLog("{\"after\":\"exit\"}"), -1);

  ASSERT_TRUE(logtest::SetBehaviour(*g_cloud, 0, 0));
  m->ZrkLog().SetUploadTimeout(kPatientUploadMs);
  ASSERT_EQ(Quex_Stream_Init(), 0);
  const unsigned long posted = m->ZrkLog().Posted();
  EXPECT_EQ(m->ZrkLog().SendLog("{\"after\":\"init\"}"), 0);
  EXPECT_TRUE(m->ZrkLog().WaitIdle(qivtest::giveUpMs(60000)));
  EXPECT_EQ(m->ZrkLog().Posted(), posted + 1);
  Quex_Stream_Exit();
}

// ---------------------------------------------------------------------------
// A live relay session reporting to the log service

struct Seen {
  std::mutex m;
  std::condition_variable cv;
  int pictures = 0;
};
Seen* g_seen = nullptr;

void OnDisplay(long, unsigned char*, long, long, long, long long, long long) {
  std::lock_guard<std::mutex> l(g_seen->m);
  g_seen->pictures++;
  g_seen->cv.notify_all();
}

class SessionUpload : public Uploader {
 protected:
  void SetUp() override {
    Uploader::SetUp();
    qivtest::PointSdkAtCloud(*g_cloud, /*trust_ca=*/false);
    ASSERT_EQ(qivtest::SignInSdk(), "");
    CStreamMdl::Instance()->SetZRKInfo(Token());
    CStreamMdl::Instance()->ZrkLog().SetUploadTimeout(kPatientUploadMs);
    ASSERT_EQ(Quex_Stream_Init(), 0);
    g_seen = &seen_;
    Quex_Stream_SetDisplayCallBack(&OnDisplay, 1);
  }
  void TearDown() override {
    Quex_Stream_Exit();
    Quex_Stream_SetDisplayCallBack(nullptr, 0);
    g_seen = nullptr;
    Uploader::TearDown();
  }
  Seen seen_;
};

std::vector<std::string> RecordMethods(const std::vector<logtest::Group>& groups, size_t from) {
  std::vector<std::string> v;
  for (size_t i = from; i < groups.size(); ++i)
    for (const auto& l : groups[i].logs) {
      Json j(l.Get("content"));
      std::string m = Str(j.root, "method");
      if (m == "realtimeTracking") m += ":" + Str(j["params"], "content");
      v.push_back(m);
    }
  return v;
}

bool Has(const std::vector<std::string>& v, const std::string& s) {
  for (const auto& x : v)
    if (x == s) return true;
  return false;
}

TEST_F(SessionUpload, LiveSessionReportsItsStartAndQualityAndStopCloseNeverWaitForTheService) {
  size_t before = logtest::Groups(*g_cloud).size();
  // Every upload waits at the service from now on.
  ASSERT_TRUE(logtest::SetBehaviour(*g_cloud, kSlowAnswerS, 0));
  std::string id = "cam-1";
  long port = Quex_Stream_RealPlay(&id[0], 0, nullptr);
  ASSERT_GT(port, 0);
  {
    std::unique_lock<std::mutex> l(seen_.m);
    ASSERT_TRUE(seen_.cv.wait_for(l, qivtest::giveUp(std::chrono::seconds(60)), [&] { return seen_.pictures >= 3; }));
  }
  int w = 0, h = 0;
  EXPECT_NE(Quex_Stream_LockAndGetBuffer(port, &w, &h), nullptr);  // the application takes a picture
  Quex_Stream_ReleaseBuffer(port);
  // A few seconds of samples and key frames (a loaded machine under a
  // sanitizer shows a picture or two a second: the wait is generous).
  {
    std::unique_lock<std::mutex> l(seen_.m);
    int target = seen_.pictures + 25;
    ASSERT_TRUE(seen_.cv.wait_for(l, qivtest::giveUp(std::chrono::seconds(60)), [&] { return seen_.pictures >= target; }));
  }
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(CStreamMdl::Instance()->Stop(port), 1);
  auto stop_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(Quex_Stream_Close(port));
  auto close_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_LT(stop_ms, kWaitedForAnUploadMs);
  EXPECT_LT(close_ms, kWaitedForAnUploadMs);

  // The records reach the service later, decoded.
  ASSERT_TRUE(logtest::SetBehaviour(*g_cloud, 0, 0));
  // (an upload already at the service still waits out its slow answer).
  std::vector<std::string> methods;
  const auto deadline = std::chrono::steady_clock::now() + qivtest::giveUp(std::chrono::seconds(120));
  while (std::chrono::steady_clock::now() < deadline) {
    methods = RecordMethods(logtest::Groups(*g_cloud), before);
    if (Has(methods, "transQualityStatistic") && Has(methods, "startRelayStreaming")) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(Has(methods, "realtimeTracking:rtmpOpen"));
  EXPECT_TRUE(Has(methods, "startRelayStreaming"));
  EXPECT_TRUE(Has(methods, "transQualityStatistic"));
  auto groups = logtest::Groups(*g_cloud);
  for (size_t i = before; i < groups.size(); ++i) {
    Json j(groups[i].logs[0].Get("content"));
    if (Str(j.root, "method") == "startRelayStreaming") {
      EXPECT_EQ(Str(j["params"], "iotId"), "cam-1");
      EXPECT_EQ(Num(j["params"], "width"), w);
      EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(j["params"], "encrypt")));
      EXPECT_GT(Num(j["params"], "iframeTs"), 0);
    }
    if (Str(j.root, "method") == "transQualityStatistic") {
      EXPECT_EQ(Str(j["params"], "module"), "relay");
    }
  }
}

// Quitting while playing: the records a session sends as it is closed (its
// end-of-playing quality record) reach the log service before
// Quex_Stream_Exit returns, and the uploader has ended by then.
TEST_F(SessionUpload, ExitSendsTheRecordsOfTheSessionsItClosesBeforeTheUploaderEnds) {
  CStreamMdl* m = CStreamMdl::Instance();
  std::string id = "cam-1";
  long port = Quex_Stream_RealPlay(&id[0], 0, nullptr);
  ASSERT_GT(port, 0);
  {
    std::unique_lock<std::mutex> l(seen_.m);
    ASSERT_TRUE(seen_.cv.wait_for(l, qivtest::giveUp(std::chrono::seconds(60)), [&] { return seen_.pictures >= 3; }))
        << "no pictures of the session";
  }
  // The start records are at the service: what comes now is the session's end.
  ASSERT_TRUE(m->ZrkLog().WaitIdle(qivtest::giveUpMs(60000))) << "the uploader still sends the start records";
  const size_t before = logtest::Groups(*g_cloud).size();
  // The service answers (and keeps the record) a little later: well within
  // an upload's time-out, but not at once.
  ASSERT_TRUE(logtest::SetBehaviour(*g_cloud, kShortDelayS, 0));
  EXPECT_EQ(Quex_Stream_Exit(), 0);
  const auto methods = RecordMethods(logtest::Groups(*g_cloud), before);
  std::string seen_methods;
  for (const auto& s : methods) seen_methods += s + " ";
  EXPECT_TRUE(Has(methods, "transQualityStatistic")) << "records at the service after Exit: " << seen_methods;
  EXPECT_TRUE(qivtest::ThreadsNamed("qx_zrk_upload", 0).empty()) << "the uploader runs on after Exit returned";
  EXPECT_EQ(m->UnitCount(), 0u);
}

}  // namespace
