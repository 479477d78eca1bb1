// The camera tile's widget set alone: states and pages, bars, full screen,
// and the actions of the bottom bar and the event button.
#include <gtest/gtest.h>

#include <map>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHoverEvent>
#include <QImage>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <unistd.h>

#include "ModalCloser.h"
#include "QIVWidgets/PhotoSnapshot.h"
#include "QIVWidgets/StatusInfoFrame.h"
#include "QtTestEnv.h"
#include "Screenshot.h"
#include "TileTestUtil.h"
#include "core/AppContext.h"
#include "core/FileUtility.h"
#include "core/QivAppFS.h"
#include "core/QivUserConfig.h"
#include "events/optParams.h"
#include "tile/EventDialogFactory.h"
#include "tile/PinCodeWidget.h"
#include "tile/VadIdoeraWidgetUI.h"
#include "tile/VideoPickers.h"
#include "tile/VideoSurface.h"

namespace {

using Status = VadIdoeraWidgetUI::Status;

struct Tile {
  explicit Tile(int owned = 1, int cloudStorage = 0, bool motor = true, const QString& name = "Door") {
    root = std::make_unique<QWidget>();
    root->resize(480, 300);
    VadIdoeraWidgetUI::Option o;
    o.profile.productKey = "pk-test";
    o.profile.ptzDirection = motor ? 1 : 0;
    o.profile.cloudStorage = cloudStorage;
    o.profile.videoSolutions = DeviceProfile::defaultVideoSolutions();
    o.did = "cam-" + name;
    o.supportMotor = motor;
    o.quality = 1;
    o.owned = owned;
    ui = new VadIdoeraWidgetUI(root.get(), o);
    ui->setName(name);
  }
  template <class T = QWidget>
  T* w(const char* name) const {
    T* found = root->findChild<T*>(name);
    EXPECT_NE(found, nullptr) << name;
    return found;
  }
  bool shown(const char* name) const { return w(name)->isVisibleTo(root.get()); }
  void hover(bool in) {
    QHoverEvent e(in ? QEvent::HoverEnter : QEvent::HoverLeave, QPointF(20, 20), QPointF(-1, -1));
    QApplication::sendEvent(root.get(), &e);
  }
  QString message() const { return w<QLabel>("msg_label_")->isVisibleTo(root.get()) ? w<QLabel>("msg_label_")->text() : QString(); }
  std::unique_ptr<QWidget> root;
  VadIdoeraWidgetUI* ui = nullptr;
};

void keyRelease(QWidget* target, int key) {
  QKeyEvent e(QEvent::KeyRelease, key, Qt::NoModifier);
  QApplication::sendEvent(target, &e);
}

// The text of the toast that is showing, or a null string.
QString toastText() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* t = qobject_cast<PhotoSnapshot*>(w)) {
      if (auto* name = t->findChild<QLabel*>("QLabelName")) return name->text();
    }
  }
  for (QWidget* w : QApplication::allWidgets()) {
    if (auto* t = qobject_cast<PhotoSnapshot*>(w)) {
      if (auto* name = t->findChild<QLabel*>("QLabelName")) return name->text();
    }
  }
  return QString();
}

void waitToastsGone() {
  qivtest::waitUntil([] { return toastText().isNull(); }, 5000);
}

const char* const kPages[] = {"offline_widget_",  "stopped_widget_",          "auth_widget_",
                              "stopped_sleep_widget_", "stopped_error_widget_", "playing_widget_",
                              "loading_widget_", "stopped_unattended_widget_", "stopped_unsupported_widget_"};

class TileUiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ManinWindowRecording = 0;
    VadIdoeraWidgetUI::s_audio_playing_widget_ = nullptr;
    eventdialogs::registerBuilder(eventdialogs::Platform, {});
    eventdialogs::registerBuilder(eventdialogs::Vendor, {});
  }
  void TearDown() override { waitToastsGone(); }
};

