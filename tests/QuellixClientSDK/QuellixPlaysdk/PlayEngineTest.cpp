// Frame queue, render clock, jitter buffer, render and audio threads, and the
// handle interface of the playback engine, driven by a settable clock and a
// stand-in decoder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <numeric>
#include <set>
#include <thread>

#include "PlayTestSupport.h"
#include "QuellixPlaysdk/PlayMdl.h"
#include "QuellixPlaysdk/PlayTunables.h"
#include "QuellixPlaysdk/decode/DecGraph.h"
#include "QuellixPlaysdk/decode/FrameList.h"
#include "TestEnv.h"
#include "ReturnsOrEnd.h"
#include "TestTime.h"
#include "ThreadWakeups.h"
#include "common/Reaper.h"

using namespace playtest;

namespace {

class GraphListener : public IDecListener {
 public:
  bool onAudioData(unsigned char*, uint32_t, int64_t, int, int, int) override { return true; }
  int onVideoData(unsigned char*, int64_t, int, int) override { return 0; }
  int onEvent(long type, const char*, int) override {
    events.push_back(type);
    return 0;
  }
  bool onSEIData(unsigned char*, int, int64_t) override { return true; }
  void onVideoResend(unsigned char*, int, int) override {}
  std::vector<long> events;
};

class PlayEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    useFakeClock(1000000);
    CDecGraph::SetVideoDecoderFactory(&makeTestDecoder);
    rec().clear();
    registerCallbacks();
    Quex_Play_SetDisplyBuf(5);
    Quex_Play_SetMaxJitterBufferSizeInMs(1000);
    Quex_Play_SetLogLevel(PLAY_LS_WARNING);
  }
  void TearDown() override {
    for (long h : handles_) Quex_Play_CloseStream(h);
    rec().clear();
    CDecGraph::SetVideoDecoderFactory(nullptr);
    useRealClock();
  }
  long open(Play_StreamMode mode) {
    long h = Quex_Play_OpenStream(mode, nullptr);
    handles_.push_back(h);
    return h;
  }
  // A recorded playback that showed its first key frame and then ran dry:
  // paused for more, its buffer-empty event raised once.
  long openRunDry() {
    long h = open(STREAME_FILE);
    auto k = keyFrame(1);
    FRAME_INFO fi = videoInfo(k, true, 5000);
    EXPECT_TRUE(Quex_Play_InputFrame(h, &fi, false));
    EXPECT_TRUE(waitFor([] { return rec().pictureCount() >= 1; }));
    advance(301);
    EXPECT_TRUE(waitFor([] { return rec().eventCount(ET_BUFFER_EMPTY_FOR_MOMENT) == 1; }));
    return h;
  }
  // Where a handle's render tick stands, for a wait on it that gave up.
  static std::string renderState(long h) {
    auto unit = CPlayMdl::Instance()->find(h);
    if (!unit) return "no such handle";
    auto g = unit->graph();
    const H264VideoRender& r = g->render();
    return "render tick: passes " + std::to_string(r.tickPasses()) + ", wake-ups " + std::to_string(r.tickWakeups()) +
           ", dry spells seen " + std::to_string(r.drySpells()) + ", last wait " + std::to_string(r.nextWaitMs()) +
           " ms; queued " + std::to_string(Quex_Play_GetRemainFrameCount(h)) + ", buffering " +
           std::to_string(g->buffering()) + ", clock " + std::to_string(fakeMono());
  }
  // A graph without threads: input side only.
  std::unique_ptr<CDecGraph> graph(int mode, int queue = 150) {
    auto g = std::make_unique<CDecGraph>();
    DecodeOption opt;
    opt.decId = 99;
    opt.cb = &listener_;
    opt.imgBufCount = queue;
    opt.transMode = mode;
    g->init(opt);
    return g;
  }
  int feed(CDecGraph& g, bool key, int64_t ts, bool* be = nullptr) {
    auto bytes = key ? keyFrame(1) : pFrame(2);
    FRAME_INFO fi = videoInfo(bytes, key, ts);
    bool b = false, d = false;
    int r = g.inputFrame(&fi, false, &b, &d);
    if (be) *be = b;
    return r;
  }
  GraphListener listener_;
  std::vector<long> handles_;
};

TEST(FrameStore, BlocksHoldTheFrameBehindOneZeroByte) {
  struct Case {
    int len;
    std::vector<int> used;
  } cases[] = {{0, {1}}, {1023, {1024}}, {1024, {1024, 1}}, {3000, {1024, 1024, 953}}};
  for (auto& c : cases) {
    CFrameBlockStore store(100);
    CDecVideoFrameList list(&store);
    std::vector<unsigned char> data(c.len);
    for (int i = 0; i < c.len; ++i) data[i] = static_cast<unsigned char>(i * 7 + 1);
    ASSERT_TRUE(list.write(data.data(), c.len, true, true, 0, 5, 6));
    DecVideoFrame* f = list.read(false, 5);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->blkVec.size(), c.used.size()) << c.len;
    std::vector<unsigned char> joined;
    for (size_t i = 0; i < c.used.size(); ++i) {
      EXPECT_EQ(f->blkVec[i]->_dataLen, c.used[i]) << c.len;
      joined.insert(joined.end(), f->blkVec[i]->_data, f->blkVec[i]->_data + f->blkVec[i]->_dataLen);
    }
    ASSERT_EQ(joined.size(), static_cast<size_t>(c.len) + 1);
    EXPECT_EQ(joined[0], 0);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), joined.begin() + 1));
    delete f;
    // Blocks went back to the store.
    EXPECT_EQ(list.pool().spareCount(), static_cast<int>(c.used.size()));
  }
}

// The blocks of a closed handle's queue serve the next handle's queue, which
// allocates none while the store has them; what is given back above the
// cap is freed, and the module's exit frees the rest.
TEST(FrameStore, ClosedQueuesBlocksServeTheNextWithinTheStoresCap) {
  CFrameBlockStore store(50);
  std::vector<unsigned char> frame(10 * 1024);  // 11 blocks
  {
    CDecVideoFrameList first(&store);
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(first.write(frame.data(), int(frame.size()), true, true, 0, 0, i));
    EXPECT_EQ(store.stats().made, 44);
  }  // closed with its 4 frames queued: 44 blocks back, 50 kept at most
  EXPECT_EQ(store.stats().spare, 44u);
  {
    CDecVideoFrameList next(&store);
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(next.write(frame.data(), int(frame.size()), true, true, 0, 0, i));
    const CFrameBlockStore::Stats s = store.stats();
    EXPECT_EQ(s.made, 44);
    EXPECT_EQ(s.reused, 44);
    EXPECT_EQ(s.spare, 0u);
    // Its queued frame still reads back whole from reused blocks.
    std::iota(frame.begin(), frame.end(), 0);
    ASSERT_TRUE(next.write(frame.data(), int(frame.size()), true, true, 0, 0, 9));
    for (int i = 0; i < 4; ++i) delete next.read(true, 0);
    DecVideoFrame* f = next.read(true, 0);
    ASSERT_NE(f, nullptr);
    std::vector<unsigned char> joined;
    for (CMemBlock* b : f->blkVec) joined.insert(joined.end(), b->_data, b->_data + b->_dataLen);
    EXPECT_TRUE(std::equal(frame.begin(), frame.end(), joined.begin() + 1));
    delete f;
    EXPECT_EQ(store.stats().made, 55);
  }
  // 55 given back: 50 kept, 5 freed.
  EXPECT_EQ(store.stats().spare, 50u);
  EXPECT_EQ(store.stats().freed, 5);
  store.releaseSpare();
  EXPECT_EQ(store.stats().spare, 0u);
  EXPECT_EQ(store.stats().freed, 55);
}

// Handles on other threads take and give back blocks while queues close:
// nothing is lost or counted twice (and the sanitizer trees see no race).
TEST(FrameStore, QueuesOnSeveralThreadsShareTheStore) {
  CFrameBlockStore store(200);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&store, t] {
      std::vector<unsigned char> frame(3000 + t * 1024, static_cast<unsigned char>(t));
      for (int round = 0; round < 50; ++round) {
        CDecVideoFrameList list(&store);
        for (int i = 0; i < 5; ++i) list.write(frame.data(), int(frame.size()), true, true, 0, 0, i);
        delete list.read(true, 0);
      }  // closed with four frames queued
    });
  }
  for (auto& th : threads) th.join();
  const CFrameBlockStore::Stats s = store.stats();
  EXPECT_EQ(s.made - s.freed, static_cast<int64_t>(s.spare));
  EXPECT_LE(s.spare, 200u);
  EXPECT_GT(s.reused, 0);
}

TEST(FrameStore, QueueLimitKeyFramesAndRetiming) {
  CDecVideoFrameList list;
  list.setMaxCount(29);
  EXPECT_EQ(list.getMaxCount(), 30);
  list.setMaxCount(31);
  EXPECT_EQ(list.getMaxCount(), 31);
  unsigned char b[4] = {1, 2, 3, 4};
  for (int i = 0; i < 31; ++i) ASSERT_TRUE(list.write(b, 4, true, false, 0, 0, i));
  EXPECT_FALSE(list.write(b, 4, true, true, 0, 0, 99));
  list.clean();

  // I P P I P -> I I
  const bool keys[] = {true, false, false, true, false};
  for (int i = 0; i < 5; ++i) list.write(b, 4, true, keys[i], 0, 0, i * 40);
  list.DropPFrame();
  EXPECT_EQ(list.keyFlags(), (std::vector<bool>{true, true}));

  EXPECT_EQ(CDecVideoFrameList().flushTime(4, 123), 0);
  list.clean();
  for (int i = 0; i < 3; ++i) list.write(b, 4, true, i == 0, 0, 0, 1000 + i * 40);
  EXPECT_EQ(list.flushTime(PS_FAST1, 500), 1000);
  EXPECT_EQ(list.renderTimes(), (std::vector<int64_t>{500, 520, 540}));
  list.FlushTime(2000, 1040);
  EXPECT_EQ(list.renderTimes(), (std::vector<int64_t>{1960, 2000, 2040}));
  list.write(b, 4, true, false, 0, 0, 1200);
  list.write(b, 4, true, true, 0, 0, 1240);
  delete list.read(true, 0);
  list.dropUntilKeyFrame();
  EXPECT_EQ(list.getCount(), 1);
}

TEST(FrameStore, SpeedScaling) {
  struct {
    int speed;
    int64_t d, want;
  } t[] = {{PS_SLOW4, 40, 640}, {PS_SLOW2, 40, 160}, {PS_NORMAL, 40, 40},
           {PS_FAST1, 40, 20},  {PS_FAST4, 40, 2},   {PS_FAST1, -40, -20}};
  for (auto& c : t) EXPECT_EQ(PlayScaleTime(c.d, c.speed), c.want) << c.speed;
}

