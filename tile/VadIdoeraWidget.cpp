#include "tile/VadIdoeraWidget.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEvent>
#include <QFileInfo>
#include <QPointer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "camera/CMyViewerGl.h"
#include "QuellixClientSDK/common/ZanLog.h"
#include "core/DeviceProfile.h"
#include "core/Logger.h"
#include "core/QivUserConfig.h"
#include "tile/TileTunables.h"
#include "tile/TimeLineToolsWidget.h"
#include "tile/VadIdoeraWidgetUI.h"
#include "tile/VideoSurface.h"

namespace {
// The process's one monotonic clock (the SDK's, which tests can set).
qint64 monotonicMs() { return get_mono_time(); }
}  // namespace

VadIdoeraWidget::VadIdoeraWidget(VadIdoeraClient* client, QWidget* parent)
    : QLabel(parent), client_(client), clock_(&monotonicMs) {
  qDebug("camera widget");
  profile_ = client_->getProfile();
  cid_ = client_->getId().toLocal8Bit();
  last_frame_time_ = nowMs();
}

VadIdoeraWidget::~VadIdoeraWidget() { qDebug("~camera widget"); }

const char* VadIdoeraWidget::cid() const { return cid_.constData(); }

void VadIdoeraWidget::setClock(MsClock clock) { clock_ = clock ? std::move(clock) : MsClock(&monotonicMs); }

qint64 VadIdoeraWidget::nowMs() const { return clock_(); }

bool VadIdoeraWidget::isFullScreenEx() const {
  if (!created_ || !ui_) {
    qDebug("camera %s: full screen asked before the tile was built", cid());
    return false;
  }
  return ui_->isFullScreen();
}

// ---------------------------------------------------------------------------
// Building

