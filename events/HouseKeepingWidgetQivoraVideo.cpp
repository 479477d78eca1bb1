// The vendor-cloud event dialog's video: segment rows, the segment cache and
// its load, the play queue on the player, the slider with seeking, sound and
// saving the event's video.
#include <QApplication>
#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QtConcurrent>

#include "QIVWidgets/Controls.h"
#include "QIVWidgets/LoadingDialog.h"
#include "QIVWidgets/PhotoSnapshot.h"
#include "camera/VlcPlayer.h"
#include "cloud/QIViotApi.h"
#include "core/ClientConfig.h"
#include "events/HouseKeepingWidgetQivora.h"
#include "events/QivoraEventTunables.h"

namespace {

const char kLoadProperty[] = "qivEventLoad";

QPushButton* controlButton(QWidget* parent, const char* name, const QString& tip) {
  auto* b = new QPushButton(parent);
  b->setObjectName(QLatin1String(name));
  b->setToolTip(tip);
  b->setFixedSize(40, 40);
  b->setFlat(true);
  b->setStyleSheet(QStringLiteral("background:transparent;"));
  return b;
}

// A time this close below a jump's target counts as the jump done.
constexpr int kSeekSlackMs = 250;

// libvlc states in which the player still works on its file.
bool busyState(int state) { return state >= 0 && state <= 4; }

}  // namespace

void HouseKeepingWidgetQivora::initPlayingSubCtrls() {
  qRegisterMetaType<playFile>("playFile");
  top_bar_ = new QWidget(video_pane_);
  top_bar_->setObjectName(QStringLiteral("playing_house_keeping_top_button_widget_"));
  top_bar_->setFixedHeight(40);
  // Clear over the pane, not a translucent window: next to the player's
  // native window the bars are native too, and X draws no translucent child.
  top_bar_->setStyleSheet(QStringLiteral("background:transparent;"));
  auto* top = new QHBoxLayout(top_bar_);
  top->setContentsMargins(0, 0, 5, 0);
  download_btn_ = new QPushButton(top_bar_);
  download_btn_->setObjectName(QStringLiteral("hk_playing_download_btn_"));
  download_btn_->setFixedSize(30, 30);
  download_btn_->setToolTip(tr("DownLoad"));
  top->addStretch();
  top->addWidget(download_btn_);
  video_grid_->addWidget(top_bar_, 0, 0);

  bottom_bar_ = new QWidget(video_pane_);
  bottom_bar_->setObjectName(QStringLiteral("playing_house_keeping_bottom_button_widget_"));
  bottom_bar_->setFixedHeight(40);
  bottom_bar_->setStyleSheet(QStringLiteral("background:transparent;"));
  auto* bottom = new QGridLayout(bottom_bar_);
  bottom->setContentsMargins(0, 0, 0, 0);
  bottom->setSpacing(0);
  play_btn_ = controlButton(bottom_bar_, "hk_playing_start_play_btn_", tr("Start Play"));
  stop_btn_ = controlButton(bottom_bar_, "hk_playing_stop_play_btn_", tr("Stop Play"));
  pos_label_ = new QLabel(QStringLiteral("00:00:00"), bottom_bar_);
  pos_label_->setObjectName(QStringLiteral("hk_playing_lbl_time_pos_"));
  pos_label_->setFixedSize(80, 40);
  slider_ = new XSlider(bottom_bar_);
  slider_->setObjectName(QStringLiteral("hk_playing_slider_"));
  slider_->setOrientation(Qt::Horizontal);
  slider_->setFixedHeight(40);
  slider_->setStyleSheet(QStringLiteral("QSlider{border:none;background-color:transparent;}"));
  total_label_ = new QLabel(QStringLiteral("00:00:00"), bottom_bar_);
  total_label_->setObjectName(QStringLiteral("hk_playing_lbl_time_total_"));
  total_label_->setFixedSize(80, 40);
  sound_btn_ = controlButton(bottom_bar_, "hk_playing_sound_btn_", tr("AudioOn"));
  mute_btn_ = controlButton(bottom_bar_, "hk_playing_mute_btn_", tr("AudioOff"));
  full_btn_ = controlButton(bottom_bar_, "hk_playing_full_screen_btn_", tr("FullScreen"));
  normal_btn_ = controlButton(bottom_bar_, "hk_playing_normal_screen_btn_", tr("ExitFullScreen"));
  bottom->addWidget(play_btn_, 0, 0);
  bottom->addWidget(stop_btn_, 0, 0);
  bottom->addWidget(pos_label_, 0, 1);
  bottom->addWidget(slider_, 0, 2);
  bottom->addWidget(total_label_, 0, 3);
  bottom->addWidget(sound_btn_, 0, 4);
  bottom->addWidget(mute_btn_, 0, 4);
  bottom->addWidget(full_btn_, 0, 5);
  bottom->addWidget(normal_btn_, 0, 5);
  video_grid_->addWidget(bottom_bar_, 2, 0);

  speed_btn_ = controlButton(video_pane_, "hk_playing_speed_btn_", tr("1X"));
  speed_btn_->setText(tr("1X"));
  speed_btn_->hide();

  connect(play_btn_, &QPushButton::clicked, this, &HouseKeepingWidgetQivora::onPlayBtnClicked);
  connect(stop_btn_, &QPushButton::clicked, this, &HouseKeepingWidgetQivora::onStopBtnClicked);
  connect(sound_btn_, &QPushButton::clicked, this, &HouseKeepingWidgetQivora::onSoundBtnClicked);
  connect(mute_btn_, &QPushButton::clicked, this, &HouseKeepingWidgetQivora::onMuteBtnClicked);
  connect(speed_btn_, &QPushButton::clicked, this, &HouseKeepingWidgetQivora::onPlayingSpeedBtnClicked);
  connect(full_btn_, &QPushButton::clicked, this, &HouseKeepingWidgetQivora::onFullScreenBtnClicked);
  connect(normal_btn_, &QPushButton::clicked, this, &HouseKeepingWidgetQivora::onNormalScreenBtnClicked);
  connect(download_btn_, &QPushButton::clicked, this, &HouseKeepingWidgetQivora::onDownLoadBtnClicked);
  connect(slider_, &QSlider::valueChanged, this, &HouseKeepingWidgetQivora::onSliderValueChanged);
  connect(slider_, &QSlider::rangeChanged, this, &HouseKeepingWidgetQivora::onSliderRangeChanged);
  connect(slider_, &QSlider::sliderPressed, this, &HouseKeepingWidgetQivora::sliderPressed);
  connect(slider_, &QSlider::sliderMoved, this, &HouseKeepingWidgetQivora::sliderMoved);
  connect(slider_, &QSlider::sliderReleased, this, &HouseKeepingWidgetQivora::sliderReleased);
}

