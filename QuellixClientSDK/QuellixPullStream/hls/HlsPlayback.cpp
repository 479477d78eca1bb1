#include "QuellixPullStream/hls/HlsPlayback.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "QuellixPullStream/hls/HLSParser.h"
#include "QuellixPullStream/hls/HlsTunables.h"
#include "common/Reaper.h"
#include "common/ZanLog.h"
#include "common/LockCheck.h"

struct CHlsPlayback::State : IHlsFrameSink {
  std::string url;
  HlsPlaybackHooks hooks;
  // The reader (parser) is the HLS thread's alone: it fetches without any
  // lock. mutex_hls_ guards what the reader publishes for the other threads,
  // and is never held during a fetch, so a speed or duration call answers at
  // once (a new speed is applied when the fetch under way is done).
  qx::CheckedMutex mutex_hls_;
  bool mode_fixed = false;     // the reader's key-frame mode was chosen from the speed
  bool iframe_target = false;  // the key-frame mode the reader plays or is switching to
  int duration = 0;            // ms, of the playlist read last
  std::atomic<bool> iframe_mode{false};  // the key-frame mode of the playlist read last
  std::unique_ptr<CHLSParser> parser;    // HLS thread only
  std::atomic<bool> exit{false};
  std::atomic<int> vod_seek_time{-1};
  std::atomic<int> hls_begintime{-1};
  std::atomic<bool> need_change_iframe{false};
  std::atomic<bool> render_pause{false};
  std::atomic<int> speed{PlaybackSpeed_NORMAL};
  std::atomic<bool> open_ok{false};
  std::atomic<int64_t> last_seek_time{0};
  std::atomic<int64_t> last_delivered{0};
  qx::CheckedMutex wake_m;
  qx::CheckedCondition wake_cv;
  qx::CheckedMutex thread_m;  // guards thread: the thread itself may close while Start still stores it
  std::thread thread;

  void Wake() {
    { std::lock_guard<qx::CheckedMutex> lk(wake_m); }
    wake_cv.notify_all();
  }

  bool Pending() const {
    return exit.load() || vod_seek_time.load() >= 0 || hls_begintime.load() >= 0 || need_change_iframe.load();
  }

  void Raise(int code) {
    if (!exit.load() && hooks.event) hooks.event(code);
  }

  static bool IFrameSpeed(int s) { return s > PlaybackSpeed_FAST1; }

  int OnHLSFrame(FRAME_INFO* frame) override {
    if (Pending()) return -2;
    if (!frame->bVideo && (!frame->pBuf || frame->size <= 0)) return 0;
    if (render_pause.load()) return -1;
    bool taken = hooks.stream_frame ? hooks.stream_frame(frame)
                                    : Quex_Play_InputFrame(hooks.play_handle, frame, false);
    if (taken && frame->bVideo) last_delivered.store(frame->timeStamp);
    return taken ? 0 : -1;
  }

  // Ends early on a stop, a seek or a speed change (Pending) and when the
  // pause is switched; a full play queue says nothing when it drains, so the
  // deadline brings the next offer.
  void AwaitNews(int max_ms) override {
    const bool paused = render_pause.load();
    std::unique_lock<qx::CheckedMutex> lk(wake_m);
    wake_cv.wait_for(lk, std::chrono::milliseconds(max_ms),
                     [this, paused] { return Pending() || render_pause.load() != paused; });
  }

  long Remain() const { return hooks.play_handle ? Quex_Play_GetRemainFrameCount(hooks.play_handle) : 0; }

  // The key-frame mode for the current speed, fixed as the reader's target.
  bool FixMode() {
    std::lock_guard<qx::CheckedMutex> lk(mutex_hls_);
    iframe_target = IFrameSpeed(speed.load());
    mode_fixed = true;
    return iframe_target;
  }
  // A playlist was read in mode iframe: its duration is published.
  void Publish(bool iframe) {
    std::lock_guard<qx::CheckedMutex> lk(mutex_hls_);
    duration = parser->GetDuration();
    iframe_mode.store(iframe);
  }

  void Run();
};

