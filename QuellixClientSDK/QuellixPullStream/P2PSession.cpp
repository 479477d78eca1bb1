/*
 * Runs a stream unit's peer-to-peer connection: it starts the websocket signalling and the
 * transport, turns received frames into FRAME_INFO, and keeps the connection alive. The
 * transport's callbacks set atomic flags and wake the unit, and the watchdog loop reads those
 * flags to find silence or a break and to reopen. Frames go either into p2p_news_, for TakeNews to
 * collect, or straight into the play engine with flow control. frame_mutex_ guards p2p_news_ and
 * the frame path, websocket_mutex_ the signalling client and its session text. Both are released
 * before calls that may wait or lead far out of the class.
 */
#include "QuellixPullStream/P2PSession.h"

#include <algorithm>
#include <cstring>
#include <string>

#include <openssl/crypto.h>

#include "QuellixPlaysdk/Quex_Play.h"
#include "QuellixPlaysdk/decode/AudioDecoder.h"
#include "QuellixPullStream/StreamAddress.h"
#include "QuellixPullStream/StreamMdl.h"
#include "QuellixPullStream/StreamUnit.h"
#include "QuellixPullStream/StreamTunables.h"
#include "QuellixPullStream/telemetry/TelemetryTunables.h"
#include "QuellixPullStream/websocket/WebsocketClient.h"
#include "common/QuellixGetUrl/Quellix_GetUrl.h"
#include "common/TextField.h"
#include "common/ZanLog.h"
#include "common/LockCheck.h"

