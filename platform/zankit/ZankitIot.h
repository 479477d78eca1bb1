// The IoT platform's device library: one master device joins the platform's
// MQTT broker under its device identity, subscribes and publishes topics.
//
// Our layer over libmosquitto, speaking MQTT 3.1.1. All calls run on the
// caller's thread and must be serialised by the caller (the SDK holds its
// MQTT mutex around them); subscription callbacks fire only inside
// IOT_MQTT_Yield, on its thread.
//
// The broker of each environment and region comes from the SDK settings
// "mqtt_host.<env>.<region>" and "mqtt_port.<env>.<region>" (env "online",
// "pre" or "test"; region 0 to 5; a region without an entry uses region 0;
// port 8883 when unset). The connection is always TLS with certificate and
// host-name checks against the system CAs plus the setting "ca_bundle", read
// as the other TLS clients read it (platform/tlstrust) at every connection
// and reconnection.
// The login is the client id (device name "&" product key) with a password
// derived from the device secret, which never leaves the process as such.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// IOT_Ioctl options (the value is an int).
enum {
  ZANKIT_IOCTL_SET_REGION = 0,      // region 0..5
  ZANKIT_IOCTL_SET_ENV = 4,         // 0 online, 1 pre-release, 2 test
  ZANKIT_IOCTL_SET_DYNAMIC_REG = 6, // only 0 (no dynamic registration) is accepted
};

enum { ZANKIT_DEV_MASTER = 0 };

typedef struct ZankitDeviceMeta {
  char product_key[21];
  char product_secret[65];
  char device_name[33];
  char device_secret[65];
} ZankitDeviceMeta;

// One MQTT message: topic and payload, each by pointer and length (neither
// is NUL-terminated). For publishing only payload and payload_len are read,
// with qos 0 or 1.
typedef struct ZankitMqttTopicInfo {
  uint16_t packet_id;
  uint8_t qos;
  uint8_t dup;
  uint8_t retain;
  uint16_t topic_len;
  uint32_t payload_len;
  const char* ptopic;
  const char* payload;
} ZankitMqttTopicInfo;

enum {
  ZANKIT_MQTT_EVENT_PUBLISH_RECEIVED = 1,
  // The connection came back after a loss and the topics were subscribed
  // again (msg is null). The broker keeps no session: whatever was published
  // while the connection was down is lost.
  ZANKIT_MQTT_EVENT_RECONNECTED = 2,
};

typedef struct ZankitMqttEventMsg {
  int event_type;
  void* msg;  // ZankitMqttTopicInfo* for ZANKIT_MQTT_EVENT_PUBLISH_RECEIVED
} ZankitMqttEventMsg;

typedef void (*ZankitMqttEventHandler)(void* pcontext, void* pclient, ZankitMqttEventMsg* msg);

// 0, or -1 for an unknown option or value.
int IOT_Ioctl(int option, void* data);
// Opens the master device (dev_type 0) with its identity: its device id (>= 0), or negative.
int IOT_Zankit_Open(int dev_type, void* meta_info);
// Connects the device to the broker of the region and environment set before
// and waits (bounded) for the broker's answer: 0, or negative.
int IOT_Zankit_Connect(int devid);
// Disconnects and forgets the device: 0, or negative for an unknown id.
int IOT_Zankit_Close(int devid);

// handle: null selects the device's own connection (the only one there is).
// Subscribes and waits (bounded) for the broker's grant: the request id (> 0), or negative.
int IOT_MQTT_Subscribe(void* handle, const char* topic, int qos, ZankitMqttEventHandler cb, void* pcontext);
// Publishes the payload of info on topic: the message id (>= 0), or negative.
int IOT_MQTT_Publish(void* handle, const char* topic, ZankitMqttTopicInfo* info);
// Processes traffic for up to timeout_ms, delivers arrived messages to their
// subscription callbacks, and after a broker loss reconnects with back-off and
// subscribes again. 0 while connected, negative while not. A reconnect attempt
// (with its name look-up) runs on a thread of its own, never inside this call.
int IOT_MQTT_Yield(void* handle, int timeout_ms);
// For a caller that drives the connection with IOT_MQTT_Yield(handle, 0) and
// sleeps in between: what the sleep waits for before the next call. fd is the
// connection's socket (-1 when there is none) to be watched for reading, and
// for writing too when want_write is set; max_wait_ms is the longest sleep
// (-1: until the socket is ready), so that the keep-alive, a reconnect
// attempt and its outcome are not missed. 0, or negative for a bad handle.
int IOT_MQTT_WaitInfo(void* handle, int* fd, int* want_write, int* max_wait_ms);
// Destroys the device's MQTT client; later subscriptions and publications fail.
int IOT_MQTT_Destroy(void** phandle);

// Test hook: runs on the reconnect thread before each reconnect attempt (null: none).
void Zankit_SetReconnectHookForTest(void (*hook)(void));

// Fuzz entry: one message as the broker library hands it over (topic,
// payload_len bytes of payload), taken and delivered as a yield does, to
// subscriptions with the given filters and handler, without a connection.
// The number of messages taken (0: dropped), or -1 while a client exists.
int Zankit_FuzzDeliver(const char* const* filters, int count, const char* topic, const void* payload,
                       int payload_len, ZankitMqttEventHandler cb, void* context);

// Subscription answers the library still holds (a diagnostic: 0 when idle).
int Zankit_HeldGrantCount(void);

// The broker password for a device: lower-case hex HMAC-SHA256 of the client id keyed by the device secret.
int Zankit_DerivePassword(const char* client_id, const char* device_secret, char* out, int out_size);

#ifdef __cplusplus
}
#endif
