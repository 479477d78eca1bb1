/*
 * Cuts encoded images into RTP packets and sends lost ones again. An image enters at
 * VideoSendStream, which fixes its time stamp, and passes through RTPSender to RTPSenderVideo,
 * which splits it and builds the packets. Each packet comes back through the callback that
 * RTPSender handed over, which stores a copy in the history before the transport gets it; numbers
 * taken from RTCP NACKs are looked up there. No lock is taken, so calls on one sender must not
 * overlap.
 */
#include "RtpSend.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "RtpReceive.h"
#include "StunMessage.h"

namespace qrtc {
namespace {

constexpr size_t kMediaHeaderSize = 2;
constexpr size_t kMarkedKeyPackets = 10;

// The first three flags belong to byte 0 of the media header, where the codec index starts at bit
// 3; the last two belong to byte 1, whose low four bits hold the sample rate index.
constexpr uint8_t kKeyFrameBit = 0x01;
constexpr uint8_t kFirstPacketBit = 0x02;
constexpr uint8_t kAudioBit = 0x04;
constexpr uint8_t kSixteenBitSamples = 0x10;
constexpr uint8_t kTwoChannels = 0x40;

constexpr size_t kRtpHeaderSize = 12;
constexpr size_t kRtcpHeaderSize = 4;
constexpr uint8_t kRtcpTransportFeedback = 205;
constexpr uint8_t kGenericNack = 1;

uint16_t ReadU16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t ReadU32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
uint16_t SequenceNumber(const std::vector<uint8_t>& packet) { return ReadU16(packet.data() + 2); }

}  // namespace

int makeAudioFrame(uint8_t* buffer, uint16_t n) {
  static const uint8_t kPrefix[6] = {0x00, 0x00, 0x01, 0xFA, 0x0E, 0x02};
  memcpy(buffer, kPrefix, sizeof kPrefix);
  buffer[6] = static_cast<uint8_t>(n & 0xFF);
  buffer[7] = static_cast<uint8_t>(n >> 8);
  return 8;
}

int SampleRateIndex(int hz) {
  static const int kRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                 22050, 16000, 12000, 11025, 8000,  7350};
  for (int i = 0; i < 13; ++i) {
    if (kRates[i] == hz) return i;
  }
  return 15;
}

// The one-byte fallback keeps the divisor in SetPayloadData above zero when max_payload leaves no
// room behind the media header.
RtpPacketizerGeneric::RtpPacketizerGeneric(size_t max_payload)
    : max_frame_bytes_(max_payload > kMediaHeaderSize ? max_payload - kMediaHeaderSize : 1) {}

// Keeps the pointer and copies nothing, so the frame bytes must stay in place until NextPacket has
// reported the last packet. A null payload counts as empty.
void RtpPacketizerGeneric::SetPayloadData(const uint8_t* payload, size_t length, bool key_frame,
                                          const RtpFrameInfo& info) {
  data_ = payload;
  length_ = payload ? length : 0;
  offset_ = 0;
  // Both divisions round up, which spreads the frame evenly instead of leaving a short tail: 2500
  // bytes at 1200 per packet make 3 packets of 834, 834 and 832 bytes.
  packets_ = (length_ + max_frame_bytes_ - 1) / max_frame_bytes_;
  packet_size_ = packets_ ? (length_ + packets_ - 1) / packets_ : 0;
  uint8_t b0 = kFirstPacketBit;
  uint8_t b1 = 0;
  if (info.audio) {
    b0 |= kAudioBit | static_cast<uint8_t>((info.codec & 0x1F) << 3);
    b1 = static_cast<uint8_t>(SampleRateIndex(info.sample_rate) & 0x0F);
    if (info.bits_per_sample == 16) b1 |= kSixteenBitSamples;
    if (info.channels == 2) b1 |= kTwoChannels;
  } else {
    b0 |= static_cast<uint8_t>((info.codec == 1 ? 1 : 0) << 3);
  }
  if (key_frame) b0 |= kKeyFrameBit;
  header_[0] = b0;
  header_[1] = b1;
}

bool RtpPacketizerGeneric::NextPacket(std::vector<uint8_t>* payload, bool* last) {
  if (offset_ >= length_) return false;
  const size_t n = std::min(packet_size_, length_ - offset_);
  payload->assign(header_, header_ + kMediaHeaderSize);
  payload->insert(payload->end(), data_ + offset_, data_ + offset_ + n);
  offset_ += n;
  // From the second packet on the first-packet bit is off, as the receiver finds the start of a
  // frame by it; the other header bits repeat in each packet.
  header_[0] &= static_cast<uint8_t>(~kFirstPacketBit);
  if (last) *last = offset_ >= length_;
  return true;
}