namespace {

// Escapes text for use inside a JSON string literal. The loop variable is unsigned so that UTF-8
// bytes from 0x80 up pass through unchanged; as signed values they would be negative and fall into
// the control character branch.
std::string JsonEscaped(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char b[8];
      snprintf(b, sizeof b, "\\u%04x", c);
      out += b;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

CP2PSession::CP2PSession(CStreamUnit& unit) : unit_(unit), aac_dec_buffer_(16000) {}

// The connection is closed first, then the decoder is cleaned. The decoder exists only once an AAC
// frame has arrived, hence the check.
CP2PSession::~CP2PSession() {
  CleanP2P();
  if (aac_decoder_) aac_decoder_->clean();
}

// Hands over what the frame path has collected and leaves an empty News. Assigning a fresh News is
// needed because moving does not reset plain members such as has_frame, so the same frame would be
// reported again.
CP2PSession::News CP2PSession::TakeNews() {
  std::lock_guard<qx::CheckedMutex> lock(frame_mutex_);
  News news = std::move(p2p_news_);
  p2p_news_ = News();
  return news;
}

// Resets flags and clocks only. The transport handle and the signalling client stay as they are;
// CleanP2P deals with those.
void CP2PSession::InitParam() {
  _p2p_open_ok.store(false);
  _p2p_disconnect.store(false);
  _p2p_open_time.store(0);
  p2p_last_recv_frame_time_.store(0);
  p2p_recv_startstream_res_.store(false);
}

// Restarts the silence clock before asking for the stream, so the watchdog counts from this
// request and not from an older frame. Stream type 1 selects the sub stream, any other value the
// main stream.
void CP2PSession::Play(int stream_type) {
  p2p_last_recv_frame_time_.store(get_mono_time());
  p2p_recv_startstream_res_.store(false);
  SendP2PCommand(stream_type == 1 ? P2PCommand::kStartSubStream : P2PCommand::kStartMainStream);
}

// Gives the transport's own value, or -1 when there is no open connection. p2pGetConnType answers
// 2 in that case, so the two results are not interchangeable.
int CP2PSession::ConnectType() {
  const int handle = _p2pHandle.load();
  return _p2p_open_ok.load() && handle > 0 ? Zan_peerConn_getConnectType(handle) : -1;
}

bool CP2PSession::RaceTimeOver() const { return get_mono_time() - _p2p_open_time.load() > stream_tun::P2PTimeoutMs(); }

void CP2PSession::GiveUp() {
  CleanP2P();
  unit_._streamMdl->PreConnectTable().ChangeP2PStatusByHandle(unit_._port, Status_Disconnect);
}

// Waits for news, at most ms milliseconds; P2PWatchdogWaitMs passes -1 for no deadline. Thread
// exit ends the wait, as does an open connection if until_connected is set. The result is false
// when the thread has to exit, not when the time ran out.
bool CP2PSession::WaitForNews(int64_t ms, bool take_news, bool until_connected) {
  news_.Wait(ms, take_news, [&] { return unit_._bThreadExit.load() || (until_connected && _p2p_open_ok.load()); });
  return !unit_._bThreadExit.load();
}

// ---------------------------------------------------------------------------
// Opening and closing

void CP2PSession::StartP2P(const _P2PConfig* p2p, bool pre_connect) {
  _peerConn_stuninfo stun;
  memset(&stun, 0, sizeof stun);
  const std::string server = GetStunServerIp(qx::FieldText(p2p->stun_server, sizeof p2p->stun_server));
  qx::CopyToField(stun.stun_server, sizeof stun.stun_server, server);
  stun.stun_port = p2p->stun_port;
  qx::CopyToField(stun.stun_key, sizeof stun.stun_key, qx::FieldText(p2p->stun_key, sizeof p2p->stun_key));
  const std::string session = qx::FieldText(p2p->session, stream_tun::kP2PSessionMax);
  std::string signal_url = qx::FieldText(p2p->signal_url, sizeof p2p->signal_url);
  unit_.telemetry_->SetSession(session.c_str());
  // Cleared before signalling and transport start. Their callbacks run on other threads, and
  // clearing later could wipe out a connect or disconnect already reported for the new connection.
  _p2p_open_ok.store(false);
  _p2p_disconnect.store(false);
  int ws_rc;
  {
    // The lock covers replacing the client and its session text together, so CleanP2P reads a
    // matching pair. It is released before Zan_peerConn_connect, because HandleP2PSignalMsg takes
    // the same lock.
    std::lock_guard<qx::CheckedMutex> lock(websocket_mutex_);
    p2p_session_ = session;
    delete websocket_client_;
    websocket_client_ = new WebsocketClient(unit_._streamMdl->GetWebsocketManage(), this, unit_._port);
    ws_rc = websocket_client_->Start(&signal_url[0]);
  }
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, start websocket, rc=%d, url=%s", unit_._port, ws_rc,
         RedactAddress(signal_url).c_str());
  std::string sid = session;
  // Both clocks are set before connecting: the monotonic one drives the timeouts, the wall clock
  // one is the base p2pOnConnect_Imp uses to date the transport's steps.
  _p2p_open_time.store(get_mono_time());
  p2p_open_wall_time_.store(get_time());
  p2p_last_recv_frame_time_.store(0);
  int id = Zan_peerConn_connect(&stun, &sid[0], p2p->stream_type, pre_connect, unit_._port);
  // Wipes the copy of the STUN key from the stack. OPENSSL_cleanse is used because a compiler may
  // drop a plain memset on a variable that is not read again.
  OPENSSL_cleanse(&stun, sizeof stun);
  // A failed connect is stored as 0, which the rest of the class reads as no connection.
  _p2pHandle.store(id > 0 ? id : 0);
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, p2p connect, conn=%d, stun server=%s, pre connect=%d", unit_._port, id,
         server.c_str(), pre_connect ? 1 : 0);
}

// Can be called repeatedly and from several threads: the exchange lets one caller take the handle
// and close it, and later callers find 0. The websocket error is likewise reported once per
// client, since the client is gone afterwards.
void CP2PSession::CleanP2P() {
  int handle = _p2pHandle.exchange(0);
  if (handle > 0) Zan_peerConn_close(handle);
  bool never_connected = false;
  std::string session;
  {
    // Deleted under the lock: a signalling text of the transport never meets a freed client.
    std::lock_guard<qx::CheckedMutex> lock(websocket_mutex_);
    if (websocket_client_) {
      // Asked before the delete, and the session text is copied under the same lock, so the record
      // can be sent after the lock is released.
      never_connected = !websocket_client_->HadConnected();
      delete websocket_client_;
      websocket_client_ = nullptr;
      session = p2p_session_;
    }
  }
  if (never_connected) SendWebsocketErrorTracking(session);
}