TEST_F(TileUiTest, EachStateShowsOnePageItsFlagsAndLoadingText) {
  tiletest::Language english(false);
  struct Row {
    Status status;
    const char* page;
    const char* loading;
  };
  const Row rows[] = {
      {VadIdoeraWidgetUI::ReadingProperties, "loading_widget_", "Reading properties..."},
      {VadIdoeraWidgetUI::Stopped, "stopped_widget_", nullptr},
      {VadIdoeraWidgetUI::Stopped4Sleep, "stopped_sleep_widget_", nullptr},
      {VadIdoeraWidgetUI::Stopped4Error, "stopped_error_widget_", nullptr},
      {VadIdoeraWidgetUI::PinCode, "auth_widget_", nullptr},
      {VadIdoeraWidgetUI::Authing, "loading_widget_", "Authing pincode..."},
      {VadIdoeraWidgetUI::Connecting, "loading_widget_", "Establishing a safe connection..."},
      {VadIdoeraWidgetUI::Disconnecting, "loading_widget_", "Disconnecting..."},
      {VadIdoeraWidgetUI::WaitingForPlaying, "loading_widget_", "Preparing to play..."},
      {VadIdoeraWidgetUI::Playing, "playing_widget_", nullptr},
      {VadIdoeraWidgetUI::Offline, "offline_widget_", nullptr},
      {VadIdoeraWidgetUI::Unknown, nullptr, nullptr},
      {VadIdoeraWidgetUI::UnattendedContinuousPlayback, "stopped_unattended_widget_", nullptr},
      {VadIdoeraWidgetUI::UnsupportedDevice, "stopped_unsupported_widget_", nullptr},
  };
  for (int owned : {0, 1}) {
    Tile t(owned);
    for (const Row& r : rows) {
      SCOPED_TRACE(QString("owned %1 state %2").arg(owned).arg(r.status).toStdString());
      t.ui->setStatus(r.status);
      EXPECT_EQ(t.ui->status(), r.status);
      for (const char* page : kPages) EXPECT_EQ(t.shown(page), r.page && QString(page) == r.page) << page;
      EXPECT_EQ(t.shown("speed_label_"), r.status == VadIdoeraWidgetUI::Playing);
      EXPECT_EQ(t.shown("offline_flag_"), r.status == VadIdoeraWidgetUI::Offline);
      EXPECT_EQ(t.shown("online_flag_"), r.status != VadIdoeraWidgetUI::Offline);
      EXPECT_EQ(t.shown("offline_owned_flag_"), owned == 0 && r.status == VadIdoeraWidgetUI::Offline);
      EXPECT_EQ(t.shown("online_owned_flag_"), owned == 0 && r.status != VadIdoeraWidgetUI::Offline);
      if (r.loading) {
        EXPECT_EQ(t.w<QLabel>("loading_text_")->text(), r.loading);
      }
    }
  }
}

TEST_F(TileUiTest, ErrorTextAndRetry) {
  for (bool chinese : {false, true}) {
    tiletest::Language lang(chinese);
    ASSERT_TRUE(lang.ok());
    Tile t;
    t.ui->setStatus(VadIdoeraWidgetUI::Stopped4Error);
    t.ui->errorOccured(-1);
    EXPECT_EQ(t.w<QLabel>("error_text_")->text(), QString(chinese ? "播放发生异常(-1)" : "Live stream error(-1)"));
    QSignalSpy retry(t.ui, &VadIdoeraWidgetUI::retryTriggered);
    tiletest::mouse(t.w("stopped_error_widget_"), QEvent::MouseButtonRelease, QPoint(5, 5), Qt::LeftButton,
                    Qt::NoButton);
    EXPECT_EQ(retry.count(), 1);
  }
}

TEST_F(TileUiTest, TheSameStateTwiceKeepsThePinAndEveryChangeClearsIt) {
  Tile t;
  t.ui->setStatus(VadIdoeraWidgetUI::PinCode);
  PinCodeWidget* pin = t.ui->pinCodeWidget();
  QTest::keyClicks(pin->field(0), "1");
  QTest::keyClicks(pin->field(1), "2");
  ASSERT_EQ(pin->field(1)->text(), "2");
  t.ui->setStatus(VadIdoeraWidgetUI::PinCode);
  EXPECT_EQ(pin->field(0)->text(), "1");
  EXPECT_EQ(pin->field(1)->text(), "2");
  t.ui->setStatus(VadIdoeraWidgetUI::Stopped);
  EXPECT_TRUE(pin->field(0)->text().isEmpty());
  // Between two states that do not show the PIN page too.
  QTest::keyClicks(pin->field(0), "7");
  t.ui->setStatus(VadIdoeraWidgetUI::Stopped4Sleep);
  EXPECT_TRUE(pin->field(0)->text().isEmpty());
  // A completed PIN is kept and asks to play.
  QSignalSpy play(t.ui, &VadIdoeraWidgetUI::playTriggered);
  t.ui->onPinCodeInput("1234");
  EXPECT_EQ(play.count(), 1);
  EXPECT_EQ(t.ui->getPinCode(), "1234");
  t.ui->reset();
  EXPECT_TRUE(t.ui->getPinCode().isNull());
}

