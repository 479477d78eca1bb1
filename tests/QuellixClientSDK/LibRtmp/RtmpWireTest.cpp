// Byte-level behaviour of the relay client: what it writes, how it reads
// chunks, and how it fails. The server side is played by the test.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <limits.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <limits>
#include <string>
#include <thread>

#include "LibRtmp/RtmpTunables.h"
#include "LibRtmp/rtmp.h"
#include "LibRtmp/rtmp_internal.h"
#include "RtmpTestUtil.h"

using namespace rtmptest;

namespace {

std::string exePath() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  return n > 0 ? std::string(buf, (size_t)n) : std::string();
}

// A listener on 127.0.0.1 (or ::1) with an ephemeral port.
struct Listener {
  int fd = -1;
  int port = 0;
  explicit Listener(int family = AF_INET, int backlog = 8) {
    fd = socket(family, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    if (family == AF_INET) {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (bind(fd, (sockaddr*)&a, sizeof(a)) != 0 || listen(fd, backlog) != 0) {
        close(fd);
        fd = -1;
        return;
      }
      socklen_t l = sizeof(a);
      getsockname(fd, (sockaddr*)&a, &l);
      port = ntohs(a.sin_port);
    } else {
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_addr = in6addr_loopback;
      if (bind(fd, (sockaddr*)&a, sizeof(a)) != 0 || listen(fd, backlog) != 0) {
        close(fd);
        fd = -1;
        return;
      }
      socklen_t l = sizeof(a);
      getsockname(fd, (sockaddr*)&a, &l);
      port = ntohs(a.sin6_port);
    }
  }
  ~Listener() {
    if (fd >= 0) close(fd);
  }
};

Bytes readAll(int fd, size_t n) {
  Bytes out;
  while (out.size() < n) {
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 3000) <= 0) break;
    uint8_t buf[4096];
    ssize_t got = recv(fd, buf, std::min(sizeof(buf), n - out.size()), 0);
    if (got <= 0) break;
    out.insert(out.end(), buf, buf + got);
  }
  return out;
}

}  // namespace

// The SDK's RTMP_* calls land in this client, never in librtmp's functions
// of the same names (which work on a different record).
TEST(RtmpBinding, OwnClientIsCalledNotLibrtmp) {
  Dl_info self{}, info{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&exePath), &self), 0);  // this test program
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&RTMP_Init), &info), 0);
  EXPECT_EQ(info.dli_fbase, self.dli_fbase);
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&RTMP_ReadPacket), &info), 0);
  EXPECT_EQ(info.dli_fbase, self.dli_fbase);
  // librtmp is loaded (AMF) and still has its own C symbols; ours are others.
  void* theirs = dlsym(RTLD_DEFAULT, "RTMP_Init");
  ASSERT_NE(theirs, nullptr);
  EXPECT_NE(theirs, reinterpret_cast<void*>(&RTMP_Init));
  ASSERT_NE(dladdr(theirs, &info), 0);
  EXPECT_NE(std::string(info.dli_fname).find("librtmp"), std::string::npos);

  RTMP* r = RTMP_Alloc();
  RTMP_Init(r);
  EXPECT_EQ(r->m_inChunkSize, 128);
  EXPECT_EQ(r->m_nBufferMS, 30000);
  EXPECT_EQ(r->m_stream_id, -1);
  EXPECT_EQ(r->m_family, AF_INET);
  EXPECT_EQ(r->Link.timeout, 30);
  EXPECT_EQ(RTMP_Socket(r), -1);
  EXPECT_NE(r->m_mutux, nullptr);
  EXPECT_EQ(RTMP_LibVersion(), 0x020300);
  RTMP_Free(r);
}

TEST(RtmpUrl, SplitsHostsPortsAndOptions) {
  struct Case {
    const char* url;
    const char* host;
    int port;
    const char* app;
    const char* path;
    const char* tcUrl;
    int family;
  } cases[] = {
      {"rtmp://127.0.0.1/live/cam1", "127.0.0.1", 1935, "live", "cam1", "rtmp://127.0.0.1/live", AF_INET},
      {"rtmp://relay.example.test:1940/app/s?token=abc", "relay.example.test", 1940, "app", "s?token=abc",
       "rtmp://relay.example.test:1940/app", AF_INET},
      {"rtmp://[2001:db8::1]:1935/live/x", "2001:db8::1", 1935, "live", "x", "rtmp://[2001:db8::1]:1935/live",
       AF_INET6},
      {"rtmp://[::1]/vod/y", "::1", 1935, "vod", "y", "rtmp://[::1]/vod", AF_INET6},
      {"rtmpt://h.test/a/b", "h.test", 80, "a", "b", "rtmpt://h.test/a", AF_INET},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    std::string text = c.url;
    RTMP* r = RTMP_Alloc();
    RTMP_Init(r);
    ASSERT_EQ(RTMP_SetupURL(r, &text[0]), 1);
    EXPECT_EQ(std::string(r->Link.hostname.av_val, r->Link.hostname.av_len), c.host);
    EXPECT_EQ(r->Link.port, c.port);
    EXPECT_EQ(std::string(r->Link.app.av_val, r->Link.app.av_len), c.app);
    EXPECT_EQ(std::string(r->Link.playpath0.av_val, r->Link.playpath0.av_len), c.path);
    EXPECT_EQ(std::string(r->Link.tcUrl.av_val, r->Link.tcUrl.av_len), c.tcUrl);
    EXPECT_EQ(r->m_family, c.family);
    RTMP_Close(r);
    RTMP_Free(r);
  }

  std::string withOpts = "rtmp://127.0.0.1/app/x live=1 buffer=5000 timeout=4 conn=S:a\\20b";
  RTMP* r = RTMP_Alloc();
  RTMP_Init(r);
  ASSERT_EQ(RTMP_SetupURL(r, &withOpts[0]), 1);
  EXPECT_TRUE(r->Link.lFlags & RTMP_LF_LIVE);
  EXPECT_EQ(r->m_nBufferMS, 5000);
  EXPECT_EQ(r->Link.timeout, 4);
  ASSERT_EQ(r->Link.extras.o_num, 1);
  EXPECT_EQ(std::string(r->Link.extras.o_props[0].p_vu.p_aval.av_val, r->Link.extras.o_props[0].p_vu.p_aval.av_len),
            "a b");
  RTMP_Close(r);
  RTMP_Free(r);

  std::string bad = "rtmp://127.0.0.1/app/x nosuchoption=1";
  r = RTMP_Alloc();
  RTMP_Init(r);
  EXPECT_EQ(RTMP_SetupURL(r, &bad[0]), 0);
  RTMP_Free(r);
}