void HouseKeepingWidgetQivora::setPlayButtonVisible(bool visible) {
  for (QWidget* w : std::initializer_list<QWidget*>{top_bar_, bottom_bar_, download_btn_, play_btn_, stop_btn_,
                                                    pos_label_, slider_, total_label_, sound_btn_, mute_btn_,
                                                    full_btn_, normal_btn_}) {
    w->setVisible(visible);
  }
}

void HouseKeepingWidgetQivora::initPlayer() {
  QPointer<HouseKeepingWidgetQivora> guard(this);
  QThread* gui = thread();
  QtConcurrent::run([guard, gui] {
    qInfo("player start");
    auto* player = new VlcPlayer(nullptr);
    player->moveToThread(gui);
    QMetaObject::invokeMethod(
        qApp,
        [guard, player] {
          if (guard) {
            guard->adoptPlayer(player);
          } else {
            delete player;
          }
        },
        Qt::QueuedConnection);
    qInfo("player complete");
  });
}

void HouseKeepingWidgetQivora::adoptPlayer(VlcPlayer* player) {
  if (player_) {
    delete player;
    return;
  }
  player_ = player;
  // The player reports from libvlc's thread. Each report carries the number
  // of the file it came from, so that one queued before a stop or another
  // file is not taken for news of the file playing now.
  connect(
      player_, &VlcPlayer::playerTotalTime, this,
      [this](int ms) {
        const int file = playerFile_.load();
        QMetaObject::invokeMethod(
            this, [this, file, ms] { if (file == playerFile_.load()) slot_playerTotalTime(ms); }, Qt::QueuedConnection);
      },
      Qt::DirectConnection);
  connect(
      player_, &VlcPlayer::playerTimeChanged, this,
      [this](int ms) {
        const int file = playerFile_.load();
        QMetaObject::invokeMethod(
            this, [this, file, ms] { if (file == playerFile_.load()) slot_playerTimeChanged(ms); },
            Qt::QueuedConnection);
      },
      Qt::DirectConnection);
  // Each picture shown is drawn here; a picture of a file stopped meanwhile
  // is dropped.
  connect(
      player_, &VlcPlayer::videoCallBack, this,
      [this](QImage picture) {
        bool queue = false;
        {
          std::lock_guard<std::mutex> lock(frameMutex_);
          frame_ = std::move(picture);
          frameFile_ = playerFile_.load();
          queue = !frameQueued_;
          frameQueued_ = true;
        }
        if (queue) QMetaObject::invokeMethod(this, [this] { drawNewestFrame(); }, Qt::QueuedConnection);
      },
      Qt::DirectConnection);
  connect(
      player_, &VlcPlayer::playerEnded, this,
      [this] {
        const int file = playerFile_.load();
        QMetaObject::invokeMethod(
            this, [this, file] { if (file == playerFile_.load()) slot_playerEnded(); }, Qt::QueuedConnection);
      },
      Qt::DirectConnection);
}

