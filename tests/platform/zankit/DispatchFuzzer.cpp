// Messages from the broker through the device library's taking and topic
// dispatch: topic bytes against the filters the stream module subscribes
// (and wildcards), payloads of any size.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "ZankitIot.h"

namespace {

struct Seen {
  std::string topic;
  std::string payload;
  int calls = 0;
};

void OnEvent(void* context, void*, ZankitMqttEventMsg* msg) {
  auto* seen = static_cast<Seen*>(context);
  if (!msg || msg->event_type != ZANKIT_MQTT_EVENT_PUBLISH_RECEIVED || !msg->msg) __builtin_trap();
  auto* info = static_cast<ZankitMqttTopicInfo*>(msg->msg);
  if (std::string(info->ptopic, info->topic_len) != seen->topic) __builtin_trap();
  if (std::string(info->payload, info->payload_len) != seen->payload) __builtin_trap();
  ++seen->calls;
}

}  // namespace

// Input: topic, a NUL byte, payload (no NUL: all topic, empty payload).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char* const kFilters[] = {
      "/sys/pk1/dev1/vision/p2p/app/data/downstream", "/sys/pk1/dev1/app/down/thing/properties",
      "/sys/pk1/dev1/app/down/thing/events",          "/sys/pk1/dev1/app/down/thing/status",
      "/sys/+/+/app/down/#",                          "#",
  };
  const char* bytes = reinterpret_cast<const char*>(data);
  const void* nul = memchr(bytes, 0, size);
  const size_t topic_len = nul ? static_cast<const char*>(nul) - bytes : size;
  Seen seen;
  seen.topic.assign(bytes, topic_len);
  if (nul) seen.payload.assign(bytes + topic_len + 1, size - topic_len - 1);
  const int taken = Zankit_FuzzDeliver(kFilters, 6, seen.topic.c_str(), seen.payload.data(),
                                       static_cast<int>(seen.payload.size()), &OnEvent, &seen);
  if (taken < 0 || (taken == 0 && seen.payload.size() <= 1024 * 1024)) __builtin_trap();
  // "#" matches every topic a broker can send (not empty, no wildcards, not
  // a "$" system topic).
  const bool valid =
      !seen.topic.empty() && seen.topic[0] != '$' && seen.topic.find_first_of("+#") == std::string::npos;
  if (valid && seen.calls < 1) __builtin_trap();
  return 0;
}
