#pragma once

// Tunables of the application core.
namespace CoreTunables {

// Pictures decoded from outside bytes (event pictures and thumbnails from the
// cloud, the account picture) are refused undecoded when their header
// declares more than a camera sends: the largest event pictures are 4K
// frames (3840x2160) and 12-megapixel or dual-lens panorama snapshots
// (4000x3000, 7680x2160), all within 16 megapixels and 8192 pixels a side.
// The decoder allocates the declared picture before it reads any pixel, so a
// file of a few hundred bytes declaring 65000x65000 would cost gigabytes and
// seconds. The same bound as the SDK's picture check.
constexpr int kPictureMaxSide = 8192;
constexpr int kPictureMaxPixels = 4096 * 4096;

// Threads that decode pictures from outside, shared by every window. Two
// decode a page of 4K event thumbnails in about a second and leave the
// other cores to the camera streams; each holds at most one whole picture
// (within the bound above, 64 MB) while it decodes.
constexpr int kPictureDecodeThreads = 2;

}  // namespace CoreTunables
