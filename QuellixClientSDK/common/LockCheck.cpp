/*
 * Keeps a per-thread count of open CallsHeldBack scopes and reports an application call made with
 * checked locks held.
 */
#include "common/LockCheck.h"

#include <cstdio>

namespace qx {

namespace {
// A count rather than a flag, so the end of a nested scope leaves the outer one in force.
thread_local int t_held_back = 0;
}

CallsHeldBack::CallsHeldBack() { ++t_held_back; }
CallsHeldBack::~CallsHeldBack() { --t_held_back; }
bool CallsAreHeldBack() { return t_held_back > 0; }

void AssertNoLockHeld(const char* where) {
#if defined(QX_LOCK_CHECK)
  const int held = qhost::LocksHeld();
  if (held != 0) {
    char text[256];
    snprintf(text, sizeof text, "%s: the application is called with %d SDK lock(s) held", where, held);
    qhost::LockViolation(text);
  }
#else
  (void)where;
#endif
}

}  // namespace qx
