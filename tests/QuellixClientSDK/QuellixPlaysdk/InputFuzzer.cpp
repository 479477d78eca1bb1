// Frames of arbitrary bytes through a play handle: the first byte picks the
// kind of frame, the rest is the frame.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "QuellixPlaysdk/Quex_Play.h"

// Each input becomes one frame for a single play handle that lives as long as the process,
// followed by a picture lock and release. Decoder state and the clock carry over between inputs,
// so a failure may depend on earlier ones.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static long handle = [] {
    Quex_Play_SetLogLevel(PLAY_LS_NONE);
    Quex_Play_SetDecType(PLAY_DEC_FORCE_SOFTWARE);
    return Quex_Play_OpenStream(STREAME_FILE, nullptr);
  }();
  static int64_t ts = 1000;
  if (size < 1) return 0;
  const uint8_t sel = data[0];
  std::vector<unsigned char> frame(data + 1, data + size);
  FRAME_INFO fi{};
  fi.pBuf = frame.data();
  fi.size = static_cast<int32_t>(frame.size());
  fi.bVideo = (sel & 1) == 0;
  fi.bKeyFrame = (sel & 2) != 0;
  static const ENCODE_TYPE kinds[] = {EncTypeH264, EncTypeH265, EncTypePCM8, EncTypeG711A, EncTypeAACRaw, EncTypeG711U};
  // An odd selector means audio: 5 gives (5 >> 2) % 6 = 1, H.265 sent as sound, a deliberate
  // mismatch.
  fi.encType = fi.bVideo ? ((sel & 4) ? EncTypeH265 : EncTypeH264) : kinds[(sel >> 2) % 6];
  fi.timeStamp = (ts += 40);
  fi.bitsPerSample = 16;
  fi.samplesPerSecond = 8000;
  fi.audio_channels = 1;
  Quex_Play_InputFrame(handle, &fi, fi.bVideo);
  int w = 0, h = 0;
  Quex_Play_LockAndGetBuffer(handle, &w, &h);
  Quex_Play_ReleaseBuffer(handle);
  return 0;
}
