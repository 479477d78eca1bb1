// Talk-back sender of a session: the talk context on the session's relay
// connection, its audio format and the stream's AES key. Every call is made
// with the session's relay mutex held, so the context is never replaced or
// released while a frame is being sent.
#pragma once

#include <cstdint>

#include "LibRtmp/iot_rtmp.h"

class CTalkSender {
 public:
  explicit CTalkSender(long port) : port_(port) {}
  ~CTalkSender();
  CTalkSender(const CTalkSender&) = delete;
  CTalkSender& operator=(const CTalkSender&) = delete;

  // The stream's 16-byte IV and key (null: not encrypted).
  void SetKey(const char* iv, const char* key);
  // A new talk context on rtmp with this format (audio_format an _AudioFormat):
  // false, with an error line, for a format, sample size or channel count
  // talk does not support (the previous context stays).
  bool SetFormat(RTMP* rtmp, int bits_per_sample, int samples_per_sec, int audio_channel, int audio_format);
  // Sends one encoded frame once the relay is ready for talk; frames before
  // that are dropped. False without a context, or when the frame was refused
  // (larger than the context's send buffer holds).
  bool Send(bool talk_ready, const char* data, int length, uint32_t time_stamp);
  // Ends the talk context (the relay connection it sends on goes away).
  void Release();
  bool HasContext() const { return context_ != nullptr; }

 private:
  long port_;
  zanx_rtmp_handle context_ = nullptr;
  bool encrypt_ = false;
  char iv_[16] = {0};
  char key_[16] = {0};
};
