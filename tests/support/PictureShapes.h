#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

// Picture files whose cost to a decoder is not in their size: text chunks
// declaring or inflating to far more than the file, JPEGs of thousands of
// scans, animations whose canvas is larger than their frames, deep colour.
// Without Qt, for the program's picture reader and the SDK's check alike.
namespace qivtest {
namespace shapes {

inline std::string be32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
inline std::string be16(uint32_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v)}; }
inline std::string le32(uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}
inline std::string le24(uint32_t v) { return le32(v).substr(0, 3); }
inline std::string le16(uint32_t v) { return le32(v).substr(0, 2); }

// `input` deflated into a zlib stream at the best compression; `repeat`
// times over, without holding the whole input.
inline std::string deflated(const std::string& input, size_t repeat = 1) {
  z_stream z{};
  deflateInit(&z, 9);
  std::string out;
  char buffer[64 * 1024];
  for (size_t i = 0; i < repeat; ++i) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    z.avail_in = static_cast<uInt>(input.size());
    const int flush = i + 1 == repeat ? Z_FINISH : Z_NO_FLUSH;
    int status = Z_OK;
    do {
      z.next_out = reinterpret_cast<Bytef*>(buffer);
      z.avail_out = sizeof buffer;
      status = deflate(&z, flush);
      out.append(buffer, sizeof buffer - z.avail_out);
    } while (z.avail_out == 0 || (flush == Z_FINISH && status != Z_STREAM_END));
  }
  deflateEnd(&z);
  return out;
}

inline std::string pngChunk(const std::string& type, const std::string& data) {
  const std::string body = type + data;
  const uLong crc = ::crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
  return be32(static_cast<uint32_t>(data.size())) + body + be32(static_cast<uint32_t>(crc));
}

inline const std::string kPngSignature("\x89PNG\r\n\x1A\n", 8);

// IHDR of width x height, `depth` bits a sample, colour type `colour` (0
// grey, 2 RGB, 3 paletted, 4 grey and alpha, 6 RGBA).
inline std::string pngHeader(uint32_t width, uint32_t height, int depth, int colour) {
  return pngChunk("IHDR", be32(width) + be32(height) + std::string{static_cast<char>(depth), static_cast<char>(colour)} +
                              std::string(3, '\0'));
}

// A 16x16 RGB PNG, mid grey, with `chunks` put before its picture data.
inline std::string pngWithChunks(const std::string& chunks) {
  std::string row(1 + 16 * 3, '\x80');
  row[0] = 0;  // no filter
  return kPngSignature + pngHeader(16, 16, 8, 2) + chunks + pngChunk("IDAT", deflated(row, 16)) + pngChunk("IEND", "");
}

// 42 bytes: the signature, the header, and a `type` chunk (tEXt, iTXt)
// whose length declares 0x77000000 bytes, of which one is there.
inline std::string pngDeclaringText(const std::string& type) {
  return kPngSignature + pngHeader(16, 16, 8, 2) + be32(0x77000000u) + type + "x";
}

// A 16x16 PNG carrying `count` zTXt chunks, each `textBytes` of text
// deflated (1 MB of one letter deflates to about a kilobyte).
inline std::string pngWithCompressedText(int count, size_t textBytes) {
  const std::string chunk = pngChunk("zTXt", std::string("Comment\0\0", 9) + deflated(std::string(textBytes, 'a')));
  std::string chunks;
  for (int i = 0; i < count; ++i) chunks += chunk;
  return pngWithChunks(chunks);
}

