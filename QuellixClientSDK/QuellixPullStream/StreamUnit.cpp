#include "QuellixPullStream/StreamUnit.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include <openssl/crypto.h>

#include "LibRtmp/iot_rtmp.h"
#include "LibRtmp/rtmp_amf.h"
#include "QuellixPlaysdk/Quex_Play.h"
#include "QuellixPlaysdk/decode/AudioDecoder.h"
#include "QuellixPullStream/StreamAddress.h"
#include "QuellixPullStream/StreamMdl.h"
#include "QuellixPullStream/hls/HlsPlayback.h"
#include "QuellixPullStream/StreamTunables.h"
#include "QuellixPullStream/websocket/WebsocketClient.h"
#include "common/QuellixGetUrl/Quellix_GetUrl.h"
#include "common/ZanLog.h"

CStreamUnit::CStreamUnit(const std::string& iot_id, long port, CStreamMdl* mdl)
    : iot_id_(iot_id),
      _port(port),
      _streamMdl(mdl ? mdl : CStreamMdl::Instance()),
      stop_time_(get_mono_time()),
      media_(new CRelayMedia(port)),
      aac_dec_buffer_(16000),
      talk_(port) {
  CStreamMdl* mdl_for_records = _streamMdl;
  telemetry_.reset(new CUnitTelemetry(port, mdl_for_records->SdkVersion(), [mdl_for_records](const std::string& r) {
    mdl_for_records->HandleMsg(nullptr, App_Monitor, r);
  }));
}

CStreamUnit::~CStreamUnit() {
  if (hls_) hls_->Close();
  CleanP2P();
  rtmp_close();
  ClosePlayHandle();
  if (video_dump_file_) fclose(video_dump_file_);
  std::lock_guard<std::mutex> lock(aac_mutex_);
  if (aac_decoder_) aac_decoder_->clean();
}

void CStreamUnit::OpenDump() {
  if (video_dump_file_ || !_streamMdl->QxDumpEnabled()) return;
  std::string path = std::string(_streamMdl->GetQxDumpDir()) + "/" + std::to_string(_port) + ".video";
  video_dump_file_ = fopen(path.c_str(), "wb");
}

int CStreamUnit::p2pOpen(const char* iot_id, long port, _P2PConfig* p2p, _RtmpConfig* rtmp, int reopen_count,
                         bool pre_created, Stream_StreamMode mode, void* hwnd) {
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, p2pOpen, iotid=%s, signal=%s, session=%s", port,
         iot_id ? iot_id : "", p2p ? RedactAddress(p2p->signal_url).c_str() : "", p2p && p2p->session[0] ? "yes" : "no");
  iot_id_ = iot_id ? iot_id : "";
  _port = port;
  pre_create_.store(pre_created);
  if (reopen_count >= 0 && reopen_count <= 10) reopen_count_ = reopen_count;
  _mode = mode;
  _hWnd = hwnd;
  if (!_streamMdl->HasStreamCallback() && !pre_created && !_playHandle.load()) OpenPlayHandle(mode, hwnd);
  if (p2p) stream_type_.store(p2p->stream_type);
  OpenDump();
  // With a session id the camera is also reached directly; both race.
  if (p2p && p2p->session[0]) {
    StartP2P(p2p, pre_created);
    open_paths_ |= kPathP2P;
  }
  if (rtmp) {
    if (mode == SM_STREAME_REALTIME) open_paths_ |= kPathRelay;
    OpenRtmp(iot_id, port, rtmp, mode, hwnd);
  } else {
    StartThread();
  }
  return 0;
}

int CStreamUnit::OpenRtmp(const char* iot_id, long port, _RtmpConfig* rtmp, Stream_StreamMode mode, void* hwnd) {
  _port = port;
  _url = rtmp && rtmp->relayUrl ? rtmp->relayUrl : "";
  _mode = mode;
  _hWnd = hwnd;
  if (iot_id) iot_id_ = iot_id;
  force_standard_mode_ = rtmp ? rtmp->force_standard_mode : 0;
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, OpenRtmp, mode=%d", port, mode);
  if (rtmp && rtmp->bEncrypt) setIVandKey(rtmp->iv, rtmp->key);
  OpenDump();
  StartThread();
  return 0;
}

void CStreamUnit::StartThread() {
  if (thread_started_.load()) return;
  _bThreadExit.store(false);
  thread_done_.store(false);
  if (CreateThreadEx(_osThread, 0, &CStreamUnit::RoutineThread, this, 0, nullptr) == 0) thread_started_.store(true);
}

bool CStreamUnit::OnOwnThread() const {
  return thread_started_.load() && pthread_equal(_osThread.m_hThread, pthread_self());
}

unsigned long CStreamUnit::RoutineThread(void* arg) {
  SetCurrentThreadNameEx("qx_relay_recv");
  auto* unit = static_cast<CStreamUnit*>(arg);
  unit->RecvThread();
  // A unit closed from one of its own callbacks waits for this with the
  // module: the module may delete it as soon as the flag is set.
  CStreamMdl* mdl = unit->_streamMdl;
  const bool handed_over = unit->closed_on_own_thread_;
  unit->thread_done_.store(true);
  if (handed_over) mdl->WakeModuleThread();
  return 0;
}

void CStreamUnit::RecvThread() {
  if (open_paths_ & kPathP2P) telemetry_->SendStep("p2pOpen", iot_id_, pre_create_.load());
  if (open_paths_ & kPathRelay) telemetry_->SendStep("rtmpOpen", iot_id_, pre_create_.load());
  if (rtmp_open() != 0) {
    _streamMdl->PreConnectTable().ChangeRTMPStatusByHandle(_port, Status_Disconnect);
    rtmp_close();
    // Peer-to-peer gets its time from its start; without it nobody carries the stream.
    if (!WaitP2PAfterRelayFailure()) {
      ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, receive thread exit", _port);
      return;
    }
  } else {
    if (!_bThreadExit.load()) _streamMdl->RaiseEvent(_port, EVENT_RTMP_CONNECT_OK, "");
    open_ok_.store(true);
    ProcessRtmpStream();
  }
  P2PWatchdog();
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, receive thread exit", _port);
}

