// The peer-to-peer side of a stream session: opening the connection and its
// signalling websocket, the transport's reactions (connected, disconnected,
// frames, answers), the race with the relay and the watchdog of the receive
// thread once peer-to-peer carries the media.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include <openssl/crypto.h>

#include "QuellixPlaysdk/Quex_Play.h"
#include "QuellixPlaysdk/decode/AudioDecoder.h"
#include "QuellixPullStream/StreamAddress.h"
#include "QuellixPullStream/StreamMdl.h"
#include "QuellixPullStream/StreamTunables.h"
#include "QuellixPullStream/StreamUnit.h"
#include "QuellixPullStream/telemetry/TelemetryTunables.h"
#include "QuellixPullStream/websocket/WebsocketClient.h"
#include "common/QuellixGetUrl/Quellix_GetUrl.h"
#include "common/TextField.h"
#include "common/ZanLog.h"


namespace {

std::string JsonEscaped(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      // An escape is six characters and the terminator makes seven, so eight bytes are enough for
      // a byte value.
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

// ---------------------------------------------------------------------------
// Opening

void CStreamUnit::StartP2P(const _P2PConfig* p2p, bool pre_connect) {
  _peerConn_stuninfo stun;
  memset(&stun, 0, sizeof stun);
  const std::string server = GetStunServerIp(qx::FieldText(p2p->stun_server, sizeof p2p->stun_server));
  qx::CopyToField(stun.stun_server, sizeof stun.stun_server, server);
  stun.stun_port = p2p->stun_port;
  qx::CopyToField(stun.stun_key, sizeof stun.stun_key, qx::FieldText(p2p->stun_key, sizeof p2p->stun_key));
  const std::string session = qx::FieldText(p2p->session, stream_tun::kP2PSessionMax);
  std::string signal_url = qx::FieldText(p2p->signal_url, sizeof p2p->signal_url);
  telemetry_->SetSession(session.c_str());
  // The flags of the last connection are reset before the new one is started. Done later, the
  // reset could wipe out a connect or disconnect already reported from a transport thread.
  _p2p_open_ok.store(false);
  _p2p_disconnect.store(false);
  int ws_rc;
  {
    // Session text and client change together under the lock, so that CleanP2P pairs a client with
    // the session it was started for.
    std::lock_guard<std::mutex> lock(websocket_mutex_);
    p2p_session_ = session;
    delete websocket_client_;
    websocket_client_ = new WebsocketClient(_streamMdl->GetWebsocketManage(), this, _port);
    ws_rc = websocket_client_->Start(&signal_url[0]);
  }
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, start websocket, rc=%d, url=%s", _port, ws_rc,
         RedactAddress(signal_url).c_str());
  std::string sid = session;
  // Two clocks for the same moment: the monotonic time serves the connect timeout, the wall time
  // turns the transport's step times into dates for telemetry.
  _p2p_open_time.store(get_mono_time());
  p2p_open_wall_time_.store(get_time());
  // 0 stands for no frame yet; P2PWatchdog then counts the silence from the opening time.
  p2p_last_recv_frame_time_.store(0);
  int id = Zan_peerConn_connect(&stun, &sid[0], p2p->stream_type, pre_connect, _port);
  // The structure holds the STUN key, so its stack copy is wiped as soon as the connect call has
  // returned.
  OPENSSL_cleanse(&stun, sizeof stun);
  // Refused connections (zero or negative ids) are all kept as 0, the one value for no connection.
  _p2pHandle.store(id > 0 ? id : 0);
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, p2p connect, conn=%d, stun server=%s, pre connect=%d", _port, id,
         server.c_str(), pre_connect ? 1 : 0);
}

bool CStreamUnit::TryP2PConnect(_P2PConfig* p2p) {
  // The old connection goes first, even when there is no new configuration: a null p2p just closes
  // the path and still counts as success.
  CleanP2P();
  if (!p2p) return true;
  StartP2P(p2p, pre_create_.load() && !Playing());
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, TryP2PConnect", _port);
  return true;
}

