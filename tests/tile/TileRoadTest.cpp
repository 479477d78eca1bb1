// Tiles over real camera sessions, the real SDK and the stand-in cloud: the
// IoT gateway hands out relay addresses, the relay streams an encrypted clip
// made by ffmpeg, and the tile shows it in its OpenGL view.
#include <gtest/gtest.h>


#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QOpenGLWidget>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>

#include "CloudFixture.h"
#include "QIVWidgets/PhotoSnapshot.h"
#include "QIVWidgets/StatusInfoFrame.h"
#include "QtTestEnv.h"
#include "QuellixPullStream/Quex_Stream.h"
#include "QuellixPullStream/StreamMdl.h"
#include "SdkSignIn.h"
#include "Screenshot.h"
#include "TestEnv.h"
#include "TileTestUtil.h"
#include "camera/CMyViewerGl.h"
#include "camera/QivoraClientDriver.h"
#include "camera/VadIdoeraClient.h"
#include "common/QuellixGetUrl/Quellix_GetUrl.h"
#include "common/QuellixGetUrl/ZanxClient.h"
#include "common/SdkSettings.h"
#include "core/AppContext.h"
#include "core/ClientContext.h"
#include "core/FileUtility.h"
#include "tile/PinCodeWidget.h"
#include "tile/TimeLineToolsWidget.h"
#include "tile/VadIdoeraWidget.h"
#include "tile/VadIdoeraWidgetUI.h"
#include "tile/VideoPickers.h"

namespace {

using UI = VadIdoeraWidgetUI;

qivtest::CloudFixture* g_cloud = nullptr;
QTemporaryDir* g_work = nullptr;
std::string g_card_clip;  // a camera's own media: 40 s, 10 pictures and one key frame a second

// The card clip is made when the stand-in starts: made on its first play, a
// loaded machine's ffmpeg run could keep the SDK's playback without pictures
// past the silence after which it counts as broken.
const char kModel[] = R"({
  "behaviour": {},
  "iot": {"relayStream": "encloop", "vodStream": "encslow"},
  "relay": {"session_limit": 120, "key": "000102030405060708090a0b0c0d0e0f", "iv": "101112131415161718191a1b1c1d1e1f",
            "clips": ["card"]},
  "devices": [{"iotId": "cam-a", "productKey": "pk", "deviceName": "a", "nickName": "Door", "status": 1},
              {"iotId": "cam-b", "productKey": "pk", "deviceName": "b", "nickName": "Yard", "status": 1},
              {"iotId": "cam-pin", "productKey": "pk", "deviceName": "p", "nickName": "Safe", "status": 1}]})";

bool SetModel(const std::string& json) { return g_cloud->setModel(json); }

// The SDK's request time-out in these tests (see Env): the give-up time.
long requestTimeoutMs() { return qivtest::giveUpMs(20000); }

// The SDK's log (QXlog.txt in the working folder, which goes at the end):
// its last lines, shown when a wait on a stream's course fails.
std::string sdkLogTail() {
  const std::string log = qivtest::readFile(g_work->path().toStdString() + "/QXlog.txt");
  const size_t keep = 12000;
  return "\n--- SDK log, last lines ---\n" + (log.size() > keep ? log.substr(log.size() - keep) : log);
}

// The stand-in cloud and an SDK session on it, once for the program.
class Env : public ::testing::Environment {
 public:
  void SetUp() override {
    g_work = new QTemporaryDir;
    QDir::setCurrent(g_work->path());  // the SDK log lands in the working folder
    g_card_clip = (g_work->path() + "/cam-a.flv").toStdString();
    ASSERT_EQ(qivtest::runCommand("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=160x120:rate=10 "
                                  "-f lavfi -i sine=frequency=440:sample_rate=8000 -t 40 -c:v libx264 "
                                  "-preset ultrafast -threads 1 -g 10 -bf 0 -pix_fmt yuv420p "
                                  "-c:a pcm_alaw -ar 8000 -ac 1 '" + g_card_clip + "'"),
              0);
    qivtest::CloudFixture::Options o;
    o.services = {"iot_gateway", "relay"};
    o.modelJson = kModel;
    o.lifetimeSeconds = 280;
    g_cloud = new qivtest::CloudFixture(o);
    ASSERT_TRUE(g_cloud->ok()) << g_cloud->error();
    qivtest::PointSdkAtCloud(*g_cloud);
    // The SDK's own request time-out (20 s) is for a real cloud: on a loaded
    // machine the stand-in, and the fresh TLS context of every request, may
    // take longer to answer an address query, which would then fail the
    // stream it was for. These tests check what the tile does with answers,
    // not how fast they come: they give the stand-in room, well inside the
    // waits below.
    GetUrl_SetTimeoutMsForTest(requestTimeoutMs());
    ASSERT_EQ(qivtest::SignInSdk(), "");
    ASSERT_EQ(Quex_Stream_Init(), 0);
  }
  void TearDown() override {
    Quex_Stream_Exit();
    delete g_cloud;
    g_cloud = nullptr;
    delete g_work;  // the clip and the SDK log go with it
    g_work = nullptr;
  }
};
::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new Env);