TEST(FrameStore, FifoChunksAreDueInOrderAndBounded) {
  FifoBuffer fifo;
  ASSERT_TRUE(fifo.init(2, 8));
  unsigned char in[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  QX_AVFrame f;
  f.context = in;
  f.size = 9;
  EXPECT_FALSE(fifo.write(f));  // larger than a chunk
  f.size = 4;
  f.render_time = 101;
  f.param1 = 16;
  ASSERT_TRUE(fifo.write(f));
  f.render_time = 0;
  ASSERT_TRUE(fifo.write(f));
  EXPECT_FALSE(fifo.write(f));  // no free chunk
  unsigned char out[8] = {};
  QX_AVFrame o;
  o.context = out;
  EXPECT_FALSE(fifo.read(o, 100));  // due 1 ms later
  EXPECT_TRUE(fifo.read(o, 0));     // now 0 takes it regardless
  EXPECT_EQ(o.size, 4);
  EXPECT_EQ(o.param1, 16);
  EXPECT_EQ(out[3], 4);
  EXPECT_EQ(fifo.chunkCount(), 1);
  fifo.reset();
  EXPECT_EQ(fifo.chunkCount(), 0);
}

TEST(FrameStore, FifoListStepsMoveChunksOneAtATimeFirstInFirstOut) {
  FifoBuffer fifo;
  ASSERT_TRUE(fifo.init(3, 8));
  // Free chunks are handed out oldest first, then the list is empty.
  EXPECT_EQ(fifo.getFreeNode(), 0);
  EXPECT_EQ(fifo.getFreeNode(), 1);
  EXPECT_EQ(fifo.getDataNode(), -1);
  // Queued chunks come back in the order they were queued.
  fifo.appendToDataList(1);
  fifo.appendToDataList(0);
  EXPECT_EQ(fifo.chunkCount(), 2);
  EXPECT_EQ(fifo.getDataNode(), 1);
  EXPECT_EQ(fifo.chunkCount(), 1);
  // A returned chunk goes behind the free ones.
  fifo.appendToFreeList(1);
  EXPECT_EQ(fifo.getFreeNode(), 2);
  EXPECT_EQ(fifo.getFreeNode(), 1);
  EXPECT_EQ(fifo.getFreeNode(), -1);
  fifo.appendToFreeList(2);
  fifo.appendToFreeList(7);  // not a chunk of this pool: ignored
  // Emptied lists: nothing free to write into, nothing queued to read.
  fifo.cleanFreeList();
  unsigned char in[4] = {1, 2, 3, 4};
  QX_AVFrame f;
  f.context = in;
  f.size = 4;
  EXPECT_FALSE(fifo.write(f));
  fifo.cleanDataList();
  EXPECT_EQ(fifo.chunkCount(), 0);
  EXPECT_EQ(fifo.getDataNode(), -1);
  // reset builds the free list anew.
  fifo.reset();
  EXPECT_TRUE(fifo.write(f));
}

TEST(FrameStore, FifoResizeMakesEqualChunksOfTheNewSize) {
  FifoBuffer fifo;
  EXPECT_FALSE(fifo.resize(16));  // not initialised
  ASSERT_TRUE(fifo.init(2, 4));
  std::vector<unsigned char> in(16, 9);
  QX_AVFrame f;
  f.context = in.data();
  f.size = 4;
  ASSERT_TRUE(fifo.write(f));
  EXPECT_FALSE(fifo.resize(0));
  EXPECT_EQ(fifo.chunkSize(), 4);
  ASSERT_TRUE(fifo.resize(16));
  EXPECT_EQ(fifo.chunkSize(), 16);
  EXPECT_EQ(fifo.chunkCount(), 0);  // the queued chunk went with the old pool
  f.size = 16;
  EXPECT_TRUE(fifo.write(f));
  EXPECT_TRUE(fifo.write(f));
  EXPECT_FALSE(fifo.write(f));  // still two chunks
  std::vector<unsigned char> out(16);
  QX_AVFrame o;
  o.context = out.data();
  ASSERT_TRUE(fifo.read(o, 0));
  EXPECT_EQ(o.size, 16);
  EXPECT_EQ(out, in);
}

TEST_F(PlayEngine, RecordedClockFollowsSpeedAndRebasesOnDiscontinuities) {
  struct Step {
    int64_t advance;
    int64_t ts;
    int64_t want_render;  // relative to the start
  };
  struct Case {
    const char* name;
    int speed;
    std::vector<Step> steps;
  } cases[] = {
      {"normal", PS_NORMAL, {{0, 5000, 0}, {0, 5040, 40}, {0, 5080, 80}}},
      {"fast1", PS_FAST1, {{0, 5000, 0}, {0, 5040, 20}}},
      {"slow2", PS_SLOW2, {{0, 5000, 0}, {0, 5040, 160}}},
      {"equal is in line", PS_NORMAL, {{0, 5000, 0}, {0, 5040, 40}, {10, 5040, 40}}},
      {"4999 in line", PS_NORMAL, {{0, 5000, 0}, {7, 9999, 4999}}},
      {"5000 rebases", PS_NORMAL, {{0, 5000, 0}, {7, 10000, 7}}},
      {"backwards rebases", PS_NORMAL, {{0, 5000, 0}, {0, 5040, 40}, {9, 5020, 9}}},
      {"zero rebases", PS_NORMAL, {{0, 5000, 0}, {3, 0, 3}}},
      {"fast2 keeps 39999", PS_FAST2, {{0, 5000, 0}, {0, 44999, 39999 / 4}}},
      {"fast2 rebases 40000", PS_FAST2, {{0, 5000, 0}, {5, 45000, 5}}},
  };
  for (auto& c : cases) {
    auto g = graph(STREAME_FILE);
    g->setSpeed(static_cast<PLAY_SPEED>(c.speed));
    const int64_t start = monoNow();
    std::vector<int64_t> want;
    for (auto& s : c.steps) {
      advance(s.advance);
      ASSERT_EQ(feed(*g, true, s.ts), 0);
      want.push_back(start + s.want_render);
    }
    EXPECT_EQ(g->frameList().renderTimes(), want) << c.name;
  }
}

TEST_F(PlayEngine, InputWaitsForKeyFrameAndDropsDeltaFramesFromFourTimes) {
  auto g = graph(STREAME_FILE);
  EXPECT_EQ(feed(*g, false, 1000), 0);
  EXPECT_EQ(g->frameList().getCount(), 0);
  EXPECT_EQ(feed(*g, true, 1040), 0);
  EXPECT_EQ(g->startTime(), monoNow().load());
  EXPECT_EQ(g->firstFrameTime(), 1040);
  EXPECT_EQ(feed(*g, false, 1080), 0);
  EXPECT_EQ(g->frameList().getCount(), 2);
  g->setSpeed(PS_FAST2);
  EXPECT_EQ(feed(*g, false, 1120), 0);
  EXPECT_EQ(feed(*g, true, 1160), 0);
  EXPECT_EQ(g->frameList().keyFlags(), (std::vector<bool>{true, false, true}));
  g->reset();
  EXPECT_TRUE(g->waitingForKeyFrame());
  EXPECT_EQ(g->frameList().getCount(), 0);
  EXPECT_EQ(g->getCurrentTime(), 0);
}

TEST_F(PlayEngine, LiveFirstKeyFrameGetsTheMinimumDelayAndEarlyOrLateFramesRebase) {
  auto g = graph(STREAME_REALTIME);
  const int64_t t0 = monoNow();
  feed(*g, true, 10000);
  EXPECT_EQ(g->GetJitterBufferTime(), 200);
  feed(*g, false, 10040);
  EXPECT_EQ(g->frameList().renderTimes(), (std::vector<int64_t>{t0 + 200, t0 + 240}));

  // Too early: 1000 ms ahead of the clock moves it, and the queue with it.
  feed(*g, false, 11040);
  const int64_t due = t0 + 100 + 200;
  EXPECT_EQ(g->frameList().renderTimes(),
            (std::vector<int64_t>{due - 1040, due - 1000, due}));
  EXPECT_EQ(g->startTime(), t0 + 100);
  EXPECT_EQ(g->firstFrameTime(), 11040);

  // Too late: the frame is due now and the clock starts j earlier.
  advance(5000);
  feed(*g, false, 11080);
  EXPECT_EQ(g->frameList().renderTimes().back(), monoNow().load());
  EXPECT_EQ(g->startTime(), monoNow() - 200);
  EXPECT_EQ(g->firstFrameTime(), 11080);

  // A reset brings the next key frame back to the minimum.
  Quex_Play_SetDisplyBuf(10);
  g->reset();
  feed(*g, true, 11120);
  EXPECT_EQ(g->GetJitterBufferTime(), 400);
}

TEST_F(PlayEngine, JitterDelayRisesAtOnceAndFallsBySixteenths) {
  Quex_Play_SetMaxJitterBufferSizeInMs(3000);
  auto g = graph(STREAME_REALTIME, 1000);
  int64_t ts = 10000;
  feed(*g, true, ts);
  ASSERT_EQ(g->GetJitterBufferTime(), 200);
  // Jittery: frames 40 ms apart in time stamps arrive alternately 0 and 400 ms apart.
  for (int i = 1; i <= 40; ++i) {
    advance(i % 2 ? 0 : 400);
    ts += 40;
    feed(*g, false, ts);
    g->frameList().clean();
  }
  advance(400);
  ts += 40;
  feed(*g, true, ts);
  PlayTrackInfo* info = new PlayTrackInfo;
  g->GetTrackInfo(info);
  // Samples: d = -40 (arrived at once) or +360; the estimate lies between.
  const int risen = g->GetJitterBufferTime();
  EXPECT_GT(risen, 400);
  EXPECT_LE(risen, 3000);
  EXPECT_EQ(info->jitter_buffer_size_count, 2);
  EXPECT_EQ(info->jitter_buffer_size[1], risen);
  EXPECT_EQ(info->delta_count, 41);

  // Calm: 250 frames exactly on time push the old samples out of the window;
  // the next key frames lower the delay by one sixteenth each.
  for (int i = 0; i < 250; ++i) {
    advance(40);
    ts += 40;
    feed(*g, false, ts);
    g->frameList().clean();
  }
  int expect = risen;
  for (int k = 0; k < 3; ++k) {
    advance(40);
    ts += 40;
    feed(*g, true, ts);
    g->frameList().clean();
    expect = std::max(expect * 15 / 16, 200);
    EXPECT_EQ(g->GetJitterBufferTime(), expect) << k;
  }
  delete info;
}

TEST_F(PlayEngine, TimeStampJumpsAreNoJitterAndTheEstimateKeepsAdapting) {
  auto g = graph(STREAME_REALTIME, 1000);
  int64_t ts = 10000;
  auto steady = [&](int frames) {
    for (int i = 0; i < frames; ++i) {
      advance(40);
      ts += 40;
      feed(*g, i % 25 == 24, ts);
      g->frameList().clean();
    }
  };
  feed(*g, true, ts);
  steady(50);
  ASSERT_EQ(g->GetJitterBufferTime(), 200);
  // Relay to peer-to-peer: the time stamps jump 10 s ahead, then back 20 s,
  // while frames keep arriving every 40 ms.
  for (int64_t jump : {10000, -20000}) {
    ts += jump;
    steady(50);
    EXPECT_EQ(g->GetJitterBufferTime(), 200) << jump;
  }
  // Past the 5000 samples the telemetry keeps, real jitter still raises the delay.
  steady(5100);
  PlayTrackInfo* info = new PlayTrackInfo;
  g->GetTrackInfo(info);
  EXPECT_EQ(info->delta_count, 5000);
  delete info;
  EXPECT_EQ(g->GetJitterBufferTime(), 200);
  for (int i = 1; i <= 100; ++i) {
    advance(i % 2 ? 0 : 400);  // 40 ms apart in time stamps, arriving 0 and 400 ms apart
    ts += 40;
    feed(*g, i % 25 == 0, ts);
    g->frameList().clean();
  }
  EXPECT_GT(g->GetJitterBufferTime(), 400);
}

TEST_F(PlayEngine, JitterSampleOfAHugeGapSaturatesInsteadOfOverflowing) {
  auto g = graph(STREAME_REALTIME, 1000);
  feed(*g, true, 10000);
  advance(40);
  feed(*g, false, 10040);
  advance(100000);  // arrives 100 s late
  feed(*g, false, 10080);
  advance(40);
  feed(*g, false, 10120);
  advance(40);
  feed(*g, true, 10160);
  PlayTrackInfo* info = new PlayTrackInfo;
  g->GetTrackInfo(info);
  ASSERT_EQ(info->delta_count, 4);
  EXPECT_EQ(info->recv_delta[1], INT32_MAX);
  EXPECT_EQ(g->GetJitterBufferTime(), 1000);  // the estimate is large and capped
  delete info;
}

TEST_F(PlayEngine, FullLiveQueueRefusesAndWaitsForAKeyFrame) {
  auto g = graph(STREAME_REALTIME, 30);
  feed(*g, true, 1000);
  for (int i = 1; i < 30; ++i) ASSERT_EQ(feed(*g, false, 1000 + i * 40), 0);
  EXPECT_EQ(feed(*g, false, 3000), -1);
  EXPECT_TRUE(g->waitingForKeyFrame());
  EXPECT_EQ(g->startTime(), 0);
  PlayTrackInfo* info = new PlayTrackInfo;
  g->GetTrackInfo(info);
  EXPECT_EQ(info->drop_frame, 1);
  delete info;
  EXPECT_EQ(feed(*g, false, 3040), 0);  // ignored until a key frame
  EXPECT_EQ(g->frameList().getCount(), 30);
}

TEST_F(PlayEngine, ModuleSettingsTables) {
  struct {
    int n, want;
  } disp[] = {{-5, 0}, {0, 0}, {5, 200}, {50, 2000}, {60, 2000}};
  for (auto& c : disp) {
    Quex_Play_SetDisplyBuf(c.n);
    EXPECT_EQ(CPlayMdl::Instance()->GetDelayTime(), c.want) << c.n;
  }
  struct {
    int v, ms, file, live;
  } jit[] = {{100, 200, 400, 150}, {5000, 3000, 440, 190}, {1049, 1049, 400, 150}, {1050, 1050, 401, 151}};
  for (auto& c : jit) {
    Quex_Play_SetMaxJitterBufferSizeInMs(c.v);
    EXPECT_EQ(Quex_Play_GetMaxJitterBufferSizeInMs(), c.ms);
    EXPECT_EQ(CPlayMdl::Instance()->GetMaxImgBufCount(STREAME_FILE), c.file);
    EXPECT_EQ(CPlayMdl::Instance()->GetMaxImgBufCount(STREAME_REALTIME), c.live);
    EXPECT_EQ(CPlayMdl::Instance()->GetMaxImgBufCount(STREAME_TALK), 0);
  }
}

TEST_F(PlayEngine, HandlesCountUpAndUnknownHandlesAreHarmless) {
  long a = open(STREAME_FILE);
  long b = open(STREAME_REALTIME);
  EXPECT_GE(a, 1);
  EXPECT_EQ(b, a + 1);
  Quex_Play_CloseStream(b);
  long c = open(STREAME_TALK);
  EXPECT_EQ(c, b + 1);
  // A talk handle queues 30 frames at most.
  std::vector<unsigned char> k = keyFrame(1);
  FRAME_INFO fi = videoInfo(k, true, 1000);
  CPlayMdl::Instance()->find(c)->Pause(true);
  for (int i = 0; i < 30; ++i) {
    fi.timeStamp = 1000 + i * 40;
    ASSERT_TRUE(Quex_Play_InputFrame(c, &fi, false)) << i;
  }
  fi.timeStamp += 40;
  EXPECT_FALSE(Quex_Play_InputFrame(c, &fi, false));
  EXPECT_EQ(Quex_Play_GetRemainFrameCount(c), 30);

  const long unknown = 999999;
  EXPECT_FALSE(Quex_Play_InputFrame(unknown, &fi, false));
  EXPECT_TRUE(Quex_Play_CloseStream(unknown));
  EXPECT_EQ(Quex_Play_GetCurTime(unknown), 0);
  EXPECT_EQ(Quex_Play_LockAndGetBuffer(unknown, nullptr, nullptr), nullptr);
  PlayTrackInfo* info = new PlayTrackInfo;
  EXPECT_FALSE(Quex_Play_GetTrackInfo(unknown, info));
  delete info;
  EXPECT_FALSE(Quex_Play_ResetAudioFormat(unknown));
  PLAY_INFO pi{7, 7};
  EXPECT_TRUE(Quex_Play_GetPlayInfo(unknown, &pi));
  EXPECT_EQ(pi.frameRate, 0);
  EXPECT_EQ(pi.bitRate, 0);
  EXPECT_TRUE(Quex_Play_StopConvMp4(unknown));
  EXPECT_FALSE(Quex_Play_StopConvMp4(a));  // nothing recording
}

TEST_F(PlayEngine, BadFramesAndSpeedsAreRefused) {
  long h = open(STREAME_FILE);
  EXPECT_FALSE(Quex_Play_InputFrame(h, nullptr, false));
  std::vector<unsigned char> k = keyFrame(1);
  FRAME_INFO fi = videoInfo(k, true, 1000);
  fi.size = -1;
  EXPECT_FALSE(Quex_Play_InputFrame(h, &fi, false));
  fi.size = 10;
  fi.pBuf = nullptr;
  EXPECT_FALSE(Quex_Play_InputFrame(h, &fi, false));
  fi = videoInfo(k, true, 1000);
  fi.size = 9 * 1024 * 1024;  // above the frame cap: refused before reading
  EXPECT_FALSE(Quex_Play_InputFrame(h, &fi, false));
  EXPECT_EQ(Quex_Play_GetRemainFrameCount(h), 0);

  CPlayUnit* u = CPlayMdl::Instance()->find(h).get();
  EXPECT_EQ(u->SetSpeed(9), -1);
  EXPECT_EQ(u->SetSpeed(-1), -1);
  EXPECT_TRUE(Quex_Play_SetSpeed(h, static_cast<PLAY_SPEED>(9)));
  // Speed unchanged (normal): delta frames are still queued.
  u->Pause(true);
  fi = videoInfo(k, true, 1000);
  ASSERT_TRUE(Quex_Play_InputFrame(h, &fi, false));
  std::vector<unsigned char> p = pFrame(2);
  FRAME_INFO pf = videoInfo(p, false, 1040);
  ASSERT_TRUE(Quex_Play_InputFrame(h, &pf, false));
  EXPECT_EQ(Quex_Play_GetRemainFrameCount(h), 2);
}

TEST_F(PlayEngine, PlayInfoCountsTheLastSecond) {
  long h = open(STREAME_FILE);
  CPlayMdl::Instance()->find(h)->Pause(true);
  std::vector<unsigned char> bytes(4000, 0);
  FRAME_INFO fi = videoInfo(bytes, false, 1000);  // counted even though ignored
  for (int i = 0; i < 25; ++i) {
    ASSERT_TRUE(Quex_Play_InputFrame(h, &fi, false));
    advance(40);
  }
  advance(-40);
  PLAY_INFO pi{};
  Quex_Play_GetPlayInfo(h, &pi);
  EXPECT_EQ(pi.frameRate, 25);
  EXPECT_EQ(pi.bitRate, 800000);
  advance(2000);
  Quex_Play_GetPlayInfo(h, &pi);
  EXPECT_EQ(pi.frameRate, 0);
  EXPECT_EQ(pi.bitRate, 0);
}

TEST_F(PlayEngine, RenderThreadDeliversFramesWhenDue) {
  long h = open(STREAME_FILE);
  Quex_Play_Pause(h, true);
  for (int i = 0; i < 3; ++i) {
    auto bytes = i == 0 ? keyFrame(10) : pFrame(static_cast<unsigned char>(10 + i));
    FRAME_INFO fi = videoInfo(bytes, i == 0, 5000 + i * 40);
    ASSERT_TRUE(Quex_Play_InputFrame(h, &fi, false));
  }
  // Resuming re-times the queue from now: the first two are due at once.
  Quex_Play_Pause(h, false);
  ASSERT_TRUE(waitFor([] { return rec().pictureCount() >= 2; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(Quex_Play_GetRemainFrameCount(h), 1);
  EXPECT_EQ(rec().pictureCount(), 2u);
  advance(40);
  ASSERT_TRUE(waitFor([] { return rec().pictureCount() >= 3; }));
  {
    std::lock_guard<std::mutex> lk(rec().m);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(rec().pictures[i].ts, 5000 + i * 40);
      EXPECT_EQ(rec().pictures[i].w, 32);
      EXPECT_EQ(rec().pictures[i].data[0], 10 + i);
    }
  }
  EXPECT_EQ(Quex_Play_GetCurTime(h), 5080);
  int w = 0, hh = 0;
  unsigned char* pic = Quex_Play_LockAndGetBuffer(h, &w, &hh);
  ASSERT_NE(pic, nullptr);
  EXPECT_EQ(w, 32);
  EXPECT_EQ(pic[0], 12);
  Quex_Play_ReleaseBuffer(h);
}

TEST_F(PlayEngine, PauseResendsTheSamePictureAndStepRendersOne) {
  long h = open(STREAME_FILE);
  Quex_Play_SetColor(h, 80, 64, 64, 64);  // brighter by 64
  auto k = keyFrame(10);
  FRAME_INFO fi = videoInfo(k, true, 5000);
  ASSERT_TRUE(Quex_Play_InputFrame(h, &fi, false));
  ASSERT_TRUE(waitFor([] { return rec().pictureCount() >= 1; }));
  Quex_Play_Pause(h, true);
  rec().clear();
  for (int i = 0; i < 3; ++i) {
    advance(41);
    const size_t n = rec().pictureCount();
    ASSERT_TRUE(waitFor([&] { return rec().pictureCount() > n; }));
  }
  {
    std::lock_guard<std::mutex> lk(rec().m);
    for (auto& p : rec().pictures) {
      EXPECT_EQ(p.ts, 0);
      EXPECT_EQ(p.data[0], 10 + 64);  // adjusted once, not again on each re-send
    }
  }
  // Step on an empty queue: nothing, still paused.
  rec().clear();
  Quex_Play_PlayOne(h);
  EXPECT_EQ(rec().pictureCount(), 0u);
  auto p = pFrame(20);
  FRAME_INFO pf = videoInfo(p, false, 5040);
  advance(-10000);  // the frame would not be due for a long time
  ASSERT_TRUE(Quex_Play_InputFrame(h, &pf, false));
  Quex_Play_PlayOne(h);
  {
    std::lock_guard<std::mutex> lk(rec().m);
    ASSERT_EQ(rec().pictures.size(), 1u);
    EXPECT_EQ(rec().pictures[0].ts, 5040);
  }
}

TEST_F(PlayEngine, StepGoRendersOneFrameOfAPausedGraph) {
  long h = open(STREAME_FILE);
  Quex_Play_Pause(h, true);
  for (int i = 0; i < 2; ++i) {
    auto bytes = i == 0 ? keyFrame(30) : pFrame(31);
    FRAME_INFO fi = videoInfo(bytes, i == 0, 7000 + i * 40);
    ASSERT_TRUE(Quex_Play_InputFrame(h, &fi, false));
  }
  CDecGraph* g = CPlayMdl::Instance()->find(h)->graph();
  g->stepGo();
  {
    std::lock_guard<std::mutex> lk(rec().m);
    ASSERT_EQ(rec().pictures.size(), 1u);
    EXPECT_EQ(rec().pictures[0].ts, 7000);
    EXPECT_EQ(rec().pictures[0].data[0], 30);
  }
  EXPECT_EQ(Quex_Play_GetRemainFrameCount(h), 1);
  g->stepGo();
  {
    std::lock_guard<std::mutex> lk(rec().m);
    ASSERT_EQ(rec().pictures.size(), 2u);
    EXPECT_EQ(rec().pictures[1].ts, 7040);
  }
  EXPECT_EQ(Quex_Play_GetRemainFrameCount(h), 0);
}

TEST_F(PlayEngine, LastFrameIsTheShownPicture) {
  long h = open(STREAME_FILE);
  CDecGraph* g = CPlayMdl::Instance()->find(h)->graph();
  Quex_Play_Pause(h, true);
  EXPECT_EQ(g->GetLastFrame(), nullptr);  // nothing decoded yet
  auto k = keyFrame(44);
  FRAME_INFO fi = videoInfo(k, true, 5000);
  ASSERT_TRUE(Quex_Play_InputFrame(h, &fi, false));
  Quex_Play_PlayOne(h);
  ASSERT_EQ(rec().pictureCount(), 1u);
  int w = 0, hh = 0;
  unsigned char* locked = Quex_Play_LockAndGetBuffer(h, &w, &hh);
  Quex_Play_ReleaseBuffer(h);
  unsigned char* last = g->GetLastFrame();
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last, locked);
  EXPECT_EQ(last[0], 44);
}

TEST_F(PlayEngine, PlayOnlyKeyFramesIgnoresDeltaFramesAtInput) {
  auto g = graph(STREAME_FILE);
  g->SetPlayOnlyIFram(true);
  EXPECT_EQ(feed(*g, true, 1000), 0);
  EXPECT_EQ(feed(*g, false, 1040), 0);  // taken, not queued
  EXPECT_EQ(feed(*g, true, 1080), 0);
  EXPECT_EQ(g->frameList().keyFlags(), (std::vector<bool>{true, true}));
  g->SetPlayOnlyIFram(false);
  EXPECT_EQ(feed(*g, false, 1120), 0);
  EXPECT_EQ(g->frameList().keyFlags(), (std::vector<bool>{true, true, false}));
}

TEST_F(PlayEngine, UninstanceClosesEveryHandleThenANewModuleStarts) {
  long a = open(STREAME_FILE);
  long b = open(STREAME_REALTIME);
  auto k = keyFrame(5);
  FRAME_INFO fi = videoInfo(k, true, 5000);
  ASSERT_TRUE(Quex_Play_InputFrame(a, &fi, false));
  ASSERT_TRUE(waitFor([] { return rec().pictureCount() >= 1; }, 0));
  CPlayMdl* before = CPlayMdl::Instance();
  std::weak_ptr<CPlayUnit> ua = before->find(a), ub = before->find(b);
  ASSERT_FALSE(ua.expired());
  ASSERT_FALSE(ub.expired());
  CPlayMdl::Uninstance();
  // Both units were stopped (their threads joined) and deleted with the module.
  EXPECT_TRUE(ua.expired());
  EXPECT_TRUE(ub.expired());
  CPlayMdl::Uninstance();  // no module: nothing to do
  // The next call makes a fresh module that knows none of the old handles.
  EXPECT_EQ(CPlayMdl::Instance()->find(a), nullptr);
  EXPECT_EQ(CPlayMdl::Instance()->find(b), nullptr);
  EXPECT_EQ(Quex_Play_GetRemainFrameCount(a), 0);
  registerCallbacks();  // the callbacks went with the old module
  long c = open(STREAME_FILE);
  EXPECT_EQ(c, 1);
  ASSERT_NE(CPlayMdl::Instance()->find(c), nullptr);
  rec().clear();
  ASSERT_TRUE(Quex_Play_InputFrame(c, &fi, false));
  EXPECT_TRUE(waitFor([] { return rec().pictureCount() >= 1; }, 0));
}

TEST_F(PlayEngine, RecordedPlaybackRunsDryPausesAndResumesAfterTwentyOneFrames) {
  // The callback of the end of buffering may call back into the engine.
  std::atomic<long> remain_in_cb{-1};
  rec().on_event = [&](long port, long type) {
    if (type == ET_BUFFERING_END) remain_in_cb = Quex_Play_GetRemainFrameCount(port);
  };
  long h = openRunDry();
  ASSERT_FALSE(HasFailure());
  advance(1000);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(rec().eventCount(ET_BUFFER_EMPTY_FOR_MOMENT), 1u);
  auto graph = CPlayMdl::Instance()->find(h)->graph();
  EXPECT_TRUE(graph->buffering());
  for (int i = 1; i <= 21; ++i) {
    auto p = pFrame(2);
    FRAME_INFO pf = videoInfo(p, false, 5000 + i * 40);
    ASSERT_TRUE(Quex_Play_InputFrame(h, &pf, false));
  }
  EXPECT_EQ(rec().eventCount(ET_BUFFERING_END), 0u);
  auto p = pFrame(3);
  FRAME_INFO pf = videoInfo(p, false, 5000 + 22 * 40);
  ASSERT_TRUE(Quex_Play_InputFrame(h, &pf, false));
  EXPECT_EQ(rec().eventCount(ET_BUFFERING_END), 1u);
  EXPECT_GE(remain_in_cb.load(), 0);  // the call from inside the callback returned
  EXPECT_FALSE(graph->buffering());
}

// A recorded playback that ran dry and is then paused by its user stays
// paused when enough frames came to end its wait for more: the end of the
// buffering is told, and the frames wait for the user's resume.
TEST_F(PlayEngine, RecordedPlaybackPausedWhileItRanDryStaysPausedWhenItsBufferingEnds) {
  long h = openRunDry();
  ASSERT_FALSE(HasFailure());
  Quex_Play_Pause(h, true);
  auto graph = CPlayMdl::Instance()->find(h)->graph();
  for (int i = 1; i <= 22; ++i) {
    auto p = pFrame(static_cast<unsigned char>(i));
    FRAME_INFO pf = videoInfo(p, false, 5000 + i * 40);
    ASSERT_TRUE(Quex_Play_InputFrame(h, &pf, false));
  }
  EXPECT_EQ(rec().eventCount(ET_BUFFERING_END), 1u);
  EXPECT_FALSE(graph->buffering());
  EXPECT_TRUE(graph->render().isPaused()) << "the end of the buffering took back the user's pause";
  Quex_Play_Pause(h, false);
  EXPECT_TRUE(waitFor([] {
    std::lock_guard<std::mutex> lk(rec().m);
    for (auto& p : rec().pictures)
      if (p.ts == 5040) return true;
    return false;
  })) << "resumed: the queued frames play from the first; " << renderState(h);
}

// A recording's source ends after a dry spell with fewer frames queued than
// a resume waits for: the end plays them out, a dry spell after it pauses no
// more, and new input (a seek's) takes the end back.
TEST_F(PlayEngine, RecordedPlaybackThatRanDryPlaysOutItsQueueAtTheSourcesEnd) {
  long h = openRunDry();
  ASSERT_FALSE(HasFailure());
  for (int i = 1; i <= 5; ++i) {
    auto p = pFrame(2);
    FRAME_INFO pf = videoInfo(p, false, 5000 + i * 40);
    ASSERT_TRUE(Quex_Play_InputFrame(h, &pf, false));
  }
  advance(1000);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(Quex_Play_GetRemainFrameCount(h), 5) << "paused until more frames come";
  EXPECT_TRUE(Quex_Play_InputEnded(h));
  EXPECT_EQ(rec().eventCount(ET_BUFFERING_END), 1u);
  auto graph = CPlayMdl::Instance()->find(h)->graph();
  // No dry spell while frames wait: the one before the end is the only one
  // seen so far.
  const int64_t dry = graph->render().drySpells();
  // The clock moves only while frames wait. A step of the tick reads the
  // clock before it takes its frame, so a step that is slow to take the last
  // one (a busy machine, the sanitizers) may see the clock moved on by later
  // turns of this loop: the dry spell after the end may then be seen before
  // the check below, or after it.
  EXPECT_TRUE(waitFor([&] {
    if (Quex_Play_GetRemainFrameCount(h) > 0) advance(40);
    return Quex_Play_GetRemainFrameCount(h) == 0 && rec().pictureCount() >= 6;
  })) << "the queue did not play out; " << renderState(h);
  EXPECT_TRUE(Quex_Play_InputEnded(h)) << "told again: harmless";
  // A dry spell after the end, seen by the render tick (which looks at least
  // every 100 ms while one is due) whether it came before this point or only
  // now; a pause would be announced at once.
  advance(301);
  ASSERT_TRUE(waitFor([&] { return graph->render().drySpells() == dry + 1; }))
      << "the dry spell after the end was never seen; " << renderState(h);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(rec().eventCount(ET_BUFFER_EMPTY_FOR_MOMENT), 1u) << "no pause after the end";
  EXPECT_FALSE(graph->buffering());
  EXPECT_EQ(rec().eventCount(ET_BUFFERING_END), 1u);
  auto k = keyFrame(1);
  FRAME_INFO again = videoInfo(k, true, 5240);
  ASSERT_TRUE(Quex_Play_InputFrame(h, &again, false));
  ASSERT_TRUE(waitFor([&] { return Quex_Play_GetRemainFrameCount(h) == 0; }));
  advance(301);
  EXPECT_TRUE(waitFor([] { return rec().eventCount(ET_BUFFER_EMPTY_FOR_MOMENT) == 2; }));
  EXPECT_FALSE(Quex_Play_InputEnded(987654)) << "unknown handle";
}

TEST_F(PlayEngine, FastRecordedPlaybackDoesNotPauseAndLiveNoticesAreSpaced) {
  long f = open(STREAME_FILE);
  Quex_Play_SetSpeed(f, PS_FAST1);
  long l = open(STREAME_REALTIME);
  auto k = keyFrame(1);
  FRAME_INFO fi = videoInfo(k, true, 5000);
  ASSERT_TRUE(Quex_Play_InputFrame(f, &fi, false));
  ASSERT_TRUE(Quex_Play_InputFrame(l, &fi, false));
  advance(200);  // the live frame is due after the jitter delay
  ASSERT_TRUE(waitFor([] { return rec().pictureCount() >= 2; }));
  advance(301);
  ASSERT_TRUE(waitFor([] { return rec().eventCount(ET_REALPLAY_BUFFER_EMPTY) == 1; }));
  // Another frame renders, runs dry again within 10 s: no second notice.
  fi.timeStamp = 5040;
  fi.bKeyFrame = true;
  ASSERT_TRUE(Quex_Play_InputFrame(l, &fi, false));
  advance(300);
  ASSERT_TRUE(waitFor([] { return rec().pictureCount() >= 3; }));
  advance(301);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(rec().eventCount(ET_REALPLAY_BUFFER_EMPTY), 1u);
  fi.timeStamp = 5080;
  ASSERT_TRUE(Quex_Play_InputFrame(l, &fi, false));
  advance(10000);
  ASSERT_TRUE(waitFor([] { return rec().pictureCount() >= 4; }));
  advance(301);
  ASSERT_TRUE(waitFor([] { return rec().eventCount(ET_REALPLAY_BUFFER_EMPTY) == 2; }));
  EXPECT_EQ(rec().eventCount(ET_BUFFER_EMPTY_FOR_MOMENT), 0u);
}

TEST_F(PlayEngine, SpeedFromFourTimesKeepsOnlyKeyFramesQueued) {
  long h = open(STREAME_FILE);
  for (int i = 0; i < 5; ++i) {
    const bool key = i == 0 || i == 3;
    auto b = key ? keyFrame(1) : pFrame(2);
    FRAME_INFO fi = videoInfo(b, key, 5000 + 10000 + i * 40);
    Quex_Play_InputFrame(h, &fi, false);
  }
  ASSERT_TRUE(waitFor([] { return rec().pictureCount() >= 1; }));
  Quex_Play_SetSpeed(h, PS_FAST2);
  auto g = CPlayMdl::Instance()->find(h)->graph();
  ASSERT_TRUE(waitFor([&] { return g->frameList().getCount() == 1; }));
  EXPECT_EQ(g->frameList().keyFlags(), (std::vector<bool>{true}));
}

TEST_F(PlayEngine, AudioAnnouncesItsFormatAndIsOfferedAgainWhenRefused) {
  long h = open(STREAME_TALK);  // talk audio needs no key frame
  std::vector<unsigned char> pcm(320, 7);
  FRAME_INFO a = audioInfo(pcm, EncTypePCM8, 100);
  rec().audio_refusals = 3;
  ASSERT_TRUE(Quex_Play_InputFrame(h, &a, false));
  ASSERT_TRUE(waitFor([] { return rec().audioCount() >= 5; }));
  a.timeStamp = 140;
  a.samplesPerSecond = 16000;  // format change
  ASSERT_TRUE(Quex_Play_InputFrame(h, &a, false));
  ASSERT_TRUE(waitFor([] { return rec().audioCount() >= 7; }));
  Quex_Play_ResetAudioFormat(h);
  a.timeStamp = 180;
  ASSERT_TRUE(Quex_Play_InputFrame(h, &a, false));
  ASSERT_TRUE(waitFor([] { return rec().audioCount() >= 9; }));
  std::lock_guard<std::mutex> lk(rec().m);
  const auto& au = rec().audio;
  ASSERT_EQ(au.size(), 9u);
  // header, the same PCM four times (three refusals), header, PCM, header, PCM.
  const long types[] = {2, 1, 1, 1, 1, 2, 1, 2, 1};
  const long stamps[] = {0, 100, 100, 100, 100, 0, 140, 0, 180};
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(au[i].type, types[i]) << i;
    EXPECT_EQ(au[i].ts, stamps[i]) << i;
  }
  ASSERT_EQ(au[0].data.size(), 16u);
  _PlayAudioHeader hdr;
  memcpy(&hdr, au[5].data.data(), 16);
  EXPECT_EQ(hdr.bit_per_sample, 16);
  EXPECT_EQ(hdr.samples_per_sec, 16000);
  EXPECT_EQ(hdr.audio_channel, 1);
  EXPECT_EQ(au[1].data, pcm);
}

TEST_F(PlayEngine, AudioAdmissionRules) {
  long live = open(STREAME_REALTIME);
  long talk = open(STREAME_TALK);
  CPlayMdl::Instance()->find(live)->Pause(true);
  CPlayMdl::Instance()->find(talk)->Pause(true);
  std::vector<unsigned char> g711(160, 0xD5);
  FRAME_INFO a = audioInfo(g711, EncTypeG711A, 100);
  ASSERT_TRUE(Quex_Play_InputFrame(live, &a, false));
  ASSERT_TRUE(Quex_Play_InputFrame(talk, &a, false));
  auto lg = CPlayMdl::Instance()->find(live)->graph();
  auto tg = CPlayMdl::Instance()->find(talk)->graph();
  EXPECT_EQ(lg->pcmList().chunkCount(), 0);  // before the first key frame
  EXPECT_EQ(tg->pcmList().chunkCount(), 1);
  std::vector<unsigned char> big(4097, 0xD5);
  FRAME_INFO b = audioInfo(big, EncTypeG711A, 140);
  Quex_Play_InputFrame(talk, &b, false);
  big.resize(4096);
  b = audioInfo(big, EncTypeG711A, 140);
  Quex_Play_InputFrame(talk, &b, false);  // G.711 over 4095 bytes is refused
  EXPECT_EQ(tg->pcmList().chunkCount(), 1);
  // Formats without a byte rate do not divide by zero.
  std::vector<unsigned char> pcm(320, 0);
  for (int i = 0; i < 5; ++i) {
    FRAME_INFO z = audioInfo(pcm, EncTypePCM8, 200 + i, 0, 0, 0);
    Quex_Play_InputFrame(talk, &z, false);
  }
  FRAME_INFO z = audioInfo(pcm, EncTypePCM8, 300, 4, 8000, 1);
  Quex_Play_InputFrame(talk, &z, false);
  EXPECT_GE(tg->pcmList().chunkCount(), 2);
}

TEST_F(PlayEngine, LiveAudioQueueIsEmptiedAfterTwentyOneOverfullArrivals) {
  long live = open(STREAME_REALTIME);
  CPlayMdl::Instance()->find(live)->Pause(true);
  auto k = keyFrame(1);
  FRAME_INFO fi = videoInfo(k, true, 5000);
  ASSERT_TRUE(Quex_Play_InputFrame(live, &fi, false));
  auto g = CPlayMdl::Instance()->find(live)->graph();
  std::vector<unsigned char> pcm(320, 1);
  int64_t ts = 5000;
  // 20 ms frames, delay 200: over-full from 13 queued chunks on.
  int emptied_at = -1;
  for (int i = 0; i < 40 && emptied_at < 0; ++i) {
    advance(20);  // on time for the audio clock
    FRAME_INFO a = audioInfo(pcm, EncTypePCM8, ts += 20);
    const int before = g->pcmList().chunkCount();
    Quex_Play_InputFrame(live, &a, false);
    if (g->pcmList().chunkCount() < before) emptied_at = i;
  }
  // 13 queued after 13 arrivals; arrivals 14..34 are over-full (21 in a row).
  EXPECT_EQ(emptied_at, 13 + 20);
}

TEST_F(PlayEngine, ManyHandlesOpenFeedAndCloseFromSeveralThreads) {
  useRealClock();  // real time: the threads run freely
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  std::mutex hm;
  std::set<long> seen;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int n = 0; n < 8; ++n) {
        long h = Quex_Play_OpenStream(t % 2 ? STREAME_REALTIME : STREAME_FILE, nullptr);
        {
          std::lock_guard<std::mutex> lk(hm);
          if (!seen.insert(h).second) failures++;
        }
        for (int i = 0; i < 10; ++i) {
          auto b = i == 0 ? keyFrame(1) : pFrame(2);
          FRAME_INFO fi = videoInfo(b, i == 0, 1000 + i * 40);
          Quex_Play_InputFrame(h, &fi, false);
          std::vector<unsigned char> pcm(320, 1);
          FRAME_INFO a = audioInfo(pcm, EncTypePCM8, 1000 + i * 40);
          Quex_Play_InputFrame(h, &a, false);
          Quex_Play_GetRemainFrameCount(h);
          if (i == 5) Quex_Play_SetSpeed(h, PS_FAST1);
        }
        int w, hh;
        Quex_Play_LockAndGetBuffer(h, &w, &hh);
        Quex_Play_ReleaseBuffer(h);
        Quex_Play_CloseStream(h);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(seen.size(), 48u);
}

// A new handle's queue, filling for the first time, takes the blocks that a
// closed handle gave back instead of allocating its own.
TEST_F(PlayEngine, ClosedHandlesFrameBlocksServeTheNextHandle) {
  CFrameBlockStore& store = CFrameBlockStore::Shared();
  // Frames due one after the other on a clock that stands still: the first
  // is shown, the others wait in the queue; 5 blocks each.
  const auto fill = [&](long h) {
    for (int i = 0; i < 10; ++i) {
      auto k = keyFrame(static_cast<unsigned char>(i), 32, 32, 4500);
      FRAME_INFO fi = videoInfo(k, true, 5000 + i * 40);
      ASSERT_TRUE(Quex_Play_InputFrame(h, &fi, false));
    }
    ASSERT_TRUE(waitFor([] { return rec().pictureCount() >= 1; }));
  };
  long first = open(STREAME_FILE);
  fill(first);
  const long queued = Quex_Play_GetRemainFrameCount(first);
  EXPECT_GE(queued, 8);
  Quex_Play_CloseStream(first);
  // At least the queued frames' blocks came back (how many of the frames
  // taken out to be shown are back yet depends on the decoding's pace).
  const CFrameBlockStore::Stats before = store.stats();
  ASSERT_GE(before.spare, static_cast<size_t>(queued * 5));
  rec().clear();
  long next = open(STREAME_FILE);
  fill(next);
  // The next handle's 50 blocks come from them: at most the few beyond them
  // are made (a store of its own would make all 50).
  const CFrameBlockStore::Stats after = store.stats();
  EXPECT_LE(after.made - before.made, std::max<int64_t>(0, 50 - static_cast<int64_t>(before.spare)));
  EXPECT_GE(after.reused - before.reused, std::min<int64_t>(50, static_cast<int64_t>(before.spare)));
}

}  // namespace

