// The SDK's one log, its clock and its settings store.
#pragma once

#include <cstdint>

enum LogLevel : int32_t {
  LS_SENSITIVE = 0,
  LS_VERBOSE = 1,
  LS_INFO = 2,
  LS_WARNING = 3,
  LS_ERROR = 4,
  LS_NONE = 5,
};

// Module tags.
#define ZAN_TAG_GETURL "quexsdk_qx_GetUrl"
#define ZAN_TAG_PLAYSDK "quexsdk_qx_PlaySDK"
#define ZAN_TAG_PULLSTREAM "quexsdk_qx_PullStream"

// Client log callback: one finished line (with its newline), its length, the user value.
typedef bool (*ZanLogSink)(char* line, int length, long long user);

void SetLogLevel(LogLevel level);
LogLevel GetLogLevel();

// Registered by the stream module when the client sets its log callback;
// null sink sends every line to standard output.
void ZanLog_SetSink(ZanLogSink sink, long long user);

void ZanLog(LogLevel level, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Wall-clock milliseconds since the Unix epoch: the SDK's time stamps.
int64_t get_time();
// Monotonic milliseconds (arbitrary origin): what intervals and time-outs use.
int64_t get_mono_time();

// Test hooks: replace either clock (null restores the real one).
typedef int64_t (*ZanClockFn)();
void ZanClock_SetWallSource(ZanClockFn fn);
void ZanClock_SetMonoSource(ZanClockFn fn);

// Size of one log line including newline and terminating NUL.
constexpr int kZanLogLineSize = 3096;
