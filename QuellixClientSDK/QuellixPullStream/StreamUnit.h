// One stream session (a port) of the stream module.
//
// What this build carries of a session: its device, port, online flag,
// signalling websocket, play handle, the playback controls that act on the
// play handle, and cloud recordings over HLS. The other transports (relay,
// peer-to-peer, talk-back) are not part of this build: opening one fails, and
// the operations that need one report failure.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "QuellixPullStream/Quex_Stream.h"
#include "QuellixPullStream/websocket/IMsgListener.h"
#include "peerconn/PeerConnectionSdk.h"

class CHlsPlayback;
class CStreamMdl;
class WebsocketClient;
class WebsocketManage;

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

  bool TryP2PConnect(_P2PConfig* p2p);
  bool PlayRtmp(int stream_type, void* hwnd);
  bool PlayP2P(int stream_type, void* hwnd);
  bool Stop();
  int Close(bool close_play);
  int p2pReOpen(_P2PConfig* p2p, _RtmpConfig* rtmp);
  void SetExit() { _bThreadExit.store(true); }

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
  long p2pGetConnType();
  bool IsPlay() const { return precreate_startstream_time_.load() > 0; }
  bool IsPreCreated() const { return pre_create_.load(); }
  void SetPreCreated(bool pre_created) { pre_create_.store(pre_created); }
  // When playing was last stopped (get_time), the creation time until then.
  int64_t StopTime() const { return stop_time_.load(); }
  int GetStreamtype() const { return stream_type_.load(); }
  long GetPlayHandle() const { return _playHandle.load(); }

  // Peer-to-peer events routed by the module (under its unit lock).
  void p2pOnConnect_Imp(int result, _peerConn_TrackInfo* track, int conn_id);
  void p2pOnDisconnect_Imp();
  void p2pOnAVRecv_Imp(char* session_id, int conn_id, int channel, _peerConn_EncodedFrame* frame);
  void OnRecvP2PStartSteamRes();
  bool StartStreamAnswered() const { return p2p_recv_startstream_res_.load(); }

  // Creates the session's signalling websocket on the manager, with the
  // session as listener, and starts it on the address: 0, or -1.
  int StartWebsocket(WebsocketManage* manage, const std::string& signal_url);
  // Queues a signalling text on the session's websocket; without one it is dropped.
  void HandleP2PSignalMsg(const std::string& text);
  // Texts the websocket received go to the peer-to-peer transport.
  void onMsg(DownStream_Type type, std::string text) override;

 private:
  void CleanP2P();

  std::string iot_id_;
  long _port;
  CStreamMdl* _streamMdl;
  int _mode = SM_STREAME_REALTIME;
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
  std::atomic<int> vod_play_speed_{PlaybackSpeed_NORMAL};
  std::mutex websocket_mutex_;  // guards websocket_client_
};
