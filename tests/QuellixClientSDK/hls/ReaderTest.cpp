// The reader and its thread against the emulated cloud's HLS recordings:
// pictures through the playback engine, frames and time stamps through a
// stream callback, seeks, key-frame mode, faults and closing.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "TestTime.h"
#include "../QuellixPlaysdk/PlayTestSupport.h"
#include "HlsEnv.h"
#include "QuellixPullStream/hls/HLSParser.h"
#include "QuellixPullStream/hls/HlsPlayback.h"
#include "QuellixPullStream/hls/HlsTunables.h"
#include "TestEnv.h"
#include "TestTime.h"
#include "ThreadWakeups.h"
#include "common/Reaper.h"

using namespace playtest;

namespace {

struct Frame {
  bool video;
  bool key;
  int64_t ts;
  int size;
  int enc;
  int rate;
};

// What a session's hooks saw.
struct Sink {
  std::mutex m;
  std::condition_variable cv;
  std::vector<Frame> frames;
  std::vector<int> events;
  int hold_after = -1;  // refuse frames once this many were taken, until released
  bool released = false;

  HlsPlaybackHooks hooks(long play_handle = 0) {
    HlsPlaybackHooks h;
    h.port = 1;
    h.play_handle = play_handle;
    if (!play_handle) {
      h.stream_frame = [this](FRAME_INFO* f) {
        std::lock_guard<std::mutex> lk(m);
        if (hold_after >= 0 && static_cast<int>(frames.size()) >= hold_after && !released) return false;
        frames.push_back({f->bVideo, f->bKeyFrame, f->timeStamp, f->size, f->encType, f->samplesPerSecond});
        cv.notify_all();
        return true;
      };
    }
    h.event = [this](int e) {
      std::lock_guard<std::mutex> lk(m);
      events.push_back(e);
      cv.notify_all();
    };
    return h;
  }
  // A recording of a few seconds is fetched, decrypted and demuxed by the
  // reader and served by the stand-in; under a sanitizer on a loaded machine
  // that took 10 s, so the bounds leave a wide margin.
  bool waitEvent(int e, int ms = 60000) {
    std::unique_lock<std::mutex> lk(m);
    return cv.wait_for(lk, qivtest::giveUp(std::chrono::milliseconds(ms)),
                       [&] { return std::find(events.begin(), events.end(), e) != events.end(); });
  }
  // Until any event came: a session raises one event at its end, so a
  // wrong one shows at once instead of after the give-up time.
  bool waitAnyEvent(int ms = 60000) {
    std::unique_lock<std::mutex> lk(m);
    return cv.wait_for(lk, qivtest::giveUp(std::chrono::milliseconds(ms)), [&] { return !events.empty(); });
  }
  bool waitFrames(size_t n, int ms = 60000) {
    std::unique_lock<std::mutex> lk(m);
    return cv.wait_for(lk, qivtest::giveUp(std::chrono::milliseconds(ms)), [&] { return frames.size() >= n; });
  }
  std::vector<Frame> video() {
    std::lock_guard<std::mutex> lk(m);
    std::vector<Frame> v;
    for (auto& f : frames)
      if (f.video) v.push_back(f);
    return v;
  }
};

std::string url(const std::string& c) { return hlstest::base() + "/vod/" + c + "/index.m3u8?token=abc"; }

class HlsReader : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(hlstest::cloud(), nullptr);
    rec().clear();
    registerCallbacks();
    Quex_Play_SetLogLevel(PLAY_LS_ERROR);
    Quex_Play_SetDecType(PLAY_DEC_FORCE_SOFTWARE);
  }
  void TearDown() override {
    rec().clear();
    useRealClock();
  }
};

// Pictures shown with a time stamp, in order.
std::vector<Picture> shownPictures() {
  std::lock_guard<std::mutex> lk(rec().m);
  std::vector<Picture> p;
  for (auto& x : rec().pictures)
    if (x.ts != 0) p.push_back(x);
  return p;
}