RtpPacketToSend::RtpPacketToSend(bool marker, uint8_t payload_type, uint16_t seq, uint32_t timestamp,
                                 uint32_t ssrc)
    : bytes_{0x80,
             static_cast<uint8_t>((marker ? 0x80 : 0) | (payload_type & 0x7F)),
             static_cast<uint8_t>(seq >> 8),
             static_cast<uint8_t>(seq),
             static_cast<uint8_t>(timestamp >> 24),
             static_cast<uint8_t>(timestamp >> 16),
             static_cast<uint8_t>(timestamp >> 8),
             static_cast<uint8_t>(timestamp),
             static_cast<uint8_t>(ssrc >> 24),
             static_cast<uint8_t>(ssrc >> 16),
             static_cast<uint8_t>(ssrc >> 8),
             static_cast<uint8_t>(ssrc)} {}

void RtpPacketToSend::SetSRTPExtension(bool on) {
  // Cutting back to 12 bytes lets the mark be switched repeatedly, but it also discards a payload
  // already appended.
  bytes_.resize(12);
  if (on) {
    bytes_[0] |= 0x10;
    bytes_.push_back(static_cast<uint8_t>(kCipherExtensionProfile >> 8));
    bytes_.push_back(static_cast<uint8_t>(kCipherExtensionProfile & 0xFF));
    bytes_.push_back(0);
    bytes_.push_back(0);
  } else {
    bytes_[0] &= static_cast<uint8_t>(~0x10);
  }
}

void RtpPacketToSend::SetPayload(const std::vector<uint8_t>& payload) {
  bytes_.insert(bytes_.end(), payload.begin(), payload.end());
}

RTPSenderVideo::RTPSenderVideo(uint32_t ssrc, uint8_t payload_type, size_t max_payload, RtpPacketSender send)
    : ssrc_(ssrc),
      payload_type_(payload_type),
      max_payload_(max_payload),
      send_(std::move(send)),
      seq_(static_cast<uint16_t>(RandomU64())) {}

size_t RTPSenderVideo::SendVideo(bool key_frame, uint32_t rtp_timestamp, const uint8_t* payload, size_t length,
                                 const RtpFrameInfo& info) {
  RtpPacketizerGeneric packetizer(max_payload_);
  packetizer.SetPayloadData(payload, length, key_frame, info);
  std::vector<uint8_t> piece;
  bool last = false;
  size_t sent = 0;
  while (packetizer.NextPacket(&piece, &last)) {
    // The counter runs on across frames and wraps from 65535 to 0; RtpPacketHistory::GetPacket
    // depends on there being no gap.
    RtpPacketToSend packet(last, payload_type_, seq_++, rtp_timestamp, ssrc_);
    packet.SetSRTPExtension(key_frame && info.mark_key_packets && sent < kMarkedKeyPackets);
    packet.SetPayload(piece);
    if (send_) send_(packet.data());
    ++sent;
  }
  return sent;
}

void RtpPacketHistory::SetStorePacketsStatus(bool enable, uint16_t count) {
  enabled_ = enable;
  capacity_ = enable ? count : 0;
  packets_.clear();
  packets_.shrink_to_fit();
}

void RtpPacketHistory::PutRtpPacket(const std::vector<uint8_t>& packet) {
  if (!enabled_ || capacity_ == 0 || packet.size() < kRtpHeaderSize) return;
  packets_.push_back(packet);
  while (packets_.size() > capacity_) packets_.pop_front();
}

// The pointer leads into the store, so it is valid until the packet is pushed out or the store is
// reset.
const std::vector<uint8_t>* RtpPacketHistory::GetPacket(uint16_t seq) const {
  if (packets_.empty()) return nullptr;
  // The sender numbers its packets one by one and every one is put, so the
  // kept ones run on without a gap from the oldest.
  const uint16_t index = static_cast<uint16_t>(seq - SequenceNumber(packets_.front()));
  // The 16-bit difference survives the wrap: with 65534 as the oldest, 1 gives index 3. A number
  // just before the oldest gives 65535 and is refused here.
  if (index >= packets_.size()) return nullptr;
  const std::vector<uint8_t>& p = packets_[index];
  return SequenceNumber(p) == seq ? &p : nullptr;
}

