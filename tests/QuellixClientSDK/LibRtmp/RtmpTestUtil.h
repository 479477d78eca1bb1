// Helpers for the relay client tests: a socket peer that stands in for the
// server, a byte-exact reader of what the client wrote, and chunk builders.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "LibRtmp/rtmp.h"
#include "TestTime.h"

namespace rtmptest {

using Bytes = std::vector<uint8_t>;

// A connected client record whose socket is one end of a socket pair; the
// test plays the server on the other end.
struct PeerConn {
  RTMP* r = nullptr;
  int peer = -1;

  explicit PeerConn(bool privateMode = false) {
    r = RTMP_Alloc();
    RTMP_Init(r);
    if (privateMode) {
      RTMP_SetPrivateMode(r, 1);
      RTMP_InitPrivateConfig(r);
    }
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) == 0) {
      r->m_sb.sb_socket = sv[0];
      peer = sv[1];
    }
    // A read waits for the test's peer thread as long as a loaded machine
    // needs; a send into a peer that does not read fails after 2 s (tests
    // of a full socket rely on it).
    const int rcvMs = qivtest::giveUpMs();
    struct timeval rcv = {rcvMs / 1000, (rcvMs % 1000) * 1000};
    struct timeval snd = {2, 0};
    setsockopt(r->m_sb.sb_socket, SOL_SOCKET, SO_RCVTIMEO, &rcv, sizeof(rcv));
    setsockopt(r->m_sb.sb_socket, SOL_SOCKET, SO_SNDTIMEO, &snd, sizeof(snd));
  }
  ~PeerConn() {
    if (r) {
      RTMP_Close(r);
      RTMP_Free(r);
    }
    if (peer >= 0) close(peer);
  }

  // Reads exactly n bytes the client wrote (gives up at the test deadline).
  Bytes take(size_t n) {
    Bytes out;
    while (out.size() < n) {
      struct pollfd p = {peer, POLLIN, 0};
      if (poll(&p, 1, qivtest::giveUpMs()) <= 0) break;
      uint8_t buf[65536];
      size_t want = n - out.size() < sizeof(buf) ? n - out.size() : sizeof(buf);
      ssize_t got = recv(peer, buf, want, 0);
      if (got <= 0) break;
      out.insert(out.end(), buf, buf + got);
    }
    return out;
  }
  // Everything the client has written so far (no waiting beyond 100 ms).
  Bytes drain() {
    Bytes out;
    for (;;) {
      struct pollfd p = {peer, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) break;
      uint8_t buf[65536];
      ssize_t got = recv(peer, buf, sizeof(buf), 0);
      if (got <= 0) break;
      out.insert(out.end(), buf, buf + got);
    }
    return out;
  }
  void give(const Bytes& b) {
    size_t off = 0;
    while (off < b.size()) {
      ssize_t n = send(peer, b.data() + off, b.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return;
      off += (size_t)n;
    }
  }
};

// A private-mode client set up for `url` with the given link time-out; null
// when the URL is refused. The link points into `url`, so the caller keeps it
// until the client is closed.
inline RTMP* privateClient(std::string& url, int timeout) {
  RTMP* r = RTMP_Alloc();
  RTMP_Init(r);
  RTMP_SetPrivateMode(r, 1);
  RTMP_InitPrivateConfig(r);
  if (!RTMP_SetupURL(r, &url[0])) {
    RTMP_Free(r);
    return nullptr;
  }
  r->Link.timeout = timeout;
  return r;
}

inline void put24(Bytes& b, uint32_t v) {
  b.push_back((uint8_t)(v >> 16));
  b.push_back((uint8_t)(v >> 8));
  b.push_back((uint8_t)v);
}
inline void put32(Bytes& b, uint32_t v) {
  b.push_back((uint8_t)(v >> 24));
  put24(b, v);
}

inline Bytes basicHeader(int fmt, int csid) {
  if (csid < 64) return {(uint8_t)(fmt << 6 | csid)};
  if (csid < 320) return {(uint8_t)(fmt << 6), (uint8_t)(csid - 64)};
  return {(uint8_t)(fmt << 6 | 1), (uint8_t)((csid - 64) & 0xff), (uint8_t)((csid - 64) >> 8)};
}

