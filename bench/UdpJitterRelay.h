#pragma once

// A UDP relay on 127.0.0.1 that holds every datagram for a delay of its own
// (delay ± spread, uniform, from a fixed seed; datagrams may overtake each
// other as on a jittery link), for when the kernel has no netem. One side
// faces a client (`outer_port()`, the address a peer is told to use), the
// other forwards to 127.0.0.1:target; what comes back from the target goes to
// the client address last heard from. One named thread; at most kMaxHeld
// datagrams are held, more are dropped and counted.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

namespace bench {

class UdpJitterRelay {
 public:
  static constexpr size_t kMaxHeld = 4096;  // about 4 s of a 1 MB/s stream in 1 kB datagrams

  UdpJitterRelay(double delay_ms, double spread_ms, uint32_t seed);
  ~UdpJitterRelay();
  UdpJitterRelay(const UdpJitterRelay&) = delete;
  UdpJitterRelay& operator=(const UdpJitterRelay&) = delete;

  // Opens both sockets and starts the thread; false when a socket failed.
  bool Start(uint16_t target_port);
  uint16_t outer_port() const { return outer_port_; }
  // Stops the thread and closes the sockets; what is still held is dropped.
  void Stop();
  size_t forwarded() const { return forwarded_.load(); }
  size_t dropped() const { return dropped_.load(); }

 private:
  void Run();

  const double delay_ms_, spread_ms_;
  const uint32_t seed_;
  int outer_ = -1, inner_ = -1, wake_[2] = {-1, -1};
  uint16_t outer_port_ = 0, target_port_ = 0;
  std::thread thread_;
  std::atomic<size_t> forwarded_{0}, dropped_{0};
};

}  // namespace bench