CameraRecord cameraRecord(const QString& id, const QString& nick, bool pin = false) {
  CameraRecord r;
  r.iotId = id;
  r.productKey = "pk";
  r.productName = "Cam";
  r.nickName = nick;
  r.status = 1;
  r.owned = 1;
  r.pinCodeEnabled = pin;
  return r;
}

QString toastText() {
  for (QWidget* w : QApplication::allWidgets()) {
    if (auto* t = qobject_cast<PhotoSnapshot*>(w)) {
      if (auto* name = t->findChild<QLabel*>("QLabelName")) return name->text();
    }
  }
  return QString();
}

bool waitToast(const QString& text, int ms = 10000) {
  return qivtest::waitUntil([&] { return toastText() == text; }, ms);
}

void waitToastsGone() { qivtest::waitUntil([] { return toastText().isNull(); }, 5000); }

// A camera session on the real driver and its tile, shown.
struct Cam {
  Cam(const QString& id, const QString& nick, bool pin = false) {
    client = new VadIdoeraClient(cameraRecord(id, nick, pin));
    QObject::connect(client, &VadIdoeraClient::timeLineReady, client,
                     [this](QVector<RecordFileHeader> v) { records = v; }, Qt::DirectConnection);
    tile = std::make_unique<VadIdoeraWidget>(client, nullptr);
    tile->resize(560, 340);
    tile->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(tile.get(), qivtest::giveUpMs()));
  }
  ~Cam() {
    tile.reset();
    client->destroy();
    qivtest::waitUntil([this] { return client->isDestroyFinished(); }, 15000);
    delete client;
  }
  UI* ui() const { return tile->ui(); }
  int status() const { return ui()->status(); }
  template <class T = QWidget>
  T* w(const char* name) const {
    return tile->findChild<T*>(name);
  }
  QivoraClientDriver* driver() const { return qobject_cast<QivoraClientDriver*>(client->driver()); }
  bool waitStatus(int s, int ms = 15000) const {
    return qivtest::waitUntil([this, s] { return status() == s; }, ms);
  }
  // Playing with pictures coming: the key frame arrived and a play
  // information without the buffering flag cleared it.
  bool waitFlowing(int ms = 15000) const {
    return qivtest::waitUntil([this] { return tile->keyFrameReceived() && !ui()->isBuffering(); }, ms);
  }
  // Plays live until pictures flow and the timeline shows the day's
  // recordings (it appears after the record list): the timeline, or null
  // with a failure added.
  TimeLineToolsWidget* playLiveWithTimeline() {
    w<QPushButton>("play_btn_")->click();
    if (!waitFlowing()) {
      ADD_FAILURE() << "the live pictures never flowed: status " << status() << ", buffering " << ui()->isBuffering();
      return nullptr;
    }
    TimeLineToolsWidget* timeline = ui()->timeLineTools();
    if (!qivtest::waitUntil([&] { return timeline->topRow()->isVisibleTo(timeline); }, 20000)) {
      ADD_FAILURE() << "the timeline never appeared after the record list";
      return nullptr;
    }
    if (records.isEmpty()) {
      ADD_FAILURE() << "the timeline shows no recording";
      return nullptr;
    }
    return timeline;
  }
  void hover(bool in) {
    QHoverEvent e(in ? QEvent::HoverEnter : QEvent::HoverLeave, QPointF(20, 20), QPointF(-1, -1));
    QApplication::sendEvent(tile.get(), &e);
  }
  // The view draws the stream's last picture when asked to show it; a
  // paint it was not asked for draws nothing.
  void askToShow() const { tile->viewer()->showImage(driver()->realtimeHandle()); }
  bool pictureShown() const {
    askToShow();
    QImage img = tile->viewer()->grabFramebuffer();
    if (img.isNull()) return false;
    int bright = 0;
    for (int y = 0; y < img.height(); y += 8)
      for (int x = 0; x < img.width(); x += 8) bright += qGray(img.pixel(x, y)) > 60;
    return bright > 20;
  }
  VadIdoeraClient* client = nullptr;
  std::unique_ptr<VadIdoeraWidget> tile;
  QVector<RecordFileHeader> records;
};

