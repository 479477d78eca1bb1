// Tunables of the cloud-recording reader, each with its reason.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hls {

// Every fetch (playlist, key, initialisation segment, segment, picture) ends
// after this long: one slow server must not hold a session for ever.
constexpr long kFetchTimeoutMs = 30000;
// One delivery from the transfer larger than this is refused (ends the
// fetch); libcurl hands on far smaller pieces.
constexpr int kDownloadStep = 309600;
// The download buffer's first reservation; it then doubles as the body
// fills it, so a large body costs a few copies, not one per step.
constexpr int kDownloadFirstReserve = 64 * 1024;
// No single answer may grow past this: a segment of a cloud recording is a
// few seconds of video, far below it, and a server cannot fill memory. A
// body announced larger is refused before any of it is read.
constexpr int kMaxDownloadBytes = 48 * 1024 * 1024;
// An AES-128 key is exactly this long; a key answer of any other length is
// refused, and more than this is never read.
constexpr int kKeyBytes = 16;
// Redirects followed per fetch (https to https only): a storage or CDN
// hands on once or twice; a longer chain is a loop.
constexpr long kMaxRedirects = 5;
// Segments kept of one playlist: a day of 2 s segments. Lines past it are
// not read, so a huge playlist costs no more than a day's recording.
constexpr int kMaxSegments = 43200;
// Distinct key addresses of one playlist (a key per segment of a long event
// clip still fits). The playlist ends before the first segment that would
// need one more; each key is fetched once, when its first segment is played.
constexpr int kMaxDistinctKeys = 4096;
// Addresses longer than this are refused.
constexpr int kMaxUrlLength = 2047;
// The initialisation segment of fMP4 playlists is kept only below this size.
constexpr int kMaxInitSegment = 4096;
// Nesting of MP4 box lists looked into before a segment is read (a camera's
// fMP4 nests five deep: moov, trak, mdia, minf, stbl). FFmpeg's reader gives
// up below ten levels; a segment nesting deeper than this is refused, so no
// box FFmpeg reads goes unseen and the walk's stack stays small.
constexpr int kMaxBoxDepth = 12;
// Samples FFmpeg's MP4 reader may index for a segment: one per this many
// bytes of the segment (with its initialisation segment), all tables
// counted together (every track's samples times its edits, every fragment's
// runs). FFmpeg keeps 24 bytes of index and more for each sample it indexes
// and reads each as a packet, whether or not the segment holds its bytes; a
// camera's sample (a frame, an audio frame) is hundreds of bytes or more, so
// a segment of real samples is far inside this, while a few bytes announcing
// millions of samples are refused. What FFmpeg indexes then stays within
// about twice the segment's size, and its work with it.
constexpr uint64_t kBytesPerIndexedSample = 16;
// Streams one segment may hold (MP4 tracks, MPEG-TS elementary streams),
// counted before FFmpeg reads it; a segment holding more is refused. A
// camera sends one picture stream and at most one sound stream; two more
// leave room for a metadata or timecode stream a recorder may add. FFmpeg
// opens a decoder for every stream while it probes a segment and decodes a
// picture of each (tens of MB and a second of CPU for one 4K picture), so a
// segment of hundreds of one-picture tracks would cost gigabytes; FFmpeg's
// own ceiling is a thousand. The same number is FFmpeg's ceiling for the
// segment, for streams the look before opening cannot see.
constexpr int kMaxSegmentStreams = 4;
// FFmpeg's largest single allocation in the whole process (av_max_alloc, set
// once when the SDK starts): what no box the look before opening does not
// know can make FFmpeg ask for. The largest the SDK needs is far below it: a
// 4K picture plane is 8 MB, an 8192x8192 event picture's plane 64 MiB, a
// 16-megapixel picture of 16-bit RGBA 128 MiB, the MP4 recorder's index
// under a megabyte an hour; a request above fails as an allocation failure
// (the segment is not read), not as gigabytes taken.
constexpr size_t kFfmpegMaxAlloc = 256u * 1024 * 1024;
// FFmpeg's messages of one segment: each kind (the same message format) is
// written this many times, at most this many lines in all; the rest are
// counted and told once per kind when the segment has been read.
constexpr int kFfmpegLinesPerKind = 3;
constexpr int kFfmpegLinesPerSegment = 40;
// Kinds of message counted per segment (FFmpeg has a bounded set of
// messages; past this, the rest are counted together).
constexpr size_t kFfmpegKindsCounted = 64;
// The custom reader hands FFmpeg this many bytes at a time.
constexpr int kIoBufferSize = 4096;
// Frame bytes of one block: initial size and hard cap (decoded PCM makes a
// block larger than its download; beyond the cap frames are dropped).
constexpr int kFileBufferInitial = 1024000;
constexpr int64_t kMaxFileBuffer = 256LL * 1024 * 1024;
// PCM of one decoded AAC frame.
constexpr int kAacDecBuffer = 16000;
// The next block is fetched when fewer frames than this wait in the play
// queue (twice as many at double speed, where the queue drains faster).
constexpr long kLowQueueFrames = 100;
constexpr long kLowQueueFramesFast1 = 200;
// A full play queue is offered a frame again after this long.
constexpr int kQueueFullRetryMs = 50;
// Delivery pauses this long after every third frame, so a block does not
// flood the engine in one burst.
constexpr int kBurstPauseMs = 5;
// The reader's thread looks at seeks, speed changes and the queue this often.
constexpr int kLoopIntervalMs = 20;
// Variants kept of one master playlist: a recording offers a handful of
// renditions; the rest of a longer list is not read, so a server cannot make
// the list grow without end.
constexpr int kMaxVariants = 64;
// Parameter sets (VPS, SPS, PPS with their start codes) taken from an HEVC
// configuration record: three sets of a camera's stream fit easily; a record
// needing more is refused rather than copied.
constexpr int kMaxHevcParamSetBytes = 512;

}  // namespace hls
