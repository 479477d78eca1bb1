#include "QuellixPullStream/StreamUnit.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include <openssl/crypto.h>

#include "QuellixPlaysdk/PlayMdl.h"
#include "QuellixPlaysdk/Quex_Play.h"
#include "QuellixPullStream/StreamAddress.h"
#include "QuellixPullStream/StreamMdl.h"
#include "QuellixPullStream/StreamTunables.h"
#include "QuellixPullStream/hls/HlsPlayback.h"
#include "common/QuellixGetUrl/Quellix_GetUrl.h"
#include "common/ZanLog.h"
#include "common/LockCheck.h"

std::atomic<CStreamUnit::TurnObserver> CStreamUnit::turn_observer_{nullptr};

CStreamUnit::CStreamUnit(const std::string& iot_id, long port, CStreamMdl* mdl)
    : iot_id_(iot_id),
      _port(port),
      _streamMdl(mdl ? mdl : CStreamMdl::Instance()),
      stop_time_(get_mono_time()),
      p2p_(*this),
      relay_(*this) {
  CStreamMdl* mdl_for_records = _streamMdl;
  telemetry_.reset(new CUnitTelemetry(port, mdl_for_records->SdkVersion(), [mdl_for_records](const std::string& r) {
    mdl_for_records->HandleMsg(nullptr, App_Monitor, r);
  }));
}

CStreamUnit::~CStreamUnit() {
  if (hls_) hls_->Close();
  p2p_.CleanP2P();
  relay_.rtmp_close();
  ClosePlayHandle();
  if (video_dump_file_) fclose(video_dump_file_);
}

void CStreamUnit::OpenDump() {
  if (!_streamMdl->QxDumpEnabled()) return;
  std::string path = std::string(_streamMdl->GetQxDumpDir()) + "/" + std::to_string(_port) + ".video";
  std::lock_guard<qx::CheckedMutex> lock(dump_mutex_);
  if (!video_dump_file_) video_dump_file_ = fopen(path.c_str(), "wb");
}

void CStreamUnit::WriteDump(const unsigned char* data, size_t size) {
  std::lock_guard<qx::CheckedMutex> lock(dump_mutex_);
  if (video_dump_file_) fwrite(data, 1, size, video_dump_file_);
}

// ---------------------------------------------------------------------------
// Opening and the receive thread

int CStreamUnit::p2pOpen(_P2PConfig* p2p, _RtmpConfig* rtmp, int reopen_count, bool pre_created,
                         Stream_StreamMode mode, void* hwnd) {
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, p2pOpen, iotid=%s, signal=%s, session=%s", _port, iot_id_.c_str(),
         p2p ? RedactAddress(p2p->signal_url).c_str() : "", p2p && p2p->session[0] ? "yes" : "no");
  // Everything the transport's callbacks read is set before it starts.
  pre_create_.store(pre_created);
  if (reopen_count >= 0 && reopen_count <= 10) reopen_count_.store(reopen_count);
  _mode.store(mode);
  {
    std::lock_guard<qx::CheckedMutex> play(play_mutex_);
    _hWnd = hwnd;
  }
  return OpenPaths(p2p, rtmp);
}

int CStreamUnit::OpenPaths(_P2PConfig* p2p, _RtmpConfig* rtmp) {
  const bool pre_created = pre_create_.load();
  const Stream_StreamMode mode = _mode.load();
  if (!pre_created) {
    // Under the play lock, as a play opens it: a reopen and a PlayRtmp or
    // PlayP2P at the same time (after a Stop closed the handle) open one
    // between them, never two of which the second store loses the first.
    std::lock_guard<qx::CheckedMutex> play(play_mutex_);
    OpenPlayHandleLocked(mode, _hWnd);
  }
  if (p2p) stream_type_.store(p2p->stream_type);
  OpenDump();
  // With a session id the camera is also reached directly; both race.
  if (p2p && p2p->session[0]) {
    p2p_.StartP2P(p2p, pre_created);
    open_paths_.fetch_or(kPathP2P);
  }
  if (rtmp) {
    if (mode == SM_STREAME_REALTIME) open_paths_.fetch_or(kPathRelay);
    OpenRtmp(rtmp);
  } else {
    StartThread();
  }
  return 0;
}