int CStreamUnit::rtmp_open() {
  if (_url.empty()) return -1;
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, rtmp open %s", _port, RedactAddress(_url).c_str());
  RTMP* r = RTMP_Alloc();
  if (!r) return -1;
  RTMP_Init(r);
  RTMP_SetBufferMS(r, 3600000);
  r->Link.timeout = stream_tun::kRelayConnectTimeoutS;
  r->m_nBWCheckCounter = 1;
  bool priv = pre_create_.load() ||
              (!force_standard_mode_ && _mode != SM_STREAME_FILE && _url.find("private=0") == std::string::npos);
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, rtmp private mode=%d", _port, priv ? 1 : 0);
  if (priv) {
    RTMP_SetPrivateMode(r, 1);
    RTMP_InitPrivateConfig(r);
  }
  {
    // Published before connecting: a Close from another thread can then
    // wake the connect and the reads.
    std::lock_guard<std::mutex> lock(_rtmp_mutex);
    if (_bThreadExit.load()) {
      RTMP_Free(r);
      return -1;
    }
    rtmp_url_buf_.assign(_url.begin(), _url.end());
    rtmp_url_buf_.push_back('\0');
    if (!RTMP_SetupURL(r, rtmp_url_buf_.data())) {
      RTMP_Free(r);
      return -1;
    }
    r->Link.lFlags |= RTMP_LF_LIVE;
    _rtmp = r;
  }
  telemetry_->RtmpStart(get_time());
  if (!RTMP_Connect(r, nullptr)) {
    ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "port=%ld, rtmp connect failed.", _port);
    return -1;
  }
  if (pre_create_.load()) {
    static const char kPre[] = "NetStream.PreConnect";
    if (IOT_RTMP_SendMessage(r, kPre, sizeof kPre - 1, 0) != 0) {
      ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "port=%ld, rtmp send preconnect failed.", _port);
      return -1;
    }
  }
  if (priv) {
    if (!RTMP_SendPlay(r)) {
      ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "port=%ld, rtmp send play failed.", _port);
      return -1;
    }
    if (_mode == SM_STREAME_REALTIME) {
      static const char kAudio[] = "NetStream.RequestAudioType";
      IOT_RTMP_SendMessage(r, kAudio, sizeof kAudio - 1, 1);
    }
  }
  if (!RTMP_ConnectStream(r, 0)) {
    ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "port=%ld, rtmp connect stream failed.", _port);
    return -1;
  }
  telemetry_->RtmpHandshake(get_time());
  if (_mode == SM_STREAME_FILE) RTMP_SetReadTimeout(r, stream_tun::kRelayPlaybackReadTimeoutS);
  const int64_t silence_ms = stream_tun::RelayPreConnectSilenceMs();
  if (pre_create_.load() && _mode == SM_STREAME_REALTIME && silence_ms < stream_tun::kRelayPreConnectSilenceMs)
    RTMP_SetReadTimeout(r, static_cast<int>(std::max<int64_t>(1, silence_ms / 2000)));
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, rtmp open ok", _port);
  return 0;
}

void CStreamUnit::rtmp_close() {
  std::lock_guard<std::mutex> lock(_rtmp_mutex);
  // The talk context sends on this connection: it goes with it.
  talk_.Release();
  if (!_rtmp) return;
  RTMP_Close(_rtmp);
  RTMP_Free(_rtmp);
  _rtmp = nullptr;
}

int CStreamUnit::OpenHLS(const char* url, int begin_time, void* hwnd) {
  if (!url) return -1;
  _mode = SM_STREAME_FILE;
  if (hls_) return 0;  // runs already
  HlsPlaybackHooks hooks;
  hooks.port = _port;
  CStreamMdl* mdl = _streamMdl;
  const long port = _port;
  if (!mdl->HasStreamCallback()) {
    hooks.play_handle = OpenPlayHandle(SM_STREAME_FILE, hwnd);
    ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, OpenHLS, play handle=%ld", _port, hooks.play_handle);
    if (hooks.play_handle <= 0) return -1;
  } else {
    hooks.stream_frame = [mdl, port](FRAME_INFO* f) {
      _MediaFrame m{};
      m.frame_type = f->bVideo ? FRAME_TYPE_VIDEO : FRAME_TYPE_AUDIO;
      m.enc_type = f->bVideo && f->encType == EncTypeH265 ? 1 : 0;
      m.key_frame = f->bKeyFrame;
      m.frame_buffer = f->pBuf;
      m.frame_size = f->size;
      m.timestamp = static_cast<long>(f->timeStamp);
      if (!f->bVideo) {
        m.bit_per_sample = f->bitsPerSample;
        m.samples_per_sec = f->samplesPerSecond;
        m.audio_channel = f->audio_channels;
      }
      return mdl->CallStreamCallback(port, &m);
    };
  }
  hooks.event = [mdl, port](int code) { mdl->RaiseEvent(port, code, std::string()); };
  // Telemetry of the cloud recording: start record and quality sampling.
  telemetry_->SetHlsBegin(begin_time);
  std::shared_ptr<CUnitTelemetry> track = telemetry_;
  const std::string file_name = url;
  const long play_handle = hooks.play_handle;
  hooks.idle_round = [track, file_name, play_handle](int codec, long long m3u8_size, long long m3u8_ts,
                                                     long long slice_size, long long slice_ts, long long iframe) {
    telemetry::SessionInfo s;
    s.play_handle = play_handle;
    s.transport = telemetry::kCloud;
    s.mode = SM_STREAME_FILE;
    if (track->StartPending(telemetry::kCloud)) {
      telemetry::CloudStart c;
      c.video_codec = codec;
      c.file_name = file_name;
      c.m3u8_size = m3u8_size;
      c.m3u8_get_ts = m3u8_ts;
      c.first_slice_size = slice_size;
      c.first_slice_get_ts = slice_ts;
      c.iframe_size = iframe;
      track->SetCloudStart(c);
      track->SendStartStreamingTrackInfo(s);
    }
    const int64_t now = get_time();
    if (track->Due(now)) track->CheckTransQuality(now, s);
  };
  hls_.reset(new CHlsPlayback(url, begin_time, static_cast<PLAYBACK_SPEED>(vod_play_speed_.load()), std::move(hooks)));
  hls_->Start();
  return 0;
}

