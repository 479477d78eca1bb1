// The developer console's playback page against the emulated cloud with the
// real SDK: a double click on the time bar plays the memory cards of two
// cameras over the relay from that moment; speed, pause and recording reach
// the streams; cloud files play one after the other at the remembered speed.
#include <gtest/gtest.h>

#include <chrono>

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QJsonObject>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <memory>
#include <mutex>
#include <sstream>

#include "CloudFixture.h"
#include "QtTestEnv.h"
#include "SdkSignIn.h"
#include "TestEnv.h"
#include "camera/AudioSink.h"
#include "camera/CMyViewerGl.h"
#include "common/ZanLog.h"
#include "core/Deployment.h"
#include "devtools/DevConfig.h"
#include "devtools/LoginDlg.h"
#include "devtools/MainDialog.h"
#include "devtools/MainDialogForm.h"
#include "devtools/Playback.h"
#include "devtools/SystemConfig.h"

namespace {

constexpr const char* kAppKey = "28776013";
constexpr const char* kAppSecret = "a1f0c3e5b7d9f1e3c5a7b9d1f3e5c7a9";

// Memory-card playback from the relay's card clip (made 30 s long; it obeys
// pause, seek and play parameters); two online cameras.
const char kModel[] = R"({
  "behaviour": {},
  "iot": {"relayStream": "encslow", "vodStream": "card", "countryCode": "CN"},
  "relay": {"session_limit": 120, "key": "000102030405060708090a0b0c0d0e0f", "iv": "101112131415161718191a1b1c1d1e1f",
            "clips": ["card"], "card_seconds": 30},
  "devices": [{"iotId": "cam-1", "productKey": "pk", "deviceName": "cam1", "nickName": "Door", "status": 1},
              {"iotId": "cam-3", "productKey": "pk", "deviceName": "cam3", "nickName": "Gate", "status": 1}]})";

qivtest::CloudFixture* g_cloud = nullptr;

class Env : public ::testing::Environment {
 public:
  void SetUp() override {
    qivtest::CloudFixture::Options o;
    o.services = {"iot_gateway", "relay", "hls", "vendor_gateway"};
    o.modelJson = kModel;
    o.lifetimeSeconds = 200;
    g_cloud = new qivtest::CloudFixture(o);
  }
  void TearDown() override {
    delete g_cloud;
    g_cloud = nullptr;
  }
};
::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new Env);

std::mutex g_log_mutex;
std::string g_log;

bool CollectLog(char* line, int len, long long) {
  std::lock_guard<std::mutex> l(g_log_mutex);
  g_log.append(line, len).push_back('\n');
  return true;
}

size_t CountInLog(const std::string& text) {
  std::lock_guard<std::mutex> l(g_log_mutex);
  size_t n = 0;
  for (size_t p = g_log.find(text); p != std::string::npos; p = g_log.find(text, p + 1)) ++n;
  return n;
}

// Lines of a service's request record that contain every one of the texts.
size_t Records(const std::string& service, const std::vector<std::string>& all) {
  std::istringstream in(g_cloud->requestLog(service));
  std::string line;
  size_t n = 0;
  while (std::getline(in, line)) {
    bool every = true;
    for (const auto& t : all) every = every && line.find(t) != std::string::npos;
    n += every;
  }
  return n;
}

std::string iotBase() { return "https://127.0.0.1:" + std::to_string(g_cloud->port("iot_gateway")); }

void applyDeployment() {
  QJsonObject sdk{{"encode.key", "console-key"}, {"encode.iv", "console-iv"},
                  {"iot.login.pubkey",
                   QString::fromStdString(qivtest::readFile(g_cloud->stateDir() + "/iot_login_public.pem"))}};
  for (const char* r : {"cn", "sg", "us", "de"}) {
    sdk.insert(QString("iot.gateway.") + r, QString::fromStdString(iotBase()));
    sdk.insert(QString("iot.login.") + r, QString::fromStdString(iotBase()));
  }
  Deployment::setForTest(QJsonObject{
      {"app_key", kAppKey},
      {"app_secret", kAppSecret},
      {"ca_bundle", QString::fromStdString(g_cloud->caFile())},
      {"sdk", sdk},
      {"devtools", QJsonObject{{"iot_host", QString::fromStdString(iotBase())},
                               {"account_gateway", QString::fromStdString(g_cloud->baseUrl("vendor_gateway"))},
                               {"default_account", "owner@example.test"},
                               {"default_password", "correct horse"}}}});
  Deployment::apply();
  // The SDK's requests and relay connects the tests rely on give up at the
  // give-up time, not at the shipped 20 s and 8 s a starved stand-in may take longer over.
  qivtest::GiveSdkTheGiveUpTimes();
}

// Answers every modal box with its default button.
class ModalCatcher {
 public:
  ModalCatcher() {
    QObject::connect(&timer_, &QTimer::timeout, [] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) box->done(QMessageBox::Ok);
    });
    timer_.start(20);
  }

 private:
  QTimer timer_;
};

