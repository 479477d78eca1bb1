#pragma once

#include <QAudio>
#include <QByteArray>
#include <QIODevice>
#include <QObject>

#include <memory>

#include "camera/AudioSink.h"

// A device opened next to every output and closed at every stop; nothing
// reads or writes it.
class Generator : public QIODevice {
  Q_OBJECT

 public:
  explicit Generator(QObject* parent = nullptr) : QIODevice(parent) {}
  void start() { open(QIODevice::ReadOnly); }
  void stop() { close(); }
  qint64 bytesAvailable() const override { return 0; }

 protected:
  qint64 readData(char*, qint64) override { return 0; }
  qint64 writeData(const char*, qint64) override { return 0; }
};

// Plays the PCM of one stream handle at a time on the default output. A frame
// that does not fit the output's free room is written as far as it fits and
// its rest kept (never more than that one frame); the next frame is refused
// (false, nothing of it written) until the rest is in, so that its producer
// offers it again. A frame of another handle reopens the output in that
// frame's format.
// Calls on one object must be serialised by the owner; they may come from any
// thread.
class AudioPlay : public QObject {
  Q_OBJECT

 public:
  // Plays through Qt's audio output, kept on a sound thread of its own.
  AudioPlay();
  explicit AudioPlay(std::unique_ptr<AudioSink> sink);
  ~AudioPlay() override;

  bool SendAudioFrame(long handle, char* data, int length, _AudioFormatInfo* format);
  bool Start(_AudioFormatInfo* format);
  bool Stop();

 protected Q_SLOTS:
  void handleStateChanged(QAudio::State state);

 private:
  // Writes as much of data as the output has room for, in whole sample
  // frames and period pieces; returns how much it took.
  int writeFitting(const char* data, int length);

  std::unique_ptr<AudioSink> sink_;
  QByteArray tail_;  // the rest of the last frame, not yet written
  int frame_bytes_ = 1;  // bytes of one sample frame of the output's format
  bool started_ = false;
  long handle_ = -1;
};
