/*
 * With QX_LOCK_CHECK, counts the locks each thread holds and reports waits or destructions that
 * break the lock rules. Counted feeds the count through NoteLock, MayBlock compares it with what
 * the wait itself releases, and violations end in LockViolation, which aborts or logs.
 */
#include "HeldLocks.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "PlatformHost.h"

namespace qhost {

#if defined(QX_LOCK_CHECK)
namespace {
thread_local int t_held = 0;

// The file's name without its folders: enough to find the place.
const char* BaseName(const char* file) {
  if (!file) return "?";
  const char* slash = std::strrchr(file, '/');
  return slash ? slash + 1 : file;
}
}  // namespace

void NoteLock(int delta) { t_held += delta; }
int LocksHeld() { return t_held; }

void MayBlock(const char* what, int own, const char* file, int line) {
  const int held = t_held;
  // With 2 locks held and own 1, one lock stays held during the wait, and that 1 is the number
  // reported.
  if (held <= own) return;
  char text[256];
  std::snprintf(text, sizeof text, "%s:%d: %s with %d SDK lock(s) held", BaseName(file), line, what, held - own);
  LockViolation(text);
}

void DestroyedWhileHeld() {
  LockViolation("a lock destroyed while a thread holds it (its owner freed under a guard on it)");
}
#else
void NoteLock(int) {}
void DestroyedWhileHeld() {}
int LocksHeld() { return 0; }
void MayBlock(const char*, int, const char*, int) {}
#endif

bool LockViolationsAbort() {
  // A static local is initialised once even with several threads, so later environment changes
  // have no effect.
  static const bool abort_on_violation = [] {
    const char* v = std::getenv("QIV_LOCK_CHECK");
    return v && std::strcmp(v, "abort") == 0;
  }();
  return abort_on_violation;
}

void LockViolation(const char* text) {
  if (LockViolationsAbort()) {
    std::fprintf(stderr, "lock check: %s\n", text);
    std::fflush(stderr);
    std::abort();
  }
  Log(kError, "lockcheck", "%s", text);
}

}  // namespace qhost