// Private mode: the hello is 1537 bytes with version 4 and zero bytes 5..8,
// and the connect command follows at once, before the server said anything.
TEST(RtmpHandshake, PrivateHelloThenConnectWithoutReading) {
  Listener l;
  ASSERT_GE(l.fd, 0);
  std::string url = "rtmp://127.0.0.1:" + std::to_string(l.port) + "/live/cam";
  RTMP* r = privateClient(url, 2);
  ASSERT_NE(r, nullptr);
  // Nobody accepts yet and nothing is ever written by the server: connect
  // must still complete (the kernel finishes the TCP handshake).
  ASSERT_EQ(RTMP_Connect(r, nullptr), 1);
  int s = accept(l.fd, nullptr, nullptr);
  ASSERT_GE(s, 0);
  Bytes hello = readAll(s, 1537);
  ASSERT_EQ(hello.size(), 1537u);
  EXPECT_EQ(hello[0], 0x04);
  EXPECT_EQ(Bytes(hello.begin() + 5, hello.begin() + 9), Bytes(4, 0));
  Bytes head = readAll(s, 12);
  ASSERT_EQ(head.size(), 12u);
  EXPECT_EQ(head[0], 0x03);  // format 0, chunk stream 3
  EXPECT_EQ(head[7], 20);    // command
  uint32_t len = head[4] << 16 | head[5] << 8 | head[6];
  Bytes body = readAll(s, len);
  ASSERT_EQ(body.size(), len);
  AMFObject obj;
  ASSERT_GT(AMF_Decode(&obj, (char*)body.data(), (int)body.size(), FALSE), 0);
  AVal name;
  AMFProp_GetString(AMF_GetProp(&obj, nullptr, 0), &name);
  EXPECT_EQ(std::string(name.av_val, name.av_len), "connect");
  EXPECT_EQ(AMFProp_GetNumber(AMF_GetProp(&obj, nullptr, 1)), 1.0);
  AMFObject cmd;
  AMFProp_GetObject(AMF_GetProp(&obj, nullptr, 2), &cmd);
  AVal tc;
  AMFProp_GetString(AMF_GetProp(&cmd, nullptr, 1), &tc);  // app, then tcUrl
  EXPECT_EQ(std::string(tc.av_val, tc.av_len), "rtmp://127.0.0.1:" + std::to_string(l.port) + "/live");
  AMF_Reset(&obj);

  // The play goes to stream 1 without createStream; close deletes stream 1.
  ASSERT_EQ(RTMP_SendPlay(r), 1);
  Bytes ph = readAll(s, 12);
  ASSERT_EQ(ph.size(), 12u);
  EXPECT_EQ(ph[0], 0x08);
  EXPECT_EQ(ph[8] | ph[9] << 8 | ph[10] << 16 | ph[11] << 24, 1);
  readAll(s, ph[4] << 16 | ph[5] << 8 | ph[6]);

  // The server half: S0 (3 here: only a warning), S1, then chunks at once
  // (no S2); media before the play started is dropped.
  Bytes server = {0x03};
  server.insert(server.end(), 1536, 0x11);
  Bytes early = message(6, 9, 1, 0, Bytes(10, 0x17), 60000);
  Bytes start = message(5, 20, 1, 0, onStatus("NetStream.Play.Start"), 60000);
  server.insert(server.end(), early.begin(), early.end());
  server.insert(server.end(), start.begin(), start.end());
  send(s, server.data(), server.size(), MSG_NOSIGNAL);
  EXPECT_EQ(RTMP_ConnectStream(r, 0), 1);
  EXPECT_EQ(r->m_mediaChannel, 0);
  EXPECT_EQ(r->m_numCalls, 1);  // connect still unanswered; play dropped by Play.Start
  RTMP_Close(r);
  Bytes del = readAll(s, 8);
  ASSERT_EQ(del.size(), 8u);
  Bytes delBody = readAll(s, del[4] << 16 | del[5] << 8 | del[6]);
  ASSERT_GT(AMF_Decode(&obj, (char*)delBody.data(), (int)delBody.size(), FALSE), 0);
  AMFProp_GetString(AMF_GetProp(&obj, nullptr, 0), &name);
  EXPECT_EQ(std::string(name.av_val, name.av_len), "deleteStream");
  EXPECT_EQ(AMFProp_GetNumber(AMF_GetProp(&obj, nullptr, 3)), 1.0);
  AMF_Reset(&obj);
  EXPECT_FALSE(RTMP_IsConnected(r));
  EXPECT_EQ(r->m_stream_id, -1);
  close(s);
  RTMP_Free(r);
}

// Standard mode: C0+C1 in one write, C2 = S1, and a server answering
// version 3 with an S2 that does not echo C1 is only warned about.
TEST(RtmpHandshake, StandardHandshakeEchoesS1) {
  Listener l;
  ASSERT_GE(l.fd, 0);
  Bytes s1(1536), c2;
  for (size_t i = 0; i < s1.size(); ++i) s1[i] = (uint8_t)(i * 7);
  std::thread server([&] {
    int s = accept(l.fd, nullptr, nullptr);
    if (s < 0) return;
    Bytes c0c1 = readAll(s, 1537);
    Bytes out = {0x03};
    out.insert(out.end(), s1.begin(), s1.end());
    out.insert(out.end(), 1536, 0xAA);  // S2 not echoing C1
    send(s, out.data(), out.size(), MSG_NOSIGNAL);
    c2 = readAll(s, 1536);
    Bytes head = readAll(s, 12);  // the connect command, whole
    if (head.size() == 12) readAll(s, head[4] << 16 | head[5] << 8 | head[6]);
    close(s);
  });
  std::string url = "rtmp://127.0.0.1:" + std::to_string(l.port) + "/app/x";
  RTMP* r = RTMP_Alloc();
  RTMP_Init(r);
  ASSERT_EQ(RTMP_SetupURL(r, &url[0]), 1);
  r->Link.timeout = 3;
  EXPECT_EQ(RTMP_Connect(r, nullptr), 1);
  server.join();
  EXPECT_EQ(c2, s1);
  RTMP_Close(r);
  RTMP_Free(r);
}