long CStreamUnit::OpenPlayHandle(Stream_StreamMode mode, void* hwnd) {
  if (_playHandle.load()) return _playHandle.load();
  if (_streamMdl->HasStreamCallback()) return 0;  // frames go to the application undecoded
  long handle = Quex_Play_OpenStream(static_cast<Play_StreamMode>(mode), hwnd);
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, open play handle=%ld", _port, handle);
  if (handle > 0) {
    _playHandle.store(handle);
    _streamMdl->addPlayHandleMap(handle, _port);
  }
  return handle;
}

void CStreamUnit::ClosePlayHandle() {
  long handle = _playHandle.exchange(0);
  if (!handle) return;
  Quex_Play_CloseStream(handle);
  // After the close: no callback of the handle comes any more.
  _streamMdl->removePlayHandleMap(handle);
}

bool CStreamUnit::PlayRtmp(int stream_type, void* hwnd) {
  std::lock_guard<std::mutex> play(play_mutex_);
  return PlayRtmpLocked(stream_type, hwnd);
}

bool CStreamUnit::PlayRtmpLocked(int stream_type, void* hwnd) {
  _hWnd = hwnd;
  if (!_streamMdl->HasStreamCallback()) {
    OpenPlayHandle(_mode, hwnd);
    Quex_Play_ResetAudioFormat(_playHandle.load());
  }
  stream_type_.store(stream_type);
  precreate_startstream_time_.store(get_time());
  lastRecvVideoTime_.store(get_mono_time());
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, PlayRtmp, stream type=%d", _port, stream_type);
  rtmp_recv_i_frame_.store(false);
  {
    std::lock_guard<std::mutex> lock(_rtmp_mutex);
    if (_rtmp) RTMP_Pause(_rtmp, 0);
  }
  Wake();  // a peer-to-peer watchdog of a pre-connection now has a deadline
  return true;
}

void CStreamUnit::ReplayAfterReopen() {
  std::lock_guard<std::mutex> play(play_mutex_);
  // The application may have stopped meanwhile: then it stays stopped.
  if (Playing()) PlayRtmpLocked(0, _hWnd);
}

bool CStreamUnit::Stop() {
  std::lock_guard<std::mutex> play(play_mutex_);
  SendTransQuality();  // only queued: never waits for the log service
  telemetry_->ClearSamples();
  precreate_startstream_time_.store(0);
  {
    std::lock_guard<std::mutex> lock(_rtmp_mutex);
    if (_rtmp) {
      RTMP_Pause(_rtmp, 1);
      ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, stop, relay paused", _port);
    }
  }
  rtmp_recv_i_frame_.store(false);
  p2p_recv_startstream_res_.store(false);
  if (_p2p_recv_I_frame.load()) SendP2PCommand(P2PCommand::kStopStreaming);
  stop_time_.store(get_mono_time());
  _p2p_recv_I_frame.store(false);
  ClosePlayHandle();
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, stop", _port);
  return true;
}

int CStreamUnit::Close(bool close_play) {
  SendTransQuality();  // only queued: never waits for the log service
  _bThreadExit.store(true);
  Wake();
  {
    std::lock_guard<std::mutex> lock(_rtmp_mutex);
    // Wakes a receive thread blocked in a connect or a read; the thread
    // frees the connection when it leaves (or it is freed below).
    if (_rtmp) RTMP_Close(_rtmp);
  }
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, close", _port);
  if (hls_) hls_->Close();
  // From a callback on the receive thread it cannot wait for itself: the
  // thread frees the relay connection as it leaves, and the module joins
  // it and deletes the unit once it ended. The relay goes last, as always.
  const bool own_thread = OnOwnThread();
  if (own_thread)
    closed_on_own_thread_ = true;
  else
    JoinReceiveThread();
  CleanP2P();
  if (close_play && !_streamMdl->HasStreamCallback()) {
    ClosePlayHandle();
  }
  if (!own_thread) rtmp_close();
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, close end", _port);
  return 0;
}

void CStreamUnit::JoinReceiveThread() {
  if (!thread_started_.load()) return;
  WaitForSingleObjectEx(_osThread, 0);
  CloseThreadEx(_osThread);
  thread_started_.store(false);
}

int CStreamUnit::p2pReOpen(_P2PConfig* p2p, _RtmpConfig* rtmp) {
  // From its own receive thread the session cannot start that thread again:
  // it stays closed (a later close of the port ends it).
  if (OnOwnThread()) {
    Close(false);
    return 0;
  }
  Close(false);
  InitParam();
  int rc = p2pOpen(iot_id_.c_str(), _port, p2p, rtmp, -1, pre_create_.load(), _mode, _hWnd);
  cur_try_reopen_count_.fetch_add(1);
  return rc;
}

void CStreamUnit::InitParam() {
  _bThreadExit.store(false);
  _talk_ready.store(false);
  lastRecvVideoTime_.store(0);
  precreate_startstream_time_.store(0);
  _p2p_recv_I_frame.store(false);
  _p2p_open_ok.store(false);
  _p2p_disconnect.store(false);
  _p2p_open_time.store(0);
  p2p_last_recv_frame_time_.store(0);
  p2p_recv_startstream_res_.store(false);
  rtmp_recv_first_video_frame_.store(false);
  rtmp_seek_notifiy_.store(false);
  rtmp_last_media_frame_time_ = 0;
  rtmp_seek_check_count_ = 0;
  rtmp_recv_i_frame_.store(false);
  rtmp_recv_first_i_frame_.store(false);
}