void VadIdoeraWidget::create() {
  if (created_) return;
  VadIdoeraWidgetUI::Option option;
  option.profile = *profile_;
  option.did = client_->getDID();
  option.supportMotor = client_->isSupportMotor();
  option.sdCardReady = client_->isSDCardReady();
  option.quality = QivUserConfig::getInstance()->getIntValue(client_->getId(), "quality", 1);
  option.owned = client_->getOwned();

  ui_ = new VadIdoeraWidgetUI(this, option);
  ui_->setName(client_->getName());

  connect(ui_, &VadIdoeraWidgetUI::playTriggered, this, &VadIdoeraWidget::onPlayTriggered);
  connect(ui_, &VadIdoeraWidgetUI::stopPlayTriggered, this, &VadIdoeraWidget::onStopPlayTriggered);
  connect(ui_, &VadIdoeraWidgetUI::qualityChanged, this, &VadIdoeraWidget::onQualityChanged);
  connect(ui_, &VadIdoeraWidgetUI::playbackspeedChanged, this, &VadIdoeraWidget::onPlayBackSpeedChanged);
  connect(ui_, &VadIdoeraWidgetUI::soundOnTriggered, this, &VadIdoeraWidget::onSoundOnTriggered);
  connect(ui_, &VadIdoeraWidgetUI::soundOffTriggered, this, &VadIdoeraWidget::onSoundOffTriggered);
  connect(ui_, &VadIdoeraWidgetUI::recordOnTriggered, this, &VadIdoeraWidget::onRecordOnTriggered);
  connect(ui_, &VadIdoeraWidgetUI::recordOffTriggered, this, &VadIdoeraWidget::onRecordOffTriggered);
  connect(ui_, &VadIdoeraWidgetUI::enterFullscreen, this, &VadIdoeraWidget::enterFullscreen);
  connect(ui_, &VadIdoeraWidgetUI::leaveFullscreen, this, &VadIdoeraWidget::leaveFullscreen);
  connect(ui_, &VadIdoeraWidgetUI::retryTriggered, this, &VadIdoeraWidget::onRetryTriggered);
  connect(ui_, &VadIdoeraWidgetUI::powerOnTriggered, this, &VadIdoeraWidget::onPowerOnTriggered);
  connect(ui_, &VadIdoeraWidgetUI::powerOffTriggered, this, &VadIdoeraWidget::onPowerOffTriggered);
  connect(ui_, &VadIdoeraWidgetUI::motorDirectionTiggered, this, &VadIdoeraWidget::onMotorDirectionTiggered);
  connect(ui_, &VadIdoeraWidgetUI::signalGetCurrentVideoFrame, client_, &VadIdoeraClient::getCurrentVideoFrameAsync);
  ui_->setBackground(":/res/imgs/cam_bg.png");

  connect(client_, &VadIdoeraClient::eventHlsCallBack, this, &VadIdoeraWidget::onEventHlsCallBack);
  connect(client_, &VadIdoeraClient::nameChanged, ui_, &VadIdoeraWidgetUI::setName);
  connect(client_, &VadIdoeraClient::playStopped, this, &VadIdoeraWidget::onStopPlayFinished);
  TimeLineToolsWidget* timeline = ui_->timeLineTools();
  VadIdoeraClient* client = client_;
  connect(timeline, &TimeLineToolsWidget::locationSelected, this, [this, client](int start, int offset, int end) {
    client->setPlayTime(start, offset, end);
    onSetPlayTime(start, offset, end);
  });
  connect(client_, &VadIdoeraClient::played, this, &VadIdoeraWidget::onPlayed);
  connect(client_, &VadIdoeraClient::audioPlayed, this, &VadIdoeraWidget::onAudioPlayed);
  connect(client_, &VadIdoeraClient::audioStopped, this, &VadIdoeraWidget::onAudioStopped);
  connect(client_, &VadIdoeraClient::failed, this, &VadIdoeraWidget::onPlayErrored);
  connect(client_, &VadIdoeraClient::playOpenFailed, this, &VadIdoeraWidget::onPlayOpenFailed);
  connect(client_, &VadIdoeraClient::playStreamFailed, this, &VadIdoeraWidget::onPlayStreamFailed);
  connect(client_, &VadIdoeraClient::timeLineReady, timeline, &TimeLineToolsWidget::updateFileHeaders);
  connect(client_, &VadIdoeraClient::netSpeedUpdated, this, &VadIdoeraWidget::onNetSpeedUpdated);
  connect(client_, &VadIdoeraClient::onlineStateChanged, this, &VadIdoeraWidget::onOnlineStateChanged);
  connect(client_, &VadIdoeraClient::powerStateChanged, this, &VadIdoeraWidget::onPowerStateChanged);
  connect(client_, &VadIdoeraClient::showPTZTip, this, &VadIdoeraWidget::onShowPTZTip);
  connect(client_, &VadIdoeraClient::upDateTimeTitle, this, &VadIdoeraWidget::onUpDateTimeTitle);
  connect(client_, &VadIdoeraClient::solution_changed, this, &VadIdoeraWidget::onSolutionChanged);
  connect(client_, &VadIdoeraClient::sleepStatus_changed, this, &VadIdoeraWidget::onSleepStatusChanged);
  connect(client_, &VadIdoeraClient::playInfo_changed, this, &VadIdoeraWidget::onPlayInfoChanged);
  connect(client_, &VadIdoeraClient::playRender_changed, this, &VadIdoeraWidget::onGetPixmap);
  connect(client_, &VadIdoeraClient::recvFirstKeyFrame, this, &VadIdoeraWidget::onRecvFirstKeyFrame);
  connect(client_, &VadIdoeraClient::signalGetCurrentVideoFrameFinish, this,
          &VadIdoeraWidget::GetCurrentVideoFrameFinish);
  connect(&power_check_timer_, &QTimer::timeout, client_, &VadIdoeraClient::checkPowerOnce);

  initUIStatus();

  if (!viewer_) {
    VideoSurface* surface = ui_->videoSurface();
    viewer_ = new CMyViewerGl(0, surface);
    viewer_->setObjectName("viewer_");
    auto* layout = new QVBoxLayout(surface);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(viewer_);
    viewer_->hide();
    viewer_->setAttribute(Qt::WA_MouseTracking, false);
  }
  created_ = true;
}

void VadIdoeraWidget::initUIStatus() {
  if (!client_->isOnline()) {
    ui_->setStatus(VadIdoeraWidgetUI::Offline);
    return;
  }
  if (client_->isPowerOn())
    ui_->setStatus(client_->isPinCodeEnabled() ? VadIdoeraWidgetUI::PinCode : VadIdoeraWidgetUI::Stopped);
  else
    ui_->setStatus(VadIdoeraWidgetUI::Stopped4Sleep);
  stopPowerCheck();
}

void VadIdoeraWidget::stopPowerCheck() {
  if (!power_check_timer_.isActive()) return;
  power_check_timer_.stop();
  qInfo("camera %s: stop power checking", cid());
}

