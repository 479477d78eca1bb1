/*
 * Runs the connections of the transport on one signalling thread, fed by a command queue and a
 * list of posted tasks. Public calls such as connect, close and incoming signalling text are
 * packed into an InterMess and pushed; the thread pops them one at a time and RunCommand hands
 * each to its internal method. Sending data or frames and asking for the ICE type skip the queue
 * and reach the connection through the map under conn_mu_. Connections are meant to end on the
 * unit's thread, so other threads hand back shares they took. Sign-out has to come before stop,
 * because the running loop carries it out.
 */
#include "peerconn/webrtc_devUnit.h"

#include <chrono>
#include <cstring>
#include <vector>

#include "RtcLog.h"
#include "common/ZanLog.h"
#include "peerconn/GLOBALDEF.h"
#include "peerconn/PeerConnTunables.h"
#include "peerconn/conductor.h"
#include "common/LockCheck.h"

using qrtc::kInfo;
using qrtc::kWarning;

// Only signalling text (kind 2) is bounded, by count and by bytes, and false means it was dropped.
// Connect, close and sign-out commands are queued whatever the backlog, so a flood of messages
// cannot push them out.
bool CustomSocketServer::Push(InterMess m) {
  {
    std::lock_guard<qx::CheckedMutex> l(mu_);
    if (m.kind == 2) {
      // The new message counts towards the byte limit, so one that lands exactly on the limit
      // still fits.
      if (signal_count_ >= kMaxQueuedSignalMessages || signal_bytes_ + m.data.size() > kMaxQueuedSignalBytes) {
        RTC_LOG(kWarning, "signalling message of %zu bytes dropped, %zu waiting", m.data.size(), signal_count_);
        return false;
      }
      signal_count_++;
      signal_bytes_ += m.data.size();
    }
    queue_.push_back(std::move(m));
  }
  cv_.notify_all();
  return true;
}

// Called with mu_ held, on the message after it left the queue. Its data must still be untouched,
// since the size taken off here has to equal the size Push added.
void CustomSocketServer::Popped(const InterMess& m) {
  if (m.kind != 2) return;
  signal_count_--;
  signal_bytes_ -= m.data.size();
}

void CustomSocketServer::PostTask(std::function<void()> task) {
  {
    std::lock_guard<qx::CheckedMutex> l(mu_);
    tasks_.push_back(std::move(task));
  }
  cv_.notify_all();
}

void CustomSocketServer::Stop() {
  {
    std::lock_guard<qx::CheckedMutex> l(mu_);
    stop_ = true;
  }
  cv_.notify_all();
}

bool CustomSocketServer::stopped() {
  std::lock_guard<qx::CheckedMutex> l(mu_);
  return stop_;
}

size_t CustomSocketServer::queued() {
  std::lock_guard<qx::CheckedMutex> l(mu_);
  return queue_.size();
}

// The contents are swapped into locals and destroyed after mu_ is released: a dropped task may
// hold the last share of a connection, and closing that under the lock could come back to
// PostTask.
void CustomSocketServer::Clear() {
  std::deque<InterMess> q;
  std::deque<std::function<void()>> t;
  {
    std::lock_guard<qx::CheckedMutex> l(mu_);
    q.swap(queue_);
    t.swap(tasks_);
    signal_count_ = 0;
    signal_bytes_ = 0;
  }
}

bool CustomSocketServer::Wait(int waitMs, bool processIo) {
  (void)processIo;
  // Observer calls of the media layer first, in the order they came.
  std::deque<std::function<void()>> tasks;
  {
    std::lock_guard<qx::CheckedMutex> l(mu_);
    // Taking the whole list lets the tasks run without mu_, so a task may post another one; that
    // one runs in the next pass.
    tasks.swap(tasks_);
  }
  for (auto& t : tasks) t();

  // While a command is running the unit is not idle, so a Wait entered from inside it still runs
  // tasks but does not start a second command.
  if (unit_->idle()) {
    InterMess m;
    bool have = false;
    {
      std::lock_guard<qx::CheckedMutex> l(mu_);
      if (!queue_.empty()) {
        m = std::move(queue_.front());
        queue_.pop_front();
        Popped(m);
        have = true;
      }
    }
    // At most one command is run per pass, so tasks posted while it ran go ahead of the next
    // command.
    if (have) {
      unit_->set_idle(false);
      unit_->RunCommand(m);
      unit_->set_idle(true);
    }
  }
  // Every producer notifies, so an idle unit needs no periodic wake-up.
  std::unique_lock<qx::CheckedMutex> l(mu_);
  // A queued command counts as work only when the unit is idle; otherwise a nested Wait would
  // return at once again and again without being able to take it.
  auto work = [this] { return stop_ || !tasks_.empty() || (unit_->idle() && !queue_.empty()); };
  if (waitMs < 0) {
    cv_.wait(l, work);
  } else {
    cv_.wait_for(l, std::chrono::milliseconds(waitMs), work);
  }
  return true;
}

