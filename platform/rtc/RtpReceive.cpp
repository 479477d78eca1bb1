/*
 * Turns received RTP packets into complete encoded frames. The parsing functions check lengths
 * before reading a field, PacketCipher enciphers or deciphers marked packets in place, and
 * FrameAssembler orders packets by unwrapped sequence number and releases runs that go from a
 * first packet to a marker. After data is lost to a limit or a flush, it withholds frames until a
 * key frame. The assembler and the cipher keep state between calls and have no lock, so each
 * object belongs to one thread at a time.
 */
#include "RtpReceive.h"

#include <openssl/evp.h>

#include <cstring>

#include "RtcLog.h"
#include "RtcTunables.h"

namespace qrtc {

const uint8_t kPayloadCipherIv[16] = {0x51, 0x49, 0x56, 0x2d, 0x70, 0x32, 0x70, 0x2d,
                                      0x72, 0x74, 0x70, 0x2d, 0x69, 0x76, 0x30, 0x31};

// Walks the variable parts in order, checking each against len before reading on. Without CSRCs
// and with a one-word extension, the header is 12 + 4 + 4 = 20 bytes. The output is written only
// once all checks have passed.
bool ParseRtpHeader(const uint8_t* data, size_t len, RtpHeader* out) {
  if (len < 12 || (data[0] >> 6) != 2) return false;
  const size_t cc = data[0] & 0x0F;
  size_t hs = 12 + 4 * cc;
  if (hs > len) return false;
  if (data[0] & 0x10) {
    if (hs + 4 > len) return false;
    const size_t words = (static_cast<size_t>(data[hs + 2]) << 8) | data[hs + 3];
    hs += 4 + 4 * words;
    if (hs > len) return false;
  }
  size_t pad = 0;
  if (data[0] & 0x20) {
    pad = data[len - 1];
    // The padding count includes its own byte, so zero is invalid, and it may not reach back into
    // the header.
    if (pad == 0 || pad > len - hs) return false;
  }
  out->marker = (data[1] & 0x80) != 0;
  out->payload_type = data[1] & 0x7F;
  out->seq = static_cast<uint16_t>((data[2] << 8) | data[3]);
  out->timestamp = (static_cast<uint32_t>(data[4]) << 24) | (static_cast<uint32_t>(data[5]) << 16) |
                   (static_cast<uint32_t>(data[6]) << 8) | data[7];
  out->ssrc = (static_cast<uint32_t>(data[8]) << 24) | (static_cast<uint32_t>(data[9]) << 16) |
              (static_cast<uint32_t>(data[10]) << 8) | data[11];
  out->header_size = hs;
  out->payload_size = len - hs - pad;
  return true;
}

bool IsRtcpPacket(const uint8_t* data, size_t len) {
  // The range 192 to 223 equals a set marker bit with payload types 64 to 95. Media types 96 and
  // 97 with the marker give 224 and 225, so they are not mistaken for RTCP.
  return len >= 4 && (data[0] >> 6) == 2 && data[1] >= 192 && data[1] <= 223;
}

bool GetExtensionProfile(const uint8_t* data, size_t len, uint16_t* profile) {
  if (len < 16 || !(data[0] & 0x10)) return false;
  *profile = static_cast<uint16_t>((data[12] << 8) | data[13]);
  return true;
}

void PacketCipher::CtxFree::operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }

namespace {
// A context keyed once for one direction; null on failure.
EVP_CIPHER_CTX* NewKeyedContext(const uint8_t* key, bool encrypt) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!ctx) return nullptr;
  if (EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key, kPayloadCipherIv, encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx, 0) != 1) {
    EVP_CIPHER_CTX_free(ctx);
    return nullptr;
  }
  return ctx;
}
}  // namespace

// The key is the first 16 bytes of the password. Old contexts go first, so after a failure the
// cipher has no key at all and both directions return false.
bool PacketCipher::SetKey(const std::string& ice_password) {
  enc_.reset();
  dec_.reset();
  if (ice_password.size() < 16) return false;
  const uint8_t* key = reinterpret_cast<const uint8_t*>(ice_password.data());
  enc_.reset(NewKeyedContext(key, true));
  dec_.reset(NewKeyedContext(key, false));
  if (!enc_ || !dec_) {
    enc_.reset();
    dec_.reset();
    return false;
  }
  return true;
}

bool PacketCipher::Encrypt(uint8_t* packet, size_t len) { return Apply(enc_.get(), packet, len); }
bool PacketCipher::Decrypt(uint8_t* packet, size_t len) { return Apply(dec_.get(), packet, len); }

