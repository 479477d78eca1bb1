// Tunables of the picture services.
#pragma once

namespace picture {

// A downloaded event picture is decoded once before it is written; its
// size is bounded so that a header claiming a huge picture cannot make the
// check allocate gigabytes. Camera pictures are at most a few megapixels.
constexpr int kMaxCheckedPixels = 8192 * 8192;

// The other kinds (PNG, BMP, GIF, WebP) are refused before they are decoded
// when their header declares more than a camera sends: the largest event
// pictures are 4K frames (3840x2160) and 12-megapixel or dual-lens panorama
// snapshots (4000x3000, 7680x2160), all within 16 megapixels and 8192 pixels
// a side. A GIF canvas is filled whatever its data: one declaring 8192x8192
// in 35 bytes costs the decoder seconds and a quarter of a gigabyte.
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

// A PNG's ancillary chunks (text, compressed text, colour profiles,
// anything unknown) are skipped unread: whether the bytes are a picture
// does not depend on them, and compressed text is a few bytes that inflate
// to megabytes. libpng keeps only the palette and transparency chunks (a few
// hundred bytes each); a chunk longer than this is refused before it is read
// (no camera's or the cloud's picture has metadata anywhere near it), and at
// most this many chunks of other kinds are kept (none are asked for).
constexpr int kMaxPngChunkBytes = 4 * 1024 * 1024;
constexpr int kMaxPngKeptChunks = 32;

}  // namespace picture