// The pictures shown are the source's (160x120), in order; the last two may
// still be on their way to the screen when the end is told.
void expectSourcePictures(const std::vector<std::string>& md5, const std::string& what) {
  const std::vector<Picture> p = shownPictures();
  ASSERT_GE(p.size() + 2, md5.size()) << what << ": the recording was not played out";
  ASSERT_LE(p.size(), md5.size()) << what;
  for (size_t i = 0; i < p.size(); ++i) {
    EXPECT_EQ(p[i].w, 160) << what;
    EXPECT_EQ(hlstest::md5Hex(p[i].data.data(), p[i].data.size()), md5[i]) << what << " picture " << i;
  }
}

TEST_F(HlsReader, EncryptedRecordingsGiveFfmpegsPictures) {
  const struct {
    const char* name;
    const char* source;
  } cases[] = {{"h264_ts", "h264_ts/source.ts"},
               {"hevc_ts", "hevc_ts/source.ts"},
               {"h264_fmp4", "h264_fmp4/source.mp4"},
               {"hevc_fmp4", "hevc_fmp4/source.mp4"},
               {"rekey", "h264_ts/source.ts"}};
  for (auto& c : cases) {
    const std::vector<std::string> md5 = hlstest::frameMd5(hlstest::mediaDir() + "/" + c.source);
    ASSERT_EQ(md5.size(), 75u) << c.name;
    rec().clear();
    useFakeClock(9000000);
    long h = Quex_Play_OpenStream(STREAME_FILE, nullptr);
    ASSERT_GT(h, 0);
    Sink sink;
    {
      CHlsPlayback pb(url(c.name), -1, PlaybackSpeed_NORMAL, sink.hooks(h));
      pb.Start();
      EXPECT_TRUE(waitFor(
          [&] {
            // The clock moves only while frames wait, so the engine never runs
            // dry (and rebuffers) between two downloads.
            if (Quex_Play_GetRemainFrameCount(h) > 0) advance(40);
            std::lock_guard<std::mutex> lk(sink.m);
            return !sink.events.empty() && rec().pictureCount() + 2 >= md5.size();
          },
          30000))
          << c.name;
      EXPECT_EQ(pb.GetDuration(), 3000) << c.name;
    }
    Quex_Play_CloseStream(h);
    {
      std::lock_guard<std::mutex> lk(sink.m);
      EXPECT_EQ(sink.events, std::vector<int>{EVENT_VOD_COMPLETE}) << c.name;
    }
    expectSourcePictures(md5, c.name);
  }
}

