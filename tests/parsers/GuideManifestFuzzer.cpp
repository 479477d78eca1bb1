// A first-run guide manifest.
#include <cstddef>
#include <cstdint>

#include "shell/GuideManifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
  GuideManifest m;
  GuideManifest::parse(bytes, m);
  // The result of parse() is ignored, so the target must stay unset even in a manifest it refused.
  for (const GuideManifest::Entry& e : m.entries)
    if (e.definition.target) __builtin_trap();
  return 0;
}
