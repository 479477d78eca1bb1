#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QString>
#include <QThread>
#include <QTimer>

#include <time.h>

namespace qivtest {

// How long the thread that makes it (the GUI thread) keeps away from its
// event loop by its own work, for as long as it lives. It marks the
// monotonic clock and the CPU time of the thread itself at every beat of a
// timer (every few ms) and whenever the thread takes up an event of any of
// its objects: between two marks the thread handled one event (what that
// cost shows in its own CPU time) or waited for its turn on a busy machine
// (which shows in the clock only). So the longest stretch of the thread's
// own CPU time between two marks is the longest its own work on one event
// kept it from its event loop, whatever the load: a starved machine
// lengthens the gaps on the clock, and lets events pile up that the thread
// then takes up one after another before the next beat, but it never joins
// the work of two events into one stretch. The clock's longest gap between
// two beats is told alongside.
class GuiHeartbeat : private QObject {
 public:
  explicit GuiHeartbeat(int intervalMs = 5) {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(intervalMs);
    QObject::connect(&timer_, &QTimer::timeout, [this] { beat(); });
    beat();
    timer_.start();
    QCoreApplication::instance()->installEventFilter(this);
  }
  ~GuiHeartbeat() override { QCoreApplication::instance()->removeEventFilter(this); }
  GuiHeartbeat(const GuiHeartbeat&) = delete;
  GuiHeartbeat& operator=(const GuiHeartbeat&) = delete;

  // The thread's longest run of its own work between two marks, ms.
  double longestBusyMs() const { return longestBusy_ / 1e6; }
  // The longest gap between two beats on the monotonic clock, ms.
  double longestGapMs() const { return longestGap_ / 1e6; }
  int beats() const { return beats_; }
  // The calling thread's own CPU time for `work`, ms.
  template <class F>
  static double threadCpuMs(F&& work) {
    const long long before = now(CLOCK_THREAD_CPUTIME_ID);
    work();
    return (now(CLOCK_THREAD_CPUTIME_ID) - before) / 1e6;
  }
  QString describe() const {
    return QString("%1 beats, %2 events taken up; the longest run of the GUI thread's own work between two of "
                   "them %3 ms (%4 ms on the clock); the longest gap between two beats on the clock %5 ms")
        .arg(beats_)
        .arg(events_)
        .arg(longestBusyMs(), 0, 'f', 1)
        .arg(busiestSpan_ / 1e6, 0, 'f', 1)
        .arg(longestGapMs(), 0, 'f', 1);
  }

 private:
  static long long now(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
  }
  // Called for every event of an object of the GUI thread, before it is
  // delivered (the beats' timer events too).
  bool eventFilter(QObject*, QEvent*) override {
    if (QThread::currentThread() == thread()) {
      mark(now(CLOCK_MONOTONIC));
      ++events_;
    }
    return false;
  }
  void mark(long long wall) {
    const long long cpu = now(CLOCK_THREAD_CPUTIME_ID);
    if (marked_ && cpu - cpu_ > longestBusy_) {
      longestBusy_ = cpu - cpu_;
      busiestSpan_ = wall - wall_;
    }
    wall_ = wall;
    cpu_ = cpu;
    marked_ = true;
  }
  void beat() {
    const long long wall = now(CLOCK_MONOTONIC);
    if (beats_ > 0 && wall - lastBeat_ > longestGap_) longestGap_ = wall - lastBeat_;
    lastBeat_ = wall;
    ++beats_;
    mark(wall);
  }

  QTimer timer_;
  bool marked_ = false;
  long long wall_ = 0, cpu_ = 0, lastBeat_ = 0;
  long long longestGap_ = 0, longestBusy_ = 0, busiestSpan_ = 0;
  int beats_ = 0, events_ = 0;
};

}  // namespace qivtest
