// The peer-to-peer path of a stream session: opening the connection and its
// signalling websocket, the transport's reactions (connected, disconnected,
// frames, answers), the commands to the camera, and the watchdog the
// session's receive thread runs once peer-to-peer carries the media.
//
// The transport's callbacks come on its threads; what they leave for the
// application (events, a frame for the stream callback) is queued as news
// the module hands over after dropping its locks. The watchdog sleeps on
// the path's own condition variable (WaitForNews).
//
// Locks: frame_mutex_ guards the frame state (formats, AAC decoder, the
// news); websocket_mutex_ the signalling websocket and the session id; the
// news lock is the sleep's. Their order and what is never done under them:
// the stream module's lock rules (QuellixPullStream/StreamMdl.h). Events the
// playback engine raises while a frame goes in under frame_mutex_ are held
// back by the module and delivered after it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "QuellixPlaysdk/Quex_Play.h"
#include "QuellixPullStream/Quex_Stream.h"
#include "QuellixPullStream/SessionShared.h"
#include "QuellixPullStream/websocket/IMsgListener.h"
#include "common/QuellixGetUrl/QuellixCloudDef.h"
#include "common/LockCheck.h"
#include "peerconn/PeerConnectionSdk.h"

class AACDecoder;
class CStreamUnit;
class WebsocketClient;
class WebsocketManage;
struct StreamUnitTestPeer;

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

class CP2PSession : public IMsgListener {
 public:
  explicit CP2PSession(CStreamUnit& unit);
  ~CP2PSession() override;
  CP2PSession(const CP2PSession&) = delete;
  CP2PSession& operator=(const CP2PSession&) = delete;

  // What a peer-to-peer callback leaves for the application: events (in
  // order) and at most one frame for the stream callback.
  struct News {
    std::vector<long> events;
    bool has_frame = false;
    _MediaFrame frame{};  // its buffer is valid until the callback returns
  };
  News TakeNews();

  // Opens the signalling websocket and the peer-to-peer connection of p2p.
  void StartP2P(const _P2PConfig* p2p, bool pre_connect);
  // Closes the connection and the websocket (a websocket that never
  // connected is reported).
  void CleanP2P();
  // Clears the per-connection flags (the reopen of the whole session).
  void InitParam();
  // Sends a command to the camera over the connection (when there is one);
  // seek_ms only with kPlaybackSeek.
  void SendP2PCommand(P2PCommand command, int seek_ms = 0);
  // The path's part of playing: the no-frame rule starts now, the camera is
  // asked for the stream.
  void Play(int stream_type);
  // Playing stopped.
  void OnStop() { p2p_recv_startstream_res_.store(false); }
  void OnRecvP2PStartSteamRes();
  long p2pGetConnType();
  // The connection id of the path, 0 when there is none.
  int P2PHandle() const { return _p2pHandle.load(); }
  bool OpenOk() const { return _p2p_open_ok.load(); }
  // Connected and with a connection id: commands go over peer-to-peer.
  bool Carries() const { return _p2p_open_ok.load() && _p2pHandle.load() > 0; }
  bool StartStreamAnswered() const { return p2p_recv_startstream_res_.load(); }
  int ConnectType();

  // The transport's reactions.
  void p2pOnConnect_Imp(int result, _peerConn_TrackInfo* track, int conn_id);
  void p2pOnDisconnect_Imp();
  void p2pOnAVRecv_Imp(char* session_id, int conn_id, int channel, _peerConn_EncodedFrame* frame);

  // Creates the session's signalling websocket on the manager, with the
  // path as listener, and starts it on the address: 0, or -1.
  int StartWebsocket(WebsocketManage* manage, const std::string& signal_url);
  // Queues a signalling text on the websocket; without one it is dropped.
  void HandleP2PSignalMsg(const std::string& text);
  // Texts the websocket received go to the peer-to-peer transport.
  void onMsg(DownStream_Type type, std::string text) override;

