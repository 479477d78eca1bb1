// The relay requests and talk-back audio as they appear on the wire.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>

#include "LibRtmp/iot_rtmp.h"
#include "RtmpTestUtil.h"

using namespace rtmptest;

namespace {

// The transaction number starts at -1, which no request here uses, so a body that failed to decode
// cannot match. The info pairs are kept in a vector because their order on the wire is checked
// too.
struct Decoded {
  std::string name;
  double txn = -1;
  std::vector<std::pair<std::string, std::string>> info;  // name, value as text
  std::string description;
};

// Reads the command's top-level values by position: 0 is the name, 1 the transaction number and 3
// the info object; position 2 is skipped. A body that does not decode gives the default Decoded,
// which then fails the caller's comparisons.
Decoded decodeOnStatus(const Bytes& body) {
  Decoded d;
  AMFObject obj;
  if (AMF_Decode(&obj, (char*)body.data(), (int)body.size(), FALSE) < 0) return d;
  AVal v;
  AMFProp_GetString(AMF_GetProp(&obj, nullptr, 0), &v);
  d.name.assign(v.av_val, v.av_len);
  d.txn = AMFProp_GetNumber(AMF_GetProp(&obj, nullptr, 1));
  AMFObject info;
  // This copies only the outer structure; the properties still belong to obj. Resetting obj alone
  // is therefore enough, and resetting both would free them twice.
  AMFProp_GetObject(AMF_GetProp(&obj, nullptr, 3), &info);
  for (int i = 0; i < info.o_num; ++i) {
    AMFObjectProperty* p = AMF_GetProp(&info, nullptr, i);
    AVal s;
    AMFProp_GetString(p, &s);
    // The decoded strings point into the message body and carry a length instead of a terminator,
    // so they are copied out by length.
    d.info.emplace_back(std::string(p->p_name.av_val, p->p_name.av_len), std::string(s.av_val, s.av_len));
  }
  AMF_Reset(&obj);
  return d;
}

// Padding removal is switched off so that the padding bytes stay in the result and can be checked.
// The input must then be a whole number of 16-byte blocks.
Bytes aesDecrypt(const Bytes& in, const char* key, const char* iv) {
  Bytes out(in.size() + 16);
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  int l1 = 0, l2 = 0;
  EVP_DecryptInit_ex(c, EVP_aes_128_cbc(), nullptr, (const unsigned char*)key, (const unsigned char*)iv);
  EVP_CIPHER_CTX_set_padding(c, 0);
  EVP_DecryptUpdate(c, out.data(), &l1, in.data(), (int)in.size());
  EVP_DecryptFinal_ex(c, out.data() + l1, &l2);
  EVP_CIPHER_CTX_free(c);
  out.resize((size_t)(l1 + l2));
  return out;
}

}  // namespace

