// RTP send side, the mirror of RtpReceive: encoded images in, RTP packets of
// the media payload format (2-byte media header) out, the first packets of a
// key frame marked for the payload cipher when the frame asks for it. A
// camera sends this way; the client's own local track never has an image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

namespace qrtc {

// What an image to send says about itself beyond its bytes.
struct RtpFrameInfo {
  bool audio = false;
  // Codec index of the media header: video 1 for H.265, anything else H.264
  // (written as 0); audio the sender's own numbering, as it is.
  int codec = 0;
  int sample_rate = 0;      // audio, Hz
  int bits_per_sample = 0;  // audio
  int channels = 0;         // audio
  // Mark (for the payload cipher) the first ten packets of a key frame.
  bool mark_key_packets = false;
};

// Kinds of an image handed to a peer connection to send. Only the video
// kinds (0, 2 and 3) are sent; an audio image is dropped.
enum ImageKind : int {
  kImageVideo = 0,        // a picture with its own capture time (0: none)
  kImageAudio = 1,        // audio: not sent
  kImageVideoTimed = 2,   // a picture with its own capture time (0: none)
  kImageVideoFollow = 3,  // a picture right after the previous one: its time + 1 ms
};

struct SendImage {
  int kind = kImageVideo;
  bool key_frame = false;
  int64_t capture_ms = 0;  // the sender's clock; 0 = none
  const uint8_t* data = nullptr;
  size_t length = 0;
  RtpFrameInfo info;
};

// Audio-frame prefix of the device side: 00 00 01 FA, 0E 02, then n as a
// 16-bit little-endian value. Writes 8 bytes and returns 8.
int makeAudioFrame(uint8_t* buffer, uint16_t n);

// Index of a sample rate in the ISO/IEC 14496-3 sampling-frequency table
// (96000 Hz = 0 ... 7350 Hz = 12); 15 for a rate the table lacks.
int SampleRateIndex(int hz);

// Splits one frame into packet payloads of equal size, each behind the
// 2-byte media header.
class RtpPacketizerGeneric {
 public:
  // max_payload: bytes of RTP payload a packet may carry, header included.
  explicit RtpPacketizerGeneric(size_t max_payload);
  void SetPayloadData(const uint8_t* payload, size_t length, bool key_frame, const RtpFrameInfo& info);
  // The next packet's payload; *last on the frame's last packet (which
  // carries the marker). False when the frame is used up.
  bool NextPacket(std::vector<uint8_t>* payload, bool* last);
  size_t packet_count() const { return packets_; }
  size_t packet_size() const { return packet_size_; }

 private:
  size_t max_frame_bytes_;  // per packet, after the media header
  const uint8_t* data_ = nullptr;
  size_t length_ = 0;
  size_t offset_ = 0;
  size_t packets_ = 0;
  size_t packet_size_ = 0;
  uint8_t header_[2] = {0, 0};
};

// One RTP packet being built: the fixed 12-byte header, optionally the
// 4-byte extension header that marks the payload as enciphered, the payload.
class RtpPacketToSend {
 public:
  RtpPacketToSend(bool marker, uint8_t payload_type, uint16_t seq, uint32_t timestamp, uint32_t ssrc);
  // On: X bit set, profile 0xBBBB with length 0 behind the fixed header (16
  // bytes of header); off: back to the 12-byte header. Before SetPayload.
  void SetSRTPExtension(bool on);
  void SetPayload(const std::vector<uint8_t>& payload);
  const std::vector<uint8_t>& data() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// Where finished packets go (the transport).
using RtpPacketSender = std::function<void(std::vector<uint8_t> packet)>;

class RTPSenderVideo {
 public:
  RTPSenderVideo(uint32_t ssrc, uint8_t payload_type, size_t max_payload, RtpPacketSender send);
  // Packetises and sends one frame; the first ten packets of a key frame
  // whose information asks for it are marked. Returns the packet count.
  size_t SendVideo(bool key_frame, uint32_t rtp_timestamp, const uint8_t* payload, size_t length,
                   const RtpFrameInfo& info);

