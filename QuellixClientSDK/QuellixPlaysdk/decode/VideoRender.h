// Render side of a play handle: the render tick thread that decodes frames
// when they fall due, and the audio output thread that hands PCM on.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "QuellixPlaysdk/decode/FrameList.h"
#include "QuellixPlaysdk/decode/IDecode.h"
#include "common/COSThread.h"
#include "common/LockCheck.h"

class H264VideoRender;

class CTimer {
 public:
  virtual ~CTimer();
  void setListener(H264VideoRender* listener) { _listener = listener; }
  void start();
  // Asks the thread to end and joins it, unless called on the thread itself
  // (from inside a callback): then it only asks, and the destructor, run on
  // another thread once the callback returned, joins it.
  void stop();
  // Only asks the thread to end.
  void requestStop();

 private:
  static unsigned long timer(void* arg);
  void timer_imp();

  std::atomic<bool> m_bStop{false};
  H264VideoRender* _listener = nullptr;
  COSThread _osThread;
  bool _started = false;
  bool _stopped = false;
  bool _joining = false;        // a stop joins the thread (without the lock)
  qx::CheckedCondition _joined;  // the join is done
  qx::CheckedMutex _startMutex;  // guards the three flags; never held across the join
};

class H264VideoRender {
 public:
  // source: the graph that decodes the due frames and re-sends pictures.
  explicit H264VideoRender(IFrameSource* source);
  virtual ~H264VideoRender();

  int init(int port, int imgcount, IDecListener* listener);
  void startRender();
  void stopRender();
  void SetPause(int value) {
    m_ifPause = value > 0 ? 1 : 0;
    wake();
  }
  bool isPaused() const { return m_ifPause.load() != 0; }
  // stopRender ran: no further step renders.
  bool stopping() const { return m_bStopping.load(); }
  void SetDropPFrame() {
    drop_p_frame_ = true;
    wakeRender();
  }
  // News for the output threads (pause, resume, stop): they wait for it, or
  // for the next moment something falls due.
  void wake();
  // News for one of them: a video frame queued (the render tick), PCM queued
  // (the audio output thread). A paused handle takes neither: its threads do
  // not look at the queues until it resumes, and resuming wakes them.
  void frameQueued() {
    if (!isPaused()) wakeRender();
  }
  void pcmQueued() {
    if (!isPaused()) wakeAudio();
  }
  // Loop passes of the render tick and the audio output thread (idle cost).
  int64_t tickPasses() const { return tick_passes_.load(); }
  int64_t audioPasses() const { return audio_passes_.load(); }
  // Times each thread was woken inside its wait for news (by a notify; its
  // own time running out is not counted), also when the news was not for it
  // and it went back to sleep.
  int64_t tickWakeups() const { return tick_wakeups_.load(); }
  // News given to the render tick (wake, wakeRender): every wake-up of its
  // wait that is not its own time running out.
  int64_t tickNews() const { return tick_news_.load(); }
  int64_t audioWakeups() const { return audio_wakeups_.load(); }
  // Dry spells the render tick has seen (nothing rendered for a while with
  // empty queues); each is told to the source once. After one, the tick
  // waits for news without a deadline: nothing is due.
  int64_t drySpells() const { return dry_spells_.load(); }
  // The wait the render tick took last (ms; -1: until news).
  int64_t nextWaitMs() const { return next_wait_ms_.load(); }
  int call_render();
  int render(bool bStepGo);
  void StartSoundThread();
  void StopSoundThread();
  void clear();

  // True on this handle's render tick or audio output thread, i.e. inside one
  // of its callbacks: such a thread must not be joined by the call it makes.
  bool onOwnThread() const;
  // True while the calling thread runs a render step of this handle (the tick,
  // a single step or a direct decode) and so holds _critPause.
  bool insideStep() const;

  // Holds _critPause for one render step and marks the calling thread as
  // inside a step of this handle.
  class StepLock {
   public:
    explicit StepLock(H264VideoRender& r);
    ~StepLock();
    StepLock(const StepLock&) = delete;
    StepLock& operator=(const StepLock&) = delete;

   private:
    std::lock_guard<qx::CheckedMutex> lock_;
    H264VideoRender& r_;
  };

  CDecVideoFrameList video_raw_frame_list_;
  FifoBuffer m_PcmDataList;

 private:
  static unsigned long audiothread(void* arg);
  void audiothread_imp();
  // One render step with _critPause held by the caller.
  int renderLocked(bool bStepGo, int64_t now);
  void wakeRender();
  void wakeAudio();
  // Waits until news for the thread (counter) came since seq was read, the
  // stop flag is set, or wait_ms have passed (wait_ms < 0: no time limit).
  void waitForNews(qx::CheckedCondition& cv, std::atomic<int64_t>& wakeups, const uint64_t& counter, uint64_t seq,
                   int64_t wait_ms, const std::atomic<bool>& stop);
  uint64_t newsSeq(const uint64_t& counter);

  CTimer m_timer;
  std::atomic<bool> m_bAudioThreadStop{false};
  COSThread _osThread;
  bool _bAudioThreadCreated = false;
  bool _bAudioThreadRunning = false;
  bool _bAudioClosed = false;  // stopped for good: no new audio thread
  bool _audioJoining = false;  // a stop joins the audio thread (without the lock)
  qx::CheckedCondition _audioJoined;
  qx::CheckedMutex _audioThreadMutex;  // guards the four flags; never held across the join
  IFrameSource* m_source;
  int64_t m_lastRenderTime = 0;  // touched under _critPause only
  std::atomic<int> m_ifPause{1};
  qx::CheckedMutex _critPause;
  std::atomic<IDecListener*> m_listener{nullptr};
  std::atomic<bool> drop_p_frame_{false};
  std::atomic<bool> m_bStopping{false};  // stopRender ran: no further step renders
  bool nested_step_ = false;             // a callback asked for a step; under _critPause
  // Next moment the tick has something to do, as a wait from the last step
  // (-1: nothing until news). Written by whichever thread ran the step.
  std::atomic<int64_t> next_wait_ms_{-1};
  // The render tick and the audio output thread while they run (each sets
  // and clears its own), and the thread in a render step (under _critPause).
  std::atomic<std::thread::id> render_thread_{std::thread::id()};
  std::atomic<std::thread::id> audio_thread_{std::thread::id()};
  std::atomic<std::thread::id> step_thread_{std::thread::id()};
  // News for each thread comes through its own condition variable, so that
  // PCM does not wake the render tick nor a video frame the audio thread.
  qx::CheckedMutex _newsMutex;
  qx::CheckedCondition _renderCv;  // the render tick waits on it
  qx::CheckedCondition _audioCv;   // the audio output thread waits on it
  uint64_t _renderNews = 0;  // under _newsMutex: news for the render tick
  uint64_t _audioNews = 0;   // under _newsMutex: news for the audio output thread
  std::atomic<int64_t> tick_passes_{0};
  std::atomic<int64_t> audio_passes_{0};
  std::atomic<int64_t> tick_wakeups_{0};
  std::atomic<int64_t> tick_news_{0};
  std::atomic<int64_t> audio_wakeups_{0};
  std::atomic<int64_t> dry_spells_{0};
  int _port = 0;

  friend class CTimer;
};