void CStreamUnit::CleanP2P() {
  // The exchange hands the id to one caller only, so two threads that get here together close the
  // connection once. The close runs before websocket_mutex_ is taken, which HandleP2PSignalMsg
  // needs for the transport's signalling texts.
  int handle = _p2pHandle.exchange(0);
  if (handle > 0) Zan_peerConn_close(handle);
  bool never_connected = false;
  std::string session;
  {
    // Deleted under the lock: a signalling text of the transport never meets a freed client.
    std::lock_guard<std::mutex> lock(websocket_mutex_);
    if (websocket_client_) {
      // Has to be asked before the delete. With no client left, for instance after
      // p2pOnConnect_Imp dropped it, never_connected stays false and no error record goes out.
      never_connected = !websocket_client_->HadConnected();
      delete websocket_client_;
      websocket_client_ = nullptr;
      session = p2p_session_;
    }
  }
  // Sent after the lock is released, from the copy of the session text made under it.
  if (never_connected) SendWebsocketErrorTracking(session);
}

void CStreamUnit::SendWebsocketErrorTracking(const std::string& session) {
  // The JSON is put together by hand, so the two variable texts have to go through JsonEscaped; a
  // quote in either would otherwise end its string early.
  std::string record = "{\"version\":\"1.2\",\"method\":\"error\",\"code\":1608,"
                       "\"message\":\"websocket connect error\",\"params\":{\"module\":\"p2p\",\"sessionId\":\"" +
                       JsonEscaped(session) + "\",\"iotId\":\"" + JsonEscaped(iot_id_) + "\",\"platform\":\"PC\"}}";
  ZanLog(LS_WARNING, ZAN_TAG_PULLSTREAM, "port=%ld, websocket never connected", _port);
  _streamMdl->HandleMsg(nullptr, App_Monitor, record);
}

int CStreamUnit::StartWebsocket(WebsocketManage* manage, const std::string& signal_url) {
  std::lock_guard<std::mutex> lock(websocket_mutex_);
  // Replaces the client but leaves p2p_session_ as it is, so an error record sent later by
  // CleanP2P names the session StartP2P stored.
  delete websocket_client_;
  websocket_client_ = new WebsocketClient(manage, this, _port);
  std::string address = signal_url;
  int rc = websocket_client_->Start(&address[0]);
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, start websocket, rc=%d", _port, rc);
  return rc;
}

// ---------------------------------------------------------------------------
// Signalling

void CStreamUnit::HandleP2PSignalMsg(const std::string& text) {
  // Outgoing half of the signalling, from the transport to the websocket. The lock is held across
  // SendMsg, so the client cannot be deleted during the send. Once the connection is up there is
  // no client, and late texts are dropped with a warning.
  std::lock_guard<std::mutex> lock(websocket_mutex_);
  if (!websocket_client_) {
    ZanLog(LS_WARNING, ZAN_TAG_PULLSTREAM, "port=%ld, no websocket, signal message dropped", _port);
    return;
  }
  websocket_client_->SendMsg(text);
}

void CStreamUnit::onMsg(DownStream_Type type, std::string text) {
  (void)type;
  // Incoming half: the websocket's text goes to the transport. The parameter is taken by value
  // because the call wants a writable buffer.
  Zan_peerConn_handleSignalMsg(&text[0]);
}

// ---------------------------------------------------------------------------
// Commands

namespace {
// The seek text ends in a colon on purpose: SendP2PCommand appends the position, so a seek to 5000
// ms travels as playback:seek:5000.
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
      return "playback:seek:";
    case P2PCommand::kForceIFrame:
      return "realplay:forceIFrame";
  }
  // Reached only by a value outside the enumeration. The switch has no default, so a compiler can
  // warn when a new command lacks its text.
  return "";
}
}  // namespace

