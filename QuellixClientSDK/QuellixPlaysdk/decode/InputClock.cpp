/*
 * Turns source time stamps into wall-clock render times. Video rests on an origin pair, _startTime
 * and _firstFrameTime, which onKeyFrame sets and the re-basing methods move; audio has its own
 * pair but shares the jitter delay. For each frame rebaseIfOutOfLine has to run before
 * sampleArrival, which overwrites the _last_video_time it compares against. The samples feed
 * updateJitter, and applyLiveDelay adds the resulting delay to what renderTime gives.
 */
#include "QuellixPlaysdk/decode/InputClock.h"

#include <algorithm>
#include <cmath>

#include "QuellixPlaysdk/PlayTunables.h"
#include "QuellixPlaysdk/Quex_Play.h"
#include "QuellixPlaysdk/decode/FrameList.h"
#include "common/ZanLog.h"

using namespace qxplay;

#define PLOG(level, ...) ZanLog(level, ZAN_TAG_PLAYSDK, __VA_ARGS__)

namespace {
// Tolerance around the expected render time, 100 to 500 ms: a delay of 0 gives 100, 1000 gives
// 250, 2000 or more gives 500.
int halfOf(int j) { return std::max(std::min(j / 2, 1000), 200) / 2; }
}  // namespace

void CInputClock::onKeyFrame(int64_t ts, int64_t now) {
  // Zero stands for no origin, which is how clearOrigin makes the next key frame start the video
  // clock again.
  if (_startTime == 0) {
    _startTime = now;
    _firstFrameTime = ts;
  }
  if (audio_start_time_ == 0) audio_start_time_ = now;
}

bool CInputClock::rebaseIfOutOfLine(int64_t ts, int speed, int64_t now) {
  const int64_t limit = speed >= PS_FAST2 ? kLineBreakFastMs : kLineBreakMs;
  if (!(ts == 0 || ts < _firstFrameTime ||
        (_last_video_time != 0 && (ts < _last_video_time || ts >= _last_video_time + limit))))
    return false;
  PLOG(LS_WARNING, "port=%d, frame->timeStamp=%lld, _last_video_time=%lld", _index, (long long)ts,
       (long long)_last_video_time);
  _startTime = now;
  _firstFrameTime = ts;
  jitter_window_.clear();
  return true;
}

bool CInputClock::sampleArrival(int64_t ts, int64_t now, bool rebased, int32_t* sample) {
  bool taken = false;
  if (!rebased && last_video_recv_time_ > 0) {
    // Spacing on arrival minus spacing in the source: stamps 40 ms apart that arrive 55 ms apart
    // give 15, a sample of 225. 46340 is the largest value whose square fits an int32_t.
    const int64_t d = (_last_video_time - ts) + (now - last_video_recv_time_);
    const int64_t ad = d < 0 ? -d : d;
    *sample = static_cast<int32_t>(ad > 46340 ? int64_t(INT32_MAX) : std::min<int64_t>(ad * ad, INT32_MAX));
    jitter_window_.push_back(*sample);
    if (jitter_window_.size() > static_cast<size_t>(kJitterSamples + 1)) jitter_window_.pop_front();
    taken = true;
  }
  _last_video_time = ts;
  last_video_recv_time_ = now;
  return taken;
}

void CInputClock::refresh(int64_t now, int64_t first_frame_time) {
  _startTime = now;
  _firstFrameTime = first_frame_time;
}

int64_t CInputClock::renderTime(int64_t ts, int speed) const {
  return _startTime + PlayScaleTime(ts - _firstFrameTime, speed);
}

int CInputClock::updateJitter(int minimum, int maximum) {
  ++_gop_count;
  int j = jitter_buffer_time_.load();
  last_sd_ = 0;
  if (_gop_count == 1) {
    j = minimum;
  } else {
    const int n = static_cast<int>(jitter_window_.size());
    // The oldest sample stays out of the mean; with one sample or none the delay stays as it was.
    const int m = n <= kJitterSamples + 1 ? n - 1 : kJitterSamples;
    if (m > 0) {
      int64_t sum = 0;
      for (int k = n - 1; k >= n - m; --k) sum += jitter_window_[k];
      const int64_t mean = sum / m;
      const int sd = static_cast<int>(std::sqrt(static_cast<double>(mean)) * 2.33);
      last_sd_ = sd;
      // The delay jumps up at once but sinks slowly: from 800 with sd 160 it goes to 750 + 10 =
      // 760.
      if (sd >= j)
        j = std::min(sd, maximum);
      else
        j = std::min(j * 15 / 16 + sd / 16, maximum);
      j = std::max(j, minimum);
    }
  }
  jitter_buffer_time_ = j;
  return j;
}

int64_t CInputClock::applyLiveDelay(int64_t r, int64_t ts, int64_t now, bool key_frame, bool* shift_queue) {
  *shift_queue = false;
  const int j = jitter_buffer_time_.load();
  const int half = halfOf(j);
  if (key_frame)
    PLOG(LS_VERBOSE, "set jitter_buffer_time_=%d, recvSd=%d, normal_speed_time=%d", j, last_sd_,
         std::max(std::min(j / 2, 1000), 200));
  // With j = 400 (half = 100) and now = 10000, an r above 10500 is cut to 10500 and the origin put
  // at 10100, without j, because later frames get j added again.
  if (r > now + half + j) {
    _startTime = now + half;
    _firstFrameTime = ts;
    r = now + half + j;
    *shift_queue = true;
    PLOG(LS_WARNING,
         "port=%d, renderTime is more greater than now, render time=%lld,now=%lld, new start time=%lld, new first "
         "frame time=%lld",
         _index, (long long)r, (long long)now, (long long)_startTime, (long long)_firstFrameTime);
  } else {
    r = r + j;
  }
  if (r + half < now) {
    PLOG(LS_WARNING, "port=%d, renderTime is slower than now, render time=%lld,now=%lld, refresh it", _index,
         (long long)r, (long long)now);
    _startTime = now - j;
    _firstFrameTime = ts;
    r = now;
  }
  return r;
}

int64_t CInputClock::audioRenderTime(int64_t ts, int64_t now, bool* empty_queue) {
  *empty_queue = false;
  if (audio_first_time_stamp_ == 0) audio_first_time_stamp_ = ts;
  const int j = jitter_buffer_time_.load();
  const int half = halfOf(j);
  // Before a key frame has set audio_start_time_ it is 0, so r falls far behind the wall clock and
  // the late branch below sets the origin.
  int64_t r = ts - audio_first_time_stamp_ + audio_start_time_ + j;
  if (r > now + j + half) {
    *empty_queue = true;
    PLOG(LS_WARNING,
         "port=%d, audio frame renderTime is more greater than now, reset the buffer. render time=%lld, now=%lld",
         _index, (long long)r, (long long)now);
    audio_start_time_ = now;
    audio_first_time_stamp_ = ts;
    r = now + j;
  } else if (r + half < now) {
    PLOG(LS_WARNING, "port=%d, audio frame renderTime is slower than now, render time=%lld, now=%lld", _index,
         (long long)r, (long long)now);
    audio_start_time_ = now - j;
    audio_first_time_stamp_ = ts;
    r = now;
  }
  PLOG(LS_VERBOSE, "port=%d, audio frame render time=%lld, now=%lld", _index, (long long)r, (long long)now);
  return r;
}
