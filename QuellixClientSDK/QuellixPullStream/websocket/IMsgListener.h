// How websocket and MQTT messages reach the stream module and its sessions.
#pragma once

#include <string>

enum DownStream_Type {
  P2P_Down_Signal = 0,
  Thing_Status = 1,
  Thing_Event = 2,
  Thing_Property = 3,
  Type_None = 4,
};

class IMsgListener {
 public:
  virtual ~IMsgListener() = default;
  virtual void onMsg(DownStream_Type type, std::string text) = 0;
  // The channel came back after a loss; what was sent meanwhile is lost.
  virtual void onReconnected() {}
};
