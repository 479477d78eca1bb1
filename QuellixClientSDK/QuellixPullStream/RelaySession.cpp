/*
 * Runs the relay connection of one stream unit: opens it over RTMP, reads a message per round,
 * hands converted media to the unit or the player, and reopens a broken live relay or leaves the
 * stream to peer-to-peer. ProcessRtmpStream is the loop, and its helpers answer with a step that
 * says go on, take another round or end. Commands from other callers go out on the same connection
 * under _rtmp_mutex, which guards the pointer to it. Seeks, the end of a recording and key-frame
 * waits travel through atomics that the loop picks up.
 */
#include "QuellixPullStream/RelaySession.h"

#include <algorithm>
#include <cstring>

#include "LibRtmp/iot_rtmp.h"
#include "LibRtmp/rtmp_amf.h"
#include "QuellixPlaysdk/Quex_Play.h"
#include "QuellixPlaysdk/decode/AudioDecoder.h"
#include "QuellixPullStream/StreamAddress.h"
#include "QuellixPullStream/StreamMdl.h"
#include "QuellixPullStream/StreamUnit.h"
#include "common/QuellixGetUrl/Quellix_GetUrl.h"
#include "common/ZanLog.h"
#include "common/LockCheck.h"

CRelaySession::CRelaySession(CStreamUnit& unit)
    : unit_(unit), media_(new CRelayMedia(unit.GetPort())), aac_dec_buffer_(16000), talk_(unit.GetPort()) {}

CRelaySession::~CRelaySession() {
  rtmp_close();
  if (aac_decoder_) aac_decoder_->clean();
}

void CRelaySession::SetConfig(const _RtmpConfig* rtmp) {
  // A missing configuration or address leaves the string empty, and rtmp_open then refuses to
  // connect.
  _url = rtmp && rtmp->relayUrl ? rtmp->relayUrl : "";
  force_standard_mode_ = rtmp ? rtmp->force_standard_mode : 0;
  if (rtmp && rtmp->bEncrypt) setIVandKey(rtmp->iv, rtmp->key);
}

// The key goes to both directions: the media converter for what is received, the talk context for
// what is sent. The lock is for the talk context, which SendTalkData uses under the same mutex.
void CRelaySession::setIVandKey(const char* iv, const char* key) {
  if (!iv || !key) return;
  media_->SetKey(reinterpret_cast<const unsigned char*>(iv), reinterpret_cast<const unsigned char*>(key));
  std::lock_guard<qx::CheckedMutex> lock(_rtmp_mutex);
  talk_.SetKey(iv, key);
}

void CRelaySession::InterruptConnection() {
  std::lock_guard<qx::CheckedMutex> lock(_rtmp_mutex);
  // Closes but does not free: the receive thread may be inside a read on this object. It frees it
  // later in rtmp_close.
  if (_rtmp) RTMP_Close(_rtmp);
}

void CRelaySession::InitParam() {
  _talk_ready.store(false);
  lastRecvVideoTime_.store(0);
  rtmp_recv_first_video_frame_.store(false);
  rtmp_seek_notifiy_.store(false);
  rtmp_last_media_frame_time_ = 0;
  rtmp_seek_check_count_ = 0;
  rtmp_recv_i_frame_.store(false);
  rtmp_recv_first_i_frame_.store(false);
}

void CRelaySession::OnPlay() {
  // The no-video clock starts anew, so time spent stopped does not count as silence, and delivery
  // waits for a fresh key frame.
  lastRecvVideoTime_.store(get_mono_time());
  rtmp_recv_i_frame_.store(false);
  std::lock_guard<qx::CheckedMutex> lock(_rtmp_mutex);
  if (RTMP* r = OpenRtmp()) RTMP_Pause(r, 0);
}

void CRelaySession::OnStop() {
  {
    std::lock_guard<qx::CheckedMutex> lock(_rtmp_mutex);
    if (RTMP* r = OpenRtmp()) {
      RTMP_Pause(r, 1);
      ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, stop, relay paused", unit_._port);
    }
  }
  // Later frames would refer to pictures the decoder did not get, so they are held back until the
  // next key frame.
  rtmp_recv_i_frame_.store(false);
}

void CRelaySession::Pause(bool paused) {
  std::lock_guard<qx::CheckedMutex> lock(_rtmp_mutex);
  if (RTMP* r = OpenRtmp()) RTMP_Pause(r, paused ? 1 : 0);
}

void CRelaySession::OnResumed() { lastRecvVideoTime_.store(get_mono_time()); }

bool CRelaySession::AskSeek(int ms) {
  {
    std::lock_guard<qx::CheckedMutex> lock(_rtmp_mutex);
    if (!_rtmp) return false;
  }
  // One slot only: a second seek before the loop looks replaces the first. True means the request
  // was noted, not that it was sent.
  vod_seek_time_.store(ms);  // sent by the receive thread
  return true;
}

