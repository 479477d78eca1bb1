// Relay requests and talk-back audio over an open relay connection.
#include "LibRtmp/iot_rtmp.h"

#include <openssl/evp.h>
#include <stdlib.h>
#include <string.h>

#include "LibRtmp/rtmp_internal.h"

namespace {

constexpr int kSendBufSize = 8224;  // 32 bytes of header room + 8192 of body
constexpr int kMessageBufSize = 256;

// State of one talk-back sender. It is made with calloc() and released with free(), so its members
// must be plain data that is valid when zeroed. Each frame reuses packet and send_buf, so two
// sends on one context must not overlap.
struct TalkContext {
  RTMP* rtmp;  // not owned
  zanx_rtmp_config_s config;
  // Set once the four-byte header body has been sent, so G.711 and AAC send it a single time per
  // context.
  int32_t seq_header_sent;
  RTMPPacket packet;
  char send_buf[kSendBufSize];
  EVP_CIPHER_CTX* aes;  // AES-128-CBC encryption keyed with config.key
};

const AVal av_desc = RTMP_AVC("desc");
const AVal av_audio_type = RTMP_AVC("audio_type");
const AVal av_one = RTMP_AVC("1");
const AVal av_speed = RTMP_AVC("speed");
const AVal av_onlyKeyFrame = RTMP_AVC("onlyKeyFrame");
const AVal av_SetPlayParam = RTMP_AVC("NetStream.SetPlayParam.Start");

// Builds and sends one client onStatus command; `description` is the
// encoded value of "description" (an AMF0 string).
int32_t SendOnStatus(RTMP* rtmp, const AVal& code, const AVal& description, bool withAudioType) {
  // The transaction counter is taken and the message sent under the
  // connection's send lock, so ids go out in order; it advances only for a
  // command that fits.
  rtmp_internal::SendLock lock(rtmp);
  int txn = rtmp->m_numInvokes + 1;
  rtmp_internal::CommandWriter c(kMessageBufSize, 0x03, RTMP_PACKET_SIZE_MEDIUM, 0);
  c.OnStatus(txn, code, description);
  // Belongs inside the object that ObjectEnd() closes, hence the order.
  if (withAudioType) c.Named(av_audio_type, av_one);
  c.ObjectEnd();
  if (!c.Fits()) return ZANX_RTMP_ILLEGAL_INPUT;  // does not fit the message buffer
  rtmp->m_numInvokes = txn;
  return c.Send(rtmp, TRUE) ? ZANX_RTMP_SUCCESS : ZANX_RTMP_SEND_FAILED;
}

// Expects the body already in send_buf behind the header room, and encrypts it in place; the
// buffer's plain bytes are gone afterwards.
int32_t SendAudioBody(TalkContext* c, uint32_t bodyLen, uint32_t ts) {
  char* body = c->send_buf + RTMP_MAX_BODY_HEADROOM;
  if (c->config.stream_encrypt) {
    // Padding fills the last block and each pad byte holds the pad length: 100 bytes get 12 and
    // become 112. A body of whole blocks gets a full extra one, so 96 also becomes 112.
    uint32_t pad = 16 - bodyLen % 16;
    if (bodyLen + pad > (uint32_t)(kSendBufSize - RTMP_MAX_BODY_HEADROOM)) return ZANX_RTMP_ILLEGAL_INPUT;
    memset(body + bodyLen, (int)pad, pad);
    bodyLen += pad;
    int outl = 0;
    // The null cipher and key keep those set by IOT_RTMP_SetConfig(); only the IV is loaded again,
    // so each body is a CBC chain of its own and decrypts without the one before.
    if (!c->aes ||
        EVP_EncryptInit_ex(c->aes, nullptr, nullptr, nullptr, reinterpret_cast<const unsigned char*>(c->config.iv)) != 1 ||
        EVP_EncryptUpdate(c->aes, reinterpret_cast<unsigned char*>(body), &outl,
                          reinterpret_cast<const unsigned char*>(body), (int)bodyLen) != 1 ||
        outl != (int)bodyLen)
      return ZANX_RTMP_ILLEGAL_INPUT;
  }
  if (!RTMP_IsConnected(c->rtmp)) return ZANX_RTMP_IS_DISCONNECTED;
  RTMPPacket* p = &c->packet;
  memset(p, 0, sizeof(*p));
  p->m_nChannel = 0x04;
  // The large header carries the full timestamp and the stream id, so the message does not lean on
  // an earlier one.
  p->m_headerType = RTMP_PACKET_SIZE_LARGE;
  p->m_packetType = RTMP_PACKET_TYPE_AUDIO;
  p->m_nInfoField2 = rtmp_internal::LoadStreamId(c->rtmp);
  p->m_nTimeStamp = ts;
  p->m_body = body;
  p->m_nBodySize = bodyLen;
  return RTMP_SendPacket(c->rtmp, p, FALSE) ? ZANX_RTMP_SUCCESS : ZANX_RTMP_SEND_FAILED;
}

}  // namespace

