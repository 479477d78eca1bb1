/* Counts and times the pictures an SDL program presents: preloaded into
 * ffplay by grid_bench (LD_PRELOAD), it wraps SDL_RenderPresent and, after
 * each present returned, writes its time (CLOCK_MONOTONIC) and the count of
 * presents so far into the file named by QIV_PRESENT_COUNTER (a struct
 * qiv_present_log, mapped shared, so the bench reads it while the program
 * runs). ffplay presents once for each new picture it shows (and again only
 * on window events, which an X server without a window manager does not
 * send). Without the variable, or when the file cannot be mapped, it only
 * passes the call on. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include "present_log.h"

static struct qiv_present_log* present_log;
static void (*real_present)(void*);

__attribute__((constructor)) static void open_counter(void) {
  const char* path = getenv("QIV_PRESENT_COUNTER");
  if (!path) return;
  const int fd = open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) return;
  if (ftruncate(fd, sizeof(struct qiv_present_log)) == 0) {
    void* p = mmap(NULL, sizeof(struct qiv_present_log), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p != MAP_FAILED) present_log = (struct qiv_present_log*)p;
  }
  close(fd);
}

void SDL_RenderPresent(void* renderer) {
  if (!real_present) real_present = (void (*)(void*))dlsym(RTLD_NEXT, "SDL_RenderPresent");
  if (real_present) real_present(renderer);
  if (present_log) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    const uint64_t n = __atomic_load_n(&present_log->count, __ATOMIC_RELAXED);
    present_log->ns[n % QIV_PRESENT_LOG_CAP] = (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
    __atomic_store_n(&present_log->count, n + 1, __ATOMIC_RELEASE);
  }
}