// A zlib stream of `first`, then `repeated` `times` over, made in no more
// time than the two take: each is deflated once as a block that does not
// look back (a full flush), and the second block repeated.
inline std::string deflatedRepeating(const std::string& first, const std::string& repeated, size_t times) {
  z_stream z{};
  deflateInit(&z, 9);
  char buffer[64 * 1024];
  auto flushed = [&](const std::string& input) {
    std::string block;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    z.avail_in = static_cast<uInt>(input.size());
    do {
      z.next_out = reinterpret_cast<Bytef*>(buffer);
      z.avail_out = sizeof buffer;
      deflate(&z, Z_FULL_FLUSH);
      block.append(buffer, sizeof buffer - z.avail_out);
    } while (z.avail_out == 0);
    return block;
  };
  std::string data = flushed(first);  // with the stream's header
  const std::string block = flushed(repeated);
  deflateEnd(&z);
  uLong adler = adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(first.data()),
                        static_cast<uInt>(first.size()));
  const uLong repeatedAdler = adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(repeated.data()),
                                      static_cast<uInt>(repeated.size()));
  data.reserve(data.size() + block.size() * times + 6);
  for (size_t i = 0; i < times; ++i) {
    data += block;
    adler = adler32_combine(adler, repeatedAdler, static_cast<z_off_t>(repeated.size()));
  }
  // An empty last block (fixed codes: its end at once), then the checksum.
  return data + std::string("\x03\x00", 2) + be32(static_cast<uint32_t>(adler));
}

// A 16x16 PNG whose compressed data goes on after the picture's rows with
// `extraMegabytes` megabytes of zeros, about a kilobyte each in the file.
inline std::string pngWithExtraData(size_t extraMegabytes) {
  std::string rows;
  for (int y = 0; y < 16; ++y) rows += std::string(1, '\0') + std::string(16 * 3, '\x80');
  return kPngSignature + pngHeader(16, 16, 8, 2) +
         pngChunk("IDAT", deflatedRepeating(rows, std::string(1 << 20, '\0'), extraMegabytes)) + pngChunk("IEND", "");
}

// A 16-bit RGBA PNG of width x height, every pixel 0x1234 0x5678 0x9ABC
// 0xFFFF (its row deflated once, repeated).
inline std::string png16(uint32_t width, uint32_t height) {
  std::string row(1, '\0');
  for (uint32_t x = 0; x < width; ++x) row += std::string("\x12\x34\x56\x78\x9A\xBC\xFF\xFF", 8);
  return kPngSignature + pngHeader(width, height, 16, 6) + pngChunk("IDAT", deflatedRepeating(row, row, height - 1)) +
         pngChunk("IEND", "");
}

