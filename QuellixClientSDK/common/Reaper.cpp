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

// Never destroyed: a thread of the SDK may still leave something here while
// the program's statics are being destroyed at its exit.
struct Store {
  qx::CheckedMutex mutex;  // guards left; nothing is destroyed or called under it
  std::vector<Left> left;
};
Store& TheStore() {
  static Store* const store = new Store;
  return *store;
}
std::atomic<void (*)()> g_wake{nullptr};

// What is still left when the program exits (a play engine used without the
// stream module, whose thread reaps, has nobody else to end it) is ended
// then, its threads joined from the exiting thread.
void ReapAtExit() { ReapLeft(); }

}  // namespace

void LeaveForReaping(std::shared_ptr<void> owner, const char* what) {
  if (!owner) return;
  // Registered with the first thing left: exit handlers and the destructors
  // of statics run in the reverse order of their registration and
  // construction, so whatever the program made before (the state its
  // callbacks use) is still there while these threads end.
  static const bool reaped_at_exit = std::atexit(&ReapAtExit) == 0;
  if (!reaped_at_exit) ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "%s: no reaping at exit", what);
  Store& store = TheStore();
  {
    std::lock_guard<qx::CheckedMutex> lock(store.mutex);
    store.left.push_back({std::move(owner), std::this_thread::get_id(), what});
  }
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "%s closed on its own thread, ended from outside it", what);
  if (void (*wake)() = g_wake.load()) wake();
}

size_t ReapLeft() {
  const std::thread::id self = std::this_thread::get_id();
  Store& store = TheStore();
  std::vector<Left> reap;
  {
    std::lock_guard<qx::CheckedMutex> lock(store.mutex);
    for (auto it = store.left.begin(); it != store.left.end();) {
      if (it->left_by == self) {
        ++it;
      } else {
        reap.push_back(std::move(*it));
        it = store.left.erase(it);
      }
    }
  }
  // Destroyed without the lock: each joins its threads, which may still be
  // leaving a callback that leaves something here.
  for (auto& l : reap) l.owner.reset();
  return reap.size();
}

size_t LeftForReaping() {
  Store& store = TheStore();
  std::lock_guard<qx::CheckedMutex> lock(store.mutex);
  return store.left.size();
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
