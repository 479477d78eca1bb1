// RTP receive side: header parsing, the payload cipher of marked packets and
// reassembly of frames from the media payload format (2-byte media header).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

namespace qrtc {

// Header-extension profile that marks a packet whose payload is enciphered.
constexpr uint16_t kCipherExtensionProfile = 0xBBBB;
// The initialisation vector of the payload cipher: one fixed value shared
// with the cameras; the key is the sender's ICE password, so this only has
// to be the same on both sides.
extern const uint8_t kPayloadCipherIv[16];

struct RtpHeader {
  bool marker = false;
  uint8_t payload_type = 0;
  uint16_t seq = 0;
  uint32_t timestamp = 0;
  uint32_t ssrc = 0;
  size_t header_size = 0;   // fixed header + CSRCs + extension
  size_t payload_size = 0;  // without padding
};

bool ParseRtpHeader(const uint8_t* data, size_t len, RtpHeader* out);
// RTCP under rtcp-mux: packet types 192-223.
bool IsRtcpPacket(const uint8_t* data, size_t len);
// True with the profile when the X bit is set and the packet holds the
// fixed header and the extension header (16 bytes).
bool GetExtensionProfile(const uint8_t* data, size_t len, uint16_t* profile);

// AES-128-CBC over the whole 16-byte blocks that follow byte 16 of a marked
// packet; no padding.
class PacketCipher {
 public:
  // Takes the first 16 bytes of the ICE password; false (key left unset)
  // when the password is shorter.
  bool SetKey(const std::string& ice_password);
  bool HasKey() const { return dec_ != nullptr; }
  // Marked RTP packets only (profile 0xBBBB, at least 32 bytes); true when
  // bytes were changed.
  bool Encrypt(uint8_t* packet, size_t len);
  bool Decrypt(uint8_t* packet, size_t len);

 private:
  struct CtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const;
  };
  static bool Apply(EVP_CIPHER_CTX* ctx, uint8_t* packet, size_t len);
  // Keyed when the key is set, so a packet costs no key schedule.
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> enc_;
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> dec_;
};

struct EncodedImage {
  uint32_t timestamp = 0;  // RTP, 90 kHz
  bool key_frame = false;
  uint16_t first_seq = 0;
  uint16_t last_seq = 0;
  std::vector<uint8_t> data;  // media header + frame bytes
};

// Collects packets per sequence number and releases complete frames (first
// packet bit to marker, no hole) in sequence order.
class FrameAssembler {
 public:
  // Returns false for a refused packet (empty payload).
  bool Insert(const RtpHeader& h, const uint8_t* payload, size_t len, std::vector<EncodedImage>* out);
  // Drops what is half received and releases nothing but key frames until
  // the next one.
  void Flush();
  size_t held_packets() const { return packets_.size(); }

 private:
  struct Packet {
    uint32_t timestamp;
    bool marker;
    bool first;
    bool key;
    std::vector<uint8_t> payload;
  };
  int64_t Unwrap(uint16_t seq);
  // Handles a packet far behind the released frames; true when it (with the
  // one before it) restarted the numbering and has been taken.
  bool TakeAsRestart(const RtpHeader& h, const uint8_t* payload, size_t len, std::vector<EncodedImage>* out);
  bool FindFrame(std::map<int64_t, Packet>::iterator start, int64_t* end);
  void Release(int64_t start, int64_t end, std::vector<EncodedImage>* out);
  void DropAll();

  std::map<int64_t, Packet> packets_;
  size_t held_bytes_ = 0;
  bool have_last_ = false;
  int64_t last_unwrapped_ = 0;
  bool have_next_ = false;
  int64_t next_ = 0;  // first sequence number of the next frame to release
  bool wait_key_ = false;
  // The last packet found far behind, kept until the next one shows whether
  // the sender restarted.
  bool have_probe_ = false;
  RtpHeader probe_header_;
  std::vector<uint8_t> probe_payload_;
};

// Continues a 32-bit RTP time stamp across its wrap; identical to the raw
// value until the first wrap.
class TimestampUnwrapper {
 public:
  int64_t Unwrap(uint32_t ts);

 private:
  bool have_ = false;
  uint32_t last_ = 0;
  int64_t base_ = 0;
};

}  // namespace qrtc
