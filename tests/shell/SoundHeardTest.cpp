// What a user hears: a tile over a real camera session, the real SDK and the
// stand-in cloud's relay, whose clip carries a 440 Hz tone; the main window
// routes the SDK's sound to Qt's output, which plays into a null sink of a
// PulseAudio server of this test's own. The sink's monitor is recorded and
// the tone looked for in it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <memory>
#include <string>

#include "CloudFixture.h"
#include "QtTestEnv.h"
#include "Screenshot.h"
#include "SoundSink.h"
#include "QuellixPullStream/Quex_Stream.h"
#include "QuellixPullStream/StreamMdl.h"
#include "SdkSignIn.h"
#include "TestEnv.h"
#include "camera/QivoraClientDriver.h"
#include "camera/VadIdoeraClient.h"
#include "common/QuellixGetUrl/Quellix_GetUrl.h"
#include "common/QuellixGetUrl/ZanxClient.h"
#include "common/SdkSettings.h"
#include "core/AppContext.h"
#include "core/ClientContext.h"
#include "core/FileUtility.h"
#include "shell/MainWindow.h"
#include "tile/VadIdoeraWidget.h"
#include "tile/VadIdoeraWidgetUI.h"

namespace {

using UI = VadIdoeraWidgetUI;

constexpr double kToneHz = 440.0;  // the stand-in's clips

// The camera streams its own clip, whose sound comes as cameras send it:
// G.711 frames of 1024 samples (128 ms) each.
std::string model(const std::string& clip) {
  return R"({
  "behaviour": {},
  "iot": {"relayStream": "encloop", "vodStream": "encslow"},
  "relay": {"session_limit": 60, "key": "000102030405060708090a0b0c0d0e0f", "iv": "101112131415161718191a1b1c1d1e1f",
            "camera_clips": {"cam-a": ")" + clip + R"("}},
  "devices": [{"iotId": "cam-a", "productKey": "pk", "deviceName": "a", "nickName": "Door", "status": 1}]})";
}
std::string g_clip;

qivtest::PulseServer* g_pulse = nullptr;
qivtest::CloudFixture* g_cloud = nullptr;
QTemporaryDir* g_work = nullptr;

// The sound server first (Qt's audio connects to it on first use), then the
// stand-in cloud and an SDK session on it.
class Env : public ::testing::Environment {
 public:
  void SetUp() override {
    g_pulse = new qivtest::PulseServer;
    ASSERT_TRUE(g_pulse->ok()) << g_pulse->log();
    qputenv("PULSE_SERVER", QByteArray::fromStdString(g_pulse->address()));
    g_work = new QTemporaryDir;
    QDir::setCurrent(g_work->path());
    g_clip = (g_work->path() + "/cam-a.flv").toStdString();
    ASSERT_EQ(qivtest::runCommand("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=160x120:rate=10 "
                                  "-f lavfi -i sine=frequency=440:sample_rate=8000 -t 4 -c:v libx264 "
                                  "-preset ultrafast -threads 1 -g 10 -bf 0 -pix_fmt yuv420p "
                                  "-c:a pcm_alaw -ar 8000 -ac 1 '" + g_clip + "'"),
              0);
    qivtest::CloudFixture::Options o;
    o.services = {"iot_gateway", "relay"};
    o.modelJson = model(g_clip);
    o.lifetimeSeconds = 200;
    g_cloud = new qivtest::CloudFixture(o);
    ASSERT_TRUE(g_cloud->ok()) << g_cloud->error();
    qivtest::PointSdkAtCloud(*g_cloud);
    ASSERT_EQ(qivtest::SignInSdk(), "");
    ASSERT_EQ(Quex_Stream_Init(), 0);
  }
  void TearDown() override {
    Quex_Stream_Exit();
    delete g_cloud;
    g_cloud = nullptr;
    delete g_pulse;
    g_pulse = nullptr;
    delete g_work;
  }
};
::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new Env);

CameraRecord cameraRecord() {
  CameraRecord r;
  r.iotId = "cam-a";
  r.productKey = "pk";
  r.productName = "Cam";
  r.nickName = "Door";
  r.status = 1;
  r.owned = 1;
  return r;
}

