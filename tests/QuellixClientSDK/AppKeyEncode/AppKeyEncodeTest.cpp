/*
 * Checks the app key encoder and decoder against the openssl command and against each other. An
 * encoding is "001" followed by the lower-case hex of an AES-128-CBC ciphertext. The fixture sets
 * the key and IV before each test, and its two wrappers turn a refusal into the text "<fail>", so
 * success and failure are both compared as strings. openssl also supplies badly padded blocks,
 * which a correct encoder never produces.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "TestEnv.h"
#include "common/AppKeyEncode/AppKeyDecode.h"
#include "common/AppKeyEncode/AppKeyEncode.h"
#include "common/SdkSettings.h"

namespace {

const char kKey[] = "k3y-for-t3sts-16";  // 16 characters
const char kIv[] = "iv-0123";             // shorter: padded with zero bytes

// The loop takes unsigned char because a negative char would index outside the digit table. 'k',
// 0x6b, gives "6b".
std::string hex(const std::string& s) {
  static const char d[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out.push_back(d[c >> 4]);
    out.push_back(d[c & 15]);
  }
  return out;
}

// "001" + the hex of openssl's AES-128-CBC encryption of data under the test
// key and IV (with PKCS#7 padding unless nopad); "" when openssl fails.
std::string opensslEncoded(const std::string& data, bool nopad) {
  qivtest::TempDir dir;
  qivtest::writeFile(dir.file("in"), data);
  // The 7 characters of the IV give 14 digits, and 18 zeros fill them up to the 32 that stand for
  // 16 bytes.
  const std::string iv_hex = hex(kIv) + std::string(32 - 2 * std::strlen(kIv), '0');
  std::string out;
  // A shell pipeline normally reports the status of its last command, here tr, so a failing
  // openssl shows only as empty output. That is why the output is tested as well as the status.
  if (qivtest::runCommand(std::string("openssl enc -aes-128-cbc") + (nopad ? " -nopad" : "") + " -K " + hex(kKey) +
                              " -iv " + iv_hex + " -in '" + dir.file("in") + "' | od -An -v -tx1 | tr -d ' \\n'",
                          &out) != 0 ||
      out.empty())
    return "";
  return "001" + out;
}

class AppKeyTest : public ::testing::Test {
 protected:
  // Both settings are written again before each test, so a key that one test replaces does not
  // reach the next.
  void SetUp() override {
    Quex_SetSetting("encode.key", kKey);
    Quex_SetSetting("encode.iv", kIv);
  }
  static std::string encode(const std::string& plain, int size = 1024) {
    // The buffer is filled with 'Z' so that a missing terminator shows up as trailing text. A size
    // of 0 or less still gets one byte of storage, while the size itself is passed on unchanged.
    std::vector<char> out(static_cast<size_t>(size > 0 ? size : 1), 'Z');
    if (!Quex_Encode_String(plain.c_str(), out.data(), size)) return "<fail>";
    return out.data();
  }
  static std::string decode(const std::string& enc, int size = 1024) {
    std::vector<char> out(static_cast<size_t>(size > 0 ? size : 1), 'Z');
    if (!AppKeyDecode().DecodeString(enc.c_str(), out.data(), size)) return "<fail>";
    return out.data();
  }
};

TEST_F(AppKeyTest, MatchesOpensslAes128Cbc) {
  // Lengths 0, 16 and 32 are all whole blocks, where PKCS#7 adds a full block of padding.
  for (const std::string& plain : {std::string(), std::string("0123456789abcdef"),
                                  std::string("a1f0c3e5b7d9f1e3c5a7b9d1f3e5c7a9")}) {
    const std::string expected = opensslEncoded(plain, false);
    ASSERT_NE(expected, "");
    EXPECT_EQ(encode(plain), expected) << plain;
  }
}

// For n characters the length is 3 + 32 * (n / 16 + 1) with whole division: 35 for 0, 67 for 16,
// 99 for 32 and 547 for 256. The buffer needs one byte more for the terminator.
TEST_F(AppKeyTest, OutputSizesFollowThePadding) {
  EXPECT_EQ(encode("").size(), 3u + 32u);
  EXPECT_EQ(encode(std::string(16, 'a')).size(), 67u);          // a whole block of padding
  EXPECT_EQ(encode(std::string(32, 'a')).size(), 99u);
  EXPECT_EQ(encode(std::string(15, 'a'), 3 + 32 + 1).size(), 35u);  // exact buffer
  EXPECT_EQ(encode(std::string(15, 'a'), 3 + 32), "<fail>");
  // 257 characters are refused although the 1024-byte buffer would hold the result, so the input
  // has a limit of its own at 256.
  EXPECT_EQ(encode(std::string(257, 'a')), "<fail>");
  EXPECT_EQ(encode(std::string(256, 'a')).size(), 3u + 2u * 272u);
  char out[8] = "keep";
  EXPECT_FALSE(Quex_Encode_String("too long for eight", out, sizeof out));
  EXPECT_STREQ(out, "keep");  // nothing written on failure
}

TEST_F(AppKeyTest, RoundTripForEveryLength) {
  for (int n = 0; n <= 256; ++n) {
    std::string plain;
    // Keeps to the printable codes 32 to 126; a zero byte would end the C string early. Adding n
    // makes the text differ from one length to the next.
    for (int i = 0; i < n; ++i) plain.push_back(static_cast<char>(' ' + (i * 7 + n) % 95));
    const std::string enc = encode(plain);
    ASSERT_NE(enc, "<fail>") << n;
    ASSERT_EQ(decode(enc), plain) << n;
  }
}

TEST_F(AppKeyTest, DecoderChecksFormatPaddingAndRoom) {
  const std::string good = encode("secret-of-the-app");
  std::string upper = good;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(decode(upper), "secret-of-the-app");
  EXPECT_EQ(decode(good, 18), "secret-of-the-app");  // 17 characters and the NUL
  EXPECT_EQ(decode(good, 17), "<fail>");
  EXPECT_EQ(decode(good + "f"), "secret-of-the-app");  // an odd trailing character is ignored

  // Ciphertext whose last plain byte is the given padding value.
  auto with_padding_byte = [](unsigned char last, unsigned char before) {
    std::string block(16, 'x');
    block[14] = static_cast<char>(before);
    block[15] = static_cast<char>(last);
    return opensslEncoded(block, true);
  };
  // A valid padding of two goes through the same helper. It shows that openssl ran and that the
  // padding rows below fail for their padding alone.
  EXPECT_EQ(decode(with_padding_byte(2, 2)), std::string(14, 'x'));
  const struct {
    std::string text;
    const char* why;
  } bad[] = {
      {"002" + good.substr(3), "format number 2"},
      {"01" + good.substr(3), "short prefix"},
      {"00123", "five characters"},
      {"001", "prefix only"},
      {good.substr(0, good.size() - 2), "not whole blocks"},
      {good.substr(0, 10) + "zz" + good.substr(12), "not hex"},
      {"001" + std::string(600, '0'), "longer than any encoding"},
      {with_padding_byte(0, 0), "padding 0"},
      {with_padding_byte(17, 17), "padding above 16"},
      {with_padding_byte(2, 3), "padding bytes differ"},
  };
  for (const auto& b : bad) EXPECT_EQ(decode(b.text), "<fail>") << b.why;
}

TEST_F(AppKeyTest, NoKeyNoEncoding) {
  Quex_SetSetting("encode.key", nullptr);
  EXPECT_EQ(encode("x"), "<fail>");
  Quex_SetSetting("encode.key", "seventeen chars!!");
  EXPECT_EQ(encode("x"), "<fail>");
  Quex_SetSetting("encode.key", kKey);
  const std::string enc = encode("x");
  Quex_SetSetting("encode.key", "another-key-16ch");
  // The wrong key usually breaks the padding, but by chance it may leave bytes that pass as valid.
  // The test therefore asks only that the original text does not come back.
  EXPECT_NE(decode(enc), "x");
}

}  // namespace
