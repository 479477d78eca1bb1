/*
 * Gives tests their surroundings: temporary folders, files, ports, certificates, child processes
 * and stack dumps. Much of it rests on the shell and on /proc, so it is tied to Linux. A server is
 * started on a port from freeLoopbackPort, awaited with waitForListener, which matches the process
 * to its listening socket without connecting, and finally stopped with endChild. Failures mostly
 * come back as false, -1 or an empty string; a temporary folder that cannot be made throws
 * instead.
 */
#include "TestEnv.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "TestTime.h"

namespace qivtest {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/qivtest.XXXXXX";
  // mkdtemp writes the chosen name over the X's in tmpl itself, so path_ is set afterwards. An
  // empty TMPDIR counts as unset.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // With an error_code, remove_all reports a failed removal there instead of throwing a filesystem
  // error out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

IsolatedHome::IsolatedHome() {
  const std::string h = dir_.path();
  for (const char* sub : {"/.config", "/.local/share", "/.cache", "/run"}) {
    std::filesystem::create_directories(h + sub);
  }
  chmod((h + "/run").c_str(), 0700);
  // setenv acts on the whole process and the earlier values are not put back, so the object must
  // outlive the code that uses these folders.
  setenv("HOME", h.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (h + "/.config").c_str(), 1);
  setenv("XDG_DATA_HOME", (h + "/.local/share").c_str(), 1);
  setenv("XDG_CACHE_HOME", (h + "/.cache").c_str(), 1);
}

static std::string envOr(const char* name, const std::string& def) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : def;
}

std::string sourceDir() { return envOr("QIV_SOURCE_DIR", QIV_SOURCE_DIR_DEFAULT); }
std::string fixturesDir() { return envOr("QIV_FIXTURES_DIR", sourceDir() + "/tests/fixtures"); }
std::string pythonPath() { return envOr("QIV_PYTHON", "/usr/bin/python3"); }

// A file that cannot be opened yields an empty string, the same as an empty file; callers who need
// the difference use fileExists.
std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool writeFile(const std::string& path, const std::string& data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << data;
  return static_cast<bool>(f);
}

bool fileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

int freeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0 in the zeroed address, which makes bind pick a free one; getsockname then
  // reads back which.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  socklen_t len = sizeof(a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

void printThreadStacks(pid_t pid, const std::string& why) {
  std::fprintf(stderr, "=== where the threads of process %d stand (%s)\n", static_cast<int>(pid), why.c_str());
  std::fflush(stderr);
  // This process may be the one looked at: a debugger of its own child may
  // attach wherever ptrace is restricted to descendants.
  if (pid == getpid()) prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
  // timeout ends gdb after 120 s and kills it 5 s later if it is still there. The pipeline's
  // status is that of grep, so a non-zero result means no line came through, as when gdb is not
  // installed.
  const std::string cmd = "timeout -k 5 120 gdb -p " + std::to_string(pid) +
                          " -batch -nx -ex 'thread apply all bt 30' 2>/dev/null | grep -v '^\\[New LWP' >&2";
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "no stacks of process %d\n", static_cast<int>(pid));
}

void printOwnThreadStacksOnce(const std::string& why) {
  static std::atomic<bool> printed{false};
  // exchange tests and sets in one step, so of two threads giving up at once, one prints.
  if (printed.exchange(true)) return;
  printThreadStacks(getpid(), why);
}

