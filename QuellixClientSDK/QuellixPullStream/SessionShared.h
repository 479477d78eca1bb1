// What the two paths of a stream session (relay, peer-to-peer) share: the
// sleep of their receive-thread loops and the outcome of a reopen.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include "common/LockCheck.h"

class CSessionNews {
 public:
  // Sleeps up to ms (negative: no deadline) or until woken() holds; with
  // take_news also until news came (given since the last such sleep, so none
  // is missed), which it then takes. woken() is read under the lock: a flag
  // set before Wake() is never missed either.
  template <class Woken>
  void Wait(int64_t ms, bool take_news, Woken woken) {
    std::unique_lock<qx::CheckedMutex> lock(mutex_);
    auto done = [&] { return woken() || (take_news && news_); };
    if (ms < 0)
      cv_.wait(lock, done);
    else
      cv_.wait_for(lock, std::chrono::milliseconds(ms), done);
    if (take_news) news_ = false;
  }
  // News: ends the sleep (now or the next one that takes news).
  void Wake() {
    std::lock_guard<qx::CheckedMutex> lock(mutex_);
    news_ = true;
    cv_.notify_all();
  }

 private:
  qx::CheckedMutex mutex_;
  qx::CheckedCondition cv_;
  bool news_ = false;  // under mutex_
};

// A reopen's outcome: opened, to be tried again later (device offline), or
// given up (no device, the cloud refused).
enum class Reopen { kOk, kLater, kGiveUp };
