// The one decode of a JPEG from outside: whether it is a whole picture, and
// its rows when it is. Shared by the SDK's picture check (an event picture
// is saved) and the program's picture reader (a picture is shown), so that
// every file gets the same answer from both. libjpeg, no Qt.
#pragma once

#include <cstddef>
#include <cstdint>

namespace picture {

// The bounds a JPEG is held to before it is decoded.
struct JpegLimits {
  int64_t max_side = 0;    // width and height each
  int64_t max_pixels = 0;  // width times height
  int max_scans = 0;       // scans in the file
};

// How the rows come.
enum class JpegPixels {
  kGrey,  // one byte a pixel
  kArgb,  // one 32-bit word a pixel, 0xAARRGGBB in the machine's order, alpha 0xFF
  kCmyk,  // four bytes a pixel, C M Y K (inverted when JpegLayout::adobe_cmyk)
};

struct JpegLayout {
  int width = 0;
  int height = 0;
  JpegPixels pixels = JpegPixels::kArgb;
  bool adobe_cmyk = false;  // an Adobe file's CMYK, stored inverted
};

// Where a decode's rows go. Called on the decoding thread only; none of
// these may throw.
class JpegRows {
 public:
  virtual ~JpegRows() = default;
  // Once, after the header was read and found within the bounds, before any
  // row is decoded; false (no memory for the picture) ends the decode.
  virtual bool begin(const JpegLayout& layout) = 0;
  // The memory row y is decoded into: width pixels of the layout's kind.
  virtual uint8_t* row(int y) = 0;
  // Row y, decoded into what row(y) gave.
  virtual void row_done(int y) { (void)y; }
};

// The length of the JPEG that starts `data`, up to and with its end marker,
// when its markers lead there (segments by their lengths, coded data up to
// the next marker); 0 otherwise. Nothing after the end marker is read.
size_t jpeg_length(const uint8_t* data, size_t size);

// True when `data` is a whole JPEG: its markers lead from its start to its
// end marker (segments by their lengths, scan data up to the next marker;
// nothing after the end marker is read), its frame declares a picture within
// `limits` and it has no more scans than they allow, it is Huffman-coded
// (arithmetic-coded data is refused: its work is not bounded by its size),
// and libjpeg decodes every row of it without reporting damage. Damage is any
// of: a code that is no code in the table (checked for every code: see
// kJpegFeedBytes), scan data that ends before the picture's blocks do (or
// the file before its end marker), scan data left over after them that the
// decoder reads past (a scan's codes that end bytes before its data does;
// the few bytes it has read ahead of its last code go unseen), bytes between
// segments, restart markers out of their order. Each of them means the codes
// are not those the encoder wrote, so the rows that follow would be made up;
// the decode ends at the first one. Damage that leaves every code valid and
// the data ending where the blocks do (a block's coefficients running past
// its end among them) is not seen by a decoder that follows the codes and
// decodes as a picture.
//
// The rows go to `rows` as they are decoded; with null rows the file is
// only checked (one row of its own is decoded into, nothing kept). The work
// is bounded by the picture (within `limits`) and the file's length.
bool jpeg_decode(const uint8_t* data, size_t size, const JpegLimits& limits, JpegRows* rows);

}  // namespace picture
