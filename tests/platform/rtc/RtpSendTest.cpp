// The RTP send side, checked against our own receive side.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "RtpReceive.h"
#include "RtpSend.h"

using namespace qrtc;

namespace {

const std::string kSendPwd = "0123456789abcdefghijklmn";  // an ICE password of 24 characters

// The filler runs from 0x10 to 0xEF, so neither 0 nor 1 occurs after the start code, and a
// different seed gives different filler. The five head bytes are there even for a smaller n, so n
// must be at least 5 for the size to be exact.
std::vector<uint8_t> SendPicture(size_t n, uint8_t seed) {
  // An Annex B key frame's look: start code, then bytes that never repeat it.
  std::vector<uint8_t> v = {0, 0, 0, 1, 0x65};
  for (size_t i = v.size(); i < n; ++i) v.push_back(static_cast<uint8_t>(0x10 + (seed + i * 13) % 0xE0));
  return v;
}

struct SendWire {
  std::vector<std::vector<uint8_t>> packets;
  // The callback holds this object's address, so the SendWire must outlive the sender that uses it
  // and must not be moved or copied elsewhere in the meantime.
  RtpPacketSender Sender() {
    return [this](std::vector<uint8_t> p) { packets.push_back(std::move(p)); };
  }
};

bool IsMarkedPacket(const std::vector<uint8_t>& p) {
  uint16_t profile = 0;
  return GetExtensionProfile(p.data(), p.size(), &profile) && profile == kCipherExtensionProfile;
}

}  // namespace

TEST(RtpSend, PictureSentThroughTheSendStreamComesBackWholeThroughTheReceivePath) {
  SendWire wire;
  RTPSender rtp(0x11223344, 96, 1200, wire.Sender());
  int64_t clock = 50000;
  VideoSendStream stream(0, &rtp, [&clock] { return clock; });
  const std::vector<uint8_t> key = SendPicture(20000, 1);
  const std::vector<uint8_t> delta = SendPicture(3000, 2);

  SendImage img;
  img.kind = kImageVideo;
  img.key_frame = true;
  img.capture_ms = 700;
  img.data = key.data();
  img.length = key.size();
  img.info.codec = 0;  // H.264
  img.info.mark_key_packets = true;
  ASSERT_TRUE(stream.OnEncodedImage(img));
  const size_t key_packets = wire.packets.size();
  ASSERT_EQ(key_packets, 17u);  // 20000 bytes, 1198 a packet at most
  // The image is reused, so mark_key_packets is still set for this delta frame; the loop below
  // then shows that the flag alone does not mark packets.
  img.key_frame = false;
  img.capture_ms = 740;
  img.data = delta.data();
  img.length = delta.size();
  ASSERT_TRUE(stream.OnEncodedImage(img));
  ASSERT_EQ(wire.packets.size(), key_packets + 3);

  // On the wire as a connection sends them: marked packets enciphered with
  // the sender's ICE password.
  PacketCipher send_key;
  ASSERT_TRUE(send_key.SetKey(kSendPwd));
  for (size_t i = 0; i < wire.packets.size(); ++i) {
    EXPECT_EQ(IsMarkedPacket(wire.packets[i]), i < 10) << i;
    // Encrypt works in place, so a copy is taken first to show that a marked packet really
    // changed. Its result must agree with the mark: true for the first ten packets, false for the
    // rest.
    const std::vector<uint8_t> plain = wire.packets[i];
    EXPECT_EQ(send_key.Encrypt(wire.packets[i].data(), wire.packets[i].size()), i < 10) << i;
    if (i < 10) {
      EXPECT_NE(wire.packets[i], plain) << i;
    }
  }

  // Received as a connection receives them (NetSession::OnMedia).
  PacketCipher receive_key;
  ASSERT_TRUE(receive_key.SetKey(kSendPwd));
  FrameAssembler assembler;
  std::vector<EncodedImage> frames;
  for (auto& p : wire.packets) {
    // The result is ignored because marked and unmarked packets both pass through here; the
    // unmarked ones must come out unchanged for the frames to match.
    receive_key.Decrypt(p.data(), p.size());
    RtpHeader h;
    ASSERT_TRUE(ParseRtpHeader(p.data(), p.size(), &h));
    EXPECT_EQ(h.ssrc, 0x11223344u);
    EXPECT_EQ(h.payload_type, 96);
    ASSERT_TRUE(assembler.Insert(h, p.data() + h.header_size, h.payload_size, &frames));
  }
  ASSERT_EQ(frames.size(), 2u);
  // The assembled frame keeps the media header of its first packet and loses those of the later
  // ones, so it is 2 bytes longer than the picture. 0x03 is the first-packet bit 0x02 plus the key
  // bit 0x01.
  std::vector<uint8_t> want = {0x03, 0x00};  // first packet, key frame, H.264
  want.insert(want.end(), key.begin(), key.end());
  EXPECT_TRUE(frames[0].key_frame);
  EXPECT_EQ(frames[0].data, want);
  EXPECT_EQ(frames[0].timestamp, 50000u * 90u);  // the first capture time maps to the clock
  // 17 packets lie 16 sequence numbers apart; the cast keeps the difference right when the 16-bit
  // number wraps inside the frame.
  EXPECT_EQ(static_cast<uint16_t>(frames[0].last_seq - frames[0].first_seq), 16);
  want = {0x02, 0x00};
  want.insert(want.end(), delta.begin(), delta.end());
  EXPECT_FALSE(frames[1].key_frame);
  EXPECT_EQ(frames[1].data, want);
  EXPECT_EQ(frames[1].timestamp, 50040u * 90u);
}