// Builds the monitor record by hand, so both identifiers go through JsonEscaped; a quote in either
// would otherwise end the string early and break the record.
void CP2PSession::SendWebsocketErrorTracking(const std::string& session) {
  std::string record =
      "{\"version\":\"1.2\",\"method\":\"error\",\"code\":1608,"
      "\"message\":\"websocket connect error\",\"params\":{\"module\":\"p2p\",\"sessionId\":\"" +
      JsonEscaped(session) + "\",\"iotId\":\"" + JsonEscaped(unit_.iot_id_) + "\",\"platform\":\"PC\"}}";
  ZanLog(LS_WARNING, ZAN_TAG_PULLSTREAM, "port=%ld, websocket never connected", unit_._port);
  unit_._streamMdl->HandleMsg(nullptr, App_Monitor, record);
}

// Starts signalling alone: the transport handle and p2p_session_ are untouched. The client is kept
// whatever Start returns, so CleanP2P can still report that it did not connect.
int CP2PSession::StartWebsocket(WebsocketManage* manage, const std::string& signal_url) {
  std::lock_guard<qx::CheckedMutex> lock(websocket_mutex_);
  delete websocket_client_;
  websocket_client_ = new WebsocketClient(manage, this, unit_._port);
  std::string address = signal_url;
  int rc = websocket_client_->Start(&address[0]);
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, start websocket, rc=%d", unit_._port, rc);
  return rc;
}

// ---------------------------------------------------------------------------
// Signalling

void CP2PSession::HandleP2PSignalMsg(const std::string& text) {
  std::lock_guard<qx::CheckedMutex> lock(websocket_mutex_);
  if (!websocket_client_) {
    ZanLog(LS_WARNING, ZAN_TAG_PULLSTREAM, "port=%ld, no websocket, signal message dropped", unit_._port);
    return;
  }
  websocket_client_->SendMsg(text);
}

// Incoming signalling from the websocket. The text is taken by value because the transport wants a
// writable buffer.
void CP2PSession::onMsg(DownStream_Type type, std::string text) {
  (void)type;
  Zan_peerConn_handleSignalMsg(&text[0]);
}

// ---------------------------------------------------------------------------
// Commands

namespace {
const char* CommandText(P2PCommand command) {
  switch (command) {
    case P2PCommand::kStartMainStream:
      return "startStreaming_mainstream";
    case P2PCommand::kStartSubStream:
      return "startStreaming_substream";
    case P2PCommand::kStopStreaming:
      return "stopStreaming";
    case P2PCommand::kPlaybackPause:
      return "playback:pause";
    case P2PCommand::kPlaybackResume:
      return "playback:resume";
    case P2PCommand::kPlaybackSeek:
      // Ends in a colon because SendP2PCommand appends the position: a seek to 1500 ms is sent as
      // playback:seek:1500.
      return "playback:seek:";
    case P2PCommand::kForceIFrame:
      return "realplay:forceIFrame";
  }
  return "";
}
}  // namespace

// Without a transport handle the command is dropped silently and the caller is not told. seek_ms
// matters for kPlaybackSeek alone.
void CP2PSession::SendP2PCommand(P2PCommand command, int seek_ms) {
  int handle = _p2pHandle.load();
  if (handle <= 0) return;
  std::string text = CommandText(command);
  if (command == P2PCommand::kPlaybackSeek) text += std::to_string(seek_ms);
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, p2p send %s", unit_._port, text.c_str());
  // The whole text travels (the transport sends up to its end).
  Zan_peerConn_sendData(handle, &text[0], static_cast<int>(text.size()));
}