// ---------------------------------------------------------------------------
// Event handlers

void VadIdoeraWidget::wheelEvent(QWheelEvent* event) { event->ignore(); }

void VadIdoeraWidget::resizeEvent(QResizeEvent*) {
  if (created_ && isVisible()) ui_->onResize();
}

void VadIdoeraWidget::showEvent(QShowEvent*) {
  if (!created_) create();
  client_->showVideo(true);
}

void VadIdoeraWidget::hideEvent(QHideEvent*) { client_->showVideo(false); }

void VadIdoeraWidget::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange && ui_) ui_->retranslateUi();
}

// ---------------------------------------------------------------------------
// Starting a picture

// Without a key frame the frame timer watches for one at the frame pace.
void VadIdoeraWidget::forgetKeyFrame() {
  key_frame_received_ = false;
  if (play_timer_ && play_timer_->interval() != tiletunables::kFrameTickMs)
    play_timer_->start(tiletunables::kFrameTickMs);
}

void VadIdoeraWidget::preparePlay() {
  forgetKeyFrame();
  ui_->setVideoPlayBackSpeed(4);
  ui_->setVideoPlayBackSpeedEnabled(false);
  ui_->timeLineTools()->updateRealPlayCheck();
  ui_->showVideoFrameBuffering(true);
  last_error_ = -1;
  last_frame_time_ = nowMs();
}

void VadIdoeraWidget::onPlayTriggered() {
  if (!ui_) return;
  preparePlay();
  auto_play_left_ = tiletunables::kAutoPlayBudget;
  doPlay("manual");
}

void VadIdoeraWidget::onRetryTriggered() {
  if (!ui_) return;
  preparePlay();
  auto_play_left_ = 0;
  doPlay("manual retry");
}

void VadIdoeraWidget::doPlay(const QString& reason) {
  qInfo("camera %s: play video at %d times from last stable status.[%s]", cid(),
        tiletunables::kAutoPlayBudget + 1 - auto_play_left_, qPrintable(reason));
  const QString pin = ui_->getPinCode();
  jump_shown_ = 0;
  if (viewer_) {
    viewer_->hide();
    client_->play(viewer_, ui_->getQuality(), ui_->isSoundOn(), pin);
  }
  ui_->updateNetSpeed(0);
  ui_->setStatus(pin.isEmpty() ? VadIdoeraWidgetUI::ReadingProperties : VadIdoeraWidgetUI::Authing);
}

void VadIdoeraWidget::onPlayed(PlayStatus status) {
  Logger4Life trace("onPlayed");
  if (!ui_) return;
  switch (static_cast<int>(status)) {
    case 0:
      ui_->setStatus(VadIdoeraWidgetUI::Authing);
      break;
    case 1:
      ui_->setStatus(VadIdoeraWidgetUI::ReadingProperties);
      break;
    case 2:
      ui_->setStatus(VadIdoeraWidgetUI::Connecting);
      break;
    case 3:
      ui_->setStatus(VadIdoeraWidgetUI::WaitingForPlaying);
      break;
    case 4: {
      qInfo("camera %s: video started", cid());
      ui_->onResize();
      const QSize size = ui_->videoSize();
      client_->setVideoFrameSize(size.width(), size.height());
      ui_->setStatus(VadIdoeraWidgetUI::Playing);
      ui_->showVideoFrameBuffering(true);
      enablePlayTimer(true);
      break;
    }
    default:
      break;
  }
}

void VadIdoeraWidget::onRecvFirstKeyFrame(int jump) {
  // The key frame of a stream that a newer jump has replaced, reported before
  // the session carried that jump out, is none of the newer stream's.
  if (jump < client_->jumpsAsked()) {
    qInfo("camera %s: key frame of jump %d, replaced by jump %d", cid(), jump, client_->jumpsAsked());
    return;
  }
  auto_play_left_ = tiletunables::kAutoPlayBudget;
  key_frame_received_ = true;
  // The viewer is shown after the settling pause by a timer, not by waiting
  // on the GUI thread: a wait there would hold every other camera's pictures
  // (and their views' passes) for as long.
  if (!settle_timer_) {
    settle_timer_ = new QTimer(this);
    settle_timer_->setSingleShot(true);
    connect(settle_timer_, &QTimer::timeout, this, [this] {
      // A key frame forgotten meanwhile (a jump, a stop) shows nothing.
      if (key_frame_received_ && viewer_) viewer_->show();
    });
  }
  settle_timer_->start(tiletunables::kKeyFrameSettleMs);
}