// The callback table is kept by pointer and read at each send, so callbacks swapped later take
// effect without restarting the unit.
webrtcDevUnit::webrtcDevUnit(PeerConnCallbacks* callbacks) : callbacks_(callbacks), server_(this) {}

webrtcDevUnit::~webrtcDevUnit() {
  // The thread is stopped and joined before the connections are touched. The destructor must
  // therefore run on another thread, or it would wait for itself.
  stop();
  if (thread_started_) {
    WaitForSingleObjectEx(thread_, 0xFFFFFFFF);
    CloseThreadEx(thread_);
    thread_started_ = false;
  }
  // Connections left by a sign-out that did not finish are released here,
  // on the thread that destroys the unit, now that no other thread runs.
  std::map<int32_t, std::shared_ptr<Conductor>> left;
  {
    std::lock_guard<qx::CheckedMutex> l(conn_mu_);
    left.swap(connections_);
  }
  left.clear();
  Conductor::CleanUp();
  // Also drops the tasks ReleaseShare posted after the loop ended, and with them the shares they
  // carry.
  server_.Clear();
  RTC_LOG(kInfo, "~webrtcDevUnit");
}

bool webrtcDevUnit::start() {
  if (thread_started_) return true;
  thread_started_ = CreateThreadEx(thread_, 0, &webrtcDevUnit::ThreadFunction, this, 0, nullptr) == 0;
  return true;
}

// Only raises the flag and wakes the loop; the join is in the destructor. Commands still queued at
// that point are not run.
void webrtcDevUnit::stop() { server_.Stop(); }

unsigned long webrtcDevUnit::ThreadFunction(void* arg) {
  static_cast<webrtcDevUnit*>(arg)->Run();
  return 0;
}

void webrtcDevUnit::Run() {
  SetCurrentThreadNameEx("p2p_signal");
  RTC_LOG(kInfo, "webrtcDevUnit::ThreadFunction");
  RTC_LOG(kInfo, "rtcDevUnit run");
  while (!server_.stopped()) server_.Wait(-1, true);
}

// Returns the new id at once, before the connection exists; the unit's thread builds it later and
// until then calls with this id find nothing.
int webrtcDevUnit::ConnectToPeer(const _peerConn_stuninfo* stunInfo, const char* sessionId, int streamType,
                                 bool preCreate, long user) {
  StunRecord rec;
  if (stunInfo) {
    // The length is bounded by the array size, so a field filled to its last byte without a
    // terminating zero is read correctly.
    rec.server.assign(stunInfo->stun_server, strnlen(stunInfo->stun_server, sizeof stunInfo->stun_server));
    rec.port = stunInfo->stun_port;
    rec.key.assign(stunInfo->stun_key, strnlen(stunInfo->stun_key, sizeof stunInfo->stun_key));
  }
  rec.created = get_mono_time();
  const std::string sid = sessionId ? sessionId : "";
  InterMess m;
  {
    std::lock_guard<qx::CheckedMutex> l(stun_mu_);
    m.connId = ++id_counter_;
    // Stored before the command is pushed, because InternalConnectToPeer looks it up by session
    // id. A second connect for the same session replaces the record.
    stun_[sid] = rec;
  }
  m.kind = 0;
  // The stream type sits above the low eight bits and preCreate in bit 0: type 1 with preCreate
  // gives 257, which RunCommand splits into 257 >> 8 = 1 and 257 & 1 = 1.
  m.param = (static_cast<int64_t>(streamType) << 8) | (preCreate ? 1 : 0);
  m.user = user;
  m.data = sid;
  RTC_LOG(kInfo, "ConnectToPeer, devUuid=%s connId=%d", sid.c_str(), m.connId);
  const int id = m.connId;
  server_.Push(std::move(m));
  return id;
}

