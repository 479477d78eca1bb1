/*
 * Keeps the table of play handles and connects the exported Quex_Play_ functions with the decode
 * graph of each handle. A call from the application looks up its unit, holds it by shared pointer
 * for the length of the call and passes the request to the graph. Decoded audio, pictures, events
 * and SEI data come back through the unit's listener methods, which call the application with the
 * handle and the user value set for that callback. Callbacks are set once for the whole module,
 * not per handle. Locks are released before a callback runs or threads are joined, because either
 * may lead back into this code.
 */
#include "QuellixPlaysdk/PlayMdl.h"

#include <algorithm>
#include <cmath>
#include <vector>

extern "C" {
#include <libavcodec/jni.h>
}

#include "QuellixPlaysdk/PlayTunables.h"
#include "common/Reaper.h"
#include "common/ZanLog.h"
#include "common/LockCheck.h"

using namespace qxplay;

#define PLOG(level, ...) ZanLog(level, ZAN_TAG_PLAYSDK, __VA_ARGS__)

// These three go through Instance, so calling one creates the module with its default settings if
// none exists yet.
int PlayMdl_GetDelayTime() { return CPlayMdl::Instance()->GetDelayTime(); }
int PlayMdl_GetMaxJitterBufferSize() { return CPlayMdl::Instance()->GetMaxJitterBufferSize(); }
int PlayMdl_GetGlobalDecType() { return CPlayMdl::Instance()->GetGlobalDecType(); }

// ---- colour ----

namespace {
// Sine and cosine for -180 to 180 degrees, scaled by 128 so that the pixel loop needs only
// integers. Degree d is at index d + 180; both ends are included, hence 361 entries.
struct HueTables {
  int sin_[361];
  int cos_[361];
  HueTables() {
    const double pi = 3.1415926;
    for (int i = 0; i <= 360; ++i) {
      const double a = (-180 + i) * pi / 180.0;
      sin_[i] = static_cast<int>(std::sin(a) * 128);
      cos_[i] = static_cast<int>(std::cos(a) * 128);
    }
  }
};
const HueTables& hueTables() {
  // Built on first use; the language guarantees that threads arriving together build it once.
  static const HueTables t;
  return t;
}
inline unsigned char clamp255(int v) { return static_cast<unsigned char>(v < 0 ? 0 : (v > 255 ? 255 : v)); }
}  // namespace

// Contrast is a factor in 1/128 steps, so 128 leaves a sample unchanged, and 64 is added to round.
// A sample of 100 with contrast 192 and brightness 10 gives 150 + 10 = 160.
void adjust_lum(const unsigned char* src, unsigned char* dst, int len, int contrast, int brightness) {
  for (int i = 0; i < len; ++i) dst[i] = clamp255(((src[i] * contrast + 64) >> 7) + brightness);
}

// Rotates each U/V pair around the grey point 128 by the hue angle, then scales it by saturation
// in 1/64 steps. With hue 0 and saturation 96, a U of 168 is 40 from grey, becomes 60 and is
// stored as 188.
void adjust_hueSat(unsigned char* srcU, unsigned char* srcV, unsigned char* dstU, unsigned char* dstV, int stride,
                   int dx, int dy, int huue, int saturation) {
  const HueTables& t = hueTables();
  huue = std::max(-180, std::min(180, huue));
  const int S = t.sin_[180 + huue];
  const int C = t.cos_[180 + huue];
  for (int y = 0; y < dy; ++y) {
    for (int x = 0; x < dx; ++x) {
      const int i = y * stride + x;
      // U and V are both read before either is written, since each result needs both and the
      // caller passes the same planes as source and target.
      const int u = srcU[i] - 128;
      const int v = srcV[i] - 128;
      const int u1 = ((u * C) >> 7) + ((v * S) >> 7);
      const int v1 = ((v * C) >> 7) - ((u * S) >> 7);
      dstU[i] = clamp255(((u1 * saturation) >> 6) + 128);
      dstV[i] = clamp255(((v1 * saturation) >> 6) + 128);
    }
  }
}

