// One stream session (a port) of the stream module.
//
// A session carries its media over the relay, over a peer-to-peer connection
// to the camera, or over both at once (they race; the first peer-to-peer key
// frame ends the relay), or, for cloud recordings, over HLS. The receive
// thread connects the relay, reads it, hands the frames to the playback
// engine (or the stream callback) and reopens it when it breaks; once
// peer-to-peer carries the media it watches that connection instead. The
// peer-to-peer reactions live in StreamUnitP2P.cpp; talk-back sends the client's
// audio over the relay connection.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "LibRtmp/rtmp.h"
#include "QuellixPlaysdk/Quex_Play.h"
#include "QuellixPullStream/RelayMedia.h"
#include "QuellixPullStream/StreamTunables.h"
#include "QuellixPullStream/TalkSender.h"
#include "QuellixPullStream/telemetry/StreamTelemetry.h"
#include "common/COSThread.h"

#include "QuellixPullStream/Quex_Stream.h"
#include "QuellixPullStream/websocket/IMsgListener.h"
#include "common/QuellixGetUrl/QuellixCloudDef.h"
#include "peerconn/PeerConnectionSdk.h"

class AACDecoder;
class CHlsPlayback;
class CStreamMdl;
class WebsocketClient;
class WebsocketManage;

// Commands the client sends the camera over the peer-to-peer connection
// (their texts are the wire's).
enum class P2PCommand {
  kStartMainStream,  // "startStreaming_mainstream"
  kStartSubStream,   // "startStreaming_substream"
  kStopStreaming,    // "stopStreaming"
  kPlaybackPause,    // "playback:pause"
  kPlaybackResume,   // "playback:resume"
  kPlaybackSeek,     // "playback:seek:<ms>"
  kForceIFrame,      // "realplay:forceIFrame"
};

// Answer codes of the cloud's live-address query the session acts on.
constexpr int kAddressAnswerOk = 200;
constexpr int kAddressAnswerOffline = 9201;

class CStreamUnit : public IMsgListener {
 public:
  // iot_id: the device of the session (empty for sessions opened by address).
  CStreamUnit(const std::string& iot_id, long port, CStreamMdl* mdl = nullptr);
  ~CStreamUnit() override;
  CStreamUnit(const CStreamUnit&) = delete;
  CStreamUnit& operator=(const CStreamUnit&) = delete;

  const std::string& GetIotId() const { return iot_id_; }
  long GetPort() const { return _port; }

  // Whether the device is online as far as the session knows; the MQTT
  // channel's status messages set it, the reopen logic reads it.
  bool IsOnline() const { return online_.load(); }
  void SetOnline(bool online) { online_.store(online); }

  // Opening: negative when the session cannot be opened (no transport in this build).
  int p2pOpen(const char* iot_id, long port, _P2PConfig* p2p, _RtmpConfig* rtmp, int reopen_count, bool pre_created,
              Stream_StreamMode mode, void* hwnd);
  int OpenHLS(const char* url, int begin_time, void* hwnd);
  // Opens the session's play handle (when it has none) and enters it in the
  // module's play-handle map: the handle, or 0.
  long OpenPlayHandle(Stream_StreamMode mode, void* hwnd);
  // Closes the play handle (when open) and takes it out of the module's map.
  void ClosePlayHandle();

  bool TryP2PConnect(_P2PConfig* p2p);
  // Relay part of the opening: keeps the address and keys, starts the receive thread.
  int OpenRtmp(const char* iot_id, long port, _RtmpConfig* rtmp, Stream_StreamMode mode, void* hwnd);
  bool PlayRtmp(int stream_type, void* hwnd);
  bool PlayP2P(int stream_type, void* hwnd);
  bool Stop();
  int Close(bool close_play);
  int p2pReOpen(_P2PConfig* p2p, _RtmpConfig* rtmp);
  // Clears the per-connection flags and times of a closed session, so that
  // it can be opened again (the reopen does this between its close and open).
  void InitParam();
  // Turns relay decryption on with the stream's 16-byte IV and key (media
  // and talk-back); null arguments change nothing.
  void setIVandKey(const char* iv, const char* key);
  void SetExit() {
    _bThreadExit.store(true);
    Wake();
  }
  // Close on the session's own receive thread (from one of its callbacks)
  // does everything but wait for that thread: the caller hands the unit to
  // the module, which closes it again and deletes it once the thread ended.
  bool OnOwnThread() const;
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
  void CheckTransQuality(int64_t now);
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