void CStreamUnit::SendP2PCommand(P2PCommand command, int seek_ms) {
  // Without a connection the command is dropped silently, so callers need not check first. seek_ms
  // matters for kPlaybackSeek only.
  int handle = _p2pHandle.load();
  if (handle <= 0) return;
  std::string text = CommandText(command);
  if (command == P2PCommand::kPlaybackSeek) text += std::to_string(seek_ms);
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, p2p send %s", _port, text.c_str());
  // The whole text travels (the transport sends up to its end).
  Zan_peerConn_sendData(handle, &text[0], static_cast<int>(text.size()));
}

bool CStreamUnit::PlayP2P(int stream_type, void* hwnd) {
  std::lock_guard<std::mutex> play(play_mutex_);
  _hWnd = hwnd;
  // With a stream callback the application gets the frames itself and no play handle is needed;
  // otherwise the engine decodes them and needs its handle before the first frame.
  if (!_streamMdl->HasStreamCallback()) {
    OpenPlayHandle(_mode, hwnd);
    Quex_Play_ResetAudioFormat(_playHandle.load());
  }
  int64_t now = get_time();
  // A time above 0 is what Playing() tests. It is set before the start command goes out, since
  // P2PFrameWanted would refuse the first frames of a pre-connection and tell the camera to stop
  // again.
  precreate_startstream_time_.store(now);
  // The silence starts over here; otherwise the idle time of a pre-connection would count against
  // the watchdog's limit at once.
  p2p_last_recv_frame_time_.store(get_mono_time());
  p2p_recv_startstream_res_.store(false);
  telemetry_->ClearStartSent(telemetry::kP2P);
  telemetry_->StartPeriod(now, true);
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, PlayP2P, stream type=%d", _port, stream_type);
  stream_type_.store(stream_type);
  // Stream type 1 is the sub stream; every other value asks for the main stream.
  SendP2PCommand(stream_type == 1 ? P2PCommand::kStartSubStream : P2PCommand::kStartMainStream);
  Wake();  // the watchdog's deadline starts now
  return true;
}

void CStreamUnit::OnRecvP2PStartSteamRes() {
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, p2p recv startStreamResponse", _port);
  // A delivered frame sets this flag too, so a lost answer does not matter once media flows.
  p2p_recv_startstream_res_.store(true);
}

long CStreamUnit::p2pGetConnType() {
  int handle = _p2pHandle.load();
  // 2 is the answer for no established connection, and also for a type other than 0 or 1 from the
  // transport.
  if (!_p2p_open_ok.load() || handle <= 0) return 2;
  int type = Zan_peerConn_getConnectType(handle);
  return type == 0 || type == 1 ? type : 2;
}

// ---------------------------------------------------------------------------
// The transport's reactions (its threads, under the module's unit lock)

void CStreamUnit::p2pOnConnect_Imp(int result, _peerConn_TrackInfo* track, int conn_id) {
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, p2p connected, result=%d, conn=%d", _port, result, conn_id);
  // A negative result leaves _p2p_open_ok false, so the connect timeout in P2PRaceStep goes on
  // running for this connection.
  if (result >= 0) {
    if (track) {
      // The transport's times are on its own clock, counted from its
      // create_time; the session's connection started at
      // p2p_open_wall_time_ (the records carry dates). A step the transport
      // did not time (0) stays 0.
      const int64_t open = p2p_open_wall_time_.load();
      // Example: with the opening at 10000, a create_time of 400 and a step at 450, the record
      // gets 10050.
      auto at = [&](int64_t t) { return t ? open + (t - track->create_time) : 0; };
      telemetry_->SetP2PTimes(at(track->stun_req_time), at(track->stun_resp_time), at(track->offersdp_time),
                              at(track->answersdp_time));
    }
    // Set before Wake, so that a woken waiter finds it, and before p2pGetConnType, which answers 2
    // while it is false.
    _p2p_open_ok.store(true);
    Wake();
    const char* type = p2pGetConnType() == 1 ? "NAT" : "Direct";
    ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, p2p type=%s", _port, type);
    telemetry_->SendStep("p2pConnected", iot_id_, pre_create_.load(), type);
  }
  // Signalling is over once connected.
  std::lock_guard<std::mutex> lock(websocket_mutex_);
  // A repeated connect report finds no client and ends here.
  if (!websocket_client_) return;
  if (!websocket_client_->HadConnected())
    ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "port=%ld, p2p has connected, but websocket have't connected, something is wrong",
           _port);
  delete websocket_client_;
  websocket_client_ = nullptr;
}

