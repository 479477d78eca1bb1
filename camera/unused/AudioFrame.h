#pragma once

#include <QByteArray>

#include <cstdint>
#include <cstring>

// The 28-byte information record of an encoded audio frame.
struct _FRAMEINFO {
  uint16_t codec_id;
  uint8_t bytes[26];  // byte 17 of the record is bytes[15]
};
static_assert(sizeof(_FRAMEINFO) == 28, "frame information record is 28 bytes");

// One encoded audio frame with a copy of its information record.
class AudioFrame {
 public:
  AudioFrame(const char* data, int length, const _FRAMEINFO& info) : data_(data, length), info_(info) {}
  const QByteArray& data() const { return data_; }
  const _FRAMEINFO& info() const { return info_; }
  // Bit 0 of the record's byte 17 marks an encrypted frame.
  bool isDecrypt() const { return (info_.bytes[15] & 0x01) != 0; }

 private:
  QByteArray data_;
  _FRAMEINFO info_;
};
