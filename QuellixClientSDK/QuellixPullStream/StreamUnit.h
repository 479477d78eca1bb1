// One stream session (a port) of the stream module: the coordinator of its
// paths.
//
// A session carries its media over the relay (CRelaySession), over a
// peer-to-peer connection to the camera (CP2PSession), or over both at once
// (they race; the first peer-to-peer key frame ends the relay), or, for cloud
// recordings, over HLS. The coordinator owns what the paths share: the
// application's side (play handle, playing or stopped, pause and speed), the
// receive thread, the race and the switch (which path feeds the decoder, the
// switch and first-frame events), the reopen budget and the close. The
// receive thread runs the relay loop, then, once peer-to-peer carries the
// media, its watchdog; each path sleeps on its own condition variable and
// Wake gives news to both.
//
// Locks: the stream module's lock rules (QuellixPullStream/StreamMdl.h)
// cover the session's and its paths' locks too.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "QuellixPlaysdk/Quex_Play.h"
#include "QuellixPullStream/P2PSession.h"
#include "QuellixPullStream/RelayMedia.h"
#include "QuellixPullStream/RelaySession.h"
#include "QuellixPullStream/SessionShared.h"
#include "QuellixPullStream/StreamTunables.h"
#include "QuellixPullStream/telemetry/StreamTelemetry.h"
#include "common/COSThread.h"
#include "common/LockCheck.h"

#include "QuellixPullStream/Quex_Stream.h"
#include "common/QuellixGetUrl/QuellixCloudDef.h"
#include "peerconn/PeerConnectionSdk.h"

class CHlsPlayback;
class CStreamMdl;
class WebsocketManage;

// Answer codes of the cloud's live-address query the session acts on.
constexpr int kAddressAnswerOk = 200;
constexpr int kAddressAnswerOffline = 9201;

class CStreamUnit {
 public:
  // iot_id: the device of the session (empty for sessions opened by address).
  CStreamUnit(const std::string& iot_id, long port, CStreamMdl* mdl = nullptr);
  ~CStreamUnit();
  CStreamUnit(const CStreamUnit&) = delete;
  CStreamUnit& operator=(const CStreamUnit&) = delete;

  const std::string& GetIotId() const { return iot_id_; }
  long GetPort() const { return _port; }

  // Whether the device is online as far as the session knows; the MQTT
  // channel's status messages set it, the reopen logic reads it.
  bool IsOnline() const { return online_.load(); }
  void SetOnline(bool online) { online_.store(online); }

  // Opening: negative when the session cannot be opened (no transport in this build).
  int p2pOpen(_P2PConfig* p2p, _RtmpConfig* rtmp, int reopen_count, bool pre_created, Stream_StreamMode mode,
              void* hwnd);
  // A cloud recording: its play handle and reader are made, the reader not
  // started (StartHLS, once the session is in the module's map).
  int OpenHLS(const char* url, int begin_time, void* hwnd);
  void StartHLS();
  // Opens the session's play handle (when it has none) and enters it in the
  // module's play-handle map: the handle, or 0. Takes the play lock.
  long OpenPlayHandle(Stream_StreamMode mode, void* hwnd);
  // Closes the play handle (when open) and takes it out of the module's map.
  void ClosePlayHandle();

