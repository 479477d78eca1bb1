// The device library's interface without a broker, for the message fuzzer:
// the channel's client initialises as it does against a broker (options,
// open, connect, four subscriptions) with no network, so its topics are the
// real ones. Opening and connecting succeed, each subscription is kept and
// granted at once, publications and yields do nothing.
// OfflineZankit_Deliver then hands one message to the subscriptions whose
// filter equals its topic, by their callbacks, as a yield does.
#include <string>
#include <vector>

#include "OfflineZankit.h"
#include "ZankitIot.h"

namespace {

struct Subscription {
  std::string topic;
  ZankitMqttEventHandler cb;
  void* context;
};

bool g_open = false;
bool g_connected = false;
std::vector<Subscription> g_subs;

}  // namespace

extern "C" {

int IOT_Ioctl(int, void* data) { return data ? 0 : -1; }

int IOT_Zankit_Open(int dev_type, void* meta_info) {
  if (dev_type != ZANKIT_DEV_MASTER || !meta_info || g_open) return -1;
  g_open = true;
  return ZANKIT_DEV_MASTER;
}

int IOT_Zankit_Connect(int devid) {
  if (!g_open || devid != ZANKIT_DEV_MASTER) return -1;
  g_connected = true;
  return 0;
}

int IOT_Zankit_Close(int devid) {
  if (!g_open || devid != ZANKIT_DEV_MASTER) return -1;
  g_open = g_connected = false;
  g_subs.clear();
  return 0;
}

int IOT_MQTT_Subscribe(void* handle, const char* topic, int qos, ZankitMqttEventHandler cb, void* pcontext) {
  if (handle || !topic || qos < 0 || qos > 1 || !g_connected) return -1;
  g_subs.push_back(Subscription{topic, cb, pcontext});
  return static_cast<int>(g_subs.size());
}

int IOT_MQTT_Publish(void* handle, const char* topic, ZankitMqttTopicInfo* info) {
  return handle || !topic || !info || !g_connected ? -1 : 0;
}

int IOT_MQTT_Yield(void* handle, int) { return handle || !g_connected ? -1 : 0; }

int IOT_MQTT_WaitInfo(void* handle, int* fd, int* want_write, int* max_wait_ms) {
  if (handle || !fd || !want_write || !max_wait_ms) return -1;
  *fd = -1;
  *want_write = 0;
  *max_wait_ms = -1;
  return 0;
}

int IOT_MQTT_Destroy(void** phandle) {
  if (phandle && *phandle) return -1;
  g_connected = false;
  g_subs.clear();
  return 0;
}

}  // extern "C"

int OfflineZankit_Deliver(const std::string& topic, const std::string& payload) {
  const std::vector<Subscription> subs = g_subs;  // a callback may change the list
  int delivered = 0;
  for (const auto& s : subs) {
    if (s.topic != topic || !s.cb) continue;
    ZankitMqttTopicInfo info{};
    info.ptopic = topic.data();
    info.topic_len = static_cast<uint16_t>(topic.size());
    info.payload = payload.data();
    info.payload_len = static_cast<uint32_t>(payload.size());
    ZankitMqttEventMsg ev{ZANKIT_MQTT_EVENT_PUBLISH_RECEIVED, &info};
    s.cb(s.context, nullptr, &ev);
    ++delivered;
  }
  return delivered;
}