// The same flag is also set by the first frame handed on, so a stream that starts without this
// answer counts as started too.
void CP2PSession::OnRecvP2PStartSteamRes() {
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, p2p recv startStreamResponse", unit_._port);
  p2p_recv_startstream_res_.store(true);
}

long CP2PSession::p2pGetConnType() {
  int handle = _p2pHandle.load();
  if (!_p2p_open_ok.load() || handle <= 0) return 2;
  int type = Zan_peerConn_getConnectType(handle);
  return type == 0 || type == 1 ? type : 2;
}

// ---------------------------------------------------------------------------
// The transport's reactions (its threads)

void CP2PSession::p2pOnConnect_Imp(int result, _peerConn_TrackInfo* track, int conn_id) {
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, p2p connected, result=%d, conn=%d", unit_._port, result, conn_id);
  if (result >= 0) {
    if (track) {
      // The transport's times are on its own clock, counted from its
      // create_time; the session's connection started at
      // p2p_open_wall_time_ (the records carry dates). A step the transport
      // did not time (0) stays 0.
      const int64_t open = p2p_open_wall_time_.load();
      // Moves a transport time onto the wall clock. With create_time 1000, a step at 1250 and an
      // opening time of 50000, the result is 50250.
      auto at = [&](int64_t t) { return t ? open + (t - track->create_time) : 0; };
      unit_.telemetry_->SetP2PTimes(at(track->stun_req_time), at(track->stun_resp_time), at(track->offersdp_time),
                                    at(track->answersdp_time));
    }
    // Has to be set before the type is asked below, because p2pGetConnType returns 2 while the
    // connection is not marked open.
    _p2p_open_ok.store(true);
    unit_.Wake();
    const char* type = p2pGetConnType() == 1 ? "NAT" : "Direct";
    ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, p2p type=%s", unit_._port, type);
    unit_.telemetry_->SendStep("p2pConnected", unit_.iot_id_, unit_.pre_create_.load(), type);
  }
  // Signalling is over once connected.
  std::lock_guard<qx::CheckedMutex> lock(websocket_mutex_);
  // This part is reached for a negative result as well. A null client is normal here, for example
  // when CleanP2P got in first.
  if (!websocket_client_) return;
  if (!websocket_client_->HadConnected())
    ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM,
           "port=%ld, p2p has connected, but websocket have't connected, something is wrong", unit_._port);
  delete websocket_client_;
  websocket_client_ = nullptr;
}

// Only marks the break and wakes the unit; closing and reopening are left to P2PWatchdog. An error
// event is queued if a key frame had been received and StreamErrorEvent gives a nonzero code.
void CP2PSession::p2pOnDisconnect_Imp() {
  _p2p_disconnect.store(true);
  unit_.Wake();
  if (unit_._p2p_recv_I_frame.load()) {
    ZanLog(LS_WARNING, ZAN_TAG_PULLSTREAM, "port=%ld, p2p time out, and had recv I Frame", unit_._port);
    if (long code = unit_.StreamErrorEvent()) {
      std::lock_guard<qx::CheckedMutex> lock(frame_mutex_);
      p2p_news_.events.push_back(code);
    }
  }
}

