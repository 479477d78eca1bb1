/*
 * Exercises the crash handler twice in one test: a forked child installs it and dies of SIGSEGV,
 * then the parent installs it and requests a dump while staying alive. The parent judges the child
 * by its stderr, its wait status and the dump files left in a temporary folder.
 */
#include <gtest/gtest.h>

#include "QtTestEnv.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QStringList>
#include <QTemporaryDir>

#include "core/CrashHandler.h"

namespace {


QStringList dumps(const QString& dir) { return QDir(dir).entryList({"*.dmp"}, QDir::Files); }

// One test: the forked child must install its own handler before this
// process installs one (Init works once per process).
TEST(CrashHandlerTest, CrashInAChildThenInitOnceAndDumpOnRequest) {
  QTemporaryDir childDir;
  int err[2];
  ASSERT_EQ(pipe(err), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(err[1], STDERR_FILENO);
    struct rlimit none = {0, 0};
    setrlimit(RLIMIT_CORE, &none);
    Breakpad::CrashHandler::instance()->Init(childDir.path());
    raise(SIGSEGV);
    // Reached only if the signal fails to end the child; the parent then sees a normal exit and
    // WIFSIGNALED is false.
    _exit(91);
  }
  // The read loop ends only when no write end is open, so the parent has to close its own copy
  // first.
  close(err[1]);
  QByteArray childErr;
  char buf[512];
  ssize_t n;
  while ((n = read(err[0], buf, sizeof buf)) > 0) childErr.append(buf, static_cast<int>(n));
  close(err[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  EXPECT_EQ(dumps(childDir.path()).size(), 1);
  EXPECT_TRUE(childErr.contains("BreakpadQt crash\n")) << childErr.toStdString();

  QTemporaryDir first, second;
  Breakpad::CrashHandler* h = Breakpad::CrashHandler::instance();
  EXPECT_EQ(h, Breakpad::CrashHandler::instance());
  h->Init(first.path());
  // This second call must change nothing: the dump below still lands in the first folder.
  h->Init(second.path());
  qivtest::MessageCapture capture;
  EXPECT_TRUE(h->writeMinidump());
  capture.stop();
  EXPECT_EQ(dumps(first.path()).size(), 1);
  EXPECT_TRUE(dumps(second.path()).isEmpty());
  EXPECT_TRUE(capture.messages().contains("BreakpadQt: writeMinidump() success.")) << capture.messages().join("|").toStdString();

  h->setReportCrashesToSystem(true);
  EXPECT_FALSE(Breakpad::DumpCallback("d", "id", nullptr, false));
  EXPECT_TRUE(Breakpad::DumpCallback("d", "id", nullptr, true));
  h->setReportCrashesToSystem(false);
  EXPECT_TRUE(Breakpad::DumpCallback("d", "id", nullptr, false));
}

}  // namespace