int CStreamUnit::OpenRtmp(_RtmpConfig* rtmp) {
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, OpenRtmp, mode=%d", _port, static_cast<int>(_mode.load()));
  relay_.SetConfig(rtmp);
  OpenDump();
  StartThread();
  return 0;
}

bool CStreamUnit::TryP2PConnect(_P2PConfig* p2p) {
  p2p_.CleanP2P();
  if (!p2p) return true;
  p2p_.StartP2P(p2p, pre_create_.load() && !Playing());
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, TryP2PConnect", _port);
  return true;
}

void CStreamUnit::StartThread() {
  std::unique_lock<qx::CheckedMutex> lock(thread_mutex_);
  // A join under way ends first (it takes no lock while it waits).
  thread_cv_.wait(lock, [&] { return !joining_; });
  if (thread_started_.load() || closed_) return;
  _bThreadExit.store(false);
  thread_done_.store(false);
  if (CreateThreadEx(_osThread, 0, &CStreamUnit::RoutineThread, this, 0, nullptr) == 0) thread_started_.store(true);
}

bool CStreamUnit::OnOwnThread() const {
  std::lock_guard<qx::CheckedMutex> lock(thread_mutex_);
  return thread_started_.load() && pthread_equal(_osThread.m_hThread, pthread_self());
}

bool CStreamUnit::OnAnyOwnThread() const {
  if (OnOwnThread()) return true;
  if (hls_ && hls_->OnOwnThread()) return true;
  const long play = _playHandle.load();
  if (play <= 0) return false;
  std::shared_ptr<CPlayUnit> unit = CPlayMdl::Instance()->find(play);
  return unit && unit->graph()->onOwnThread();
}

unsigned long CStreamUnit::RoutineThread(void* arg) {
  SetCurrentThreadNameEx("qx_relay_recv");
  auto* unit = static_cast<CStreamUnit*>(arg);
  unit->RecvThread();
  unit->thread_done_.store(true);
  return 0;
}

void CStreamUnit::RecvThread() {
  const unsigned paths = open_paths_.load();
  if (paths & kPathP2P) telemetry_->SendStep("p2pOpen", iot_id_, pre_create_.load());
  if (paths & kPathRelay) telemetry_->SendStep("rtmpOpen", iot_id_, pre_create_.load());
  if (relay_.rtmp_open() != 0) {
    _streamMdl->PreConnectTable().ChangeRTMPStatusByHandle(_port, Status_Disconnect);
    relay_.rtmp_close();
    // Peer-to-peer gets its time from its start; without it nobody carries the stream.
    if (!p2p_.WaitP2PAfterRelayFailure()) {
      ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, receive thread exit", _port);
      return;
    }
  } else {
    if (!_bThreadExit.load()) _streamMdl->RaiseEvent(_port, EVENT_RTMP_CONNECT_OK, "");
    relay_.SetOpenOk();
    relay_.ProcessRtmpStream();
  }
  p2p_.P2PWatchdog();
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, receive thread exit", _port);
}

int CStreamUnit::OpenHLS(const char* url, int begin_time, void* hwnd) {
  if (!url) return -1;
  _mode.store(SM_STREAME_FILE);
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
    const telemetry::Moment now = telemetry::Now();
    if (track->Due(now)) track->CheckTransQuality(now, s);
  };
  hls_.reset(new CHlsPlayback(url, begin_time, static_cast<PLAYBACK_SPEED>(vod_play_speed_.load()), std::move(hooks)));
  return 0;
}

void CStreamUnit::StartHLS() {
  // A close that came first (the module's Exit) leaves it unstarted.
  if (hls_) hls_->Start();
}

long CStreamUnit::OpenPlayHandle(Stream_StreamMode mode, void* hwnd) {
  std::lock_guard<qx::CheckedMutex> play(play_mutex_);
  return OpenPlayHandleLocked(mode, hwnd);
}