// A frame of the connection: checked (P2PFrameWanted), taken apart into the
// engine's form (TakeP2PAudio / TakeP2PVideo), handed on (HandOnP2PFrame).
void CP2PSession::p2pOnAVRecv_Imp(char* session_id, int conn_id, int channel, _peerConn_EncodedFrame* frame) {
  (void)session_id;
  (void)conn_id;
  if (!frame || !frame->buffer || frame->length <= 0 || unit_._bThreadExit.load()) return;
  bool stop = false;
  bool start_record = false;
  int video_format = 0, audio_format = 0;
  {
    std::lock_guard<qx::CheckedMutex> lock(frame_mutex_);
    // A frame on channel 128 takes the audio path whatever its frameType says, and so cannot count
    // as a key frame.
    const bool is_video_frame = frame->frameType == FrameType_Video && channel != 128;
    const bool key = is_video_frame && frame->videoType == VIDEO_I_FRAME_1;
    if (P2PFrameWanted(key, &stop)) {
      FRAME_INFO f;
      memset(&f, 0, sizeof f);
      f.bKeyFrame = key;
      f.timeStamp = frame->capTimeMs;
      if (is_video_frame ? TakeP2PVideo(frame, key, &f) : TakeP2PAudio(frame, &f)) {
        // The formats are copied while the lock is held, since the start record is sent after it
        // is released and another frame could change them by then.
        start_record = HandOnP2PFrame(f);
        video_format = _video_format;
        audio_format = _audio_format;
      }
    }
  }
  // The start record asks the transport for the connection's type, which
  // waits for its network thread: not under the frame lock. The record
  // goes once, whichever thread claims it first.
  if (start_record) {
    telemetry::SessionInfo info = unit_.TelemetryInfo();
    info.video_format = video_format;
    info.audio_format = audio_format;
    unit_.telemetry_->SendStartStreamingTrackInfo(info);
  }
  // Stopping closes the play handle (joins its threads): not under the frame lock.
  if (stop) unit_.Stop();
}

bool CP2PSession::P2PFrameWanted(bool key, bool* stop) {
  // A pre-connection that is not playing: the camera should not stream.
  if (!unit_.pre_create_.load() || unit_.Playing()) return true;
  // Acting on key frames alone repeats the stop command once per key frame, not for each frame
  // that still arrives.
  if (key) {
    ZanLog(LS_WARNING, ZAN_TAG_PULLSTREAM, "port=%ld, p2p has stop streaming, but still recv frame, stop it again",
           unit_._port);
    // unit_.Stop sends the stop command only after delivered key frames, which a
    // pre-connection never had: send it here.
    SendP2PCommand(P2PCommand::kStopStreaming);
    *stop = true;
  }
  return false;
}

// Fills the audio fields of f and returns true if the caller should hand the frame on. The format
// members are updated before the key frame check, so they follow the source even while its sound
// is still being dropped.
bool CP2PSession::TakeP2PAudio(_peerConn_EncodedFrame* frame, FRAME_INFO* f) {
  _bitsPerSample = frame->bit_per_sample;
  _sampleRate = frame->samples_per_sec;
  _audio_channel = frame->audio_channel;
  f->bVideo = false;
  f->bitsPerSample = _bitsPerSample;
  f->samplesPerSecond = _sampleRate;
  f->audio_channels = _audio_channel;
  if (!unit_._p2p_recv_I_frame.load()) return false;  // nothing before the first key frame
  switch (frame->encType) {
    case ENCODE_PCM:
    case ENCODE_G711A:
    case ENCODE_G711U:
      f->encType = static_cast<ENCODE_TYPE>(frame->encType);
      break;
    case ENCODE_AAC:
      // AAC is decoded and delivered in there, so false is returned to keep HandOnP2PFrame from
      // passing the frame on a second time.
      DeliverP2PAac(frame, f);
      return false;
    default:
      f->encType = EncTypeG711A;  // unknown codecs play as A-law
      break;
  }
  f->pBuf = frame->buffer;
  f->size = frame->length;
  _audio_format = f->encType;
  return true;
}