namespace {

TEST_F(PlayEngine, UnsupportedVideoCodecStopsPicturesUntilASupportedKeyFrame) {
  long h = open(STREAME_FILE);
  auto k = keyFrame(5);
  FRAME_INFO fi = videoInfo(k, true, 1000);
  ASSERT_TRUE(Quex_Play_InputFrame(h, &fi, true));
  EXPECT_EQ(rec().pictureCount(), 1u);
  {
    std::lock_guard<std::mutex> lk(rec().m);
    ASSERT_EQ(rec().events.size(), 1u);
    EXPECT_EQ(rec().events[0].type, ET_RESOLUTION_CHANGE);
    EXPECT_EQ(rec().events[0].msg, "32x32");
  }
  fi = videoInfo(k, true, 1040, EncTypeG711A);
  Quex_Play_InputFrame(h, &fi, true);
  EXPECT_EQ(rec().eventCount(ET_ENCODE_CHANGE), 1u);
  auto p = pFrame(6);
  FRAME_INFO pf = videoInfo(p, false, 1080);
  Quex_Play_InputFrame(h, &pf, true);
  EXPECT_EQ(rec().pictureCount(), 1u);
  EXPECT_EQ(Quex_Play_GetDecType(h), 0);  // no decoder
  fi = videoInfo(k, true, 1120);
  Quex_Play_InputFrame(h, &fi, true);
  EXPECT_EQ(rec().eventCount(ET_ENCODE_CHANGE), 2u);
  EXPECT_EQ(rec().pictureCount(), 2u);
  EXPECT_EQ(Quex_Play_GetDecType(h), 1);
}

TEST_F(PlayEngine, PrivateSeiIsDeliveredAndCutFromDeltaFrames) {
  long h = open(STREAME_FILE);
  auto k = keyFrame(5);
  FRAME_INFO fi = videoInfo(k, true, 1000);
  ASSERT_TRUE(Quex_Play_InputFrame(h, &fi, true));
  std::vector<unsigned char> f = {0, 0, 1, 0x06, 'B', 'A', 'B', 'A', 0, 0, 0, 5, 1, 2, 3, 4, 5};
  auto p = pFrame(9, 20);
  f.insert(f.end(), p.begin(), p.end());
  FRAME_INFO pf = videoInfo(f, false, 1040);
  ASSERT_TRUE(Quex_Play_InputFrame(h, &pf, true));
  std::lock_guard<std::mutex> lk(rec().m);
  ASSERT_EQ(rec().sei.size(), 1u);
  EXPECT_EQ(rec().sei[0].second, (std::vector<unsigned char>{1, 2, 3, 4, 5}));
  // The decoder got only the delta picture, length-prefixed.
  std::lock_guard<std::mutex> lk2(decStats().m);
  std::vector<unsigned char> want = {0, 0, 0, static_cast<unsigned char>(p.size() - 4)};
  want.insert(want.end(), p.begin() + 4, p.end());
  EXPECT_EQ(decStats().last_packet, want);
}

TEST_F(PlayEngine, DecodeErrorsWaitForAKeyFrame) {
  long h = open(STREAME_FILE);
  auto k = keyFrame(5);
  FRAME_INFO fi = videoInfo(k, true, 1000);
  ASSERT_TRUE(Quex_Play_InputFrame(h, &fi, true));
  decStats().fail_next = 1;
  auto p = pFrame(6);
  FRAME_INFO pf = videoInfo(p, false, 1040);
  Quex_Play_InputFrame(h, &pf, true);
  const int decodes = decStats().decodes;
  pf.timeStamp = 1080;
  Quex_Play_InputFrame(h, &pf, true);
  EXPECT_EQ(decStats().decodes, decodes);  // waits for a key frame
  PlayTrackInfo* info = new PlayTrackInfo;
  Quex_Play_GetTrackInfo(h, info);
  EXPECT_EQ(info->dec_error_frame, 1);
  EXPECT_EQ(info->dec_total_frame, 2);
  delete info;
  fi.timeStamp = 1120;
  Quex_Play_InputFrame(h, &fi, true);
  EXPECT_EQ(decStats().decodes, decodes + 1);

  // Key-frame errors spread over more than 8 s raise one event.
  EXPECT_EQ(rec().eventCount(ET_DEC_ERROR_FOR_MOMENT), 0u);
  decStats().fail_next = 1;
  fi.timeStamp = 1160;
  Quex_Play_InputFrame(h, &fi, true);
  advance(8000);
  decStats().fail_next = 1;
  fi.timeStamp = 1200;
  Quex_Play_InputFrame(h, &fi, true);
  EXPECT_EQ(rec().eventCount(ET_DEC_ERROR_FOR_MOMENT), 0u);  // not more than 8000 ms yet
  advance(1);
  decStats().fail_next = 1;
  fi.timeStamp = 1240;
  Quex_Play_InputFrame(h, &fi, true);
  EXPECT_EQ(rec().eventCount(ET_DEC_ERROR_FOR_MOMENT), 1u);
}

}  // namespace