void HouseKeepingWidgetQivora::drawNewestFrame() {
  QImage picture;
  int file = 0;
  {
    std::lock_guard<std::mutex> lock(frameMutex_);
    picture.swap(frame_);
    file = frameFile_;
    frameQueued_ = false;
  }
  if (file == playerFile_.load() && !picture.isNull()) slotGetOneFrame(picture);
}

void HouseKeepingWidgetQivora::stopPlayer() {
  if (!player_) return;
  player_->stop();  // no report of the old file comes after this
  ++playerFile_;
}

void HouseKeepingWidgetQivora::playSegment(const QString& path) {
  ensurePlayer();
  stopPlayer();
  // The pane draws the file's pictures itself: a video output of the
  // player's own would open GL displays for each file (one for each hardware
  // decoder it tries), whose graphics libraries keep memory after the file.
  player_->playFrames(path);
}

// A segment can be ready before the pool task made the player.
void HouseKeepingWidgetQivora::ensurePlayer() {
  if (!player_) adoptPlayer(new VlcPlayer(nullptr));
}

void HouseKeepingWidgetQivora::applyVolume() {
  if (player_) player_->setVolume(soundOn ? 100 : 0);
}

void HouseKeepingWidgetQivora::onGetEventVideoData(int ret, QList<StorageVideoSession> singlesessions) {
  QObject* from = sender();
  if (from) from->deleteLater();
  // Replies can overtake each other: the rows of an event selected earlier
  // must not become those of the one selected now.
  if (closing || (from && from->property(kAskedSessionProperty).toString() != currentVideoEvent_.sessionId)) return;
  segmentRows_ = singlesessions;
  videoFailed = false;
  if (ret != 0 || singlesessions.isEmpty()) {
    qInfo("Get Video ret %d count %d", ret, static_cast<int>(singlesessions.size()));
    onLoadEventFailed(ret);
    return;
  }
  int total = 0;
  for (const StorageVideoSession& row : singlesessions) total += row.duration;
  qInfo("setMaximum %d", total);
  slider_->setValue(0);
  slider_->setMaximum(total);
  GetEventVideoData(false, segmentRows_);
}

void HouseKeepingWidgetQivora::forgetVideoLoads() {
  // No event's video is wanted, and no load made so far is current: the
  // rows still on their way are dropped, and a load (playing or saving)
  // asks for no further segment and plays or saves none it still gets. The
  // rows that came are dropped too: nothing plays or saves them any more.
  currentVideoEvent_ = StorageSession();
  segmentRows_.clear();
  playLoad_ = ++loadSerial_;
}

bool HouseKeepingWidgetQivora::loadIsCurrent(int serial) const {
  if (serial == downloadLoad_) return playLoad_ < serial;
  return serial == playLoad_;
}

