#include "HeldLocks.h"

namespace qhost {

#if defined(QX_LOCK_CHECK)
namespace {
thread_local int t_held = 0;
}

void NoteLock(int delta) { t_held += delta; }
int LocksHeld() { return t_held; }
#else
void NoteLock(int) {}
int LocksHeld() { return 0; }
#endif

}  // namespace qhost
