#include "common/LockCheck.h"

#include <cstdio>
#include <cstdlib>

#include "HeldLocks.h"

namespace qx {

// One count for the SDK's locks and its platform layers' (kept by the
// platform host, with the CMake option QIV_LOCK_CHECK).
void NoteLock(int delta) { qhost::NoteLock(delta); }

namespace {
thread_local int t_held_back = 0;
}

CallsHeldBack::CallsHeldBack() { ++t_held_back; }
CallsHeldBack::~CallsHeldBack() { --t_held_back; }
bool CallsAreHeldBack() { return t_held_back > 0; }

void AssertNoLockHeld(const char* where) {
#if defined(QX_LOCK_CHECK)
  const int held = qhost::LocksHeld();
  if (held != 0) {
    fprintf(stderr, "%s: the application is called with %d SDK lock(s) held\n", where, held);
    abort();
  }
#else
  (void)where;
#endif
}

}  // namespace qx