// Counts the failure reports of a camera's session: a stream that was opened
// and failed, an open that failed.
struct FailureReports {
  std::atomic<int> stream{0}, open{0};
  explicit FailureReports(Cam& cam) {
    QObject::connect(cam.client, &VadIdoeraClient::playStreamFailed, cam.client, [this] { ++stream; },
                     Qt::DirectConnection);
    QObject::connect(cam.client, &VadIdoeraClient::playOpenFailed, cam.client, [this] { ++open; },
                     Qt::DirectConnection);
  }
};

class TileRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(g_cloud && g_cloud->ok());
    ASSERT_TRUE(SetModel(kModel));
    ManinWindowRecording = 0;
    UI::s_audio_playing_widget_ = nullptr;
    storage_ = std::make_unique<QTemporaryDir>();
    ClientContext::setFileStorage(storage_->path());
    window_.resize(900, 700);
    window_.show();
    AppContext::app_window = &window_;
  }
  void TearDown() override {
    waitToastsGone();
    AppContext::app_window = nullptr;
  }
  // With the cloud answering again, a click on the error page plays live
  // again; then the tile is stopped.
  static void retryFromTheErrorPageAndStop(Cam& cam) {
    ASSERT_TRUE(SetModel(R"({"behaviour": {}})"));
    tiletest::mouse(cam.w("stopped_error_widget_"), QEvent::MouseButtonRelease, QPoint(5, 5), Qt::LeftButton,
                    Qt::NoButton);
    ASSERT_TRUE(cam.waitStatus(UI::Playing));
    EXPECT_TRUE(cam.waitFlowing());
    EXPECT_EQ(cam.client->getStartTime(), 0) << "live";
    EXPECT_GT(cam.driver()->realtimeHandle(), 0);
    cam.w<QPushButton>("stop_play_btn_")->click();
    ASSERT_EQ(cam.status(), UI::Stopped);
  }
  std::unique_ptr<QTemporaryDir> storage_;
  QWidget window_;
};

TEST_F(TileRoad, PlaysLiveShowsThePictureSlidesTheBarAndStops) {
  Cam cam("cam-a", "Door");
  ASSERT_EQ(cam.status(), UI::Stopped);
  cam.w<QPushButton>("play_btn_")->click();
  EXPECT_EQ(cam.status(), UI::ReadingProperties);
  ASSERT_TRUE(cam.waitStatus(UI::Playing));
  ASSERT_TRUE(cam.waitFlowing());
  EXPECT_TRUE(qivtest::waitUntil([&] { return cam.tile->viewer()->isVisible() && cam.pictureShown(); }, 10000))
      << "the OpenGL view shows the camera's picture";
  EXPECT_TRUE(qivtest::waitUntil([&] { return cam.w<QLabel>("speed_label_")->text() != "0KB/S"; }, 5000));
  EXPECT_TRUE(cam.w("speed_label_")->isVisible());

  // The pointer brings the bar and takes it away.
  cam.hover(true);
  QPropertyAnimation* a = cam.ui()->bottomBarAnimation();
  EXPECT_TRUE(qivtest::waitUntil([&] { return a->state() == QAbstractAnimation::Stopped; }, 3000));
  EXPECT_EQ(cam.ui()->bottomBar()->geometry(), cam.ui()->bottomBarPlaceholder()->geometry());
  qApp->setStyleSheet(FileUtility::readAll(":/res/css/general.css"));
  EXPECT_TRUE(qivtest::waitUntil([&] { return !cam.ui()->statusInfoFrame()->isVisible(); }, 3000));
  for (bool chinese : {false, true}) {
    tiletest::Language lang(chinese);
    QApplication::processEvents();
    cam.askToShow();
    const QImage img = qivtest::shoot(cam.tile.get(), chinese ? "road_playing_zh" : "road_playing_en");
    // The camera's picture in the view (its framebuffer drawn into the grab), the bar with its buttons.
    const QRect view = qivtest::areaOf(cam.tile.get(), cam.tile->viewer(), img);
    EXPECT_TRUE(qivtest::notUniform(img, view));
    int bright = 0;
    for (int y = view.top(); y < view.bottom(); y += 8)
      for (int x = view.left(); x < view.right(); x += 8) bright += qGray(img.pixel(x, y)) > 60;
    EXPECT_GT(bright, 20) << "no picture in the view";
    EXPECT_TRUE(qivtest::notUniform(img, qivtest::areaOf(cam.tile.get(), cam.ui()->bottomBar(), img))) << "no bar";
  }
  qApp->setStyleSheet(QString());
  cam.hover(false);
  EXPECT_TRUE(qivtest::waitUntil([&] { return cam.ui()->bottomBar()->size().isEmpty(); }, 3000));

  cam.w<QPushButton>("stop_play_btn_")->click();
  EXPECT_EQ(cam.status(), UI::Stopped);
  EXPECT_FALSE(cam.tile->isPlayTimerActive());
  EXPECT_EQ(cam.driver()->realtimeHandle(), 0);
}

