// Damaged JPEGs through the program's picture reader (shown or not) and the
// SDK's picture check (an event picture saved or not): how often the two
// disagree. Not a benchmark against a peer: a count, run by hand.
//
//   ./build/bench/jpeg_agreement_probe [--flips 100] [--seed 1] [--list]
//
// It makes real JPEGs with the ffmpeg program (sources, qualities and chroma
// subsamplings of several kinds) and with libjpeg (restart intervals,
// progressive, optimised tables), then
//   - flips single bits in their scan data (the entropy-coded bytes, neither
//     a marker's 0xFF nor the byte after it), `--flips` a file at random;
//   - overwrites two bytes anywhere after the start-of-image marker (headers
//     as well as data), `--flips` a file;
//   - makes crafted shapes: bytes between segments, a lossless (SOF3)
//     picture, restart markers all numbered 0, and the like;
// and prints for each set how many both show, both refuse, and the two ways
// they disagree (with --list, every disagreeing file's name); beside them,
// how FFmpeg's JPEG decoder in its strict mode differs from what both say.
#include <QByteArray>
#include <QImage>

#include <csetjmp>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <jpeglib.h>
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include "QuellixPullStream/picture/StreamPicture.h"
#include "common/ZanLog.h"
#include "core/PictureReader.h"

namespace {

struct Sample {
  std::string name;
  std::string bytes;
};

std::string readAll(const std::string& path) {
  std::string out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  char buffer[65536];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
  std::fclose(f);
  return out;
}

// A picture made by the ffmpeg program from a lavfi source.
std::string ffmpegJpeg(const std::string& dir, const std::string& source, const std::string& args) {
  const std::string file = dir + "/made.jpg";
  const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i '" + source + "' -frames:v 1 " + args + " '" +
                              file + "'";
  if (std::system(command.c_str()) != 0) return std::string();
  return readAll(file);
}

struct WriteErrors {
  jpeg_error_mgr mgr;
  std::jmp_buf failed;
};

// A picture written by libjpeg: noise over ramps, 4:2:0 colour (or grey),
// with a restart marker every `restartRows` rows of blocks (0: none),
// progressive or with optimised tables when asked.
std::string libjpegPicture(int width, int height, bool grey, int quality, int restartRows, bool progressive,
                           bool optimise) {
  jpeg_compress_struct info{};
  WriteErrors errors;
  info.err = jpeg_std_error(&errors.mgr);
  errors.mgr.error_exit = [](j_common_ptr i) { std::longjmp(reinterpret_cast<WriteErrors*>(i->err)->failed, 1); };
  unsigned char* out = nullptr;
  unsigned long size = 0;
  const int components = grey ? 1 : 3;
  std::vector<JSAMPLE> row(static_cast<size_t>(width) * components);
  std::mt19937 noise(7);
  if (setjmp(errors.failed)) {
    jpeg_destroy_compress(&info);
    std::free(out);
    return std::string();
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = components;
  info.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  info.restart_in_rows = restartRows;
  info.optimize_coding = optimise ? TRUE : FALSE;
  if (progressive) jpeg_simple_progression(&info);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    const int y = static_cast<int>(info.next_scanline);
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < components; ++c) {
        row[static_cast<size_t>(x * components + c)] =
            static_cast<JSAMPLE>((x + c * 60 + y / 2 + static_cast<int>(noise() % 24)) & 0xff);
      }
    }
    JSAMPROW line = row.data();
    jpeg_write_scanlines(&info, &line, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::string bytes(reinterpret_cast<const char*>(out), size);
  std::free(out);
  return bytes;
}

// The offsets of a JPEG's entropy-coded bytes that a single flip may hit:
// not a marker's 0xFF, not the byte after one (a stuffed zero, a restart
// marker's number).
std::vector<size_t> scanBytes(const std::string& j) {
  std::vector<size_t> at;
  const auto* d = reinterpret_cast<const uint8_t*>(j.data());
  const size_t n = j.size();
  size_t i = 2;
  while (i + 4 <= n) {
    if (d[i] != 0xFF) return at;
    const uint8_t marker = d[i + 1];
    if (marker == 0xD9) return at;
    const size_t length = (size_t(d[i + 2]) << 8) | d[i + 3];
    i += 2 + length;
    if (marker != 0xDA) continue;
    while (i + 1 < n) {
      if (d[i] != 0xFF) {
        at.push_back(i);
        ++i;
      } else if (d[i + 1] == 0x00 || (d[i + 1] >= 0xD0 && d[i + 1] <= 0xD7)) {
        i += 2;
      } else {
        break;
      }
    }
  }
  return at;
}

// Where the first marker `marker` begins (its 0xFF), or npos.
size_t markerAt(const std::string& j, uint8_t marker) {
  const auto* d = reinterpret_cast<const uint8_t*>(j.data());
  size_t i = 2;
  while (i + 4 <= j.size() && d[i] == 0xFF) {
    if (d[i + 1] == marker) return i;
    if (d[i + 1] == 0xDA || d[i + 1] == 0xD9) break;
    i += 2 + ((size_t(d[i + 2]) << 8) | d[i + 3]);
  }
  return std::string::npos;
}

// What FFmpeg's JPEG decoder in its strict mode (AV_EF_EXPLODE, a frame
// marked damaged refused) says of the file: a reference beside the two.
bool ffmpegStrict(const std::string& bytes) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
  AVCodecContext* dec = codec ? avcodec_alloc_context3(codec) : nullptr;
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  bool whole = false;
  if (dec && pkt && frame) {
    dec->thread_count = 1;
    dec->err_recognition |= AV_EF_EXPLODE;
    if (avcodec_open2(dec, codec, nullptr) >= 0 && av_new_packet(pkt, static_cast<int>(bytes.size())) >= 0) {
      std::memcpy(pkt->data, bytes.data(), bytes.size());
      if (avcodec_send_packet(dec, pkt) >= 0) {
        avcodec_send_packet(dec, nullptr);
        whole = avcodec_receive_frame(dec, frame) == 0 && frame->decode_error_flags == 0 &&
                !(frame->flags & AV_FRAME_FLAG_CORRUPT);
      }
    }
  }
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&dec);
  return whole;
}

