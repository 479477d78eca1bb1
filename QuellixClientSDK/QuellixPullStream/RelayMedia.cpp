/*
 * Turns FLV tag bodies from a relay into data a decoder accepts: length-prefixed H.264 or H.265
 * units become start-code frames, and audio tags are split into headers and payload. Sequence
 * headers fill the kept parameter sets, and Video refuses frames until an SPS and a PPS are held.
 * A key frame gets those sets written in front of it unless it brings its own, which then normally
 * replace them. With a key set, sequence headers, key frames and audio tags are decrypted in place
 * first. Results point into the reused frame buffer or into the caller's tag, so they must be used
 * before either changes.
 */
#include "QuellixPullStream/RelayMedia.h"

#include <cstring>

#include <openssl/crypto.h>

#include "QuellixPullStream/StreamTunables.h"
#include "common/ZanLog.h"

namespace {
// The position is the MPEG-4 sampling frequency index, so the order must stay: index 4 is 44100,
// index 11 is 8000.
const int kSampleRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};

int Be16(const unsigned char* p) { return (p[0] << 8) | p[1]; }
uint32_t Be32(const unsigned char* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
const unsigned char kStartCode[4] = {0, 0, 0, 1};
}  // namespace

CRelayMedia::CRelayMedia(long port) : port_(port), frame_(stream_tun::kRelayFrameBuffer) {}

CRelayMedia::~CRelayMedia() {
  if (ctx_) EVP_CIPHER_CTX_free(ctx_);
  // A plain memset just before the object dies could be optimised away; OPENSSL_cleanse is not.
  OPENSSL_cleanse(key_, sizeof key_);
}

// Both pointers must give 16 readable bytes; they are copied, so the caller's buffers may go
// afterwards. A second call reuses the context with the new key.
void CRelayMedia::SetKey(const unsigned char* iv, const unsigned char* key) {
  memcpy(iv_, iv, 16);
  memcpy(key_, key, 16);
  if (!ctx_) ctx_ = EVP_CIPHER_CTX_new();
  // The key schedule is made once here; each tag then only restarts from the IV.
  keyed_ = ctx_ && EVP_DecryptInit_ex(ctx_, EVP_aes_128_cbc(), nullptr, key_, iv_) == 1 &&
           EVP_CIPHER_CTX_set_padding(ctx_, 0) == 1;
  // Set from the context and not from keyed_: if the key setup failed, tags still go to
  // DecryptCbc, which refuses them, so ciphertext is not handed out as media.
  encrypt_ = ctx_ != nullptr;
}

int CRelayMedia::DecryptCbc(unsigned char* data, int length) {
  // Only whole blocks can be decrypted; the padding count must fit the buffer.
  if (!ctx_ || !keyed_ || length <= 0 || length % 16 != 0) {
    ZanLog(LS_WARNING, ZAN_TAG_PULLSTREAM, "port=%ld, decrypt, length=%d is not whole blocks", port_, length);
    return -1;
  }
  int out_len = 0, tail = 0;
  // Every tag starts from the session IV: no chaining across tags.
  if (EVP_DecryptInit_ex(ctx_, nullptr, nullptr, nullptr, iv_) != 1 ||
      EVP_DecryptUpdate(ctx_, data, &out_len, data, length) != 1 || EVP_DecryptFinal_ex(ctx_, data + out_len, &tail) != 1) {
    ZanLog(LS_WARNING, ZAN_TAG_PULLSTREAM, "port=%ld, decrypt failed", port_);
    return -1;
  }
  // Padding is off in the cipher, so it is removed by hand here. 32 bytes ending in 5 give a
  // length of 27; 16 bytes ending in 16 give 0, which is an empty payload and not a failure.
  int pad = data[length - 1];
  if (pad < 1 || pad > 16 || pad > length) {
    ZanLog(LS_WARNING, ZAN_TAG_PULLSTREAM, "port=%ld, decrypt, padding=%d is out of range", port_, pad);
    return -1;
  }
  return length - pad;
}

// Copies one parameter set into its 128-byte array. A refused length also zeroes the kept length,
// so after a bad SPS or PPS HasParameterSets turns false and Video drops frames until good sets
// arrive.
bool CRelayMedia::TakeSet(const char* name, const unsigned char* src, int len, unsigned char* dst, uint32_t* dst_len) {
  if (len < 1 || len > 127) {
    ZanLog(LS_WARNING, ZAN_TAG_PULLSTREAM, "port=%ld, %s length=%d is out of range (0, %d]", port_, name, len, 128);
    *dst_len = 0;
    return false;
  }
  memcpy(dst, src, len);
  *dst_len = static_cast<uint32_t>(len);
  return true;
}

