// Event picture downloads as the batch checks them before writing: the JPEG
// marker walk (start to end marker) and one decode, for any bytes after a
// JPEG's start of image. (The other picture kinds go straight to FFmpeg's
// own decoders; a GIF header claiming a huge canvas keeps one run busy for
// seconds under the sanitizers.)
#include <cstddef>
#include <cstdint>
#include <vector>

#include "QuellixPullStream/picture/StreamPicture.h"
#include "common/ZanLog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = (SetLogLevel(LS_NONE), true);
  (void)quiet;
  if (size < 3 || size > (256u << 10) || data[0] != 0xFF || data[1] != 0xD8 || data[2] != 0xFF) return 0;
  const std::vector<uint8_t> bytes(data, data + size);
  PicDownload::DecodesAsPicture(bytes);
  return 0;
}