// On failure *context is null. The connection is borrowed and has to outlive the context.
int32_t IOT_RTMP_Init(zanx_rtmp_handle* context, RTMP* rtmp) {
  if (!context) return ZANX_RTMP_MALLOC_FAILED;
  *context = nullptr;
  if (!rtmp) return ZANX_RTMP_MALLOC_FAILED;
  auto* c = static_cast<TalkContext*>(calloc(1, sizeof(TalkContext)));
  if (!c) return ZANX_RTMP_MALLOC_FAILED;
  c->aes = EVP_CIPHER_CTX_new();
  if (!c->aes) {
    free(c);
    return ZANX_RTMP_MALLOC_FAILED;
  }
  c->rtmp = rtmp;
  *context = c;
  return ZANX_RTMP_SUCCESS;
}

int32_t IOT_RTMP_Deinit(zanx_rtmp_handle context) {
  if (!context) return ZANX_RTMP_ILLEGAL_INPUT;
  auto* c = static_cast<TalkContext*>(context);
  EVP_CIPHER_CTX_free(c->aes);
  // Wipes the key and IV before the memory goes back to the heap. The connection is left open.
  OPENSSL_cleanse(&c->config, sizeof(c->config));
  free(c);
  return ZANX_RTMP_SUCCESS;
}

// Works on a copy in which out-of-range audio fields are replaced by defaults, as
// IOT_RTMP_SendAudio() packs them into a few bits each. With encryption on, this call must come
// before the first frame, because it keys the cipher.
int32_t IOT_RTMP_SetConfig(zanx_rtmp_handle context, const zanx_rtmp_config_s* config) {
  if (!context || !config) return ZANX_RTMP_ILLEGAL_INPUT;
  auto* c = static_cast<TalkContext*>(context);
  zanx_rtmp_config_s cfg = *config;
  int f = cfg.audio_format;
  if (f != 1 && f != 7 && f != 8 && f != 10) cfg.audio_format = ZANX_RTMP_AUDIO_FORMAT_AAC;
  if ((int)cfg.audio_rate < 0 || (int)cfg.audio_rate > 3) cfg.audio_rate = ZANX_RTMP_AUDIO_RATE_44K;
  if ((int)cfg.audio_size != 0 && (int)cfg.audio_size != 1) cfg.audio_size = ZANX_RTMP_AUDIO_SIZE_16BIT;
  if ((int)cfg.audio_mode != 0 && (int)cfg.audio_mode != 1) cfg.audio_mode = ZANX_RTMP_AUDIO_MODE_MONO;
  c->config = cfg;
  if (cfg.stream_encrypt) {
    if (EVP_EncryptInit_ex(c->aes, EVP_aes_128_cbc(), nullptr, reinterpret_cast<const unsigned char*>(cfg.key),
                           reinterpret_cast<const unsigned char*>(cfg.iv)) != 1)
      return ZANX_RTMP_ILLEGAL_INPUT;
    // SendAudioBody() pads by itself. With OpenSSL's padding off, whole blocks come out of
    // EVP_EncryptUpdate() at once and no final call is needed.
    EVP_CIPHER_CTX_set_padding(c->aes, 0);
  }
  return ZANX_RTMP_SUCCESS;
}

int32_t IOT_RTMP_IsConnect(zanx_rtmp_handle context) {
  if (!context) return ZANX_RTMP_ILLEGAL_INPUT;
  auto* c = static_cast<TalkContext*>(context);
  return RTMP_IsConnected(c->rtmp) ? ZANX_RTMP_SUCCESS : ZANX_RTMP_IS_DISCONNECTED;
}

