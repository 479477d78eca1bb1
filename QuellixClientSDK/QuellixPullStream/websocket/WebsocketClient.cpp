/*
 * Keeps a queue of outgoing texts for one websocket and passes incoming texts to the listener.
 * SendMsg may run on any thread and only queues and wakes the manager; the manager's beat then
 * calls NextSendDue to size its wait and RealSend to send. The transfer's callbacks get the client
 * back through their user pointer and update the connection flags or deliver data. Start must
 * succeed before messages are accepted, and Clean undoes it.
 */
#include "QuellixPullStream/websocket/WebsocketClient.h"

#include <cstring>

#include "QivWebsocket.h"
#include "QuellixPullStream/websocket/WebsocketManage.h"
#include "QuellixPullStream/websocket/WebsocketTunables.h"
#include "common/PlatformHooks.h"
#include "common/ZanLog.h"
#include "common/LockCheck.h"

namespace {

WebsocketClient* Self(void* user) { return static_cast<WebsocketClient*>(user); }

void CbConnect(qws*, void* user) { Self(user)->OnConnect(); }
void CbText(qws*, const char* data, size_t len, void* user) {
  // OnData takes an int, so a longer length is capped at the largest int instead of turning
  // negative.
  Self(user)->OnData(data, len > 0x7fffffff ? 0x7fffffff : static_cast<int>(len));
}
// Binary frames and pongs carry nothing for signalling.
void CbBinary(qws*, const char*, size_t, void*) {}
void CbPong(qws*, const char*, size_t, void*) {}
void CbClose(qws*, void* user) { Self(user)->OnClose(); }

}  // namespace

WebsocketClient::WebsocketClient(WebsocketManage* manage, IMsgListener* listener, long port)
    : msg_listener_(listener), port_(port), manage_(manage) {
  qx::LendPlatformHooks();
}

WebsocketClient::~WebsocketClient() {
  // Leaving the manager first ends its calls to RealSend and NextSendDue before the queue goes
  // away.
  Clean();
  std::lock_guard<qx::CheckedMutex> lock(msg_mutex_);
  msg_list_.clear();
}

int WebsocketClient::Start(char* address) {
  qws_callbacks cb;
  cb.on_connect = CbConnect;
  cb.on_text = CbText;
  cb.on_binary = CbBinary;
  cb.on_pong = CbPong;
  cb.on_close = CbClose;
  // The query of a signalling address may carry a token: it stays out of the log.
  std::string shown(address ? address : "");
  // Cuts at the first "?" or "#"; with neither, find_first_of gives npos and substr keeps the
  // whole text.
  shown = shown.substr(0, shown.find_first_of("?#"));
  ZanLog(LS_INFO, ZAN_TAG_GETURL, "port=%ld, WebsocketClient start, url=%s\n", port_, shown.c_str());
  // easy_ doubles as the mark of a started client, so a second Start needs a Clean in between.
  if (easy_) {
    ZanLog(LS_ERROR, ZAN_TAG_GETURL, "port=%ld, WebsocketClient already started", port_);
    return -1;
  }
  // Certificate and host-name checks are always on in the transfer.
  easy_ = address ? qws_create(address, &cb, this) : nullptr;
  if (!easy_) {
    ZanLog(LS_ERROR, ZAN_TAG_GETURL, "port=%ld, WebsocketClient create websocket failed", port_);
    return -1;
  }
  // A manager that refuses the client would never drive it: the start fails.
  if (!manage_ || manage_->AddClient(this) != 0) {
    ZanLog(LS_ERROR, ZAN_TAG_GETURL, "port=%ld, WebsocketClient not taken by the manager", port_);
    // The manager did not list the client, so the transfer is still ours alone to free; clearing
    // easy_ lets Start be tried again.
    qws_free(easy_);
    easy_ = nullptr;
    return -1;
  }
  started_.store(true);
  return 0;
}

