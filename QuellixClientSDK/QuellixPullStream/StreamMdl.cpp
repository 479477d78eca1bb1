#include "QuellixPullStream/StreamMdl.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <tuple>
#include <vector>

#include <openssl/crypto.h>

#include "QuellixPlaysdk/Quex_Play.h"
#include "QuellixPlaysdk/decode/FrameList.h"
#include "QuellixPullStream/StreamAddress.h"
#include "QuellixPullStream/StreamTunables.h"
#include "QuellixPullStream/StreamUnit.h"
#include "QuellixPullStream/hls/HLSParser.h"
#include "QuellixPullStream/mqtt/MqttMessages.h"
#include "common/QuellixGetUrl/Quellix_GetUrl.h"
#include "common/Reaper.h"
#include "common/TextField.h"
#include "common/ZanLog.h"
#include "common/LockCheck.h"

namespace {
qx::CheckedMutex g_instance_mutex;
CStreamMdl* g_instance = nullptr;
// The module whose thread ends what was closed on its own thread (the reaper's
// wake-up; set by Init, cleared when the module goes).
std::atomic<CStreamMdl*> g_reaper_owner{nullptr};
void WakeReaperOwner() {
  if (CStreamMdl* m = g_reaper_owner.load()) m->WakeModuleThread();
}

// Events of the playback engine held back on this thread (port, code, text),
// while a peer-to-peer callback hands its frame in; null: none held.
using HeldEvents = std::vector<std::tuple<long, long, std::string>>;
thread_local HeldEvents* t_held_events = nullptr;

// The sessions whose picture this thread holds (LockAndGetBuffer until
// ReleaseBuffer), by port: they stay alive until the release.
thread_local std::vector<std::pair<long, StreamUnitPtr>> t_held_pictures;

// p2p copied into *resolved with its STUN server name looked up (null stays
// null): callers do it before they take the unit lock, so a slow resolver
// holds up no other session.
_P2PConfig* WithStunAddress(_P2PConfig* p2p, _P2PConfig* resolved) {
  memset(resolved, 0, sizeof *resolved);
  if (!p2p) return nullptr;
  *resolved = *p2p;
  std::string host(resolved->stun_server, strnlen(resolved->stun_server, sizeof resolved->stun_server));
  std::string ip = GetStunServerIp(host);
  memset(resolved->stun_server, 0, sizeof resolved->stun_server);
  memcpy(resolved->stun_server, ip.data(), std::min(ip.size(), sizeof resolved->stun_server - 1));
  return resolved;
}
}  // namespace

CStreamMdl* CStreamMdl::Instance() {
  std::lock_guard<qx::CheckedMutex> lock(g_instance_mutex);
  if (!g_instance) g_instance = new CStreamMdl();
  return g_instance;
}

void CStreamMdl::Uninstance() {
  std::lock_guard<qx::CheckedMutex> lock(g_instance_mutex);
  delete g_instance;
  g_instance = nullptr;
}

CStreamMdl::CStreamMdl() : mdl_wake_fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  if (mdl_wake_fd_ < 0) ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "no wake-up descriptor: the module thread polls");
}

CStreamMdl::~CStreamMdl() {
  Exit();
  CStreamMdl* self = this;
  if (g_reaper_owner.compare_exchange_strong(self, nullptr)) qx::SetReaperWake(nullptr);
  if (mdl_wake_fd_ >= 0) close(mdl_wake_fd_);
}

// ---------------------------------------------------------------------------
// Init and Exit

void qx_ignore_signals() {
  // A peer that went away must fail a write, not end the process; nothing else is touched.
  struct sigaction sa;
  if (sigaction(SIGPIPE, nullptr, &sa) == 0 && sa.sa_handler == SIG_DFL) signal(SIGPIPE, SIG_IGN);
}

long CStreamMdl::Init() {
  // From inside a callback (a session's thread or the module thread) an Init
  // or Exit under way on another thread is not waited for: it may be joining
  // this very thread. This Init then does nothing and fails at once.
  if (!TakeTurn(!InAppCall() && !OnModuleThread())) {
    ZanLog(LS_WARNING, ZAN_TAG_PULLSTREAM, "Quex_Stream_Init from a callback while an Init or Exit runs: not done");
    return -1;
  }
  // An Exit asked from a callback that the module thread has not carried out yet.
  if (exit_requested_.load()) ExitLocked(OnModuleThread());
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "Quex_Stream_Init, SDK Version:%s", sdk_version_.c_str());
  qx_ignore_signals();
  // What is closed on its own thread is ended by the module thread.
  g_reaper_owner.store(this);
  qx::SetReaperWake(&WakeReaperOwner);
  _peerConn_callback cb;
  memset(&cb, 0, sizeof cb);
  cb.OnConnect = &CStreamMdl::OnConnect;
  cb.OnDisconnect = &CStreamMdl::OnDisconnect;
  cb.OnAVRecv = &CStreamMdl::OnAVRecv;
  cb.OnDataRecv = &CStreamMdl::OnDataRecv;
  cb.OnSignalData = &CStreamMdl::OnSignalData;
  Zan_peerConn_init(&cb);
  CHLSParser::Init();
  websocket_manage_.Init();
  zrk_log_.Start();
  if (os_thread_.m_bCreate && thread_exit_.load() && !OnModuleThread()) {
    // It ran Exit from one of its callbacks: it ends (or ended) by itself.
    WaitForSingleObjectEx(os_thread_, 0);
    CloseThreadEx(os_thread_);
  }
  thread_exit_.store(false);
  if (!os_thread_.m_bCreate) {
    module_thread_up_.store(true);
    if (CreateThreadEx(os_thread_, 0, &CStreamMdl::MdlThreadFunc, this, 0, nullptr) != 0) {
      module_thread_up_.store(false);
      ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "create module thread failed");
    }
  }
  if (!websocket_thread_.m_bCreate) {
    if (CreateThreadEx(websocket_thread_, 0, &CStreamMdl::WebsocketThreadFunc, this, 0, nullptr) != 0)
      ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "create websocket thread failed");
  }
  GiveTurn();
  return 0;
}

bool CStreamMdl::TakeTurn(bool wait) {
  std::unique_lock<qx::CheckedMutex> w(mutex_turn_);
  if (wait) cv_turn_.wait(w, [&] { return !turn_taken_; });
  if (turn_taken_) return false;
  turn_taken_ = true;
  return true;
}

void CStreamMdl::GiveTurn() {
  std::lock_guard<qx::CheckedMutex> w(mutex_turn_);
  turn_taken_ = false;
  cv_turn_.notify_all();
}

void CStreamMdl::SetExitRunning(bool running) {
  std::lock_guard<qx::CheckedMutex> w(mutex_turn_);
  exit_running_ = running;
  cv_turn_.notify_all();
}

long CStreamMdl::Exit() {
  const bool on_module_thread = OnModuleThread();
  if (!on_module_thread && RequestExit()) return 0;
  if (on_module_thread) {
    // An Exit under way on another thread is joining this thread and ends
    // everything: this one returns. An Init under way never waits for this
    // thread: its own pass waits for it; from inside a callback the Exit is
    // left to the next pass instead, which comes after the Init.
    const bool in_call = InAppCall();
    bool taken = false, queue = false;
    {
      std::unique_lock<qx::CheckedMutex> w(mutex_turn_);
      if (!in_call) cv_turn_.wait(w, [&] { return exit_running_ || !turn_taken_; });
      if (!turn_taken_) {
        turn_taken_ = taken = true;
      } else if (!exit_running_) {
        exit_requested_.store(true);
        queue = true;
      }
    }
    if (queue) {
      WakeModuleThread();
      ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "Quex_Stream_Exit from a callback while an Init runs: done after it");
    }
    if (!taken) return 0;
  } else if (InAppCall()) {
    // From a callback on another thread (a session's) with no module thread
    // to leave it to: carried out here, but an Exit under way on another
    // thread may be joining this very thread; that one ends everything, so
    // this one returns instead of waiting for it. An Init under way is
    // waited for (it joins nothing of the sessions).
    std::unique_lock<qx::CheckedMutex> w(mutex_turn_);
    cv_turn_.wait(w, [&] { return exit_running_ || !turn_taken_; });
    if (turn_taken_) {
      ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "Quex_Stream_Exit from a callback: another Exit ends the module");
      return 0;
    }
    turn_taken_ = true;
  } else {
    TakeTurn(true);
  }
  ExitLocked(on_module_thread);
  GiveTurn();
  return 0;
}

