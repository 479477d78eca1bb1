#include "common/LockCheck.h"

#include <cstdio>
#include <cstdlib>

namespace qx {

#if defined(QX_LOCK_CHECK)
int& HeldLockCount() {
  thread_local int held = 0;
  return held;
}
#endif

void AssertNoLockHeld(const char* where) {
#if defined(QX_LOCK_CHECK)
  const int held = HeldLockCount();
  if (held != 0) {
    fprintf(stderr, "%s: the application is called with %d SDK lock(s) held\n", where, held);
    abort();
  }
#else
  (void)where;
#endif
}

}  // namespace qx
