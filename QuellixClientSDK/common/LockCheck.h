// Which of the SDK's locks the calling thread holds, so that the one place
// that calls the application can check it holds none (a callback that calls
// back into the SDK, closes or exits must not find a lock of ours taken).
//
// qx::Checked<M> is the mutex M that counts, per thread, how many checked
// locks the thread holds (the platform host's qhost::Counted). With the CMake option QIV_LOCK_CHECK (on in
// development and test builds; it compiles LockCheck.cpp and the platform
// host's HeldLocks.cpp with QX_LOCK_CHECK) the count is kept and
// AssertNoLockHeld aborts with the place when it is not zero; without it both
// do nothing. The header is the same either way. The count is one with the
// platform layers' (qhost::Counted of platform/host/HeldLocks.h) and the
// relay client's own pthread locks.
//
// Every call of the application goes through a check: the stream module's
// CallApp (event, display, audio, SEI and stream callbacks) and the playback
// engine's hand-overs to its listener (CPlayUnit). The log callback is not:
// it is called with any lock held, from every line logged, and must not call
// the SDK.
#pragma once

#include <mutex>

#include "HeldLocks.h"

namespace qx {

// A checked lock is one the platform host counts: one count for the SDK's
// locks, its platform layers' and the relay client's own pthread locks.
using qhost::NoteLock;
template <class M>
using Checked = qhost::Counted<M>;

using CheckedMutex = Checked<std::mutex>;
using CheckedRecursiveMutex = Checked<std::recursive_mutex>;

// Aborts (with where in the message) when the calling thread holds a checked
// lock; does nothing without QX_LOCK_CHECK.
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
