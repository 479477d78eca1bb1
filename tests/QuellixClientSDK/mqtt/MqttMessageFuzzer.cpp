// Messages from the broker: any topic and payload bytes reach the channel's
// classification and the status parser. The client is initialised as in the
// SDK (over the device library without a broker, OfflineZankit.cpp), so its
// four downstream topics are the real ones and status, event, property and
// signalling messages are classified as such.
//
// Input: a selector byte, then
//   selector % 8 = 0..3: the payload of a message on the p2p, property, event
//     or status downstream topic, delivered by the library's subscription;
//   4..6: the payload of a message on the bind, p2p or monitor upstream topic;
//   7: a topic length byte, the topic, the payload.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "OfflineZankit.h"
#include "QuellixPullStream/mqtt/CMqttClient.h"
#include "QuellixPullStream/mqtt/MqttMessages.h"

namespace {

struct Sink : IMsgListener {
  int calls = 0;
  DownStream_Type type = Type_None;
  std::string text;
  void onMsg(DownStream_Type t, std::string s) override {
    ++calls;
    type = t;
    text = std::move(s);
  }
};

// The channel's topics for product key "pk1" and device name "dev1".
const std::string kBase = "/sys/pk1/dev1";
const struct {
  const char* suffix;
  DownStream_Type type;
} kTopics[] = {
    {"/vision/p2p/app/data/downstream", P2P_Down_Signal},
    {"/app/down/thing/properties", Thing_Property},
    {"/app/down/thing/events", Thing_Event},
    {"/app/down/thing/status", Thing_Status},
    {"/app/up/account/bind", Type_None},
    {"/vision/p2p/app/data/upstream", Type_None},
    {"/vision/biz/app/monitor/upstream", Type_None},
};

DownStream_Type TypeOf(const std::string& topic) {
  for (const auto& t : kTopics)
    if (kBase + t.suffix == topic) return t.type;
  return Type_None;
}

Sink& TheSink() {
  static Sink sink;
  return sink;
}

CMqttClient& TheClient() {
  static CMqttClient* client = [] {
    auto* c = new CMqttClient(&TheSink());
    if (c->Init(0, "pk1", "dev1", "device-secret", 0) <= 0) __builtin_trap();
    return c;
  }();
  return *client;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  CMqttClient& client = TheClient();
  Sink& sink = TheSink();
  sink = Sink();
  const int selector = data[0] % 8;
  const char* rest = reinterpret_cast<const char*>(data + 1);
  size_t rest_len = size - 1;
  std::string topic;
  if (selector < 7) {
    topic = kBase + kTopics[selector].suffix;
  } else {
    if (rest_len < 1) return 0;
    const size_t n = std::min<size_t>(static_cast<uint8_t>(rest[0]), rest_len - 1);
    topic.assign(rest + 1, n);
    rest += 1 + n;
    rest_len -= 1 + n;
  }
  const std::string payload(rest, rest_len);

  if (selector < 4) {
    // A subscribed topic: the library's subscription delivers it.
    if (OfflineZankit_Deliver(topic, payload) != 1) __builtin_trap();
  } else {
    ZankitMqttTopicInfo info{};
    info.ptopic = topic.data();
    info.topic_len = static_cast<uint16_t>(topic.size());
    info.payload = payload.data();
    info.payload_len = static_cast<uint32_t>(payload.size());
    client.OnMessage(&info);
  }
  if (sink.calls != 1 || sink.type != TypeOf(topic) || sink.text != payload) __builtin_trap();

  std::string id;
  int value = 0;
  ParseThingStatus(payload, &id, &value);
  return 0;
}