void webrtcDevUnit::ClosePeer(int connId, long user) {
  RTC_LOG(kInfo, "ClosePeer, connId=%d", connId);
  InterMess m;
  // For a close the id travels in param, which is where RunCommand reads it, not in connId.
  m.kind = 1;
  m.param = connId;
  m.user = user;
  server_.Push(std::move(m));
}

bool webrtcDevUnit::HandleSignalMsg(const char* text) {
  InterMess m;
  m.kind = 2;
  // The text is copied, so the caller may free it on return; null becomes an empty message.
  m.data = text ? text : "";
  return server_.Push(std::move(m));
}

// Runs on the caller's thread with conn_mu_ held throughout, which keeps the connection in the map
// while it sends. The result is len in every case, also for null text or an unknown id, so it does
// not tell whether anything was sent.
int webrtcDevUnit::sendData(int connId, const char* text, int len) {
  if (!text) return len;
  std::lock_guard<qx::CheckedMutex> l(conn_mu_);
  auto it = connections_.find(connId);
  if (it == connections_.end()) return len;
  Conductor& c = *it->second;
  // -2 marks a text that is no start command, because -1, 0 and 1 are values passed on to
  // BuildCommand; "startStreaming_substream", for example, gives 1. The comparison ignores len and
  // relies on the terminating zero.
  int type = -2;
  if (strcmp(text, "startStreaming") == 0) type = -1;
  else if (strcmp(text, "startStreaming_mainstream") == 0) type = 0;
  else if (strcmp(text, "startStreaming_substream") == 0) type = 1;
  if (type != -2) {
    c.SetStorePacketsStatus(0, false, 0);
    const std::string msg = BuildCommand("startStreaming", c.sessionId(), type);
    c.SendData(msg.c_str(), static_cast<int>(msg.size()));
  } else if (strcmp(text, "stopStreaming") == 0) {
    const std::string msg = BuildCommand("stopStreaming", c.sessionId());
    c.SendData(msg.c_str(), static_cast<int>(msg.size()));
  } else {
    c.SendData(text, len);
  }
  return len;
}

bool webrtcDevUnit::GetICEType(int connId, char* buffer) {
  std::shared_ptr<Conductor> c;
  {
    std::lock_guard<qx::CheckedMutex> l(conn_mu_);
    auto it = connections_.find(connId);
    if (it == connections_.end()) return false;
    c = it->second;
  }
  // Called without conn_mu_, at the point where a close on the unit's thread can overtake the
  // share just taken.
  if (share_taken_hook_) share_taken_hook_(connId);
  // Asked without the lock: the answer waits for the network thread.
  const bool ok = c->GetICEType(buffer);
  ReleaseShare(connId, std::move(c));
  return ok;
}

// Gives -1 for an unknown id, otherwise the connection's own result. The share keeps the
// connection alive while the frame is sent without the lock.
int webrtcDevUnit::sendFrame(int connId, _peerConn_EncodedFrame* image) {
  std::shared_ptr<Conductor> c;
  {
    std::lock_guard<qx::CheckedMutex> l(conn_mu_);
    auto it = connections_.find(connId);
    if (it == connections_.end()) return -1;
    c = it->second;
  }
  if (share_taken_hook_) share_taken_hook_(connId);
  const int r = c->SendEncodedImage(image);
  ReleaseShare(connId, std::move(c));
  return r;
}

void webrtcDevUnit::ReleaseShare(int connId, std::shared_ptr<Conductor> c) {
  {
    std::lock_guard<qx::CheckedMutex> l(conn_mu_);
    auto it = connections_.find(connId);
    // While the map holds the connection this share is not the last one, and
    // only the unit's thread takes it out of the map: let go of it here.
    if (it != connections_.end() && it->second == c) {
      // Has to happen before conn_mu_ is released: after that the unit's thread could erase the
      // entry and leave this share as the last one.
      c.reset();
      return;
    }
  }
  // The connection was closed meanwhile, so this share may be the last: the
  // unit's thread lets go of it (or the destructor, after that thread ended),
  // never the caller's thread, since closing it runs the observer's end.
  server_.PostTask([c = std::move(c)]() mutable { c.reset(); });
}

