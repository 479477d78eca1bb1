/*
 * Expands A-law bytes to linear samples, writing the low byte first whatever the host's byte
 * order.
 */
#include "core/unused/G711Codec.h"

#include <cstdint>

namespace {

// ITU-T G.711 A-law to 16-bit linear.
int16_t alawToLinear(uint8_t a) {
  // A-law inverts the even bits; this undoes it. Byte 0xAA becomes 0xFF: 240 + 264 = 504, shifted
  // by 6 gives +32256.
  a ^= 0x55;
  int t = (a & 0x0F) << 4;
  const int segment = (a & 0x70) >> 4;
  switch (segment) {
    case 0:
      t += 8;
      break;
    case 1:
      t += 0x108;
      break;
    default:
      t += 0x108;
      t <<= segment - 1;
  }
  return static_cast<int16_t>((a & 0x80) ? t : -t);
}

}  // namespace

QByteArray G711Codec::alaw2PCM(QByteArray& data) {
  QByteArray out(data.size() * 2, Qt::Uninitialized);
  for (int i = 0; i < data.size(); ++i) {
    const uint16_t s = static_cast<uint16_t>(alawToLinear(static_cast<uint8_t>(data[i])));
    out[2 * i] = static_cast<char>(s & 0xFF);
    out[2 * i + 1] = static_cast<char>(s >> 8);
  }
  return out;
}
