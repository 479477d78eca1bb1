/*
 * Checks the STUN codec against published sample messages, against its own output and against
 * damaged input. A message is first parsed from the raw bytes; the integrity and fingerprint
 * checks then take those same bytes together with the parsed message, so the buffer must still be
 * unchanged at that point. The damaged cases are mostly copies of the valid sample with one thing
 * altered, so that a rejection can be put down to that change.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "StunMessage.h"

using namespace qrtc;

namespace {

// Two digits make one byte, and an odd last digit is ignored. std::stoi throws if a pair does not
// begin with a hex digit.
std::vector<uint8_t> Hex(const std::string& h) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return out;
}

// RFC 5769 2.1: sample request (its SOFTWARE attribute has the type that
// carries command texts here), and 2.2: sample IPv4 response.
const char* kPassword = "VOgYmcXo6WrTqBz/QlBxDz";
const std::string kRequestHex =
    "000100582112a442b7e7a701bc34d686fa87dfae80220010"
    "5354554e207465737420636c69656e74"
    "002400046e0001ff80290008932ff9b151263b36000600096576746a3a68367659202020"
    "000800149aeaa70cbfd8cb56781ef2b5b2d3f249c1b571a280280004e57a3bcf";
const std::string kResponseHex =
    "0101003c2112a442b7e7a701bc34d686fa87dfae8022000b7465737420766563746f7220"
    "002000080001a147e112a643"
    "000800142b91f599fd9e90c38c7489f92af9ba53f06be7d780280004c07d4c96";

}  // namespace

TEST(StunMessage, Rfc5769RequestParsesAndVerifies) {
  std::vector<uint8_t> b = Hex(kRequestHex);
  // The 20 header bytes plus 0x58 = 88 from the length field.
  ASSERT_EQ(b.size(), 108u);
  StunMessage m;
  std::string err;
  ASSERT_TRUE(StunMessage::Parse(b.data(), b.size(), &m, &err)) << err;
  EXPECT_EQ(m.type, kStunBindingRequest);
  std::string text, user;
  ASSERT_TRUE(m.GetString(kAttrDataText, &text));
  EXPECT_EQ(text, "STUN test client");
  // The name is 9 bytes long and followed by 3 padding bytes, spaces in this sample, which must
  // not show up in the value.
  ASSERT_TRUE(m.GetString(kAttrUsername, &user));
  EXPECT_EQ(user, "evtj:h6vY");
  uint32_t prio = 0;
  ASSERT_TRUE(m.GetUInt32(kAttrPriority, &prio));
  EXPECT_EQ(prio, 0x6e0001ffu);
  uint64_t tb = 0;
  ASSERT_TRUE(m.GetUInt64(kAttrIceControlled, &tb));
  EXPECT_EQ(tb, 0x932ff9b151263b36ull);
  EXPECT_TRUE(ValidateIntegrity(b.data(), b.size(), m, kPassword));
  EXPECT_FALSE(ValidateIntegrity(b.data(), b.size(), m, "wrong password"));
  EXPECT_TRUE(ValidateFingerprint(b.data(), b.size(), m));

  // One flipped bit in the covered text breaks both checks.
  b[30] ^= 0x01;
  // Byte 30 lies within the first attribute's text, which starts at 24 behind the header and the
  // attribute's type and length. The structure is intact, so parsing must still succeed and only
  // the checks can notice.
  ASSERT_TRUE(StunMessage::Parse(b.data(), b.size(), &m, &err));
  EXPECT_FALSE(ValidateIntegrity(b.data(), b.size(), m, kPassword));
  EXPECT_FALSE(ValidateFingerprint(b.data(), b.size(), m));
}

TEST(StunMessage, Rfc5769ResponseMappedAddress) {
  std::vector<uint8_t> b = Hex(kResponseHex);
  StunMessage m;
  ASSERT_TRUE(StunMessage::Parse(b.data(), b.size(), &m));
  SocketAddress a;
  // The address is stored XORed with the magic cookie 0x2112A442: port 0xA147 ^ 0x2112 = 0x8055 =
  // 32853, and 0xE112A643 ^ 0x2112A442 = 0xC0000201 = 192.0.2.1.
  ASSERT_TRUE(m.GetMappedAddress(&a));
  EXPECT_EQ(a.ToString(), "192.0.2.1:32853");
  EXPECT_TRUE(ValidateIntegrity(b.data(), b.size(), m, kPassword));
  EXPECT_TRUE(ValidateFingerprint(b.data(), b.size(), m));
}

TEST(StunMessage, SerializeRoundTripWithIntegrityAndFingerprint) {
  StunMessage m;
  m.type = kStunBindingRequest;
  m.NewTransactionId();
  m.AddString(kAttrUsername, "abcd:efgh");
  m.AddUInt64(kAttrIceControlling, 0x0102030405060708ull);
  m.AddFlag(kAttrUseCandidate);
  m.AddUInt32(kAttrPriority, 1234);
  m.AddString(kAttrDataText, "playback:resume");  // 15 bytes + 1 byte padding
  m.AddBytes(0x80AA, "zz", 2);                      // unknown, comprehension-optional
  SocketAddress addr;
  ASSERT_TRUE(SocketAddress::FromText("10.1.2.3", 40000, &addr));
  m.AddXorAddress(addr);
  const std::string key = "0123456789abcdefghijklmn";
  std::vector<uint8_t> b = m.Serialize(&key, true);
  // Attributes are padded to 4 bytes, so the total is a multiple of 4 although the values of 9, 15
  // and 2 bytes are not.
  EXPECT_EQ(b.size() % 4, 0u);

  StunMessage p;
  ASSERT_TRUE(StunMessage::Parse(b.data(), b.size(), &p));
  EXPECT_EQ(0, memcmp(p.txid, m.txid, 12));
  const StunAttr* t = p.Find(kAttrDataText);
  ASSERT_NE(t, nullptr);
  // The length without the padding byte, so the reader gets the text exactly as it was added.
  EXPECT_EQ(t->value.size(), 15u);
  EXPECT_TRUE(p.Has(kAttrUseCandidate));
  SocketAddress back;
  ASSERT_TRUE(p.GetMappedAddress(&back));
  EXPECT_EQ(back, addr);
  EXPECT_TRUE(ValidateIntegrity(b.data(), b.size(), p, key));
  EXPECT_TRUE(ValidateFingerprint(b.data(), b.size(), p));
  // The text sits before MESSAGE-INTEGRITY, so integrity covers it.
  EXPECT_LT(p.integrity_offset, b.size());
  // An offset of 20 would put the integrity attribute directly behind the header, with no
  // attribute in front of it to cover.
  EXPECT_GT(p.integrity_offset, 20u);

  StunMessage e;
  e.type = kStunBindingError;
  e.AddErrorCode(487, "Role Conflict");
  std::vector<uint8_t> eb = e.Serialize(nullptr, false);
  ASSERT_TRUE(StunMessage::Parse(eb.data(), eb.size(), &p));
  EXPECT_EQ(p.GetErrorCode(), 487);
}

TEST(StunMessage, MalformedInputsAreRejected) {
  const std::vector<uint8_t> good = Hex(kRequestHex);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}});
  cases.push_back({"header only half", std::vector<uint8_t>(good.begin(), good.begin() + 10)});
  // The length field is left as it was, so it claims 4 bytes more than the buffer holds.
  cases.push_back({"truncated body", std::vector<uint8_t>(good.begin(), good.end() - 4)});
  {
    std::vector<uint8_t> b = good;
    // Four bytes keep the size a multiple of 4, so only the mismatch with the length field can
    // cause the rejection.
    b.push_back(0); b.push_back(0); b.push_back(0); b.push_back(0);
    cases.push_back({"trailing bytes beyond length", b});
  }
  {
    std::vector<uint8_t> b = good;
    b[4] = 0;  // cookie
    cases.push_back({"bad cookie", b});
  }
  {
    std::vector<uint8_t> b = good;
    b[0] |= 0x80;
    cases.push_back({"first bits not zero", b});
  }
  {
    std::vector<uint8_t> b = good;
    // This is the high byte of the length, so 0x0010 becomes 0xFF10, 65296 bytes in a message of
    // 108.
    b[22] = 0xFF;  // first attribute length far beyond the message
    cases.push_back({"attribute overruns", b});
  }
  {
    std::vector<uint8_t> b = good;
    // 0x57 is 87, one less than the true 88.
    b[3] = 0x57;  // length not a multiple of 4
    cases.push_back({"odd length", b});
  }
  for (const Case& c : cases) {
    StunMessage m;
    EXPECT_FALSE(StunMessage::Parse(c.bytes.data(), c.bytes.size(), &m)) << c.name;
  }
  // Oversized but well-formed: parses, bounded by the datagram only.
  StunMessage big;
  big.type = kStunBindingRequest;
  // The value needs no padding; with its 4-byte head and the 8-byte fingerprint the body is 60012
  // bytes, which still fits the 16-bit length field.
  big.AddBytes(kAttrDataText, std::string(60000, 'x').data(), 60000);
  std::vector<uint8_t> bb = big.Serialize(nullptr, true);
  StunMessage p;
  ASSERT_TRUE(StunMessage::Parse(bb.data(), bb.size(), &p));
  EXPECT_TRUE(ValidateFingerprint(bb.data(), bb.size(), p));
}
