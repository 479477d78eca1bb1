/*
 * Hands pictures from writers to a reader through a mutex-guarded list: a writer blocks while the
 * list is full, a read takes the oldest entry and wakes writers, and stop() ends their waiting for
 * good.
 */
#include "camera/unused/HlsBuffer.h"

#include <QDebug>

#include "camera/MediaTunables.h"

HlsBuffer::~HlsBuffer() { qDeleteAll(pictures_); }

void HlsBuffer::writeFramePicture(const QPixmap& picture, long time) {
  QMutexLocker locker(&lock_);
  while (!stopped_ && pictures_.size() >= mediatunables::kHlsBufferMaxPictures) {
    qInfo() << "writeFramePicture kMaxFrameCount";
    room_.wait(&lock_);
  }
  pictures_.append(new Entry{picture, time});
}

QPixmap HlsBuffer::readFramePicture(long& time) {
  QMutexLocker locker(&lock_);
  // An empty queue returns a null pixmap at once and leaves time unchanged.
  if (pictures_.isEmpty()) {
    return QPixmap();
  }
  Entry* entry = pictures_.takeFirst();
  time = entry->time;
  QPixmap picture = entry->picture;
  delete entry;
  room_.wakeAll();
  return picture;
}

void HlsBuffer::stop() {
  QMutexLocker locker(&lock_);
  stopped_ = true;
  room_.wakeAll();
}