  // What a peer-to-peer callback leaves for the application: events (in
  // order) and at most one frame for the stream callback. The module takes
  // it under its unit lock and hands it over after dropping the lock, so the
  // application is never called with the lock held.
  struct P2PNews {
    std::vector<long> events;
    bool has_frame = false;
    _MediaFrame frame{};  // its buffer is valid until the callback returns
  };
  P2PNews TakeP2PNews() {
    P2PNews news = std::move(p2p_news_);
    p2p_news_ = P2PNews();
    return news;
  }
  bool Exiting() const { return _bThreadExit.load(); }

  // Peer-to-peer events routed by the module (under its unit lock).
  void p2pOnConnect_Imp(int result, _peerConn_TrackInfo* track, int conn_id);
  void p2pOnDisconnect_Imp();
  void p2pOnAVRecv_Imp(char* session_id, int conn_id, int channel, _peerConn_EncodedFrame* frame);
  void OnRecvP2PStartSteamRes();
  // The connection id of the peer-to-peer path, 0 when there is none.
  int P2PHandle() const { return _p2pHandle.load(); }
  bool StartStreamAnswered() const { return p2p_recv_startstream_res_.load(); }

  // Creates the session's signalling websocket on the manager, with the
  // session as listener, and starts it on the address: 0, or -1.
  int StartWebsocket(WebsocketManage* manage, const std::string& signal_url);
  // Queues a signalling text on the session's websocket; without one it is dropped.
  void HandleP2PSignalMsg(const std::string& text);
  // Texts the websocket received go to the peer-to-peer transport.
  void onMsg(DownStream_Type type, std::string text) override;

