// What a picture file's structure says before (or instead of) a full decode:
// whether its blocks reach its end, and how much work its header asks of a
// decoder. Plain parsing of outside bytes, no library; the work of every
// function here is bounded by the bytes it is given and the picture they
// declare. Shared by the SDK's picture check and the program's picture
// reader, so that both hold a file to the same rules.
#pragma once

#include <cstddef>
#include <cstdint>

namespace picture {

// ---- GIF ----

// The first image of a GIF and what it is drawn with.
struct GifImage {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  bool interlaced = false;
  const uint8_t* colours = nullptr;  // its colour table (local, else global), RGB triples; null: none
  int colour_count = 0;
  int transparent = -1;  // the index its graphic control extension makes transparent, or -1
  int min_code_size = 0;
  size_t data_at = 0;  // offset of its first data sub-block
};

struct GifFile {
  int screen_width = 0;
  int screen_height = 0;
  GifImage first;
};

// True when `data` is a GIF whose blocks lead from its header to its
// trailer (what follows the trailer is not read) and which holds an image;
// the screen and the first image are filled in. Every block is walked by its
// lengths, no image decoded: a GIF cut short (within a block, between
// blocks, before its trailer) is false.
bool gif_walk(const uint8_t* data, size_t size, GifFile* gif);

// Receives the first image's rows as colour indices, one call a row (y from
// the image's top; an interlaced image's rows come in the order of its
// passes), `width` indices each.
using GifRow = void (*)(void* context, int y, const uint8_t* indices, int width);

// Decodes the first image's LZW data (of a GIF gif_walk took) up to its last
// pixel and no further: codes after that are not expanded, however many
// follow, so the work is bounded by the image's size and the data's length.
// Rows the data does not reach (it ends early) are not delivered; the return
// says how many were. -1 when the data holds a code that is no code (a
// damaged picture).
int gif_decode_first(const uint8_t* data, size_t size, const GifFile& gif, GifRow row, void* context);

// ---- PNG ----

// True when a PNG's chunks, walked by their lengths from its signature, reach
// its end chunk (IEND) inside the data; nothing is inflated or checked.
bool png_reaches_its_end(const uint8_t* data, size_t size);

// ---- BMP ----

// True when a BMP's pixels are all there: for uncompressed pixels (also with
// bit fields), every row after the pixel offset, padding included; for
// run-length pixels (RLE8, RLE4), a walk of the runs from the pixel offset
// that reaches the end-of-bitmap code or ends every row.
// Other compressions, and headers it does not know, are left to the decoder
// (true). False for a header that is not there whole.
bool bmp_is_whole(const uint8_t* data, size_t size);

// ---- WebP ----

// The number of prefix-code groups that the lossless bitstreams of a WebP
// frame make a decoder read and build before its first pixel: each group is
// five prefix codes, up to 65536 groups whatever the picture's size, and a
// decoder builds a table of kilobytes for every one. `chunks` is a frame's
// chunk list (a simple file's chunks after its 12-byte header, or an
// animation frame's): the frame is the ALPH chunk last seen before its first
// VP8 chunk with that chunk, or its first VP8L chunk; what follows it is not
// read. A lossy frame without lossless alpha has none (0). False when a
// lossless bitstream's header (its transforms and its entropy image) does not
// read whole (the decoder would refuse it), or when it declares more than
// `max_pixels`. The work is that of the transforms' and the entropy image's
// sub-images, a fraction of the frame.
bool webp_prefix_groups(const uint8_t* chunks, size_t size, int64_t max_pixels, int* groups);

}  // namespace picture
