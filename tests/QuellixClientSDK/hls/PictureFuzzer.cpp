// Event picture downloads as the batch checks them before writing: for a
// JPEG the marker walk (start to end marker), for the other kinds the size
// their header declares, then one decode (held to what a camera sends).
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
