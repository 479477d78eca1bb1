#pragma once

#include <cstddef>

namespace qivtest {

// The largest single request for memory (malloc, calloc, realloc, the
// aligned ones, and so operator new; outside a sanitizer, an anonymous
// mapping asked for outright too) made on the calling thread while an object of this class
// lives there. Requests are counted, not resident pages: a picture buffer
// the decoder asks for shows even when it is never touched, and other
// threads of the process do not count. Needs support/LargestAllocation.cpp
// linked into the test program (it stands in front of the C library's
// allocator for the whole program; under a sanitizer it takes the
// sanitizer's allocation hook).
//
// EveryThread counts the requests of every thread of the process instead
// (work the code under test hands to its own threads); one such object at a
// time.
class LargestAllocation {
 public:
  enum Scope { ThisThread, EveryThread };
  explicit LargestAllocation(Scope scope = ThisThread);
  ~LargestAllocation();
  LargestAllocation(const LargestAllocation&) = delete;
  LargestAllocation& operator=(const LargestAllocation&) = delete;
  size_t bytes() const;
  // All the memory asked for on the thread meanwhile, freed or not.
  size_t total() const;

 private:
  Scope scope_;
  bool outer_;
};

}  // namespace qivtest