void HouseKeepingWidgetQivora::GetEventVideoData(bool, QList<StorageVideoSession> rows) {
  const int serial = ++loadSerial_;
  const bool saving = serial == downloadLoad_;
  if (!saving) playLoad_ = serial;
  const QString sessionId = currentVideoEvent_.sessionId;
  const QString folder = QivoraEventMedia::eventFolder(selectedDate_, sessionId);
  if (folder.isEmpty()) {
    qWarning("no cache folder for the event video");
    videoFailed = true;
    if (saving) downloading = false;
    onLoadEventFailed(QivoraEventMedia::kCacheUnavailable);
    return;
  }
  videoFolder_ = folder;
  const QString list = QivoraEventMedia::concatListFile(folder, sessionId);
  concatList_ = list;
  QFile::remove(list);

  QPointer<HouseKeepingWidgetQivora> self(this);
  auto* api = new QIViotApi(this);
  api->setProperty(kLoadProperty, serial);
  connect(api, &QIViotApi::eventVideoDecodeReady, this, &HouseKeepingWidgetQivora::onGetVideoData);
  for (int i = 0; i < rows.size(); ++i) {
    if (closing || currentVideoEvent_.sessionId != sessionId || videoFailed || !loadIsCurrent(serial)) {
      break;
    }
    const QString segment = QivoraEventMedia::segmentFile(folder, i);
    if (!QivoraEventMedia::appendConcatLine(list, segment)) qWarning("cannot write the segment list");
    // A save takes every segment; playing from a seek skips those before it.
    if (!saving && seekActive && i < seekIndex) continue;
    const QFileInfo cached(segment);
    if (cached.isFile() && cached.size() > 0) {
      Q_EMIT api->eventVideoDecodeReady(0, sessionId, QStringLiteral("videoKey"), i);
    } else {
      const QJsonObject body{{"productKey", opt_.productKey},
                             {"bucket", rows[i].bucket},
                             {"path", rows[i].videoPath},
                             {"type", "meta"}};
      api->getEventVideoDecodeWithUrl(body, i, sessionId, rows[i].videoKey, folder);
    }
    if (!self) return;
  }
  api->deleteLater();
  // A save that was dropped (another event, a seek, closing or a failed
  // segment) leaves download mode.
  if (saving && downloading) {
    downloading = false;
    onLoadEventComplete();
  }
}

void HouseKeepingWidgetQivora::onGetVideoData(int ret_code, QString sessionId, QString, int count) {
  // The load releases its request object when it ends.
  const int serial = sender() ? sender()->property(kLoadProperty).toInt() : 0;
  if (closing || sessionId != currentVideoEvent_.sessionId || videoFailed) return;
  if (serial != 0 && !loadIsCurrent(serial)) return;
  const bool saving = serial != 0 && serial == downloadLoad_;
  if (ret_code != 0) {
    videoFailed = true;
    if (saving) downloading = false;
    onLoadEventFailed(ret_code);
    return;
  }
  if (saving && downloading) {
    if (loading_) {
      const int percent = static_cast<int>(static_cast<double>(count) / segmentRows_.size() * 100);
      loading_->setTipsText(tr("loading_dialog_tip") + QString::number(percent) + "%");
    }
    if (count != segmentRows_.size() - 1) return;
    downloadVideoDone();
    return;
  }
  if (saving) return;

  if (loading_) loading_->hide();
  if (count == 0 && !seekActive) {
    panePictureWanted_ = false;
    picture_label_->clear();
    top_bar_->raise();
    bottom_bar_->raise();
    setPlayButtonVisible(true);
    play_btn_->hide();
    stop_btn_->show();
    mute_btn_->setVisible(soundOn);
    sound_btn_->setVisible(!soundOn);
    full_btn_->show();
    normal_btn_->hide();
    speed_btn_->setText(tr("1X"));
    speed_btn_->setToolTip(tr("1X"));
    sound_btn_->setEnabled(true);
  }
  if (count < 0 || count >= segmentRows_.size()) return;
  playFile pf;
  pf.duration = segmentRows_[count].duration;
  pf.url = QivoraEventMedia::segmentFile(videoFolder_, count);
  pf.path = pf.url;
  pf.seekTime = seekActive && count == seekIndex ? seekOffset : 0;
  pf.last = count == segmentRows_.size() - 1;

  ensurePlayer();
  // Still on an earlier segment (opening, buffering, playing or paused):
  // this one waits its turn.
  if (player_->isOpen() && busyState(player_->getPlayState())) {
    playQueue_ << pf;
  } else {
    playSegment(pf.path);
    currentDuration = static_cast<int>(pf.duration);
    pendingSeekMs_ = 0;
    if (player_->isOpen()) {
      if (seekActive && count == seekIndex && seekOffset != 0) {
        player_->setPlayTime(seekOffset);
        pendingSeekMs_ = seekOffset;
      }
      applyVolume();
    }
  }
  delay(1);
}

