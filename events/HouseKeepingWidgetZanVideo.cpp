// The video pane of the platform-family event dialog: the event's picture,
// its cloud recording over HLS through worker B, and the playback controls.
#include <QDebug>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include "QIVWidgets/Controls.h"
#include "QIVWidgets/StatusInfoFrame.h"
#include "camera/CMyViewerGl.h"
#include "camera/QivoraClientDriver.h"
#include "core/ClientConfig.h"
#include "events/HouseKeepingWidgetZan.h"
#include "events/HouseKeepingZanTunables.h"

namespace T = HouseKeepingZanTunables;

// Builds the pane as layers in one grid cell: picture, video, controls, then the status overlay.
// Other methods use these widgets without null checks, so this must run before them.
void HouseKeepingWidgetZan::initPlayingSubCtrls() {
  auto* grid = new QGridLayout(videoPane);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(0);

  pictureLabel = new QLabel(videoPane);
  // With scaled contents and an ignored size policy the picture fills the pane, and its own size
  // does not push the layout.
  pictureLabel->setScaledContents(true);
  pictureLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
  videoView = new CMyViewerGl(0, videoPane);
  videoView->setAttribute(Qt::WA_TranslucentBackground, true);
  videoView->hide();

  videoContainer = new QWidget(videoPane);
  videoContainer->setAttribute(Qt::WA_TranslucentBackground, true);
  videoContainer->setStyleSheet("background:transparent;");
  auto* containerGrid = new QGridLayout(videoContainer);
  containerGrid->setContentsMargins(0, 0, 0, 0);
  containerGrid->setSpacing(0);

  auto flatButton = [](QWidget* parent, const char* name, int side) {
    auto* b = new QPushButton(parent);
    b->setObjectName(name);
    b->setFixedSize(side, side);
    b->setFlat(true);
    b->setStyleSheet("background:transparent;");
    b->setCursor(Qt::PointingHandCursor);
    return b;
  };

  downloadBar = new QWidget(videoContainer);
  downloadBar->setObjectName("playing_house_keeping_top_button_widget_");
  downloadBar->setFixedHeight(40);
  downloadBar->setAttribute(Qt::WA_TranslucentBackground, true);
  auto* topGrid = new QGridLayout(downloadBar);
  topGrid->setContentsMargins(5, 5, 5, 5);
  downloadBtn = flatButton(downloadBar, "hk_playing_download_btn_", 30);
  topGrid->addWidget(downloadBtn, 0, 1, Qt::AlignRight);
  topGrid->setColumnStretch(0, 1);

  auto* middle = new QWidget(videoContainer);
  middle->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  // The spacer between the two bars covers most of the pane, so it lets mouse events through.
  middle->setAttribute(Qt::WA_TransparentForMouseEvents, true);

  playbackBar = new QWidget(videoContainer);
  playbackBar->setObjectName("playing_house_keeping_bottom_button_widget_");
  playbackBar->setFixedHeight(40);
  playbackBar->setAttribute(Qt::WA_TranslucentBackground, true);
  auto* bottom = new QGridLayout(playbackBar);
  bottom->setContentsMargins(0, 0, 0, 0);
  bottom->setSpacing(0);
  startBtn = flatButton(playbackBar, "hk_playing_start_play_btn_", 40);
  stopBtn = flatButton(playbackBar, "hk_playing_stop_play_btn_", 40);
  timePosLabel = new QLabel("00:00:00", playbackBar);
  timePosLabel->setObjectName("hk_playing_lbl_time_pos_");
  timePosLabel->setFixedSize(80, 40);
  timePosLabel->setAlignment(Qt::AlignCenter);
  slider = new XSlider(playbackBar);
  slider->setObjectName("hk_playing_slider_");
  slider->setOrientation(Qt::Horizontal);
  slider->setFixedHeight(40);
  slider->setStyleSheet("QSlider{border:none;background-color:transparent;}");
  // Set before the signals are connected below, so the range and value slots do not run during
  // construction.
  slider->setRange(0, 0);
  timeTotalLabel = new QLabel("00:00:00", playbackBar);
  timeTotalLabel->setObjectName("hk_playing_lbl_time_total_");
  timeTotalLabel->setFixedSize(80, 40);
  timeTotalLabel->setAlignment(Qt::AlignCenter);
  soundBtn = flatButton(playbackBar, "hk_playing_sound_btn_", 40);
  muteBtn = flatButton(playbackBar, "hk_playing_mute_btn_", 40);
  speedBtn = flatButton(playbackBar, "hk_playing_speed_btn_", 40);
  speedBtn->setText(tr("1X"));
  speedBtn->setToolTip(tr("1X"));
  fullScreenBtn = flatButton(playbackBar, "hk_playing_full_screen_btn_", 40);
  normalScreenBtn = flatButton(playbackBar, "hk_playing_normal_screen_btn_", 40);
  // Play and stop share a cell, as do sound and mute, and full and normal screen. Code that shows
  // one of a pair has to hide the other.
  bottom->addWidget(startBtn, 0, 0);
  bottom->addWidget(stopBtn, 0, 0);
  bottom->addWidget(timePosLabel, 0, 1);
  bottom->addWidget(slider, 0, 2);
  bottom->addWidget(timeTotalLabel, 0, 3);
  bottom->addWidget(soundBtn, 0, 4);
  bottom->addWidget(muteBtn, 0, 4);
  bottom->addWidget(speedBtn, 0, 5);
  bottom->addWidget(fullScreenBtn, 0, 6);
  bottom->addWidget(normalScreenBtn, 0, 6);

  containerGrid->addWidget(downloadBar, 0, 0);
  containerGrid->addWidget(middle, 1, 0);
  containerGrid->addWidget(playbackBar, 2, 0);

  overlay = new StatusInfoFrame(videoPane);
  overlay->setStyleSheet("background:transparent;");
  overlay->hide();

  grid->addWidget(pictureLabel, 0, 0);
  grid->addWidget(videoView, 0, 0);
  grid->addWidget(videoContainer, 0, 0);
  grid->addWidget(overlay, 0, 0);

  // This label is in no layout; placeMsgLabel gives it its position.
  msgLabel = new QLabel(videoPane);
  msgLabel->setWordWrap(true);
  msgLabel->setAlignment(Qt::AlignCenter);
  msgLabel->setStyleSheet("color:white;background:transparent;");
  msgLabel->hide();

  using D = HouseKeepingWidgetZan;
  connect(startBtn, &QPushButton::clicked, this, &D::onPlayBtnClicked);
  connect(stopBtn, &QPushButton::clicked, this, &D::onStopBtnClicked);
  connect(soundBtn, &QPushButton::clicked, this, &D::onSoundBtnClicked);
  connect(muteBtn, &QPushButton::clicked, this, &D::onMuteBtnClicked);
  connect(speedBtn, &QPushButton::clicked, this, &D::onPlayingSpeedBtnClicked);
  connect(fullScreenBtn, &QPushButton::clicked, this, &D::onFullScreenBtnClicked);
  connect(normalScreenBtn, &QPushButton::clicked, this, &D::onNormalScreenBtnClicked);
  connect(downloadBtn, &QPushButton::clicked, this, &D::onDownLoadBtnClicked);
  connect(slider, &QSlider::valueChanged, this, &D::onSliderValueChanged);
  connect(slider, &QSlider::rangeChanged, this, &D::onSliderRangeChanged);
  connect(slider, &QSlider::sliderPressed, this, &D::sliderPressed);
  connect(slider, &QSlider::sliderReleased, this, &D::sliderReleased);
}

