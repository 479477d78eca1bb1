// The process-wide stream module: ports and their sessions, the application's
// callbacks and the relays of the playback engine's callbacks, the cloud
// credentials, the peer-to-peer entry points, the MQTT channel, the
// pre-connection queue and table, and the module and websocket threads.
//
// Lock rules of the stream module (the one place they are stated; the
// sessions' and paths' headers point here). Every lock is a checked one
// (common/LockCheck.h), which checks the last three rules where they apply.
//
// Order (a lock is only taken while holding the ones before it):
//   module:   mutex_mqtt_, then _mutexUnit, then _mutexCallback; the small
//             leaf locks (mutex_closing_, mutex_held_, mutex_turn_, ...)
//             last, nothing taken under them. Nothing takes mutex_mqtt_
//             while it holds one of the other two.
//   session:  CP2PSession::frame_mutex_, then CStreamUnit::play_mutex_, then
//             CRelaySession::_rtmp_mutex. The other locks of a session (its
//             thread lock, the picture lock, the paths' websocket and sleep
//             locks, the telemetry's) are taken alone. Its reopens and its
//             close take turns by a flag (CStreamUnit::op_turn_), not a lock,
//             since they join its receive thread.
//   The unit lock (_mutexUnit, a plain mutex) guards the registry only: under
//   it a session is looked up, marked as ending or online and woken (its
//   sleep locks, which are leaves), nothing more. A port operation, a
//   peer-to-peer callback and its routing look their session up under it,
//   take a share of the session's ownership and work without it; the news a
//   peer-to-peer callback leaves is taken and handed over without it. A
//   session is deleted when its last user lets go.
// The picture lock (CStreamUnit::picture_mutex_) is the application's from
// LockAndGetBuffer to ReleaseBuffer; only the play handle's close takes it,
// alone. A session's play handle is opened under its play lock (by a play,
// the opening and a reopen alike) and closed without it, since the close
// joins the handle's threads.
// With any lock of the module or a session held, nothing calls the
// application (CallApp checks it), joins a thread, or waits on a condition
// other than the one of the lock it releases, or on the network (all three
// checked where they wait). Init and Exit take turns by a flag, not a lock,
// since they join threads; so does InitMqtt, whose channel waits on the
// network. The application's event callback is never called with mutex_mqtt_
// held (the MQTT channel's events wait in held_events_).
//
// Closing from a callback: a Close, a reopen or an Exit asked from inside any
// application callback is queued and never waits there; the session (or all
// of them) leaves the map at once and nothing of it reaches the application
// any more, and the module thread carries the close, reopen or exit out once
// it wakes, i.e. outside of every callback, so no thread waits for itself.
// This is the one way a session ends when its end is asked on one of its own
// threads: what the layers below close on their own threads (a play handle
// stopped from its display callback, an HLS reader, the peer-to-peer
// transport) is left to the same thread too (common/Reaper.h), which joins
// their threads from outside. Without a module thread (before Init, after
// Exit) an Exit from a session's callback runs at once, and whatever it
// cannot end on the calling thread waits for the next Init or Exit.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <queue>
#include <string>
#include <thread>
#include <vector>

#include "QuellixPullStream/PreConnect.h"
#include "QuellixPullStream/Quex_Stream.h"
#include "QuellixPullStream/mqtt/CMqttClient.h"
#include "QuellixPullStream/telemetry/ZRKLog.h"
#include "QuellixPullStream/websocket/IMsgListener.h"
#include "QuellixPullStream/websocket/WebsocketManage.h"
#include "common/COSThread.h"
#include "common/LockCheck.h"
#include "common/QuellixGetUrl/QuellixCloudDef.h"
#include "peerconn/PeerConnectionSdk.h"

class CStreamUnit;

typedef std::shared_ptr<CStreamUnit> StreamUnitPtr;
typedef std::map<long, StreamUnitPtr> PortStreamUnitMap;
typedef std::map<long, long> PlayStreamHandleMap;
typedef std::queue<std::string> PreConnectQueue;
// Uploads one telemetry record (a JSON text).
typedef std::function<void(const std::string& record)> TelemetryUpload;

