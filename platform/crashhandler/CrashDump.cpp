/*
 * Writes a text dump of the process into a folder, from a signal handler when it crashes or on
 * request while it runs. Install fills g_state, gives the calling thread an alternate stack and
 * hooks the signals; handler and WriteDumpNow both go through writeDump and then tell the
 * callback. Text is gathered in an Out, which must be flushed before anything else writes to the
 * same descriptor. Code reached from handler has to stay async-signal-safe, so it works with stack
 * buffers and system calls instead of the heap or stdio.
 */
#include "platform/crashhandler/CrashDump.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qivcrash {
namespace {

// Alternate stack: large enough for the writer even when the crash was a
// stack overflow of the main stack.
constexpr size_t kAltStackSize = 256 * 1024;
// Frames written to the backtrace section.
constexpr int kMaxFrames = 64;
// A second crashing thread waits this long (in 10 ms steps) for the first
// one to finish its dump before it dies itself.
constexpr int kWaitStepsForOtherThread = 500;

// The position in this list also indexes State::previous, so saving and restoring must walk both
// in the same order.
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};
constexpr int kSignalCount = sizeof(kSignals) / sizeof(kSignals[0]);

// The handler reads this without a lock, so Install fills dir, callback and context before it sets
// the first handler.
struct State {
  char dir[PATH_MAX];
  DumpCallback callback;
  void* context;
  struct sigaction previous[kSignalCount];
  void* altStack;
  stack_t previousAltStack;
  bool installed;
};

State g_state;
// Becomes 1 in the first thread that crashes, which then writes the dump. It is not set back, as
// the process is about to die.
std::atomic<int> g_handling{0};

// ---- async-signal-safe text output ---------------------------------------

// Writes all n bytes, retrying after EINTR; false when the file refused them.
bool writeAll(int fd, const char* p, size_t n) {
  size_t off = 0;
  while (off < n) {
    const ssize_t w = ::write(fd, p + off, n - off);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    // A write may take only part of the data: if 200 of 512 bytes are taken, the next turn offers
    // the other 312.
    off += static_cast<size_t>(w);
  }
  return true;
}

// The decimal digits of u, least significant first; returns their count.
int reversedDigits(unsigned long long u, char (&tmp)[24]) {
  int n = 0;
  // The test comes last so that 0 still gives one digit. 120 is stored as '0', '2', '1' and
  // returns 3; the largest 64-bit value has 20 digits and fits tmp.
  do {
    tmp[n++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u);
  return n;
}

// Formats text into a fixed buffer without allocating. A failed write clears ok_ for good while
// later output is still accepted, so the caller can check once at the end. The descriptor stays
// the caller's to close.
class Out {
 public:
  explicit Out(int fd) : fd_(fd) {}
  ~Out() { flush(); }
  bool ok() const { return ok_; }
  void str(const char* s) {
    while (*s) ch(*s++);
  }
  void ch(char c) {
    if (len_ == sizeof(buf_)) flush();
    buf_[len_++] = c;
  }
  void dec(long long v) {
    char tmp[24];
    // Negating as unsigned also works for the smallest long long, whose positive value does not
    // fit a long long.
    const unsigned long long u =
        v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    int n = reversedDigits(u, tmp);
    if (v < 0) ch('-');
    while (n) ch(tmp[--n]);
  }
  void hex(uintptr_t v) {
    static const char digits[] = "0123456789abcdef";
    str("0x");
    // Goes from the top four bits down and keeps leading zeros, so on a 64-bit system each value
    // has 16 digits.
    for (int shift = static_cast<int>(sizeof(v) * 8) - 4; shift >= 0; shift -= 4) ch(digits[(v >> shift) & 0xf]);
  }
  void flush() {
    if (!writeAll(fd_, buf_, len_)) ok_ = false;
    // Emptied even after a failed write, else ch would store past the end of a full buffer.
    len_ = 0;
  }

 private:
  int fd_;
  char buf_[512];
  size_t len_ = 0;
  bool ok_ = true;
};

const char* signalName(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    case SIGTRAP: return "SIGTRAP";
    // Also reached with 0, which WriteDumpNow passes.
    default: return "none";
  }
}