// One whole message as a server would send it: a format-0 header, then
// continuation chunks (with the extended stamp repeated when it has one).
inline Bytes message(int csid, uint8_t type, uint32_t sid, uint32_t ts, const Bytes& body, size_t chunk) {
  Bytes out = basicHeader(0, csid);
  bool ext = ts >= 0xffffff;
  put24(out, ext ? 0xffffff : ts);
  put24(out, (uint32_t)body.size());
  out.push_back(type);
  for (int i = 0; i < 4; ++i) out.push_back((uint8_t)(sid >> (8 * i)));
  if (ext) put32(out, ts);
  size_t pos = 0;
  bool first = true;
  do {
    if (!first) {
      Bytes b = basicHeader(3, csid);
      out.insert(out.end(), b.begin(), b.end());
      if (ext) put32(out, ts);
    }
    size_t n = std::min(chunk, body.size() - pos);
    out.insert(out.end(), body.begin() + pos, body.begin() + pos + n);
    pos += n;
    first = false;
  } while (pos < body.size());
  return out;
}

// AMF0 pieces for command bodies.
inline void amfString(Bytes& b, const std::string& s) {
  b.push_back(0x02);
  b.push_back((uint8_t)(s.size() >> 8));
  b.push_back((uint8_t)s.size());
  b.insert(b.end(), s.begin(), s.end());
}
inline void amfNumber(Bytes& b, double d) {
  b.push_back(0x00);
  uint64_t u;
  memcpy(&u, &d, 8);
  for (int i = 7; i >= 0; --i) b.push_back((uint8_t)(u >> (8 * i)));
}
inline void amfName(Bytes& b, const std::string& s) {
  b.push_back((uint8_t)(s.size() >> 8));
  b.push_back((uint8_t)s.size());
  b.insert(b.end(), s.begin(), s.end());
}
inline Bytes onStatus(const std::string& code) {
  Bytes b;
  amfString(b, "onStatus");
  amfNumber(b, 0);
  b.push_back(0x05);
  b.push_back(0x03);
  amfName(b, "level");
  amfString(b, "status");
  amfName(b, "code");
  amfString(b, code);
  b.insert(b.end(), {0, 0, 9});
  return b;
}

// Reads one complete message from the client (the test knows the client's
// chunk size). Handles every header format the client may use.
struct ClientReader {
  struct Msg {
    int csid = 0, fmt = 0, basicLen = 0;
    uint8_t type = 0;
    uint32_t sid = 0, ts = 0, len = 0;
    bool ext = false;
    Bytes body;
  };
  struct Chan {
    uint32_t ts = 0, len = 0, sid = 0;
    uint8_t type = 0;
    bool ext = false;
  };
  std::vector<Chan> chans = std::vector<Chan>(65600);
  PeerConn& pc;
  size_t chunk;
  ClientReader(PeerConn& p, size_t c) : pc(p), chunk(c) {}

  bool next(Msg& m) {
    m = Msg();
    Bytes buf;
    uint32_t got = 0;
    bool firstChunk = true;
    do {
      Bytes b = pc.take(1);
      if (b.size() != 1) return false;
      int fmt = b[0] >> 6, cs = b[0] & 0x3f, bl = 1;
      if (cs == 0) {
        cs = 64 + pc.take(1).at(0);
        bl = 2;
      } else if (cs == 1) {
        Bytes e = pc.take(2);
        cs = 64 + e.at(0) + e.at(1) * 256;
        bl = 3;
      }
      Chan& c = chans[cs];
      static const int sizes[] = {11, 7, 3, 0};
      Bytes h = pc.take(sizes[fmt]);
      if (fmt <= 2) {
        c.ts = (uint32_t)h[0] << 16 | h[1] << 8 | h[2];
        c.ext = c.ts == 0xffffff;
      }
      if (fmt <= 1) {
        c.len = (uint32_t)h[3] << 16 | h[4] << 8 | h[5];
        c.type = h[6];
      }
      if (fmt == 0) c.sid = h[7] | h[8] << 8 | h[9] << 16 | (uint32_t)h[10] << 24;
      if (c.ext) {
        Bytes e = pc.take(4);
        uint32_t v = (uint32_t)e[0] << 24 | e[1] << 16 | e[2] << 8 | e[3];
        if (firstChunk) c.ts = v;
      }
      if (firstChunk) {
        m.csid = cs;
        m.fmt = fmt;
        m.basicLen = bl;
        m.type = c.type;
        m.sid = c.sid;
        m.ts = c.ts;
        m.len = c.len;
        m.ext = c.ext;
        firstChunk = false;
      }
      size_t n = std::min<size_t>(chunk, c.len - got);
      Bytes part = pc.take(n);
      if (part.size() != n) return false;
      buf.insert(buf.end(), part.begin(), part.end());
      got += (uint32_t)n;
    } while (got < m.len);
    m.body = buf;
    return true;
  }
};

}  // namespace rtmptest
