// Tunables of the picture services.
#pragma once

namespace picture {

// A downloaded event picture is decoded once before it is written. Every
// kind is refused before it is decoded when its header declares more than a
// camera sends: the largest event pictures are 4K frames (3840x2160) and
// 12-megapixel or dual-lens panorama snapshots (4000x3000, 7680x2160), all
// within 16 megapixels and 8192 pixels a side. A decoder allocates the
// declared picture before it reads any pixel, and fills it whatever the data:
// a GIF declaring 8192x8192 in 35 bytes costs seconds and a quarter of a
// gigabyte, a progressive JPEG of 8192x8192 in 400 KB over half a gigabyte.
// The same bound as the program's picture reader.
constexpr int kMaxDeclaredSide = 8192;
constexpr int kMaxDeclaredPixels = 4096 * 4096;

// A JPEG of more scans than this is refused before it is decoded. Each scan
// of a progressive picture is a pass over every block of the components it
// codes, however few bytes it takes (a 27-byte scan can refine all of a
// 16-megapixel picture), so thousands of scans hold the decoder for tens of
// seconds. The progressive scripts encoders write have 10 scans for a colour
// picture, 6 for a grey one and 2 + 4 per component (18 for CMYK) otherwise;
// optimised scripts split a band into at most a few more. A hundred is far
// above any of them, and a hundred passes over 16 megapixels stay well
// within a second. The same bound as the program's picture reader.
constexpr int kMaxJpegScans = 100;

// A JPEG is handed to libjpeg this many bytes at a time, never the whole
// file at once. libjpeg-turbo decodes a Huffman-coded sequential scan on a
// fast path while its input buffer holds 512 bytes or more for each block of
// a unit of blocks; that path reads a code that is no code in the table as a
// zero coefficient and says nothing, where its other path reports the bad
// code. Under 512 bytes at a time every code goes through the path that
// reports, so damage is seen the same way whatever the file's length and
// wherever its bytes come from (memory, a file). It costs a decode some 5 %
// (4 % and 7 % on two 4K pictures; bench/jpeg_agreement_probe times them).
constexpr int kJpegFeedBytes = 256;

// A PNG's ancillary chunks (text, compressed text, colour profiles,
// anything unknown) are skipped unread: whether the bytes are a picture
// does not depend on them, and compressed text is a few bytes that inflate
// to megabytes. libpng keeps only the palette and transparency chunks (a few
// hundred bytes each); a chunk longer than this is refused before it is read
// (no camera's or the cloud's picture has metadata anywhere near it), and at
// most this many chunks of other kinds are kept (none are asked for).
constexpr int kMaxPngChunkBytes = 4 * 1024 * 1024;
constexpr int kMaxPngKeptChunks = 32;

// A lossless WebP (or a WebP's lossless alpha) naming more prefix-code
// groups than this is refused before it is decoded. The decoder reads and
// builds five prefix codes for every group before the first pixel, and a
// bitstream can name up to 65536 groups in a few hundred kilobytes whatever
// the picture's size (codes of two symbols each cost the decoder a second and
// hundreds of megabytes at 1024x1024). libwebp's encoder, which nearly every
// WebP comes from, names at most 2600 (its cap on the entropy image) and in
// practice a few dozen; a 16-megapixel lossless WebP of 2600 groups of such
// codes costs the check under a second and 130 MB. The same bound as the
// program's picture reader.
constexpr int kMaxWebpPrefixGroups = 2600;

}  // namespace picture
