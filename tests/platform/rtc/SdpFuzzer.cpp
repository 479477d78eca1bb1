/*
 * Feeds arbitrary bytes as text to the answer parser, the candidate parser and the line lookup,
 * and serializes a parsed candidate again.
 */
#include <cstddef>
#include <cstdint>
#include <string>

#include "Sdp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  qrtc::RemoteDescription r;
  std::string err;
  qrtc::ParseAnswer(text, &r, &err);
  qrtc::Candidate c;
  if (qrtc::Candidate::Parse(text, &c, &err)) c.ToSdpLine();
  qrtc::FindLineValue(text, "a=ice-pwd:");
  return 0;
}