// The cloud holds the recording's last segment until playing ran dry and
// waits for more; that segment has fewer pictures (15) than a playback that
// ran dry waits for before it resumes. The reader's end plays them out (a
// user's pause still holds) and the end comes once.
TEST_F(HlsReader, PlaybackThatRanDryBeforeAShortLastSegmentPlaysItOutAndCompletes) {
  const std::vector<std::string> md5 = hlstest::frameMd5(hlstest::mediaDir() + "/short_end_ts/source.ts");
  ASSERT_EQ(md5.size(), 65u);
  const std::string release = hlstest::mediaDir() + "/release-short-end";
  std::remove(release.c_str());
  const std::string last = "/vod/short_end_ts/seg2.ts";
  const int last_before = hlstest::requestCount(last);
  useFakeClock(9000000);
  long h = Quex_Play_OpenStream(STREAME_FILE, nullptr);
  ASSERT_GT(h, 0);
  Sink sink;
  bool complete = false;
  auto ended = [&] {
    std::lock_guard<std::mutex> lk(sink.m);
    return std::count(sink.events.begin(), sink.events.end(), EVENT_VOD_COMPLETE);
  };
  {
    CHlsPlayback pb(url("short_end_ts"), -1, PlaybackSpeed_NORMAL, sink.hooks(h));
    pb.Start();
    // The clock moves while frames wait, and once the last segment is asked
    // for also with none: the first two play out and playing runs dry.
    EXPECT_TRUE(waitFor(
        [&] {
          const bool asked = Quex_Play_GetRemainFrameCount(h) == 0 && hlstest::requestCount(last) > last_before;
          if (asked || Quex_Play_GetRemainFrameCount(h) > 0) advance(40);
          return asked && rec().eventCount(ET_BUFFER_EMPTY_FOR_MOMENT) >= 1;
        },
        60000))
        << "playing did not run dry before the last segment";
    EXPECT_LE(shownPictures().size(), 50u);
    qivtest::writeFile(release, "");
    // The last segment comes; the reader finds no block after it and tells
    // the engine, whose wait for more frames ends.
    const bool told = waitFor([] { return rec().eventCount(ET_BUFFERING_END) >= 1; }, 30000);
    EXPECT_TRUE(told) << "the wait for more frames never ended; queued: " << Quex_Play_GetRemainFrameCount(h);
    if (told) {
      // A user's pause, made as a session makes it, holds over the end.
      pb.SetRenderPause(true);
      Quex_Play_Pause(h, true);
      const long held = Quex_Play_GetRemainFrameCount(h);
      EXPECT_GT(held, 0);
      advance(1000);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      EXPECT_EQ(Quex_Play_GetRemainFrameCount(h), held) << "played on while paused";
      EXPECT_EQ(ended(), 0);
      pb.SetRenderPause(false);
      Quex_Play_Pause(h, false);
      complete = waitFor(
          [&] {
            if (Quex_Play_GetRemainFrameCount(h) > 0) advance(40);
            return ended() > 0;
          },
          30000);
      EXPECT_TRUE(complete) << "the end never came; queued: " << Quex_Play_GetRemainFrameCount(h);
    }
    EXPECT_EQ(rec().eventCount(ET_BUFFER_EMPTY_FOR_MOMENT), 1u);
    EXPECT_EQ(rec().eventCount(ET_BUFFERING_END), 1u);
  }
  Quex_Play_CloseStream(h);
  std::remove(release.c_str());
  if (!complete) return;
  {
    std::lock_guard<std::mutex> lk(sink.m);
    EXPECT_EQ(sink.events, std::vector<int>{EVENT_VOD_COMPLETE});
  }
  expectSourcePictures(md5, "short_end_ts");
}

TEST_F(HlsReader, FramesAreRetimedOnThePlaylistClock) {
  Sink sink;
  CHlsPlayback pb(url("h264_ts"), -1, PlaybackSpeed_NORMAL, sink.hooks());
  pb.Start();
  ASSERT_TRUE(sink.waitEvent(EVENT_VOD_COMPLETE));
  const auto v = sink.video();
  ASSERT_EQ(v.size(), 75u);
  for (size_t i = 0; i < v.size(); ++i) {
    // One key frame a second at the block start, the others 40 ms apart; the
    // very first one is moved 1 ms past the start (times only ever grow).
    EXPECT_EQ(v[i].key, i % 25 == 0) << i;
    const int64_t start = i < 25 ? 1 : static_cast<int64_t>(i / 25) * 1000;
    EXPECT_EQ(v[i].ts, start + static_cast<int64_t>(i % 25) * 40) << i;
    EXPECT_EQ(v[i].enc, EncTypeH264);
  }
  std::lock_guard<std::mutex> lk(sink.m);
  int64_t pcm = 0;
  for (auto& f : sink.frames) {
    if (f.video) continue;
    EXPECT_EQ(f.enc, EncTypePCM8);
    EXPECT_EQ(f.rate, 16000);
    pcm += f.size;
  }
  // 2.9 s of mono 16-bit sound went in (plus the encoder's priming); every
  // AAC frame comes out once.
  EXPECT_GE(pcm, 2 * 16000 * 26 / 10);
  EXPECT_LE(pcm, 2 * 16000 * 32 / 10);
}

