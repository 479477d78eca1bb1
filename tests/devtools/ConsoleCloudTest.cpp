// The developer console and its sign-in against the emulated cloud (IoT
// gateway, relay, vendor gateway) with the real SDK; GL views under Xvfb.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <memory>

#include "CloudFixture.h"
#include "QtTestEnv.h"
#include "SdkSignIn.h"
#include "Screenshot.h"
#include "TestEnv.h"
#include "camera/CMyViewerGl.h"
#include "common/SdkSettings.h"
#include "core/Deployment.h"
#include "core/QIVKeyChain.h"
#include "devtools/DevConfig.h"
#include "devtools/LoginDlg.h"
#include "devtools/MainDialog.h"
#include "devtools/MainDialogForm.h"
#include "devtools/Playback.h"
#include "devtools/RealPlay.h"
#include "devtools/SystemConfig.h"

namespace {

constexpr const char* kAppKey = "28776013";
constexpr const char* kAppSecret = "a1f0c3e5b7d9f1e3c5a7b9d1f3e5c7a9";

const char kModel[] = R"({
  "behaviour": {},
  "iot": {"relayStream": "encslow", "countryCode": "CN"},
  "relay": {"session_limit": 60, "key": "000102030405060708090a0b0c0d0e0f", "iv": "101112131415161718191a1b1c1d1e1f"},
  "devices": [{"iotId": "cam-1", "productKey": "pk", "deviceName": "cam1", "nickName": "Door", "status": 1},
              {"iotId": "cam-2", "productKey": "pk", "deviceName": "cam2", "nickName": "Yard", "status": 0}]})";

qivtest::CloudFixture* g_cloud = nullptr;

class Env : public ::testing::Environment {
 public:
  void SetUp() override {
    qivtest::CloudFixture::Options o;
    o.services = {"iot_gateway", "relay", "vendor_gateway"};
    o.modelJson = kModel;
    o.lifetimeSeconds = 280;
    g_cloud = new qivtest::CloudFixture(o);
  }
  void TearDown() override {
    delete g_cloud;
    g_cloud = nullptr;
  }
};
::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new Env);

std::string iotBase() { return "https://127.0.0.1:" + std::to_string(g_cloud->port("iot_gateway")); }

// The deployment settings a developer would write for this cloud.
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

size_t count(const std::string& haystack, const std::string& needle) {
  size_t n = 0;
  for (size_t p = haystack.find(needle); p != std::string::npos; p = haystack.find(needle, p + 1)) ++n;
  return n;
}

// Answers the next modal box with its default button and keeps its text.
class ModalCatcher {
 public:
  ModalCatcher() {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        texts_ << box->text();
        box->done(QMessageBox::Ok);
      }
    });
    timer_.start(20);
  }
  const QStringList& texts() const { return texts_; }

 private:
  QTimer timer_;
  QStringList texts_;
};

class ConsoleCloudTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(g_cloud && g_cloud->ok()) << (g_cloud ? g_cloud->error() : "");
    ASSERT_TRUE(dir_.isValid());
    devconfig::setSettingsDirForTest(dir_.path());
    applyDeployment();
  }
  void TearDown() override { devconfig::setSettingsDirForTest(QString()); }

  template <typename T>
  static T* child(QWidget* w, const char* name) {
    T* c = w->findChild<T*>(name);
    EXPECT_NE(c, nullptr) << name;
    return c;
  }
  QTemporaryDir dir_;
};