bool signIn() {
  LoginDlg dlg;
  ModalCatcher boxes;
  dlg.findChild<QLineEdit*>("le_pwd")->setText("correct horse");
  dlg.findChild<QPushButton*>("btn_login")->click();
  return dlg.result() == QDialog::Accepted;
}

// Sound output that plays nothing.
struct SilentSink : AudioSink {
  bool start(const QAudioFormat&) override { return open_ = true; }
  void stop() override { open_ = false; }
  bool hasOutput() override { return open_; }
  QAudio::State state() override { return open_ ? QAudio::ActiveState : QAudio::StoppedState; }
  int periodSize() override { return 320; }
  int bytesFree() override { return 1 << 20; }
  qint64 write(const char*, qint64 length) override { return length; }
  bool open_ = false;
};

// The page's tick handed the window a picture, and it is not black.
bool shows(CMyViewerGl* view) {
  if (!view || !view->isGetBuffer()) return false;
  const QImage img = view->grabFramebuffer();
  for (int y = 0; y < img.height(); y += 7)
    for (int x = 0; x < img.width(); x += 7)
      if (qGray(img.pixel(x, y)) > 40) return true;
  return false;
}

class ConsolePlaybackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(g_cloud && g_cloud->ok()) << (g_cloud ? g_cloud->error() : "");
    ASSERT_TRUE(dir_.isValid());
    devconfig::setSettingsDirForTest(dir_.path());
    applyDeployment();
  }
  void TearDown() override {
    ZanLog_SetSink(nullptr, 0);
    devconfig::setSettingsDirForTest(QString());
  }
  QTemporaryDir dir_;
};

