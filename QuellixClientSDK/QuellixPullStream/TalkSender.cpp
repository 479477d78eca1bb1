/*
 * Holds one talk context on a relay connection and sends encoded audio frames through it. SetKey
 * only stores the IV and key; SetFormat copies them into the configuration of the context it
 * creates, so a key set later takes effect at the next SetFormat. Send works on the context
 * SetFormat left behind, and Release ends it, whether called directly, by SetFormat or by the
 * destructor.
 */
#include "QuellixPullStream/TalkSender.h"

#include <openssl/crypto.h>

#include <cstring>

#include "common/ZanLog.h"

namespace {
// The sampling-frequency table of the MPEG-4 audio configuration, in its order.
const int kSamplingFrequencies[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                      22050, 16000, 12000, 11025, 8000,  7350};
// _AudioFormat of the stream interface.
enum { kG711A = 1, kAac = 2, kG711U = 3 };
}  // namespace

CTalkSender::~CTalkSender() {
  Release();
  // A plain memset of members about to die may be optimised away; OPENSSL_cleanse is not.
  OPENSSL_cleanse(key_, sizeof key_);
  OPENSSL_cleanse(iv_, sizeof iv_);
}

// Copies exactly 16 bytes from each pointer as raw data, with no terminator looked for, so both
// must have that many readable.
void CTalkSender::SetKey(const char* iv, const char* key) {
  encrypt_ = iv && key;
  if (encrypt_) {
    memcpy(iv_, iv, sizeof iv_);
    memcpy(key_, key, sizeof key_);
  }
}

void CTalkSender::Release() {
  if (!context_) return;
  IOT_RTMP_Deinit(context_);
  context_ = nullptr;
}

bool CTalkSender::SetFormat(RTMP* rtmp, int bits_per_sample, int samples_per_sec, int audio_channel,
                            int audio_format) {
  // The three checks must stay ahead of Release, or a refused format would end the running talk.
  if (audio_format != kG711A && audio_format != kAac && audio_format != kG711U) {
    ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "Not support audio_format=%d", audio_format);
    return false;
  }
  if (bits_per_sample != 8 && bits_per_sample != 16) {
    ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "Not support bits_per_sample=%d", bits_per_sample);
    return false;
  }
  if (audio_channel != 1 && audio_channel != 2) {
    ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "Not support audio_channel=%d", audio_channel);
    return false;
  }
  // A new context, so the sequence header goes out again after a format change.
  Release();
  if (IOT_RTMP_Init(&context_, rtmp) != ZANX_RTMP_SUCCESS) {
    ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "port=%ld, talk context cannot be created", port_);
    // The old context is already gone here, so Send returns false until a later SetFormat
    // succeeds.
    context_ = nullptr;
    return false;
  }
  zanx_rtmp_config_s cfg;
  // Without encryption the IV and key fields keep these zeros.
  memset(&cfg, 0, sizeof cfg);
  cfg.timestamp_type = 0;
  cfg.timestamp_base = 0;
  cfg.audio_format = audio_format == kG711A ? ZANX_RTMP_AUDIO_FORMAT_G711A
                     : audio_format == kAac ? ZANX_RTMP_AUDIO_FORMAT_AAC
                                            : ZANX_RTMP_AUDIO_FORMAT_G711U;
  // This field is the same for every format; the actual rate goes in audio_extern_rate as a table
  // index, so 16000 gives 8 and 8000 gives 11.
  cfg.audio_rate = ZANX_RTMP_AUDIO_RATE_5_5K;
  int index = 0;  // a rate not in the table is signalled as index 0
  for (int i = 0; i < 13; ++i)
    if (kSamplingFrequencies[i] == samples_per_sec) index = i;
  cfg.audio_extern_rate = static_cast<zanx_rtmp_audio_extern_rate_e>(index);
  cfg.audio_size = bits_per_sample == 16 ? ZANX_RTMP_AUDIO_SIZE_16BIT : ZANX_RTMP_AUDIO_SIZE_8BIT;
  cfg.audio_mode = audio_channel == 2 ? ZANX_RTMP_AUDIO_MODE_STEREO : ZANX_RTMP_AUDIO_MODE_MONO;
  cfg.stream_encrypt = encrypt_ ? 1 : 0;
  if (encrypt_) {
    memcpy(cfg.iv, iv_, sizeof iv_);
    memcpy(cfg.key, key_, sizeof key_);
  }
  IOT_RTMP_SetConfig(context_, &cfg);  // its result is not reported
  // The local configuration holds a second copy of the key, which would otherwise stay on the
  // stack.
  OPENSSL_cleanse(&cfg, sizeof cfg);
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, talk format=%d, bits=%d, rate=%d, channels=%d", port_, audio_format,
         bits_per_sample, samples_per_sec, audio_channel);
  return true;
}

bool CTalkSender::Send(bool talk_ready, const char* data, int length, uint32_t time_stamp) {
  if (!context_) return false;
  // A dropped frame counts as success, so false is left for a missing context or a refused frame.
  if (!talk_ready) return true;  // before the relay is ready: dropped
  int32_t rc = IOT_RTMP_SendAudio(context_, data, length, time_stamp);
  if (rc == ZANX_RTMP_ILLEGAL_INPUT) {
    ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "port=%ld, talk frame of %d bytes refused", port_, length);
    return false;
  }
  return true;
}
