#include "QuellixPlaysdk/decode/VideoRender.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "QuellixPlaysdk/PlayTunables.h"
#include "common/ZanLog.h"
#include "common/LockCheck.h"

using namespace qxplay;

namespace {

bool isCallingThread(const COSThread& t) { return t.m_bCreate && pthread_equal(t.m_hThread, pthread_self()); }
}  // namespace

bool H264VideoRender::onOwnThread() const {
  const std::thread::id self = std::this_thread::get_id();
  return render_thread_.load() == self || audio_thread_.load() == self;
}

bool H264VideoRender::insideStep() const { return step_thread_.load() == std::this_thread::get_id(); }

H264VideoRender::StepLock::StepLock(H264VideoRender& r) : lock_(r._critPause), r_(r) {
  r.step_thread_.store(std::this_thread::get_id());
}

H264VideoRender::StepLock::~StepLock() { r_.step_thread_.store(std::thread::id()); }

// ---- CTimer ----

CTimer::~CTimer() {
  stop();
  // Still started only when destroyed on its own thread, which its owner
  // never does (a handle closed from its own callback is destroyed from
  // outside, common/Reaper.h): reported loudly.
  bool started;
  {
    std::lock_guard<qx::CheckedMutex> lk(_startMutex);
    started = _started;
    _started = false;
  }
  if (started) WaitForSingleObjectEx(_osThread, 0);
  CloseThreadEx(_osThread);
}

void CTimer::start() {
  std::lock_guard<qx::CheckedMutex> lk(_startMutex);
  if (_started || _stopped) return;
  if (CreateThreadEx(_osThread, 0, &CTimer::timer, this, 0, nullptr) == 0) _started = true;
}

void CTimer::stop() {
  std::unique_lock<qx::CheckedMutex> lk(_startMutex);
  _stopped = true;
  // Another stop joins the thread: its end is waited for (not by the thread itself).
  if (_joining) {
    if (!isCallingThread(_osThread)) _joined.wait(lk, [this] { return !_joining; });
    return;
  }
  if (!_started) return;
  m_bStop = true;
  // Never join oneself; nor wake oneself, which may run from the destructor
  // after the listener's members are gone.
  if (isCallingThread(_osThread)) return;
  _listener->wake();
  // Joined without the lock: the thread may be about to take it (a start
  // from its own render step, which finds the timer stopped and returns).
  _joining = true;
  lk.unlock();
  WaitForSingleObjectEx(_osThread, 0);
  lk.lock();
  _started = false;
  _joining = false;
  _joined.notify_all();
}

unsigned long CTimer::timer(void* arg) {
  SetCurrentThreadNameEx("qx_render");
  auto* timer = static_cast<CTimer*>(arg);
  timer->_listener->render_thread_.store(std::this_thread::get_id());
  timer->timer_imp();
  timer->_listener->render_thread_.store(std::thread::id());
  return 0;
}

void CTimer::requestStop() {
  m_bStop = true;
  _listener->wake();
}

void CTimer::timer_imp() {
  while (!m_bStop.load()) {
    _listener->tick_passes_++;
    const uint64_t seq = _listener->newsSeq(_listener->_renderNews);
    if (_listener->call_render() < 0)
      _listener->waitForNews(_listener->_renderCv, _listener->tick_wakeups_, _listener->_renderNews, seq,
                             _listener->next_wait_ms_.load(), m_bStop);
  }
}

// ---- H264VideoRender ----

H264VideoRender::H264VideoRender(IFrameSource* source) : m_source(source) { m_timer.setListener(this); }

H264VideoRender::~H264VideoRender() {
  clear();
  bool running;
  {
    std::lock_guard<qx::CheckedMutex> lk(_audioThreadMutex);
    running = _bAudioThreadRunning && !_audioJoining;
    _bAudioThreadRunning = false;
  }
  if (running) {
    // Only when destroyed on the audio output thread itself, which the
    // handle's owner never does: reported loudly.
    WaitForSingleObjectEx(_osThread, 0);
    CloseThreadEx(_osThread);
  }
}

int H264VideoRender::init(int port, int imgcount, IDecListener* listener) {
  _port = port;
  video_raw_frame_list_.setIndex(port);
  video_raw_frame_list_.setMaxCount(imgcount);
  m_PcmDataList.clear();
  m_PcmDataList.init(kPcmChunks, kPcmChunkSize);
  m_listener = listener;
  m_ifPause = 1;
  m_bAudioThreadStop = false;
  return 0;
}

void H264VideoRender::startRender() {
  m_ifPause = 0;
  m_timer.start();
  wake();
}

void H264VideoRender::wake() {
  {
    std::lock_guard<qx::CheckedMutex> lk(_newsMutex);
    ++_renderNews;
    ++_audioNews;
  }
  tick_news_++;
  _renderCv.notify_one();
  _audioCv.notify_one();
}