// ---- closing and stepping from inside the engine's own callbacks ----

namespace {

std::atomic<long> g_close_port{0};       // the handle a callback closes (once)
std::atomic<int> g_closed_in_callback{0};
std::atomic<int> g_units_deleted{0};
std::atomic<int> g_close_delay_ms{0};

void closeFromCallback(long port) {
  long want = port;
  if (!g_close_port.compare_exchange_strong(want, 0)) return;
  if (g_close_delay_ms.load() > 0)  // lets the render tick queue up behind this step
    std::this_thread::sleep_for(std::chrono::milliseconds(g_close_delay_ms.load()));
  Quex_Play_CloseStream(port);
  g_closed_in_callback++;
}
void closingDisplay(long port, unsigned char*, long, long, long, long, int64_t) { closeFromCallback(port); }
bool closingAudio(long port, unsigned char*, long, long, long, int64_t) {
  closeFromCallback(port);
  return true;
}
bool closingEvent(long port, long, const char*, int, int64_t) {
  closeFromCallback(port);
  return true;
}
bool closingSei(long port, unsigned char*, int, long, int64_t) {
  closeFromCallback(port);
  return true;
}
std::mutex g_deleted_on_mutex;
std::vector<std::string> g_deleted_on;  // the threads that logged "~CPlayUnit"
bool countUnitDeletes(char* line, int, long long) {
  if (strstr(line, "~CPlayUnit")) {
    {
      std::lock_guard<std::mutex> l(g_deleted_on_mutex);
      g_deleted_on.push_back(qivtest::ThreadName());
    }
    g_units_deleted++;
  }
  return true;
}

}  // namespace

