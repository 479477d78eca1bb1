#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QtEndian>

#include "PictureShapes.h"

// Picture files for the picture reader's tests: small files whose headers
// declare a picture of any size, and whole encoded pictures.
namespace qivtest {

inline QByteArray be16(int v) {
  QByteArray b(2, 0);
  qToBigEndian<quint16>(static_cast<quint16>(v), b.data());
  return b;
}
inline QByteArray be32(quint32 v) {
  QByteArray b(4, 0);
  qToBigEndian<quint32>(v, b.data());
  return b;
}
inline QByteArray le16(int v) {
  QByteArray b(2, 0);
  qToLittleEndian<quint16>(static_cast<quint16>(v), b.data());
  return b;
}
inline QByteArray le32(quint32 v) {
  QByteArray b(4, 0);
  qToLittleEndian<quint32>(v, b.data());
  return b;
}

// A baseline JPEG declaring width x height (grey, or three components at
// full resolution) whose coded data is `codedBytes` zero bytes: with its
// one-code Huffman tables every block is 2 bits (DC difference 0, end of
// block), so 16 bytes code exactly 64 blocks, a 64x64 grey picture. With
// 16 bytes the colour file is 166 bytes long, the grey one 156.
inline QByteArray blockJpeg(int width, int height, bool colour, int codedBytes = 16) {
  const int components = colour ? 3 : 1;
  QByteArray j = QByteArray::fromHex("FFD8");
  j += QByteArray::fromHex("FFDB0043") + QByteArray(1, 0) + QByteArray(64, 1);  // quantisation table 0
  j += QByteArray::fromHex("FFC0") + be16(8 + 3 * components) + QByteArray(1, 8) + be16(height) + be16(width) +
       QByteArray(1, static_cast<char>(components));
  for (int c = 1; c <= components; ++c) j += QByteArray(1, static_cast<char>(c)) + QByteArray::fromHex("1100");
  // DC table 0 and AC table 0: one code of length 1, for symbol 0.
  const QByteArray oneCode = QByteArray(1, 1) + QByteArray(15, 0) + QByteArray(1, 0);
  j += QByteArray::fromHex("FFC4001400") + oneCode;
  j += QByteArray::fromHex("FFC4001410") + oneCode;
  j += QByteArray::fromHex("FFDA") + be16(6 + 2 * components) + QByteArray(1, static_cast<char>(components));
  for (int c = 1; c <= components; ++c) j += QByteArray(1, static_cast<char>(c)) + QByteArray(1, 0);
  j += QByteArray::fromHex("003F00");
  j += QByteArray(codedBytes, 0);
  j += QByteArray::fromHex("FFD9");
  return j;
}

inline quint32 crc32(const QByteArray& data) {
  quint32 crc = 0xFFFFFFFFu;
  for (char ch : data) {
    crc ^= static_cast<quint8>(ch);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return crc ^ 0xFFFFFFFFu;
}

inline QByteArray pngChunk(const char* type, const QByteArray& data) {
  const QByteArray body = QByteArray(type, 4) + data;
  return be32(static_cast<quint32>(data.size())) + body + be32(crc32(body));
}

// A PNG (8-bit RGB) declaring width x height, with one compressed row of
// zeros for its data.
inline QByteArray pngDeclaring(quint32 width, quint32 height) {
  const QByteArray header = be32(width) + be32(height) + QByteArray::fromHex("0802000000");
  const QByteArray row = qCompress(QByteArray(64, 0)).mid(4);  // the zlib stream without Qt's length
  return QByteArray::fromHex("89504E470D0A1A0A") + pngChunk("IHDR", header) + pngChunk("IDAT", row) +
         pngChunk("IEND", QByteArray());
}

// A GIF whose screen is screenWidth x screenHeight and whose one image, at
// its top left corner, is imageWidth x imageHeight, two colours, all of it
// index 0 (black).
inline QByteArray gifOnScreen(int screenWidth, int screenHeight, int imageWidth, int imageHeight) {
  QByteArray g = "GIF89a" + le16(screenWidth) + le16(screenHeight) + QByteArray::fromHex("800000") +
                 QByteArray::fromHex("000000FFFFFF");
  g += QByteArray::fromHex("2C00000000") + le16(imageWidth) + le16(imageHeight) + QByteArray(1, 0);
  const std::string data = shapes::gifZeros(long(imageWidth) * imageHeight);
  g += QByteArray(data.data(), static_cast<int>(data.size()));
  g += QByteArray::fromHex("3B");
  return g;
}

// A GIF whose screen and one image are width x height.
inline QByteArray gifDeclaring(int width, int height) { return gifOnScreen(width, height, width, height); }

// A 24-bit BMP declaring width x height, with 16 bytes of pixels.
inline QByteArray bmpDeclaring(int width, int height) {
  const QByteArray pixels(16, 0);
  return "BM" + le32(static_cast<quint32>(54 + pixels.size())) + le32(0) + le32(54) + le32(40) +
         le32(static_cast<quint32>(width)) + le32(static_cast<quint32>(height)) + le16(1) + le16(24) + le32(0) +
         le32(0) + le32(2835) + le32(2835) + le32(0) + le32(0) + pixels;
}

// A WebP whose extended header declares a canvas of width x height.
inline QByteArray webpDeclaring(int width, int height) {
  auto le24 = [](int v) { return le32(static_cast<quint32>(v)).left(3); };
  const QByteArray vp8x = "VP8X" + le32(10) + QByteArray(4, 0) + le24(width - 1) + le24(height - 1);
  return "RIFF" + le32(static_cast<quint32>(4 + vp8x.size())) + "WEBP" + vp8x;
}

// A width x height picture of colour ramps in `format` ("JPG", "PNG", ...);
// grey when asked.
inline QByteArray encodedPicture(int width, int height, const char* format, bool grey = false, int quality = -1) {
  QImage drawn(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y) {
    auto* line = reinterpret_cast<QRgb*>(drawn.scanLine(y));
    for (int x = 0; x < width; ++x) line[x] = qRgb((x / 8) & 0xff, (y / 8) & 0xff, ((x + y) / 16) & 0xff);
  }
  if (grey) drawn = drawn.convertToFormat(QImage::Format_Grayscale8);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  drawn.save(&buffer, format, quality);
  return bytes;
}

}  // namespace qivtest