bool CStreamMdl::InAppCall() {
  std::lock_guard<qx::CheckedMutex> lock(_mutexCallback);
  const std::thread::id self = std::this_thread::get_id();
  return std::any_of(calls_out_.begin(), calls_out_.end(), [&](const AppCall& c) { return c.thread == self; });
}

bool CStreamMdl::RequestExit() {
  if (!module_thread_up_.load() || !InAppCall()) return false;
  {
    // Nothing of the sessions reaches the application from now on: a
    // delivery under way looks before each call. Not waited for: from inside
    // a callback that may be the wait of two callbacks for each other.
    std::lock_guard<qx::CheckedMutex> units(_mutexUnit);
    for (auto& it : _units) {
      it.second->SetExit();
      exiting_units_.insert(it);
    }
    _units.clear();
  }
  exit_requested_.store(true);
  WakeModuleThread();
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "Quex_Stream_Exit from a callback: the module thread ends the module");
  return true;
}

void CStreamMdl::ExitLocked(bool on_module_thread) {
  SetExitRunning(true);
  exit_requested_.store(false);
  int64_t t0 = get_mono_time();
  {
    // Opens from now on fail; those under way on other threads end first
    // (they wait for nothing of the Exit), so that their sessions are among
    // the ones closed below.
    std::unique_lock<qx::CheckedMutex> units(_mutexUnit);
    exiting_ = true;
    const auto self = std::this_thread::get_id();
    cv_opening_.wait(units, [&] {
      return std::all_of(opening_.begin(), opening_.end(), [&](std::thread::id t) { return t == self; });
    });
  }
  Zan_peerConn_exit();
  int64_t t1 = get_mono_time();
  thread_exit_.store(true);
  WakeModuleThread();
  websocket_manage_.Wake();
  // Never joins itself: on the module thread, the thread ends once the
  // callback returns and is joined by the next Init or Exit.
  if (os_thread_.m_bCreate && !on_module_thread) {
    WaitForSingleObjectEx(os_thread_, 0);
    CloseThreadEx(os_thread_);
  }
  WaitForSingleObjectEx(websocket_thread_, 0);
  CloseThreadEx(websocket_thread_);
  int64_t t2 = get_mono_time();
  CMqttClient* mqtt = nullptr;
  // An InitMqtt under way ends first (its turn; it waits for nothing of the
  // Exit) and the channel it opened goes too; a later one does nothing
  // until Exit has returned.
  mqtt_init_turn_.Take();
  {
    std::lock_guard<qx::CheckedMutex> lock(mutex_mqtt_);
    mqtt = mqtt_client_;
    mqtt_client_ = nullptr;
  }
  mqtt_init_turn_.Give();
  delete mqtt;  // its disconnect without the lock
  {
    std::lock_guard<qx::CheckedMutex> held(mutex_held_);
    held_events_.clear();
  }
  int64_t t3 = get_mono_time();
  PortStreamUnitMap closing;
  const bool in_call = InAppCall();
  {
    std::unique_lock<qx::CheckedMutex> units(_mutexUnit);
    units_taken_ = true;
    closing.swap(_units);
    closing.insert(exiting_units_.begin(), exiting_units_.end());
    exiting_units_.clear();
    for (auto& it : closing) it.second->SetExit();
    // From inside a callback another callback's delivery is not waited for:
    // it may wait for this one.
    if (!in_call) WaitDeliveries(units, 0);
  }
  // Closed outside the unit lock: a receive thread being joined may be in an
  // event callback that calls the stream functions. A session whose receive
  // thread this is stays queued for the next module thread or the end.
  for (auto& it : closing) CloseUnit(it.first, it.second);
  closing.clear();
  // No session is added meanwhile: the queue empties (but for what this
  // thread's own sessions left).
  while (CloseQueued() > 0) {
  }
  // What was closed on its own thread meanwhile (not what this thread left).
  qx::ReapLeft();
  {
    std::lock_guard<qx::CheckedMutex> lock(mutex_closing_);
    reopens_.clear();  // nothing left to reopen
  }
  pre_connect_.ReSet();
  websocket_manage_.CleanUp();
  CHLSParser::CleanUp();
  // The sessions' play handles are closed: their spare frame blocks go.
  CFrameBlockStore::Shared().releaseSpare();
  // Last, after the sessions' final records: the uploader sends what waits,
  // within one upload's time-out, and ends (what is left then is dropped),
  // so that nothing of the SDK runs once Exit returned (a program may end
  // right after it).
  int64_t t4 = get_mono_time();
  zrk_log_.Stop(true);
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM,
         "Quex_Stream_Exit, p2p exit %lld ms, threads %lld ms, mqtt %lld ms, sessions %lld ms, telemetry %lld ms",
         static_cast<long long>(t1 - t0), static_cast<long long>(t2 - t1), static_cast<long long>(t3 - t2),
         static_cast<long long>(t4 - t3), static_cast<long long>(get_mono_time() - t4));
  {
    std::lock_guard<qx::CheckedMutex> units(_mutexUnit);
    exiting_ = false;
    units_taken_ = false;
  }
  SetExitRunning(false);
}

unsigned long CStreamMdl::MdlThreadFunc(void* arg) {
  SetCurrentThreadNameEx("qx_stream_mdl");
  auto* mdl = static_cast<CStreamMdl*>(arg);
  mdl->module_thread_.store(std::this_thread::get_id());
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "module thread start");
  while (!mdl->thread_exit_.load()) mdl->MdlThreadFunc_Imp();
  mdl->module_thread_.store(std::thread::id());
  mdl->module_thread_up_.store(false);
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "module thread end");
  return 0;
}

void CStreamMdl::WakeModuleThread() {
  uint64_t one = 1;
  if (mdl_wake_fd_ >= 0 && write(mdl_wake_fd_, &one, sizeof one) < 0) {
    // The counter is saturated: the descriptor is readable anyway.
  }
}

void CStreamMdl::WaitModuleNews(int fd, bool want_write, int64_t ms) {
  if (mdl_wake_fd_ < 0) ms = ms < 0 ? stream_tun::kMqttIdleSleepMs : std::min<int64_t>(ms, stream_tun::kMqttIdleSleepMs);
  pollfd fds[2];
  nfds_t n = 0;
  if (mdl_wake_fd_ >= 0) fds[n++] = pollfd{mdl_wake_fd_, POLLIN, 0};
  if (fd >= 0) fds[n++] = pollfd{fd, static_cast<short>(POLLIN | (want_write ? POLLOUT : 0)), 0};
  qx::MayBlock("network wait");
  poll(fds, n, ms < 0 ? -1 : static_cast<int>(std::min<int64_t>(ms, INT32_MAX)));
  uint64_t v;
  if (mdl_wake_fd_ >= 0 && read(mdl_wake_fd_, &v, sizeof v) < 0) {
    // No news was pending.
  }
}

int64_t CStreamMdl::ZrkRenewalDueMs() {
  int64_t expire;
  {
    std::lock_guard<qx::CheckedMutex> lock(mutex_zrk_);
    expire = zrk_info_.expire_time;
  }
  if (expire == 0) return -1;
  return std::max<int64_t>(0, (expire - stream_tun::kZrkRenewAheadS) * 1000 - get_time());
}

