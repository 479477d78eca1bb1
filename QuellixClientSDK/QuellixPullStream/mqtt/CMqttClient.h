// The SDK's MQTT channel to the IoT platform: the client joins as a device
// of its own, listens on four downstream topics and publishes upstream ones.
#pragma once

#include <string>

#include "QuellixPullStream/websocket/IMsgListener.h"
#include "ZankitIot.h"

enum UpStream_Type {
  Account_Bind = 0,
  P2P_Signal = 1,
  App_Monitor = 2,
};

class CMqttClient {
 public:
  explicit CMqttClient(IMsgListener* listener);
  virtual ~CMqttClient();
  CMqttClient(const CMqttClient&) = delete;
  CMqttClient& operator=(const CMqttClient&) = delete;

  // environment: Environment_Type of the module; region: _Stream_RegionTypes.
  // Negative on failure.
  int Init(int environment, const char* product_key, const char* device_name, const char* device_secret,
           int region);
  int MqttSubscribe(const char* topic);
  int MqttPublish(std::string topic, std::string payload);
  int Upstream(UpStream_Type type, std::string text);
  std::string GetClientId();
  // Lets the library work for up to wait_ms (0: one step without waiting); always 1.
  int heartBeat(int wait_ms = 20);
  // What the caller sleeps on between two beats without waiting (see
  // IOT_MQTT_WaitInfo): the socket (-1: none), write interest, longest sleep (-1: none).
  void waitInfo(int* fd, bool* want_write, int* max_wait_ms);
  void OnMessage(ZankitMqttTopicInfo* msg);
  static void demo_message_arrive(void* pcontext, void* pclient, ZankitMqttEventMsg* msg);

  const std::string& SignalUpstreamTopic() const { return signal_upstream_; }
  const std::string& MonitorUpstreamTopic() const { return monitor_upstream_; }

 private:
  IMsgListener* _msgListener;
  void* _pclient = nullptr;  // null: the library's own connection
  char* _msg_buf;
  int master_dev_id_ = -1;
  std::string product_key_;
  std::string device_name_;
  std::string signal_upstream_;
  std::string p2p_upstream_;
  std::string p2p_downstream_;
  std::string property_downstream_;
  std::string event_downstream_;
  std::string status_downstream_;
  std::string monitor_upstream_;
};
