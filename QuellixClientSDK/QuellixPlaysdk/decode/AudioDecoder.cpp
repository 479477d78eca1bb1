/*
 * Turns encoded sound into 16-bit PCM. G.711 bytes are expanded through two 256-entry tables that
 * are built once from the bit formulas, so a frame costs one lookup per byte. AAC goes through an
 * FFmpeg decoder and then a resampler that only changes the sample format, because its rate and
 * channels are the same on both sides. An AACDecoder must be opened with init before decode, and
 * its opening and closing run under one mutex shared by all instances.
 */
#include "QuellixPlaysdk/decode/AudioDecoder.h"

#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "common/ZanLog.h"
#include "common/LockCheck.h"

// Expands one A-law byte. The XOR undoes the inversion of every other bit; then the low four bits
// are the step and the next three the segment. Example: 0xAA becomes 0xFF, step 0xF0 plus 0x108 is
// 504, and segment 7 shifts it by 6 to 32256.
int16_t alaw2linear(uint8_t a) {
  a ^= 0x55;
  int t = (a & 0x0F) << 4;
  int seg = (a & 0x70) >> 4;
  switch (seg) {
    case 0:
      t += 8;
      break;
    case 1:
      t += 0x108;
      break;
    default:
      t += 0x108;
      t <<= seg - 1;
  }
  // In A-law a set sign bit means positive: 0xD5 gives 8 and 0x55 gives -8.
  return static_cast<int16_t>((a & 0x80) ? t : -t);
}

int16_t ulaw2linear2(uint8_t u) {
  // The two zero codes give a small non-zero level.
  if (u == 0x7F) return -2;
  if (u == 0xFF) return 2;
  // Mu-law is sent inverted. Example: 0x00 becomes 0xFF, so t is 120 + 132 = 252, shifted by 7 it
  // is 32256, and taking the bias of 132 off again gives -32124.
  u = ~u;
  int t = ((u & 0x0F) << 3) + 0x84;
  t <<= (u & 0x70) >> 4;
  return static_cast<int16_t>((u & 0x80) ? (0x84 - t) : (t - 0x84));
}

namespace {
struct G711Tables {
  int16_t a[256];
  int16_t u[256];
  G711Tables() {
    for (int i = 0; i < 256; ++i) {
      a[i] = alaw2linear(static_cast<uint8_t>(i));
      u[i] = ulaw2linear2(static_cast<uint8_t>(i));
    }
  }
};
const G711Tables& tables() {
  // A local static is built on first use, and the language makes concurrent first calls wait for
  // it.
  static const G711Tables t;
  return t;
}
}  // namespace

namespace {
int g711Decode(const int16_t* table, const unsigned char* in, unsigned char* out, int len, int* out_len) {
  if (!out_len) return 1;
  const int room = *out_len;
  int n = (in && out && len > 0 && room > 0) ? len : 0;
  // Clips to whole samples: 200 bytes of input with room for 300 bytes give 150 samples.
  if (n > room / 2) n = room / 2;
  // Copying by bytes lets out start at an odd address.
  for (int i = 0; i < n; ++i) memcpy(out + 2 * i, &table[in[i]], 2);
  *out_len = 2 * n;
  return 1;
}
}  // namespace

int g711a_Decode(const unsigned char* in, unsigned char* out, int len, int* out_len) {
  return g711Decode(tables().a, in, out, len, out_len);
}

int g711u_Decode(const unsigned char* in, unsigned char* out, int len, int* out_len) {
  return g711Decode(tables().u, in, out, len, out_len);
}

// Unlike g711a_Decode this converts the whole frame or nothing: 160 bytes need a size of at least
// 320. The samples are written as int16_t, so destBuf must be aligned for that type.
int AudioDecoder::decode(DecInfo& info) {
  const int16_t* table;
  if (info.audioEncType == kAudioCodecG711U) {
    if (info.len < 1 || info.len > 4095) return 0;
    table = tables().u;
  } else if (info.audioEncType == kAudioCodecG711A) {
    if (info.len < 1 || info.len > 4095) return 0;
    table = tables().a;
  } else {
    return 0;
  }
  if (!info.rawBuf || !info.destBuf || info.size < 2 * info.len) return 0;
  int16_t* out = reinterpret_cast<int16_t*>(info.destBuf);
  for (int i = 0; i < info.len; ++i) out[i] = table[info.rawBuf[i]];
  return 2 * info.len;
}

// ---- AAC ----

qx::CheckedMutex AACDecoder::mutex_ffmpeg_;

AACDecoder::AACDecoder() { av_pkt_ = av_packet_alloc(); }

AACDecoder::~AACDecoder() {
  av_packet_free(&av_pkt_);
  clean();
}