// A connect to an address that never answers ends after the link time-out.
TEST(RtmpConnect, UnansweredConnectEndsAtLinkTimeout) {
  Listener l(AF_INET, 0);
  ASSERT_GE(l.fd, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons((uint16_t)l.port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Fill the accept queue so further SYNs are dropped.
  std::vector<int> fillers;
  bool full = false;
  for (int i = 0; i < 8 && !full; ++i) {
    int f = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    fillers.push_back(f);
    connect(f, (sockaddr*)&a, sizeof(a));
    struct pollfd p = {f, POLLOUT, 0};
    if (poll(&p, 1, 300) == 0) full = true;
  }
  if (!full) {
    for (int f : fillers) close(f);
    GTEST_SKIP() << "this kernel accepts every connection on loopback";
  }
  std::string url = "rtmp://127.0.0.1:" + std::to_string(l.port) + "/app/x";
  RTMP* r = RTMP_Alloc();
  RTMP_Init(r);
  ASSERT_EQ(RTMP_SetupURL(r, &url[0]), 1);
  r->Link.timeout = 1;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(RTMP_Connect(r, nullptr), 0);
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_LT(secs, 30);  // the system's own connect time-out is minutes
  EXPECT_FALSE(RTMP_IsConnected(r));
  RTMP_Free(r);
  for (int f : fillers) close(f);
}

TEST(RtmpConnect, Ipv6LiteralConnectsOverIpv6) {
  Listener l(AF_INET6);
  if (l.fd < 0) GTEST_SKIP() << "no IPv6 loopback here";
  std::string url = "rtmp://[::1]:" + std::to_string(l.port) + "/app/x";
  RTMP* r = privateClient(url, 2);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(RTMP_Connect(r, nullptr), 1);
  sockaddr_storage peer{};
  socklen_t len = sizeof(peer);
  ASSERT_EQ(getpeername(RTMP_Socket(r), (sockaddr*)&peer, &len), 0);
  EXPECT_EQ(peer.ss_family, AF_INET6);
  RTMP_Close(r);
  RTMP_Free(r);

  Listener l4;
  ASSERT_GE(l4.fd, 0);
  std::string tls = "rtmps://127.0.0.1:" + std::to_string(l4.port) + "/app/x";
  r = RTMP_Alloc();
  RTMP_Init(r);
  ASSERT_EQ(RTMP_SetupURL(r, &tls[0]), 1);
  EXPECT_EQ(RTMP_Connect(r, nullptr), 0);  // refused: no TLS
  EXPECT_FALSE(RTMP_IsConnected(r));
  RTMP_Free(r);
}

// Chunking on send: chunk size, continuation headers, extended stamps in
// every chunk, basic-header sizes and header compression.
TEST(RtmpSend, ChunksAndHeaders) {
  {
    PeerConn pc(true);
    RTMPPacket p{};
    ASSERT_TRUE(RTMPPacket_Alloc(&p, 70000));
    for (int i = 0; i < 70000; ++i) p.m_body[i] = (char)(i % 251);
    p.m_nChannel = 4;
    p.m_headerType = RTMP_PACKET_SIZE_LARGE;
    p.m_packetType = RTMP_PACKET_TYPE_VIDEO;
    p.m_nBodySize = 70000;
    p.m_nInfoField2 = 1;
    ASSERT_EQ(RTMP_SendPacket(pc.r, &p, FALSE), 1);
    Bytes wire = pc.take(12 + 60000 + 1 + 10000);
    ASSERT_EQ(wire.size(), 12u + 60000 + 1 + 10000);
    EXPECT_EQ(wire[0], 0x04);
    EXPECT_EQ(wire[12 + 60000], 0xC4);
    EXPECT_EQ(wire[12 + 60000 + 1], (uint8_t)(60000 % 251));
    EXPECT_EQ(wire.back(), (uint8_t)(69999 % 251));
    EXPECT_TRUE(pc.drain().empty());
    // The body is handed back unchanged.
    EXPECT_EQ((uint8_t)p.m_body[60000 - 1], (uint8_t)(59999 % 251));
    RTMPPacket_Free(&p);
  }
  {
    PeerConn pc(false);  // chunk size 128
    char buf[32 + 300] = {0};
    RTMPPacket p{};
    p.m_body = buf + 32;
    p.m_nChannel = 6;
    p.m_headerType = RTMP_PACKET_SIZE_LARGE;
    p.m_packetType = RTMP_PACKET_TYPE_AUDIO;
    p.m_nBodySize = 300;
    p.m_nTimeStamp = 0x1000000;
    ASSERT_EQ(RTMP_SendPacket(pc.r, &p, FALSE), 1);
    Bytes wire = pc.take(1 + 11 + 4 + 128 + (1 + 4 + 128) + (1 + 4 + 44));
    ASSERT_EQ(wire.size(), 326u);
    EXPECT_EQ(Bytes(wire.begin() + 1, wire.begin() + 4), Bytes({0xff, 0xff, 0xff}));
    EXPECT_EQ(Bytes(wire.begin() + 12, wire.begin() + 16), Bytes({1, 0, 0, 0}));
    EXPECT_EQ(wire[144], 0xC6);
    EXPECT_EQ(Bytes(wire.begin() + 145, wire.begin() + 149), Bytes({1, 0, 0, 0}));
    EXPECT_EQ(wire[277], 0xC6);
    EXPECT_EQ(Bytes(wire.begin() + 278, wire.begin() + 282), Bytes({1, 0, 0, 0}));
  }
  {
    PeerConn pc(true);
    struct {
      int csid;
      Bytes basic;
    } ids[] = {{63, {0x3f}}, {64, {0x00, 0x00}}, {319, {0x00, 0xff}}, {320, {0x01, 0x00, 0x01}}};
    for (auto& id : ids) {
      char buf[40] = {0};
      RTMPPacket p{};
      p.m_body = buf + 32;
      p.m_nChannel = id.csid;
      p.m_headerType = RTMP_PACKET_SIZE_LARGE;
      p.m_packetType = RTMP_PACKET_TYPE_AUDIO;
      p.m_nBodySize = 4;
      ASSERT_EQ(RTMP_SendPacket(pc.r, &p, FALSE), 1);
      Bytes wire = pc.take(id.basic.size() + 11 + 4);
      ASSERT_GE(wire.size(), id.basic.size());
      EXPECT_EQ(Bytes(wire.begin(), wire.begin() + id.basic.size()), id.basic) << id.csid;
    }
  }
  {
    // Same size and type: 8-byte -> 4-byte; same stamp too -> 1-byte.
    PeerConn pc(true);
    struct Step {
      uint8_t type;
      uint32_t size, ts;
      uint8_t expectFirst;
      size_t headerLen;
    } steps[] = {{8, 10, 0, 0x05, 12}, {8, 10, 40, 0x85, 4}, {8, 10, 40, 0xC5, 1}, {8, 12, 80, 0x45, 8}};
    bool first = true;
    for (auto& s : steps) {
      char buf[64] = {0};
      RTMPPacket p{};
      p.m_body = buf + 32;
      p.m_nChannel = 5;
      p.m_headerType = first ? RTMP_PACKET_SIZE_LARGE : RTMP_PACKET_SIZE_MEDIUM;
      p.m_packetType = s.type;
      p.m_nBodySize = s.size;
      p.m_nTimeStamp = s.ts;
      first = false;
      ASSERT_EQ(RTMP_SendPacket(pc.r, &p, FALSE), 1);
      Bytes wire = pc.take(s.headerLen + s.size);
      ASSERT_EQ(wire.size(), s.headerLen + s.size);
      EXPECT_EQ(wire[0], s.expectFirst);
      if (s.headerLen == 4) {
        EXPECT_EQ(Bytes(wire.begin() + 1, wire.begin() + 4), Bytes({0, 0, 40}));
      }
    }
  }
}

// Reading: reassembly across formats and chunk streams, stamps, and the
// control messages the client answers.
TEST(RtmpRead, ReassemblesMessagesAndStamps) {
  PeerConn pc(false);
  Bytes wire;
  Bytes a(300, 0x11), b(50, 0x22);
  // Two messages interleaved on chunk streams 6 and 330 (3-byte basic header).
  Bytes ma = message(6, 9, 1, 1000, a, 128);
  Bytes mb = message(330, 8, 1, 0x1000010, b, 128);
  wire.insert(wire.end(), ma.begin(), ma.begin() + 12 + 128);  // first chunk of a
  wire.insert(wire.end(), mb.begin(), mb.end());                // all of b
  wire.insert(wire.end(), ma.begin() + 12 + 128, ma.end());     // rest of a
  // Format 1 (new size, delta 40), format 2 (delta 40), format 3 (repeat).
  Bytes f1 = basicHeader(1, 6);
  put24(f1, 40);
  put24(f1, 3);
  f1.push_back(9);
  f1.insert(f1.end(), {1, 2, 3});
  Bytes f2 = basicHeader(2, 6);
  put24(f2, 40);
  f2.insert(f2.end(), {4, 5, 6});
  Bytes f3 = basicHeader(3, 6);
  f3.insert(f3.end(), {7, 8, 9});
  for (auto* part : {&f1, &f2, &f3}) wire.insert(wire.end(), part->begin(), part->end());
  pc.give(wire);

  struct Expect {
    int channel;
    uint8_t type;
    uint32_t size, ts;
  } expect[] = {{330, 8, 50, 0x1000010}, {6, 9, 300, 1000}, {6, 9, 3, 1040}, {6, 9, 3, 1080}, {6, 9, 3, 1120}};
  size_t seen = 0;
  for (int guard = 0; guard < 20 && seen < 5; ++guard) {
    RTMPPacket p{};
    ASSERT_EQ(RTMP_ReadPacket(pc.r, &p), 1);
    if (!RTMPPacket_IsReady(&p)) continue;
    EXPECT_EQ(p.m_nChannel, expect[seen].channel);
    EXPECT_EQ(p.m_packetType, expect[seen].type);
    EXPECT_EQ(p.m_nBodySize, expect[seen].size);
    EXPECT_EQ(p.m_nTimeStamp, expect[seen].ts);
    if (seen == 1) {
      EXPECT_EQ(Bytes(p.m_body, p.m_body + 300), a);
    }
    RTMPPacket_Free(&p);
    ++seen;
  }
  EXPECT_EQ(seen, 5u);
}

TEST(RtmpRead, ControlMessagesAndTheirBounds) {
  PeerConn pc(true);
  auto feed = [&](int csid, uint8_t type, const Bytes& body) {
    pc.give(message(csid, type, 0, 0, body, 60000));
    RTMPPacket p{};
    int rc = RTMP_ReadPacket(pc.r, &p);
    EXPECT_EQ(rc, 1);
    int handled = RTMP_ClientPacket(pc.r, &p);
    RTMPPacket_Free(&p);
    return handled;
  };
  // Set Chunk Size: 4096 taken, 0 and a short body ignored.
  feed(2, 1, {0, 0, 0x10, 0});
  EXPECT_EQ(pc.r->m_inChunkSize, 4096);
  feed(2, 1, {0, 0, 0, 0});
  feed(2, 1, {0, 0});
  EXPECT_EQ(pc.r->m_inChunkSize, 4096);
  // Peer bandwidth with and without its limit type.
  feed(2, 6, {0, 0x10, 0, 0, 1});
  EXPECT_EQ(pc.r->m_nClientBW, 0x100000);
  EXPECT_EQ(pc.r->m_nClientBW2, 1);
  feed(2, 6, {0, 0x20, 0, 0});
  EXPECT_EQ(pc.r->m_nClientBW2, 0xff);
  // Ping request answered with the same value; a short one ignored.
  feed(2, 4, {0, 6, 0, 0, 0x12, 0x34});
  feed(2, 4, {0, 6});
  ClientReader cr(pc, 60000);
  ClientReader::Msg m;
  ASSERT_TRUE(cr.next(m));
  EXPECT_EQ(m.csid, 2);
  EXPECT_EQ(m.type, 4);
  EXPECT_EQ(m.body, Bytes({0, 7, 0, 0, 0x12, 0x34}));
  EXPECT_TRUE(pc.drain().empty());
  // Type 24 is audio; the first media chunk stream is remembered.
  EXPECT_EQ(feed(7, 24, {0x72, 1, 0, 0}), 1);
  EXPECT_EQ(pc.r->m_mediaChannel, 7);
  EXPECT_EQ(feed(7, 8, {0x72, 1, 0, 0}), 1);
  // A truncated aggregate is walked only within its body.
  Bytes agg = {9, 0, 0, 50, 0, 0, 0, 0, 0, 0, 0, 1, 2};
  EXPECT_EQ(feed(6, 22, agg), 1);
  // Invokes that are not a string method, or do not decode, do nothing.
  EXPECT_EQ(feed(3, 20, {0x00, 0x3f}), 0);
  EXPECT_EQ(feed(3, 20, {0x02, 0x00, 0x50, 'x'}), 0);
  EXPECT_TRUE(RTMP_IsConnected(pc.r));
  // Play.Complete ends the stream: result 2 and the connection is closed.
  EXPECT_EQ(feed(5, 20, onStatus("NetStream.Play.Complete")), 2);
  EXPECT_FALSE(RTMP_IsConnected(pc.r));
}

TEST(RtmpRead, FailuresByWhereTheyHappen) {
  {
    // Silent server: the read times out, the connection stays.
    PeerConn pc(true);
    RTMP_SetReadTimeout(pc.r, 1);
    RTMPPacket p{};
    EXPECT_EQ(RTMP_ReadPacket(pc.r, &p), 0);
    EXPECT_TRUE(RTMP_IsConnected(pc.r));
    EXPECT_TRUE(RTMP_IsTimedout(pc.r));
  }
  {
    // Header cut after the first byte.
    PeerConn pc(true);
    pc.give({0x06, 0x00});
    shutdown(pc.peer, SHUT_WR);
    RTMPPacket p{};
    EXPECT_EQ(RTMP_ReadPacket(pc.r, &p), -1);
    EXPECT_FALSE(RTMP_IsConnected(pc.r));
  }
  {
    // Body cut in the middle.
    PeerConn pc(true);
    Bytes m = message(6, 9, 1, 0, Bytes(1000, 1), 60000);
    m.resize(300);
    pc.give(m);
    shutdown(pc.peer, SHUT_WR);
    RTMPPacket p{};
    EXPECT_EQ(RTMP_ReadPacket(pc.r, &p), -2);
    EXPECT_EQ(p.m_body, nullptr);
    EXPECT_FALSE(RTMP_IsConnected(pc.r));
  }
  {
    // A new message header while one is unfinished on the same chunk
    // stream: the unfinished body is dropped, the new one read in full.
    PeerConn pc(false);
    Bytes first = message(6, 9, 1, 0, Bytes(200, 1), 128);
    first.resize(12 + 128);
    Bytes second = basicHeader(1, 6);
    put24(second, 0);
    put24(second, 500);
    second.push_back(9);
    Bytes body(500, 2);
    second.insert(second.end(), body.begin(), body.begin() + 128);
    for (size_t pos = 128; pos < 500; pos += 128) {
      second.push_back(0xC6);
      second.insert(second.end(), body.begin() + pos, body.begin() + std::min<size_t>(pos + 128, 500));
    }
    pc.give(first);
    pc.give(second);
    RTMPPacket p{};
    int reads = 0;
    while (reads < 10 && RTMP_ReadPacket(pc.r, &p) == 1 && !RTMPPacket_IsReady(&p)) ++reads;
    ASSERT_TRUE(RTMPPacket_IsReady(&p));
    EXPECT_EQ(p.m_nBodySize, 500u);
    EXPECT_EQ(Bytes(p.m_body, p.m_body + 500), body);
    RTMPPacket_Free(&p);
  }
}

// A send blocked for the send time-out drops the connection.
// The client's onStatus command, byte for byte; commands whose arguments do
// not fit the command buffer are refused whole: nothing is written and
// nothing is encoded past the buffer's end.
TEST(RtmpSend, OnStatusBytesAndOversizedCommands) {
  PeerConn pc(true);
  ClientReader cr(pc, 60000);
  ClientReader::Msg m;
  ASSERT_EQ(RTMP_SendOnStatusMessage(pc.r, "NetStream.Ping.Start", 20), TRUE);
  ASSERT_TRUE(cr.next(m));
  EXPECT_EQ(m.csid, 3);
  EXPECT_EQ(m.type, 20);
  Bytes want;
  amfString(want, "onStatus");
  amfNumber(want, 1);
  want.insert(want.end(), {0x05, 0x03});
  amfName(want, "level");
  amfString(want, "status");
  amfName(want, "code");
  amfString(want, "NetStream.Ping.Start");
  amfName(want, "description");
  amfString(want, "desc");
  want.insert(want.end(), {0, 0, 9});
  EXPECT_EQ(m.body, want);

  std::string longText(2000, 'p');
  pc.r->Link.playpath = {&longText[0], (int)longText.size()};  // not owned by the record
  EXPECT_EQ(RTMP_SendPlay(pc.r), FALSE);
  EXPECT_EQ(RTMP_SendOnStatusMessage(pc.r, longText.data(), (int)longText.size()), FALSE);
  EXPECT_TRUE(pc.drain().empty());
  EXPECT_TRUE(RTMP_IsConnected(pc.r));
  pc.r->Link.playpath = {nullptr, 0};
}

TEST(RtmpSend, BlockedSendClosesTheConnection) {
  PeerConn pc(true);
  struct timeval tv = {1, 0};
  setsockopt(RTMP_Socket(pc.r), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
  RTMPPacket p{};
  ASSERT_TRUE(RTMPPacket_Alloc(&p, 200000));
  p.m_nChannel = 4;
  p.m_headerType = RTMP_PACKET_SIZE_LARGE;
  p.m_packetType = RTMP_PACKET_TYPE_VIDEO;
  p.m_nBodySize = 200000;
  int rc = 1;
  for (int i = 0; i < 100 && rc == 1; ++i) rc = RTMP_SendPacket(pc.r, &p, FALSE);
  EXPECT_EQ(rc, 0);
  EXPECT_FALSE(RTMP_IsConnected(pc.r));
  EXPECT_EQ(RTMP_SendPacket(pc.r, &p, FALSE), 0);
  RTMPPacket_Free(&p);
}

// Numbers from the relay that do not fit an int (transaction ids, the
// stream id of a createStream result) are never converted as they stand:
// an id that matches nothing leaves the pending call, a stream id that is
// no stream ends the connection without a play.
TEST(RtmpRead, OutOfRangeNumbersFromThePeer) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double txn, streamId;
    bool taken;      // the pending createStream was answered
    bool connected;  // and the connection is still up
    int wantStream;
  } cases[] = {
      {1, 7, true, true, 7},
      {1e300, 7, false, true, -1},
      {-1e300, 7, false, true, -1},
      {nan, 7, false, true, -1},
      {1.5, 7, false, true, -1},
      {1, 1e300, true, false, -1},
      {1, -5, true, false, -1},
      {1, nan, true, false, -1},
      {1, 4294967296.0, true, false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "txn " << c.txn << " stream " << c.streamId);
    PeerConn pc(false);
    ASSERT_EQ(RTMP_SendCreateStream(pc.r), TRUE);
    ClientReader cr(pc, 128);
    ClientReader::Msg sent;
    ASSERT_TRUE(cr.next(sent));
    ASSERT_EQ(pc.r->m_numCalls, 1);
    Bytes body;
    amfString(body, "_result");
    amfNumber(body, c.txn);
    body.push_back(0x05);
    amfNumber(body, c.streamId);
    pc.give(message(3, 20, 0, 0, body, 128));
    RTMPPacket p{};
    ASSERT_EQ(RTMP_ReadPacket(pc.r, &p), 1);
    RTMP_ClientPacket(pc.r, &p);
    RTMPPacket_Free(&p);
    bool pending = false;
    for (int i = 0; i < pc.r->m_numCalls; ++i)
      pending |= std::string(pc.r->m_methodCalls[i].name.av_val, pc.r->m_methodCalls[i].name.av_len) == "createStream";
    EXPECT_EQ(pending, !c.taken);
    EXPECT_EQ(RTMP_IsConnected(pc.r), c.connected ? 1 : 0);
    if (c.connected && c.taken) {
      EXPECT_EQ(pc.r->m_stream_id, c.wantStream);
      ASSERT_TRUE(cr.next(sent));  // play follows
      EXPECT_EQ(sent.sid, (uint32_t)c.wantStream);
    } else if (c.connected) {
      EXPECT_EQ(pc.r->m_stream_id, -1);
      EXPECT_TRUE(pc.drain().empty());
    }
  }
}

// Unfinished messages are held per chunk stream until their last chunk; a
// relay that opens many of them, or very large ones, is dropped once they
// hold too much together. Within the bounds they all complete.
// The first chunk (128 bytes of body) of a video message of `size` bytes on
// chunk stream `csid`, message stream 1: the message stays unfinished.
static Bytes firstChunkOf(int csid, uint32_t size, uint8_t fill) {
  Bytes first = basicHeader(0, csid);
  put24(first, 0);
  put24(first, size);
  first.push_back(9);
  first.insert(first.end(), {1, 0, 0, 0});
  first.insert(first.end(), 128, fill);
  return first;
}

TEST(RtmpRead, HeldUnfinishedMessagesAreCapped) {
  struct Case {
    int streams;
    uint32_t size;
    int failsAt;  // the first chunk that is refused, -1 none
  } cases[] = {
      {64, 1000, -1},           // as many streams as may hold at once
      {200, 1000, 64},          // one stream too many
      {3, 0xffffff, 2},         // two of the largest messages fit, not three
      {40, 1000000, 33},        // 32 MB in 1 MB messages
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.streams << " streams of " << c.size);
    PeerConn pc(false);
    // First chunks only: every message stays unfinished.
    int opened = 0, rc = 1;
    for (int s = 0; s < c.streams && rc == 1; ++s) {
      pc.give(firstChunkOf(3 + s, c.size, (uint8_t)s));
      RTMPPacket p{};
      rc = RTMP_ReadPacket(pc.r, &p);
      EXPECT_FALSE(RTMPPacket_IsReady(&p));
      RTMPPacket_Free(&p);
      if (rc == 1) ++opened;
    }
    if (c.failsAt < 0) {
      EXPECT_EQ(opened, c.streams);
      EXPECT_TRUE(RTMP_IsConnected(pc.r));
      // The rest of every body: each message completes.
      int done = 0;
      for (int s = 0; s < c.streams; ++s) {
        for (uint32_t pos = 128; pos < c.size; pos += 128) {
          Bytes more = basicHeader(3, 3 + s);
          more.insert(more.end(), std::min<uint32_t>(128, c.size - pos), (uint8_t)s);
          pc.give(more);
          RTMPPacket p{};
          ASSERT_EQ(RTMP_ReadPacket(pc.r, &p), 1);
          if (RTMPPacket_IsReady(&p)) {
            EXPECT_EQ(p.m_nChannel, 3 + s);
            EXPECT_EQ((uint8_t)p.m_body[c.size - 1], (uint8_t)s);
            ++done;
          }
          RTMPPacket_Free(&p);
        }
      }
      EXPECT_EQ(done, c.streams);
      EXPECT_EQ(pc.r->m_heldStreamsIn, 0);
      EXPECT_EQ(pc.r->m_heldBytesIn, 0);
    } else {
      EXPECT_EQ(opened, c.failsAt);
      EXPECT_EQ(rc, 0);
      EXPECT_FALSE(RTMP_IsConnected(pc.r));
    }
  }
}