namespace {

// Inodes of the TCP sockets in LISTEN state on `port` (IPv4 and IPv6).
std::vector<std::string> listeningInodes(int port) {
  std::vector<std::string> inodes;
  char want[8];
  // The kernel's tables give the port as four upper-case hex digits: 8080 is looked for as ":1F90"
  // at the end of the local address.
  std::snprintf(want, sizeof want, ":%04X", port);
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream f(table);
    std::string line;
    std::getline(f, line);  // header
    while (std::getline(f, line)) {
      std::istringstream in(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      in >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      // State 0A is LISTEN; connections already established on the same port are passed over.
      if (state != "0A" || local.size() < 5 || local.compare(local.size() - 5, 5, want) != 0) continue;
      inodes.push_back(inode);
    }
  }
  return inodes;
}

bool processHoldsListener(pid_t pid, int port) {
  const std::vector<std::string> inodes = listeningInodes(port);
  if (inodes.empty()) return false;
  std::error_code ec;
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  // Each open socket shows up here as a link reading "socket:[inode]", which ties a table entry to
  // this process. If the folder cannot be opened, ec takes the error, the loop does not run and
  // the answer is false.
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    char target[128];
    const ssize_t n = readlink(entry.path().c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = '\0';
    for (const auto& inode : inodes)
      if (std::string(target) == "socket:[" + inode + "]") return true;
  }
  return false;
}

// Running or sleeping; false once it has ended (gone or a zombie), without
// reaping it, so its parent's own wait still sees it.
bool processAlive(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(f, stat)) return false;
  // The process name stands in parentheses and may itself contain one, so the search is for the
  // last. The state letter follows after one space: in "12 (a) b) S 1" it is the S.
  const size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z' && stat[paren + 2] != 'X';
}

}  // namespace

bool waitForListener(pid_t pid, int port, int timeoutMs) {
  // Another process's progress has nothing to wait on: look every 10 ms.
  const auto deadline = std::chrono::steady_clock::now() + giveUp(std::chrono::milliseconds(timeoutMs));
  for (;;) {
    // The listener is looked for before the deadline is tested, so a server that became ready
    // during the last sleep still counts. An ended process returns at once instead of using up the
    // time.
    if (processHoldsListener(pid, port)) return true;
    if (!processAlive(pid)) return false;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool loopbackPortOpen(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // This is a real connection, closed straight away; a server that accepts just one would spend it
  // here.
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  close(fd);
  return ok;
}

bool makeTestCertificates(const std::string& dir, const std::vector<std::pair<std::string, std::string>>& servers) {
  std::string list;
  for (const auto& s : servers) list += " " + s.first + ":" + s.second;
  const std::string script =
      "set -e; cd '" + dir +
      "'; openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem"
      " -days 2 -subj '/CN=qivora test CA' -addext basicConstraints=critical,CA:TRUE"
      " -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null"
      "; for n in" + list + "; do name=${n%%:*}; ip=${n#*:};"
      " openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout $name.key -out $name.csr"
      " -subj \"/CN=$ip\" 2>/dev/null;"
      " printf 'subjectAltName=IP:%s\\nextendedKeyUsage=serverAuth\\n' $ip > $name.ext;"
      " openssl x509 -req -in $name.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out $name.pem -days 2"
      " -extfile $name.ext 2>/dev/null; done";
  return runCommand(script) == 0;
}

std::string captureStdout(const std::function<void()>& fn) {
  TempDir dir;
  const std::string path = dir.file("stdout");
  // Flushing here sends earlier output to the real stdout; the flush after fn moves its buffered
  // output into the file before descriptor 1 is restored. Since the descriptor itself is
  // redirected, output of children started by fn is caught too.
  fflush(stdout);
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  const int saved = dup(1);
  dup2(fd, 1);
  fn();
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  close(fd);
  return readFile(path);
}

// The result is -1 both when popen fails, with out left untouched, and when the shell is ended by
// a signal. Standard error is not captured.
int runCommand(const std::string& cmd, std::string* out) {
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  size_t n;
  std::string acc;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) acc.append(buf, n);
  int st = pclose(p);
  if (out) *out = acc;
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

void endChild(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // waitpid returns 0 while the child still runs. A reaped child, or an error such as a pid that
  // is not our child, ends the loop.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

pid_t startQuietChild(const std::vector<std::string>& argv) {
  if (argv.empty()) return -1;
  std::vector<char*> args;
  // The pointers refer to argv's own strings, and the array is built before the fork, so the child
  // has nothing left to allocate.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    const int devnull = open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      dup2(devnull, 0);
      dup2(devnull, 1);
      dup2(devnull, 2);
    }
    execvp(args[0], args.data());
    ::_exit(127);
  }
  // A program that cannot be started still yields a valid pid here: the failure shows as the
  // child's exit status 127.
  return pid;
}

}  // namespace qivtest
