#include "QuellixPullStream/picture/PictureShape.h"

#include <cstring>
#include <vector>

namespace picture {

namespace {

uint32_t le16(const uint8_t* p) { return p[0] | (uint32_t(p[1]) << 8); }
uint32_t le32(const uint8_t* p) { return le16(p) | (le16(p + 2) << 16); }

// ---- GIF ----

// Past a run of data sub-blocks and its terminator; false when a block runs
// past the end or the terminator is missing.
bool skip_sub_blocks(const uint8_t* d, size_t n, size_t* at) {
  size_t i = *at;
  for (;;) {
    if (i >= n) return false;
    const size_t length = d[i++];
    if (length == 0) break;
    if (length > n - i) return false;
    i += length;
  }
  *at = i;
  return true;
}

constexpr int kLzwCodes = 4096;  // 12-bit codes

// The rows of an image in the order its data holds them.
class RowOrder {
 public:
  RowOrder(int height, bool interlaced) : height_(height), interlaced_(interlaced) {}
  int y() const { return y_; }
  void next() {
    if (!interlaced_) {
      ++y_;
      return;
    }
    static const int kStart[4] = {0, 4, 2, 1};
    static const int kStep[4] = {8, 8, 4, 2};
    y_ += kStep[pass_];
    while (y_ >= height_ && pass_ < 3) y_ = kStart[++pass_];
  }

 private:
  int height_;
  bool interlaced_;
  int y_ = 0;
  int pass_ = 0;
};

// ---- WebP lossless ----

// The bits of a lossless bitstream, least significant first. Reading past
// the end sets `over` (and gives zeros).
class Bits {
 public:
  Bits(const uint8_t* data, size_t size) : d_(data), n_(size) {}
  // Up to 24 bits.
  uint32_t peek(int count) const {
    const size_t byte = static_cast<size_t>(pos_ >> 3);
    uint64_t v = 0;
    for (int i = 0; i < 4 && byte + i < n_; ++i) v |= uint64_t(d_[byte + i]) << (8 * i);
    return static_cast<uint32_t>(v >> (pos_ & 7)) & ((1u << count) - 1);
  }
  void skip(int count) {
    pos_ += static_cast<uint64_t>(count);
    if (pos_ > uint64_t(n_) * 8) over = true;
  }
  uint32_t read(int count) {
    const uint32_t v = peek(count);
    skip(count);
    return over ? 0 : v;
  }
  bool over = false;