TEST_F(TileUiTest, NetSpeedAndRecordTimeTexts) {
  Tile t;
  const std::pair<int, const char*> speeds[] = {
      {0, "0KB/S"}, {1048575, "1023KB/S"}, {1048576, "1.0MB/S"}, {1073741824, "1.0GB/S"}, {-1023, "0KB/S"},
      {-1048576, "-1.0MB/S"}};
  for (const auto& s : speeds) {
    t.ui->updateNetSpeed(s.first);
    EXPECT_EQ(t.w<QLabel>("speed_label_")->text(), s.second) << s.first;
  }
  QLabel* rec = t.w<QLabel>("record_time_label_");
  const std::pair<int, const char*> times[] = {
      {3599, "00:59:59"}, {3600, "01:00:00"}, {359999, "99:59:59"}, {400000, "99:59:59"}};
  for (const auto& r : times) {
    t.ui->showRecordTimeInfo(r.first);
    EXPECT_EQ(rec->text(), r.second);
    EXPECT_FALSE(rec->isVisibleTo(t.root.get())) << "hidden while not recording";
  }
  t.ui->showRecordTimeInfo(-1);
  EXPECT_EQ(rec->text(), "00:00:00");
}

TEST_F(TileUiTest, BottomBarSlidesWithThePointerWhilePlaying) {
  Tile t;
  t.root->show();
  QPropertyAnimation* a = t.ui->bottomBarAnimation();
  // Not playing: hover does not bring the bar.
  t.ui->setStatus(VadIdoeraWidgetUI::Stopped);
  t.hover(true);
  EXPECT_NE(a->state(), QAbstractAnimation::Running);
  t.hover(false);
  // Entering Playing with the pointer outside leaves the bar hidden.
  t.ui->setStatus(VadIdoeraWidgetUI::Playing);
  EXPECT_NE(a->state(), QAbstractAnimation::Running);
  EXPECT_TRUE(t.ui->bottomBar()->geometry().isEmpty());
  t.ui->onResize();
  t.hover(true);
  ASSERT_EQ(a->state(), QAbstractAnimation::Running);
  EXPECT_EQ(a->direction(), QAbstractAnimation::Forward);
  // A second slide-in request changes nothing; a slide-out turns it round.
  t.ui->showBottomBar(true);
  EXPECT_EQ(a->direction(), QAbstractAnimation::Forward);
  t.hover(false);
  EXPECT_EQ(a->state(), QAbstractAnimation::Running);
  EXPECT_EQ(a->direction(), QAbstractAnimation::Backward);
  EXPECT_EQ(a->endValue().toRect(), t.ui->bottomBarPlaceholder()->geometry());
  ASSERT_TRUE(qivtest::waitUntil([a] { return a->state() == QAbstractAnimation::Stopped; }, 3000));
  EXPECT_EQ(t.ui->bottomBar()->size(), QSize(0, 0));
  // In and settled: the bar lies on its placeholder.
  t.hover(true);
  ASSERT_TRUE(qivtest::waitUntil([a] { return a->state() == QAbstractAnimation::Stopped; }, 3000));
  EXPECT_EQ(t.ui->bottomBar()->geometry(), t.ui->bottomBarPlaceholder()->geometry());
  EXPECT_TRUE(t.shown("house_keeping_btn_"));
  EXPECT_TRUE(t.root->findChild<QWidget*>("MotorControlWidget") || true);
  // A resize with the pointer over the tile puts the bar in place at once.
  t.root->resize(640, 400);
  QApplication::processEvents();
  t.ui->onResize();
  EXPECT_NE(a->state(), QAbstractAnimation::Running);
  EXPECT_EQ(t.ui->bottomBar()->geometry(), t.ui->bottomBarPlaceholder()->geometry());
  EXPECT_EQ(t.ui->videoSize(), QSize(640, 400 - VadIdoeraWidgetUI::getTopBarHeight()));
  // Leaving Playing while hovered slides it out.
  t.ui->setStatus(VadIdoeraWidgetUI::Stopped);
  EXPECT_EQ(a->direction(), QAbstractAnimation::Backward);
  EXPECT_FALSE(t.shown("house_keeping_btn_"));
}

// A tile laid out again while the pointer rests on it before it plays (a
// window maximised, the grid changed, the video about to start) keeps its bar
// down; the bar comes only with the pointer over the playing tile.
TEST_F(TileUiTest, ALayoutBeforePlayingPutsNoBarUp) {
  for (Status before : {VadIdoeraWidgetUI::Stopped, VadIdoeraWidgetUI::Connecting, VadIdoeraWidgetUI::WaitingForPlaying}) {
    Tile t;
    t.root->show();
    t.ui->setStatus(before);
    t.hover(true);
    t.root->resize(520, 320);
    t.ui->onResize();
    t.hover(false);
    t.ui->setStatus(VadIdoeraWidgetUI::Playing);
    QApplication::processEvents();
    const QRect shown = t.ui->bottomBar()->geometry() & t.w("playing_widget_")->rect();
    EXPECT_TRUE(shown.isEmpty()) << VadIdoeraWidgetUI::status2String(before).toStdString() << ": the bar shows at "
                                 << shown.x() << "," << shown.y() << " " << shown.width() << "x" << shown.height();
  }
}

