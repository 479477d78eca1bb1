#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QImage>

#include "LargestAllocation.h"
#include "PictureFiles.h"
#include "core/CoreTunables.h"
#include "core/PictureReader.h"

namespace {

using namespace qivtest;

// A refused picture costs no more than its header: nothing near the
// smallest picture over the bound (8193 grey pixels would be 8 KB, but the
// sizes below are all megabytes) is asked for.
constexpr size_t kHeaderOnlyBytes = 4 * 1024 * 1024;

// Anything whose header declares more than the bound is refused before it
// is decoded, whatever its kind, JPEG included.
TEST(PictureReader, OverTheBoundIsRefusedUndecoded) {
  const struct {
    const char* name;
    QByteArray bytes;
  } cases[] = {
      {"JPEG 65000x65000, 166 bytes", blockJpeg(65000, 65000, true)},
      {"grey JPEG 65000x65000", blockJpeg(65000, 65000, false)},
      {"JPEG 8192x8192, 166 bytes", blockJpeg(8192, 8192, true)},
      {"grey JPEG 8192x8192", blockJpeg(8192, 8192, false)},
      {"JPEG 8193x1024 (a side over)", blockJpeg(8193, 1024, false)},
      {"JPEG 8192x2049 (pixels over)", blockJpeg(8192, 2049, false)},
      {"PNG 65000x65000", pngDeclaring(65000, 65000)},
      {"PNG 8192x4096", pngDeclaring(8192, 4096)},
      {"GIF 65000x65000", gifDeclaring(65000, 65000)},
      {"GIF 8192x8192", gifDeclaring(8192, 8192)},
      // The decoder draws the first image on a canvas of the screen's size,
      // however much smaller the image is.
      {"GIF on a 16000x1000 screen", gifOnScreen(16000, 1000, 100, 10)},
      {"GIF on an 8000x8000 screen", gifOnScreen(8000, 8000, 100, 100)},
      {"GIF on an 8720x8 screen", gifOnScreen(8720, 8, 113, 8)},
      {"BMP 65000x65000", bmpDeclaring(65000, 65000)},
      {"BMP 8192x4096", bmpDeclaring(8192, 4096)},
      {"WebP 65000x65000", webpDeclaring(65000, 65000)},
      // Whole lossless ones, a few hundred bytes each: only the bound
      // refuses them.
      {"WebP 8193x8, whole", encodedPicture(8193, 8, "WEBP", false, 100)},
      {"WebP 4100x4100, whole", encodedPicture(4100, 4100, "WEBP", false, 100)},
  };
  for (const auto& c : cases) {
    QElapsedTimer took;
    took.start();
    LargestAllocation largest;
    const QImage image = PictureReader::decode(c.bytes);
    EXPECT_TRUE(image.isNull()) << c.name;
    EXPECT_LT(largest.bytes(), kHeaderOnlyBytes) << c.name;
    std::printf("%-32s %4d bytes refused in %.2f ms, largest allocation %zu bytes\n", c.name, int(c.bytes.size()),
                took.nsecsElapsed() / 1e6, largest.bytes());
  }
  EXPECT_EQ(blockJpeg(65000, 65000, true).size(), 166);
}

// A JPEG whose decoder reports its data cut short is not whole, even when
// its markers run from start to end.
TEST(PictureReader, JpegCutShortIsRefused) {
  const QByteArray jpeg = encodedPicture(320, 240, "JPG");
  const int sos = jpeg.indexOf("\xFF\xDA");
  ASSERT_GT(sos, 0);
  const struct {
    const char* name;
    QByteArray bytes;
    bool whole;
  } cases[] = {
      {"64x64 of 16 coded bytes", blockJpeg(64, 64, false), true},
      {"the same with padding after its end", blockJpeg(64, 64, false) + QByteArray::fromHex("8000"), true},
      {"128x128 of 16 coded bytes", blockJpeg(128, 128, false), false},
      {"colour 64x64 of 16 coded bytes", blockJpeg(64, 64, true), false},
      {"whole", jpeg, true},
      {"coded data halved, end marker kept", jpeg.left(sos + (jpeg.size() - sos) / 2) + "\xFF\xD9", false},
      {"no end marker", jpeg.left(jpeg.size() - 2), false},
      {"header only", jpeg.left(sos), false},
  };
  for (const auto& c : cases) {
    const QImage image = PictureReader::decode(c.bytes);
    EXPECT_EQ(!image.isNull(), c.whole) << c.name;
  }
}

// Pictures of a camera's sizes, and small ones of every kind, are shown.
TEST(PictureReader, WholePicturesDecode) {
  const struct {
    const char* name;
    QByteArray bytes;
    QSize size;
  } cases[] = {
      {"JPEG 4K", encodedPicture(3840, 2160, "JPG"), {3840, 2160}},
      {"JPEG 12 MP", encodedPicture(4000, 3000, "JPG"), {4000, 3000}},
      {"grey JPEG 12 MP", encodedPicture(4000, 3000, "JPG", true), {4000, 3000}},
      {"JPEG panorama", encodedPicture(7680, 2160, "JPG"), {7680, 2160}},
      {"PNG", encodedPicture(320, 180, "PNG"), {320, 180}},
      {"GIF", gifDeclaring(16, 8), {16, 8}},
      {"GIF on a larger screen", gifOnScreen(64, 32, 16, 8), {64, 32}},
      {"BMP", encodedPicture(320, 180, "BMP"), {320, 180}},
      {"WebP", encodedPicture(320, 180, "WEBP"), {320, 180}},
      {"WebP 8192x8", encodedPicture(8192, 8, "WEBP", false, 100), {8192, 8}},
  };
  for (const auto& c : cases) {
    const QImage image = PictureReader::decode(c.bytes);
    ASSERT_FALSE(image.isNull()) << c.name;
    EXPECT_EQ(image.size(), c.size) << c.name;
  }
  // Colours come through (within JPEG's loss), grey stays grey.
  const QImage colour = PictureReader::decode(encodedPicture(640, 480, "JPG", false, 95));
  const QRgb at = colour.pixel(400, 200);
  EXPECT_NEAR(qRed(at), 400 / 8, 6);
  EXPECT_NEAR(qGreen(at), 200 / 8, 6);
  EXPECT_NEAR(qBlue(at), 600 / 16, 6);
  const QImage grey = PictureReader::decode(encodedPicture(640, 480, "JPG", true, 95));
  EXPECT_TRUE(grey.isGrayscale());
  EXPECT_TRUE(PictureReader::decode(QByteArray("not a picture")).isNull());
  EXPECT_TRUE(PictureReader::decode(QByteArray()).isNull());
}

}  // namespace