bool CRelaySession::SetSpeed(PLAYBACK_SPEED speed, int old_speed) {
  std::lock_guard<qx::CheckedMutex> lock(_rtmp_mutex);
  RTMP* r = OpenRtmp();
  if (!r) return false;
  int rate = 1;
  // FAST1 gives 2, and each step above it doubles the rate, so the next value gives 4. Speeds
  // outside the range keep rate 1.
  if (speed >= PlaybackSpeed_FAST1 && speed <= PlaybackSpeed_FAST4) rate = 2 << (speed - PlaybackSpeed_FAST1);
  IOT_RTMP_SetPlayParam(r, rate, speed > PlaybackSpeed_FAST1 ? 1 : 0);
  // Back from key frames only: every frame again from where the picture is.
  return old_speed > PlaybackSpeed_FAST1 && speed <= PlaybackSpeed_FAST1;
}

// The flag makes ProcessVideoFrame accept the first key frame after the seek even when its time is
// close to the last one shown, which it would otherwise hold back as possibly old.
void CRelaySession::SeekBackToOrigin() {
  rtmp_recv_i_frame_.store(false);
  seekto_orgin_offset_.store(true);
}

// Relay playback: the duration the relay announced.
double CRelaySession::Duration() {
  if (!open_ok_.load() || unit_._mode.load() != SM_STREAME_FILE) return 0.0;
  std::lock_guard<qx::CheckedMutex> lock(_rtmp_mutex);
  // The library's duration is in seconds: 12.5 is returned as 12500.
  return _rtmp ? RTMP_GetDuration(_rtmp) * 1000 : 0.0;
}

bool CRelaySession::IsOpen() {
  std::lock_guard<qx::CheckedMutex> lock(_rtmp_mutex);
  return _rtmp != nullptr;
}

// Only over an open relay: the recording asks while the relay may still be
// connecting.
void CRelaySession::ForceIFrame() {
  std::lock_guard<qx::CheckedMutex> lock(_rtmp_mutex);
  if (RTMP* r = OpenRtmp()) {
    static const char kForce[] = "NetStream.ForceIFrame.Start";
    IOT_RTMP_SendMessage(r, kForce, sizeof kForce - 1, 0);
  }
}

bool CRelaySession::SetTalkInfo(int bits, int rate, int channels, int format) {
  std::lock_guard<qx::CheckedMutex> lock(_rtmp_mutex);
  if (!_rtmp) return false;
  return talk_.SetFormat(_rtmp, bits, rate, channels, format);
}

bool CRelaySession::SendTalkData(char* data, int length, unsigned timestamp) {
  std::lock_guard<qx::CheckedMutex> lock(_rtmp_mutex);
  if (!_rtmp) return false;
  // The ready flag is set when the relay's NetStream.TalkReady arrives in ProcessInvokePacket.
  return talk_.Send(_talk_ready.load(), data, length, timestamp);
}

std::vector<int> CRelaySession::TakePingDelays() {
  std::lock_guard<qx::CheckedMutex> lock(_rtmp_mutex);
  // Handing over empties the list, so each delay is reported once.
  std::vector<int> v(ping_delays_.begin(), ping_delays_.end());
  ping_delays_.clear();
  return v;
}

// False means only that the session is to exit. A time-out and a peer-to-peer connection both
// return true, so the caller must look at the state itself.
bool CRelaySession::WaitForNews(int64_t ms, WakeOn wake_on) {
  news_.Wait(ms, false,
             [&] { return unit_._bThreadExit.load() || (wake_on == WakeOn::kP2PConnected && unit_.p2p_.OpenOk()); });
  return !unit_._bThreadExit.load();
}

// ---------------------------------------------------------------------------
// The connection and the relay loop

