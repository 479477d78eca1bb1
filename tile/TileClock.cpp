/*
 * Keeps one process-wide override that now() checks on each call before reading the system clock.
 */
#include "tile/TileClock.h"

#include <QDateTime>

namespace {
int g_fixed_now = 0;
}

namespace tileclock {
int now() {
  if (g_fixed_now != 0) return g_fixed_now;
  return static_cast<int>(QDateTime::currentSecsSinceEpoch());
}
void setNow(int unixSeconds) { g_fixed_now = unixSeconds; }
}  // namespace tileclock
