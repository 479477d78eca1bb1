// The stream functions: the SDK's interface to the program.
#pragma once

#include <cstdint>

enum DECODE_STRATEGY { DEC_HARDWARE_FIRST = 0, DEC_FORCE_SOFTWARE = 1 };
enum DECODE_TYPE { DEC_BY_HARDWARE = 0, DEC_BY_SOFTWARE = 1 };
enum Environment_Type { ENV_ONLINE = 0, ENV_TEST = 1, ENV_PRE = 2 };
enum _Stream_RegionTypes {
  Stream_Region_Shanghai = 0,
  Stream_Region_Singapore = 1,
  Stream_Region_Japan = 2,
  Stream_Region_USA = 3,
  Stream_Region_Germany = 4,
  Stream_Region_Custom = 5,
};
enum Stream_LogLevel {
  SM_LS_SENSITIVE = 0,
  SM_LS_VERBOSE = 1,
  SM_LS_INFO = 2,
  SM_LS_WARNING = 3,
  SM_LS_ERROR = 4,
  SM_LS_NONE = 5,
};

// Code passed to the event callback.
enum Event_Type {
  EVENT_DISCONNECT = 0,
  EVENT_STREAM_ERROR = 1,
  EVENT_SWITCHTOP2P = 2,
  EVENT_RTMP_CONNECT_OK = 3,
  EVENT_SEEK_COMPLETE = 4,
  EVENT_RECV_FIRST_KEY_FRAME = 5,
  EVENT_VOD_COMPLETE = 6,
  EVENT_TALK_READY = 7,
  EVENT_SWITCHTO_P2PSTREAM = 8,
  EVENT_DEC_ERROR_FOR_MOMENT = 9,
  EVENT_RECV_FIRST_VIDEO_FRAME = 10,
  EVENT_MQTT_MESSAGE = 11,
  EVENT_AUTH_ERROR = 12,
  EVENT_BUFFER_EMPTY_FOR_MOMENT = 13,
  EVENT_BUFFERING_END = 14,
  EVENT_ENCODE_CHANGE = 15,
  EVENT_RESOLUTION_CHANGE = 16,
  EVENT_P2P_CHANNEL_ERROR = 17,
  EVENT_P2P_EVENT_TRACKING = 18,
  EVENT_HLS_SLICE_DOWNLOAD_ERROR = 19,
  EVENT_HLS_M3U8_DOWNLOAD_ERROR = 20,
  EVENT_RELAY_STARTSTREAMING_TRACKINFO = 21,
  EVENT_P2P_STARTSTREAMING_TRACKINFO = 22,
  EVENT_HLS_STARTSTREAMING_TRACKINFO = 23,
  EVENT_TRANSQUALITY_TRACKINFO = 24,
  EVENT_LOG_INFO = 25,
  EVENT_ZRK_TOKEN_EXPIRE = 26,
  EVENT_REALPLAY_BUFFER_EMPTY = 27,
  EVENT_MQTT_CONNECT_ERROR = 28,
  EVENT_NEED_REOPEN = 29,
  EVENT_P2P_ERROR_TRACKING = 30,
};

// Event callback: the stream handle (0 when none), an Event_Type code, the
// message and its length, the registered user value.
typedef void (*Stream_EventCallBack)(long port, long code, char* message, int length, long long user);

struct _Stream_TokenInfo {
  char app_key[32];
  char app_secret[128];
  char host[128];
  char refresh_token[64];
  char identity_id[64];
  int out_code;
  char error_message[256];
};

// PCM callback: samples of one stream handle; false asks the engine to retry.
typedef bool (*Stream_AudioCallBack)(long port, unsigned char* data, long length, long timestamp, long type,
                                     long long user);

extern "C" {
long Quex_Stream_Init();
long Quex_Stream_Exit();
long Quex_Stream_SetEnvironment(Environment_Type env);
bool Quex_Stream_SetDomain(_Stream_RegionTypes region);
long Quex_Stream_SetLogLevel(Stream_LogLevel level);
long Quex_Stream_SetDecStrategy(DECODE_STRATEGY strategy);
bool Quex_Stream_CreateSessionByTokenEx(_Stream_TokenInfo* info);
}