// Into a paused handle: a key frame due at once (5000) and two frames far
// ahead of it (9040, 9080); then the handle plays.
static void inputDueKeyFrameAndTwoFarAhead(long h) {
  Quex_Play_Pause(h, true);
  for (int i = 0; i < 3; ++i) {
    auto b = i == 0 ? keyFrame(10) : pFrame(static_cast<unsigned char>(10 + i));
    FRAME_INFO fi = videoInfo(b, i == 0, i == 0 ? 5000 : 5000 + 4000 + i * 40);
    ASSERT_TRUE(Quex_Play_InputFrame(h, &fi, false));
  }
  Quex_Play_Pause(h, false);
}

TEST_F(PlayEngine, HandleClosesFromInsideEachOfItsOwnCallbacks) {
  useRealClock();  // real time: frames fall due by themselves
  Quex_Play_SetLogLevel(PLAY_LS_INFO);
  ZanLog_SetSink(&countUnitDeletes, 0);
  enum Kind { kDisplay, kSei, kEventOnRender, kAudio, kBufferingEnd, kDirectDisplay };
  const struct {
    const char* name;
    Kind kind;
  } cases[] = {{"display", kDisplay},           {"sei", kSei},
               {"event on render thread", kEventOnRender}, {"audio", kAudio},
               {"buffering end on input thread", kBufferingEnd}, {"display of a direct decode", kDirectDisplay}};
  for (auto& c : cases) {
    Quex_Play_SetDisplayCallBack(c.kind == kDisplay || c.kind == kDirectDisplay ? &closingDisplay : nullptr, 0);
    Quex_Play_SetSEICallBack(c.kind == kSei ? &closingSei : nullptr, 0);
    Quex_Play_SetEventCallBack(c.kind == kEventOnRender || c.kind == kBufferingEnd ? &closingEvent : nullptr, 0);
    Quex_Play_SetAudioCallBack(c.kind == kAudio ? &closingAudio : nullptr, 0);
    g_close_delay_ms = c.kind == kDirectDisplay ? 20 : 0;
    const int closed = g_closed_in_callback.load(), deleted = g_units_deleted.load();
    long h = Quex_Play_OpenStream(c.kind == kAudio ? STREAME_TALK : STREAME_FILE, nullptr);
    if (c.kind == kBufferingEnd) {
      // Runs dry, pauses, then a time-stamp jump ends the buffering on this thread.
      auto k = keyFrame(1);
      FRAME_INFO fi = videoInfo(k, true, 5000);
      ASSERT_TRUE(Quex_Play_InputFrame(h, &fi, false));
      auto g = CPlayMdl::Instance()->find(h)->graph();
      ASSERT_TRUE(waitFor([&] { return g->buffering(); })) << c.name;
      g = nullptr;
      g_close_port = h;
      fi.timeStamp = 60000;
      Quex_Play_InputFrame(h, &fi, false);
    } else {
      g_close_port = h;
      if (c.kind == kAudio) {
        std::vector<unsigned char> pcm(320, 3);
        FRAME_INFO a = audioInfo(pcm, EncTypePCM8, 100);
        ASSERT_TRUE(Quex_Play_InputFrame(h, &a, false));
      } else {
        std::vector<unsigned char> k = {0, 0, 1, 0x06, 'B', 'A', 'B', 'A', 0, 0, 0, 2, 7, 7};
        auto kf = keyFrame(1, 32, 32, 20);
        k.insert(k.end(), kf.begin(), kf.end());
        for (int i = 0; i < 3; ++i) {
          auto p = pFrame(2, 20);
          FRAME_INFO fi = i == 0 ? videoInfo(k, true, 5000) : videoInfo(p, false, 5000 + i * 40);
          Quex_Play_InputFrame(h, &fi, c.kind == kDirectDisplay);
        }
      }
    }
    ASSERT_TRUE(waitFor([&] { return g_closed_in_callback.load() == closed + 1; })) << c.name;
    EXPECT_FALSE(CPlayMdl::Instance()->find(h)) << c.name;
    // Freed once the callback has returned; closed on one of its own threads,
    // it is ended (its threads joined) from outside them, here by this thread
    // reaping what was left (the stream module's thread does it otherwise).
    EXPECT_TRUE(waitFor([&] {
      qx::ReapLeft();
      return g_units_deleted.load() == deleted + 1;
    })) << c.name;
    EXPECT_EQ(qx::LeftForReaping(), 0u) << c.name;
    std::lock_guard<std::mutex> l(g_deleted_on_mutex);
    ASSERT_FALSE(g_deleted_on.empty());
    EXPECT_NE(g_deleted_on.back(), "qx_render") << c.name << ": a thread ended its own handle";
    EXPECT_NE(g_deleted_on.back(), "qx_audio") << c.name << ": a thread ended its own handle";
  }
  // Every thread of the handles is gone (none left running detached).
  EXPECT_TRUE(waitFor([&] { return qivtest::ThreadsNamed("qx_render", 0).empty(); })) << "a render thread left";
  EXPECT_TRUE(waitFor([&] { return qivtest::ThreadsNamed("qx_audio", 0).empty(); })) << "an audio thread left";
  ZanLog_SetSink(nullptr, 0);
}