void writeRegisters(Out& out, const void* ucontextPtr) {
  if (!ucontextPtr) {
    out.str("registers: none (written on request)\n");
    return;
  }
  const ucontext_t* uc = static_cast<const ucontext_t*>(ucontextPtr);
  out.str("registers:\n");
#if defined(__x86_64__)
  static const struct {
    const char* name;
    int index;
  } regs[] = {{"rip", REG_RIP}, {"rsp", REG_RSP}, {"rbp", REG_RBP}, {"rax", REG_RAX}, {"rbx", REG_RBX},
              {"rcx", REG_RCX}, {"rdx", REG_RDX}, {"rsi", REG_RSI}, {"rdi", REG_RDI}, {"r8", REG_R8},
              {"r9", REG_R9},   {"r10", REG_R10}, {"r11", REG_R11}, {"r12", REG_R12}, {"r13", REG_R13},
              {"r14", REG_R14}, {"r15", REG_R15}, {"eflags", REG_EFL}};
  for (const auto& r : regs) {
    out.str("  ");
    out.str(r.name);
    out.ch(' ');
    out.hex(static_cast<uintptr_t>(uc->uc_mcontext.gregs[r.index]));
    out.ch('\n');
  }
#elif defined(__aarch64__)
  out.str("  pc ");
  out.hex(static_cast<uintptr_t>(uc->uc_mcontext.pc));
  out.str("\n  sp ");
  out.hex(static_cast<uintptr_t>(uc->uc_mcontext.sp));
  out.ch('\n');
  for (int i = 0; i < 31; ++i) {
    out.str("  x");
    out.dec(i);
    out.ch(' ');
    out.hex(static_cast<uintptr_t>(uc->uc_mcontext.regs[i]));
    out.ch('\n');
  }
#else
  (void)uc;
  out.str("  (not available on this architecture)\n");
#endif
}

void copyFile(Out& out, int fd, const char* path) {
  const int in = ::open(path, O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    out.str("(unreadable)\n");
    return;
  }
  // The copy goes straight to fd, so text still waiting in out must be written first or it would
  // land after the copied file.
  out.flush();
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (!writeAll(fd, buf, static_cast<size_t>(n))) break;
  }
  ::close(in);
}

// Dump id: "<pid>-<seconds>-<nanoseconds>" of the realtime clock.
void makeId(char* id, size_t size) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  const long long parts[] = {static_cast<long long>(getpid()), static_cast<long long>(ts.tv_sec),
                             static_cast<long long>(ts.tv_nsec)};
  size_t n = 0;
  for (int p = 0; p < 3; ++p) {
    // Each store leaves one byte for the terminator, so a small buffer cuts the id short. Pid 42
    // at 1000 seconds and 7 nanoseconds gives "42-1000-7"; the parts are not padded.
    if (p && n + 1 < size) id[n++] = '-';
    char tmp[24];
    int k = reversedDigits(static_cast<unsigned long long>(parts[p]), tmp);
    while (k && n + 1 < size) id[n++] = tmp[--k];
  }
  id[n] = '\0';
}

// Writes the dump; fills id. Returns whether the whole file was written.
bool writeDump(int sig, const siginfo_t* info, const void* uc, char* id, size_t idSize) {
  // Filled before anything can fail, because the callback is given the id even when no file was
  // made.
  makeId(id, idSize);
  char path[PATH_MAX];
  const size_t dirLen = strlen(g_state.dir);
  const size_t idLen = strlen(id);
  // The 1 is the slash and the 5 is ".dmp" with its terminator, which the last memcpy copies too.
  if (dirLen + 1 + idLen + 5 > sizeof path) return false;
  memcpy(path, g_state.dir, dirLen);
  path[dirLen] = '/';
  memcpy(path + dirLen + 1, id, idLen);
  memcpy(path + dirLen + 1 + idLen, ".dmp", 5);

  // O_EXCL makes an existing file of the same name a failure instead of overwriting it, and 0600
  // lets only the owner read the memory addresses inside.
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = true;
  {
    // Has its own block so that its destructor, which may still write, runs before fd is closed.
    Out out(fd);
    out.str("crash dump\nsignal ");
    out.dec(sig);
    out.str(" (");
    out.str(signalName(sig));
    out.str(")\ncode ");
    out.dec(info ? info->si_code : 0);
    out.str("\naddress ");
    out.hex(info ? reinterpret_cast<uintptr_t>(info->si_addr) : 0);
    out.str("\npid ");
    out.dec(getpid());
    out.str("\nthread ");
    out.dec(static_cast<long long>(syscall(SYS_gettid)));
    out.ch('\n');
    writeRegisters(out, uc);
    out.str("backtrace:\n");
    // backtrace_symbols_fd writes directly to fd, so the heading has to go out first. Unlike
    // backtrace_symbols it does not call malloc.
    out.flush();
    void* frames[kMaxFrames];
    const int n = backtrace(frames, kMaxFrames);
    backtrace_symbols_fd(frames, n, fd);
    out.str("maps:\n");
    out.flush();
    copyFile(out, fd, "/proc/self/maps");
    out.str("end\n");
    out.flush();
    // Read after the explicit flush, since a failure in the destructor's flush could no longer be
    // returned.
    ok = out.ok();
  }
  if (::close(fd) != 0) ok = false;
  return ok;
}

