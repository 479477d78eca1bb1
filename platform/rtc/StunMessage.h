// STUN messages (binding requests, responses and errors) as ICE uses them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "SocketAddress.h"

namespace qrtc {

constexpr uint32_t kStunMagicCookie = 0x2112A442;
constexpr size_t kStunHeaderSize = 20;

enum StunType : uint16_t {
  kStunBindingRequest = 0x0001,
  kStunBindingIndication = 0x0011,
  kStunBindingSuccess = 0x0101,
  kStunBindingError = 0x0111,
};

enum StunAttrType : uint16_t {
  kAttrMappedAddress = 0x0001,
  kAttrUsername = 0x0006,
  kAttrMessageIntegrity = 0x0008,
  kAttrErrorCode = 0x0009,
  kAttrXorMappedAddress = 0x0020,
  kAttrPriority = 0x0024,
  kAttrUseCandidate = 0x0025,
  kAttrDataText = 0x8022,  // command text carried inside connectivity checks
  kAttrFingerprint = 0x8028,
  kAttrIceControlled = 0x8029,
  kAttrIceControlling = 0x802A,
};

struct StunAttr {
  uint16_t type = 0;
  std::vector<uint8_t> value;
};

class StunMessage {
 public:
  uint16_t type = 0;
  uint8_t txid[12] = {};
  std::vector<StunAttr> attrs;

  // Parsed messages: where MESSAGE-INTEGRITY / FINGERPRINT sit in the raw
  // bytes (0 = absent), for the checks below.
  size_t integrity_offset = 0;
  size_t fingerprint_offset = 0;

  void NewTransactionId();
  void AddBytes(uint16_t attr, const void* data, size_t len);
  void AddString(uint16_t attr, const std::string& s) { AddBytes(attr, s.data(), s.size()); }
  void AddUInt32(uint16_t attr, uint32_t v);
  void AddUInt64(uint16_t attr, uint64_t v);
  void AddFlag(uint16_t attr) { AddBytes(attr, nullptr, 0); }
  void AddXorAddress(const SocketAddress& addr);
  void AddErrorCode(int code, const std::string& reason);

  const StunAttr* Find(uint16_t attr) const;
  bool Has(uint16_t attr) const { return Find(attr) != nullptr; }
  bool GetString(uint16_t attr, std::string* out) const;
  bool GetUInt32(uint16_t attr, uint32_t* out) const;
  bool GetUInt64(uint16_t attr, uint64_t* out) const;
  // XOR-MAPPED-ADDRESS, else MAPPED-ADDRESS.
  bool GetMappedAddress(SocketAddress* out) const;
  int GetErrorCode() const;  // 0 when absent or malformed

  // Appends MESSAGE-INTEGRITY when key is non-null and FINGERPRINT when asked.
  std::vector<uint8_t> Serialize(const std::string* integrity_key, bool fingerprint) const;

  // Whole datagram; false (with a reason) for anything that is not a
  // well-formed STUN message.
  static bool Parse(const uint8_t* data, size_t len, StunMessage* out, std::string* error = nullptr);
};

// First byte 0-3, room for a header and the magic cookie.
bool LooksLikeStun(const uint8_t* data, size_t len);
// Checks against the raw bytes that msg was parsed from.
bool ValidateIntegrity(const uint8_t* data, size_t len, const StunMessage& msg, const std::string& key);
bool ValidateFingerprint(const uint8_t* data, size_t len, const StunMessage& msg);

uint32_t Crc32(const uint8_t* data, size_t len);
// HMAC-SHA1 (20 bytes).
std::vector<uint8_t> HmacSha1(const std::string& key, const uint8_t* data, size_t len);
std::string ToHex(const std::vector<uint8_t>& bytes);
std::string RandomString(size_t len);  // ICE characters [A-Za-z0-9+/]
uint64_t RandomU64();

}  // namespace qrtc