TEST_F(TileRoad, PinCameraAuthsThenPlays) {
  Cam cam("cam-pin", "Safe", true);
  ASSERT_EQ(cam.status(), UI::PinCode);
  PinCodeWidget* pin = cam.ui()->pinCodeWidget();
  for (int i = 0; i < 4; ++i) QTest::keyClicks(pin->field(i), QString::number(i + 1));
  EXPECT_EQ(cam.status(), UI::Authing);
  ASSERT_TRUE(cam.waitStatus(UI::Playing));
  EXPECT_TRUE(cam.waitFlowing());
}

TEST_F(TileRoad, OneSoundingTileScreenshotAndRecording) {
  tiletest::Language english(false);
  Cam a("cam-a", "Door"), b("cam-b", "Yard");
  a.w<QPushButton>("play_btn_")->click();
  b.w<QPushButton>("play_btn_")->click();
  ASSERT_TRUE(a.waitFlowing());
  ASSERT_TRUE(b.waitFlowing());

  a.w<QPushButton>("sound_btn_")->click();
  EXPECT_EQ(UI::s_audio_playing_widget_, a.ui());
  EXPECT_TRUE(qivtest::waitUntil([&] { return cur_sound_handle_ == a.driver()->realtimeHandle(); }, 5000));
  b.w<QPushButton>("sound_btn_")->click();
  EXPECT_EQ(UI::s_audio_playing_widget_, b.ui());
  EXPECT_FALSE(a.ui()->isSoundOn());
  EXPECT_TRUE(qivtest::waitUntil([&] { return cur_sound_handle_ == b.driver()->realtimeHandle(); }, 5000));
  EXPECT_GT(b.driver()->realtimeHandle(), 0);

  // Screenshot: a real PNG in the storage folder and its toast.
  ASSERT_TRUE(a.waitFlowing());
  a.w<QPushButton>("QPushButtonScreenshot")->click();
  ASSERT_TRUE(waitToast("Saved"));
  const QStringList pngs = QDir(storage_->path()).entryList({"Door *.png"});
  ASSERT_EQ(pngs.size(), 1);
  QImageReader reader(storage_->path() + "/" + pngs.first());
  EXPECT_EQ(reader.format(), "png");
  EXPECT_FALSE(reader.read().isNull());
  waitToastsGone();

  // Recording: an MP4 that ffprobe reads.
  ASSERT_TRUE(a.waitFlowing());
  a.w<QPushButton>("record_btn_on_")->click();
  EXPECT_EQ(ManinWindowRecording, 1);
  EXPECT_TRUE(a.ui()->isRecording());
  // Two seconds of recording, as the session counts them.
  EXPECT_TRUE(qivtest::waitUntil([&] { return a.w<QLabel>("record_time_label_")->text() >= "00:00:02"; }, 10000));
  a.w<QPushButton>("record_btn_off_")->click();
  EXPECT_EQ(ManinWindowRecording, 0);
  ASSERT_TRUE(waitToast("Saved"));
  const QStringList mp4s = QDir(storage_->path()).entryList({"Door *.mp4"});
  ASSERT_EQ(mp4s.size(), 1);
  std::string out;
  const std::string file = (storage_->path() + "/" + mp4s.first()).toStdString();
  ASSERT_EQ(qivtest::runCommand("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" + file + "'", &out), 0);
  EXPECT_NE(out.find("h264"), std::string::npos) << out;
  waitToastsGone();

  // A folder the recording cannot be written into.
  ClientContext::setFileStorage("/proc");
  ASSERT_TRUE(a.waitFlowing());
  a.w<QPushButton>("record_btn_on_")->click();
  EXPECT_TRUE(a.ui()->isRecording());
  a.w<QPushButton>("record_btn_off_")->click();
  EXPECT_TRUE(waitToast("Saved fail"));
  ClientContext::setFileStorage(storage_->path());
}