void handler(int sig, siginfo_t* info, void* uc) {
  const int saved = errno;
  int expected = 0;
  if (!g_handling.compare_exchange_strong(expected, 1)) {
    // Another thread is writing its dump; give it time, then die.
    const struct timespec step = {0, 10 * 1000 * 1000};
    // 500 steps of 10 ms are about 5 seconds; the process usually ends sooner, when the first
    // thread raises its signal again.
    for (int i = 0; i < kWaitStepsForOtherThread; ++i) nanosleep(&step, nullptr);
  } else {
    char id[64];
    const bool written = writeDump(sig, info, uc, id, sizeof id);
    if (g_state.callback) g_state.callback(g_state.dir, id, g_state.context, written);
  }
  // Default action, then the same signal again: it is delivered when this
  // handler returns (a hardware fault would also recur at once).
  struct sigaction dfl;
  memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  // The signal is blocked while the handler runs, so it stays pending until the return. Using
  // tgkill aims it at this very thread.
  syscall(SYS_tgkill, getpid(), syscall(SYS_gettid), sig);
  errno = saved;
}

}  // namespace

bool Install(const char* dumpDir, DumpCallback callback, void* context) {
  if (g_state.installed || !dumpDir) return false;
  const size_t len = strlen(dumpDir);
  // With a PATH_MAX of 4096 the longest folder accepted has 4031 characters, which leaves room for
  // the slash, the id and the extension.
  if (len == 0 || len + 64 >= sizeof g_state.dir) return false;
  memcpy(g_state.dir, dumpDir, len + 1);
  g_state.callback = callback;
  g_state.context = context;

  // backtrace() loads its unwinder on first use; do that now, outside any
  // signal handler.
  void* warm[2];
  backtrace(warm, 2);

  void* stack = mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (stack == MAP_FAILED) return false;
  stack_t ss;
  memset(&ss, 0, sizeof ss);
  ss.ss_sp = stack;
  ss.ss_size = kAltStackSize;
  // This sets the stack of the calling thread only, and keeps its former setting for Uninstall.
  if (sigaltstack(&ss, &g_state.previousAltStack) != 0) {
    munmap(stack, kAltStackSize);
    return false;
  }
  g_state.altStack = stack;

  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = handler;
  // Without SA_ONSTACK the handler would need room on the very stack that may have overflowed.
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  // Blocks the whole set during the handler, so that another of these signals does not interrupt a
  // dump half way.
  for (int s : kSignals) sigaddset(&sa.sa_mask, s);
  for (int i = 0; i < kSignalCount; ++i) {
    if (sigaction(kSignals[i], &sa, &g_state.previous[i]) != 0) {
      // Undoes the handlers already set, so a failed Install leaves the process as it found it.
      for (int j = 0; j < i; ++j) sigaction(kSignals[j], &g_state.previous[j], nullptr);
      sigaltstack(&g_state.previousAltStack, nullptr);
      munmap(stack, kAltStackSize);
      g_state.altStack = nullptr;
      return false;
    }
  }
  g_state.installed = true;
  return true;
}

void Uninstall() {
  if (!g_state.installed) return;
  // The handlers go first, so that no new crash can start on the stack that is unmapped below.
  for (int i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &g_state.previous[i], nullptr);
  // Only hand the stack back when it is still ours (the same thread).
  stack_t current;
  if (sigaltstack(nullptr, &current) == 0 && current.ss_sp == g_state.altStack) {
    if (g_state.previousAltStack.ss_flags & SS_DISABLE) {
      stack_t off;
      memset(&off, 0, sizeof off);
      off.ss_flags = SS_DISABLE;
      sigaltstack(&off, nullptr);
    } else {
      sigaltstack(&g_state.previousAltStack, nullptr);
    }
    // Called from another thread, this is skipped and the mapping stays, because the installing
    // thread may still have it registered.
    munmap(g_state.altStack, kAltStackSize);
  }
  g_state.altStack = nullptr;
  g_state.installed = false;
}

bool IsInstalled() { return g_state.installed; }

bool WriteDumpNow() {
  if (!g_state.installed) return false;
  char id[64];
  // Signal 0 without info or context gives "none", code 0, address 0 and no registers. The
  // callback then runs as an ordinary call on this thread.
  const bool written = writeDump(0, nullptr, nullptr, id, sizeof id);
  if (g_state.callback) g_state.callback(g_state.dir, id, g_state.context, written);
  return written;
}

}  // namespace qivcrash