// Blocks until the unit's thread has closed the connections or kSignOutWaitMs has passed. Called
// on the unit's own thread it could only time out, as that thread has to run the command.
void webrtcDevUnit::SignOut() {
  RTC_LOG(kInfo, "SignOut!!!!!!!!!!!!!");
  {
    std::lock_guard<qx::CheckedMutex> l(signout_mu_);
    // Cleared before the push; clearing it afterwards could wipe out an answer the unit's thread
    // had already given.
    signout_set_ = false;
  }
  InterMess m;
  m.kind = 4;
  server_.Push(std::move(m));
  std::unique_lock<qx::CheckedMutex> l(signout_mu_);
  if (!signout_cv_.wait_for(l, std::chrono::milliseconds(kSignOutWaitMs), [this] { return signout_set_; })) {
    RTC_LOG(kWarning, "SignOut , time out !!!!!!!!!!!!!!!!!");
  }
  signout_set_ = false;  // auto-reset
}

void webrtcDevUnit::RunCommand(const InterMess& m) {
  switch (m.kind) {
    case 0:
      InternalConnectToPeer(m.data, static_cast<int>(m.param >> 8), (m.param & 1) != 0, m.user, m.connId);
      break;
    case 1:
      InternalClosePeer(static_cast<int>(m.param));
      break;
    case 2:
      onParseData(m.data);
      break;
    case 4:
      InternalSignoutClosePeers();
      break;
    default:
      break;
  }
}

void webrtcDevUnit::InternalConnectToPeer(const std::string& sessionId, int streamType, bool preCreate, long user,
                                          int connId) {
  RTC_LOG(kInfo, "webrtcDevUnit::InternalConnectToPeer, dev=%s, connId=%d", sessionId.c_str(), connId);
  auto conductor = std::make_shared<Conductor>(this, connId, callbacks_, sessionId, preCreate, user);
  std::shared_ptr<Conductor> replaced;
  {
    std::lock_guard<qx::CheckedMutex> l(conn_mu_);
    auto it = connections_.find(connId);
    // Keeps a connection already under this id alive past the map update, so that it is closed
    // after conn_mu_ is released.
    if (it != connections_.end()) replaced = it->second;
    connections_[connId] = conductor;
  }
  replaced.reset();
  conductor->SetStreamType(streamType);

  const std::string user_name = "client-" + sessionId;
  StunRecord rec;
  {
    std::lock_guard<qx::CheckedMutex> l(stun_mu_);
    auto it = stun_.find(sessionId);
    if (it != stun_.end()) rec = it->second;
  }
  GLOBALDEF::setStunUserName(user_name);
  GLOBALDEF::setStunPassword(rec.key);
  // Each connection keeps its own copy, so two connections in set-up at once
  // never use each other's credentials.
  conductor->SetStunCredentials(user_name, rec.key);
  // This is the time of the caller's request, so the wait in the queue is included.
  conductor->SetConnectTime(rec.created);
  conductor->SetCoturnInfo(rec.server, std::to_string(rec.port), "", "");
  // Comes last, once the credentials, the server and the stream type are in place.
  conductor->ConnectToPeer();
}

void webrtcDevUnit::InternalClosePeer(int connId) {
  RTC_LOG(kInfo, "before InternalClosePeer, connId=%d", connId);
  std::shared_ptr<Conductor> held;
  {
    std::lock_guard<qx::CheckedMutex> l(conn_mu_);
    auto it = connections_.find(connId);
    // An unknown id leaves this empty and the close does nothing, so closing twice is harmless.
    if (it != connections_.end()) held = it->second;
  }
  if (held) {
    const std::string sid = held->sessionId();
    // The stop text is queued on the network thread before the connection
    // closes there, so it still leaves.
    SendStopMsg(connId, sid);
    {
      std::lock_guard<qx::CheckedMutex> l(conn_mu_);
      // Erased under the lock but released after it. If another thread still has a share,
      // ReleaseShare no longer finds the entry and posts that share back to this thread.
      connections_.erase(connId);
    }
    held.reset();  // released here, on this thread
    std::lock_guard<qx::CheckedMutex> l(stun_mu_);
    stun_.erase(sid);
  }
  RTC_LOG(kInfo, "after InternalClosePeer, connId=%d", connId);
}

