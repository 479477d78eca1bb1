#include <gtest/gtest.h>

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QImageWriter>
#include <QRandomGenerator>

#include <csetjmp>
#include <ctime>
#include <cstdio>
#include <set>
#include <vector>

extern "C" {
#include <jpeglib.h>
}

#include "LargestAllocation.h"
#include "PictureFiles.h"
#include "PictureShapes.h"
#include "QuellixPullStream/picture/PictureShape.h"
#include "QuellixPullStream/picture/StreamPicture.h"
#include "TestEnv.h"
#include "core/CoreTunables.h"
#include "core/PictureReader.h"

namespace {

using namespace qivtest;

// A refused picture costs no more than its header: nothing near the
// smallest picture over the bound (8193 grey pixels would be 8 KB, but the
// sizes below are all megabytes) is asked for.
constexpr size_t kHeaderOnlyBytes = 4 * 1024 * 1024;

QByteArray bytesOf(const std::string& s) { return QByteArray(s.data(), static_cast<int>(s.size())); }

// A width x height JPEG written by libjpeg: colour ramps in `space` (RGB,
// grey or CMYK), progressive and arithmetic-coded when asked; null when the
// library cannot write it.
struct JpegWriteErrors {
  jpeg_error_mgr mgr;
  std::jmp_buf failed;
};
QByteArray libjpegPicture(int width, int height, J_COLOR_SPACE space, bool progressive, bool arithmetic) {
  jpeg_compress_struct info{};
  JpegWriteErrors errors;
  info.err = jpeg_std_error(&errors.mgr);
  errors.mgr.error_exit = [](j_common_ptr i) { std::longjmp(reinterpret_cast<JpegWriteErrors*>(i->err)->failed, 1); };
  unsigned char* out = nullptr;
  unsigned long size = 0;
  const int components = space == JCS_GRAYSCALE ? 1 : space == JCS_CMYK ? 4 : 3;
  std::vector<JSAMPLE> row(static_cast<size_t>(width) * components);
  if (setjmp(errors.failed)) {
    jpeg_destroy_compress(&info);
    free(out);
    return QByteArray();
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = components;
  info.in_color_space = space;
  jpeg_set_defaults(&info);
  info.arith_code = arithmetic ? TRUE : FALSE;
  if (progressive) jpeg_simple_progression(&info);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < components; ++c)
        row[static_cast<size_t>(x * components + c)] = static_cast<JSAMPLE>((x / 8 + c * 40 + info.next_scanline / 8) & 0xff);
    JSAMPROW line = row.data();
    jpeg_write_scanlines(&info, &line, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  QByteArray bytes(reinterpret_cast<const char*>(out), static_cast<int>(size));
  free(out);
  return bytes;
}

// A picture saved by Qt from `image` in `format`, progressive when asked, at
// `quality` (WebP: 100 is lossless).
QByteArray saved(const QImage& image, const char* format, bool progressive = false, int quality = -1) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, format);
  writer.setProgressiveScanWrite(progressive);
  writer.setQuality(quality);
  writer.write(image);
  return bytes;
}

// 8 bits a sample: what the program draws (a deeper picture would cost
// twice the memory for nothing a screen shows).
bool eightBit(QImage::Format format) {
  switch (format) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
    case QImage::Format_Grayscale8:
    case QImage::Format_Indexed8:
      return true;
    default:
      return false;
  }
}

// An animated WebP on a canvas of side x side whose `frames` frames are one
// lossless picture of frame x frame.
QByteArray animatedWebp(int side, int frame, int frames) {
  return bytesOf(shapes::animatedWebp(side, side, shapes::losslessWebp(frame, frame), frame, frame, frames));
}