void H264VideoRender::wakeRender() {
  {
    std::lock_guard<qx::CheckedMutex> lk(_newsMutex);
    ++_renderNews;
  }
  tick_news_++;
  _renderCv.notify_one();
}

void H264VideoRender::wakeAudio() {
  {
    std::lock_guard<qx::CheckedMutex> lk(_newsMutex);
    ++_audioNews;
  }
  _audioCv.notify_one();
}

uint64_t H264VideoRender::newsSeq(const uint64_t& counter) {
  std::lock_guard<qx::CheckedMutex> lk(_newsMutex);
  return counter;
}

void H264VideoRender::waitForNews(qx::CheckedCondition& cv, std::atomic<int64_t>& wakeups, const uint64_t& counter,
                                  uint64_t seq, int64_t wait_ms, const std::atomic<bool>& stop) {
  std::unique_lock<qx::CheckedMutex> lk(_newsMutex);
  auto news = [&] { return counter != seq || stop.load(); };
  if (wait_ms < 0) {
    while (!news()) {
      cv.wait(lk);
      wakeups++;
    }
    return;
  }
  const auto end = std::chrono::steady_clock::now() +
                   std::chrono::milliseconds(std::max<int64_t>(1, std::min<int64_t>(wait_ms, kMaxTimedWaitMs)));
  while (!news()) {
    const auto left = end - std::chrono::steady_clock::now();
    // The wait's own time running out is no wake-up.
    if (left <= std::chrono::steady_clock::duration::zero() || cv.wait_for(lk, left) == std::cv_status::timeout)
      return;
    wakeups++;
  }
}

void H264VideoRender::stopRender() {
  m_ifPause = 1;
  m_bStopping = true;
  {
    std::lock_guard<qx::CheckedMutex> lk(_audioThreadMutex);
    _bAudioClosed = true;
  }
  if (insideStep() || onOwnThread()) {
    // Called from one of this handle's callbacks: a thread of the handle may
    // be waiting for the step's lock, or be this very thread. Both are only
    // asked to end; the destructor joins them once the callback has returned.
    m_timer.requestStop();
    m_bAudioThreadStop = true;
    wake();
    return;
  }
  m_timer.stop();
  StopSoundThread();
}

int H264VideoRender::call_render() {
  if (drop_p_frame_.exchange(false)) video_raw_frame_list_.DropPFrame();
  return render(false);
}

int H264VideoRender::render(bool bStepGo) {
  if (insideStep()) {
    // A callback of the step running on this thread asks for one more step:
    // it runs as soon as the current one is done, under the same lock.
    if (bStepGo) nested_step_ = true;
    return -1;
  }
  int r = -1;
  bool stopping;
  {
    StepLock lk(*this);
    stopping = m_bStopping.load();
    if (!stopping) {
      r = renderLocked(bStepGo, get_mono_time());
      while (nested_step_ && !m_bStopping.load()) {
        nested_step_ = false;
        renderLocked(true, get_mono_time());
      }
    }
    nested_step_ = false;
  }
  // What the step made for the listener goes out with the step's lock
  // released: a callback may call back in, step, pause or close.
  m_source->deliverStep();
  if (stopping) return -1;
  // A step on a caller's thread may have made the first picture, which a
  // paused tick re-sends from now on: it takes its next wait afresh.
  if (!onOwnThread()) wakeRender();
  return r;
}

int H264VideoRender::renderLocked(bool bStepGo, int64_t now) {
  if (bStepGo || m_ifPause.load() == 0) {
    DecVideoFrame* f = video_raw_frame_list_.read(bStepGo, now);
    if (f) {
      m_source->decodeQueued(f);
      delete f;
      m_lastRenderTime = now;
      next_wait_ms_ = 0;
      return 0;
    }
    if (m_lastRenderTime != 0 && now > m_lastRenderTime + kDryMs && m_PcmDataList.chunkCount() == 0 &&
        video_raw_frame_list_.getCount() == 0) {
      m_source->NotifyBuffering(now);
      m_lastRenderTime = 0;
      dry_spells_++;
    }
    // Next: the front frame falls due, or the dry-spell check (which also
    // waits for the PCM queue to empty).
    int64_t wait = -1;
    int64_t due = 0;
    if (video_raw_frame_list_.frontRenderTime(&due)) wait = std::max<int64_t>(1, due - now);
    if (m_lastRenderTime != 0) {
      const int64_t dry = std::max<int64_t>(1, m_lastRenderTime + kDryMs + 1 - now);
      wait = wait < 0 ? dry : std::min(wait, dry);
    }
    next_wait_ms_ = wait;
    return -1;
  }
  bool has_picture = true;
  if (now > m_lastRenderTime + kPauseResendMs) {
    has_picture = m_source->freshVideo();
    m_lastRenderTime = now;
  }
  // Paused: the picture is re-sent on time; without one nothing happens until news.
  next_wait_ms_ = has_picture ? std::max<int64_t>(1, m_lastRenderTime + kPauseResendMs + 1 - now) : -1;
  return -1;
}