void CStreamUnit::p2pOnDisconnect_Imp() {
  // The flag goes first, then the wake, so that the receive thread sees the break when it looks.
  _p2p_disconnect.store(true);
  Wake();
  // Before the first key frame the application was never switched to this path, so its loss gives
  // no event here; the race with the relay reads the flag instead.
  if (_p2p_recv_I_frame.load()) {
    ZanLog(LS_WARNING, ZAN_TAG_PULLSTREAM, "port=%ld, p2p time out, and had recv I Frame", _port);
    // The event is only queued, as the module's unit lock is held here; a code of 0 means there is
    // nothing to report.
    if (long code = StreamErrorEvent()) p2p_news_.events.push_back(code);
  }
}

// A frame of the connection: checked (StillWanted), taken apart into the
// engine's form (TakeP2PAudio / TakeP2PVideo), handed on (HandOnP2PFrame).
void CStreamUnit::p2pOnAVRecv_Imp(char* session_id, int conn_id, int channel, _peerConn_EncodedFrame* frame) {
  (void)session_id;
  (void)conn_id;
  if (!frame || !frame->buffer || frame->length <= 0 || _bThreadExit.load()) return;
  // Whatever its frameType says, a frame on channel 128 takes the audio path.
  const bool is_video_frame = frame->frameType == FrameType_Video && channel != 128;
  const bool key = is_video_frame && frame->videoType == VIDEO_I_FRAME_1;
  if (!P2PFrameWanted(key)) return;
  FRAME_INFO f;
  memset(&f, 0, sizeof f);
  f.bKeyFrame = key;
  f.timeStamp = frame->capTimeMs;
  // False means there is nothing left to hand on: the frame came before the first key frame, or it
  // was AAC, which DeliverP2PAac deals with itself.
  if (is_video_frame ? !TakeP2PVideo(frame, key, &f) : !TakeP2PAudio(frame, &f)) return;
  HandOnP2PFrame(f);
}

bool CStreamUnit::P2PFrameWanted(bool key) {
  // A pre-connection that is not playing: the camera should not stream.
  if (!pre_create_.load() || Playing()) return true;
  // Only key frames repeat the stop command; the frames between them are dropped quietly, so the
  // camera is not sent a command for each one.
  if (key) {
    ZanLog(LS_WARNING, ZAN_TAG_PULLSTREAM, "port=%ld, p2p has stop streaming, but still recv frame, stop it again",
           _port);
    // Stop sends the stop command only after delivered key frames, which a
    // pre-connection never had: send it here.
    SendP2PCommand(P2PCommand::kStopStreaming);
    Stop();
  }
  return false;
}

