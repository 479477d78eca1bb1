#include "RtcLog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace qrtc {
namespace {
std::atomic<int> g_severity{kInfo};
std::atomic<LogSinkFn> g_sink{nullptr};
}  // namespace

void SetLogSeverity(int severity) { g_severity = severity; }
int GetLogSeverity() { return g_severity; }
void SetLogSink(LogSinkFn sink) { g_sink = sink; }
bool LogEnabled(int severity) { return severity >= g_severity && severity < kNone; }

void Log(int severity, const char* format, ...) {
  char line[1024];
  va_list ap;
  va_start(ap, format);
  vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  LogSinkFn sink = g_sink;
  if (sink) {
    sink(severity, line);
  } else {
    fprintf(stderr, "[rtc %d] %s\n", severity, line);
  }
}

}  // namespace qrtc