int CRelayMedia::SequenceHeaderAvc(unsigned char* body, int length) {
  // Configuration record after the 5-byte tag header: SPS count at 10, SPS
  // length at 11; every fixed-offset read is checked against the tag.
  if (length < 13) {
    ZanLog(LS_WARNING, ZAN_TAG_PULLSTREAM, "port=%ld, H264 sps length=%d is out of range (0, %d]", port_, 0, 128);
    sps_len_ = 0;
    return -1;
  }
  int sps = Be16(body + 11);
  if (sps > length - 13) {
    ZanLog(LS_WARNING, ZAN_TAG_PULLSTREAM, "port=%ld, H264 sps length=%d is past the tag of %d bytes", port_, sps,
           length);
    sps_len_ = 0;
    return -1;
  }
  if (!TakeSet("H264 sps", body + 13, sps, sps_, &sps_len_)) return -1;
  // The PPS count follows the SPS directly. With an SPS of 20 bytes the count is at 33, the PPS
  // length at 34 and the PPS itself at 36.
  int pos = 13 + sps;
  if (pos >= length || body[pos] != 1) {
    ZanLog(LS_WARNING, ZAN_TAG_PULLSTREAM, "port=%ld, H264 invalid pps.", port_);
    return -1;
  }
  pos++;
  int pps = pos + 2 <= length ? Be16(body + pos) : 0;
  // A PPS that would run past the tag becomes length 0, which TakeSet refuses before anything is
  // copied.
  if (pos + 2 + pps > length) pps = 0;
  if (!TakeSet("H264 pps", body + pos + 2, pps, pps_, &pps_len_)) return -1;
  // Video writes a VPS whenever this length is not 0, so one left from an H.265 stream must not
  // survive the change to H.264.
  vps_len_ = 0;
  video_format_ = 0;
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, H264 sps=%u, pps=%u", port_, sps_len_, pps_len_);
  return 0;
}

// Walks the three arrays of the record in the order VPS, SPS, PPS, taking one unit from each.
// TakeSet stores each set, and the first one it refuses ends the walk.
int CRelayMedia::SequenceHeaderHevc(unsigned char* body, int length) {
  const char* names[3] = {"H265 vps", "H265 sps", "H265 pps"};
  unsigned char* dst[3] = {vps_, sps_, pps_};
  uint32_t* lens[3] = {&vps_len_, &sps_len_, &pps_len_};
  int pos = 31;  // VPS length
  for (int i = 0; i < 3; ++i) {
    int len = pos + 2 <= length ? Be16(body + pos) : 0;
    if (pos + 2 + len > length) len = 0;  // a short header counts as an empty set
    // When nothing is left after the length field the source falls back to the start of the body,
    // so no pointer past the tag is formed; the length is 0 then and TakeSet refuses it.
    if (!TakeSet(names[i], body + (pos + 2 < length ? pos + 2 : 0), len, dst[i], lens[i])) return -1;
    // Skips the length field, the unit, and the next array's type byte and two-byte count. A VPS
    // of 24 bytes moves the position from 31 to 60.
    pos += 2 + len + 3;
  }
  video_format_ = 1;
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, H265 vps=%u, sps=%u, pps=%u", port_, vps_len_, sps_len_, pps_len_);
  return 0;
}

