// Stand-in for the stream functions until the stream sessions exist: start,
// level and strategy succeed; a token session cannot be opened.
#include <cstdio>
#include <cstring>

#include "QuellixPullStream/Quex_Stream.h"
#include "common/ZanLog.h"

extern "C" {
long Quex_Stream_Init() { return 0; }
long Quex_Stream_Exit() { return 0; }
long Quex_Stream_SetEnvironment(Environment_Type) { return 0; }
bool Quex_Stream_SetDomain(_Stream_RegionTypes) { return true; }
long Quex_Stream_SetLogLevel(Stream_LogLevel level) {
  SetLogLevel(static_cast<LogLevel>(level));
  return 0;
}
long Quex_Stream_SetDecStrategy(DECODE_STRATEGY) { return 0; }
bool Quex_Stream_CreateSessionByTokenEx(_Stream_TokenInfo* info) {
  if (!info) return false;
  info->out_code = 0;
  std::snprintf(info->error_message, sizeof info->error_message, "%s", "stream sessions are not available");
  return false;
}
}