long CStreamUnit::OpenPlayHandleLocked(Stream_StreamMode mode, void* hwnd) {
  // Looked at and set under the play lock: only the close takes it without.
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
  long handle;
  {
    // Not while the application holds the picture (LockAndGetBuffer).
    std::lock_guard<qx::CheckedMutex> picture(picture_mutex_);
    handle = _playHandle.exchange(0);
  }
  if (!handle) return;
  Quex_Play_CloseStream(handle);
  // After the close: no callback of the handle comes any more.
  _streamMdl->removePlayHandleMap(handle);
}

// ---------------------------------------------------------------------------
// Playing, stopping, closing

bool CStreamUnit::PlayRtmp(int stream_type, void* hwnd) {
  std::lock_guard<qx::CheckedMutex> play(play_mutex_);
  return PlayRtmpLocked(stream_type, hwnd);
}

bool CStreamUnit::PlayRtmpLocked(int stream_type, void* hwnd) {
  _hWnd = hwnd;
  if (!_streamMdl->HasStreamCallback()) {
    OpenPlayHandleLocked(_mode.load(), hwnd);
    Quex_Play_ResetAudioFormat(_playHandle.load());
  }
  stream_type_.store(stream_type);
  MarkPlaying();
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, PlayRtmp, stream type=%d", _port, stream_type);
  relay_.OnPlay();
  Wake();  // a peer-to-peer watchdog of a pre-connection now has a deadline
  return true;
}

bool CStreamUnit::PlayP2P(int stream_type, void* hwnd) {
  std::lock_guard<qx::CheckedMutex> play(play_mutex_);
  _hWnd = hwnd;
  if (!_streamMdl->HasStreamCallback()) {
    OpenPlayHandleLocked(_mode.load(), hwnd);
    Quex_Play_ResetAudioFormat(_playHandle.load());
  }
  MarkPlaying();
  telemetry_->ClearStartSent(telemetry::kP2P);
  telemetry_->StartPeriod(telemetry::Now(), true);
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, PlayP2P, stream type=%d", _port, stream_type);
  stream_type_.store(stream_type);
  p2p_.Play(stream_type);
  Wake();  // the watchdog's deadline starts now
  return true;
}

void CStreamUnit::MarkPlaying() { precreate_startstream_time_.store(std::max<int64_t>(1, get_mono_time())); }

void CStreamUnit::ReplayAfterReopen() {
  std::lock_guard<qx::CheckedMutex> play(play_mutex_);
  // The application may have stopped meanwhile: then it stays stopped.
  if (Playing()) PlayRtmpLocked(0, _hWnd);
}

bool CStreamUnit::Stop() {
  // Only queued (never waits for the log service), but it asks the
  // peer-to-peer transport for the connection's type, which waits for the
  // transport's network thread: before the play lock.
  SendTransQuality();
  {
    std::lock_guard<qx::CheckedMutex> play(play_mutex_);
    StopLocked();
  }
  // The play handle's threads are joined without the play lock: a callback
  // on them may start playing again.
  ClosePlayHandle();
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, stop", _port);
  return true;
}

void CStreamUnit::StopLocked() {
  telemetry_->ClearSamples();
  precreate_startstream_time_.store(0);
  relay_.OnStop();
  p2p_.OnStop();
  if (_p2p_recv_I_frame.load()) p2p_.SendP2PCommand(P2PCommand::kStopStreaming);
  stop_time_.store(get_mono_time());
  _p2p_recv_I_frame.store(false);
}

int CStreamUnit::Close(bool close_play) {
  if (close_play) {
    // The final close: a reopen running at the same time starts nothing more.
    std::lock_guard<qx::CheckedMutex> lock(thread_mutex_);
    closed_ = true;
  }
  // On the receive thread itself (see CloseInTurn) no turn is waited for: a
  // reopen holding it may be joining this very thread.
  if (OnOwnThread()) return CloseInTurn(close_play);
  op_turn_.Take();
  NoteTurn(TurnWork::kClose, true);
  const int rc = CloseInTurn(close_play);
  NoteTurn(TurnWork::kClose, false);
  op_turn_.Give();
  return rc;
}

