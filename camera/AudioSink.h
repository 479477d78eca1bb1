#pragma once

#include <QAudio>
#include <QAudioFormat>
#include <QtGlobal>

#include <cstdint>

// The format record that travels with every decoded sound frame.
struct _AudioFormatInfo {
  int32_t channels;
  int32_t sampleSize;  // bits
  int32_t sampleRate;  // samples per second
};

// The push-mode sound output AudioPlay writes into: one output at a time,
// replaced by every successful start.
class AudioSink {
 public:
  virtual ~AudioSink() = default;
  // Opens the default device for the format and starts a new output in place
  // of the previous one. False, with nothing replaced, when the device cannot
  // play the format.
  virtual bool start(const QAudioFormat& format) = 0;
  // Stops the current output and detaches its state reports; the stopped
  // output is kept until the next start.
  virtual void stop() = 0;
  virtual bool hasOutput() = 0;
  virtual QAudio::State state() = 0;
  virtual int periodSize() = 0;
  virtual int bytesFree() = 0;
  virtual qint64 write(const char* data, qint64 length) = 0;
};
