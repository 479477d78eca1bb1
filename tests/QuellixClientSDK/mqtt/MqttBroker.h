// A real mosquitto broker for one test: loopback only, TLS listeners with
// certificates made by the test, a password file, stopped on destruction.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "TestTime.h"
#include "TestEnv.h"

namespace mqtttest {

inline std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

using qivtest::freeLoopbackPort;
using qivtest::loopbackPortOpen;

// Lower-case hex HMAC-SHA256, computed by the openssl tool (not our code).
inline std::string HmacHex(const std::string& key, const std::string& data) {
  std::string out;
  qivtest::runCommand("printf '%s' " + Quote(data) + " | openssl dgst -sha256 -hmac " + Quote(key) +
                          " -r | cut -d' ' -f1",
                      &out);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// Waits (giveUp(15 s)) until a watcher's file holds n messages; text gets
// what the file held last.
inline bool WaitWatched(const std::string& file, size_t n, std::string* text = nullptr) {
  auto deadline = std::chrono::steady_clock::now() + qivtest::giveUp(std::chrono::seconds(15));
  for (;;) {
    std::string s = qivtest::readFile(file);
    size_t count = 0;
    for (size_t p = s.find("<<END>>"); p != std::string::npos; p = s.find("<<END>>", p + 1)) ++count;
    if (text) *text = s;
    if (count >= n) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

class Broker {
 public:
  static constexpr const char* kWatcher = "watcher";
  static constexpr const char* kWatcherPassword = "watcher-pass";

  Broker() {
    const std::string d = dir_.path();
    ok_ = qivtest::makeTestCertificates(d, {{"good", "127.0.0.1"}, {"wrong", "127.0.0.2"}}) &&
          qivtest::runCommand("cd " + Quote(d) + " && touch passwd && mosquitto_passwd -b passwd " +
                              Quote(kWatcher) + " " + Quote(kWatcherPassword)) == 0;
    port_ = freeLoopbackPort();
    wrong_port_ = freeLoopbackPort();
  }
  ~Broker() { Stop(); }

  bool ok() const { return ok_; }
  int port() const { return port_; }
  int wrongHostPort() const { return wrong_port_; }
  std::string caFile() const { return dir_.file("ca.pem"); }
  std::string log() const { return qivtest::readFile(dir_.file("broker.log")); }

  bool AddUser(const std::string& user, const std::string& password) {
    return qivtest::runCommand("mosquitto_passwd -b " + Quote(dir_.file("passwd")) + " " + Quote(user) + " " +
                               Quote(password)) == 0;
  }

  // Starts the broker; a first start that finds a port taken tries new ports.
  // A restart keeps the clients' port, but the wrong-host port may have been
  // taken by another program while the broker was down: it gets a new one.
  bool Start() {
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (StartOnce()) return true;
      if (!started_once_) port_ = freeLoopbackPort();
      wrong_port_ = freeLoopbackPort();
    }
    return false;
  }

  bool StartOnce() {
    const std::string d = dir_.path();
    std::string conf =
        "per_listener_settings false\nallow_anonymous false\npassword_file " + d +
        "/passwd\nuser root\npersistence false\nlog_dest file " + d + "/broker.log\nlog_type all\n";
    conf += "listener " + std::to_string(port_) + " 127.0.0.1\ncafile " + d + "/ca.pem\ncertfile " + d +
            "/good.pem\nkeyfile " + d + "/good.key\n";
    conf += "listener " + std::to_string(wrong_port_) + " 127.0.0.1\ncafile " + d + "/ca.pem\ncertfile " + d +
            "/wrong.pem\nkeyfile " + d + "/wrong.key\n";
    qivtest::writeFile(dir_.file("mosquitto.conf"), conf);
    pid_ = fork();
    if (pid_ == 0) {
      std::string c = dir_.file("mosquitto.conf");
      execl("/usr/sbin/mosquitto", "mosquitto", "-c", c.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // Our broker must hold both ports itself: another process may have taken
    // one since it was picked (the broker then ends, and a new pair is tried).
    if (qivtest::waitForListener(pid_, port_, 10000) && qivtest::waitForListener(pid_, wrong_port_, 10000))
      return started_once_ = true;
    Stop();
    return false;
  }

  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int st;
    for (int i = 0; i < 500; ++i) {
      if (waitpid(pid_, &st, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &st, 0);
    pid_ = -1;
  }

  // Publishes as the watcher: 0 when the broker took it.
  int Inject(const std::string& topic, const std::string& payload) const {
    return qivtest::runCommand("mosquitto_pub -h 127.0.0.1 -p " + std::to_string(port_) + " --cafile " +
                               Quote(caFile()) + " -u " + kWatcher + " -P " + kWatcherPassword + " -q 1 -t " +
                               Quote(topic) + " -m " + Quote(payload) + " 2>/dev/null");
  }

  // A large payload keeps the publisher writing for as long as a loaded
  // machine needs; the default keep-alive (60 s) would end it half-way.
  static constexpr const char* kLongKeepAlive = " -k 3600";

  // Publishes a payload of any size (from a file) as the watcher: 0 when the broker took it.
  int InjectFile(const std::string& topic, const std::string& payload) {
    const std::string file = dir_.file("payload" + std::to_string(++payloads_) + ".bin");
    qivtest::writeFile(file, payload);
    return qivtest::runCommand("mosquitto_pub -h 127.0.0.1 -p " + std::to_string(port_) + " --cafile " +
                               Quote(caFile()) + " -u " + kWatcher + " -P " + kWatcherPassword + kLongKeepAlive +
                               " -q 1 -t " + Quote(topic) + " -f " + Quote(file) + " 2>/dev/null");
  }

  // Publishes a payload of `bytes` zero bytes, made on disk by the shell
  // (the test never holds it), as the watcher: 0 when the broker took it.
  int InjectZeros(const std::string& topic, long long bytes) {
    const std::string file = dir_.file("payload" + std::to_string(++payloads_) + ".bin");
    if (qivtest::runCommand("truncate -s " + std::to_string(bytes) + " " + Quote(file)) != 0) return -1;
    const int rc = qivtest::runCommand("mosquitto_pub -h 127.0.0.1 -p " + std::to_string(port_) + " --cafile " +
                                       Quote(caFile()) + " -u " + kWatcher + " -P " + kWatcherPassword +
                                       kLongKeepAlive + " -q 1 -t " + Quote(topic) + " -f " + Quote(file) +
                                       " 2>/dev/null");
    unlink(file.c_str());
    return rc;
  }

  // Starts a watcher that records count messages under filter (each as
  // "topic payload<<END>>") into a file and ends by itself; returns once it
  // has subscribed.
  std::string Watch(const std::string& filter, int count) {
    std::string out = dir_.file("watch" + std::to_string(++watchers_) + ".txt");
    std::string id = "watch" + std::to_string(watchers_);
    qivtest::runCommand("mosquitto_sub -h 127.0.0.1 -p " + std::to_string(port_) + " --cafile " + Quote(caFile()) +
                        " -u " + kWatcher + " -P " + kWatcherPassword + " -i " + id + " -F '%t %p<<END>>' -C " +
                        std::to_string(count) + " -W " +
                        std::to_string(qivtest::giveUpMs() / 1000) + " -t " + Quote(filter) + " > " + Quote(out) +
                        " 2>/dev/null &");
    auto deadline = std::chrono::steady_clock::now() + qivtest::giveUp(std::chrono::seconds(10));
    while (std::chrono::steady_clock::now() < deadline &&
           log().find("Received SUBSCRIBE from " + id) == std::string::npos)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return out;
  }

 private:
  qivtest::TempDir dir_;
  bool ok_ = false;
  int port_ = 0;
  int wrong_port_ = 0;
  pid_t pid_ = -1;
  int watchers_ = 0;
  int payloads_ = 0;
  bool started_once_ = false;
};

}  // namespace mqtttest