// The buttons are switched along with their bars, so showing a bar later reveals only those shown
// one by one. The slider is not named here, as it disappears with playbackBar.
void HouseKeepingWidgetZan::setPlayButtonVisible(bool visible) {
  for (QWidget* w : {static_cast<QWidget*>(downloadBar), static_cast<QWidget*>(playbackBar),
                     static_cast<QWidget*>(downloadBtn), static_cast<QWidget*>(startBtn),
                     static_cast<QWidget*>(stopBtn), static_cast<QWidget*>(timePosLabel),
                     static_cast<QWidget*>(timeTotalLabel), static_cast<QWidget*>(soundBtn),
                     static_cast<QWidget*>(muteBtn), static_cast<QWidget*>(speedBtn),
                     static_cast<QWidget*>(fullScreenBtn), static_cast<QWidget*>(normalScreenBtn)})
    w->setVisible(visible);
}

void HouseKeepingWidgetZan::hidePlayingControls() { setPlayButtonVisible(false); }

void HouseKeepingWidgetZan::placeMsgLabel() {
  if (!msgLabel || !videoPane) return;
  // Centred across, 50 below the top: a pane 640 wide puts it at x 220.
  msgLabel->setGeometry((videoPane->width() - 200) / 2, 50, 200, 50);
}