// Decodes one AAC frame to PCM in the shared buffer and delivers it. The decoder is made at the
// first AAC frame, with that frame's rate and channel count, and reused after that. A frame that
// fails or yields no sound is dropped and does not refresh the silence clock.
void CP2PSession::DeliverP2PAac(_peerConn_EncodedFrame* frame, FRAME_INFO* f) {
  if (!aac_decoder_) {
    aac_decoder_.reset(new AACDecoder());
    aac_decoder_->init(_sampleRate, _audio_channel);
  }
  int pcm_len = 0;
  if (aac_decoder_->decode(frame->buffer, frame->length, aac_dec_buffer_.data(),
                           static_cast<int>(aac_dec_buffer_.size()), &pcm_len) < 0 ||
      pcm_len <= 0)
    return;
  _audio_format = EncTypePCM8;
  f->encType = EncTypePCM8;
  f->pBuf = aac_dec_buffer_.data();
  f->size = pcm_len;
  // Decoded sound goes on without flow control or start record.
  if (unit_._streamMdl->HasStreamCallback())
    QueueP2PFrame(*f);
  else
    Quex_Play_InputFrame(unit_._playHandle.load(), f, false);
  // HandOnP2PFrame is skipped for AAC, so its two updates are repeated here; otherwise a stream
  // carrying just sound would look silent to the watchdog.
  p2p_last_recv_frame_time_.store(get_mono_time());
  p2p_recv_startstream_res_.store(true);
}

bool CP2PSession::TakeP2PVideo(_peerConn_EncodedFrame* frame, bool key, FRAME_INFO* f) {
  // Anything that is not H.264 is treated as H.265.
  _video_format = frame->encType != ENCODE_H264 ? 1 : 0;
  if (!p2p_first_frame_logged_) {
    p2p_first_frame_logged_ = true;
    ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, p2p first frame, video format=%d", unit_._port, _video_format);
  }
  // Counted before the key frame check below, so telemetry also sees video that is then dropped.
  unit_.telemetry_->OnVideoFrame(telemetry::kP2P, get_time(), key, frame->length);
  if (key && !unit_._p2p_recv_I_frame.load()) {
    ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, p2p recv first I Frame, time=%lld", unit_._port,
           static_cast<long long>(get_time()));
    // Appends its events straight to p2p_news_, which is why this method must run with
    // frame_mutex_ held. The flag is read again afterwards, as the switch happens on this very key
    // frame.
    unit_.SwitchToP2P(&p2p_news_.events);
  }
  if (!unit_._p2p_recv_I_frame.load()) return false;
  f->bVideo = true;
  f->encType = _video_format == 1 ? EncTypeH265 : EncTypeH264;
  f->pBuf = frame->buffer;
  f->size = frame->length;
  unit_.WriteDump(frame->buffer, static_cast<size_t>(frame->length));
  return true;
}

void CP2PSession::QueueP2PFrame(const FRAME_INFO& f) {
  _MediaFrame& m = p2p_news_.frame;
  memset(&m, 0, sizeof m);
  p2p_news_.has_frame = true;
  m.frame_type = f.bVideo ? FRAME_TYPE_VIDEO : FRAME_TYPE_AUDIO;
  // The number depends on the kind of frame: for video 1 is H.265 and 0 is H.264, for audio 0 is
  // PCM and 1 is everything else. Decoded AAC therefore arrives as 0.
  m.enc_type = f.bVideo ? (f.encType == EncTypeH265 ? 1 : 0) : (f.encType == EncTypePCM8 ? 0 : 1);
  m.key_frame = f.bKeyFrame;
  m.frame_buffer = f.pBuf;
  m.frame_size = f.size;
  m.timestamp = static_cast<long>(f.timeStamp);
  if (!f.bVideo) {
    m.bit_per_sample = f.bitsPerSample;
    m.samples_per_sec = f.samplesPerSecond;
    m.audio_channel = f.audio_channels;
  }
}

// Passes a frame on and returns whether the start record is still due. With a stream callback
// there is no engine queue to watch, so flow control applies to the engine path alone. The pause
// flag keeps the camera from being paused again for each further frame while the queue is long.
bool CP2PSession::HandOnP2PFrame(FRAME_INFO& f) {
  if (unit_._streamMdl->HasStreamCallback()) {
    QueueP2PFrame(f);
  } else {
    long handle = unit_._playHandle.load();
    Quex_Play_InputFrame(handle, &f, false);
    if (Quex_Play_GetRemainFrameCount(handle) >= stream_tun::kP2PFlowPauseFrames && !unit_._playback_pause.load()) {
      unit_.StreamPause(true);
      unit_._playback_pause.store(true);
      unit_.Wake();  // the watchdog looks at the queue until it drained
      ZanLog(LS_VERBOSE, ZAN_TAG_PULLSTREAM, "port=%ld, pause", unit_._port);
    }
  }
  p2p_recv_startstream_res_.store(true);
  p2p_last_recv_frame_time_.store(get_mono_time());
  return unit_.telemetry_->StartPending(telemetry::kP2P);
}