// Scans first and copies afterwards, so the kept sets are replaced together or not at all. A unit
// that overruns the tag only ends the scan here; the copy loop in Video is what rejects the tag.
bool CRelayMedia::TakeInBandSets(bool hevc, const unsigned char* p, int rest) {
  // The units of the tag: 32-bit big-endian length, then the unit (which may
  // itself begin with a start code).
  const unsigned char* sets[3] = {nullptr, nullptr, nullptr};  // VPS, SPS, PPS
  int lens[3] = {0, 0, 0};
  while (rest > 4) {
    uint32_t nal = Be32(p);
    if (nal > static_cast<uint32_t>(rest - 4)) break;
    const unsigned char* u = p + 4;
    int ul = static_cast<int>(nal);
    if (ul >= 4 && memcmp(u, kStartCode, 4) == 0) u += 4, ul -= 4;
    else if (ul >= 3 && u[0] == 0 && u[1] == 0 && u[2] == 1) u += 3, ul -= 3;
    if (ul > 0) {
      // H.264 keeps the type in the low five bits (0x67 is 7, the SPS), H.265 in the six bits
      // above the lowest (0x40 is 32, the VPS). The first unit of each kind wins.
      const int type = hevc ? (u[0] >> 1) & 0x3F : u[0] & 0x1F;
      const int slot = hevc ? (type >= 32 && type <= 34 ? type - 32 : -1) : (type == 7 ? 1 : type == 8 ? 2 : -1);
      if (slot >= 0 && !sets[slot]) {
        sets[slot] = u;
        lens[slot] = ul;
      }
    }
    p += 4 + nal;
    rest -= 4 + static_cast<int>(nal);
  }
  if (!sets[1] || !sets[2] || (hevc && !sets[0])) return false;
  // Kept for the key frames that come without them (when they fit the kept
  // sets' room, as the sequence header's must).
  if (lens[1] <= 127 && lens[2] <= 127 && lens[0] <= 127) {
    memcpy(sps_, sets[1], lens[1]);
    sps_len_ = static_cast<uint32_t>(lens[1]);
    memcpy(pps_, sets[2], lens[2]);
    pps_len_ = static_cast<uint32_t>(lens[2]);
    if (hevc) memcpy(vps_, sets[0], lens[0]);
    vps_len_ = hevc ? static_cast<uint32_t>(lens[0]) : 0;
    video_format_ = hevc ? 1 : 0;
  }
  return true;
}

int CRelayMedia::Video(unsigned char* body, int length, RelayVideoOut* out) {
  out->size = 0;
  out->data = nullptr;
  out->key = false;
  if (!body || length < 2) return -1;
  const unsigned char b0 = body[0], b1 = body[1];
  // The high four bits 1 mean a key frame, the low four the codec: 7 is H.264, 12 is H.265. A
  // second byte of 0 marks a sequence header, which must be handled before the parameter set check
  // because it is what supplies them.
  if ((b0 == 0x1C || b0 == 0x17) && b1 == 0) {
    if (length < 5) return -1;
    if (encrypt_) {
      // The five header bytes are not encrypted, so the whole-block rule applies to the bytes
      // after them.
      int n = DecryptCbc(body + 5, length - 5);
      if (n < 0) return -1;
      length = 5 + n;
    }
    return b0 == 0x1C ? SequenceHeaderHevc(body, length) : SequenceHeaderAvc(body, length);
  }
  if (!HasParameterSets()) {
    ZanLog(LS_VERBOSE, ZAN_TAG_PULLSTREAM, "port=%ld, spsLen=%d or ppsLen=%d is 0.", port_, sps_len_, pps_len_);
    return -1;
  }
  const bool key = (b0 == 0x1C || b0 == 0x17) && b1 == 1;
  if (key && length <= 99) {
    ZanLog(LS_WARNING, ZAN_TAG_PULLSTREAM, "port=%ld, key frame of %d bytes dropped", port_, length);
    return -1;
  }
  if (length < 5) return -1;
  size_t need = static_cast<size_t>(length) + 384;
  // Grows by half as much again to spare later reallocations: a 40000-byte tag that does not fit
  // gives 60384 bytes. The resize may move the storage, so the pointer is taken only afterwards.
  if (frame_.size() < need) frame_.resize(static_cast<size_t>(length) * 3 / 2 + 384);
  unsigned char* buf = frame_.data();
  const int cap = static_cast<int>(frame_.size());
  int w = 0;
  unsigned char* p = body + 5;
  int rest = length - 5;
  // Only key frames are decrypted; other frames are copied as they came. This must precede the
  // search for parameter sets, which reads the unit lengths.
  if (key && encrypt_) {
    rest = DecryptCbc(p, rest);
    if (rest < 0) return -1;
  }
  // A key frame that carries its own parameter sets (a camera whose encoder
  // writes them in front of every key frame) is taken as it is, and its sets
  // become the kept ones: after a change of picture size the new sets, not
  // the first sequence header's, describe the picture.
  if (key && !TakeInBandSets(b0 == 0x1C, p, rest)) {
    if (vps_len_) {
      memcpy(buf + w, kStartCode, 4), w += 4;
      memcpy(buf + w, vps_, vps_len_), w += vps_len_;
    }
    memcpy(buf + w, kStartCode, 4), w += 4;
    memcpy(buf + w, sps_, sps_len_), w += sps_len_;
    memcpy(buf + w, kStartCode, 4), w += 4;
    memcpy(buf + w, pps_, pps_len_), w += pps_len_;
  }
  // The four length bytes give way to a four-byte start code, so a unit of 5 bytes takes 9 on both
  // sides. Four or fewer bytes left at the end are ignored.
  while (rest > 4) {
    uint32_t nal = Be32(p);
    // The unit must lie inside the tag and fit the output.
    if (nal > static_cast<uint32_t>(rest - 4) || static_cast<int64_t>(cap - w) < 4 + static_cast<int64_t>(nal)) {
      ZanLog(LS_WARNING, ZAN_TAG_PULLSTREAM, "port=%ld, nal len is too big, nal len=[%d], rest buf len=[%d]", port_,
             static_cast<int>(nal), rest - 4);
      return -1;
    }
    p += 4;
    rest -= 4;
    // A unit that already begins with a start code keeps it and gets no second one.
    bool has_start = (nal >= 4 && memcmp(p, kStartCode, 4) == 0) || (nal >= 3 && p[0] == 0 && p[1] == 0 && p[2] == 1);
    if (!has_start) memcpy(buf + w, kStartCode, 4), w += 4;
    memcpy(buf + w, p, nal);
    w += static_cast<int>(nal);
    p += nal;
    rest -= static_cast<int>(nal);
  }
  // The result is filled in only now, so a tag rejected halfway leaves it empty.
  out->data = buf;
  out->size = w;
  out->key = key;
  out->format = video_format_;
  return 0;
}

