/*
 * Runs one device connection to the IoT platform through the Zankit library and hands its traffic
 * to a listener. Init sets the library's options, opens and connects the device, builds the topic
 * names from product key and device name, and subscribes to the downstream ones. Incoming events
 * enter through a static callback, which finds the client again by its context pointer and passes
 * messages to OnMessage for sorting by topic. Outgoing text goes through Upstream, which needs the
 * names Init built.
 */
#include "QuellixPullStream/mqtt/CMqttClient.h"

#include <openssl/crypto.h>

#include <cstring>

#include "QuellixPullStream/mqtt/MqttMessages.h"
#include "common/PlatformHooks.h"
#include "common/TextField.h"
#include "common/ZanLog.h"

namespace {

constexpr int kMsgBufSize = 4096;

}  // namespace

CMqttClient::CMqttClient(IMsgListener* listener) : _msgListener(listener), _msg_buf(new char[kMsgBufSize]()) {
  qx::LendPlatformHooks();
}

CMqttClient::~CMqttClient() {
  // Only the client that opened the device tears the library's connection down.
  if (master_dev_id_ >= 0) {
    IOT_MQTT_Destroy(&_pclient);
    IOT_Zankit_Close(master_dev_id_);
  }
  delete[] _msg_buf;
}

int CMqttClient::Init(int environment, const char* product_key, const char* device_name, const char* device_secret,
                      int region) {
  int env = MqttEnvironmentValue(environment);
  int zero = 0;
  IOT_Ioctl(ZANKIT_IOCTL_SET_ENV, &env);
  IOT_Ioctl(ZANKIT_IOCTL_SET_REGION, &region);
  IOT_Ioctl(ZANKIT_IOCTL_SET_DYNAMIC_REG, &zero);

  ZankitDeviceMeta meta;
  memset(&meta, 0, sizeof(meta));
  qx::CopyToField(meta.product_key, sizeof meta.product_key, product_key);
  qx::CopyToField(meta.device_name, sizeof meta.device_name, device_name);
  qx::CopyToField(meta.device_secret, sizeof meta.device_secret, device_secret);
  int id = IOT_Zankit_Open(ZANKIT_DEV_MASTER, &meta);
  // Wipes the device secret from the stack before the id is tested, so on success and failure
  // alike. A plain memset here could be dropped by the compiler as a dead store.
  OPENSSL_cleanse(&meta, sizeof(meta));
  if (id < 0) {
    ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "IOT_Zankit_Open failed");
    return -1;
  }
  // Stored before connecting, so that the destructor still closes the device when
  // IOT_Zankit_Connect fails.
  master_dev_id_ = id;
  if (IOT_Zankit_Connect(master_dev_id_) < 0) {
    ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "IOT_Zankit_Connect failed");
    return -1;
  }

  // A std::string must not be built from a null pointer, so null becomes empty text.
  product_key_ = product_key ? product_key : "";
  device_name_ = device_name ? device_name : "";
  // For product key pk and device dn the status topic becomes /sys/pk/dn/app/down/thing/status.
  // OnMessage compares against these exact strings, so they are built before the subscriptions.
  const std::string base = "/sys/" + product_key_ + "/" + device_name_;
  signal_upstream_ = base + "/app/up/account/bind";
  p2p_upstream_ = base + "/vision/p2p/app/data/upstream";
  p2p_downstream_ = base + "/vision/p2p/app/data/downstream";
  property_downstream_ = base + "/app/down/thing/properties";
  event_downstream_ = base + "/app/down/thing/events";
  status_downstream_ = base + "/app/down/thing/status";
  monitor_upstream_ = base + "/vision/biz/app/monitor/upstream";

  int result = -1;
  for (const std::string* topic : {&p2p_downstream_, &property_downstream_, &event_downstream_, &status_downstream_}) {
    int rc = MqttSubscribe(topic->c_str());
    if (rc < 0) {
      ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "IOT_MQTT_Subscribe() failed, rc = %d, topic=%s", rc, topic->c_str());
      IOT_MQTT_Destroy(&_pclient);
      result = -1;
    } else {
      result = rc;
    }
  }
  return result;
}

