#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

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

}  // namespace qivtest
