/*
 * Runs the Python cloud emulator as a child process for the lifetime of one object. The
 * constructor writes the model, forks and executes the runner, then polls for ready.txt, from
 * which it takes each service's port; ok_ turns true only after that, and every earlier return
 * leaves a text in error_. The child's stdin is a pipe whose write end the parent holds. Logs,
 * certificate and model are exchanged through files in the state directory.
 */
#include "CloudFixture.h"

#include <curl/curl.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "TestTime.h"

namespace qivtest {

CloudFixture::CloudFixture(const Options& o) {
  if (!o.modelJson.empty()) writeFile(state_.file("model.json"), o.modelJson);
  std::string services;
  for (const auto& s : o.services) services += (services.empty() ? "" : ",") + s;

  // The lifetime only ends a stand-in whose test died without closing its
  // input; it never ends one while the test may still run (ctest's time-out
  // for this program, QIV_TEST_TIMEOUT, is longer under a sanitizer).
  int lifetime = o.lifetimeSeconds;
  // The 30 s margin applies only when it exceeds the configured lifetime: with the default 300, a
  // time-out of 600 gives 630, while 120 gives 150 and 300 stays.
  if (const char* t = std::getenv("QIV_TEST_TIMEOUT")) lifetime = std::max(lifetime, std::atoi(t) + 30);
  std::vector<std::string> args = {pythonPath(), "-m", "cloud", "--services", services, "--state-dir", state_.path(),
                                   "--lifetime", std::to_string(lifetime)};
  if (!o.modelJson.empty()) {
    args.push_back("--model");
    args.push_back(state_.file("model.json"));
  }
  for (const auto& a : o.extraArgs) args.push_back(a);

  int fds[2];
  if (pipe(fds) != 0) {
    error_ = "pipe failed";
    return;
  }
  pid_ = fork();
  if (pid_ == 0) {
    dup2(fds[0], 0);
    close(fds[0]);
    // The child must drop its copy of the write end, or its stdin would never reach end of file
    // when the parent dies.
    close(fds[1]);
    const std::string fx = fixturesDir();
    if (chdir(fx.c_str()) != 0) _exit(127);
    setenv("PYTHONPATH", fx.c_str(), 1);
    setenv("PYTHONDONTWRITEBYTECODE", "1", 1);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(fds[0]);
  stdin_fd_ = fds[1];
  // Keeps programs started later by this process from inheriting the write end and holding the
  // emulator's stdin open.
  fcntl(stdin_fd_, F_SETFD, FD_CLOEXEC);

  // The stand-in makes its media clips with ffmpeg at start; on a loaded
  // two-core machine running tests side by side that alone can take half a
  // minute, so the limit only catches a stand-in that never comes up.
  const std::string ready = state_.file("ready.txt");
  const auto deadline = std::chrono::steady_clock::now() + giveUp(std::chrono::seconds(120));
  while (std::chrono::steady_clock::now() < deadline) {
    if (fileExists(ready)) break;
    int st;
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
      // The child is already reaped here, so the destructor must not signal a process id the
      // system may have given to another process.
      pid_ = -1;
      error_ = "cloud emulator exited early: " + readFile(state_.file("emulator.log"));
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!fileExists(ready)) {
    error_ = "cloud emulator did not become ready: " + readFile(state_.file("emulator.log"));
    return;
  }
  std::istringstream in(readFile(ready));
  std::string name;
  int port;
  while (in >> name >> port) ports_[name] = port;
  ok_ = true;
}

// Closes stdin and sends SIGTERM, then waits up to 200 x 10 ms, about 2 s, before SIGKILL. The
// last waitpid blocks so that no zombie remains. The check for pid_ > 0 matters because kill with
// -1 would signal every process it may reach.
CloudFixture::~CloudFixture() {
  if (stdin_fd_ >= 0) close(stdin_fd_);
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    for (int i = 0; i < 200; ++i) {
      int st;
      if (waitpid(pid_, &st, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid_, SIGKILL);
    int st;
    waitpid(pid_, &st, 0);
  }
}

// An unknown service, or a start that failed, gives 0.
int CloudFixture::port(const std::string& service) const {
  auto it = ports_.find(service);
  return it == ports_.end() ? 0 : it->second;
}

std::string CloudFixture::baseUrl(const std::string& service) const {
  return "https://127.0.0.1:" + std::to_string(port(service)) + "/";
}

std::string CloudFixture::requestLog(const std::string& service) const {
  return readFile(state_.file(service + ".requests.jsonl"));
}

bool CloudFixture::setModel(const std::string& json) const {
  CURL* c = curl_easy_init();
  if (!c) return false;
  const std::string url = baseUrl("iot_gateway") + "_test/set", ca = caFile();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_CAINFO, ca.c_str());
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, json.c_str());
  // The plus turns the lambda into the plain function pointer that the variadic curl_easy_setopt
  // needs; returning the full size tells curl the discarded body was consumed.
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t n, void*) { return size * n; });
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(giveUpMs(10000)));
  const CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(c);
  // An HTTP error status still yields CURLE_OK, so both are checked.
  return rc == CURLE_OK && status == 200;
}

}  // namespace qivtest