std::vector<uint16_t> ParseRtcpNacks(const uint8_t* data, size_t len, uint32_t media_ssrc) {
  std::vector<uint16_t> seqs;
  std::vector<bool> asked;  // by sequence number, once anything is asked
  auto add = [&seqs, &asked](uint16_t seq) {
    if (asked.empty()) asked.resize(65536);
    if (asked[seq]) return;
    asked[seq] = true;
    seqs.push_back(seq);
  };
  size_t off = 0;
  // off never passes len, as size is checked against the rest before it is added, so the unsigned
  // subtraction cannot wrap.
  while (data && len - off >= kRtcpHeaderSize) {
    const uint8_t* p = data + off;
    if ((p[0] >> 6) != 2) break;
    const size_t size = (static_cast<size_t>(ReadU16(p + 2)) + 1) * 4;
    if (size > len - off) break;
    size_t body = size;
    if (p[0] & 0x20) {  // padding: its length in the last byte
      const size_t pad = p[size - 1];
      if (pad == 0 || pad > size - kRtcpHeaderSize) break;
      body = size - pad;
    }
    // Header, sender SSRC, media source SSRC, then (PID, BLP) pairs.
    if (p[1] == kRtcpTransportFeedback && (p[0] & 0x1F) == kGenericNack && body >= 12 &&
        ReadU32(p + 8) == media_ssrc) {
      for (size_t i = 12; i + 4 <= body; i += 4) {
        const uint16_t pid = ReadU16(p + i);
        const uint16_t blp = ReadU16(p + i + 2);
        add(pid);
        for (int bit = 0; bit < 16; ++bit) {
          // Bit 0 stands for the number after pid: pid 100 with blp 0x0005 asks for 100, 101 and
          // 103.
          if (blp & (1u << bit)) add(static_cast<uint16_t>(pid + bit + 1));
        }
      }
    }
    off += size;
  }
  return seqs;
}

// The callback holds this, so the object has to stay at its address. The packet is stored first
// because the move afterwards may leave it empty.
RTPSender::RTPSender(uint32_t ssrc, uint8_t payload_type, size_t max_payload, RtpPacketSender send)
    : ssrc_(ssrc),
      send_(std::move(send)),
      video_(ssrc, payload_type, max_payload, [this](std::vector<uint8_t> packet) {
        history_.PutRtpPacket(packet);
        if (send_) send_(std::move(packet));
      }) {}

size_t RTPSender::OnReceivedNack(const std::vector<uint16_t>& seqs) {
  size_t sent = 0;
  for (uint16_t seq : seqs) {
    const std::vector<uint8_t>* packet = history_.GetPacket(seq);
    if (!packet) continue;
    // Goes straight to the transport and past the history, where a second copy would break the run
    // of numbers.
    if (send_) send_(*packet);
    ++sent;
  }
  return sent;
}

bool RTPSender::SendOutgoingData(bool key_frame, uint32_t rtp_timestamp, int64_t capture_ms, const uint8_t* payload,
                                 size_t length, const RtpFrameInfo& info) {
  (void)capture_ms;
  if (!payload || length == 0) return true;
  video_.SendVideo(key_frame, rtp_timestamp, payload, length, info);
  return true;
}

VideoSendStream::VideoSendStream(int id, RTPSender* rtp, std::function<int64_t()> clock, int64_t offset_ms)
    : id_(id), rtp_(rtp), clock_(std::move(clock)), offset_ms_(offset_ms) {}

bool VideoSendStream::OnEncodedImage(const SendImage& image) {
  int64_t t;
  if (image.kind == kImageAudio || image.kind == kImageVideoFollow) {
    t = last_ms_ + 1;
  } else if (image.capture_ms != 0) {
    // The first timed image sets the shift for good: capture time 1000 at clock 50000 gives 49000,
    // so an image of 1040 gets 50040.
    if (!have_base_) {
      have_base_ = true;
      base_delta_ = clock_() - image.capture_ms;
    }
    t = image.capture_ms + base_delta_;
  } else {
    t = clock_();
  }
  // Stored before the offset is added; otherwise each following image would add it again.
  last_ms_ = t;
  t += offset_ms_;
  const uint32_t rtp_timestamp = static_cast<uint32_t>(static_cast<uint64_t>(t) * 90u);
  return rtp_->SendOutgoingData(image.key_frame, rtp_timestamp, t, image.data, image.length, image.info);
}

}  // namespace qrtc