// The picture the visible speaker button shows, in its normal state.
QImage speakerShown(VadIdoeraWidget* tile) {
  for (const char* name : {"sound_btn_", "mute_btn_"}) {
    auto* b = tile->findChild<QPushButton*>(name);
    if (b && b->isVisibleTo(tile)) return qivtest::drawnOnBlack(b);
  }
  return QImage();
}

TEST(SoundHeard, ToneOfTheSoundingTileReachesTheSpeakerAndMuteSilencesIt) {
  ASSERT_TRUE(g_pulse && g_pulse->ok() && g_cloud && g_cloud->ok());
  ASSERT_TRUE(g_cloud->setModel(model(g_clip)));
  QTemporaryDir storage;
  ClientContext::setFileStorage(storage.path());
  qApp->setStyleSheet(FileUtility::readAll(":/res/css/general.css"));
  UI::s_audio_playing_widget_ = nullptr;
  cur_sound_handle_ = -1;

  // The main window routes the SDK's sound to the default output.
  MainWindow::resetSeams();
  auto window = std::make_unique<MainWindow>();
  AppContext::app_window = window.get();

  auto* client = new VadIdoeraClient(cameraRecord());
  auto tile = std::make_unique<VadIdoeraWidget>(client, nullptr);
  tile->resize(560, 340);
  tile->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(tile.get(), qivtest::giveUpMs()));
  tile->findChild<QPushButton*>("play_btn_")->click();
  ASSERT_TRUE(qivtest::waitUntil([&] { return tile->keyFrameReceived() && !tile->ui()->isBuffering(); }, 20000));

  qivtest::MonitorRecording rec(g_pulse->address());
  ASSERT_TRUE(rec.started());
  const QImage waves = qivtest::buttonPicture(":/res/btns/tile_sound.png", QSize(32, 32));
  const QImage crossed = qivtest::buttonPicture(":/res/btns/tile_mute.png", QSize(32, 32));
  ASSERT_GT(qivtest::pixelsApart(waves, crossed), 20) << "the two speaker pictures differ";

  // Sound off: the sink hears nothing, and the speaker is shown crossed out.
  auto heard = [&rec] { return qivtest::analyse(rec.lastWindow(), kToneHz); };
  qivtest::Heard h;
  EXPECT_TRUE(qivtest::waitUntil([&] { return qivtest::silent(h = heard()); }, 10000)) << qivtest::describe(h);
  EXPECT_LT(qivtest::pixelsApart(speakerShown(tile.get()), crossed), qivtest::pixelsApart(speakerShown(tile.get()), waves));

  tile->findChild<QPushButton*>("sound_btn_")->click();
  ASSERT_TRUE(tile->ui()->isSoundOn());
  EXPECT_TRUE(qivtest::waitUntil([&] { return qivtest::toneHeard(h = heard(), kToneHz); }, 15000))
      << "the camera's tone reaches the sink: " << qivtest::describe(h);
  EXPECT_LT(qivtest::pixelsApart(speakerShown(tile.get()), waves), qivtest::pixelsApart(speakerShown(tile.get()), crossed))
      << "sound on shows a sounding speaker";

  tile->findChild<QPushButton*>("mute_btn_")->click();
  ASSERT_FALSE(tile->ui()->isSoundOn());
  EXPECT_TRUE(qivtest::waitUntil([&] { return qivtest::silent(h = heard()); }, 10000))
      << "muted: " << qivtest::describe(h);
  EXPECT_LT(qivtest::pixelsApart(speakerShown(tile.get()), crossed), qivtest::pixelsApart(speakerShown(tile.get()), waves));

  tile->findChild<QPushButton*>("stop_play_btn_")->click();
  tile.reset();
  client->destroy();
  qivtest::waitUntil([&] { return client->isDestroyFinished(); }, 15000);
  delete client;
  AppContext::app_window = nullptr;
  window.reset();
  qApp->setStyleSheet(QString());
}

}  // namespace
