/*
 * Passes datagrams between a client and a loopback target, holding each for a random time. The
 * relay thread polls a wake pipe and both sockets: what arrives on outer_ leaves through inner_,
 * and the reverse. Arrivals wait in a queue ordered by due time, whose head sets the poll timeout.
 * Stop, which the destructor also runs, joins the thread before closing the descriptors it uses.
 */
#include "UdpJitterRelay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <queue>
#include <random>
#include <vector>

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;

int BoundUdp(uint16_t* port) {
  // Non-blocking, so Run can read until recvfrom fails and then go back to poll.
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    close(fd);
    return -1;
  }
  *port = ntohs(a.sin_port);
  return fd;
}

struct Held {
  Clock::time_point due;
  uint64_t order;
  int fd;
  sockaddr_in to;
  std::vector<uint8_t> bytes;
  // With std::greater the earliest due time comes out on top; equal times leave in order of
  // arrival.
  bool operator>(const Held& o) const { return due != o.due ? due > o.due : order > o.order; }
};

}  // namespace

UdpJitterRelay::UdpJitterRelay(double delay_ms, double spread_ms, uint32_t seed)
    : delay_ms_(delay_ms), spread_ms_(spread_ms), seed_(seed) {}

UdpJitterRelay::~UdpJitterRelay() { Stop(); }

bool UdpJitterRelay::Start(uint16_t target_port) {
  target_port_ = target_port;
  uint16_t inner_port = 0;
  outer_ = BoundUdp(&outer_port_);
  inner_ = BoundUdp(&inner_port);
  if (outer_ < 0 || inner_ < 0 || pipe2(wake_, O_CLOEXEC) != 0) {
    // Also cleans up a half-finished start: there is no thread to join, and descriptors still at
    // -1 are skipped.
    Stop();
    return false;
  }
  thread_ = std::thread([this] { Run(); });
  return true;
}

void UdpJitterRelay::Stop() {
  if (thread_.joinable()) {
    const char c = 0;
    // The byte makes wake_[0] readable, which ends even a poll that has no timeout.
    if (write(wake_[1], &c, 1) < 0) {
    }
    thread_.join();
  }
  for (int* fd : {&outer_, &inner_, &wake_[0], &wake_[1]}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

void UdpJitterRelay::Run() {
  pthread_setname_np(pthread_self(), "jitter-relay");
  std::mt19937 rng(seed_);
  std::uniform_real_distribution<double> jitter(-spread_ms_, spread_ms_);
  std::priority_queue<Held, std::vector<Held>, std::greater<Held>> held;
  uint64_t order = 0;
  sockaddr_in client{};
  bool have_client = false;
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  target.sin_port = htons(target_port_);
  std::vector<uint8_t> buf(65536);
  for (;;) {
    int timeout = -1;
    if (!held.empty()) {
      auto left = std::chrono::duration_cast<std::chrono::microseconds>(held.top().due - Clock::now()).count();
      // poll takes whole milliseconds, so the wait is rounded up: 1200 us becomes 2 ms. Rounding
      // down would spin on zero timeouts through the last millisecond.
      timeout = left <= 0 ? 0 : static_cast<int>((left + 999) / 1000);
    }
    pollfd p[3] = {{wake_[0], POLLIN, 0}, {outer_, POLLIN, 0}, {inner_, POLLIN, 0}};
    if (poll(p, 3, timeout) < 0 && errno != EINTR) return;
    if (p[0].revents) return;
    for (int k = 1; k <= 2; ++k) {
      if (!(p[k].revents & POLLIN)) continue;
      for (;;) {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t n = recvfrom(p[k].fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0) break;
        Held h;
        if (p[k].fd == outer_) {
          client = from;
          have_client = true;
          h.fd = inner_;
          h.to = target;
        } else {
          // Only datagrams from the target's port count as replies, and until a client has sent
          // something there is no address to return them to.
          if (from.sin_port != target.sin_port || !have_client) continue;
          h.fd = outer_;
          h.to = client;
        }
        // Checked after the read, so a full queue still empties the socket.
        if (held.size() >= kMaxHeld) {
          ++dropped_;
          continue;
        }
        // A delay of 50 with a spread of 20 holds for 30 to 70 ms. A spread larger than the delay
        // can go negative, which is held at 0.
        const double d = std::max(0.0, delay_ms_ + (spread_ms_ > 0 ? jitter(rng) : 0.0));
        h.due = Clock::now() + std::chrono::microseconds(static_cast<int64_t>(d * 1000));
        h.order = order++;
        h.bytes.assign(buf.begin(), buf.begin() + n);
        held.push(std::move(h));
      }
    }
    const auto now = Clock::now();
    while (!held.empty() && held.top().due <= now) {
      // h refers to the element inside the queue, so the pop has to come after the send.
      const Held& h = held.top();
      sendto(h.fd, h.bytes.data(), h.bytes.size(), 0, reinterpret_cast<const sockaddr*>(&h.to), sizeof h.to);
      ++forwarded_;
      held.pop();
    }
  }
}

}  // namespace bench
