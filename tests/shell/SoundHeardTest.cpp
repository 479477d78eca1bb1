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
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "CloudFixture.h"
#include "QtTestEnv.h"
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

constexpr int kRate = 8000;           // the monitor is recorded mono, 16 bit, at this rate
constexpr double kToneHz = 440.0;     // the stand-in's clips
constexpr int kWindow = kRate / 2;    // samples looked at: the last half second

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

// A PulseAudio server with one null sink, in a folder of its own; it ends
// with this object (and by itself when idle, should the test die).
class PulseServer {
 public:
  PulseServer() {
    if (!dir_.isValid()) return;
    const QString runtime = dir_.path() + "/run";
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    socket_ = dir_.path() + "/native";
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", dir_.path());
    env.insert("XDG_RUNTIME_DIR", runtime);
    env.insert("XDG_CONFIG_HOME", dir_.path() + "/config");
    env.remove("PULSE_SERVER");
    server_.setProcessEnvironment(env);
    server_.setProcessChannelMode(QProcess::MergedChannels);
    server_.setStandardOutputFile(dir_.path() + "/pulse.log");
    server_.start("pulseaudio", {"--daemonize=no", "-n", "--use-pid-file=no", "--exit-idle-time=120",
                                 "--load=module-null-sink sink_name=heard rate=48000",
                                 "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket_});
    if (!server_.waitForStarted(10000)) return;
    // Ready once a client can talk to it.
    ok_ = qivtest::waitUntil(
        [&] {
          QProcess info;
          info.setProcessEnvironment(clientEnv());
          info.start("pactl", {"info"});
          return info.waitForFinished(5000) && info.exitCode() == 0;
        },
        15000);
  }
  ~PulseServer() {
    if (server_.state() != QProcess::NotRunning) {
      server_.terminate();
      if (!server_.waitForFinished(10000)) server_.kill();
      server_.waitForFinished(5000);
    }
  }
  bool ok() const { return ok_; }
  QString serverAddress() const { return "unix:" + socket_; }
  QProcessEnvironment clientEnv() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PULSE_SERVER", serverAddress());
    return env;
  }
  QString log() const { return QString::fromLocal8Bit(qivtest::readFile((dir_.path() + "/pulse.log").toStdString()).c_str()); }

 private:
  QTemporaryDir dir_;
  QString socket_;
  QProcess server_;
  bool ok_ = false;
};

// What the null sink plays, as the monitor gives it: mono, 16 bit, kRate.
class MonitorRecording {
 public:
  explicit MonitorRecording(const PulseServer& pulse) {
    rec_.setProcessEnvironment(pulse.clientEnv());
    rec_.start("parec", {"-d", "heard.monitor", "--raw", "--format=s16le", "--rate=" + QString::number(kRate),
                         "--channels=1", "--latency-msec=50"});
    started_ = rec_.waitForStarted(10000);
  }
  ~MonitorRecording() {
    rec_.terminate();
    if (!rec_.waitForFinished(5000)) rec_.kill();
    rec_.waitForFinished(5000);
  }
  bool started() const { return started_; }
  // The last kWindow samples recorded so far (fewer at the start).
  std::vector<int16_t> lastWindow() {
    rec_.waitForReadyRead(50);
    data_.append(rec_.readAllStandardOutput());
    const int n = std::min<int>(kWindow, data_.size() / 2);
    std::vector<int16_t> out(static_cast<size_t>(n));
    if (n > 0) std::memcpy(out.data(), data_.constData() + (data_.size() / 2 - n) * 2, static_cast<size_t>(n) * 2);
    if (data_.size() > 4 * kRate * 2) data_.remove(0, data_.size() - 2 * kRate * 2);  // keep the last 2 s
    return out;
  }