void CStreamUnit::setIVandKey(const char* iv, const char* key) {
  if (!iv || !key) return;
  media_->SetKey(reinterpret_cast<const unsigned char*>(iv), reinterpret_cast<const unsigned char*>(key));
  std::lock_guard<std::mutex> lock(_rtmp_mutex);
  talk_.SetKey(iv, key);
}

bool CStreamUnit::seek(int ms) {
  Quex_Play_Reset(_playHandle.load());
  last_seek_time_.store(ms);
  if (hls_) hls_->Seek(ms);
  if (_mode == SM_STREAME_FILE) {
    std::lock_guard<std::mutex> lock(_rtmp_mutex);
    if (_rtmp) {
      if (!_streamMdl->HasStreamCallback()) Quex_Play_Pause(_playHandle.load(), false);
      if (_p2p_open_ok.load() && _p2pHandle.load() > 0) {
        SendP2PCommand(P2PCommand::kPlaybackSeek, ms);
      } else {
        vod_seek_time_.store(ms);  // sent by the receive thread
      }
    }
  }
  return true;
}

bool CStreamUnit::pause(bool paused) {
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, pause=%d", _port, paused ? 1 : 0);
  if (_mode == SM_STREAME_REALTIME || _mode == SM_STREAME_TALK) return true;
  _render_pause.store(paused);
  if (hls_) hls_->SetRenderPause(paused);
  if (_streamMdl->HasStreamCallback()) StreamPause(paused);
  if (paused) {
    Quex_Play_Pause(_playHandle.load(), true);
  } else {
    lastRecvVideoTime_.store(get_mono_time());
    Quex_Play_Pause(_playHandle.load(), false);
    int speed = pause_speed_.exchange(-1);
    if (speed >= 0) SetSpeed(static_cast<PLAYBACK_SPEED>(speed));
  }
  return true;
}

void CStreamUnit::StreamPause(bool paused) {
  if (_p2p_open_ok.load() && _p2pHandle.load() > 0) {
    SendP2PCommand(paused ? P2PCommand::kPlaybackPause : P2PCommand::kPlaybackResume);
    return;
  }
  if (hls_) return;
  std::lock_guard<std::mutex> lock(_rtmp_mutex);
  if (_rtmp) RTMP_Pause(_rtmp, paused ? 1 : 0);
}

bool CStreamUnit::SetSpeed(PLAYBACK_SPEED speed) {
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, set speed=%d", _port, speed);
  if (_render_pause.load()) {
    pause_speed_.store(speed);
    ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, paused, speed %d kept for the resume", _port, speed);
    return true;
  }
  if (hls_) {
    hls_->SetSpeed(speed);
    vod_play_speed_.store(speed);
  } else if (_mode == SM_STREAME_FILE) {
    bool seek_back = false;
    {
      std::lock_guard<std::mutex> lock(_rtmp_mutex);
      if (_rtmp) {
        int rate = 1;
        if (speed >= PlaybackSpeed_FAST1 && speed <= PlaybackSpeed_FAST4) rate = 2 << (speed - PlaybackSpeed_FAST1);
        IOT_RTMP_SetPlayParam(_rtmp, rate, speed > PlaybackSpeed_FAST1 ? 1 : 0);
        // Back from key frames only: every frame again from where the picture is.
        seek_back = vod_play_speed_.load() > PlaybackSpeed_FAST1 && speed <= PlaybackSpeed_FAST1;
      }
    }
    if (seek_back) {
      rtmp_recv_i_frame_.store(false);
      seekto_orgin_offset_.store(true);
      long t = Quex_Play_GetCurTime(_playHandle.load());
      ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "rtmp seek to %ld, time=%lld", t, static_cast<long long>(get_time()));
      seek(static_cast<int>(t));
    }
    vod_play_speed_.store(speed);
  }
  Quex_Play_SetSpeed(_playHandle.load(), static_cast<PLAY_SPEED>(speed));
  return true;
}

// Cloud recordings: the playlist's duration once it was read; relay
// playback: the duration the relay announced.
double CStreamUnit::getDuration() {
  if (hls_) return hls_->OpenOk() ? hls_->GetDuration() : 0.0;
  if (!open_ok_.load() || _mode != SM_STREAME_FILE) return 0.0;
  std::lock_guard<std::mutex> lock(_rtmp_mutex);
  return _rtmp ? RTMP_GetDuration(_rtmp) * 1000 : 0.0;
}

long CStreamUnit::getCurDuration() {
  long t = Quex_Play_GetCurTime(_playHandle.load());
  return t ? t : last_seek_time_.load();
}

bool CStreamUnit::getPlayInfo(_STREAM_PLAY_INFO* info) {
  return Quex_Play_GetPlayInfo(_playHandle.load(), reinterpret_cast<PLAY_INFO*>(info));
}

bool CStreamUnit::StartConvMp4(const char* file) {
  bool ok = Quex_Play_StartConvMp4(_playHandle.load(), file);
  // The recording starts with a key frame: ask the camera for one now.
  if (_p2p_open_ok.load() && _p2pHandle.load() > 0) {
    SendP2PCommand(P2PCommand::kForceIFrame);
    return ok;
  }
  std::lock_guard<std::mutex> lock(_rtmp_mutex);
  if (_rtmp) {
    static const char kForce[] = "NetStream.ForceIFrame.Start";
    IOT_RTMP_SendMessage(_rtmp, kForce, sizeof kForce - 1, 0);
  }
  return ok;
}
long CStreamUnit::GetCurMp4Duration() { return Quex_Play_GetCurMp4Duration(_playHandle.load()); }
bool CStreamUnit::StopConvMp4() { return Quex_Play_StopConvMp4(_playHandle.load()); }

bool CStreamUnit::SetColor(int brightness, int contrast, int saturation, int hue) {
  return Quex_Play_SetColor(_playHandle.load(), brightness, contrast, saturation, hue);
}

bool CStreamUnit::GetColor(int* brightness, int* contrast, int* saturation, int* hue) {
  return Quex_Play_GetColor(_playHandle.load(), brightness, contrast, saturation, hue);
}