TEST_F(HlsReader, BeginTimeAndSeekStartAtTheKeyFrameThatHoldsThem) {
  {
    Sink sink;
    CHlsPlayback pb(url("hevc_fmp4"), 1500, PlaybackSpeed_NORMAL, sink.hooks());
    pb.Start();
    ASSERT_TRUE(sink.waitEvent(EVENT_VOD_COMPLETE));
    auto v = sink.video();
    ASSERT_EQ(v.size(), 50u);
    EXPECT_TRUE(v[0].key);
    EXPECT_EQ(v[0].ts, 1000);
    EXPECT_EQ(v[0].enc, EncTypeH265);
    std::lock_guard<std::mutex> lk(sink.m);
    EXPECT_EQ(std::count(sink.events.begin(), sink.events.end(), EVENT_SEEK_COMPLETE), 0);
  }
  {
    // Beyond the end: the last block from its start.
    Sink sink;
    CHlsPlayback pb(url("hevc_fmp4"), 999999, PlaybackSpeed_NORMAL, sink.hooks());
    pb.Start();
    ASSERT_TRUE(sink.waitEvent(EVENT_VOD_COMPLETE));
    auto v = sink.video();
    ASSERT_EQ(v.size(), 25u);
    EXPECT_EQ(v[0].ts, 2000);
  }
  {
    // A seek while the first block is being delivered: event 4, then the
    // block holding the time from its key frame.
    Sink sink;
    sink.hold_after = 10;
    CHlsPlayback pb(url("h264_ts"), -1, PlaybackSpeed_NORMAL, sink.hooks());
    pb.Start();
    ASSERT_TRUE(sink.waitFrames(10));
    pb.Seek(-5);  // changes nothing
    pb.Seek(2500);
    ASSERT_TRUE(sink.waitEvent(EVENT_SEEK_COMPLETE));
    {
      std::lock_guard<std::mutex> lk(sink.m);
      sink.released = true;
    }
    ASSERT_TRUE(sink.waitEvent(EVENT_VOD_COMPLETE));
    std::lock_guard<std::mutex> lk(sink.m);
    ASSERT_GT(sink.frames.size(), 11u);
    auto first_video = std::find_if(sink.frames.begin() + 10, sink.frames.end(), [](const Frame& f) { return f.video; });
    ASSERT_NE(first_video, sink.frames.end());
    EXPECT_TRUE(first_video->key);
    EXPECT_EQ(first_video->ts, 2000);
    EXPECT_EQ(std::count_if(sink.frames.begin() + 10, sink.frames.end(), [](const Frame& f) { return f.video; }), 25);
  }
}

TEST_F(HlsReader, AboveDoubleSpeedOnlyKeyFramesFromTheKeyFramePlaylist) {
  const int before = hlstest::requestCount("/vod/hevc_ts/index.m3u8", "\"keyIndex\": \"1\"");
  Sink sink;
  CHlsPlayback pb(url("hevc_ts"), -1, PlaybackSpeed_FAST2, sink.hooks());
  pb.Start();
  ASSERT_TRUE(sink.waitEvent(EVENT_VOD_COMPLETE));
  EXPECT_TRUE(pb.KeyFrameMode());
  EXPECT_EQ(hlstest::requestCount("/vod/hevc_ts/index.m3u8", "\"keyIndex\": \"1\""), before + 1);
  auto v = sink.video();
  ASSERT_EQ(v.size(), 3u);
  for (auto& f : v) EXPECT_TRUE(f.key);
  std::lock_guard<std::mutex> lk(sink.m);
  EXPECT_EQ(v.size(), sink.frames.size());  // no audio either
}

TEST_F(HlsReader, BackBelowDoubleSpeedReopensWithoutKeyFrameMode) {
  Sink sink;
  sink.hold_after = 1;
  CHlsPlayback pb(url("h264_fmp4"), -1, PlaybackSpeed_FAST4, sink.hooks());
  pb.Start();
  ASSERT_TRUE(sink.waitFrames(1));
  const int plain_before = hlstest::requestCount("/vod/h264_fmp4/index.m3u8", "\"token\": \"abc\"}");
  pb.SetSpeed(PlaybackSpeed_NORMAL);
  {
    std::lock_guard<std::mutex> lk(sink.m);
    sink.released = true;
  }
  ASSERT_TRUE(sink.waitEvent(EVENT_VOD_COMPLETE));
  EXPECT_FALSE(pb.KeyFrameMode());
  EXPECT_EQ(hlstest::requestCount("/vod/h264_fmp4/index.m3u8", "\"token\": \"abc\"}"), plain_before + 1);
  auto v = sink.video();
  EXPECT_GT(std::count_if(v.begin(), v.end(), [](const Frame& f) { return !f.key; }), 20);
}