bool PacketCipher::Apply(EVP_CIPHER_CTX* ctx, uint8_t* packet, size_t len) {
  uint16_t profile = 0;
  // 32 bytes are the 16 left in the clear plus one cipher block; anything shorter has nothing to
  // encipher.
  if (!ctx || len < 32 || IsRtcpPacket(packet, len)) return false;
  if (!GetExtensionProfile(packet, len, &profile) || profile != kCipherExtensionProfile) return false;
  // Rounds down to whole blocks. For a packet of 100 bytes, 84 / 16 * 16 = 80, so bytes 16 to 95
  // are enciphered and the last 4 stay as they are.
  const int bytes = static_cast<int>((len - 16) / 16 * 16);
  // Each packet starts again from the fixed IV; the key schedule is kept.
  int out_len = 0;
  if (EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, kPayloadCipherIv, -1) != 1) return false;
  // In place: OpenSSL allows the output to be exactly the input.
  if (EVP_CipherUpdate(ctx, packet + 16, &out_len, packet + 16, bytes) != 1) return false;
  return out_len == bytes;
}

// Extends 16-bit sequence numbers to a growing 64-bit count by taking the shorter way round. With
// the last at 131071 (65535 in 16 bits), number 2 differs by -65533, corrected to 3, and becomes
// 131074.
int64_t FrameAssembler::Unwrap(uint16_t seq) {
  if (!have_last_) {
    have_last_ = true;
    last_unwrapped_ = seq + 65536;  // room for packets slightly before the first
    return last_unwrapped_;
  }
  int diff = static_cast<int>(seq) - static_cast<int>(last_unwrapped_ & 0xFFFF);
  if (diff > 32767) diff -= 65536;
  if (diff < -32768) diff += 65536;
  const int64_t v = last_unwrapped_ + diff;
  // Only moves forward, so a late packet does not pull the reference back.
  if (v > last_unwrapped_) last_unwrapped_ = v;
  return v;
}

void FrameAssembler::DropAll() {
  packets_.clear();
  held_bytes_ = 0;
  // With no expected number, the next frame may start at whichever first packet comes.
  have_next_ = false;
}

void FrameAssembler::Flush() {
  DropAll();
  wait_key_ = true;
}

// Succeeds only for an unbroken run from a first packet to a marker. Packets 10 (first), 11 and 12
// (marker) give end 12; without 11, the walk meets 12 while expecting 11 and fails.
bool FrameAssembler::FindFrame(std::map<int64_t, Packet>::iterator it, int64_t* end) {
  if (it == packets_.end() || !it->second.first) return false;
  const int64_t start = it->first;
  for (int64_t expect = start; it != packets_.end(); ++it, ++expect) {
    if (it->first != expect) return false;                           // hole
    if (it->second.first && it->first != start) return false;        // next frame began, marker lost
    if (it->second.marker) {
      *end = it->first;
      return true;
    }
  }
  return false;
}

void FrameAssembler::Release(int64_t start, int64_t end, std::vector<EncodedImage>* out) {
  auto it = packets_.find(start);
  EncodedImage img;
  img.timestamp = it->second.timestamp;
  img.key_frame = it->second.key;
  img.first_seq = static_cast<uint16_t>(start & 0xFFFF);
  img.last_seq = static_cast<uint16_t>(end & 0xFFFF);
  size_t total = 0;
  // Summed beforehand, so an oversized frame is never copied and a normal one needs a single
  // allocation.
  for (auto p = it; p != packets_.end() && p->first <= end; ++p) total += p->second.payload.size();
  const bool too_big = total > kMaxFrameBytes;
  if (!too_big) img.data.reserve(total);
  while (it != packets_.end() && it->first <= end) {
    if (!too_big) img.data.insert(img.data.end(), it->second.payload.begin(), it->second.payload.end());
    held_bytes_ -= it->second.payload.size();
    it = packets_.erase(it);
  }
  have_next_ = true;
  // Advances even when the frame is then withheld, since its packets are used up either way.
  next_ = end + 1;
  if (too_big) {
    RTC_LOG(kWarning, "frame of %zu bytes dropped, waiting for a key frame", total);
    wait_key_ = true;
    return;
  }
  if (wait_key_ && !img.key_frame) {
    RTC_LOG(kVerbose, "drop_frames_until_keyframe_, release frame");
    return;
  }
  wait_key_ = false;
  out->push_back(std::move(img));
}