int CStreamUnit::CloseInTurn(bool close_play) {
  SendTransQuality();  // only queued: never waits for the log service
  _bThreadExit.store(true);
  Wake();
  // Wakes a receive thread blocked in a connect or a read; the thread frees
  // the connection when it leaves (or it is freed below).
  relay_.InterruptConnection();
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, close", _port);
  if (hls_) hls_->Close();
  // The module never closes a session on its own receive thread (it leaves
  // that close to its module thread); were it asked to, the thread could not
  // wait for itself and frees the relay connection as it leaves.
  const bool own_thread = OnOwnThread();
  if (own_thread)
    ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "port=%ld, close on its own receive thread", _port);
  else
    JoinReceiveThread();
  p2p_.CleanP2P();
  if (close_play && !_streamMdl->HasStreamCallback()) {
    ClosePlayHandle();
  }
  if (!own_thread) relay_.rtmp_close();
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, close end", _port);
  return 0;
}

void CStreamUnit::JoinReceiveThread() {
  COSThread thread;
  {
    std::unique_lock<qx::CheckedMutex> lock(thread_mutex_);
    // Joined by one caller at a time; the others wait until it is done.
    thread_cv_.wait(lock, [&] { return !joining_; });
    if (!thread_started_.load()) return;
    joining_ = true;
    thread.m_hThread = _osThread.m_hThread;
    thread.m_bCreate = _osThread.m_bCreate;
  }
  WaitForSingleObjectEx(thread, 0);  // without the lock
  std::lock_guard<qx::CheckedMutex> lock(thread_mutex_);
  CloseThreadEx(_osThread);
  thread_started_.store(false);
  joining_ = false;
  thread_cv_.notify_all();
}

int CStreamUnit::p2pReOpen(_P2PConfig* p2p, _RtmpConfig* rtmp) {
  // The module reopens a session asked from one of its own threads on its
  // module thread; the receive thread cannot start itself again.
  if (OnOwnThread()) {
    ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "port=%ld, reopen on its own receive thread refused", _port);
    return -1;
  }
  op_turn_.Take();
  NoteTurn(TurnWork::kReopen, true);
  int rc = -1;
  bool closed;
  {
    std::lock_guard<qx::CheckedMutex> lock(thread_mutex_);
    closed = closed_;  // closed for good meanwhile
  }
  if (!closed) {
    CloseInTurn(false);
    InitParam();
    // As it was opened: pre-connected or not, its mode and window.
    ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, reopen, signal=%s, session=%s", _port,
           p2p ? RedactAddress(p2p->signal_url).c_str() : "", p2p && p2p->session[0] ? "yes" : "no");
    rc = OpenPaths(p2p, rtmp);
    cur_try_reopen_count_.fetch_add(1);
  }
  NoteTurn(TurnWork::kReopen, false);
  op_turn_.Give();
  return rc;
}

void CStreamUnit::InitParam() {
  precreate_startstream_time_.store(0);
  _p2p_recv_I_frame.store(false);
  relay_.InitParam();
  p2p_.InitParam();
}

void CStreamUnit::setIVandKey(const char* iv, const char* key) { relay_.setIVandKey(iv, key); }

int CStreamUnit::decryptCbc(unsigned char* data, int length) { return relay_.Media().DecryptCbc(data, length); }

// ---------------------------------------------------------------------------
// Playback and the play handle

bool CStreamUnit::seek(int ms) {
  Quex_Play_Reset(_playHandle.load());
  last_seek_time_.store(ms);
  if (hls_) hls_->Seek(ms);
  // Playback over the relay; its peer-to-peer path seeks with a command.
  if (_mode.load() == SM_STREAME_FILE && relay_.IsOpen()) {
    if (!_streamMdl->HasStreamCallback()) Quex_Play_Pause(_playHandle.load(), false);
    if (p2p_.Carries())
      p2p_.SendP2PCommand(P2PCommand::kPlaybackSeek, ms);
    else
      relay_.AskSeek(ms);
  }
  return true;
}

