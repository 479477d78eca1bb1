#include "QuellixPullStream/StreamUnit.h"

#include "QuellixPlaysdk/Quex_Play.h"
#include "QuellixPullStream/StreamMdl.h"
#include "QuellixPullStream/hls/HlsPlayback.h"
#include "QuellixPullStream/websocket/WebsocketClient.h"
#include "common/ZanLog.h"

CStreamUnit::CStreamUnit(const std::string& iot_id, long port, CStreamMdl* mdl)
    : iot_id_(iot_id), _port(port), _streamMdl(mdl ? mdl : CStreamMdl::Instance()), stop_time_(get_time()) {}

CStreamUnit::~CStreamUnit() {
  if (hls_) hls_->Close();
  CleanP2P();
  long handle = _playHandle.exchange(0);
  if (handle) Quex_Play_CloseStream(handle);
}

int CStreamUnit::p2pOpen(const char* iot_id, long port, _P2PConfig* p2p, _RtmpConfig* rtmp, int reopen_count,
                         bool pre_created, Stream_StreamMode mode, void* hwnd) {
  (void)rtmp;
  (void)reopen_count;
  (void)hwnd;
  if (iot_id) iot_id_ = iot_id;
  _port = port;
  _mode = mode;
  pre_create_.store(pre_created);
  if (p2p) stream_type_.store(p2p->stream_type);
  ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "port=%ld, p2pOpen, iotid=%s: no stream transport in this build", port,
         iot_id_.c_str());
  return -1;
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

bool CStreamUnit::TryP2PConnect(_P2PConfig* p2p) {
  CleanP2P();
  if (!p2p) return true;
  ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "port=%ld, TryP2PConnect: no peer-to-peer session side in this build", _port);
  return false;
}

bool CStreamUnit::PlayRtmp(int stream_type, void* hwnd) {
  (void)stream_type;
  (void)hwnd;
  ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "port=%ld, PlayRtmp: no relay in this build", _port);
  return false;
}

bool CStreamUnit::PlayP2P(int stream_type, void* hwnd) {
  (void)stream_type;
  (void)hwnd;
  ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "port=%ld, PlayP2P: no peer-to-peer session side in this build", _port);
  return false;
}

bool CStreamUnit::Stop() {
  precreate_startstream_time_.store(0);
  p2p_recv_startstream_res_.store(false);
  stop_time_.store(get_time());
  long handle = _playHandle.exchange(0);
  if (handle) Quex_Play_CloseStream(handle);
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, stop", _port);
  return true;
}

int CStreamUnit::Close(bool close_play) {
  _bThreadExit.store(true);
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, close", _port);
  if (hls_) hls_->Close();
  CleanP2P();
  if (close_play) {
    long handle = _playHandle.exchange(0);
    if (handle) Quex_Play_CloseStream(handle);
  }
  return 0;
}

int CStreamUnit::p2pReOpen(_P2PConfig* p2p, _RtmpConfig* rtmp) {
  Close(false);
  _bThreadExit.store(false);
  return p2pOpen(iot_id_.c_str(), _port, p2p, rtmp, -1, false, static_cast<Stream_StreamMode>(_mode), nullptr);
}

bool CStreamUnit::seek(int ms) {
  Quex_Play_Reset(_playHandle.load());
  last_seek_time_.store(ms);
  if (hls_) hls_->Seek(ms);
  return true;
}

bool CStreamUnit::pause(bool paused) {
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, pause=%d", _port, paused ? 1 : 0);
  if (_mode == SM_STREAME_REALTIME || _mode == SM_STREAME_TALK) return true;
  _render_pause.store(paused);
  if (hls_) hls_->SetRenderPause(paused);
  Quex_Play_Pause(_playHandle.load(), paused);
  if (!paused) {
    int speed = pause_speed_.exchange(-1);
    if (speed >= 0) SetSpeed(static_cast<PLAYBACK_SPEED>(speed));
  }
  return true;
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
  }
  Quex_Play_SetSpeed(_playHandle.load(), static_cast<PLAY_SPEED>(speed));
  return true;
}

