// The relay client reading a whole session as a server writes it, in pieces
// of every size with pauses between them: the hello, the connect answer,
// control messages, media before play, chunk size changes, pictures smaller
// and larger than the read buffer and the kept body, interleaved chunk
// streams, every header format and extended time stamps. Every message must
// come out whole, in order, with its absolute time stamp.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <random>
#include <thread>
#include <vector>

#include "LibRtmp/RtmpTunables.h"
#include "LibRtmp/rtmp.h"
#include "RtmpTestUtil.h"

using namespace rtmptest;

namespace split_read {

// One complete message as the client must deliver it.
struct Expect {
  int csid;
  uint8_t type;
  uint32_t ts;  // absolute
  Bytes body;
};

// The server side of the chunk stream, written as the wire description has
// it: the header fields a shorter format leaves out come from the last
// header on the same chunk stream; a format-3 chunk that starts a message
// repeats the last time stamp field as its delta; an extended time stamp
// follows every header (format 3 included) on a chunk stream whose last time
// stamp field was 0xFFFFFF.
struct ServerWire {
  struct Last {
    uint32_t field = 0, len = 0, sid = 0, abs = 0;
    uint8_t type = 0;
    bool ext = false;
  };
  std::map<int, Last> last;
  size_t chunk = rtmp_tune::kPrivateChunkSize;
  Bytes out;
  std::vector<Expect> done;  // in the order their last chunks are written