 private:
  uint32_t ssrc_;
  uint8_t payload_type_;
  size_t max_payload_;
  RtpPacketSender send_;
  uint16_t seq_;
};

// The sender's store of sent packets, kept so that a packet the receiver
// reports lost can be sent again as it was. Off, and empty, until switched
// on; a packet is kept as the RTP sender built it, before the payload cipher
// (which gives a packet the same bytes every time it is sent).
class RtpPacketHistory {
 public:
  // On: from now the last `count` packets put are kept (what was kept before
  // is dropped, as the store starts anew); off: none are, and what was kept
  // is dropped.
  void SetStorePacketsStatus(bool enable, uint16_t count);
  bool StorePackets() const { return enabled_; }
  // Keeps the packet (its sequence number read from its header) when the
  // store is on, dropping the oldest beyond the count.
  void PutRtpPacket(const std::vector<uint8_t>& packet);
  // The kept packet with this sequence number; null when there is none.
  const std::vector<uint8_t>* GetPacket(uint16_t seq) const;
  size_t size() const { return packets_.size(); }

 private:
  bool enabled_ = false;
  size_t capacity_ = 0;
  std::deque<std::vector<uint8_t>> packets_;  // oldest first
};

// The sequence numbers that the generic NACKs (RTCP transport feedback,
// FMT 1) of a compound RTCP packet ask for about the media source
// media_ssrc, each once, in the order asked. Parsing stops at the first
// malformed packet; what came before it still counts.
std::vector<uint16_t> ParseRtcpNacks(const uint8_t* data, size_t len, uint32_t media_ssrc);

class RTPSender {
 public:
  RTPSender(uint32_t ssrc, uint8_t payload_type, size_t max_payload, RtpPacketSender send);
  RTPSender(const RTPSender&) = delete;
  RTPSender& operator=(const RTPSender&) = delete;
  uint32_t ssrc() const { return ssrc_; }
  // Every non-empty frame goes out as video of the generic type with its
  // information; an empty frame is accepted and nothing is sent. True.
  bool SendOutgoingData(bool key_frame, uint32_t rtp_timestamp, int64_t capture_ms, const uint8_t* payload,
                        size_t length, const RtpFrameInfo& info);
  // Switches the store of sent packets (see RtpPacketHistory).
  void SetStorePacketsStatus(bool enable, uint16_t count) { history_.SetStorePacketsStatus(enable, count); }
  bool StorePackets() const { return history_.StorePackets(); }
  size_t stored_packets() const { return history_.size(); }
  // Sends again, unchanged, each kept packet whose sequence number is in
  // seqs (in that order); the others are gone and are skipped. Returns the
  // number sent.
  size_t OnReceivedNack(const std::vector<uint16_t>& seqs);

 private:
  uint32_t ssrc_;
  RtpPacketSender send_;
  RtpPacketHistory history_;
  RTPSenderVideo video_;
};

// A send stream with the encoder's last step: each image gets its capture
// time and RTP time stamp, then goes to the RTP module as it is.
class VideoSendStream {
 public:
  // clock: the stack's monotonic clock (ms); offset_ms: the stream's offset.
  VideoSendStream(int id, RTPSender* rtp, std::function<int64_t()> clock, int64_t offset_ms = 0);
  int id() const { return id_; }
  // Capture time: for kinds other than 1 and 3 the image's own time, moved so
  // that the first such time seen maps to the clock at that moment (the
  // clock when the image has none); for kinds 1 and 3 the previous time
  // + 1 ms; then the stream's offset is added. The RTP time stamp is 90 times
  // that value (modulo 2^32).
  bool OnEncodedImage(const SendImage& image);
  int64_t last_capture_ms() const { return last_ms_; }

 private:
  int id_;
  RTPSender* rtp_;
  std::function<int64_t()> clock_;
  int64_t offset_ms_;
  bool have_base_ = false;
  int64_t base_delta_ = 0;  // clock at the first timed image - its capture time
  int64_t last_ms_ = 0;
};

}  // namespace qrtc