// A body is not allocated at the size its header announces, but grows as its
// bytes come: a peer announcing 16 MB and sending 128 bytes costs little, and
// a message larger than one growth step, in one chunk or many, arrives whole.
TEST(RtmpRead, BodiesGrowAsTheirBytesCome) {
  {
    PeerConn pc(false);
    Bytes first = basicHeader(0, 3);
    put24(first, 0);
    put24(first, 0xffffff);
    first.push_back(9);
    first.insert(first.end(), {1, 0, 0, 0});
    first.insert(first.end(), 128, 0x5a);
    pc.give(first);
    RTMPPacket p{};
    ASSERT_EQ(RTMP_ReadPacket(pc.r, &p), 1);
    EXPECT_FALSE(RTMPPacket_IsReady(&p));
    ASSERT_GT(pc.r->m_channelsAllocatedIn, 3);
    RTMPPacket* held = pc.r->m_vecChannelsIn[3];
    ASSERT_TRUE(held && held->m_body);
    EXPECT_EQ(held->m_nBytesRead, 128u);
    EXPECT_LT(malloc_usable_size(held->m_body - RTMP_MAX_BODY_HEADROOM), 1024u * 1024);
    EXPECT_EQ(pc.r->m_heldBytesIn, 0xffffff);  // the cap still counts what was announced
  }
  for (size_t chunk : {size_t(128), size_t(60000), size_t(1) << 20}) {
    SCOPED_TRACE(chunk);
    PeerConn pc(false);
    pc.r->m_inChunkSize = static_cast<int>(chunk);
    Bytes body(300000);
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i * 7 + i / 251);
    std::thread peer([&] { pc.give(message(6, 9, 1, 0, body, chunk)); });
    bool whole = false;
    for (int guard = 0; guard < 5000 && !whole; ++guard) {
      RTMPPacket p{};
      const int rc = RTMP_ReadPacket(pc.r, &p);
      EXPECT_EQ(rc, 1);
      if (rc != 1) break;
      if (RTMPPacket_IsReady(&p)) {
        EXPECT_EQ(p.m_nBodySize, body.size());
        EXPECT_TRUE(Bytes(p.m_body, p.m_body + p.m_nBodySize) == body);
        whole = true;
      }
      RTMPPacket_Free(&p);
    }
    peer.join();
    EXPECT_TRUE(whole);
  }
}

