#include "common/LockCheck.h"

#include <cstdio>
#include <cstdlib>

namespace qx {

#if defined(QX_LOCK_CHECK)
namespace {
thread_local int t_held = 0;
}

void NoteLock(int delta) { t_held += delta; }
#else
void NoteLock(int) {}
#endif

void AssertNoLockHeld(const char* where) {
#if defined(QX_LOCK_CHECK)
  const int held = t_held;
  if (held != 0) {
    fprintf(stderr, "%s: the application is called with %d SDK lock(s) held\n", where, held);
    abort();
  }
#else
  (void)where;
#endif
}

}  // namespace qx
