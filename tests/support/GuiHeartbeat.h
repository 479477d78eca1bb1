#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <time.h>

namespace qivtest {

// A beat every few ms on the thread that makes it (the GUI thread), for as
// long as it lives. Each beat notes the monotonic clock and the CPU time of
// the thread itself. Between two beats the thread was either working (what
// it did shows in its own CPU time) or waiting for its turn on a busy
// machine (which shows in the clock only). So the longest stretch of the
// thread's own CPU time between two beats is how long its own work kept it
// from its event loop, whatever the load: a starved machine lengthens the
// gaps on the clock, never that. The clock's longest gap is told alongside.
class GuiHeartbeat {
 public:
  explicit GuiHeartbeat(int intervalMs = 5) {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(intervalMs);
    QObject::connect(&timer_, &QTimer::timeout, [this] { beat(); });
    beat();
    timer_.start();
  }
  GuiHeartbeat(const GuiHeartbeat&) = delete;
  GuiHeartbeat& operator=(const GuiHeartbeat&) = delete;

  // The thread's longest run of its own work between two beats, ms.
  double longestBusyMs() const { return longestBusy_ / 1e6; }
  // The longest gap between two beats on the monotonic clock, ms.
  double longestGapMs() const { return longestGap_ / 1e6; }
  int beats() const { return beats_; }
  QString describe() const {
    return QString("%1 beats; the longest run of the GUI thread's own work between two beats %2 ms "
                   "(that gap %3 ms on the clock); the longest gap on the clock %4 ms")
        .arg(beats_)
        .arg(longestBusyMs(), 0, 'f', 1)
        .arg(busiestGap_ / 1e6, 0, 'f', 1)
        .arg(longestGapMs(), 0, 'f', 1);
  }

 private:
  static long long now(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
  }
  void beat() {
    const long long wall = now(CLOCK_MONOTONIC), cpu = now(CLOCK_THREAD_CPUTIME_ID);
    if (beats_ > 0) {
      if (wall - wall_ > longestGap_) longestGap_ = wall - wall_;
      if (cpu - cpu_ > longestBusy_) {
        longestBusy_ = cpu - cpu_;
        busiestGap_ = wall - wall_;
      }
    }
    wall_ = wall;
    cpu_ = cpu;
    ++beats_;
  }

  QTimer timer_;
  long long wall_ = 0, cpu_ = 0;
  long long longestGap_ = 0, longestBusy_ = 0, busiestGap_ = 0;
  int beats_ = 0;
};

}  // namespace qivtest