// One pass of the module thread, then its sleep: until there is news, the
// MQTT channel's socket is ready, or the log-service token or the channel's
// keep-alive falls due.
void CStreamMdl::MdlThreadFunc_Imp() {
  if (exit_requested_.load()) {
    Exit();  // asked from a callback of another thread
    return;
  }
  CloseQueued();
  ReopenQueued();
  qx::ReapLeft();  // what was closed on one of its own threads
  CheckZRKTokenExpire();
  PreConnectPass();
  int fd = -1;
  bool want_write = false;
  int mqtt_wait = -1;
  std::unique_lock<qx::CheckedMutex> lock(mutex_mqtt_);
  if (mqtt_client_) {
    // Subscription handlers run in here, with the MQTT mutex held; the
    // application's callback is called only after it is released. The beat
    // does not wait: the sleep below does, without the mutex, so InitMqtt and
    // Exit never wait for it.
    mqtt_client_->heartBeat(0);
    mqtt_client_->waitInfo(&fd, &want_write, &mqtt_wait);
  }
  lock.unlock();
  DeliverHeldEvents();
  if (thread_exit_.load()) return;
  int64_t wait = ZrkRenewalDueMs();
  // A renewal that failed, or more devices queued: the next pass at the old
  // pace, not at once.
  if (wait == 0 || PreConnectQueueSize() > 0) wait = stream_tun::kMqttIdleSleepMs;
  // The token's time is on the wall clock, which can be set: looked at again
  // now and then.
  if (wait < 0 || wait > stream_tun::kModuleWallClockLookMs) wait = stream_tun::kModuleWallClockLookMs;
  if (mqtt_wait >= 0) wait = std::min<int64_t>(wait, mqtt_wait);
  WaitModuleNews(fd, want_write, wait);
}

unsigned long CStreamMdl::WebsocketThreadFunc(void* arg) {
  SetCurrentThreadNameEx("qx_stream_ws");
  static_cast<CStreamMdl*>(arg)->WebsocketThreadFunc_Imp();
  return 0;
}

void CStreamMdl::WebsocketThreadFunc_Imp() {
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "websocket thread start");
  // Each beat waits on the sockets until something happens: Exit wakes it.
  while (!thread_exit_.load()) websocket_manage_.HeartBeat(-1);
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "websocket thread end");
}

void CStreamMdl::PreConnectPass() {
  std::string iot_id;
  {
    std::lock_guard<qx::CheckedMutex> lock(mutex_pre_connect_queue_);
    if (pre_connect_queue.empty()) return;
    iot_id = pre_connect_queue.front();
    pre_connect_queue.pop();
  }
  _URLInfo info;
  memset(&info, 0, sizeof info);
  bool p2p_ok = false, rtmp_ok = false;
  _P2PConfig p2p;
  _RtmpConfig rtmp;
  memset(&p2p, 0, sizeof p2p);
  memset(&rtmp, 0, sizeof rtmp);
  if (!GetPreCreateInfo(iot_id, &info, &p2p_ok, &p2p, &rtmp_ok, &rtmp)) return;
  if (!p2p_ok && !rtmp_ok) return;
  Quex_Stream_PreCreate(p2p_ok ? &p2p : nullptr, rtmp_ok ? &rtmp : nullptr, &iot_id[0]);
}

bool CStreamMdl::GetPreCreateInfo(const std::string& iot_id, _URLInfo* info, bool* p2p_ok, _P2PConfig* p2p,
                                  bool* rtmp_ok, _RtmpConfig* rtmp) {
  _AuthCode auth;
  memset(&auth, 0, sizeof auth);
  GetAuthInfo(auth);
  std::string id = iot_id;
  Quellix_GetLiveUrl(&auth, &id[0], 0, true, info);
  memset(&auth, 0, sizeof auth);
  // Queries of the addresses (tokens, the STUN key) stay out of the log.
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "GetPreCreateInfo, code=%d, iotid=%s, relay=%s, signal=%s, stun=%s",
         info->outCode, iot_id.c_str(),
         RedactAddress(std::string(info->relayUrl, strnlen(info->relayUrl, sizeof info->relayUrl))).c_str(),
         RedactAddress(std::string(info->signalUrl, strnlen(info->signalUrl, sizeof info->signalUrl))).c_str(),
         RedactAddress(std::string(info->stunUrl, strnlen(info->stunUrl, sizeof info->stunUrl))).c_str());
  if (info->outCode == 401) {
    ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "!GetPreCreateInfo Auth Error");
    return false;
  }
  if (info->outCode != 200) return false;
  *p2p_ok = info->support_p2p_precreate;
  *rtmp_ok = info->support_rtmp_precreate;
  if (*p2p_ok) BuildP2PConfig(*info, 0, p2p);
  if (*rtmp_ok) BuildRtmpConfig(*info, rtmp);
  return true;
}

bool CStreamMdl::AddPreConnect(const std::string& iot_id) {
  {
    std::lock_guard<qx::CheckedMutex> lock(mutex_pre_connect_queue_);
    pre_connect_queue.push(iot_id);
  }
  WakeModuleThread();
  return true;
}

size_t CStreamMdl::PreConnectQueueSize() {
  std::lock_guard<qx::CheckedMutex> lock(mutex_pre_connect_queue_);
  return pre_connect_queue.size();
}

// ---------------------------------------------------------------------------
// Credentials and tokens

void CStreamMdl::SetAuthInfo(const char* app_key, const char* app_secret, const char* host, const char* iot_token,
                             const char* refresh_token, const char* identity_id) {
  std::lock_guard<qx::CheckedMutex> lock(mutex_auth_);
  app_key_ = app_key ? app_key : "";
  app_secret_ = app_secret ? app_secret : "";
  host_ = host ? host : "";
  iot_token_ = iot_token ? iot_token : "";
  refresh_token_ = refresh_token ? refresh_token : "";
  identity_id_ = identity_id ? identity_id : "";
  token_create_time_ = get_mono_time();
}

void CStreamMdl::SetIotToken(const char* token) {
  std::lock_guard<qx::CheckedMutex> lock(mutex_auth_);
  iot_token_ = token ? token : "";
}

bool CStreamMdl::GetAuthInfo(_AuthCode& out) {
  bool ok = true;
  _AuthCode refresh;
  memset(&refresh, 0, sizeof refresh);
  bool need_refresh;
  {
    std::lock_guard<qx::CheckedMutex> lock(mutex_auth_);
    need_refresh = get_mono_time() - token_create_time_ >= stream_tun::kTokenRefreshAgeMs;
    if (need_refresh) {
      qx::CopyToField(refresh.app_key, sizeof refresh.app_key, app_key_);
      qx::CopyToField(refresh.app_secret, sizeof refresh.app_secret, app_secret_);
      qx::CopyToField(refresh.host, sizeof refresh.host, host_);
      qx::CopyToField(refresh.refresh_token, sizeof refresh.refresh_token, refresh_token_);
      qx::CopyToField(refresh.identity_id, sizeof refresh.identity_id, identity_id_);
      refresh.is_refresh = true;
    }
  }
  if (need_refresh) {
    // The cloud call runs without the credentials' lock.
    Quellix_GetIotToken(&refresh);
    if (refresh.out_code == 200) {
      SetAuthInfo(refresh.app_key, refresh.app_secret, refresh.host, refresh.iot_token, refresh.refresh_token,
                  refresh.identity_id);
      ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "refress token ok");
    } else {
      ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "refress token error, out code = %d", refresh.out_code);
      ok = false;
    }
    memset(&refresh, 0, sizeof refresh);
  }
  std::lock_guard<qx::CheckedMutex> lock(mutex_auth_);
  qx::CopyToField(out.app_key, sizeof out.app_key, app_key_);
  qx::CopyToField(out.app_secret, sizeof out.app_secret, app_secret_);
  qx::CopyToField(out.host, sizeof out.host, host_);
  qx::CopyToField(out.iot_token, sizeof out.iot_token, iot_token_);
  return ok;
}

void CStreamMdl::SetZRKInfo(const _ZRKTokenInfo& info) {
  _ZRKTokenInfo copy = info;
  const int64_t now = get_time() / 1000;
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "zrk expire time=%lld, now=%lld", static_cast<long long>(copy.expire_time),
         static_cast<long long>(now));
  if (copy.expire_time - now < stream_tun::kZrkMinLifeS) {
    ZanLog(LS_WARNING, ZAN_TAG_PULLSTREAM, "zrk expire time too small, from %lld change to %lld, now=%lld",
           static_cast<long long>(copy.expire_time), static_cast<long long>(now + stream_tun::kZrkShortExtendS),
           static_cast<long long>(now));
    copy.expire_time = now + stream_tun::kZrkShortExtendS;
  }
  {
    std::lock_guard<qx::CheckedMutex> lock(mutex_zrk_);
    zrk_info_ = copy;
  }
  zrk_log_.SetTokenInfo(copy);
  memset(&copy, 0, sizeof copy);
  WakeModuleThread();  // the renewal falls due at another time now
}

