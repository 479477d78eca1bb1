// Event picture downloads as the batch checks them before writing: the walk
// of a JPEG's markers, a GIF's blocks, a PNG's chunks or a BMP's rows or
// runs, the size the header declares, a lossless WebP's groups of prefix
// codes, then one decode (held to what a camera sends; a GIF's first image
// up to its last row).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "QuellixPullStream/picture/StreamPicture.h"
#include "common/ZanLog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = (SetLogLevel(LS_NONE), true);
  (void)quiet;
  if (size > (256u << 10)) return 0;
  const std::vector<uint8_t> bytes(data, data + size);
  PicDownload::DecodesAsPicture(bytes);
  return 0;
}