// Decides between playing the first record and leaving the picture with its download button. No
// stream is shown yet when it returns; that waits for onHlsOpenFinished.
void HouseKeepingWidgetZan::onGetEventVideoFinished(int ret, Video_RecordList record_list) {
  qDebug("onGetEventVideoFinished rtn %d out_code %d total %d totalDuration %d", ret, record_list.out_code,
         record_list.total, record_list.totalDuration);
  // Taken before any early return: each answer uses up one number, and skipping one would match
  // all later answers to the wrong queries.
  const quint64 query = videoQueries.isEmpty() ? 0 : videoQueries.takeFirst();
  if (closing) return;
  if (query == 0 || query != wantedVideoQuery) {
    // Asked for an event selected before the one selected now.
    qDebug("onGetEventVideoFinished: not the selected event's, dropped");
    return;
  }
  wantedVideoQuery = 0;
  // The picture may still be decoding. eventWithoutVideo is set below so that showPanePicture can
  // show the download button when it arrives.
  const bool hasPicture = !pictureLabel->pixmap(Qt::ReturnByValue).isNull();
  if (ret != 200 || record_list.total < 1 || record_list.files.isEmpty()) {
    hidePlayingControls();
    // The range change also resets the total time label through onSliderRangeChanged.
    slider->setMaximum(0);
    eventWithoutVideo = true;
    if (hasPicture) {
      downloadBar->show();
      downloadBtn->show();
    }
    if (ret != 200)
      onLoadEventFailed(ret);
    else
      onLoadEventComplete();
    return;
  }
  currentRecord = record_list.files.first();
  playSpeed = PlaybackSpeed_NORMAL;
  if (!currentRecord.url.isEmpty()) {
    startHlsOpen(currentRecord.url, 0);
    // The total is in seconds and the slider in milliseconds: 30 becomes 30000.
    // onHlsGetDurationFinished replaces it with the stream's own length.
    slider->setMaximum(record_list.totalDuration * 1000);
  }
  onLoadEventComplete();
}

void HouseKeepingWidgetZan::startHlsOpen(const QString& url, int seek_time) {
  // What is kept so far can only belong to streams of earlier opens, which are closed when they
  // are answered.
  earlyHlsEvents.clear();
  wantedHlsOpen = ++paneRequests;
  hlsOpens.append(wantedHlsOpen);
  Q_EMIT sig_HlsOpen(url, seek_time);
}

// The two queues are left as they are, because their answers still come and have to be matched.
// Numbers start at 1, so a wanted number of 0 matches none of them.
void HouseKeepingWidgetZan::forgetPaneRequests() {
  wantedVideoQuery = 0;
  wantedHlsOpen = 0;
  // The stream shown is closed and no longer the pane's at once: what it
  // raises until the player worker has closed it is dropped.
  if (hasCloudVideo && hlsHandle > 0) {
    Q_EMIT sig_HlsClose(hlsHandle);
    hlsHandle = 0;
  }
}

