// What the embedding program lends the platform layers (websocket, zankit):
// where their log lines go, the monotonic clock their time-outs use, and the
// settings they read. The program installs its own at start (the SDK does so
// before it uses a layer); until then lines go to standard error, the clock is
// the steady clock and every setting is empty.
#pragma once

#include <cstdint>
#include <string>

namespace qhost {

// Severities, lowest first (the SDK's numbering).
enum Level : int { kSensitive = 0, kVerbose = 1, kInfo = 2, kWarning = 3, kError = 4, kNone = 5 };

// One finished line (no newline) of a layer, named by tag ("websocket", "mqtt").
typedef void (*LogSinkFn)(int level, const char* tag, const char* line);
typedef int64_t (*MonoClockFn)();
// The text of a setting; empty when it is not set.
typedef std::string (*SettingFn)(const std::string& key);

// Null restores the default of each.
void SetLogSink(LogSinkFn sink);
void SetMonoClock(MonoClockFn clock);
void SetSettingSource(SettingFn source);

void Log(int level, const char* tag, const char* format, ...) __attribute__((format(printf, 3, 4)));
int64_t MonoNowMs();
std::string Setting(const std::string& key);

}  // namespace qhost