// Play, the three onStatus requests and seek draw their transaction numbers from one counter, so
// the expected values 1 to 5 depend on the order of the calls. Each message is read back before
// the next is sent.
TEST(IotRtmpMessage, OnStatusRequestsAndTransactionIds) {
  PeerConn pc(true);
  ClientReader cr(pc, 60000);
  ClientReader::Msg m;

  ASSERT_EQ(RTMP_SendPlay(pc.r), 1);  // transaction 1
  ASSERT_TRUE(cr.next(m));

  ASSERT_EQ(IOT_RTMP_SendMessage(pc.r, "NetStream.Ping.Start", 20, 0), ZANX_RTMP_SUCCESS);
  ASSERT_TRUE(cr.next(m));
  EXPECT_EQ(m.csid, 3);
  // Type 20 is RTMP's AMF0 command message.
  EXPECT_EQ(m.type, 20);
  EXPECT_EQ(m.sid, 0u);
  Decoded d = decodeOnStatus(m.body);
  EXPECT_EQ(d.name, "onStatus");
  EXPECT_EQ(d.txn, 2);
  using KV = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(d.info, KV({{"level", "status"}, {"code", "NetStream.Ping.Start"}, {"description", "desc"}}));

  // Only the given length of the code is sent.
  ASSERT_EQ(IOT_RTMP_SendMessage(pc.r, "NetStream.RequestAudioType-ignored", 26, 1), ZANX_RTMP_SUCCESS);
  ASSERT_TRUE(cr.next(m));
  d = decodeOnStatus(m.body);
  EXPECT_EQ(d.txn, 3);
  EXPECT_EQ(d.info, KV({{"level", "status"},
                        {"code", "NetStream.RequestAudioType"},
                        {"description", "desc"},
                        {"audio_type", "1"}}));

  // The two parameters travel as an AMF object packed inside the description string.
  ASSERT_EQ(IOT_RTMP_SetPlayParam(pc.r, 16, 1), ZANX_RTMP_SUCCESS);
  ASSERT_TRUE(cr.next(m));
  d = decodeOnStatus(m.body);
  EXPECT_EQ(d.txn, 4);
  ASSERT_EQ(d.info.size(), 3u);
  EXPECT_EQ(d.info[1].second, "NetStream.SetPlayParam.Start");
  const std::string& desc = d.info[2].second;
  ASSERT_EQ(desc.size(), 36u);
  AMFObject inner;
  // The first of the 36 bytes is the object's type marker, so decoding starts after it. Using up
  // all 35 remaining bytes shows that nothing follows the object's end.
  ASSERT_EQ(AMF_Decode(&inner, desc.data() + 1, (int)desc.size() - 1, TRUE), 35);
  ASSERT_EQ(inner.o_num, 2);
  EXPECT_EQ(AMFProp_GetNumber(AMF_GetProp(&inner, nullptr, 0)), 16.0);
  EXPECT_EQ(AMF_GetProp(&inner, nullptr, 1)->p_type, AMF_BOOLEAN);
  EXPECT_TRUE(AMFProp_GetBoolean(AMF_GetProp(&inner, nullptr, 1)));
  AMF_Reset(&inner);

  ASSERT_EQ(RTMP_SendSeek(pc.r, 5000), 1);  // transaction 5
  ASSERT_TRUE(cr.next(m));
  EXPECT_EQ(decodeOnStatus(m.body).txn, 5);

  // onStatus requests are never answered: they do not stay pending; play
  // and seek do.
  for (int i = 0; i < 50; ++i) ASSERT_EQ(IOT_RTMP_SendMessage(pc.r, "NetStream.Ping.Start", 20, 0), 0);
  // Of all the calls so far only play and seek still wait for a reply.
  EXPECT_EQ(pc.r->m_numCalls, 2);
  // Empties the 50 pings from the connection; otherwise the check below that nothing was sent
  // would find them.
  pc.drain();

  // Bad input and a code too long for the message buffer send nothing.
  int before = pc.r->m_numInvokes;
  std::string longCode(300, 'x');
  EXPECT_EQ(IOT_RTMP_SendMessage(pc.r, longCode.c_str(), (int)longCode.size(), 0), ZANX_RTMP_ILLEGAL_INPUT);
  EXPECT_EQ(IOT_RTMP_SendMessage(nullptr, "a", 1, 0), ZANX_RTMP_ILLEGAL_INPUT);
  EXPECT_EQ(IOT_RTMP_SendMessage(pc.r, nullptr, 1, 0), ZANX_RTMP_ILLEGAL_INPUT);
  EXPECT_EQ(IOT_RTMP_SendMessage(pc.r, "a", 0, 0), ZANX_RTMP_ILLEGAL_INPUT);
  EXPECT_EQ(IOT_RTMP_SetPlayParam(nullptr, 1, 0), ZANX_RTMP_ILLEGAL_INPUT);
  // A refused request uses up no transaction number.
  EXPECT_EQ(pc.r->m_numInvokes, before);
  EXPECT_TRUE(pc.drain().empty());

  // The arguments below are valid, so the closed connection is what makes them fail, with a
  // different code from bad input.
  RTMP_Close(pc.r);
  EXPECT_EQ(IOT_RTMP_SendMessage(pc.r, "NetStream.Ping.Start", 20, 0), ZANX_RTMP_SEND_FAILED);
  EXPECT_EQ(IOT_RTMP_SetPlayParam(pc.r, 2, 0), ZANX_RTMP_SEND_FAILED);
}

