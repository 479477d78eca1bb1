/*
 * Passes log lines, clock reads and setting lookups to functions the program installed, or to
 * built-in defaults. Each pointer is stored with release and loaded with acquire, so a thread that
 * sees a new function also sees what was prepared before it was installed.
 */
#include "PlatformHost.h"

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>

namespace qhost {
namespace {

// A layer's line is short (an event and a few values); a longer one is cut.
constexpr size_t kLineSize = 1024;

std::atomic<LogSinkFn> g_sink{nullptr};
std::atomic<MonoClockFn> g_clock{nullptr};
std::atomic<SettingFn> g_setting{nullptr};

}  // namespace

void SetLogSink(LogSinkFn sink) { g_sink.store(sink, std::memory_order_release); }
void SetMonoClock(MonoClockFn clock) { g_clock.store(clock, std::memory_order_release); }
void SetSettingSource(SettingFn source) { g_setting.store(source, std::memory_order_release); }

void Log(int level, const char* tag, const char* format, ...) {
  char line[kLineSize];
  va_list ap;
  va_start(ap, format);
  // Keeps at most 1023 characters and the terminator.
  std::vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  if (LogSinkFn sink = g_sink.load(std::memory_order_acquire)) {
    sink(level, tag ? tag : "", line);
  } else if (level >= kWarning && level < kNone) {
    // Without a sink only kWarning and kError are printed; lower levels are dropped.
    std::fprintf(stderr, "[%s] %s\n", tag ? tag : "", line);
  }
}

int64_t MonoNowMs() {
  if (MonoClockFn clock = g_clock.load(std::memory_order_acquire)) return clock();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string Setting(const std::string& key) {
  if (SettingFn source = g_setting.load(std::memory_order_acquire)) return source(key);
  return std::string();
}

}  // namespace qhost