struct Tally {
  int ffmpeg_refuses_shown = 0;  // of those both show
  int ffmpeg_shows_refused = 0;  // of those both refuse
  int both_shown = 0;
  int both_refused = 0;
  int shown_not_saved = 0;
  int saved_not_shown = 0;
  std::vector<std::string> disagreeing;
  void add(const std::string& name, const std::string& bytes) {
    const bool shown = !PictureReader::decode(QByteArray(bytes.data(), static_cast<int>(bytes.size()))).isNull();
    const bool saved = PicDownload::DecodesAsPicture(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    const bool strict = ffmpegStrict(bytes);
    if (shown && saved) {
      ++both_shown;
      if (!strict) ++ffmpeg_refuses_shown;
    }
    if (!shown && !saved) {
      ++both_refused;
      if (strict) ++ffmpeg_shows_refused;
    }
    if (shown && !saved) {
      ++shown_not_saved;
      disagreeing.push_back(name + ": shown, not saved");
    }
    if (!shown && saved) {
      ++saved_not_shown;
      disagreeing.push_back(name + ": saved, not shown");
    }
  }
  int total() const { return both_shown + both_refused + shown_not_saved + saved_not_shown; }
  void print(const char* what, bool list) const {
    std::printf("%-34s %5d files: both show %5d, both refuse %5d, shown not saved %4d, saved not shown %4d\n", what,
                total(), both_shown, both_refused, shown_not_saved, saved_not_shown);
    std::printf("%-34s %5s        FFmpeg strict: refuses %d of those both show, shows %d of those both refuse\n", "",
                "", ffmpeg_refuses_shown, ffmpeg_shows_refused);
    if (list) {
      for (const std::string& d : disagreeing) std::printf("    %s\n", d.c_str());
    }
  }
};

double cpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + t.tv_nsec / 1e9;
}

// The CPU time of one decode of `bytes` by the reader and by the check, the
// best of `times`, in milliseconds.
void timeDecodes(const char* what, const std::string& bytes, int times) {
  const QByteArray reader(bytes.data(), static_cast<int>(bytes.size()));
  const std::vector<uint8_t> check(bytes.begin(), bytes.end());
  double bestReader = 1e9;
  double bestCheck = 1e9;
  for (int i = 0; i < times; ++i) {
    double t0 = cpuSeconds();
    const bool shown = !PictureReader::decode(reader).isNull();
    bestReader = std::min(bestReader, cpuSeconds() - t0);
    t0 = cpuSeconds();
    const bool saved = PicDownload::DecodesAsPicture(check);
    bestCheck = std::min(bestCheck, cpuSeconds() - t0);
    if (!shown || !saved) std::printf("%s: not shown or not saved\n", what);
  }
  std::printf("%-34s %7zu bytes: reader %.1f ms, check %.1f ms CPU a decode (best of %d)\n", what, bytes.size(),
              bestReader * 1e3, bestCheck * 1e3, times);
}

}  // namespace

