// Each case forks a child that installs the handler and then crashes; the
// parent checks that the child died by the same signal and left exactly one
// dump with the expected sections.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "TestEnv.h"
#include "platform/crashhandler/CrashDump.h"

namespace {

// Returns bare file names in directory order. A folder that cannot be opened gives an empty list,
// which the callers' size checks then report.
std::vector<std::string> dumpFiles(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    const std::string n = e->d_name;
    if (n.size() > 4 && n.compare(n.size() - 4, 4, ".dmp") == 0) out.push_back(n);
  }
  closedir(d);
  return out;
}

// Writes "<succeeded> <id>\n" into the pipe passed as context.
bool reportToPipe(const char*, const char* id, void* context, bool succeeded) {
  // The context is the address of the descriptor, so that int must outlive the installed handler;
  // both callers keep it static.
  const int fd = *static_cast<int*>(context);
  char line[128];
  size_t n = 0;
  line[n++] = succeeded ? '1' : '0';
  line[n++] = ' ';
  // The bound leaves room for the newline: an id is cut after 124 characters, filling the line up
  // to index 125.
  for (const char* p = id; *p && n < sizeof line - 2; ++p) line[n++] = *p;
  line[n++] = '\n';
  ssize_t w = write(fd, line, n);
  (void)w;
  return true;
}

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
// Clang tells of the sanitizer through __has_feature, GCC through __SANITIZE_THREAD__. The nested
// #if keeps compilers without __has_feature from having to parse it.
#define QIV_TEST_TSAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(QIV_TEST_TSAN)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif

// Being volatile, it must be read at each level, so the compiler cannot take the recursion for
// endless. At over 4096 bytes a frame, the limit would need 4 TiB of stack.
volatile int g_depthLimit = 1 << 30;  // far beyond any stack

__attribute__((noinline)) int recurse(int depth) {
  volatile char pad[4096];
  pad[0] = static_cast<char>(depth);
  if (depth >= g_depthLimit) return pad[0];
  // The addition after the call keeps this from becoming a tail call, which would reuse the frame
  // and not exhaust the stack.
  return recurse(depth + 1) + pad[0];
}

// An unknown name simply returns, and the child then exits with 91.
void crashBy(const std::string& how) {
  if (how == "segv") {
    // A page mapped without access makes the write a real fault at a valid mapping, without
    // relying on a null pointer.
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile int*>(page) = 1;
  } else if (how == "overflow") {
    recurse(0);
  } else if (how == "abort") {
    abort();
  } else if (how == "trap") {
    __builtin_trap();
  } else if (how == "bus") {
    // This case and the two below send the signal by raise() rather than by a faulting
    // instruction.
    raise(SIGBUS);
  } else if (how == "fpe") {
    raise(SIGFPE);
  } else if (how == "tstp") {
    raise(SIGTRAP);
  }
}

struct Outcome {
  int status = 0;
  std::string callbackLine;
};

// The child reports in two ways: its wait status, and the line the callback writes into the pipe.
Outcome runChild(const std::string& dir, const std::string& how) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    // Keeps the deliberate crashes from leaving core files.
    struct rlimit none = {0, 0};
    setrlimit(RLIMIT_CORE, &none);
    // Initialised only in the child, so each fork starts with it unset and takes its own pipe's
    // descriptor.
    static int wfd = fds[1];
    // _exit skips the exit handlers and stream buffers inherited from the test program. Status 90
    // means the install failed, 91 that no crash came.
    if (!qivcrash::Install(dir.c_str(), reportToPipe, &wfd)) _exit(90);
    crashBy(how);
    _exit(91);  // did not crash
  }
  // The parent's copy of the write end must be closed, or the read loop would not see the end of
  // the pipe when the child dies.
  close(fds[1]);
  Outcome o;
  char buf[256];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) o.callbackLine.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  waitpid(pid, &o.status, 0);
  return o;
}

