#pragma once

#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <string>

#ifdef __GLIBC__
#include <malloc.h>
#endif

// A sanitizer keeps freed memory in quarantine and shadows every byte: there
// resident memory no longer tells what the code under test held, and is only
// shown.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QIV_SANITIZED_MEMORY 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QIV_SANITIZED_MEMORY 1
#endif
#endif

namespace qivtest {

// Peak resident memory of this process since the last resetPeakMemory, in
// bytes; -1 where the kernel does not tell.
inline long long peakMemory() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atoll(line.c_str() + 6) * 1024;
  return -1;
}

// Starts the peak anew from the memory resident now; false where it cannot.
inline bool resetPeakMemory() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

#ifdef __GLIBC__
// Memory the C library's allocator has handed out and not taken back, every
// thread's (chunks in use, and those mapped on their own, as large pictures
// are): what the program holds, unlike resident memory, which keeps freed
// pages and counts shared ones. A sanitizer's allocator does not tell it.
inline size_t heapInUse() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}
#endif

}  // namespace qivtest
