/* Counts the pictures an SDL program presents: preloaded into ffplay by
 * grid_bench (LD_PRELOAD), it wraps SDL_RenderPresent and adds one to a
 * 64-bit counter in the file named by QIV_PRESENT_COUNTER (mapped shared, so
 * the bench reads it while the program runs). ffplay presents once for each
 * new picture it shows (and again only on window events, which an X server
 * without a window manager does not send). Without the variable, or when the
 * file cannot be mapped, it only passes the call on. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

static uint64_t* counter;
static void (*real_present)(void*);

__attribute__((constructor)) static void open_counter(void) {
  const char* path = getenv("QIV_PRESENT_COUNTER");
  if (!path) return;
  const int fd = open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) return;
  if (ftruncate(fd, sizeof(uint64_t)) == 0) {
    void* p = mmap(NULL, sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p != MAP_FAILED) counter = (uint64_t*)p;
  }
  close(fd);
}

void SDL_RenderPresent(void* renderer) {
  if (!real_present) real_present = (void (*)(void*))dlsym(RTLD_NEXT, "SDL_RenderPresent");
  if (counter) __atomic_add_fetch(counter, 1, __ATOMIC_RELAXED);
  if (real_present) real_present(renderer);
}
