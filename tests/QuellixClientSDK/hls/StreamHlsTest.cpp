// Cloud recordings and snapshots through the stream functions.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "TestTime.h"
#include "HlsEnv.h"
#include "QuellixPullStream/Quex_Stream.h"
#include "TestEnv.h"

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

}  // namespace