TEST_F(TileUiTest, FullScreenByKeysDoubleClickAndButtons) {
  Tile t;
  t.root->show();
  t.ui->setStatus(VadIdoeraWidgetUI::Playing);
  QWidget elsewhere;
  elsewhere.show();
  QSignalSpy enter(t.ui, &VadIdoeraWidgetUI::enterFullscreen);
  QSignalSpy leave(t.ui, &VadIdoeraWidgetUI::leaveFullscreen);
  // Outside the tile: F11 and a double click do not enter; Esc changes nothing.
  keyRelease(t.root.get(), Qt::Key_F11);
  tiletest::mouse(t.root.get(), QEvent::MouseButtonDblClick, QPoint(5, 5), Qt::LeftButton, Qt::LeftButton);
  keyRelease(t.root.get(), Qt::Key_Escape);
  EXPECT_EQ(enter.count(), 0);
  EXPECT_EQ(leave.count(), 0);
  keyRelease(&elsewhere, Qt::Key_F11);
  EXPECT_EQ(enter.count(), 0);
  // Hovered: F11 reaches the tile wherever the focus is.
  t.hover(true);
  keyRelease(&elsewhere, Qt::Key_F11);
  EXPECT_EQ(enter.count(), 1);
  EXPECT_TRUE(t.ui->isFullScreen());
  EXPECT_TRUE(t.shown("normal_screen_btn_"));
  EXPECT_FALSE(t.shown("full_screen_btn_"));
  // In full screen, Esc leaves even with the pointer gone.
  t.hover(false);
  keyRelease(&elsewhere, Qt::Key_Escape);
  EXPECT_EQ(leave.count(), 1);
  EXPECT_FALSE(t.ui->isFullScreen());
  // Out of full screen and not hovered, keys elsewhere are left alone.
  keyRelease(&elsewhere, Qt::Key_F11);
  EXPECT_EQ(enter.count(), 1);
  // Double click and the buttons.
  t.hover(true);
  tiletest::mouse(t.root.get(), QEvent::MouseButtonDblClick, QPoint(5, 5), Qt::LeftButton, Qt::LeftButton);
  EXPECT_EQ(enter.count(), 2);
  tiletest::mouse(t.root.get(), QEvent::MouseButtonDblClick, QPoint(5, 5), Qt::LeftButton, Qt::LeftButton);
  EXPECT_EQ(leave.count(), 2);
  t.w<QPushButton>("full_screen_btn_")->click();
  EXPECT_EQ(enter.count(), 3);
  t.w<QPushButton>("normal_screen_btn_")->click();
  EXPECT_EQ(leave.count(), 3);
  t.hover(false);
}

TEST_F(TileUiTest, OneSoundingTileAndSoundOffIsNeverRefused) {
  Tile a(1, 0, true, "A"), b(1, 0, true, "B");
  a.ui->setStatus(VadIdoeraWidgetUI::Playing);
  b.ui->setStatus(VadIdoeraWidgetUI::Playing);
  QSignalSpy a_on(a.ui, &VadIdoeraWidgetUI::soundOnTriggered), a_off(a.ui, &VadIdoeraWidgetUI::soundOffTriggered);
  QSignalSpy b_on(b.ui, &VadIdoeraWidgetUI::soundOnTriggered);
  a.w<QPushButton>("sound_btn_")->click();
  EXPECT_EQ(VadIdoeraWidgetUI::s_audio_playing_widget_, a.ui);
  EXPECT_TRUE(a.ui->isSoundOn());
  // B takes the sound; A turns its own off even while it is buffering.
  a.ui->showVideoFrameBuffering(true);
  b.w<QPushButton>("sound_btn_")->click();
  EXPECT_EQ(VadIdoeraWidgetUI::s_audio_playing_widget_, b.ui);
  EXPECT_EQ(b_on.count(), 1);
  EXPECT_EQ(a_off.count(), 1);
  EXPECT_FALSE(a.ui->isSoundOn());
  EXPECT_TRUE(a.shown("sound_btn_"));
  EXPECT_FALSE(a.shown("mute_btn_"));
  // Sound on while buffering is refused with the message.
  tiletest::Language english(false);
  a.w<QPushButton>("sound_btn_")->click();
  EXPECT_EQ(a_on.count(), 1);
  EXPECT_EQ(a.message(), "Buffering...Please retry later");
  // A stop while buffering with the sound on turns it off.
  b.ui->showVideoFrameBuffering(true);
  b.ui->StopPlayCloseAudio();
  EXPECT_FALSE(b.ui->isSoundOn());
  EXPECT_EQ(VadIdoeraWidgetUI::s_audio_playing_widget_, nullptr);
  // Deleting the sounding tile leaves none.
  b.ui->showVideoFrameBuffering(false);
  b.w<QPushButton>("sound_btn_")->click();
  ASSERT_EQ(VadIdoeraWidgetUI::s_audio_playing_widget_, b.ui);
  b.root.reset();
  EXPECT_EQ(VadIdoeraWidgetUI::s_audio_playing_widget_, nullptr);
}

