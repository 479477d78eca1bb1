// The main window's routing of the SDK's sound: formats kept per stream,
// only the audible stream played, frames from several SDK threads at once.
#include <gtest/gtest.h>

#include <QtEndian>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "camera/AudioPlay.h"
#include "camera/QivoraClientDriver.h"
#include "shell/MainWindow.h"

namespace {

struct SinkLog {
  std::mutex mutex;
  std::vector<QAudioFormat> starts;
  QByteArray written;
  std::atomic<int> calls_inside{0};
  std::atomic<bool> overlapped{false};
};

class FakeSink : public AudioSink {
 public:
  explicit FakeSink(std::shared_ptr<SinkLog> log) : log_(std::move(log)) {}
  bool start(const QAudioFormat& f) override {
    std::lock_guard<std::mutex> lock(log_->mutex);
    log_->starts.push_back(f);
    open_ = true;
    return true;
  }
  void stop() override { open_ = false; }
  bool hasOutput() override { return open_; }
  QAudio::State state() override { return open_ ? QAudio::ActiveState : QAudio::StoppedState; }
  int periodSize() override { return 0; }
  int bytesFree() override { return 1 << 20; }
  qint64 write(const char* data, qint64 length) override {
    if (log_->calls_inside.fetch_add(1) != 0) log_->overlapped = true;
    {
      std::lock_guard<std::mutex> lock(log_->mutex);
      log_->written.append(data, static_cast<int>(length));
    }
    std::this_thread::yield();
    log_->calls_inside.fetch_sub(1);
    return length;
  }

 private:
  std::shared_ptr<SinkLog> log_;
  bool open_ = false;
};

std::vector<unsigned char> announcement(qint32 bits, qint32 rate, qint32 channels) {
  std::vector<unsigned char> out(16, 0);
  qToLittleEndian<qint32>(bits, out.data());
  qToLittleEndian<qint32>(rate, out.data() + 4);
  qToLittleEndian<qint32>(channels, out.data() + 8);
  return out;
}

class SoundRoutingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log = std::make_shared<SinkLog>();
    auto sinkLog = log;
    MainWindow::seams().audioOutput = [sinkLog] {
      return std::make_unique<AudioPlay>(std::make_unique<FakeSink>(sinkLog));
    };
    window = std::make_unique<MainWindow>();
    cur_sound_handle_ = -1;
  }
  void TearDown() override {
    window.reset();
    MainWindow::resetSeams();
    cur_sound_handle_ = -1;
  }
  void announce(long handle, qint32 bits, qint32 rate, qint32 channels) {
    auto a = announcement(bits, rate, channels);
    EXPECT_TRUE(window->HandlePCMCallBack(handle, 2, a.data(), 16, 0));
  }
  bool pcm(long handle, char fill, int length = 64) {
    std::vector<unsigned char> frame(static_cast<size_t>(length), static_cast<unsigned char>(fill));
    return window->HandlePCMCallBack(handle, 1, frame.data(), length, 0);
  }
  std::shared_ptr<SinkLog> log;
  std::unique_ptr<MainWindow> window;
};

TEST_F(SoundRoutingTest, EachStreamPlaysInItsOwnFormatAndOnlyTheAudibleOneIsHeard) {
  announce(1, 16, 8000, 1);   // G.711 in one tile
  announce(2, 16, 16000, 2);  // AAC in another, announced later
  cur_sound_handle_ = 1;

  // Both streams deliver from their own SDK threads at once.
  std::atomic<bool> go{false};
  auto feed = [&](long handle, char fill) {
    while (!go) std::this_thread::yield();
    for (int i = 0; i < 200; ++i) EXPECT_TRUE(pcm(handle, fill));
  };
  std::thread a(feed, 1L, 'a'), b(feed, 2L, 'b');
  go = true;
  a.join();
  b.join();

  {
    std::lock_guard<std::mutex> lock(log->mutex);
    ASSERT_EQ(log->starts.size(), 1u);
    EXPECT_EQ(log->starts[0].sampleRate(), 8000);
    EXPECT_EQ(log->starts[0].channelCount(), 1);
    EXPECT_EQ(log->starts[0].sampleSize(), 16);
    EXPECT_EQ(log->written.size(), 200 * 64);
    EXPECT_EQ(log->written.count('b'), 0);
  }
  EXPECT_FALSE(log->overlapped) << "frames of successive calls interleaved";

  // Sound moves to the other tile: its first frame reopens in its format.
  cur_sound_handle_ = 2;
  EXPECT_TRUE(pcm(2, 'b'));
  EXPECT_TRUE(pcm(1, 'a'));
  std::lock_guard<std::mutex> lock(log->mutex);
  ASSERT_EQ(log->starts.size(), 2u);
  EXPECT_EQ(log->starts[1].sampleRate(), 16000);
  EXPECT_EQ(log->starts[1].channelCount(), 2);
  EXPECT_EQ(log->written.count('b'), 64);
}

TEST_F(SoundRoutingTest, FramesWithoutAFormatOrForNoStreamAreDropped) {
  announce(1, 16, 8000, 1);
  // Nothing is audible.
  EXPECT_TRUE(pcm(1, 'a'));
  // The audible stream never announced a format.
  cur_sound_handle_ = 3;
  EXPECT_TRUE(pcm(3, 'c'));
  // A short announcement carries no format and is ignored (the buffer is
  // exactly 12 bytes: reading 16 would run past it).
  auto* shortOne = new unsigned char[12];
  std::memcpy(shortOne, announcement(16, 44100, 2).data(), 12);
  EXPECT_TRUE(window->HandlePCMCallBack(4, 2, shortOne, 12, 0));
  delete[] shortOne;
  cur_sound_handle_ = 4;
  EXPECT_TRUE(pcm(4, 'd'));
  std::lock_guard<std::mutex> lock(log->mutex);
  EXPECT_TRUE(log->starts.empty());
  EXPECT_TRUE(log->written.isEmpty());
}

TEST_F(SoundRoutingTest, NoCallbackReachesAWindowThatIsGone) {
  announce(1, 16, 8000, 1);
  cur_sound_handle_ = 1;
  const long long user = reinterpret_cast<long long>(window.get());
  unsigned char frame[32] = {};
  EXPECT_TRUE(AudioCallBackFunc1(1, frame, sizeof frame, 0, 1, user));
  {
    std::lock_guard<std::mutex> lock(log->mutex);
    EXPECT_EQ(log->written.size(), 32);
  }
  window.reset();
  // A call that was already on its way when the window went: it must not
  // touch the freed window or output.
  EXPECT_TRUE(AudioCallBackFunc1(1, frame, sizeof frame, 0, 1, user));
  std::lock_guard<std::mutex> lock(log->mutex);
  EXPECT_EQ(log->written.size(), 32);
}

}  // namespace