int CRelaySession::rtmp_open() {
  // Runs the connection steps in their fixed order: allocate, publish, connect, send the early
  // commands, create the stream, set time-outs. Returns 0 once commands may be sent, -1 otherwise.
  if (_url.empty()) return -1;
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, rtmp open %s", unit_._port, RedactAddress(_url).c_str());
  RTMP* r = RTMP_Alloc();
  if (!r) return -1;
  RTMP_Init(r);
  RTMP_SetBufferMS(r, 3600000);
  const int connect_s = stream_tun::RelayConnectTimeoutS();
  r->Link.timeout = connect_s;
  r->m_nBWCheckCounter = 1;
  // A connection made ahead of playback is private in any case. Others are private only for modes
  // other than recorded playback, and only if neither the forced standard mode nor private=0 in
  // the address rules it out.
  bool priv = unit_.pre_create_.load() || (!force_standard_mode_ && unit_._mode.load() != SM_STREAME_FILE &&
                                           _url.find("private=0") == std::string::npos);
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, rtmp private mode=%d", unit_._port, priv ? 1 : 0);
  if (priv) {
    RTMP_SetPrivateMode(r, 1);
    RTMP_InitPrivateConfig(r);
  }
  {
    // Published before connecting: a Close from another thread can then
    // wake the connect and the reads.
    std::lock_guard<qx::CheckedMutex> lock(_rtmp_mutex);
    // Checked under the lock that publishes the connection: if the exit flag is set before
    // InterruptConnection is called, either the flag is seen here or the interrupt finds the
    // connection.
    if (unit_._bThreadExit.load()) {
      RTMP_Free(r);
      return -1;
    }
    // RTMP_SetupURL parses the text in place and the connection keeps pointers into it, so the
    // copy is a member that must stay unchanged while the connection lives.
    rtmp_url_buf_.assign(_url.begin(), _url.end());
    rtmp_url_buf_.push_back('\0');
    if (!RTMP_SetupURL(r, rtmp_url_buf_.data())) {
      RTMP_Free(r);
      return -1;
    }
    r->Link.lFlags |= RTMP_LF_LIVE;
    _rtmp = r;
    // The connection can be interrupted from here on but is not yet open for commands; the flag
    // turns true after the stream is created.
    rtmp_open_ = false;
  }
  unit_.telemetry_->RtmpStart(get_time());
  // Failures from here on return without freeing, because the connection is published; rtmp_close
  // is what frees it.
  if (!RTMP_Connect(r, nullptr)) {
    ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "port=%ld, rtmp connect failed.", unit_._port);
    return -1;
  }
  if (unit_.pre_create_.load()) {
    static const char kPre[] = "NetStream.PreConnect";
    if (IOT_RTMP_SendMessage(r, kPre, sizeof kPre - 1, 0) != 0) {
      ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "port=%ld, rtmp send preconnect failed.", unit_._port);
      return -1;
    }
  }
  if (priv) {
    if (!RTMP_SendPlay(r)) {
      ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "port=%ld, rtmp send play failed.", unit_._port);
      return -1;
    }
    if (unit_._mode.load() == SM_STREAME_REALTIME) {
      static const char kAudio[] = "NetStream.RequestAudioType";
      IOT_RTMP_SendMessage(r, kAudio, sizeof kAudio - 1, 1);
    }
  }
  if (!RTMP_ConnectStream(r, 0)) {
    ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "port=%ld, rtmp connect stream failed.", unit_._port);
    return -1;
  }
  unit_.telemetry_->RtmpHandshake(get_time());
  // A connect time-out set for tests is the connect's alone.
  if (connect_s != stream_tun::kRelayConnectTimeoutS && r->Link.timeout == connect_s)
    RTMP_SetReadTimeout(r, stream_tun::kRelayConnectTimeoutS);
  if (unit_._mode.load() == SM_STREAME_FILE) RTMP_SetReadTimeout(r, stream_tun::kRelayPlaybackReadTimeoutS);
  const int64_t silence_ms = stream_tun::RelayPreConnectSilenceMs();
  if (unit_.pre_create_.load() && unit_._mode.load() == SM_STREAME_REALTIME &&
      silence_ms < stream_tun::kRelayPreConnectSilenceMs)
    RTMP_SetReadTimeout(r, static_cast<int>(std::max<int64_t>(1, silence_ms / 2000)));
  {
    std::lock_guard<qx::CheckedMutex> lock(_rtmp_mutex);
    // Commands count as possible only if the published connection is still the one opened here.
    rtmp_open_ = _rtmp == r;
  }
  // A speed chosen while the relay was connecting (or before a reopen) goes
  // out now that commands can.
  if (unit_._mode.load() == SM_STREAME_FILE) {
    const int speed = unit_.vod_play_speed_.load();
    // SetSpeed takes _rtmp_mutex itself, so it is called after the block above has released it,
    // and after the open flag is set.
    if (speed > PlaybackSpeed_NORMAL) SetSpeed(static_cast<PLAYBACK_SPEED>(speed), speed);
  }
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, rtmp open ok", unit_._port);
  return 0;
}

// May be called repeatedly: with no connection only the talk context is released. It takes
// _rtmp_mutex, so the caller must not hold it.
void CRelaySession::rtmp_close() {
  std::lock_guard<qx::CheckedMutex> lock(_rtmp_mutex);
  // The talk context sends on this connection: it goes with it.
  talk_.Release();
  rtmp_open_ = false;
  if (!_rtmp) return;
  RTMP_Close(_rtmp);
  RTMP_Free(_rtmp);
  _rtmp = nullptr;
}