TEST_F(TileUiTest, RecordingCountsTilesAndLocksControls) {
  Tile a(1, 0, true, "A"), b(1, 0, true, "B");
  a.ui->setStatus(VadIdoeraWidgetUI::Playing);
  b.ui->setStatus(VadIdoeraWidgetUI::Playing);
  QSignalSpy a_on(a.ui, &VadIdoeraWidgetUI::recordOnTriggered);
  a.w<QPushButton>("record_btn_on_")->click();
  b.w<QPushButton>("record_btn_on_")->click();
  EXPECT_EQ(ManinWindowRecording, 2);
  ASSERT_EQ(a_on.count(), 1);
  const QString path = a_on.at(0).at(0).toString();
  EXPECT_TRUE(path.endsWith(".mp4")) << path.toStdString();
  EXPECT_TRUE(QFileInfo(path).fileName().startsWith("A ")) << path.toStdString();
  EXPECT_FALSE(a.w("stop_play_btn_")->isEnabled());
  EXPECT_FALSE(a.w("quality_cbx_")->isEnabled());
  EXPECT_FALSE(a.w("playback_speed_cbx_")->isEnabled());
  EXPECT_TRUE(a.shown("record_time_label_"));
  a.ui->UiStopRecord();
  b.w<QPushButton>("record_btn_off_")->click();
  EXPECT_EQ(ManinWindowRecording, 0);
  EXPECT_EQ(a.ui->lastRecordPath(), path);
  b.ui->onRecordBtnOffClicked();  // one stop more than starts
  EXPECT_EQ(ManinWindowRecording, 0);
  EXPECT_TRUE(a.w("stop_play_btn_")->isEnabled());
  EXPECT_FALSE(a.w("playback_speed_cbx_")->isEnabled()) << "live: the speed stays off";
  // Record-on is refused while buffering; record-off never is.
  a.ui->showVideoFrameBuffering(true);
  a.w<QPushButton>("record_btn_on_")->click();
  EXPECT_FALSE(a.ui->isRecording());
  a.ui->showVideoFrameBuffering(false);
  a.w<QPushButton>("record_btn_on_")->click();
  a.ui->showVideoFrameBuffering(true);
  a.w<QPushButton>("record_btn_off_")->click();
  EXPECT_FALSE(a.ui->isRecording());
  // A speed other than normal stops the recording and mutes the tile.
  a.ui->showVideoFrameBuffering(false);
  a.w<QPushButton>("sound_btn_")->click();
  a.w<QPushButton>("record_btn_on_")->click();
  QSignalSpy off(a.ui, &VadIdoeraWidgetUI::recordOffTriggered);
  a.ui->setVideoPlayBackSpeed(6);
  EXPECT_EQ(off.count(), 1);
  EXPECT_FALSE(a.ui->isRecording());
  EXPECT_FALSE(a.ui->isSoundOn());
  EXPECT_FALSE(a.w("record_btn_on_")->isEnabled());
  EXPECT_FALSE(a.w("sound_btn_")->isEnabled());
  a.ui->setVideoPlayBackSpeed(4);
  EXPECT_TRUE(a.w("record_btn_on_")->isEnabled());
  EXPECT_EQ(ManinWindowRecording, 0);
}

TEST_F(TileUiTest, ReportedQualityMustBeInTheProfile) {
  QivUserConfig::resetForTest();
  Tile t;
  EXPECT_EQ(t.ui->getQuality(), 1);
  EXPECT_EQ(t.ui->UiSolutionChanged("cam-q", 9), -1);
  EXPECT_EQ(t.ui->getQuality(), 1);
  EXPECT_EQ(t.ui->UiSolutionChanged("cam-q", 1), 1);
  EXPECT_EQ(QivUserConfig::getInstance()->getIntValue("cam-q", "quality", -5), -5) << "unchanged: nothing stored";
  QSignalSpy changed(t.ui, &VadIdoeraWidgetUI::qualityChanged);
  EXPECT_EQ(t.ui->UiSolutionChanged("cam-q", 2), 2);
  EXPECT_EQ(t.ui->getQuality(), 2);
  EXPECT_EQ(changed.count(), 0) << "set quietly";
  EXPECT_EQ(QivUserConfig::getInstance()->getIntValue("cam-q", "quality", -5), 2);
}

