// What a camera sends through the stream functions and the application
// reads: the month record answer of the timeline and device property
// messages over MQTT, and the thing-property answer. The first byte picks
// which.
#include <cstddef>
#include <cstdint>

#include "camera/DeviceReplies.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const QByteArray bytes(reinterpret_cast<const char*>(data + 1), static_cast<int>(size - 1));
  if (data[0] & 2) {
    const ThingPropertyReply t = ThingPropertyReply::parse(bytes);
    if (!t.hasQuality && t.quality != 0) __builtin_trap();
  } else if (data[0] & 1) {
    const DevicePropertyMessage m = DevicePropertyMessage::parse(bytes, QStringLiteral("iot-cam-1"));
    if (m.kind == DevicePropertyMessage::PtzAtLimit && (m.value < -4 || m.value > -1)) __builtin_trap();
  } else {
    const MonthRecordReply r = MonthRecordReply::parse(bytes);
    if (r.kind != MonthRecordReply::Flags && !r.flags.isEmpty()) __builtin_trap();
  }
  return 0;
}