bool CStreamUnit::TakeP2PAudio(_peerConn_EncodedFrame* frame, FRAME_INFO* f) {
  // The format is noted before any frame is refused; the AAC decoder and the start record take it
  // from these members.
  _bitsPerSample = frame->bit_per_sample;
  _sampleRate = frame->samples_per_sec;
  _audio_channel = frame->audio_channel;
  f->bVideo = false;
  f->bitsPerSample = _bitsPerSample;
  f->samplesPerSecond = _sampleRate;
  f->audio_channels = _audio_channel;
  if (!_p2p_recv_I_frame.load()) return false;  // nothing before the first key frame
  switch (frame->encType) {
    case ENCODE_PCM:
    case ENCODE_G711A:
    case ENCODE_G711U:
      // The transport's codec number is carried over unchanged, so these three codecs must have
      // the same numbers in ENCODE_TYPE.
      f->encType = static_cast<ENCODE_TYPE>(frame->encType);
      break;
    case ENCODE_AAC:
      DeliverP2PAac(frame, f);
      // Already delivered as PCM; returning true would hand the frame on a second time.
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

void CStreamUnit::DeliverP2PAac(_peerConn_EncodedFrame* frame, FRAME_INFO* f) {
  // Covers the decoder and its output buffer. It is held through the engine call, because f->pBuf
  // points into that buffer.
  std::lock_guard<std::mutex> lock(aac_mutex_);
  // The decoder is made at the first AAC frame, when the rate and channel count are known.
  if (!aac_decoder_) {
    aac_decoder_.reset(new AACDecoder());
    aac_decoder_->init(_sampleRate, _audio_channel);
  }
  int pcm_len = 0;
  // A frame that fails to decode or gives no sound is dropped, and it does not move the time of
  // the last frame.
  if (aac_decoder_->decode(frame->buffer, frame->length, aac_dec_buffer_.data(),
                           static_cast<int>(aac_dec_buffer_.size()), &pcm_len) < 0 ||
      pcm_len <= 0)
    return;
  _audio_format = EncTypePCM8;
  f->encType = EncTypePCM8;
  f->pBuf = aac_dec_buffer_.data();
  f->size = pcm_len;
  // Decoded sound goes on without flow control or start record.
  if (_streamMdl->HasStreamCallback())
    QueueP2PFrame(*f);
  else
    Quex_Play_InputFrame(_playHandle.load(), f, false);
  // Sound alone also keeps the watchdog content.
  p2p_last_recv_frame_time_.store(get_mono_time());
  p2p_recv_startstream_res_.store(true);
}

bool CStreamUnit::TakeP2PVideo(_peerConn_EncodedFrame* frame, bool key, FRAME_INFO* f) {
  // Anything that is not H.264 is treated as H.265.
  _video_format = frame->encType != ENCODE_H264 ? 1 : 0;
  if (!p2p_first_frame_logged_) {
    p2p_first_frame_logged_ = true;
    ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, p2p first frame, video format=%d", _port, _video_format);
  }
  telemetry_->OnVideoFrame(telemetry::kP2P, get_time(), key, frame->length);
  // The moment of the switch. The branch runs only while _p2p_recv_I_frame is false, so later key
  // frames queue no further switch events; it also starts the reopen budget over.
  if (key && !_p2p_recv_I_frame.load()) {
    ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, p2p recv first I Frame, time=%lld", _port,
           static_cast<long long>(get_time()));
    // The application may close the session from any of these events:
    // the module delivers nothing more then.
    for (long code : {EVENT_SWITCHTO_P2PSTREAM, EVENT_RECV_FIRST_VIDEO_FRAME, EVENT_RECV_FIRST_KEY_FRAME})
      p2p_news_.events.push_back(code);
    cur_try_reopen_count_.store(0);
    _p2p_recv_I_frame.store(true);
  }
  // Pictures before the first key frame refer to ones the decoder never got, so they are dropped,
  // though telemetry has counted them.
  if (!_p2p_recv_I_frame.load()) return false;
  f->bVideo = true;
  f->encType = _video_format == 1 ? EncTypeH265 : EncTypeH264;
  f->pBuf = frame->buffer;
  f->size = frame->length;
  if (video_dump_file_) fwrite(frame->buffer, 1, static_cast<size_t>(frame->length), video_dump_file_);
  return true;
}

void CStreamUnit::QueueP2PFrame(const FRAME_INFO& f) {
  // The news has room for a single frame, and a second one before TakeNews would replace the
  // first. Only the pointer to the data is stored, not a copy.
  _MediaFrame& m = p2p_news_.frame;
  memset(&m, 0, sizeof m);
  p2p_news_.has_frame = true;
  m.frame_type = f.bVideo ? FRAME_TYPE_VIDEO : FRAME_TYPE_AUDIO;
  // The callback's codes depend on the kind of frame: for video 1 is H.265 and 0 is H.264, for
  // audio 0 is PCM and 1 is any other codec. Decoded AAC therefore arrives as 0.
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

void CStreamUnit::HandOnP2PFrame(FRAME_INFO& f) {
  if (_streamMdl->HasStreamCallback()) {
    QueueP2PFrame(f);
  } else {
    long handle = _playHandle.load();
    Quex_Play_InputFrame(handle, &f, false);
    // Flow control: a queue this long pauses the camera. The flag keeps the pause from being sent
    // again for each frame still under way; ResumeAfterFlowControl clears it at a limit of its
    // own.
    if (Quex_Play_GetRemainFrameCount(handle) >= stream_tun::kP2PFlowPauseFrames && !_playback_pause.load()) {
      StreamPause(true);
      _playback_pause.store(true);
      Wake();  // the watchdog looks at the queue until it drained
      ZanLog(LS_VERBOSE, ZAN_TAG_PULLSTREAM, "port=%ld, pause", _port);
    }
  }
  if (telemetry_->StartPending(telemetry::kP2P)) {
    telemetry::SessionInfo info = TelemetryInfo();
    info.video_format = _video_format;
    info.audio_format = _audio_format;
    telemetry_->SendStartStreamingTrackInfo(info);
  }
  p2p_recv_startstream_res_.store(true);
  p2p_last_recv_frame_time_.store(get_mono_time());
}

// ---------------------------------------------------------------------------
// Receive thread

bool CStreamUnit::WaitP2PAfterRelayFailure() {
  const int64_t timeout = stream_tun::P2PTimeoutMs();
  for (;;) {
    // Looked at before the deadline, so a connection that came up just in time still wins. A close
    // turns even that into false.
    if (_p2p_open_ok.load()) {
      if (!_bThreadExit.load()) ZanLog(LS_WARNING, ZAN_TAG_PULLSTREAM, "port=%ld, rtmp open error, p2p connected", _port);
      return !_bThreadExit.load();
    }
    // Example: opened at 1000 with a timeout of 5000, at 5999 left is 0 and the wait is 1 ms; at
    // 6000 left is -1 and the loop ends. The added 1 keeps the wait from ever being 0.
    const int64_t left = _p2p_open_time.load() + timeout - 1 - get_mono_time();
    if (_bThreadExit.load() || left < 0) break;
    WaitForNews(left + 1, WakeOn::kP2PConnected);
  }
  int handle = _p2pHandle.load();
  if (handle > 0) {
    ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "port=%ld, rtmp open error, and p2p time out, conn=%d", _port, handle);
    CleanP2P();
    _streamMdl->PreConnectTable().ChangeP2PStatusByHandle(_port, Status_Disconnect);
  }
  // A close is not a failure.
  if (!_bThreadExit.load()) _streamMdl->RaiseEvent(_port, EVENT_DISCONNECT, "");
  _p2p_disconnect.store(true);
  return false;
}

CStreamUnit::P2PRace CStreamUnit::P2PRaceStep(bool relay_failed) {
  int handle = _p2pHandle.load();
  // No race to settle: there is no connection, or it is already up.
  if (handle <= 0 || _p2p_open_ok.load()) return P2PRace::kGoOn;
  if (get_mono_time() - _p2p_open_time.load() > stream_tun::P2PTimeoutMs()) {
    ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "port=%ld, p2p timeout,close it", _port);
    CleanP2P();
    _streamMdl->PreConnectTable().ChangeP2PStatusByHandle(_port, Status_Disconnect);
    // With the relay working, a lost race costs nothing and the relay carries on. Only when both
    // paths failed is the application told and the relay loop ended.
    if (relay_failed) {
      NotifyStreamError();
      return P2PRace::kEndRelay;
    }
    return P2PRace::kGoOn;
  }
  if (relay_failed) {
    // Waits up to a second before the next round, so that the loop does not spin while
    // peer-to-peer is still connecting; the connection ends the wait early.
    WaitForNews(1000, WakeOn::kP2PConnected);
    return P2PRace::kNextRound;
  }
  return P2PRace::kGoOn;
}

