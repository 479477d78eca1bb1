#pragma once

#include <cstddef>

namespace qivtest {

// The largest single request for memory (malloc, calloc, realloc, and so
// operator new) made on the calling thread while an object of this class
// lives there. Requests are counted, not resident pages: a picture buffer
// the decoder asks for shows even when it is never touched, and other
// threads of the process do not count. Needs support/LargestAllocation.cpp
// linked into the test program (it stands in front of the C library's
// allocator for the whole program; under a sanitizer it takes the
// sanitizer's allocation hook).
class LargestAllocation {
 public:
  LargestAllocation();
  ~LargestAllocation();
  LargestAllocation(const LargestAllocation&) = delete;
  LargestAllocation& operator=(const LargestAllocation&) = delete;
  size_t bytes() const;

 private:
  bool outer_;
};

}  // namespace qivtest
