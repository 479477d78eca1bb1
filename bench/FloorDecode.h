#pragma once

// The decoding floor the engine is measured against: libavcodec decoding the
// same packets in this process, each picture copied out as tightly packed
// I420 (the copy the engine makes for its display callback), with slice
// threads as the engine uses them. Nothing else: no queue, no clock, no
// callback beyond a counter.
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct FloorRun {
  bool ok = false;
  double wall = 0, cpu = 0;  // seconds, decoding and copying only (opening the decoder excluded)
  long pictures = 0;
  std::string error;
};

// Decodes `packets` (H.264 or HEVC; Annex-B, or length-prefixed with
// `extradata` as in FLV/MP4) with `threads` slice threads and copies every
// picture to an I420 buffer. CPU is this process's (all threads). With a
// `pace_seconds` above 0 a packet goes in every so often (on the monotonic
// clock), as a player's clock hands them out, and the decoder waits in
// between: a decoder woken for each picture finds its caches cold and pays
// for it, which one decoding back to back does not.
//
// With `streams` above 1, as many decoders take the same packets in turn on
// the one thread, as a client of that many cameras does: with a pace, each
// decoder gets a packet every `pace_seconds`, the decoders' turns spread
// evenly in between. Each decoder's state and pictures then leave the caches
// between two of its pictures, as they do for every camera of a grid.
FloorRun FloorDecode(bool hevc, const std::vector<std::vector<uint8_t>>& packets,
                     const std::vector<uint8_t>& extradata, int threads, double pace_seconds = 0, int streams = 1);

// The video packets of a file read with libavformat, key frames only when
// `key_only`; false (with the reason) when the file has no H.264/HEVC track.
bool ReadVideoPackets(const std::string& path, bool key_only, std::vector<std::vector<uint8_t>>* packets,
                      std::vector<uint8_t>* extradata, bool* hevc, std::string* error);

// CPU seconds (user and system) of another process so far, from
// /proc/<pid>/stat (all its threads); -1 when it is gone.
double ProcessCpuSeconds(int pid);

}  // namespace bench