// Neutral settings (brightness 0, contrast 128, saturation 64, hue 0) skip the matching pass, so
// an unadjusted picture costs nothing. The planes are taken as packed without padding: U and V
// have a stride of width / 2.
void AjustColorPlanes(unsigned char* pY, unsigned char* pU, unsigned char* pV, int nBrightness, int nContrast,
                      int nSaturation, int nHue, int width, int height) {
  if (nBrightness != 0 || nContrast != 128) adjust_lum(pY, pY, width * height, nContrast, nBrightness);
  if (nSaturation != 64 || nHue != 0)
    adjust_hueSat(pU, pV, pU, pV, width / 2, width / 2, height / 2, nHue, nSaturation);
}

// ---- CPlayUnit ----

CPlayUnit::CPlayUnit(long port, Play_StreamMode mode, void* hwnd, CPlayMdl* mdl)
    : _decGraph(new CDecGraph()), _port(port), _hwnd(hwnd), _mode(mode), _playMdl(mdl) {}

CPlayUnit::~CPlayUnit() {
  PLOG(LS_INFO, "~CPlayUnit");
  // Deleted first, while the members that its callbacks use still exist.
  delete _decGraph;
  std::lock_guard<qx::CheckedMutex> lk(bitrate_mutex_);
  bitrate_queue_.clear();
}

int CPlayUnit::Start() {
  std::lock_guard<qx::CheckedRecursiveMutex> lk(mutex_);
  DecodeOption opt;
  opt.decId = static_cast<int>(_port);
  opt.cb = this;
  // Taken from the module at start; a later SetMaxJitterBufferSize does not change the count
  // already passed to this graph.
  opt.imgBufCount = _playMdl->GetMaxImgBufCount(_mode);
  opt.transMode = _mode;
  _decGraph->init(opt);
  _decGraph->start();
  return 0;
}

// The flag is set under the lock, so input, pause and recording calls that take the lock later see
// it and leave the graph alone. A second call returns at once, even while the first is still
// joining.
void CPlayUnit::Stop() {
  {
    std::lock_guard<qx::CheckedRecursiveMutex> lk(mutex_);
    if (stopped_) return;
    stopped_ = true;
  }
  // Joins the unit's threads: no unit lock held here.
  _decGraph->stop();
}

int CPlayUnit::InputFrame(FRAME_INFO* frame, bool direct_dec) {
  if (frame->bVideo) {
    std::lock_guard<qx::CheckedMutex> lk(bitrate_mutex_);
    // The time is taken inside the lock, which keeps the queue in time order; GetPlayInfo relies
    // on that.
    bitrate_queue_.push_back({get_mono_time(), frame->size});
    if (bitrate_queue_.size() > static_cast<size_t>(kBitrateEntries)) bitrate_queue_.pop_front();
  }
  bool buffering_end = false, decode_now = false;
  int r;
  {
    std::lock_guard<qx::CheckedRecursiveMutex> lk(mutex_);
    if (stopped_) return -1;
    // The graph reports follow-up work through the two flags instead of doing it under the unit
    // lock.
    r = _decGraph->inputFrame(frame, direct_dec, &buffering_end, &decode_now);
  }
  // Raised after the lock is released, so the callback may call back in.
  if (buffering_end) onEvent(ET_BUFFERING_END, "", 0);
  // Decodes on the calling thread, outside the lock, because the listener methods assert that no
  // lock is held when they call the application.
  if (decode_now) _decGraph->decodeDirect(frame);
  return r;
}

