#include "QuellixPlaysdk/decode/VideoRender.h"

#include <chrono>
#include <thread>
#include <vector>

#include "QuellixPlaysdk/PlayTunables.h"
#include "QuellixPlaysdk/decode/DecGraph.h"
#include "common/ZanLog.h"

using namespace qxplay;

namespace {
void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
}  // namespace

// ---- CTimer ----

CTimer::~CTimer() {
  stop();
  CloseThreadEx(_osThread);
}

void CTimer::start() {
  std::lock_guard<std::mutex> lk(_startMutex);
  if (_started || _stopped) return;
  if (CreateThreadEx(_osThread, 0, &CTimer::timer, this, 0, nullptr) == 0) _started = true;
}

void CTimer::stop() {
  std::lock_guard<std::mutex> lk(_startMutex);
  _stopped = true;
  if (!_started) return;
  m_bStop = true;
  WaitForSingleObjectEx(_osThread, 0);
  _started = false;
}

unsigned long CTimer::timer(void* arg) {
  SetCurrentThreadNameEx("qx_render");
  static_cast<CTimer*>(arg)->timer_imp();
  return 0;
}

void CTimer::timer_imp() {
  while (!m_bStop.load()) {
    if (_listener->call_render() < 0) sleepMs(kRenderIdleMs);
  }
}

// ---- H264VideoRender ----

H264VideoRender::H264VideoRender(CDecGraph* graph) : m_decGraph(graph) { m_timer.setListener(this); }

H264VideoRender::~H264VideoRender() { clear(); }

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
}

void H264VideoRender::stopRender() {
  m_ifPause = 1;
  m_timer.stop();
  {
    std::lock_guard<std::mutex> lk(_audioThreadMutex);
    _bAudioClosed = true;
  }
  StopSoundThread();
}

int H264VideoRender::call_render() {
  if (drop_p_frame_.exchange(false)) video_raw_frame_list_.DropPFrame();
  return render(false);
}

int H264VideoRender::render(bool bStepGo) {
  std::lock_guard<std::mutex> lk(_critPause);
  const int64_t now = get_mono_time();
  if (bStepGo || m_ifPause.load() == 0) {
    DecVideoFrame* f = video_raw_frame_list_.read(bStepGo, now);
    if (f) {
      m_decGraph->decodeVideo(f);
      delete f;
      m_lastRenderTime = now;
      return 0;
    }
    if (m_lastRenderTime != 0 && now > m_lastRenderTime + kDryMs && m_PcmDataList.chunkCount() == 0 &&
        video_raw_frame_list_.getCount() == 0) {
      m_decGraph->NotifyBuffering(now);
      m_lastRenderTime = 0;
    }
    return -1;
  }
  if (now > m_lastRenderTime + kPauseResendMs) {
    m_decGraph->freshVideo();
    m_lastRenderTime = now;
  }
  return -1;
}

void H264VideoRender::StartSoundThread() {
  std::lock_guard<std::mutex> lk(_audioThreadMutex);
  _bAudioThreadCreated = true;
  if (_bAudioThreadRunning || _bAudioClosed) return;
  m_bAudioThreadStop = false;
  if (CreateThreadEx(_osThread, 0, &H264VideoRender::audiothread, this, 0, nullptr) == 0) _bAudioThreadRunning = true;
}

void H264VideoRender::StopSoundThread() {
  std::lock_guard<std::mutex> lk(_audioThreadMutex);
  if (!_bAudioThreadCreated) return;
  if (_bAudioThreadRunning) {
    m_bAudioThreadStop = true;
    WaitForSingleObjectEx(_osThread, 0);
    CloseThreadEx(_osThread);
    _bAudioThreadRunning = false;
  }
}

void H264VideoRender::clear() {
  stopRender();
  m_PcmDataList.reset();
  video_raw_frame_list_.clean();
}

unsigned long H264VideoRender::audiothread(void* arg) {
  SetCurrentThreadNameEx("qx_audio");
  static_cast<H264VideoRender*>(arg)->audiothread_imp();
  return 0;
}

void H264VideoRender::audiothread_imp() {
  std::vector<unsigned char> buf(kPcmChunkSize);
  QX_AVFrame frame;
  frame.context = buf.data();
  bool pending = false;
  while (!m_bAudioThreadStop.load()) {
    if (m_ifPause.load() == 1) {
      sleepMs(kAudioIdleMs);
      continue;
    }
    if (!pending) {
      if (!m_PcmDataList.read(frame, get_mono_time())) {
        sleepMs(kAudioIdleMs);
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
      sleepMs(kAudioIdleMs);
    }
  }
}
