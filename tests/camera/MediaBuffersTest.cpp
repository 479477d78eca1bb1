// The bounded media queues and the received-bytes meter.
#include <gtest/gtest.h>

#include <QPixmap>

#include <atomic>
#include <thread>

#include "camera/unused/AudioFrame.h"
#include "camera/unused/HlsBuffer.h"
#include "camera/unused/PlayAudioThread.h"
#include "camera/VideoBuffer.h"
#include "camera/unused/VideoFrame.h"

namespace {

TEST(PlayAudioThreadTest, G711ALawExpansion) {
  const QByteArray pcm = PlayAudioThread::decodeG711(QByteArray("\xD5\x55", 2));
  ASSERT_EQ(pcm.size(), 4);
  EXPECT_EQ(static_cast<int16_t>(static_cast<uint8_t>(pcm[0]) | (static_cast<uint8_t>(pcm[1]) << 8)), 8);
  EXPECT_EQ(static_cast<int16_t>(static_cast<uint8_t>(pcm[2]) | (static_cast<uint8_t>(pcm[3]) << 8)), -8);
}

TEST(PlayAudioThreadTest, FullQueueHoldsProducerUntilPopOrStop) {
  _FRAMEINFO info{};
  info.bytes[15] = 1;
  for (bool byStop : {false, true}) {
    PlayAudioThread t(8000);
    for (int i = 0; i < 200; ++i) t.pushFrame(new AudioFrame("ab", 2, info));
    std::atomic<bool> pushed{false};
    std::thread producer([&] {
      t.pushFrame(new AudioFrame("cd", 2, info));
      pushed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // give a wrong producer time to get through
    EXPECT_FALSE(pushed.load());
    if (byStop) {
      t.stop();
    } else {
      AudioFrame* first = t.popFrame();
      ASSERT_NE(first, nullptr);
      EXPECT_EQ(first->data(), QByteArray("ab"));
      EXPECT_TRUE(first->isDecrypt());
      delete first;
    }
    producer.join();
    EXPECT_TRUE(pushed.load());
    // The rest (and the late frame) go with the thread object.
  }
}

TEST(HlsBufferTest, QueueOrderEmptyReadAndBound) {
  HlsBuffer buf;
  long time = 77;
  EXPECT_TRUE(buf.readFramePicture(time).isNull());
  EXPECT_EQ(time, 77);

  QPixmap small(4, 4);
  small.fill(Qt::red);
  for (int i = 0; i < 200; ++i) buf.writeFramePicture(small, 1000 + i);
  std::atomic<bool> written{false};
  std::thread writer([&] {
    buf.writeFramePicture(small, 5000);
    written = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(written.load());
  EXPECT_FALSE(buf.readFramePicture(time).isNull());
  EXPECT_EQ(time, 1000);
  writer.join();
  EXPECT_TRUE(written.load());
  for (int i = 1; i < 200; ++i) buf.readFramePicture(time);
  EXPECT_EQ(time, 1199);
  buf.readFramePicture(time);
  EXPECT_EQ(time, 5000);
  buf.stop();
  buf.writeFramePicture(small, 1);  // once stopped, writes go in without waiting
}

TEST(VideoBufferTest, FramesInOrder) {
  VideoBuffer buf;
  FrameInfo out;
  EXPECT_EQ(buf.readFrame(out), 1);
  FrameInfo a;
  a.timestamp = 10;
  FrameInfo b;
  b.timestamp = 20;
  b.isPlayback = true;
  buf.writeFrame(a);
  buf.writeFrame(b);
  EXPECT_EQ(buf.readFrame(out), 0);
  EXPECT_EQ(out.timestamp, 10);
  EXPECT_EQ(buf.readFrame(out), 0);
  EXPECT_EQ(out.timestamp, 20);
  EXPECT_TRUE(out.isPlayback);
  EXPECT_EQ(buf.readFrame(out), 1);
  EXPECT_TRUE(buf.readFramePicture(out).isNull());
  EXPECT_TRUE(buf.isVisible());
  buf.setVisible(false);
  EXPECT_FALSE(buf.isVisible());
}

TEST(VideoBufferTest, NetSpeedOverFiveSeconds) {
  QTime now(12, 0, 0);
  VideoBuffer buf(nullptr, [&] { return now; });
  // 100,000 bytes within the last second, nothing else: 20,000 bytes/s.
  for (int i = 0; i < 10; ++i) {
    now = now.addMSecs(100);
    buf.updateNetSpeed(10000);
  }
  EXPECT_EQ(buf.getNetSpeed(), 20000);
  // 4 s later all ten slots are still within the window; then they age out.
  now = now.addMSecs(4000);
  EXPECT_EQ(buf.getNetSpeed(), 20000);
  now = now.addMSecs(500);
  EXPECT_EQ(buf.getNetSpeed(), 10000);
  now = now.addMSecs(600);
  EXPECT_EQ(buf.getNetSpeed(), 0);
}

TEST(VideoBufferTest, PartialSlotTimeIsNotCarried) {
  QTime now(12, 0, 0);
  VideoBuffer buf(nullptr, [&] { return now; });
  buf.updateNetSpeed(500);  // newest slot
  now = now.addMSecs(250);  // two slots shift out, the shift time becomes now
  buf.updateNetSpeed(0);
  now = now.addMSecs(60);  // 60 ms after the shift: no shift, same slot
  buf.updateNetSpeed(5);
  // 4760 ms after the shift: 47 more slots, the 500 reach the oldest slot.
  // Had the 50 ms been carried, it would be 48 slots and they would be gone.
  now = now.addMSecs(4700);
  EXPECT_EQ(buf.getNetSpeed(), (500 + 5) / 5);
  now = now.addMSecs(100);  // one more slot: the 500 drop out
  EXPECT_EQ(buf.getNetSpeed(), 5 / 5);
}

TEST(VideoFrameTest, OwnsACopy) {
  char bytes[3] = {1, 2, 3};
  VideoFrame f(bytes, 3);
  bytes[0] = 9;
  EXPECT_EQ(f.length(), 3);
  EXPECT_EQ(f.data()[0], 1);
  EXPECT_FALSE(f.isPlayback() || f.isShowTime() || f.isShowLogo() || f.isDecrypt());
}

}  // namespace