// ---------------------------------------------------------------------------
// The frame timer

void VadIdoeraWidget::enablePlayTimer(bool enable) {
  if (enable) {
    if (!play_timer_) {
      play_timer_ = new QTimer(this);
      // Its long ticks (see drawVideo) come when the next play information
      // is due, not a few per cent early as a coarse timer's may.
      play_timer_->setTimerType(Qt::PreciseTimer);
      connect(play_timer_, &QTimer::timeout, this, &VadIdoeraWidget::drawVideo);
    }
    qDebug("start timer for av speed & frame");
    play_timer_->start(tiletunables::kFrameTickMs);
    return;
  }
  qDebug("stop timer for av speed & frame");
  if (!play_timer_) return;
  play_timer_->stop();
  play_timer_->deleteLater();  // the stop may come from inside the timer's own tick
  play_timer_ = nullptr;
}

void VadIdoeraWidget::giveUpStream() {
  forgetKeyFrame();
  client_->closeStream();
  ui_->setStatus(VadIdoeraWidgetUI::Stopped4Error);
  ui_->errorOccured(last_error_);
}

void VadIdoeraWidget::drawVideo() {
  if (key_frame_received_) {
    play_info_reported_ = false;
    client_->showImage();
    client_->getPlayInfo();
    last_frame_time_ = nowMs();
    // Once the stream shows, its pictures reach the view by themselves (the
    // session queues each to the GUI thread): after a play-information report
    // the timer next ticks when the next report falls due, instead of 40 times
    // a second for nothing. Without a key frame it ticks at the frame pace.
    if (play_timer_)
      play_timer_->setInterval(key_frame_received_ && play_info_reported_ ? tiletunables::kPlayInfoTickMs
                                                                          : tiletunables::kFrameTickMs);
    return;
  }
  const qint64 elapsed = nowMs() - last_frame_time_;
  if (elapsed <= tiletunables::kBufferingAfterMs) return;
  if (elapsed <= tiletunables::kGiveUpAfterMs) {
    ui_->showVideoFrameBuffering(true);
    return;
  }
  enablePlayTimer(false);
  giveUpStream();
}

// ---------------------------------------------------------------------------
// Play information and timeline jumps

void VadIdoeraWidget::onPlayInfoChanged(FrameInfo fi) {
  play_info_reported_ = true;
  if (!ui_) return;
  if (!key_frame_received_) {
    qInfo("camera is not recv key frame");
    return;
  }
  const bool client_playback = client_->getStartTime() != 0;
  if (!client_playback && fi.isPlayback) {
    qInfo("camera is real but info is playback");
    return;
  }
  if (client_playback && !fi.isPlayback) {
    qInfo("camera is playback but info is real");
    return;
  }
  ui_->updateNetSpeed(fi.netSpeed);
  ui_->updateVideoFrame(fi);
  if (fi.isPlayback) {
    ui_->setVideoQualityEnabled(false);
    ui_->setVideoPlayBackSpeedEnabled(!client_->isRecord());
  } else {
    ui_->setVideoPlayBackSpeedEnabled(false);
    ui_->setVideoPlayBackSpeed(4);
    ui_->setVideoQualityEnabled(!client_->isRecord());
  }
  ui_->setMotorCtrlVisible(!fi.isPlayback);
  ui_->showVideoFrameBuffering(fi.buffering);
  if (fi.timedOut) giveUpStream();
}

void VadIdoeraWidget::onSetPlayTime(int start, int, int) {
  if (!ui_) return;
  jump_shown_ = client_->jumpsAsked();
  jump_to_card_ = start != 0;
  forgetKeyFrame();
  ui_->showVideoFrameBuffering(true);
  ui_->setVideoQualityEnabled(false);
  ui_->setVideoPlayBackSpeedEnabled(false);
  last_frame_time_ = nowMs();
  if (viewer_) viewer_->hide();
  ui_->updateNetSpeed(0);
}

// ---------------------------------------------------------------------------
// Stopping

void VadIdoeraWidget::onStopPlayTriggered() {
  qInfo("camera %s: to stop video", cid());
  auto_play_left_ = 0;
  enablePlayTimer(false);
  stopPowerCheck();
  ui_->setStatus(VadIdoeraWidgetUI::Disconnecting);
  client_->stopPlay();
}