// An interlaced 8-bit grey PNG of width x height, every pixel `value`.
inline std::string interlacedGreyPng(int width, int height, char value) {
  static const int passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                   {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  std::string data;
  for (const auto& p : passes) {
    const int w = (width - p[0] + p[2] - 1) / p[2];
    const int h = (height - p[1] + p[3] - 1) / p[3];
    if (w <= 0 || h <= 0) continue;
    for (int y = 0; y < h; ++y) data += std::string(1, '\0') + std::string(static_cast<size_t>(w), value);
  }
  const std::string header = be32(static_cast<uint32_t>(width)) + be32(static_cast<uint32_t>(height)) +
                             std::string("\x08\x00\x00\x00\x01", 5);
  return kPngSignature + pngChunk("IHDR", header) + pngChunk("IDAT", deflated(data)) + pngChunk("IEND", "");
}

// Entropy-coded bits of a JPEG scan, 0xFF bytes stuffed, the last byte
// padded with ones.
class JpegBits {
 public:
  void put(uint32_t bits, int count) {
    for (int i = count - 1; i >= 0; --i) {
      byte_ = static_cast<uint8_t>((byte_ << 1) | ((bits >> i) & 1));
      if (++filled_ == 8) flush();
    }
  }
  std::string finish() {
    while (filled_ != 0) put(1, 1);
    return out_;
  }

 private:
  void flush() {
    out_ += static_cast<char>(byte_);
    if (byte_ == 0xFF) out_ += '\0';
    byte_ = 0;
    filled_ = 0;
  }
  std::string out_;
  uint8_t byte_ = 0;
  int filled_ = 0;
};

// A progressive grey JPEG of width x height: one DC scan (every block a
// difference of 0, one bit each), then `acScans` scans of the whole AC band,
// each 27 bytes: its header and runs of 32767 empty blocks (a 1-bit code
// and 14 bits of run length each).
inline std::string progressiveJpegScans(int width, int height, int acScans) {
  std::string j("\xFF\xD8", 2);
  j += std::string("\xFF\xDB\x00\x43\x00", 5) + std::string(64, '\x01');
  j += std::string("\xFF\xC2\x00\x0B\x08", 5) + be16(height) + be16(width) + std::string("\x01\x01\x11\x00", 4);
  // DC table 0: one code of length 1 for a difference of 0; AC table 0: one
  // code of length 1 for a run of 2^14 and more empty blocks.
  j += std::string("\xFF\xC4\x00\x14\x00\x01", 6) + std::string(15, '\0') + std::string(1, '\0');
  j += std::string("\xFF\xC4\x00\x14\x10\x01", 6) + std::string(15, '\0') + std::string(1, '\xE0');
  const long blocks = static_cast<long>((width + 7) / 8) * ((height + 7) / 8);
  j += std::string("\xFF\xDA\x00\x08\x01\x01\x00\x00\x00\x00", 10);
  j += std::string(static_cast<size_t>((blocks + 7) / 8), '\0');
  JpegBits runs;
  for (long left = blocks; left > 0; left -= 32767) runs.put(0x3FFF, 15);  // the code 0, then 14 ones
  const std::string acScan = std::string("\xFF\xDA\x00\x08\x01\x01\x00\x01\x3F\x00", 10) + runs.finish();
  for (int i = 0; i < acScans; ++i) j += acScan;
  j += std::string("\xFF\xD9", 2);
  return j;
}

// A grey JPEG of chosen codes, a 1-bit code each: DC table 0 has the one
// code 0 (a difference of 0), so a 1 where a DC code begins is no code; AC
// table 0 has 0 (the end of the block) and 10 (a run of 15 zeros, then a
// coefficient of one bit). A block coded 0 0 is all zeros.
struct ChosenCodesJpeg {
  int width = 64;
  int height = 64;
  std::string coded;                // the scan data, restart markers included
  int restart_interval = 0;         // blocks between restart markers; 0: none
  uint8_t frame = 0xC0;             // the frame marker: baseline, or 0xC3 lossless
  std::string after_app0;           // bytes right after its JFIF segment
  std::string before_scan;          // bytes right before its scan header
  std::string scan = std::string("\x00\x3F\x00", 3);  // Ss, Se, Ah and Al
  std::string bytes() const {
    std::string j("\xFF\xD8", 2);
    j += std::string("\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 18) + after_app0;
    j += std::string("\xFF\xDB\x00\x43\x00", 5) + std::string(64, '\x01');
    j += std::string{'\xFF', static_cast<char>(frame), '\x00', '\x0B', '\x08'} + be16(static_cast<uint32_t>(height)) +
         be16(static_cast<uint32_t>(width)) + std::string("\x01\x01\x11\x00", 4);
    j += std::string("\xFF\xC4\x00\x14\x00\x01", 6) + std::string(15, '\0') + std::string(1, '\0');
    j += std::string("\xFF\xC4\x00\x15\x10\x01\x01", 7) + std::string(14, '\0') + std::string("\x00\xF1", 2);
    if (restart_interval) j += std::string("\xFF\xDD\x00\x04", 4) + be16(static_cast<uint32_t>(restart_interval));
    j += before_scan + std::string("\xFF\xDA\x00\x08\x01\x01\x00", 7) + scan + coded;
    return j + std::string("\xFF\xD9", 2);
  }
};

// Scan data of `blocks` all-zero blocks (0 0 each), but block `at`, coded
// as `bits` (`count` of them, first bit first).
inline std::string zeroBlocks(long blocks, long at = -1, uint32_t bits = 0, int count = 0) {
  JpegBits b;
  for (long i = 0; i < blocks; ++i) {
    if (i == at) {
      b.put(bits, count);
    } else {
      b.put(0, 2);
    }
  }
  return b.finish();
}

// Damaged scans and crafted files, each with what the program's picture
// reader (shown) and the SDK's picture check (saved) both answer: a JPEG
// whose decoder reports damage is refused, one whose damage leaves every
// code valid and the data ending where its blocks do is a picture to any
// decoder that follows the codes. The damaged codes come a kilobyte before
// the end of the data, where a decoder takes its fast path.
struct JpegRow {
  const char* name;
  std::string data;
  bool picture;
};

inline std::vector<JpegRow> damagedJpegRows() {
  const long blocks = 64 * 64;  // 512x512, 1 KB of data
  auto big = [](const std::string& coded) {
    ChosenCodesJpeg j;
    j.width = 512;
    j.height = 512;
    j.coded = coded;
    return j.bytes();
  };
  // 64x64 in four restart intervals of 16 blocks, 4 bytes each, with the
  // markers `markers` between them.
  auto restarts = [](const std::string& markers) {
    ChosenCodesJpeg j;
    j.restart_interval = 16;
    const std::string interval(4, '\0');
    j.coded = interval;
    for (size_t i = 0; i + 1 < markers.size(); i += 2) j.coded += markers.substr(i, 2) + interval;
    if (markers.size() < 6) j.coded += interval;  // a marker left out: its intervals run together
    return j.bytes();
  };
  ChosenCodesJpeg app0;
  app0.coded = std::string(16, '\0');
  app0.after_app0 = std::string(4, '\0');
  ChosenCodesJpeg beforeScan;
  beforeScan.coded = std::string(16, '\0');
  beforeScan.before_scan = std::string(4, '\0');
  ChosenCodesJpeg lossless;  // 16x16 samples of difference 0, a bit each; predictor 1
  lossless.width = 16;
  lossless.height = 16;
  lossless.frame = 0xC3;
  lossless.scan = std::string("\x01\x00\x00", 3);
  lossless.coded = std::string(32, '\0');
  return {
      {"whole: 512x512, every block 2 bits", big(zeroBlocks(blocks)), true},
      // 1 then 16 zeros: no DC code (17 bits read), then the end of block.
      {"a DC code that is no code, a kilobyte before the end", big(zeroBlocks(blocks, 100, 0x20000, 18)), false},
      // A run of 15 and a coefficient four times: the fourth lands at 64,
      // past the block's last coefficient. A decoder that follows the codes
      // reads every one of them as valid.
      {"a block whose coefficients run past its end", big(zeroBlocks(blocks, 100, 0xB6D, 13)), true},
      {"64 bytes of scan data left over after the last block", big(zeroBlocks(blocks) + std::string(64, '\0')), false},
      {"restart markers in order", restarts(std::string("\xFF\xD0\xFF\xD1\xFF\xD2", 6)), true},
      {"restart markers all numbered 0", restarts(std::string("\xFF\xD0\xFF\xD0\xFF\xD0", 6)), false},
      {"restart marker 1 left out", restarts(std::string("\xFF\xD0\xFF\xD2", 4)), false},
      {"zero bytes after the JFIF segment", app0.bytes(), false},
      {"zero bytes before the scan header", beforeScan.bytes(), false},
      {"lossless (SOF3)", lossless.bytes(), false},
  };
}

// An animated WebP on a canvasWidth x canvasHeight canvas whose `frames`
// frames are all the one picture of `still` (a whole WebP file, its first
// chunk VP8 or VP8L, frameWidth x frameHeight) at the canvas's top left.
inline std::string animatedWebp(int canvasWidth, int canvasHeight, const std::string& still, int frameWidth,
                                int frameHeight, int frames) {
  std::string frame = still.substr(12);  // the still's chunk: VP8 or VP8L, its size, its data
  if (frame.size() % 2) frame += '\0';
  const std::string anmf = "ANMF" + le32(static_cast<uint32_t>(16 + frame.size())) + le24(0) + le24(0) +
                           le24(static_cast<uint32_t>(frameWidth - 1)) + le24(static_cast<uint32_t>(frameHeight - 1)) +
                           le24(100) + std::string(1, '\0') + frame;
  std::string body = "WEBP";
  // Animation and alpha flags; the canvas.
  body += "VP8X" + le32(10) + std::string("\x12\0\0\0", 4) + le24(static_cast<uint32_t>(canvasWidth - 1)) +
          le24(static_cast<uint32_t>(canvasHeight - 1));
  body += "ANIM" + le32(6) + le32(0) + le16(0);
  for (int i = 0; i < frames; ++i) body += anmf;
  return "RIFF" + le32(static_cast<uint32_t>(body.size())) + body;
}

// A progressive JPEG of width x height, grey or three components at full
// resolution (4:4:4), of `scans` scans: one DC scan of all components, an
// AC scan of each component's whole band (Al 1), then AC refinement scans of
// the band (Ah 1, Al 0) over the components in turn. Every scan is runs of
// 32767 empty blocks (a 1-bit code and 14 bits each), a few bytes, but a
// refinement scan makes the decoder visit every coefficient of every block
// of its component, the costly kind of scan. Refinements past the first
// repeat the same bit position, which decoders pass with a warning.
inline std::string progressiveJpegRefinements(int width, int height, bool colour, int scans) {
  const int components = colour ? 3 : 1;
  std::string j("\xFF\xD8", 2);
  j += std::string("\xFF\xDB\x00\x43\x00", 5) + std::string(64, '\x01');
  j += std::string("\xFF\xC2", 2) + be16(8 + 3 * components) + std::string(1, '\x08') + be16(height) + be16(width) +
       std::string(1, static_cast<char>(components));
  for (int c = 1; c <= components; ++c) j += std::string{static_cast<char>(c), '\x11', '\0'};
  j += std::string("\xFF\xC4\x00\x14\x00\x01", 6) + std::string(15, '\0') + std::string(1, '\0');
  j += std::string("\xFF\xC4\x00\x14\x10\x01", 6) + std::string(15, '\0') + std::string(1, '\xE0');
  const long blocks = static_cast<long>((width + 7) / 8) * ((height + 7) / 8);
  // DC: every block a difference of 0, one bit each, the components interleaved.
  j += std::string("\xFF\xDA", 2) + be16(6 + 2 * components) + std::string(1, static_cast<char>(components));
  for (int c = 1; c <= components; ++c) j += std::string{static_cast<char>(c), '\0'};
  j += std::string("\x00\x00\x00", 3) + std::string(static_cast<size_t>((blocks * components + 7) / 8), '\0');
  JpegBits runs;
  for (long left = blocks; left > 0; left -= 32767) runs.put(0x3FFF, 15);
  const std::string coded = runs.finish();
  auto acScan = [&](int component, char approximation) {
    return std::string("\xFF\xDA\x00\x08\x01", 5) + std::string{static_cast<char>(component), '\0', '\x01', '\x3F'} +
           std::string(1, approximation) + coded;
  };
  int written = 1;
  for (int c = 1; c <= components && written < scans; ++c, ++written) j += acScan(c, '\x01');
  for (int c = 0; written < scans; c = (c + 1) % components, ++written) j += acScan(c + 1, '\x10');
  j += std::string("\xFF\xD9", 2);
  return j;
}

// LZW codes of a GIF image, least significant bit first, each as wide as
// the decoder reads it then; the result cut into data sub-blocks.
class GifCodes {
 public:
  explicit GifCodes(int minCodeSize) : min_(minCodeSize), bits_(minCodeSize + 1), next_((1 << minCodeSize) + 2) {}
  int clear() const { return 1 << min_; }
  int next() const { return next_; }
  // Writes `code` and follows the decoder: after a clear code the first code
  // adds no entry, every other one adds one while the table has room.
  void put(int code) {
    for (int i = 0; i < bits_; ++i) {
      byte_ |= static_cast<uint8_t>(((code >> i) & 1) << filled_);
      if (++filled_ == 8) flush();
    }
    if (code == clear()) {
      bits_ = min_ + 1;
      next_ = clear() + 2;
      first_ = true;
    } else if (first_) {
      first_ = false;
    } else if (next_ < 4096) {
      ++next_;
      if (next_ == (1 << bits_) && bits_ < 12) ++bits_;
    }
  }
  size_t size() const { return out_.size(); }
  // The code size byte, the codes in sub-blocks of 255, the terminator.
  std::string blocks() {
    if (filled_) flush();
    std::string b(1, static_cast<char>(min_));
    for (size_t at = 0; at < out_.size(); at += 255) {
      const std::string part = out_.substr(at, 255);
      b += static_cast<char>(part.size()) + part;
    }
    return b + std::string(1, '\0');
  }

 private:
  void flush() {
    out_ += static_cast<char>(byte_);
    byte_ = 0;
    filled_ = 0;
  }
  int min_;
  int bits_;
  int next_;
  bool first_ = true;
  std::string out_;
  uint8_t byte_ = 0;
  int filled_ = 0;
};

// The data of a GIF image (code size 2) that draws at least `pixels`
// pixels of index 0, then ends: runs each one index longer than the one
// before (each code the table's newest entry), then its longest entry over
// and over, as an encoder writes a plain area.
inline std::string gifZeros(long pixels) {
  GifCodes codes(2);
  codes.put(codes.clear());
  codes.put(0);
  long drawn = 1;
  long run = 1;
  while (drawn < pixels) {
    if (codes.next() < 4096) {
      codes.put(codes.next());
      ++run;
    } else {
      codes.put(4095);
    }
    drawn += run;
  }
  codes.put(codes.clear() + 1);
  return codes.blocks();
}

// A GIF animation on a width x height screen: `frames` images of the whole
// screen, two colours, each drawing its first row (index 0) and no more, so
// that what follows is the screen's background: a GIF whose data ends early
// is still shown.
inline std::string animatedGif(int width, int height, int frames) {
  std::string g = "GIF89a" + le16(width) + le16(height) + std::string("\x80\0\0", 3) + std::string("\0\0\0\xFF\xFF\xFF", 6);
  g += std::string("\x21\xFF\x0BNETSCAPE2.0\x03\x01\0\0\0", 19);
  for (int i = 0; i < frames; ++i) {
    g += std::string("\x21\xF9\x04\x04\x0A\0\0\0", 8);  // 100 ms, kept
    g += std::string("\x2C\0\0\0\0", 5) + le16(width) + le16(height) + std::string(1, '\0');
    g += gifZeros(width);
  }
  g += "\x3B";
  return g;
}

// 26 bytes: a GIF whose screen of width x height holds one 1x1 image whose
// data is none at all (its code size, then the end of its blocks).
inline std::string gifImageWithoutData(int width, int height) {
  return "GIF89a" + le16(width) + le16(height) + std::string(3, '\0') + std::string("\x2C\0\0\0\0", 5) + le16(1) +
         le16(1) + std::string("\0\x02\0\x3B", 4);
}

// A GIF whose one width x height image is drawn by codes that run on far
// past its last pixel: the code table built up to its last entry (each entry
// one index longer than the one before, up to 4091 of them), then that
// longest code repeated until the data is about `dataBytes` long. The first
// few codes fill the image; a decoder that expands every code to the data's
// end makes thousands of indices of each 12-bit code.
inline std::string gifRunningOn(int width, int height, size_t dataBytes) {
  std::string g = "GIF89a" + le16(width) + le16(height) + std::string("\x81\0\0", 3) +
                  std::string("\0\0\0\xFF\xFF\xFF\x80\x80\x80\x40\x40\x40", 12);
  g += std::string("\x2C\0\0\0\0", 5) + le16(width) + le16(height) + std::string(1, '\0');
  GifCodes codes(2);
  codes.put(codes.clear());
  codes.put(0);
  while (codes.next() < 4096) codes.put(codes.next());
  while (codes.size() < dataBytes) codes.put(4095);
  codes.put(codes.clear() + 1);
  return g + codes.blocks() + "\x3B";
}

// A GIF animation of `frames` whole images of width x height on a screen of
// that size, 256 grey levels (a ramp along the rows, moving from frame to
// frame), interlaced when asked: each index its own code (a clear code
// every 250 keeps the codes 9 bits wide), as simple encoders write them.
// The first frame's index 0 is transparent when asked.
inline std::string gifPicture(int width, int height, int frames, bool interlaced = false, bool transparent = false) {
  std::string g = "GIF89a" + le16(width) + le16(height) + std::string("\xF7\0\0", 3);
  for (int i = 0; i < 256; ++i) g += std::string(3, static_cast<char>(i));
  if (frames > 1) g += std::string("\x21\xFF\x0BNETSCAPE2.0\x03\x01\0\0\0", 19);
  for (int f = 0; f < frames; ++f) {
    g += std::string("\x21\xF9\x04", 3) + std::string(1, transparent && f == 0 ? '\x05' : '\x04') +
         std::string("\x0A\0\0\0", 4);
    g += std::string("\x2C\0\0\0\0", 5) + le16(width) + le16(height) + std::string(1, interlaced ? '\x40' : '\0');
    GifCodes codes(8);
    int sinceClear = 250;
    // The rows in the order of the data: an interlaced image's every 8th row
    // from 0, every 8th from 4, every 4th from 2, every 2nd from 1.
    std::vector<int> rows;
    if (interlaced) {
      for (int pass : {0, 1, 2, 3}) {
        const int start[4] = {0, 4, 2, 1};
        const int step[4] = {8, 8, 4, 2};
        for (int y = start[pass]; y < height; y += step[pass]) rows.push_back(y);
      }
    } else {
      for (int y = 0; y < height; ++y) rows.push_back(y);
    }
    for (int y : rows) {
      for (int x = 0; x < width; ++x) {
        if (sinceClear == 250) {
          codes.put(codes.clear());
          sinceClear = 0;
        }
        codes.put((x + y + 8 * f) & 0xFF);
        ++sinceClear;
      }
    }
    codes.put(codes.clear() + 1);
    g += codes.blocks();
  }
  return g + "\x3B";
}

// A two-colour BI_RLE8 bitmap: its first row drawn in runs, then the
// end-of-bitmap escape, which leaves the rest of any size to the background.
// A few bytes make a whole picture; topDown declares a negative height.
inline std::string rle8Bmp(int width, int height, bool topDown = false) {
  std::string rows;
  for (int left = width; left > 0; left -= 255) rows += {static_cast<char>(left < 255 ? left : 255), '\x01'};
  rows += std::string("\x00\x01", 2);
  const uint32_t offset = 14 + 40 + 8;
  return "BM" + le32(static_cast<uint32_t>(offset + rows.size())) + le32(0) + le32(offset) +  // file header
         le32(40) + le32(static_cast<uint32_t>(width)) + le32(static_cast<uint32_t>(topDown ? -height : height)) +
         std::string("\x01\x00\x08\x00", 4) + le32(1) + le32(static_cast<uint32_t>(rows.size())) + le32(2835) +
         le32(2835) + le32(2) + le32(2) +                             // info header, BI_RLE8
         std::string("\x00\x00\x00\x00\xff\xff\xff\x00", 8) + rows;  // palette, pixels
}

// Bits of a lossless WebP bitstream, least significant first.
class LosslessBits {
 public:
  void put(uint32_t value, int count) {
    for (int i = 0; i < count; ++i) {
      byte_ |= static_cast<uint8_t>(((value >> i) & 1) << filled_);
      if (++filled_ == 8) {
        out_ += static_cast<char>(byte_);
        byte_ = 0;
        filled_ = 0;
      }
    }
  }
  // A prefix code's bits, its first bit first.
  void putCode(uint32_t code, int length) {
    for (int i = length - 1; i >= 0; --i) put((code >> i) & 1, 1);
  }
  // A code of one symbol, which takes no bits to read.
  void oneSymbolCode(int symbol) {
    put(1, 1);  // simple
    put(0, 1);  // one symbol
    if (symbol < 2) {
      put(0, 1);
      put(static_cast<uint32_t>(symbol), 1);
    } else {
      put(1, 1);
      put(static_cast<uint32_t>(symbol), 8);
    }
  }
  // A code in which symbols 0 to 255 are 8 bits each (symbol s is the code
  // s) and the rest of the alphabet unused; given by its code lengths.
  void byteCode(int alphabet) {
    put(0, 1);   // code lengths follow
    put(8, 4);   // 12 code-length code lengths: 17 18 0 1 2 3 4 5 16 6 7 8
    for (int len : {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1}) put(static_cast<uint32_t>(len), 3);
    put(0, 1);   // a length for every symbol: 0 is the code 0, 8 the code 1
    for (int s = 0; s < alphabet; ++s) put(s < 256 ? 1 : 0, 1);
  }
  // A code of symbols 0 and 1, one bit each, given by code lengths (so a
  // decoder builds it as it would any other).
  void twoSymbolCode() {
    put(0, 1);
    put(0, 4);  // 4 code-length code lengths: 17 18 0 1; only 1 is used
    for (int len : {0, 0, 0, 1}) put(static_cast<uint32_t>(len), 3);
    put(1, 1);  // lengths of the first symbols only:
    put(0, 3);  // a 2-bit count
    put(0, 2);  // of 2 symbols
  }
  std::string finish() {
    std::string out = out_;
    if (filled_) out += static_cast<char>(byte_);
    return out;
  }

 private:
  std::string out_;
  uint8_t byte_ = 0;
  int filled_ = 0;
};

// A lossless WebP (one VP8L chunk) of width x height. Without `groups` its
// one group of codes has a single symbol each: every pixel is mid grey and
// costs no bits, so any size is a few dozen bytes. With `groups`, an entropy
// image of a group per 4x4 block names groups 0 to groups - 1 in turn (16
// bits a block), each with five codes of a single symbol, or, with
// `twoSymbolGroups`, five codes of two symbols given by code lengths (and
// then four bits a pixel, all zero).
inline std::string losslessWebp(int width, int height, int groups = 0, bool twoSymbolGroups = false) {
  LosslessBits b;
  b.put(0x2F, 8);
  b.put(static_cast<uint32_t>(width - 1), 14);
  b.put(static_cast<uint32_t>(height - 1), 14);
  b.put(0, 1);  // no alpha
  b.put(0, 3);  // version 0
  b.put(0, 1);  // no transform
  b.put(0, 1);  // no colour cache
  const long blocks = static_cast<long>((width + 3) / 4) * ((height + 3) / 4);
  int named = 1;
  if (groups > 1) {
    named = static_cast<int>(blocks < groups ? blocks : groups);
    b.put(1, 1);  // an entropy image
    b.put(0, 3);  // of 4x4 blocks
    b.put(0, 1);  // no colour cache
    b.byteCode(256 + 24);
    if (groups > 256) {
      b.byteCode(256);
    } else {
      b.oneSymbolCode(0);
    }
    b.oneSymbolCode(0);
    b.oneSymbolCode(0);
    b.oneSymbolCode(0);
    for (long i = 0; i < blocks; ++i) {
      const int group = static_cast<int>(i % groups);
      b.putCode(static_cast<uint32_t>(group & 0xFF), 8);
      if (groups > 256) b.putCode(static_cast<uint32_t>(group >> 8), 8);
    }
  } else {
    b.put(0, 1);
  }
  for (int g = 0; g < named; ++g) {
    for (int c = 0; c < 5; ++c) {
      if (twoSymbolGroups && groups > 1) {
        b.twoSymbolCode();
      } else {
        b.oneSymbolCode(c == 4 ? 0 : c == 3 ? 255 : 0x80);
      }
    }
  }
  if (twoSymbolGroups && groups > 1) {
    for (long p = 0; p < static_cast<long>(width) * height; p += 8) b.put(0, 32);
  }
  std::string data = b.finish();
  if (data.size() % 2) data += '\0';
  const std::string chunk = "VP8L" + le32(static_cast<uint32_t>(b.finish().size())) + data;
  return "RIFF" + le32(static_cast<uint32_t>(4 + chunk.size())) + "WEBP" + chunk;
}

}  // namespace shapes
}  // namespace qivtest
