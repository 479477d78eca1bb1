// How many locks of the SDK and of its platform layers the calling thread
// holds, so that the SDK can check its lock rules where they matter: where it
// calls the application it holds none (common/LockCheck.h of the SDK asks
// here), and where a thread blocks - joins a thread, waits on a condition or
// on the network - it holds none but the one a condition wait releases. A
// lock held across such a wait is a deadlock as soon as the thread waited for
// needs that lock (or calls the application, which may call back in).
//
// qhost::Counted<M> is the mutex M that counts, per thread, how many counted
// locks the thread holds. The count is kept only with the CMake option
// QIV_LOCK_CHECK (HeldLocks.cpp compiled with QX_LOCK_CHECK); without it
// NoteLock does nothing, LocksHeld is 0 and nothing is checked. The header is
// the same either way. Each Counted also knows whether it is held at all, by
// any thread, so that one destroyed while held is a violation too.
//
// A violation names what and where (file:line). With QIV_LOCK_CHECK=abort in
// the environment (every test: ctest sets it) the program ends there; without
// it (the program as users run it) it is logged at error level and the
// program goes on.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <type_traits>

namespace qhost {

// A counted lock taken (+1) or released (-1) by the calling thread.
void NoteLock(int delta);
// Counted locks the calling thread holds.
int LocksHeld();

// Reports a broken lock rule (text: what and where): the end of the program
// with QIV_LOCK_CHECK=abort in the environment, else a line of the log at
// error level.
void LockViolation(const char* text);
// Whether violations end the program (QIV_LOCK_CHECK=abort, read once).
bool LockViolationsAbort();

// The calling thread is about to block (what: "join", "condition wait",
// "network wait"); own is how many counted locks the wait itself releases
// (a condition wait on a counted mutex: 1). Holding more is a violation,
// reported with file and line of the waiting call.
void MayBlock(const char* what, int own = 0, const char* file = __builtin_FILE(), int line = __builtin_LINE());

// A counted lock destroyed while some thread holds it (the object that owns
// it freed under a guard on it, whose release then writes to freed memory):
// reported as a violation, without a place (a destructor has none to name).
void DestroyedWhileHeld();

template <class M>
class Counted : public M {
 public:
  Counted() = default;
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;
  ~Counted() {
    if (holds_.load(std::memory_order_relaxed) != 0) DestroyedWhileHeld();
  }

  void lock() {
    M::lock();
    holds_.fetch_add(1, std::memory_order_relaxed);
    NoteLock(1);
  }
  bool try_lock() {
    if (!M::try_lock()) return false;
    holds_.fetch_add(1, std::memory_order_relaxed);
    NoteLock(1);
    return true;
  }
  void unlock() {
    NoteLock(-1);
    holds_.fetch_sub(1, std::memory_order_relaxed);
    M::unlock();
  }

 private:
  // How many times it is held now, by whichever thread (a recursive mutex
  // more than once): any thread may be the one that frees it.
  std::atomic<int> holds_{0};
};

template <class T>
struct IsCounted : std::false_type {};
template <class M>
struct IsCounted<Counted<M>> : std::true_type {};

// A condition variable whose waits are checked (MayBlock, with the place of
// the waiting call): the lock it waits on is the only one the thread may
// hold. Works with any lock, as std::condition_variable_any does.
class CheckedCondition {
 public:
  void notify_one() noexcept { cv_.notify_one(); }
  void notify_all() noexcept { cv_.notify_all(); }

  template <class Lock>
  void wait(Lock& lock, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
    MayBlock("condition wait", Own<Lock>(), file, line);
    cv_.wait(lock);
  }
  template <class Lock, class Pred>
  void wait(Lock& lock, Pred pred, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
    MayBlock("condition wait", Own<Lock>(), file, line);
    cv_.wait(lock, pred);
  }
  template <class Lock, class Rep, class Period>
  std::cv_status wait_for(Lock& lock, const std::chrono::duration<Rep, Period>& d,
                          const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
    MayBlock("condition wait", Own<Lock>(), file, line);
    return cv_.wait_for(lock, d);
  }
  template <class Lock, class Rep, class Period, class Pred>
  bool wait_for(Lock& lock, const std::chrono::duration<Rep, Period>& d, Pred pred,
                const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
    MayBlock("condition wait", Own<Lock>(), file, line);
    return cv_.wait_for(lock, d, pred);
  }
  template <class Lock, class Clock, class Duration, class Pred>
  bool wait_until(Lock& lock, const std::chrono::time_point<Clock, Duration>& t, Pred pred,
                  const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
    MayBlock("condition wait", Own<Lock>(), file, line);
    return cv_.wait_until(lock, t, pred);
  }

 private:
  template <class Lock>
  static constexpr int Own() {
    return IsCounted<typename Lock::mutex_type>::value ? 1 : 0;
  }
  std::condition_variable_any cv_;
};

}  // namespace qhost
