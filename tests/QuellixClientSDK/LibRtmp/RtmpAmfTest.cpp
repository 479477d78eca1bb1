// The AMF0 decoder of relay commands and metadata, on its own and through
// the client's message handling.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "LibRtmp/rtmp.h"
#include "LibRtmp/rtmp_amf.h"
#include "RtmpTestUtil.h"

using namespace rtmptest;
using rtmp_amf::Value;

namespace {

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes str(const std::string& s) {
  Bytes b;
  amfString(b, s);
  return b;
}
Bytes num(double d) {
  Bytes b;
  amfNumber(b, d);
  return b;
}
Bytes name(const std::string& s) {
  Bytes b;
  amfName(b, s);
  return b;
}
const Bytes kEnd = {0, 0, 9};

bool decode(const Bytes& b, std::vector<Value>* out) {
  return rtmp_amf::DecodeAll(reinterpret_cast<const char*>(b.data()), b.size(), out);
}

}  // namespace

TEST(RtmpAmf, DecodesTheValuesOfACommand) {
  // _result, 4, null, {level: "status", info: {code: "x", n: 2}}, a
  // strict array, a boolean, a long string, and an ECMA array that runs to
  // the end of the data without its end marker.
  std::vector<Value> v;
  Bytes full = cat({str("_result"), num(4), {0x05}, {0x03}, name("level"), str("status"), name("info"), {0x03},
                    name("code"), str("x"), name("n"), num(2), kEnd, kEnd,
                    {0x0A, 0, 0, 0, 2}, num(1), {0x01, 1},
                    {0x01, 0},
                    {0x0C, 0, 0, 0, 3, 'a', 'b', 'c'},
                    {0x08, 0, 0, 0, 9}, name("duration"), num(2.5)});
  ASSERT_TRUE(decode(full, &v));
  ASSERT_EQ(v.size(), 8u);
  EXPECT_EQ(v[0].asString(), "_result");
  EXPECT_EQ(v[1].asNumber(), 4.0);
  EXPECT_EQ(v[2].type, rtmp_amf::kNull);
  ASSERT_NE(v[3].member("level"), nullptr);
  EXPECT_EQ(v[3].member("level")->asString(), "status");
  EXPECT_EQ(v[3].member("code"), nullptr);  // not a direct member
  ASSERT_EQ(v[4].props.size(), 2u);
  EXPECT_EQ(v[5].boolean, false);
  EXPECT_EQ(v[6].asString(), "abc");
  EXPECT_EQ(v[7].member("duration")->asNumber(), 2.5);
  // Searches go depth-first through nested objects.
  ASSERT_NE(rtmp_amf::FindFirst(v, "code"), nullptr);
  EXPECT_EQ(rtmp_amf::FindFirst(v, "code")->asString(), "x");
  EXPECT_EQ(rtmp_amf::FindPrefix(v, "leve"), v[3].member("level"));
  EXPECT_EQ(rtmp_amf::FindPrefix(v, "level"), nullptr);  // longer than the prefix only
  EXPECT_EQ(rtmp_amf::FindFirst(v, "none"), nullptr);
}

TEST(RtmpAmf, RefusesMalformedInput) {
  Bytes deep;
  for (int i = 0; i < 40; ++i) deep = cat({deep, {0x03}, name("o")});
  deep.push_back(0x05);
  Bytes shallow;
  for (int i = 0; i < 20; ++i) shallow = cat({shallow, {0x03}, name("o")});
  shallow.push_back(0x05);
  struct Case {
    const char* what;
    Bytes bytes;
    bool ok;
  } cases[] = {
      {"empty", {}, true},
      {"short number", {0x00, 1, 2, 3}, false},
      {"string longer than the data", {0x02, 0, 10, 'a'}, false},
      {"long string longer than the data", {0x0C, 0xff, 0xff, 0xff, 0xff, 'a'}, false},
      {"property name cut", cat({{0x03, 0, 5, 'a'}}), false},
      {"property without value", cat({{0x03}, name("a")}), false},
      {"strict array announcing more than there is", {0x0A, 0x7f, 0xff, 0xff, 0xff, 0x05}, false},
      {"movie clip", {0x04}, false},
      {"switch to AMF3", {0x11, 0x01}, false},
      {"object end alone", {0x09}, false},
      {"nested 20 deep", shallow, true},
      {"nested 40 deep", deep, false},
      {"bad value inside a nested object", cat({str("onStatus"), num(0), {0x05, 0x03}, name("a"), {0x03},
                                                name("b"), {0x03}, name("c"), {0x02, 0, 50, 'x'}}),
       false},
  };
  for (const Case& c : cases) {
    std::vector<Value> v;
    EXPECT_EQ(decode(c.bytes, &v), c.ok) << c.what;
    if (!c.ok) {
      EXPECT_TRUE(v.empty()) << c.what;
    }
  }
}

