#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>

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

// A 16x16 PNG whose compressed data goes on after the picture's rows with
// `extraMegabytes` megabytes of zeros, about a kilobyte each in the file
// (one deflate block that does not look back, repeated).
inline std::string pngWithExtraData(size_t extraMegabytes) {
  std::string rows;
  for (int y = 0; y < 16; ++y) rows += std::string(1, '\0') + std::string(16 * 3, '\x80');
  const std::string megabyte(1 << 20, '\0');
  z_stream z{};
  deflateInit(&z, 9);
  std::string out;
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
  std::string data = flushed(rows);
  const std::string zeros = flushed(megabyte);
  deflateEnd(&z);
  uLong adler = adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(rows.data()), static_cast<uInt>(rows.size()));
  const uLong zerosAdler = adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(megabyte.data()),
                                   static_cast<uInt>(megabyte.size()));
  for (size_t i = 0; i < extraMegabytes; ++i) {
    data += zeros;
    adler = adler32_combine(adler, zerosAdler, static_cast<z_off_t>(megabyte.size()));
  }
  // An empty last block (fixed codes: its end at once), then the checksum.
  data += std::string("\x03\x00", 2) + be32(static_cast<uint32_t>(adler));
  return kPngSignature + pngHeader(16, 16, 8, 2) + pngChunk("IDAT", data) + pngChunk("IEND", "");
}

// A 16-bit RGBA PNG of width x height, every pixel 0x1234 0x5678 0x9ABC
// 0xFFFF.
inline std::string png16(uint32_t width, uint32_t height) {
  std::string row(1, '\0');
  for (uint32_t x = 0; x < width; ++x) row += std::string("\x12\x34\x56\x78\x9A\xBC\xFF\xFF", 8);
  return kPngSignature + pngHeader(width, height, 16, 6) + pngChunk("IDAT", deflated(row, height)) +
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

// A GIF animation on a width x height screen: `frames` images of the whole
// screen, two colours, each a clear code and the end code.
inline std::string animatedGif(int width, int height, int frames) {
  std::string g = "GIF89a" + le16(width) + le16(height) + std::string("\x80\0\0", 3) + std::string("\0\0\0\xFF\xFF\xFF", 6);
  g += std::string("\x21\xFF\x0BNETSCAPE2.0\x03\x01\0\0\0", 19);
  for (int i = 0; i < frames; ++i) {
    g += std::string("\x21\xF9\x04\x04\x0A\0\0\0", 8);  // 100 ms, kept
    g += std::string("\x2C\0\0\0\0", 5) + le16(width) + le16(height) + std::string(1, '\0');
    g += std::string("\x02\x01\x2C\0", 4);
  }
  g += "\x3B";
  return g;
}

}  // namespace shapes
}  // namespace qivtest