int32_t IOT_RTMP_SendAudio(zanx_rtmp_handle context, const char* data, int32_t length, uint32_t time_stamp) {
  if (!context || !data || length <= 0) return ZANX_RTMP_ILLEGAL_INPUT;
  auto* c = static_cast<TalkContext*>(context);
  zanx_rtmp_config_s& cfg = c->config;
  // The body (header bytes and frame, padded to whole blocks when encrypted)
  // must fit the send buffer; a larger frame is refused, never cut.
  int64_t body_len = (int64_t)length + ((int)cfg.audio_format == ZANX_RTMP_AUDIO_FORMAT_ADPCM ? 1 : 2);
  // With 8192 bytes of room, a frame with two header bytes may have 8190 bytes, or 8189 when
  // encrypted: 8191 plus one byte of padding.
  if (cfg.stream_encrypt) body_len += 16 - body_len % 16;
  if (body_len > kSendBufSize - RTMP_MAX_BODY_HEADROOM) return ZANX_RTMP_ILLEGAL_INPUT;

  uint32_t ts = time_stamp;
  // Type 0 makes times relative to the first non-zero one: after a first frame at 5000, one at
  // 5040 is sent as 40 and one at 4990 is dropped yet reported as success. Other types send the
  // time as given.
  if (cfg.timestamp_type == 0) {
    if (cfg.timestamp_base == 0) cfg.timestamp_base = time_stamp;
    if (time_stamp < cfg.timestamp_base) return ZANX_RTMP_SUCCESS;  // earlier than the first frame: dropped
    ts = time_stamp - cfg.timestamp_base;
  }
  // The FLV audio tag byte: four bits of format, two of rate, one of sample size, one of mode.
  // Format 10, rate 3, size 1 and mode 1 give 0xAF.
  uint8_t h = (uint8_t)(((int)cfg.audio_format & 15) << 4 | ((int)cfg.audio_rate & 3) << 2 |
                        ((int)cfg.audio_size & 1) << 1 | ((int)cfg.audio_mode & 1));
  char* body = c->send_buf + RTMP_MAX_BODY_HEADROOM;
  int ext = (int)cfg.audio_extern_rate;
  switch ((int)cfg.audio_format) {
    case ZANX_RTMP_AUDIO_FORMAT_ADPCM:
      body[0] = (char)h;
      memcpy(body + 1, data, (size_t)length);
      return SendAudioBody(c, (uint32_t)length + 1, ts);
    case ZANX_RTMP_AUDIO_FORMAT_G711A:
    case ZANX_RTMP_AUDIO_FORMAT_G711U:
      if (!c->seq_header_sent) {
        body[0] = (char)h;
        body[1] = 0x00;
        body[2] = (char)((ext & 15) << 4);
        body[3] = 0x00;
        int32_t rc = SendAudioBody(c, 4, ts);
        // The flag is still 0 here, so the next frame tries the header again before any audio goes
        // out.
        if (rc != ZANX_RTMP_SUCCESS) return rc;
        c->seq_header_sent = 1;
      }
      // Written again because an encrypted header body has overwritten the buffer.
      body[0] = (char)h;
      body[1] = 0x01;
      memcpy(body + 2, data, (size_t)length);
      return SendAudioBody(c, (uint32_t)length + 2, ts);
    case ZANX_RTMP_AUDIO_FORMAT_AAC:
      if (!c->seq_header_sent) {
        int channels = cfg.audio_mode == ZANX_RTMP_AUDIO_MODE_STEREO ? 2 : 1;
        // Fixed for AAC whatever the config says; the real rate and channel count travel in the
        // two bytes set below.
        body[0] = (char)0xAF;
        body[1] = 0x00;
        // The AudioSpecificConfig: five bits of object type (2, AAC LC), four of rate index, four
        // of channel count. The index straddles both bytes: 11 with one channel gives 0x15 0x88.
        body[2] = (char)(0x10 | ((ext >> 1) & 0x07));
        body[3] = (char)(((ext & 1) << 7) | (channels << 3));
        int32_t rc = SendAudioBody(c, 4, ts);
        if (rc != ZANX_RTMP_SUCCESS) return rc;
        c->seq_header_sent = 1;
      }
      body[0] = (char)0xAF;
      body[1] = 0x01;
      memcpy(body + 2, data, (size_t)length);
      return SendAudioBody(c, (uint32_t)length + 2, ts);
    default:
      return ZANX_RTMP_UNSUPPORT_FORMAT;
  }
}

int32_t IOT_RTMP_SendMessage(RTMP* rtmp, const char* code, int32_t code_length, int32_t withAudioType) {
  if (!rtmp || !code || code_length <= 0) return ZANX_RTMP_ILLEGAL_INPUT;
  // Pointer and length go on as they are, so the code needs no terminating zero here.
  AVal codeVal = {const_cast<char*>(code), code_length};
  return SendOnStatus(rtmp, codeVal, av_desc, withAudioType != 0);
}

int32_t IOT_RTMP_SetPlayParam(RTMP* rtmp, int32_t speed, int32_t onlyKeyFrame) {
  if (!rtmp) return ZANX_RTMP_ILLEGAL_INPUT;
  // The description is a string whose bytes are an encoded object.
  char inner[64];
  char* iend = inner + sizeof(inner);
  char* enc = inner;
  *enc++ = AMF_OBJECT;
  // The encoders return null when the room runs out. The object takes 36 of the 64 bytes: 1
  // marker, 16 for each of the two named values and 3 for the end.
  enc = AMF_EncodeNamedNumber(enc, iend, &av_speed, (double)speed);
  if (enc) enc = AMF_EncodeNamedBoolean(enc, iend, &av_onlyKeyFrame, onlyKeyFrame);
  enc = rtmp_internal::EncodeObjectEnd(enc, iend);
  if (!enc) return ZANX_RTMP_ILLEGAL_INPUT;
  // The length is taken from the pointers because the encoded bytes contain zeros.
  AVal description = {inner, (int)(enc - inner)};
  return SendOnStatus(rtmp, av_SetPlayParam, description, false);
}