 private:
  const uint8_t* d_;
  size_t n_;
  uint64_t pos_ = 0;
};

constexpr int kMaxCodeLength = 15;

// A canonical prefix code: one symbol (read in no bits), or a table of the
// next max_length bits.
struct PrefixCode {
  int single = -1;
  int max_length = 0;
  std::vector<uint32_t> table;  // symbol << 4 | length
};

// The code of these lengths (0: symbol unused). Only a complete code, or one
// of a single symbol, is a code (as the decoders hold it).
bool build_code(const int* lengths, int alphabet, PrefixCode* code) {
  int count[kMaxCodeLength + 1] = {0};
  int used = 0;
  int last = -1;
  for (int s = 0; s < alphabet; ++s) {
    if (lengths[s] < 0 || lengths[s] > kMaxCodeLength) return false;
    if (lengths[s] == 0) continue;
    ++count[lengths[s]];
    ++used;
    last = s;
  }
  if (used == 0) return false;
  if (used == 1) {
    code->single = last;
    return true;
  }
  int open = 1;
  int max_length = 0;
  for (int len = 1; len <= kMaxCodeLength; ++len) {
    open = open * 2 - count[len];
    if (open < 0) return false;
    if (count[len]) max_length = len;
  }
  if (open != 0) return false;
  int next[kMaxCodeLength + 2] = {0};
  for (int len = 2; len <= kMaxCodeLength; ++len) next[len] = (next[len - 1] + count[len - 1]) << 1;
  code->single = -1;
  code->max_length = max_length;
  code->table.assign(size_t(1) << max_length, 0);
  for (int s = 0; s < alphabet; ++s) {
    const int len = lengths[s];
    if (len == 0) continue;
    const uint32_t c = static_cast<uint32_t>(next[len]++);
    uint32_t reversed = 0;
    for (int i = 0; i < len; ++i) reversed |= ((c >> i) & 1u) << (len - 1 - i);
    for (uint32_t k = reversed; k < code->table.size(); k += 1u << len) {
      code->table[k] = static_cast<uint32_t>(s) << 4 | static_cast<uint32_t>(len);
    }
  }
  return true;
}

int read_symbol(const PrefixCode& code, Bits* bits) {
  if (code.single >= 0) return code.single;
  const uint32_t entry = code.table[bits->peek(code.max_length)];
  bits->skip(static_cast<int>(entry & 15));
  return static_cast<int>(entry >> 4);
}

// One prefix code of the bitstream over `alphabet` symbols: two symbols at
// most given directly, or code lengths coded with a code of their own.
bool read_code(Bits* bits, int alphabet, PrefixCode* code) {
  static const uint8_t kOrder[19] = {17, 18, 0, 1, 2, 3, 4, 5, 16, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  std::vector<int> lengths(static_cast<size_t>(alphabet), 0);
  if (bits->read(1)) {
    const int symbols = static_cast<int>(bits->read(1)) + 1;
    const int first_bits = bits->read(1) ? 8 : 1;
    int s = static_cast<int>(bits->read(first_bits));
    if (s < alphabet) lengths[static_cast<size_t>(s)] = 1;
    if (symbols == 2) {
      s = static_cast<int>(bits->read(8));
      if (s < alphabet) lengths[static_cast<size_t>(s)] = 1;
    }
  } else {
    int length_lengths[19] = {0};
    const int count = static_cast<int>(bits->read(4)) + 4;
    for (int i = 0; i < count; ++i) length_lengths[kOrder[i]] = static_cast<int>(bits->read(3));
    PrefixCode length_code;
    if (bits->over || !build_code(length_lengths, 19, &length_code)) return false;
    int max_symbol = alphabet;
    if (bits->read(1)) {
      const int length_bits = 2 + 2 * static_cast<int>(bits->read(3));
      max_symbol = 2 + static_cast<int>(bits->read(length_bits));
      if (max_symbol > alphabet) return false;
    }
    int symbol = 0;
    int previous = 8;
    while (symbol < alphabet) {
      if (max_symbol-- == 0) break;
      if (bits->over) return false;
      const int length = read_symbol(length_code, bits);
      if (length < 16) {
        lengths[static_cast<size_t>(symbol++)] = length;
        if (length != 0) previous = length;
        continue;
      }
      static const int kExtraBits[3] = {2, 3, 7};
      static const int kRepeatOffset[3] = {3, 3, 11};
      const int repeat = static_cast<int>(bits->read(kExtraBits[length - 16])) + kRepeatOffset[length - 16];
      if (symbol + repeat > alphabet) return false;
      const int value = length == 16 ? previous : 0;
      for (int i = 0; i < repeat; ++i) lengths[static_cast<size_t>(symbol++)] = value;
    }
  }
  return !bits->over && build_code(lengths.data(), alphabet, code);
}

int copy_distance(int symbol, Bits* bits) {
  if (symbol < 4) return symbol + 1;
  const int extra = (symbol - 2) >> 1;
  const int offset = (2 + (symbol & 1)) << extra;
  return offset + static_cast<int>(bits->read(extra)) + 1;
}

// A distance code to a distance in pixels: the first 120 codes name
// neighbours in the rows above (yoffset << 4 | 8 - xoffset), the rest count
// back from 1.
int plane_distance(int width, int code) {
  static const uint8_t kPlane[120] = {
      0x18, 0x07, 0x17, 0x19, 0x28, 0x06, 0x27, 0x29, 0x16, 0x1a, 0x26, 0x2a, 0x38, 0x05, 0x37, 0x39, 0x15, 0x1b,
      0x36, 0x3a, 0x25, 0x2b, 0x48, 0x04, 0x47, 0x49, 0x14, 0x1c, 0x35, 0x3b, 0x46, 0x4a, 0x24, 0x2c, 0x58, 0x45,
      0x4b, 0x34, 0x3c, 0x03, 0x57, 0x59, 0x13, 0x1d, 0x56, 0x5a, 0x23, 0x2d, 0x44, 0x4c, 0x55, 0x5b, 0x33, 0x3d,
      0x68, 0x02, 0x67, 0x69, 0x12, 0x1e, 0x66, 0x6a, 0x22, 0x2e, 0x54, 0x5c, 0x43, 0x4d, 0x65, 0x6b, 0x32, 0x3e,
      0x78, 0x01, 0x77, 0x79, 0x53, 0x5d, 0x11, 0x1f, 0x64, 0x6c, 0x42, 0x4e, 0x76, 0x7a, 0x21, 0x2f, 0x75, 0x7b,
      0x31, 0x3f, 0x63, 0x6d, 0x52, 0x5e, 0x00, 0x74, 0x7c, 0x41, 0x4f, 0x10, 0x20, 0x62, 0x6e, 0x30, 0x73, 0x7d,
      0x51, 0x5f, 0x40, 0x72, 0x7e, 0x61, 0x6f, 0x50, 0x71, 0x7f, 0x60, 0x70};
  if (code > 120) return code - 120;
  const int plane = kPlane[code - 1];
  const int distance = (plane >> 4) * width + 8 - (plane & 15);
  return distance >= 1 ? distance : 1;
}

int subsampled(int size, int bits) { return (size + (1 << bits) - 1) >> bits; }

constexpr int kMaxCacheBits = 11;

// A sub-image of a lossless bitstream (a transform's data or the entropy
// image): its colour cache, its one group of five codes, its pixels.
bool read_sub_image(Bits* bits, int width, int height, std::vector<uint32_t>* pixels) {
  int cache_bits = 0;
  if (bits->read(1)) {
    cache_bits = static_cast<int>(bits->read(4));
    if (cache_bits < 1 || cache_bits > kMaxCacheBits) return false;
  }
  const int alphabets[5] = {256 + 24 + (cache_bits ? 1 << cache_bits : 0), 256, 256, 256, 40};
  PrefixCode codes[5];
  for (int i = 0; i < 5; ++i) {
    if (!read_code(bits, alphabets[i], &codes[i])) return false;
  }
  const size_t total = size_t(width) * size_t(height);
  pixels->assign(total, 0);
  std::vector<uint32_t> cache(cache_bits ? size_t(1) << cache_bits : 0);
  size_t cached = 0;
  size_t at = 0;
  while (at < total) {
    if (bits->over) return false;
    const int green = read_symbol(codes[0], bits);
    if (green < 256) {
      const uint32_t red = static_cast<uint32_t>(read_symbol(codes[1], bits));
      const uint32_t blue = static_cast<uint32_t>(read_symbol(codes[2], bits));
      const uint32_t alpha = static_cast<uint32_t>(read_symbol(codes[3], bits));
      (*pixels)[at++] = alpha << 24 | red << 16 | static_cast<uint32_t>(green) << 8 | blue;
    } else if (green < 256 + 24) {
      const size_t length = static_cast<size_t>(copy_distance(green - 256, bits));
      const size_t distance =
          static_cast<size_t>(plane_distance(width, copy_distance(read_symbol(codes[4], bits), bits)));
      if (bits->over || at < distance || total - at < length) return false;
      for (size_t i = 0; i < length; ++i, ++at) (*pixels)[at] = (*pixels)[at - distance];
    } else {
      // From the colour cache, which holds every pixel before this one.
      for (; cached < at; ++cached) {
        const uint32_t argb = (*pixels)[cached];
        cache[(0x1e35a7bdu * argb) >> (32 - cache_bits)] = argb;
      }
      (*pixels)[at++] = cache[static_cast<size_t>(green - 256 - 24)];
    }
  }
  return !bits->over;
}

// The main image's header of a lossless bitstream: its transforms (each with
// its sub-image, each kind once), its colour cache and its entropy image,
// whose pixels name the group of each block (red and green, 16 bits). The
// groups' codes, which follow, are not read.
bool read_groups(Bits* bits, int width, int height, int* groups) {
  int xsize = width;
  unsigned seen = 0;
  std::vector<uint32_t> sub_image;
  while (bits->read(1)) {
    const unsigned type = bits->read(2);
    if (bits->over || (seen & (1u << type))) return false;
    seen |= 1u << type;
    if (type == 0 || type == 1) {  // predictor, cross colour
      const int block_bits = static_cast<int>(bits->read(3)) + 2;
      if (!read_sub_image(bits, subsampled(xsize, block_bits), subsampled(height, block_bits), &sub_image)) {
        return false;
      }
    } else if (type == 3) {  // colour indexing: pixels packed a few to a word
      const int colours = static_cast<int>(bits->read(8)) + 1;
      const int pack_bits = colours > 16 ? 0 : colours > 4 ? 1 : colours > 2 ? 2 : 3;
      if (!read_sub_image(bits, colours, 1, &sub_image)) return false;
      xsize = subsampled(xsize, pack_bits);
    }
  }
  if (bits->read(1)) {
    const int cache_bits = static_cast<int>(bits->read(4));
    if (cache_bits < 1 || cache_bits > kMaxCacheBits) return false;
  }
  *groups = 1;
  if (bits->read(1)) {
    const int block_bits = static_cast<int>(bits->read(3)) + 2;
    if (!read_sub_image(bits, subsampled(xsize, block_bits), subsampled(height, block_bits), &sub_image)) {
      return false;
    }
    uint32_t largest = 0;
    for (uint32_t argb : sub_image) {
      const uint32_t group = (argb >> 8) & 0xffff;
      if (group > largest) largest = group;
    }
    *groups = static_cast<int>(largest) + 1;
  }
  return !bits->over;
}

}  // namespace

bool gif_walk(const uint8_t* d, size_t n, GifFile* gif) {
  if (n < 13 || (std::memcmp(d, "GIF87a", 6) != 0 && std::memcmp(d, "GIF89a", 6) != 0)) return false;
  GifFile file;
  file.screen_width = static_cast<int>(le16(d + 6));
  file.screen_height = static_cast<int>(le16(d + 8));
  size_t at = 13;
  const uint8_t* global = nullptr;
  int global_count = 0;
  if (d[10] & 0x80) {
    global_count = 2 << (d[10] & 7);
    if (n - at < size_t(global_count) * 3) return false;
    global = d + at;
    at += size_t(global_count) * 3;
  }
  bool have_first = false;
  int transparent = -1;
  for (;;) {
    if (at >= n) return false;
    const uint8_t introducer = d[at++];
    if (introducer == 0x3B) {  // trailer
      if (!have_first) return false;
      *gif = file;
      return true;
    }
    if (introducer == 0x21) {  // extension: its label, then sub-blocks
      if (at >= n) return false;
      const uint8_t label = d[at++];
      // A graphic control extension before the first image: its flags,
      // delay and transparent index.
      if (label == 0xF9 && !have_first && n - at > 4 && d[at] >= 4) transparent = (d[at + 1] & 1) ? d[at + 4] : -1;
      if (!skip_sub_blocks(d, n, &at)) return false;
      continue;
    }
    if (introducer != 0x2C) return false;
    // Image descriptor: place, size, flags; its colour table; the LZW code
    // size; its data.
    if (n - at < 9) return false;
    GifImage image;
    image.left = static_cast<int>(le16(d + at));
    image.top = static_cast<int>(le16(d + at + 2));
    image.width = static_cast<int>(le16(d + at + 4));
    image.height = static_cast<int>(le16(d + at + 6));
    const uint8_t flags = d[at + 8];
    at += 9;
    image.interlaced = (flags & 0x40) != 0;
    image.colours = global;
    image.colour_count = global_count;
    if (flags & 0x80) {
      image.colour_count = 2 << (flags & 7);
      if (n - at < size_t(image.colour_count) * 3) return false;
      image.colours = d + at;
      at += size_t(image.colour_count) * 3;
    }
    if (at >= n) return false;
    image.min_code_size = d[at++];
    image.data_at = at;
    if (!skip_sub_blocks(d, n, &at)) return false;
    if (!have_first) {
      image.transparent = transparent;
      file.first = image;
      have_first = true;
    }
  }
}

int gif_decode_first(const uint8_t* d, size_t n, const GifFile& gif, GifRow row, void* context) {
  const GifImage& image = gif.first;
  if (image.min_code_size < 1 || image.min_code_size > 8) return -1;
  if (image.width <= 0 || image.height <= 0) return 0;
  const int clear = 1 << image.min_code_size;
  const int end = clear + 1;
  std::vector<uint16_t> prefix(kLzwCodes);
  std::vector<uint8_t> suffix(kLzwCodes);
  std::vector<uint8_t> stack(kLzwCodes + 1);
  std::vector<uint8_t> line(static_cast<size_t>(image.width));
  RowOrder order(image.height, image.interlaced);
  int rows = 0;
  int x = 0;
  size_t at = image.data_at;
  size_t block_left = 0;
  uint32_t held = 0;
  int held_bits = 0;
  int code_bits = image.min_code_size + 1;
  int next = clear + 2;
  int previous = -1;
  int first = 0;
  for (;;) {
    while (held_bits < code_bits) {
      if (block_left == 0) {
        if (at >= n) return rows;
        block_left = d[at++];
        if (block_left == 0 || block_left > n - at) return rows;  // the data ends
      }
      held |= uint32_t(d[at++]) << held_bits;
      held_bits += 8;
      --block_left;
    }
    int code = static_cast<int>(held & ((1u << code_bits) - 1));
    held >>= code_bits;
    held_bits -= code_bits;
    if (code == clear) {
      code_bits = image.min_code_size + 1;
      next = clear + 2;
      previous = -1;
      continue;
    }
    if (code == end) return rows;
    const int read = code;
    int depth = 0;
    if (previous < 0) {
      if (code > clear) return -1;
      stack[depth++] = static_cast<uint8_t>(code);
      first = code;
    } else {
      if (code > next) return -1;
      if (code == next) {  // the previous string and its own first index
        stack[depth++] = static_cast<uint8_t>(first);
        code = previous;
      }
      while (code >= clear) {
        stack[depth++] = suffix[static_cast<size_t>(code)];
        code = prefix[static_cast<size_t>(code)];
      }
      stack[depth++] = static_cast<uint8_t>(code);
      first = code;
      if (next < kLzwCodes) {
        prefix[static_cast<size_t>(next)] = static_cast<uint16_t>(previous);
        suffix[static_cast<size_t>(next)] = static_cast<uint8_t>(first);
        ++next;
        if (next == (1 << code_bits) && code_bits < 12) ++code_bits;
      }
    }
    previous = read;
    while (depth > 0) {
      line[static_cast<size_t>(x++)] = stack[static_cast<size_t>(--depth)];
      if (x < image.width) continue;
      row(context, order.y(), line.data(), image.width);
      x = 0;
      if (++rows == image.height) return rows;  // nothing after the last row is expanded
      order.next();
    }
  }
}

namespace {

// Run-length pixels (RLE8, or RLE4 with two pixels a byte) from their start:
// whole when they reach the end-of-bitmap code or end every row.
bool rle_is_whole(const uint8_t* p, size_t n, bool four_bits, uint64_t rows) {
  size_t i = 0;
  uint64_t y = 0;
  while (n - i >= 2) {
    const uint8_t count = p[i];
    const uint8_t value = p[i + 1];
    i += 2;
    if (count > 0) continue;  // a run of one value
    if (value == 0) {         // end of line
      if (++y >= rows) return true;
      continue;
    }
    if (value == 1) return true;  // end of bitmap
    if (value == 2) {             // move right and down
      if (n - i < 2) return false;
      y += p[i + 1];
      i += 2;
      if (y >= rows) return true;
      continue;
    }
    // `value` pixels given one by one, padded to an even number of bytes.
    size_t bytes = four_bits ? (value + 1u) / 2 : value;
    bytes += bytes & 1;
    if (bytes > n - i) return false;
    i += bytes;
  }
  return false;
}

}  // namespace

bool bmp_is_whole(const uint8_t* d, size_t n) {
  if (n < 18 || d[0] != 'B' || d[1] != 'M') return false;
  const uint64_t offset = le32(d + 10);
  const uint32_t header = le32(d + 14);
  int64_t width = 0;
  int64_t height = 0;
  uint32_t depth = 0;
  uint32_t compression = 0;
  if (header == 12) {  // core header: 16-bit sizes
    if (n < 26) return false;
    width = le16(d + 18);
    height = le16(d + 20);
    depth = le16(d + 24);
  } else {
    if (header < 16 || n < 30) return false;
    width = static_cast<int32_t>(le32(d + 18));
    height = static_cast<int32_t>(le32(d + 22));
    depth = le16(d + 28);
    if (header >= 20) {
      if (n < 34) return false;
      compression = le32(d + 30);
    }
  }
  if (width <= 0 || height == 0 || offset > n) return false;
  const uint64_t rows = static_cast<uint64_t>(height < 0 ? -height : height);
  const uint8_t* pixels = d + offset;
  const size_t available = n - static_cast<size_t>(offset);
  switch (compression) {
    case 0:    // uncompressed
    case 3:    // bit fields
    case 6: {  // bit fields with alpha
      const uint64_t row_bits = static_cast<uint64_t>(width) * depth;
      const uint64_t stride = (row_bits + 31) / 32 * 4;
      return stride == 0 || rows <= available / stride;
    }
    case 1:
      return rle_is_whole(pixels, available, false, rows);
    case 2:
      return rle_is_whole(pixels, available, true, rows);
    default:
      return true;
  }
}

bool png_reaches_its_end(const uint8_t* d, size_t n) {
  if (n < 8 || std::memcmp(d, "\x89PNG\r\n\x1A\n", 8) != 0) return false;
  size_t at = 8;
  while (n - at >= 12) {
    const size_t length = (size_t(d[at]) << 24) | (size_t(d[at + 1]) << 16) | (size_t(d[at + 2]) << 8) | d[at + 3];
    if (length > n - at - 12) return false;
    if (std::memcmp(d + at + 4, "IEND", 4) == 0) return true;
    at += 12 + length;
  }
  return false;
}

bool webp_prefix_groups(const uint8_t* d, size_t n, int64_t max_pixels, int* groups) {
  *groups = 0;
  const uint8_t* alpha = nullptr;
  size_t alpha_size = 0;
  size_t at = 0;
  while (n - at >= 8) {
    const uint8_t* tag = d + at;
    const size_t size = le32(d + at + 4);
    at += 8;
    if (size > n - at) return false;  // a chunk cut short
    const uint8_t* payload = d + at;
    if (std::memcmp(tag, "ALPH", 4) == 0) {
      alpha = payload;
      alpha_size = size;
    } else if (std::memcmp(tag, "VP8 ", 4) == 0) {
      // Lossless alpha (compression 1): a headerless bitstream of the
      // frame's size, which the VP8 frame header gives.
      if (alpha && alpha_size > 0 && (alpha[0] & 3) == 1) {
        if (size < 10 || payload[3] != 0x9D || payload[4] != 0x01 || payload[5] != 0x2A) return false;
        const int width = static_cast<int>(le16(payload + 6) & 0x3FFF);
        const int height = static_cast<int>(le16(payload + 8) & 0x3FFF);
        if (width == 0 || height == 0 || int64_t(width) * height > max_pixels) return false;
        Bits bits(alpha + 1, alpha_size - 1);
        return read_groups(&bits, width, height, groups);
      }
      return true;
    } else if (std::memcmp(tag, "VP8L", 4) == 0) {
      Bits bits(payload, size);
      if (bits.read(8) != 0x2F) return false;
      const int width = static_cast<int>(bits.read(14)) + 1;
      const int height = static_cast<int>(bits.read(14)) + 1;
      bits.read(1);  // alpha
      if (bits.read(3) != 0 || bits.over || int64_t(width) * height > max_pixels) return false;
      return read_groups(&bits, width, height, groups);
    }
    at += size;
    if (size & 1) {
      if (at >= n) break;
      ++at;
    }
  }
  return true;
}

}  // namespace picture