void CHlsPlayback::State::Run() {
  pthread_setname_np(pthread_self(), "hls-reader");
  int r;
  {
    const bool iframe = FixMode();
    parser.reset(new CHLSParser(this, url, &exit));
    parser->SetPlayIFrame(iframe);
    r = parser->Open();  // the playlist's fetch, without the lock
    Publish(iframe);
  }
  if (r == -2) {
    Raise(EVENT_HLS_M3U8_DOWNLOAD_ERROR);
    return;
  }
  open_ok.store(true);
  bool first = true;
  while (!exit.load()) {
    const int begin = hls_begintime.exchange(-1);
    const int seek = vod_seek_time.exchange(-1);
    if (begin >= 0 || seek >= 0) {
      if (hooks.play_handle) Quex_Play_Reset(hooks.play_handle);
      const int t = begin >= 0 ? begin : seek;
      last_seek_time.store(t);
      parser->Seek(t);
      if (begin < 0) Raise(EVENT_SEEK_COMPLETE);
      first = true;
    }
    if (need_change_iframe.exchange(false)) {
      int64_t t = hooks.play_handle ? Quex_Play_GetCurTime(hooks.play_handle) : last_delivered.load();
      if (hooks.play_handle) Quex_Play_Reset(hooks.play_handle);
      {
        const bool iframe = FixMode();
        parser->Close();
        parser->SetPlayIFrame(iframe);
        parser->Open();  // fetched again, without the lock
        Publish(iframe);
      }
      parser->Seek(t < 0 ? 0 : t);
      last_seek_time.store(t);
      first = true;
    }
    if (exit.load()) break;
    if (!render_pause.load()) {
      bool play = true;
      if (!hooks.stream_frame) {
        const long low = speed.load() == PlaybackSpeed_FAST1 ? hls::kLowQueueFramesFast1 : hls::kLowQueueFrames;
        const long remain = Remain();
        if (remain < low) {
          if (!first) {
            parser->NextBlock();
            ZanLog(LS_WARNING, ZAN_TAG_PULLSTREAM, "hls remain buffer count = [%ld], need play next block", remain);
          }
        } else {
          play = false;
          if (hooks.idle_round) {
            const CHLSParser::StartFigures f = parser->GetStartFigures();
            hooks.idle_round(f.video_codec, f.m3u8_size, f.m3u8_get_ts, f.first_slice_size, f.first_slice_get_ts,
                             f.iframe_size);
          }
        }
      } else if (!first) {
        parser->NextBlock();
      }
      if (play) {
        ZanLog(LS_WARNING, ZAN_TAG_PULLSTREAM, "port=%ld, hls play, time=%lld", hooks.port,
               static_cast<long long>(get_time()));
        r = parser->Play();
        if (r >= 0) {
          first = false;
          continue;
        }
        if (exit.load()) break;
        if (r == -2) {
          ZanLog(LS_WARNING, ZAN_TAG_PULLSTREAM, "hls download ts error");
          Raise(EVENT_HLS_SLICE_DOWNLOAD_ERROR);
          return;
        }
        if (Remain() == 0) {
          ZanLog(LS_WARNING, ZAN_TAG_PULLSTREAM, "hls play over");
          Raise(EVENT_VOD_COMPLETE);
          return;
        }
        // No block follows: a playback that ran dry and waits for more
        // frames plays out what is queued (told every round, which costs
        // nothing and covers a resume). Not while the user pauses.
        if (!render_pause.load()) Quex_Play_InputEnded(hooks.play_handle);
        first = false;
      }
    }
    std::unique_lock<qx::CheckedMutex> lk(wake_m);
    wake_cv.wait_for(lk, std::chrono::milliseconds(hls::kLoopIntervalMs), [this] { return Pending(); });
  }
}

namespace {
// A reader's thread to be joined by whoever destroys it.
struct Joiner {
  explicit Joiner(std::thread t) : thread(std::move(t)) {}
  ~Joiner() { qx::Join(thread); }
  std::thread thread;
};
}  // namespace

CHlsPlayback::CHlsPlayback(const std::string& url, int begin_time, PLAYBACK_SPEED speed, HlsPlaybackHooks hooks)
    : state_(std::make_shared<State>()) {
  state_->url = url;
  state_->hooks = std::move(hooks);
  state_->hls_begintime.store(begin_time < 0 ? -1 : begin_time);
  state_->speed.store(speed);
}

CHlsPlayback::~CHlsPlayback() { Close(); }

void CHlsPlayback::Start() {
  std::lock_guard<qx::CheckedMutex> lk(state_->thread_m);
  if (state_->thread.joinable() || state_->exit.load()) return;
  std::shared_ptr<State> s = state_;
  // The thread holds the state too, so a close from inside it frees nothing it reads.
  s->thread = std::thread([s] { s->Run(); });
}

void CHlsPlayback::Close() {
  state_->exit.store(true);
  state_->Wake();
  std::thread t;
  {
    std::lock_guard<qx::CheckedMutex> lk(state_->thread_m);
    if (!state_->thread.joinable()) return;
    t = std::move(state_->thread);
  }
  if (t.get_id() == std::this_thread::get_id()) {
    // Joined from outside once this event returned; the state lives until then.
    qx::LeaveForReaping(std::make_shared<Joiner>(std::move(t)), "HLS reader");
    return;
  }
  qx::Join(t);
}

bool CHlsPlayback::OnOwnThread() {
  std::lock_guard<qx::CheckedMutex> lk(state_->thread_m);
  return state_->thread.joinable() && state_->thread.get_id() == std::this_thread::get_id();
}

void CHlsPlayback::Seek(int ms) {
  if (ms < 0) return;  // a negative time changes nothing
  state_->vod_seek_time.store(ms);
  state_->Wake();
}

void CHlsPlayback::SetRenderPause(bool paused) {
  state_->render_pause.store(paused);
  state_->Wake();
}

void CHlsPlayback::SetSpeed(PLAYBACK_SPEED speed) {
  {
    std::lock_guard<qx::CheckedMutex> lk(state_->mutex_hls_);
    state_->speed.store(speed);
    // Before the reader chose its mode it takes this speed's; after, a
    // change of mode reads the playlist again once the fetch under way is done.
    if (state_->mode_fixed && state_->iframe_target != State::IFrameSpeed(speed))
      state_->need_change_iframe.store(true);
  }
  state_->Wake();
}

int CHlsPlayback::GetDuration() {
  std::lock_guard<qx::CheckedMutex> lk(state_->mutex_hls_);
  return state_->duration;
}

bool CHlsPlayback::OpenOk() const { return state_->open_ok.load(); }

bool CHlsPlayback::KeyFrameMode() { return state_->iframe_mode.load(); }
