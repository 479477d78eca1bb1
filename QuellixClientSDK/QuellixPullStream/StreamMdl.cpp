#include "QuellixPullStream/StreamMdl.h"

#include <chrono>
#include <thread>
#include <vector>

#include "QuellixPullStream/StreamTunables.h"
#include "QuellixPullStream/StreamUnit.h"
#include "QuellixPullStream/mqtt/MqttMessages.h"
#include "common/QuellixGetUrl/Quellix_GetUrl.h"
#include "common/ZanLog.h"
#include "peerconn/PeerConnectionSdk.h"

namespace {
std::mutex g_instance_mutex;
CStreamMdl* g_instance = nullptr;
}  // namespace

CStreamMdl* CStreamMdl::Instance() {
  std::lock_guard<std::mutex> lock(g_instance_mutex);
  if (!g_instance) g_instance = new CStreamMdl();
  return g_instance;
}

void CStreamMdl::Uninstance() {
  std::lock_guard<std::mutex> lock(g_instance_mutex);
  delete g_instance;
  g_instance = nullptr;
}

CStreamMdl::CStreamMdl() = default;

CStreamMdl::~CStreamMdl() { Exit(); }

long CStreamMdl::Init() {
  std::lock_guard<std::mutex> lock(mutex_thread_);
  thread_exit_.store(false);
  if (!os_thread_.m_bCreate) {
    if (CreateThreadEx(os_thread_, 0, &CStreamMdl::MdlThreadFunc, this, 0, nullptr) != 0)
      ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "create module thread failed");
  }
  return 0;
}

long CStreamMdl::Exit() {
  std::lock_guard<std::mutex> lock(mutex_thread_);
  thread_exit_.store(true);
  WaitForSingleObjectEx(os_thread_, 0);
  CloseThreadEx(os_thread_);
  {
    std::lock_guard<std::mutex> mqtt(mutex_mqtt_);
    delete mqtt_client_;
    mqtt_client_ = nullptr;
  }
  std::lock_guard<std::mutex> units(_mutexUnit);
  for (auto& it : _units) delete it.second;
  _units.clear();
  return 0;
}

void CStreamMdl::SetIotToken(const char* token) {
  std::lock_guard<std::mutex> lock(mutex_auth_);
  iot_token_ = token ? token : "";
}

void CStreamMdl::setEventCallback(Stream_EventCallBack cb, long long user) {
  std::lock_guard<std::mutex> lock(_mutexCallback);
  _eventCB = cb;
  _eventUser = user;
}

void CStreamMdl::SetTelemetryUpload(TelemetryUpload upload) {
  std::lock_guard<std::mutex> lock(mutex_telemetry_);
  telemetry_upload_ = std::move(upload);
}

long CStreamMdl::NewPort() {
  std::lock_guard<std::mutex> lock(_mutexUnit);
  return ++_port;
}

void CStreamMdl::AddUnit(long port, CStreamUnit* unit) {
  if (!unit) return;
  CStreamUnit* old = nullptr;
  {
    std::lock_guard<std::mutex> lock(_mutexUnit);
    CStreamUnit*& slot = _units[port];
    old = slot;
    slot = unit;
  }
  if (old && old != unit) delete old;
}

bool CStreamMdl::close(long port) {
  CStreamUnit* unit = nullptr;
  {
    std::lock_guard<std::mutex> lock(_mutexUnit);
    auto it = _units.find(port);
    if (it != _units.end()) {
      unit = it->second;
      _units.erase(it);
    }
  }
  if (!unit) {
    ZanLog(LS_WARNING, ZAN_TAG_PULLSTREAM, "port=%ld, close, no such stream", port);
    return true;
  }
  delete unit;
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, closed", port);
  return true;
}

void CStreamMdl::RaiseEvent(long port, long code, std::string message) {
  std::lock_guard<std::mutex> lock(_mutexCallback);
  if (!_eventCB) return;
  // The callback gets a writable copy: it may keep or change nothing of ours.
  message.push_back('\0');
  _eventCB(port, code, &message[0], static_cast<int>(message.size() - 1), _eventUser);
}