TEST_F(ConsolePlaybackTest, TimeBarMomentPlaysCardsAndCloudFilesChainAtTheRememberedSpeed) {
  QTemporaryDir media;
  ASSERT_TRUE(media.isValid());
  // Two cloud files of today, one after the other (3 s each in the HLS store).
  const QDate today = QDate::currentDate();
  const auto at = [&](const char* hms) { return today.toString("yyyy-MM-dd ").toStdString() + hms; };
  ASSERT_TRUE(g_cloud->setModel(R"({"iot": {"relayStream": "encslow", "vodStream": "card", "countryCode": "CN",
      "cloudRecordList": [{"fileName": "rec-a.m3u8", "beginTime": ")" + at("01:00:00") + R"(", "endTime": ")" +
                                at("01:00:03") + R"(", "case": "h264_ts"},
                          {"fileName": "rec-b.m3u8", "beginTime": ")" + at("01:00:03") + R"(", "endTime": ")" +
                                at("01:00:06") + R"(", "case": "h264_ts"}]}})"));

  auto console = std::make_unique<MainDialog>();
  console->setAudioSinkForTest(std::make_unique<SilentSink>());
  ASSERT_TRUE(signIn());
  Ui::Dialog* f = console->form();
  console->resize(1530, 837);
  console->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(console.get(), qivtest::giveUpMs()));
  console->DoLogin();
  ZanLog_SetSink(&CollectLog, 0);  // the console's own log choice was applied at its start
  console->systemConfig()->SetMp4Path(media.path(), true);
  f->btn_playback->click();
  Playback* pb = console->playback();
  QStandardItemModel* tree = pb->model();
  ASSERT_EQ(tree->rowCount(), 2);
  for (int r = 0; r < 2; ++r) tree->item(r)->setCheckState(Qt::Checked);

  // Memory cards: three records from midnight, one every 10 minutes, 5 minutes long.
  f->cbx_source_type->setCurrentIndex(1);
  f->calendarWidget->setSelectedDate(today);
  pb->SetDate();
  ASSERT_EQ(pb->device(1), "cam-3");
  ASSERT_EQ(pb->recordCount(0), 3);
  ASSERT_EQ(pb->recordCount(1), 3);

  // A point of the bar inside the second record.
  const QPoint bar = f->stackedWidget->pos() + f->widget_pb_wnd->pos() + f->widget_time->geometry().topLeft();
  QPoint click;
  int64_t moment = -1;
  for (int x = 0; x < f->widget_time->width() && moment < 0; ++x) {
    const int64_t t = pb->MomentAt(bar + QPoint(x, 50));
    if (t > pb->dayStart() + 600 + 30 && t < pb->dayStart() + 900 - 30) {
      moment = t;
      click = bar + QPoint(x, 50);
    }
  }
  ASSERT_GT(moment, 0);
  const std::string from = "\"beginTime\": " + std::to_string(moment);
  const size_t asked = Records("iot_gateway", {"localfile/getbytime", from});
  pb->OnMouseDoubleClick(click);
  const long h0 = pb->handle(0), h1 = pb->handle(1);
  ASSERT_GT(h0, 0);
  ASSERT_GT(h1, 0);
  EXPECT_EQ(Records("iot_gateway", {"localfile/getbytime", from}), asked + 2) << "both cards from the moment";
  EXPECT_EQ(pb->speed(0), PlaybackSpeed_NORMAL);
  EXPECT_EQ(f->cbx_speed->currentIndex(), PlaybackSpeed_NORMAL);
  for (int w = 0; w < 2; ++w)
    EXPECT_TRUE(qivtest::waitUntil([&] { return shows(pb->view(w)); }, 20000)) << "window " << w;

  // Recording of the selected window while it plays; pause and resume on the way.
  ASSERT_EQ(pb->selected(), 0);
  f->tbn_mp4_start->click();
  EXPECT_FALSE(f->tbn_mp4_start->isEnabled());
  f->tbn_pause->click();
  long paused[2] = {0, 0};
  for (int w = 0; w < 2; ++w) {
    // Settled: the picture shown last stays for half a second. Two reads a
    // moment apart may both come before a picture already on its way when
    // the pause came, on a loaded machine later than a frame's time.
    long last = -1;
    auto since = std::chrono::steady_clock::now();
    EXPECT_TRUE(qivtest::waitUntil(
        [&] {
          const long now = Quex_Stream_GetCurrentDuration(pb->handle(w));
          const auto at = std::chrono::steady_clock::now();
          if (now != last) {
            last = now;
            since = at;
            return false;
          }
          return at - since >= qivtest::quietFor(500);
        },
        5000));
    paused[w] = last;
  }
  qivtest::holdFor(qivtest::quietFor(1000));
  for (int w = 0; w < 2; ++w) EXPECT_EQ(Quex_Stream_GetCurrentDuration(pb->handle(w)), paused[w]) << "window " << w;
  f->tbn_play->click();
  for (int w = 0; w < 2; ++w)
    EXPECT_TRUE(qivtest::waitUntil([&] { return Quex_Stream_GetCurrentDuration(pb->handle(w)) > paused[w]; }, 10000))
        << "window " << w;
  qivtest::holdFor(qivtest::quietFor(1000));  // a second of pictures in the file
  f->tbn_mp4_stop->click();
  EXPECT_TRUE(f->tbn_mp4_start->isEnabled());
  const QStringList mp4 = QDir(media.path()).entryList({"0_*_playback.mp4"});
  ASSERT_EQ(mp4.size(), 1) << QDir(media.path()).entryList().join(",").toStdString();
  std::string probe;
  EXPECT_EQ(qivtest::runCommand("ffprobe -v error -count_frames -show_entries stream=codec_type,nb_read_frames "
                                "-of csv=p=0 '" + media.filePath(mp4.first()).toStdString() + "'",
                                &probe),
            0);
  EXPECT_NE(probe.find("video"), std::string::npos) << probe;

  // "4": both relays are asked for four times the pace, key frames only.
  const size_t fast = Records("relay", {"play_param", "\"onlyKeyFrame\": true", "\"speed\": 4"});
  f->cbx_speed->setCurrentIndex(6);
  f->cbx_speed->activated(6);
  EXPECT_EQ(pb->speed(0), 6);
  EXPECT_EQ(pb->speed(1), 6);
  EXPECT_TRUE(qivtest::waitUntil(
      [&] { return Records("relay", {"play_param", "\"onlyKeyFrame\": true", "\"speed\": 4"}) == fast + 2; }, 10000));

  // Cloud storage: a moment before the first file starts it at its beginning
  // in both windows; the speed chosen then carries over to the next file.
  f->cbx_source_type->setCurrentIndex(0);
  pb->SetDate();
  EXPECT_EQ(pb->handle(0), 0) << "a new query stops playback";
  ASSERT_EQ(pb->recordCount(0), 2);
  pb->OnMouseDoubleClick(bar + QPoint(1, 50));  // 00:00
  long first[2];
  for (int w = 0; w < 2; ++w) {
    first[w] = pb->handle(w);
    ASSERT_GT(first[w], 0);
    EXPECT_EQ(pb->currentFile(w), 0);
  }
  EXPECT_EQ(f->cbx_speed->currentIndex(), PlaybackSpeed_NORMAL);
  f->cbx_speed->setCurrentIndex(PlaybackSpeed_FAST1);
  f->cbx_speed->activated(PlaybackSpeed_FAST1);
  for (int w = 0; w < 2; ++w) {
    SCOPED_TRACE(w);
    EXPECT_TRUE(qivtest::waitUntil([&] { return pb->currentFile(w) == 1; }, 30000));
    const long next = pb->handle(w);
    EXPECT_GT(next, 0);
    EXPECT_NE(next, first[w]);
    EXPECT_EQ(CountInLog("port=" + std::to_string(next) + ", set speed=" + std::to_string(PlaybackSpeed_FAST1)), 1u)
        << "the next file at the remembered speed";
    EXPECT_EQ(pb->speed(w), PlaybackSpeed_FAST1);
  }
  // The last file ends the window's stream.
  for (int w = 0; w < 2; ++w) EXPECT_TRUE(qivtest::waitUntil([&] { return pb->handle(w) == 0; }, 30000)) << w;
  EXPECT_EQ(pb->currentFile(0), 1);
  console.reset();
}

}  // namespace