int CStreamUnit::GetDecType() { return Quex_Play_GetDecType(_playHandle.load()); }

unsigned char* CStreamUnit::LockAndGetBuffer(int* width, int* height) {
  unsigned char* picture = Quex_Play_LockAndGetBuffer(_playHandle.load(), width, height);
  if (picture && width && height) telemetry_->OnPicture(get_time(), *width, *height);
  return picture;
}

void CStreamUnit::ReleaseBuffer() { Quex_Play_ReleaseBuffer(_playHandle.load()); }

bool CStreamUnit::PlaySound() { return Quex_Play_PlaySound(_playHandle.load()); }
bool CStreamUnit::PlayOne() { return Quex_Play_PlayOne(_playHandle.load()); }

bool CStreamUnit::SetTalkInfo(int bits, int rate, int channels, int format) {
  std::lock_guard<std::mutex> lock(_rtmp_mutex);
  if (!_rtmp) return false;
  return talk_.SetFormat(_rtmp, bits, rate, channels, format);
}

bool CStreamUnit::SendTalkData(char* data, int length, unsigned timestamp) {
  std::lock_guard<std::mutex> lock(_rtmp_mutex);
  if (!_rtmp) return false;
  return talk_.Send(_talk_ready.load(), data, length, timestamp);
}

telemetry::SessionInfo CStreamUnit::TelemetryInfo(bool with_media) {
  telemetry::SessionInfo s;
  s.iot_id = iot_id_;
  s.play_handle = _playHandle.load();
  s.transport = hls_ ? telemetry::kCloud : _p2p_recv_I_frame.load() ? telemetry::kP2P : telemetry::kRelay;
  {
    std::lock_guard<std::mutex> lock(_rtmp_mutex);
    s.relay_open = _rtmp != nullptr;
  }
  if (s.transport == telemetry::kRelay && !s.relay_open && _p2p_open_ok.load()) s.transport = telemetry::kP2P;
  s.mode = _mode;
  if (with_media) {
    s.encrypt = media_->Encrypted();
    s.video_format = media_->VideoFormat();
    s.audio_format = media_->AudioFormat();
  }
  s.pre_connect = pre_create_.load();
  const int p2p = _p2pHandle.load();
  if (_p2p_open_ok.load() && p2p > 0) s.p2p_conn_type = Zan_peerConn_getConnectType(p2p);
  s.take_ping_delays = [this] {
    std::lock_guard<std::mutex> lock(ping_mutex_);
    std::vector<int> v(ping_delays_.begin(), ping_delays_.end());
    ping_delays_.clear();
    return v;
  };
  return s;
}

void CStreamUnit::SendStartStreamingTrackInfo() { telemetry_->SendStartStreamingTrackInfo(TelemetryInfo(true)); }

void CStreamUnit::CheckTransQuality(int64_t now) {
  if (telemetry_->Due(now)) telemetry_->CheckTransQuality(now, TelemetryInfo());
}

void CStreamUnit::SendTransQuality() { telemetry_->SendTransQuality(get_time(), TelemetryInfo()); }

// ---------------------------------------------------------------------------
// The relay loop

bool CStreamUnit::WaitForNews(int64_t ms, WakeOn wake_on) {
  std::unique_lock<std::mutex> lock(news_mutex_);
  auto woken = [&] {
    return _bThreadExit.load() || (wake_on == WakeOn::kP2PConnected && _p2p_open_ok.load()) ||
           (wake_on == WakeOn::kAnyNews && news_);
  };
  if (ms < 0)
    news_cv_.wait(lock, woken);
  else
    news_cv_.wait_for(lock, std::chrono::milliseconds(ms), woken);
  if (wake_on == WakeOn::kAnyNews) news_ = false;
  return !_bThreadExit.load();
}

void CStreamUnit::Wake() {
  std::lock_guard<std::mutex> lock(news_mutex_);
  news_ = true;
  news_cv_.notify_all();
}

long CStreamUnit::StreamErrorEvent() {
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, EVENT_STREAM_ERROR callback", _port);
  if (cur_try_reopen_count_.load() < reopen_count_) return EVENT_NEED_REOPEN;
  if (!has_notify_stream_error_.exchange(true)) return EVENT_STREAM_ERROR;
  return 0;
}

void CStreamUnit::NotifyStreamError() {
  long code = StreamErrorEvent();
  if (code) _streamMdl->RaiseEvent(_port, code, "");
}

void CStreamUnit::SendPing() {
  static const char kPing[] = "NetStream.Ping.Start";
  std::lock_guard<std::mutex> lock(_rtmp_mutex);
  if (!_rtmp) return;
  IOT_RTMP_SendMessage(_rtmp, kPing, sizeof kPing - 1, 0);
  last_ping_request_time_ = get_mono_time();
  ZanLog(LS_VERBOSE, ZAN_TAG_PULLSTREAM, "port=%ld, ping sent", _port);
}

// The relay loop: each round first looks whether the session goes on over
// the relay (RelayRoundCheck), then reads one message (ReadRelayOnce); a
// broken relay is handed to peer-to-peer or reopened (AfterRelayBroke).
void CStreamUnit::ProcessRtmpStream() {
  int64_t start = get_mono_time();
  _lastRecvTime.store(start);
  lastRecvVideoTime_.store(start);
  last_ping_request_time_ = start;
  relay_retry_ms_ = stream_tun::RelayRetryMs();
  telemetry_->StartPeriod(get_time(), true);
  bool failed = false;
  for (;;) {
    switch (RelayRoundCheck(failed)) {
      case RelayStep::kEnd:
        rtmp_close();
        return;
      case RelayStep::kNextRound:
        continue;
      case RelayStep::kGoOn:
        break;
    }
    if (!failed) {
      failed = !ReadRelayOnce();
      if (!failed) continue;
    } else if (!WaitForNews(relay_retry_ms_)) {
      continue;  // told to exit: the next round tears down
    }
    switch (AfterRelayBroke()) {
      case RelayStep::kEnd:
        rtmp_close();
        return;
      case RelayStep::kNextRound:
        continue;
      case RelayStep::kGoOn:
        failed = false;  // reopened
        break;
    }
  }
}

