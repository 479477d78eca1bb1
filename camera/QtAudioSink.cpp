/*
 * Plays PCM through a QAudioOutput that lives on a private sound thread. Public calls hand a
 * lambda to onSoundThread and block until it has run, so the lambdas may capture the caller's
 * locals by reference and calls from several threads run one after another. start() creates the
 * output and its write device; before it succeeds, the getters return defaults and write() returns
 * -1.
 */
#include "camera/QtAudioSink.h"

#include <QAudioDeviceInfo>
#include <QAudioOutput>
#include <QDebug>

#include "camera/AudioPlay.h"

QtAudioSink::QtAudioSink(std::function<void(QAudio::State)> onState) : on_state_(std::move(onState)) {
  thread_.setObjectName("audio-sink");
  context_ = new QObject;
  context_->moveToThread(&thread_);
  // The thread must run from here on: a blocking call posted to context_ would otherwise never
  // return.
  thread_.start();
}

QtAudioSink::~QtAudioSink() {
  onSoundThread([this] {
    if (output_) {
      // Disconnected before stop(), so on_state_ is not called during destruction.
      QObject::disconnect(output_, nullptr, context_, nullptr);
      output_->stop();
    }
    delete output_;
    output_ = nullptr;
    write_device_ = nullptr;
    delete generator_;
    generator_ = nullptr;
  });
  thread_.quit();
  thread_.wait();
  // Deleted only after wait(): with the thread ended, no event can still be running on context_.
  delete context_;
}

void QtAudioSink::onSoundThread(const std::function<void()>& fn) {
  // State callbacks run on the sound thread and may call the sink again; a blocking queued call to
  // the own thread would deadlock, so it runs directly.
  if (QThread::currentThread() == &thread_) {
    fn();
    return;
  }
  QMetaObject::invokeMethod(context_, fn, Qt::BlockingQueuedConnection);
}

bool QtAudioSink::start(const QAudioFormat& format) {
  bool ok = false;
  onSoundThread([&] {
    const QAudioDeviceInfo device = QAudioDeviceInfo::defaultOutputDevice();
    if (device.isNull() || !device.isFormatSupported(format)) {
      qDebug() << "default format not supported try to use nearest";
      qDebug() << device.nearestFormat(format);
      // An unsupported format returns false and leaves an earlier output in place.
      return;
    }
    auto* output = new QAudioOutput(device, format);
    if (output_) {
      QObject::disconnect(output_, nullptr, context_, nullptr);
    }
    delete output_;
    output_ = output;
    QObject::connect(output_, &QAudioOutput::stateChanged, context_,
                     [this](QAudio::State s) {
                       if (on_state_) on_state_(s);
                     });
    delete generator_;
    generator_ = new Generator;
    generator_->start();
    write_device_ = output_->start();
    ok = true;
  });
  return ok;
}

void QtAudioSink::stop() {
  onSoundThread([this] {
    if (generator_) {
      generator_->stop();
    }
    qDebug() << "AudioPlay::Stop, after generator stop";
    if (output_) {
      // Unlike in the destructor, the stop comes before the disconnect, so its state change still
      // reaches on_state_. The output object stays, and hasOutput() remains true.
      output_->stop();
      qDebug() << "AudioPlay::Stop, after audio_output stop";
      QObject::disconnect(output_, nullptr, context_, nullptr);
    }
    qDebug() << "AudioPlay::Stop, after audio_output disconnect";
  });
}

bool QtAudioSink::hasOutput() {
  bool has = false;
  onSoundThread([&] { has = output_ != nullptr; });
  return has;
}

QAudio::State QtAudioSink::state() {
  QAudio::State s = QAudio::StoppedState;
  onSoundThread([&] {
    if (output_) s = output_->state();
  });
  return s;
}

int QtAudioSink::periodSize() {
  int n = 0;
  onSoundThread([&] {
    if (output_) n = output_->periodSize();
  });
  return n;
}

int QtAudioSink::bytesFree() {
  int n = 0;
  onSoundThread([&] {
    if (output_) n = output_->bytesFree();
  });
  return n;
}

qint64 QtAudioSink::write(const char* data, qint64 length) {
  qint64 n = -1;
  onSoundThread([&] {
    if (write_device_) n = write_device_->write(data, length);
  });
  return n;
}
