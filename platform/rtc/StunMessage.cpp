/*
 * Builds, reads and checks STUN messages, with the checksum, HMAC and random helpers they need. A
 * sender sets the type and transaction ID, adds attributes, then calls Serialize, which appends
 * the integrity and fingerprint attributes last because each covers the bytes before it. A
 * receiver calls Parse, which records where those two attributes sit, and then passes the same raw
 * bytes to the Validate functions. Parse checks structure only: it verifies neither the HMAC nor
 * the CRC.
 */
#include "StunMessage.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cstring>

namespace qrtc {
namespace {

void Put16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
  Put16(b, static_cast<uint16_t>(v >> 16));
  Put16(b, static_cast<uint16_t>(v));
}
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t Get32(const uint8_t* p) {
  // The casts come before the shifts because a uint8_t promotes to signed int, where a high byte
  // shifted by 24 would not fit.
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
// The length field is bytes 2 and 3 of the header and counts what follows the 20-byte header, so
// callers subtract kStunHeaderSize.
void SetLength(std::vector<uint8_t>& b, size_t body) {
  b[2] = static_cast<uint8_t>(body >> 8);
  b[3] = static_cast<uint8_t>(body);
}

}  // namespace

void StunMessage::NewTransactionId() {
  if (RAND_bytes(txid, sizeof txid) != 1) {
    uint64_t a = RandomU64();
    memcpy(txid, &a, 8);
  }
}

void StunMessage::AddBytes(uint16_t attr, const void* data, size_t len) {
  StunAttr a;
  a.type = attr;
  // A flag attribute arrives as nullptr with length 0 and keeps an empty value, without arithmetic
  // on the null pointer.
  if (len) a.value.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + len);
  attrs.push_back(std::move(a));
}

void StunMessage::AddUInt32(uint16_t attr, uint32_t v) {
  std::vector<uint8_t> b;
  Put32(b, v);
  AddBytes(attr, b.data(), b.size());
}

void StunMessage::AddUInt64(uint16_t attr, uint64_t v) {
  std::vector<uint8_t> b;
  Put32(b, static_cast<uint32_t>(v >> 32));
  Put32(b, static_cast<uint32_t>(v));
  AddBytes(attr, b.data(), b.size());
}

// The port is XORed with the cookie's top 16 bits: 3478 (0x0D96) ^ 0x2112 goes out as 0x2C84. An
// IPv6 mask runs on into the transaction ID, so txid must be final before this call.
void StunMessage::AddXorAddress(const SocketAddress& addr) {
  std::vector<uint8_t> b;
  b.push_back(0);
  b.push_back(addr.IsIPv6() ? 2 : 1);
  Put16(b, static_cast<uint16_t>(addr.port ^ (kStunMagicCookie >> 16)));
  uint8_t mask[16] = {0x21, 0x12, 0xA4, 0x42};
  memcpy(mask + 4, txid, 12);
  const size_t n = addr.IsIPv6() ? 16 : 4;
  for (size_t i = 0; i < n; ++i) b.push_back(addr.ip[i] ^ mask[i]);
  AddBytes(kAttrXorMappedAddress, b.data(), b.size());
}

void StunMessage::AddErrorCode(int code, const std::string& reason) {
  // The code travels as a hundreds digit and a remainder: 487 becomes 4 and 87, which GetErrorCode
  // joins again as 4 * 100 + 87.
  std::vector<uint8_t> b = {0, 0, static_cast<uint8_t>((code / 100) & 7), static_cast<uint8_t>(code % 100)};
  b.insert(b.end(), reason.begin(), reason.end());
  AddBytes(kAttrErrorCode, b.data(), b.size());
}

// Returns the first match when a type repeats. The pointer aims into attrs, so adding an attribute
// may invalidate it.
const StunAttr* StunMessage::Find(uint16_t attr) const {
  for (const auto& a : attrs) {
    if (a.type == attr) return &a;
  }
  return nullptr;
}

bool StunMessage::GetString(uint16_t attr, std::string* out) const {
  const StunAttr* a = Find(attr);
  if (!a) return false;
  out->assign(a->value.begin(), a->value.end());
  return true;
}

bool StunMessage::GetUInt32(uint16_t attr, uint32_t* out) const {
  const StunAttr* a = Find(attr);
  // A value of another size counts as absent, which keeps Get32 within the vector's bytes.
  if (!a || a->value.size() != 4) return false;
  *out = Get32(a->value.data());
  return true;
}