TEST_F(ConsoleCloudTest, SignInByPasswordTokenAndExternalAccount) {
  qivtest::MessageCapture log;
  ModalCatcher boxes;
  {
    MainDialog console;  // starts the SDK as the host does
    LoginDlg dlg;
    EXPECT_EQ(child<QLineEdit>(&dlg, "le_key")->text(), kAppKey);
    EXPECT_EQ(child<QLineEdit>(&dlg, "le_name")->text(), "owner@example.test");
    EXPECT_TRUE(child<QRadioButton>(&dlg, "radio_online")->isChecked());
    dlg.show();
    const QImage signin = qivtest::shoot(&dlg, "signin");
    for (const char* name : {"le_key", "le_name", "btn_login"})
      EXPECT_TRUE(qivtest::notUniform(signin, qivtest::areaOf(&dlg, child<QWidget>(&dlg, name), signin))) << name;
    child<QPushButton>(&dlg, "btn_login")->click();
    EXPECT_EQ(dlg.result(), QDialog::Accepted) << boxes.texts().join("|").toStdString();
    QSettings ini(LoginDlg::settingsPath(), QSettings::IniFormat);
    EXPECT_EQ(ini.value("ONLINE/user_name").toString(), "owner@example.test");
    EXPECT_EQ(ini.value("ONLINE/app_key").toString(), kAppKey);
    EXPECT_NE(ini.value("ONLINE/app_secret").toString(), kAppSecret);  // kept encoded
    EXPECT_FALSE(ini.contains("ONLINE/token"));                        // the token is in the keychain
    EXPECT_FALSE(QIVKeyChain::getValue("ONLINE/token", QString()).isEmpty());
    EXPECT_EQ(ini.value("Config/account_type").toString(), "0");
  }
  const std::string before = g_cloud->requestLog("iot_gateway");
  {
    // A second dialog shows the token and signs in by it.
    MainDialog console;
    LoginDlg dlg;
    EXPECT_EQ(child<QLineEdit>(&dlg, "le_pwd")->text(), QIVKeyChain::getValue("ONLINE/token", QString()));
    child<QPushButton>(&dlg, "btn_login")->click();
    EXPECT_EQ(dlg.result(), QDialog::Accepted) << boxes.texts().join("|").toStdString();
    const std::string after = g_cloud->requestLog("iot_gateway");
    EXPECT_EQ(count(after, "session/refresh") - count(before, "session/refresh"), 1u);
    EXPECT_EQ(count(after, "createSessionByAuthCode"), count(before, "createSessionByAuthCode"));
  }
  {
    // A wrong password takes the password path and is refused with the SDK's text.
    MainDialog console;
    LoginDlg dlg;
    child<QLineEdit>(&dlg, "le_pwd")->setText("wrong horse");
    const int shown = boxes.texts().size();
    child<QPushButton>(&dlg, "btn_login")->click();
    EXPECT_NE(dlg.result(), QDialog::Accepted);
    ASSERT_EQ(boxes.texts().size(), shown + 1);
    EXPECT_FALSE(boxes.texts().last().isEmpty());
    // A field longer than the SDK's record is refused before anything is sent.
    child<QLineEdit>(&dlg, "le_name")->setText(QString(80, 'a'));
    child<QPushButton>(&dlg, "btn_login")->click();
    ASSERT_EQ(boxes.texts().size(), shown + 2);
    EXPECT_TRUE(boxes.texts().last().contains("80")) << boxes.texts().last().toStdString();
  }
  {
    // External account on the test environment: vendor login, then OAuth.
    MainDialog console;
    LoginDlg dlg;
    child<QRadioButton>(&dlg, "radio_test")->click();
    child<QRadioButton>(&dlg, "radio_third")->click();
    EXPECT_FALSE(child<QLineEdit>(&dlg, "le_pwd")->isEnabled());
    EXPECT_EQ(child<QLabel>(&dlg, "label_account")->text(), "Authcode");
    child<QLineEdit>(&dlg, "le_name")->setText("13800000000");
    child<QLineEdit>(&dlg, "le_pwd")->setText("correct horse");
    child<QPushButton>(&dlg, "btn_login")->click();
    EXPECT_TRUE(qivtest::waitUntil([&] { return dlg.result() == QDialog::Accepted; }, 20000))
        << boxes.texts().join("|").toStdString();
    QSettings ini(LoginDlg::settingsPath(), QSettings::IniFormat);
    EXPECT_EQ(ini.value("ONDAILY/user_name").toString(), "13800000000");
    EXPECT_EQ(ini.value("Config/env_type").toString(), "1");
    EXPECT_FALSE(QIVKeyChain::getValue("ONDAILY/token", QString()).isEmpty());
    const std::string vendor = g_cloud->requestLog("vendor_gateway");
    EXPECT_NE(vendor.find("login_by_pwd"), std::string::npos);
    EXPECT_NE(vendor.find("\"countryCode\": \"86\""), std::string::npos) << vendor;
    // The environment radio reloads that environment's fields.
    child<QRadioButton>(&dlg, "radio_online")->click();
    EXPECT_EQ(child<QLineEdit>(&dlg, "le_name")->text(), "owner@example.test");
  }
  log.stop();
  for (const char* secret : {"correct horse", "wrong horse", kAppSecret, "oauth-code-0001", "iot-refresh-"})
    EXPECT_FALSE(log.joined().contains(secret)) << secret;
}

