/*
 * Plays sound by letting the audio output pull from a byte queue. output() appends blocks and
 * waits on room_ while the queue is over its limit; readData() waits on data_ until it can fill
 * the whole request. The output starts suspended, is resumed when a block is appended and is
 * suspended again on an underrun. The flag aborted_, set by abort() and stop() and cleared by
 * start(), ends both waits.
 */
#include "camera/unused/AudioDevice.h"

#include <QAudioDeviceInfo>
#include <QAudioOutput>
#include <QDebug>

#include <cstring>

#include "camera/MediaTunables.h"
#include "core/Logger.h"

using namespace mediatunables;

AudioDevice::AudioDevice(int sampleRate, QObject* parent) : QIODevice(parent) {
  Logger4Life trace("AudioDevice");
  QAudioFormat format;
  format.setSampleRate(sampleRate);
  format.setChannelCount(1);
  format.setSampleSize(16);
  format.setCodec("audio/pcm");
  format.setByteOrder(QAudioFormat::LittleEndian);
  format.setSampleType(QAudioFormat::SignedInt);
  const QAudioDeviceInfo device = QAudioDeviceInfo::defaultOutputDevice();
  if (!device.isFormatSupported(format)) {
    qWarning() << "default format not supported try to use nearest";
    format = device.nearestFormat(format);
  }
  output_ = new QAudioOutput(device, format, this);
  connect(output_, &QAudioOutput::stateChanged, this, &AudioDevice::handleStateChanged);
}

AudioDevice::~AudioDevice() {
  Logger4Life trace("~AudioDevice");
  delete output_;
}

bool AudioDevice::start() {
  Logger4Life trace("start");
  if (output_->state() != QAudio::StoppedState) {
    qWarning() << "alread started";
    return false;
  }
  if (!open(QIODevice::ReadOnly)) {
    qWarning() << "failed to open Audio device";
    return false;
  }
  {
    QMutexLocker locker(&lock_);
    aborted_ = false;
    queued_ = 0;
    blocks_.clear();
  }
  output_->start(this);
  // Nothing is queued yet, so playing is put off until output() appends a block and resumes.
  output_->suspend();
  room_.wakeOne();
  return true;
}

void AudioDevice::output(const QByteArray& pcm) {
  if (!output_ || output_->state() == QAudio::StoppedState) {
    return;
  }
  QMutexLocker locker(&lock_);
  if (aborted_) {
    return;
  }
  // Tested before the append, so one block may take the queue past the limit. The wait relies on
  // readData() running on another thread; a block whose wait ends in an abort is dropped.
  while (queued_ > kAudioDeviceMaxQueued) {
    qInfo() << "frame buffer is full, and wait";
    room_.wait(&lock_);
    if (aborted_) {
      return;
    }
  }
  blocks_.append(pcm);
  queued_ += pcm.size();
  if (queued_ > kAudioDeviceWakeReader) {
    data_.wakeAll();
  }
  if (output_->state() == QAudio::SuspendedState) {
    qInfo() << "resuming...";
    output_->resume();
  }
}

qint64 AudioDevice::readData(char* data, qint64 maxlen) {
  qDebug("to read:%lld", static_cast<long long>(maxlen));
  {
    QMutexLocker locker(&lock_);
    if (aborted_) {
      qWarning() << "stopped and read data again";
      return -1;
    }
  }
  if (maxlen < 1) {
    return 0;
  }
  memset(data, 0, static_cast<size_t>(maxlen));
  QMutexLocker locker(&lock_);
  if (aborted_) {
    return -1;
  }
  bool logged = false;
  // Blocks rather than return a short read, and tests again after each wake because the bytes
  // queued so far may still be too few.
  while (queued_ < maxlen) {
    if (!logged) {
      qInfo("frame buffer is not enough %lld now, needed %lld", static_cast<long long>(queued_),
            static_cast<long long>(maxlen));
      logged = true;
    }
    data_.wait(&lock_);
    if (aborted_) {
      return -1;
    }
  }
  qint64 copied = 0;
  while (copied < maxlen && !blocks_.isEmpty()) {
    qDebug("buffer_g711_ size:%d", blocks_.size());
    QByteArray& block = blocks_.first();
    const qint64 want = maxlen - copied;
    // With maxlen 1000 and two blocks of 640 bytes, the first is copied whole and 360 bytes come
    // from the second; its last 280 stay at the front, and queued_ goes from 1280 to 280.
    if (block.size() > want) {
      memcpy(data + copied, block.constData(), static_cast<size_t>(want));
      block.remove(0, static_cast<int>(want));
      copied += want;
    } else {
      memcpy(data + copied, block.constData(), static_cast<size_t>(block.size()));
      copied += block.size();
      blocks_.removeFirst();
    }
  }
  queued_ -= copied;
  if (queued_ < kAudioDeviceMaxQueued) {
    room_.wakeAll();
  }
  return copied;
}

qint64 AudioDevice::writeData(const char*, qint64) { return 0; }

qint64 AudioDevice::bytesAvailable() const {
  QMutexLocker locker(&lock_);
  // Bytes QIODevice has already read into its own buffer; they have left queued_, so the sum
  // counts them once.
  const qint64 base = QIODevice::bytesAvailable();
  qDebug("total:%lld, base-available:%lld", static_cast<long long>(queued_), static_cast<long long>(base));
  return queued_ + base;
}

bool AudioDevice::isSequential() const {
  qDebug("AudioDevice:isSequential:%s", QIODevice::isSequential() ? "true" : "false");
  return true;
}

// Frees both waiting sides but leaves the output and the device open; stop() also closes them.
void AudioDevice::abort() {
  Logger4Life trace("abort");
  QMutexLocker locker(&lock_);
  aborted_ = true;
  room_.wakeAll();
  data_.wakeAll();
}

void AudioDevice::stop() {
  Logger4Life trace("stop");
  {
    QMutexLocker locker(&lock_);
    // Must come before output_->stop(), so that a readData() waiting for samples is told to give
    // up. The lock is let go first, since a woken thread needs it to return.
    aborted_ = true;
    room_.wakeAll();
    data_.wakeAll();
  }
  output_->stop();
  close();
}

void AudioDevice::clear() {
  QMutexLocker locker(&lock_);
  blocks_.clear();
  queued_ = 0;
}

void AudioDevice::handleStateChanged(QAudio::State state) {
  switch (state) {
    case QAudio::ActiveState:
      qDebug() << "Audio Player ActiveState";
      break;
    case QAudio::SuspendedState:
      qDebug() << "Audio Player SuspendedState";
      break;
    case QAudio::StoppedState:
      qDebug() << "Audio Player StoppedState";
      break;
    case QAudio::IdleState:
      qDebug() << "Audio Player IdleState";
      break;
    default:
      break;
  }
  if (output_->error() != QAudio::NoError) {
    qDebug("audio player error:%d", static_cast<int>(output_->error()));
    if (state == QAudio::IdleState && output_->error() == QAudio::UnderrunError) {
      output_->suspend();
    }
  }
}