void CRelaySession::SendPing() {
  static const char kPing[] = "NetStream.Ping.Start";
  std::lock_guard<qx::CheckedMutex> lock(_rtmp_mutex);
  if (!_rtmp) return;
  IOT_RTMP_SendMessage(_rtmp, kPing, sizeof kPing - 1, 0);
  // Only the latest send time is kept, so a response is measured against the last ping.
  last_ping_request_time_ = get_mono_time();
  ZanLog(LS_VERBOSE, ZAN_TAG_PULLSTREAM, "port=%ld, ping sent", unit_._port);
}

// The relay loop: each round first looks whether the session goes on over
// the relay (RelayRoundCheck), then reads one message (ReadRelayOnce); a
// broken relay is handed to peer-to-peer or reopened (AfterRelayBroke).
void CRelaySession::ProcessRtmpStream() {
  // All clocks start together; an old value would make the first quiet round look like a long
  // silence.
  int64_t start = get_mono_time();
  _lastRecvTime.store(start);
  lastRecvVideoTime_.store(start);
  last_ping_request_time_ = start;
  relay_retry_ms_ = stream_tun::RelayRetryMs();
  unit_.telemetry_->StartPeriod(telemetry::Now(), true);
  // Stays true from a failed read until a reopen succeeds. While it is set no round reads: each
  // waits for the retry time and goes back to AfterRelayBroke, unless the round check decides
  // otherwise.
  bool failed = false;
  for (;;) {
    RelayStep step = RelayRoundCheck(failed);
    if (step == RelayStep::kGoOn) {
      if (!failed)
        failed = !ReadRelayOnce();
      else if (!WaitForNews(relay_retry_ms_))
        continue;  // told to exit: the next round tears down
      if (!failed) continue;
      step = AfterRelayBroke();
      if (step == RelayStep::kGoOn) failed = false;  // reopened
    }
    if (step == RelayStep::kEnd) {
      rtmp_close();
      return;
    }
  }
}

CRelaySession::RelayStep CRelaySession::RelayRoundCheck(bool failed) {
  // The order matters: exit wins over everything, then a key frame already received over
  // peer-to-peer makes the relay needless, and only then does the race between the two decide.
  if (unit_._bThreadExit.load()) return RelayStep::kEnd;
  if (!unit_.pre_create_.load() || unit_.Playing()) unit_.CheckTransQuality(telemetry::Now());
  if (unit_._p2p_recv_I_frame.load()) {
    ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, p2p recv frame, close rtmp", unit_._port);
    unit_._streamMdl->PreConnectTable().ChangeRTMPStatusByHandle(unit_._port, Status_Disconnect);
    return RelayStep::kEnd;
  }
  switch (unit_.P2PRaceStep(failed)) {
    case CStreamUnit::P2PRace::kEndRelay:
      return RelayStep::kEnd;
    case CStreamUnit::P2PRace::kNextRound:
      return RelayStep::kNextRound;
    case CStreamUnit::P2PRace::kGoOn:
      break;
  }
  return RelayStep::kGoOn;
}

bool CRelaySession::ReadRelayOnce() {
  // Only this thread replaces or frees the connection: it may read it unlocked.
  RTMP* r = _rtmp;
  if (!r) return false;  // no connection left to read: handled as a broken relay
  // Done before the read, which may block, so a waiting seek goes out first.
  if (unit_._mode.load() == SM_STREAME_FILE) PlaybackHousekeeping(r);
  RTMPPacket packet;
  memset(&packet, 0, sizeof packet);
  int rc = RTMP_ReadPacket(r, &packet);
  int64_t now = get_mono_time();
  if (rc < 0) {
    ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "port=%ld, rtmp read packet failed, ret=%d", unit_._port, rc);
    RTMPPacket_Free(&packet);
    // Closed at once, so callers on other threads find no connection and stop sending on it.
    rtmp_close();
    return false;
  }
  if (rc == 0) {
    RTMPPacket_Free(&packet);
    // No message is not yet a failure; the mode and the clocks decide. When unhealthy, the
    // connection is left for the reopen or the end of the loop to close.
    if (!RelayQuietIsHealthy(r, now)) return false;
    WaitForNews(stream_tun::kRelayIdleMs);
    return true;
  }
  // A message can arrive in several chunks; only a complete one with a body is dispatched and
  // renews the receive clock.
  if (RTMPPacket_IsReady(&packet) && packet.m_body) {
    _lastRecvTime.store(now);
    DispatchRelayPacket(r, &packet, now);
  }
  RTMP_RecyclePacket(r, &packet);  // its body serves the next message
  if (now - last_ping_request_time_ > stream_tun::kRelayPingIntervalMs) SendPing();
  return true;
}

