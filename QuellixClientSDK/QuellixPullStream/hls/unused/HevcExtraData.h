// HEVC parameter sets of an ISO configuration record (hvcC, the extradata
// of fMP4 streams) as Annex-B.
#pragma once

#include <cstdint>
#include <vector>

// Reads the record's first three arrays (VPS, SPS, PPS) and writes every NAL
// unit in them, each behind the start code 00 00 00 01, to out. Returns the
// number of bytes written, or -1 (out empty) when the record is not version 1,
// is cut short, has fewer than three arrays or an empty one, or the sets
// would need more than hls::kMaxHevcParamSetBytes.
int ParseHevcExtraData(const uint8_t* extradata, int size, std::vector<uint8_t>* out);
