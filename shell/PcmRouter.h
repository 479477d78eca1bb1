#pragma once

#include <QtGlobal>

#include <map>
#include <memory>
#include <mutex>

#include "camera/AudioSink.h"

class AudioPlay;

// Routes the SDK's sound to the speaker: keeps the format each stream
// announced and plays only the stream whose handle is cur_sound_handle_.
// Called on SDK audio threads; every use of the output and of the formats
// happens under one lock.
class PcmRouter {
 public:
  // Takes the output; null plays nothing.
  explicit PcmRouter(std::unique_ptr<AudioPlay> output);
  ~PcmRouter();

  // type 2: a format announcement (16 bytes: bits per sample, sample rate,
  // channels, 0; little endian); anything else: PCM of `length` bytes.
  // Returns the output's answer for a played frame (false: no room), true
  // otherwise.
  bool handle(long handle, long type, const unsigned char* data, int length);

  // Deletes the output; later frames are dropped (true).
  void releaseOutput();

  // The format announced for a handle; false when none was.
  bool formatOf(long handle, _AudioFormatInfo& format);

 private:
  std::mutex mutex_;
  std::unique_ptr<AudioPlay> output_;
  std::map<long, _AudioFormatInfo> formats_;
};
