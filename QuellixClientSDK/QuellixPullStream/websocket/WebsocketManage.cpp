#include "QuellixPullStream/websocket/WebsocketManage.h"

#include <sys/select.h>

#include <algorithm>

#include "QivWebsocket.h"
#include "QuellixPullStream/websocket/WebsocketClient.h"
#include "common/SdkSettings.h"
#include "common/ZanLog.h"

WebsocketManage::~WebsocketManage() { CleanUp(); }

int WebsocketManage::Init() {
  std::lock_guard<std::mutex> lock(mutex_cli_list_);
  if (init_) return 0;
  std::string ca = qx::Setting("ca_bundle");
  multi_ = qws_multi_init(ca.empty() ? nullptr : ca.c_str());
  if (!multi_) {
    ZanLog(LS_ERROR, ZAN_TAG_GETURL, "WebsocketManage::Init failed");
    return -1;
  }
  qws_multi_perform(multi_, &still_running_);
  init_ = true;
  return 0;
}

int WebsocketManage::CleanUp() {
  std::lock_guard<std::mutex> lock(mutex_cli_list_);
  if (multi_) {
    qws_multi_cleanup(multi_);
    multi_ = nullptr;
  }
  init_ = false;
  return 0;
}

int WebsocketManage::AddClient(WebsocketClient* client) {
  {
    std::lock_guard<std::mutex> lock(mutex_cli_list_);
    if (!init_ || !multi_) {
      ZanLog(LS_ERROR, ZAN_TAG_GETURL, "WebsocketManage::AddClient, but multi_ have not inited!!!!");
      return -1;
    }
    if (!client || !client->easy_) return -1;
    ZanLog(LS_INFO, ZAN_TAG_GETURL, "before WebsocketManage::AddClient");
    int rc = qws_multi_add(multi_, client->easy_);
    if (rc != QWS_OK) {
      ZanLog(LS_ERROR, ZAN_TAG_GETURL, "WebsocketManage::AddClient failed: %s", qws_strerror(rc));
      return -1;
    }
    client_list_.push_back(client);
  }
  ZanLog(LS_INFO, ZAN_TAG_GETURL, "after WebsocketManage::AddClient");
  return 0;
}

int WebsocketManage::DelClient(WebsocketClient* client) {
  std::lock_guard<std::mutex> lock(mutex_cli_list_);
  auto it = std::find(client_list_.begin(), client_list_.end(), client);
  if (it != client_list_.end()) {
    client_list_.erase(it);
    if (multi_ && client->easy_) qws_multi_remove(multi_, client->easy_);
  }
  return 0;
}

int WebsocketManage::HeartBeat() {
  fd_set rd, wr, ex;
  FD_ZERO(&rd);
  FD_ZERO(&wr);
  FD_ZERO(&ex);
  int max_fd = -1;
  {
    std::lock_guard<std::mutex> lock(mutex_cli_list_);
    if (!multi_) return 0;
    int rc = qws_multi_fdset(multi_, &rd, &wr, &ex, &max_fd);
    if (rc != QWS_OK) {
      ZanLog(LS_ERROR, ZAN_TAG_GETURL, "ERROR: curl_multi_fdset() failed, code %d '%s'.", rc, qws_strerror(rc));
      return -1;
    }
  }
  int polled = 0;
  if (max_fd >= 0) {
    struct timeval zero = {0, 0};  // a poll, never a wait
    polled = select(max_fd + 1, &rd, &wr, &ex, &zero);
  }
  std::lock_guard<std::mutex> lock(mutex_cli_list_);
  if (!multi_) return 0;
  if (polled < 0)
    ZanLog(LS_ERROR, ZAN_TAG_GETURL, "ERROR: select error");
  else
    qws_multi_perform(multi_, &still_running_);
  for (WebsocketClient* c : client_list_) c->RealSend();
  return 0;
}
