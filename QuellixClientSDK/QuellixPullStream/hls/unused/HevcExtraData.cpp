#include "QuellixPullStream/hls/unused/HevcExtraData.h"

#include "QuellixPullStream/hls/HlsTunables.h"
#include "common/ZanLog.h"

namespace {

// The fixed part of the record ends with the number of arrays.
constexpr int kArrayCountOffset = 22;
constexpr int kParamSetArrays = 3;  // VPS, SPS, PPS

int be16(const uint8_t* p) { return p[0] << 8 | p[1]; }

}  // namespace

int ParseHevcExtraData(const uint8_t* extradata, int size, std::vector<uint8_t>* out) {
  out->clear();
  if (!extradata || size <= kArrayCountOffset || extradata[0] != 1 || extradata[kArrayCountOffset] < kParamSetArrays)
    return -1;
  static const uint8_t kStartCode[4] = {0, 0, 0, 1};
  int pos = kArrayCountOffset + 1;
  int need = 0;
  for (int a = 0; a < kParamSetArrays; ++a) {
    // Array: 1 byte NAL type, 16-bit unit count, then per unit 16-bit length and bytes.
    if (size - pos < 3) break;
    const int units = be16(extradata + pos + 1);
    pos += 3;
    if (units == 0) break;
    for (int u = 0; u < units; ++u) {
      if (size - pos < 2) return out->clear(), -1;
      const int len = be16(extradata + pos);
      pos += 2;
      if (len == 0 || size - pos < len) return out->clear(), -1;
      need += 4 + len;
      if (need > hls::kMaxHevcParamSetBytes) {
        ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "extra data len too large, len=[%d]", need);
        out->clear();
        return -1;
      }
      out->insert(out->end(), kStartCode, kStartCode + 4);
      out->insert(out->end(), extradata + pos, extradata + pos + len);
      pos += len;
    }
    if (a == kParamSetArrays - 1) return static_cast<int>(out->size());
  }
  out->clear();
  return -1;
}
