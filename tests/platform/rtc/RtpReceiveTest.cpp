/*
 * Checks the receive side of RTP on hand-built input: packet cipher, header parser, frame
 * assembler and timestamp unwrapper. The cipher and header tests work on whole wire packets from
 * Packet(), compared with OpenSSL or with fixed bytes. The assembler tests skip the wire: Feed()
 * fills in the header fields and hands over short payloads, so their results rest on numbering,
 * timestamps, markers and flags. Feed() leaves the assembler's state in place, which lets a test
 * feed a second batch after a flush or an overflow.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "RtpReceive.h"

using namespace qrtc;

namespace {

const std::string kPwd = "abcdefghijklmnopqrstuv";  // 22 characters

// The header takes 12 bytes, or 16 when marked, because the extension then adds a profile and a
// length but no body. The cipher tests count on the payload of a marked packet starting at offset
// 16.
std::vector<uint8_t> Packet(uint16_t seq, uint32_t ts, bool marker, const std::vector<uint8_t>& payload,
                            bool marked = false, uint16_t profile = kCipherExtensionProfile) {
  std::vector<uint8_t> p = {static_cast<uint8_t>(marked ? 0x90 : 0x80), static_cast<uint8_t>((marker ? 0x80 : 0) | 96),
                            static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq),
                            static_cast<uint8_t>(ts >> 24), static_cast<uint8_t>(ts >> 16),
                            static_cast<uint8_t>(ts >> 8), static_cast<uint8_t>(ts), 1, 2, 3, 4};
  if (marked) {
    p.push_back(static_cast<uint8_t>(profile >> 8));
    p.push_back(static_cast<uint8_t>(profile));
    // The extension length counts 32-bit words after this field; zero means the payload follows at
    // once.
    p.push_back(0);
    p.push_back(0);
  }
  p.insert(p.end(), payload.begin(), payload.end());
  return p;
}

// The vector the cameras use, written out here on its own ("QIV-p2p-rtp-iv01").
const uint8_t kCameraIv[16] = {0x51, 0x49, 0x56, 0x2d, 0x70, 0x32, 0x70, 0x2d,
                               0x72, 0x74, 0x70, 0x2d, 0x69, 0x76, 0x30, 0x31};

// Reference: OpenSSL AES-128-CBC over whole blocks, no padding.
std::vector<uint8_t> RefCbc(const std::vector<uint8_t>& in, bool enc) {
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  // AES-128 reads 16 bytes from this pointer, so the key is "abcdefghijklmnop" and the last six
  // characters play no part.
  const auto* key = reinterpret_cast<const unsigned char*>(kPwd.data());
  EVP_CipherInit_ex(c, EVP_aes_128_cbc(), nullptr, key, kCameraIv, enc ? 1 : 0);
  // With padding on, decryption would hold back the last block for a final call, which is not made
  // here. With it off, the update gives out every whole block.
  EVP_CIPHER_CTX_set_padding(c, 0);
  std::vector<uint8_t> out(in.size() + 16);
  int n = 0;
  EVP_CipherUpdate(c, out.data(), &n, in.data(), static_cast<int>(in.size()));
  EVP_CIPHER_CTX_free(c);
  out.resize(static_cast<size_t>(n));
  return out;
}

// The step of 7 is odd, so no value repeats within 256 bytes and a shifted or swapped block shows
// up in a comparison. Seed 3 gives 3, 10, 17 and so on.
std::vector<uint8_t> Bytes(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
  return v;
}

}  // namespace

TEST(PacketCipher, MarkedPacketsOnly) {
  PacketCipher c;
  // 14 characters cannot fill a 16-byte key. The refusal must also leave the cipher without a key.
  EXPECT_FALSE(c.SetKey("short-password"));
  EXPECT_FALSE(c.HasKey());
  ASSERT_TRUE(c.SetKey(kPwd));

  struct Case {
    const char* name;
    size_t payload;
    bool marked;
    uint16_t profile;
    bool touched;
  };
  const Case cases[] = {
      {"45-byte marked packet: one block", 29, true, kCipherExtensionProfile, true},
      {"31-byte marked packet: untouched", 15, true, kCipherExtensionProfile, false},
      {"other profile: untouched", 40, true, 0xBEDE, false},
      {"no extension: untouched", 40, false, 0, false},
      {"exact two blocks", 32, true, kCipherExtensionProfile, true},
  };
  for (const Case& k : cases) {
    // These bytes were never enciphered. CBC without padding turns any whole blocks into others,
    // so they can stand as ciphertext, and Encrypt must later bring them back exactly.
    const std::vector<uint8_t> plain = Packet(7, 9000, true, Bytes(k.payload, 3), k.marked, k.profile);
    std::vector<uint8_t> p = plain;
    EXPECT_EQ(c.Decrypt(p.data(), p.size()), k.touched) << k.name;
    if (!k.touched) {
      // Returning false is not enough: the buffer must be unchanged too.
      EXPECT_EQ(p, plain) << k.name;
      continue;
    }
    // The first 16 bytes stay clear and the division drops a tail shorter than a block. The
    // 45-byte packet has 29 bytes after the header, so one block is ciphered and 13 bytes stay as
    // they came.
    const size_t n = (plain.size() - 16) / 16;
    std::vector<uint8_t> blocks(plain.begin() + 16, plain.begin() + 16 + 16 * n);
    std::vector<uint8_t> expect = RefCbc(blocks, false);
    EXPECT_TRUE(std::equal(expect.begin(), expect.end(), p.begin() + 16)) << k.name;
    EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + 16, p.begin())) << k.name;
    // The clear tail. For the exact two blocks, 16 + 32 is the end of the packet and this range is
    // empty.
    EXPECT_TRUE(std::equal(plain.begin() + 16 + 16 * n, plain.end(), p.begin() + 16 + 16 * n)) << k.name;
    // And back.
    EXPECT_TRUE(c.Encrypt(p.data(), p.size()));
    EXPECT_EQ(p, plain) << k.name;
  }
}

TEST(PacketCipher, MatchesAKnownCameraPacket) {
  // Computed outside this code base, with the openssl command line over the
  // 32 bytes 00 01 02 .. 1f:
  //   openssl enc -aes-128-cbc -nopad
  //     -K 6162636465666768696a6b6c6d6e6f70 -iv 5149562d7032702d7274702d69763031
  const uint8_t cipher[32] = {0xba, 0xcd, 0x7b, 0x5e, 0x07, 0xfa, 0xb7, 0x93, 0x4d, 0x5c, 0xe5,
                              0x9e, 0xce, 0xb2, 0x32, 0xf2, 0xaf, 0x61, 0x29, 0x2c, 0xd4, 0x9e,
                              0x4e, 0x25, 0x0e, 0xbb, 0x4b, 0xd3, 0x87, 0x03, 0xfa, 0x54};
  // 37 bytes are two blocks and a tail of five, so the test also covers bytes that must pass
  // unciphered.
  std::vector<uint8_t> plain_payload(37);
  for (size_t i = 0; i < plain_payload.size(); ++i) plain_payload[i] = static_cast<uint8_t>(i);
  const std::vector<uint8_t> plain = Packet(7, 9000, true, plain_payload, true);
  std::vector<uint8_t> wire = plain;
  // Only the two blocks are replaced; the wire form shares its header and the last five bytes with
  // the plain one.
  std::copy(cipher, cipher + 32, wire.begin() + 16);

  PacketCipher c;
  ASSERT_TRUE(c.SetKey(kPwd));  // the first 16 characters are the key
  std::vector<uint8_t> p = wire;
  ASSERT_TRUE(c.Decrypt(p.data(), p.size()));
  EXPECT_EQ(p, plain);
  p = plain;
  ASSERT_TRUE(c.Encrypt(p.data(), p.size()));
  EXPECT_EQ(p, wire);
}

TEST(RtpHeader, ParsesAndRejects) {
  std::vector<uint8_t> p = Packet(0x1234, 0xAABBCCDD, true, {0x03, 0x00, 9, 9}, true);
  RtpHeader h;
  ASSERT_TRUE(ParseRtpHeader(p.data(), p.size(), &h));
  EXPECT_TRUE(h.marker);
  EXPECT_EQ(h.seq, 0x1234);
  EXPECT_EQ(h.timestamp, 0xAABBCCDDu);
  // 12 fixed bytes plus the 4-byte empty extension; the other 4 of the packet's 20 bytes are
  // payload.
  EXPECT_EQ(h.header_size, 16u);
  EXPECT_EQ(h.payload_size, 4u);
  uint16_t prof = 0;
  ASSERT_TRUE(GetExtensionProfile(p.data(), p.size(), &prof));
  // Packet() was given no profile here, so this also pins the value of kCipherExtensionProfile.
  EXPECT_EQ(prof, 0xBBBB);

  std::vector<uint8_t> bad = p;
  // This is the high byte of the word count: 0x4000 words are 65536 bytes, against a packet of 20.
  bad[14] = 0x40;  // extension length beyond the packet
  EXPECT_FALSE(ParseRtpHeader(bad.data(), bad.size(), &h));
  bad = p;
  // 15 entries of 4 bytes would need 60 bytes of header that the packet does not have.
  bad[0] |= 0x0F;  // 15 CSRCs
  EXPECT_FALSE(ParseRtpHeader(bad.data(), bad.size(), &h));
  bad = p;
  // Sets the padding bit, which makes the last byte of the packet the padding count.
  bad[0] |= 0x20;
  bad.back() = 200;  // padding longer than the payload
  EXPECT_FALSE(ParseRtpHeader(bad.data(), bad.size(), &h));
  // A high second byte alone does not mean RTCP: it is 201 here, but the media packet p has 0x80 |
  // 96 = 224 because of its marker.
  const uint8_t rtcp[8] = {0x80, 201, 0, 1, 0, 0, 0, 0};
  EXPECT_TRUE(IsRtcpPacket(rtcp, sizeof rtcp));
  EXPECT_FALSE(IsRtcpPacket(p.data(), p.size()));
}

namespace {

// One packet for Feed(). The flags first and key travel in the payload, while marker, the end of a
// frame, goes into the header.
struct Pkt {
  uint16_t seq;
  uint32_t ts;
  bool first;
  bool marker;
  bool key;
  uint8_t fill;
};

// The assembler keeps its state between calls but the list is new, so the result holds just the
// frames this batch released. Insert's return value is ignored, as some packets are meant to be
// dropped.
std::vector<EncodedImage> Feed(FrameAssembler& a, const std::vector<Pkt>& pkts) {
  std::vector<EncodedImage> out;
  for (const Pkt& k : pkts) {
    // Two bytes of media header, then two of media. Bit 0 marks a key frame and bit 1 the first
    // packet of a frame, so the start of a key frame has 0x03 and its later packets 0x01.
    std::vector<uint8_t> payload = {static_cast<uint8_t>((k.key ? 1 : 0) | (k.first ? 2 : 0)), 0x00, k.fill, k.fill};
    RtpHeader h;
    h.seq = k.seq;
    h.timestamp = k.ts;
    h.marker = k.marker;
    a.Insert(h, payload.data(), payload.size(), &out);
  }
  return out;
}

}  // namespace

TEST(FrameAssembler, ReleaseTable) {
  struct Case {
    const char* name;
    // In order of arrival, which need not be the order of the numbers.
    std::vector<Pkt> pkts;
    std::vector<std::pair<uint16_t, uint16_t>> frames;  // first/last seq released, in order
  };
  // A gap alone does not call for a key frame: with 22 lost, 24 is a delta and is still released.
  // After a jump back, what follows matters: 500 is followed by 501 and begins a restart, while
  // 600 is followed by 1002 and is dropped, though it is a whole frame by itself. In the last row
  // 41 and 42 would make a whole frame, but 42 arrives after 43 and 44, so releasing it would
  // break the order.
  const Case cases[] = {
      {"single-packet frames in order", {{1, 0, true, true, true, 1}, {2, 90, true, true, false, 2}}, {{1, 1}, {2, 2}}},
      {"three packets reordered", {{11, 0, false, false, true, 2}, {10, 0, true, false, true, 1}, {12, 0, false, true, true, 3}},
       {{10, 12}}},
      {"duplicate packet ignored", {{5, 0, true, false, true, 1}, {5, 0, true, false, true, 1}, {6, 0, false, true, true, 2}},
       {{5, 6}}},
      {"sequence wrap inside and across frames",
       {{65534, 0, true, false, true, 1}, {65535, 0, false, true, true, 2}, {0, 90, true, false, false, 3},
        {1, 90, false, false, false, 4}, {2, 90, false, false, false, 5}, {3, 90, false, true, false, 6}},
       {{65534, 65535}, {0, 3}}},
      {"lost packet: broken frame skipped once newer data arrives",
       {{20, 0, true, true, true, 1}, {21, 90, true, false, false, 2}, /* 22 lost */ {23, 90, false, true, false, 3},
        {24, 180, true, true, false, 4}, {25, 270, true, true, false, 5}},
       {{20, 20}, {24, 24}, {25, 25}}},
      {"lost marker: next frame start ends the broken one",
       {{30, 0, true, false, true, 1}, {31, 0, false, false, true, 2}, {32, 90, true, true, false, 3},
        {33, 180, true, true, false, 4}},
       {{32, 32}, {33, 33}}},
      {"sender restarts its numbering lower: a restart, not late packets",
       {{1000, 0, true, true, true, 1}, {1001, 90, true, true, false, 2}, {500, 9000, true, false, true, 3},
        {501, 9000, false, true, true, 4}, {502, 9090, true, true, false, 5}, {503, 9180, true, true, false, 6}},
       {{1000, 1000}, {1001, 1001}, {500, 501}, {502, 502}, {503, 503}}},
      {"restart whose second packet comes out of order",
       {{1000, 0, true, true, true, 1}, {300, 9000, true, false, true, 2}, {302, 9000, false, true, true, 3},
        {301, 9000, false, false, true, 4}, {303, 9090, true, true, false, 5}},
       {{1000, 1000}, {300, 302}, {303, 303}}},
      {"one stray packet far behind is dropped, the stream goes on",
       {{1000, 0, true, true, true, 1}, {1001, 90, true, true, false, 2}, {600, 90, true, true, false, 3},
        {1002, 180, true, true, false, 4}, {1003, 270, true, true, false, 5}},
       {{1000, 1000}, {1001, 1001}, {1002, 1002}, {1003, 1003}}},
      {"a packet slightly late after its frame was given up stays dropped",
       {{40, 0, true, true, true, 1}, {41, 90, true, false, false, 2}, {43, 180, true, true, false, 3},
        {44, 270, true, true, false, 4}, {42, 90, false, true, false, 5}, {45, 360, true, true, false, 6}},
       {{40, 40}, {43, 43}, {44, 44}, {45, 45}}},
  };
  for (const Case& c : cases) {
    FrameAssembler a;
    std::vector<EncodedImage> out = Feed(a, c.pkts);
    // Has to stop the test on a mismatch, since the loop below indexes c.frames by the size of
    // out.
    ASSERT_EQ(out.size(), c.frames.size()) << c.name;
    for (size_t i = 0; i < out.size(); ++i) {
      EXPECT_EQ(out[i].first_seq, c.frames[i].first) << c.name;
      EXPECT_EQ(out[i].last_seq, c.frames[i].second) << c.name;
    }
  }
}