// Makes a write to a peer that went away fail with EPIPE instead of ending
// the process: SIGPIPE is ignored unless the application installed its own
// handler. SIGTERM and SIGHUP keep what the application chose, so a log-out
// or a kill still ends the program. Called by Init.
void qx_ignore_signals();

class CStreamMdl : public IMsgListener {
 public:
  // The one module, created on first use.
  static CStreamMdl* Instance();
  static void Uninstance();

  // Starts peer-to-peer, the websocket manager and both threads: 0.
  long Init();
  // Stops peer-to-peer and the threads, drops the MQTT channel, closes every
  // session (opens on other threads meanwhile fail or are waited for and
  // closed too), clears the pre-connection table and sends the telemetry
  // waiting before the uploader ends: 0. Ports handed out later continue the
  // count. Safe from inside an event callback. On the module thread (its
  // event callbacks) all of it is done but that thread's join: the thread
  // ends once the callback returns, and the next Init, Exit or the module's
  // end joins it; asked there while an Init runs, it is done right after it.
  long Exit();

  void SetEnvironment(Environment_Type env) { env_type_.store(env); }
  Environment_Type GetEnvironment() const { return env_type_.load(); }
  void SetDomain(_Stream_RegionTypes region) { regin_type_.store(region); }

  // Credentials: replaces all six texts and stamps them with get_mono_time():
  // their age is a duration, which a step of the wall clock does not change.
  void SetAuthInfo(const char* app_key, const char* app_secret, const char* host, const char* iot_token,
                   const char* refresh_token, const char* identity_id);
  // Fills app key, secret, host and IoT token; refreshes the IoT session first
  // when the credentials are old. False when a refresh failed.
  bool GetAuthInfo(_AuthCode& auth);
  // The session's IoT token, sent in the MQTT bind message.
  void SetIotToken(const char* token);

  // Callbacks of the application.
  void setDisplayCallback(Stream_DisplayCallBack cb, long long user);
  void setAudioCallback(Stream_AudioCallBack cb, long long user);
  void setEventCallback(Stream_EventCallBack cb, long long user);
  void SetSEICallback(Stream_SEI_CallBack cb, long long user);
  void setStreamCallback(Stream_StreamCallBack cb, long long user);
  void setP2PSignalCallback(Stream_P2P_Signal_CallBack cb, long long user);
  void SetLogCallback(Stream_LOG_CallBack cb, long long user);
  bool HasStreamCallback() const { return _streamCB.load() != nullptr; }
  // Hands a frame to the stream callback: false without one.
  bool CallStreamCallback(long port, _MediaFrame* frame);
  // Calls the event callback, if any, with no lock of the module held.
  void RaiseEvent(long port, long code, std::string message);
  // Where monitor records of the sessions go instead of the log service (tests).
  void SetTelemetryUpload(TelemetryUpload upload);
  // The telemetry uploader and the SDK version the records name.
  ZRKLog& ZrkLog() { return zrk_log_; }
  const std::string& SdkVersion() const { return sdk_version_; }

  // Relays registered with the playback engine: the play handle becomes the port.
  static void DisplayCB(long play, unsigned char* pic, long size, long width, long height, long ts, int64_t user);
  static bool AudioCB(long play, unsigned char* data, long len, long ts, long type, int64_t user);
  static bool EventCB(long play, long code, const char* message, int len, int64_t user);
  static bool Play_SEI_CallBack(long play, unsigned char* record, int len, long ts, int64_t user);
  // Engine event code to stream event code.
  static long MapEngineEvent(long code);

  // Peer-to-peer entry points (user = the port).
  static void OnConnect(int result, _peerConn_TrackInfo* track, int conn_id, long user);
  static void OnDisconnect(int conn_id, char* session_id, long user);
  static void OnAVRecv(char* session_id, int conn_id, int channel, _peerConn_EncodedFrame* frame, long user);
  static void OnDataRecv(char* session_id, int conn_id, char* data, int len, long user);
  static void OnSignalData(char* session_id, int type, char* json, long user);

