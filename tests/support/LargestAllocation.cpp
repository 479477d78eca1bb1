#include "LargestAllocation.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QIV_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QIV_SANITIZER_ALLOCATOR 1
#endif
#endif

#ifdef QIV_SANITIZER_ALLOCATOR
// A sanitizer's allocator takes every request itself (and frees through its
// own free): it reports each one to a hook instead.
#include <sanitizer/allocator_interface.h>
#else
// The C library's own allocator under its internal names; the functions
// below take the public names for the whole program.
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* old, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
}
#endif

namespace {

// Static TLS of the program itself: reading it allocates nothing.
__attribute__((tls_model("initial-exec"))) thread_local bool t_watching = false;
__attribute__((tls_model("initial-exec"))) thread_local size_t t_largest = 0;
__attribute__((tls_model("initial-exec"))) thread_local size_t t_total = 0;

// Every thread's requests, while an EveryThread object lives.
std::atomic<bool> g_watching{false};
std::atomic<size_t> g_largest{0};

inline void note(size_t size) {
  if (g_watching.load(std::memory_order_relaxed)) {
    size_t seen = g_largest.load(std::memory_order_relaxed);
    while (size > seen && !g_largest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
    }
  }
  if (!t_watching) return;
  if (size > t_largest) t_largest = size;
  size_t sum = 0;
  t_total = __builtin_add_overflow(t_total, size, &sum) ? static_cast<size_t>(-1) : sum;
}

#ifdef QIV_SANITIZER_ALLOCATOR
void noteAllocated(const volatile void*, size_t size) { note(size); }
void noteFreed(const volatile void*) {}
[[maybe_unused]] const int g_hooked = __sanitizer_install_malloc_and_free_hooks(noteAllocated, noteFreed);
#endif

}  // namespace

#ifndef QIV_SANITIZER_ALLOCATOR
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

// The aligned requests (FFmpeg's allocator makes all of its own so).
int posix_memalign(void** out, size_t alignment, size_t size) {
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
  note(size);
  void* p = __libc_memalign(alignment, size);
  if (!p && size != 0) return ENOMEM;
  *out = p;
  return 0;
}

void* aligned_alloc(size_t alignment, size_t size) {
  note(size);
  return __libc_memalign(alignment, size);
}

void* memalign(size_t alignment, size_t size) {
  note(size);
  return __libc_memalign(alignment, size);
}

// Anonymous mappings asked for outright (a large decoded picture has one of
// its own) are requests for memory too; the C library's own (its allocator's,
// threads' stacks) do not come through here.
void* mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) {
  if ((flags & MAP_ANONYMOUS) && !(flags & MAP_STACK)) note(length);
  return reinterpret_cast<void*>(syscall(SYS_mmap, addr, length, prot, flags, fd, offset));
}

}  // extern "C"
#endif

namespace qivtest {

LargestAllocation::LargestAllocation(Scope scope) : scope_(scope), outer_(!t_watching) {
  if (scope_ == EveryThread) {
    g_largest.store(0);
    g_watching.store(true);
    return;
  }
  if (outer_) {
    t_largest = 0;
    t_total = 0;
  }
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

size_t LargestAllocation::total() const { return t_total; }

}  // namespace qivtest