CStreamUnit::P2PRace CStreamUnit::P2PAfterRelayFailure() {
  if (_p2pHandle.load() <= 0) return P2PRace::kGoOn;
  // Being connected is enough to end the relay, even before a frame has come; from there the
  // silence limit of P2PWatchdog applies.
  if (_p2p_open_ok.load()) {
    ZanLog(LS_WARNING, ZAN_TAG_PULLSTREAM, "port=%ld, rtmp read error, p2p connect ok, but p2p have not recv frame",
           _port);
    return P2PRace::kEndRelay;
  }
  // Still connecting: the next round leads back to P2PRaceStep, which waits for the connection or
  // its timeout. A connection already lost leaves the relay to carry on by itself.
  if (!_p2p_disconnect.load()) {
    ZanLog(LS_WARNING, ZAN_TAG_PULLSTREAM, "port=%ld, rtmp read error, try p2p", _port);
    return P2PRace::kNextRound;
  }
  return P2PRace::kGoOn;
}

void CStreamUnit::P2PWatchdog() {
  if (!_p2p_open_ok.load() || _bThreadExit.load()) return;
  // No frame has come yet, so the silence is counted from the opening; counted from 0 it would
  // look endless.
  if (p2p_last_recv_frame_time_.load() == 0) p2p_last_recv_frame_time_.store(_p2p_open_time.load());
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, p2p watchdog", _port);
  telemetry_->StartPeriod(get_time(), false);
  while (!_bThreadExit.load()) {
    int64_t now = get_mono_time();
    // Must come before the health check: on a resume it sets the last frame time to now, so the
    // paused stretch is not taken for a broken stream.
    ResumeAfterFlowControl(now);
    // A source paused by flow control is silent on purpose: its silence does
    // not count until the queue has drained and it was resumed.
    const bool idle_pre_connect = pre_create_.load() && !Playing();
    bool healthy = idle_pre_connect || _playback_pause.load() ||
                   now - p2p_last_recv_frame_time_.load() <= stream_tun::P2PNoFrameMs();
    if (healthy && !idle_pre_connect) CheckTransQuality(get_time());
    if (!healthy) {
      ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "port=%ld, p2p not recv stream for a long time, close it", _port);
      // Silence is turned into a disconnect, so both kinds of break take the same way through the
      // reopen below.
      _p2p_disconnect.store(true);
    } else if (!_p2p_disconnect.load()) {
      WaitForNews(P2PWatchdogWaitMs(now, idle_pre_connect), WakeOn::kAnyNews);
      continue;
    }
    _streamMdl->PreConnectTable().ChangeP2PStatusByHandle(_port, Status_Disconnect);
    ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "port=%ld, p2p broken", _port);
    NotifyStreamError();
    if (_bThreadExit.load()) return;  // closed from the event
    // The budget is used up when the count reaches the maximum: with 10 allowed, a count of 9
    // still tries and 10 ends the watchdog.
    if (cur_try_reopen_count_.load() > stream_tun::kMaxReopenAttempts - 1) {
      ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "port=%ld, p2p reopen count is 10, exit", _port);
      return;
    }
    // While the device is offline or the gap has not passed, the round only waits, and the budget
    // is not touched.
    if (online_.load() && get_mono_time() >= next_reopen_time_.load()) {
      const Reopen rc = ReOpenP2P();
      if (rc == Reopen::kGiveUp) return;
      // kOk says that a new connection was started, not that it is up. The break is cleared and
      // the silence starts over, which gives it the full limit to deliver a frame. kLater changes
      // nothing here and the next round looks again.
      if (rc == Reopen::kOk) {
        next_reopen_time_.store(0);
        _p2p_disconnect.store(false);
        has_notify_stream_error_.store(false);
        p2p_last_recv_frame_time_.store(get_mono_time());
        Quex_Play_Reset(_playHandle.load());
      }
    }
    WaitForNews(1000);
  }
}