// Signs in by password (the stand-in's account) through the real dialog.
bool signIn() {
  LoginDlg dlg;
  ModalCatcher boxes;
  dlg.findChild<QLineEdit*>("le_pwd")->setText("correct horse");
  dlg.findChild<QPushButton*>("btn_login")->click();
  return dlg.result() == QDialog::Accepted;
}

// Draws the handle's latest picture into the view and looks at it.
// Sound output that keeps what it is asked to play.
struct CaptureSink : AudioSink {
  struct Seen {
    std::mutex m;
    QAudioFormat format;
    qint64 bytes = 0;
  };
  explicit CaptureSink(std::shared_ptr<Seen> seen) : seen_(std::move(seen)) {}
  bool start(const QAudioFormat& f) override {
    std::lock_guard<std::mutex> l(seen_->m);
    seen_->format = f;
    open_ = true;
    return true;
  }
  void stop() override { open_ = false; }
  bool hasOutput() override { return open_; }
  QAudio::State state() override { return open_ ? QAudio::ActiveState : QAudio::StoppedState; }
  int periodSize() override { return 320; }
  int bytesFree() override { return 1 << 20; }
  qint64 write(const char*, qint64 length) override {
    std::lock_guard<std::mutex> l(seen_->m);
    seen_->bytes += length;
    return length;
  }
  std::shared_ptr<Seen> seen_;
  bool open_ = false;
};

// The last n lines of a text.
std::string lastLines(const std::string& text, int n) {
  size_t pos = text.size();
  while (pos > 0 && n >= 0) {
    pos = text.rfind('\n', pos - 1);
    if (pos == std::string::npos) return text;
    --n;
  }
  return text.substr(pos + 1);
}

bool notBlack(CMyViewerGl* view, long handle) {
  view->showImage(handle);
  const QImage img = view->grabFramebuffer();
  if (img.isNull()) return false;
  for (int y = 0; y < img.height(); y += 7)
    for (int x = 0; x < img.width(); x += 7)
      if (qGray(img.pixel(x, y)) > 40) return true;
  return false;
}