bool StunMessage::GetUInt64(uint16_t attr, uint64_t* out) const {
  const StunAttr* a = Find(attr);
  if (!a || a->value.size() != 8) return false;
  *out = (static_cast<uint64_t>(Get32(a->value.data())) << 32) | Get32(a->value.data() + 4);
  return true;
}

bool StunMessage::GetMappedAddress(SocketAddress* out) const {
  bool xored = true;
  const StunAttr* a = Find(kAttrXorMappedAddress);
  if (!a) {
    a = Find(kAttrMappedAddress);
    xored = false;
  }
  if (!a || a->value.size() < 4) return false;
  const uint8_t* v = a->value.data();
  const int fam = v[1];
  const size_t n = fam == 1 ? 4 : fam == 2 ? 16 : 0;
  // The size must fit the family exactly: 8 bytes for IPv4, 20 for IPv6. This also bounds the copy
  // loop below.
  if (n == 0 || a->value.size() != 4 + n) return false;
  uint8_t mask[16] = {0x21, 0x12, 0xA4, 0x42};
  memcpy(mask + 4, txid, 12);
  SocketAddress r;
  r.family = fam == 1 ? AF_INET : AF_INET6;
  r.port = Get16(v + 2);
  if (xored) r.port ^= static_cast<uint16_t>(kStunMagicCookie >> 16);
  for (size_t i = 0; i < n; ++i) r.ip[i] = static_cast<uint8_t>(v[4 + i] ^ (xored ? mask[i] : 0));
  *out = r;
  return true;
}

int StunMessage::GetErrorCode() const {
  const StunAttr* a = Find(kAttrErrorCode);
  if (!a || a->value.size() < 4) return 0;
  return (a->value[2] & 7) * 100 + a->value[3];
}

std::vector<uint8_t> StunMessage::Serialize(const std::string* integrity_key, bool fingerprint) const {
  std::vector<uint8_t> b;
  Put16(b, type);
  Put16(b, 0);
  Put32(b, kStunMagicCookie);
  b.insert(b.end(), txid, txid + 12);
  for (const auto& a : attrs) {
    Put16(b, a.type);
    // The length field holds the unpadded size: a 5-byte value writes 5 and is then followed by
    // three zero bytes. The header is 20 bytes, so aligning the whole buffer aligns each
    // attribute.
    Put16(b, static_cast<uint16_t>(a.value.size()));
    b.insert(b.end(), a.value.begin(), a.value.end());
    while (b.size() % 4) b.push_back(0);
  }
  if (integrity_key) {
    // The HMAC covers a header whose length already counts the integrity attribute (4 header bytes
    // and a 20-byte digest) though it is not yet appended. Setting the length after hashing would
    // give a digest that ValidateIntegrity rejects.
    SetLength(b, b.size() - kStunHeaderSize + 24);
    std::vector<uint8_t> mac = HmacSha1(*integrity_key, b.data(), b.size());
    Put16(b, kAttrMessageIntegrity);
    Put16(b, 20);
    b.insert(b.end(), mac.begin(), mac.end());
  }
  if (fingerprint) {
    // Likewise, the CRC is taken with the length already counting the 8 fingerprint bytes, and it
    // covers the integrity attribute when there is one.
    SetLength(b, b.size() - kStunHeaderSize + 8);
    const uint32_t crc = Crc32(b.data(), b.size()) ^ 0x5354554E;
    Put16(b, kAttrFingerprint);
    Put16(b, 4);
    Put32(b, crc);
  }
  SetLength(b, b.size() - kStunHeaderSize);
  return b;
}

bool LooksLikeStun(const uint8_t* data, size_t len) {
  // The size test comes first, so short input is rejected before any byte is read.
  return len >= kStunHeaderSize && (data[0] & 0xC0) == 0 && Get32(data + 4) == kStunMagicCookie;
}