// Registers this object as the context that demo_message_arrive casts back to a client, so it has
// to outlive the subscription.
int CMqttClient::MqttSubscribe(const char* topic) {
  return IOT_MQTT_Subscribe(_pclient, topic, 1, &CMqttClient::demo_message_arrive, this);
}

int CMqttClient::MqttPublish(std::string topic, std::string payload) {
  ZankitMqttTopicInfo info;
  memset(&info, 0, sizeof(info));
  // Points into the by-value argument, which lives until this call returns.
  info.payload = payload.data();
  info.payload_len = static_cast<uint32_t>(payload.size());
  return IOT_MQTT_Publish(_pclient, topic.c_str(), &info);
}

int CMqttClient::Upstream(UpStream_Type type, std::string text) {
  // Stays empty for a value outside the enum, and for each type until Init has built the names.
  std::string topic;
  switch (type) {
    case Account_Bind:
      topic = signal_upstream_;
      break;
    case P2P_Signal:
      topic = p2p_upstream_;
      break;
    case App_Monitor:
      topic = monitor_upstream_;
      break;
  }
  int rc = MqttPublish(topic, std::move(text));
  if (rc < 0) ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "CMqttClient publish failed");
  return rc;
}

// Device dn of product pk gives dn&pk; until Init has connected, both parts are empty.
std::string CMqttClient::GetClientId() { return device_name_ + "&" + product_key_; }

int CMqttClient::heartBeat(int wait_ms) {
  IOT_MQTT_Yield(_pclient, wait_ms);
  return 1;
}

void CMqttClient::waitInfo(int* fd, bool* want_write, int* max_wait_ms) {
  int write = 0;
  if (IOT_MQTT_WaitInfo(_pclient, fd, &write, max_wait_ms) != 0) {
    *fd = -1;
    *max_wait_ms = 20;  // the old pace, should the library not say
  }
  *want_write = write != 0;
}

void CMqttClient::OnMessage(ZankitMqttTopicInfo* msg) {
  if (!msg) return;
  // Pointer and length are used together, so neither text needs a terminating zero.
  std::string topic = msg->ptopic ? std::string(msg->ptopic, msg->topic_len) : std::string();
  std::string payload = msg->payload ? std::string(msg->payload, msg->payload_len) : std::string();
  if (!_msgListener) {
    // Device messages carry account data: only their size is logged.
    ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "mqtt message:%zu bytes", payload.size());
    return;
  }
  // A message on a topic that matches none of the four still reaches the listener, as Type_None.
  DownStream_Type type = Type_None;
  if (topic == p2p_downstream_)
    type = P2P_Down_Signal;
  else if (topic == status_downstream_)
    type = Thing_Status;
  else if (topic == event_downstream_)
    type = Thing_Event;
  else if (topic == property_downstream_)
    type = Thing_Property;
  _msgListener->onMsg(type, payload);
}

void CMqttClient::demo_message_arrive(void* pcontext, void* pclient, ZankitMqttEventMsg* msg) {
  (void)pclient;
  if (!pcontext || !msg) return;
  CMqttClient* self = static_cast<CMqttClient*>(pcontext);
  if (msg->event_type == ZANKIT_MQTT_EVENT_RECONNECTED) {
    ZanLog(LS_WARNING, ZAN_TAG_PULLSTREAM, "mqtt channel reconnected");
    if (self->_msgListener) self->_msgListener->onReconnected();
    return;
  }
  // The cast below holds for this event type only, so other events are dropped before msg->msg is
  // touched.
  if (msg->event_type != ZANKIT_MQTT_EVENT_PUBLISH_RECEIVED) return;
  self->OnMessage(static_cast<ZankitMqttTopicInfo*>(msg->msg));
}