// ---------------------------------------------------------------------------
// Receive thread

bool CP2PSession::WaitP2PAfterRelayFailure() {
  const int64_t timeout = stream_tun::P2PTimeoutMs();
  for (;;) {
    if (_p2p_open_ok.load()) {
      if (!unit_._bThreadExit.load())
        ZanLog(LS_WARNING, ZAN_TAG_PULLSTREAM, "port=%ld, rtmp open error, p2p connected", unit_._port);
      return !unit_._bThreadExit.load();
    }
    // With an opening time of 1000 and a timeout of 5000, the clock at 5999 leaves 0 and one more
    // wait of 1 ms; at 6000 it is -1 and the loop ends.
    const int64_t left = _p2p_open_time.load() + timeout - 1 - get_mono_time();
    if (unit_._bThreadExit.load() || left < 0) break;
    WaitForNews(left + 1, false, true);
  }
  int handle = _p2pHandle.load();
  if (handle > 0) {
    ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "port=%ld, rtmp open error, and p2p time out, conn=%d", unit_._port, handle);
    CleanP2P();
    unit_._streamMdl->PreConnectTable().ChangeP2PStatusByHandle(unit_._port, Status_Disconnect);
  }
  // A close is not a failure.
  if (!unit_._bThreadExit.load()) unit_._streamMdl->RaiseEvent(unit_._port, EVENT_DISCONNECT, "");
  _p2p_disconnect.store(true);
  return false;
}

// Runs for as long as the connection is in use. A healthy round resumes flow control if possible,
// checks quality and sleeps; a broken one notifies, tries to reopen when that is due, and looks
// again after a second.
void CP2PSession::P2PWatchdog() {
  if (!_p2p_open_ok.load() || unit_._bThreadExit.load()) return;
  // Zero means no frame has come yet; silence is then counted from the opening of the connection.
  if (p2p_last_recv_frame_time_.load() == 0) p2p_last_recv_frame_time_.store(_p2p_open_time.load());
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, p2p watchdog", unit_._port);
  unit_.telemetry_->StartPeriod(telemetry::Now(), false);
  while (!unit_._bThreadExit.load()) {
    int64_t now = get_mono_time();
    ResumeAfterFlowControl(now);
    // A source paused by flow control is silent on purpose: its silence does
    // not count until the queue has drained and it was resumed.
    const bool idle_pre_connect = unit_.pre_create_.load() && !unit_.Playing();
    bool healthy = idle_pre_connect || unit_._playback_pause.load() ||
                   now - p2p_last_recv_frame_time_.load() <= stream_tun::P2PNoFrameMs();
    if (healthy && !idle_pre_connect) unit_.CheckTransQuality(telemetry::Now());
    if (!healthy) {
      ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "port=%ld, p2p not recv stream for a long time, close it", unit_._port);
      _p2p_disconnect.store(true);
    } else if (!_p2p_disconnect.load()) {
      WaitForNews(P2PWatchdogWaitMs(now, idle_pre_connect), true);
      continue;
    }
    unit_._streamMdl->PreConnectTable().ChangeP2PStatusByHandle(unit_._port, Status_Disconnect);
    ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "port=%ld, p2p broken", unit_._port);
    unit_.NotifyStreamError();
    if (unit_._bThreadExit.load()) return;  // closed from the event
    // Stops once the count of started attempts has reached kMaxReopenAttempts. ReOpenP2P raises
    // that count.
    if (unit_.cur_try_reopen_count_.load() > stream_tun::kMaxReopenAttempts - 1) {
      ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "port=%ld, p2p reopen count is 10, exit", unit_._port);
      return;
    }
    if (unit_.ReopenDue()) {
      const Reopen rc = ReOpenP2P();
      if (rc == Reopen::kGiveUp) return;
      if (rc == Reopen::kOk) {
        unit_.ReopenDone();
        _p2p_disconnect.store(false);
        // StartP2P left this clock at 0, which the next round would read as a very long silence.
        // Setting it now gives the new connection the full P2PNoFrameMs for its first frame.
        p2p_last_recv_frame_time_.store(get_mono_time());
        Quex_Play_Reset(unit_._playHandle.load());
      }
    }
    WaitForNews(1000);
  }
}

