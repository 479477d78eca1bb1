// The local media player over libvlc, drawing into a widget's X11 window.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <QSet>

#include <atomic>
#include <mutex>
#include <memory>

#include "QtTestEnv.h"
#include "camera/VlcPlayer.h"
#include "camera/unused/XVideoWorker.h"

namespace {

using qivtest::waitUntil;

// What the player reported, collected on the test's thread.
struct Reports : QObject {
  explicit Reports(VlcPlayer* p) {
    connect(p, &VlcPlayer::playerTotalTime, this, [this](int ms) { totals.append(ms); });
    connect(p, &VlcPlayer::playerTimeChanged, this, [this](int ms) { times.append(ms); });
    connect(p, &VlcPlayer::playerEnded, this, [this] { ++ended; });
  }
  QList<int> totals;
  QList<int> times;
  int ended = 0;
};

class VlcPlayerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new QTemporaryDir;
    ASSERT_TRUE(dir_->isValid());
    clip_ = dir_->filePath("clip.mp4");
    QProcess ff;
    ff.start("ffmpeg", {"-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2",
                        "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2", "-c:v", "libx264",
                        "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", clip_});
    ASSERT_TRUE(ff.waitForFinished(qivtest::giveUpMs(60000)));
    ASSERT_EQ(ff.exitCode(), 0) << ff.readAllStandardError().toStdString();
    broken_ = dir_->filePath("broken.mp4");
    QFile f(broken_);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(4096, '\x5a'));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    view_.resize(320, 240);
    view_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view_, qivtest::giveUpMs()));
  }
  void* viewId() { return reinterpret_cast<void*>(view_.winId()); }

  static QTemporaryDir* dir_;
  static QString clip_;
  static QString broken_;
  QWidget view_;
};
QTemporaryDir* VlcPlayerTest::dir_ = nullptr;
QString VlcPlayerTest::clip_;
QString VlcPlayerTest::broken_;

TEST_F(VlcPlayerTest, PlaysFileIntoWidgetToTheEnd) {
  VlcPlayer player;
  Reports r(&player);
  ASSERT_EQ(player.play(clip_, viewId()), 0);
  EXPECT_TRUE(player.isOpen());
  ASSERT_TRUE(waitUntil([&] { return !r.totals.isEmpty(); }, 10000));
  EXPECT_NEAR(r.totals.first(), 2000, 100);
  EXPECT_NEAR(static_cast<double>(player.getTime()), 2000, 100);
  ASSERT_TRUE(waitUntil([&] { return r.ended == 1; }, 15000));
  ASSERT_GE(r.times.size(), 2);
  EXPECT_GT(r.times.last(), r.times.first());
  EXPECT_GT(r.times.last(), 1000);
  EXPECT_EQ(r.totals.size(), 1);
  // Stop after the end releases the player.
  player.stop();
  EXPECT_FALSE(player.isOpen());
  EXPECT_EQ(player.getPlayState(), -1);
  player.release();
}

TEST_F(VlcPlayerTest, SecondPlayReplacesTheFirst) {
  VlcPlayer player;
  Reports r(&player);
  ASSERT_EQ(player.play(clip_, viewId()), 0);
  ASSERT_TRUE(waitUntil([&] { return !r.totals.isEmpty(); }, 10000));
  ASSERT_EQ(player.play(clip_, viewId()), 0);
  ASSERT_TRUE(waitUntil([&] { return r.totals.size() == 2; }, 10000));
  ASSERT_TRUE(waitUntil([&] { return r.ended >= 1; }, 15000));
  QTest::qWait(200);
  EXPECT_EQ(r.ended, 1);  // the first file's end never comes
  player.release();
}

TEST_F(VlcPlayerTest, UnplayableFilesReportAnEnd) {
  for (const QString& path : {broken_, dir_->filePath("missing.mp4")}) {
    VlcPlayer player;
    Reports r(&player);
    player.play(path, viewId());
    EXPECT_TRUE(waitUntil([&] { return r.ended == 1; }, 10000)) << path.toStdString();
    player.release();
  }
}