// The body of a message given back with RTMP_RecyclePacket serves the next
// message: messages larger and smaller than the one before, and one read
// while another chunk stream's message is unfinished, all arrive intact; the
// kept body is never larger than its cap, and the cap on unfinished messages
// still counts what their headers announce.
TEST(RtmpRead, KeptBodyServesTheNextMessage) {
  auto pattern = [](size_t n, int seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * (2 * seed + 1) + i / 253 + seed);
    return b;
  };
  auto spareCapacity = [](RTMP* r) {
    uint32_t cap = 0;
    if (r->m_spareBodyIn) memcpy(&cap, r->m_spareBodyIn, sizeof cap);
    return cap;
  };
  // Reads until a message is complete; its body is compared and given back.
  auto readWhole = [](RTMP* r, const Bytes& want, int csid, char** body) {
    for (int guard = 0; guard < 1000; ++guard) {
      RTMPPacket p{};
      if (RTMP_ReadPacket(r, &p) != 1) return false;
      if (!RTMPPacket_IsReady(&p)) continue;
      EXPECT_EQ(p.m_nChannel, csid);
      const bool same = p.m_nBodySize == want.size() && Bytes(p.m_body, p.m_body + p.m_nBodySize) == want;
      if (body) *body = p.m_body;
      RTMP_RecyclePacket(r, &p);
      EXPECT_EQ(p.m_body, nullptr);
      return same;
    }
    return false;
  };

  PeerConn pc(true);  // chunks of 60000 bytes
  const size_t sizes[] = {5000, 300000, 2000, 70000, 40};
  char* last = nullptr;
  for (size_t k = 0; k < sizeof sizes / sizeof sizes[0]; ++k) {
    SCOPED_TRACE(sizes[k]);
    const Bytes body = pattern(sizes[k], (int)k);
    std::thread peer([&] { pc.give(message(6, 9, 1, 0, body, 60000)); });
    char* got = nullptr;
    EXPECT_TRUE(readWhole(pc.r, body, 6, &got));
    peer.join();
    // After the largest: read into the kept body, not into a new one.
    if (k >= 2) {
      EXPECT_EQ(got, last);
    }
    last = got;
    if (k >= 1) {
      EXPECT_GE(spareCapacity(pc.r), 300000u);
    }
  }

  // A message in two chunks takes the kept body; one on another chunk stream
  // completes in between, in a body of its own.
  {
    const Bytes a = pattern(90000, 7), b = pattern(1000, 8);
    Bytes wa = message(6, 9, 1, 0, a, 60000);
    const Bytes wb = message(4, 8, 1, 0, b, 60000);
    const size_t firstChunk = 12 + 60000;
    std::thread peer([&] {
      pc.give(Bytes(wa.begin(), wa.begin() + firstChunk));
      pc.give(wb);
      pc.give(Bytes(wa.begin() + firstChunk, wa.end()));
    });
    RTMPPacket p{};
    ASSERT_EQ(RTMP_ReadPacket(pc.r, &p), 1);
    EXPECT_FALSE(RTMPPacket_IsReady(&p));
    EXPECT_EQ(pc.r->m_spareBodyIn, nullptr);  // taken by the unfinished message
    EXPECT_TRUE(readWhole(pc.r, b, 4, nullptr));
    EXPECT_TRUE(readWhole(pc.r, a, 6, nullptr));
    peer.join();
  }

  // A body grown above the cap is not kept; the next message is read whole
  // all the same.
  {
    const Bytes big = pattern(rtmp_tune::kMaxSpareBodyIn + 200000, 9);
    std::thread peer([&] { pc.give(message(6, 9, 1, 0, big, 60000)); });
    EXPECT_TRUE(readWhole(pc.r, big, 6, nullptr));
    peer.join();
    EXPECT_LE(spareCapacity(pc.r), rtmp_tune::kMaxSpareBodyIn);
    const Bytes after = pattern(300000, 10);
    std::thread peer2([&] { pc.give(message(6, 9, 1, 0, after, 60000)); });
    EXPECT_TRUE(readWhole(pc.r, after, 6, nullptr));
    peer2.join();
    EXPECT_GE(spareCapacity(pc.r), 300000u);
  }

  // With a body kept, a peer announcing 16 MB and sending little still costs
  // little, and the announced sizes of unfinished messages are still capped:
  // two of the largest fit, the third closes the connection.
  {
    ASSERT_NE(pc.r->m_spareBodyIn, nullptr);
    pc.r->m_inChunkSize = 128;
    int rc = 1, opened = 0;
    for (int s = 0; s < 3 && rc == 1; ++s) {
      pc.give(firstChunkOf(10 + s, 0xffffff, (uint8_t)s));
      RTMPPacket p{};
      rc = RTMP_ReadPacket(pc.r, &p);
      EXPECT_FALSE(RTMPPacket_IsReady(&p));
      RTMP_RecyclePacket(pc.r, &p);
      if (rc != 1) break;
      ++opened;
      RTMPPacket* held = pc.r->m_vecChannelsIn[10 + s];
      ASSERT_TRUE(held && held->m_body);
      EXPECT_LT(malloc_usable_size(held->m_body - RTMP_MAX_BODY_HEADROOM), 2u * 1024 * 1024);
    }
    EXPECT_EQ(opened, 2);
    EXPECT_EQ(rc, 0);
    EXPECT_FALSE(RTMP_IsConnected(pc.r));
  }
}