  bool TryP2PConnect(_P2PConfig* p2p);
  // Relay part of the opening: keeps the address and keys, starts the receive thread.
  int OpenRtmp(_RtmpConfig* rtmp);
  bool PlayRtmp(int stream_type, void* hwnd);
  bool PlayP2P(int stream_type, void* hwnd);
  bool Stop();
  // Closes the session; close_play: for good (its play handle goes too, and
  // a reopen after it does nothing). Takes its turn with the reopens.
  int Close(bool close_play);
  // Closes and opens the session again; reopens and closes of the session
  // take turns. -1 when it was closed for good (or on its receive thread).
  int p2pReOpen(_P2PConfig* p2p, _RtmpConfig* rtmp);
  // Test seam: told on the calling thread when a reopen or a close of a
  // session begins and ends the work its turn covers (with the turn held), so
  // that a test sees by itself whether they took turns. One for the process;
  // set it while no session exists, or before the reopens it should see.
  enum class TurnWork { kReopen, kClose };
  using TurnObserver = void (*)(long port, TurnWork work, bool begins);
  static void SetTurnObserver(TurnObserver observer) { turn_observer_.store(observer); }
  // Clears the per-connection flags and times of a closed session, so that
  // it can be opened again (the reopen does this between its close and open).
  // The exit flag is the receive thread's: only the start of the next one
  // clears it (StartThread), never while a receive thread may still read it.
  void InitParam();
  // Turns relay decryption on with the stream's 16-byte IV and key (media
  // and talk-back); null arguments change nothing.
  void setIVandKey(const char* iv, const char* key);
  // Decrypts one buffer in place as a relay tag is (the session's IV, whole
  // blocks, the padding count in the last byte): the length less the
  // padding, -1 when it cannot (no key, not whole blocks, bad padding).
  int decryptCbc(unsigned char* data, int length);
  void SetExit() {
    _bThreadExit.store(true);
    Wake();
  }
  // Whether the calling thread is the session's receive thread.
  bool OnOwnThread() const;
  // Whether it is any thread the session's close joins: the receive thread,
  // the HLS reader's, or the render or audio thread of its play handle (the
  // module closes and reopens such a session on its module thread).
  bool OnAnyOwnThread() const;
  // The receive thread has ended (or never ran): a Close no longer waits.
  bool ThreadDone() const { return !thread_started_.load() || thread_done_.load(); }
  // The rest of such a Close, on another thread: waits for the receive
  // thread (the destructor frees what it left).
  void JoinReceiveThread();

  bool seek(int ms);
  bool pause(bool paused);
  bool SetSpeed(PLAYBACK_SPEED speed);
  double getDuration();
  long getCurDuration();
  bool getPlayInfo(_STREAM_PLAY_INFO* info);
  bool StartConvMp4(const char* file);
  long GetCurMp4Duration();
  bool StopConvMp4();
  bool SetColor(int brightness, int contrast, int saturation, int hue);
  bool GetColor(int* brightness, int* contrast, int* saturation, int* hue);
  int GetDecType();
  unsigned char* LockAndGetBuffer(int* width, int* height);
  void ReleaseBuffer();
  bool PlaySound();
  bool PlayOne();
  bool SetTalkInfo(int bits, int rate, int channels, int format);
  bool SendTalkData(char* data, int length, unsigned timestamp);

  // Telemetry of the session (records go to the module's router).
  CUnitTelemetry& Telemetry() { return *telemetry_; }
  void SendRealTimeTracking(const std::string& params_json) { telemetry_->SendRealTimeTracking(params_json); }
  void SendStartStreamingTrackInfo();  // receive thread
  void CheckTransQuality(const telemetry::Moment& at);
  void SendTransQuality();
  void SendWebsocketErrorTracking() { telemetry_->SendWebsocketErrorTracking(iot_id_); }
  long p2pGetConnType();
  bool IsPlay() const { return precreate_startstream_time_.load() > 0; }
  bool IsPreCreated() const { return pre_create_.load(); }
  void SetPreCreated(bool pre_created) { pre_create_.store(pre_created); }
  // When playing was last stopped (get_mono_time), the creation time until then.
  int64_t StopTime() const { return stop_time_.load(); }
  int GetStreamtype() const { return stream_type_.load(); }
  long GetPlayHandle() const { return _playHandle.load(); }

  // What a peer-to-peer callback leaves for the application. The module
  // takes it once the callback's work is done, without any lock held, and
  // hands it over (StreamMdl.h, lock rules).
  using P2PNews = CP2PSession::News;
  P2PNews TakeP2PNews() { return p2p_.TakeNews(); }
  bool Exiting() const { return _bThreadExit.load(); }

