// What a session does with the media tags of its relay: FLV video tags to
// Annex-B frames, FLV audio tags to G.711 or AAC payloads, and the per-tag
// decryption of encrypted relays. No I/O: the session hands tags in and the
// results out.
#pragma once

#include <cstdint>
#include <vector>

#include <openssl/evp.h>

struct RelayVideoOut {
  const unsigned char* data = nullptr;  // into the converter's buffer, valid until the next tag
  int size = 0;
  bool key = false;
  int format = 0;  // 0 H.264, 1 H.265
};

enum RelayAudioKind {
  RELAY_AUDIO_DROP = -1,
  RELAY_AUDIO_FORMAT = 0,      // G.711 format header: the format changed, no sound
  RELAY_AUDIO_G711 = 1,        // payload is G.711 (enc_type 3 A-law, 5 mu-law)
  RELAY_AUDIO_AAC_CONFIG = 2,  // AAC configuration: rate and channels changed
  RELAY_AUDIO_AAC_RAW = 3,     // payload is one raw AAC frame
};

struct RelayAudioOut {
  const unsigned char* data = nullptr;  // into the tag body
  int size = 0;
  int enc_type = 3;  // ENCODE_TYPE of the payload
};

class CRelayMedia {
 public:
  explicit CRelayMedia(long port);
  ~CRelayMedia();
  CRelayMedia(const CRelayMedia&) = delete;
  CRelayMedia& operator=(const CRelayMedia&) = delete;

  // Turns decryption on with a 16-byte key and IV.
  void SetKey(const unsigned char* iv, const unsigned char* key);
  bool Encrypted() const { return encrypt_; }

  // One video tag (changed in place when encrypted). 0 with out->size 0: a
  // sequence header was taken; 0 with out->size > 0: a frame; -1: dropped.
  int Video(unsigned char* body, int length, RelayVideoOut* out);
  // One audio tag (changed in place when encrypted).
  RelayAudioKind Audio(unsigned char* body, int length, RelayAudioOut* out);
  // Decrypts one buffer in place (whole blocks, padding count in the last
  // byte): the length without the padding, or -1.
  int DecryptCbc(unsigned char* data, int length);

  bool HasParameterSets() const { return sps_len_ > 0 && pps_len_ > 0; }
  int VideoFormat() const { return video_format_; }
  int BitsPerSample() const { return bits_per_sample_; }
  int SampleRate() const { return sample_rate_; }
  int Channels() const { return channels_; }
  int AudioFormat() const { return audio_format_; }
  void ResetParameterSets() { sps_len_ = pps_len_ = vps_len_ = 0; }

 private:
  int SequenceHeaderAvc(unsigned char* body, int length);
  int SequenceHeaderHevc(unsigned char* body, int length);
  // True when the key frame's units (length-prefixed, p..p+rest) hold every
  // parameter set the codec needs; they then become the kept sets.
  bool TakeInBandSets(bool hevc, const unsigned char* p, int rest);
  bool TakeSet(const char* name, const unsigned char* src, int len, unsigned char* dst, uint32_t* dst_len);

  long port_;
  unsigned char sps_[128], pps_[128], vps_[128];
  uint32_t sps_len_ = 0, pps_len_ = 0, vps_len_ = 0;
  std::vector<unsigned char> frame_;
  int video_format_ = 0;
  int bits_per_sample_ = 16, sample_rate_ = 8000, channels_ = 1, audio_format_ = 3;
  bool encrypt_ = false;
  bool keyed_ = false;  // ctx_ holds the key schedule of key_
  unsigned char iv_[16] = {0}, key_[16] = {0};
  EVP_CIPHER_CTX* ctx_ = nullptr;
};
