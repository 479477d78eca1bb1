// G.711 expansion (AudioDecoder) and AAC to 16-bit PCM (AACDecoder).
#pragma once

#include <cstdint>
#include <mutex>

#include "QuellixPlaysdk/decode/IDecode.h"
#include "common/LockCheck.h"

constexpr int kAudioCodecG711A = 14;
constexpr int kAudioCodecG711U = 15;

int16_t alaw2linear(uint8_t a);
int16_t ulaw2linear2(uint8_t u);

// G.711 A-law and µ-law of len bytes at in to 16-bit host-order samples at
// out, by the decoder's tables. *out_len gives the room at out in bytes and
// receives the bytes written: min(len, room / 2) samples. Always 1.
int g711a_Decode(const unsigned char* in, unsigned char* out, int len, int* out_len);
int g711u_Decode(const unsigned char* in, unsigned char* out, int len, int* out_len);

class AudioDecoder : public IDecode {
 public:
  virtual ~AudioDecoder() = default;
  // Writes 2 * len bytes of host-order 16-bit samples to destBuf (capacity
  // info.size); 0 when it refuses.
  int decode(DecInfo& info) override;
  int reset(int) override { return 0; }
  int resize(int, int) override { return 0; }
};

struct AVCodecContext;
struct AVPacket;
struct AVFrame;
struct SwrContext;

class AACDecoder {
 public:
  AACDecoder();
  ~AACDecoder();
  AACDecoder(const AACDecoder&) = delete;
  AACDecoder& operator=(const AACDecoder&) = delete;

  int init(int sample_rate, int channels);
  // Decodes one AAC frame into out (capacity out_cap bytes). Returns a
  // negative FFmpeg code on error (also when not open or the PCM does not
  // fit); *out_len is set only when PCM came out.
  int decode(const unsigned char* in, int len, unsigned char* out, int out_cap, int* out_len);
  void clean();

 private:
  AVCodecContext* audio_codec_ctx_ = nullptr;
  AVPacket* av_pkt_ = nullptr;
  AVFrame* audio_frame_ = nullptr;
  SwrContext* audio_convert_ctx_ = nullptr;
  int channels_ = 0;
  int sample_rate_ = 0;
  int swr_in_fmt_ = -1;
  static qx::CheckedMutex mutex_ffmpeg_;
};