_ZRKTokenInfo CStreamMdl::GetZRKInfo() {
  std::lock_guard<qx::CheckedMutex> lock(mutex_zrk_);
  return zrk_info_;
}

void CStreamMdl::CheckZRKTokenExpire() {
  int64_t expire;
  {
    std::lock_guard<qx::CheckedMutex> lock(mutex_zrk_);
    expire = zrk_info_.expire_time;
  }
  if (expire == 0 || get_time() / 1000 + stream_tun::kZrkRenewAheadS < expire) return;
  _ZRKTokenInfo info;
  memset(&info, 0, sizeof info);
  {
    std::lock_guard<qx::CheckedMutex> lock(mutex_auth_);
    qx::CopyToField(info.app_key, sizeof info.app_key, app_key_);
    qx::CopyToField(info.app_secret, sizeof info.app_secret, app_secret_);
    qx::CopyToField(info.host, sizeof info.host, host_);
  }
  Quellix_QueryZRKToekn(&info);
  if (info.out_code == 200) SetZRKInfo(info);
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "get new zrk token, out code=%d", info.out_code);
  memset(&info, 0, sizeof info);
}

// ---------------------------------------------------------------------------
// Callbacks

void CStreamMdl::setDisplayCallback(Stream_DisplayCallBack cb, long long user) {
  _displayUser.store(user);
  _displayCB.store(cb);
  Quex_Play_SetDisplayCallBack(cb ? &CStreamMdl::DisplayCB : nullptr, user);
}

void CStreamMdl::setAudioCallback(Stream_AudioCallBack cb, long long user) {
  _audioUser.store(user);
  _audioCB.store(cb);
  Quex_Play_SetAudioCallBack(cb ? &CStreamMdl::AudioCB : nullptr, user);
}

void CStreamMdl::setEventCallback(Stream_EventCallBack cb, long long user) {
  {
    std::unique_lock<qx::CheckedMutex> lock(_mutexCallback);
    _eventCB = cb;
    _eventUser = user;
    WaitCallsOut(lock);
  }
  Quex_Play_SetEventCallBack(cb ? &CStreamMdl::EventCB : nullptr, user);
}

void CStreamMdl::SetSEICallback(Stream_SEI_CallBack cb, long long user) {
  {
    std::unique_lock<qx::CheckedMutex> lock(_mutexCallback);
    sei_cb_ = cb;
    _seiUser = user;
    WaitCallsOut(lock);
  }
  Quex_Play_SetSEICallBack(cb ? &CStreamMdl::Play_SEI_CallBack : nullptr, user);
}

void CStreamMdl::setStreamCallback(Stream_StreamCallBack cb, long long user) {
  _streamUser.store(user);
  _streamCB.store(cb);
}

void CStreamMdl::setP2PSignalCallback(Stream_P2P_Signal_CallBack cb, long long user) {
  _p2pSignalUser.store(user);
  _p2pSignalCB.store(cb);
}

void CStreamMdl::SetLogCallback(Stream_LOG_CallBack cb, long long user) {
  log_user_.store(user);
  log_cb_.store(cb);
  ZanLog_SetSink(cb, user);
}

void CStreamMdl::SetTelemetryUpload(TelemetryUpload upload) {
  std::lock_guard<qx::CheckedMutex> lock(mutex_telemetry_);
  telemetry_upload_ = std::move(upload);
}

bool CStreamMdl::CallStreamCallback(long port, _MediaFrame* frame) {
  Stream_StreamCallBack cb = _streamCB.load();
  if (!cb) return false;
  const long long user = _streamUser.load();
  return CallApp<bool>(port, false, [&] { return cb(port, frame, user); }, true);
}

// The callback and its user data are taken under the lock and called after
// it is released: the application may call any stream function from there.
template <class R, class Call>
R CStreamMdl::CallApp(long port, R def, Call call, bool media) {
  // The application may call back in, close or exit from here.
  qx::AssertNoLockHeld("stream module, call of the application");
  if (port != 0 && Closing(port)) return def;  // closed from a callback, not closed yet
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock<qx::CheckedMutex> lock(_mutexCallback);
  calls_out_.push_back({self, media});
  lock.unlock();
  R r = def;
  try {
    r = call();
  } catch (...) {
    // A callback must not throw; if it does, the count stays right.
  }
  lock.lock();
  for (auto c = calls_out_.end(); c != calls_out_.begin();) {
    if ((--c)->thread == self) {
      calls_out_.erase(c);
      break;
    }
  }
  cv_calls_out_.notify_all();
  return r;
}

void CStreamMdl::WaitCallsOut(std::unique_lock<qx::CheckedMutex>& lock) {
  // A replaced callback is not called after its replacement returns, except
  // by the calling thread itself (from inside a callback), and by a callback
  // that itself waits here (two callbacks replacing it at once would wait
  // for each other).
  const std::thread::id self = std::this_thread::get_id();
  const bool in_call = std::any_of(calls_out_.begin(), calls_out_.end(),
                                   [&](const AppCall& c) { return c.thread == self; });
  if (in_call) {
    waiting_calls_.push_back(self);
    cv_calls_out_.notify_all();
  }
  cv_calls_out_.wait(lock, [&] {
    return std::all_of(calls_out_.begin(), calls_out_.end(), [&](const AppCall& c) {
      return c.media || c.thread == self ||
             std::find(waiting_calls_.begin(), waiting_calls_.end(), c.thread) != waiting_calls_.end();
    });
  });
  if (in_call) waiting_calls_.erase(std::find(waiting_calls_.begin(), waiting_calls_.end(), self));
}

void CStreamMdl::RaiseEvent(long port, long code, std::string message) {
  Stream_EventCallBack cb;
  long long user;
  {
    std::lock_guard<qx::CheckedMutex> lock(_mutexCallback);
    cb = _eventCB;
    user = _eventUser;
  }
  if (!cb) return;
  // The callback gets a writable copy: it may keep or change nothing of ours.
  message.push_back('\0');
  // An MQTT event names the last port handed out, no session of its own.
  const bool of_session = code != EVENT_MQTT_MESSAGE && code != EVENT_MQTT_CONNECT_ERROR;
  CallApp<bool>(of_session ? port : 0, false, [&] {
    cb(port, code, &message[0], static_cast<int>(message.size() - 1), user);
    return true;
  });
}

long CStreamMdl::MapEngineEvent(long code) {
  switch (code) {
    case ET_BUFFERING_END:
      return EVENT_BUFFERING_END;
    case ET_DEC_ERROR_FOR_MOMENT:
      return EVENT_DEC_ERROR_FOR_MOMENT;
    case ET_ENCODE_CHANGE:
      return EVENT_ENCODE_CHANGE;
    case ET_RESOLUTION_CHANGE:
      return EVENT_RESOLUTION_CHANGE;
    case ET_REALPLAY_BUFFER_EMPTY:
      return EVENT_REALPLAY_BUFFER_EMPTY;
    default:
      return EVENT_BUFFER_EMPTY_FOR_MOMENT;
  }
}

void CStreamMdl::DisplayCB(long play, unsigned char* pic, long size, long width, long height, long ts,
                           int64_t user) {
  CStreamMdl* m = Instance();
  Stream_DisplayCallBack cb = m->_displayCB.load();
  if (!cb) return;
  const long port = m->getStreamHandleByPlay(play);
  m->CallApp<bool>(
      port, false,
      [&] {
        cb(port, pic, size, width, height, ts, user);
        return true;
      },
      true);
}