int main(int argc, char** argv) {
  int flips = 100;
  unsigned seed = 1;
  bool list = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--flips") && i + 1 < argc) flips = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--seed") && i + 1 < argc) seed = static_cast<unsigned>(std::atoi(argv[++i]));
    else if (!std::strcmp(argv[i], "--list")) list = true;
    else {
      std::fprintf(stderr, "usage: %s [--flips N] [--seed N] [--list]\n", argv[0]);
      return 2;
    }
  }
  SetLogLevel(LS_NONE);
  av_log_set_level(AV_LOG_QUIET);  // the check's decoder reports every damaged file
  char dirTemplate[] = "/tmp/jpeg-probe-XXXXXX";
  const char* dir = mkdtemp(dirTemplate);
  if (!dir) return 1;

  std::vector<Sample> samples;
  const struct {
    const char* name;
    const char* source;
    const char* args;
  } made[] = {
      {"testsrc 640x360 q2 4:2:0", "testsrc=size=640x360", "-q:v 2 -pix_fmt yuvj420p"},
      {"testsrc 640x360 q10 4:2:2", "testsrc=size=640x360", "-q:v 10 -pix_fmt yuvj422p"},
      {"testsrc 640x360 q25 4:4:4", "testsrc=size=640x360", "-q:v 25 -pix_fmt yuvj444p"},
      {"mandelbrot 480x270 q3 4:2:0", "mandelbrot=size=480x270", "-q:v 3 -pix_fmt yuvj420p"},
      {"mandelbrot 480x270 q8 4:4:4", "mandelbrot=size=480x270", "-q:v 8 -pix_fmt yuvj444p"},
      {"noise 320x240 q2 4:2:0", "nullsrc=size=320x240,geq=lum=random(1)*255:cb=128+random(2)*40:cr=128",
       "-q:v 2 -pix_fmt yuvj420p"},
      {"noise 320x240 q15 grey", "nullsrc=size=320x240,geq=lum=random(1)*255:cb=128:cr=128", "-q:v 15 -pix_fmt gray"},
      {"smptebars 1280x720 q5 4:2:0", "smptehdbars=size=1280x720", "-q:v 5 -pix_fmt yuvj420p"},
      {"life 400x300 q4 4:2:2", "life=size=400x300:seed=3:mold=10,format=yuv422p", "-q:v 4 -pix_fmt yuvj422p"},
  };
  for (const auto& m : made) {
    const std::string bytes = ffmpegJpeg(dir, m.source, m.args);
    if (bytes.empty()) {
      std::fprintf(stderr, "ffmpeg could not make %s\n", m.name);
      return 1;
    }
    samples.push_back({m.name, bytes});
  }
  samples.push_back({"libjpeg 320x240 q75, restart every row", libjpegPicture(320, 240, false, 75, 1, false, false)});
  samples.push_back({"libjpeg 320x240 q90 grey, restart every 2 rows", libjpegPicture(320, 240, true, 90, 2, false, false)});
  samples.push_back({"libjpeg 320x240 q85, optimised", libjpegPicture(320, 240, false, 85, 0, false, true)});
  samples.push_back({"libjpeg 320x240 q80, progressive", libjpegPicture(320, 240, false, 80, 0, true, false)});

  int unshown = 0;
  for (const Sample& s : samples) {
    Tally whole;
    whole.add(s.name, s.bytes);
    if (whole.both_shown != 1) {
      std::fprintf(stderr, "%s, whole: not shown and saved\n", s.name.c_str());
      ++unshown;
    }
  }
  if (unshown) return 1;

  std::mt19937 random(seed);
  Tally flipped;
  Tally flippedRestarts;
  Tally overwritten;
  for (const Sample& s : samples) {
    const std::vector<size_t> at = scanBytes(s.bytes);
    const bool restarts = s.name.find("restart") != std::string::npos;
    for (int k = 0; k < flips && !at.empty(); ++k) {
      std::string damaged = s.bytes;
      const size_t where = at[random() % at.size()];
      const int bit = static_cast<int>(random() % 8);
      damaged[where] = static_cast<char>(damaged[where] ^ (1 << bit));
      (restarts ? flippedRestarts : flipped)
          .add(s.name + ", bit " + std::to_string(bit) + " of byte " + std::to_string(where), damaged);
    }
    for (int k = 0; k < flips; ++k) {
      std::string damaged = s.bytes;
      const size_t where = 2 + random() % (damaged.size() - 3);
      damaged[where] = static_cast<char>(random() & 0xFF);
      damaged[where + 1] = static_cast<char>(random() & 0xFF);
      overwritten.add(s.name + ", bytes " + std::to_string(where) + "-" + std::to_string(where + 1) + " overwritten",
                      damaged);
    }
  }

  // Crafted shapes, from the first ffmpeg picture and the libjpeg ones.
  Tally crafted;
  const std::string& plain = samples[0].bytes;
  const size_t app0 = markerAt(plain, 0xE0);
  const size_t sos = markerAt(plain, 0xDA);
  if (app0 != std::string::npos) {
    const size_t after = app0 + 2 + ((size_t(uint8_t(plain[app0 + 2])) << 8) | uint8_t(plain[app0 + 3]));
    std::string zeros = plain;
    crafted.add("four zero bytes after APP0", zeros.insert(after, std::string(4, '\0')));
  }
  if (sos != std::string::npos) {
    std::string zeros = plain;
    crafted.add("four zero bytes before SOS", zeros.insert(sos, std::string(4, '\0')));
    std::string fill = plain;
    crafted.add("fill bytes (0xFF) before SOS", fill.insert(sos, std::string(4, '\xFF')));
  }
  {
    std::string tail = plain;
    crafted.add("zero bytes before the end marker", tail.insert(tail.size() - 2, std::string(4, '\0')));
    std::string after = plain;
    crafted.add("bytes after the end marker", after + std::string("\x80\0\0\0", 4));
  }
  const std::string lossless = ffmpegJpeg(dir, "testsrc=size=160x120", "-c:v ljpeg -pix_fmt bgr24");
  if (!lossless.empty()) crafted.add("lossless (SOF3) 160x120", lossless);
  const std::string restartsEveryRow = samples[9].bytes;
  {
    std::string allZero = restartsEveryRow;
    for (size_t i = 0; i + 1 < allZero.size(); ++i) {
      if (uint8_t(allZero[i]) == 0xFF && uint8_t(allZero[i + 1]) >= 0xD0 && uint8_t(allZero[i + 1]) <= 0xD7) {
        allZero[i + 1] = '\xD0';
      }
    }
    crafted.add("restart markers all numbered 0", allZero);
    std::string swapped = restartsEveryRow;
    int seen = 0;
    for (size_t i = 0; i + 1 < swapped.size(); ++i) {
      if (uint8_t(swapped[i]) == 0xFF && uint8_t(swapped[i + 1]) >= 0xD0 && uint8_t(swapped[i + 1]) <= 0xD7 &&
          ++seen == 3) {
        swapped[i + 1] = static_cast<char>(0xD0 + ((uint8_t(swapped[i + 1]) - 0xD0 + 4) % 8));
      }
    }
    crafted.add("third restart marker misnumbered", swapped);
    std::string dropped = restartsEveryRow;
    seen = 0;
    for (size_t i = 0; i + 1 < dropped.size(); ++i) {
      if (uint8_t(dropped[i]) == 0xFF && uint8_t(dropped[i + 1]) >= 0xD0 && uint8_t(dropped[i + 1]) <= 0xD7 &&
          ++seen == 3) {
        dropped.erase(i, 2);
        break;
      }
    }
    crafted.add("third restart marker missing", dropped);
  }

  timeDecodes("ffmpeg 3840x2160 q3 4:2:0", ffmpegJpeg(dir, "testsrc2=size=3840x2160", "-q:v 3 -pix_fmt yuvj420p"), 10);
  timeDecodes("libjpeg 3840x2160 q90 4:2:0", libjpegPicture(3840, 2160, false, 90, 0, false, false), 10);
  timeDecodes("libjpeg 3840x2160 q90, progressive", libjpegPicture(3840, 2160, false, 90, 0, true, false), 5);
  flipped.print("single-bit flips in scan data", list);
  flippedRestarts.print("the same, restart intervals", list);
  overwritten.print("two bytes overwritten anywhere", list);
  crafted.print("crafted shapes", true);
  std::string rm = std::string("rm -rf '") + dir + "'";
  return std::system(rm.c_str()) == 0 ? 0 : 1;
}
