// A look at a segment's MP4 boxes before FFmpeg reads it. FFmpeg's MP4
// reader allocates its sample tables from the counts the boxes announce,
// before it reads the entries: a box of a few bytes announcing hundreds of
// millions of entries makes it ask for gigabytes. A segment whose tables
// announce more entries than their boxes hold is refused here, and so is one
// whose tables together announce more samples than its size allows: FFmpeg
// indexes every sample announced (a track's samples once for each of its
// edits, a fragment's runs), whether or not the segment holds its bytes.
// A segment holding more streams (MP4 tracks, MPEG-TS elementary streams)
// than a camera sends is refused too: FFmpeg opens and tries a decoder for
// every stream while it probes the segment.
#pragma once

#include <cstddef>
#include <cstdint>

// The source FFmpeg reads: head (the initialisation segment, may be empty)
// followed by body, read as MP4 boxes from its first byte, whatever the
// first box is (the reader calls this for every source FFmpeg's probe takes
// for MP4). The boxes are looked for wherever FFmpeg's MP4 reader reads
// boxes: every box list it walks, a movie header kept in a free or hoov box,
// the boxes of a meta box from its hdlr on, and any offset inside a sample
// description. True when every table found fits in its box; false, with the
// box's name in bad_box (5 bytes), when one announces more than it holds
// (a sample description entry larger than its box, a stream descriptor's
// decoder configuration longer than the source count too), when all the
// samples the tables announce (every track's sample count, or pieces of its
// audio chunks, times its edits; every fragment run and encryption info),
// counted together, exceed one per kBytesPerIndexedSample bytes of head and
// body (bad_box then names the table that went past it), when it holds more
// tracks than kMaxSegmentStreams (bad_box: trak), when the movie
// header is compressed (cmov: its boxes cannot be looked at here, and it
// announces its own size), or when boxes nest deeper than FFmpeg's reader
// reads them.
bool hls_mp4_tables_fit(const uint8_t* head, size_t head_size, const uint8_t* body, size_t body_size,
                        char bad_box[5]);

// What was over its bound in a refused segment, for the log.
struct HlsSegmentRefusal {
  char box[5];      // the box (or "PMT", "PES") where the look stopped
  char what[200];   // one clause, e.g. "its ctts box announces more than it holds"
};

// hls_mp4_tables_fit, telling in why what was over its bound.
bool hls_mp4_segment_fits(const uint8_t* head, size_t head_size, const uint8_t* body, size_t body_size,
                          HlsSegmentRefusal* why);

// An MPEG-TS segment (head followed by body, as FFmpeg reads it): true when
// it holds no more than kMaxSegmentStreams elementary streams, counted as
// the distinct PIDs its program map tables list (every section with the PMT
// table id, on any PID, pieced together across packets) and the PIDs whose
// packets start a PES packet (FFmpeg adds a stream for those as it reads,
// program map or not). Packets are found as FFmpeg finds them: 188, 192 or
// 204 bytes apart, resynchronised on the next sync byte after a gap.
bool hls_ts_segment_fits(const uint8_t* head, size_t head_size, const uint8_t* body, size_t body_size,
                         HlsSegmentRefusal* why);