bool CStreamMdl::AudioCB(long play, unsigned char* data, long len, long ts, long type, int64_t user) {
  CStreamMdl* m = Instance();
  Stream_AudioCallBack cb = m->_audioCB.load();
  if (!cb) return true;
  const long port = m->getStreamHandleByPlay(play);
  return m->CallApp<bool>(port, true, [&] { return cb(port, data, len, ts, type, user); }, true);
}

bool CStreamMdl::EventCB(long play, long code, const char* message, int len, int64_t user) {
  (void)user;
  CStreamMdl* m = Instance();
  long port = m->getStreamHandleByPlay(play);
  std::string text(message ? message : "", message && len > 0 ? static_cast<size_t>(len) : 0);
  // Raised by a frame a peer-to-peer callback hands in (its session's locks
  // held): delivered by that callback once the locks are released.
  if (HeldEvents* held = t_held_events) {
    held->emplace_back(port, MapEngineEvent(code), std::move(text));
    return true;
  }
  m->RaiseEvent(port, MapEngineEvent(code), std::move(text));
  return true;
}

bool CStreamMdl::Play_SEI_CallBack(long play, unsigned char* record, int len, long ts, int64_t user) {
  (void)user;
  CStreamMdl* m = Instance();
  long port = m->getStreamHandleByPlay(play);
  Stream_SEI_CallBack cb;
  long long sei_user;
  {
    std::lock_guard<qx::CheckedMutex> lock(m->_mutexCallback);
    cb = m->sei_cb_;
    sei_user = m->_seiUser;
  }
  if (!cb) return false;
  return m->CallApp<bool>(port, false,
                          [&] { return cb(port, reinterpret_cast<char*>(record), len, ts, sei_user); });
}

// ---------------------------------------------------------------------------
// Peer-to-peer entry points

void CStreamMdl::OnConnect(int result, _peerConn_TrackInfo* track, int conn_id, long user) {
  CStreamMdl* m = Instance();
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, OnConnect, result=%d, conn=%d", user, result, conn_id);
  m->InP2PCallback(user, [&](CStreamUnit* u) {
    if (result >= 0) u->p2pOnConnect_Imp(result, track, conn_id);
  });
  m->pre_connect_.ChangeP2PStatusByHandle(user, result >= 0 ? Status_Connected : Status_Disconnect);
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, OnConnect done", user);
}

void CStreamMdl::OnDisconnect(int conn_id, char* session_id, long user) {
  (void)session_id;
  CStreamMdl* m = Instance();
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, OnDisconnect, conn=%d", user, conn_id);
  m->InP2PCallback(user, [](CStreamUnit* u) { u->p2pOnDisconnect_Imp(); });
  m->pre_connect_.ChangeP2PStatusByHandle(user, Status_Disconnect);
}

void CStreamMdl::OnAVRecv(char* session_id, int conn_id, int channel, _peerConn_EncodedFrame* frame, long user) {
  Instance()->InP2PCallback(
      user, [&](CStreamUnit* u) { u->p2pOnAVRecv_Imp(session_id, conn_id, channel, frame); });
}

template <class F>
void CStreamMdl::InP2PCallback(long port, F f) {
  StreamUnitPtr unit = FindUnit(port);
  if (!unit) return;
  // The session's work without the unit lock; what the playback engine
  // raises meanwhile (under the session's frame lock) is held back.
  HeldEvents engine_events;
  HeldEvents* const outer = t_held_events;
  t_held_events = &engine_events;
  {
    qx::CallsHeldBack held_back;
    f(unit.get());
  }
  t_held_events = outer;
  CStreamUnit::P2PNews news = unit->TakeP2PNews();
  if (news.events.empty() && !news.has_frame && engine_events.empty()) return;
  {
    std::lock_guard<qx::CheckedMutex> lock(_mutexUnit);
    deliveries_.push_back({port, std::this_thread::get_id()});
  }
  // Handed over with no lock held. A close of the port from another thread
  // outside the callbacks waits until this ends; one from inside a callback
  // (queued) stops what is left.
  auto live = [&] {
    std::lock_guard<qx::CheckedMutex> lock(_mutexUnit);
    auto it = _units.find(port);
    return it != _units.end() && it->second == unit && !unit->Exiting();
  };
  for (auto& e : engine_events)
    if (live()) RaiseEvent(std::get<0>(e), std::get<1>(e), std::move(std::get<2>(e)));
  for (long code : news.events)
    if (live()) RaiseEvent(port, code, std::string());
  if (news.has_frame && live()) CallStreamCallback(port, &news.frame);
  std::lock_guard<qx::CheckedMutex> lock(_mutexUnit);
  for (auto d = deliveries_.begin(); d != deliveries_.end(); ++d) {
    if (d->port == port && d->thread == std::this_thread::get_id()) {
      deliveries_.erase(d);
      break;
    }
  }
  cv_deliveries_.notify_all();
}

void CStreamMdl::WaitDeliveries(std::unique_lock<qx::CheckedMutex>& lock, long port) {
  const auto self = std::this_thread::get_id();
  cv_deliveries_.wait(lock, [&] {
    for (const auto& d : deliveries_)
      if ((port == 0 || d.port == port) && d.thread != self) return false;
    return true;
  });
}

void CStreamMdl::OnDataRecv(char* session_id, int conn_id, char* data, int len, long user) {
  (void)session_id;
  (void)conn_id;
  static const char kRes1[] = "startStreamResponse";
  static const char kRes2[] = "startSteamResponse";
  if (!data || len <= 0) return;
  // Compared by the given length: the data need not be terminated.
  const size_t n = static_cast<size_t>(len);
  const bool answer = (n == sizeof kRes1 - 1 && memcmp(data, kRes1, n) == 0) ||
                      (n == sizeof kRes2 - 1 && memcmp(data, kRes2, n) == 0);
  if (!answer) return;
  if (StreamUnitPtr unit = Instance()->FindUnit(user)) unit->OnRecvP2PStartSteamRes();
}

void CStreamMdl::OnSignalData(char* session_id, int type, char* json, long user) {
  (void)session_id;
  CStreamMdl* m = Instance();
  std::string text = json ? json : "";
  if (type == 0) {
    StreamUnitPtr unit = m->FindUnit(user);
    if (!unit) return;
    ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, p2p signal, len=%zu", user, text.size());
    m->HandleMsg(unit.get(), P2P_Signal, text);
  } else {
    m->HandleMsg(nullptr, App_Monitor, text);
  }
}

// ---------------------------------------------------------------------------
// Sessions

long CStreamMdl::NewPort() {
  std::lock_guard<qx::CheckedMutex> lock(_mutexUnit);
  return ++_port;
}

long CStreamMdl::BeginOpen() {
  std::lock_guard<qx::CheckedMutex> lock(_mutexUnit);
  if (exiting_) return 0;
  opening_.push_back(std::this_thread::get_id());
  return ++_port;
}

void CStreamMdl::EndOpen() {
  std::lock_guard<qx::CheckedMutex> lock(_mutexUnit);
  auto it = std::find(opening_.begin(), opening_.end(), std::this_thread::get_id());
  if (it != opening_.end()) opening_.erase(it);
  cv_opening_.notify_all();
}

bool CStreamMdl::Exiting() {
  std::lock_guard<qx::CheckedMutex> lock(_mutexUnit);
  return exiting_;
}

bool CStreamMdl::AddUnit(long port, CStreamUnit* unit) { return AddUnit(port, StreamUnitPtr(unit)); }

bool CStreamMdl::AddUnit(long port, StreamUnitPtr unit) {
  if (!unit) return false;
  StreamUnitPtr old;
  {
    std::lock_guard<qx::CheckedMutex> lock(_mutexUnit);
    // The Exit closing the sessions would not see it.
    if (units_taken_) return false;
    StreamUnitPtr& slot = _units[port];
    old = std::move(slot);
    slot = std::move(unit);
  }
  // Freed outside the lock (when nobody else uses it).
  old.reset();
  return true;
}

StreamUnitPtr CStreamMdl::FindUnit(long port) {
  std::lock_guard<qx::CheckedMutex> lock(_mutexUnit);
  auto it = _units.find(port);
  return it == _units.end() ? nullptr : it->second;
}

