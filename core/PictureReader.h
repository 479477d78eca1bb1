#pragma once

#include <QByteArray>
#include <QImage>

// The one reader of pictures whose bytes came from outside (the cloud, a
// camera, the account). Safe to call on any thread.
namespace PictureReader {

// The picture in `bytes` (JPEG, PNG, GIF, BMP or WebP, told by its first
// bytes), decoded; a null image when it is of another kind, does not decode,
// or its header declares more than CoreTunables::kPictureMaxSide a side or
// kPictureMaxPixels in all (refused before anything of that size is
// allocated; for a GIF, its screen and its first image). A picture must also
// be whole: a JPEG whose decoder reports damage (picture::jpeg_decode, the
// SDK's picture check's own decode, says which: a code that is no code, coded
// data cut short or left over, restart markers out of order, a missing end),
// a GIF whose blocks do not reach its trailer (or whose first
// image's data gives not even a row), a PNG whose
// chunks do not reach its end chunk, a BMP whose pixels (rows, or runs up to
// their end) are not all there, a WebP cut short, is refused where it would
// otherwise show its missing part made up. Anything after a JPEG's end
// marker, a GIF's trailer or a PNG's end chunk is not read.
//
// The work is bounded by the file's length and the picture it holds,
// whatever its chunks, scans or frames: a PNG's ancillary chunks (text,
// compressed text, profiles) are skipped unread and nothing after its last
// row is read; a JPEG of more than CoreTunables::kJpegMaxScans scans, or
// arithmetic-coded, is refused; a GIF's image data is decoded up to its last
// row, however far its codes run on; a lossless WebP (or lossless alpha)
// naming more than CoreTunables::kWebpMaxPrefixGroups prefix-code groups is
// refused undecoded; an animation (GIF, WebP) comes out as its first frame
// on its canvas, no other frame decoded. The image is always 8 bits a sample
// (a 16-bit PNG is reduced), grey, 32-bit RGB or ARGB.
QImage decode(const QByteArray& bytes);

}  // namespace PictureReader
