// Connecting has one deadline, the link time-out, for the name look-up, the
// TCP connect, the handshake and RTMP_ConnectStream together: a relay that
// trickles bytes or keeps pinging cannot stretch it, nor can a slow
// resolver.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "LibRtmp/rtmp.h"
#include "ReturnsOrEnd.h"
#include "SdkMonoClock.h"
#include "TestTime.h"
#include "RtmpTestUtil.h"
#include "common/ZanLog.h"

using namespace rtmptest;

// The resolver as this test binary sees it: one made-up name answers only
// after 5 s, everything else goes to the system's.
namespace {
std::mutex g_lookup_m;
std::condition_variable g_lookup_cv;
bool g_lookup_released = false;
}  // namespace

extern "C" int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                           struct addrinfo** res) {
  using Fn = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
  static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "getaddrinfo"));
  if (node && strcmp(node, "slow-resolver.test") == 0) {
    // Answers once the test lets it, or at twice the give-up time: a client
    // that waits for the look-up fails the test's own wait first.
    std::unique_lock<std::mutex> l(g_lookup_m);
    g_lookup_cv.wait_for(l, 2 * qivtest::giveUp(), [] { return g_lookup_released; });
    l.unlock();
    return real("127.0.0.1", service, hints, res);
  }
  return real(node, service, hints, res);
}

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// A one-connection server on 127.0.0.1 whose behaviour the test gives; it
// gives up after `lifeMs` so that a client without a deadline still ends.
struct Server {
  int fd = -1;
  int port = 0;
  std::thread t;
  std::atomic<bool> stop{false};

  template <typename Fn>
  Server(int lifeMs, Fn behave) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, (sockaddr*)&a, sizeof(a)) != 0 || listen(fd, 1) != 0) return;
    socklen_t l = sizeof(a);
    getsockname(fd, (sockaddr*)&a, &l);
    port = ntohs(a.sin_port);
    t = std::thread([this, lifeMs, behave] {
      auto end = Clock::now() + std::chrono::milliseconds(lifeMs);
      struct pollfd p = {fd, POLLIN, 0};
      if (poll(&p, 1, lifeMs) <= 0) return;
      int c = accept(fd, nullptr, nullptr);
      if (c < 0) return;
      behave(c, end, stop);
      close(c);
    });
  }
  ~Server() {
    stop = true;
    if (t.joinable()) t.join();
    if (fd >= 0) close(fd);
  }
};

// Sends while the deadline of the server allows; false once it passed.
bool sendUntil(int c, const Bytes& b, Clock::time_point end, const std::atomic<bool>& stop) {
  return Clock::now() < end && !stop && send(c, b.data(), b.size(), MSG_NOSIGNAL) == (ssize_t)b.size();
}

void pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

RTMP* client(std::string& url, bool privateMode, int timeout) {
  RTMP* r = RTMP_Alloc();
  RTMP_Init(r);
  if (privateMode) {
    RTMP_SetPrivateMode(r, 1);
    RTMP_InitPrivateConfig(r);
  }
  EXPECT_EQ(RTMP_SetupURL(r, &url[0]), 1);
  r->Link.timeout = timeout;
  return r;
}

}  // namespace

// The server's S0 and S1 come one byte every 100 ms: each read is quick,
// the handshake as a whole is not. (A deadline per read would keep going
// until the server gives up after 20 s: the bound lies far from both.)
TEST(RtmpDeadline, TrickledHandshake) {
  Server srv(20000, [](int c, Clock::time_point end, const std::atomic<bool>& stop) {
    Bytes hello(1537, 0);
    hello[0] = 3;
    for (size_t i = 0; i < hello.size() && sendUntil(c, {hello[i]}, end, stop); ++i) pause(100);
  });
  ASSERT_GT(srv.port, 0);
  std::string url = "rtmp://127.0.0.1:" + std::to_string(srv.port) + "/app/x";
  RTMP* r = client(url, false, 1);
  auto t0 = Clock::now();
  EXPECT_EQ(RTMP_Connect(r, nullptr), 0);
  EXPECT_LT(secondsSince(t0), 10.0);
  EXPECT_FALSE(RTMP_IsConnected(r));
  RTMP_Free(r);
}

