// FLV tags of the relay to Annex-B frames and audio payloads, with the
// per-tag decryption.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstring>
#include <vector>

#include "QuellixPullStream/RelayMedia.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Encrypt and SetKey share this pair. Key and vector differ in all bytes, so swapping the two
// would make the decryption checks fail.
const unsigned char kKey[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
const unsigned char kIv[16] = {16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};

// The filler holds no zero byte, so no start code can appear inside the set by chance. The test on
// n keeps a zero-length set from being written to.
Bytes Sps(size_t n) {
  Bytes b(n, 0x42);
  if (n) b[0] = 0x67;
  return b;
}

// AVC sequence header tag: 5-byte tag header, configuration record.
Bytes AvcHeader(const Bytes& sps, const Bytes& pps, int sps_len_field = -1) {
  // Eleven bytes come before the SPS length, which therefore sits at offsets 11 and 12; the cut
  // cases below count on that.
  Bytes t = {0x17, 0x00, 0, 0, 0, 0x01, 0x64, 0x00, 0x1f, 0xff, 0xe1};
  // A negative field means the true size. Any other value is written as it is, so 300 gives the
  // bytes 0x01 0x2c in front of an SPS of only 20 bytes.
  int l = sps_len_field < 0 ? static_cast<int>(sps.size()) : sps_len_field;
  t.push_back(static_cast<unsigned char>(l >> 8));
  t.push_back(static_cast<unsigned char>(l));
  t.insert(t.end(), sps.begin(), sps.end());
  t.push_back(0x01);
  t.push_back(static_cast<unsigned char>(pps.size() >> 8));
  t.push_back(static_cast<unsigned char>(pps.size()));
  t.insert(t.end(), pps.begin(), pps.end());
  return t;
}

// Video tag with length-prefixed units.
Bytes VideoTag(bool key, const std::vector<Bytes>& nals) {
  Bytes t = {static_cast<unsigned char>(key ? 0x17 : 0x27), 0x01, 0, 0, 0};
  for (const Bytes& n : nals) {
    uint32_t l = static_cast<uint32_t>(n.size());
    // Big-endian, four bytes; push_back keeps the low byte of each shifted value. A tag is thus 5
    // + 4 + n bytes for one unit of n bytes.
    t.push_back(l >> 24), t.push_back(l >> 16), t.push_back(l >> 8), t.push_back(l);
    t.insert(t.end(), n.begin(), n.end());
  }
  return t;
}

// AES-128-CBC with the padding appended by hand: each added byte holds the number of bytes added.
// Seven bytes get nine more; an input of whole blocks gets a full block of 16.
Bytes Encrypt(const Bytes& plain) {
  Bytes p = plain;
  size_t pad = 16 - p.size() % 16;
  p.insert(p.end(), pad, static_cast<unsigned char>(pad));
  Bytes out(p.size() + 16);
  int n = 0, m = 0;
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(c, EVP_aes_128_cbc(), nullptr, kKey, kIv);
  // The padding is already in p. Left on, the library would add a second one, and a decrypted body
  // would keep the first at its end.
  EVP_CIPHER_CTX_set_padding(c, 0);
  EVP_EncryptUpdate(c, out.data(), &n, p.data(), static_cast<int>(p.size()));
  EVP_EncryptFinal_ex(c, out.data() + n, &m);
  EVP_CIPHER_CTX_free(c);
  out.resize(n + m);
  return out;
}

// The five-byte tag header stays readable and only the body is encrypted, so the tag must have at
// least five bytes. A 139-byte key frame tag becomes 5 + 144 bytes.
Bytes EncryptedTag(const Bytes& tag) {
  Bytes t(tag.begin(), tag.begin() + 5);
  Bytes e = Encrypt(Bytes(tag.begin() + 5, tag.end()));
  t.insert(t.end(), e.begin(), e.end());
  return t;
}

Bytes Out(const RelayVideoOut& o) { return Bytes(o.data, o.data + o.size); }

Bytes AnnexB(std::initializer_list<Bytes> units) {
  Bytes b;
  for (const Bytes& u : units) {
    b.insert(b.end(), {0, 0, 0, 1});
    b.insert(b.end(), u.begin(), u.end());
  }
  return b;
}

TEST(RelayMedia, KeyFrameGetsParameterSetsAndStartCodes) {
  CRelayMedia m(1);
  Bytes sps = Sps(20), pps = {0x68, 0xce, 0x3c, 0x80};
  Bytes h = AvcHeader(sps, pps);
  RelayVideoOut o;
  ASSERT_EQ(m.Video(h.data(), static_cast<int>(h.size()), &o), 0);
  // A sequence header yields no picture: its parameter sets are kept in m and come out in front of
  // the next key frame.
  EXPECT_EQ(o.size, 0);
  Bytes idr(120, 0x11), sei = {0x06, 0x05, 0x01};
  idr[0] = 0x65;
  Bytes k = VideoTag(true, {sei, idr});
  ASSERT_EQ(m.Video(k.data(), static_cast<int>(k.size()), &o), 0);
  EXPECT_TRUE(o.key);
  EXPECT_EQ(Out(o), AnnexB({sps, pps, sei, idr}));
  // A unit that already starts with a start code gets none in front.
  Bytes coded = {0, 0, 1, 0x41, 0x9a};
  Bytes p = VideoTag(false, {coded});
  ASSERT_EQ(m.Video(p.data(), static_cast<int>(p.size()), &o), 0);
  EXPECT_FALSE(o.key);
  EXPECT_EQ(Out(o), coded);
}

// Each case starts with a fresh object, so no parameter sets are left from the case before. The
// key frame after a bad header must fail, which shows that nothing of that header was kept; a good
// header then makes the same frame pass.
TEST(RelayMedia, MalformedTagsAreDroppedAndLaterValidOnesTaken) {
  Bytes sps = Sps(20), pps = {0x68, 0xce};
  Bytes good = AvcHeader(sps, pps);
  struct Case {
    const char* what;
    Bytes tag;
  } cases[] = {
      {"sps length 0", AvcHeader({}, pps)},
      {"sps length 128", AvcHeader(Sps(128), pps)},
      {"sps length past the tag", AvcHeader(sps, pps, 300)},
      {"header cut before the sps length", Bytes(good.begin(), good.begin() + 11)},
      {"header cut inside the pps", Bytes(good.begin(), good.end() - 1)},
      {"two-byte tag", {0x17, 0x00}},
  };
  for (const Case& c : cases) {
    CRelayMedia m(1);
    Bytes t = c.tag;
    RelayVideoOut o;
    EXPECT_EQ(m.Video(t.data(), static_cast<int>(t.size()), &o), -1) << c.what;
    Bytes k = VideoTag(true, {Bytes(120, 0x65)});
    EXPECT_EQ(m.Video(k.data(), static_cast<int>(k.size()), &o), -1) << c.what << ": no parameter sets";
    Bytes g = good;
    ASSERT_EQ(m.Video(g.data(), static_cast<int>(g.size()), &o), 0) << c.what;
    // Built afresh, so the result does not depend on what the refused call did to the buffer.
    k = VideoTag(true, {Bytes(120, 0x65)});
    EXPECT_EQ(m.Video(k.data(), static_cast<int>(k.size()), &o), 0) << c.what;
  }
  CRelayMedia m(1);
  RelayVideoOut o;
  Bytes g = good;
  ASSERT_EQ(m.Video(g.data(), static_cast<int>(g.size()), &o), 0);
  // A unit length past the end of the tag, though the output has room.
  Bytes k = VideoTag(true, {Bytes(120, 0x65)});
  // The unit length fills offsets 5 to 8. Raising its low byte from 120 to 121 makes it claim one
  // byte more than the tag has.
  k[8] = 121;
  EXPECT_EQ(m.Video(k.data(), static_cast<int>(k.size()), &o), -1);
  k = VideoTag(false, {Bytes(10, 0x41)});
  // The length becomes 0x7f00000a, still positive as a signed 32-bit number, so a check for
  // negative lengths alone would not catch it.
  k[5] = 0x7f;  // 2 GB
  EXPECT_EQ(m.Video(k.data(), static_cast<int>(k.size()), &o), -1);
  // Key frames of up to 99 bytes are dropped; 100 are taken.
  k = VideoTag(true, {Bytes(90, 0x65)});
  ASSERT_EQ(k.size(), 99u);
  EXPECT_EQ(m.Video(k.data(), 99, &o), -1);
  k = VideoTag(true, {Bytes(91, 0x65)});
  EXPECT_EQ(m.Video(k.data(), 100, &o), 0);
}

TEST(RelayMedia, HevcHeaderAndShortHevcHeader) {
  CRelayMedia m(1);
  Bytes vps(24, 0x40), sps(40, 0x42), pps(7, 0x44);
  Bytes t = {0x1C, 0x00, 0, 0, 0};
  // The first set's length starts at offset 31. The bytes from 5 to 30 stay zero, and the header
  // is still accepted.
  t.resize(31, 0);
  // Appends a two-byte length and the set, then the three bytes that stand before the next set's
  // length; nothing follows the last set.
  auto add = [&](const Bytes& set, bool last) {
    t.push_back(set.size() >> 8), t.push_back(set.size());
    t.insert(t.end(), set.begin(), set.end());
    if (!last) t.insert(t.end(), {0xa1, 0, 1});
  };
  add(vps, false), add(sps, false), add(pps, true);
  RelayVideoOut o;
  Bytes full = t;
  ASSERT_EQ(m.Video(full.data(), static_cast<int>(full.size()), &o), 0);
  EXPECT_EQ(m.VideoFormat(), 1);
  Bytes k = VideoTag(true, {Bytes(120, 0x26)});
  // VideoTag writes 0x17; the low four bits, 0xC instead of 7, mark the frame as HEVC like the
  // header above.
  k[0] = 0x1C;
  ASSERT_EQ(m.Video(k.data(), static_cast<int>(k.size()), &o), 0);
  EXPECT_EQ(Out(o), AnnexB({vps, sps, pps, Bytes(120, 0x26)}));
  // The cuts fall before the first length, between its two bytes, inside the VPS, and inside the
  // PPS (111 of 114 bytes).
  for (size_t cut : {20u, 32u, 40u, static_cast<unsigned>(t.size() - 3)}) {
    CRelayMedia s(1);
    Bytes c(t.begin(), t.begin() + cut);
    EXPECT_EQ(s.Video(c.data(), static_cast<int>(c.size()), &o), -1) << cut;
  }
}

TEST(RelayMedia, EncryptedTagsAreDecryptedPerTagAndBadPaddingDropped) {
  CRelayMedia m(1);
  // The vector comes first and the key second.
  m.SetKey(kIv, kKey);
  Bytes sps = Sps(20), pps = {0x68, 0xce};
  Bytes h = EncryptedTag(AvcHeader(sps, pps));
  RelayVideoOut o;
  ASSERT_EQ(m.Video(h.data(), static_cast<int>(h.size()), &o), 0);
  Bytes idr(130, 0x65);
  Bytes k = EncryptedTag(VideoTag(true, {idr}));
  ASSERT_EQ(m.Video(k.data(), static_cast<int>(k.size()), &o), 0);
  EXPECT_EQ(Out(o), AnnexB({sps, pps, idr}));
  // Non-key frames pass unchanged.
  Bytes p = VideoTag(false, {Bytes(30, 0x41)});
  ASSERT_EQ(m.Video(p.data(), static_cast<int>(p.size()), &o), 0);
  EXPECT_EQ(Out(o), AnnexB({Bytes(30, 0x41)}));
  // Audio: the whole body, padding dropped.
  Bytes a = {0x72, 0x01, 1, 2, 3, 4, 5};
  Bytes ea = Encrypt(a);
  RelayAudioOut ao;
  ASSERT_EQ(m.Audio(ea.data(), static_cast<int>(ea.size()), &ao), RELAY_AUDIO_G711);
  EXPECT_EQ(Bytes(ao.data, ao.data + ao.size), Bytes({1, 2, 3, 4, 5}));

  // Not whole blocks, padding 0 or above 16: dropped.
  Bytes partial = ea;
  // ea was already decrypted in place, but only its length matters here: 15 bytes.
  partial.pop_back();
  EXPECT_EQ(m.Audio(partial.data(), static_cast<int>(partial.size()), &ao), RELAY_AUDIO_DROP);
  for (unsigned char pad : {0, 17, 200}) {
    Bytes plain(32, 0x72);
    plain.back() = pad;
    // Encrypt turns the 32 bytes into 48. A CBC block depends only on itself and the one before it
    // when decrypted, so the first two survive the cut.
    Bytes enc = Encrypt(plain);
    enc.resize(32);  // the last block carries the bad count (no added padding block)
    EXPECT_EQ(m.DecryptCbc(enc.data(), 32), -1) << int(pad);
  }
  // The largest valid count: all 16 bytes are padding, and the returned plain length is 0.
  Bytes sixteen(16, 16);
  Bytes e16 = Encrypt(sixteen);
  e16.resize(16);
  EXPECT_EQ(m.DecryptCbc(e16.data(), 16), 0);

  // A reopened relay brings a new key: from then on tags decrypt with it.
  CRelayMedia r(1);
  const unsigned char other[16] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
  r.SetKey(kIv, other);
  Bytes first = Encrypt(a);  // (ea was decrypted in place above)
  // The result is not checked, since what a wrong key leaves in the padding byte is arbitrary.
  r.Audio(first.data(), static_cast<int>(first.size()), &ao);  // the old key: not the sound
  r.SetKey(kIv, kKey);
  Bytes again = Encrypt(a);
  ASSERT_EQ(r.Audio(again.data(), static_cast<int>(again.size()), &ao), RELAY_AUDIO_G711);
  EXPECT_EQ(Bytes(ao.data, ao.data + ao.size), Bytes({1, 2, 3, 4, 5}));
}

TEST(RelayMedia, AudioTags) {
  CRelayMedia m(1);
  RelayAudioOut o;
  // The high four bits of the third byte index the MPEG-4 sampling rates: 11 is 8000 Hz, and 3 in
  // the next header is 48000 Hz.
  Bytes hdr = {0x72, 0x00, 11 << 4, 0};
  EXPECT_EQ(m.Audio(hdr.data(), 4, &o), RELAY_AUDIO_FORMAT);
  EXPECT_EQ(m.SampleRate(), 8000);
  EXPECT_EQ(m.BitsPerSample(), 16);
  EXPECT_EQ(m.Channels(), 1);
  Bytes mu = {0x83, 0x00, 3 << 4};
  EXPECT_EQ(m.Audio(mu.data(), 3, &o), RELAY_AUDIO_FORMAT);
  EXPECT_EQ(m.SampleRate(), 48000);
  EXPECT_EQ(m.Channels(), 2);
  EXPECT_EQ(m.AudioFormat(), 5);
  Bytes g = {0x72, 0x01, 9, 8, 7};
  ASSERT_EQ(m.Audio(g.data(), 5, &o), RELAY_AUDIO_G711);
  EXPECT_EQ(o.enc_type, 3);
  EXPECT_EQ(Bytes(o.data, o.data + o.size), Bytes({9, 8, 7}));
  // The bits read 00010 1000 0001: object type 2, rate index 8, one channel. They replace the
  // 48000 Hz and two channels of the earlier header.
  Bytes aac = {0xaf, 0x00, 0x14, 0x08};  // LC, 16000 Hz (index 8), mono
  ASSERT_EQ(m.Audio(aac.data(), 4, &o), RELAY_AUDIO_AAC_CONFIG);
  EXPECT_EQ(m.SampleRate(), 16000);
  EXPECT_EQ(m.Channels(), 1);
  // Too short for their fixed reads: dropped.
  for (Bytes b : {Bytes{0x72}, Bytes{0x72, 0x00}, Bytes{0xaf}, Bytes{0xaf, 0x00, 0x14}, Bytes{0x20, 0x01, 1}}) {
    // The last tag has a body, but its format bits, 2, match none of the formats accepted above
    // (7, 8 and 10).
    EXPECT_EQ(m.Audio(b.data(), static_cast<int>(b.size()), &o), RELAY_AUDIO_DROP) << b.size();
  }
}

}  // namespace