TEST_F(TileRoad, TimelinePlaysBackAChosenRecordingAndReturnsToLive) {
  // The recording's source stalls before its last pictures, as a loaded
  // relay may: playing runs dry and waits, and the end still comes.
  ASSERT_TRUE(SetModel(R"({"relay": {"session_limit": 120, "key": "000102030405060708090a0b0c0d0e0f",
      "iv": "101112131415161718191a1b1c1d1e1f", "stall_before_end_ms": 1500}})"));
  Cam cam("cam-a", "Door");
  TimeLineToolsWidget* timeline = cam.playLiveWithTimeline();
  ASSERT_NE(timeline, nullptr);
  const RecordFileHeader r = cam.records.first();
  timeline->onLocationSelected(r.start + 10);
  EXPECT_TRUE(qivtest::waitUntil([&] { return cam.client->getStartTime() == r.start; }, 5000));
  // The live relay's close, the record's address query and the playback
  // relay's connect: seconds each for the stand-in on a loaded machine.
  EXPECT_TRUE(qivtest::waitUntil(
      [&] {
        return cam.driver()->playbackHandle() > 0 && cam.w("playback_speed_cbx_")->isEnabled() &&
               !cam.w("quality_cbx_")->isEnabled();
      },
      60000))
      << "playing back: speed on, quality off";
  // The relay ends the recording: the tile goes back to live.
  EXPECT_TRUE(qivtest::waitUntil([&] { return cam.tile->lastError() == 6; }, 60000))
      << "last error " << cam.tile->lastError() << sdkLogTail();
  EXPECT_TRUE(qivtest::waitUntil([&] { return cam.client->getStartTime() == 0 && cam.driver()->realtimeHandle() > 0; },
                                 30000));
  EXPECT_TRUE(cam.waitFlowing());
  EXPECT_EQ(cam.status(), UI::Playing);
  EXPECT_FALSE(cam.w("playback_speed_cbx_")->isEnabled());
}