TEST_F(VlcPlayerTest, NoFileOpen) {
  VlcPlayer player;
  EXPECT_EQ(player.getSize(), QSize(600, 450));
  EXPECT_EQ(player.snapshot(dir_->filePath("none.png").toStdString()), -1);
  EXPECT_EQ(player.play(), -1);
  EXPECT_EQ(player.getVolume(), -1);
  EXPECT_EQ(player.getCurPos(), 0);
  EXPECT_FALSE(player.isPlaying());
  EXPECT_FALSE(player.isPause());
  EXPECT_FALSE(player.setTrack(1));
  player.release();
  EXPECT_EQ(player.play(clip_, viewId()), -1);  // released: no instance
}

TEST_F(VlcPlayerTest, DeletedWhilePlayingWithoutStop) {
  // The owner forgets stop()/release(): libvlc's event thread must not call
  // into the deleted object while the file would still be playing.
  for (int i = 0; i < 3; ++i) {
    auto* player = new VlcPlayer;
    Reports r(player);
    ASSERT_EQ(player->play(clip_, viewId()), 0);
    ASSERT_TRUE(waitUntil([&] { return r.times.size() >= 2; }, 10000));
    delete player;
  }
  QTest::qWait(300);
  SUCCEED();
}

// Pictures handed out for the owner to draw: the file's own, at the size it
// declares; none after a stop. They are emitted on the library's video
// thread, which the stop and a delete while playing (on this thread) end.
TEST_F(VlcPlayerTest, FramesAreHandedOutUntilTheStop) {
  struct Shown {
    std::mutex m;
    QImage last;
    int count = 0;
  };
  for (const bool stopFirst : {true, false}) {
    SCOPED_TRACE(stopFirst ? "stopped, then deleted" : "deleted while playing");
    auto shown = std::make_shared<Shown>();
    auto* player = new VlcPlayer;
    QObject::connect(
        player, &VlcPlayer::videoCallBack, player,
        [shown](QImage picture) {
          std::lock_guard<std::mutex> lock(shown->m);
          shown->last = picture;
          ++shown->count;
        },
        Qt::DirectConnection);
    ASSERT_EQ(player->playFrames(clip_), 0);
    const auto count = [&] {
      std::lock_guard<std::mutex> lock(shown->m);
      return shown->count;
    };
    ASSERT_TRUE(waitUntil([&] { return count() >= 3; }, 10000)) << "pictures handed out: " << count();
    {
      std::lock_guard<std::mutex> lock(shown->m);
      EXPECT_EQ(shown->last.size(), QSize(320, 240));
      // The test pattern's colour bars, not a blank picture.
      QSet<QRgb> colours;
      for (int x = 0; x < 320; x += 20) colours.insert(shown->last.pixel(x, 60) & 0xFFFFFF);
      EXPECT_GE(colours.size(), 4) << "the picture is not the file's";
    }
    if (stopFirst) {
      player->stop();
      const int atStop = count();
      QTest::qWait(300);
      EXPECT_EQ(count(), atStop) << "a picture came after the stop";
      EXPECT_FALSE(player->isOpen());
    }
    // The delete ends the video thread before the player is gone: a picture
    // handed out after it would use the deleted player.
    delete player;
    QTest::qWait(300);
  }
}

TEST_F(VlcPlayerTest, PlayListWorkerHandsOneSegmentToThePlayer) {
  XVideoWorker worker;
  QList<double> sliders;
  int lastComplete = 0;
  QObject::connect(&worker, &XVideoWorker::sig_Slider, [&](double t) { sliders.append(t); });
  QObject::connect(&worker, &XVideoWorker::sig_LastComplete, [&] { ++lastComplete; });
  worker.onInit(&view_);
  playFile first;
  first.duration = 2.0;
  first.path = clip_;
  playFile second = first;
  second.last = true;
  worker.onPlayListPush(first);
  worker.onPlayListPush(second);
  // The loop ends once the first segment went to the player; the rest of the
  // list is dropped and the player stopped.
  worker.onPlayStart();
  EXPECT_EQ(sliders, QList<double>{2.0});
  EXPECT_EQ(lastComplete, 0);
  EXPECT_EQ(worker.playVideo(clip_.toLocal8Bit().constData(), 2.0), 0);
  worker.onSoundStop();
  worker.onPlayStop();
}

}  // namespace