TEST(RtpSend, PacketizerSplitsIntoEqualPacketsBehindTheMediaHeader) {
  // b0 holds 0x01 for a key frame, 0x02 for the first packet, 0x04 for audio and the codec from
  // bit 3 up: audio codec 5 gives 0x28 + 0x04 + 0x02 = 0x2E, while video codec 7 leaves the codec
  // bits at 0. For audio, the low four bits of b1 depend on the rate, 0xF being a rate outside the
  // table; 0x10 means 16 bits and 0x40 stereo, so 8000/16/2 gives 0x0B + 0x10 + 0x40 = 0x5B.
  struct Case {
    const char* name;
    bool audio, key;
    int codec, rate, bits, channels;
    uint8_t b0, b1;
  } cases[] = {
      {"h264 key", false, true, 0, 0, 0, 0, 0x03, 0x00},
      {"h265 key", false, true, 1, 0, 0, 0, 0x0B, 0x00},
      {"h265 delta", false, false, 1, 0, 0, 0, 0x0A, 0x00},
      {"other video codec", false, false, 7, 0, 0, 0, 0x02, 0x00},
      {"aac 8000 16 bit stereo", true, false, 2, 8000, 16, 2, 0x16, 0x5B},
      {"pcm 16000 8 bit mono", true, false, 5, 16000, 8, 1, 0x2E, 0x08},
      {"rate outside the table", true, false, 3, 12345, 16, 1, 0x1E, 0x1F},
  };
  const std::vector<uint8_t> frame = SendPicture(10, 3);
  for (const Case& c : cases) {
    RtpFrameInfo info;
    info.audio = c.audio;
    info.codec = c.codec;
    info.sample_rate = c.rate;
    info.bits_per_sample = c.bits;
    info.channels = c.channels;
    // 6 less the 2 header bytes leaves 4, so 10 bytes need 3 packets; the packet size is then 10 /
    // 3 rounded up, 4, and the last packet takes the remaining 2.
    RtpPacketizerGeneric p(6);  // 4 frame bytes a packet at most
    p.SetPayloadData(frame.data(), frame.size(), c.key, info);
    EXPECT_EQ(p.packet_count(), 3u) << c.name;
    EXPECT_EQ(p.packet_size(), 4u) << c.name;
    std::vector<uint8_t> payload, joined;
    bool last = false;
    const size_t sizes[] = {4, 4, 2};
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(p.NextPacket(&payload, &last)) << c.name;
      ASSERT_EQ(payload.size(), 2 + sizes[i]) << c.name << " " << i;
      // The first-packet bit on the first packet only; the rest as the table says.
      EXPECT_EQ(payload[0], i == 0 ? c.b0 : static_cast<uint8_t>(c.b0 & ~0x02)) << c.name << " " << i;
      EXPECT_EQ(payload[1], c.b1) << c.name << " " << i;
      EXPECT_EQ(last, i == 2) << c.name << " " << i;
      joined.insert(joined.end(), payload.begin() + 2, payload.end());
    }
    EXPECT_FALSE(p.NextPacket(&payload, &last)) << c.name;
    EXPECT_EQ(joined, frame) << c.name;
  }
  // Sizes as equal as the count allows: 2401 bytes under 1198 a packet.
  RtpPacketizerGeneric big(1200);
  // 2401 is just over 2 * 1198, so 3 packets are needed. Filled to the limit they would hold 1198,
  // 1198 and 5 bytes; 2401 / 3 rounded up gives 801, 801 and 799.
  const std::vector<uint8_t> f = SendPicture(2401, 4);
  big.SetPayloadData(f.data(), f.size(), true, RtpFrameInfo());
  EXPECT_EQ(big.packet_count(), 3u);
  EXPECT_EQ(big.packet_size(), 801u);
}