TEST(FrameAssembler, FrameBytesKeepOnlyFirstMediaHeader) {
  FrameAssembler a;
  std::vector<EncodedImage> out = Feed(a, {{100, 9000, true, false, true, 0xA1}, {101, 9000, false, true, true, 0xB2}});
  ASSERT_EQ(out.size(), 1u);
  // The second packet's own header, 0x01 0x00, must not appear between the A1 and B2 bytes.
  const std::vector<uint8_t> expect = {0x03, 0x00, 0xA1, 0xA1, 0xB2, 0xB2};
  EXPECT_EQ(out[0].data, expect);
  EXPECT_TRUE(out[0].key_frame);
  EXPECT_EQ(out[0].timestamp, 9000u);

  // An empty payload is refused.
  RtpHeader h;
  h.seq = 102;
  EXPECT_FALSE(a.Insert(h, nullptr, 0, &out));
}

TEST(FrameAssembler, FlushDropsPartialAndWaitsForKeyFrame) {
  FrameAssembler a;
  std::vector<EncodedImage> out = Feed(a, {{1, 0, true, true, true, 1}, {2, 90, true, false, false, 2}});
  ASSERT_EQ(out.size(), 1u);
  // Packet 2 opened a frame that has no end yet. The flush has to forget it and also hold back
  // deltas until a key frame, or frame 4 would come out below.
  a.Flush();
  EXPECT_EQ(a.held_packets(), 0u);
  out = Feed(a, {{3, 90, false, true, false, 3},      // rest of the dropped frame
                 {4, 180, true, true, false, 4},      // delta: held back
                 {5, 270, true, false, true, 5}, {6, 270, false, true, true, 6},  // key
                 {7, 360, true, true, false, 7}});
  // Frames 5-6 and 7: the key frame lifts the hold, so the delta after it passes.
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].first_seq, 5);
  EXPECT_TRUE(out[0].key_frame);
  EXPECT_EQ(out[1].first_seq, 7);
}