  // The chunks of one message; the caller writes them (possibly interleaved
  // with another chunk stream's) and calls finish() once the last is out.
  std::vector<Bytes> chunks(int csid, int fmt, uint8_t type, uint32_t sid, uint32_t field, const Bytes& body,
                            Expect* expect) {
    Last& l = last[csid];
    if (fmt == 3) field = l.field;
    const bool ext = fmt == 3 ? l.ext : field >= 0xffffff;
    Bytes first = basicHeader(fmt, csid);
    if (fmt <= 2) put24(first, ext ? 0xffffff : field);
    if (fmt <= 1) {
      put24(first, (uint32_t)body.size());
      first.push_back(type);
    }
    if (fmt == 0)
      for (int i = 0; i < 4; ++i) first.push_back((uint8_t)(sid >> (8 * i)));
    if (ext) put32(first, field);
    const uint32_t abs = fmt == 0 ? field : l.abs + field;
    l.field = field;
    l.ext = ext;
    l.abs = abs;
    if (fmt <= 1) {
      l.len = (uint32_t)body.size();
      l.type = type;
    }
    if (fmt == 0) l.sid = sid;
    *expect = Expect{csid, l.type, abs, body};
    std::vector<Bytes> out;
    size_t pos = 0;
    do {
      Bytes c = pos == 0 ? first : basicHeader(3, csid);
      if (pos > 0 && ext) put32(c, field);
      size_t n = std::min(chunk, body.size() - pos);
      c.insert(c.end(), body.begin() + pos, body.begin() + pos + n);
      out.push_back(c);
      pos += n;
    } while (pos < body.size());
    return out;
  }
  void put(const Bytes& b) { out.insert(out.end(), b.begin(), b.end()); }
  // A whole message, its chunks one after another.
  void send(int csid, int fmt, uint8_t type, uint32_t field, const Bytes& body, bool expected = true) {
    Expect e;
    for (const Bytes& c : chunks(csid, fmt, type, 1, field, body, &e)) put(c);
    if (expected) done.push_back(e);
  }
  // Two messages whose chunks alternate; each is expected once its last
  // chunk is out.
  void interleave(int csidA, uint8_t typeA, uint32_t tsA, const Bytes& a, int csidB, uint8_t typeB, uint32_t tsB,
                  const Bytes& b) {
    Expect ea, eb;
    std::vector<Bytes> ca = chunks(csidA, 0, typeA, 1, tsA, a, &ea), cb = chunks(csidB, 0, typeB, 1, tsB, b, &eb);
    for (size_t i = 0; i < std::max(ca.size(), cb.size()); ++i) {
      if (i < ca.size()) put(ca[i]);
      if (i + 1 == ca.size()) done.push_back(ea);
      if (i < cb.size()) put(cb[i]);
      if (i + 1 == cb.size()) done.push_back(eb);
    }
  }
  void setChunkSize(uint32_t size) {
    Bytes b;
    put32(b, size);
    Expect e;
    for (const Bytes& c : chunks(2, 0, 1, 0, 0, b, &e)) put(c);
    chunk = size;  // what follows is cut at the new size
  }
  void command(int csid, const Bytes& body) {
    Expect e;
    for (const Bytes& c : chunks(csid, 0, 20, csid == 3 ? 0 : 1, 0, body, &e)) put(c);
  }
};

Bytes randomBytes(std::mt19937& rnd, size_t n) {
  Bytes b(n);
  for (auto& x : b) x = (uint8_t)rnd();
  return b;
}

// A session's bytes from the server: S0 and S1, the connect answer, Set
// Peer Bandwidth, media before play (the client skips it), Stream Begin and
// Play.Start; then the messages the client must deliver.
ServerWire session(std::mt19937& rnd) {
  ServerWire w;
  w.put(Bytes{4});
  w.put(randomBytes(rnd, 1536));
  Bytes result;
  amfString(result, "_result");
  amfNumber(result, 1);
  result.push_back(0x05);
  w.command(3, result);
  Bytes bw;
  put32(bw, 640000);  // an acknowledgement every 64000 bytes read
  bw.push_back(2);
  Expect ignored;
  for (const Bytes& c : w.chunks(2, 0, 6, 0, 0, bw, &ignored)) w.put(c);
  // Media before play, one piece larger than the read buffer.
  w.send(6, 0, 9, 0, randomBytes(rnd, 40000), false);
  w.send(4, 0, 8, 0, randomBytes(rnd, 320), false);
  Bytes begin = {0, 0, 0, 0, 0, 1};
  for (const Bytes& c : w.chunks(2, 0, 4, 0, 0, begin, &ignored)) w.put(c);
  w.command(5, onStatus("NetStream.Play.Start"));

  // After play. Pictures on chunk stream 6, sound on 4, metadata on 5. A
  // format-2 or -3 header keeps the last size.
  w.send(5, 0, 18, 0, randomBytes(rnd, 293));
  uint32_t ts = 40;
  auto media = [&](int csid, uint8_t type, int fmt, size_t n) {
    if (fmt >= 2) n = w.last[csid].len;
    w.send(csid, fmt, type, fmt == 0 ? ts : 40, randomBytes(rnd, n));
    ts += 40;
  };
  const uint32_t chunkSizes[] = {60000, 128, 16384, 16383, 4096, 1 << 20, 65536, 60000};
  for (uint32_t cs : chunkSizes) {
    if (cs != w.chunk) w.setChunkSize(cs);
    media(6, 9, 0, 100000 + rnd() % 200000);  // a key frame
    media(4, 8, 0, 320 + rnd() % 800);
    for (int i = 0; i < 6; ++i) {
      media(6, 9, 1 + i % 3, 500 + rnd() % 30000);
      media(4, 8, 1 + (i + 1) % 3, 320 + rnd() % 800);
    }
    // A picture and its sound with their chunks alternating.
    w.interleave(6, 9, ts, randomBytes(rnd, 20000 + rnd() % 100000), 4, 8, ts, randomBytes(rnd, 300 + rnd() % 9000));
    ts += 40;
  }
  // Key frames larger than the kept body, then smaller ones into it.
  media(6, 9, 0, rtmp_tune::kMaxSpareBodyIn + 200000);
  media(6, 9, 0, rtmp_tune::kMaxSpareBodyIn - 100);
  media(6, 9, 1, 3000);
  // Time stamps past 24 bits: extended in every chunk, and carried by a
  // format-3 header that starts the next message.
  w.send(6, 0, 9, 0x1000000, randomBytes(rnd, 130000));
  w.send(6, 3, 9, 0, randomBytes(rnd, 130000));
  w.send(4, 0, 8, 0xff000000u, randomBytes(rnd, 70000));
  w.send(4, 3, 8, 0, randomBytes(rnd, 70000));
  w.send(4, 1, 8, 20, randomBytes(rnd, 700));
  w.send(4, 3, 8, 0, randomBytes(rnd, 700));
  return w;
}

}  // namespace split_read