// Counts the video frames received within the last 1000 clock units, walking back from the newest
// and stopping at the first older one. Three frames of 5000 bytes give rate 3 and bitrate 120000.
// The rate cannot exceed kBitrateEntries, the length at which InputFrame trims the queue.
void CPlayUnit::GetPlayInfo(int& rate, int& bitrate) {
  const int64_t now = get_mono_time();
  std::lock_guard<qx::CheckedMutex> lk(bitrate_mutex_);
  int count = 0;
  int64_t sum = 0;
  for (auto it = bitrate_queue_.rbegin(); it != bitrate_queue_.rend(); ++it) {
    if (it->recv_time + 1000 < now) break;
    ++count;
    sum += it->frame_len;
  }
  rate = count;
  // The sum is 64-bit and capped, so a very large total cannot turn negative in the int.
  bitrate = static_cast<int>(std::min<int64_t>(sum * 8, INT32_MAX));
}

int CPlayUnit::SetSpeed(int speed) {
  if (speed > PS_FAST4 || speed < PS_SLOW4) return -1;
  std::lock_guard<qx::CheckedRecursiveMutex> lk(mutex_);
  _decGraph->setSpeed(static_cast<PLAY_SPEED>(speed));
  return 0;
}

void CPlayUnit::Pause(bool pause) {
  std::lock_guard<qx::CheckedRecursiveMutex> lk(mutex_);
  // Resuming uses the graph's start, so without this check it could start a graph that Stop has
  // already ended.
  if (stopped_) return;
  if (pause)
    _decGraph->pause();
  else
    _decGraph->start();
}

void CPlayUnit::PlayOne() {
  if (stopped_) return;
  _decGraph->PlayOne();
}

void CPlayUnit::Reset() {
  std::lock_guard<qx::CheckedRecursiveMutex> lk(mutex_);
  _decGraph->reset();
}

long CPlayUnit::GetCurTime() { return static_cast<long>(_decGraph->getCurrentTime()); }

void CPlayUnit::StartConvMp4(const char* filename) {
  std::lock_guard<qx::CheckedRecursiveMutex> lk(mutex_);
  if (stopped_) return;
  _decGraph->StartConvMp4(filename);
}

long CPlayUnit::GetCurMp4Duration() { return _decGraph->GetCurMp4Duration(); }

int CPlayUnit::StopConvMp4() {
  std::lock_guard<qx::CheckedRecursiveMutex> lk(mutex_);
  return _decGraph->StopConvMp4();
}

long CPlayUnit::GetRemainFrameCount() {
  int n = 0;
  _decGraph->GetImgCount(n);
  return n;
}

void CPlayUnit::InputEnded() {
  bool buffering_end;
  {
    std::lock_guard<qx::CheckedRecursiveMutex> lk(mutex_);
    if (stopped_) return;
    buffering_end = _decGraph->inputEnded();
  }
  // Raised after the lock is released, so the callback may call back in.
  if (buffering_end) onEvent(ET_BUFFERING_END, "", 0);
}

// Zero stands for no format announced yet; the next audio block then differs from it, and
// onAudioData sends the format header again.
void CPlayUnit::ResetAudioFormat() {
  std::lock_guard<qx::CheckedMutex> lk(audio_format_mutex_);
  bits_per_sample_ = samples_per_second_ = audio_channel_ = 0;
}

// Maps the interface range to internal units, with 64 as the neutral middle: brightness 4 * 64 -
// 256 = 0, contrast 128, saturation 64, hue 180 - 180 = 0. At the ends, brightness reaches -256
// and 256, and hue -180 and 180.
void CPlayUnit::SetColor(int brightness, int contrast, int saturation, int hue) {
  // The interface range is 0..128 for each value.
  auto c = [](int v) { return std::max(0, std::min(128, v)); };
  brightness_ = 4 * c(brightness) - 256;
  contrast_ = 2 * c(contrast);
  saturation_ = c(saturation);
  hue_ = (c(hue) * 45) / 16 - 180;
}