  // Peer-to-peer events routed by the module: it looks the session up under
  // its unit lock and calls these without it.
  void p2pOnConnect_Imp(int result, _peerConn_TrackInfo* track, int conn_id) {
    p2p_.p2pOnConnect_Imp(result, track, conn_id);
  }
  void p2pOnDisconnect_Imp() { p2p_.p2pOnDisconnect_Imp(); }
  void p2pOnAVRecv_Imp(char* session_id, int conn_id, int channel, _peerConn_EncodedFrame* frame) {
    p2p_.p2pOnAVRecv_Imp(session_id, conn_id, channel, frame);
  }
  void OnRecvP2PStartSteamRes() { p2p_.OnRecvP2PStartSteamRes(); }
  // The connection id of the peer-to-peer path, 0 when there is none.
  int P2PHandle() const { return p2p_.P2PHandle(); }
  bool StartStreamAnswered() const { return p2p_.StartStreamAnswered(); }

  // The session's signalling websocket (see CP2PSession).
  int StartWebsocket(WebsocketManage* manage, const std::string& signal_url) {
    return p2p_.StartWebsocket(manage, signal_url);
  }
  void HandleP2PSignalMsg(const std::string& text) { p2p_.HandleP2PSignalMsg(text); }

 private:
  // The paths read and set the shared state below (port, mode, exit,
  // playing, flow control, reopen budget) and call the coordinator's steps.
  friend class CRelaySession;
  friend class CP2PSession;
  friend struct StreamUnitTestPeer;  // tests look at the flags InitParam clears
  static unsigned long RoutineThread(void* arg);
  void RecvThread();
  void StartThread();
  // The race of a connecting peer-to-peer path with the relay, one round of
  // the relay loop: the relay goes on, ends (peer-to-peer was given up on
  // with the relay broken), or starts its round over.
  enum class P2PRace { kGoOn, kEndRelay, kNextRound };
  P2PRace P2PRaceStep(bool relay_failed);
  // The relay of a live session broke: whether peer-to-peer takes over.
  P2PRace P2PAfterRelayFailure();
  // Peer-to-peer carries the media from its first key frame on: the relay
  // ends and the switch and first-frame events go to the news.
  void SwitchToP2P(std::vector<long>* events);
  // Which path feeds the decoder: peer-to-peer once it had a key frame.
  bool P2PCarries() const { return _p2p_recv_I_frame.load(); }
  // A reopen's live-address query for the device (stream type as given),
  // turned into the reopen's outcome: an offline answer (kAddressAnswerOffline)
  // marks the session offline, puts off the next attempt by offline_wait_ms
  // and gives kLater; any other refusal gives kGiveUp; an address gives what
  // open makes of it. Failures are logged under the transport's name ("rtmp",
  // "p2p"); the answer (it holds keys) is wiped before returning.
  Reopen ReopenFromAddress(const char* transport, int stream_type, int64_t offline_wait_ms,
                           const std::function<Reopen(_URLInfo&)>& open);
  // A reopen worked: the budget and the error report start over.
  void ReopenDone();
  // A reopen is due now (the device is online and the gap has passed).
  bool ReopenDue() const;
  void NotifyStreamError();
  // The event a broken stream gives now (reopen or error), 0 for none.
  long StreamErrorEvent();
  void StreamPause(bool paused);
  // Delivers one relay frame to the stream callback or the engine: the
  // engine's answer (frames of the relay are dropped once peer-to-peer carries).
  bool Deliver(FRAME_INFO* frame);
  // News for both paths' sleeps: a close, peer-to-peer connecting or
  // breaking, playing started or stopped, flow control pausing the camera.
  void Wake();
  bool Playing() const { return precreate_startstream_time_.load() > 0; }
  // Playing starts now: its time on the monotonic clock, never 0 (stopped).
  void MarkPlaying();
  void OpenDump();
  void WriteDump(const unsigned char* data, size_t size);
  bool PlayRtmpLocked(int stream_type, void* hwnd);  // play_mutex_ held
  long OpenPlayHandleLocked(Stream_StreamMode mode, void* hwnd);  // play_mutex_ held
  // The open's part a reopen repeats: the play handle (unless pre-connected),
  // the paths and the receive thread, with the session's mode and window.
  int OpenPaths(_P2PConfig* p2p, _RtmpConfig* rtmp);
  void StopLocked();  // play_mutex_ held; the play handle is closed after it
  // What the telemetry records say about the session now; the relay media's
  // formats only with_media, on the receive thread (their only reader).
  telemetry::SessionInfo TelemetryInfo(bool with_media = false);
  // PlayRtmp of a reopen: only while the application still plays.
  void ReplayAfterReopen();
  // Close with the session's turn held (or on its own receive thread).
  int CloseInTurn(bool close_play);
  // Tells the test seam's observer (if any) that work with the turn held begins or ends.
  void NoteTurn(TurnWork work, bool begins) const {
    if (TurnObserver observer = turn_observer_.load()) observer(_port, work, begins);
  }
  static std::atomic<TurnObserver> turn_observer_;