CStreamUnit::RelayStep CStreamUnit::RelayRoundCheck(bool failed) {
  if (_bThreadExit.load()) return RelayStep::kEnd;
  if (!pre_create_.load() || Playing()) CheckTransQuality(get_time());
  if (_p2p_recv_I_frame.load()) {
    ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, p2p recv frame, close rtmp", _port);
    _streamMdl->PreConnectTable().ChangeRTMPStatusByHandle(_port, Status_Disconnect);
    return RelayStep::kEnd;
  }
  switch (P2PRaceStep(failed)) {
    case P2PRace::kEndRelay:
      return RelayStep::kEnd;
    case P2PRace::kNextRound:
      return RelayStep::kNextRound;
    case P2PRace::kGoOn:
      break;
  }
  return RelayStep::kGoOn;
}

bool CStreamUnit::ReadRelayOnce() {
  // Only this thread replaces or frees the connection: it may read it unlocked.
  RTMP* r = _rtmp;
  if (!r) return false;  // no connection left to read: handled as a broken relay
  if (_mode == SM_STREAME_FILE) PlaybackHousekeeping(r);
  RTMPPacket packet;
  memset(&packet, 0, sizeof packet);
  int rc = RTMP_ReadPacket(r, &packet);
  int64_t now = get_mono_time();
  if (rc < 0) {
    ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "port=%ld, rtmp read packet failed, ret=%d", _port, rc);
    RTMPPacket_Free(&packet);
    rtmp_close();
    return false;
  }
  if (rc == 0) {
    RTMPPacket_Free(&packet);
    if (!RelayQuietIsHealthy(r, now)) return false;
    WaitForNews(stream_tun::kRelayIdleMs);
    return true;
  }
  if (RTMPPacket_IsReady(&packet) && packet.m_body) {
    _lastRecvTime.store(now);
    DispatchRelayPacket(r, &packet, now);
  }
  RTMPPacket_Free(&packet);
  if (now - last_ping_request_time_ > stream_tun::kRelayPingIntervalMs) SendPing();
  return true;
}

void CStreamUnit::PlaybackHousekeeping(RTMP* r) {
  int t = vod_seek_time_.exchange(-1);
  if (t >= 0) {
    std::lock_guard<std::mutex> lock(_rtmp_mutex);
    RTMP_SendSeek(r, t);
  }
  if (vod_complete_.load() && Quex_Play_GetRemainFrameCount(_playHandle.load()) < 1) {
    vod_complete_.store(false);
    ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, callback vod complete", _port);
    _streamMdl->RaiseEvent(_port, EVENT_VOD_COMPLETE, "");
  }
}

bool CStreamUnit::RelayQuietIsHealthy(RTMP* r, int64_t now) {
  if (!RTMP_IsConnected(r)) {
    ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "port=%ld, is_connect=%d", _port, 0);
    return false;
  }
  if (_mode == SM_STREAME_FILE) {
    if (_playback_pause.load() && Quex_Play_GetRemainFrameCount(_playHandle.load()) <= stream_tun::kFlowResumeFrames) {
      StreamPause(false);
      _playback_pause.store(false);
      ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, pause 0", _port);
      lastRecvVideoTime_.store(now);
    }
    // After the relay announced the end nothing more comes: the queue
    // plays out, which at a fast speed takes longer than the no-video rule allows.
    if (!_streamMdl->HasStreamCallback() && !_render_pause.load() && !_playback_pause.load() &&
        !vod_complete_.load() && now - lastRecvVideoTime_.load() > stream_tun::kRelayNoVideoMs) {
      ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "port=%ld, not recv data for a long time", _port);
      return false;
    }
    return true;
  }
  if (_mode != SM_STREAME_REALTIME) return true;
  if (!pre_create_.load()) return false;  // the receive time-out passed without a message
  bool healthy = true;
  if (now - _lastRecvTime.load() > stream_tun::RelayPreConnectSilenceMs() ||
      (Playing() && now - lastRecvVideoTime_.load() > stream_tun::kRelayNoVideoMs)) {
    ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM,
           "port=%ld, rtmp pre connect, have not recv ping response or data for a long time", _port);
    healthy = false;
  }
  SendPing();
  return healthy;
}

void CStreamUnit::DispatchRelayPacket(RTMP* r, RTMPPacket* packet, int64_t now) {
  unsigned char* body = reinterpret_cast<unsigned char*>(packet->m_body);
  int len = static_cast<int>(packet->m_nBodySize);
  switch (packet->m_packetType) {
    case RTMP_PACKET_TYPE_VIDEO:
      if (RTMP_ClientPacket(r, packet)) {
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
      ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, data message of %d bytes", _port, len);
      break;
    case RTMP_PACKET_TYPE_INVOKE:
      ProcessInvokePacket(packet);
      break;
    default:
      RTMP_ClientPacket(r, packet);
      ZanLog(LS_VERBOSE, ZAN_TAG_PULLSTREAM, "port=%ld, message type=%d", _port, packet->m_packetType);
      break;
  }
}

CStreamUnit::RelayStep CStreamUnit::AfterRelayBroke() {
  // A read woken by Close is no failure.
  if (_bThreadExit.load()) return RelayStep::kEnd;
  if (_mode == SM_STREAME_REALTIME) {
    _streamMdl->PreConnectTable().ChangeRTMPStatusByHandle(_port, Status_Disconnect);
    P2PRace p2p = P2PAfterRelayFailure();
    if (p2p == P2PRace::kEndRelay) return RelayStep::kEnd;  // the peer-to-peer watchdog takes over
    if (p2p == P2PRace::kNextRound) return RelayStep::kNextRound;  // the race gives peer-to-peer its time
  }
  NotifyStreamError();
  if (_mode != SM_STREAME_REALTIME || _bThreadExit.load()) return RelayStep::kEnd;
  if (cur_try_reopen_count_.load() >= stream_tun::kMaxReopenAttempts) {
    ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "port=%ld, rtmp reopen count is 10, exit", _port);
    return RelayStep::kEnd;
  }
  if (online_.load() && get_mono_time() >= next_reopen_time_.load()) {
    const Reopen rc = ReOpenRtmp();
    if (rc == Reopen::kGiveUp) return RelayStep::kEnd;
    if (rc == Reopen::kOk) {
      next_reopen_time_.store(0);
      has_notify_stream_error_ = false;
      cur_try_reopen_count_.store(0);
      ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, rtmp reopen ok", _port);
      Quex_Play_Reset(_playHandle.load());
      ReplayAfterReopen();
      _streamMdl->PreConnectTable().ChangeRTMPStatusByHandle(_port, Status_Connected);
      _lastRecvTime.store(get_mono_time());
      lastRecvVideoTime_.store(get_mono_time());
      return RelayStep::kGoOn;
    }
  }
  // No attempt was due, or it failed: still broken, the next round comes back here.
  WaitForNews(relay_retry_ms_);
  return RelayStep::kNextRound;
}