void CRelaySession::PlaybackHousekeeping(RTMP* r) {
  // Taking the value and putting back -1 sends each request once. Time 0 is a valid seek to the
  // start, hence the test for 0 and above.
  int t = vod_seek_time_.exchange(-1);
  if (t >= 0) {
    std::lock_guard<qx::CheckedMutex> lock(_rtmp_mutex);
    RTMP_SendSeek(r, t);
  }
  if (!vod_complete_.load()) return;
  const long handle = unit_._playHandle.load();
  if (Quex_Play_GetRemainFrameCount(handle) < 1) {
    // Cleared before the event goes out, so one end announcement raises it once, and only after
    // the player's queue is empty.
    vod_complete_.store(false);
    ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, callback vod complete", unit_._port);
    unit_._streamMdl->RaiseEvent(unit_._port, EVENT_VOD_COMPLETE, "");
  } else if (!unit_._render_pause.load()) {
    // Nothing follows the end: a playback that ran dry and waits for more
    // frames plays out what is queued (told every round, which costs
    // nothing and covers a user's resume). A user's pause stays.
    Quex_Play_InputEnded(handle);
  }
}

bool CRelaySession::RelayQuietIsHealthy(RTMP* r, int64_t now) {
  if (!RTMP_IsConnected(r)) {
    ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "port=%ld, is_connect=%d", unit_._port, 0);
    return false;
  }
  if (unit_._mode.load() == SM_STREAME_FILE) {
    // The counterpart of the pause in ProcessVideoFrame: a full queue stops the relay there, and
    // once it has drained to the resume mark the relay is started here. A paused relay sends no
    // frames, so the quiet rounds are where this is noticed.
    if (unit_._playback_pause.load() &&
        Quex_Play_GetRemainFrameCount(unit_._playHandle.load()) <= stream_tun::kFlowResumeFrames) {
      unit_.StreamPause(false);
      unit_._playback_pause.store(false);
      ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, pause 0", unit_._port);
      // The pause itself brought no video, so the no-video clock restarts with the resume.
      lastRecvVideoTime_.store(now);
    }
    // After the relay announced the end nothing more comes: the queue
    // plays out, which at a fast speed takes longer than the no-video rule allows.
    if (!unit_._streamMdl->HasStreamCallback() && !unit_._render_pause.load() && !unit_._playback_pause.load() &&
        !vod_complete_.load() && now - lastRecvVideoTime_.load() > stream_tun::kRelayNoVideoMs) {
      ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "port=%ld, not recv data for a long time", unit_._port);
      return false;
    }
    return true;
  }
  if (unit_._mode.load() != SM_STREAME_REALTIME) return true;
  if (!unit_.pre_create_.load()) return false;  // the receive time-out passed without a message
  bool healthy = true;
  // Two limits for a connection made ahead: silence of any kind, which a ping response ends, and,
  // once playing, a lack of video even if other messages arrive.
  if (now - _lastRecvTime.load() > stream_tun::RelayPreConnectSilenceMs() ||
      (unit_.Playing() && now - lastRecvVideoTime_.load() > stream_tun::kRelayNoVideoMs)) {
    ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM,
           "port=%ld, rtmp pre connect, have not recv ping response or data for a long time", unit_._port);
    healthy = false;
  }
  // The answer renews _lastRecvTime in ReadRelayOnce, which is how an idle connection shows it is
  // alive.
  SendPing();
  return healthy;
}

void CRelaySession::DispatchRelayPacket(RTMP* r, RTMPPacket* packet, int64_t now) {
  unsigned char* body = reinterpret_cast<unsigned char*>(packet->m_body);
  int len = static_cast<int>(packet->m_nBodySize);
  switch (packet->m_packetType) {
    case RTMP_PACKET_TYPE_VIDEO:
      if (RTMP_ClientPacket(r, packet)) {
        // Set before the conversion, so a video tag the converter drops still counts as a sign of
        // a living stream.
        lastRecvVideoTime_.store(now);
        ProcessVideoFrame(body, len, packet->m_nTimeStamp);
      }
      break;
    case RTMP_PACKET_TYPE_AUDIO:
    case RTMP_PACKET_TYPE_RELAY_AUDIO:
      if (RTMP_ClientPacket(r, packet)) ProcessAudioFrame(body, len, packet->m_nTimeStamp);
      break;
    case RTMP_PACKET_TYPE_INFO:
      RTMP_ClientPacket(r, packet);
      ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, data message of %d bytes", unit_._port, len);
      break;
    case RTMP_PACKET_TYPE_INVOKE:
      ProcessInvokePacket(packet);
      break;
    default:
      RTMP_ClientPacket(r, packet);
      ZanLog(LS_VERBOSE, ZAN_TAG_PULLSTREAM, "port=%ld, message type=%d", unit_._port, packet->m_packetType);
      break;
  }
}