TEST(CrashDumpTest, ChildDiesBySignalAndLeavesOneDump) {
  struct Case {
    const char* how;
    int sig;
  };
#if defined(__x86_64__)
  const int trapSignal = SIGILL;  // ud2
#else
  const int trapSignal = SIGTRAP;
#endif
  const Case cases[] = {{"segv", SIGSEGV}, {"overflow", SIGSEGV}, {"abort", SIGABRT}, {"trap", trapSignal},
                        {"bus", SIGBUS},   {"fpe", SIGFPE},       {"tstp", SIGTRAP}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    // ThreadSanitizer's own signal wrapper cannot run once the thread's stack
    // is exhausted, so the handler never gets control there; the plain and
    // ASan builds cover this case.
    if (kThreadSanitizer && std::string(c.how) == "overflow") continue;
    // A new folder for each case, so the one dump counted below is this child's.
    qivtest::TempDir dir;
    const Outcome o = runChild(dir.path(), c.how);
    ASSERT_TRUE(WIFSIGNALED(o.status)) << "exit status " << (WIFEXITED(o.status) ? WEXITSTATUS(o.status) : -1);
    EXPECT_EQ(WTERMSIG(o.status), c.sig);

    const std::vector<std::string> files = dumpFiles(dir.path());
    ASSERT_EQ(files.size(), 1u);
    // The callback's id is the file name without its extension: "x.dmp" must come with "1 x".
    EXPECT_EQ(o.callbackLine, "1 " + files[0].substr(0, files[0].size() - 4) + "\n");
    const std::string text = qivtest::readFile(dir.file(files[0]));
    EXPECT_NE(text.find("signal " + std::to_string(c.sig) + " ("), std::string::npos) << text.substr(0, 200);
    EXPECT_NE(text.find("\nregisters:\n"), std::string::npos);
    EXPECT_NE(text.find("\nbacktrace:\n"), std::string::npos);
    EXPECT_NE(text.find("[stack]"), std::string::npos);  // from the memory map
    // The closing line shows that the dump was written to its end.
    EXPECT_EQ(text.substr(text.size() - 4), "end\n");
  }
}

TEST(CrashDumpTest, InstallOnceWriteOnRequestAndUninstall) {
  qivtest::TempDir dir;
  struct sigaction before;
  sigaction(SIGSEGV, nullptr, &before);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  static int wfd;
  wfd = fds[1];
  ASSERT_TRUE(qivcrash::Install(dir.path().c_str(), reportToPipe, &wfd));
  // The refused second install must leave the first in force: the dump requested next has to land
  // in the first folder.
  EXPECT_FALSE(qivcrash::Install("/elsewhere", reportToPipe, &wfd));
  EXPECT_TRUE(qivcrash::WriteDumpNow());
  ASSERT_EQ(dumpFiles(dir.path()).size(), 1u);
  // A dump on request has no signal behind it, hence the number 0.
  EXPECT_NE(qivtest::readFile(dir.file(dumpFiles(dir.path())[0])).find("signal 0 (none)"), std::string::npos);
  char buf[128] = {};
  EXPECT_GT(read(fds[0], buf, sizeof buf - 1), 0);
  EXPECT_EQ(buf[0], '1');

  qivcrash::Uninstall();
  EXPECT_FALSE(qivcrash::IsInstalled());
  EXPECT_FALSE(qivcrash::WriteDumpNow());
  struct sigaction after;
  sigaction(SIGSEGV, nullptr, &after);
  // Uninstalling must put back the handler that was there before, not merely the default.
  EXPECT_EQ(reinterpret_cast<void*>(after.sa_sigaction), reinterpret_cast<void*>(before.sa_sigaction));
  // Closed only after the uninstall, since the callback writes to this pipe.
  close(fds[0]);
  close(fds[1]);

  // A folder that cannot take the file: the dump fails, the caller is told.
  ASSERT_TRUE(qivcrash::Install("/nonexistent/qiv-dumps", nullptr, nullptr));
  EXPECT_FALSE(qivcrash::WriteDumpNow());
  qivcrash::Uninstall();
}

}  // namespace
