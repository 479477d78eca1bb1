/*
 * Takes segments pushed into a list and hands the first one to the media player. onPlayStart()
 * polls on its calling thread until the list has an entry, tries again while the player is busy,
 * reports the duration through signals, and on leaving drops the remaining segments and stops the
 * player. The sound slots keep a flag that playVideo() turns into a volume.
 */
#include "camera/unused/XVideoWorker.h"

#include <QDebug>
#include <QThread>
#include <QWidget>

#include "camera/MediaTunables.h"
#include "camera/VlcPlayer.h"

XVideoWorker::XVideoWorker(QObject* parent) : QObject(parent), player_(new VlcPlayer(nullptr)) {
  qDebug() << "XVideoWorker";
}

XVideoWorker::~XVideoWorker() {
  qDebug() << "~XVideoWorker";
  player_->release();
  delete player_;
}

void XVideoWorker::onInit(QWidget* video) { video_ = video; }

void XVideoWorker::onPlayListPush(playFile segment) { play_list_.append(segment); }

void XVideoWorker::onSetPlaySpeed(int speed) { play_speed_ = speed; }

void XVideoWorker::onSoundStart() {
  sound_on_ = true;
  // With nothing playing only the flag changes; playVideo() applies it right after it starts the
  // next segment.
  if (player_->isPlaying()) player_->setVolume(100);
}

void XVideoWorker::onSoundStop() {
  sound_on_ = false;
  if (player_->isPlaying()) player_->setVolume(0);
}

void XVideoWorker::onPlayStop() {
  running_ = false;
  player_->stop();
}

int XVideoWorker::playVideo(const char* path, double) {
  if (!player_) {
    return -1;
  }
  if (player_->isPlaying()) {
    return 1;
  }
  void* view = video_ ? reinterpret_cast<void*>(video_->winId()) : nullptr;
  player_->play(QString::fromLocal8Bit(path), view);
  player_->setVolume(sound_on_ ? 100 : 0);
  return 0;
}

void XVideoWorker::onPlayStart() {
  running_ = true;
  while (running_) {
    if (play_list_.isEmpty()) {
      QThread::msleep(mediatunables::kPlayListIdleMs);
      continue;
    }
    qInfo("!stop count %d", play_list_.size());
    const playFile segment = play_list_.first();
    // This named copy keeps the encoded bytes alive for the raw pointers used below.
    const QByteArray path = segment.path.toLocal8Bit();
    const int result = playVideo(path.constData(), segment.duration);
    qDebug("playvideo %s rtn %d", path.constData(), result);
    // A busy player leaves the segment at the head of the list, so the same one is offered again
    // after the pause.
    if (result == 1) {
      QThread::msleep(mediatunables::kPlayListIdleMs);
      continue;
    }
    // A duration of 0.1 or less leaves the total alone and emits nothing: 0.05 is skipped, while
    // 4.0 added to a total of 0 emits 4.0.
    if (segment.duration > 0.1) {
      total_ += segment.duration;
      Q_EMIT sig_Slider(total_);
    }
    if (segment.last) {
      Q_EMIT sig_LastComplete();
    }
    play_list_.removeFirst();
    // The loop ends once a segment has been handed to the player.
    break;
  }
  if (!play_list_.isEmpty()) {
    qInfo("stop clear %d", play_list_.size());
    play_list_.clear();
  }
  player_->stop();
  total_ = 0;
}
