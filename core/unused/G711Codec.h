#pragma once

#include <QByteArray>

// G.711 A-law expansion.
class G711Codec {
 public:
  // One signed 16-bit little-endian PCM sample per A-law byte.
  static QByteArray alaw2PCM(QByteArray& data);
};