  // Opening and closing.
  // before_connect, when given, runs with the new port once the session is
  // in the map and before either transport starts (so before any of them
  // can report for the port); false from it leaves the session unopened.
  long p2pOpen(const char* iot_id, _P2PConfig* p2p, _RtmpConfig* rtmp, int reopen_count, bool pre_created,
               Stream_StreamMode mode, void* hwnd, const std::function<bool(long port)>& before_connect = nullptr);
  long OpenHLS(const char* url, int begin_time, void* hwnd);
  bool close(long port);
  // Hands out the next port (from 1 upwards, never reused).
  long NewPort();
  // Takes a session into the map under its port; the module owns it from then
  // on. False (nothing taken) once an Exit has taken the sessions, until it
  // returns.
  bool AddUnit(long port, CStreamUnit* unit);
  bool AddUnit(long port, StreamUnitPtr unit);
  // The session of the port with a share of its ownership (null: none).
  StreamUnitPtr FindUnit(long port);
  size_t UnitCount();

  // Port operations (unknown port: the default of each).
  long Stop(long port);
  long PlayP2P(long port, int stream_type, void* hwnd);
  long PlayRtmp(long port, int stream_type, void* hwnd);
  long TryP2PConnect(long port, _P2PConfig* p2p);
  long p2pReOpen(long port, _P2PConfig* p2p, _RtmpConfig* rtmp);
  bool seek(long port, int ms);
  bool pause(long port, bool paused);
  bool SetSpeed(long port, PLAYBACK_SPEED speed);
  double getDuration(long port);
  long getCurDuration(long port);
  bool getPlayInfo(long port, _STREAM_PLAY_INFO* info);
  bool StartConvMp4(long port, const char* file);
  long GetCurMp4Duration(long port);
  bool StopConvMp4(long port);
  void SetColor(long port, int brightness, int contrast, int saturation, int hue);
  void GetColor(long port, int* brightness, int* contrast, int* saturation, int* hue);
  int GetDecType(long port);
  bool PlaySound(long port);
  bool PlayOne(long port);
  bool SetTalkInfo(long port, int bits, int rate, int channels, int format);
  bool SendTalkData(long port, char* data, int length, unsigned timestamp);
  long p2pGetConnType(long port);
  bool IsPlay(long port);
  int GetStreamtype(long port);
  // Returns with the session's picture lock held (a known port), so the
  // picture stays still until ReleaseBuffer on the same thread; the session
  // stays alive meanwhile. Other sessions and port operations are not held up.
  unsigned char* LockAndGetBuffer(long port, int* width, int* height);
  bool ReleaseBuffer(long port);
  // The session of the port, for tests (its lifetime is the caller's care).
  CStreamUnit* GetUnitByPort(long port);
  // At most once per sweep interval: closes pre-connections that stopped
  // playing long ago (their table entries go too). Nothing calls it.
  void CheckDevUnitStatus();

  void addPlayHandleMap(long play, long port);
  // A session's entry goes when it closes its play handle.
  void removePlayHandleMap(long play);
  size_t PlayHandleMapSize();  // for tests
  long getStreamHandleByPlay(long play);

  bool AddPreConnect(const std::string& iot_id);
  size_t PreConnectQueueSize();
  CPreConnect& PreConnectTable() { return pre_connect_; }
  // Pre-creation information of a device (cloud live address with pre-play).
  bool GetPreCreateInfo(const std::string& iot_id, _URLInfo* info, bool* p2p_ok, _P2PConfig* p2p, bool* rtmp_ok,
                        _RtmpConfig* rtmp);

  void SetQxDumpDir(const char* folder, int length);
  char* GetQxDumpDir() { return qx_dump_dir_; }
  bool QxDumpEnabled() const { return qx_dump_enable_.load(); }

  // Log-service token: kept, and renewed by the module thread before it expires.
  void SetZRKInfo(const _ZRKTokenInfo& info);
  _ZRKTokenInfo GetZRKInfo();
  void CheckZRKTokenExpire();

