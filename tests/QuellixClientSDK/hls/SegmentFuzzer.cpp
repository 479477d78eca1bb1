// Segment bytes from the cloud store as the recording reader demultiplexes
// them: MPEG-TS, or an fMP4 initialisation segment with its fragments (the
// reader hands both to FFmpeg as one stream), re-timed into frames.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "QuellixPullStream/hls/HLSParser.h"
#include "common/ZanLog.h"

namespace {

struct Sink : IHlsFrameSink {
  int frames = 0;
  uint64_t sum = 0;
  int OnHLSFrame(FRAME_INFO* f) override {
    if (!f || f->size < 0 || (f->size > 0 && !f->pBuf)) __builtin_trap();
    // Every byte of a frame must be readable (the sanitizer checks).
    for (int i = 0; i < f->size; ++i) sum += f->pBuf[i];
    // Two frames are enough: delivery only copies, and the reader paces longer runs.
    return ++frames >= 2 ? -2 : 0;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // As the SDK starts: FFmpeg's messages to the log, its allocation ceiling.
  static bool started = (SetLogLevel(LS_NONE), CHLSParser::Init(), true);
  (void)started;
  if (size == 0 || size > (1u << 20)) return 0;
  std::vector<uint8_t> bytes(data, data + size);
  Sink sink;
  CHLSParser parser(&sink, "");
  parser.HandleHlsData(bytes.data(), static_cast<int>(bytes.size()));
  return 0;
}