// The decode's CPU time on this thread, in seconds.
double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + t.tv_nsec / 1e9;
}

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
      // The first image is drawn whatever the screen says.
      {"GIF of a 16000x1000 image on a 16x16 screen", gifOnScreen(16, 16, 16000, 1000)},
      {"GIF of a 4100x4100 image on a 16x16 screen", gifOnScreen(16, 16, 4100, 4100)},
      {"BMP 65000x65000", bmpDeclaring(65000, 65000)},
      {"BMP 8192x4096", bmpDeclaring(8192, 4096)},
      {"WebP 65000x65000", webpDeclaring(65000, 65000)},
      // Whole lossless ones, a few dozen bytes each: only the bound refuses
      // them.
      {"WebP 8193x8, whole", bytesOf(shapes::losslessWebp(8193, 8))},
      {"WebP 4100x4100, whole", bytesOf(shapes::losslessWebp(4100, 4100))},
  };
  for (const auto& c : cases) {
    QElapsedTimer took;
    took.start();
    LargestAllocation largest;
    const QImage image = PictureReader::decode(c.bytes);
    EXPECT_TRUE(image.isNull()) << c.name;
    EXPECT_LT(largest.bytes(), kHeaderOnlyBytes) << c.name;
    std::printf("%-44s %4d bytes refused in %.2f ms, largest allocation %zu bytes\n", c.name, int(c.bytes.size()),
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

// A damaged or crafted JPEG gets the one answer from the program's reader
// (shown) and the SDK's check (its event picture saved): both decode it by
// the same code. Damage the decoder sees refuses it wherever it lies (a
// code that is no code also in a long scan, which a decoder reads on its
// fast path; data left over; restart markers out of order; bytes between
// segments), and so does a kind it does not decode (lossless); damage that
// leaves every code valid is a picture to both.
TEST(PictureReader, DamagedJpegGetsTheAnswerOfTheSdksCheck) {
  for (const shapes::JpegRow& row : shapes::damagedJpegRows()) {
    const bool shown = !PictureReader::decode(bytesOf(row.data)).isNull();
    const bool saved = PicDownload::DecodesAsPicture(std::vector<uint8_t>(row.data.begin(), row.data.end()));
    EXPECT_EQ(shown, row.picture) << row.name << ": the reader";
    EXPECT_EQ(saved, row.picture) << row.name << ": the check";
  }
}

// A picture of any kind cut short is refused, wherever the cut falls, where
// its decoder would show what it read and make up the rest: a GIF's blocks
// must reach its trailer (an animation's included), a bitmap must hold all
// its rows or runs to its end code; PNG and WebP decoders find the cut
// themselves. (JPEG: JpegCutShortIsRefused.)
TEST(PictureReader, APictureCutShortIsRefused) {
  QImage alpha(160, 90, QImage::Format_ARGB32);
  alpha.fill(qRgba(200, 30, 30, 128));
  const struct {
    const char* name;
    QByteArray bytes;
  } wholes[] = {
      {"GIF", bytesOf(shapes::gifPicture(160, 90, 1))},
      {"interlaced GIF", bytesOf(shapes::gifPicture(160, 90, 1, true))},
      {"animated GIF", bytesOf(shapes::gifPicture(160, 90, 12))},
      {"BMP", encodedPicture(160, 90, "BMP")},
      {"8-bit BMP", saved(QImage::fromData(encodedPicture(160, 90, "PNG")).convertToFormat(QImage::Format_Indexed8), "BMP")},
      {"RLE bitmap", bytesOf(shapes::rle8Bmp(1600, 90))},
      {"PNG", encodedPicture(160, 90, "PNG")},
      {"interlaced PNG", bytesOf(shapes::interlacedGreyPng(160, 90, 0x55))},
      {"JPEG", encodedPicture(160, 90, "JPG")},
      {"lossy WebP", encodedPicture(160, 90, "WEBP")},
      {"lossy WebP with alpha", saved(alpha, "WEBP")},
      {"lossless WebP", encodedPicture(160, 90, "WEBP", false, 100)},
      {"animated WebP", animatedWebp(64, 16, 3)},
  };
  for (const auto& w : wholes) {
    ASSERT_GT(w.bytes.size(), 40) << w.name;
    EXPECT_FALSE(PictureReader::decode(w.bytes).isNull()) << w.name << ", whole";
    for (const int tenths : {1, 5, 9}) {
      const QByteArray cut = w.bytes.left(w.bytes.size() * tenths / 10);
      EXPECT_TRUE(PictureReader::decode(cut).isNull()) << w.name << ", its first " << tenths << "0 %";
    }
    EXPECT_TRUE(PictureReader::decode(w.bytes.left(w.bytes.size() - 1)).isNull()) << w.name << ", but its last byte";
  }
}

// What a picture costs is bounded by its size and the picture it holds,
// whatever its chunks, scans, codes or frames, and about what a real picture
// at the bound costs at most (a 16-megapixel progressive 4:4:4 JPEG of a
// hundred scans: two seconds and 176 MB): text in a PNG is not read (a
// declared length of 2 GB costs nothing, a megabyte of text deflated to a
// kilobyte is not inflated), compressed data beyond the picture's rows is
// not inflated, a JPEG of more scans than an encoder writes is refused, and
// so is arithmetic-coded data (whose work its size does not bound); a GIF's
// codes are not expanded past its image's last row, and one whose data
// gives no row of its image is refused before its canvas is made; a
// lossless WebP naming more prefix-code groups than an encoder writes is
// refused before the decoder builds them; a deep picture comes out 8 bits a
// sample, an animation as its first frame on its canvas; a picture cut
// short is refused (not shown made up). The measures are what the decode asks for on its
// thread (the largest single request and all of them together) and its CPU
// time there.
TEST(PictureReader, WorkIsBoundedWhateverTheChunksScansOrFrames) {
  constexpr size_t kSmall = 512 * 1024;           // a 16x16 picture and the decoder's own state
  constexpr size_t kPicture = 4096 * 4096 * 4;  // a 16-megapixel picture, 32 bits a pixel
  const QByteArray bmp = encodedPicture(1920, 1080, "BMP");
  const QByteArray gif = bytesOf(shapes::gifPicture(640, 360, 1));
  const QByteArray animation = bytesOf(shapes::gifPicture(160, 90, 40));
  const QByteArray rle = bytesOf(shapes::rle8Bmp(1920, 1080));
  const struct {
    const char* name;
    QByteArray bytes;
    QSize shown;        // empty: refused
    size_t largest;     // the largest request at most
    size_t total;       // all requests at most
    double cpuSeconds;  // the decode's CPU time at most: several times what it costs
  } cases[] = {
      {"42-byte PNG, tEXt declaring 0x77000000 bytes", bytesOf(shapes::pngDeclaringText("tEXt")), {}, kSmall, kSmall,
       0.5},
      {"42-byte PNG, iTXt declaring 0x77000000 bytes", bytesOf(shapes::pngDeclaringText("iTXt")), {}, kSmall, kSmall,
       0.5},
      {"PNG 16x16, 24 zTXt of 1 MB of text each", bytesOf(shapes::pngWithCompressedText(24, 1 << 20)), {16, 16},
       kSmall, 4 * kSmall, 0.5},
      {"PNG 16x16, 2 GB of compressed data after its rows", bytesOf(shapes::pngWithExtraData(2048)), {16, 16},
       kSmall, 4 * kSmall, 1.5},
      {"progressive JPEG 4096x4096, 2000 AC scans", bytesOf(shapes::progressiveJpegScans(4096, 4096, 2000)), {},
       2 * kPicture, 4 * kPicture, 2},
      {"progressive JPEG 4096x4096, 101 scans (97 refining)",
       bytesOf(shapes::progressiveJpegRefinements(4096, 4096, false, 101)), {}, 2 * kPicture, 4 * kPicture, 8},
      {"progressive JPEG 4096x4096 4:4:4, 100 scans (96 refining)",
       bytesOf(shapes::progressiveJpegRefinements(4096, 4096, true, 100)), {4096, 4096}, 2 * kPicture, 4 * kPicture,
       8},
      {"progressive JPEG 8192x8192 4:4:4, 10 scans", bytesOf(shapes::progressiveJpegRefinements(8192, 8192, true, 10)),
       {}, kHeaderOnlyBytes, kHeaderOnlyBytes, 0.5},
      {"progressive arithmetic JPEG 4096x4096", libjpegPicture(4096, 4096, JCS_RGB, true, true), {},
       kHeaderOnlyBytes, kHeaderOnlyBytes, 0.5},
      {"arithmetic JPEG 1024x1024", libjpegPicture(1024, 1024, JCS_RGB, false, true), {}, kHeaderOnlyBytes,
       kHeaderOnlyBytes, 0.5},
      {"16-bit PNG 4096x4096", bytesOf(shapes::png16(4096, 4096)), {4096, 4096}, kPicture + kSmall,
       kPicture + 4 * kSmall, 2},
      // The canvas, and the frame its lossless decoder holds: no more for
      // the frames after the first.
      {"animated WebP, 4096x4096 canvas, 4 frames of 4096x4096", animatedWebp(4096, 4096, 4), {4096, 4096},
       kPicture + kSmall, 2 * kPicture + 4 * kSmall, 2},
      {"animated WebP, 4096x4096 canvas, 4 frames of 16x16", animatedWebp(4096, 16, 4), {4096, 4096},
       kPicture + kSmall, kPicture + 4 * kSmall, 2},
      {"animated GIF, 4096x4096, 4 frames", bytesOf(shapes::animatedGif(4096, 4096, 4)), {4096, 4096},
       kPicture + kSmall, kPicture + 4 * kSmall, 2},
      {"GIF 16x16, its codes running on for 900 KB", bytesOf(shapes::gifRunningOn(16, 16, 900 * 1024)), {16, 16},
       kSmall, 4 * kSmall, 0.5},
      // Nothing of its image to show: no canvas is made for it.
      {"26-byte GIF, a 1x1 image without data on an 8192x2048 screen",
       bytesOf(shapes::gifImageWithoutData(8192, 2048)), {}, kSmall, kSmall, 0.5},
      {"lossless WebP 1024x1024, 65536 groups of 1-symbol codes", bytesOf(shapes::losslessWebp(1024, 1024, 65536)),
       {}, kSmall, 4 * kSmall, 0.5},
      {"lossless WebP 4096x4096, 65536 groups of 1-symbol codes", bytesOf(shapes::losslessWebp(4096, 4096, 65536)),
       {}, kPicture / 8, kPicture / 4, 0.5},
      {"lossless WebP 1024x1024, 65536 groups of 2-symbol codes",
       bytesOf(shapes::losslessWebp(1024, 1024, 65536, true)), {}, kSmall, 4 * kSmall, 0.5},
      {"lossless WebP 1024x1024, 16 groups", bytesOf(shapes::losslessWebp(1024, 1024, 16)), {1024, 1024},
       kPicture / 8, kPicture / 4, 1},
      {"BMP 1920x1080, its first half", bmp.left(bmp.size() / 2), {}, kSmall, kSmall, 0.5},
      {"RLE bitmap 1920x1080 without its end code", rle.left(rle.size() - 2), {}, kSmall, kSmall, 0.5},
      {"GIF 640x360, its first half", gif.left(gif.size() / 2), {}, kSmall, kSmall, 0.5},
      {"animated GIF 160x90 of 40 frames, its first 5 %", animation.left(animation.size() / 20), {}, kSmall, kSmall,
       0.5},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.bytes.isEmpty()) << c.name;
    QElapsedTimer took;
    took.start();
    const double cpu0 = threadCpuSeconds();
    LargestAllocation allocations;
    const QImage image = PictureReader::decode(c.bytes);
    const size_t largest = allocations.bytes();
    const size_t total = allocations.total();
    const double cpu = threadCpuSeconds() - cpu0;
    EXPECT_LE(cpu, c.cpuSeconds) << c.name;
    EXPECT_EQ(image.isNull(), c.shown.isEmpty()) << c.name;
    if (!image.isNull()) {
      EXPECT_EQ(image.size(), c.shown) << c.name;
      EXPECT_TRUE(eightBit(image.format())) << c.name << ": format " << image.format();
    }
    EXPECT_LE(largest, c.largest) << c.name;
    EXPECT_LE(total, c.total) << c.name;
    std::printf("%-58s %7d bytes %s in %.0f ms (%.0f ms CPU), largest allocation %zu, all %zu\n", c.name,
                int(c.bytes.size()), image.isNull() ? "refused" : "shown", took.nsecsElapsed() / 1e6, cpu * 1e3,
                largest, total);
  }
  // The colours of the deep picture, 8 bits a sample, of the one whose data
  // goes on after its rows, and of the GIF whose codes run on.
  EXPECT_EQ(PictureReader::decode(bytesOf(shapes::pngWithExtraData(1))).pixel(15, 15), qRgb(0x80, 0x80, 0x80));
  const QImage deep = PictureReader::decode(bytesOf(shapes::png16(16, 16)));
  EXPECT_EQ(deep.pixel(5, 5), qRgba(0x12, 0x56, 0x9A, 0xFF));
  EXPECT_EQ(PictureReader::decode(bytesOf(shapes::gifRunningOn(16, 16, 1024))).pixel(15, 15), qRgb(0, 0, 0));
}

// Pictures of a camera's sizes, and small ones of every kind, are shown.
TEST(PictureReader, WholePicturesDecode) {
  // Pictures a WebP encoder writes with transforms, a colour cache and
  // several groups of codes (noise), with a palette (few colours), with
  // lossless alpha beside lossy colour.
  QImage noise(256, 256, QImage::Format_ARGB32);
  QImage fewColours(256, 256, QImage::Format_RGB32);
  QImage translucent(256, 256, QImage::Format_ARGB32);
  QRandomGenerator random(11);
  for (int y = 0; y < 256; ++y) {
    for (int x = 0; x < 256; ++x) {
      const int n = static_cast<int>(random.bounded(32));
      noise.setPixel(x, y, qRgba((x + n) & 0xff, (y * 2 + n) & 0xff, (x ^ y) & 0xff, 255 - (x / 64) * 40));
      fewColours.setPixel(x, y, qRgb(((x / 32 + y / 64) % 12) * 20, 100, 200 - ((x / 32 + y / 64) % 12) * 10));
      translucent.setPixel(x, y, qRgba(x, y, 128, (x + y) / 2));
    }
  }
  noise = QImage::fromData(saved(noise, "PNG"));  // what the lossless file must give back
  // Noise of eight greys as ffmpeg's GIF encoder writes it (a palette of 256
  // colours, codes of 9 to 12 bits, the table cleared when full): in fewer
  // bits than a code a pixel, so its codes stand for strings of several
  // pixels of different values.
  TempDir dir;
  const std::string noisePath = dir.file("noise.gif");
  ASSERT_EQ(runCommand("ffmpeg -nostdin -v error -y -f lavfi -i "
                       "'nullsrc=size=160x90,geq=lum=32*floor(8*random(1)):cb=128:cr=128' -frames:v 1 -pix_fmt rgb8 '" +
                       noisePath + "'"),
            0);
  const QByteArray noiseGif = bytesOf(readFile(noisePath));
  ASSERT_LT(qint64(noiseGif.size()) * 8, 160 * 90 * 9);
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
      {"progressive JPEG", saved(QImage::fromData(encodedPicture(640, 480, "PNG")), "JPG", true), {640, 480}},
      {"progressive JPEG 16 MP", libjpegPicture(4096, 4096, JCS_RGB, true, false), {4096, 4096}},
      {"progressive grey JPEG", libjpegPicture(640, 480, JCS_GRAYSCALE, true, false), {640, 480}},
      {"JPEG 16 MP", libjpegPicture(4096, 4096, JCS_RGB, false, false), {4096, 4096}},
      {"CMYK JPEG", libjpegPicture(640, 480, JCS_CMYK, false, false), {640, 480}},
      {"progressive CMYK JPEG", libjpegPicture(640, 480, JCS_CMYK, true, false), {640, 480}},
      {"grey PNG", encodedPicture(320, 180, "PNG", true), {320, 180}},
      {"paletted PNG",
       saved(QImage::fromData(encodedPicture(320, 180, "PNG")).convertToFormat(QImage::Format_Indexed8), "PNG"),
       {320, 180}},
      {"interlaced grey PNG", bytesOf(shapes::interlacedGreyPng(33, 9, 0x55)), {33, 9}},
      {"16-bit PNG", bytesOf(shapes::png16(320, 180)), {320, 180}},
      {"PNG 16 MP", encodedPicture(4096, 4096, "PNG"), {4096, 4096}},
      {"animated GIF", bytesOf(shapes::animatedGif(64, 32, 3)), {64, 32}},
      {"GIF of 256 greys", bytesOf(shapes::gifPicture(320, 180, 1)), {320, 180}},
      {"GIF of noise, as an encoder writes it", noiseGif, {160, 90}},
      {"interlaced GIF", bytesOf(shapes::gifPicture(33, 19, 1, true)), {33, 19}},
      {"animated GIF of 256 greys", bytesOf(shapes::gifPicture(64, 32, 3)), {64, 32}},
      {"8-bit BMP", saved(QImage::fromData(encodedPicture(320, 180, "PNG")).convertToFormat(QImage::Format_Indexed8),
                          "BMP"), {320, 180}},
      {"RLE bitmap", bytesOf(shapes::rle8Bmp(320, 180)), {320, 180}},
      {"animated WebP", animatedWebp(64, 16, 3), {64, 64}},
      {"lossless WebP of noise", saved(noise, "WEBP", false, 100), {256, 256}},
      {"lossless WebP of 12 colours", saved(fewColours, "WEBP", false, 100), {256, 256}},
      {"lossy WebP with alpha", saved(translucent, "WEBP"), {256, 256}},
  };
  for (const auto& c : cases) {
    const QImage image = PictureReader::decode(c.bytes);
    ASSERT_FALSE(image.isNull()) << c.name;
    EXPECT_EQ(image.size(), c.size) << c.name;
    EXPECT_TRUE(eightBit(image.format())) << c.name << ": format " << image.format();
  }
  // The encoder did write the noise with several groups of codes: the walk
  // of a real entropy image is tried, not only that of one group.
  const QByteArray noiseWebp = saved(noise, "WEBP", false, 100);
  int groups = 0;
  ASSERT_GT(noiseWebp.size(), 12);
  ASSERT_TRUE(picture::webp_prefix_groups(reinterpret_cast<const uint8_t*>(noiseWebp.constData()) + 12,
                                          static_cast<size_t>(noiseWebp.size() - 12), 4096 * 4096, &groups));
  EXPECT_GT(groups, 1);
  // A paletted picture's colours, a deep one's, a CMYK one's (within JPEG's loss).
  const QImage ramps = QImage::fromData(encodedPicture(320, 180, "PNG"));
  const QImage paletted =
      PictureReader::decode(saved(ramps.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither), "PNG"));
  EXPECT_EQ(paletted.pixel(100, 50), ramps.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither).pixel(100, 50));
  const QImage cmyk = PictureReader::decode(libjpegPicture(64, 64, JCS_CMYK, false, false));
  ASSERT_FALSE(cmyk.isNull());
  EXPECT_EQ(cmyk.pixel(0, 0) | 0xFF000000u, cmyk.pixel(0, 0));
  const QImage interlaced = PictureReader::decode(bytesOf(shapes::interlacedGreyPng(33, 9, 0x55)));
  ASSERT_FALSE(interlaced.isNull());
  EXPECT_EQ(interlaced.pixel(32, 8), qRgb(0x55, 0x55, 0x55));
  EXPECT_EQ(interlaced.pixel(3, 5), qRgb(0x55, 0x55, 0x55));
  // Colours come through (within JPEG's loss), grey stays grey.
  const QImage colour = PictureReader::decode(encodedPicture(640, 480, "JPG", false, 95));
  const QRgb at = colour.pixel(400, 200);
  EXPECT_NEAR(qRed(at), 400 / 8, 6);
  EXPECT_NEAR(qGreen(at), 200 / 8, 6);
  EXPECT_NEAR(qBlue(at), 600 / 16, 6);
  const QImage grey = PictureReader::decode(encodedPicture(640, 480, "JPG", true, 95));
  EXPECT_TRUE(grey.isGrayscale());
  // A lossless picture comes back as it was; a GIF's indices as their
  // colours, an interlaced one's rows in their places, its transparent index
  // transparent.
  const QImage lossless = PictureReader::decode(saved(noise, "WEBP", false, 100));
  ASSERT_FALSE(lossless.isNull());
  EXPECT_EQ(lossless.convertToFormat(QImage::Format_ARGB32), noise.convertToFormat(QImage::Format_ARGB32));
  for (const bool interlaced : {false, true}) {
    const QImage greys = PictureReader::decode(bytesOf(shapes::gifPicture(33, 19, 1, interlaced)));
    ASSERT_FALSE(greys.isNull()) << interlaced;
    for (int y = 0; y < 19; ++y) {
      for (int x = 0; x < 33; ++x) ASSERT_EQ(greys.pixel(x, y), qRgb(x + y, x + y, x + y)) << x << "," << y;
    }
  }
  // The noise, pixel by pixel, as ffmpeg's own decoder reads the file.
  ASSERT_EQ(runCommand("ffmpeg -nostdin -v error -y -i '" + noisePath + "' -f rawvideo -pix_fmt rgb24 '" +
                       dir.file("noise.rgb") + "'"),
            0);
  const std::string rgb = readFile(dir.file("noise.rgb"));
  ASSERT_EQ(rgb.size(), size_t{160 * 90 * 3});
  const QImage noisy = PictureReader::decode(noiseGif);
  ASSERT_FALSE(noisy.isNull());
  std::set<QRgb> noiseColours;
  for (int y = 0; y < 90; ++y) {
    for (int x = 0; x < 160; ++x) {
      const auto* p = reinterpret_cast<const uchar*>(rgb.data()) + 3 * (y * 160 + x);
      noiseColours.insert(qRgb(p[0], p[1], p[2]));
      ASSERT_EQ(noisy.pixel(x, y), qRgb(p[0], p[1], p[2])) << x << "," << y;
    }
  }
  EXPECT_GE(noiseColours.size(), 8u);
  const QImage holed = PictureReader::decode(bytesOf(shapes::gifPicture(33, 19, 2, false, true)));
  ASSERT_FALSE(holed.isNull());
  EXPECT_TRUE(holed.hasAlphaChannel());
  EXPECT_EQ(qAlpha(holed.pixel(0, 0)), 0);
  EXPECT_EQ(holed.pixel(1, 0), qRgb(1, 1, 1));
  const QImage onScreen = PictureReader::decode(gifOnScreen(64, 32, 16, 8));
  ASSERT_FALSE(onScreen.isNull());
  EXPECT_EQ(qAlpha(onScreen.pixel(40, 20)), 0);
  EXPECT_TRUE(PictureReader::decode(QByteArray("not a picture")).isNull());
  EXPECT_TRUE(PictureReader::decode(QByteArray()).isNull());
}

}  // namespace