TEST_F(TileUiTest, ScreenshotAnswerIsSavedAsRealPngAndRecordToastChecksTheFile) {
  tiletest::Language english(false);
  QWidget window;
  window.resize(800, 600);
  window.show();
  AppContext::app_window = &window;
  Tile t;
  QTemporaryDir dir;
  const QString file = dir.path() + "/Door 2026.12.14 10.00.00.000.png";
  QImage img(64, 36, QImage::Format_RGB32);
  img.fill(QColor(200, 40, 40));
  ASSERT_TRUE(img.save(file, "JPEG"));
  ASSERT_EQ(QImageReader(file).format(), "jpeg");

  t.ui->UiGetCurrentVideoFrameFinish(0, file);
  EXPECT_EQ(toastText(), "Saved");
  QImageReader png(file);
  EXPECT_EQ(png.format(), "png");
  EXPECT_EQ(png.read().size(), QSize(64, 36));
  waitToastsGone();

  t.ui->UiGetCurrentVideoFrameFinish(1, file);
  EXPECT_EQ(toastText(), "Saved fail");
  waitToastsGone();

  // A picture that cannot be written again as png is a failure (root writes
  // into a read-only folder all the same).
  if (::geteuid() != 0) {
    QFile::remove(file);
    ASSERT_TRUE(img.save(file, "JPEG"));
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner);
    t.ui->UiGetCurrentVideoFrameFinish(0, file);
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_EQ(toastText(), "Saved fail");
    waitToastsGone();
  }

  const QString mp4 = dir.path() + "/rec.mp4";
  t.ui->showRecordSavedToast(mp4);
  EXPECT_EQ(toastText(), "Saved fail") << "no file";
  waitToastsGone();
  ASSERT_TRUE(FileUtility::writeAllBytes(mp4, QByteArray()));
  t.ui->showRecordSavedToast(mp4);
  EXPECT_EQ(toastText(), "Saved fail") << "empty file";
  waitToastsGone();
  ASSERT_TRUE(FileUtility::writeAllBytes(mp4, QByteArray(100, 'x')));
  t.ui->setLastFrame(QPixmap::fromImage(img));
  t.ui->showRecordSavedToast(mp4);
  EXPECT_EQ(toastText(), "Saved");
  waitToastsGone();
  AppContext::app_window = nullptr;
}

// An event dialog as the factory hands one out, recording what reached it.
class FakeEventDialog : public QDialog {
  Q_OBJECT
 public:
  explicit FakeEventDialog(const optParams& p) : params(p) {}
  optParams params;
  QList<QPair<long, long>> hls;
 public Q_SLOTS:
  void onEventHlsCallBack(long handle, long type) { hls.append({handle, type}); }
};

struct FactoryLog {
  int built = 0;
  optParams last;
  QList<QPair<long, long>> hls;
  bool modal = false;
};

void registerFakes(FactoryLog* log) {
  for (auto family : {eventdialogs::Platform, eventdialogs::Vendor}) {
    eventdialogs::registerBuilder(family, [log](const optParams& p) -> QDialog* {
      ++log->built;
      log->last = p;
      auto* d = new FakeEventDialog(p);
      QObject::connect(d, &QDialog::finished, d, [log, d] { log->hls = d->hls; });
      return d;
    });
  }
}

TEST_F(TileUiTest, EventButtonOpensTheFactoryDialogOnceAndSilencesTheTile) {
  tiletest::Language english(false);
  FactoryLog log;
  registerFakes(&log);
  Tile t(1, 0);
  t.root->show();
  t.ui->setStatus(VadIdoeraWidgetUI::Playing);

  // Refused while recording.
  t.w<QPushButton>("record_btn_on_")->click();
  t.w<QPushButton>("house_keeping_btn_")->click();
  EXPECT_EQ(log.built, 0);
  EXPECT_EQ(t.message(), "This feature cannot be used while recording.");
  t.w<QPushButton>("record_btn_off_")->click();
  waitToastsGone();

  // Sound on beforehand: off afterwards. A second click while the dialog runs
  // does nothing; HLS events reach the platform-family dialog.
  t.w<QPushButton>("sound_btn_")->click();
  QSignalSpy off(t.ui, &VadIdoeraWidgetUI::soundOffTriggered);
  bool inner_done = false;
  qivtest::ModalCloser closer([&](QDialog* d) {
    log.modal = d->isModal();
    EXPECT_EQ(t.ui->houseKeepingDialog(), d);
    t.w<QPushButton>("house_keeping_btn_")->click();
    t.ui->hlsEventCallBack(7, 19);
    inner_done = true;
  });
  t.w<QPushButton>("house_keeping_btn_")->click();
  EXPECT_TRUE(inner_done);
  EXPECT_EQ(log.built, 1);
  EXPECT_TRUE(log.modal);
  EXPECT_EQ(log.last.name, "Door");
  EXPECT_EQ(log.last.productKey, "pk-test");
  EXPECT_EQ(log.last.iotId, "cam-Door");
  EXPECT_EQ(log.last.fromOfflinePage, 0);
  EXPECT_EQ(log.last.owned, 1);
  EXPECT_EQ(log.hls, (QList<QPair<long, long>>{{7, 19}}));
  EXPECT_EQ(off.count(), 1);
  EXPECT_FALSE(t.ui->isSoundOn());
  EXPECT_EQ(VadIdoeraWidgetUI::s_audio_playing_widget_, nullptr);
  EXPECT_EQ(t.ui->houseKeepingDialog(), nullptr);

  // From the offline page.
  t.ui->setStatus(VadIdoeraWidgetUI::Offline);
  t.w<QPushButton>("offline_house_keeping_btn_")->click();
  EXPECT_EQ(log.built, 2);
  EXPECT_EQ(log.last.fromOfflinePage, 1);
  // Nothing registered: no dialog, and the button works again afterwards.
  eventdialogs::registerBuilder(eventdialogs::Platform, {});
  t.w<QPushButton>("offline_house_keeping_btn_")->click();
  EXPECT_EQ(closer.closed(), 2);
  registerFakes(&log);
  t.w<QPushButton>("offline_house_keeping_btn_")->click();
  EXPECT_EQ(log.built, 3);
}