size_t CStreamMdl::UnitCount() {
  std::lock_guard<qx::CheckedMutex> lock(_mutexUnit);
  return _units.size();
}

long CStreamMdl::p2pOpen(const char* iot_id, _P2PConfig* p2p, _RtmpConfig* rtmp, int reopen_count,
                         bool pre_created, Stream_StreamMode mode, void* hwnd,
                         const std::function<bool(long port)>& before_connect) {
  const OpenTurn turn(this);
  const long port = turn.port();
  if (port == 0) {
    ZanLog(LS_WARNING, ZAN_TAG_PULLSTREAM, "p2pOpen while Quex_Stream_Exit runs: not opened");
    return 0;
  }
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, p2pOpen begin", port);
  _P2PConfig resolved;
  if (p2p && p2p->session[0]) p2p = WithStunAddress(p2p, &resolved);
  auto unit = std::make_shared<CStreamUnit>(iot_id ? iot_id : "", port, this);
  // The peer-to-peer transport reports for the port from the moment it
  // connects: the unit is in the map before any of its callbacks look. It is
  // opened without the unit lock.
  if (!AddUnit(port, unit)) {
    ZanLog(LS_WARNING, ZAN_TAG_PULLSTREAM, "port=%ld, p2pOpen while Quex_Stream_Exit runs: not opened", port);
    if (p2p == &resolved) OPENSSL_cleanse(&resolved, sizeof resolved);
    return 0;
  }
  const bool go = !before_connect || before_connect(port);
  const bool ok = go && unit->p2pOpen(p2p, rtmp, reopen_count, pre_created, mode, hwnd) >= 0;
  if (p2p == &resolved) OPENSSL_cleanse(&resolved, sizeof resolved);
  if (!ok) {
    {
      std::lock_guard<qx::CheckedMutex> lock(_mutexUnit);
      auto it = _units.find(port);
      if (it != _units.end() && it->second == unit) _units.erase(it);
    }
    if (go) ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "port=%ld, p2pOpen failed", port);
    return 0;
  }
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, p2pOpen end", port);
  return port;
}

long CStreamMdl::OpenHLS(const char* url, int begin_time, void* hwnd) {
  const OpenTurn turn(this);
  const long port = turn.port();
  if (port == 0) {
    ZanLog(LS_WARNING, ZAN_TAG_PULLSTREAM, "OpenHLS while Quex_Stream_Exit runs: not opened");
    return 0;
  }
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, OpenHLS begin", port);
  auto unit = std::make_shared<CStreamUnit>("", port, this);
  // A session without a reader would never play: its failure gives port 0.
  if (unit->OpenHLS(url, begin_time, hwnd) < 0) {
    ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "port=%ld, OpenHLS failed", port);
    return 0;
  }
  // In the map before its reader starts: the reader's first event (a
  // playlist that failed at once) may close the port before this returns.
  if (!AddUnit(port, unit)) {
    unit->Close(true);
    ZanLog(LS_WARNING, ZAN_TAG_PULLSTREAM, "port=%ld, OpenHLS while Quex_Stream_Exit runs: not opened", port);
    return 0;
  }
  unit->StartHLS();
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, OpenHLS end", port);
  return port;
}

bool CStreamMdl::close(long port) {
  StreamUnitPtr unit;
  const bool in_call = InAppCall();
  {
    std::unique_lock<qx::CheckedMutex> lock(_mutexUnit);
    auto it = _units.find(port);
    if (it != _units.end()) {
      unit = std::move(it->second);
      _units.erase(it);
      unit->SetExit();
      // Nothing of the session reaches the application after its close:
      // deliveries under way end first. Not from inside a callback, where
      // the delivery may be the one of another callback waiting for this.
      if (!in_call) WaitDeliveries(lock, port);
    }
  }
  if (!unit) {
    ZanLog(LS_WARNING, ZAN_TAG_PULLSTREAM, "port=%ld, close, no such stream", port);
    return true;
  }
  // From inside a callback: the module thread closes it once the callback
  // returned, so that no thread of the session waits for itself.
  if (in_call) {
    QueueClose(port, std::move(unit));
    ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, close from a callback, left to the module thread", port);
    return true;
  }
  if (CloseUnit(port, unit)) ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, closed", port);
  return true;
}

void CStreamMdl::QueueClose(long port, StreamUnitPtr unit) {
  unit->SetExit();
  {
    std::lock_guard<qx::CheckedMutex> closing(mutex_closing_);
    closing_.emplace(port, std::move(unit));
  }
  WakeModuleThread();
}

bool CStreamMdl::CloseUnit(long port, const StreamUnitPtr& unit) {
  // Never on one of the session's own threads, which cannot wait for themselves.
  if (unit->OnAnyOwnThread()) {
    QueueClose(port, unit);
    return false;
  }
  unit->Close(true);
  return true;
}

bool CStreamMdl::Closing(long port) {
  std::lock_guard<qx::CheckedMutex> lock(mutex_closing_);
  return closing_.count(port) != 0;
}

size_t CStreamMdl::CloseQueued() {
  std::vector<long> ports;  // what waits now; later ones are the next call's
  {
    std::lock_guard<qx::CheckedMutex> lock(mutex_closing_);
    for (const auto& it : closing_) ports.push_back(it.first);
  }
  size_t closed = 0;
  for (long port : ports) {
    std::pair<long, StreamUnitPtr> next;
    {
      std::lock_guard<qx::CheckedMutex> lock(mutex_closing_);
      auto it = closing_.find(port);
      if (it == closing_.end()) continue;  // closed by another caller
      next = *it;
    }
    // On this thread's own session: stays queued.
    if (next.second->OnAnyOwnThread()) continue;
    next.second->Close(true);
    {
      std::lock_guard<qx::CheckedMutex> lock(mutex_closing_);
      closing_.erase(next.first);
    }
    ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, closed", next.first);
    next.second.reset();  // deleted here unless a running call still holds it
    ++closed;
  }
  return closed;
}

// A reopen asked from inside a callback: the addresses and keys are copied
// (the caller's are borrowed for the call only) and wiped once it ran.
struct CStreamMdl::QueuedReopen {
  long port = 0;
  bool has_p2p = false;
  _P2PConfig p2p{};
  bool has_rtmp = false;
  std::string url;
  bool encrypt = false;
  char iv[16] = {0};
  char key[16] = {0};
  int force_standard_mode = 0;
  ~QueuedReopen() {
    OPENSSL_cleanse(&p2p, sizeof p2p);
    OPENSSL_cleanse(iv, sizeof iv);
    OPENSSL_cleanse(key, sizeof key);
    if (!url.empty()) OPENSSL_cleanse(&url[0], url.size());
  }
};

void CStreamMdl::ReopenQueued() {
  for (;;) {
    std::shared_ptr<QueuedReopen> r;
    {
      std::lock_guard<qx::CheckedMutex> lock(mutex_closing_);
      if (reopens_.empty()) return;
      r = reopens_.front();
      reopens_.pop_front();
    }
    _RtmpConfig rtmp;
    memset(&rtmp, 0, sizeof rtmp);
    if (r->has_rtmp) {
      rtmp.relayUrl = &r->url[0];
      rtmp.bEncrypt = r->encrypt;
      rtmp.iv = r->iv;
      rtmp.key = r->key;
      rtmp.force_standard_mode = r->force_standard_mode;
    }
    StreamUnitPtr unit = FindUnit(r->port);
    if (unit && !unit->Exiting()) {
      ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, reopen asked from a callback", r->port);
      unit->p2pReOpen(r->has_p2p ? &r->p2p : nullptr, r->has_rtmp ? &rtmp : nullptr);
    }
    OPENSSL_cleanse(&rtmp, sizeof rtmp);
  }
}

template <class R, class F>
R CStreamMdl::WithUnit(long port, R def, F f) {
  // The session is looked up under the lock and used without it.
  StreamUnitPtr unit = FindUnit(port);
  if (!unit) return def;
  return f(unit.get());
}

long CStreamMdl::Stop(long port) {
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, Stop", port);
  return WithUnit<long>(port, 0, [](CStreamUnit* u) { return u->Stop() ? 1L : 0L; });
}