namespace {

// The engine used on its own, as a program that ends with a handle its
// display callback closed: what the program made before it opened the
// handle (here a static of its own, the callback's state) goes at exit; the
// handle's threads must be ended before that, from outside them.
std::atomic<int> g_ended_outside{0};  // play units deleted off their own threads
bool noteUnitEnd(char* line, int, long long) {
  if (strstr(line, "~CPlayUnit")) {
    const std::string t = qivtest::ThreadName();
    if (t != "qx_render" && t != "qx_audio") g_ended_outside++;
  }
  return true;
}
struct ProgramState {
  std::atomic<long> handle{0};
  std::atomic<bool> closed{false};
  ~ProgramState() {
    if (g_ended_outside.load() == 1) return;
    static const char kMsg[] = "the handle was not ended before the program's own state went\n";
    (void)!write(2, kMsg, sizeof kMsg - 1);
    _exit(3);
  }
};
ProgramState& programState() {
  static ProgramState state;
  return state;
}
void closeOnFirstPicture(long port, unsigned char*, long, long, long, long, int64_t) {
  ProgramState& p = programState();
  if (port != p.handle.load() || p.closed.load()) return;
  Quex_Play_CloseStream(port);
  p.closed = true;
}

}  // namespace

TEST(PlayEngineAlone, HandleClosedFromItsDisplayCallbackEndsBeforeTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        useRealClock();  // real time: frames fall due by themselves
        CDecGraph::SetVideoDecoderFactory(&makeTestDecoder);
        Quex_Play_SetLogLevel(PLAY_LS_INFO);
        ZanLog_SetSink(&noteUnitEnd, 0);
        ProgramState& state = programState();
        Quex_Play_SetDisplayCallBack(&closeOnFirstPicture, 0);
        const long h = Quex_Play_OpenStream(STREAME_FILE, nullptr);
        state.handle = h;
        auto k = keyFrame(1);
        FRAME_INFO fi = videoInfo(k, true, 5000);
        Quex_Play_InputFrame(h, &fi, false);
        if (!waitFor([&] { return state.closed.load(); })) std::_Exit(4);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(PlayEngine, StepFromInsideADisplayCallbackRendersTheNextFrame) {
  long h = open(STREAME_FILE);
  static std::atomic<int> steps{0};
  steps = 0;
  Quex_Play_SetDisplayCallBack(
      [](long port, unsigned char* pic, long size, long w, long hh, long ts, int64_t user) {
        displayCb(port, pic, size, w, hh, ts, user);
        if (ts == 5000 && steps++ == 0) Quex_Play_PlayOne(port);  // on the render thread, inside its step
      },
      0);
  ASSERT_NO_FATAL_FAILURE(inputDueKeyFrameAndTwoFarAhead(h));
  ASSERT_TRUE(waitFor([] { return rec().pictureCount() >= 2; }, 3000));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::lock_guard<std::mutex> lk(rec().m);
  ASSERT_EQ(rec().pictures.size(), 2u);  // the step rendered one frame and left the handle paused
  EXPECT_EQ(rec().pictures[0].ts, 5000);
  EXPECT_EQ(rec().pictures[1].ts, 9040);
  EXPECT_EQ(Quex_Play_GetRemainFrameCount(h), 1);
}

// The render step hands its pictures on with no lock of the engine held: a
// display callback on the render thread that waits for another thread's step
// of the same handle is not waiting for itself.
TEST_F(PlayEngine, DisplayCallbackMayWaitForAnotherThreadsStepOfItsHandle) {
  long h = open(STREAME_FILE);
  static std::atomic<int> outcome{0};  // 1: the other steps ran, 2: they waited for the callback
  static std::atomic<int> first_byte{-1};  // of the callback's picture, after the other steps
  outcome = 0;
  first_byte = -1;
  Quex_Play_SetDisplayCallBack(
      [](long port, unsigned char* pic, long size, long w, long hh, long ts, int64_t user) {
        displayCb(port, pic, size, w, hh, ts, user);
        if (ts != 5000) return;
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::thread other([port, done] {
          Quex_Play_PlayOne(port);
          Quex_Play_PlayOne(port);
          done->store(true);
        });
        const bool ran = waitFor([&] { return done->load(); });
        outcome = ran ? 1 : 2;
        first_byte = pic[0];
        if (ran)
          other.join();
        else
          other.detach();  // it waits for this callback to end
      },
      0);
  ASSERT_NO_FATAL_FAILURE(inputDueKeyFrameAndTwoFarAhead(h));
  ASSERT_TRUE(waitFor([] { return outcome.load() != 0; }));
  EXPECT_EQ(outcome.load(), 1) << "the other thread's steps waited for the display callback";
  // Two more pictures were decoded meanwhile; the callback's stayed as it was.
  EXPECT_EQ(first_byte.load(), 10);
  ASSERT_TRUE(waitFor([] { return rec().pictureCount() >= 3; }));
  std::lock_guard<std::mutex> lk(rec().m);
  ASSERT_EQ(rec().pictures.size(), 3u);
  EXPECT_EQ(rec().pictures[0].ts, 5000);
  EXPECT_EQ(rec().pictures[1].ts, 9040);
  EXPECT_EQ(rec().pictures[2].ts, 9080);
  EXPECT_EQ(rec().pictures[2].data[0], 12);
}

TEST_F(PlayEngine, RecordingHeaderReadsTheAudioFormatWhileAudioArrives) {
  useRealClock();  // real time: the render thread writes the header
  qivtest::TempDir dir;
  long h = open(STREAME_TALK);  // never pauses itself when it runs dry
  std::atomic<bool> done{false};
  std::thread audio([&] {
    // Audio of changing format, handed in on its own thread.
    std::vector<unsigned char> pcm(320, 1);
    for (int i = 0; !done.load(); ++i) {
      FRAME_INFO a = audioInfo(pcm, EncTypePCM8, 1000 + i, 16, i % 2 ? 16000 : 8000, 1 + i % 2);
      Quex_Play_InputFrame(h, &a, false);
      if (i % 64 == 0) std::this_thread::yield();
    }
  });
  for (int n = 0; n < 5; ++n) {
    const std::string file = dir.file("r" + std::to_string(n) + ".mp4");
    Quex_Play_StartConvMp4(h, file.c_str());
    auto k = keyFrame(1);
    FRAME_INFO fi = videoInfo(k, true, 5000 + n * 40);
    ASSERT_TRUE(Quex_Play_InputFrame(h, &fi, false));
    // Shown after its header was written.
    ASSERT_TRUE(waitFor([&] { return rec().pictureCount() >= static_cast<size_t>(n + 1); }));
    EXPECT_TRUE(Quex_Play_StopConvMp4(h)) << n;  // a header was written, then the trailer
  }
  done = true;
  audio.join();
}

TEST_F(PlayEngine, IdleOutputThreadsWaitInsteadOfPolling) {
  useRealClock();  // real time
  long h = open(STREAME_TALK);
  std::vector<unsigned char> pcm(320, 3);
  FRAME_INFO a = audioInfo(pcm, EncTypePCM8, 100);
  ASSERT_TRUE(Quex_Play_InputFrame(h, &a, false));  // starts the audio output thread
  ASSERT_TRUE(waitFor([] { return rec().audioCount() >= 2; }));
  const H264VideoRender& r = CPlayMdl::Instance()->find(h)->graph()->render();
  const int64_t ticks = r.tickPasses(), passes = r.audioPasses();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the idle time being measured
  EXPECT_LE(r.tickPasses() - ticks, 2);
  EXPECT_LE(r.audioPasses() - passes, 2);
  // News still wakes both at once.
  auto k = keyFrame(4);
  FRAME_INFO fi = videoInfo(k, true, 100);
  ASSERT_TRUE(Quex_Play_InputFrame(h, &fi, false));
  a.timeStamp = 140;
  ASSERT_TRUE(Quex_Play_InputFrame(h, &a, false));
  EXPECT_TRUE(waitFor([] { return rec().pictureCount() >= 1 && rec().audioCount() >= 3; }, 2000));
}

// Each output thread is woken by its own news only: PCM arriving does not
// wake the render tick, video frames do not wake the audio output thread.
TEST_F(PlayEngine, AudioAndVideoNewsWakeOnlyTheirOwnThread) {
  useRealClock();  // real time
  long h = open(STREAME_TALK);
  std::vector<unsigned char> pcm(320, 3);
  FRAME_INFO a = audioInfo(pcm, EncTypePCM8, 100);
  ASSERT_TRUE(Quex_Play_InputFrame(h, &a, false));  // starts the audio output thread
  ASSERT_TRUE(waitFor([] { return rec().audioCount() >= 2; }));
  const H264VideoRender& r = CPlayMdl::Instance()->find(h)->graph()->render();

  // Each piece once the one before it was heard: a talk stream whose output
  // falls behind gives up its queued sound (as it must), so pieces sent in a
  // burst to an output that is slow, here by its own 30 ms a piece as on a
  // starved machine, would not all be heard.
  rec().audio_delay_ms = 30;
  const int64_t tick0 = r.tickWakeups();
  for (int i = 1; i <= 50; ++i) {
    a.timeStamp = 100 + i * 20;
    ASSERT_TRUE(Quex_Play_InputFrame(h, &a, false));
    ASSERT_TRUE(waitFor([i] { return rec().audioCount() >= static_cast<size_t>(2 + i); })) << "piece " << i;
  }
  rec().audio_delay_ms = 0;
  // Wake-ups by a notify: the tick's own timed waits, which a loaded
  // machine's longer run would add, do not count (a few allowed for a
  // condition variable's spurious wake-ups).
  EXPECT_LE(r.tickWakeups() - tick0, 5);

  // Each frame once the one before it was shown, so that each is news for
  // the tick (the queue's new front).
  const int64_t audio0 = r.audioWakeups(), news0 = r.tickNews();
  for (int i = 0; i < 25; ++i) {
    auto f = i == 0 ? keyFrame(9) : pFrame(static_cast<unsigned char>(i));
    FRAME_INFO fi = videoInfo(f, i == 0, 2000 + i * 40);
    ASSERT_TRUE(Quex_Play_InputFrame(h, &fi, false));
    ASSERT_TRUE(waitFor([i] { return rec().pictureCount() >= static_cast<size_t>(1 + i); })) << "frame " << i;
  }
  EXPECT_GE(r.tickNews() - news0, 25);
  EXPECT_LE(r.audioWakeups() - audio0, 5);  // by a notify, as above
}

// The render tick waits for the front frame's time; frames queued behind it
// do not wake it, and the front frame is still rendered when it falls due.
// A live picture costs the render tick one wait: the pass that renders it
// and the pass that finds nothing due and waits, woken by the frame that
// becomes the queue's front or by the front's time, never by a poll. Counted
// over a stream paced at 25 pictures a second; the only other passes are the
// tick's own timed waits while nothing is queued: one per kMaxTimedWaitMs of
// the time measured, however long a loaded machine took, and a shorter one
// that ends at each dry-spell check (a gap in the stream longer than kDryMs,
// which a loaded machine holding up this thread makes as often as it likes).
TEST_F(PlayEngine, ALivePictureCostsTheRenderTickOneWait) {
  useRealClock();  // real time: the frames fall due by themselves
  long h = open(STREAME_REALTIME);
  auto k = keyFrame(1);
  FRAME_INFO fi = videoInfo(k, true, 1000);
  ASSERT_TRUE(Quex_Play_InputFrame(h, &fi, false));
  ASSERT_TRUE(waitFor([] { return rec().pictureCount() >= 1; }));
  const H264VideoRender& r = CPlayMdl::Instance()->find(h)->graph()->render();
  const size_t shown = rec().pictureCount();
  const int64_t passes0 = r.tickPasses(), dry0 = r.drySpells();
  const auto t0 = std::chrono::steady_clock::now();
  constexpr int kFrames = 50;
  for (int i = 1; i <= kFrames; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(40));  // the stream's pace, not a bound
    auto p = pFrame(static_cast<unsigned char>(i));
    FRAME_INFO pf = videoInfo(p, false, 1000 + i * 40);
    ASSERT_TRUE(Quex_Play_InputFrame(h, &pf, false));
  }
  ASSERT_TRUE(waitFor([&] { return rec().pictureCount() >= shown + kFrames; }));
  const int64_t passes = r.tickPasses() - passes0;
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
  EXPECT_EQ(rec().pictureCount(), shown + kFrames) << "every picture shown";
  const int64_t waits = passes - kFrames;
  const int64_t dry = r.drySpells() - dry0;
  const int64_t timed = took.count() / qxplay::kMaxTimedWaitMs + dry + 2;
  EXPECT_LE(waits, kFrames + timed) << passes << " passes for " << kFrames << " pictures in " << took.count()
                                    << " ms with " << dry << " dry spells";
}

