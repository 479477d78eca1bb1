/*
 * Sits in front of the GL library's GLX entry points to time presents. glXSwapBuffers is replaced
 * directly; the two address lookups go through Resolve, which hands out CopySubBuffer for the
 * sub-buffer copy and keeps the real function in g_real_copy. Each wrapper reads the clock, calls
 * through, then has Note append to the list guarded by g_m.
 */
#include "GlxPresents.h"

#include <dlfcn.h>
#include <time.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace bench {

namespace {

std::mutex g_m;
std::vector<Present> g_presents;

void Note(int64_t begin_ns, bool partial, int x, int y, int w, int h) {
  Present p;
  // Read before taking the lock, so waiting for g_m does not count as present time.
  p.ns = MonotonicNs();
  p.begin_ns = begin_ns;
  p.partial = partial;
  p.x = x;
  p.y = y;
  p.w = w;
  p.h = h;
  std::lock_guard<std::mutex> l(g_m);
  g_presents.push_back(p);
}

// The GL library's own functions (the next definitions after this program's).
using SwapFn = void (*)(void*, unsigned long);
using CopyFn = void (*)(void*, unsigned long, int, int, int, int);
using ProcFn = void (*)();
using GetProcFn = ProcFn (*)(const unsigned char*);

std::atomic<CopyFn> g_real_copy{nullptr};

void CopySubBuffer(void* display, unsigned long drawable, int x, int y, int w, int h) {
  const CopyFn real = g_real_copy.load();
  if (!real) return;
  const int64_t begin = MonotonicNs();
  real(display, drawable, x, y, w, h);
  Note(begin, true, x, y, w, h);
}

ProcFn Resolve(const char* which, const unsigned char* name) {
  const auto real = reinterpret_cast<GetProcFn>(dlsym(RTLD_NEXT, which));
  if (!real) return nullptr;
  const ProcFn f = real(name);
  if (!f || !name || strcmp(reinterpret_cast<const char*>(name), "glXCopySubBufferMESA") != 0) return f;
  // Stored before the wrapper's address is handed out, so a caller of the wrapper finds the real
  // function set.
  g_real_copy = reinterpret_cast<CopyFn>(f);
  return reinterpret_cast<ProcFn>(&CopySubBuffer);
}

}  // namespace

int64_t MonotonicNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

std::vector<Present> Presents() {
  std::lock_guard<std::mutex> l(g_m);
  return g_presents;
}

void ClearPresents() {
  std::lock_guard<std::mutex> l(g_m);
  g_presents.clear();
}

}  // namespace bench

extern "C" {

void glXSwapBuffers(void* display, unsigned long drawable) {
  // RTLD_NEXT skips this very definition, which would otherwise call itself; the static keeps the
  // lookup to the first call.
  static const auto real = reinterpret_cast<bench::SwapFn>(dlsym(RTLD_NEXT, "glXSwapBuffers"));
  if (!real) return;
  const int64_t begin = bench::MonotonicNs();
  real(display, drawable);
  bench::Note(begin, false, 0, 0, 0, 0);
}

bench::ProcFn glXGetProcAddressARB(const unsigned char* name) { return bench::Resolve("glXGetProcAddressARB", name); }

bench::ProcFn glXGetProcAddress(const unsigned char* name) { return bench::Resolve("glXGetProcAddress", name); }
}