// A memory-card record played to its end, at normal speed and fast: the
// tile goes back to live by itself, whatever the speed. The stand-in's card
// clip, and a camera's own 40 s clip with a key frame a second, whose queued
// key frames take longer to play out at 4x than the relay's silence after
// the end may last before it counts as a broken stream.
TEST_F(TileRoad, MemoryCardRecordEndReturnsToLiveAtEverySpeed) {
  const struct {
    bool own_clip;
    int speed;
  } cases[] = {{false, PlaybackSpeed_NORMAL}, {true, PlaybackSpeed_FAST2}, {true, PlaybackSpeed_FAST4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.speed) + (c.own_clip ? " camera clip" : " card clip"));
    const std::string clips = c.own_clip ? R"(, "camera_clips": {"cam-a": ")" + g_card_clip + R"("})" : "";
    ASSERT_TRUE(SetModel(R"({"iot": {"relayStream": "encloop", "vodStream": "card"},
        "relay": {"session_limit": 120, "key": "000102030405060708090a0b0c0d0e0f",
                  "iv": "101112131415161718191a1b1c1d1e1f")" + clips + "}}"));
    Cam cam("cam-a", "Door");
    TimeLineToolsWidget* timeline = cam.playLiveWithTimeline();
    ASSERT_NE(timeline, nullptr);
    const RecordFileHeader r = cam.records.first();
    timeline->onLocationSelected(r.start + 1);
    // A playback that could not be opened, or whose stream failed before
    // its first picture, ends on the error page at once.
    ASSERT_TRUE(qivtest::waitUntil(
        [&] {
          return cam.status() == UI::Stopped4Error ||
                 (cam.driver()->playbackHandle() > 0 && cam.w("playback_speed_cbx_")->isEnabled());
        },
        60000))
        << "playback handle " << cam.driver()->playbackHandle() << ", realtime handle "
        << cam.driver()->realtimeHandle() << ", speed box " << cam.w("playback_speed_cbx_")->isEnabled()
        << ", start time " << cam.client->getStartTime() << ", status " << cam.status() << ", key frame "
        << cam.tile->keyFrameReceived() << ", buffering " << cam.ui()->isBuffering() << ", last error "
        << cam.tile->lastError() << " (no error page: the memory-card stream is still being opened)"
        << sdkLogTail();
    ASSERT_NE(cam.status(), UI::Stopped4Error)
        << "the memory-card playback was not opened or failed before its first picture: \""
        << cam.w<QLabel>("error_text_")->text().toStdString() << "\", last error " << cam.tile->lastError()
        << sdkLogTail();
    if (c.speed != PlaybackSpeed_NORMAL) cam.w<VideoPlayBackSpeedCombobox>("playback_speed_cbx_")->setPlayBack(c.speed);
    // Played through at any of these speeds well inside this bound, after
    // which the tile is live again.
    EXPECT_TRUE(qivtest::waitUntil(
        [&] { return cam.client->getStartTime() == 0 && cam.driver()->realtimeHandle() > 0; }, 60000))
        << "last error " << cam.tile->lastError() << sdkLogTail();
    EXPECT_EQ(cam.tile->lastError(), 6);
    EXPECT_EQ(cam.driver()->playbackHandle(), 0);
    EXPECT_TRUE(cam.waitFlowing());
    EXPECT_EQ(cam.status(), UI::Playing);
    EXPECT_FALSE(cam.w("playback_speed_cbx_")->isEnabled());
  }
}

TEST_F(TileRoad, StallingRelayBuffersRefusesRecordingButNotMute) {
  tiletest::Language english(false);
  Cam cam("cam-a", "Door");
  cam.w<QPushButton>("play_btn_")->click();
  ASSERT_TRUE(cam.waitFlowing());
  cam.w<QPushButton>("sound_btn_")->click();
  ASSERT_TRUE(cam.ui()->isSoundOn());
  // The next stream stalls after its first messages.
  ASSERT_TRUE(SetModel(R"({"iot": {"relayStream": "stall", "vodStream": "encslow"}})"));
  Q_EMIT cam.ui()->timeLineTools()->locationSelected(0, 0, 0);
  QTest::qWait(3200);
  EXPECT_TRUE(qivtest::waitUntil(
      [&] {
        return cam.ui()->isBuffering() && cam.ui()->statusInfoFrame()->isVisible() &&
               cam.ui()->statusInfoFrame()->isShowingMotion();
      },
      8000));
  cam.w<QPushButton>("record_btn_on_")->click();
  EXPECT_FALSE(cam.ui()->isRecording());
  EXPECT_EQ(cam.w<QLabel>("msg_label_")->text(), "Buffering...Please retry later");
  cam.w<QPushButton>("mute_btn_")->click();
  EXPECT_FALSE(cam.ui()->isSoundOn());
  EXPECT_EQ(UI::s_audio_playing_widget_, nullptr);
  EXPECT_TRUE(qivtest::waitUntil([] { return cur_sound_handle_ == -1; }, 5000));
}

TEST_F(TileRoad, RefusedStreamQueryEndsOnTheErrorPageAndAClickRetries) {
  tiletest::Language english(false);
  // A refused live query opens no stream: the tile goes from its loading page
  // straight to the error page with the reason, an expired session's
  // authorisation error or, when the SDK names none, the stream error.
  const struct {
    const char* answer;
    const char* text;
  } cases[] = {{R"({"code": 9201, "message": "device offline"})", "Live stream error(1)"},
               {R"({"code": 401, "message": "iotToken is invalid"})", "Live stream error(12)"}};
  Cam cam("cam-b", "Yard");
  for (const auto& c : cases) {
    ASSERT_TRUE(SetModel(QString(R"({"behaviour": {"iot_gateway": {"/vision/customer/stream/query": %1}}})")
                             .arg(c.answer)
                             .toStdString()));
    cam.w<QPushButton>("play_btn_")->click();
    ASSERT_TRUE(cam.waitStatus(UI::Stopped4Error, 10000)) << c.answer;
    EXPECT_EQ(cam.w<QLabel>("error_text_")->text(), c.text);
    EXPECT_EQ(cam.driver()->realtimeHandle(), 0) << "no stream was opened";
    EXPECT_FALSE(cam.tile->isPlayTimerActive());
    retryFromTheErrorPageAndStop(cam);
    if (HasFatalFailure()) return;
  }
}

