/*
 * Parses arbitrary bytes as a STUN message and, if that succeeds, runs the integrity and
 * fingerprint checks, several attribute readers and the serializer on the result, ignoring what
 * they return.
 */
#include <cstddef>
#include <cstdint>
#include <string>

#include "StunMessage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qrtc::StunMessage m;
  if (!qrtc::StunMessage::Parse(data, size, &m)) return 0;
  qrtc::ValidateIntegrity(data, size, m, "key");
  qrtc::ValidateFingerprint(data, size, m);
  qrtc::SocketAddress a;
  m.GetMappedAddress(&a);
  std::string s;
  m.GetString(qrtc::kAttrDataText, &s);
  uint64_t v = 0;
  m.GetUInt64(qrtc::kAttrIceControlling, &v);
  m.GetErrorCode();
  const std::string key = "k";
  m.Serialize(&key, true);
  return 0;
}
