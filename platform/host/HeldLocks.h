// How many locks of the SDK and of its platform layers the calling thread
// holds, so that where the application is called the SDK can check that it
// holds none (common/LockCheck.h of the SDK asks here).
//
// qhost::Counted<M> is the mutex M that counts, per thread, how many counted
// locks the thread holds. The count is kept only with the CMake option
// QIV_LOCK_CHECK (HeldLocks.cpp compiled with QX_LOCK_CHECK); without it
// NoteLock does nothing and LocksHeld is 0. The header is the same either way.
#pragma once

#include <mutex>

namespace qhost {

// A counted lock taken (+1) or released (-1) by the calling thread.
void NoteLock(int delta);
// Counted locks the calling thread holds.
int LocksHeld();

template <class M>
class Counted : public M {
 public:
  void lock() {
    M::lock();
    NoteLock(1);
  }
  bool try_lock() {
    if (!M::try_lock()) return false;
    NoteLock(1);
    return true;
  }
  void unlock() {
    NoteLock(-1);
    M::unlock();
  }
};

}  // namespace qhost
