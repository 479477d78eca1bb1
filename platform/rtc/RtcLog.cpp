/*
 * Formats log lines for one replaceable sink and supplies the layer's monotonic clock, with
 * settings held in atomics so that any thread may change or read them.
 */
#include "RtcLog.h"

#include <atomic>
#include <chrono>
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
// A threshold of kNone silences everything, since no severity is both at least 5 and below 5.
bool LogEnabled(int severity) { return severity >= g_severity && severity < kNone; }

void Log(int severity, const char* format, ...) {
  char line[1024];
  va_list ap;
  va_start(ap, format);
  // Longer lines are cut to 1023 characters plus the terminator.
  vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  // Read once, so the pointer tested is the pointer called even if the sink is replaced meanwhile.
  LogSinkFn sink = g_sink;
  if (sink) {
    sink(severity, line);
  } else {
    fprintf(stderr, "[rtc %d] %s\n", severity, line);
  }
}

namespace {
std::atomic<MonoClockFn> g_mono_clock{nullptr};
}  // namespace

void SetMonoClock(MonoClockFn clock) { g_mono_clock.store(clock, std::memory_order_release); }

int64_t MonoNowMs() {
  if (MonoClockFn clock = g_mono_clock.load(std::memory_order_acquire)) return clock();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace qrtc
