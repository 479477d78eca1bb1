// An HEVC configuration record (hvcC) as a stream's extradata, turned into
// Annex-B parameter sets: the result is -1 with nothing written, or the
// bytes written, each unit behind a start code and within the bound.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "QuellixPullStream/hls/HlsTunables.h"
#include "QuellixPullStream/hls/unused/HevcExtraData.h"
#include "common/ZanLog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = (SetLogLevel(LS_NONE), true);
  (void)quiet;
  if (size > (1u << 16)) return 0;
  // A copy of exactly the input's length: a read past it is caught.
  std::vector<uint8_t> in(data, data + size);
  std::vector<uint8_t> out{0xAA};
  const int n = ParseHevcExtraData(in.empty() ? nullptr : in.data(), static_cast<int>(in.size()), &out);
  if (n < 0) {
    if (n != -1 || !out.empty()) __builtin_trap();
    return 0;
  }
  if (static_cast<size_t>(n) != out.size() || n > hls::kMaxHevcParamSetBytes || n < 5) __builtin_trap();
  if (out[0] != 0 || out[1] != 0 || out[2] != 0 || out[3] != 1) __builtin_trap();
  return 0;
}
