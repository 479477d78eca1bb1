// Sound output: the frame algorithm against a recording sink, then the real
// Qt output (ALSA null device) driven from threads that are not Qt's.
#include <gtest/gtest.h>

#include <QAudioDeviceInfo>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "QtTestEnv.h"
#include "camera/unused/AudioDevice.h"
#include "camera/AudioPlay.h"
#include "camera/QtAudioSink.h"

namespace {

struct SinkLog {
  std::vector<QAudioFormat> starts;
  std::vector<qint64> writes;
  int stops = 0;
};

class FakeSink : public AudioSink {
 public:
  explicit FakeSink(SinkLog* log) : log_(log) {}
  bool start(const QAudioFormat& f) override {
    if (!supported) return false;
    log_->starts.push_back(f);
    has_output = true;
    state_ = QAudio::IdleState;
    return true;
  }
  void stop() override {
    ++log_->stops;
    state_ = QAudio::StoppedState;
  }
  bool hasOutput() override { return has_output; }
  QAudio::State state() override { return state_; }
  int periodSize() override { return period; }
  int bytesFree() override { return free; }
  qint64 write(const char*, qint64 n) override {
    log_->writes.push_back(n);
    if (write_result >= 0) return write_result;
    return n;
  }

  bool supported = true;
  bool has_output = false;
  QAudio::State state_ = QAudio::StoppedState;
  int period = 1024;
  int free = 1 << 20;
  qint64 write_result = -1;  // -1: take everything offered

