// A session bus that accepts connections but never answers: every keychain
// call must give up at its bound instead of hanging the caller.
#include <gtest/gtest.h>

#include "QtTestEnv.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QStringList>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "TestEnv.h"
#include "core/QIVKeyChain.h"
#include "core/UserProfile.h"

namespace {


// Listens on a unix socket, accepts, and stays silent until stopped.
class SilentBus {
 public:
  // Listening starts before the thread does, so a client can connect through the backlog even if
  // run() has not reached accept yet. If any step fails, no thread is started and ok() stays
  // false.
  explicit SilentBus(const std::string& path) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The copy stops one byte short of the array, so the zero left by the initializer still ends
    // the path.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ok_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(fd_, 8) == 0;
    if (ok_) thread_ = std::thread([this] { run(); });
  }
  // The join has to come before the closes: run() uses fd_ and appends to clients_ without a lock.
  ~SilentBus() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (int c : clients_) close(c);
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return ok_; }

 private:
  void run() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The 50 ms timeout lets the loop look at stop_ again, which bounds the wait in the
      // destructor.
      if (poll(&p, 1, 50) > 0) {
        const int c = accept(fd_, nullptr, nullptr);
        // Accepted sockets are kept open. Closing one would show the client a hang-up, and its
        // call would end early instead of reaching the timeout.
        if (c >= 0) clients_.push_back(c);
      }
    }
  }
  int fd_ = -1;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<int> clients_;
};

TEST(KeychainSilentTest, CallsGiveUpAtTheirBound) {
  qivtest::TempDir dir;
  SilentBus bus(dir.file("bus"));
  ASSERT_TRUE(bus.ok());
  // The address must be in place before the first keychain call below connects to the bus.
  qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray("unix:path=") + dir.file("bus").c_str());
  QIVKeyChain::setJobTimeoutMsForTest(300);

  qivtest::MessageCapture capture;
  UserProfile::setNickName("kept");
  EXPECT_FALSE(UserProfile::load());
  EXPECT_FALSE(UserProfile::save());
  EXPECT_FALSE(QIVKeyChain::deleteValue("account"));
  capture.stop();

  EXPECT_EQ(UserProfile::nickName(), "kept");
  EXPECT_EQ(capture.messages(), (QStringList{"Restoring failed: keychain did not answer within 300 ms",
                                     "Storing failed: keychain did not answer within 300 ms",
                                     "delete failed: keychain did not answer within 300 ms"}));
  // Zero brings back the default bound, which the next line pins at 60000 ms.
  QIVKeyChain::setJobTimeoutMsForTest(0);
  EXPECT_EQ(QIVKeyChain::jobTimeoutMs(), 60000);
}

}  // namespace