TEST(RtpSend, EmptyFramesAreAcceptedWithoutSendingAndMarkingFollowsTheFrameInformation) {
  SendWire wire;
  RTPSender rtp(7, 96, 100, wire.Sender());
  const std::vector<uint8_t> f = SendPicture(98 * 12, 5);  // 12 packets
  // No length, then no data despite a length of 10: both count as success, so a caller sees no
  // failure for an empty frame.
  EXPECT_TRUE(rtp.SendOutgoingData(true, 90, 1, f.data(), 0, RtpFrameInfo()));
  EXPECT_TRUE(rtp.SendOutgoingData(true, 90, 1, nullptr, 10, RtpFrameInfo()));
  EXPECT_TRUE(wire.packets.empty());
  // A key frame that does not ask for marks, a delta frame that does: none marked.
  RtpFrameInfo mark;
  mark.mark_key_packets = true;
  EXPECT_TRUE(rtp.SendOutgoingData(true, 90, 1, f.data(), f.size(), RtpFrameInfo()));
  EXPECT_TRUE(rtp.SendOutgoingData(false, 180, 2, f.data(), f.size(), mark));
  ASSERT_EQ(wire.packets.size(), 24u);
  for (const auto& p : wire.packets) EXPECT_FALSE(IsMarkedPacket(p));
  // A key frame that asks: its first ten packets.
  wire.packets.clear();
  EXPECT_TRUE(rtp.SendOutgoingData(true, 270, 3, f.data(), f.size(), mark));
  ASSERT_EQ(wire.packets.size(), 12u);
  uint16_t seq0 = 0;
  for (size_t i = 0; i < wire.packets.size(); ++i) {
    RtpHeader h;
    ASSERT_TRUE(ParseRtpHeader(wire.packets[i].data(), wire.packets[i].size(), &h));
    // The first sequence number is taken from the packet rather than assumed; from there it must
    // rise by one, modulo 65536.
    if (i == 0) seq0 = h.seq;
    EXPECT_EQ(h.seq, static_cast<uint16_t>(seq0 + i));
    EXPECT_EQ(h.timestamp, 270u);
    EXPECT_EQ(h.marker, i == 11) << i;
    // The mark costs 4 bytes, an extension header without extension data, so the payload starts at
    // 16 in a marked packet and at 12 in the others.
    EXPECT_EQ(h.header_size, i < 10 ? 16u : 12u) << i;
    EXPECT_EQ(IsMarkedPacket(wire.packets[i]), i < 10) << i;
  }
}

TEST(RtpSend, PacketExtensionSwitchesBetweenTheTwoHeaderSizes) {
  RtpPacketToSend p(true, 96, 0x1234, 0xA0B0C0D0, 0x01020304);
  // 0x90 is version 2 (0x80) with the extension bit 0x10, and 0xE0 the marker bit 0x80 with
  // payload type 96 (0x60). The extension is the profile 0xBBBB and a length of 0 words.
  p.SetSRTPExtension(true);
  EXPECT_EQ(p.data(), (std::vector<uint8_t>{0x90, 0xE0, 0x12, 0x34, 0xA0, 0xB0, 0xC0, 0xD0, 1, 2, 3, 4, 0xBB, 0xBB, 0, 0}));
  // Switching back must both clear the bit and take the 4 bytes away, so that the payload set next
  // lands at offset 12.
  p.SetSRTPExtension(false);
  p.SetPayload({9, 8});
  EXPECT_EQ(p.data(), (std::vector<uint8_t>{0x80, 0xE0, 0x12, 0x34, 0xA0, 0xB0, 0xC0, 0xD0, 1, 2, 3, 4, 9, 8}));
}