TEST_F(ConsoleCloudTest, LivePageTreeSnapshotRecordingAndPanTilt) {
  QTemporaryDir media;
  ASSERT_TRUE(media.isValid());
  auto console = std::make_unique<MainDialog>();
  auto heard = std::make_shared<CaptureSink::Seen>();
  console->setAudioSinkForTest(std::make_unique<CaptureSink>(heard));
  ASSERT_TRUE(signIn());
  Ui::Dialog* f = console->form();
  console->resize(1530, 837);
  console->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(console.get(), qivtest::giveUpMs()));
  console->DoLogin();
  RealPlay* live = console->realPlay();

  // The tree: both devices, online and offline icons.
  QStandardItemModel* tree = live->model();
  ASSERT_EQ(tree->rowCount(), 2);
  EXPECT_EQ(tree->item(0)->text(), "cam1");
  EXPECT_EQ(tree->item(1)->text(), "cam2");
  EXPECT_NE(tree->item(0)->icon().pixmap(16).toImage(), tree->item(1)->icon().pixmap(16).toImage());
  EXPECT_EQ(live->wndNum(), RealPlay::Play_Window_9);
  EXPECT_TRUE(live->view(8)->isVisible());
  EXPECT_TRUE(live->view(9) == nullptr || !live->view(9)->isVisible());

  // A double click plays window 0; the offline device opens nothing.
  live->OnDeviceDoubleClicked(tree->index(1, 0));
  EXPECT_EQ(live->handle(0), 0);
  live->OnDeviceDoubleClicked(tree->index(0, 0));
  ASSERT_GT(live->handle(0), 0);
  ASSERT_TRUE(qivtest::waitUntil([&] { return live->firstPicture(0) != 0; }, 20000));
  ASSERT_TRUE(qivtest::waitUntil([&] { return notBlack(live->view(0), live->handle(0)); }, 20000))
      << live->view(0)->geometry().width() << "x" << live->view(0)->geometry().height() << " visible "
      << live->view(0)->isVisible() << " handle " << live->handle(0);

  // The format each window's stream announced (G.711 decoded: 16 bits, 8 kHz, mono).
  EXPECT_EQ(console->audioFormat(0).sampleRate, 8000);
  EXPECT_EQ(console->audioFormat(0).sampleSize, 16);
  EXPECT_EQ(console->audioFormat(0).channels, 1);

  // Hovering the top band shows the statistics once the first picture came.
  const QPoint viewTopLeft = f->stackedWidget->pos() + f->widget_hwd->pos() + live->view(0)->geometry().topLeft();
  live->OnMouseMove(viewTopLeft + QPoint(20, 10));
  EXPECT_EQ(live->hovered(), 0);
  ASSERT_TRUE(qivtest::waitUntil([&] { return live->panel(0)->playInfo().endsWith("ms]"); }, 3000))
      << live->panel(0)->playInfo().toStdString();
  EXPECT_TRUE(live->panel(0)->isVisible());
  live->OnMouseMove(viewTopLeft + QPoint(20, 100));  // below the band: hidden
  EXPECT_EQ(live->hovered(), -1);
  const QImage livePage = qivtest::shoot(console.get(), "live");
  {
    // Window 0's picture (its framebuffer drawn into the grab) and the device tree.
    const QRect view = qivtest::areaOf(console.get(), live->view(0), livePage);
    int bright = 0;
    for (int y = view.top(); y < view.bottom(); y += 7)
      for (int x = view.left(); x < view.right(); x += 7) bright += qGray(livePage.pixel(x, y)) > 40;
    EXPECT_GT(bright, 20) << "window 0 shows no picture";
    EXPECT_TRUE(qivtest::notUniform(livePage, view));
  }

  // The same device in another window is refused.
  {
    ModalCatcher boxes;
    live->OnMousePress(f->stackedWidget->pos() + f->widget_hwd->pos() + live->view(1)->geometry().center());
    EXPECT_EQ(live->selected(), 1);
    live->Play("cam-1");
    EXPECT_EQ(live->handle(1), 0);
    ASSERT_EQ(boxes.texts().size(), 1);
    EXPECT_EQ(boxes.texts().first(), QString::fromUtf8("该设备已在其它窗口打开"));
  }

  // Window 3: snapshot named by window and page clock, MP4, pan-tilt. The
  // emulated camera sends a short clip, so both are asked for as soon as the
  // stream is open: the snapshot takes the window's next picture.
  live->Stop(-1);
  live->OnMousePress(f->stackedWidget->pos() + f->widget_hwd->pos() + live->view(3)->geometry().center());
  ASSERT_EQ(live->selected(), 3);
  {
    ModalCatcher boxes;
    live->OnPicClick(3);  // no folder yet
    EXPECT_EQ(boxes.texts(), QStringList{QString::fromUtf8("请先设置图片存储路径！")});
    EXPECT_FALSE(live->OnRecordClick(3, true));
    EXPECT_EQ(boxes.texts().size(), 2);
  }
  console->systemConfig()->SetPicPath(media.path(), true);
  console->systemConfig()->SetMp4Path(media.path(), true);
  live->setClockForTest([] { return qint64(981); });
  live->Play("cam-1");
  ASSERT_GT(live->handle(3), 0);
  live->OnPicClick(3);
  EXPECT_TRUE(live->OnRecordClick(3, true));
  live->panel(3)->findChild<QPushButton*>("btn_sound")->click();  // this window sounds
  EXPECT_EQ(console->soundHandle(), live->handle(3));
  const QString jpg = media.filePath("3_981.jpg");
  ASSERT_TRUE(qivtest::waitUntil([&] { return QFileInfo(jpg).size() > 0; }, 20000))
      << "the relay's record, last lines (what it was sent, what it saw of the hello):\n"
      << lastLines(g_cloud->requestLog("relay"), 30);
  QImageReader reader(jpg);
  EXPECT_EQ(reader.format(), "jpeg");
  EXPECT_EQ(reader.size(), QSize(160, 120));
  qivtest::holdFor(qivtest::quietFor(3000));  // the clip runs out
  EXPECT_TRUE(live->OnRecordClick(3, false));
  const QString mp4 = media.filePath("3_981.mp4");
  std::string out;
  EXPECT_EQ(qivtest::runCommand("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 '" +
                                    mp4.toStdString() + "'",
                                &out),
            0);
  EXPECT_NE(out.find("video"), std::string::npos) << out;
  {
    std::lock_guard<std::mutex> l(heard->m);
    EXPECT_GT(heard->bytes, 0);
    EXPECT_EQ(heard->format.sampleRate(), 8000);
    EXPECT_EQ(heard->format.channelCount(), 1);
  }

  EXPECT_EQ(live->PtzCtrl(2, 1), 0);
  const std::string gw = g_cloud->requestLog("iot_gateway");
  EXPECT_NE(gw.find("PTZActionControl"), std::string::npos);
  EXPECT_NE(gw.find("\"ActionType\": 2"), std::string::npos);

  // Sixteen windows, then nine again: windows 9-15 hidden.
  live->SetWndNum(RealPlay::Play_Window_16);
  EXPECT_TRUE(live->view(15)->isVisible());
  live->SetWndNum(RealPlay::Play_Window_9);
  EXPECT_FALSE(live->view(15)->isVisible());

  // Other pages for a person to look at.
  // Each is seen: the page area changes and is drawn.
  QImage previous = livePage;
  const struct {
    QAbstractButton* button;
    const char* shot;
  } pages[] = {{f->btn_message, "messages"}, {f->btn_config, "settings"}, {f->btn_deviceset, "device-settings"}};
  for (const auto& page : pages) {
    page.button->click();
    const QImage img = qivtest::shoot(console.get(), page.shot);
    const QRect area = qivtest::areaOf(console.get(), f->stackedWidget->currentWidget(), img);
    EXPECT_TRUE(qivtest::notUniform(img, area)) << page.shot;
    EXPECT_TRUE(qivtest::differIn(previous, img, area)) << page.shot << ": the page is not seen";
    previous = img;
  }

  // Destroying the console while two streams play ends cleanly.
  f->btn_monitor->click();
  live->OnMousePress(f->stackedWidget->pos() + f->widget_hwd->pos() + live->view(0)->geometry().center());
  live->Stop(-1);
  live->Play("cam-1");
  ASSERT_TRUE(qivtest::waitUntil([&] { return live->firstPicture(0) != 0; }, 20000));
  console.reset();
}