// Every command the client builds, byte for byte: chunk stream, header
// format, message stream and AMF0 body.
TEST(RtmpSend, CommandBytes) {
  auto invoke = [](const std::string& name, double txn) {
    Bytes b;
    amfString(b, name);
    amfNumber(b, txn);
    b.push_back(0x05);
    return b;
  };
  auto plus = [](Bytes b, std::initializer_list<Bytes> more) {
    for (const Bytes& m : more) b.insert(b.end(), m.begin(), m.end());
    return b;
  };
  auto str = [](const std::string& s) {
    Bytes b;
    amfString(b, s);
    return b;
  };
  auto num = [](double d) {
    Bytes b;
    amfNumber(b, d);
    return b;
  };
  auto named = [](const std::string& n, Bytes v) {
    Bytes b;
    amfName(b, n);
    b.insert(b.end(), v.begin(), v.end());
    return b;
  };
  // An incoming command handled by the client, which answers it.
  auto answer = [](PeerConn& pc, const Bytes& body) {
    pc.give(message(3, 20, 0, 0, body, 128));
    RTMPPacket p{};
    if (RTMP_ReadPacket(pc.r, &p) == 1) RTMP_ClientPacket(pc.r, &p);
    RTMPPacket_Free(&p);
    return 1;
  };
  std::string path = "cam";
  struct Case {
    const char* what;
    std::function<int(PeerConn&)> send;
    int csid, fmt;
    uint32_t sid;
    Bytes body;
  } cases[] = {
      {"live play", [](PeerConn& pc) { pc.r->Link.lFlags |= RTMP_LF_LIVE; return RTMP_SendPlay(pc.r); }, 8, 0, 7,
       plus(invoke("play", 1), {str("cam"), num(-1000)})},
      {"play from a seek time to a stop time",
       [](PeerConn& pc) {
         pc.r->Link.seekTime = 1500;
         pc.r->Link.stopTime = 4000;
         return RTMP_SendPlay(pc.r);
       },
       8, 0, 7, plus(invoke("play", 1), {str("cam"), num(1500), num(2500)})},
      {"pause", [](PeerConn& pc) { return RTMP_SendPause(pc.r, 1, 1234); }, 8, 1, 0,
       plus(invoke("pause", 1), {{0x01, 0x01}, num(1234)})},
      {"seek", [](PeerConn& pc) { return RTMP_SendSeek(pc.r, 5000); }, 8, 1, 0, plus(invoke("seek", 1), {num(5000)})},
      {"createStream", [](PeerConn& pc) { return RTMP_SendCreateStream(pc.r); }, 3, 1, 0, invoke("createStream", 1)},
      {"deleteStream", [](PeerConn& pc) { RTMP_DeleteStream(pc.r); return 1; }, 3, 1, 0,
       plus(invoke("deleteStream", 1), {num(7)})},
      {"connect",
       [](PeerConn& pc) {
         static char app[] = "live", tc[] = "rtmp://h:1935/live";
         pc.r->Link.app = {app, 4};
         pc.r->Link.tcUrl = {tc, (int)sizeof(tc) - 1};
         return rtmp_internal::SendConnectPacket(pc.r, nullptr);
       },
       3, 0, 0,
       plus(str("connect"),
            {num(1), {0x03}, named("app", str("live")), named("tcUrl", str("rtmp://h:1935/live")),
             named("fpad", {0x01, 0x00}), named("capabilities", num(15)), named("audioCodecs", num(3191)),
             named("videoCodecs", num(252)), named("videoFunction", num(1)), {0, 0, 9}})},
      {"_checkbw after onBWDone",
       [answer, invoke](PeerConn& pc) { return answer(pc, invoke("onBWDone", 0)); }, 3, 0, 0,
       invoke("_checkbw", 1)},
      {"pong", [answer, invoke](PeerConn& pc) { return answer(pc, invoke("ping", 9)); }, 3, 1, 0, invoke("pong", 9)},
      {"bandwidth check answer",
       [answer, invoke](PeerConn& pc) { return answer(pc, invoke("_onbwcheck", 4)); }, 3, 1, 0,
       plus(invoke("_result", 4), {num(0)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PeerConn pc(false);
    pc.r->m_stream_id = 7;
    pc.r->Link.playpath = {&path[0], (int)path.size()};
    ASSERT_EQ(c.send(pc), 1);
    ClientReader cr(pc, 128);
    ClientReader::Msg m;
    ASSERT_TRUE(cr.next(m));
    EXPECT_EQ(m.csid, c.csid);
    EXPECT_EQ(m.fmt, c.fmt);
    EXPECT_EQ(m.type, 20);
    if (c.fmt == 0) {
      EXPECT_EQ(m.sid, c.sid);
    }
    EXPECT_EQ(m.body, c.body);
    EXPECT_TRUE(pc.drain().empty());
    pc.r->Link.playpath = {nullptr, 0};
    pc.r->Link.app = {nullptr, 0};
    pc.r->Link.tcUrl = {nullptr, 0};
  }
}
