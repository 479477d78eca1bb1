#include "common/ZanLog.h"

#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

std::atomic<int32_t> g_level{LS_INFO};

// Sink and user value are published together so a reader never pairs a new
// callback with an old user value.
struct Sink {
  ZanLogSink fn;
  long long user;
};
Sink g_sinks[2];
std::atomic<int> g_sink_index{-1};

std::atomic<ZanClockFn> g_wall_source{nullptr};
std::atomic<ZanClockFn> g_mono_source{nullptr};

// Appends "\n" at the end of what is in buf (size kZanLogLineSize), cutting
// the text if needed so the newline and the NUL still fit. Returns the length.
int finish_line(char* buf, int used) {
  if (used < 0) used = 0;
  if (used > kZanLogLineSize - 2) used = kZanLogLineSize - 2;
  buf[used] = '\n';
  buf[used + 1] = '\0';
  return used + 1;
}

}  // namespace

void SetLogLevel(LogLevel level) { g_level.store(level, std::memory_order_relaxed); }

LogLevel GetLogLevel() { return static_cast<LogLevel>(g_level.load(std::memory_order_relaxed)); }

void ZanLog_SetSink(ZanLogSink sink, long long user) {
  static std::atomic<int> next{0};
  if (!sink) {
    g_sink_index.store(-1, std::memory_order_release);
    return;
  }
  // Two slots: write the one not in use, then switch. Setting the sink is a
  // start-up action; this keeps a concurrent reader consistent.
  int slot = next.fetch_add(1) & 1;
  g_sinks[slot].fn = sink;
  g_sinks[slot].user = user;
  g_sink_index.store(slot, std::memory_order_release);
}

void ZanLog(LogLevel level, const char* tag, const char* format, ...) {
  if (static_cast<int32_t>(level) < g_level.load(std::memory_order_relaxed)) return;
  if (!tag) tag = "";
  char buf[kZanLogLineSize];
  std::memset(buf, 0, sizeof buf);

  int idx = g_sink_index.load(std::memory_order_acquire);
  if (level >= LS_INFO && idx >= 0) {
    Sink sink = g_sinks[idx];
    int used = std::snprintf(buf, sizeof buf, "[%s] ", tag);
    if (used > kZanLogLineSize - 2) used = kZanLogLineSize - 2;
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(buf + used, sizeof buf - 1 - used, format, ap);
    va_end(ap);
    if (n > 0) used += n;
    int len = finish_line(buf, used);
    sink.fn(buf, len, sink.user);
    return;
  }

  struct timeval tv;
  gettimeofday(&tv, nullptr);
  struct tm lt;
  localtime_r(&tv.tv_sec, &lt);
  int used = std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d:%02d:%02d.%03d [%s] ", lt.tm_year + 1900,
                           lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec,
                           static_cast<int>(tv.tv_usec / 1000), tag);
  if (used > kZanLogLineSize - 2) used = kZanLogLineSize - 2;
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(buf + used, sizeof buf - 1 - used, format, ap);
  va_end(ap);
  if (n > 0) used += n;
  int len = finish_line(buf, used);
  std::fwrite(buf, 1, static_cast<size_t>(len), stdout);
  std::fflush(stdout);
}

int64_t get_time() {
  if (ZanClockFn fn = g_wall_source.load(std::memory_order_acquire)) return fn();
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<int64_t>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

int64_t get_mono_time() {
  if (ZanClockFn fn = g_mono_source.load(std::memory_order_acquire)) return fn();
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void ZanClock_SetWallSource(ZanClockFn fn) { g_wall_source.store(fn, std::memory_order_release); }
void ZanClock_SetMonoSource(ZanClockFn fn) { g_mono_source.store(fn, std::memory_order_release); }
