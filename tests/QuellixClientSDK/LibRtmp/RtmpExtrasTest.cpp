// The parts of the client interface the sessions do not use: SOCKS4, HTTP
// tunnelling, FLV write and the server side of the plain handshake.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include "LibRtmp/rtmp.h"
#include "RtmpTestUtil.h"

using namespace rtmptest;

namespace {

// Plays the far end of the client's connections inside the test process and checks the bytes the
// client puts on the wire. The SOCKS and tunnel tests listen on a loopback port and answer from a
// thread, whose recorded strings are read only after join. The FLV and serve tests use PeerConn
// and run in a single thread, so whatever the client has to read is queued before the call that
// reads it.
struct Server {
  int fd = -1;
  int port = 0;
  // Port 0 lets the kernel pick a free port, which getsockname then reads back. Listening starts
  // here, so a client may connect before the test's thread reaches accept.
  Server() {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, (sockaddr*)&a, sizeof(a));
    listen(fd, 4);
    socklen_t l = sizeof(a);
    getsockname(fd, (sockaddr*)&a, &l);
    port = ntohs(a.sin_port);
  }
  ~Server() { close(fd); }
};

// Returns fewer than n bytes when the peer closes, an error occurs or 3 seconds pass without data,
// so callers compare the size.
std::string readSome(int fd, size_t n) {
  std::string out;
  while (out.size() < n) {
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 3000) <= 0) break;
    char buf[4096];
    ssize_t got = recv(fd, buf, std::min(sizeof(buf), n - out.size()), 0);
    if (got <= 0) break;
    out.append(buf, (size_t)got);
  }
  return out;
}

// One HTTP request: headers, then Content-length bytes of body.
bool readRequest(int fd, std::string* head, std::string* body) {
  head->clear();
  while (head->find("\r\n\r\n") == std::string::npos) {
    // Read byte by byte, so that no part of the body is swallowed with the headers.
    std::string c = readSome(fd, 1);
    if (c.empty()) return false;
    *head += c;
  }
  size_t cl = head->find("Content-length: ");
  // 16 is the length of "Content-length: "; stoul stops at the carriage return after the digits.
  size_t len = cl == std::string::npos ? 0 : std::stoul(head->substr(cl + 16));
  *body = readSome(fd, len);
  return body->size() == len;
}

}  // namespace

TEST(RtmpExtras, SocksConnectThenRelayHello) {
  Server proxy;
  std::string request, hello;
  std::thread t([&] {
    int s = accept(proxy.fd, nullptr, nullptr);
    request = readSome(s, 9);
    // SOCKS4 reply: a zero byte, then 90 for "request granted".
    const char ok[8] = {0, 90, 0, 0, 0, 0, 0, 0};
    send(s, ok, sizeof(ok), MSG_NOSIGNAL);
    hello = readSome(s, 1537);
    close(s);
  });
  std::string url = "rtmp://127.0.0.1:1940/app/x socks=127.0.0.1:" + std::to_string(proxy.port);
  RTMP* r = privateClient(url, 3);
  ASSERT_NE(r, nullptr);
  // The result is not checked, because the proxy hangs up after the hello without answering it.
  RTMP_Connect(r, nullptr);
  t.join();
  // The port is big-endian: 0x07 * 256 + 0x94 = 1940. The last zero ends an empty user id, and the
  // explicit length 9 keeps the embedded zeros.
  EXPECT_EQ(request, std::string("\x04\x01\x07\x94\x7f\x00\x00\x01\x00", 9));  // port 1940, 127.0.0.1
  ASSERT_EQ(hello.size(), 1537u);
  EXPECT_EQ(hello[0], 0x04);
  RTMP_Close(r);
  RTMP_Free(r);
}

