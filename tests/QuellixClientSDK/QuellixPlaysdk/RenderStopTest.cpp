// Stopping a handle's output threads while one of them, from inside its own
// callback, starts its output again (what a dry spell's end does on the render
// tick, or a sound start from the audio callback): the stop joins the thread
// with no lock held that the thread needs, so both calls return. A stop that
// held the start's lock across the join waited for ever (and the lock check
// names that join).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "QuellixPlaysdk/decode/IDecode.h"
#include "QuellixPlaysdk/decode/VideoRender.h"
#include "ReturnsOrEnd.h"
#include "TestTime.h"
#include "common/ZanLog.h"

namespace {

using Clock = std::chrono::steady_clock;

// The start comes once the stop has begun, and a little later, so that the
// stop is (almost always) inside its join by then.
void StartOnceStopping(H264VideoRender& r, std::atomic<bool>& inside, void (H264VideoRender::*start)()) {
  inside.store(true);
  const auto end = Clock::now() + qivtest::giveUp();
  while (!r.stopping() && Clock::now() < end) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  (r.*start)();
}

// The render tick's callback after each step.
struct Source : IFrameSource {
  H264VideoRender* render = nullptr;
  std::atomic<bool> armed{false};
  std::atomic<bool> inside{false};
  void decodeQueued(DecVideoFrame*) override {}
  void NotifyBuffering(int64_t) override {}
  bool freshVideo() override { return false; }
  void deliverStep() override {
    if (armed.exchange(false)) StartOnceStopping(*render, inside, &H264VideoRender::startRender);
  }
};

// The audio output thread's callback.
struct Listener : IDecListener {
  H264VideoRender* render = nullptr;
  std::atomic<bool> armed{false};
  std::atomic<bool> inside{false};
  int onVideoData(unsigned char*, int64_t, int, int) override { return 0; }
  void onVideoResend(unsigned char*, int, int) override {}
  bool onAudioData(unsigned char*, uint32_t, int64_t, int, int, int) override {
    if (armed.exchange(false)) StartOnceStopping(*render, inside, &H264VideoRender::StartSoundThread);
    return true;
  }
  int onEvent(long, const char*, int) override { return 0; }
  bool onSEIData(unsigned char*, int, int64_t) override { return false; }
};

bool WaitTrue(const std::atomic<bool>& flag) {
  const auto end = Clock::now() + qivtest::giveUp();
  while (!flag.load() && Clock::now() < end) std::this_thread::yield();
  return flag.load();
}

TEST(RenderStop, StopWhileTheRenderTickStartsTheTimerAgain) {
  for (int round = 0; round < 20; ++round) {
    Source source;
    H264VideoRender render(&source);
    source.render = &render;
    render.init(0, 10, nullptr);
    render.startRender();
    source.armed.store(true);
    render.SetPause(0);  // news: the tick takes a step
    ASSERT_TRUE(WaitTrue(source.inside)) << "round " << round << ": the tick took no step";
    qivtest::returnsOrEnd("stopRender while the tick starts the timer", [&] { render.stopRender(); });
  }
}

TEST(RenderStop, StopWhileTheAudioCallbackStartsTheSoundAgain) {
  std::vector<unsigned char> pcm(320, 0);
  for (int round = 0; round < 20; ++round) {
    Source source;
    Listener listener;
    H264VideoRender render(&source);
    source.render = listener.render = &render;
    render.init(0, 10, &listener);
    QX_AVFrame chunk;
    chunk.context = pcm.data();
    chunk.size = static_cast<int>(pcm.size());
    chunk.render_time = get_mono_time();
    ASSERT_TRUE(render.m_PcmDataList.write(chunk));
    listener.armed.store(true);
    render.startRender();
    render.StartSoundThread();
    render.pcmQueued();
    ASSERT_TRUE(WaitTrue(listener.inside)) << "round " << round << ": no sound was handed on";
    qivtest::returnsOrEnd("stopRender while the audio callback starts the sound", [&] { render.stopRender(); });
  }
}

}  // namespace