TEST(FrameAssembler, FrameWithoutEndIsBounded) {
  FrameAssembler a;
  std::vector<Pkt> pkts;
  pkts.push_back({0, 0, true, false, true, 1});
  // One timestamp and no marker throughout, so nothing ever ends this frame.
  for (uint16_t s = 1; s < 5000; ++s) pkts.push_back({s, 0, false, false, true, 1});
  std::vector<EncodedImage> out = Feed(a, pkts);
  EXPECT_TRUE(out.empty());
  // Shows that packets were let go, without fixing the limit itself.
  EXPECT_LT(a.held_packets(), 5000u);
  // After the overflow only a key frame is released.
  out = Feed(a, {{5000, 90, true, true, false, 2}, {5001, 180, true, true, true, 3}});
  // 5000 is a whole frame but a delta, so it is held back until the key frame 5001.
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].first_seq, 5001);
}

TEST(TimestampUnwrapper, ContinuesAcrossWrap) {
  TimestampUnwrapper u;
  EXPECT_EQ(u.Unwrap(4294900000u), 4294900000);
  EXPECT_EQ(u.Unwrap(4294967295u), 4294967295);
  // 89 comes 90 ticks after 4294967295, so it counts as a step forward past 2^32, not a jump back.
  EXPECT_EQ(u.Unwrap(89u), 4294967296 + 89);
  EXPECT_EQ(u.Unwrap(90000u), 4294967296 + 90000);
  // 10000 ticks back from the previous value must stay in the same round and not add another 2^32.
  EXPECT_EQ(u.Unwrap(80000u), 4294967296 + 80000);  // slightly older frame
}