long CStreamMdl::PlayP2P(long port, int stream_type, void* hwnd) {
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, PlayP2P", port);
  return WithUnit<long>(port, 0, [&](CStreamUnit* u) { return u->PlayP2P(stream_type, hwnd) ? 1L : 0L; });
}

long CStreamMdl::PlayRtmp(long port, int stream_type, void* hwnd) {
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, PlayRtmp", port);
  return WithUnit<long>(port, 0, [&](CStreamUnit* u) { return u->PlayRtmp(stream_type, hwnd) ? 1L : 0L; });
}

long CStreamMdl::TryP2PConnect(long port, _P2PConfig* p2p) {
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, TryP2PConnect", port);
  _P2PConfig resolved;
  p2p = WithStunAddress(p2p, &resolved);
  long r = WithUnit<long>(port, 0, [&](CStreamUnit* u) { return u->TryP2PConnect(p2p) ? 1L : 0L; });
  OPENSSL_cleanse(&resolved, sizeof resolved);
  return r;
}

long CStreamMdl::p2pReOpen(long port, _P2PConfig* p2p, _RtmpConfig* rtmp) {
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, p2pReOpen", port);
  StreamUnitPtr unit = FindUnit(port);
  if (!unit) return port;
  _P2PConfig resolved;
  if (p2p && p2p->session[0]) p2p = WithStunAddress(p2p, &resolved);
  if (InAppCall() || unit->OnAnyOwnThread()) {
    // From inside a callback (perhaps on the session's own thread, which
    // cannot start itself again): the module thread reopens it.
    auto r = std::make_shared<QueuedReopen>();
    r->port = port;
    if (p2p) {
      r->has_p2p = true;
      r->p2p = *p2p;
    }
    if (rtmp) {
      r->has_rtmp = true;
      r->url = rtmp->relayUrl ? rtmp->relayUrl : "";
      r->encrypt = rtmp->bEncrypt;
      if (rtmp->bEncrypt && rtmp->iv && rtmp->key) {
        memcpy(r->iv, rtmp->iv, sizeof r->iv);
        memcpy(r->key, rtmp->key, sizeof r->key);
      } else {
        r->encrypt = false;
      }
      r->force_standard_mode = rtmp->force_standard_mode;
    }
    {
      std::lock_guard<qx::CheckedMutex> lock(mutex_closing_);
      reopens_.push_back(std::move(r));
    }
    WakeModuleThread();
  } else {
    unit->p2pReOpen(p2p, rtmp);
  }
  OPENSSL_cleanse(&resolved, sizeof resolved);
  return port;
}

bool CStreamMdl::seek(long port, int ms) {
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, seek %d begin", port, ms);
  bool r = WithUnit<bool>(port, false, [&](CStreamUnit* u) { return u->seek(ms); });
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, seek end", port);
  return r;
}

bool CStreamMdl::pause(long port, bool paused) {
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, pause %d begin", port, paused ? 1 : 0);
  bool r = WithUnit<bool>(port, false, [&](CStreamUnit* u) { return u->pause(paused); });
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, pause end", port);
  return r;
}

bool CStreamMdl::SetSpeed(long port, PLAYBACK_SPEED speed) {
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, SetSpeed %d", port, speed);
  return WithUnit<bool>(port, false, [&](CStreamUnit* u) { return u->SetSpeed(speed); });
}

double CStreamMdl::getDuration(long port) {
  return WithUnit<double>(port, 0.0, [](CStreamUnit* u) { return u->getDuration(); });
}

long CStreamMdl::getCurDuration(long port) {
  return WithUnit<long>(port, 0, [](CStreamUnit* u) { return u->getCurDuration(); });
}

bool CStreamMdl::getPlayInfo(long port, _STREAM_PLAY_INFO* info) {
  return WithUnit<bool>(port, false, [&](CStreamUnit* u) { return u->getPlayInfo(info); });
}

bool CStreamMdl::StartConvMp4(long port, const char* file) {
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, StartConvMp4 begin", port);
  bool r = WithUnit<bool>(port, false, [&](CStreamUnit* u) { return u->StartConvMp4(file); });
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, StartConvMp4 end, rc=%d", port, r ? 1 : 0);
  return r;
}

long CStreamMdl::GetCurMp4Duration(long port) {
  return WithUnit<long>(port, 0, [](CStreamUnit* u) { return u->GetCurMp4Duration(); });
}

bool CStreamMdl::StopConvMp4(long port) {
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, StopConvMp4 begin", port);
  bool r = WithUnit<bool>(port, false, [](CStreamUnit* u) { return u->StopConvMp4(); });
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, StopConvMp4 end", port);
  return r;
}

void CStreamMdl::SetColor(long port, int brightness, int contrast, int saturation, int hue) {
  WithUnit<bool>(port, false, [&](CStreamUnit* u) { return u->SetColor(brightness, contrast, saturation, hue); });
}

void CStreamMdl::GetColor(long port, int* brightness, int* contrast, int* saturation, int* hue) {
  WithUnit<bool>(port, false, [&](CStreamUnit* u) { return u->GetColor(brightness, contrast, saturation, hue); });
}

int CStreamMdl::GetDecType(long port) {
  return WithUnit<int>(port, 0, [](CStreamUnit* u) { return u->GetDecType(); });
}

bool CStreamMdl::PlaySound(long port) {
  return WithUnit<bool>(port, false, [](CStreamUnit* u) { return u->PlaySound(); });
}

bool CStreamMdl::PlayOne(long port) {
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, PlayOne", port);
  return WithUnit<bool>(port, false, [](CStreamUnit* u) { return u->PlayOne(); });
}

bool CStreamMdl::SetTalkInfo(long port, int bits, int rate, int channels, int format) {
  return WithUnit<bool>(port, false, [&](CStreamUnit* u) { return u->SetTalkInfo(bits, rate, channels, format); });
}

bool CStreamMdl::SendTalkData(long port, char* data, int length, unsigned timestamp) {
  return WithUnit<bool>(port, false, [&](CStreamUnit* u) { return u->SendTalkData(data, length, timestamp); });
}

long CStreamMdl::p2pGetConnType(long port) {
  return WithUnit<long>(port, 2, [](CStreamUnit* u) { return u->p2pGetConnType(); });
}

bool CStreamMdl::IsPlay(long port) {
  return WithUnit<bool>(port, false, [](CStreamUnit* u) { return u->IsPlay(); });
}

int CStreamMdl::GetStreamtype(long port) {
  return WithUnit<int>(port, 0, [](CStreamUnit* u) { return u->GetStreamtype(); });
}

unsigned char* CStreamMdl::LockAndGetBuffer(long port, int* width, int* height) {
  StreamUnitPtr unit = FindUnit(port);
  if (!unit) return nullptr;
  // The session's picture lock (released by ReleaseBuffer): the session and
  // its picture stay until then, the unit lock is free.
  unsigned char* picture = unit->LockAndGetBuffer(width, height);
  t_held_pictures.emplace_back(port, std::move(unit));
  return picture;
}

bool CStreamMdl::ReleaseBuffer(long port) {
  StreamUnitPtr unit;
  for (auto it = t_held_pictures.end(); it != t_held_pictures.begin();) {
    if ((--it)->first == port) {
      unit = std::move(it->second);
      t_held_pictures.erase(it);
      break;
    }
  }
  if (!unit) return false;
  unit->ReleaseBuffer();
  return true;
}

CStreamUnit* CStreamMdl::GetUnitByPort(long port) { return FindUnit(port).get(); }