int CStreamUnit::QueryLiveAddress(const char* transport, int stream_type, int64_t offline_wait_ms, _URLInfo* info) {
  _AuthCode auth;
  memset(&auth, 0, sizeof auth);
  _streamMdl->GetAuthInfo(auth);
  std::vector<char> id(iot_id_.begin(), iot_id_.end());
  id.push_back('\0');
  Quellix_GetLiveUrl(&auth, id.data(), stream_type, pre_create_.load(), info);
  OPENSSL_cleanse(&auth, sizeof auth);
  const int code = info->outCode;
  if (code == kAddressAnswerOffline) {
    next_reopen_time_.store(get_mono_time() + offline_wait_ms);
    online_.store(false);
    ZanLog(LS_WARNING, ZAN_TAG_PULLSTREAM, "port=%ld, %s device offline, wait 15 sec before open agin", _port,
           transport);
  } else if (code != kAddressAnswerOk) {
    ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "port=%ld, !%s Auth Error", _port, transport);
  }
  return code;
}

CStreamUnit::Reopen CStreamUnit::ReOpenRtmp() {
  rtmp_close();
  // Frames after a reopen wait for the next key frame.
  rtmp_recv_i_frame_.store(false);
  if (iot_id_.empty()) return Reopen::kGiveUp;
  std::unique_ptr<_URLInfo> info(new _URLInfo());
  memset(info.get(), 0, sizeof(_URLInfo));
  const int code = QueryLiveAddress("rtmp", stream_type_.load(), stream_tun::kReopenOfflineWaitMs, info.get());
  Reopen rc;
  if (code == kAddressAnswerOffline) {
    rc = Reopen::kLater;
  } else if (code != kAddressAnswerOk) {
    rc = Reopen::kGiveUp;
  } else {
    _RtmpConfig rtmp;
    BuildRtmpConfig(*info, &rtmp);
    ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, reopen, relay=%s", _port,
           RedactAddress(rtmp.relayUrl ? rtmp.relayUrl : "").c_str());
    _url = rtmp.relayUrl ? rtmp.relayUrl : "";
    if (rtmp.bEncrypt && rtmp.iv && rtmp.key)
      media_->SetKey(reinterpret_cast<unsigned char*>(rtmp.iv), reinterpret_cast<unsigned char*>(rtmp.key));
    rc = rtmp_open() == 0 ? Reopen::kOk : Reopen::kLater;
    cur_try_reopen_count_.fetch_add(1);
    next_reopen_time_.store(get_mono_time() + stream_tun::kReopenGapMs * relay_retry_ms_ / stream_tun::kRelayRetryMs);
  }
  OPENSSL_cleanse(info.get(), sizeof(_URLInfo));
  return rc;
}

bool CStreamUnit::Deliver(FRAME_INFO* frame) {
  if (_streamMdl->HasStreamCallback()) {
    if (_p2p_recv_I_frame.load()) return true;
    _MediaFrame m;
    memset(&m, 0, sizeof m);
    m.frame_type = frame->bVideo ? FRAME_TYPE_VIDEO : FRAME_TYPE_AUDIO;
    m.key_frame = frame->bKeyFrame;
    m.frame_buffer = frame->pBuf;
    m.frame_size = frame->size;
    m.timestamp = static_cast<long>(frame->timeStamp);
    m.bit_per_sample = frame->bitsPerSample;
    m.samples_per_sec = frame->samplesPerSecond;
    m.audio_channel = frame->audio_channels;
    if (frame->bVideo)
      m.enc_type = frame->encType == EncTypeH265 ? 1 : 0;
    else
      m.enc_type = frame->encType == EncTypeG711A ? 1 : frame->encType == EncTypeG711U ? 3 : 0;
    _streamMdl->CallStreamCallback(_port, &m);
    return true;
  }
  if (_p2p_recv_I_frame.load()) return true;
  return Quex_Play_InputFrame(_playHandle.load(), frame, false);
}