 private:
  QProcess rec_;
  QByteArray data_;
  bool started_ = false;
};

struct Heard {
  bool complete = false;  // a whole window was recorded
  double rms = 0;
  double zeroCrossingHz = 0;
  double toneShare = 0;  // share of the window's energy at kToneHz
};

Heard analyse(const std::vector<int16_t>& s) {
  Heard h;
  if (s.size() < static_cast<size_t>(kWindow)) return h;
  h.complete = true;
  double energy = 0;
  int crossings = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    energy += double(s[i]) * s[i];
    if (i > 0 && ((s[i - 1] < 0) != (s[i] < 0))) ++crossings;
  }
  h.rms = std::sqrt(energy / s.size());
  h.zeroCrossingHz = crossings / 2.0 / (double(s.size()) / kRate);
  // Goertzel at the tone: its power against the window's whole energy.
  const double w = 2 * M_PI * kToneHz / kRate;
  double s1 = 0, s2 = 0;
  for (int16_t x : s) {
    const double s0 = x + 2 * std::cos(w) * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double power = s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
  h.toneShare = energy > 0 ? 2 * power / (s.size() * energy) : 0;
  return h;
}

bool toneHeard(const Heard& h) {
  return h.complete && h.rms > 300 && std::fabs(h.zeroCrossingHz - kToneHz) < 25 && h.toneShare > 0.8;
}
bool silent(const Heard& h) { return h.complete && h.rms < 30; }

std::string describe(const Heard& h) {
  return "rms " + std::to_string(h.rms) + ", zero crossings " + std::to_string(h.zeroCrossingHz) +
         " Hz, share at the tone " + std::to_string(h.toneShare);
}

PulseServer* g_pulse = nullptr;
qivtest::CloudFixture* g_cloud = nullptr;
QTemporaryDir* g_work = nullptr;

// The sound server first (Qt's audio connects to it on first use), then the
// stand-in cloud and an SDK session on it.
class Env : public ::testing::Environment {
 public:
  void SetUp() override {
    g_pulse = new PulseServer;
    ASSERT_TRUE(g_pulse->ok()) << g_pulse->log().toStdString();
    qputenv("PULSE_SERVER", g_pulse->serverAddress().toLocal8Bit());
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

// A widget drawn over black, without its window background.
QImage onBlack(QWidget* w) {
  QImage img(w->size(), QImage::Format_RGB32);
  img.fill(Qt::black);
  w->render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
  return img;
}

// The picture the visible speaker button shows, in its normal state.
QImage speakerShown(VadIdoeraWidget* tile) {
  for (const char* name : {"sound_btn_", "mute_btn_"}) {
    auto* b = tile->findChild<QPushButton*>(name);
    if (b && b->isVisibleTo(tile)) return onBlack(b);
  }
  return QImage();
}

// How far apart two pictures of the same size are: the pixels whose grey
// differs clearly.
int distance(const QImage& a, const QImage& b) {
  if (a.size() != b.size() || a.isNull()) return 1 << 30;
  int d = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) d += std::abs(qGray(a.pixel(x, y)) - qGray(b.pixel(x, y))) > 24;
  return d;
}

// The normal-state slice of a button picture as a button of that size shows it.
QImage buttonPicture(const QString& file, const QSize& size) {
  QPushButton b;
  b.setObjectName("picture_probe_");
  b.setStyleSheet(QString("#picture_probe_ { border: none; border-image: url(%1) 0 64 0 0; }").arg(file));
  b.resize(size);
  b.ensurePolished();
  return onBlack(&b);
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
  ASSERT_TRUE(QTest::qWaitForWindowExposed(tile.get()));
  tile->findChild<QPushButton*>("play_btn_")->click();
  ASSERT_TRUE(qivtest::waitUntil([&] { return tile->keyFrameReceived() && !tile->ui()->isBuffering(); }, 20000));

  MonitorRecording rec(*g_pulse);
  ASSERT_TRUE(rec.started());
  const QImage waves = buttonPicture(":/res/btns/tile_sound.png", QSize(32, 32));
  const QImage crossed = buttonPicture(":/res/btns/tile_mute.png", QSize(32, 32));
  ASSERT_GT(distance(waves, crossed), 20) << "the two speaker pictures differ";

  // Sound off: the sink hears nothing, and the speaker is shown crossed out.
  Heard h;
  EXPECT_TRUE(qivtest::waitUntil([&] { return silent(h = analyse(rec.lastWindow())); }, 10000)) << describe(h);
  EXPECT_LT(distance(speakerShown(tile.get()), crossed), distance(speakerShown(tile.get()), waves));

  tile->findChild<QPushButton*>("sound_btn_")->click();
  ASSERT_TRUE(tile->ui()->isSoundOn());
  EXPECT_TRUE(qivtest::waitUntil([&] { return toneHeard(h = analyse(rec.lastWindow())); }, 15000))
      << "the camera's tone reaches the sink: " << describe(h);
  EXPECT_LT(distance(speakerShown(tile.get()), waves), distance(speakerShown(tile.get()), crossed))
      << "sound on shows a sounding speaker";

  tile->findChild<QPushButton*>("mute_btn_")->click();
  ASSERT_FALSE(tile->ui()->isSoundOn());
  EXPECT_TRUE(qivtest::waitUntil([&] { return silent(h = analyse(rec.lastWindow())); }, 10000))
      << "muted: " << describe(h);
  EXPECT_LT(distance(speakerShown(tile.get()), crossed), distance(speakerShown(tile.get()), waves));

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