TEST(RtpSend, AudioFramePrefix) {
  struct Case {
    uint16_t n;
    uint8_t lo, hi;
  } cases[] = {{0, 0, 0}, {320, 0x40, 0x01}, {0xFFFF, 0xFF, 0xFF}};
  for (const Case& c : cases) {
    uint8_t buf[10];
    // The fill makes an overrun visible: the prefix is 8 bytes long, and the 2 bytes behind it
    // must still be 0xEE.
    memset(buf, 0xEE, sizeof buf);
    EXPECT_EQ(makeAudioFrame(buf, c.n), 8);
    // The length goes low byte first, unlike the RTP fields: 320 is 0x0140 and is written as 0x40,
    // 0x01.
    const uint8_t want[10] = {0x00, 0x00, 0x01, 0xFA, 0x0E, 0x02, c.lo, c.hi, 0xEE, 0xEE};
    EXPECT_EQ(memcmp(buf, want, sizeof want), 0) << c.n;
  }
}

TEST(RtpSend, CaptureTimesOfTheSendStream) {
  SendWire wire;
  RTPSender rtp(7, 96, 1200, wire.Sender());
  int64_t clock = 1000;
  // The last argument, 10 ms, goes into the RTP timestamp but not into last_capture_ms(): the
  // first step gives 1000 there and (1000 + 10) * 90 = 90900 in the header.
  VideoSendStream stream(0, &rtp, [&clock] { return clock; }, 10);
  const std::vector<uint8_t> f = SendPicture(100, 6);
  // The steps share one stream and depend on their order. The first maps capture 5000 to clock
  // 1000, a shift of -4000, so 5040 becomes 1040 and 5100 later becomes 1100, although that lies
  // before the 3000 just used. A clock of 9999 would show in the result if it were read where it
  // must not be.
  struct Step {
    int kind;
    int64_t capture, clock, want_ms;  // want_ms: before the stream's offset
  } steps[] = {
      {kImageVideo, 5000, 1000, 1000},        // the first own time maps to the clock
      {kImageVideoTimed, 5040, 9999, 1040},   // later own times keep their distance
      {kImageVideoFollow, 7777, 9999, 1041},  // the previous time + 1 ms
      {kImageAudio, 0, 9999, 1042},           // likewise
      {kImageVideo, 0, 3000, 3000},           // no own time: the clock
      {kImageVideo, 5100, 9999, 1100},        // the first mapping stays
  };
  for (const Step& s : steps) {
    clock = s.clock;
    SendImage img;
    img.kind = s.kind;
    img.capture_ms = s.capture;
    img.data = f.data();
    img.length = f.size();
    wire.packets.clear();
    EXPECT_TRUE(stream.OnEncodedImage(img));
    EXPECT_EQ(stream.last_capture_ms(), s.want_ms) << s.kind << " " << s.capture;
    ASSERT_EQ(wire.packets.size(), 1u);
    RtpHeader h;
    ASSERT_TRUE(ParseRtpHeader(wire.packets[0].data(), wire.packets[0].size(), &h));
    EXPECT_EQ(h.timestamp, static_cast<uint32_t>((s.want_ms + 10) * 90)) << s.kind << " " << s.capture;
  }
}

namespace {

// A generic NACK (RTCP transport feedback, FMT 1) as a receiver writes it:
// one (PID, BLP) entry per pair.
std::vector<uint8_t> Nack(uint32_t media_ssrc, const std::vector<std::pair<uint16_t, uint16_t>>& entries) {
  // RTCP gives its length in 32-bit words less one: the two SSRCs are 2 words, an entry is 1, and
  // the header word is left out. One entry gives 3, a packet of 16 bytes.
  const size_t words = 2 + entries.size();
  std::vector<uint8_t> v = {0x81, 205, static_cast<uint8_t>(words >> 8), static_cast<uint8_t>(words)};
  const uint32_t sender = 0xCAFE0001;
  for (uint32_t x : {sender, media_ssrc}) {
    for (int shift = 24; shift >= 0; shift -= 8) v.push_back(static_cast<uint8_t>(x >> shift));
  }
  for (const auto& e : entries) {
    v.push_back(static_cast<uint8_t>(e.first >> 8));
    v.push_back(static_cast<uint8_t>(e.first));
    v.push_back(static_cast<uint8_t>(e.second >> 8));
    v.push_back(static_cast<uint8_t>(e.second));
  }
  return v;
}

// Puts RTCP packets back to back as in a compound datagram, where the length fields tell where the
// next one begins.
std::vector<uint8_t> Join(std::vector<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> v;
  for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
  return v;
}

uint16_t SeqOf(const std::vector<uint8_t>& packet) {
  return static_cast<uint16_t>((packet[2] << 8) | packet[3]);
}

}  // namespace

