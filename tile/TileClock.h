#pragma once

// The present moment of the tile widgets, in Unix seconds. Tests fix it; 0
// (the default) follows the system clock.
namespace tileclock {
int now();
void setNow(int unixSeconds);
}  // namespace tileclock