// A timeline jump to a memory-card recording whose stream cannot be opened,
// because the cloud refuses the recording's address or does not answer
// within the request's time-out: the SDK opens nothing and raises no event.
// The tile leaves its buffering overlay for the error page at once, with the
// stream error, and a click there plays live again.
TEST_F(TileRoad, MemoryCardPlaybackNotOpenedEndsOnTheErrorPageAndAClickRetries) {
  tiletest::Language english(false);
  const struct {
    const char* name;
    const char* answer;  // the card query's forced answer
    long request_timeout_ms;
  } cases[] = {{"refused", R"({"code": 500, "message": "internal error"})", requestTimeoutMs()},
               // Answered long after the request gave up.
               {"timed out", R"({"delay": 10})", 2000}};
  Cam cam("cam-a", "Door");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TimeLineToolsWidget* timeline = cam.playLiveWithTimeline();
    ASSERT_NE(timeline, nullptr);
    ASSERT_TRUE(SetModel(
        QString(R"({"behaviour": {"iot_gateway": {"/vision/customer/vod/localfile/getbytime": %1}}})")
            .arg(c.answer)
            .toStdString()));
    GetUrl_SetTimeoutMsForTest(c.request_timeout_ms);
    timeline->onLocationSelected(cam.records.first().start + 1);
    const bool error_page = cam.waitStatus(UI::Stopped4Error, 30000);
    GetUrl_SetTimeoutMsForTest(requestTimeoutMs());
    ASSERT_TRUE(error_page) << "status " << cam.status() << ", buffering " << cam.ui()->isBuffering()
                            << ", start time " << cam.client->getStartTime() << ", playback handle "
                            << cam.driver()->playbackHandle() << ", realtime handle "
                            << cam.driver()->realtimeHandle() << ", last error " << cam.tile->lastError()
                            << sdkLogTail();
    EXPECT_EQ(cam.w<QLabel>("error_text_")->text(), "Live stream error(1)");
    EXPECT_EQ(cam.tile->lastError(), 1);
    EXPECT_EQ(cam.driver()->playbackHandle(), 0);
    EXPECT_EQ(cam.driver()->realtimeHandle(), 0);
    EXPECT_FALSE(cam.tile->isPlayTimerActive());
    retryFromTheErrorPageAndStop(cam);
    if (HasFatalFailure()) return;
  }
}

