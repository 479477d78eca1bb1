/*
 * Drives all listed clients from one thread through a shared multi handle. Each HeartBeat collects
 * the sockets and the nearest deadline under the lock, waits without it, then locks again to move
 * the transfers on and let each client send. AddClient, DelClient and SendMsg on other threads cut
 * the wait short through the eventfd. mutex_cli_list_ guards the handle and the client list, so
 * both must be looked at afresh after a wait. Init has to succeed before a client can be added.
 */
#include "QuellixPullStream/websocket/WebsocketManage.h"

#include <sys/eventfd.h>
#include <sys/select.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "QivWebsocket.h"
#include "QuellixPullStream/websocket/WebsocketClient.h"
#include "QuellixPullStream/websocket/WebsocketTunables.h"
#include "common/PlatformHooks.h"
#include "common/SdkSettings.h"
#include "common/ZanLog.h"
#include "common/LockCheck.h"

// Non-blocking, so that the read in HeartBeat returns at once when the wait ended for another
// reason than a Wake.
WebsocketManage::WebsocketManage() : wake_fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  qx::LendPlatformHooks();
  if (wake_fd_ < 0) ZanLog(LS_ERROR, ZAN_TAG_GETURL, "WebsocketManage: no wake-up descriptor, beats poll instead");
}

WebsocketManage::~WebsocketManage() {
  CleanUp();
  if (wake_fd_ >= 0) close(wake_fd_);
}

void WebsocketManage::Wake() {
  uint64_t one = 1;
  // Writes add up in the eventfd's counter: several Wakes before a beat end one wait, and a single
  // read clears them all.
  if (wake_fd_ >= 0 && write(wake_fd_, &one, sizeof one) < 0) {
    // The counter is saturated: the descriptor is readable anyway.
  }
}

int WebsocketManage::Init() {
  std::lock_guard<qx::CheckedMutex> lock(mutex_cli_list_);
  // A repeated Init keeps the running handle and its transfers.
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
  std::lock_guard<qx::CheckedMutex> lock(mutex_cli_list_);
  if (multi_) {
    // Later beats find multi_ null and do nothing after their wait, and DelClient then only takes
    // the client off the list.
    qws_multi_cleanup(multi_);
    multi_ = nullptr;
  }
  init_ = false;
  return 0;
}

int WebsocketManage::AddClient(WebsocketClient* client) {
  {
    std::lock_guard<qx::CheckedMutex> lock(mutex_cli_list_);
    if (!init_ || !multi_) {
      ZanLog(LS_ERROR, ZAN_TAG_GETURL, "WebsocketManage::AddClient, but multi_ have not inited!!!!");
      return -1;
    }
    if (!client || !client->easy_) return -1;
    ZanLog(LS_INFO, ZAN_TAG_GETURL, "before WebsocketManage::AddClient");
    // Added to the handle before the list, so a refusal leaves nothing to undo and the list holds
    // only clients whose transfer was taken.
    int rc = qws_multi_add(multi_, client->easy_);
    if (rc != QWS_OK) {
      ZanLog(LS_ERROR, ZAN_TAG_GETURL, "WebsocketManage::AddClient failed: %s", qws_strerror(rc));
      return -1;
    }
    client_list_.push_back(client);
  }
  Wake();  // the new transfer starts at the next beat
  ZanLog(LS_INFO, ZAN_TAG_GETURL, "after WebsocketManage::AddClient");
  return 0;
}

int WebsocketManage::DelClient(WebsocketClient* client) {
  // A beat holds this lock while it uses the clients, so once DelClient returns the caller may
  // free the client and its transfer.
  std::lock_guard<qx::CheckedMutex> lock(mutex_cli_list_);
  auto it = std::find(client_list_.begin(), client_list_.end(), client);
  if (it != client_list_.end()) {
    client_list_.erase(it);
    if (multi_ && client->easy_) qws_multi_remove(multi_, client->easy_);
  }
  Wake();  // a wait may hold the removed socket
  return 0;
}