// Reverses SetColor with integer division. A hue on a multiple of 16 comes back exactly, while 1
// is stored as -178 and reads back as 0. If one pointer is null, none of the four is written.
void CPlayUnit::GetColor(int* pBrightness, int* pContrast, int* pSaturation, int* pHue) {
  if (!pBrightness || !pContrast || !pSaturation || !pHue) return;
  *pBrightness = (brightness_.load() + 256) / 4;
  *pContrast = contrast_.load() / 2;
  *pSaturation = saturation_.load();
  *pHue = (16 * hue_.load() + 2880) / 45;
}

int CPlayUnit::GetDecType() { return _decGraph->GetDecType(); }

unsigned char* CPlayUnit::LockAndGetBuffer(int* width, int* height) { return _decGraph->LockAndGetBuffer(width, height); }

void CPlayUnit::ReleaseBuffer() { _decGraph->ReleaseBuffer(); }

void CPlayUnit::GetTrackInfo(PlayTrackInfo* info) { _decGraph->GetTrackInfo(info); }

void CPlayUnit::ResetTrackInfo() { _decGraph->ResetTrackInfo(); }

// The engine's hand-overs to the application (or to the stream module, which
// checks again where it calls the application): never with a lock of ours held.

bool CPlayUnit::onAudioData(unsigned char* data, uint32_t datalen, int64_t time_stamp, int bits_per_sample,
                            int samples_per_second, int audio_channel) {
  AudioCallBack cb = _playMdl->_audioCB.load();
  // Returning before the format is recorded means that a callback set later still gets the format
  // header before its first samples.
  if (!cb) return true;
  qx::AssertNoLockHeld("play engine, audio callback");
  const int64_t user = _playMdl->_audioCBUser.load();
  bool announce = false;
  {
    // Covers only the comparison and the update; the callback below must run without it.
    std::lock_guard<qx::CheckedMutex> lk(audio_format_mutex_);
    if (bits_per_sample != bits_per_sample_ || samples_per_second != samples_per_second_ ||
        audio_channel != audio_channel_) {
      bits_per_sample_ = bits_per_sample;
      samples_per_second_ = samples_per_second;
      audio_channel_ = audio_channel;
      announce = true;
    }
  }
  if (announce) {
    _PlayAudioHeader h{bits_per_sample, samples_per_second, audio_channel, PLAY_AUDIO_FORMAT_PCM};
    // The fifth argument tells the two kinds of call apart: 2 for the format header, 1 for
    // samples. The header is a local variable, so the application must copy it if it needs it
    // after the call.
    cb(_port, reinterpret_cast<unsigned char*>(&h), sizeof(h), 0, 2, user);
    PLOG(LS_INFO, "CPlayUnit::onAudioData, bit_per_sample=%d, sample_per_sec=%d, audio_channel=%d", bits_per_sample,
         samples_per_second, audio_channel);
  }
  return cb(_port, data, datalen, static_cast<long>(time_stamp), 1, user);
}

bool CPlayUnit::wantsAudio() { return _playMdl->_audioCB.load() != nullptr; }

// Adjusts the colours in the picture itself, then shows it. The I420 planes lie one after another:
// at 640x360, Y takes 230400 bytes, U starts there, V starts at 288000 and the total is 345600.
int CPlayUnit::onVideoData(unsigned char* data, int64_t time_stamp, int width, int height) {
  qx::AssertNoLockHeld("play engine, display callback");
  if (!data) {
    PLOG(LS_WARNING, "_playMdl->_displayCB, data == NULL");
    return 0;
  }
  {
    // The picture lock covers the in-place change only and is released before the display
    // callback.
    std::lock_guard<qx::CheckedMutex> lk(_decGraph->pictureLock());
    const int b = brightness_.load(), c = contrast_.load(), s = saturation_.load(), h = hue_.load();
    AjustColorPlanes(data, data + width * height, data + width * height + width * height / 4, b, c, s, h, width,
                     height);
  }
  DisplayCallBack cb = _playMdl->_displayCB.load();
  if (cb)
    cb(_port, data, static_cast<long>(width) * height * 3 / 2, width, height, static_cast<long>(time_stamp),
       _playMdl->_displayCBUser.load());
  return 0;
}

