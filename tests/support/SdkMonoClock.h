// The SDK's monotonic clock (get_mono_time) as tests drive it: a settable
// clock, which stands still until the test moves it, or a running clock, which
// goes at the real clock's speed from where it is put. Whichever hands over to
// which, the clock never reads less than it read before in the same program:
// state that outlives a test or a pause (a decoder pool's idle stamps, a
// sweep's last run, a paused picture's last re-send) was stamped on it, and a
// clock that went back would leave those stamps in its future, where nothing
// falls due for as long as the difference. A fixed start would do that on a
// machine whose own monotonic clock reads less, one booted a few minutes ago:
// so a settable clock starts where the clock stands (or later), and real time
// runs on from where the settable clock stood.
//
// For programs linked with the SDK's common library; a test hands the clock
// to the running one with useRunningMono() where it would have reset the
// source (ZanClock_SetMonoSource(nullptr)), which could go back.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>

#include "common/ZanLog.h"

namespace qivtest {

namespace monoclock {
inline int64_t realMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
// The settable clock's reading.
inline std::atomic<int64_t>& settable() {
  static std::atomic<int64_t> v{0};
  return v;
}
// The running clock: the real clock plus this, which only grows.
inline std::atomic<int64_t>& runningAhead() {
  static std::atomic<int64_t> v{0};
  return v;
}
// The most the settable clock was set to (a test may step it back within
// its own time; a handover starts after the highest it stood).
inline std::atomic<int64_t>& settableHigh() {
  static std::atomic<int64_t> v{0};
  return v;
}
inline void noteSettable(int64_t v) {
  int64_t high = settableHigh().load();
  while (v > high && !settableHigh().compare_exchange_weak(high, v)) {
  }
}
inline int64_t readSettable() { return settable().load(); }
inline int64_t readRunning() { return realMs() + runningAhead().load(); }
// Where a clock handed over to now must start, at the least.
inline int64_t floorNow() { return std::max(readRunning(), settableHigh().load()); }
}  // namespace monoclock

// The SDK's clock becomes the settable one, standing where the clock stands
// now or at at_least if that is later (for a test that needs the room, or
// steps its clock back). Returns where it stands.
inline int64_t useSettableMono(int64_t at_least = 0) {
  const int64_t start = std::max(monoclock::floorNow(), at_least);
  monoclock::settable() = start;
  monoclock::noteSettable(start);
  ZanClock_SetMonoSource(&monoclock::readSettable);
  return start;
}

// Sets (a test's own step back included) or moves the settable clock.
inline void setMono(int64_t ms) {
  monoclock::settable() = ms;
  monoclock::noteSettable(ms);
}
inline void advanceMono(int64_t ms) { monoclock::noteSettable(monoclock::settable() += ms); }

// The SDK's clock becomes the running one: real time from where the settable
// clock stood at the most (or on from where the running clock is, if later).
inline void useRunningMono() {
  const int64_t from = monoclock::floorNow();
  int64_t ahead = monoclock::runningAhead().load();
  const int64_t need = from - monoclock::realMs();
  while (need > ahead && !monoclock::runningAhead().compare_exchange_weak(ahead, need)) {
  }
  ZanClock_SetMonoSource(&monoclock::readRunning);
}

// The running clock jumps ahead by ms (time a test pretends was spent).
inline void skipRunningMono(int64_t ms) { monoclock::runningAhead() += ms; }

}  // namespace qivtest
