/*
 * Feeds arbitrary bytes to the key decoder under a fixed key and IV: the first byte sets the
 * output size and the rest is the encoded text.
 */
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/AppKeyEncode/AppKeyDecode.h"
#include "common/SdkSettings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool init = [] {
    Quex_SetSetting("encode.key", "fuzz-key-16chars");
    Quex_SetSetting("encode.iv", "fuzz-iv");
    return true;
  }();
  (void)init;
  if (size < 1) return 0;
  const int room = data[0];  // output size from the first byte
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  // One byte gives at most 255, so room stays below this buffer's size.
  char out[256];
  AppKeyDecode().DecodeString(text.c_str(), out, room);
  return 0;
}