CRelaySession::RelayStep CRelaySession::AfterRelayBroke() {
  // A read woken by Close is no failure.
  if (unit_._bThreadExit.load()) return RelayStep::kEnd;
  // A live stream first offers the session to peer-to-peer; only when that neither takes over nor
  // needs time is the error reported and a reopen considered.
  if (unit_._mode.load() == SM_STREAME_REALTIME) {
    unit_._streamMdl->PreConnectTable().ChangeRTMPStatusByHandle(unit_._port, Status_Disconnect);
    const CStreamUnit::P2PRace p2p = unit_.P2PAfterRelayFailure();
    if (p2p == CStreamUnit::P2PRace::kEndRelay) return RelayStep::kEnd;         // the peer-to-peer watchdog takes over
    if (p2p == CStreamUnit::P2PRace::kNextRound) return RelayStep::kNextRound;  // the race gives peer-to-peer its time
  }
  unit_.NotifyStreamError();
  // Recorded playback is not reopened. The exit flag is read again because it may have been set
  // since the first check.
  if (unit_._mode.load() != SM_STREAME_REALTIME || unit_._bThreadExit.load()) return RelayStep::kEnd;
  if (unit_.cur_try_reopen_count_.load() >= stream_tun::kMaxReopenAttempts) {
    ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "port=%ld, rtmp reopen count is 10, exit", unit_._port);
    return RelayStep::kEnd;
  }
  if (unit_.ReopenDue()) {
    const Reopen rc = ReOpenRtmp();
    if (rc == Reopen::kGiveUp) return RelayStep::kEnd;
    if (rc == Reopen::kOk) {
      unit_.ReopenDone();
      // ReOpenRtmp counts its attempt even when it succeeds, so the count is cleared here; a
      // received key frame clears it too.
      unit_.cur_try_reopen_count_.store(0);
      ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, rtmp reopen ok", unit_._port);
      Quex_Play_Reset(unit_._playHandle.load());
      unit_.ReplayAfterReopen();
      unit_._streamMdl->PreConnectTable().ChangeRTMPStatusByHandle(unit_._port, Status_Connected);
      // Without new times the outage would count as silence, and the first quiet round could break
      // the new connection.
      _lastRecvTime.store(get_mono_time());
      lastRecvVideoTime_.store(get_mono_time());
      return RelayStep::kGoOn;
    }
  }
  // No attempt was due, or it failed: still broken, the next round comes back here.
  WaitForNews(relay_retry_ms_);
  return RelayStep::kNextRound;
}

Reopen CRelaySession::ReOpenRtmp() {
  // Must come before rtmp_open, which overwrites the pointer; a connection still held there would
  // never be freed.
  rtmp_close();
  // Frames after a reopen wait for the next key frame.
  rtmp_recv_i_frame_.store(false);
  if (unit_.iot_id_.empty()) return Reopen::kGiveUp;
  return unit_.ReopenFromAddress(
      "rtmp", unit_.stream_type_.load(), stream_tun::kReopenOfflineWaitMs, [&](_URLInfo& info) {
        _RtmpConfig rtmp;
        BuildRtmpConfig(info, &rtmp);
        ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, reopen, relay=%s", unit_._port,
               RedactAddress(rtmp.relayUrl ? rtmp.relayUrl : "").c_str());
        _url = rtmp.relayUrl ? rtmp.relayUrl : "";
        if (rtmp.bEncrypt && rtmp.iv && rtmp.key)
          media_->SetKey(reinterpret_cast<unsigned char*>(rtmp.iv), reinterpret_cast<unsigned char*>(rtmp.key));
        // A failed open is worth another try, so it reports later and not give up.
        const Reopen rc = rtmp_open() == 0 ? Reopen::kOk : Reopen::kLater;
        unit_.cur_try_reopen_count_.fetch_add(1);
        // The gap runs from the end of this attempt and scales with the retry time: half the
        // default retry gives half the gap. Multiplying before dividing keeps the fraction.
        unit_.next_reopen_time_.store(get_mono_time() +
                                      stream_tun::kReopenGapMs * relay_retry_ms_ / stream_tun::kRelayRetryMs);
        return rc;
      });
}

// ---------------------------------------------------------------------------
// Media and commands of the relay

