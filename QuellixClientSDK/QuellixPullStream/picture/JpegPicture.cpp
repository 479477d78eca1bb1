#include "QuellixPullStream/picture/JpegPicture.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

extern "C" {
#include <jerror.h>
#include <jpeglib.h>
}

#include "QuellixPullStream/picture/PictureTunables.h"

namespace picture {

namespace {

bool within(const JpegLimits& limits, int64_t width, int64_t height) {
  return width > 0 && height > 0 && width <= limits.max_side && height <= limits.max_side &&
         width * height <= limits.max_pixels;
}

// A JPEG file is whole when its markers, walked from the start of image
// (segments by their lengths, coded data up to the next marker), reach the
// end-of-image marker inside the data: its length, up to and with that
// marker, or 0. Anything after that marker is not part of the picture. With
// limits, one of more scans than they allow, or whose frame header declares
// a picture over them, is refused as if it were not whole, before anything
// is decoded.
size_t walk(const uint8_t* d, size_t n, const JpegLimits* limits) {
  if (n < 4 || d[0] != 0xFF || d[1] != 0xD8) return 0;
  size_t i = 2;
  int scans = 0;
  for (;;) {
    if (i >= n || d[i] != 0xFF) return 0;
    while (i < n && d[i] == 0xFF) ++i;  // fill bytes
    if (i >= n) return 0;
    const uint8_t marker = d[i++];
    if (marker == 0xD9) return i;
    if (marker == 0xD8 || marker == 0x00) return 0;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
    if (n - i < 2) return 0;
    const size_t length = (static_cast<size_t>(d[i]) << 8) | d[i + 1];
    if (length < 2 || length > n - i) return 0;
    // A frame header (SOF0 to SOF15 but for DHT, JPG and DAC): precision,
    // height, width.
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (limits && frame && (length < 7 || !within(*limits, (d[i + 5] << 8) | d[i + 6], (d[i + 3] << 8) | d[i + 4]))) {
      return 0;
    }
    i += length;
    if (marker != 0xDA) continue;
    if (limits && ++scans > limits->max_scans) return 0;
    // Coded data: FF 00 is a data byte, FF D0..D7 a restart marker, FF FF
    // fill; any other FF xx begins the next marker.
    for (;;) {
      if (n - i < 2) return 0;
      if (d[i] != 0xFF) {
        ++i;
      } else if (d[i + 1] == 0x00 || (d[i + 1] >= 0xD0 && d[i + 1] <= 0xD7)) {
        i += 2;
      } else if (d[i + 1] == 0xFF) {
        ++i;
      } else {
        break;
      }
    }
  }
}

// libjpeg reports a fault through error_exit and damage it decodes past
// (made-up coefficients or lines) as a warning; both end the decode here.
// Every decode has its own error manager, so this holds on any thread,
// whatever else logs.
struct Errors {
  jpeg_error_mgr mgr;
  std::jmp_buf failed;
};

[[noreturn]] void failed(j_common_ptr info) { std::longjmp(reinterpret_cast<Errors*>(info->err)->failed, 1); }

void message(j_common_ptr info, int level) {
  if (level >= 0) return;  // trace output
  switch (info->err->msg_code) {
    case JWRN_HUFF_BAD_CODE:    // coded data that is no code
    case JWRN_HIT_MARKER:       // coded data ends before the blocks do
    case JWRN_EXTRANEOUS_DATA:  // coded data left after them, or bytes between segments
    case JWRN_MUST_RESYNC:      // a restart marker out of its order
    case JWRN_JPEG_EOF:         // the file ends before its end marker
      failed(info);
    default:
      break;  // a progression that repeats a bit, an unknown JFIF revision, ...
  }
}

// Called between the decoder's steps (each scan's header, each row of
// blocks): a picture of more scans than the limits allow ends the decode at
// the scan over them, before that scan is decoded (the walk counted them
// already; this holds the decoder to it).
struct Progress {
  jpeg_progress_mgr mgr;
  int max_scans;
};

void progress(j_common_ptr info) {
  const auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
  if (decompress->input_scan_number > reinterpret_cast<Progress*>(decompress->progress)->max_scans) failed(info);
}

// The file handed to the decoder kJpegFeedBytes at a time (see there: the
// decoder then checks every code), and past its end an error.
struct Feed {
  jpeg_source_mgr mgr;
  const uint8_t* data;
  size_t size;
  size_t at;
};

void feed_start(j_decompress_ptr) {}
void feed_end(j_decompress_ptr) {}

boolean feed_more(j_decompress_ptr info) {
  auto* feed = reinterpret_cast<Feed*>(info->src);
  if (feed->at >= feed->size) {
    WARNMS(info, JWRN_JPEG_EOF);  // ends the decode (message)
    failed(reinterpret_cast<j_common_ptr>(info));
  }
  const size_t n = feed->size - feed->at < static_cast<size_t>(kJpegFeedBytes) ? feed->size - feed->at
                                                                                  : static_cast<size_t>(kJpegFeedBytes);
  feed->mgr.next_input_byte = feed->data + feed->at;
  feed->mgr.bytes_in_buffer = n;
  feed->at += n;
  return TRUE;
}

void feed_skip(j_decompress_ptr info, long count) {
  auto* feed = reinterpret_cast<Feed*>(info->src);
  if (count <= 0) return;
  auto left = static_cast<size_t>(count);
  while (left > feed->mgr.bytes_in_buffer) {
    left -= feed->mgr.bytes_in_buffer;
    feed_more(info);
  }
  feed->mgr.next_input_byte += left;
  feed->mgr.bytes_in_buffer -= left;
}

// Rows of a check: decoded into one row of its own, nothing kept.
class OneRow : public JpegRows {
 public:
  bool begin(const JpegLayout& layout) override {
    const size_t bytes = layout.pixels == JpegPixels::kGrey ? 1 : 4;
    row_.resize(static_cast<size_t>(layout.width) * bytes);
    return true;
  }
  uint8_t* row(int) override { return row_.data(); }

