#pragma once

#include <QThread>

#include <functional>

#include "camera/AudioSink.h"

class Generator;
class QAudioOutput;
class QIODevice;

// AudioSink over QAudioOutput in push mode. Every Qt audio object lives on
// one sound thread with its own event loop: they are created, used and
// deleted there, whichever thread calls in. State changes of the output are
// passed to onState on that thread.
class QtAudioSink : public AudioSink {
 public:
  explicit QtAudioSink(std::function<void(QAudio::State)> onState);
  ~QtAudioSink() override;
  QtAudioSink(const QtAudioSink&) = delete;
  QtAudioSink& operator=(const QtAudioSink&) = delete;

  bool start(const QAudioFormat& format) override;
  void stop() override;
  bool hasOutput() override;
  QAudio::State state() override;
  int periodSize() override;
  int bytesFree() override;
  qint64 write(const char* data, qint64 length) override;

 private:
  void onSoundThread(const std::function<void()>& fn);

  std::function<void(QAudio::State)> on_state_;
  QThread thread_;
  QObject* context_ = nullptr;  // lives on thread_
  // Touched only on thread_.
  QAudioOutput* output_ = nullptr;
  QIODevice* write_device_ = nullptr;
  Generator* generator_ = nullptr;
};