int AACDecoder::init(int sample_rate, int channels) {
  // clean() takes mutex_ffmpeg_ itself, so it has to finish before the lock below.
  clean();
  std::lock_guard<qx::CheckedMutex> lk(mutex_ffmpeg_);
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
  if (!codec) return 0;
  audio_codec_ctx_ = avcodec_alloc_context3(codec);
  if (!audio_codec_ctx_) return 0;
  audio_codec_ctx_->sample_rate = sample_rate;
  av_channel_layout_default(&audio_codec_ctx_->ch_layout, channels > 0 ? channels : 1);
  audio_codec_ctx_->sample_fmt = AV_SAMPLE_FMT_S16;
  audio_codec_ctx_->codec_type = AVMEDIA_TYPE_AUDIO;
  if (avcodec_open2(audio_codec_ctx_, codec, nullptr) < 0) {
    avcodec_free_context(&audio_codec_ctx_);
    return 0;
  }
  audio_frame_ = av_frame_alloc();
  channels_ = channels > 0 ? channels : 1;
  sample_rate_ = sample_rate;
  return 0;
}

int AACDecoder::decode(const unsigned char* in, int len, unsigned char* out, int out_cap, int* out_len) {
  if (!audio_codec_ctx_ || !audio_frame_ || !av_pkt_) return AVERROR(EINVAL);
  if (!in || len <= 0) return AVERROR(EINVAL);
  av_pkt_->data = const_cast<unsigned char*>(in);
  av_pkt_->size = len;
  int ret = avcodec_send_packet(audio_codec_ctx_, av_pkt_);
  // The packet only borrows the caller's bytes; the pointer must not outlive this call.
  av_pkt_->data = nullptr;
  av_pkt_->size = 0;
  if (ret < 0 && ret != AVERROR(EAGAIN)) {
    ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "Error decoding audio frame");
    return ret;
  }
  int r = avcodec_receive_frame(audio_codec_ctx_, audio_frame_);
  // The decoder wants more input before it gives sound. This is no error, and *out_len stays as
  // the caller set it.
  if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return len;
  if (r < 0) {
    ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "Error decoding audio frame");
    return r;
  }
  // The converter follows the decoder's real output format.
  const int in_ch = audio_frame_->ch_layout.nb_channels > 0 ? audio_frame_->ch_layout.nb_channels : channels_;
  if (!audio_convert_ctx_ || swr_in_fmt_ != audio_frame_->format || in_ch != channels_ ||
      audio_frame_->sample_rate != sample_rate_) {
    swr_free(&audio_convert_ctx_);
    channels_ = in_ch;
    if (audio_frame_->sample_rate > 0) sample_rate_ = audio_frame_->sample_rate;
    AVChannelLayout layout;
    av_channel_layout_default(&layout, channels_);
    if (swr_alloc_set_opts2(&audio_convert_ctx_, &layout, AV_SAMPLE_FMT_S16, sample_rate_, &layout,
                            static_cast<AVSampleFormat>(audio_frame_->format), sample_rate_, 0, nullptr) < 0 ||
        swr_init(audio_convert_ctx_) < 0) {
      // Leaves the converter null, so the next frame tries to build it again.
      swr_free(&audio_convert_ctx_);
      av_frame_unref(audio_frame_);
      return AVERROR(EINVAL);
    }
    swr_in_fmt_ = audio_frame_->format;
  }
  const int64_t n = av_rescale_rnd(swr_get_delay(audio_convert_ctx_, sample_rate_) + audio_frame_->nb_samples,
                                   sample_rate_, sample_rate_, AV_ROUND_UP);
  // Two bytes per sample and channel: 1024 stereo samples need 4096 bytes.
  const int64_t need = n * channels_ * 2;
  if (need > out_cap || !out) {
    av_frame_unref(audio_frame_);
    return AVERROR(ENOSPC);
  }
  uint8_t* dst[1] = {out};
  int got = swr_convert(audio_convert_ctx_, dst, static_cast<int>(n),
                        const_cast<const uint8_t**>(audio_frame_->extended_data), audio_frame_->nb_samples);
  av_frame_unref(audio_frame_);
  if (got < 0) return got;
  if (out_len) *out_len = got * channels_ * 2;
  return len;
}

void AACDecoder::clean() {
  std::lock_guard<qx::CheckedMutex> lk(mutex_ffmpeg_);
  // FFmpeg's free functions also null the pointers, so a repeated clean() does nothing more and
  // decode() refuses until the next init().
  avcodec_free_context(&audio_codec_ctx_);
  av_frame_free(&audio_frame_);
  swr_free(&audio_convert_ctx_);
  swr_in_fmt_ = -1;
}
