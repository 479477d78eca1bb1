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

struct _Stream_TokenInfo {
  char app_key[32];
  char app_secret[128];
  char host[128];
  char refresh_token[64];
  char identity_id[64];
  int out_code;
  char error_message[256];
};

// PCM callback: samples of one stream handle.
typedef void (*Stream_AudioCallBack)(long port, char* data, int len, long long user);

extern "C" {
long Quex_Stream_Init();
long Quex_Stream_Exit();
long Quex_Stream_SetEnvironment(Environment_Type env);
bool Quex_Stream_SetDomain(_Stream_RegionTypes region);
long Quex_Stream_SetLogLevel(Stream_LogLevel level);
long Quex_Stream_SetDecStrategy(DECODE_STRATEGY strategy);
bool Quex_Stream_CreateSessionByTokenEx(_Stream_TokenInfo* info);
}