void HouseKeepingWidgetQivora::downloadVideoDone() {
  QTimer::singleShot(QivoraEventTunables::kSaveTipHideMs, this, [this] {
    if (loading_) loading_->hide();
  });
  downloading = false;
  const QString target = ClientConfig::houseKeepingFileFullPath(opt_.name, QStringLiteral("mov"));
  QString error;
  const bool saved = QivoraEventMedia::saveVideo(segmentRows_.size(), QivoraEventMedia::segmentFile(videoFolder_, 0),
                                                 concatList_, target, &error);
  if (!saved) qWarning("saving the event video failed: %s", qUtf8Printable(error));
  downloadOk(saved);
}

void HouseKeepingWidgetQivora::downloadOk(bool saved) {
  QPixmap pixmap = QPixmap::fromImage(paneImage_);
  if (pixmap.isNull()) {
    qCritical("pixmap is null");
  } else {
    QPainter painter(&pixmap);
    painter.drawImage(QRect(pixmap.width() / 2 - 50, pixmap.height() / 2 - 50, 100, 100),
                      QImage(QStringLiteral(":/res/imgs/house_keeping_alarm.png")));
  }
  qCritical("pixmap is null-----%d", pixmap.width());
  auto* toast = new PhotoSnapshot(pixmap, QStringLiteral("%1").arg(saved ? tr("QLabelSavedTo") : tr("QLabelSavedToFail")),
                                  this, video_pane_);
  toast->show();
}

void HouseKeepingWidgetQivora::slot_playerTotalTime(int) {
  // libvlc takes a jump only once the file plays.
  if (pendingSeekMs_ > 0 && player_) player_->setPlayTime(pendingSeekMs_);
  applyVolume();
}

void HouseKeepingWidgetQivora::slot_playerTimeChanged(int t) {
  if (slider_->isSliderDown()) return;
  if (pendingSeekMs_ > 0) {
    // Times from before the jump took effect would show a wrong position.
    if (t + kSeekSlackMs < pendingSeekMs_) return;
    pendingSeekMs_ = 0;
  }
  slider_->setValue(t + playedTime + (seekActive ? seekBase : 0));
}

void HouseKeepingWidgetQivora::slot_playerEnded() {
  // An end queued before the player moved on to another file.
  if (!player_) return;
  playedTime += currentDuration;
  if (playQueue_.isEmpty()) {
    play_btn_->show();
    stop_btn_->hide();
    slider_->setValue(0);
    // The player draws nothing more after the last segment: its window
    // would go black wherever anything passed over it (the save toast's
    // flight) and stay so. The pane shows the event's picture instead, as
    // before the video started; Play starts the video from the beginning.
    stopPlayer();
    panePictureWanted_ = true;
    picture_label_->setPixmap(paneImage_.isNull() ? QPixmap() : QPixmap::fromImage(paneImage_));
    return;
  }
  const playFile pf = playQueue_.takeFirst();
  currentDuration = static_cast<int>(pf.duration);
  playSegment(pf.path);
  pendingSeekMs_ = static_cast<int>(pf.seekTime);
  applyVolume();
}

void HouseKeepingWidgetQivora::onSliderValueChanged(int value) { pos_label_->setText(ClientConfig::secToTime(value / 1000)); }

void HouseKeepingWidgetQivora::onSliderRangeChanged(int, int max) {
  total_label_->setText(ClientConfig::secToTime(max / 1000));
}

void HouseKeepingWidgetQivora::sliderPressed() {
  stopPlayer();
  clearPlayList();
}

