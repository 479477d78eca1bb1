#pragma once

// The presents of this process's GL windows, as the X server gets them:
// grid_bench exports glXSwapBuffers, glXGetProcAddress and
// glXGetProcAddressARB (a dynamic list, see CMakeLists.txt), so the calls of
// Qt's GLX integration come here; each passes the call on to the GL library
// and, once it returned, notes its time. A sub-buffer copy
// (glXCopySubBufferMESA) is reachable only through the GL library's
// glXGetProcAddress: that name is answered with a wrapper noting the copy's
// rectangle. Only the GUI thread presents; the log is locked all the same.
#include <cstdint>
#include <vector>

namespace bench {

struct Present {
  int64_t ns = 0;          // CLOCK_MONOTONIC, when the call returned
  int64_t begin_ns = 0;    // and when it was made
  bool partial = false;    // a sub-buffer copy (else a whole-window swap)
  int x = 0, y = 0, w = 0, h = 0;  // a copy's rectangle: window pixels, y up
};

// CLOCK_MONOTONIC in nanoseconds, the clock of every time the bench keeps.
int64_t MonotonicNs();

// The presents since the last ClearPresents, in order.
std::vector<Present> Presents();
void ClearPresents();

}  // namespace bench
