#include "QuellixPullStream/StreamUnit.h"

#include "QuellixPullStream/websocket/WebsocketClient.h"
#include "common/ZanLog.h"
#include "peerconn/PeerConnectionSdk.h"

CStreamUnit::CStreamUnit(const std::string& iot_id, long port) : iot_id_(iot_id), _port(port) {}

CStreamUnit::~CStreamUnit() {
  std::lock_guard<std::mutex> lock(websocket_mutex_);
  delete websocket_client_;
  websocket_client_ = nullptr;
}

int CStreamUnit::StartWebsocket(WebsocketManage* manage, const std::string& signal_url) {
  std::lock_guard<std::mutex> lock(websocket_mutex_);
  delete websocket_client_;
  websocket_client_ = new WebsocketClient(manage, this, _port);
  std::string address = signal_url;
  int rc = websocket_client_->Start(&address[0]);
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, start websocket, rc=%d", _port, rc);
  return rc;
}

void CStreamUnit::HandleP2PSignalMsg(const std::string& text) {
  std::lock_guard<std::mutex> lock(websocket_mutex_);
  if (!websocket_client_) {
    ZanLog(LS_WARNING, ZAN_TAG_PULLSTREAM, "port=%ld, no websocket, signal message dropped", _port);
    return;
  }
  websocket_client_->SendMsg(text);
}

void CStreamUnit::onMsg(DownStream_Type type, std::string text) {
  (void)type;
  Zan_peerConn_handleSignalMsg(&text[0]);
}