void CStreamMdl::InitMqtt(const char* product_key, const char* device_name, const char* device_secret) {
  std::unique_lock<std::mutex> lock(mutex_mqtt_);
  // One channel at a time: the device library holds a single device, so the
  // earlier channel goes before the new one opens.
  if (mqtt_client_) {
    ZanLog(LS_WARNING, ZAN_TAG_PULLSTREAM, "mqtt channel open already, closing it first");
    delete mqtt_client_;
    mqtt_client_ = nullptr;
  }
  mqtt_client_ = new CMqttClient(this);
  int rc = mqtt_client_->Init(env_type_.load(), product_key, device_name, device_secret, regin_type_.load());
  if (rc < 0) {
    ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "mqtt init failed, rc=%d", rc);
    delete mqtt_client_;
    mqtt_client_ = nullptr;
    lock.unlock();
    RaiseEvent(0, EVENT_MQTT_CONNECT_ERROR, std::string());
    return;
  }

  char guid[33] = {0};
  Quellix_GetGUID(0, guid, sizeof guid);
  std::string token;
  {
    std::lock_guard<std::mutex> auth(mutex_auth_);
    token = iot_token_;
  }
  mqtt_client_->Upstream(Account_Bind, MqttBindMessage(mqtt_client_->GetClientId(), token, guid));
  mqtt_client_->Upstream(App_Monitor, MqttMonitorMessage());
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "mqtt channel open");
}

void CStreamMdl::onMsg(DownStream_Type type, std::string text) {
  switch (type) {
    case P2P_Down_Signal:
      Zan_peerConn_handleSignalMsg(&text[0]);
      return;
    case Thing_Status:
      HandleDeviceStatus(text);
      break;
    case Thing_Event:
    case Thing_Property:
      break;
    default:
      return;
  }
  long port;
  {
    std::lock_guard<std::mutex> lock(_mutexUnit);
    port = _port;
  }
  RaiseEvent(port, EVENT_MQTT_MESSAGE, std::move(text));
}

void CStreamMdl::HandleDeviceStatus(const std::string& text) {
  std::string iot_id;
  int value = 0;
  if (!ParseThingStatus(text, &iot_id, &value)) return;
  const bool online = value == 1;
  std::lock_guard<std::mutex> lock(_mutexUnit);
  // Every session of the device: a device may have several (both stream types).
  for (auto& it : _units) {
    CStreamUnit* unit = it.second;
    if (!unit || unit->GetIotId() != iot_id) continue;
    unit->SetOnline(online);
    ZanLog(LS_WARNING, ZAN_TAG_PULLSTREAM, "port=%ld, on device status, iotid=[%s], online=[%d]", it.first,
           iot_id.c_str(), online ? 1 : 0);
  }
}

void CStreamMdl::HandleMsg(CStreamUnit* unit, UpStream_Type type, const std::string& text) {
  switch (type) {
    case App_Monitor: {
      TelemetryUpload upload;
      {
        std::lock_guard<std::mutex> lock(mutex_telemetry_);
        upload = telemetry_upload_;
      }
      if (upload)
        upload(text);
      else
        ZanLog(LS_VERBOSE, ZAN_TAG_PULLSTREAM, "no telemetry, monitor record dropped");
      return;
    }
    case P2P_Signal:
      if (unit) unit->HandleP2PSignalMsg(text);
      return;
    default:
      // Upstream messages of sessions never go over MQTT.
      return;
  }
}

unsigned long CStreamMdl::MdlThreadFunc(void* arg) {
  SetCurrentThreadNameEx("qx_stream_mdl");
  static_cast<CStreamMdl*>(arg)->MdlThreadFunc_Imp();
  return 0;
}

void CStreamMdl::MdlThreadFunc_Imp() {
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "module thread start");
  while (!thread_exit_.load()) {
    std::unique_lock<std::mutex> lock(mutex_mqtt_);
    if (mqtt_client_) {
      // Subscription callbacks run in here, with the MQTT mutex held.
      mqtt_client_->heartBeat();
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(stream_tun::kMqttBeatGapMs));
    } else {
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(stream_tun::kMqttIdleSleepMs));
    }
  }
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "module thread end");
}