TEST(IotRtmpTalk, ContextAndConfigCorrections) {
  // Starts as a made-up non-null value so that the test can see a failed Init set the handle to
  // null. Nothing may dereference it before then.
  zanx_rtmp_handle ctx = reinterpret_cast<zanx_rtmp_handle>(0x1);
  EXPECT_EQ(IOT_RTMP_Init(&ctx, nullptr), ZANX_RTMP_MALLOC_FAILED);
  EXPECT_EQ(ctx, nullptr);
  EXPECT_EQ(IOT_RTMP_Deinit(nullptr), ZANX_RTMP_ILLEGAL_INPUT);
  EXPECT_EQ(IOT_RTMP_SetConfig(nullptr, nullptr), ZANX_RTMP_ILLEGAL_INPUT);
  EXPECT_EQ(IOT_RTMP_IsConnect(nullptr), ZANX_RTMP_ILLEGAL_INPUT);

  // Out-of-range fields are corrected; the header byte shows what was kept.
  struct Case {
    // The header byte is format << 4 | rate << 2 | size << 1 | mode. With the corrected rate, the
    // row {8, 9, 0, 1} gives 0x80 + 0x0C + 0 + 1 = 0x8D.
    int format, rate, size, mode;
    uint8_t header;
  } cases[] = {
      {7, 0, 1, 0, 0x72},   // G.711 A-law, 16 bit, mono
      {3, 1, 1, 0, 0xAF},   // unknown format -> AAC (fixed 0xAF)
      {8, 9, 0, 1, 0x8D},   // rate 9 -> 3
      {1, 2, 7, 0, 0x1A},   // size 7 -> 1
      {1, 0, 0, 5, 0x10},   // mode 5 -> 0
  };
  for (const Case& c : cases) {
    // Each case closes its connection at the end, so the next one needs a new one.
    PeerConn pc(true);
    ASSERT_EQ(IOT_RTMP_Init(&ctx, pc.r), ZANX_RTMP_SUCCESS);
    EXPECT_EQ(IOT_RTMP_IsConnect(ctx), ZANX_RTMP_SUCCESS);
    zanx_rtmp_config_s cfg{};
    cfg.audio_format = (zanx_rtmp_audio_format_e)c.format;
    cfg.audio_rate = (zanx_rtmp_audio_rate_e)c.rate;
    cfg.audio_size = (zanx_rtmp_audio_size_e)c.size;
    cfg.audio_mode = (zanx_rtmp_audio_mode_e)c.mode;
    cfg.audio_extern_rate = ZANX_RTMP_AUDIO_EXTERN_RATE_8000;
    ASSERT_EQ(IOT_RTMP_SetConfig(ctx, &cfg), 0);
    const char frame[3] = {1, 2, 3};
    ASSERT_EQ(IOT_RTMP_SendAudio(ctx, frame, 3, 100), 0);
    Bytes all = pc.drain();
    // The last message on the wire is the frame: its body starts with H.
    ASSERT_GE(all.size(), 12u + 4);
    // Counted from the end of the data: format 1 sends the header byte and the 3 frame bytes,
    // while the others put a packet type byte between them, which makes 5.
    size_t bodyLen = (c.format == 1) ? 4 : 5;
    EXPECT_EQ(all[all.size() - bodyLen], c.header) << c.format;
    RTMP_Close(pc.r);
    // The context works on the connection it was given, so closing that directly is seen through
    // the context. Deinit must still succeed afterwards.
    EXPECT_EQ(IOT_RTMP_IsConnect(ctx), ZANX_RTMP_IS_DISCONNECTED);
    EXPECT_EQ(IOT_RTMP_SendAudio(ctx, frame, 3, 200), ZANX_RTMP_IS_DISCONNECTED);
    EXPECT_EQ(IOT_RTMP_Deinit(ctx), 0);
  }
}

