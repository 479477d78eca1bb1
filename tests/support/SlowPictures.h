#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>
#include <QRandomGenerator>

// Pictures within the picture reader's bound that are costly to decode all
// the same, as a camera's large snapshots are.
namespace qivtest {

// A width x height progressive JPEG of colour ramps under a little seeded
// noise: at 4096 x 4096 about 1 MB, and about a fifth of a second of a
// decoder's CPU (a progressive picture is decoded through a whole-picture
// buffer of coefficients, and the noise leaves many of them set).
inline QByteArray slowJpeg(int width, int height, quint32 seed = 7) {
  QImage drawn(width, height, QImage::Format_RGB32);
  QRandomGenerator noise(seed);
  for (int y = 0; y < height; ++y) {
    auto* line = reinterpret_cast<QRgb*>(drawn.scanLine(y));
    for (int x = 0; x < width; ++x) {
      const int n = static_cast<int>(noise.bounded(8));
      line[x] = qRgb(((x / 8) + n) & 0xff, ((y / 8) + n) & 0xff, (((x + y) / 16) + n) & 0xff);
    }
  }
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "jpeg");
  writer.setQuality(75);
  writer.setProgressiveScanWrite(true);
  writer.write(drawn);
  return bytes;
}

}  // namespace qivtest