// A relay that answers the private hello but then only pings, every
// 200 ms, never starting play: RTMP_ConnectStream ends with the deadline
// that began with RTMP_Connect (the time the caller spends in between
// counts), and closes. Measured on the SDK's clock, on which the caller's
// work takes 9 of the 10 s: one budget for both calls ends 1 s later, one
// each 10 s later.
TEST(RtmpDeadline, PingingRelayNeverStartingPlay) {
  Server srv(30000, [](int c, Clock::time_point end, const std::atomic<bool>& stop) {
    Bytes hello(1537, 0);
    hello[0] = 4;
    if (!sendUntil(c, hello, end, stop)) return;
    char sink[4096];
    while (sendUntil(c, message(2, 4, 0, 0, {0, 6, 0, 0, 0, 1}, 60000), end, stop)) {
      pause(200);
      while (recv(c, sink, sizeof(sink), MSG_DONTWAIT) > 0) {
      }
    }
  });
  ASSERT_GT(srv.port, 0);
  std::string url = "rtmp://127.0.0.1:" + std::to_string(srv.port) + "/app/x";
  RTMP* r = client(url, true, 10);
  // The SDK's clock runs at real speed and skips what the test pretends to
  // spend (it stays ahead afterwards: a monotonic clock never goes back).
  qivtest::useRunningMono();
  const int64_t t0 = get_mono_time();
  ASSERT_EQ(RTMP_Connect(r, nullptr), 1);
  qivtest::skipRunningMono(9000);  // the caller's own work between the two calls
  EXPECT_EQ(RTMP_ConnectStream(r, 0), 0);
  const double took = (get_mono_time() - t0) / 1000.0;
  EXPECT_GE(took, 9.9);
  EXPECT_LT(took, 18.9);  // one 10-second budget for both calls, not one each (19 s)
  EXPECT_FALSE(RTMP_IsConnected(r));
  RTMP_Free(r);
}

// Within the deadline nothing changes: a relay that is slow but in time
// starts play, and later reads are not bound by the connect deadline. (The
// relay's 0.6 s of pauses leave most of a 3-second deadline, times the
// scale of the give-up times: that deadline is one the test means to keep,
// so a starved machine must not run past it.)
TEST(RtmpDeadline, SlowButInTime) {
  const int deadline_s = static_cast<int>(std::ceil(3 * qivtest::timeScale()));
  Server srv(10000 + deadline_s * 1000, [deadline_s](int c, Clock::time_point end, const std::atomic<bool>& stop) {
    Bytes hello(1537, 0);
    hello[0] = 4;
    pause(300);
    if (!sendUntil(c, hello, end, stop)) return;
    pause(300);
    if (!sendUntil(c, message(5, 20, 1, 0, onStatus("NetStream.Play.Start"), 60000), end, stop)) return;
    pause(deadline_s * 1000);  // past the connect deadline
    sendUntil(c, message(6, 9, 1, 0, {0x17, 1, 0, 0, 0}, 60000), end, stop);
    pause(500);
  });
  ASSERT_GT(srv.port, 0);
  std::string url = "rtmp://127.0.0.1:" + std::to_string(srv.port) + "/app/x";
  RTMP* r = client(url, true, deadline_s);
  ASSERT_EQ(RTMP_Connect(r, nullptr), 1);
  EXPECT_EQ(RTMP_ConnectStream(r, 0), 1);
  RTMP_SetReadTimeout(r, 2 * deadline_s);
  RTMPPacket p{};
  EXPECT_EQ(RTMP_ReadPacket(r, &p), 1);
  EXPECT_EQ(p.m_packetType, 9);
  RTMPPacket_Free(&p);
  RTMP_Close(r);
  RTMP_Free(r);
}

// A name whose look-up does not answer fails at the 1-second deadline, while
// the look-up is still held (a wait for the look-up would never return).
TEST(RtmpDeadline, SlowNameLookUp) {
  std::string url = "rtmp://slow-resolver.test:1935/app/x";
  RTMP* r = client(url, true, 1);
  qivtest::returnsOrEnd("a connect beside a held look-up", [r] { EXPECT_EQ(RTMP_Connect(r, nullptr), 0); });
  EXPECT_FALSE(RTMP_IsConnected(r));
  RTMP_Free(r);
  std::lock_guard<std::mutex> l(g_lookup_m);
  g_lookup_released = true;
  g_lookup_cv.notify_all();
}