TEST_F(HlsReader, FaultsEndTheSessionWithTheirEvent) {
  const struct {
    const char* name;
    int event;
    size_t min_video, max_video;
  } cases[] = {
      {"missing_seg", EVENT_HLS_SLICE_DOWNLOAD_ERROR, 25, 25},  // block 0 plays, then the 404
      {"nothing_here", EVENT_HLS_M3U8_DOWNLOAD_ERROR, 0, 0},
      {"master", EVENT_VOD_COMPLETE, 0, 0},
      // A segment whose key cannot be fetched cannot be played: a failed download.
      {"missing_key", EVENT_HLS_SLICE_DOWNLOAD_ERROR, 0, 0},
      {"truncated", EVENT_VOD_COMPLETE, 51, 74},  // what arrived of block 0, then the rest
      {"short", EVENT_VOD_COMPLETE, 50, 50},
      // A segment refused before FFmpeg reads it cannot be played either: a
      // recording of such segments fails, it does not end as played.
      {"refused_segs", EVENT_HLS_SLICE_DOWNLOAD_ERROR, 0, 0},
      {"refused_seg1", EVENT_HLS_SLICE_DOWNLOAD_ERROR, 25, 25},
      // Nothing in the clear: the key on plain http is never fetched, a
      // segment on plain http fails as a download.
      {"http_key", EVENT_HLS_SLICE_DOWNLOAD_ERROR, 0, 0},
      {"http_seg", EVENT_HLS_SLICE_DOWNLOAD_ERROR, 25, 25},
      // https redirects are followed; one to http, a sixth one, or a 302
      // without an address fails the download; a key must be 16 bytes.
      {"key_hop", EVENT_VOD_COMPLETE, 75, 75},
      {"key_fat302", EVENT_VOD_COMPLETE, 75, 75},  // the redirect's own 5 KiB body is not the key
      {"seg_hop", EVENT_VOD_COMPLETE, 75, 75},
      {"seg_hop6", EVENT_HLS_SLICE_DOWNLOAD_ERROR, 25, 25},
      {"key_tohttp", EVENT_HLS_SLICE_DOWNLOAD_ERROR, 0, 0},
      {"seg_tohttp", EVENT_HLS_SLICE_DOWNLOAD_ERROR, 25, 25},
      {"key_bare302", EVENT_HLS_SLICE_DOWNLOAD_ERROR, 0, 0},
      {"seg_bare302", EVENT_HLS_SLICE_DOWNLOAD_ERROR, 25, 25},
      {"key_long", EVENT_HLS_SLICE_DOWNLOAD_ERROR, 0, 0},
      {"key_huge", EVENT_HLS_SLICE_DOWNLOAD_ERROR, 0, 0},
      {"key_huge_chunked", EVENT_HLS_SLICE_DOWNLOAD_ERROR, 0, 0},
  };
  const int plain_before = hlstest::plainRequestCount();
  for (auto& c : cases) {
    Sink sink;
    bool ended = false;
    std::string out = qivtest::captureStdout([&] {
      CHlsPlayback pb(url(c.name), -1, PlaybackSpeed_NORMAL, sink.hooks());
      pb.Start();
      ended = sink.waitAnyEvent();
      pb.Close();
    });
    // A reader that never ends would hold every case after it as long.
    ASSERT_TRUE(ended) << c.name << ": no event within "
                       << qivtest::giveUp(std::chrono::seconds(60)).count() << " ms; the cases after it were not run";
    {
      std::lock_guard<std::mutex> lk(sink.m);
      EXPECT_EQ(sink.events, std::vector<int>{c.event}) << c.name;
    }
    const size_t n = sink.video().size();
    EXPECT_GE(n, c.min_video) << c.name;
    EXPECT_LE(n, c.max_video) << c.name;
    if (std::string(c.name).find("key") != std::string::npos && c.event != EVENT_VOD_COMPLETE) {
      EXPECT_NE(out.find("Getting key-file failed."), std::string::npos);
    }
    if (std::string(c.name) == "missing_seg") {
      EXPECT_NE(out.find("Downloading part 1 error, len is zero!!!"), std::string::npos);
    }
    if (std::string(c.name).find("refused") == 0) {
      EXPECT_NE(out.find("hls block refused, its ctts box announces more than it holds"), std::string::npos) << out;
    }
    EXPECT_EQ(out.find("token=abc"), std::string::npos) << c.name;  // addresses are logged without their query
  }
  EXPECT_EQ(hlstest::plainRequestCount(), plain_before);
}