// Fills a local message and moves it to *out only at the end, so *out is unchanged on failure.
bool StunMessage::Parse(const uint8_t* data, size_t len, StunMessage* out, std::string* error) {
  auto fail = [error](const char* why) {
    if (error) *error = why;
    return false;
  };
  if (!LooksLikeStun(data, len)) return fail("not a STUN header");
  const size_t body = Get16(data + 2);
  if (body % 4 != 0) return fail("length not a multiple of 4");
  if (kStunHeaderSize + body != len) return fail("length does not match the datagram");
  StunMessage m;
  m.type = Get16(data);
  memcpy(m.txid, data + 8, 12);
  size_t off = kStunHeaderSize;
  while (off < len) {
    if (len - off < 4) return fail("truncated attribute header");
    const uint16_t t = Get16(data + off);
    const size_t alen = Get16(data + off + 2);
    // Rounds up to a multiple of 4: a length of 5 occupies 8 bytes. The value stored below still
    // has 5.
    const size_t padded = (alen + 3) & ~size_t(3);
    // The subtraction cannot wrap, since at least 4 bytes were found to remain.
    if (padded > len - off - 4) return fail("attribute overruns the message");
    // Offset 0 can mean "absent" because attributes start at byte 20 or later.
    if (m.fingerprint_offset) return fail("attribute after FINGERPRINT");
    if (t == kAttrMessageIntegrity) {
      if (alen != 20) return fail("bad MESSAGE-INTEGRITY size");
      if (!m.integrity_offset) m.integrity_offset = off;
    } else if (t == kAttrFingerprint) {
      if (alen != 4) return fail("bad FINGERPRINT size");
      m.fingerprint_offset = off;
    }
    // Only FINGERPRINT may follow MESSAGE-INTEGRITY; anything else there is ignored.
    if (!m.integrity_offset || t == kAttrMessageIntegrity || t == kAttrFingerprint) {
      StunAttr a;
      a.type = t;
      a.value.assign(data + off + 4, data + off + 4 + alen);
      m.attrs.push_back(std::move(a));
    }
    off += 4 + padded;
  }
  *out = std::move(m);
  return true;
}

// Repeats the sender's hash over the bytes before the attribute, with the length rewritten to end
// just after it, so a later FINGERPRINT does not matter. With the attribute at offset 60, the
// length becomes 40 + 24 = 64. A message without the attribute has offset 0 and fails.
bool ValidateIntegrity(const uint8_t* data, size_t len, const StunMessage& msg, const std::string& key) {
  const size_t off = msg.integrity_offset;
  if (off < kStunHeaderSize || off + 24 > len) return false;
  std::vector<uint8_t> copy(data, data + off);
  SetLength(copy, off - kStunHeaderSize + 24);
  std::vector<uint8_t> mac = HmacSha1(key, copy.data(), copy.size());
  // The size test rejects the empty result of a failed HMAC before 20 bytes are compared, and
  // CRYPTO_memcmp takes the same time wherever the bytes differ.
  return mac.size() == 20 && CRYPTO_memcmp(mac.data(), data + off + 4, 20) == 0;
}

bool ValidateFingerprint(const uint8_t* data, size_t len, const StunMessage& msg) {
  const size_t off = msg.fingerprint_offset;
  // The fingerprint must be the datagram's last 8 bytes.
  if (off < kStunHeaderSize || off + 8 != len) return false;
  std::vector<uint8_t> copy(data, data + off);
  SetLength(copy, off - kStunHeaderSize + 8);
  return (Crc32(copy.data(), copy.size()) ^ 0x5354554E) == Get32(data + off + 4);
}

uint32_t Crc32(const uint8_t* data, size_t len) {
  static uint32_t table[256];
  // A function-local static is initialised once even when threads race, so the table is complete
  // before anyone reads it.
  static const bool init = [] {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[i] = c;
    }
    return true;
  }();
  (void)init;
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < len; ++i) c = table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

std::vector<uint8_t> HmacSha1(const std::string& key, const uint8_t* data, size_t len) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int out_len = 0;
  if (!HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), data, len, out, &out_len)) return {};
  return std::vector<uint8_t>(out, out + out_len);
}

std::string ToHex(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (uint8_t b : bytes) {
    s.push_back(kDigits[b >> 4]);
    s.push_back(kDigits[b & 15]);
  }
  return s;
}

std::string RandomString(size_t len) {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<uint8_t> r(len);
  if (len && RAND_bytes(r.data(), static_cast<int>(len)) != 1) return {};
  std::string s;
  // The alphabet has 64 characters, so the low 6 bits of a random byte pick each one with equal
  // chance.
  for (uint8_t b : r) s.push_back(kChars[b & 63]);
  return s;
}

uint64_t RandomU64() {
  uint64_t v = 0;
  RAND_bytes(reinterpret_cast<unsigned char*>(&v), sizeof v);
  return v;
}

}  // namespace qrtc