 private:
  SinkLog* log_;
};

struct Fixture {
  SinkLog log;
  FakeSink* sink = new FakeSink(&log);
  AudioPlay play{std::unique_ptr<AudioSink>(sink)};
  std::vector<char> pcm = std::vector<char>(8192, 1);
  bool send(long handle, int length, _AudioFormatInfo fmt = {1, 16, 8000}) {
    return play.SendAudioFrame(handle, pcm.data(), length, &fmt);
  }
};

TEST(AudioPlayTest, FormatOfFirstFramePerHandle) {
  Fixture f;
  EXPECT_TRUE(f.send(5, 320, {1, 16, 8000}));  // first frame: start + write
  EXPECT_TRUE(f.send(5, 320, {2, 16, 44100}));  // same handle: format not applied
  EXPECT_TRUE(f.send(6, 320, {2, 16, 16000}));
  EXPECT_TRUE(f.send(5, 320, {1, 8, 11025}));
  ASSERT_EQ(f.log.starts.size(), 3u);
  const int want[3][3] = {{1, 16, 8000}, {2, 16, 16000}, {1, 8, 11025}};
  for (int i = 0; i < 3; ++i) {
    const QAudioFormat& fmt = f.log.starts[i];
    EXPECT_EQ(fmt.channelCount(), want[i][0]);
    EXPECT_EQ(fmt.sampleSize(), want[i][1]);
    EXPECT_EQ(fmt.sampleRate(), want[i][2]);
    EXPECT_EQ(fmt.codec(), "audio/pcm");
    EXPECT_EQ(fmt.byteOrder(), QAudioFormat::LittleEndian);
    EXPECT_EQ(fmt.sampleType(), QAudioFormat::SignedInt);
  }
  EXPECT_EQ(f.log.stops, 2);  // each switch stops the running output first
  EXPECT_EQ(f.log.writes.size(), 4u);
}

TEST(AudioPlayTest, WholeFramesInPeriodPieces) {
  struct Case {
    int period;
    int free;
    int length;
    bool result;
    std::vector<qint64> writes;
  } cases[] = {
      {1024, 1 << 20, 2500, true, {1024, 1024, 452}},
      {1024, 1 << 20, 1024, true, {1024}},
      {1024, 4000, 4096, true, {1024, 1024, 1024, 928}},  // what fits; the rest is kept
      {1024, 0, 4096, false, {}},                         // no room: refused, nothing written
      {1024, 4096, 4096, true, {1024, 1024, 1024, 1024}},
      {1024, 1 << 20, 0, true, {}},
      {0, 1 << 20, 2500, true, {2500}},  // an output without a period: one write
      {-1, 1 << 20, 700, true, {700}},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.sink->period = c.period;
    f.sink->free = c.free;
    EXPECT_EQ(f.send(1, c.length), c.result) << "period " << c.period << " length " << c.length;
    EXPECT_EQ(f.log.writes, c.writes) << "period " << c.period << " length " << c.length;
  }
}

// An output plays only once its buffer is nearly full: a frame larger than
// the room left goes in as far as it fits, so that the buffer fills and the
// sound starts; its rest is written before any later frame, which is refused
// (nothing of it written) until the rest is in.
TEST(AudioPlayTest, FrameLargerThanTheRoomFillsItAndItsRestGoesFirst) {
  Fixture f;
  f.sink->free = 4000;
  EXPECT_TRUE(f.send(1, 2048));
  f.sink->free = 4000 - 2048;
  EXPECT_TRUE(f.send(1, 2048));  // 1952 now, 96 kept
  EXPECT_EQ(f.log.writes, (std::vector<qint64>{1024, 1024, 1024, 928}));
  f.log.writes.clear();
  f.sink->free = 0;  // full: the output starts playing
  EXPECT_FALSE(f.send(1, 2048));
  EXPECT_TRUE(f.log.writes.empty());
  f.sink->free = 50;  // a little room: part of the rest, the new frame refused
  EXPECT_FALSE(f.send(1, 2048));
  EXPECT_EQ(f.log.writes, (std::vector<qint64>{50}));
  f.sink->free = 4096;  // room for the rest and the frame
  EXPECT_TRUE(f.send(1, 2048));
  EXPECT_EQ(f.log.writes, (std::vector<qint64>{50, 46, 1024, 1024}));
  // A sample frame is never cut: with 16-bit stereo, an odd room is rounded down.
  Fixture g;
  g.sink->free = 1001;
  EXPECT_TRUE(g.send(1, 4096, {2, 16, 8000}));
  EXPECT_EQ(g.log.writes, (std::vector<qint64>{1000}));
}

TEST(AudioPlayTest, OutputThatTakesNothingEndsTheFrame) {
  Fixture f;
  f.sink->write_result = 0;
  EXPECT_TRUE(f.send(1, 4096));
  EXPECT_EQ(f.log.writes.size(), 1u);
}

TEST(AudioPlayTest, DiscardedFramesAnswerTrue) {
  {
    Fixture f;  // stopped without a new handle
    EXPECT_TRUE(f.send(1, 100));
    EXPECT_TRUE(f.play.Stop());
    EXPECT_FALSE(f.play.Stop());
    EXPECT_TRUE(f.send(1, 100));
    EXPECT_EQ(f.log.writes.size(), 1u);
  }
  {
    Fixture f;  // a format the device cannot play: no output
    f.sink->supported = false;
    EXPECT_TRUE(f.send(1, 100));
    EXPECT_TRUE(f.log.writes.empty());
    EXPECT_TRUE(f.log.starts.empty());
  }
  {
    Fixture f;  // suspended output
    EXPECT_TRUE(f.send(1, 100));
    f.sink->state_ = QAudio::SuspendedState;
    EXPECT_TRUE(f.send(1, 100));
    EXPECT_EQ(f.log.writes.size(), 1u);
  }
}

// Qt prefers its PulseAudio backend, which has no server here: offer it the
// ALSA backend alone, whose default device is the null one of this test's
// ALSA configuration.
void useAlsaOnly() {
  static QTemporaryDir plugins;
  static bool done = false;
  if (done) return;
  ASSERT_TRUE(plugins.isValid());
  ASSERT_TRUE(QDir(plugins.path()).mkpath("audio"));
  const QString alsa = QLibraryInfo::location(QLibraryInfo::PluginsPath) + "/audio/libqtaudio_alsa.so";
  ASSERT_TRUE(QFile::link(alsa, plugins.path() + "/audio/libqtaudio_alsa.so")) << alsa.toStdString();
  QCoreApplication::setLibraryPaths({plugins.path()});
  done = true;
}

// Real output on the ALSA null device: the SDK's audio threads are plain
// threads without an event loop; the object is created on one, fed from two
// others (serialised by a mutex, as its owner does) and deleted on a fourth.
TEST(AudioPlayRealTest, NullDeviceFromForeignThreads) {
  useAlsaOnly();
  ASSERT_FALSE(QAudioDeviceInfo::defaultOutputDevice().isNull());
  qivtest::MessageCapture capture;
  AudioPlay* play = nullptr;
  std::thread([&] { play = new AudioPlay(); }).join();

  std::mutex owner;
  // 2.6 s of 48 kHz stereo 16-bit sound per feeder: more than any output
  // buffer holds, so it only goes in if the output drains.
  const qint64 target = 500000;
  auto feed = [&](long handle, std::atomic<qint64>* accepted) {
    std::vector<char> frame(3840, 0);  // 20 ms
    _AudioFormatInfo fmt{2, 16, 48000};
    QElapsedTimer t;
    t.start();
    const int giveUp = qivtest::giveUpMs(10000);
    while (*accepted < target && t.elapsed() < giveUp) {
      bool ok;
      {
        std::lock_guard<std::mutex> l(owner);
        ok = play->SendAudioFrame(handle, frame.data(), static_cast<int>(frame.size()), &fmt);
      }
      if (ok) {
        *accepted += static_cast<qint64>(frame.size());
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the producer's retry pace
      }
    }
  };
  std::atomic<qint64> first{0};
  std::thread(feed, 1, &first).join();
  EXPECT_GE(first.load(), target);
  // Two producers taking turns: every switch of handle reopens the output.
  std::atomic<qint64> second{0};
  std::atomic<qint64> third{0};
  std::thread b(feed, 2, &second);
  std::thread c(feed, 1, &third);
  b.join();
  c.join();
  EXPECT_GE(second.load(), target);
  EXPECT_GE(third.load(), target);
  std::thread([&] { delete play; }).join();
  capture.stop();
  for (const QString& m : capture.messages()) {
    EXPECT_FALSE(m.contains("thread", Qt::CaseInsensitive)) << m.toStdString();
  }
}

// The pull-mode device of the second sound path: blocks are copied out
// oldest first, a block larger than the rest of a request keeps its tail.
TEST(AudioDeviceTest, ReadTakesBlocksInOrderAndAbortEndsReads) {
  useAlsaOnly();
  ASSERT_FALSE(QAudioDeviceInfo::defaultOutputDevice().isNull());
  // The output's own pulls go through QIODevice's buffered read (16 KiB at a
  // time); the test asks readData directly for the sizes it wants.
  struct Device : AudioDevice {
    Device() : AudioDevice(8000, nullptr) {}
    using AudioDevice::readData;
  } dev;
  ASSERT_TRUE(dev.start());
  EXPECT_FALSE(dev.start());  // already started
  QByteArray a(1000, 'a'), b(3000, 'b'), c(2000, 'c');
  dev.output(a);
  dev.output(b);
  dev.output(c);
  EXPECT_EQ(dev.bytesAvailable(), 6000);
  QByteArray got(4096, 0);
  ASSERT_EQ(dev.readData(got.data(), got.size()), 4096);
  EXPECT_EQ(got, a + b + QByteArray(96, 'c'));
  EXPECT_EQ(dev.bytesAvailable(), 1904);
  ASSERT_EQ(dev.readData(got.data(), 1904), 1904);
  EXPECT_EQ(got.left(1904), QByteArray(1904, 'c'));

  // A reader waiting for more than is queued is let go by abort().
  std::thread aborter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    dev.abort();
  });
  qivtest::MessageCapture capture;
  EXPECT_EQ(dev.readData(got.data(), 100), -1);
  aborter.join();
  EXPECT_EQ(dev.readData(got.data(), 100), -1);  // after abort: at once, with a warning
  capture.stop();
  EXPECT_TRUE(capture.joined().contains("stopped and read data again")) << capture.joined().toStdString();
  dev.stop();
}

}  // namespace
