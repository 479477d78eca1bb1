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

// A JPEG of more scans than this is refused. Each scan of a progressive
// picture is a pass over every block of the components it codes, however
// few bytes it takes (a 27-byte scan can refine all of a 16-megapixel
// picture), so thousands of scans hold a decoder for tens of seconds. The
// progressive scripts encoders write have 10 scans for a colour picture, 6
// for a grey one and 2 + 4 per component (18 for CMYK) otherwise; optimised
// scripts split a band into at most a few more. A hundred is far above any
// of them, and a hundred passes over 16 megapixels stay well within a
// second.
constexpr int kJpegMaxScans = 100;

// A PNG's ancillary chunks (text, compressed text, colour profiles,
// anything unknown) are skipped unread: the picture needs none of them, and
// compressed text is a few bytes that inflate to megabytes. libpng keeps
// only the palette and transparency chunks (a few hundred bytes each); any
// chunk longer than this is refused before it is read (no camera's or the
// cloud's picture has metadata anywhere near it), and at most this many
// chunks of other kinds are kept (none are asked for).
constexpr int kPngMaxChunkBytes = 4 * 1024 * 1024;
constexpr int kPngMaxKeptChunks = 32;

// A lossless WebP (or a WebP's lossless alpha) naming more prefix-code
// groups than this is refused before it is decoded. The decoder reads and
// builds five prefix codes for every group, tables of up to 20 KB a group,
// before the first pixel, and a bitstream can name up to 65536 groups
// in a few hundred kilobytes whatever the picture's size (hundreds of
// megabytes and seconds). libwebp's encoder, which nearly every WebP comes
// from, names at most 2600 (its cap on the entropy image) and in practice a
// few dozen; a 16-megapixel lossless WebP of 2600 groups costs the decoder
// less than a 16-megapixel progressive JPEG (0.4 s and 172 MB against 2 s
// and 176 MB). The same bound as the SDK's picture check.
constexpr int kWebpMaxPrefixGroups = 2600;

// A decoded picture of at least this many bytes of pixels gets a mapping of
// its own, given back to the system with the picture's last copy. From the
// C library's allocator, a picture decoded on a worker thread stays resident
// after it is freed: that thread's arena keeps its free top (malloc_trim
// gives back only the main arena's), and once a picture this large was freed
// the allocator serves every later one from the arenas. A 4K frame is 33 MB,
// a row's thumbnail 36 KB; a pane's copy at most a screen.
constexpr int kPictureOwnMappingBytes = 1024 * 1024;

// The C library's allocator: a block of at least this many bytes gets a
// mapping of its own, unmapped when it is freed, and the free top of a heap
// is given back once it is larger than the trim size. By default the
// allocator raises both after a large block is freed (up to 32 and 64 MB),
// and from then on serves such blocks from the heap of the thread asking
// and keeps that heap's free top resident: the threads of the event
// dialog's player (a new set for every file it plays, each file with a
// 12 MB read cache) left some 20 MB resident in each heap they came upon,
// and every opening of the dialog came upon more, for good. Fixed, what a
// thread frees goes back whichever thread it was; the program's steady
// work (stream frames, pictures of the camera views) uses blocks it keeps
// and reuses, and a decoded event picture of a megabyte and more has a
// mapping of its own anyway (kPictureOwnMappingBytes). The trim size is the
// allocator's own default.
constexpr int kAllocatorOwnMappingBytes = 1024 * 1024;
constexpr int kAllocatorTrimBytes = 128 * 1024;

// Threads that decode pictures from outside, shared by every window. Two
// decode a page of 4K event thumbnails in about a second and leave the
// other cores to the camera streams; each holds at most one whole picture
// (within the bound above, 64 MB) while it decodes.
constexpr int kPictureDecodeThreads = 2;

}  // namespace CoreTunables
