// JPEG snapshots and batch picture downloads.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <vector>

#include "HlsEnv.h"
#include "PictureShapes.h"
#include "QuellixPullStream/picture/StreamPicture.h"
#include "TestEnv.h"

namespace {

std::string probe(const std::string& file) {
  std::string out;
  qivtest::runCommand("ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 '" + file + "'", &out);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

std::vector<unsigned char> grey(int w, int h) {
  std::vector<unsigned char> p(static_cast<size_t>(w) * h * 3 / 2, 128);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p[static_cast<size_t>(y) * w + x] = static_cast<unsigned char>((x + y) & 0xff);
  return p;
}

// The stand-in's picture n: a 64x48 JPEG carrying the comment "picture n".
bool isPicture(const std::string& file, int n) {
  const std::string bytes = qivtest::readFile(file);
  return bytes.find("picture " + std::to_string(n)) != std::string::npos && probe(file) == "mjpeg,64,48";
}

TEST(StreamPicture, I420BecomesAJpegOfItsSize) {
  qivtest::TempDir dir;
  auto pic = grey(640, 360);
  const std::string file = dir.file("snap.jpg");
  ASSERT_TRUE(StreamPicture_ConvertToJPG(pic.data(), 640, 360, file.c_str()));
  EXPECT_EQ(probe(file), "mjpeg,640,360");
  // An older, longer file of the same name is replaced, not overwritten in part.
  ASSERT_TRUE(qivtest::writeFile(file, std::string(2 * 1024 * 1024, 'x')));
  ASSERT_TRUE(StreamPicture_ConvertToJPG(pic.data(), 640, 360, file.c_str()));
  struct stat st{};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_LT(st.st_size, 1024 * 1024);
  EXPECT_EQ(probe(file), "mjpeg,640,360");
}

TEST(StreamPicture, UnusableSizesAndPathsAreRefused) {
  qivtest::TempDir dir;
  auto pic = grey(640, 360);
  const struct {
    int w, h;
  } sizes[] = {{0, 360}, {640, 0}, {-640, 360}, {641, 360}, {640, 361}};
  for (auto& s : sizes) {
    const std::string file = dir.file("bad.jpg");
    EXPECT_FALSE(StreamPicture_ConvertToJPG(pic.data(), s.w, s.h, file.c_str())) << s.w << "x" << s.h;
    EXPECT_FALSE(qivtest::fileExists(file)) << s.w << "x" << s.h;
  }
  EXPECT_FALSE(StreamPicture_ConvertToJPG(nullptr, 640, 360, dir.file("n.jpg").c_str()));
  std::string out = qivtest::captureStdout([&] {
    EXPECT_FALSE(StreamPicture_ConvertToJPG(pic.data(), 640, 360, dir.file("no/such/folder.jpg").c_str()));
  });
  EXPECT_NE(out.find("Couldn't open output file"), std::string::npos) << out;
}

// A JPEG cut short still decodes (the decoder makes up its missing lines):
// only a whole one counts as a picture and is written.
TEST(StreamPicture, OnlyAWholeJpegIsAPicture) {
  qivtest::TempDir dir;
  auto pic = grey(640, 360);
  const std::string file = dir.file("whole.jpg");
  ASSERT_TRUE(StreamPicture_ConvertToJPG(pic.data(), 640, 360, file.c_str()));
  const std::string bytes = qivtest::readFile(file);
  ASSERT_GT(bytes.size(), 1000u);
  auto as_vector = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
  // A scan header whose length is not that of its components: the decoder
  // skips the scan and shows the picture without it.
  std::string bad_scan_header = bytes;
  const size_t sos = bad_scan_header.find("\xFF\xDA");
  ASSERT_NE(sos, std::string::npos);
  bad_scan_header.replace(sos + 2, 2, std::string("\x00\x39", 2));
  const struct {
    const char* name;
    std::string data;
    bool picture;
  } cases[] = {
      {"whole", bytes, true},
      {"its scan header's length 57", bad_scan_header, false},
      {"whole, bytes after its end", bytes + std::string("\x80\0\0\0", 4), true},
      {"half", bytes.substr(0, bytes.size() / 2), false},
      {"half, bytes after it", bytes.substr(0, bytes.size() / 2) + std::string("\x80\0\0\0", 4), false},
      {"all but its end marker", bytes.substr(0, bytes.size() - 2), false},
      {"all but its last byte", bytes.substr(0, bytes.size() - 1), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PicDownload::DecodesAsPicture(as_vector(c.data)), c.picture) << c.name;
  }
}

// A picture of any kind is held to what a camera sends by the size its
// header declares, before it is decoded: a GIF's canvas is filled whatever
// its data, so 35 bytes declaring 8192x8192 would cost seconds and a quarter
// of a gigabyte, and an RLE bitmap or a progressive JPEG is as cheap to
// make. Ordinary pictures of every kind still count, and so do PNG, JPEG and
// RLE bitmaps of 8192 pixels a side; the same one pixel over, which the
// decoder takes whole (within its pixel bound), is refused.
TEST(StreamPicture, APictureDeclaringMoreThanACameraSendsIsRefused) {
  qivtest::TempDir dir;
  auto make = [&dir](const std::string& name, const std::string& args,
                     const std::string& source = "testsrc=size=64x48") {
    const std::string file = dir.file(name);
    const int status = qivtest::runCommand("ffmpeg -nostdin -v error -y -f lavfi -i '" + source + "' -frames:v 1 " +
                                           args + " '" + file + "'");
    EXPECT_EQ(status, 0) << name;
    return qivtest::readFile(file);
  };
  const std::string gif = make("p.gif", "");
  const std::string png = make("p.png", "");
  const std::string bmp = make("p.bmp", "");
  const std::string webp = make("p.webp", "-c:v libwebp");
  const std::string webp_lossless = make("l.webp", "-c:v libwebp -lossless 1");
  const std::string png_8192 = make("8192.png", "", "color=c=gray:size=8192x16,format=gray");
  const std::string png_8193 = make("8193.png", "", "color=c=gray:size=8193x16,format=gray");
  ASSERT_TRUE(gif.size() > 13 && png.size() > 24 && bmp.size() > 26 && webp.size() > 30 && webp_lossless.size() > 25);
  ASSERT_EQ(webp.substr(12, 4), "VP8 ");
  ASSERT_EQ(webp_lossless.substr(12, 4), "VP8L");
  // The same bytes with another size written where the header declares it.
  auto declaring = [](std::string bytes, size_t at, const std::string& size) { return bytes.replace(at, size.size(), size); };
  const std::string le_8192(std::string("\x00\x20", 2));
  const std::string le_4097(std::string("\x01\x10", 2));
  // Header, a two-colour table, one 8192x8192 image of two bytes' data, end.
  const std::string tiny_gif(std::string("GIF89a\x00\x20\x00\x20\x80\x00\x00", 13) +
                             std::string("\x00\x00\x00\xff\xff\xff", 6) +
                             std::string("\x2c\x00\x00\x00\x00\x00\x20\x00\x20\x00", 10) +
                             std::string("\x02\x02\x44\x01\x00\x3b", 6));
  ASSERT_EQ(tiny_gif.size(), 35u);
  const struct {
    const char* name;
    std::string data;
    bool picture;
  } cases[] = {
      {"GIF", gif, true},
      {"PNG", png, true},
      {"BMP", bmp, true},
      {"WebP", webp, true},
      {"lossless WebP", webp_lossless, true},
      {"35-byte GIF declaring 8192x8192", tiny_gif, false},
      {"GIF declaring a 4097x4097 canvas", declaring(gif, 6, le_4097 + le_4097), false},
      {"GIF declaring a 8193x48 canvas", declaring(gif, 6, std::string("\x01\x20", 2)), false},
      {"PNG of 8192x16", png_8192, true},
      {"PNG of 8193x16", png_8193, false},
      {"RLE bitmap of 8192x16", qivtest::shapes::rle8Bmp(8192, 16, false), true},
      {"RLE bitmap of 8193x16", qivtest::shapes::rle8Bmp(8193, 16, false), false},
      {"RLE bitmap of 16x8192 top-down", qivtest::shapes::rle8Bmp(16, 8192, true), true},
      {"RLE bitmap of 16x8193 top-down", qivtest::shapes::rle8Bmp(16, 8193, true), false},
      {"WebP declaring 8192x8192", declaring(webp, 26, le_8192 + le_8192), false},
      {"JPEG of 8192x16", qivtest::shapes::progressiveJpegRefinements(8192, 16, false, 3), true},
      {"JPEG of 8193x16", qivtest::shapes::progressiveJpegRefinements(8193, 16, false, 3), false},
      {"JPEG of 4096x4096", qivtest::shapes::progressiveJpegRefinements(4096, 4096, false, 3), true},
      {"JPEG of 4096x4097", qivtest::shapes::progressiveJpegRefinements(4096, 4097, false, 3), false},
      {"JPEG of 8192x8192", qivtest::shapes::progressiveJpegRefinements(8192, 8192, true, 10), false},
  };
  auto as_vector = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
  for (const auto& c : cases) {
    EXPECT_EQ(PicDownload::DecodesAsPicture(as_vector(c.data)), c.picture) << c.name;
  }
}

// A picture of any kind cut short is refused, wherever the cut falls, where
// its decoder would give what it read and make up the rest: a GIF's blocks
// must reach its trailer (an animation's included), a PNG's chunks its end
// chunk, a bitmap must hold all its rows or runs to its end code; WebP's
// decoder finds the cut itself, also in a file whose chunk sizes were
// rewritten to fit what is left. (JPEG: OnlyAWholeJpegIsAPicture.)
TEST(StreamPicture, APictureCutShortIsRefused) {
  qivtest::TempDir dir;
  auto make = [&dir](const std::string& name, const std::string& args) {
    const std::string file = dir.file(name);
    const int status = qivtest::runCommand("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=160x90 -frames:v 1 " +
                                           args + " '" + file + "'");
    EXPECT_EQ(status, 0) << name;
    return qivtest::readFile(file);
  };
  const struct {
    const char* name;
    std::string data;
  } wholes[] = {
      {"GIF", make("p.gif", "")},
      {"interlaced GIF", qivtest::shapes::gifPicture(160, 90, 1, true)},
      {"animated GIF", qivtest::shapes::gifPicture(160, 90, 12)},
      {"PNG", make("p.png", "")},
      {"interlaced PNG", qivtest::shapes::interlacedGreyPng(160, 90, 0x55)},
      {"BMP", make("p.bmp", "")},
      {"RLE bitmap", qivtest::shapes::rle8Bmp(1600, 90)},
      {"lossy WebP", make("p.webp", "-c:v libwebp")},
      {"lossless WebP", make("l.webp", "-c:v libwebp -lossless 1")},
      {"animated WebP", qivtest::shapes::animatedWebp(64, 16, qivtest::shapes::losslessWebp(16, 16), 16, 16, 3)},
  };
  auto as_vector = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
  // The lossy WebP with the first half of its VP8 data, its chunk's and the
  // file's sizes saying so.
  const std::string lossy = wholes[7].data;
  ASSERT_EQ(lossy.substr(12, 4), "VP8 ");
  const size_t half = (lossy.size() - 20) / 2;
  std::string halved_chunk = "VP8 " + qivtest::shapes::le32(static_cast<uint32_t>(half)) + lossy.substr(20, half);
  if (half % 2) halved_chunk += '\0';
  const std::string halved = "RIFF" + qivtest::shapes::le32(static_cast<uint32_t>(4 + halved_chunk.size())) + "WEBP" +
                             halved_chunk;
  EXPECT_FALSE(PicDownload::DecodesAsPicture(as_vector(halved))) << "lossy WebP, its VP8 data halved";
  for (const auto& w : wholes) {
    ASSERT_GT(w.data.size(), 40u) << w.name;
    EXPECT_TRUE(PicDownload::DecodesAsPicture(as_vector(w.data))) << w.name << ", whole";
    for (const int tenths : {1, 5, 9}) {
      EXPECT_FALSE(PicDownload::DecodesAsPicture(as_vector(w.data.substr(0, w.data.size() * tenths / 10))))
          << w.name << ", its first " << tenths << "0 %";
    }
    EXPECT_FALSE(PicDownload::DecodesAsPicture(as_vector(w.data.substr(0, w.data.size() - 1))))
        << w.name << ", but its last byte";
  }
}

TEST(StreamPicture, BatchTakesAtMostAHundredAndGoesOnAfterAFailure) {
  ASSERT_NE(hlstest::cloud(), nullptr);
  qivtest::TempDir dir;
  auto info = std::make_unique<_Stream_BatchDownloadPicByUrlInfo>();
  info->pic_num = 150;
  for (int i = 0; i < 100; ++i) {
    std::string u = hlstest::base() + (i == 1 ? "/pic/missing.jpg" : "/pic/" + std::to_string(i) + ".jpg?sig=s");
    snprintf(info->pics[i].pic_url, sizeof info->pics[i].pic_url, "%s", u.c_str());
    snprintf(info->pics[i].pic_name, sizeof info->pics[i].pic_name, "%s", dir.file(std::to_string(i) + ".jpg").c_str());
  }
  // An unwritable target does not stop the batch either.
  snprintf(info->pics[3].pic_name, sizeof info->pics[3].pic_name, "%s", dir.file("none/3.jpg").c_str());
  const int before = hlstest::requestCount("/pic/");
  EXPECT_TRUE(StreamPicture_BatchDownloadPicByUrl(info.get()));
  EXPECT_EQ(hlstest::requestCount("/pic/") - before, 100);
  for (int i : {0, 2, 99}) {
    EXPECT_TRUE(isPicture(dir.file(std::to_string(i) + ".jpg"), i)) << i;
  }
  EXPECT_FALSE(qivtest::fileExists(dir.file("1.jpg")));

  // A picture on plain http is not fetched.
  const int plain_before = hlstest::plainRequestCount();
  info->pic_num = 1;
  snprintf(info->pics[0].pic_url, sizeof info->pics[0].pic_url, "%s",
           (hlstest::plainBase() + "/vod/h264_ts/key.bin").c_str());
  snprintf(info->pics[0].pic_name, sizeof info->pics[0].pic_name, "%s", dir.file("plain.jpg").c_str());
  EXPECT_TRUE(StreamPicture_BatchDownloadPicByUrl(info.get()));
  EXPECT_FALSE(qivtest::fileExists(dir.file("plain.jpg")));
  EXPECT_EQ(hlstest::plainRequestCount(), plain_before);

  // Only what decodes as a whole picture is written: not the body of a
  // redirect that was not followed, nor one to plain http, nor text under a
  // picture's name, nor a picture cut short. A redirect between https
  // addresses is followed.
  const struct {
    std::string path;
    bool written;
  } answers[] = {
      {"/hop/4/pic/5.jpg", true},          {"/hop/5/pic/5.jpg", false},  {"/tohttp/pic/5.jpg", false},
      {"/bare302/10", false},              {"/pic/text/5.jpg", false},   {"/pic/half/5.jpg", false},
      {"/huge/len/pic", false},
      {"/huge/chunked/pic", false},
  };
  for (const auto& a : answers) {
    const std::string name = dir.file("answer.jpg");
    remove(name.c_str());
    info->pic_num = 1;
    snprintf(info->pics[0].pic_url, sizeof info->pics[0].pic_url, "%s", (hlstest::base() + a.path).c_str());
    snprintf(info->pics[0].pic_name, sizeof info->pics[0].pic_name, "%s", name.c_str());
    EXPECT_TRUE(StreamPicture_BatchDownloadPicByUrl(info.get()));
    EXPECT_EQ(qivtest::fileExists(name), a.written) << a.path;
    if (a.written) {
      EXPECT_TRUE(isPicture(name, 5)) << a.path;
    }
  }
  EXPECT_EQ(hlstest::plainRequestCount(), plain_before);

  info->pic_num = 0;
  const int again = hlstest::requestCount("/pic/");
  EXPECT_TRUE(StreamPicture_BatchDownloadPicByUrl(info.get()));
  EXPECT_EQ(hlstest::requestCount("/pic/"), again);
}

}  // namespace
