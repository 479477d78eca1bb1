// Which of the SDK's locks the calling thread holds, so that the SDK can keep
// to its lock rules: where it calls the application it holds none (a callback
// that calls back into the SDK, closes or exits must not find a lock of ours
// taken), and where a thread joins a thread, waits on a condition or on the
// network it holds none but the one a condition wait releases.
//
// qx::Checked<M> is the mutex M that counts, per thread, how many checked
// locks the thread holds (the platform host's qhost::Counted). With the CMake
// option QIV_LOCK_CHECK (on by default; it compiles LockCheck.cpp and the
// platform host's HeldLocks.cpp with QX_LOCK_CHECK) the count is kept and the
// checks below look at it; without it they do nothing. The header is the same
// either way. The count is one with the platform layers' (qhost::Counted of
// platform/host/HeldLocks.h) and the relay client's own pthread locks.
//
// A violation names the place. With QIV_LOCK_CHECK=abort in the environment
// (every test run: ctest sets it) it ends the program; otherwise (the program
// as users run it) it is logged at error level and the program goes on.
//
// Every call of the application goes through AssertNoLockHeld: the stream
// module's CallApp (event, display, audio, SEI and stream callbacks) and the
// playback engine's hand-overs to its listener (CPlayUnit). The log callback
// is not: it is called with any lock held, from every line logged, and must
// not call the SDK. Every join goes through WaitForSingleObjectEx
// (common/COSThread.h) or qx::Join, every condition is a qx::CheckedCondition
// and every network wait (poll, select, a transfer, a name look-up) is marked
// with qx::MayBlock: each checks that no other lock is held.
#pragma once

#include <mutex>
#include <thread>

#include "HeldLocks.h"

namespace qx {

// A checked lock is one the platform host counts: one count for the SDK's
// locks, its platform layers' and the relay client's own pthread locks.
using qhost::NoteLock;
template <class M>
using Checked = qhost::Counted<M>;

using CheckedMutex = Checked<std::mutex>;
using qhost::CheckedCondition;
using qhost::MayBlock;

// Joins t (when joinable), checked as a wait: no checked lock may be held.
inline void Join(std::thread& t, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
  if (!t.joinable()) return;
  MayBlock("join", 0, file, line);
  t.join();
}
using CheckedRecursiveMutex = Checked<std::recursive_mutex>;

// One at a time, as under a mutex, but no lock: who has the turn may wait on
// the network or join threads (a lock held there is a violation). Only for
// work whose waits never wait for a thread that could be waiting for the
// turn; each use says why that holds.
class Turn {
 public:
  void Take(const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
    std::unique_lock<CheckedMutex> l(m_);
    cv_.wait(l, [this] { return !taken_; }, file, line);
    taken_ = true;
  }
  void Give() {
    {
      std::lock_guard<CheckedMutex> l(m_);
      taken_ = false;
    }
    cv_.notify_all();
  }

 private:
  CheckedMutex m_;
  CheckedCondition cv_;
  bool taken_ = false;
};

// A violation (with where in the message) when the calling thread holds a
// checked lock; does nothing without QX_LOCK_CHECK.
void AssertNoLockHeld(const char* where);

// While one lives on a thread, what the playback engine raises there for the
// application is held back by the SDK and handed over once its locks are
// released (a peer-to-peer frame's events): the check applies where it is
// handed over, not where it is raised.
class CallsHeldBack {
 public:
  CallsHeldBack();
  ~CallsHeldBack();
  CallsHeldBack(const CallsHeldBack&) = delete;
  CallsHeldBack& operator=(const CallsHeldBack&) = delete;
};
bool CallsAreHeldBack();

}  // namespace qx