void HouseKeepingWidgetQivora::sliderMoved(int) { clearPlayList(); }

void HouseKeepingWidgetQivora::sliderReleased() { playFromSlider(); }

void HouseKeepingWidgetQivora::playFromSlider() {
  clearPlayList();
  const int value = slider_->value();
  playedTime = 0;
  seekActive = true;
  play_btn_->hide();
  stop_btn_->show();
  const QivoraEventMedia::SeekPoint p = QivoraEventMedia::seekPoint(segmentRows_, value);
  seekIndex = p.index;
  seekOffset = p.offset;
  seekBase = p.base;
  GetEventVideoData(false, QList<StorageVideoSession>(segmentRows_));
}

void HouseKeepingWidgetQivora::onStopBtnClicked() {
  if (player_ && player_->isPlaying()) player_->pause();
  play_btn_->show();
  stop_btn_->hide();
}

void HouseKeepingWidgetQivora::onPlayBtnClicked() {
  play_btn_->hide();
  stop_btn_->show();
  if (player_ && player_->isPause()) {
    player_->play();
    applyVolume();
    return;
  }
  seekActive = true;
  stopPlayer();
  QThread::msleep(QivoraEventTunables::kSeekPauseMs);
  clearPlayList();
  playedTime = 0;
  playFromSlider();
}

void HouseKeepingWidgetQivora::onSoundBtnClicked() {
  sound_btn_->hide();
  mute_btn_->show();
  soundOn = true;
  if (player_) player_->setVolume(100);
}

void HouseKeepingWidgetQivora::onMuteBtnClicked() {
  sound_btn_->show();
  mute_btn_->hide();
  soundOn = false;
  if (player_) player_->setVolume(0);
}

void HouseKeepingWidgetQivora::onPlayingSpeedBtnClicked() {
  if (speed_btn_->text() == QLatin1String("1X")) {
    mute_btn_->click();
    sound_btn_->setEnabled(false);
    speed_btn_->setText(tr("2X"));
    speed_btn_->setToolTip(tr("2x"));
  } else {
    speed_btn_->setText(tr("1X"));
    speed_btn_->setToolTip(tr("1X"));
    sound_btn_->setEnabled(true);
  }
}

void HouseKeepingWidgetQivora::startPlay() {
  if (player_ && player_->isPause()) {
    player_->play();
    applyVolume();
  }
}

void HouseKeepingWidgetQivora::pausePlay() {
  if (player_ && player_->isPlaying()) player_->pause();
}

void HouseKeepingWidgetQivora::startSound() { onSoundBtnClicked(); }
void HouseKeepingWidgetQivora::stopSound() { onMuteBtnClicked(); }

void HouseKeepingWidgetQivora::stopPlay() { stopPlayer(); }

int HouseKeepingWidgetQivora::getPlayIndex(int pos, int& index, int& offset) {
  int total = 0;
  for (const StorageVideoSession& row : segmentRows_) total += row.duration;
  const QivoraEventMedia::SeekPoint p = QivoraEventMedia::seekPoint(segmentRows_, pos);
  index = p.index;
  offset = p.offset;
  return pos >= total ? -1 : 0;
}

void HouseKeepingWidgetQivora::addPlayList(const QString&, const playFile& pf) { playQueue_ << pf; }
void HouseKeepingWidgetQivora::clearPlayList() { playQueue_.clear(); }

void HouseKeepingWidgetQivora::delay(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
}

void HouseKeepingWidgetQivora::setButtonOriPos() {}

void HouseKeepingWidgetQivora::slotGetOneFrame(QImage img) {
  picture_label_->setPixmap(
      QPixmap::fromImage(img.scaled(picture_label_->size(), Qt::IgnoreAspectRatio, Qt::FastTransformation)));
}

void HouseKeepingWidgetQivora::slotGetYuvFrame(uint8_t*, int, int) {}

void HouseKeepingWidgetQivora::slotSlider(double) { slotLastComplete(); }

void HouseKeepingWidgetQivora::slotLastComplete() {
  stopPlayer();
  clearPlayList();
  play_btn_->show();
  stop_btn_->hide();
  slider_->setValue(0);
}
