// One signalling websocket of one stream session.
#pragma once

#include <atomic>
#include <deque>
#include <mutex>
#include <string>

#include "QuellixPullStream/websocket/IMsgListener.h"

struct qws;
class WebsocketManage;

typedef std::deque<std::string> Msg_Queue;

class WebsocketClient {
 public:
  WebsocketClient(WebsocketManage* manage, IMsgListener* listener, long port);
  ~WebsocketClient();
  WebsocketClient(const WebsocketClient&) = delete;
  WebsocketClient& operator=(const WebsocketClient&) = delete;

  // Opens the websocket: 0 when the transfer was created and the manager took
  // it, -1 otherwise.
  int Start(char* address);
  // Queues one text message: 0, or -1 when it was dropped (also while not started).
  int SendMsg(std::string text);
  // Sends the first queued message when connected (called by the manager).
  void RealSend();
  void OnConnect();
  void OnClose();
  void OnData(const char* data, int length);
  bool HadConnected() const { return had_connected_.load(); }
  bool IsConnected() const { return connected_.load(); }
  // Leaves the manager and frees the transfer.
  void Clean();

 private:
  friend class WebsocketManage;

  IMsgListener* msg_listener_;
  std::atomic<bool> connected_{false};
  std::atomic<bool> had_connected_{false};
  std::atomic<bool> started_{false};  // the manager drives the transfer
  Msg_Queue msg_list_;
  long port_;
  qws* easy_ = nullptr;
  WebsocketManage* manage_;
  std::mutex msg_mutex_;  // guards msg_list_ between senders and the websocket thread
};
