// Closing a connection while its receive thread reads: from another thread,
// and through a send that fails on a sender's thread. Meant to run under
// ASan as well, where a receive side freed under the reader shows at once.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <vector>
#include <chrono>
#include <thread>

#include "TestEnv.h"
#include "TestTime.h"
#include "LibRtmp/rtmp.h"
#include "LibRtmp/rtmp_internal.h"
#include "RtmpTestUtil.h"
#include "TestTime.h"

using namespace rtmptest;

namespace {

using Clock = std::chrono::steady_clock;

// The readers' receive time-out, and a bound far below it (and below the
// 30-second connect deadline): a reader ended by the close or the shut-down
// socket stays under it however loaded the machine, one that waited out its
// time-out never does.
constexpr int kReceiveTimeOutMs = 30000;
constexpr auto kNotTimedOut = std::chrono::seconds(10);

void setTimeouts(RTMP* r, int rcvMs, int sndMs) {
  struct timeval rcv = {rcvMs / 1000, (rcvMs % 1000) * 1000};
  struct timeval snd = {sndMs / 1000, (sndMs % 1000) * 1000};
  setsockopt(RTMP_Socket(r), SOL_SOCKET, SO_RCVTIMEO, &rcv, sizeof(rcv));
  setsockopt(RTMP_Socket(r), SOL_SOCKET, SO_SNDTIMEO, &snd, sizeof(snd));
}

// Video messages of `size` bytes on chunk streams 3..3+streams-1, their
// 128-byte chunks interleaved, so that every stream holds an unfinished body
// most of the time.
Bytes interleaved(int streams, size_t size) {
  std::vector<Bytes> chunks;
  Bytes out;
  for (size_t pos = 0; pos < size; pos += 128) {
    for (int s = 0; s < streams; ++s) {
      int csid = 3 + s;
      Bytes c;
      if (pos == 0) {
        c = basicHeader(0, csid);
        put24(c, 40);
        put24(c, (uint32_t)size);
        c.push_back(9);
        c.insert(c.end(), {1, 0, 0, 0});
      } else {
        c = basicHeader(3, csid);
      }
      c.insert(c.end(), std::min<size_t>(128, size - pos), (uint8_t)(0x17 + s));
      out.insert(out.end(), c.begin(), c.end());
    }
  }
  return out;
}

// Feeds the same burst again and again until told to stop or the socket
// fails.
struct Feeder {
  std::atomic<bool> stop{false};
  std::thread t;
  explicit Feeder(int fd) {
    t = std::thread([this, fd] {
      Bytes burst = interleaved(24, 900);
      while (!stop.load()) {
        size_t off = 0;
        while (off < burst.size() && !stop.load()) {
          ssize_t n = send(fd, burst.data() + off, burst.size() - off, MSG_NOSIGNAL);
          if (n <= 0) return;
          off += (size_t)n;
        }
      }
    });
  }
  ~Feeder() {
    stop = true;
    t.join();
  }
};

// Reads until a read fails; counts complete messages.
struct Reader {
  std::atomic<int> messages{0};
  std::atomic<int> last{1};
  std::atomic<bool> done{false};
  std::thread t;
  explicit Reader(RTMP* r) {
    t = std::thread([this, r] {
      RTMPPacket p{};
      int rc;
      while ((rc = RTMP_ReadPacket(r, &p)) == 1) {
        if (RTMPPacket_IsReady(&p)) {
          RTMPPacket_Free(&p);
          messages++;
        }
      }
      RTMPPacket_Free(&p);
      last = rc;
      done = true;
    });
  }
  void join() {
    if (t.joinable()) t.join();
  }
  ~Reader() { join(); }
};

bool waitFor(const std::atomic<int>& v, int atLeast, int ms) {
  auto end = Clock::now() + qivtest::giveUp(std::chrono::milliseconds(ms));
  while (v.load() < atLeast && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (v.load() >= atLeast) return true;
  qivtest::printOwnThreadStacksOnce("a wait on the connection's threads gave up");
  return false;
}

}  // namespace

// A close from another thread while the reader is busy in unfinished
// messages: the reader wakes, and the receive side goes only once it has
// left.
TEST(RtmpClose, CloseFromAnotherThreadWhileReading) {
  for (int round = 0; round < 40; ++round) {
    PeerConn pc(false);
    setTimeouts(pc.r, kReceiveTimeOutMs, 2000);
    Feeder feed(pc.peer);
    Reader reader(pc.r);
    ASSERT_TRUE(waitFor(reader.messages, 5 + round % 7, 5000)) << "round " << round;
    auto t0 = Clock::now();
    RTMP_Close(pc.r);
    EXPECT_FALSE(RTMP_IsConnected(pc.r));
    reader.join();
    // Woken by the close, not by its receive time-out.
    EXPECT_LT(Clock::now() - t0, kNotTimedOut);
    EXPECT_LE(reader.last.load(), 0);
    EXPECT_EQ(RTMP_Socket(pc.r), -1);
    EXPECT_EQ(pc.r->m_vecChannelsIn, nullptr);
    EXPECT_EQ(pc.r->m_channelsAllocatedIn, 0);
  }
}

// The reader is blocked in a receive with a half-read message; the close
// does not wait for its receive time-out.
TEST(RtmpClose, CloseWakesABlockedReader) {
  PeerConn pc(false);
  setTimeouts(pc.r, kReceiveTimeOutMs, 2000);
  Bytes m = message(5, 9, 1, 0, Bytes(1000, 7), 128);
  m.resize(400);
  pc.give(m);
  Reader reader(pc.r);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let it block
  auto t0 = Clock::now();
  RTMP_Close(pc.r);
  reader.join();
  EXPECT_LT(Clock::now() - t0, kNotTimedOut);
  EXPECT_EQ(RTMP_Socket(pc.r), -1);
  EXPECT_EQ(pc.r->m_vecChannelsIn, nullptr);
}

// A send that fails (the relay stopped reading) marks the connection broken
// and shuts the socket down, but leaves the receive side to the reader: its
// next read returns at once and finishes the close.
TEST(RtmpClose, FailedSendLeavesTheReceiveSideToTheReader) {
  PeerConn pc(false);
  setTimeouts(pc.r, kReceiveTimeOutMs, 200);
  Bytes m = message(5, 9, 1, 0, Bytes(1000, 7), 128);
  m.resize(400);  // an unfinished message held by chunk stream 5
  pc.give(m);
  RTMPPacket in{};
  ASSERT_EQ(RTMP_ReadPacket(pc.r, &in), 1);
  ASSERT_GT(pc.r->m_channelsAllocatedIn, 5);

  RTMPPacket out{};
  ASSERT_TRUE(RTMPPacket_Alloc(&out, 200000));
  out.m_nChannel = 4;
  out.m_headerType = RTMP_PACKET_SIZE_LARGE;
  out.m_packetType = RTMP_PACKET_TYPE_VIDEO;
  out.m_nBodySize = 200000;
  int rc = 1;
  for (int i = 0; i < 100 && rc == 1; ++i) rc = RTMP_SendPacket(pc.r, &out, FALSE);
  RTMPPacket_Free(&out);
  ASSERT_EQ(rc, 0);
  EXPECT_FALSE(RTMP_IsConnected(pc.r));
  EXPECT_GE(RTMP_Socket(pc.r), 0);              // not closed on the sender's thread
  EXPECT_GT(pc.r->m_channelsAllocatedIn, 5);    // the tables are still the reader's

  // What was buffered may still come out; then the read ends.
  auto t0 = Clock::now();
  int got = 1;
  for (int i = 0; i < 10 && got == 1; ++i) got = RTMP_ReadPacket(pc.r, &in);
  EXPECT_LE(got, 0);
  EXPECT_LT(Clock::now() - t0, kNotTimedOut);  // shut down, not timed out
  RTMPPacket_Free(&in);
  EXPECT_EQ(RTMP_Socket(pc.r), -1);
  EXPECT_EQ(pc.r->m_vecChannelsIn, nullptr);
}

// The same with the reader on its own thread, busy, while the sender's
// send times out.
TEST(RtmpClose, SendTimeOutWhileReading) {
  for (int round = 0; round < 10; ++round) {
    PeerConn pc(false);
    setTimeouts(pc.r, kReceiveTimeOutMs, 100);
    Feeder feed(pc.peer);
    Reader reader(pc.r);
    ASSERT_TRUE(waitFor(reader.messages, 3, 5000));
    RTMPPacket out{};
    ASSERT_TRUE(RTMPPacket_Alloc(&out, 200000));
    out.m_nChannel = 4;
    out.m_headerType = RTMP_PACKET_SIZE_LARGE;
    out.m_packetType = RTMP_PACKET_TYPE_VIDEO;
    out.m_nBodySize = 200000;
    int rc = 1;
    for (int i = 0; i < 100 && rc == 1; ++i) rc = RTMP_SendPacket(pc.r, &out, FALSE);
    RTMPPacket_Free(&out);
    EXPECT_EQ(rc, 0);
    auto t0 = Clock::now();
    reader.join();
    EXPECT_LT(Clock::now() - t0, kNotTimedOut);
    EXPECT_EQ(RTMP_Socket(pc.r), -1);
    EXPECT_EQ(pc.r->m_vecChannelsIn, nullptr);
  }
}

// A close from another thread while the reader waits in the connect for the
// play to start (media arriving early is skipped there): the connect ends at
// once, not playing, and the close's reset of the playing state is not a
// race with the connect loop that reads it (TSan).
TEST(RtmpClose, CloseFromAnotherThreadWhileConnectWaitsForPlay) {
  for (int round = 0; round < 20; ++round) {
    PeerConn pc(false);
    setTimeouts(pc.r, kReceiveTimeOutMs, 2000);
    Feeder feed(pc.peer);
    std::atomic<int> result{-1};
    std::atomic<int> started{0};
    std::thread connect([&] {
      started = 1;
      result = RTMP_ConnectStream(pc.r, 0);
    });
    ASSERT_TRUE(waitFor(started, 1, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(round % 5));
    auto t0 = Clock::now();
    RTMP_Close(pc.r);
    connect.join();
    EXPECT_LT(Clock::now() - t0, kNotTimedOut) << "round " << round;
    EXPECT_EQ(result.load(), 0) << "round " << round;
    EXPECT_EQ(RTMP_Socket(pc.r), -1);
  }
}

namespace {

// Whether thread tid of this process is blocked in a send (sendto).
bool InSend(pid_t tid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/self/task/%d/syscall", (int)tid);
  FILE* f = fopen(path, "r");
  if (!f) return false;
  long nr = -1;
  const bool got = fscanf(f, "%ld", &nr) == 1;
  fclose(f);
  return got && nr == SYS_sendto;
}

bool WaitInSend(const std::atomic<pid_t>& tid) {
  const auto deadline = Clock::now() + qivtest::giveUp();
  while (Clock::now() < deadline) {
    if (tid.load() > 0 && InSend(tid.load())) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

}  // namespace

// A close from another thread while the receive thread writes the private
// handshake (the session's Close during the relay connect). Both writes are
// held by a peer that takes nothing, and fail together when it goes: the
// close's claim of stream 1 for its deleteStream and the failing handshake
// write, which gives the stream id up as well, are no race (TSan).
TEST(RtmpClose, CloseWhileThePrivateHandshakeWrites) {
  PeerConn pc(true);
  ASSERT_EQ(pc.r->m_stream_id, 1);
  const int fd = RTMP_Socket(pc.r);
  struct timeval snd = {qivtest::giveUpMs() / 1000, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &snd, sizeof snd);
  const std::vector<char> fill(4096, 0);
  while (send(fd, fill.data(), fill.size(), MSG_DONTWAIT | MSG_NOSIGNAL) > 0) {
  }
  std::atomic<pid_t> receiveTid{0};
  std::atomic<int> result{-1};
  std::thread receive([&] {
    rtmp_internal::ReaderScope reading(pc.r);  // as RTMP_Connect holds it
    receiveTid = (pid_t)syscall(SYS_gettid);
    result = RTMP_Connect1(pc.r, nullptr);
  });
  ASSERT_TRUE(WaitInSend(receiveTid));
  std::atomic<pid_t> closeTid{(pid_t)syscall(SYS_gettid)};
  std::atomic<bool> closerSaw{false};
  std::thread peerGoes([&] {
    closerSaw = WaitInSend(closeTid);  // the close's deleteStream waits too
    close(pc.peer);
    pc.peer = -1;
  });
  RTMP_Close(pc.r);
  peerGoes.join();
  receive.join();
  EXPECT_TRUE(closerSaw.load());
  EXPECT_EQ(result.load(), 0);
  EXPECT_FALSE(RTMP_IsConnected(pc.r));
  EXPECT_EQ(RTMP_Socket(pc.r), -1);  // the reader finished the close
  EXPECT_EQ(pc.r->m_stream_id, -1);
}
