// What the relay protocol adds on top of RTMP: the client's onStatus
// requests to the relay, play parameters, and talk-back audio over an open
// relay connection.
#pragma once

#include <stdint.h>

#include "LibRtmp/rtmp.h"

enum {
  ZANX_RTMP_SUCCESS = 0,
  ZANX_RTMP_ILLEGAL_INPUT = -1,
  ZANX_RTMP_MALLOC_FAILED = -2,
  ZANX_RTMP_CONNECT_FAILED = -3,
  ZANX_RTMP_IS_DISCONNECTED = -4,
  ZANX_RTMP_UNSUPPORT_FORMAT = -5,
  ZANX_RTMP_SEND_FAILED = -6,
  ZANX_RTMP_READ_MESSAGE_FAILED = -7,
};

// The field enums have a fixed 32-bit type: callers may store values outside
// the named ones, which IOT_RTMP_SetConfig corrects.

// FLV sound-format codes.
enum zanx_rtmp_audio_format_e : int32_t {
  ZANX_RTMP_AUDIO_FORMAT_ADPCM = 1,
  ZANX_RTMP_AUDIO_FORMAT_G711A = 7,
  ZANX_RTMP_AUDIO_FORMAT_G711U = 8,
  ZANX_RTMP_AUDIO_FORMAT_AAC = 10,
};

// FLV sound-rate codes.
enum zanx_rtmp_audio_rate_e : int32_t {
  ZANX_RTMP_AUDIO_RATE_5_5K = 0,
  ZANX_RTMP_AUDIO_RATE_11K = 1,
  ZANX_RTMP_AUDIO_RATE_22K = 2,
  ZANX_RTMP_AUDIO_RATE_44K = 3,
};

// Sampling-frequency index of the MPEG-4 audio configuration.
enum zanx_rtmp_audio_extern_rate_e : int32_t {
  ZANX_RTMP_AUDIO_EXTERN_RATE_96000 = 0,
  ZANX_RTMP_AUDIO_EXTERN_RATE_88200 = 1,
  ZANX_RTMP_AUDIO_EXTERN_RATE_64000 = 2,
  ZANX_RTMP_AUDIO_EXTERN_RATE_48000 = 3,
  ZANX_RTMP_AUDIO_EXTERN_RATE_44100 = 4,
  ZANX_RTMP_AUDIO_EXTERN_RATE_32000 = 5,
  ZANX_RTMP_AUDIO_EXTERN_RATE_24000 = 6,
  ZANX_RTMP_AUDIO_EXTERN_RATE_22050 = 7,
  ZANX_RTMP_AUDIO_EXTERN_RATE_16000 = 8,
  ZANX_RTMP_AUDIO_EXTERN_RATE_12000 = 9,
  ZANX_RTMP_AUDIO_EXTERN_RATE_11025 = 10,
  ZANX_RTMP_AUDIO_EXTERN_RATE_8000 = 11,
  ZANX_RTMP_AUDIO_EXTERN_RATE_7350 = 12,
};

enum zanx_rtmp_audio_size_e : int32_t { ZANX_RTMP_AUDIO_SIZE_8BIT = 0, ZANX_RTMP_AUDIO_SIZE_16BIT = 1 };
enum zanx_rtmp_audio_mode_e : int32_t { ZANX_RTMP_AUDIO_MODE_MONO = 0, ZANX_RTMP_AUDIO_MODE_STEREO = 1 };

struct zanx_rtmp_config_s {
  int32_t timestamp_type;   // 0: relative to the first frame; else sent as given
  uint32_t timestamp_base;  // first frame's time stamp (0 = not yet known)
  double duration_s;
  zanx_rtmp_audio_format_e audio_format;
  zanx_rtmp_audio_rate_e audio_rate;
  zanx_rtmp_audio_extern_rate_e audio_extern_rate;
  zanx_rtmp_audio_size_e audio_size;
  zanx_rtmp_audio_mode_e audio_mode;
  int32_t stream_encrypt;  // non-zero: audio bodies are AES-128-CBC encrypted
  char iv[17];
  char key[17];
};

// Opaque talk context bound to one relay connection (not owned).
typedef void* zanx_rtmp_handle;

int32_t IOT_RTMP_Init(zanx_rtmp_handle* context, RTMP* rtmp);
int32_t IOT_RTMP_Deinit(zanx_rtmp_handle context);
int32_t IOT_RTMP_SetConfig(zanx_rtmp_handle context, const zanx_rtmp_config_s* config);
int32_t IOT_RTMP_IsConnect(zanx_rtmp_handle context);
int32_t IOT_RTMP_SendAudio(zanx_rtmp_handle context, const char* data, int32_t length, uint32_t time_stamp);

int32_t IOT_RTMP_SendMessage(RTMP* rtmp, const char* code, int32_t code_length, int32_t withAudioType);
int32_t IOT_RTMP_SetPlayParam(RTMP* rtmp, int32_t speed, int32_t onlyKeyFrame);
