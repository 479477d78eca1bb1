/*
 * Moves encoded frames from producers to an audio device: pushFrame() queues them and blocks while
 * the queue is full, and run() pops each one, decodes it unless it is already PCM, passes the
 * samples to the device and deletes the frame. One mutex guards the queue and the stop flag; room_
 * wakes producers and data_ wakes the consumer.
 */
#include "camera/unused/PlayAudioThread.h"

#include <QDebug>

#include "camera/unused/AudioDevice.h"
#include "camera/unused/AudioFrame.h"
#include "camera/MediaTunables.h"
#include "core/unused/G711Codec.h"

namespace {
// Codec code of frames that already carry PCM.
constexpr uint16_t kCodecPcm = 136;
}  // namespace

PlayAudioThread::PlayAudioThread(int sampleRate) : device_(new AudioDevice(sampleRate, nullptr)) {}

PlayAudioThread::~PlayAudioThread() {
  // Frames still queued and the device belong to this thread object.
  qDeleteAll(frames_);
  frames_.clear();
  delete device_;
}

void PlayAudioThread::pushFrame(AudioFrame* frame) {
  QMutexLocker locker(&lock_);
  if (!stopped_) {
    while (frames_.size() >= mediatunables::kAudioThreadMaxFrames && !stopped_) {
      qDebug() << "audio frame buffer is full, and wait";
      room_.wait(&lock_);
    }
  }
  frames_.append(frame);
  data_.wakeAll();
}

AudioFrame* PlayAudioThread::popFrame() {
  QMutexLocker locker(&lock_);
  if (!stopped_) {
    while (frames_.isEmpty() && !stopped_) {
      data_.wait(&lock_);
    }
  }
  // After stop() the frames still queued are handed out first; null comes only once the list is
  // empty.
  AudioFrame* frame = frames_.isEmpty() ? nullptr : frames_.takeFirst();
  room_.wakeAll();
  return frame;
}

QByteArray PlayAudioThread::decodeG711(const QByteArray& alaw) {
  QByteArray copy = alaw;
  return G711Codec::alaw2PCM(copy);
}

void PlayAudioThread::stop() {
  QMutexLocker locker(&lock_);
  stopped_ = true;
  data_.wakeAll();
  room_.wakeAll();
}

void PlayAudioThread::run() {
  device_->start();
  // The interruption flag is read only between frames; a thread waiting in popFrame() on an empty
  // queue needs stop() to wake it.
  while (!isInterruptionRequested()) {
    AudioFrame* frame = popFrame();
    if (!frame) {
      qDebug() << "canceled!";
      break;
    }
    const QByteArray pcm = frame->info().codec_id == kCodecPcm ? frame->data() : decodeG711(frame->data());
    device_->output(pcm);
    qDebug("pcm_data %d", pcm.size());
    delete frame;
  }
  device_->stop();
  device_->abort();
}
