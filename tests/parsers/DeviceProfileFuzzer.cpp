// The device-profile document fetched at every start.
#include <cstddef>
#include <cstdint>

#include "core/DeviceProfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
  QList<DeviceProfile*> profiles;
  int count = 0;
  DeviceProfile::parseList(bytes, profiles, count);
  // The list may hold fewer profiles than the count, but not more.
  if (profiles.size() > count) __builtin_trap();
  for (DeviceProfile* p : profiles) {
    if (p->videoSolutions.isEmpty()) __builtin_trap();
    // The parsed profiles belong to the caller, so each is freed here to keep runs from leaking.
    delete p;
  }
  return 0;
}