bool FrameAssembler::TakeAsRestart(const RtpHeader& h, const uint8_t* payload, size_t len,
                                   std::vector<EncodedImage>* out) {
  // The 16-bit cast handles the wrap: after a probe at 65530, number 4 is 10 ahead.
  const int after = static_cast<uint16_t>(h.seq - probe_header_.seq);
  if (!have_probe_ || after == 0 || after > kMaxMisorderPackets) {
    // Alone it is no more than a stray packet; keep it in case a second one
    // follows closely.
    have_probe_ = true;
    probe_header_ = h;
    probe_payload_.assign(payload, payload + len);
    return false;
  }
  RTC_LOG(kInfo, "sequence numbers restarted at %u (next expected %u)", probe_header_.seq,
          static_cast<unsigned>(next_ & 0xFFFF));
  const RtpHeader first = probe_header_;
  const std::vector<uint8_t> first_payload = std::move(probe_payload_);
  have_probe_ = false;
  // Clearing the expected number and the unwrap reference makes the two inserts below start a new
  // count. The second packet lies ahead of the first, so neither can end up here again.
  DropAll();
  have_last_ = false;
  Insert(first, first_payload.data(), first_payload.size(), out);
  Insert(h, payload, len, out);
  return true;
}

bool FrameAssembler::Insert(const RtpHeader& h, const uint8_t* payload, size_t len, std::vector<EncodedImage>* out) {
  if (len == 0) {
    RTC_LOG(kWarning, "Empty payload.");
    return false;
  }
  const int64_t s = Unwrap(h.seq);
  if (have_next_ && s < next_) {
    // With 1000 expected, 900 is still dropped as late, while 899 is examined as a possible
    // restart.
    if (next_ - s <= kMaxMisorderPackets) return true;  // late or duplicate
    TakeAsRestart(h, payload, len, out);
    return true;
  }
  // A packet that fits the current numbering shows it is still in use, so the remembered stray is
  // forgotten.
  have_probe_ = false;
  if (packets_.count(s)) return true;
  Packet p;
  p.timestamp = h.timestamp;
  p.marker = h.marker;
  p.key = (payload[0] & 0x01) != 0;
  p.first = (payload[0] & 0x02) != 0;
  // The first byte carries the key and first flags. A first packet keeps its whole payload, while
  // later ones lose their two leading bytes. One with nothing beyond these is still stored, empty,
  // so that it leaves no hole.
  if (p.first) {
    p.payload.assign(payload, payload + len);
  } else if (len > 2) {
    p.payload.assign(payload + 2, payload + len);
  }
  held_bytes_ += p.payload.size();
  packets_.emplace(s, std::move(p));

  // Bounds what a peer can make us hold: 4096 packets or 8 MiB, twice the largest frame.
  if (packets_.size() > kMaxFramePackets || held_bytes_ > 2 * kMaxFrameBytes) {
    RTC_LOG(kWarning, "receive buffer over its limit, waiting for a key frame");
    DropAll();
    wait_key_ = true;
    return true;
  }

  for (;;) {
    if (packets_.empty()) break;
    auto first = packets_.begin();
    int64_t end = 0;
    if ((!have_next_ || first->first == next_) && FindFrame(first, &end)) {
      Release(first->first, end, out);
      // The frame behind may have been waiting for this one, so the head is tried again.
      continue;
    }
    // Waiting on a hole (or a frame start that never came): give up on it
    // once a complete frame follows and newer packets show the older data is
    // not just late, or when too much is held.
    bool skipped = false;
    for (auto it = packets_.begin(); it != packets_.end(); ++it) {
      if (it == first && (!have_next_ || first->first == next_)) continue;
      if (!it->second.first) continue;
      int64_t e = 0;
      if (!FindFrame(it, &e)) continue;
      // With 10 missing, a one-packet frame at 11 is held until 12 arrives; then 11 is released
      // and 12 is expected next.
      const bool newer = packets_.rbegin()->first > e;
      if (newer || packets_.size() > kReorderWindowPackets) {
        // Erasing from a std::map leaves iterators to other elements valid, so it can still be
        // used afterwards.
        while (!packets_.empty() && packets_.begin()->first < it->first) {
          held_bytes_ -= packets_.begin()->second.payload.size();
          packets_.erase(packets_.begin());
        }
        Release(it->first, e, out);
        skipped = true;
      }
      break;
    }
    if (!skipped) break;
  }
  return true;
}

int64_t TimestampUnwrapper::Unwrap(uint32_t ts) {
  if (!have_) {
    have_ = true;
    last_ = ts;
    base_ = ts;
    return base_;
  }
  // The signed difference carries the count across the 32-bit wrap and also allows steps back:
  // from 0xFFFFFFF0 to 0x10 adds 32.
  base_ += static_cast<int32_t>(ts - last_);
  last_ = ts;
  return base_;
}

}  // namespace qrtc