  // The session's identity, fixed before anything can reach the session: the
  // transport's threads read it from its first callback on.
  const std::string iot_id_;
  const long _port;
  CStreamMdl* _streamMdl;
  // Set by the opening; the application's calls and the receive thread read it.
  std::atomic<Stream_StreamMode> _mode{SM_STREAME_REALTIME};
  void* _hWnd = nullptr;  // under play_mutex_
  // Opened (looked at and set) under play_mutex_; the close takes it alone.
  std::atomic<long> _playHandle{0};
  std::atomic<bool> _bThreadExit{false};
  std::atomic<bool> online_{true};
  std::atomic<bool> _render_pause{false};
  std::atomic<bool> _playback_pause{false};  // flow control paused the source
  std::atomic<int> pause_speed_{-1};
  std::atomic<int> last_seek_time_{0};
  std::atomic<int> vod_play_speed_{PlaybackSpeed_NORMAL};
  std::atomic<int> stream_type_{0};
  std::atomic<int64_t> precreate_startstream_time_{0};  // get_mono_time when playing started, 0: stopped
  std::atomic<int64_t> stop_time_;
  std::atomic<bool> pre_create_{false};
  std::unique_ptr<CHlsPlayback> hls_;  // cloud-recording sessions only
  // Orders play starts and stops and the opens of the play handle
  // (application, opening and reopen); guards _hWnd.
  qx::CheckedMutex play_mutex_;
  // The picture's own lock: held from LockAndGetBuffer to ReleaseBuffer (the
  // application uploads it meanwhile); the play handle is not closed under it.
  qx::CheckedMutex picture_mutex_;
  long held_picture_handle_ = 0;  // under picture_mutex_

  // The receive thread.
  COSThread _osThread;
  std::atomic<bool> thread_started_{false};
  std::atomic<bool> thread_done_{false};  // the receive thread left RecvThread
  // Guards _osThread, joining_ and closed_: its start, its join (one at a
  // time, without the lock while it waits) and the final close, which a
  // reopen at the same time must not undo. Taken alone.
  mutable qx::CheckedMutex thread_mutex_;
  qx::CheckedCondition thread_cv_;
  bool joining_ = false;
  bool closed_ = false;
  // Reopens and closes of the session take turns: a second reopen would
  // otherwise start a receive thread between the first one's join and its
  // free of the connection, or clear the exit flag of the thread it joins.
  // A turn, not a lock, since its holder joins the receive thread. Nothing
  // the holder waits for waits for the turn: the receive thread never takes
  // it (its reopens are the relay's own), and a reopen or close asked from
  // inside an application callback is left to the module thread.
  qx::Turn op_turn_;

  // The race and the switch.
  std::atomic<bool> _p2p_recv_I_frame{false};
  // The paths a live session was opened on (for the connection-step records).
  enum OpenPath : unsigned { kPathP2P = 1u, kPathRelay = 2u };
  std::atomic<unsigned> open_paths_{0};

  // The reopen budget of both paths.
  std::atomic<int64_t> next_reopen_time_{0};  // get_mono_time
  std::atomic<int> cur_try_reopen_count_{0};
  std::atomic<int> reopen_count_{0};
  std::atomic<bool> has_notify_stream_error_{false};

  qx::CheckedMutex dump_mutex_;  // guards video_dump_file_ (both paths write)
  FILE* video_dump_file_ = nullptr;
  std::shared_ptr<CUnitTelemetry> telemetry_;  // shared with the HLS thread's hook
  // The paths; the relay goes last, as it did when it was closed last.
  CP2PSession p2p_;
  CRelaySession relay_;
};