void CRelaySession::ProcessVideoFrame(unsigned char* body, int length, uint32_t ts) {
  RelayVideoOut out;
  // Size 0 with success is a sequence header: the converter has stored its sets and there is no
  // picture to deliver.
  if (media_->Video(body, length, &out) != 0 || out.size == 0) return;
  _frame_num++;
  if (out.key) {
    ZanLog(LS_VERBOSE, ZAN_TAG_PULLSTREAM, "port=%ld, key frame, size=%d, ts=%u", unit_._port, out.size, ts);
    // A key frame shows that the relay works, so the allowance of reopen attempts starts again.
    unit_.cur_try_reopen_count_.store(0);
    rtmp_recv_i_frame_.store(true);
    // The exchange lets the event out once, until InitParam clears the flag.
    if (!rtmp_recv_first_i_frame_.exchange(true))
      unit_._streamMdl->RaiseEvent(unit_._port, EVENT_RECV_FIRST_KEY_FRAME, "");
    if (rtmp_seek_notifiy_.load()) {
      int64_t diff = static_cast<int64_t>(ts) - rtmp_last_media_frame_time_;
      // After a seek a key frame is believed when its time jumped by more than 2000, when it is
      // the second one, or after a return to the origin. With the last frame at 10000, one at
      // 13000 passes at once, while one at 11000 is held and the next key frame is taken.
      if (diff > 2000 || diff < -2000 || rtmp_seek_check_count_ > 0 || seekto_orgin_offset_.load()) {
        rtmp_seek_notifiy_.store(false);
        rtmp_seek_check_count_ = 0;
        seekto_orgin_offset_.store(false);
        ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, NetStream.seek.notify", unit_._port);
        unit_._streamMdl->RaiseEvent(unit_._port, EVENT_SEEK_COMPLETE, "");
      } else {
        rtmp_seek_check_count_++;
        ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, seek check %d", unit_._port, rtmp_seek_check_count_);
        return;
      }
    }
  } else if (rtmp_seek_notifiy_.load()) {
    return;  // frames of before the seek
  }
  if (!rtmp_recv_first_video_frame_.exchange(true))
    unit_._streamMdl->RaiseEvent(unit_._port, EVENT_RECV_FIRST_VIDEO_FRAME, "");
  unit_.telemetry_->OnVideoFrame(telemetry::kRelay, get_time(), out.key, out.size);
  if (unit_.telemetry_->StartPending(telemetry::kRelay)) unit_.SendStartStreamingTrackInfo();
  // Telemetry above has already counted the frame. Delivery still needs a playing session, if the
  // connection was made ahead, and a key frame since the last interruption.
  if ((unit_.pre_create_.load() && !unit_.Playing()) || !rtmp_recv_i_frame_.load()) return;
  FRAME_INFO f;
  memset(&f, 0, sizeof f);
  f.pBuf = const_cast<unsigned char*>(out.data);
  f.size = out.size;
  f.bVideo = true;
  f.bKeyFrame = out.key;
  f.encType = out.format == 1 ? EncTypeH265 : EncTypeH264;
  f.timeStamp = ts;
  bool taken = unit_.Deliver(&f);
  unit_.WriteDump(out.data, out.size);
  if (unit_._mode.load() == SM_STREAME_FILE && !unit_._streamMdl->HasStreamCallback()) {
    // A refused frame leaves a gap, so the frames that depend on it are skipped until the next key
    // frame.
    if (!taken) rtmp_recv_i_frame_.store(false);
    if (Quex_Play_GetRemainFrameCount(unit_._playHandle.load()) >= stream_tun::kFlowPauseFrames &&
        !unit_._playback_pause.load()) {
      // The player's queue is full enough: the relay is paused, and RelayQuietIsHealthy resumes it
      // when the queue has drained. The flag keeps the pause from being sent for every further
      // frame.
      unit_.StreamPause(true);
      unit_._playback_pause.store(true);
      ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, pause 1", unit_._port);
    }
  }
  // The reference time for the check after the next seek.
  if (!rtmp_seek_notifiy_.load()) rtmp_last_media_frame_time_ = ts;
}