void webrtcDevUnit::SendStopMsg(int connId, const std::string& sessionId) {
  const std::string stop = BuildCommand("stopP2p", sessionId);
  // Takes conn_mu_ itself, so the caller must not hold it.
  std::lock_guard<qx::CheckedMutex> l(conn_mu_);
  auto it = connections_.find(connId);
  if (it != connections_.end()) it->second->SendData(stop.c_str(), static_cast<int>(stop.size()));
}

void webrtcDevUnit::onParseData(const std::string& text) {
  // The parsed object belongs to this method: process_http_req only reads it, and it is deleted
  // here afterwards. Text that yields no params is dropped.
  cJSON* params = TakeSignalParams(text.c_str());
  if (!params) return;
  process_http_req(params);
  cJSON_Delete(params);
}

void webrtcDevUnit::process_http_req(const cJSON* params) {
  SignalParams p;
  if (!ReadSignalParams(params, &p)) return;
  RTC_LOG(kInfo, "process_http_req messageType = %s", p.messageType.c_str());
  if (p.messageType == "answerSdp" || p.messageType == "candidate") {
    if (!p.has_sessionId) return;
    const int id = GetConductorIndex(p.sessionId);
    if (id < 0) return;
    std::shared_ptr<Conductor> c;
    {
      std::lock_guard<qx::CheckedMutex> l(conn_mu_);
      auto it = connections_.find(id);
      if (it != connections_.end()) c = it->second;
    }
    // Called on a share and without conn_mu_, so handling the message may lead back into methods
    // here that take that lock.
    if (c) c->OnMessageFromPeer(params);
  }
  // "switchToP2p" needs no action; other types are ignored.
}

void webrtcDevUnit::Heartbeat() {}

void webrtcDevUnit::InternalSignoutNotifyServer() {}

std::string webrtcDevUnit::getSvrInfoByDev(const std::string& devId) {
  (void)devId;
  return std::string();
}

std::string webrtcDevUnit::getSvrInfo(const std::string& info) { return info + "$"; }

// Matches the id in the message against clientId(), not sessionId(). The map is ordered, so if
// connections 3 and 7 both match, 3 is returned; -1 means none.
int webrtcDevUnit::GetConductorIndex(const std::string& sessionId) {
  std::lock_guard<qx::CheckedMutex> l(conn_mu_);
  for (const auto& kv : connections_) {
    if (kv.second->clientId() == sessionId) return kv.first;
  }
  return -1;
}

void webrtcDevUnit::InternalSignoutClosePeers() {
  Conductor::CleanUp();
  std::map<int32_t, std::shared_ptr<Conductor>> all;
  {
    std::lock_guard<qx::CheckedMutex> l(conn_mu_);
    // From here on other threads find no connections, and each one can be stopped and released
    // without the lock.
    all.swap(connections_);
  }
  for (auto& kv : all) {
    const std::string stop = BuildCommand("stopP2p", kv.second->sessionId());
    kv.second->SendData(stop.c_str(), static_cast<int>(stop.size()));
    kv.second.reset();
  }
  all.clear();
  RTC_LOG(kInfo, "sign_out_event.Set");
  {
    std::lock_guard<qx::CheckedMutex> l(signout_mu_);
    // Set only after the connections in the map were let go, so a SignOut that wakes in time knows
    // this step is complete.
    signout_set_ = true;
  }
  signout_cv_.notify_all();
}

void webrtcDevUnit::sendMessage(cJSON* params, const _ConductMsgInfo& info) {
  const std::string text = BuildEnvelope(info, params);
  // Loaded once into a local, so a table swapped between the check and the call cannot turn the
  // pointer null.
  PeerConnOnSignalData cb = callbacks_ ? callbacks_->OnSignalData.load() : nullptr;
  if (!cb) return;
  // The callback gets writable, zero-terminated copies that live only until it returns; the
  // application has to copy what it wants to keep.
  std::vector<char> sid(info.sessionId.begin(), info.sessionId.end());
  sid.push_back('\0');
  std::vector<char> json(text.begin(), text.end());
  json.push_back('\0');
  // Marks this thread as inside the application's callback for the length of the call, so that
  // work which waits for this thread can be moved elsewhere.
  PeerConnCallbackScope in_callback;
  cb(sid.data(), info.type, json.data(), info.user);
}
