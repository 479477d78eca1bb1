// One signalling websocket of one stream session.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "QuellixPullStream/websocket/IMsgListener.h"
#include "common/LockCheck.h"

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
  // Sends the first queued message when connected and its pace allows
  // (called by the manager).
  void RealSend();
  // When connected with a message queued: milliseconds until RealSend may
  // send it (0: now); otherwise -1. Called by the manager.
  int64_t NextSendDue(int64_t now);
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
  qx::CheckedMutex msg_mutex_;  // guards msg_list_ between senders and the websocket thread
  int64_t last_send_ms_ = 0;  // get_mono_time of the last message sent; websocket thread only
  bool sent_any_ = false;     // with last_send_ms_
};