  // Receive thread: the relay could not be opened; waits for peer-to-peer
  // (its time from its start): true when it connected and the watchdog goes on.
  bool WaitP2PAfterRelayFailure();
  // Receive thread: watches a connected peer-to-peer path until the session exits.
  void P2PWatchdog();
  // The race with the relay: the connection is still to come (neither
  // connected nor broken) / its time from its start ran out.
  bool Connecting() const { return _p2pHandle.load() > 0 && !_p2p_open_ok.load(); }
  bool Disconnected() const { return _p2p_disconnect.load(); }
  bool RaceTimeOver() const;
  // The race gave up on the path: closed and marked disconnected in the table.
  void GiveUp();

  // News for the watchdog's sleep.
  void Wake() { news_.Wake(); }

 private:
  friend struct StreamUnitTestPeer;  // tests look at the flags InitParam clears
  // Steps of a peer-to-peer frame: false when a pre-connection that does not
  // play gets one (a key frame stops the camera again: *stop is set, and the
  // caller stops the session once the frame lock is released).
  bool P2PFrameWanted(bool key, bool* stop);
  // The frame's fields in f: false when nothing is to be handed on (before
  // the first key frame; decoded AAC is handed on by DeliverP2PAac itself).
  bool TakeP2PAudio(_peerConn_EncodedFrame* frame, FRAME_INFO* f);
  void DeliverP2PAac(_peerConn_EncodedFrame* frame, FRAME_INFO* f);
  bool TakeP2PVideo(_peerConn_EncodedFrame* frame, bool key, FRAME_INFO* f);
  // To the engine (with flow control) or queued for the stream callback, and
  // the frame times; true when the start record is due (sent by the caller
  // once the frame lock is released).
  bool HandOnP2PFrame(FRAME_INFO& f);
  // Leaves f for the stream callback, which the module calls after its lock.
  void QueueP2PFrame(const FRAME_INFO& f);
  // Receive thread: a source that flow control paused is resumed once the
  // engine's queue has drained to kFlowResumeFrames.
  void ResumeAfterFlowControl(int64_t now);
  Reopen ReOpenP2P();
  void SendWebsocketErrorTracking(const std::string& session);
  // The watchdog's sleep after a healthy look: until the no-frame deadline,
  // the next quality sample, or news.
  int64_t P2PWatchdogWaitMs(int64_t now, bool idle_pre_connect);
  // The watchdog's sleep: up to ms (negative: until woken); with take_news
  // also until news. False when the session must exit.
  bool WaitForNews(int64_t ms, bool take_news = false, bool until_connected = false);

  CStreamUnit& unit_;
  CSessionNews news_;
  WebsocketClient* websocket_client_ = nullptr;
  std::string p2p_session_;     // the session id of the connection
  qx::CheckedMutex websocket_mutex_;  // guards websocket_client_ and p2p_session_
  std::atomic<int> _p2pHandle{0};
  std::atomic<bool> _p2p_open_ok{false};
  std::atomic<bool> _p2p_disconnect{false};
  std::atomic<bool> p2p_recv_startstream_res_{false};
  std::atomic<int64_t> p2p_last_recv_frame_time_{0};
  std::atomic<int64_t> _p2p_open_time{0};       // get_mono_time: the peer-to-peer time-outs
  std::atomic<int64_t> p2p_open_wall_time_{0};  // get_time: dates of the telemetry records
  // The frame state: the transport's callbacks, under frame_mutex_.
  qx::CheckedMutex frame_mutex_;
  int _bitsPerSample = 16;
  int _sampleRate = 8000;
  int _audio_channel = 1;
  int _audio_format = EncTypeG711A;
  int _video_format = 0;
  bool p2p_first_frame_logged_ = false;
  News p2p_news_;
  std::unique_ptr<AACDecoder> aac_decoder_;
  std::vector<unsigned char> aac_dec_buffer_;
};