void CRelaySession::ProcessAudioFrame(unsigned char* body, int length, uint32_t ts) {
  if (length <= 0 || (unit_.pre_create_.load() && !unit_.Playing())) return;
  RelayAudioOut out;
  RelayAudioKind kind = media_->Audio(body, length, &out);
  if (kind == RELAY_AUDIO_DROP) return;
  FRAME_INFO f;
  memset(&f, 0, sizeof f);
  f.bVideo = false;
  f.timeStamp = ts;
  f.bitsPerSample = media_->BitsPerSample();
  f.samplesPerSecond = media_->SampleRate();
  f.audio_channels = media_->Channels();
  switch (kind) {
    case RELAY_AUDIO_FORMAT:
      // The format changed: an empty frame tells the engine.
      f.encType = static_cast<ENCODE_TYPE>(out.enc_type);
      // With a stream callback set, the player is not fed, so it is not told of the format either.
      if (!unit_._streamMdl->HasStreamCallback()) Quex_Play_InputFrame(unit_._playHandle.load(), &f, false);
      return;
    case RELAY_AUDIO_G711:
      f.encType = static_cast<ENCODE_TYPE>(out.enc_type);
      f.pBuf = const_cast<unsigned char*>(out.data);
      f.size = out.size;
      unit_.Deliver(&f);
      return;
    case RELAY_AUDIO_AAC_CONFIG:
      if (unit_._p2p_recv_I_frame.load()) return;
      f.encType = EncTypePCM8;
      if (!unit_._streamMdl->HasStreamCallback()) Quex_Play_InputFrame(unit_._playHandle.load(), &f, false);
      return;
    case RELAY_AUDIO_AAC_RAW: {
      // Once peer-to-peer has delivered a key frame the sound comes from there, and the relay's
      // copy would double it.
      if (unit_._p2p_recv_I_frame.load()) return;
      // The relay's own decoder: only this thread uses it, so the frame is
      // delivered without a lock held.
      if (!aac_decoder_) {
        aac_decoder_.reset(new AACDecoder());
        // Created at the first raw frame, with the rate and channels the converter holds at that
        // moment.
        aac_decoder_->init(media_->SampleRate(), media_->Channels());
      }
      int pcm_len = 0;
      if (aac_decoder_->decode(out.data, out.size, aac_dec_buffer_.data(), static_cast<int>(aac_dec_buffer_.size()),
                               &pcm_len) < 0)
        pcm_len = 0;
      RTMP* r = _rtmp;
      // Decoding runs even during a seek, so the decoder follows the stream; only its sound is
      // discarded until the seek is answered.
      if (pcm_len <= 0 || (r && RTMP_IsSeeking(r))) return;
      f.encType = EncTypePCM8;
      f.pBuf = aac_dec_buffer_.data();
      f.size = pcm_len;
      unit_.Deliver(&f);
      return;
    }
    default:
      return;
  }
}

int CRelaySession::ProcessInvokePacket(RTMPPacket* packet) {
  ZanLog(LS_VERBOSE, ZAN_TAG_PULLSTREAM, "port=%ld, command type=%d, size=%u", unit_._port, packet->m_packetType,
         packet->m_nBodySize);
  // A command this short is logged byte by byte and refused before any decoding; the bytes 02 00
  // appear as "2 0 ".
  if (packet->m_nBodySize <= 30) {
    std::string hex;
    char b[8];
    for (uint32_t i = 0; i < packet->m_nBodySize; ++i) {
      snprintf(b, sizeof b, "%x ", static_cast<unsigned char>(packet->m_body[i]));
      hex += b;
    }
    ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "port=%ld, short command: %s", unit_._port, hex.c_str());
    return -1;
  }
  RTMP* r = _rtmp;
  if (r && RTMP_IsSeeking(r)) {
    RTMP_ClientPacket(r, packet);
    // The library clears its seeking state when this message answers the seek. The player is then
    // reset, and the flag makes ProcessVideoFrame hold back frames from before the seek. Any other
    // message goes on to the decoding below.
    if (!RTMP_IsSeeking(r)) {
      if (!unit_._streamMdl->HasStreamCallback()) Quex_Play_Reset(unit_._playHandle.load());
      rtmp_seek_notifiy_.store(true);
      return 0;
    }
  }
  std::vector<rtmp_amf::Value> values;
  if (!rtmp_amf::DecodeAll(packet->m_body, packet->m_nBodySize, &values)) return -1;
  // An onStatus command holds its name, a transaction number, a null and the information object,
  // which is why the code is looked up in the fourth value.
  if (values.size() < 4 || values[0].asString() != "onStatus" || !values[3].isObject()) return -1;
  const rtmp_amf::Value* code = values[3].member("code");
  std::string c = code ? code->asString() : std::string();
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, onStatus code=%s", unit_._port, c.c_str());
  if (c == "NetStream.TalkReady") {
    _talk_ready.store(true);
    unit_._streamMdl->RaiseEvent(unit_._port, EVENT_TALK_READY, "");
  } else if (c == "NetStream.Play.Complete") {
    // Only noted here: frames are still queued, and PlaybackHousekeeping raises the event when
    // they have played out.
    vod_complete_.store(true);
  } else if (c == "NetStream.Ping.Response") {
    int delay = static_cast<int>(get_mono_time() - last_ping_request_time_);
    ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, NetStream.Ping.Response received, ping delay=%d", unit_._port,
           delay);
    std::lock_guard<qx::CheckedMutex> lock(_rtmp_mutex);
    // Keeps the last four delays: a fifth pushes out the oldest. The lock is shared with
    // TakePingDelays.
    if (ping_delays_.size() >= 4) ping_delays_.pop_front();
    ping_delays_.push_back(delay);
  }
  return 0;
}