int64_t CStreamUnit::P2PWatchdogWaitMs(int64_t now, bool idle_pre_connect) {
  // The engine gives no news of its queue draining: while flow control holds
  // the camera paused, the queue is looked at this often.
  if (_playback_pause.load() && !_streamMdl->HasStreamCallback()) return stream_tun::kFlowResumeLookMs;
  // A pre-connection that does not play has no deadline: playing wakes it.
  if (idle_pre_connect) return -1;
  // Frames move the deadline on; the look at it then finds it later.
  const int64_t deadline = p2p_last_recv_frame_time_.load() + stream_tun::P2PNoFrameMs() + 1;
  // The shorter of the time left and the telemetry interval, so that CheckTransQuality runs
  // regularly on a healthy stream. A deadline 10 ms past gives 0, not -10: a negative wait would
  // mean no limit, as for the idle pre-connection above.
  return std::max<int64_t>(0, std::min<int64_t>(deadline - now, telemetry_tun::kPlayInfoIntervalMs));
}

void CStreamUnit::ResumeAfterFlowControl(int64_t now) {
  if (!_playback_pause.load() || _streamMdl->HasStreamCallback()) return;
  // The camera stays paused while more frames than the limit are queued; exactly the limit resumes
  // it.
  if (Quex_Play_GetRemainFrameCount(_playHandle.load()) > stream_tun::kFlowResumeFrames) return;
  StreamPause(false);
  _playback_pause.store(false);
  // The silence of the pause was intended, so the count starts over at the resume.
  p2p_last_recv_frame_time_.store(now);
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, pause 0", _port);
}