void VadIdoeraWidget::onStopPlayFinished() {
  enablePlayTimer(false);
  qInfo("camera %s: video stopped", cid());
  if (!ui_) return;
  ui_->reset();
  if (client_->isOnline())
    ui_->setStatus(client_->isPinCodeEnabled() ? VadIdoeraWidgetUI::PinCode : VadIdoeraWidgetUI::Stopped);
}

// ---------------------------------------------------------------------------
// Online, power and sleep notices

void VadIdoeraWidget::onOnlineStateChanged(bool is_online) {
  if (!created_) return;
  if (is_online) {
    initUIStatus();
    return;
  }
  ui_->UiStopRecord();
  enablePlayTimer(false);
  stopPowerCheck();
  ui_->setStatus(VadIdoeraWidgetUI::Offline);
}

void VadIdoeraWidget::onPowerStateChanged(bool is_power_on) {
  enablePlayTimer(false);
  qInfo("camera %s: power state changed to be %s", cid(), is_power_on ? "ON" : "OFF");
  if (!ui_) return;
  if (!is_power_on) {
    ui_->setStatus(VadIdoeraWidgetUI::Stopped4Sleep);
    return;
  }
  if (auto_play_left_ >= 1) {
    --auto_play_left_;
    doPlay("auto play as for power on");
    return;
  }
  ui_->setStatus(client_->isPinCodeEnabled() ? VadIdoeraWidgetUI::PinCode : VadIdoeraWidgetUI::Stopped);
}

void VadIdoeraWidget::onSleepStatusChanged(int value) {
  if (!ui_) return;
  ui_->UiStopRecord();
  enablePlayTimer(false);
  ui_->setStatus(value != 0 ? VadIdoeraWidgetUI::Stopped : VadIdoeraWidgetUI::Stopped4Sleep);
}

// ---------------------------------------------------------------------------
// Errors

void VadIdoeraWidget::onPlayErrored(int err) {
  qInfo("Play Errored err %d", err);
  last_error_ = err;
  if (!ui_) return;
  ui_->UiStopRecord();
  if (!client_->isOnline() || client_->isDestory()) {
    qWarning("Cam OffLine or Destory");
    return;
  }
  if (err == 6) {
    ui_->timeLineTools()->updatePlayBack2RealPlay();
    return;
  }
  // A failure before the stream plays leaves no frame timer to reach the
  // error page by; without this the tile would wait on its loading page.
  const int s = ui_->status();
  if (s == VadIdoeraWidgetUI::ReadingProperties || s == VadIdoeraWidgetUI::Authing ||
      s == VadIdoeraWidgetUI::Connecting || s == VadIdoeraWidgetUI::WaitingForPlaying) {
    enablePlayTimer(false);
    client_->closeStream();
    ui_->setStatus(VadIdoeraWidgetUI::Stopped4Error);
    ui_->errorOccured(err);
  }
}

// A timeline jump (to a memory-card recording or back to live) whose stream
// was not opened: no picture will come, so the tile leaves its buffering
// overlay for the error page (with its retry) at once instead of when the
// frame timer gives up. Only the jump the tile is waiting for counts: a
// failure that a newer jump has replaced, or one that arrives while the tile
// is not playing (a stop, or a play request that reports its own result), is
// dropped. The close of the previous stream during a jump reports nothing
// here.
void VadIdoeraWidget::onPlayOpenFailed(int err, int jump) {
  qInfo("camera %s: jump %d opened no stream, err %d", cid(), jump, err);
  if (!ui_) return;
  if (jump < client_->jumpsAsked()) {
    qInfo("camera %s: jump %d replaced by jump %d", cid(), jump, client_->jumpsAsked());
    return;
  }
  if (ui_->status() != VadIdoeraWidgetUI::Playing) return;
  giveUpJump(err);
}