void HouseKeepingWidgetZan::onHlsOpenFinished(long handle) {
  // An answer uses up its number even if it is unwanted, just as onHlsOpenFailed does, which keeps
  // the queue in step with worker B.
  const quint64 open = hlsOpens.isEmpty() ? 0 : hlsOpens.takeFirst();
  // What this stream raised before its answer came; the events of a stream
  // still being opened stay kept.
  QList<QPair<long, long>> early;
  for (auto it = earlyHlsEvents.begin(); it != earlyHlsEvents.end();) {
    if (it->first == handle) {
      early.append(*it);
      it = earlyHlsEvents.erase(it);
    } else {
      ++it;
    }
  }
  // With no open left unanswered, the remaining events can belong to no stream the pane will get.
  if (hlsOpens.isEmpty()) earlyHlsEvents.clear();
  if (closing || open == 0 || open != wantedHlsOpen) {
    // The dialog is going, or the stream was asked for an earlier selection
    // (or an earlier position): one the pane does not show is closed at once.
    qDebug("onHlsOpenFinished handle %ld not wanted, closed", handle);
    Q_EMIT sig_HlsClose(handle);
    return;
  }
  wantedHlsOpen = 0;
  // Has to be set before the kept events are replayed at the end, since onEventHlsCallBack drops
  // events of other handles.
  hlsHandle = handle;
  downloadBar->hide();
  downloadBtn->hide();
  // Cleared so that a picture decoded late does not appear over the stream.
  panePictureWanted = false;
  pictureLabel->clear();
  if (!overlay->isVisible()) overlay->showMotion();
  // Sound and speed belong to the dialog, not to a stream, so they are applied again to the new
  // handle. This matters when sliderReleased reopens a record at 2X.
  if (soundOn) Q_EMIT sig_HlsPlaySound(hlsHandle);
  if (playSpeed != PlaybackSpeed_NORMAL) Q_EMIT sig_HlsSetSpeed(hlsHandle, playSpeed);
  // What the stream raised before this answer came (an error ends it here).
  for (const auto& e : early) onEventHlsCallBack(e.first, e.second);
}

void HouseKeepingWidgetZan::onHlsOpenFailed(QString, int seek_time) {
  // A failure is an answer too and takes its number off the queue. Only if it was the wanted one
  // is the pane's request over.
  const quint64 open = hlsOpens.isEmpty() ? 0 : hlsOpens.takeFirst();
  qInfo("HlsOpen failed seek_time %d", seek_time);
  if (hlsOpens.isEmpty()) earlyHlsEvents.clear();
  // The pane keeps its picture; no playback controls appear.
  if (open != 0 && open == wantedHlsOpen) wantedHlsOpen = 0;
}

void HouseKeepingWidgetZan::showPlayError(const QString& text) {
  placeMsgLabel();
  msgLabel->show();
  msgLabel->setText(text);
  msgLabel->raise();
  // Bound to the dialog, so the timer does nothing if the dialog is destroyed first.
  QTimer::singleShot(T::kPlayErrorMs, Qt::CoarseTimer, this, &HouseKeepingWidgetZan::showMsgInfoClr);
}

