#include "common/Reaper.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "common/LockCheck.h"
#include "common/ZanLog.h"

namespace qx {

namespace {

struct Left {
  std::shared_ptr<void> owner;
  std::thread::id left_by;  // the thread it must not be destroyed on
  const char* what;
};

qx::CheckedMutex g_mutex;  // guards g_left; nothing is destroyed or called under it
std::vector<Left> g_left;
std::atomic<void (*)()> g_wake{nullptr};

}  // namespace

void LeaveForReaping(std::shared_ptr<void> owner, const char* what) {
  if (!owner) return;
  {
    std::lock_guard<qx::CheckedMutex> lock(g_mutex);
    g_left.push_back({std::move(owner), std::this_thread::get_id(), what});
  }
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "%s closed on its own thread, ended from outside it", what);
  if (void (*wake)() = g_wake.load()) wake();
}

size_t ReapLeft() {
  const std::thread::id self = std::this_thread::get_id();
  std::vector<Left> reap;
  {
    std::lock_guard<qx::CheckedMutex> lock(g_mutex);
    for (auto it = g_left.begin(); it != g_left.end();) {
      if (it->left_by == self) {
        ++it;
      } else {
        reap.push_back(std::move(*it));
        it = g_left.erase(it);
      }
    }
  }
  // Destroyed without the lock: each joins its threads, which may still be
  // leaving a callback that leaves something here.
  for (auto& l : reap) l.owner.reset();
  return reap.size();
}

size_t LeftForReaping() {
  std::lock_guard<qx::CheckedMutex> lock(g_mutex);
  return g_left.size();
}

void SetReaperWake(void (*wake)()) { g_wake.store(wake); }

void ThreadWaitsForItself(const char* where) {
#if defined(QX_LOCK_CHECK)
  char text[256];
  snprintf(text, sizeof text, "%s: a thread waits for itself, not waited for", where);
  qhost::LockViolation(text);
#else
  ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "%s: a thread waits for itself, not waited for", where);
#endif
}

}  // namespace qx