TEST_F(PlayEngine, FramesQueuedBehindTheFrontDoNotWakeTheRenderTick) {
  long h = open(STREAME_FILE);
  Quex_Play_SetSpeed(h, PS_SLOW4);  // 40 ms of stream time are 640 ms of render time
  auto k = keyFrame(1);
  FRAME_INFO fi = videoInfo(k, true, 5000);
  ASSERT_TRUE(Quex_Play_InputFrame(h, &fi, false));
  ASSERT_TRUE(waitFor([] { return rec().pictureCount() >= 1; }));  // the first frame is due at once
  const H264VideoRender& r = CPlayMdl::Instance()->find(h)->graph()->render();
  const int64_t news = r.tickNews();
  for (int i = 1; i <= 40; ++i) {
    auto p = pFrame(static_cast<unsigned char>(i));
    FRAME_INFO pf = videoInfo(p, false, 5000 + i * 40);
    ASSERT_TRUE(Quex_Play_InputFrame(h, &pf, false));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // The first of them became the front frame and woke the tick once; the
  // others wait behind it. (The tick's own timed waits, one per
  // kMaxTimedWaitMs while the settable clock stands still, are not news:
  // however long a loaded machine takes, they do not count here.)
  EXPECT_EQ(r.tickNews() - news, 1) << renderState(h);
  EXPECT_EQ(rec().pictureCount(), 1u);
  advance(640);
  EXPECT_TRUE(waitFor([] { return rec().pictureCount() >= 2; }, 2000));
}

// Without an audio callback nobody takes sound: PCM is not queued and the
// audio output thread is neither started nor woken. A callback registered
// later gets the PCM that arrives from then on.
TEST_F(PlayEngine, NoAudioThreadWorkWithoutASoundTaker) {
  useRealClock();  // real time
  Quex_Play_SetAudioCallBack(nullptr, 0);
  long h = open(STREAME_TALK);
  auto g = CPlayMdl::Instance()->find(h)->graph();
  const H264VideoRender& r = g->render();
  std::vector<unsigned char> pcm(320, 3);
  for (int i = 0; i < 30; ++i) {
    FRAME_INFO a = audioInfo(pcm, EncTypePCM8, 100 + i * 20);
    ASSERT_TRUE(Quex_Play_InputFrame(h, &a, false));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(g->pcmList().chunkCount(), 0);
  EXPECT_EQ(r.audioPasses(), 0);
  EXPECT_EQ(r.audioWakeups(), 0);

  Quex_Play_SetAudioCallBack(&audioCb, 0);
  FRAME_INFO a = audioInfo(pcm, EncTypePCM8, 1000);
  ASSERT_TRUE(Quex_Play_InputFrame(h, &a, false));
  ASSERT_TRUE(waitFor([] { return rec().audioCount() >= 2; }));  // format header and the PCM
  std::lock_guard<std::mutex> lk(rec().m);
  EXPECT_EQ(rec().audio.back().ts, 1000);
}

// A paused handle's output threads take no news from arriving media: the
// render tick only wakes to re-send its picture every 40 ms and the audio
// output thread sleeps, while frames and PCM keep coming (waking on each
// would count a hundred passes). Resuming wakes both at once.
TEST_F(PlayEngine, PausedHandleSleepsWhileMediaArrivesAndResumesAtOnce) {
  // The settable clock stands still until the handle is paused: a recorded
  // playback that rendered its key frame and then had nothing for kDryMs
  // pauses itself for more (and takes its sound with it), which a loaded
  // machine holding up this thread between the key frame, the PCM and the
  // pause would otherwise bring about.
  long h = open(STREAME_FILE);
  auto k = keyFrame(10);
  FRAME_INFO fi = videoInfo(k, true, 5000);
  ASSERT_TRUE(Quex_Play_InputFrame(h, &fi, false));
  std::vector<unsigned char> pcm(320, 5);
  FRAME_INFO a = audioInfo(pcm, EncTypePCM8, 5000);
  ASSERT_TRUE(Quex_Play_InputFrame(h, &a, false));  // starts the audio output thread
  ASSERT_TRUE(waitFor([] { return rec().pictureCount() >= 1 && rec().audioCount() >= 2; }));
  Quex_Play_Pause(h, true);
  useRealClock();  // real time: the re-sends and, once resumed, the frames fall due by themselves
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const H264VideoRender& r = CPlayMdl::Instance()->find(h)->graph()->render();
  rec().clear();
  const size_t audio0 = rec().audioCount();
  const int64_t ticks = r.tickPasses(), passes = r.audioPasses();
  for (int i = 1; i <= 100; ++i) {
    auto p = pFrame(static_cast<unsigned char>(i));
    FRAME_INFO pf = videoInfo(p, false, 5000 + i * 40);
    ASSERT_TRUE(Quex_Play_InputFrame(h, &pf, false));
    a.timeStamp = 5000 + i * 40;
    ASSERT_TRUE(Quex_Play_InputFrame(h, &a, false));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const size_t resent = rec().pictureCount();
  EXPECT_GE(resent, 3u);  // still re-sent while paused
  EXPECT_LE(r.tickPasses() - ticks, static_cast<int64_t>(resent) + 5);
  EXPECT_LE(r.audioPasses() - passes, 2);
  EXPECT_EQ(rec().audioCount(), audio0);
  {
    std::lock_guard<std::mutex> lk(rec().m);
    for (auto& p : rec().pictures) EXPECT_EQ(p.ts, 0);
  }

  auto first_shown = [] {
    std::lock_guard<std::mutex> lk(rec().m);
    for (auto& p : rec().pictures)
      if (p.ts != 0) return p.ts;  // re-sends carry 0
    return 0L;
  };
  rec().clear();
  Quex_Play_Pause(h, false);
  EXPECT_TRUE(waitFor([&] { return rec().audioCount() >= 1 && first_shown() != 0; }, 2000));
  EXPECT_EQ(first_shown(), 5040);  // the queued frames, from the first

  // Closed from another thread while paused again: both sleeping threads are
  // woken (a paused one waits without a limit, so an unwoken one never ends).
  Quex_Play_Pause(h, true);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  qivtest::returnsOrEnd("a close of a paused handle", [h] { std::thread([h] { Quex_Play_CloseStream(h); }).join(); });
}

// A handle paused before its first picture that is then stepped re-sends the
// stepped picture: the tick, which had nothing to re-send, learns of it.
TEST_F(PlayEngine, StepOfAPausedHandleStartsTheReSends) {
  useRealClock();  // real time
  long h = open(STREAME_FILE);
  Quex_Play_Pause(h, true);
  auto k = keyFrame(30);
  FRAME_INFO fi = videoInfo(k, true, 5000);
  ASSERT_TRUE(Quex_Play_InputFrame(h, &fi, false));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(rec().pictureCount(), 0u);
  Quex_Play_PlayOne(h);
  ASSERT_EQ(rec().pictureCount(), 1u);
  EXPECT_TRUE(waitFor([] { return rec().pictureCount() >= 3; }, 2000));
  std::lock_guard<std::mutex> lk(rec().m);
  EXPECT_EQ(rec().pictures[0].ts, 5000);
  for (size_t i = 1; i < rec().pictures.size(); ++i) EXPECT_EQ(rec().pictures[i].ts, 0) << i;
}
