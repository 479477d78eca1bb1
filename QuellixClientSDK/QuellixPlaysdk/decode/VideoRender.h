// Render side of a play handle: the render tick thread that decodes frames
// when they fall due, and the audio output thread that hands PCM on.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "QuellixPlaysdk/decode/FrameList.h"
#include "QuellixPlaysdk/decode/IDecode.h"
#include "common/COSThread.h"

class CDecGraph;
class H264VideoRender;

class CTimer {
 public:
  virtual ~CTimer();
  void setListener(H264VideoRender* listener) { _listener = listener; }
  void start();
  void stop();
  bool running() const { return _started; }

 private:
  static unsigned long timer(void* arg);
  void timer_imp();

  std::atomic<bool> m_bStop{false};
  H264VideoRender* _listener = nullptr;
  COSThread _osThread;
  bool _started = false;
  bool _stopped = false;
  std::mutex _startMutex;
};

class H264VideoRender {
 public:
  explicit H264VideoRender(CDecGraph* graph);
  virtual ~H264VideoRender();

  int init(int port, int imgcount, IDecListener* listener);
  void startRender();
  void stopRender();
  void SetPause(int value) { m_ifPause = value > 0 ? 1 : 0; }
  bool isPaused() const { return m_ifPause.load() != 0; }
  void SetDropPFrame() { drop_p_frame_ = true; }
  int call_render();
  int render(bool bStepGo);
  void StartSoundThread();
  void StopSoundThread();
  void clear();

  CDecVideoFrameList video_raw_frame_list_;
  FifoBuffer m_PcmDataList;

 private:
  static unsigned long audiothread(void* arg);
  void audiothread_imp();

  CTimer m_timer;
  std::atomic<bool> m_bAudioThreadStop{false};
  COSThread _osThread;
  bool _bAudioThreadCreated = false;
  bool _bAudioThreadRunning = false;
  bool _bAudioClosed = false;  // stopped for good: no new audio thread
  std::mutex _audioThreadMutex;
  CDecGraph* m_decGraph;
  int64_t m_lastRenderTime = 0;  // touched under _critPause only
  std::atomic<int> m_ifPause{1};
  std::mutex _critPause;
  std::atomic<IDecListener*> m_listener{nullptr};
  std::atomic<bool> drop_p_frame_{false};
  int _port = 0;

  friend class CDecGraph;
};
