// The one driver of every signalling websocket: a beat of all connections,
// run in a loop by the stream module's websocket thread. Between two beats the
// thread sleeps on the connections' sockets and a wake-up descriptor: a
// message to send, a client that comes or goes and the module's exit end the
// wait at once; an idle manager does not wake at all.
#pragma once

#include <mutex>
#include <vector>
#include "common/LockCheck.h"

struct qws_multi;
class WebsocketClient;

class WebsocketManage {
 public:
  WebsocketManage();
  virtual ~WebsocketManage();
  WebsocketManage(const WebsocketManage&) = delete;
  WebsocketManage& operator=(const WebsocketManage&) = delete;

  // Creates the driver (0), or -1 when it cannot be created.
  int Init();
  int CleanUp();
  // -1 before Init, else 0.
  int AddClient(WebsocketClient* client);
  // Always 0. Afterwards the manager never touches the client again.
  int DelClient(WebsocketClient* client);
  // One step of all connections: 0, or -1 when the descriptors could not be
  // taken. With max_wait_ms != 0 it first waits until a socket is ready, news
  // arrives (Wake), a connection's timer or send pace falls due, or
  // max_wait_ms pass (< 0: no limit); with 0 it only polls.
  int HeartBeat(int max_wait_ms = 0);
  // Ends a wait of HeartBeat at once; safe from any thread, takes no lock.
  void Wake();

 private:
  qws_multi* multi_ = nullptr;
  bool init_ = false;
  std::vector<WebsocketClient*> client_list_;
  qx::CheckedMutex mutex_cli_list_;
  int still_running_ = 0;
  int wake_fd_ = -1;  // eventfd: readable when there is news for the thread
};