// Handles events of the shown stream only. While an open is unanswered, events of other handles
// are kept for onHlsOpenFinished, which replays or discards them.
void HouseKeepingWidgetZan::onEventHlsCallBack(long handle, long nEventType) {
  if (!hlsOpens.isEmpty() && handle > 0 && handle != hlsHandle) {
    // Perhaps of the stream being opened, before its open answered.
    if (earlyHlsEvents.size() >= T::kEarlyHlsEventsKept) earlyHlsEvents.removeFirst();
    earlyHlsEvents.append({handle, nEventType});
    return;
  }
  // Also drops what a stream raises after forgetPaneRequests or an error has let go of it, as
  // hlsHandle is then 0.
  if (handle != hlsHandle || hlsHandle <= 0) return;
  switch (nEventType) {
    case EVENT_VOD_COMPLETE:
      // Set first, so that a position answer still on its way cannot move the slider off the 0 set
      // below. The handle is cleared later by onHlsCloseFinished; after that, Play selects the
      // event anew.
      playEnded = true;
      enablePlayTimer(false);
      QThread::msleep(T::kVodEndSettleMs);
      Q_EMIT sig_HlsClose(hlsHandle);
      QThread::msleep(T::kVodEndSettleMs);
      startBtn->show();
      stopBtn->hide();
      slider->setValue(0);
      break;
    case EVENT_RECV_FIRST_VIDEO_FRAME:
      qDebug("EVENT_RECV_FIRST_VIDEO_FRAME handle %ld", handle);
      break;
    // The point where the pane turns from the waiting overlay to video: rendering starts, the
    // length is asked for and the controls appear.
    case EVENT_RESOLUTION_CHANGE:
      videoView->show();
      overlay->hide();
      enablePlayTimer(true);
      Q_EMIT sig_HlsGetDuration(hlsHandle);
      // The container has to lie above the video view, or the controls would be covered.
      videoContainer->raise();
      playbackBar->show();
      stopBtn->show();
      startBtn->hide();
      // The mute button is shown while sound is on, because the button names the action, not the
      // state.
      muteBtn->setVisible(soundOn);
      soundBtn->setVisible(!soundOn);
      normalScreenBtn->setVisible(isFullScreen);
      fullScreenBtn->setVisible(!isFullScreen);
      timePosLabel->show();
      slider->show();
      timeTotalLabel->show();
      speedBtn->show();
      speedBtn->setText(tr("1X"));
      speedBtn->setToolTip(tr("1X"));
      soundBtn->setEnabled(true);
      break;
    case EVENT_HLS_SLICE_DOWNLOAD_ERROR:
    case EVENT_HLS_M3U8_DOWNLOAD_ERROR: {
      const QString text = nEventType == EVENT_HLS_SLICE_DOWNLOAD_ERROR ? tr("Hls slice download error")
                                                                         : tr("Hls m3u8 download error");
      showPlayError(text + ":" + QString::number(nEventType));
      Q_EMIT sig_HlsClose(hlsHandle);
      // Cleared at once rather than on the close answer, so further errors of this stream are
      // ignored and a new open is not mixed up with it.
      hlsHandle = 0;
      overlay->hide();
      downloadBar->hide();
      downloadBtn->hide();
      panePictureWanted = false;
      pictureLabel->clear();
      break;
    }
    default:
      break;
  }
}

// The pointer is the state: a second start keeps the running timer, and stopping without one does
// nothing. Callers need not check first.
void HouseKeepingWidgetZan::enablePlayTimer(bool on) {
  if (on && !playTimer) {
    qDebug("start timer for av speed & frame");
    playTimer = new QTimer(this);
    connect(playTimer, &QTimer::timeout, this, &HouseKeepingWidgetZan::drawVideo);
    playTimer->start(T::kRenderIntervalMs);
  } else if (!on && playTimer) {
    qDebug("stop timer for av speed & frame");
    playTimer->stop();
    delete playTimer;
    playTimer = nullptr;
  }
}

void HouseKeepingWidgetZan::drawVideo() {
  // Ticks without a new frame cost nothing: the flag tells whether there is something to draw.
  if (hlsHandle < 1 || !videoView || playEnded || !hls_need_render) return;
  // Cleared before drawing, so a frame announced while showImage runs is drawn on the next tick
  // and not lost.
  hls_need_render = false;
  videoView->showImage(hlsHandle);
  // The position is asked for once per drawn frame, so the slider stands still while rendering is
  // stopped.
  Q_EMIT sig_HlsGetCurrentDuration(hlsHandle);
}

void HouseKeepingWidgetZan::onHlsGetCurrentDurationFinished(long handle, long duration) {
  // The duration here is the playing position in milliseconds. It is capped at INT_MAX because
  // long has 64 bits on some platforms and the slider takes an int.
  if (handle == hlsHandle && handle >= 1 && duration >= 1 && !playEnded)
    slider->setValue(static_cast<int>(qMin<long>(duration, INT_MAX)));
}