TEST(RtpSend, NackParsingFindsTheAskedSequenceNumbersOfOurStreamOnly) {
  const uint32_t ours = 0x11223344;
  // A receiver report with one block (the usual head of a compound packet).
  const std::vector<uint8_t> rr = {0x81, 201, 0, 7, 0xCA, 0xFE, 0, 1, 0x11, 0x22, 0x33, 0x44,
                                   0,    0,   0, 0, 0,    0,    0, 0, 0,    0,    0,    0,
                                   0,    0,   0, 0, 0,    0,    0, 0};
  std::vector<uint8_t> pli = {0x81, 206, 0, 2, 0xCA, 0xFE, 0, 1, 0x11, 0x22, 0x33, 0x44};
  // 0xA1 is version 2 with the padding bit 0x20 and FMT 1. The last byte says that 4 bytes are
  // padding; read as an entry they would ask for packet 0 and, through bit 2 of 0x0004, packet 3.
  std::vector<uint8_t> padded = {0xA1, 205, 0, 4, 0xCA, 0xFE, 0, 1, 0x11, 0x22, 0x33, 0x44,
                                 0,    40,  0, 0, 0,    0,    0, 4};  // one entry, 4 bytes of padding
  // The length field still claims 16 bytes, but 15 are left.
  std::vector<uint8_t> cut = Nack(ours, {{30, 0}});
  cut.pop_back();
  // Bit n of the bitmask asks for the entry's number + n + 1, modulo 65536: 0x8005 has bits 0, 2
  // and 15, so 100 brings 101, 103 and 116. A number already listed is not added again: the entry
  // 5 with 0x0003 names 5, 6 and 7, but 7 is there from the entry before.
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::vector<uint16_t> want;
  } cases[] = {
      {"one lost packet", Nack(ours, {{100, 0}}), {100}},
      {"a lost packet and the ones its bitmask names", Nack(ours, {{100, 0x8005}}), {100, 101, 103, 116}},
      {"numbers wrap", Nack(ours, {{65535, 0x0003}}), {65535, 0, 1}},
      {"each number once, in the order asked", Nack(ours, {{7, 0x0001}, {5, 0x0003}, {7, 0}}), {7, 8, 5, 6}},
      {"another stream's NACK", Nack(0x55667788, {{100, 0xFFFF}}), {}},
      {"behind a receiver report", Join({rr, Nack(ours, {{9, 0}}), Nack(ours, {{11, 0}})}), {9, 11}},
      {"other feedback is not a NACK", Join({pli, Nack(ours, {{3, 0}})}), {3}},
      {"padding is not an entry", padded, {40}},
      {"not RTCP version 2", Join({{0x41, 205, 0, 3, 0, 0, 0, 0, 0x11, 0x22, 0x33, 0x44, 0, 1, 0, 0}}), {}},
      {"a cut packet ends the parse, what came before counts", Join({Nack(ours, {{20, 0}}), cut}), {20}},
      {"a length beyond the datagram", Join({{0x81, 205, 0, 9, 0, 0, 0, 0, 0x11, 0x22, 0x33, 0x44, 0, 1, 0, 0}}), {}},
      {"too short for the SSRCs", Join({{0x81, 205, 0, 1, 0, 0, 0, 0}}), {}},
      {"empty", {}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseRtcpNacks(c.bytes.data(), c.bytes.size(), ours), c.want) << c.name;
  }
}

