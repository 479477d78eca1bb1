// The process-wide stream module: sessions by port, the application's event
// callback, the MQTT channel to the IoT platform and the module thread that
// drives it.
//
// Lock order: mutex_mqtt_, then _mutexUnit, then _mutexCallback. Nothing takes
// mutex_mqtt_ while it holds one of the other two.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "QuellixPullStream/Quex_Stream.h"
#include "QuellixPullStream/mqtt/CMqttClient.h"
#include "QuellixPullStream/websocket/IMsgListener.h"
#include "common/COSThread.h"

class CStreamUnit;

typedef std::map<long, CStreamUnit*> PortStreamUnitMap;
// Uploads one telemetry record (a JSON text).
typedef std::function<void(const std::string& record)> TelemetryUpload;

class CStreamMdl : public IMsgListener {
 public:
  // The one module, created on first use.
  static CStreamMdl* Instance();
  static void Uninstance();

  // Starts the module thread unless it runs: 0.
  long Init();
  // Stops the module thread, drops the MQTT channel and deletes every session: 0.
  // Ports handed out later continue the count.
  long Exit();

  void SetEnvironment(Environment_Type env) { env_type_.store(env); }
  void SetDomain(_Stream_RegionTypes region) { regin_type_.store(region); }
  // The session's IoT token, sent in the MQTT bind message.
  void SetIotToken(const char* token);
  void setEventCallback(Stream_EventCallBack cb, long long user);
  // Where monitor records of the sessions go; none: they are dropped.
  void SetTelemetryUpload(TelemetryUpload upload);

  // Hands out the next port (from 1 upwards, never reused).
  long NewPort();
  // Takes a session into the map under its port; the module owns it from then on.
  void AddUnit(long port, CStreamUnit* unit);
  // Takes the session out of the map and deletes it; an unknown port only logs. True.
  bool close(long port);

  // Opens the MQTT channel with the device identity; an earlier channel is
  // closed first. Failure raises EVENT_MQTT_CONNECT_ERROR with port 0.
  void InitMqtt(const char* product_key, const char* device_name, const char* device_secret);
  // A message of the MQTT channel.
  void onMsg(DownStream_Type type, std::string text) override;
  // Applies a device status message to every session of that device.
  void HandleDeviceStatus(const std::string& text);
  // Routes an upstream message of a session (null: no session).
  void HandleMsg(CStreamUnit* unit, UpStream_Type type, const std::string& text);

 private:
  CStreamMdl();
  ~CStreamMdl() override;
  CStreamMdl(const CStreamMdl&) = delete;
  CStreamMdl& operator=(const CStreamMdl&) = delete;

  static unsigned long MdlThreadFunc(void* arg);
  void MdlThreadFunc_Imp();
  // Calls the event callback, if any, under _mutexCallback.
  void RaiseEvent(long port, long code, std::string message);

  long _port = 0;
  PortStreamUnitMap _units;
  std::mutex _mutexUnit;      // guards _port and _units
  std::mutex _mutexCallback;  // guards _eventCB and _eventUser and their calls
  std::string iot_token_;
  std::mutex mutex_auth_;  // guards iot_token_
  CMqttClient* mqtt_client_ = nullptr;
  std::mutex mutex_mqtt_;  // guards mqtt_client_ and every use of it
  std::atomic<Environment_Type> env_type_{ENV_ONLINE};
  std::atomic<_Stream_RegionTypes> regin_type_{Stream_Region_Shanghai};
  Stream_EventCallBack _eventCB = nullptr;
  long long _eventUser = 0;
  TelemetryUpload telemetry_upload_;
  std::mutex mutex_telemetry_;  // guards telemetry_upload_
  COSThread os_thread_;
  std::atomic<bool> thread_exit_{false};
  std::mutex mutex_thread_;  // serialises Init and Exit
};