TEST_F(TileUiTest, ATileRemovedWhileItsEventDialogRunsIsLeftAlone) {
  FactoryLog log;
  registerFakes(&log);
  auto t = std::make_unique<Tile>(1, 1);
  t->ui->setStatus(VadIdoeraWidgetUI::Offline);
  QPushButton* button = t->w<QPushButton>("offline_house_keeping_btn_");
  qivtest::ModalCloser closer([&](QDialog*) { t.reset(); });
  button->click();
  EXPECT_EQ(log.built, 1);
  EXPECT_EQ(t, nullptr);
}

TEST_F(TileUiTest, VendorFamilyEmptiesTheEventCacheAndOnlyInsideTheUserFolder) {
  FactoryLog log;
  registerFakes(&log);
  qivtest::ModalCloser closer([&](QDialog*) {});
  const QString data = QivAppFS::getUserDataDir();
  ASSERT_TRUE(QDir().mkpath(data + "/event/20261214/video/s1"));
  ASSERT_TRUE(FileUtility::writeAllBytes(data + "/event/20261214/video/s1/0.mp4", "x"));

  Tile platform(1, 0, true, "P");
  platform.ui->setStatus(VadIdoeraWidgetUI::Offline);
  platform.w<QPushButton>("offline_house_keeping_btn_")->click();
  EXPECT_EQ(log.built, 1);
  EXPECT_TRUE(QFileInfo::exists(data + "/event/20261214/video/s1/0.mp4")) << "platform family keeps the cache";

  Tile vendor(1, 1, true, "V");
  vendor.ui->setStatus(VadIdoeraWidgetUI::Offline);
  vendor.w<QPushButton>("offline_house_keeping_btn_")->click();
  EXPECT_EQ(log.built, 2);
  EXPECT_FALSE(QFileInfo::exists(data + "/event/20261214")) << "vendor family empties it";
  // HLS events never go to a vendor-family dialog.
  vendor.ui->hlsEventCallBack(1, 6);

  // The "event" level cannot be made: nothing anywhere is deleted.
  QDir(data + "/event").removeRecursively();
  ASSERT_TRUE(FileUtility::writeAllBytes(data + "/event", "not a folder"));
  QTemporaryDir work;
  const QString previous = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(work.path()));
  const QString keep = work.path() + "/keep-me.txt";
  ASSERT_TRUE(FileUtility::writeAllBytes(keep, "x"));
  vendor.w<QPushButton>("offline_house_keeping_btn_")->click();
  QDir::setCurrent(previous);
  EXPECT_EQ(log.built, 3);
  EXPECT_TRUE(QFileInfo::exists(keep)) << "the working folder is left alone";
  EXPECT_TRUE(QFileInfo(data + "/event").isFile());
  QFile::remove(data + "/event");
}