// Hands the picture on without a colour pass: onVideoData changes pictures in place, so a second
// pass would apply the settings twice. The timestamp passed is 0.
void CPlayUnit::onVideoResend(unsigned char* data, int width, int height) {
  qx::AssertNoLockHeld("play engine, display callback (re-sent picture)");
  DisplayCallBack cb = _playMdl->_displayCB.load();
  if (cb && data)
    cb(_port, data, static_cast<long>(width) * height * 3 / 2, width, height, 0, _playMdl->_displayCBUser.load());
}

int CPlayUnit::onEvent(long type, const char* message, int len) {
  // A peer-to-peer frame's events are held back by the stream module and
  // handed over (and checked) once its locks are released.
  if (!qx::CallsAreHeldBack()) qx::AssertNoLockHeld("play engine, event callback");
  EventCallBack cb = _playMdl->event_cb_.load();
  if (cb) cb(_port, type, message, len, _playMdl->event_user_.load());
  return 0;
}

bool CPlayUnit::onSEIData(unsigned char* sei_buf, int sei_len, int64_t time_stamp) {
  qx::AssertNoLockHeld("play engine, SEI callback");
  SEICallBack cb = _playMdl->sei_cb_.load();
  if (cb) cb(_port, sei_buf, sei_len, static_cast<long>(time_stamp), _playMdl->sei_user_.load());
  return true;
}

// ---- CPlayMdl ----

namespace {
// A unit closed on one of its own threads: ended from outside them, its
// threads joined before it is destroyed.
struct ClosedOnOwnThread {
  explicit ClosedOnOwnThread(std::shared_ptr<CPlayUnit> u) : unit(std::move(u)) {}
  // Goes straight to the graph, because CloseStream has already called the unit's Stop and a
  // second Stop would return at its flag.
  ~ClosedOnOwnThread() { unit->graph()->stop(); }
  std::shared_ptr<CPlayUnit> unit;
};

std::atomic<CPlayMdl*> g_play_mdl{nullptr};
qx::CheckedMutex g_play_mdl_mutex;  // creation and removal of the module
}  // namespace

// The usual path takes no lock: the acquire load pairs with the release store below, so a thread
// that sees the pointer also sees a fully built module. The second look under the mutex keeps two
// first callers from creating two modules.
CPlayMdl* CPlayMdl::Instance() {
  if (CPlayMdl* m = g_play_mdl.load(std::memory_order_acquire)) return m;
  std::lock_guard<qx::CheckedMutex> lk(g_play_mdl_mutex);
  CPlayMdl* m = g_play_mdl.load(std::memory_order_relaxed);
  if (!m) {
    m = new CPlayMdl();
    g_play_mdl.store(m, std::memory_order_release);
  }
  return m;
}

void CPlayMdl::Uninstance() {
  CPlayMdl* m;
  {
    std::lock_guard<qx::CheckedMutex> lk(g_play_mdl_mutex);
    m = g_play_mdl.exchange(nullptr, std::memory_order_acq_rel);
  }
  if (!m) return;
  // Units must not outlive the module their threads call back into.
  std::vector<long> handles;
  {
    std::lock_guard<qx::CheckedMutex> lk(m->mutex_unit_);
    // The handles are copied out first, since CloseStream takes the same mutex and erases from
    // this map.
    for (const auto& u : m->_units) handles.push_back(u.first);
  }
  for (long h : handles) m->CloseStream(h);
  qx::ReapLeft();  // handles closed from their own callbacks
  PLOG(LS_INFO, "CPlayMdl::Uninstance, %zu handles closed", handles.size());
  // Comes last, because the units read their callbacks through a plain pointer to the module.
  delete m;
}

