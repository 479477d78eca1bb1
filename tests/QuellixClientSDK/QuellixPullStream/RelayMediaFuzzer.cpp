// Relay media tags of any shape: first byte picks video or audio and
// encryption, the rest is the tag body.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "QuellixPullStream/RelayMedia.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const unsigned char kKey[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  CRelayMedia m(1);
  if (data[0] & 0x80) m.SetKey(kKey, kKey);
  // A run of tags separated by their lengths, so that a header and the frames after it meet.
  size_t pos = 1;
  while (pos + 2 <= size) {
    size_t len = (static_cast<size_t>(data[pos]) << 8 | data[pos + 1]);
    pos += 2;
    if (len > size - pos) len = size - pos;
    std::vector<unsigned char> tag(data + pos, data + pos + len);
    pos += len;
    if (data[0] & 1) {
      RelayAudioOut o;
      m.Audio(tag.data(), static_cast<int>(tag.size()), &o);
    } else {
      RelayVideoOut o;
      if (m.Video(tag.data(), static_cast<int>(tag.size()), &o) == 0 && o.size > 0) {
        volatile unsigned char sink = o.data[o.size - 1];
        (void)sink;
      }
    }
  }
  return 0;
}
