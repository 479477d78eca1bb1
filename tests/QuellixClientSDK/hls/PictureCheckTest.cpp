// The picture check's cost: what deciding whether bytes are a picture asks
// for, whatever their chunks, scans or frames (a program of its own: it
// watches every allocation).
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "LargestAllocation.h"
#include "PictureShapes.h"
#include "QuellixPullStream/picture/StreamPicture.h"
#include "TestEnv.h"

namespace {

using namespace qivtest;

std::vector<uint8_t> as_vector(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + t.tv_nsec / 1e9;
}

// Text in a PNG is not read (a declared length of 2 GB costs nothing, a
// megabyte of text deflated to a kilobyte is not inflated), compressed data
// beyond the picture's rows is not inflated, rows are checked one at a time
// (a 16-bit 16-megapixel picture is not held), a JPEG of more scans than an
// encoder writes or over the bound is refused undecoded, a GIF's codes are
// not expanded past its image's last row nor its canvas filled (and one
// whose data gives no row of its image is no picture), a lossless
// WebP naming more prefix-code groups than an encoder writes is refused
// before the decoder builds them, a picture cut short is refused; ordinary
// pictures of every kind still count. The measures are what the check asks
// for on its thread (the largest single request and all of them together)
// and its CPU time there: about what a real picture at the bound costs at
// most (a 16-megapixel progressive 4:4:4 JPEG of a hundred scans).
TEST(PictureCheck, WorkIsBoundedWhateverTheChunksScansOrFrames) {
  TempDir dir;
  auto make = [&dir](const std::string& name, const std::string& source, const std::string& args) {
    const std::string file = dir.file(name);
    const int status = runCommand("ffmpeg -nostdin -v error -y -f lavfi -i '" + source + "' -frames:v 1 " + args +
                                  " '" + file + "'");
    EXPECT_EQ(status, 0) << name;
    return readFile(file);
  };
  const std::string png = make("p.png", "testsrc=size=320x180", "");
  const std::string bmp = make("p.bmp", "testsrc=size=1920x1080", "");
  const std::string gif = shapes::gifPicture(640, 360, 1);
  const std::string animation = shapes::gifPicture(160, 90, 40);
  const std::string rle = shapes::rle8Bmp(1920, 1080);
  ASSERT_GT(png.size(), 100u);
  ASSERT_GT(bmp.size(), 1920u * 1080 * 3);
  constexpr size_t kSmall = 512 * 1024;           // rows of a 4096-pixel picture and the decoder's own state
  constexpr size_t kPicture = 4096 * 4096 * 4;  // a 16-megapixel picture, 32 bits a pixel
  const struct {
    const char* name;
    std::string data;
    bool picture;
    size_t largest;      // the largest request at most
    size_t total;        // all requests at most
    double cpu_seconds;  // the check's CPU time at most: several times what it costs
  } cases[] = {
      {"42-byte PNG, tEXt declaring 0x77000000 bytes", shapes::pngDeclaringText("tEXt"), false, kSmall, kSmall, 0.5},
      {"42-byte PNG, iTXt declaring 0x77000000 bytes", shapes::pngDeclaringText("iTXt"), false, kSmall, kSmall, 0.5},
      {"PNG 16x16, 24 zTXt of 1 MB of text each", shapes::pngWithCompressedText(24, 1 << 20), true, kSmall,
       4 * kSmall, 0.5},
      {"PNG 16x16, 2 GB of compressed data after its rows", shapes::pngWithExtraData(2048), true, kSmall,
       4 * kSmall, 1.5},
      {"progressive JPEG 4096x4096, 2000 AC scans", shapes::progressiveJpegScans(4096, 4096, 2000), false, kSmall,
       4 * kSmall, 0.5},
      {"progressive JPEG 4096x4096, 101 scans (97 refining)", shapes::progressiveJpegRefinements(4096, 4096, false, 101),
       false, kSmall, 4 * kSmall, 0.5},
      {"progressive JPEG 4096x4096 4:4:4, 100 scans (96 refining)",
       shapes::progressiveJpegRefinements(4096, 4096, true, 100), true, 4 * kPicture, 8 * kPicture, 4},
      {"progressive JPEG 8192x8192 4:4:4, 10 scans", shapes::progressiveJpegRefinements(8192, 8192, true, 10), false,
       kSmall, 4 * kSmall, 0.5},
      {"16-bit PNG 4096x4096", shapes::png16(4096, 4096), true, kSmall, 4 * kSmall, 1.5},
      // The first frame and what its lossless decoder holds: no more for the
      // frames after it.
      {"animated WebP, 4096x4096 canvas, 4 frames of 4096x4096",
       shapes::animatedWebp(4096, 4096, shapes::losslessWebp(4096, 4096), 4096, 4096, 4), true, kPicture + kSmall,
       2 * kPicture + 4 * kSmall, 2},
      {"animated GIF, 4096x4096, 4 frames", shapes::animatedGif(4096, 4096, 4), true, kSmall, 4 * kSmall, 0.5},
      // A decoder that expands the codes to the data's end spends seconds on
      // them; FFmpeg's GIF decoder, which the check used before its own,
      // stops at the last pixel too and fails this row only on the 512 KB
      // bound, through the copy of the file it is handed.
      {"GIF 16x16, its codes running on for 900 KB", shapes::gifRunningOn(16, 16, 900 * 1024), true, kSmall,
       4 * kSmall, 0.5},
      {"26-byte GIF, a 1x1 image without data on an 8192x2048 screen", shapes::gifImageWithoutData(8192, 2048), false,
       kSmall, kSmall, 0.5},
      {"lossless WebP 1024x1024, 65536 groups of 1-symbol codes", shapes::losslessWebp(1024, 1024, 65536), false,
       kSmall, 4 * kSmall, 0.5},
      {"lossless WebP 4096x4096, 65536 groups of 1-symbol codes", shapes::losslessWebp(4096, 4096, 65536), false,
       kPicture / 8, kPicture / 4, 0.5},
      {"lossless WebP 1024x1024, 65536 groups of 2-symbol codes", shapes::losslessWebp(1024, 1024, 65536, true),
       false, kSmall, 4 * kSmall, 0.5},
      {"lossless WebP 1024x1024, 16 groups", shapes::losslessWebp(1024, 1024, 16), true, kPicture / 8, kPicture / 4,
       1},
      {"BMP 1920x1080", bmp, true, kPicture / 2, kPicture, 1},
      {"BMP 1920x1080, its first half", bmp.substr(0, bmp.size() / 2), false, kSmall, kSmall, 0.5},
      {"RLE bitmap 1920x1080", rle, true, kPicture / 2, kPicture, 1},
      {"RLE bitmap 1920x1080 without its end code", rle.substr(0, rle.size() - 2), false, kSmall, kSmall, 0.5},
      {"GIF 640x360", gif, true, kSmall, 4 * kSmall, 0.5},
      {"GIF 640x360, its first half", gif.substr(0, gif.size() / 2), false, kSmall, kSmall, 0.5},
      {"animated GIF 160x90 of 40 frames", animation, true, kSmall, 4 * kSmall, 0.5},
      {"animated GIF 160x90 of 40 frames, its first 5 %", animation.substr(0, animation.size() / 20), false, kSmall,
       kSmall, 0.5},
      {"PNG", png, true, kSmall, 4 * kSmall, 0.5},
      {"PNG cut short", png.substr(0, png.size() - 40), false, kSmall, 4 * kSmall, 0.5},
      {"grey PNG", make("g.png", "testsrc=size=320x180", "-pix_fmt gray"), true, kSmall, 4 * kSmall, 0.5},
      {"paletted PNG", make("i.png", "testsrc=size=320x180", "-pix_fmt pal8"), true, kSmall, 4 * kSmall, 0.5},
      {"16-bit PNG", make("d.png", "testsrc=size=320x180", "-pix_fmt rgba64be"), true, kSmall, 4 * kSmall, 0.5},
      {"interlaced grey PNG", shapes::interlacedGreyPng(33, 9, 0x55), true, kSmall, 4 * kSmall, 0.5},
      {"PNG 16 MP", make("b.png", "testsrc=size=4096x4096", ""), true, kSmall, 4 * kSmall, 1.5},
      {"progressive JPEG", shapes::progressiveJpegScans(64, 64, 5), true, kSmall, 4 * kSmall, 0.5},
      {"lossless WebP with transforms and groups",
       make("m.webp", "mandelbrot=size=512x512", "-c:v libwebp -lossless 1 -compression_level 6"), true, kPicture / 8,
       kPicture / 4, 1},
  };
  for (const auto& c : cases) {
    const std::vector<uint8_t> data = as_vector(c.data);
    const double cpu0 = thread_cpu_seconds();
    LargestAllocation allocations;
    const bool picture = PicDownload::DecodesAsPicture(data);
    const size_t largest = allocations.bytes();
    const size_t total = allocations.total();
    const double cpu = thread_cpu_seconds() - cpu0;
    EXPECT_EQ(picture, c.picture) << c.name;
    EXPECT_LE(largest, c.largest) << c.name;
    EXPECT_LE(total, c.total) << c.name;
    EXPECT_LE(cpu, c.cpu_seconds) << c.name;
    std::printf("%-58s %7zu bytes %s, %.0f ms CPU, largest allocation %zu, all %zu\n", c.name, data.size(),
                picture ? "a picture" : "refused", cpu * 1e3, largest, total);
  }
}

}  // namespace
