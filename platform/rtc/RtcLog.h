// Log of the peer-to-peer media layer: its own minimum severity and one sink.
#pragma once

namespace qrtc {

enum Severity : int { kSensitive = 0, kVerbose = 1, kInfo = 2, kWarning = 3, kError = 4, kNone = 5 };

typedef void (*LogSinkFn)(int severity, const char* line);

void SetLogSeverity(int severity);
int GetLogSeverity();
// Null sink writes to standard error.
void SetLogSink(LogSinkFn sink);
bool LogEnabled(int severity);
void Log(int severity, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace qrtc

#define RTC_LOG(sev, ...)                                 \
  do {                                                    \
    if (::qrtc::LogEnabled(sev)) ::qrtc::Log(sev, __VA_ARGS__); \
  } while (0)