void CStreamUnit::ProcessVideoFrame(unsigned char* body, int length, uint32_t ts) {
  RelayVideoOut out;
  if (media_->Video(body, length, &out) != 0 || out.size == 0) return;
  _frame_num++;
  if (out.key) {
    ZanLog(LS_VERBOSE, ZAN_TAG_PULLSTREAM, "port=%ld, key frame, size=%d, ts=%u", _port, out.size, ts);
    cur_try_reopen_count_.store(0);
    rtmp_recv_i_frame_.store(true);
    if (!rtmp_recv_first_i_frame_.exchange(true)) _streamMdl->RaiseEvent(_port, EVENT_RECV_FIRST_KEY_FRAME, "");
    if (rtmp_seek_notifiy_.load()) {
      int64_t diff = static_cast<int64_t>(ts) - rtmp_last_media_frame_time_;
      if (diff > 2000 || diff < -2000 || rtmp_seek_check_count_ > 0 || seekto_orgin_offset_.load()) {
        rtmp_seek_notifiy_.store(false);
        rtmp_seek_check_count_ = 0;
        seekto_orgin_offset_.store(false);
        ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, NetStream.seek.notify", _port);
        _streamMdl->RaiseEvent(_port, EVENT_SEEK_COMPLETE, "");
      } else {
        rtmp_seek_check_count_++;
        ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, seek check %d", _port, rtmp_seek_check_count_);
        return;
      }
    }
  } else if (rtmp_seek_notifiy_.load()) {
    return;  // frames of before the seek
  }
  if (!rtmp_recv_first_video_frame_.exchange(true))
    _streamMdl->RaiseEvent(_port, EVENT_RECV_FIRST_VIDEO_FRAME, "");
  telemetry_->OnVideoFrame(telemetry::kRelay, get_time(), out.key, out.size);
  if (telemetry_->StartPending(telemetry::kRelay)) SendStartStreamingTrackInfo();
  if ((pre_create_.load() && !Playing()) || !rtmp_recv_i_frame_.load()) return;
  FRAME_INFO f;
  memset(&f, 0, sizeof f);
  f.pBuf = const_cast<unsigned char*>(out.data);
  f.size = out.size;
  f.bVideo = true;
  f.bKeyFrame = out.key;
  f.encType = out.format == 1 ? EncTypeH265 : EncTypeH264;
  f.timeStamp = ts;
  bool taken = Deliver(&f);
  if (video_dump_file_) fwrite(out.data, 1, out.size, video_dump_file_);
  if (_mode == SM_STREAME_FILE && !_streamMdl->HasStreamCallback()) {
    if (!taken) rtmp_recv_i_frame_.store(false);
    if (Quex_Play_GetRemainFrameCount(_playHandle.load()) >= stream_tun::kFlowPauseFrames && !_playback_pause.load()) {
      StreamPause(true);
      _playback_pause.store(true);
      ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, pause 1", _port);
    }
  }
  if (!rtmp_seek_notifiy_.load()) rtmp_last_media_frame_time_ = ts;
}

void CStreamUnit::ProcessAudioFrame(unsigned char* body, int length, uint32_t ts) {
  if (length <= 0 || (pre_create_.load() && !Playing())) return;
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
      if (!_streamMdl->HasStreamCallback()) Quex_Play_InputFrame(_playHandle.load(), &f, false);
      return;
    case RELAY_AUDIO_G711:
      f.encType = static_cast<ENCODE_TYPE>(out.enc_type);
      f.pBuf = const_cast<unsigned char*>(out.data);
      f.size = out.size;
      Deliver(&f);
      return;
    case RELAY_AUDIO_AAC_CONFIG:
      if (_p2p_recv_I_frame.load()) return;
      f.encType = EncTypePCM8;
      if (!_streamMdl->HasStreamCallback()) Quex_Play_InputFrame(_playHandle.load(), &f, false);
      return;
    case RELAY_AUDIO_AAC_RAW: {
      if (_p2p_recv_I_frame.load()) return;
      int pcm_len = 0;
      {
        std::lock_guard<std::mutex> lock(aac_mutex_);
        if (!aac_decoder_) {
          aac_decoder_.reset(new AACDecoder());
          aac_decoder_->init(media_->SampleRate(), media_->Channels());
        }
        if (aac_decoder_->decode(out.data, out.size, aac_dec_buffer_.data(), static_cast<int>(aac_dec_buffer_.size()),
                                 &pcm_len) < 0)
          pcm_len = 0;
        RTMP* r = _rtmp;
        if (pcm_len <= 0 || (r && RTMP_IsSeeking(r))) return;
        f.encType = EncTypePCM8;
        f.pBuf = aac_dec_buffer_.data();
        f.size = pcm_len;
        Deliver(&f);
      }
      return;
    }
    default:
      return;
  }
}

int CStreamUnit::ProcessInvokePacket(RTMPPacket* packet) {
  ZanLog(LS_VERBOSE, ZAN_TAG_PULLSTREAM, "port=%ld, command type=%d, size=%u", _port, packet->m_packetType,
         packet->m_nBodySize);
  if (packet->m_nBodySize <= 30) {
    std::string hex;
    char b[8];
    for (uint32_t i = 0; i < packet->m_nBodySize; ++i) {
      snprintf(b, sizeof b, "%x ", static_cast<unsigned char>(packet->m_body[i]));
      hex += b;
    }
    ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "port=%ld, short command: %s", _port, hex.c_str());
    return -1;
  }
  RTMP* r = _rtmp;
  if (r && RTMP_IsSeeking(r)) {
    RTMP_ClientPacket(r, packet);
    if (!RTMP_IsSeeking(r)) {
      if (!_streamMdl->HasStreamCallback()) Quex_Play_Reset(_playHandle.load());
      rtmp_seek_notifiy_.store(true);
      return 0;
    }
  }
  std::vector<rtmp_amf::Value> values;
  if (!rtmp_amf::DecodeAll(packet->m_body, packet->m_nBodySize, &values)) return -1;
  if (values.size() < 4 || values[0].asString() != "onStatus" || !values[3].isObject()) return -1;
  const rtmp_amf::Value* code = values[3].member("code");
  std::string c = code ? code->asString() : std::string();
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, onStatus code=%s", _port, c.c_str());
  if (c == "NetStream.TalkReady") {
    _talk_ready.store(true);
    _streamMdl->RaiseEvent(_port, EVENT_TALK_READY, "");
  } else if (c == "NetStream.Play.Complete") {
    vod_complete_.store(true);
  } else if (c == "NetStream.Ping.Response") {
    int delay = static_cast<int>(get_mono_time() - last_ping_request_time_);
    ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, NetStream.Ping.Response received, ping delay=%d", _port, delay);
    std::lock_guard<std::mutex> lock(ping_mutex_);
    if (ping_delays_.size() >= 4) ping_delays_.pop_front();
    ping_delays_.push_back(delay);
  }
  return 0;
}