void H264VideoRender::StartSoundThread() {
  std::lock_guard<qx::CheckedMutex> lk(_audioThreadMutex);
  _bAudioThreadCreated = true;
  if (_bAudioThreadRunning || _bAudioClosed || _audioJoining) return;
  m_bAudioThreadStop = false;
  if (CreateThreadEx(_osThread, 0, &H264VideoRender::audiothread, this, 0, nullptr) == 0) _bAudioThreadRunning = true;
}

void H264VideoRender::StopSoundThread() {
  std::unique_lock<qx::CheckedMutex> lk(_audioThreadMutex);
  if (!_bAudioThreadCreated) return;
  if (_audioJoining) {
    // Another stop joins it: its end is waited for (not by the thread itself).
    if (!isCallingThread(_osThread)) _audioJoined.wait(lk, [this] { return !_audioJoining; });
    return;
  }
  if (_bAudioThreadRunning) {
    m_bAudioThreadStop = true;
    wake();
    if (isCallingThread(_osThread)) return;  // never join oneself
    // Joined without the lock, which the thread's own callbacks may need
    // (a start of the sound from the audio callback finds it stopping).
    _audioJoining = true;
    lk.unlock();
    WaitForSingleObjectEx(_osThread, 0);
    lk.lock();
    CloseThreadEx(_osThread);
    _bAudioThreadRunning = false;
    _audioJoining = false;
    _audioJoined.notify_all();
  }
}

void H264VideoRender::clear() {
  // Runs in the destructor, after any callback of the handle has returned:
  // every thread of the handle but the calling one is joined.
  m_ifPause = 1;
  m_bStopping = true;
  {
    std::lock_guard<qx::CheckedMutex> lk(_audioThreadMutex);
    _bAudioClosed = true;
  }
  m_timer.stop();
  StopSoundThread();
  m_PcmDataList.reset();
  video_raw_frame_list_.clean();
}

unsigned long H264VideoRender::audiothread(void* arg) {
  SetCurrentThreadNameEx("qx_audio");
  auto* r = static_cast<H264VideoRender*>(arg);
  r->audio_thread_.store(std::this_thread::get_id());
  r->audiothread_imp();
  r->audio_thread_.store(std::thread::id());
  return 0;
}

void H264VideoRender::audiothread_imp() {
  std::vector<unsigned char> buf(kPcmChunkSize);
  QX_AVFrame frame;
  frame.context = buf.data();
  bool pending = false;
  while (!m_bAudioThreadStop.load()) {
    audio_passes_++;
    const uint64_t seq = newsSeq(_audioNews);
    if (m_ifPause.load() == 1) {
      waitForNews(_audioCv, audio_wakeups_, _audioNews, seq, -1, m_bAudioThreadStop);  // until resumed or stopped
      continue;
    }
    if (!pending) {
      const int64_t now = get_mono_time();
      if (!m_PcmDataList.read(frame, now)) {
        // Until the oldest chunk falls due, or new PCM arrives.
        const int64_t due = m_PcmDataList.GetRenderTime();
        waitForNews(_audioCv, audio_wakeups_, _audioNews, seq, due < 0 ? -1 : std::max<int64_t>(1, due - now),
                    m_bAudioThreadStop);
        continue;
      }
      pending = true;
    }
    IDecListener* l = m_listener.load();
    ZanLog(LS_VERBOSE, ZAN_TAG_PLAYSDK, "OnAudioData, time=%lld", (long long)frame.time_stamp);
    const int64_t t0 = get_mono_time();
    bool taken = l ? l->onAudioData(buf.data(), static_cast<uint32_t>(frame.size), frame.time_stamp, frame.param1,
                                    frame.param2, frame.param3)
                   : true;
    const int64_t spent = get_mono_time() - t0;
    if (spent >= 3) ZanLog(LS_VERBOSE, ZAN_TAG_PLAYSDK, "OnAudioData, callback time=%lld", (long long)spent);
    if (taken) {
      pending = false;
    } else {
      // Offered again after a short while; only a stop cuts the wait short.
      std::unique_lock<qx::CheckedMutex> lk(_newsMutex);
      _audioCv.wait_for(lk, std::chrono::milliseconds(kAudioIdleMs), [&] { return m_bAudioThreadStop.load(); });
    }
  }
}