void HouseKeepingWidgetZan::onHlsGetDurationFinished(long handle, double duration) {
  qDebug("onHlsGetDurationFinished handle %ld duration %f", handle, duration);
  // A length of about zero is not used, so the maximum from the record list stays. Fractions are
  // cut: 30500.7 gives 30500.
  if (duration > 0.1 && handle == hlsHandle) slider->setMaximum(static_cast<int>(duration));
}

void HouseKeepingWidgetZan::onSliderValueChanged(int value) {
  // Whole seconds, rounded down: 61999 ms shows as 61 seconds.
  timePosLabel->setText(ClientConfig::secToTime(value / 1000));
}

void HouseKeepingWidgetZan::onSliderRangeChanged(int, int max) {
  timeTotalLabel->setText(ClientConfig::secToTime(max / 1000));
}

void HouseKeepingWidgetZan::onHlsCloseFinished(long handle, bool) {
  // The answer may come after another stream has taken the pane, whose handle must not be cleared.
  if (handle == hlsHandle) hlsHandle = 0;
}

// Only logged, as are the speed, seek and sound answers below. The buttons change at the click, so
// a false result does not turn them back.
void HouseKeepingWidgetZan::onHlsPauseFinished(long handle, bool rtn, bool bPause) {
  qDebug("onHlsPauseFinished handle %ld rtn %d bPause %d", handle, rtn ? 1 : 0, bPause ? 1 : 0);
}

void HouseKeepingWidgetZan::onHlsSetSpeedFinished(long handle, bool rtn, PLAYBACK_SPEED speed) {
  qDebug("onHlsSetSpeedFinished handle %ld rtn %d speed %d", handle, rtn ? 1 : 0, static_cast<int>(speed));
}

void HouseKeepingWidgetZan::onHlsSeekFinished(long handle, bool rtn, int seek_time) {
  qDebug("onHlsSeekFinished handle %ld rtn %d seek_time %d", handle, rtn ? 1 : 0, seek_time);
}

void HouseKeepingWidgetZan::onHlsPlaySoundFinished(long handle, bool rtn) {
  qDebug("soundtest onHlsPlaySoundFinished handle %ld rtn %d", handle, rtn ? 1 : 0);
}

void HouseKeepingWidgetZan::onHlsStopSoundFinished(long handle, bool rtn) {
  qDebug("soundtest onHlsStopSoundFinished handle %ld rtn %d", handle, rtn ? 1 : 0);
}

void HouseKeepingWidgetZan::onPlayBtnClicked() {
  startBtn->hide();
  stopBtn->show();
  // An open stream is only paused and simply runs on. If it was closed but its record is known,
  // the event is selected again, which queries its video afresh.
  if (hlsHandle > 0) {
    Q_EMIT sig_HlsPause(hlsHandle, false);
    enablePlayTimer(true);
  } else if (!currentRecord.url.isEmpty()) {
    onSelectionChanged();
  }
}

void HouseKeepingWidgetZan::onStopBtnClicked() {
  startBtn->show();
  stopBtn->hide();
  if (hlsHandle > 0) {
    // Pauses and keeps the handle, so Play continues from the same place.
    Q_EMIT sig_HlsPause(hlsHandle, true);
    enablePlayTimer(false);
  }
}

void HouseKeepingWidgetZan::onSoundBtnClicked() {
  // Remembered even without a stream: onHlsOpenFinished turns sound on for the next one.
  soundOn = true;
  soundBtn->hide();
  muteBtn->show();
  if (hlsHandle >= 1) {
    qDebug("soundtest onSoundBtnClicked");
    Q_EMIT sig_HlsPlaySound(hlsHandle);
    qDebug("soundtest onSoundBtnClicked end");
  }
}

