#include "LargestAllocation.h"

#include <atomic>
#include <cstdlib>

// The C library's own allocator under its internal names; the functions
// below take the public names for the whole program.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* old, size_t size);
}

namespace {

// Static TLS of the program itself: reading it allocates nothing.
__attribute__((tls_model("initial-exec"))) thread_local bool t_watching = false;
__attribute__((tls_model("initial-exec"))) thread_local size_t t_largest = 0;

// Every thread's requests, while an EveryThread object lives.
std::atomic<bool> g_watching{false};
std::atomic<size_t> g_largest{0};

inline void note(size_t size) {
  if (t_watching && size > t_largest) t_largest = size;
  if (g_watching.load(std::memory_order_relaxed)) {
    size_t seen = g_largest.load(std::memory_order_relaxed);
    while (size > seen && !g_largest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
    }
  }
}

}  // namespace

extern "C" {

void* malloc(size_t size) {
  note(size);
  return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
  size_t total = 0;
  note(__builtin_mul_overflow(count, size, &total) ? static_cast<size_t>(-1) : total);
  return __libc_calloc(count, size);
}

void* realloc(void* old, size_t size) {
  note(size);
  return __libc_realloc(old, size);
}

}  // extern "C"

namespace qivtest {

LargestAllocation::LargestAllocation(Scope scope) : scope_(scope), outer_(!t_watching) {
  if (scope_ == EveryThread) {
    g_largest.store(0);
    g_watching.store(true);
    return;
  }
  if (outer_) t_largest = 0;
  t_watching = true;
}

LargestAllocation::~LargestAllocation() {
  if (scope_ == EveryThread) {
    g_watching.store(false);
    return;
  }
  if (outer_) t_watching = false;
}

size_t LargestAllocation::bytes() const { return scope_ == EveryThread ? g_largest.load() : t_largest; }

}  // namespace qivtest
