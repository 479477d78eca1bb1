#pragma once

#include <QAudio>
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
// is written whole or refused whole (false) so that its producer can offer it
// again; a frame of another handle reopens the output in that frame's format.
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
  std::unique_ptr<AudioSink> sink_;
  bool started_ = false;
  long handle_ = -1;
};
