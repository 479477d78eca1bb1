// The one driver of every signalling websocket: a non-blocking beat of all
// connections, called every 20 ms by the stream module's websocket thread.
#pragma once

#include <mutex>
#include <vector>

struct qws_multi;
class WebsocketClient;

class WebsocketManage {
 public:
  WebsocketManage() = default;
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
  // One step of all connections: 0, or -1 when the descriptors could not be taken.
  int HeartBeat();

 private:
  qws_multi* multi_ = nullptr;
  bool init_ = false;
  std::vector<WebsocketClient*> client_list_;
  std::mutex mutex_cli_list_;
  int still_running_ = 0;
};