// Runs three contexts one after another over a single connection: plain G.711, AAC and encrypted
// G.711. The reader must take every message in order, since one left unread would be mistaken for
// the next.
TEST(IotRtmpTalk, AudioFramingStampsAndEncryption) {
  PeerConn pc(true);
  ClientReader cr(pc, 60000);
  ClientReader::Msg m;
  zanx_rtmp_handle ctx = nullptr;
  ASSERT_EQ(IOT_RTMP_Init(&ctx, pc.r), 0);
  zanx_rtmp_config_s cfg{};
  cfg.audio_format = ZANX_RTMP_AUDIO_FORMAT_G711A;
  cfg.audio_rate = ZANX_RTMP_AUDIO_RATE_5_5K;
  cfg.audio_size = ZANX_RTMP_AUDIO_SIZE_16BIT;
  cfg.audio_mode = ZANX_RTMP_AUDIO_MODE_MONO;
  cfg.audio_extern_rate = ZANX_RTMP_AUDIO_EXTERN_RATE_8000;
  ASSERT_EQ(IOT_RTMP_SetConfig(ctx, &cfg), 0);
  Bytes frame(160);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = (uint8_t)i;

  // The first frame makes two messages: a sequence header with packet type 0, then the audio with
  // packet type 1.
  ASSERT_EQ(IOT_RTMP_SendAudio(ctx, (const char*)frame.data(), 160, 5000), 0);
  ASSERT_TRUE(cr.next(m));
  EXPECT_EQ(m.csid, 4);
  EXPECT_EQ(m.fmt, 0);
  EXPECT_EQ(m.type, 8);
  EXPECT_EQ(m.sid, 1u);
  // The first frame's stamp, 5000, becomes the zero point, so the frame sent at 5040 carries 40.
  EXPECT_EQ(m.ts, 0u);
  EXPECT_EQ(m.body, Bytes({0x72, 0x00, 0xB0, 0x00}));
  ASSERT_TRUE(cr.next(m));
  Bytes expect = {0x72, 0x01};
  expect.insert(expect.end(), frame.begin(), frame.end());
  EXPECT_EQ(m.body, expect);
  EXPECT_EQ(m.ts, 0u);

  ASSERT_EQ(IOT_RTMP_SendAudio(ctx, (const char*)frame.data(), 160, 5040), 0);
  ASSERT_TRUE(cr.next(m));
  EXPECT_EQ(m.ts, 40u);
  EXPECT_EQ(m.body.size(), 162u);  // no second sequence header
  // A frame from before the zero point still reports success, so a caller cannot tell from the
  // result that it was dropped.
  ASSERT_EQ(IOT_RTMP_SendAudio(ctx, (const char*)frame.data(), 160, 4990), 0);  // earlier: dropped
  EXPECT_TRUE(pc.drain().empty());
  EXPECT_EQ(IOT_RTMP_SendAudio(ctx, nullptr, 160, 6000), ZANX_RTMP_ILLEGAL_INPUT);
  EXPECT_EQ(IOT_RTMP_SendAudio(ctx, (const char*)frame.data(), 0, 6000), ZANX_RTMP_ILLEGAL_INPUT);
  // The send buffer holds a body of 8192 bytes: two header bytes and 8190 of
  // frame fit exactly; one byte more is refused and nothing is sent.
  Bytes huge(8191, 0x55);
  EXPECT_EQ(IOT_RTMP_SendAudio(ctx, (const char*)huge.data(), (int)huge.size(), 6000), ZANX_RTMP_ILLEGAL_INPUT);
  EXPECT_TRUE(pc.drain().empty());
  ASSERT_EQ(IOT_RTMP_SendAudio(ctx, (const char*)huge.data(), 8190, 6000), 0);
  ASSERT_TRUE(cr.next(m));
  EXPECT_EQ(m.body.size(), 8192u);
  EXPECT_EQ(m.body.back(), 0x55);
  // Ends the context but leaves the connection open, and the next Init uses it again. A new
  // context sends its own sequence header.
  ASSERT_EQ(IOT_RTMP_Deinit(ctx), 0);

  // AAC, 16000 Hz, mono: AudioSpecificConfig 0x14 0x08.
  ASSERT_EQ(IOT_RTMP_Init(&ctx, pc.r), 0);
  cfg = zanx_rtmp_config_s{};
  cfg.audio_format = ZANX_RTMP_AUDIO_FORMAT_AAC;
  cfg.audio_extern_rate = ZANX_RTMP_AUDIO_EXTERN_RATE_16000;
  cfg.audio_size = ZANX_RTMP_AUDIO_SIZE_16BIT;
  cfg.timestamp_type = 1;  // stamps as given
  ASSERT_EQ(IOT_RTMP_SetConfig(ctx, &cfg), 0);
  ASSERT_EQ(IOT_RTMP_SendAudio(ctx, "\x21\x22", 2, 777), 0);
  ASSERT_TRUE(cr.next(m));
  // The two config bytes pack object type 2 in 5 bits, rate index 8 in 4 and channel count 1 in 4,
  // then three zero bits: 00010 1000 0001 000 is 0x14 0x08.
  EXPECT_EQ(m.body, Bytes({0xAF, 0x00, 0x14, 0x08}));
  // With this stamp type the first frame keeps 777 instead of starting from zero.
  EXPECT_EQ(m.ts, 777u);
  ASSERT_TRUE(cr.next(m));
  EXPECT_EQ(m.body, Bytes({0xAF, 0x01, 0x21, 0x22}));
  ASSERT_EQ(IOT_RTMP_Deinit(ctx), 0);

  // Encrypted G.711: 162 bytes padded with 14 x 14 to 176, fresh IV each time.
  ASSERT_EQ(IOT_RTMP_Init(&ctx, pc.r), 0);
  cfg = zanx_rtmp_config_s{};
  cfg.audio_format = ZANX_RTMP_AUDIO_FORMAT_G711A;
  cfg.audio_size = ZANX_RTMP_AUDIO_SIZE_16BIT;
  cfg.audio_extern_rate = ZANX_RTMP_AUDIO_EXTERN_RATE_8000;
  cfg.stream_encrypt = 1;
  memcpy(cfg.key, "0123456789abcdef", 16);
  memcpy(cfg.iv, "fedcba9876543210", 16);
  ASSERT_EQ(IOT_RTMP_SetConfig(ctx, &cfg), 0);
  // The second round shows that the cipher starts from cfg.iv again for each message. If it
  // chained on from the previous message, the first 16 bytes would decrypt wrongly.
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(IOT_RTMP_SendAudio(ctx, (const char*)frame.data(), 160, 100 + round), 0);
    if (round == 0) {
      ASSERT_TRUE(cr.next(m));
      // The sequence header is encrypted as well: its 4 bytes pad to one block of 16. It comes
      // once, before the first frame.
      EXPECT_EQ(m.body.size(), 16u);
      Bytes seq = aesDecrypt(m.body, cfg.key, cfg.iv);
      EXPECT_EQ(Bytes(seq.begin(), seq.begin() + 4), Bytes({0x72, 0x00, 0xB0, 0x00}));
    }
    ASSERT_TRUE(cr.next(m));
    ASSERT_EQ(m.body.size(), 176u);
    Bytes plain = aesDecrypt(m.body, cfg.key, cfg.iv);
    Bytes want = {0x72, 0x01};
    want.insert(want.end(), frame.begin(), frame.end());
    want.insert(want.end(), 14, 14);
    EXPECT_EQ(plain, want);
  }
  // Encrypted, the padding counts: 8189 bytes of frame make a body of 8191
  // that pads to exactly 8192; 8190 would need a whole block more and is refused.
  Bytes big(8190, 0x33);
  // With its two header bytes this is 8192, already a whole number of blocks, so padding would
  // bring it to 8208.
  EXPECT_EQ(IOT_RTMP_SendAudio(ctx, (const char*)big.data(), 8190, 300), ZANX_RTMP_ILLEGAL_INPUT);
  EXPECT_TRUE(pc.drain().empty());
  ASSERT_EQ(IOT_RTMP_SendAudio(ctx, (const char*)big.data(), 8189, 300), 0);
  ASSERT_TRUE(cr.next(m));
  ASSERT_EQ(m.body.size(), 8192u);
  Bytes plain = aesDecrypt(m.body, cfg.key, cfg.iv);
  // A body of 8191 bytes needs one byte of padding, and that byte has the value 1.
  EXPECT_EQ(plain.back(), 1);
  ASSERT_EQ(IOT_RTMP_Deinit(ctx), 0);
}