 private:
  friend struct StreamUnitTestPeer;  // tests look at the flags InitParam clears
  void CleanP2P();
  // Peer-to-peer side (StreamUnitP2P.cpp).
  // Steps of a peer-to-peer frame: false when a pre-connection that does not
  // play gets one (a key frame stops the camera again).
  bool P2PFrameWanted(bool key);
  // The frame's fields in f: false when nothing is to be handed on (before
  // the first key frame; decoded AAC is handed on by DeliverP2PAac itself).
  bool TakeP2PAudio(_peerConn_EncodedFrame* frame, FRAME_INFO* f);
  void DeliverP2PAac(_peerConn_EncodedFrame* frame, FRAME_INFO* f);
  bool TakeP2PVideo(_peerConn_EncodedFrame* frame, bool key, FRAME_INFO* f);
  // To the engine (with flow control) or queued for the stream callback; the
  // start record and the frame times.
  void HandOnP2PFrame(FRAME_INFO& f);
  // Leaves f for the stream callback, which the module calls after its lock.
  void QueueP2PFrame(const FRAME_INFO& f);
  // Opens the signalling websocket and the peer-to-peer connection of p2p.
  void StartP2P(const _P2PConfig* p2p, bool pre_connect);
  // Sends a command to the camera over the connection (when there is one);
  // seek_ms only with kPlaybackSeek.
  void SendP2PCommand(P2PCommand command, int seek_ms = 0);
  // Receive thread: the relay could not be opened; waits for peer-to-peer
  // (its time from its start): true when it connected and the watchdog goes on.
  bool WaitP2PAfterRelayFailure();
  // Receive thread: watches a connected peer-to-peer path until the session exits.
  void P2PWatchdog();
  // Receive thread: a source that flow control paused is resumed once the
  // engine's queue has drained to kFlowResumeFrames.
  void ResumeAfterFlowControl(int64_t now);
  // A reopen's outcome: opened, to be tried again later (device offline),
  // or given up (no device, the cloud refused).
  enum class Reopen { kOk, kLater, kGiveUp };
  Reopen ReOpenP2P();
  // One round of the relay loop's race with a connecting peer-to-peer path.
  enum class P2PRace { kGoOn, kEndRelay, kNextRound };
  P2PRace P2PRaceStep(bool relay_failed);
  // The relay of a live session broke: whether peer-to-peer takes over.
  P2PRace P2PAfterRelayFailure();
  void SendWebsocketErrorTracking(const std::string& session);
  static unsigned long RoutineThread(void* arg);
  void RecvThread();
  // Connect and tear down the relay connection.
  int rtmp_open();
  void rtmp_close();
  // Runs until the session exits or the relay gives up.
  void ProcessRtmpStream();
  // Steps of the relay loop: whether a round goes on, ends the relay, or
  // starts over.
  enum class RelayStep { kGoOn, kEnd, kNextRound };
  // Before a round: the session exits, peer-to-peer took over or the race asks.
  RelayStep RelayRoundCheck(bool failed);
  // Reads and handles one message: false when the relay broke.
  bool ReadRelayOnce();
  // Playback: sends a seek asked for, tells the end once the queue played out.
  void PlaybackHousekeeping(RTMP* r);
  // A read brought nothing: whether the relay still counts as alive (flow
  // control resumed, silence rules, pre-connection pings).
  bool RelayQuietIsHealthy(RTMP* r, int64_t now);
  void DispatchRelayPacket(RTMP* r, RTMPPacket* packet, int64_t now);
  // The relay broke: peer-to-peer takes over, the race goes on, a reopen
  // (kGoOn when it worked), or the end.
  RelayStep AfterRelayBroke();
  void ProcessVideoFrame(unsigned char* body, int length, uint32_t ts);
  void ProcessAudioFrame(unsigned char* body, int length, uint32_t ts);
  int ProcessInvokePacket(RTMPPacket* packet);
  void SendPing();
  Reopen ReOpenRtmp();
  // A reopen's live-address query for the device (stream type as given):
  // the answer's code, info filled. An offline answer (kAddressAnswerOffline) marks the
  // session offline and puts off the next attempt by offline_wait_ms; it and
  // other failures are logged under the transport's name ("rtmp", "p2p").
  int QueryLiveAddress(const char* transport, int stream_type, int64_t offline_wait_ms, _URLInfo* info);
  void NotifyStreamError();
  // The event a broken stream gives now (reopen or error), 0 for none.
  long StreamErrorEvent();
  void StreamPause(bool paused);
  // Delivers one frame to the stream callback or the engine: the engine's answer.
  bool Deliver(FRAME_INFO* frame);
  void StartThread();
  // What ends the receive thread's sleep early besides the session's exit.
  enum class WakeOn { kExitOnly, kP2PConnected, kAnyNews };
  // The receive thread's sleep: up to ms (negative: until woken), until the
  // session must exit or what wake_on names happened: false when it must exit.
  // kAnyNews also ends on news given before the sleep began (Wake), so none is missed.
  bool WaitForNews(int64_t ms, WakeOn wake_on = WakeOn::kExitOnly);
  // News for the receive thread's sleep: a close, peer-to-peer connecting or
  // breaking, playing started or stopped, flow control pausing the camera.
  void Wake();
  // The peer-to-peer watchdog's sleep after a healthy look: until the
  // no-frame deadline, the next quality sample, or news.
  int64_t P2PWatchdogWaitMs(int64_t now, bool idle_pre_connect);
  bool Playing() const { return precreate_startstream_time_.load() > 0; }
  void OpenDump();
  bool PlayRtmpLocked(int stream_type, void* hwnd);  // play_mutex_ held
  // What the telemetry records say about the session now; the relay media's
  // formats only with_media, on the receive thread (their only reader).
  telemetry::SessionInfo TelemetryInfo(bool with_media = false);
  // PlayRtmp of a reopen: only while the application still plays.
  void ReplayAfterReopen();

  std::string iot_id_;
  long _port;
  CStreamMdl* _streamMdl;
  Stream_StreamMode _mode = SM_STREAME_REALTIME;
  std::atomic<long> _playHandle{0};
  std::atomic<bool> _bThreadExit{false};
  std::atomic<bool> online_{true};
  std::atomic<bool> _render_pause{false};
  std::atomic<int> pause_speed_{-1};
  std::atomic<int> last_seek_time_{0};
  std::atomic<int> stream_type_{0};
  std::atomic<int64_t> precreate_startstream_time_{0};
  std::atomic<int64_t> stop_time_;
  std::atomic<bool> pre_create_{false};
  std::atomic<bool> p2p_recv_startstream_res_{false};
  std::atomic<bool> _p2p_disconnect{false};
  WebsocketClient* websocket_client_ = nullptr;
  std::unique_ptr<CHlsPlayback> hls_;  // cloud-recording sessions only
  std::mutex websocket_mutex_;  // guards websocket_client_