// The returned shared pointer keeps the unit alive for the caller even if another thread closes
// the handle meanwhile. Unknown handles give null.
std::shared_ptr<CPlayUnit> CPlayMdl::find(long handle) {
  std::lock_guard<qx::CheckedMutex> lk(mutex_unit_);
  auto it = _units.find(handle);
  return it == _units.end() ? nullptr : it->second;
}

long CPlayMdl::OpenStream(Play_StreamMode mode, void* hWnd) {
  PLOG(LS_INFO, "before CPlayMdl::OpenStream");
  std::shared_ptr<CPlayUnit> unit;
  long handle;
  {
    std::lock_guard<qx::CheckedMutex> lk(mutex_unit_);
    // Counts up before use, so the first handle is 1 and a closed handle's number is not given out
    // again by this module. It also keeps -1 free to mean no sound handle.
    handle = ++_port;
    unit = std::make_shared<CPlayUnit>(handle, mode, hWnd, this);
    _units[handle] = unit;
  }
  // Runs without the table lock, so calls on other handles need not wait for the graph to start.
  unit->Start();
  PLOG(LS_INFO, "after CPlayMdl::OpenStream, handle=%ld", handle);
  return handle;
}

// Takes the handle out of the table first, so no new call can find it, and stops the unit after
// the table lock is released. An unknown handle also returns true.
bool CPlayMdl::CloseStream(long handle) {
  PLOG(LS_INFO, "CPlayMdl::CloseStream, handle=%ld", handle);
  std::shared_ptr<CPlayUnit> unit;
  {
    std::lock_guard<qx::CheckedMutex> lk(mutex_unit_);
    auto it = _units.find(handle);
    if (it != _units.end()) {
      unit = it->second;
      _units.erase(it);
    }
  }
  if (unit) {
    unit->Stop();
    // Closed from inside one of its own callbacks on one of its threads,
    // which cannot wait for themselves: they are asked to end, and the unit
    // is destroyed (its threads joined) from outside them.
    if (unit->graph()->onOwnThread()) {
      // The unit is moved into the holder, which leaves the local pointer empty; the reset below
      // then does nothing.
      qx::LeaveForReaping(std::make_shared<ClosedOnOwnThread>(std::move(unit)), "play handle");
    } else {
      // What other handles' callbacks closed earlier goes as well.
      qx::ReapLeft();
    }
  }
  unit.reset();  // deleted here unless a running call still holds it
  PLOG(LS_INFO, "after CPlayMdl::CloseStream");
  return true;
}

// One handle has sound at a time: the previous one is switched off before the new one is switched
// on.
void CPlayMdl::PlaySound(long handle) {
  if (_soundHandle.load() != -1) StopSound();
  if (auto u = find(handle)) {
    u->OpenSound();
    u->SetDecAudio(true);
  }
  _soundHandle = handle;
}

void CPlayMdl::StopSound() {
  // With no sound handle the value is -1, which find does not know, so nothing is switched off.
  if (auto u = find(_soundHandle.load())) u->SetDecAudio(false);
  _soundHandle = -1;
}

// Each buffer counts as 40 units of delay: 5 gives the default of 200, and the limit of 50 gives
// 2000.
void CPlayMdl::SetDisplayBuffer(int n) { dec_delay_time_ = std::min(std::max(n, 0), 50) * 40; }

// Limits the value to 200..3000 and lengthens both picture queues by one entry for each full 50
// above 1000. A value of 3000 adds 40 entries; 1000 or less adds none.
void CPlayMdl::SetMaxJitterBufferSize(int v) {
  v = std::min(std::max(v, 200), 3000);
  max_jitter_buffer_size_ = v;
  const int extra = v > 1000 ? (v - 1000) / 50 : 0;
  _max_img_buf_count_file = kFileFrameQueue + extra;
  _max_img_buf_count_live = kLiveFrameQueue + extra;
}