bool CStreamUnit::pause(bool paused) {
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, pause=%d", _port, paused ? 1 : 0);
  const Stream_StreamMode mode = _mode.load();
  if (mode == SM_STREAME_REALTIME || mode == SM_STREAME_TALK) return true;
  _render_pause.store(paused);
  if (hls_) hls_->SetRenderPause(paused);
  if (_streamMdl->HasStreamCallback()) StreamPause(paused);
  if (paused) {
    Quex_Play_Pause(_playHandle.load(), true);
  } else {
    relay_.OnResumed();
    Quex_Play_Pause(_playHandle.load(), false);
    int speed = pause_speed_.exchange(-1);
    if (speed >= 0) SetSpeed(static_cast<PLAYBACK_SPEED>(speed));
  }
  return true;
}

void CStreamUnit::StreamPause(bool paused) {
  if (p2p_.Carries()) {
    p2p_.SendP2PCommand(paused ? P2PCommand::kPlaybackPause : P2PCommand::kPlaybackResume);
    return;
  }
  if (hls_) return;
  relay_.Pause(paused);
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
  } else if (_mode.load() == SM_STREAME_FILE) {
    if (relay_.SetSpeed(speed, vod_play_speed_.load())) {
      relay_.SeekBackToOrigin();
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
  return relay_.Duration();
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
  if (p2p_.Carries())
    p2p_.SendP2PCommand(P2PCommand::kForceIFrame);
  else
    relay_.ForceIFrame();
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
  picture_mutex_.lock();  // released by ReleaseBuffer; the play handle stays open until then
  held_picture_handle_ = _playHandle.load();
  unsigned char* picture = Quex_Play_LockAndGetBuffer(held_picture_handle_, width, height);
  if (picture && width && height) telemetry_->OnPicture(get_time(), *width, *height);
  return picture;
}

void CStreamUnit::ReleaseBuffer() {
  Quex_Play_ReleaseBuffer(held_picture_handle_);
  held_picture_handle_ = 0;
  picture_mutex_.unlock();
}

bool CStreamUnit::PlaySound() { return Quex_Play_PlaySound(_playHandle.load()); }

bool CStreamUnit::PlayOne() { return Quex_Play_PlayOne(_playHandle.load()); }

bool CStreamUnit::SetTalkInfo(int bits, int rate, int channels, int format) {
  return relay_.SetTalkInfo(bits, rate, channels, format);
}

bool CStreamUnit::SendTalkData(char* data, int length, unsigned timestamp) {
  return relay_.SendTalkData(data, length, timestamp);
}

// ---------------------------------------------------------------------------
// Telemetry

telemetry::SessionInfo CStreamUnit::TelemetryInfo(bool with_media) {
  telemetry::SessionInfo s;
  s.iot_id = iot_id_;
  s.play_handle = _playHandle.load();
  s.transport = hls_ ? telemetry::kCloud : _p2p_recv_I_frame.load() ? telemetry::kP2P : telemetry::kRelay;
  s.relay_open = relay_.IsOpen();
  if (s.transport == telemetry::kRelay && !s.relay_open && p2p_.OpenOk()) s.transport = telemetry::kP2P;
  s.mode = _mode.load();
  if (with_media) {
    CRelayMedia& media = relay_.Media();
    s.encrypt = media.Encrypted();
    s.video_format = media.VideoFormat();
    s.audio_format = media.AudioFormat();
  }
  s.pre_connect = pre_create_.load();
  s.p2p_conn_type = p2p_.ConnectType();
  s.take_ping_delays = [this] { return relay_.TakePingDelays(); };
  return s;
}

void CStreamUnit::SendStartStreamingTrackInfo() { telemetry_->SendStartStreamingTrackInfo(TelemetryInfo(true)); }

void CStreamUnit::CheckTransQuality(const telemetry::Moment& at) {
  if (telemetry_->Due(at)) telemetry_->CheckTransQuality(at, TelemetryInfo());
}

void CStreamUnit::SendTransQuality() { telemetry_->SendTransQuality(get_time(), TelemetryInfo()); }

// ---------------------------------------------------------------------------
// News, errors, reopens, delivery

void CStreamUnit::Wake() {
  relay_.Wake();
  p2p_.Wake();
}

long CStreamUnit::StreamErrorEvent() {
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, EVENT_STREAM_ERROR callback", _port);
  if (cur_try_reopen_count_.load() < reopen_count_.load()) return EVENT_NEED_REOPEN;
  if (!has_notify_stream_error_.exchange(true)) return EVENT_STREAM_ERROR;
  return 0;
}

bool CStreamUnit::ReopenDue() const { return online_.load() && get_mono_time() >= next_reopen_time_.load(); }

void CStreamUnit::ReopenDone() {
  next_reopen_time_.store(0);
  has_notify_stream_error_.store(false);
}

void CStreamUnit::NotifyStreamError() {
  long code = StreamErrorEvent();
  if (code) _streamMdl->RaiseEvent(_port, code, "");
}

Reopen CStreamUnit::ReopenFromAddress(const char* transport, int stream_type, int64_t offline_wait_ms,
                                      const std::function<Reopen(_URLInfo&)>& open) {
  _AuthCode auth;
  memset(&auth, 0, sizeof auth);
  _streamMdl->GetAuthInfo(auth);
  std::vector<char> id(iot_id_.begin(), iot_id_.end());
  id.push_back('\0');
  std::unique_ptr<_URLInfo> info(new _URLInfo());
  memset(info.get(), 0, sizeof(_URLInfo));
  Quellix_GetLiveUrl(&auth, id.data(), stream_type, pre_create_.load(), info.get());
  OPENSSL_cleanse(&auth, sizeof auth);
  Reopen rc;
  if (info->outCode == kAddressAnswerOffline) {
    next_reopen_time_.store(get_mono_time() + offline_wait_ms);
    online_.store(false);
    ZanLog(LS_WARNING, ZAN_TAG_PULLSTREAM, "port=%ld, %s device offline, wait 15 sec before open agin", _port,
           transport);
    rc = Reopen::kLater;
  } else if (info->outCode != kAddressAnswerOk) {
    ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "port=%ld, !%s Auth Error", _port, transport);
    rc = Reopen::kGiveUp;
  } else {
    rc = open(*info);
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

// ---------------------------------------------------------------------------
// The race and the switch

CStreamUnit::P2PRace CStreamUnit::P2PRaceStep(bool relay_failed) {
  if (!p2p_.Connecting()) return P2PRace::kGoOn;
  if (p2p_.RaceTimeOver()) {
    ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "port=%ld, p2p timeout,close it", _port);
    p2p_.GiveUp();
    if (relay_failed) {
      NotifyStreamError();
      return P2PRace::kEndRelay;
    }
    return P2PRace::kGoOn;
  }
  if (relay_failed) {
    relay_.WaitForNews(1000, CRelaySession::WakeOn::kP2PConnected);
    return P2PRace::kNextRound;
  }
  return P2PRace::kGoOn;
}

CStreamUnit::P2PRace CStreamUnit::P2PAfterRelayFailure() {
  if (p2p_.P2PHandle() <= 0) return P2PRace::kGoOn;
  if (p2p_.OpenOk()) {
    ZanLog(LS_WARNING, ZAN_TAG_PULLSTREAM, "port=%ld, rtmp read error, p2p connect ok, but p2p have not recv frame",
           _port);
    return P2PRace::kEndRelay;
  }
  if (!p2p_.Disconnected()) {
    ZanLog(LS_WARNING, ZAN_TAG_PULLSTREAM, "port=%ld, rtmp read error, try p2p", _port);
    return P2PRace::kNextRound;
  }
  return P2PRace::kGoOn;
}

void CStreamUnit::SwitchToP2P(std::vector<long>* events) {
  // The application may close the session from any of these events: the
  // module delivers nothing more then.
  for (long code : {EVENT_SWITCHTO_P2PSTREAM, EVENT_RECV_FIRST_VIDEO_FRAME, EVENT_RECV_FIRST_KEY_FRAME})
    events->push_back(code);
  cur_try_reopen_count_.store(0);
  _p2p_recv_I_frame.store(true);
}

long CStreamUnit::p2pGetConnType() { return p2p_.p2pGetConnType(); }
