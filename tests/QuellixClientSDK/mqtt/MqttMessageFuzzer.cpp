// Messages from the broker: any topic and payload bytes reach the client's
// classification and the status parser.
#include <cstddef>
#include <cstdint>
#include <string>

#include "QuellixPullStream/mqtt/CMqttClient.h"
#include "QuellixPullStream/mqtt/MqttMessages.h"

namespace {
struct Sink : IMsgListener {
  size_t total = 0;
  void onMsg(DownStream_Type type, std::string text) override { total += text.size() + static_cast<int>(type); }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  size_t split = data[0] % (size);
  const char* bytes = reinterpret_cast<const char*>(data + 1);
  size_t rest = size - 1;
  if (split > rest) split = rest;
  std::string payload(bytes + split, rest - split);

  Sink sink;
  CMqttClient client(&sink);
  ZankitMqttTopicInfo info{};
  info.ptopic = bytes;
  info.topic_len = static_cast<uint16_t>(split);
  info.payload = bytes + split;
  info.payload_len = static_cast<uint32_t>(rest - split);
  client.OnMessage(&info);
  if (sink.total < payload.size()) __builtin_trap();

  std::string id;
  int value = 0;
  ParseThingStatus(payload, &id, &value);
  return 0;
}