  // Opens the MQTT channel with the device identity; an earlier channel is
  // closed first. Failure raises EVENT_MQTT_CONNECT_ERROR with port 0.
  void InitMqtt(const char* product_key, const char* device_name, const char* device_secret);
  bool HasMqtt();
  // A message as the MQTT channel hands it over: the application hears of
  // it at once. The channel itself reports to channel_listener_, whose
  // events wait until the MQTT mutex is released.
  void onMsg(DownStream_Type type, std::string text) override;
  // The channel came back: device states are unknown again.
  void onReconnected() override;
  // Applies a device status message to every session of that device.
  void HandleDeviceStatus(const std::string& text);
  // Routes an upstream message of a session (null: no session).
  void HandleMsg(CStreamUnit* unit, UpStream_Type type, const std::string& text);

  WebsocketManage* GetWebsocketManage() { return &websocket_manage_; }
  // News for the module thread (a device queued for pre-connection, a new
  // log-service token, an MQTT channel opened or closed, a handed-over
  // session's receive thread ended, the end): its wait ends at once.
  void WakeModuleThread();

 private:
  CStreamMdl();
  ~CStreamMdl() override;
  CStreamMdl(const CStreamMdl&) = delete;
  CStreamMdl& operator=(const CStreamMdl&) = delete;

  static unsigned long MdlThreadFunc(void* arg);
  static unsigned long WebsocketThreadFunc(void* arg);
  void MdlThreadFunc_Imp();
  void WebsocketThreadFunc_Imp();
  void PreConnectPass();
  // What the MQTT channel reports, from inside its beat (the MQTT mutex held
  // by the module thread): its events are held back until the beat ends.
  class ChannelListener : public IMsgListener {
   public:
    explicit ChannelListener(CStreamMdl* mdl) : mdl_(mdl) {}
    void onMsg(DownStream_Type type, std::string text) override { mdl_->RouteMsg(type, std::move(text), true); }
    void onReconnected() override { mdl_->onReconnected(); }

   private:
    CStreamMdl* mdl_;
  };
  ChannelListener channel_listener_{this};
  // Routes a downstream message; with hold, its event waits in held_events_.
  void RouteMsg(DownStream_Type type, std::string text, bool hold);
  // Events held back while the MQTT mutex is held, delivered after it.
  void DeliverHeldEvents();
  // Exit's work with the turn taken; on the module thread without its join.
  void ExitLocked(bool on_module_thread);
  // Exit asked from inside an application callback while the module thread
  // runs: the sessions leave the map (nothing of them reaches the application
  // any more) and the module thread carries the Exit out, outside of every
  // callback, so that no thread waits for itself. False when it cannot be
  // queued (not in a callback, or no module thread): Exit runs at once.
  bool RequestExit();
  std::atomic<bool> exit_requested_{false};
  PortStreamUnitMap exiting_units_;  // under _mutexUnit: left to the queued Exit
  // Sessions closed from inside a callback, by port, for the module thread to
  // close; nothing of them reaches the application meanwhile.
  PortStreamUnitMap closing_;
  // Reopens asked from inside a callback, for the module thread (the copies
  // of the addresses and keys are wiped when done).
  struct QueuedReopen;
  std::deque<std::shared_ptr<QueuedReopen>> reopens_;
  qx::CheckedMutex mutex_closing_;  // guards closing_ and reopens_; taken last, nothing else under it
  bool Closing(long port);
  // Closes what closing_ holds, and carries the queued reopens out (module
  // thread; Init and Exit). A session whose receive thread is the calling
  // thread stays queued.
  // Only what was queued when it started: a queue that keeps filling does
  // not hold the caller. Returns how many it closed.
  size_t CloseQueued();
  void ReopenQueued();
  // Whether the calling thread is inside a call of an application callback.
  bool InAppCall();
  // Whether the calling thread is the module thread.
  bool OnModuleThread() const { return module_thread_.load() == std::this_thread::get_id(); }
  // The module thread's sleep: until news, the MQTT socket (fd >= 0) is
  // ready, or ms pass (< 0: no limit).
  void WaitModuleNews(int fd, bool want_write, int64_t ms);
  // Milliseconds until the log-service token is due for renewal (0: now), -1 without a token.
  int64_t ZrkRenewalDueMs();
  template <class R, class F>
  R WithUnit(long port, R def, F f);
  // Closes a unit taken out of the map (it is deleted when its last user
  // lets go). On the unit's own receive thread it is queued for the module
  // thread instead: false then.
  bool CloseUnit(long port, const StreamUnitPtr& unit);
  // Leaves a closed session to the module thread.
  void QueueClose(long port, StreamUnitPtr unit);
  // An open starts: its port, or 0 while an Exit runs (the open fails). Exit
  // waits for the opens under way on other threads before it takes the
  // sessions, so that none of them outlives it; EndOpen ends the open.
  long BeginOpen();
  void EndOpen();
  // An open under way for as long as it lives (BeginOpen, then EndOpen if
  // it began).
  class OpenTurn {
   public:
    explicit OpenTurn(CStreamMdl* m) : m_(m), port_(m->BeginOpen()) {}
    ~OpenTurn() {
      if (port_ != 0) m_->EndOpen();
    }
    OpenTurn(const OpenTurn&) = delete;
    OpenTurn& operator=(const OpenTurn&) = delete;
    long port() const { return port_; }