// Cloud recordings: the playlist's duration once it was read; no relay in this build.
double CStreamUnit::getDuration() { return hls_ && hls_->OpenOk() ? hls_->GetDuration() : 0.0; }

long CStreamUnit::getCurDuration() {
  long t = Quex_Play_GetCurTime(_playHandle.load());
  return t ? t : last_seek_time_.load();
}

bool CStreamUnit::getPlayInfo(_STREAM_PLAY_INFO* info) {
  return Quex_Play_GetPlayInfo(_playHandle.load(), reinterpret_cast<PLAY_INFO*>(info));
}

bool CStreamUnit::StartConvMp4(const char* file) { return Quex_Play_StartConvMp4(_playHandle.load(), file); }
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
  return Quex_Play_LockAndGetBuffer(_playHandle.load(), width, height);
}

void CStreamUnit::ReleaseBuffer() { Quex_Play_ReleaseBuffer(_playHandle.load()); }

bool CStreamUnit::PlaySound() { return Quex_Play_PlaySound(_playHandle.load()); }
bool CStreamUnit::PlayOne() { return Quex_Play_PlayOne(_playHandle.load()); }

bool CStreamUnit::SetTalkInfo(int bits, int rate, int channels, int format) {
  (void)bits;
  (void)rate;
  (void)channels;
  (void)format;
  ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "port=%ld, SetTalkInfo: no talk-back in this build", _port);
  return false;
}

bool CStreamUnit::SendTalkData(char* data, int length, unsigned timestamp) {
  (void)data;
  (void)length;
  (void)timestamp;
  ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "port=%ld, SendTalkData: no talk-back in this build", _port);
  return false;
}

// No peer-to-peer connection is ever made in this build.
long CStreamUnit::p2pGetConnType() { return 2; }

void CStreamUnit::p2pOnConnect_Imp(int result, _peerConn_TrackInfo* track, int conn_id) {
  (void)track;
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, p2p connected, result=%d, conn=%d", _port, result, conn_id);
  // Signalling is over once connected.
  std::lock_guard<std::mutex> lock(websocket_mutex_);
  delete websocket_client_;
  websocket_client_ = nullptr;
}

void CStreamUnit::p2pOnDisconnect_Imp() { _p2p_disconnect.store(true); }

void CStreamUnit::p2pOnAVRecv_Imp(char* session_id, int conn_id, int channel, _peerConn_EncodedFrame* frame) {
  (void)session_id;
  (void)conn_id;
  (void)channel;
  (void)frame;
  // Peer-to-peer frames have no consumer in this build: dropped.
}

void CStreamUnit::OnRecvP2PStartSteamRes() {
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, p2p start stream answered", _port);
  p2p_recv_startstream_res_.store(true);
}

void CStreamUnit::CleanP2P() {
  std::lock_guard<std::mutex> lock(websocket_mutex_);
  delete websocket_client_;
  websocket_client_ = nullptr;
}

int CStreamUnit::StartWebsocket(WebsocketManage* manage, const std::string& signal_url) {
  std::lock_guard<std::mutex> lock(websocket_mutex_);
  delete websocket_client_;
  websocket_client_ = new WebsocketClient(manage, this, _port);
  std::string address = signal_url;
  int rc = websocket_client_->Start(&address[0]);
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, start websocket, rc=%d", _port, rc);
  return rc;
}

void CStreamUnit::HandleP2PSignalMsg(const std::string& text) {
  std::lock_guard<std::mutex> lock(websocket_mutex_);
  if (!websocket_client_) {
    ZanLog(LS_WARNING, ZAN_TAG_PULLSTREAM, "port=%ld, no websocket, signal message dropped", _port);
    return;
  }
  websocket_client_->SendMsg(text);
}

void CStreamUnit::onMsg(DownStream_Type type, std::string text) {
  (void)type;
  Zan_peerConn_handleSignalMsg(&text[0]);
}
