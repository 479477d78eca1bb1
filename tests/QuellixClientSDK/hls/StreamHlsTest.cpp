// Cloud recordings and snapshots through the stream functions.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>

#include "TestTime.h"
#include "HlsEnv.h"
#include "QuellixPullStream/Quex_Stream.h"
#include "TestEnv.h"
#include "TestTime.h"

namespace {

struct Seen {
  std::mutex m;
  std::condition_variable cv;
  std::vector<long> events;  // port * 100 + code
  std::vector<std::pair<long, _MediaFrame>> frames;
} g_seen;

void onEvent(long port, long code, char*, int, long long) {
  std::lock_guard<std::mutex> lk(g_seen.m);
  g_seen.events.push_back(port * 100 + code);
  g_seen.cv.notify_all();
}

bool onFrame(long port, _MediaFrame* f, long long) {
  std::lock_guard<std::mutex> lk(g_seen.m);
  _MediaFrame copy = *f;
  copy.frame_buffer = nullptr;
  g_seen.frames.push_back({port, copy});
  return true;
}

TEST(StreamHls, CloudRecordingPlaysToTheEndThroughTheStreamCallback) {
  ASSERT_NE(hlstest::cloud(), nullptr);
  Quex_Stream_Init();
  Quex_Stream_SetEventCallBack(&onEvent, 0);
  Quex_Stream_SetStreamCallBack(&onFrame, 0);
  std::string url = hlstest::base() + "/vod/hevc_ts/index.m3u8?token=abc";
  const long port = Quex_Stream_Open_HLS(&url[0], -1, nullptr);
  ASSERT_GT(port, 0);
  {
    std::unique_lock<std::mutex> lk(g_seen.m);
    ASSERT_TRUE(g_seen.cv.wait_for(lk, qivtest::giveUp(std::chrono::seconds(20)), [&] {
      return std::count(g_seen.events.begin(), g_seen.events.end(), port * 100 + EVENT_VOD_COMPLETE) == 1;
    }));
    int video = 0;
    for (auto& f : g_seen.frames) {
      EXPECT_EQ(f.first, port);
      if (f.second.frame_type != FRAME_TYPE_VIDEO) continue;
      ++video;
      EXPECT_EQ(f.second.enc_type, 1);  // H.265
    }
    EXPECT_EQ(video, 75);
  }
  EXPECT_DOUBLE_EQ(Quex_Stream_GetDuration(port), 3000.0);
  EXPECT_TRUE(Quex_Stream_Close(port));
  Quex_Stream_SetStreamCallBack(nullptr, 0);
  Quex_Stream_SetEventCallBack(nullptr, 0);
  Quex_Stream_Exit();
}

TEST(StreamHls, SnapshotAndPictureFunctions) {
  qivtest::TempDir dir;
  std::vector<unsigned char> pic(64 * 48 * 3 / 2, 100);
  EXPECT_TRUE(Quex_Stream_ConvertToJPG(pic.data(), 64, 48, dir.file("a.jpg").c_str()));
  EXPECT_TRUE(qivtest::fileExists(dir.file("a.jpg")));
  EXPECT_FALSE(Quex_Stream_ConvertToJPG(pic.data(), 63, 48, dir.file("b.jpg").c_str()));

  ASSERT_NE(hlstest::cloud(), nullptr);
  auto info = std::make_unique<_Stream_BatchDownloadPicByUrlInfo>();
  info->pic_num = 1;
  snprintf(info->pics[0].pic_url, sizeof info->pics[0].pic_url, "%s/pic/7.jpg", hlstest::base().c_str());
  snprintf(info->pics[0].pic_name, sizeof info->pics[0].pic_name, "%s", dir.file("7.jpg").c_str());
  char dev[] = "iot-cam-1";
  EXPECT_TRUE(Quex_Stream_BatchDownloadPicByUrl(dev, info.get()));
  EXPECT_NE(qivtest::readFile(dir.file("7.jpg")).find("picture 7"), std::string::npos);
}

// Pictures of one cloud recording shown while another one's playlist is read
// again (for a new speed) from a server that holds that fetch: the speed and
// duration calls of the held session answer at once, and the other camera's
// pictures keep coming and are taken as the GL view's paint takes them.
std::atomic<long> g_shown_port{0};
std::atomic<int> g_shown{0};

void onPicture(long port, unsigned char*, long, long, long, long long, long long) {
  if (port == g_shown_port.load()) g_shown.fetch_add(1);
}

TEST(StreamHls, HeldPlaylistFetchHoldsUpNoOtherCall) {
  using Clock = std::chrono::steady_clock;
  ASSERT_NE(hlstest::cloud(), nullptr);
  const std::string release = hlstest::mediaDir() + "/release-refetch";
  std::remove(release.c_str());
  Quex_Stream_Init();
  Quex_Stream_SetDisplayCallBack(&onPicture, 0);
  struct End {
    std::string release;
    ~End() {
      std::ofstream(release).put('1');  // a held fetch ends
      Quex_Stream_Exit();
      Quex_Stream_SetDisplayCallBack(nullptr, 0);
      std::remove(release.c_str());
    }
  } end{release};
  std::string other_url = hlstest::base() + "/vod/huge/index.m3u8";
  const long other = Quex_Stream_Open_HLS(&other_url[0], -1, nullptr);
  ASSERT_GT(other, 0);
  g_shown_port.store(other);
  std::string held_url = hlstest::base() + "/vod/refetch_hold/index.m3u8?token=abc";
  const long held = Quex_Stream_Open_HLS(&held_url[0], -1, nullptr);
  ASSERT_GT(held, 0);
  const auto open_end = Clock::now() + qivtest::giveUp();
  while ((Quex_Stream_GetDuration(held) <= 0 || g_shown.load() == 0) && Clock::now() < open_end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_DOUBLE_EQ(Quex_Stream_GetDuration(held), 600000.0);
  ASSERT_GT(g_shown.load(), 0);

  // Key frames only from 4x on: the reader fetches the playlist again, and
  // the stand-in holds that fetch.
  const int fetched = hlstest::requestCount("/vod/refetch_hold/index.m3u8");
  ASSERT_TRUE(Quex_Stream_SetSpeed(held, PlaybackSpeed_FAST4));
  const auto fetch_end = Clock::now() + qivtest::giveUp();
  while (hlstest::requestCount("/vod/refetch_hold/index.m3u8") == fetched && Clock::now() < fetch_end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_GT(hlstest::requestCount("/vod/refetch_hold/index.m3u8"), fetched);

  // The stand-in records the end of its hold before it answers, and a call
  // that waited for the fetch returns only after the answer: whatever ends
  // while the end is not yet recorded did not wait for the fetch.
  auto still_held = [] { return hlstest::requestCount("/released/refetch_hold") == 0; };

  // The GL view's paint: every 40 ms.
  std::atomic<bool> painting{true};
  std::atomic<int> paints{0};
  std::thread painter([&] {
    while (painting.load()) {
      int w = 0, h = 0;
      Quex_Stream_LockAndGetBuffer(other, &w, &h);
      Quex_Stream_ReleaseBuffer(other);
      paints.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
  });
  EXPECT_TRUE(Quex_Stream_SetSpeed(held, PlaybackSpeed_NORMAL));
  EXPECT_TRUE(still_held()) << "SetSpeed waited for the held fetch";
  EXPECT_DOUBLE_EQ(Quex_Stream_GetDuration(held), 600000.0);
  EXPECT_TRUE(still_held()) << "GetDuration waited for the held fetch";
  // While the fetch is still held, the other camera's pictures keep coming
  // and the paints keep returning.
  const int shown = g_shown.load();
  const int painted = paints.load();
  const auto flow_end = Clock::now() + qivtest::giveUp();
  while ((g_shown.load() <= shown + 10 || paints.load() <= painted + 10) && still_held() && Clock::now() < flow_end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const bool flowed = g_shown.load() > shown + 10 && paints.load() > painted + 10;
  const bool held_throughout = still_held();
  painting.store(false);
  std::ofstream(release).put('1');  // a paint that waited for the fetch ends too
  painter.join();
  EXPECT_TRUE(flowed) << "shown " << g_shown.load() - shown << ", painted " << paints.load() - painted
                      << ": the other camera stopped";
  EXPECT_TRUE(held_throughout) << "pictures and paints came only once the held fetch ended";

  EXPECT_TRUE(Quex_Stream_Close(held));
  EXPECT_TRUE(Quex_Stream_Close(other));
}

}  // namespace