CStreamUnit::Reopen CStreamUnit::ReOpenP2P() {
  // The old connection and websocket go before the query, as StartP2P would overwrite the id
  // needed to close them.
  CleanP2P();
  _p2p_open_ok.store(false);
  // A session opened by address has no device to ask a new address for, so it cannot be reopened.
  if (iot_id_.empty()) return Reopen::kGiveUp;
  std::unique_ptr<_URLInfo> info(new _URLInfo());
  memset(info.get(), 0, sizeof(_URLInfo));
  const int code = QueryLiveAddress("p2p", 0, stream_tun::OfflineWaitMs(), info.get());
  Reopen rc;
  // Being offline passes, so the watchdog may try again; any other refusal ends its attempts.
  if (code == kAddressAnswerOffline) {
    rc = Reopen::kLater;
  } else if (code != kAddressAnswerOk) {
    rc = Reopen::kGiveUp;
  } else {
    _P2PConfig p2p;
    BuildP2PConfig(*info, stream_type_.load(), &p2p);
    // Without a session text there is nothing to connect to, and asking again is not tried.
    if (!p2p.session[0]) {
      ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "port=%ld, p2p reopen, no session in the answer", _port);
      rc = Reopen::kGiveUp;
    } else {
      StartP2P(&p2p, pre_create_.load() && !Playing());
      // Only attempts that really started a connection count against the budget.
      cur_try_reopen_count_.fetch_add(1);
      next_reopen_time_.store(get_mono_time() + stream_tun::kReopenGapMs);
      rc = Reopen::kOk;
    }
    // The configuration holds the STUN key and the session text; it is wiped on the failing way
    // too, as is the address answer below.
    OPENSSL_cleanse(&p2p, sizeof p2p);
  }
  OPENSSL_cleanse(info.get(), sizeof(_URLInfo));
  return rc;
}
