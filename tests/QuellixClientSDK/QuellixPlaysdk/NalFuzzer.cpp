// Parameter sets, SPS sizes, private SEI records and length-prefixed packets
// from arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "QuellixPlaysdk/decode/NalUtil.h"

// Runs the scan once per codec and passes what it finds to the matching record builder and SPS
// parser.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Capped at 1 MiB before the cast, so a huge size cannot become a negative int.
  const int len = static_cast<int>(size > (1 << 20) ? (1 << 20) : size);
  for (bool h265 : {false, true}) {
    int key_len = 0;
    FragmentationHeader hdr;
    if (qxnal::ScanParameterSets(data, len, h265, &key_len, &hdr) == 0) {
      std::vector<unsigned char> rec;
      if (h265)
        qxnal::BuildHvcC(data, key_len, hdr, rec);
      else
        qxnal::BuildAvcC(data, key_len, hdr, rec);
      for (int i = 0; i < hdr.nal_count; ++i) {
        int w = 0, h = 0;
        if (h265)
          qxnal::H265DecSPS(data + hdr.nal_begin_pos[i], hdr.nal_len[i], &w, &h);
        else
          qxnal::H264DecSPS(data + hdr.nal_begin_pos[i], hdr.nal_len[i], &w, &h);
      }
    }
    qxnal::SeiHit hit;
    if (qxnal::FindPrivateSEI(data, len, h265, !h265, &hit)) {
      // The volatile read cannot be optimised away, so a memory checker sees a payload that ends
      // past the input.
      volatile unsigned char last = data[hit.payload_off + hit.payload_len - 1];
      (void)last;
    }
  }
  int w = 0, h = 0;
  // Raw bytes go straight in here, so the SPS parsers also see input the scan rejects.
  qxnal::H264DecSPS(data, len, &w, &h);
  qxnal::H265DecSPS(data, len, &w, &h);
  std::vector<unsigned char> out;
  qxnal::AnnexBToLengthPrefixed(data, len, out);
  return 0;
}