RelayAudioKind CRelayMedia::Audio(unsigned char* body, int length, RelayAudioOut* out) {
  out->data = nullptr;
  out->size = 0;
  if (!body || length <= 0) return RELAY_AUDIO_DROP;
  if (encrypt_) {
    // Unlike video, the whole audio body is encrypted, header bytes included, so the format can be
    // read only after this.
    length = DecryptCbc(body, length);
    if (length < 0) return RELAY_AUDIO_DROP;
  }
  // Two header bytes in front of every payload.
  if (length < 2) {
    ZanLog(LS_WARNING, ZAN_TAG_PULLSTREAM, "port=%ld, audio tag of %d bytes dropped", port_, length);
    return RELAY_AUDIO_DROP;
  }
  const int fmt = body[0] >> 4;
  if (fmt == 7 || fmt == 8) {
    audio_format_ = fmt == 7 ? 3 : 5;
    out->enc_type = audio_format_;
    if (body[1] == 0) {
      if (length < 3) return RELAY_AUDIO_DROP;
      int idx = body[2] >> 4;
      if (idx <= 12) sample_rate_ = kSampleRates[idx];
      // The bytes 0x82 0x00 0xB0 give format 8, rate index 11 for 8000 Hz, 16 bits and one
      // channel. An index above 12 keeps the earlier rate.
      bits_per_sample_ = (body[0] & 0x02) ? 16 : 8;
      channels_ = (body[0] & 0x01) + 1;
      return RELAY_AUDIO_FORMAT;
    }
    out->data = body + 2;
    out->size = length - 2;
    return RELAY_AUDIO_G711;
  }
  if (fmt == 10) {
    audio_format_ = 4;
    out->enc_type = 4;
    if (body[1] == 0) {
      if (length < 4) {
        ZanLog(LS_WARNING, ZAN_TAG_PULLSTREAM, "port=%ld, AAC header of %d bytes dropped", port_, length);
        return RELAY_AUDIO_DROP;
      }
      // AudioSpecificConfig packs five bits of object type, four of rate index and four of
      // channels. The bytes 0x12 0x10 give type 2, index 4 for 44100 Hz, and two channels.
      int object_type = body[2] >> 3;
      int idx = ((body[2] & 0x07) << 1) | (body[3] >> 7);
      channels_ = (body[3] >> 3) & 0x0F;
      // Only object type 2, AAC-LC, with an index inside the table changes the rate; otherwise the
      // earlier one stays.
      if (object_type == 2 && idx < 13) sample_rate_ = kSampleRates[idx];
      bits_per_sample_ = 16;
      ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "HEADER sampleRate=%d, channel=%d, audioObjectType=%d, samplingFrequencyIndex=%d",
             sample_rate_, channels_, object_type, idx);
      return RELAY_AUDIO_AAC_CONFIG;
    }
    if (body[1] == 1) {
      out->data = body + 2;
      out->size = length - 2;
      return RELAY_AUDIO_AAC_RAW;
    }
    return RELAY_AUDIO_DROP;
  }
  ZanLog(LS_WARNING, ZAN_TAG_PULLSTREAM, "ProcessAudioFrame error, soundFmt=%d", fmt);
  return RELAY_AUDIO_DROP;
}