  // The receive thread.
  COSThread _osThread;
  std::atomic<bool> thread_started_{false};
  std::mutex news_mutex_;  // with news_cv_: the receive thread's sleep
  std::condition_variable news_cv_;
  bool news_ = false;  // under news_mutex_: Wake came since the last kAnyNews sleep
  std::atomic<bool> thread_done_{false};  // the receive thread left RecvThread
  bool closed_on_own_thread_ = false;  // set and read on the receive thread only
  // Relay connection; its address buffer lives as long as it does.
  RTMP* _rtmp = nullptr;
  std::vector<char> rtmp_url_buf_;
  std::mutex _rtmp_mutex;  // guards _rtmp and rtmp_url_buf_
  std::string _url;
  void* _hWnd = nullptr;
  int force_standard_mode_ = 0;
  std::unique_ptr<CRelayMedia> media_;  // receive thread only after the opening
  std::mutex play_mutex_;  // orders play starts and stops (application and reopen)
  std::atomic<bool> _playback_pause{false};
  std::atomic<int> vod_seek_time_{-1};
  std::atomic<bool> vod_complete_{false};
  std::atomic<int> vod_play_speed_{PlaybackSpeed_NORMAL};
  std::atomic<int64_t> _lastRecvTime{0};
  std::atomic<int64_t> lastRecvVideoTime_{0};
  int64_t last_ping_request_time_ = 0;  // receive thread
  int64_t relay_retry_ms_ = stream_tun::kRelayRetryMs;  // receive thread
  std::mutex ping_mutex_;
  std::deque<int> ping_delays_;  // at most four, under ping_mutex_
  std::atomic<bool> rtmp_recv_i_frame_{false};
  std::atomic<bool> rtmp_recv_first_i_frame_{false};
  std::atomic<bool> rtmp_recv_first_video_frame_{false};
  std::atomic<bool> rtmp_seek_notifiy_{false};
  std::atomic<bool> seekto_orgin_offset_{false};
  int64_t rtmp_last_media_frame_time_ = 0;
  int rtmp_seek_check_count_ = 0;
  std::atomic<int64_t> next_reopen_time_{0};
  std::atomic<int> cur_try_reopen_count_{0};
  int reopen_count_ = 0;
  std::atomic<bool> has_notify_stream_error_{false};  // receive thread and the peer-to-peer side
  std::atomic<bool> open_ok_{false};
  // The paths a live session was opened on (for the connection-step records).
  enum OpenPath : unsigned { kPathP2P = 1u, kPathRelay = 2u };
  unsigned open_paths_ = 0;
  std::atomic<bool> _talk_ready{false};
  int _frame_num = 0;
  // Peer-to-peer path.
  std::atomic<int> _p2pHandle{0};
  std::atomic<int64_t> p2p_last_recv_frame_time_{0};
  std::string p2p_session_;  // under websocket_mutex_: the session id of the connection
  // The peer-to-peer side's frame state: its callbacks run one at a time
  // (under the module's unit lock).
  int _bitsPerSample = 16;
  int _sampleRate = 8000;
  int _audio_channel = 1;
  int _audio_format = EncTypeG711A;
  int _video_format = 0;
  bool p2p_first_frame_logged_ = false;
  P2PNews p2p_news_;
  std::atomic<bool> _p2p_open_ok{false};
  std::atomic<bool> _p2p_recv_I_frame{false};
  std::atomic<int64_t> _p2p_open_time{0};  // get_mono_time: the peer-to-peer time-outs
  std::atomic<int64_t> p2p_open_wall_time_{0};  // get_time: dates of the telemetry records
  // AAC of the relay.
  std::unique_ptr<AACDecoder> aac_decoder_;
  std::mutex aac_mutex_;
  std::vector<unsigned char> aac_dec_buffer_;
  FILE* video_dump_file_ = nullptr;  // receive thread after the opening
  CTalkSender talk_;  // under _rtmp_mutex
  std::shared_ptr<CUnitTelemetry> telemetry_;  // shared with the HLS thread's hook
};