int CPlayMdl::GetMaxImgBufCount(int mode) {
  if (mode == STREAME_REALTIME) return _max_img_buf_count_live.load();
  if (mode == STREAME_FILE) return _max_img_buf_count_file.load();
  return 0;
}

// ---- functions ----

namespace {
CPlayMdl* mdl() { return CPlayMdl::Instance(); }
}  // namespace

extern "C" {

bool Quex_Play_SetDisplayCallBack(DisplayCallBack pProc, int64_t nUser) {
  // The user value is stored before the callback pointer, and the callers load them in the
  // opposite order, so a thread that sees the new pointer also finds its user value. The other
  // three setters keep the same order.
  mdl()->_displayCBUser = nUser;
  mdl()->_displayCB = pProc;
  return true;
}
bool Quex_Play_SetAudioCallBack(AudioCallBack pProc, int64_t nUser) {
  mdl()->_audioCBUser = nUser;
  mdl()->_audioCB = pProc;
  return true;
}
bool Quex_Play_SetEventCallBack(EventCallBack pProc, int64_t nUser) {
  mdl()->event_user_ = nUser;
  mdl()->event_cb_ = pProc;
  return true;
}
bool Quex_Play_SetSEICallBack(SEICallBack pProc, int64_t nUser) {
  mdl()->sei_user_ = nUser;
  mdl()->sei_cb_ = pProc;
  return true;
}

long Quex_Play_OpenStream(Play_StreamMode mode, void* hWnd) { return mdl()->OpenStream(mode, hWnd); }

bool Quex_Play_CloseStream(long handle) { return mdl()->CloseStream(handle); }

bool Quex_Play_InputFrame(long handle, FRAME_INFO* frame, bool direct_dec) {
  // A null buffer is accepted only together with size 0.
  if (!frame || frame->size < 0 || (!frame->pBuf && frame->size > 0)) return false;
  if (frame->size > kMaxFrameBytes) {
    PLOG(LS_ERROR, "port=%ld, frame too large, size=%d", handle, frame->size);
    return false;
  }
  auto u = mdl()->find(handle);
  if (!u) return false;
  // True covers frames that were taken and frames that were ignored; false means refused, for
  // example after the unit was stopped.
  return u->InputFrame(frame, direct_dec) >= 0;
}

bool Quex_Play_PlaySound(long handle) {
  mdl()->PlaySound(handle);
  return true;
}
bool Quex_Play_StopSound() {
  mdl()->StopSound();
  return true;
}

bool Quex_Play_SetSpeed(long handle, PLAY_SPEED speed) {
  PLOG(LS_INFO, "set speed, %d\n", (int)speed);
  // The result of the unit's range check is not passed on; the function returns true for an
  // unknown handle too.
  if (auto u = mdl()->find(handle)) u->SetSpeed(speed);
  return true;
}

bool Quex_Play_Pause(long handle, bool bPause) {
  if (auto u = mdl()->find(handle)) u->Pause(bPause);
  return true;
}

bool Quex_Play_PlayOne(long handle) {
  if (auto u = mdl()->find(handle)) u->PlayOne();
  return true;
}

bool Quex_Play_Reset(long handle) {
  if (auto u = mdl()->find(handle)) u->Reset();
  return true;
}

long Quex_Play_GetCurTime(long handle) {
  auto u = mdl()->find(handle);
  return u ? u->GetCurTime() : 0;
}

// An unknown handle reports 0 for both values; a null playInfo is accepted and nothing is written.
bool Quex_Play_GetPlayInfo(long handle, PLAY_INFO* playInfo) {
  if (!playInfo) return true;
  int rate = 0, bitrate = 0;
  if (auto u = mdl()->find(handle)) u->GetPlayInfo(rate, bitrate);
  playInfo->frameRate = rate;
  playInfo->bitRate = bitrate;
  return true;
}

bool Quex_Play_StartConvMp4(long handle, const char* filename) {
  if (!filename) return true;
  if (auto u = mdl()->find(handle)) u->StartConvMp4(filename);
  return true;
}

long Quex_Play_GetCurMp4Duration(long handle) {
  auto u = mdl()->find(handle);
  return u ? u->GetCurMp4Duration() : 0;
}

bool Quex_Play_StopConvMp4(long handle) {
  auto u = mdl()->find(handle);
  // With an unknown handle there is no recording to end, so this counts as success; otherwise a
  // negative result from the graph becomes false.
  if (!u) return true;
  return u->StopConvMp4() >= 0;
}

long Quex_Play_GetRemainFrameCount(long handle) {
  auto u = mdl()->find(handle);
  return u ? u->GetRemainFrameCount() : 0;
}

bool Quex_Play_InputEnded(long handle) {
  auto u = mdl()->find(handle);
  if (!u) return false;
  u->InputEnded();
  return true;
}

bool Quex_Play_SetLogLevel(PLAY_LogLevel level) {
  SetLogLevel(static_cast<LogLevel>(level));
  return true;
}

bool Quex_Play_SetColor(long handle, int brightness, int contrast, int saturation, int hue) {
  if (auto u = mdl()->find(handle)) u->SetColor(brightness, contrast, saturation, hue);
  return true;
}

bool Quex_Play_GetColor(long handle, int* brightness, int* contrast, int* saturation, int* hue) {
  if (auto u = mdl()->find(handle)) u->GetColor(brightness, contrast, saturation, hue);
  return true;
}

bool Quex_Play_SetJVM(void* vm) {
  // FFmpeg keeps the Java VM for the whole process and needs it to reach Android's MediaCodec
  // decoders.
  av_jni_set_java_vm(vm, nullptr);
  return true;
}

// Sets the type for the whole module, while Quex_Play_GetDecType asks the graph of one handle.
void Quex_Play_SetDecType(int dec_type) { mdl()->SetGlobalDecType(dec_type); }

int Quex_Play_GetDecType(long handle) {
  auto u = mdl()->find(handle);
  return u ? u->GetDecType() : 0;
}

bool Quex_Play_SetDisplyBuf(int buffer_count) {
  mdl()->SetDisplayBuffer(buffer_count);
  return true;
}

bool Quex_Play_SetMaxJitterBufferSizeInMs(int buffer_size_in_ms) {
  mdl()->SetMaxJitterBufferSize(buffer_size_in_ms);
  return true;
}

int Quex_Play_GetMaxJitterBufferSizeInMs() { return mdl()->GetMaxJitterBufferSize(); }

// The unit is held only until this function returns, so the handle must stay open for as long as
// the caller uses the buffer, up to Quex_Play_ReleaseBuffer.
unsigned char* Quex_Play_LockAndGetBuffer(long handle, int* width, int* height) {
  auto u = mdl()->find(handle);
  return u ? u->LockAndGetBuffer(width, height) : nullptr;
}

void Quex_Play_ReleaseBuffer(long handle) {
  if (auto u = mdl()->find(handle)) u->ReleaseBuffer();
}

bool Quex_Play_GetTrackInfo(long handle, PlayTrackInfo* track_info) {
  auto u = mdl()->find(handle);
  if (!u || !track_info) return false;
  u->GetTrackInfo(track_info);
  return true;
}

bool Quex_Play_ResetTrackInfo(long handle) {
  auto u = mdl()->find(handle);
  if (!u) return false;
  u->ResetTrackInfo();
  return true;
}

// Makes the next audio block of this handle be preceded by a format header again, even if the
// format has not changed.
bool Quex_Play_ResetAudioFormat(long handle) {
  auto u = mdl()->find(handle);
  if (!u) return false;
  u->ResetAudioFormat();
  return true;
}

}  // extern "C"
