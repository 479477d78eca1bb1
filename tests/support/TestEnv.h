#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace qivtest {

// A fresh folder under the system temp dir, removed (recursively) on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Points HOME and the XDG folders at a fresh temp folder for this process.
// Tests that touch user folders create one first.
class IsolatedHome {
 public:
  IsolatedHome();
  const std::string& home() const { return dir_.path(); }

 private:
  TempDir dir_;
};

std::string sourceDir();    // the repository root
std::string fixturesDir();  // tests/fixtures
std::string pythonPath();   // Debian's python3

std::string readFile(const std::string& path);
bool writeFile(const std::string& path, const std::string& data);
bool fileExists(const std::string& path);

// Prints where every thread of process pid stands (gdb's back traces, to
// stderr, under a bound of its own), headed by why: for a wait that gave up,
// so that the failure says what the awaited thread was doing.
void printThreadStacks(pid_t pid, const std::string& why);
// The same for this process, the first time only: later waits of a run that
// already went wrong mostly give up for the same reason.
void printOwnThreadStacksOnce(const std::string& why);

// A TCP port on 127.0.0.1 that was free a moment ago. Another process can take
// it before a server started on it binds, so never use it alone: start the
// server, then waitForListener(pid, port); on false stop that server and try
// again with a new port. In-process servers bind port 0 instead.
int freeLoopbackPort();
// Waits until process `pid` itself holds a listening TCP socket on `port`.
// False when the process ends or giveUpMs(timeoutMs) pass first. Never connects, so a
// server that accepts one connection only keeps it for the test.
bool waitForListener(pid_t pid, int port, int timeoutMs);
// True when something accepts connections on 127.0.0.1:port (possibly another
// process than the one a test started: see waitForListener).
bool loopbackPortOpen(int port);

// Writes into dir a throw-away CA (ca.pem, ca.key) and, for each {name, ip},
// a server certificate name.pem / name.key for that IP address signed by it.
bool makeTestCertificates(const std::string& dir, const std::vector<std::pair<std::string, std::string>>& servers);

// What the process writes to standard output while fn runs.
std::string captureStdout(const std::function<void()>& fn);

// Runs a command through /bin/sh, returns its exit status and its stdout.
int runCommand(const std::string& cmd, std::string* out = nullptr);

// Starts argv[0] (looked up in PATH) with the rest as its arguments, its
// standard streams on /dev/null, ended by SIGTERM when this process ends.
// Returns its pid, or -1 when it could not fork.
pid_t startQuietChild(const std::vector<std::string>& argv);

// Ends a child process the test started: TERM, then KILL if it is still
// there after 10 s; reaps it either way. Does nothing for pid <= 0.
void endChild(pid_t pid);

}  // namespace qivtest