   private:
    CStreamMdl* m_;
    const long port_;
  };
  bool Exiting();

  long _port = 0;
  PortStreamUnitMap _units;
  qx::CheckedMutex _mutexUnit;  // guards _port, _units, exiting_units_, deliveries_ and the opens (look-ups only)
  // Under _mutexUnit: the threads of the opens under way (one entry an open),
  // whether an Exit runs (opens fail, InitMqtt does nothing), and whether it
  // took the sessions (AddUnit refuses).
  std::vector<std::thread::id> opening_;
  bool exiting_ = false;
  bool units_taken_ = false;
  qx::CheckedCondition cv_opening_;
  qx::CheckedMutex _mutexCallback;        // guards _eventCB, _eventUser, sei_cb_, _seiUser and their calls
  std::atomic<Stream_StreamCallBack> _streamCB{nullptr};
  std::atomic<long long> _streamUser{0};
  PlayStreamHandleMap _playStreamHandleMap;
  qx::CheckedMutex mutex_stream_handle_map_;
  std::string app_key_, app_secret_, host_, iot_token_, refresh_token_, identity_id_;
  // Never stamped: old from the start, as credentials never set are.
  int64_t token_create_time_ = INT64_MIN / 2;
  qx::CheckedMutex mutex_auth_;  // guards the six texts and token_create_time_
  char qx_dump_dir_[512] = {0};
  std::atomic<bool> qx_dump_enable_{false};
  PreConnectQueue pre_connect_queue;
  qx::CheckedMutex mutex_pre_connect_queue_;
  std::string sdk_version_ = "2.1.3";
  WebsocketManage websocket_manage_;
  CMqttClient* mqtt_client_ = nullptr;
  qx::CheckedMutex mutex_mqtt_;  // guards mqtt_client_ and every use of it (never a connect or a close)
  // Serialises InitMqtt: a turn, not a lock, since its disconnect and
  // connect wait on the network. Only another InitMqtt waits for it, and the
  // channel's work waits for no thread; never held while the application is
  // called.
  qx::Turn mqtt_init_turn_;
  std::atomic<Environment_Type> env_type_{ENV_ONLINE};
  std::atomic<_Stream_RegionTypes> regin_type_{Stream_Region_Shanghai};
  std::atomic<Stream_DisplayCallBack> _displayCB{nullptr};
  std::atomic<long long> _displayUser{0};
  std::atomic<Stream_AudioCallBack> _audioCB{nullptr};
  std::atomic<long long> _audioUser{0};
  std::atomic<Stream_P2P_Signal_CallBack> _p2pSignalCB{nullptr};
  std::atomic<long long> _p2pSignalUser{0};
  Stream_EventCallBack _eventCB = nullptr;
  long long _eventUser = 0;
  Stream_SEI_CallBack sei_cb_ = nullptr;
  long long _seiUser = 0;
  std::atomic<Stream_LOG_CallBack> log_cb_{nullptr};
  std::atomic<long long> log_user_{0};
  CPreConnect pre_connect_;
  COSThread os_thread_;
  COSThread websocket_thread_;
  std::atomic<bool> thread_exit_{false};
  int64_t last_check_status_time_ = 0;  // guarded by _mutexUnit
  // Init and Exit take turns: one runs at a time. The turn is no lock (its
  // holder joins threads, which is never done with a lock held); it is taken
  // and waited for under mutex_turn_. A thread inside an application callback
  // never waits for an Init's or Exit's turn that may be joining it: Init
  // there fails at once, Exit returns when another Exit runs (exit_running_).
  qx::CheckedMutex mutex_turn_;  // guards turn_taken_ and exit_running_; nothing else under it
  qx::CheckedCondition cv_turn_;
  bool turn_taken_ = false;
  bool exit_running_ = false;
  // Takes the turn; without wait only when free. False when not taken.
  bool TakeTurn(bool wait);
  void GiveTurn();
  void SetExitRunning(bool running);
  // The module thread while it runs (its own Exit leaves it unjoined: the
  // next Init, Exit or the module's end joins it).
  std::atomic<std::thread::id> module_thread_{std::thread::id()};
  // From its creation until it ends: a close or exit asked from a callback
  // is left to it even before it has started running.
  std::atomic<bool> module_thread_up_{false};
  int mdl_wake_fd_ = -1;     // eventfd: readable when there is news for the module thread
  // The calls of the application's callbacks under way, one entry a call
  // (under _mutexCallback). Replacing the event or SEI callback waits for
  // their calls on other threads (a callback that replaces them does not wait
  // for itself); media calls (display, sound, stream) are only listed, so
  // that an Exit from inside any callback is known as such.
  struct AppCall {
    std::thread::id thread;
    bool media;
  };
  std::vector<AppCall> calls_out_;
  // Threads inside a callback that wait in WaitCallsOut: others do not wait
  // for their calls (two callbacks replacing the callback at once).
  std::vector<std::thread::id> waiting_calls_;
  qx::CheckedCondition cv_calls_out_;
  // Calls an application callback about port (0: no session) unless that
  // session is being closed from a callback; listed in calls_out_ meanwhile.
  template <class R, class Call>
  R CallApp(long port, R def, Call call, bool media = false);
  void WaitCallsOut(std::unique_lock<qx::CheckedMutex>& lock);
  // Peer-to-peer callbacks handing their news to the application (under
  // _mutexUnit): a close of their port from outside the callbacks waits for
  // them (one from inside is queued and does not).
  struct Delivery {
    long port;
    std::thread::id thread;
  };
  std::vector<Delivery> deliveries_;
  qx::CheckedCondition cv_deliveries_;
  // Runs f on the session of the port (a share of it taken under the unit
  // lock, f without it); events the playback engine raises meanwhile and
  // what f left for the application are handed over once f is done, with no
  // lock of the SDK held.
  template <class F>
  void InP2PCallback(long port, F f);
  // Until no other thread delivers news of the port (0: of any port).
  void WaitDeliveries(std::unique_lock<qx::CheckedMutex>& lock, long port);
  _ZRKTokenInfo zrk_info_{};
  qx::CheckedMutex mutex_zrk_;  // guards zrk_info_
  TelemetryUpload telemetry_upload_;
  qx::CheckedMutex mutex_telemetry_;  // guards telemetry_upload_
  ZRKLog zrk_log_;  // its own thread and locks
  // MQTT events waiting for the MQTT mutex to be released (module thread only; capped).
  std::deque<std::pair<long, std::string>> held_events_;
  qx::CheckedMutex mutex_held_;
};
