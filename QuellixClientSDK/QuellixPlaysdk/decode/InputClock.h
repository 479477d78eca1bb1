// The input side's render clock of one play handle and, for live playback,
// its adaptive jitter delay and the audio clock that shares it. Every field
// is the input thread's (the thread that hands frames in, under the play
// unit's lock); only the jitter delay is read from other threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>

class CInputClock {
 public:
  void setIndex(int index) { _index = index; }

  // A key frame: the clocks start here when they have no origin yet.
  void onKeyFrame(int64_t ts, int64_t now);
  // A time stamp out of line (0, before the origin, backwards, or a jump of
  // the speed's limit) re-bases the clock on this frame, and the arrival
  // history starts afresh: such a jump is no network jitter. True when it did.
  bool rebaseIfOutOfLine(int64_t ts, int speed, int64_t now);
  // Records how late this frame arrived against the previous one (ms², the
  // square saturates) into the rolling window; *sample gets it for the
  // telemetry. False for the first frame and right after a re-base.
  bool sampleArrival(int64_t ts, int64_t now, bool rebased, int32_t* sample);
  // Re-bases on the re-timed queue: first_frame_time is due now.
  void refresh(int64_t now, int64_t first_frame_time);
  // Render time of a frame at the speed, before any jitter delay.
  int64_t renderTime(int64_t ts, int speed) const;
  // Live: a new jitter delay at a key frame (read from the module's bounds).
  int updateJitter(int minimum, int maximum);
  // Live: adds the jitter delay to r, re-basing a frame that is far too early
  // (*shift_queue: move every queued frame with FlushTime(r, ts)) or too late.
  int64_t applyLiveDelay(int64_t r, int64_t ts, int64_t now, bool key_frame, bool* shift_queue);
  // A live frame refused by the full queue: the next key frame re-bases.
  void clearOrigin() { _startTime = 0; }
  // Reset of the handle: the next key frame starts the delay at the minimum.
  void resetGop() { _gop_count = 0; }
  // Live audio: the render time of a PCM frame; *empty_queue when it was far
  // too early and the PCM queue is to be emptied.
  int64_t audioRenderTime(int64_t ts, int64_t now, bool* empty_queue);

  int jitterTime() const { return jitter_buffer_time_.load(); }
  void setJitterTime(int j) { jitter_buffer_time_ = j; }
  int64_t startTime() const { return _startTime; }
  int64_t firstFrameTime() const { return _firstFrameTime; }

 private:
  int64_t _startTime = 0;       // wall-clock origin of the render clock
  int64_t _firstFrameTime = 0;  // the frame time mapped onto _startTime
  int64_t _last_video_time = 0;
  int64_t last_video_recv_time_ = 0;
  std::deque<int32_t> jitter_window_;       // newest arrival samples (ms²)
  std::atomic<int> jitter_buffer_time_{0};  // also read by control calls and tests
  int _gop_count = 0;
  int last_sd_ = 0;
  int64_t audio_start_time_ = 0;
  int64_t audio_first_time_stamp_ = 0;
  int _index = 0;  // the handle, for log lines
};