// A timeline jump to a memory-card recording whose stream the relay fails
// before its first picture: it refuses the stream in the connection's set-up
// ("NetStream.Play.StreamNotFound"), or it starts the stream and breaks the
// connection off in the middle of the first message. The SDK ends such a
// stream with its disconnect or stream error; the tile leaves its buffering
// overlay for the error page at once, with that code, and a click there
// plays live again. The relay answers the play command half a second late:
// the failure then comes long after the open has returned and the driver has
// taken the stream's handle (one raised before then: the next test).
TEST_F(TileRoad, MemoryCardStreamFailingBeforeItsPictureEndsOnTheErrorPageAndAClickRetries) {
  tiletest::Language english(false);
  const struct {
    const char* name;
    const char* stream;  // the relay's scenario for the card stream
    int code;
  } cases[] = {{"refused in the set-up", "notfound", EVENT_DISCONNECT},
               {"broken off before the first picture", "cut", EVENT_STREAM_ERROR}};
  Cam cam("cam-a", "Door");
  FailureReports reports(cam);
  std::atomic<int>& stream_failures = reports.stream;
  std::atomic<int>& open_failures = reports.open;
  // The relay's delay, scaled as the tests' waits: a starved machine may
  // take longer between the open's return and the driver's taking of the
  // handle.
  const int play_start_after_ms = static_cast<int>(500 * qivtest::timeScale());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TimeLineToolsWidget* timeline = cam.playLiveWithTimeline();
    ASSERT_NE(timeline, nullptr);
    ASSERT_TRUE(SetModel(QString(R"({"iot": {"relayStream": "encloop", "vodStream": "%1"},
        "relay": {"session_limit": 120, "key": "000102030405060708090a0b0c0d0e0f",
                  "iv": "101112131415161718191a1b1c1d1e1f", "play_start_after_ms": %2}})")
                             .arg(c.stream)
                             .arg(play_start_after_ms)
                             .toStdString()));
    stream_failures = 0;
    open_failures = 0;
    timeline->onLocationSelected(cam.records.first().start + 1);
    ASSERT_TRUE(cam.waitStatus(UI::Stopped4Error, 30000))
        << "status " << cam.status() << ", buffering " << cam.ui()->isBuffering() << ", key frame "
        << cam.tile->keyFrameReceived() << ", start time " << cam.client->getStartTime() << ", playback handle "
        << cam.driver()->playbackHandle() << ", stream failures " << stream_failures << ", last error "
        << cam.tile->lastError() << sdkLogTail();
    EXPECT_EQ(stream_failures, 1) << "the stream was opened and failed";
    EXPECT_EQ(open_failures, 0);
    EXPECT_EQ(cam.w<QLabel>("error_text_")->text(), QString("Live stream error(%1)").arg(c.code));
    EXPECT_EQ(cam.tile->lastError(), c.code);
    EXPECT_EQ(cam.driver()->playbackHandle(), 0) << "the failed stream closed";
    EXPECT_EQ(cam.driver()->realtimeHandle(), 0);
    EXPECT_FALSE(cam.tile->isPlayTimerActive());
    retryFromTheErrorPageAndStop(cam);
    if (HasFatalFailure()) return;
  }
}

// Memory-card jumps while the relay host is down: nothing listens on the
// recording's relay port, so each stream fails within milliseconds of its
// open, at times before the driver has taken its handle or even before the
// open has returned. Every jump ends on the error page, and a click there
// plays live again for the next one.
TEST_F(TileRoad, MemoryCardJumpsToARelayThatIsDownAllEndOnTheErrorPage) {
  tiletest::Language english(false);
  ASSERT_TRUE(SetModel(R"({"iot": {"relayStream": "encloop", "vodStream": "refuse"}})"));
  Cam cam("cam-a", "Door");
  FailureReports reports(cam);
  std::atomic<int>& stream_failures = reports.stream;
  std::atomic<int>& open_failures = reports.open;
  const int jumps = 20;
  const int record = 1700000000;
  cam.w<QPushButton>("play_btn_")->click();
  for (int i = 1; i <= jumps; ++i) {
    SCOPED_TRACE("jump " + std::to_string(i));
    // The jump comes as soon as the tile plays: what the live stream reports
    // meanwhile is not the memory-card stream's.
    ASSERT_TRUE(cam.waitStatus(UI::Playing)) << "live: status " << cam.status() << sdkLogTail();
    Q_EMIT cam.ui()->timeLineTools()->locationSelected(record, i, record + 600);
    ASSERT_TRUE(cam.waitStatus(UI::Stopped4Error))
        << "status " << cam.status() << ", buffering " << cam.ui()->isBuffering() << ", start time "
        << cam.client->getStartTime() << ", playback handle " << cam.driver()->playbackHandle()
        << ", stream failures " << stream_failures << ", open failures " << open_failures << ", last error "
        << cam.tile->lastError() << sdkLogTail();
    EXPECT_TRUE(cam.tile->lastError() == EVENT_DISCONNECT || cam.tile->lastError() == EVENT_STREAM_ERROR)
        << cam.tile->lastError();
    EXPECT_EQ(cam.w<QLabel>("error_text_")->text(), QString("Live stream error(%1)").arg(cam.tile->lastError()));
    EXPECT_EQ(cam.driver()->playbackHandle(), 0) << "the failed stream closed";
    EXPECT_FALSE(cam.tile->isPlayTimerActive());
    tiletest::mouse(cam.w("stopped_error_widget_"), QEvent::MouseButtonRelease, QPoint(5, 5), Qt::LeftButton,
                    Qt::NoButton);
  }
  EXPECT_EQ(stream_failures + open_failures, jumps) << "one report a jump";
  ASSERT_TRUE(cam.waitStatus(UI::Playing));
  cam.w<QPushButton>("stop_play_btn_")->click();
  EXPECT_EQ(cam.status(), UI::Stopped);
}

}  // namespace