TEST(RtmpRead, SessionWrittenInPiecesArrivesIntact) {
  using namespace split_read;
  for (unsigned seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rnd(seed);
    ServerWire w = session(rnd);
    PeerConn pc(true);
    ASSERT_GE(pc.peer, 0);
    pc.r->Link.timeout = 60;  // the connect deadline, far above the test's pace
    struct timeval tv = {60, 0};
    setsockopt(pc.r->m_sb.sb_socket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    pc.r->m_bSendCounter = 1;  // acknowledgements, as after RTMP_Connect

    // The server: pieces of 1 byte to 200 KB, now and then a short pause.
    // What the client writes meanwhile (acknowledgements) waits in the
    // socket for the end. The server then shuts its side, so a client out of
    // step reads the end instead of waiting for bytes that never come.
    std::thread server([&, seed] {
      std::mt19937 cut(seed * 7919u);
      size_t off = 0;
      while (off < w.out.size()) {
        const int kind = (int)(cut() % 10);
        size_t n = kind < 3 ? 1 + cut() % 64 : kind < 7 ? 65 + cut() % 20000 : 20000 + cut() % 180000;
        n = std::min(n, w.out.size() - off);
        const size_t end = off + n;
        while (off < end) {
          ssize_t sent = send(pc.peer, w.out.data() + off, end - off, MSG_NOSIGNAL);
          if (sent <= 0) return;
          off += (size_t)sent;
        }
        if (cut() % 8 == 0) std::this_thread::sleep_for(std::chrono::microseconds(cut() % 2000));
      }
      shutdown(pc.peer, SHUT_WR);
    });

    ASSERT_EQ(RTMP_ConnectStream(pc.r, 0), 1);
    size_t seen = 0;
    for (int guard = 0; guard < 100000 && seen < w.done.size(); ++guard) {
      RTMPPacket p{};
      const int rc = RTMP_ReadPacket(pc.r, &p);
      if (rc != 1) {
        ADD_FAILURE() << "read ended with " << rc << " after " << seen << " of " << w.done.size() << " messages";
        RTMPPacket_Free(&p);
        break;
      }
      if (!RTMPPacket_IsReady(&p)) continue;
      if (p.m_packetType == 1) {
        RTMP_ClientPacket(pc.r, &p);  // the next chunk is cut at the new size
        RTMP_RecyclePacket(pc.r, &p);
        continue;
      }
      const Expect& e = w.done[seen++];
      const bool same = p.m_nChannel == e.csid && p.m_packetType == e.type && p.m_nTimeStamp == e.ts &&
                        p.m_nBodySize == e.body.size() && Bytes(p.m_body, p.m_body + p.m_nBodySize) == e.body;
      EXPECT_TRUE(same) << "message " << seen - 1 << ": chunk stream " << p.m_nChannel << "/" << e.csid << ", type "
                        << (int)p.m_packetType << "/" << (int)e.type << ", time " << p.m_nTimeStamp << "/" << e.ts
                        << ", size " << p.m_nBodySize << "/" << e.body.size();
      RTMP_RecyclePacket(pc.r, &p);  // as the session does: the body serves the next message
      if (!same) break;
    }
    EXPECT_EQ(seen, w.done.size());
    server.join();
    // Acknowledgements went out while the bodies were read, each with the
    // bytes read so far: never more than the server wrote, and at the end
    // at most one window behind.
    shutdown(pc.r->m_sb.sb_socket, SHUT_WR);
    pc.r->m_stream_id = 0;  // no deleteStream into the shut socket on the way out
    ClientReader reader(pc, rtmp_tune::kPrivateChunkSize);
    ClientReader::Msg m;
    uint32_t lastAck = 0;
    while (reader.next(m)) {
      ASSERT_EQ(m.type, 3);
      ASSERT_EQ(m.body.size(), 4u);
      const uint32_t v = (uint32_t)m.body[0] << 24 | m.body[1] << 16 | m.body[2] << 8 | m.body[3];
      EXPECT_GT(v, lastAck);
      EXPECT_LE(v, w.out.size());
      lastAck = v;
    }
    EXPECT_GE(lastAck + 64000, w.out.size());
  }
}