// Tells the watchdog how long it may sleep, with -1 for no deadline.
int64_t CP2PSession::P2PWatchdogWaitMs(int64_t now, bool idle_pre_connect) {
  // The engine gives no news of its queue draining: while flow control holds
  // the camera paused, the queue is looked at this often.
  if (unit_._playback_pause.load() && !unit_._streamMdl->HasStreamCallback()) return stream_tun::kFlowResumeLookMs;
  // A pre-connection that does not play has no deadline: playing wakes it.
  if (idle_pre_connect) return -1;
  // Frames move the deadline on; the look at it then finds it later.
  const int64_t deadline = p2p_last_recv_frame_time_.load() + stream_tun::P2PNoFrameMs() + 1;
  // A passed deadline gives 0, since a negative wait would mean no deadline at all. The upper
  // bound keeps CheckTransQuality running at regular intervals while frames flow.
  return std::max<int64_t>(0, std::min<int64_t>(deadline - now, telemetry_tun::kPlayInfoIntervalMs));
}

// Called at the start of each watchdog round, before the health test. It resumes the camera once
// the engine's queue has shrunk to kFlowResumeFrames, and restarts the silence clock so that the
// pause itself is not counted as silence.
void CP2PSession::ResumeAfterFlowControl(int64_t now) {
  if (!unit_._playback_pause.load() || unit_._streamMdl->HasStreamCallback()) return;
  if (Quex_Play_GetRemainFrameCount(unit_._playHandle.load()) > stream_tun::kFlowResumeFrames) return;
  unit_.StreamPause(false);
  unit_._playback_pause.store(false);
  p2p_last_recv_frame_time_.store(now);
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, pause 0", unit_._port);
}

// Closes the old connection, then fetches a fresh address and starts again from it. kOk means that
// an attempt was started, not that it connected; that shows later through p2pOnConnect_Imp.
// kGiveUp ends the watchdog.
Reopen CP2PSession::ReOpenP2P() {
  CleanP2P();
  _p2p_open_ok.store(false);
  if (unit_.iot_id_.empty()) return Reopen::kGiveUp;
  return unit_.ReopenFromAddress("p2p", 0, stream_tun::OfflineWaitMs(), [&](_URLInfo& info) {
    _P2PConfig p2p;
    BuildP2PConfig(info, unit_.stream_type_.load(), &p2p);
    Reopen rc;
    // An answer without a session cannot be connected. Both branches set rc and do not return at
    // once, so the configuration with its STUN key is wiped either way.
    if (!p2p.session[0]) {
      ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "port=%ld, p2p reopen, no session in the answer", unit_._port);
      rc = Reopen::kGiveUp;
    } else {
      StartP2P(&p2p, unit_.pre_create_.load() && !unit_.Playing());
      unit_.cur_try_reopen_count_.fetch_add(1);
      // Sets the earliest time of the next attempt, so that a connection which breaks at once is
      // not reopened in a tight loop.
      unit_.next_reopen_time_.store(get_mono_time() + stream_tun::kReopenGapMs);
      rc = Reopen::kOk;
    }
    OPENSSL_cleanse(&p2p, sizeof p2p);
    return rc;
  });
}
