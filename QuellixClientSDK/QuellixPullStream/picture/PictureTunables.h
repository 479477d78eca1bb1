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

}  // namespace picture