int WebsocketManage::HeartBeat(int max_wait_ms) {
  fd_set rd, wr, ex;
  FD_ZERO(&rd);
  FD_ZERO(&wr);
  FD_ZERO(&ex);
  int max_fd = -1;
  long wait_ms = max_wait_ms;
  {
    std::lock_guard<qx::CheckedMutex> lock(mutex_cli_list_);
    if (multi_) {
      int rc = qws_multi_fdset(multi_, &rd, &wr, &ex, &max_fd);
      if (rc != QWS_OK) {
        ZanLog(LS_ERROR, ZAN_TAG_GETURL, "ERROR: curl_multi_fdset() failed, code %d '%s'.", rc, qws_strerror(rc));
        return -1;
      }
    }
    if (wait_ms != 0) {
      // Lowers the wait to the nearest deadline, where a negative wait means no limit: from -1, a
      // timer of 50 ms gives 50 and a message due in 15 ms gives 15, while a max_wait_ms of 10
      // stays 10.
      auto at_most = [&wait_ms](long ms) { wait_ms = wait_ms < 0 ? ms : std::min(wait_ms, ms); };
      long due = -1;
      if (multi_ && qws_multi_timeout(multi_, &due) == QWS_OK && due >= 0) at_most(due);
      const int64_t now = get_mono_time();
      for (WebsocketClient* c : client_list_) {
        const int64_t next = c->NextSendDue(now);
        if (next >= 0) at_most(static_cast<long>(next));
      }
      // Without the descriptor nothing can end the wait early, so it is kept to 20 ms.
      if (wake_fd_ < 0) at_most(ws_tun::kHeartBeatIntervalMs);
    }
  }
  int polled = 0;
  if (wait_ms != 0) {
    // A wait: on the sockets and the wake-up descriptor, without the lock.
    if (wake_fd_ >= 0 && wake_fd_ < FD_SETSIZE) {
      FD_SET(wake_fd_, &rd);
      // select looks only at descriptors below its first argument, so the wake-up descriptor has
      // to count towards the maximum.
      max_fd = std::max(max_fd, wake_fd_);
    }
    struct timeval tv;
    struct timeval* limit = nullptr;
    if (wait_ms > 0) {
      // For example, 1500 ms become 1 s and 500000 µs.
      tv.tv_sec = wait_ms / 1000;
      tv.tv_usec = (wait_ms % 1000) * 1000;
      limit = &tv;
    }
    qx::MayBlock("network wait");
    polled = select(max_fd + 1, &rd, &wr, &ex, limit);
    // A signal ended the wait: that is no error, and the beat goes on as if nothing were ready.
    if (polled < 0 && errno == EINTR) polled = 0;
    if (wake_fd_ >= 0) {
      uint64_t v;
      // Resets the counter; left unread, the descriptor would stay readable and each later wait
      // would return at once.
      if (read(wake_fd_, &v, sizeof v) < 0) {
        // No news was pending.
      }
    }
  } else if (max_fd >= 0) {
    struct timeval zero = {0, 0};  // a poll, never a wait
    polled = select(max_fd + 1, &rd, &wr, &ex, &zero);
  }
  // During the wait clients may have come or gone and CleanUp may have run, hence the new check of
  // multi_ and a fresh walk over the list.
  std::lock_guard<qx::CheckedMutex> lock(mutex_cli_list_);
  if (!multi_) return 0;
  if (polled < 0)
    ZanLog(LS_ERROR, ZAN_TAG_GETURL, "ERROR: select error");
  else
    qws_multi_perform(multi_, &still_running_);
  // Runs even after a select error. RealSend keeps the pace itself, so a beat sends at most one
  // message per client however often beats come.
  for (WebsocketClient* c : client_list_) c->RealSend();
  return 0;
}