void CStreamMdl::CheckDevUnitStatus() {
  PortStreamUnitMap idle;
  {
    std::lock_guard<qx::CheckedMutex> lock(_mutexUnit);
    const int64_t now = get_mono_time();
    if (now - last_check_status_time_ < stream_tun::kIdleSweepIntervalMs) return;
    last_check_status_time_ = now;
    for (auto it = _units.begin(); it != _units.end();) {
      CStreamUnit* u = it->second.get();
      if (u->IsPreCreated() && !u->IsPlay() && now - u->StopTime() > stream_tun::kIdleSessionMs) {
        idle.insert(*it);
        it = _units.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Logged (the log may go to the application), taken out of the table and
  // closed outside the unit lock, like any close.
  pre_connect_.PrintStatus();
  for (auto& it : idle) {
    ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld\xef\xbc\x8c stopstream for a long time, close it", it.first);
    pre_connect_.DelStreamHandle(it.first);
  }
  for (auto& it : idle) CloseUnit(it.first, it.second);
}

void CStreamMdl::addPlayHandleMap(long play, long port) {
  std::lock_guard<qx::CheckedMutex> lock(mutex_stream_handle_map_);
  _playStreamHandleMap[play] = port;
}

void CStreamMdl::removePlayHandleMap(long play) {
  std::lock_guard<qx::CheckedMutex> lock(mutex_stream_handle_map_);
  _playStreamHandleMap.erase(play);
}

size_t CStreamMdl::PlayHandleMapSize() {
  std::lock_guard<qx::CheckedMutex> lock(mutex_stream_handle_map_);
  return _playStreamHandleMap.size();
}

long CStreamMdl::getStreamHandleByPlay(long play) {
  std::lock_guard<qx::CheckedMutex> lock(mutex_stream_handle_map_);
  auto it = _playStreamHandleMap.find(play);
  return it == _playStreamHandleMap.end() ? 0 : it->second;
}

void CStreamMdl::SetQxDumpDir(const char* folder, int length) {
  if (folder && length >= 0 && length < static_cast<int>(sizeof qx_dump_dir_)) {
    // The given length, but never past the text's end.
    size_t n = strnlen(folder, static_cast<size_t>(length));
    memcpy(qx_dump_dir_, folder, n);
    qx_dump_dir_[n] = '\0';
    qx_dump_enable_.store(true);
  } else {
    qx_dump_enable_.store(false);
  }
}

// ---------------------------------------------------------------------------
// MQTT channel

void CStreamMdl::InitMqtt(const char* product_key, const char* device_name, const char* device_secret) {
  // One channel at a time: the device library holds a single device, so the
  // earlier channel goes before the new one opens. The channels connect,
  // publish and disconnect without the MQTT mutex (the module thread's beat
  // takes it); InitMqtt calls themselves are serialised.
  mqtt_init_turn_.Take();
  struct Give {
    qx::Turn& turn;
    bool given = false;
    void Now() {
      if (!given) turn.Give();
      given = true;
    }
    ~Give() { Now(); }
  } serial{mqtt_init_turn_};
  // An Exit under way drops the channel, and one opened now would outlive it.
  if (Exiting()) {
    ZanLog(LS_WARNING, ZAN_TAG_PULLSTREAM, "InitMqtt while Quex_Stream_Exit runs: not opened");
    return;
  }
  CMqttClient* old = nullptr;
  {
    std::lock_guard<qx::CheckedMutex> lock(mutex_mqtt_);
    std::swap(old, mqtt_client_);
  }
  if (old) {
    ZanLog(LS_WARNING, ZAN_TAG_PULLSTREAM, "mqtt channel open already, closing it first");
    delete old;
    WakeModuleThread();  // it may sleep on the closed channel's socket
  }
  std::unique_ptr<CMqttClient> client(new CMqttClient(&channel_listener_));
  int rc = client->Init(env_type_.load(), product_key, device_name, device_secret, regin_type_.load());
  if (rc < 0) {
    ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "mqtt init failed, rc=%d", rc);
    client.reset();
    serial.Now();  // the application may open the channel again from the event
    RaiseEvent(0, EVENT_MQTT_CONNECT_ERROR, std::string());
    return;
  }

  char guid[33] = {0};
  Quellix_GetGUID(0, guid, sizeof guid);
  std::string token;
  {
    std::lock_guard<qx::CheckedMutex> auth(mutex_auth_);
    token = iot_token_;
  }
  // Not handed to the module thread yet: nobody else uses it.
  client->Upstream(Account_Bind, MqttBindMessage(client->GetClientId(), token, guid));
  client->Upstream(App_Monitor, MqttMonitorMessage());
  {
    std::lock_guard<qx::CheckedMutex> lock(mutex_mqtt_);
    mqtt_client_ = client.release();
  }
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "mqtt channel open");
  WakeModuleThread();  // its passes drive the channel from now on
}

bool CStreamMdl::HasMqtt() {
  std::lock_guard<qx::CheckedMutex> lock(mutex_mqtt_);
  return mqtt_client_ != nullptr;
}

void CStreamMdl::onMsg(DownStream_Type type, std::string text) { RouteMsg(type, std::move(text), false); }

void CStreamMdl::RouteMsg(DownStream_Type type, std::string text, bool hold) {
  switch (type) {
    case P2P_Down_Signal:
      Zan_peerConn_handleSignalMsg(&text[0]);
      return;
    case Thing_Status:
      HandleDeviceStatus(text);
      break;
    case Thing_Event:
    case Thing_Property:
      break;
    default:
      return;
  }
  long port;
  {
    std::lock_guard<qx::CheckedMutex> lock(_mutexUnit);
    port = _port;
  }
  if (!hold) {
    RaiseEvent(port, EVENT_MQTT_MESSAGE, std::move(text));
    return;
  }
  // Inside the MQTT library with the MQTT mutex held: the application, which
  // may call back into the module, hears of it once the mutex is released.
  std::lock_guard<qx::CheckedMutex> lock(mutex_held_);
  if (held_events_.size() >= stream_tun::kMaxHeldEvents) {
    ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "mqtt: %zu events waiting, one dropped", held_events_.size());
    return;
  }
  held_events_.emplace_back(port, std::move(text));
}

void CStreamMdl::DeliverHeldEvents() {
  for (;;) {
    std::pair<long, std::string> ev;
    {
      std::lock_guard<qx::CheckedMutex> lock(mutex_held_);
      if (held_events_.empty()) return;
      ev = std::move(held_events_.front());
      held_events_.pop_front();
    }
    RaiseEvent(ev.first, EVENT_MQTT_MESSAGE, std::move(ev.second));
  }
}

void CStreamMdl::onReconnected() {
  // Status messages of the outage are lost: every device counts as online
  // again, so that the sessions' reopening is not held back by a stale state.
  size_t n;
  {
    std::lock_guard<qx::CheckedMutex> lock(_mutexUnit);
    for (auto& it : _units) it.second->SetOnline(true);
    n = _units.size();
  }
  ZanLog(LS_WARNING, ZAN_TAG_PULLSTREAM, "mqtt reconnected, device states reset for %zu sessions", n);
}

void CStreamMdl::HandleDeviceStatus(const std::string& text) {
  std::string iot_id;
  int value = 0;
  if (!ParseThingStatus(text, &iot_id, &value)) return;
  const bool online = value == 1;
  std::vector<long> ports;
  {
    std::lock_guard<qx::CheckedMutex> lock(_mutexUnit);
    // Every session of the device: a device may have several (both stream types).
    for (auto& it : _units) {
      CStreamUnit* unit = it.second.get();
      if (!unit || unit->GetIotId() != iot_id) continue;
      unit->SetOnline(online);
      ports.push_back(it.first);
    }
  }
  // Logged without the lock: the log may go to the application.
  for (long port : ports)
    ZanLog(LS_WARNING, ZAN_TAG_PULLSTREAM, "port=%ld, on device status, iotid=[%s], online=[%d]", port,
           iot_id.c_str(), online ? 1 : 0);
}

void CStreamMdl::HandleMsg(CStreamUnit* unit, UpStream_Type type, const std::string& text) {
  switch (type) {
    case App_Monitor: {
      TelemetryUpload upload;
      {
        std::lock_guard<qx::CheckedMutex> lock(mutex_telemetry_);
        upload = telemetry_upload_;
      }
      // Only queued here: the upload runs on the uploader's own thread.
      if (upload)
        upload(text);
      else
        zrk_log_.SendLog(text);
      return;
    }
    case P2P_Signal:
      if (unit) unit->HandleP2PSignalMsg(text);
      return;
    default:
      // Upstream messages of sessions never go over MQTT.
      return;
  }
}