TEST_F(ConsoleCloudTest, PlaybackPageQueriesMemoryCardRecordsOntoTheTimeBar) {
  auto console = std::make_unique<MainDialog>();
  ASSERT_TRUE(signIn());
  Ui::Dialog* f = console->form();
  console->resize(1530, 837);
  console->show();
  console->DoLogin();
  f->btn_playback->click();
  Playback* pb = console->playback();
  {
    ModalCatcher boxes;
    pb->SetDate();  // nothing ticked
    EXPECT_EQ(boxes.texts(), QStringList{QString::fromUtf8("请选择设备")});
  }
  QStandardItemModel* tree = pb->model();
  ASSERT_EQ(tree->rowCount(), 2);
  EXPECT_TRUE(tree->item(0)->isCheckable());
  tree->item(0)->setCheckState(Qt::Checked);
  f->cbx_source_type->setCurrentIndex(1);  // memory card
  f->calendarWidget->setSelectedDate(QDate::currentDate());
  QApplication::processEvents();
  const QImage empty = console->grab().toImage();
  pb->SetDate();
  EXPECT_EQ(pb->name(0), "cam1");
  EXPECT_EQ(pb->device(0), "cam-1");
  EXPECT_EQ(pb->source(), 1);
  EXPECT_EQ(pb->recordCount(0), 3);
  EXPECT_EQ(pb->dayStart(), QDate::currentDate().startOfDay().toSecsSinceEpoch());
  EXPECT_EQ(pb->dayEnd() - pb->dayStart(), 86399);

  // Zoom in about the pointer and take a picture of the bar.
  const QPoint barOrigin = f->stackedWidget->pos() + f->widget_pb_wnd->pos() + f->widget_time->geometry().topLeft();
  const int U = (f->widget_time->width() - 1 - 4) / 24;
  EXPECT_TRUE(pb->OnMouseMove(barOrigin + QPoint(20 * U, 50)));
  pb->OnWheelEvent(true);
  EXPECT_EQ(pb->zoom(), 1);
  EXPECT_EQ(pb->startHour(), 12);
  pb->OnWheelEvent(false);
  QApplication::processEvents();
  const QImage img = qivtest::shoot(console.get(), "playback");
  // The day's records drawn on the bar.
  const QRect bar = qivtest::areaOf(console.get(), f->widget_time, img);
  EXPECT_TRUE(qivtest::notUniform(img, bar));
  EXPECT_TRUE(qivtest::differIn(empty, img, bar)) << "no records on the time bar";
}

}  // namespace