// A stream failure of the timeline jump to a memory-card time that the tile
// waits for, before that stream's first picture: the SDK ends a memory-card
// stream with it, so, as for a jump that opened nothing, the tile closes the
// stream and leaves its buffering overlay for the error page with its retry
// at once instead of when the frame timer gives up. A jump back to live keeps
// its stream: the SDK reopens a live stream after its failure by itself, and
// the frame timer gives it up when no picture comes. A failure of a stream
// that a newer jump or a play request has replaced (it carries its own jump's
// number), of a play request's stream, or one after the first picture changes
// nothing beyond what onPlayErrored, which has seen the same code just
// before, did with it.
void VadIdoeraWidget::onPlayStreamFailed(int err, int jump) {
  if (!ui_) return;
  if (jump == 0 || jump != jump_shown_ || jump < client_->jumpsAsked()) {
    qInfo("camera %s: stream of jump %d failed, err %d; the tile shows jump %d", cid(), jump, err, jump_shown_);
    return;
  }
  if (!jump_to_card_) {
    qInfo("camera %s: live stream of jump %d failed, err %d; left to its reopen", cid(), jump, err);
    return;
  }
  if (key_frame_received_ || ui_->status() != VadIdoeraWidgetUI::Playing) return;
  qInfo("camera %s: stream of jump %d failed before its first picture, err %d", cid(), jump, err);
  giveUpJump(err);
}

void VadIdoeraWidget::giveUpJump(int err) {
  if (!client_->isOnline() || client_->isDestory()) {
    qWarning("Cam OffLine or Destory");
    return;
  }
  last_error_ = err;
  ui_->UiStopRecord();
  enablePlayTimer(false);
  giveUpStream();
}

// ---------------------------------------------------------------------------
// Requests passed on

void VadIdoeraWidget::onQualityChanged(int q) {
  QivUserConfig::getInstance()->setValue(client_->getId(), "quality", q);
  client_->setVideoQuality(q);
}

void VadIdoeraWidget::onPlayBackSpeedChanged(int s) {
  client_->setVideoPlayBackSpeed(s);
  ui_->setVideoPlayBackSpeed(s);
}

void VadIdoeraWidget::onSoundOnTriggered() {
  qInfo("camera %s: to play audio", cid());
  client_->playAudio();
}

void VadIdoeraWidget::onSoundOffTriggered() {
  qInfo("camera %s: to stop audio", cid());
  client_->stopAudio(true);
}

void VadIdoeraWidget::onRecordOnTriggered(const QString& path) {
  qInfo("camera %s: to record on", cid());
  client_->PlayVideoRecordOn(path);
}

void VadIdoeraWidget::onRecordOffTriggered() {
  qInfo("camera %s: to record off", cid());
  client_->PlayVideoRecordOff();
  // The confirmation waits until the session has handled the stop: a call
  // queued on its thread behind the stop, answered back on this one.
  const QString path = ui_->lastRecordPath();
  QPointer<VadIdoeraWidgetUI> ui = ui_;
  QMetaObject::invokeMethod(client_, [ui, path] {
    QMetaObject::invokeMethod(qApp, [ui, path] {
      if (ui) ui->showRecordSavedToast(path);
    }, Qt::QueuedConnection);
  }, Qt::QueuedConnection);
}

void VadIdoeraWidget::onPowerOnTriggered() {
  qInfo("camera %s: to wakeup", cid());
  client_->wakeUp();
}

void VadIdoeraWidget::onPowerOffTriggered() {
  qInfo("camera %s: to sleep", cid());
  client_->sleep();
}

void VadIdoeraWidget::onMotorDirectionTiggered(int direction) { client_->controlMotor(direction); }

void VadIdoeraWidget::onAudioPlayed() { qInfo("camera %s: audio on", cid()); }

void VadIdoeraWidget::onAudioStopped() { qInfo("camera %s: audio off", cid()); }

void VadIdoeraWidget::onShowPTZTip() {
  if (ui_) ui_->showMsgInfo();
}

void VadIdoeraWidget::onUpDateTimeTitle(int t) {
  if (ui_) ui_->showRecordTimeInfo(t);
}

void VadIdoeraWidget::onGetPixmap(QPixmap pic) {
  if (ui_) ui_->setLastFrame(pic);
}

void VadIdoeraWidget::GetCurrentVideoFrameFinish(int rtn, QString file) {
  if (ui_) ui_->UiGetCurrentVideoFrameFinish(rtn, file);
}

void VadIdoeraWidget::onEventHlsCallBack(long handle, long nEventType) {
  if (ui_) ui_->hlsEventCallBack(handle, nEventType);
}

void VadIdoeraWidget::onNetSpeedUpdated(int speed) {
  if (ui_ && ui_->status() == VadIdoeraWidgetUI::Playing) ui_->updateNetSpeed(speed);
}

void VadIdoeraWidget::onSolutionChanged(int value) {
  if (!ui_) return;
  if (ui_->UiSolutionChanged(client_->getId(), value) != -1) client_->setQuality(value);
}