TEST(RtmpExtras, TunnelPostsOpenThenSends) {
  Server web;
  std::vector<std::string> heads;
  std::vector<size_t> sizes;
  std::thread t([&] {
    int s = accept(web.fd, nullptr, nullptr);
    std::string head, body;
    for (int i = 0; i < 3 && readRequest(s, &head, &body); ++i) {
      heads.push_back(head);
      sizes.push_back(body.size());
      // The first answer hands out the session id that later request paths must carry; the others
      // hold just the one byte that RTMPT puts before any data.
      std::string answer = i == 0 ? "client42\n" : std::string("\x01", 1);
      std::string resp = "HTTP/1.1 200 OK\r\nContent-Type: application/x-fcs\r\nContent-Length: " +
                         std::to_string(answer.size()) + "\r\n\r\n" + answer;
      send(s, resp.data(), resp.size(), MSG_NOSIGNAL);
    }
    close(s);
  });
  std::string url = "rtmpt://127.0.0.1:" + std::to_string(web.port) + "/app/x";
  RTMP* r = privateClient(url, 3);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(RTMP_Connect(r, nullptr), 1);  // hello and connect each in one POST
  RTMP_Close(r);
  t.join();
  ASSERT_EQ(heads.size(), 3u);
  EXPECT_EQ(heads[0].rfind("POST /open/1 HTTP/1.1\r\n", 0), 0u) << heads[0];
  EXPECT_EQ(heads[1].rfind("POST /send/client42/1 HTTP/1.1\r\n", 0), 0u) << heads[1];
  EXPECT_NE(heads[1].find("User-Agent: Shockwave Flash\r\n"), std::string::npos);
  EXPECT_NE(heads[1].find("Content-type: application/x-fcs\r\n"), std::string::npos);
  EXPECT_EQ(sizes[1], 1537u);
  EXPECT_EQ(heads[2].rfind("POST /send/client42/2 HTTP/1.1\r\n", 0), 0u) << heads[2];
  RTMP_Free(r);
}

TEST(RtmpExtras, FlvWriteBecomesMessages) {
  PeerConn pc(true);
  RTMP_EnableWrite(pc.r);
  // The 9-byte file header, flags 5 for audio and video, then the zero back pointer that precedes
  // the first tag.
  Bytes flv = {'F', 'L', 'V', 1, 5, 0, 0, 0, 9, 0, 0, 0, 0};
  auto tag = [&](uint8_t type, uint32_t ts, const Bytes& data) {
    flv.push_back(type);
    put24(flv, (uint32_t)data.size());
    put24(flv, ts & 0xffffff);
    // FLV stores the low 24 bits of the time stamp first and the top 8 bits after them.
    flv.push_back((uint8_t)(ts >> 24));
    flv.insert(flv.end(), {0, 0, 0});
    flv.insert(flv.end(), data.begin(), data.end());
    // The back pointer counts the 11-byte tag header too: the audio tag below gives 4 + 11 = 15.
    put32(flv, (uint32_t)data.size() + 11);
  };
  Bytes meta;
  amfString(meta, "onMetaData");
  tag(18, 0, meta);
  size_t firstEnd = flv.size();
  tag(8, 40, {0xAF, 0x01, 9, 9});
  // Three calls: cut inside the first back pointer and inside the second tag.
  size_t cuts[] = {0, firstEnd - 2, flv.size() - 6, flv.size()};
  for (int i = 0; i < 3; ++i) {
    int n = (int)(cuts[i + 1] - cuts[i]);
    EXPECT_EQ(RTMP_Write(pc.r, (const char*)flv.data() + cuts[i], n), n);
  }
  ClientReader cr(pc, 60000);
  ClientReader::Msg m;
  ASSERT_TRUE(cr.next(m));
  EXPECT_EQ(m.type, 18);
  Bytes prefix;
  amfString(prefix, "@setDataFrame");
  ASSERT_GE(m.body.size(), prefix.size());
  EXPECT_EQ(Bytes(m.body.begin(), m.body.begin() + prefix.size()), prefix);
  ASSERT_TRUE(cr.next(m));
  EXPECT_EQ(m.type, 8);
  EXPECT_EQ(m.ts, 40u);
  EXPECT_EQ(m.sid, 1u);
  EXPECT_EQ(m.body, Bytes({0xAF, 0x01, 9, 9}));
}

TEST(RtmpExtras, ServeAnswersThePlainHandshake) {
  PeerConn pc(false);
  Bytes c0c1(1537, 0x5A);
  c0c1[0] = 0x03;
  pc.give(c0c1);
  // Queued before RTMP_Serve, which would otherwise wait for it in this same thread. Its filler is
  // no echo of S1, and the handshake is still expected to succeed.
  pc.give(Bytes(1536, 0x33));  // C2
  EXPECT_EQ(RTMP_Serve(pc.r), 1);
  Bytes reply = pc.take(1 + 1536 + 1536);
  ASSERT_EQ(reply.size(), 3073u);
  EXPECT_EQ(reply[0], 0x03);
  // Offset 1537 skips S0 (1 byte) and S1 (1536).
  EXPECT_EQ(Bytes(reply.begin() + 1537, reply.end()), Bytes(c0c1.begin() + 1, c0c1.end()));  // S2 = C1

  PeerConn bad(false);
  Bytes wrong(1537, 0);
  wrong[0] = 0x06;
  bad.give(wrong);
  EXPECT_EQ(RTMP_Serve(bad.r), 0);
}
