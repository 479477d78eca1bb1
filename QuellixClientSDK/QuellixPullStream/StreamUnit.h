// One stream session (a port) of the stream module.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "QuellixPullStream/websocket/IMsgListener.h"

class WebsocketClient;
class WebsocketManage;

class CStreamUnit : public IMsgListener {
 public:
  // iot_id: the device of the session (empty for sessions opened by address).
  CStreamUnit(const std::string& iot_id, long port);
  ~CStreamUnit() override;
  CStreamUnit(const CStreamUnit&) = delete;
  CStreamUnit& operator=(const CStreamUnit&) = delete;

  const std::string& GetIotId() const { return iot_id_; }
  long GetPort() const { return _port; }

  // Whether the device is online as far as the session knows; the MQTT
  // channel's status messages set it, the reopen logic reads it.
  bool IsOnline() const { return online_.load(); }
  void SetOnline(bool online) { online_.store(online); }

  // Creates the session's signalling websocket on the manager, with the
  // session as listener, and starts it on the address: 0, or -1.
  int StartWebsocket(WebsocketManage* manage, const std::string& signal_url);
  // Queues a signalling text on the session's websocket; without one it is dropped.
  void HandleP2PSignalMsg(const std::string& text);

  // Texts the websocket received go to the peer-to-peer transport.
  void onMsg(DownStream_Type type, std::string text) override;

 private:
  std::string iot_id_;
  long _port;
  std::atomic<bool> online_{true};
  WebsocketClient* websocket_client_ = nullptr;
  std::mutex websocket_mutex_;  // guards websocket_client_
};
