// The relay path of a stream session: the relay connection (connect,
// pre-connection, reads, pings, reopen), its media taken apart into the
// engine's frames, playback over the relay (seek, speed, flow control) and
// talk-back, which sends the client's audio on the same connection.
//
// The relay loop (ProcessRtmpStream) runs on the session's receive thread
// and sleeps on the path's own condition variable (WaitForNews). The
// coordinator (CStreamUnit) decides which path feeds the decoder; the relay
// asks it before each round and hands it every frame (Deliver).
//
// Locks: _rtmp_mutex guards the connection, its address buffer, the talk
// context and the ping delays; the news lock is the sleep's. Their order and
// what is never done under them: the stream module's lock rules
// (QuellixPullStream/StreamMdl.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "LibRtmp/rtmp.h"
#include "QuellixPlaysdk/Quex_Play.h"
#include "QuellixPullStream/Quex_Stream.h"
#include "QuellixPullStream/RelayMedia.h"
#include "QuellixPullStream/SessionShared.h"
#include "QuellixPullStream/StreamTunables.h"
#include "QuellixPullStream/TalkSender.h"
#include "common/LockCheck.h"

class AACDecoder;
class CStreamUnit;
struct StreamUnitTestPeer;

class CRelaySession {
 public:
  explicit CRelaySession(CStreamUnit& unit);
  ~CRelaySession();
  CRelaySession(const CRelaySession&) = delete;
  CRelaySession& operator=(const CRelaySession&) = delete;

  // Opening: keeps the address, the standard-mode flag and the keys.
  void SetConfig(const _RtmpConfig* rtmp);
  // Turns relay decryption on with the stream's 16-byte IV and key (media
  // and talk-back); null arguments change nothing.
  void setIVandKey(const char* iv, const char* key);
  // Connect and tear down the relay connection (receive thread).
  int rtmp_open();
  void rtmp_close();
  // Receive thread: runs until the session exits, peer-to-peer took over or
  // the relay gives up.
  void ProcessRtmpStream();
  // Close: wakes a receive thread blocked in a connect or a read; the
  // thread frees the connection when it leaves.
  void InterruptConnection();
  // Clears the per-connection flags (the reopen of the whole session).
  void InitParam();

  // Playing started (the key-frame wait starts over, the relay resumes) or
  // stopped (the relay is paused).
  void OnPlay();
  void OnStop();
  // Pauses or resumes the relay source (flow control, playback pause).
  void Pause(bool paused);
  // Playback resumed by the application: the no-video rule starts over.
  void OnResumed();
  // A seek over the relay: sent by the receive thread; false without a connection.
  bool AskSeek(int ms);
  // The relay's part of a speed change: true when the picture must seek back
  // to where it is (leaving key-frame-only playback).
  bool SetSpeed(PLAYBACK_SPEED speed, int old_speed);
  void SeekBackToOrigin();
  double Duration();
  bool IsOpen();
  bool OpenOk() const { return open_ok_.load(); }
  void SetOpenOk() { open_ok_.store(true); }
  // Asks the relay for a key frame (an MP4 recording starts with one).
  void ForceIFrame();
  bool SetTalkInfo(int bits, int rate, int channels, int format);
  bool SendTalkData(char* data, int length, unsigned timestamp);
  // Takes (and clears) the kept ping delays.
  std::vector<int> TakePingDelays();
  CRelayMedia& Media() { return *media_; }

  // News for the relay loop's sleep.
  void Wake() { news_.Wake(); }
  // What ends the relay loop's sleep early besides the session's exit.
  enum class WakeOn { kExitOnly, kP2PConnected };
  // The sleep: up to ms, until the session must exit or what wake_on names
  // happened: false when it must exit.
  bool WaitForNews(int64_t ms, WakeOn wake_on = WakeOn::kExitOnly);

 private:
  friend struct StreamUnitTestPeer;  // tests look at the flags InitParam clears
  // Steps of the relay loop: whether a round goes on, ends the relay, or
  // starts over.
  enum class RelayStep { kGoOn, kEnd, kNextRound };
  // Before a round: the session exits, peer-to-peer took over or the race asks.
  RelayStep RelayRoundCheck(bool failed);
  // Reads and handles one message: false when the relay broke.
  bool ReadRelayOnce();
  // Playback: sends a seek asked for; after the relay announced the end, has
  // the queue played out and then tells the end.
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

  CStreamUnit& unit_;
  CSessionNews news_;
  // The connection once it is open (connected and playing), for the
  // commands other threads send; null while it connects. Caller holds
  // _rtmp_mutex.
  RTMP* OpenRtmp() const { return rtmp_open_ ? _rtmp : nullptr; }

  // Relay connection; its address buffer lives as long as it does.
  RTMP* _rtmp = nullptr;
  // _rtmp is published before it connects, so that a close can wake the
  // connect; a command written on it meanwhile would land in front of the
  // hello or the connect. Set once rtmp_open succeeded, under _rtmp_mutex.
  bool rtmp_open_ = false;
  std::vector<char> rtmp_url_buf_;
  qx::CheckedMutex _rtmp_mutex;  // guards _rtmp, rtmp_open_, rtmp_url_buf_, talk_ and ping_delays_
  std::string _url;        // receive thread after the opening
  int force_standard_mode_ = 0;
  std::unique_ptr<CRelayMedia> media_;  // receive thread only after the opening
  std::atomic<bool> open_ok_{false};
  std::atomic<int> vod_seek_time_{-1};
  std::atomic<bool> vod_complete_{false};
  std::atomic<int64_t> _lastRecvTime{0};
  std::atomic<int64_t> lastRecvVideoTime_{0};
  int64_t last_ping_request_time_ = 0;                  // receive thread
  int64_t relay_retry_ms_ = stream_tun::kRelayRetryMs;  // receive thread
  std::deque<int> ping_delays_;  // at most four, under _rtmp_mutex
  std::atomic<bool> rtmp_recv_i_frame_{false};
  std::atomic<bool> rtmp_recv_first_i_frame_{false};
  std::atomic<bool> rtmp_recv_first_video_frame_{false};
  std::atomic<bool> rtmp_seek_notifiy_{false};
  std::atomic<bool> seekto_orgin_offset_{false};
  int64_t rtmp_last_media_frame_time_ = 0;  // receive thread
  int rtmp_seek_check_count_ = 0;           // receive thread
  std::atomic<bool> _talk_ready{false};
  int _frame_num = 0;  // receive thread
  // AAC of the relay: receive thread only.
  std::unique_ptr<AACDecoder> aac_decoder_;
  std::vector<unsigned char> aac_dec_buffer_;
  CTalkSender talk_;  // under _rtmp_mutex
};