void HouseKeepingWidgetZan::onMuteBtnClicked() {
  soundOn = false;
  soundBtn->show();
  muteBtn->hide();
  if (hlsHandle >= 1) {
    qDebug("soundtest onMuteBtnClicked");
    Q_EMIT sig_HlsStopSound(hlsHandle);
    qDebug("soundtest onMuteBtnClicked end");
  }
}

// Cycles 1X, 2X, 4X and back to 1X, reading the current step from the button's text.
void HouseKeepingWidgetZan::onPlayingSpeedBtnClicked() {
  playSpeed = PlaybackSpeed_NORMAL;
  const QString now = speedBtn->text();
  if (now == "1X") {
    // Goes through onMuteBtnClicked, so soundOn is cleared as well. Back at 1X the sound button
    // works again, but sound stays off until it is clicked.
    muteBtn->click();
    soundBtn->setEnabled(false);
    speedBtn->setText(tr("2X"));
    speedBtn->setToolTip(tr("2x"));
    playSpeed = PlaybackSpeed_FAST1;
  } else if (now == "2X") {
    muteBtn->click();
    soundBtn->setEnabled(false);
    speedBtn->setText(tr("4X"));
    speedBtn->setToolTip(tr("4X"));
    playSpeed = PlaybackSpeed_FAST2;
  } else {
    soundBtn->setEnabled(true);
    speedBtn->setText(tr("1X"));
    speedBtn->setToolTip(tr("1X"));
  }
  if (hlsHandle > 0) Q_EMIT sig_HlsSetSpeed(hlsHandle, playSpeed);
}

void HouseKeepingWidgetZan::onFullScreenBtnClicked() { doFullScreen(true); }

void HouseKeepingWidgetZan::onNormalScreenBtnClicked() { doFullScreen(false); }

void HouseKeepingWidgetZan::sliderPressed() {
  qDebug("sliderPressed %d", slider->value());
  startBtn->show();
  stopBtn->hide();
  // Without the timer no new positions are asked for that would pull the handle away during the
  // drag.
  enablePlayTimer(false);
  if (hlsHandle > 0) {
    // soundOn is left as it is, so sliderReleased knows whether to bring the sound back.
    if (soundOn) Q_EMIT sig_HlsStopSound(hlsHandle);
    Q_EMIT sig_HlsPause(hlsHandle, true);
  }
}

void HouseKeepingWidgetZan::sliderReleased() {
  qDebug("sliderReleased %d", slider->value());
  const int v = slider->value();
  if (v < 0) return;
  // Playback may have ended before the drag; until this is cleared, drawVideo and the position
  // answers do nothing.
  playEnded = false;
  startBtn->hide();
  stopBtn->show();
  if (hlsHandle > 0) {
    Q_EMIT sig_HlsSeek(hlsHandle, v);
    // The press paused the stream: it runs on from the new position.
    Q_EMIT sig_HlsPause(hlsHandle, false);
    enablePlayTimer(true);
    if (soundOn) Q_EMIT sig_HlsPlaySound(hlsHandle);
    if (playSpeed != PlaybackSpeed_NORMAL) Q_EMIT sig_HlsSetSpeed(hlsHandle, playSpeed);
  } else {
    // The stream was closed, for instance at its end, so the record is opened again at the chosen
    // place: 12000 starts 12 seconds in. The timer can start already, as drawVideo waits for a
    // handle.
    startHlsOpen(currentRecord.url, v);
    enablePlayTimer(true);
  }
}

void HouseKeepingWidgetZan::showMsgInfoClr() {
  msgLabel->clear();
  msgLabel->hide();
}

void HouseKeepingWidgetZan::showMsgInfo(const QString& text) { showPlayError(text); }

void HouseKeepingWidgetZan::showVideoFrameBuffering() {
  // The overlay goes away again at the next EVENT_RESOLUTION_CHANGE, or when the stream is given
  // up.
  if (hlsHandle > 0 && !overlay->isVisible()) overlay->showMotion();
}