struct CountSink : IHlsFrameSink {
  int video = 0;
  int OnHLSFrame(FRAME_INFO* f) override {
    if (f->bVideo) ++video;
    return 0;
  }
};

TEST_F(HlsReader, AKeyIsFetchedOnceWhenItsFirstSegmentPlays) {
  const std::string key = "/vod/h264_ts/key.bin";
  CountSink sink;
  CHLSParser p(&sink, url("h264_ts"));
  const int before = hlstest::requestCount(key);
  ASSERT_EQ(p.Open(), 0);
  EXPECT_EQ(hlstest::requestCount(key), before);  // reading the playlist fetches no key
  ASSERT_EQ(p.BlockCount(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(p.Play(), 0) << i;
    EXPECT_EQ(hlstest::requestCount(key), before + 1) << i;
    EXPECT_EQ(sink.video, 25 * (i + 1)) << i;  // every block decrypted with it
    p.NextBlock();
  }
}

TEST_F(HlsReader, APlaylistOfDaysIsCutToADay) {
  // The stand-in's playlist holds 200,000 one-second segments, over four
  // times the segments kept.
  CountSink sink;
  CHLSParser p(&sink, url("huge"));
  const int keys_before = hlstest::requestCount("/vod/h264_ts/key.bin");
  ASSERT_EQ(p.Open(), 0);
  EXPECT_EQ(p.BlockCount(), hls::kMaxSegments);
  EXPECT_EQ(p.GetDuration(), hls::kMaxSegments * 1000);
  EXPECT_EQ(hlstest::requestCount("/vod/h264_ts/key.bin"), keys_before);
  // What is kept still plays.
  ASSERT_EQ(p.Play(), 0);
  EXPECT_EQ(sink.video, 25);
  EXPECT_EQ(hlstest::requestCount("/vod/h264_ts/key.bin"), keys_before + 1);
}

TEST_F(HlsReader, CloseFromAnotherThreadAndFromInsideItsOwnEvent) {
  {
    // Blocked on a full queue: the close ends it at once.
    Sink sink;
    sink.hold_after = 3;
    CHlsPlayback pb(url("h264_ts"), -1, PlaybackSpeed_NORMAL, sink.hooks());
    pb.Start();
    ASSERT_TRUE(sink.waitFrames(3));
    std::thread closer([&] { pb.Close(); });
    closer.join();
    std::lock_guard<std::mutex> lk(sink.m);
    EXPECT_TRUE(sink.events.empty());  // a close raises nothing
  }
  {
    // Closed and destroyed from inside the event it raises: the thread ends
    // and releases its hooks last, and is joined from outside (here by this
    // thread reaping what was left; the stream module's thread otherwise),
    // never left to run on detached.
    struct Token {
      std::atomic<bool>* gone;
      ~Token() { gone->store(true); }
    };
    std::atomic<bool> done{false}, released{false};
    std::shared_ptr<Token> token(new Token{&released});
    auto* pb = new CHlsPlayback*(nullptr);
    HlsPlaybackHooks h;
    h.stream_frame = [](FRAME_INFO*) { return true; };
    h.event = [&done, pb, token](int) {
      delete *pb;
      delete pb;
      done = true;
    };
    token.reset();
    const size_t left_before = qx::LeftForReaping();
    *pb = new CHlsPlayback(url("nothing_here"), -1, PlaybackSpeed_NORMAL, std::move(h));
    (*pb)->Start();
    EXPECT_TRUE(waitFor([&] { return released.load(); }));
    EXPECT_TRUE(waitFor([&] { return done.load(); }));
    EXPECT_EQ(qx::LeftForReaping(), left_before + 1) << "its thread was not left to be joined";
    EXPECT_GE(qx::ReapLeft(), 1u);
    EXPECT_TRUE(qivtest::ThreadsNamed("hls-reader", 0).empty());
  }
}

}  // namespace