TEST(RtpSend, StoreOfSentPacketsKeepsTheLastCountAndAnswersNacksWithThem) {
  const uint32_t ssrc = 0x0A0B0C0D;
  const std::vector<uint8_t> f = SendPicture(98 * 12, 7);  // 12 packets of 100 payload bytes
  RtpFrameInfo mark;
  mark.mark_key_packets = true;
  struct Case {
    const char* name;
    bool enable;
    uint16_t count;
    size_t kept;  // the last ones of the 12 sent
  } cases[] = {
      {"on, fewer than sent", true, 5, 5},
      {"on, as many as sent", true, 12, 12},
      {"on, more than sent", true, 100, 12},
      {"on with a count of 0", true, 0, 0},
      {"off", false, 100, 0},
  };
  for (const Case& c : cases) {
    SendWire wire;
    RTPSender rtp(ssrc, 96, 100, wire.Sender());
    rtp.SetStorePacketsStatus(c.enable, c.count);
    EXPECT_EQ(rtp.StorePackets(), c.enable) << c.name;
    ASSERT_TRUE(rtp.SendOutgoingData(true, 90, 1, f.data(), f.size(), mark));
    ASSERT_EQ(wire.packets.size(), 12u) << c.name;
    const std::vector<std::vector<uint8_t>> first = wire.packets;
    EXPECT_EQ(rtp.stored_packets(), c.kept) << c.name;

    // Every packet asked for, and one never sent: the kept ones come back as
    // they were sent the first time, in the order asked.
    std::vector<uint16_t> asked;
    for (const auto& p : first) asked.push_back(SeqOf(p));
    // One past the last number sent; a request for it must be skipped and not counted.
    asked.push_back(static_cast<uint16_t>(SeqOf(first.back()) + 1));
    wire.packets.clear();
    EXPECT_EQ(rtp.OnReceivedNack(asked), c.kept) << c.name;
    ASSERT_EQ(wire.packets.size(), c.kept) << c.name;
    // With a count of 5, index 12 - 5 = 7 is the oldest packet kept. Whole packets are compared,
    // so the sequence number, the timestamp and the mark must be those of the first sending.
    for (size_t i = 0; i < c.kept; ++i) EXPECT_EQ(wire.packets[i], first[12 - c.kept + i]) << c.name << " " << i;
  }
}

TEST(RtpSend, SwitchingTheStoreDropsWhatItKept) {
  SendWire wire;
  RTPSender rtp(0x0A0B0C0D, 96, 100, wire.Sender());
  const std::vector<uint8_t> f = SendPicture(98 * 4, 8);  // 4 packets
  // Returns the sequence numbers of the packets just sent, in send order. Clearing the wire first
  // keeps packets of an earlier call out of the list.
  auto send_and_ask_all = [&](size_t frames) {
    wire.packets.clear();
    for (size_t i = 0; i < frames; ++i) rtp.SendOutgoingData(false, 90, 1, f.data(), f.size(), RtpFrameInfo());
    std::vector<uint16_t> asked;
    for (const auto& p : wire.packets) asked.push_back(SeqOf(p));
    return asked;
  };
  rtp.SetStorePacketsStatus(true, 6);
  const std::vector<uint16_t> earlier = send_and_ask_all(2);  // 8 sent, the last 6 kept
  ASSERT_EQ(rtp.stored_packets(), 6u);

  // Off: nothing is kept, nor kept while off.
  rtp.SetStorePacketsStatus(false, 6);
  EXPECT_EQ(rtp.stored_packets(), 0u);
  EXPECT_EQ(rtp.OnReceivedNack(earlier), 0u);
  const std::vector<uint16_t> while_off = send_and_ask_all(1);
  EXPECT_EQ(rtp.stored_packets(), 0u);
  EXPECT_EQ(rtp.OnReceivedNack(while_off), 0u);

  // On again: the store starts anew with its new count.
  rtp.SetStorePacketsStatus(true, 6);
  const std::vector<uint16_t> now = send_and_ask_all(1);
  // Setting a new count while the store is on also empties it, so the 4 packets just sent can no
  // longer be resent.
  rtp.SetStorePacketsStatus(true, 3);
  EXPECT_EQ(rtp.stored_packets(), 0u);
  EXPECT_EQ(rtp.OnReceivedNack(now), 0u);
  const std::vector<uint16_t> last = send_and_ask_all(1);
  EXPECT_EQ(rtp.stored_packets(), 3u);
  wire.packets.clear();
  // 4 packets were sent and 3 kept, so last[0] goes unanswered and the first one resent is
  // last[1].
  EXPECT_EQ(rtp.OnReceivedNack(last), 3u);
  ASSERT_EQ(wire.packets.size(), 3u);
  EXPECT_EQ(SeqOf(wire.packets[0]), last[1]);
}
