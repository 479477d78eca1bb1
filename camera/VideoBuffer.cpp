/*
 * Passes frames from a writer to a reader through a bounded queue that drops its oldest entry when
 * full, so a slow reader loses old frames and does not hold the writer up. Beside it, a row of
 * time slots counts received bytes, newest slot last, and yields an average speed. One mutex
 * covers both.
 */
#include "camera/VideoBuffer.h"

#include <QDebug>

#include <algorithm>

#include "core/Logger.h"

using namespace mediatunables;

VideoBuffer::VideoBuffer(QObject* parent, Clock clock)
    : QObject(parent), clock_(std::move(clock)), last_shift_(clock_()) {}

VideoBuffer::~VideoBuffer() { qDeleteAll(frames_); }

void VideoBuffer::writeFrame(const FrameInfo& frame) {
  QMutexLocker locker(&lock_);
  if (frames_.size() >= kVideoBufferMaxFrames) {
    qDebug() << "frame buffer is full, and wait";
    delete frames_.takeFirst();
  }
  frames_.append(new FrameInfo(frame));
}

int VideoBuffer::readFrame(FrameInfo& frame) {
  QMutexLocker locker(&lock_);
  if (frames_.isEmpty()) {
    return 1;
  }
  FrameInfo* oldest = frames_.takeFirst();
  frame = *oldest;
  delete oldest;
  room_.wakeAll();
  return 0;
}

void VideoBuffer::writeFramePicture(const QPixmap&, const FrameInfo&) {}

QPixmap VideoBuffer::readFramePicture(FrameInfo&) { return QPixmap(); }

void VideoBuffer::setVisible(bool visible) {
  QMutexLocker locker(&lock_);
  visible_ = visible;
}

bool VideoBuffer::isVisible() {
  QMutexLocker locker(&lock_);
  return visible_;
}

void VideoBuffer::updateNetSpeed(int bytes) {
  QMutexLocker locker(&lock_);
  const QTime now = clock_();
  const int elapsed = last_shift_.msecsTo(now);
  if (elapsed < -(kNetSpeedSlotMs - 1)) {
    return;
  }
  if (elapsed > kNetSpeedSlotMs - 1) {
    last_shift_ = now;
  }
  // Whole slots passed since the last shift: 2.5 slots give 2, so the two oldest counts fall out
  // and two zeros come in at the end. A gap longer than the row clears it.
  const int shift = std::min(std::max(elapsed / kNetSpeedSlotMs, 0), kNetSpeedSlots);
  if (shift > 0) {
    std::copy(received_ + shift, received_ + kNetSpeedSlots, received_);
    std::fill(received_ + kNetSpeedSlots - shift, received_ + kNetSpeedSlots, 0);
  }
  received_[kNetSpeedSlots - 1] += bytes;
}

int VideoBuffer::getNetSpeed() {
  // Adds nothing, but shifts out old slots when no data arrives; called before locking because
  // lock_ is not recursive.
  updateNetSpeed(0);
  QMutexLocker locker(&lock_);
  long long sum = 0;
  for (int v : received_) sum += v;
  return static_cast<int>(sum / 5);
}

void VideoBuffer::stop() {
  Logger4Life trace("stop");
  QMutexLocker locker(&lock_);
  stopped_ = true;
  room_.wakeAll();
}
