#include "camera/AudioPlay.h"

#include <QDebug>

#include "camera/QtAudioSink.h"

AudioPlay::AudioPlay()
    : sink_(std::make_unique<QtAudioSink>([this](QAudio::State s) { handleStateChanged(s); })) {}

AudioPlay::AudioPlay(std::unique_ptr<AudioSink> sink) : sink_(std::move(sink)) {}

AudioPlay::~AudioPlay() {
  Stop();
  sink_.reset();
}

bool AudioPlay::SendAudioFrame(long handle, char* data, int length, _AudioFormatInfo* format) {
  if (handle != handle_) {
    Stop();
    Start(format);
    handle_ = handle;
  }
  if (!sink_->hasOutput()) {
    return true;
  }
  const QAudio::State state = sink_->state();
  if (state == QAudio::StoppedState || state == QAudio::SuspendedState) {
    tail_.clear();
    return true;
  }
  // The rest of an earlier frame goes first; until it is all in, a new
  // frame is refused with nothing of it written.
  if (!tail_.isEmpty()) {
    const int n = writeFitting(tail_.constData(), tail_.size());
    tail_.remove(0, n);
    if (!tail_.isEmpty()) return false;
  }
  if (length <= 0) {
    return true;
  }
  // An output starts playing only once its buffer is (nearly) full: a frame
  // larger than the room left would never fit, and the output would wait
  // for it forever in silence. The part that fits is written now and the
  // rest kept for the next call.
  const int n = writeFitting(data, length);
  if (n == 0) return false;
  if (n < length) tail_ = QByteArray(data + n, length - n);
  return true;
}

int AudioPlay::writeFitting(const char* data, int length) {
  int room = sink_->bytesFree();
  if (room < length) room -= room % frame_bytes_;  // whole sample frames only
  const int take = qMin(length, qMax(room, 0));
  // An output that reports no period takes the piece in one write; a write
  // that takes nothing ends the piece instead of spinning.
  const int period = sink_->periodSize();
  const int piece = period > 0 ? period : qMax(take, 1);
  int written = 0;
  while (written < take) {
    const qint64 n = sink_->write(data + written, qMin(piece, take - written));
    if (n <= 0) {
      // Taken as written: what the output refused is dropped, not retried.
      return take;
    }
    written += static_cast<int>(n);
  }
  return written;
}

bool AudioPlay::Start(_AudioFormatInfo* format) {
  qDebug() << "AudioPlay::Start";
  QAudioFormat f;
  f.setSampleRate(format->sampleRate);
  f.setChannelCount(format->channels);
  f.setSampleSize(format->sampleSize);
  f.setCodec("audio/pcm");
  f.setByteOrder(QAudioFormat::LittleEndian);
  f.setSampleType(QAudioFormat::SignedInt);
  if (!sink_->start(f)) {
    return false;
  }
  frame_bytes_ = qMax(1, format->channels * format->sampleSize / 8);
  tail_.clear();
  started_ = true;
  return true;
}

bool AudioPlay::Stop() {
  if (!started_) {
    return false;
  }
  started_ = false;
  tail_.clear();
  sink_->stop();
  return true;
}

void AudioPlay::handleStateChanged(QAudio::State state) {
  qDebug() << "AudioPlay state" << state;
}
