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
    return true;
  }
  const int period = sink_->periodSize();
  if (sink_->bytesFree() < length) {
    return false;
  }
  if (length == 0) {
    return true;
  }
  // An output that reports no period takes the frame in one write; a write
  // that takes nothing ends the frame instead of spinning.
  const int piece = period > 0 ? period : length;
  int written = 0;
  while (written < length) {
    const qint64 n = sink_->write(data + written, qMin(piece, length - written));
    if (n <= 0) {
      break;
    }
    written += static_cast<int>(n);
  }
  return true;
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
  started_ = true;
  return true;
}

bool AudioPlay::Stop() {
  if (!started_) {
    return false;
  }
  started_ = false;
  sink_->stop();
  return true;
}

void AudioPlay::handleStateChanged(QAudio::State state) {
  qDebug() << "AudioPlay state" << state;
}
