// The version document of the version check.
#include <cstddef>
#include <cstdint>

#include "shell/VersionDocument.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
  VersionDocument doc;
  // Only an accepted document must have three segments, as in 1.2.3; after a refusal doc is not
  // looked at.
  if (VersionDocument::parse(bytes, doc) && doc.version.segmentCount() != 3) __builtin_trap();
  return 0;
}