// Through the client: malformed commands with nested objects are refused
// and nothing of them is kept (the leak checker of the sanitizer build sees
// it); good ones still work.
TEST(RtmpAmf, ClientHandlesCommandsAndMetadata) {
  PeerConn pc(true);
  auto feed = [&](uint8_t type, const Bytes& body) {
    pc.give(message(5, type, 1, 0, body, 60000));
    RTMPPacket p{};
    EXPECT_EQ(RTMP_ReadPacket(pc.r, &p), 1);
    int handled = RTMP_ClientPacket(pc.r, &p);
    RTMPPacket_Free(&p);
    return handled;
  };
  Bytes good = cat({str("onStatus"), num(0), {0x05, 0x03}, name("a"), {0x03}, name("x"), num(1), name("y"), {0x03},
                    name("z"), str("s"), kEnd, kEnd, name("b"), {0x08, 0, 0, 0, 1}, name("c"), num(2), kEnd,
                    name("code"), str("NetStream.Play.Complete"), kEnd});
  // (Without its last end marker the command is whole: objects may run to
  // the end of the data.)
  for (size_t cut = 4; cut < good.size() - 20; ++cut) {
    Bytes bad(good.begin(), good.end() - (long)cut);
    EXPECT_EQ(feed(20, bad), 0);
    bad.push_back(0x04);  // an unsupported marker where a value may be
    EXPECT_EQ(feed(20, bad), 0);
  }
  EXPECT_TRUE(RTMP_IsConnected(pc.r));

  Bytes meta = cat({str("onMetaData"), {0x08, 0, 0, 0, 2}, name("duration"), num(12.5), name("videocodecid"),
                    num(7), kEnd});
  EXPECT_EQ(feed(18, meta), 1);
  EXPECT_EQ(RTMP_GetDuration(pc.r), 12.5);
  EXPECT_EQ(pc.r->m_read.dataType & 1, 1);

  Bytes start = cat({str("onStatus"), num(0), {0x05}, {0x03}, name("level"), str("status"), name("code"),
                     str("NetStream.Play.Start"), kEnd});
  EXPECT_EQ(feed(20, start), 0);
  EXPECT_TRUE(pc.r->m_bPlaying);
  EXPECT_EQ(feed(20, onStatus("NetStream.Play.Complete")), 2);
  EXPECT_FALSE(RTMP_IsConnected(pc.r));
}

namespace {

// The receive thread takes metadata while an application thread asks for
// the duration (a session's GetDuration): under ThreadSanitizer an unguarded
// duration shows as a race; anywhere, every value read is one that was sent.
TEST(RtmpAmf, DurationIsReadWhileMetadataArrives) {
  RTMP* r = RTMP_Alloc();
  RTMP_Init(r);
  constexpr int kMessages = 2000;
  std::atomic<bool> done{false};
  std::atomic<int> reads{0}, bad{0};
  std::thread app([&] {
    double last = 0;
    while (!done.load() || reads.load() == 0) {
      const double d = RTMP_GetDuration(r);
      if (d < last || d > kMessages || d != std::floor(d)) bad++;
      last = d;
      reads++;
    }
  });
  for (int i = 1; i <= kMessages; ++i) {
    Bytes meta = cat({str("onMetaData"), {0x08, 0, 0, 0, 1}, name("duration"), num(i), kEnd});
    RTMPPacket p{};
    p.m_packetType = RTMP_PACKET_TYPE_INFO;
    p.m_nBodySize = static_cast<uint32_t>(meta.size());
    if (!RTMPPacket_Alloc(&p, p.m_nBodySize)) {
      ADD_FAILURE() << "no memory";
      break;
    }
    memcpy(p.m_body, meta.data(), meta.size());
    p.m_nBytesRead = p.m_nBodySize;
    EXPECT_EQ(RTMP_ClientPacket(r, &p), 1);
    RTMPPacket_Free(&p);
  }
  done = true;
  app.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(RTMP_GetDuration(r), kMessages);
  RTMP_Close(r);
  RTMP_Free(r);
}

}  // namespace
