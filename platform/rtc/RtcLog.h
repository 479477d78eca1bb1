// Log of the peer-to-peer media layer: its own minimum severity and one sink.
#pragma once

#include <cstdint>

namespace qrtc {

enum Severity : int { kSensitive = 0, kVerbose = 1, kInfo = 2, kWarning = 3, kError = 4, kNone = 5 };

typedef void (*LogSinkFn)(int severity, const char* line);

void SetLogSeverity(int severity);
int GetLogSeverity();
// Null sink writes to standard error.
void SetLogSink(LogSinkFn sink);
bool LogEnabled(int severity);

// The layer's monotonic clock in milliseconds: what its time-outs use. The
// embedding program may install its own (null: the steady clock), so that
// one settable clock drives every time-out.
typedef int64_t (*MonoClockFn)();
void SetMonoClock(MonoClockFn clock);
int64_t MonoNowMs();
void Log(int severity, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace qrtc

#define RTC_LOG(sev, ...)                                 \
  do {                                                    \
    if (::qrtc::LogEnabled(sev)) ::qrtc::Log(sev, __VA_ARGS__); \
  } while (0)