 private:
  std::vector<uint8_t> row_;
};

// Reads the header, refuses what the limits do not allow, then decodes every
// row into `rows`. No object with a destructor lives in this frame.
bool decode(const uint8_t* data, size_t size, const JpegLimits& limits, JpegRows* rows) {
  jpeg_decompress_struct info;
  std::memset(&info, 0, sizeof info);
  Errors errors;
  info.err = jpeg_std_error(&errors.mgr);
  errors.mgr.error_exit = failed;
  errors.mgr.emit_message = message;
  if (setjmp(errors.failed)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  Progress watch;
  std::memset(&watch, 0, sizeof watch);
  watch.mgr.progress_monitor = progress;
  watch.max_scans = limits.max_scans;
  info.progress = &watch.mgr;
  Feed feed;
  std::memset(&feed, 0, sizeof feed);
  feed.mgr.init_source = feed_start;
  feed.mgr.fill_input_buffer = feed_more;
  feed.mgr.skip_input_data = feed_skip;
  feed.mgr.resync_to_restart = jpeg_resync_to_restart;
  feed.mgr.term_source = feed_end;
  feed.data = data;
  feed.size = size;
  info.src = &feed.mgr;
  // Arithmetic-coded data is refused: no camera or common encoder writes
  // it, and its decoding work is not bounded by its size (the adaptive coder
  // codes the decisions it has learnt in next to no bits, so a few hundred
  // bytes have the decoder work through every coefficient of 16 megapixels
  // in each scan).
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK || info.arith_code ||
      !within(limits, info.image_width, info.image_height)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  JpegLayout layout;
  layout.width = static_cast<int>(info.image_width);
  layout.height = static_cast<int>(info.image_height);
  if (info.jpeg_color_space == JCS_GRAYSCALE) {
    info.out_color_space = JCS_GRAYSCALE;
    layout.pixels = JpegPixels::kGrey;
  } else if (info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK) {
    info.out_color_space = JCS_CMYK;
    layout.pixels = JpegPixels::kCmyk;
    layout.adobe_cmyk = info.saw_Adobe_marker;
  } else {
    // Straight into 0xAARRGGBB words, alpha 0xFF.
    info.out_color_space = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? JCS_EXT_BGRA : JCS_EXT_ARGB;
    layout.pixels = JpegPixels::kArgb;
  }
  jpeg_start_decompress(&info);
  layout.width = static_cast<int>(info.output_width);
  layout.height = static_cast<int>(info.output_height);
  if (!rows->begin(layout)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  while (info.output_scanline < info.output_height) {
    const int y = static_cast<int>(info.output_scanline);
    JSAMPROW row = rows->row(y);
    if (jpeg_read_scanlines(&info, &row, 1) != 1) break;
    rows->row_done(y);
  }
  const bool whole = info.output_scanline == info.output_height;
  if (whole) jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return whole;
}

}  // namespace

size_t jpeg_length(const uint8_t* data, size_t size) { return data ? walk(data, size, nullptr) : 0; }

bool jpeg_decode(const uint8_t* data, size_t size, const JpegLimits& limits, JpegRows* rows) {
  if (!data || walk(data, size, &limits) == 0) return false;
  OneRow own;
  return decode(data, size, limits, rows ? rows : &own);
}

}  // namespace picture
