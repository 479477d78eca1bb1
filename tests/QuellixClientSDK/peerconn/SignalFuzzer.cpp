#include <cstddef>
#include <cstdint>
#include <string>

#include "Sdp.h"
#include "peerconn/SignalMessage.h"

// A signalling text from the camera, read the way the transport reads it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  cJSON* params = TakeSignalParams(text.c_str());
  if (!params) return 0;
  SignalParams p;
  if (ReadSignalParams(params, &p)) {
    qrtc::RemoteDescription r;
    std::string err;
    if (p.has_sdp) qrtc::ParseAnswer(p.sdp, &r, &err);
    qrtc::Candidate c;
    if (p.has_candidate) qrtc::Candidate::Parse(p.candidate, &c, &err);
    char* printed = cJSON_PrintUnformatted(params);
    cJSON_free(printed);
  }
  cJSON_Delete(params);
  return 0;
}