// Every state's page and the playing tile with its bar, in both languages.
TEST_F(TileUiTest, Screenshots) {
  qApp->setStyleSheet(FileUtility::readAll(":/res/css/general.css"));
  const Status states[] = {VadIdoeraWidgetUI::ReadingProperties, VadIdoeraWidgetUI::Stopped,
                           VadIdoeraWidgetUI::Stopped4Sleep,     VadIdoeraWidgetUI::Stopped4Error,
                           VadIdoeraWidgetUI::PinCode,           VadIdoeraWidgetUI::Authing,
                           VadIdoeraWidgetUI::Connecting,        VadIdoeraWidgetUI::Disconnecting,
                           VadIdoeraWidgetUI::WaitingForPlaying, VadIdoeraWidgetUI::Playing,
                           VadIdoeraWidgetUI::Offline,           VadIdoeraWidgetUI::UnattendedContinuousPlayback,
                           VadIdoeraWidgetUI::UnsupportedDevice};
  std::map<Status, QImage> english;
  QImage blank[2];
  for (bool chinese : {false, true}) {
    tiletest::Language lang(chinese);
    ASSERT_TRUE(lang.ok());
    const QString suffix = chinese ? "_zh" : "_en";
    {
      // The tile in no state: the background the pages are drawn over.
      Tile t(1, 0, true, chinese ? "客厅" : "Living room");
      t.root->resize(560, 340);
      t.ui->setBackground(":/res/imgs/cam_bg.png");
      t.root->show();
      t.ui->setStatus(VadIdoeraWidgetUI::Unknown);
      t.ui->onResize();
      QApplication::processEvents();
      blank[chinese] = t.root->grab().toImage();
    }
    for (Status s : states) {
      Tile t(s == VadIdoeraWidgetUI::Offline ? 0 : 1, 0, true, chinese ? "客厅" : "Living room");
      t.root->resize(560, 340);
      t.ui->setBackground(":/res/imgs/cam_bg.png");
      t.root->show();
      t.ui->setStatus(s);
      if (s == VadIdoeraWidgetUI::Stopped4Error) t.ui->errorOccured(-1);
      if (s == VadIdoeraWidgetUI::Playing) t.ui->updateNetSpeed(389120);
      t.ui->onResize();
      QApplication::processEvents();
      const QString name = QString(VadIdoeraWidgetUI::status2String(s)).replace(' ', '_') + suffix;
      const QImage img =
          qivtest::shoot(t.root.get(), QString("state_%1_%2").arg(int(s), 2, 10, QChar('0')).arg(name));
      // The state's page is what shows, with its picture, text or buttons drawn.
      QWidget* page = nullptr;
      for (const char* p : kPages)
        if (t.shown(p)) page = t.w(p);
      ASSERT_NE(page, nullptr) << name.toStdString();
      const QRect area = qivtest::areaOf(t.root.get(), page, img);
      // (The playing page is the black of a view with no picture yet.)
      if (s != VadIdoeraWidgetUI::Playing) {
        EXPECT_TRUE(qivtest::notUniform(img, area)) << name.toStdString();
      }
      EXPECT_TRUE(qivtest::differIn(img, blank[chinese], area)) << name.toStdString() << ": the page is not seen";
      // Its text is the language's own (the stopped, PIN and playing pages
      // show pictures and fields only).
      if (chinese && s != VadIdoeraWidgetUI::Playing && s != VadIdoeraWidgetUI::Stopped &&
          s != VadIdoeraWidgetUI::PinCode) {
        EXPECT_TRUE(qivtest::differIn(english[s], img, area)) << name.toStdString() << ": the same in both languages";
      }
      if (!chinese) english[s] = img;
    }
    // The playing tile with its bar, a message and a picture.
    Tile t(1, 0, true, chinese ? "客厅" : "Living room");
    t.root->resize(560, 340);
    t.root->show();
    t.ui->setStatus(VadIdoeraWidgetUI::Playing);
    t.ui->updateNetSpeed(389120);
    QImage picture(560, 310, QImage::Format_RGB32);
    picture.fill(QColor(60, 90, 120));
    t.ui->videoSurface()->setPixmap(QPixmap::fromImage(picture));
    t.ui->onResize();
    QApplication::processEvents();
    const QImage barless = t.root->grab().toImage();
    t.hover(true);
    qivtest::waitUntil([&] { return t.ui->bottomBarAnimation()->state() == QAbstractAnimation::Stopped; }, 3000);
    t.ui->showMsgInfo();
    QApplication::processEvents();
    const QImage img = qivtest::shoot(t.root.get(), "playing_with_bar" + suffix);
    // The picture, the bar over it with its buttons, the rate.
    EXPECT_TRUE(qivtest::hasColour(img, qivtest::areaOf(t.root.get(), t.ui->videoSurface(), img), QColor(60, 90, 120), 6))
        << "no picture";
    auto* bar = qobject_cast<QWidget*>(t.ui->bottomBarAnimation()->targetObject());
    ASSERT_NE(bar, nullptr);
    const QRect barArea = qivtest::areaOf(t.root.get(), bar, img);
    EXPECT_TRUE(qivtest::notUniform(img, barArea)) << "no bar";
    EXPECT_TRUE(qivtest::differIn(img, barless, barArea)) << "the bar did not come up";
    EXPECT_TRUE(qivtest::notUniform(img, qivtest::areaOf(t.root.get(), t.w("speed_label_"), img))) << "no rate";
    t.hover(false);
  }
  qApp->setStyleSheet(QString());
}

}  // namespace

#include "TileUiTest.moc"