int WebsocketClient::SendMsg(std::string text) {
  ZanLog(LS_INFO, ZAN_TAG_GETURL, "port=%ld, WebsocketClient SendMsg", port_);
  if (!started_.load()) {
    ZanLog(LS_ERROR, ZAN_TAG_GETURL, "port=%ld, WebsocketClient not started, drop it", port_);
    return -1;
  }
  // Counted in bytes: 4096 still pass, 4097 are dropped.
  if (text.size() > ws_tun::kMaxMessageBytes) {
    ZanLog(LS_ERROR, ZAN_TAG_GETURL, "port=%ld, WebsocketClient msg lenth is too long, len=%d, drop it", port_,
           static_cast<int>(text.size()));
    return -1;
  }
  std::lock_guard<qx::CheckedMutex> lock(msg_mutex_);
  if (msg_list_.size() >= ws_tun::kMaxQueuedMessages) {
    ZanLog(LS_ERROR, ZAN_TAG_GETURL, "port=%ld, WebsocketClient queue full, len=%d, drop it", port_,
           static_cast<int>(text.size()));
    return -1;
  }
  msg_list_.push_back(std::move(text));
  // Called with msg_mutex_ held, which is fine because Wake takes no lock. A beat locks the
  // manager's list first and msg_mutex_ second, so taking the list lock here could deadlock.
  if (manage_) manage_->Wake();
  return 0;
}

void WebsocketClient::RealSend() {
  if (!connected_.load() || !easy_) return;
  const int64_t now = get_mono_time();
  std::lock_guard<qx::CheckedMutex> lock(msg_mutex_);
  if (msg_list_.empty()) return;
  // With the last send at 1000, a call at 1010 returns and one at 1020 sends. A clock that seems
  // to have gone back does not hold the message up.
  if (sent_any_ && now - last_send_ms_ >= 0 && now - last_send_ms_ < ws_tun::kHeartBeatIntervalMs) return;
  const std::string& msg = msg_list_.front();
  // Taken off the queue only once the transfer accepted it: never lost, never twice.
  if (qws_send(easy_, 0, msg.data(), msg.size()) == QWS_OK) {
    // On any other result the message stays in front and the send time is unchanged, so the next
    // beat tries it again.
    msg_list_.pop_front();
    last_send_ms_ = now;
    sent_any_ = true;
  }
}

// Must follow the same conditions as RealSend: a 0 for a message that RealSend then holds back
// would make the beats spin. With the last send at 1000, the answer is 15 at 1005 and 0 at 1030.
int64_t WebsocketClient::NextSendDue(int64_t now) {
  if (!connected_.load() || !easy_) return -1;
  std::lock_guard<qx::CheckedMutex> lock(msg_mutex_);
  if (msg_list_.empty()) return -1;
  if (!sent_any_ || now - last_send_ms_ < 0) return 0;
  const int64_t left = ws_tun::kHeartBeatIntervalMs - (now - last_send_ms_);
  return left > 0 ? left : 0;
}

void WebsocketClient::OnConnect() {
  ZanLog(LS_INFO, ZAN_TAG_GETURL, "port=%ld, WebsocketClient OnConnect", port_);
  connected_.store(true);
  // Never reset, not even by OnClose or Clean, so it tells whether this client was ever connected.
  had_connected_.store(true);
}

void WebsocketClient::OnClose() {
  ZanLog(LS_INFO, ZAN_TAG_GETURL, "port=%ld, WebsocketClient OnClose", port_);
  connected_.store(false);
}

void WebsocketClient::OnData(const char* data, int length) {
  ZanLog(LS_INFO, ZAN_TAG_GETURL, "port=%ld, WebsocketClient OnData: len=%d", port_, length);
  if (!msg_listener_) return;
  // The text ends at the first NUL byte if there is one before length; null data or a length of 0
  // gives an empty message.
  size_t n = data && length > 0 ? strnlen(data, static_cast<size_t>(length)) : 0;
  msg_listener_->onMsg(P2P_Down_Signal, std::string(data ? data : "", n));
}

void WebsocketClient::Clean() {
  started_.store(false);
  // Must come before the free: a beat works on listed clients and their transfers, and DelClient
  // waits for the beat's locked part to end. Messages still queued stay in msg_list_.
  if (manage_) manage_->DelClient(this);
  if (easy_) {
    qws_free(easy_);
    easy_ = nullptr;
  }
  connected_.store(false);
}
