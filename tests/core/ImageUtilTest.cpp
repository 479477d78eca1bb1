/*
 * Checks two helpers against fixed expected values. The picture cases cover fitting a ratio into a
 * box, and conversion to 24-bit RGB from an image in memory and from a file. The codec case
 * expands all 256 A-law codes in one call and reads the result back through a small sample reader.
 */
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <vector>

#include "TestEnv.h"
#include "core/unused/G711Codec.h"
#include "core/ImageUtil.h"

namespace {

TEST(ImageUtilTest, DstSizeFitsTheRatioInMultiples) {
  // The result is the largest whole multiple of the ratio that fits: 1000x1000 at 16:9 allows 62
  // by width and 111 by height, so 62 gives 992x558. A box smaller than one multiple gives 0x0,
  // while a zero in the ratio gives the invalid QSize(), which is -1x-1.
  const struct {
    QSize box;
    int w, h;
    QSize expected;
  } cases[] = {
      {{1920, 1080}, 16, 9, {1920, 1080}}, {{1000, 1000}, 16, 9, {992, 558}}, {{100, 10}, 16, 9, {16, 9}},
      {{10, 10}, 16, 9, {0, 0}},           {{800, 600}, 4, 3, {800, 600}},    {{1000, 300}, 1, 1, {300, 300}},
      {{640, 480}, 0, 9, QSize()},         {{640, 480}, 16, 0, QSize()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ImageUtil::getDstSize(c.box, c.w, c.h), c.expected)
        << c.box.width() << "x" << c.box.height() << " " << c.w << ":" << c.h;
  }
}

TEST(ImageUtilTest, GassImageIs24BitRgb) {
  QImage source(4, 2, QImage::Format_ARGB32);
  source.fill(QColor(10, 200, 30, 255));
  source.setPixelColor(1, 1, QColor(250, 5, 128, 255));
  const QImage converted = ImageUtil::createGassImage(source);
  EXPECT_EQ(converted.format(), QImage::Format_RGB888);
  EXPECT_EQ(converted.size(), source.size());
  EXPECT_EQ(converted.pixelColor(1, 1), QColor(250, 5, 128));

  qivtest::TempDir dir;
  const QString png = QString::fromStdString(dir.file("p.png"));
  ASSERT_TRUE(source.save(png));
  const QImage loaded = ImageUtil::createGassImage(png);
  EXPECT_EQ(loaded.format(), QImage::Format_RGB888);
  EXPECT_EQ(loaded.pixelColor(0, 0), QColor(10, 200, 30));

  qivtest::writeFile(dir.file("not.png"), "not a picture");
  EXPECT_TRUE(ImageUtil::createGassImage(QString::fromStdString(dir.file("not.png"))).isNull());
  EXPECT_TRUE(ImageUtil::createGassImage(QString::fromStdString(dir.file("missing.png"))).isNull());
}

int16_t sample(const QByteArray& pcm, int i) {
  // Samples are little-endian. Without the uint8_t casts a signed char would be sign-extended, and
  // a low byte such as 0xF8 would set the whole high byte in the OR.
  return static_cast<int16_t>(static_cast<uint8_t>(pcm[2 * i]) | (static_cast<uint8_t>(pcm[2 * i + 1]) << 8));
}

TEST(G711CodecTest, AlawExpansion) {
  QByteArray codes;
  // Each code sits at its own index, so a code also serves as its sample number below.
  for (int c = 0; c < 256; ++c) codes.append(static_cast<char>(c));
  const QByteArray pcm = G711Codec::alaw2PCM(codes);
  ASSERT_EQ(pcm.size(), 512);
  // Smallest and largest magnitudes of the standard's table.
  EXPECT_EQ(sample(pcm, 0xD5), 8);
  EXPECT_EQ(sample(pcm, 0x55), -8);
  EXPECT_EQ(sample(pcm, 0xAA), 32256);
  EXPECT_EQ(sample(pcm, 0x2A), -32256);
  EXPECT_EQ(sample(pcm, 0x80), 5504);
  // Symmetric around zero, and rising with the code's magnitude.
  std::vector<int> positive;
  for (int m = 0; m < 128; ++m) {
    // Magnitude m gets the sign bit 0x80, then the 0x55 inversion of A-law: m = 0 gives 0xD5,
    // which expands to 8, and m = 127 gives 0xAA, which expands to 32256.
    const int code = (m | 0x80) ^ 0x55;
    EXPECT_EQ(sample(pcm, code), -sample(pcm, code ^ 0x80)) << code;
    positive.push_back(sample(pcm, code));
  }
  for (size_t i = 1; i < positive.size(); ++i) EXPECT_LT(positive[i - 1], positive[i]) << i;
  QByteArray none;
  EXPECT_TRUE(G711Codec::alaw2PCM(none).isEmpty());
}

}  // namespace
