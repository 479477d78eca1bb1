// The camera tile's controller over a real camera session whose driver the
// test scripts: moments the stand-in cloud cannot produce on demand (a
// failure at a chosen step, the closed flag, the end of the pan-tilt range,
// mismatched play information, a stream that never brings a key frame).
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QFile>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>

#include "QIVWidgets/PhotoSnapshot.h"
#include "QIVWidgets/StatusInfoFrame.h"
#include "core/AppContext.h"
#include "QtTestEnv.h"
#include "TileTestUtil.h"
#include "TestTime.h"
#include "camera/CMyViewerGl.h"
#include "camera/CameraRecord.h"
#include "camera/DeviceClientDriver.h"
#include "camera/VadIdoeraClient.h"
#include "common/ZanLog.h"
#include "tile/PinCodeWidget.h"
#include "tile/TileTunables.h"
#include "tile/TimeLineToolsWidget.h"
#include "tile/VadIdoeraWidget.h"
#include "tile/VadIdoeraWidgetUI.h"

namespace {

using UI = VadIdoeraWidgetUI;

class ScriptedDriver : public DeviceClientDriver {
 public:
  explicit ScriptedDriver(VadIdoeraClient* c) : DeviceClientDriver(c, nullptr), client(c) {}
  bool isConnected() const override { return state_ == 1; }
  int driverType() override { return 9; }
  int connCamera() override {
    state_ = 0;
    return 0;
  }
  void disconnCamera() override {}
  void abort() override {}
  int stopPlay() override {
    ++stops;
    state_ = 4;
    return 0;
  }
  int closeStream() override { return 0; }
  int play(VideoBuffer*, int, bool) override { return 0; }
  int play(const QPointer<CMyViewerGl>&, int, bool) override {
    ++plays;
    const int r = play_result;
    if (r == 0) state_ = 1;
    return r;
  }
  int setVideoQuality(int) override { return 0; }
  int setPlayTime(int start, int, int) override {
    last_play_time = start;
    stream_jump = client->jumpsHandled();
    ++jumps;
    // A jump to this start opens no stream, as a refused address query.
    if (start != 0 && start == fail_jump_to) Q_EMIT openFailed(fail_code);
    return 0;
  }
  int setVideoPlayBackSpeed(int) override { return 0; }
  int startRDT() override { return 0; }
  void stopRDT() override {}
  int playAudio() override { return 0; }
  int stopAudio() override { return 0; }
  void controlMotor(int) override {}
  void onControlMotorResp(const QJsonObject&) override {}
  void onIoctrlEvent(int, const QJsonObject&) override {}
  void getCurrentVideoFrameAsync(QString) override {}
  int startConvMp4(char* path) override {
    rec_path = path;
    return 0;
  }
  int stopConvMp4() override {
    if (hold_stop.exchange(false)) release_stop.acquire();
    if (write_on_stop) {
      QFile f(QString::fromLocal8Bit(rec_path.c_str()));
      if (f.open(QIODevice::WriteOnly)) f.write(QByteArray(64, 'm'));
    }
    return 0;
  }
  int wakeUp() override { return 0; }
  int getSleepStatus() override { return 0; }
  void showImage() override { ++shown; }
  void getPlayInfo() override {
    ++infos;
    last_info.start();
    if (info_armed || report_always) {
      info_armed = false;
      Q_EMIT client->playInfo_changed(next_info);
    }
  }
  void fail(int code) { Q_EMIT failed(code); }
  // A failure of the stream that the switch numbered `jump` opened.
  void failStream(int code, int jump) { Q_EMIT streamFailed(code, jump); }

  VadIdoeraClient* client;
  std::atomic<int> plays{0};
  std::atomic<int> stops{0};
  std::atomic<int> jumps{0};
  std::atomic<int> last_play_time{-1};
  std::atomic<int> stream_jump{0};  // the session's number of the last switch carried out
  std::atomic<int> play_result{0};
  std::atomic<int> fail_jump_to{-1};
  std::atomic<int> fail_code{1};
  int shown = 0;
  bool info_armed = false;
  bool report_always = false;  // every call reports (as the session does once a second)
  int infos = 0;               // getPlayInfo calls
  QElapsedTimer last_info;     // since the last getPlayInfo call
  FrameInfo next_info;
  std::string rec_path;
  std::atomic<bool> hold_stop{false};
  std::atomic<bool> write_on_stop{false};
  QSemaphore release_stop;
};

CameraRecord cameraRecord(const QString& id, bool pin = false, int status = 1) {
  CameraRecord r;
  r.iotId = id;
  r.productKey = "pk-" + id;
  r.productName = "Cam";
  r.nickName = id;
  r.status = status;
  r.owned = 1;
  r.pinCodeEnabled = pin;
  return r;
}

// A camera session with a scripted driver, and its tile.
struct Rig {
  explicit Rig(const QString& id, bool pin = false, int status = 1) {
    client = new VadIdoeraClient(cameraRecord(id, pin, status), [this](VadIdoeraClient* c) {
      driver = new ScriptedDriver(c);
      return driver;
    });
    tile = std::make_unique<VadIdoeraWidget>(client, nullptr);
    // The tile's settable clock starts where the process's monotonic clock,
    // on which the tile took its first stamps, stands: never behind it.
    now = get_mono_time();
    tile->setClock([this] { return now; });
    tile->resize(480, 300);
  }
  ~Rig() {
    tile.reset();
    client->destroy();
    qivtest::waitUntil([this] { return client->isDestroyFinished(); }, 10000);
    delete client;
  }
  void show() {
    tile->show();
    ASSERT_TRUE(tile->isCreated());
  }
  UI* ui() const { return tile->ui(); }
  int status() const { return ui()->status(); }
  bool waitStatus(int s, int ms = 10000) {
    return qivtest::waitUntil([this, s] { return status() == s; }, ms);
  }
  template <class T = QWidget>
  T* w(const char* name) const {
    return tile->findChild<T*>(name);
  }
  void play() {
    w<QPushButton>("play_btn_")->click();
    ASSERT_TRUE(waitStatus(UI::Playing));
  }
  // A key frame of the newest stream, or of the stream a jump numbered `jump` opened.
  void keyFrame() { Q_EMIT client->recvFirstKeyFrame(client->jumpsAsked()); }
  void keyFrame(int jump) { Q_EMIT client->recvFirstKeyFrame(jump); }
  qint64 now = 0;  // the tile's clock, from the constructor on
  VadIdoeraClient* client = nullptr;
  ScriptedDriver* driver = nullptr;
  std::unique_ptr<VadIdoeraWidget> tile;
};

class TileControllerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qRegisterMetaType<PlayStatus>("PlayStatus");
    qRegisterMetaType<FrameInfo>("FrameInfo");
  }
  void SetUp() override {
    ManinWindowRecording = 0;
    UI::s_audio_playing_widget_ = nullptr;
  }
};

TEST_F(TileControllerTest, ATileNeverShownBuildsNothingAndNeverPlays) {
  Rig r("cam-hidden");
  EXPECT_FALSE(r.tile->isCreated());
  EXPECT_EQ(r.tile->ui(), nullptr);
  EXPECT_FALSE(r.tile->isFullScreenEx());
  QTest::qWait(50);
  EXPECT_EQ(r.driver->plays.load(), 0);
}

TEST_F(TileControllerTest, FirstStateFollowsOnlinePowerAndPin) {
  {
    Rig r("cam-off", false, 0);
    r.show();
    EXPECT_EQ(r.status(), UI::Offline);
  }
  {
    Rig r("cam-pin", true);
    r.show();
    EXPECT_EQ(r.status(), UI::PinCode);
    // An awake sleep notice shows the stopped page, PIN option or not.
    Q_EMIT r.client->sleepStatus_changed(1);
    EXPECT_EQ(r.status(), UI::Stopped);
    Q_EMIT r.client->sleepStatus_changed(0);
    EXPECT_EQ(r.status(), UI::Stopped4Sleep);
  }
  {
    Rig r("cam-plain");
    r.show();
    EXPECT_EQ(r.status(), UI::Stopped);
    EXPECT_EQ(r.w<QLabel>("name_label_")->text(), "cam-plain");
  }
}

TEST_F(TileControllerTest, PlayThenStopAndAPinGoesToAuthingAtOnce) {
  Rig r("cam-pin2", true);
  r.show();
  QTest::keyClicks(r.ui()->pinCodeWidget()->field(0), "1");
  QTest::keyClicks(r.ui()->pinCodeWidget()->field(1), "2");
  QTest::keyClicks(r.ui()->pinCodeWidget()->field(2), "3");
  QTest::keyClicks(r.ui()->pinCodeWidget()->field(3), "4");
  EXPECT_EQ(r.ui()->getPinCode(), "1234");
  ASSERT_TRUE(r.waitStatus(UI::Playing));
  EXPECT_TRUE(r.tile->isPlayTimerActive());
  EXPECT_EQ(r.driver->plays.load(), 1);
  // Stop: the session answers before stopPlay returns, so the tile is on its
  // PIN page again at once and has forgotten the PIN.
  r.w<QPushButton>("stop_play_btn_")->click();
  EXPECT_EQ(r.status(), UI::PinCode);
  EXPECT_FALSE(r.tile->isPlayTimerActive());
  EXPECT_TRUE(r.ui()->getPinCode().isNull());
  EXPECT_GE(r.driver->stops.load(), 1);
  // A play without PIN starts on the reading page.
  r.tile->onPlayTriggered();
  EXPECT_EQ(r.status(), UI::ReadingProperties);
  ASSERT_TRUE(r.waitStatus(UI::Playing));
}

TEST_F(TileControllerTest, FrameTimerWaitsThreeSecondsThenFiveMinutes) {
  Rig r("cam-clock");
  r.show();
  const qint64 t0 = r.now;
  r.play();
  // Playing starts with the overlay up; clear it to watch the timer bring it.
  r.ui()->showVideoFrameBuffering(false);
  r.ui()->statusInfoFrame()->hide();
  struct Step {
    qint64 at;
    bool buffering;
    int status;
  };
  const Step steps[] = {{t0 + 3000, false, UI::Playing},
                        {t0 + 3001, true, UI::Playing},
                        {t0 + 300000, true, UI::Playing},
                        {t0 + 300001, true, UI::Stopped4Error}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.at - t0);
    r.now = s.at;
    r.tile->drawVideo();
    EXPECT_EQ(r.ui()->isBuffering(), s.buffering);
    if (s.status == UI::Playing) {
      EXPECT_EQ(r.ui()->statusInfoFrame()->isVisibleTo(r.tile.get()), s.buffering);
    }
    EXPECT_EQ(r.status(), s.status);
  }
  EXPECT_FALSE(r.tile->isPlayTimerActive());
  tiletest::Language english(false);
  r.ui()->retranslateUi();
  EXPECT_EQ(r.w<QLabel>("error_text_")->text(), "Live stream error(-1)");
  const int stops = r.driver->stops.load();
  EXPECT_GE(stops, 1) << "the stream is closed";
  // The error page retries on a click, without refilling the power-on budget.
  tiletest::mouse(r.w("stopped_error_widget_"), QEvent::MouseButtonRelease, QPoint(5, 5), Qt::LeftButton,
                  Qt::NoButton);
  ASSERT_TRUE(r.waitStatus(UI::Playing));
  EXPECT_EQ(r.tile->autoPlayLeft(), 0);
  EXPECT_EQ(r.driver->plays.load(), 2);
}

TEST_F(TileControllerTest, KeyFrameDrawsAndPlayInformationIsChecked) {
  Rig r("cam-info");
  r.show();
  r.play();
  r.keyFrame();
  EXPECT_TRUE(r.tile->keyFrameReceived());
  EXPECT_EQ(r.tile->autoPlayLeft(), 5);
  r.tile->drawVideo();
  EXPECT_EQ(r.driver->shown, 1);

  // Live session, playback information: dropped whole.
  r.ui()->updateNetSpeed(0);
  FrameInfo fi;
  fi.isPlayback = true;
  fi.netSpeed = 2 * 1048576;
  fi.buffering = false;
  r.driver->next_info = fi;
  r.driver->info_armed = true;
  r.tile->drawVideo();
  EXPECT_EQ(r.w<QLabel>("speed_label_")->text(), "0KB/S");
  EXPECT_TRUE(r.ui()->isBuffering());
  // Matching information: net speed and the buffering flag follow it.
  fi.isPlayback = false;
  r.driver->next_info = fi;
  r.driver->info_armed = true;
  r.tile->drawVideo();
  EXPECT_EQ(r.w<QLabel>("speed_label_")->text(), "2.0MB/S");
  EXPECT_FALSE(r.ui()->isBuffering());
  EXPECT_FALSE(r.w("playback_speed_cbx_")->isEnabled());
  EXPECT_TRUE(r.w("quality_cbx_")->isEnabled());
  // Net-speed reports count only while playing.
  Q_EMIT r.client->netSpeedUpdated(1024);
  EXPECT_EQ(r.w<QLabel>("speed_label_")->text(), "1KB/S");
  // The end of the pan-tilt range.
  tiletest::Language english(false);
  Q_EMIT r.client->showPTZTip();
  EXPECT_EQ(r.w<QLabel>("msg_label_")->text(), "I can't turn anymore");
  // The closed flag gives up the stream, with the last failure code.
  r.driver->fail(1);
  ASSERT_TRUE(qivtest::waitUntil([&] { return r.tile->lastError() == 1; }, 5000));
  EXPECT_EQ(r.status(), UI::Playing) << "a failure alone changes no state while playing";
  fi.timedOut = true;
  r.driver->next_info = fi;
  r.driver->info_armed = true;
  r.tile->drawVideo();
  EXPECT_EQ(r.status(), UI::Stopped4Error);
  EXPECT_EQ(r.w<QLabel>("error_text_")->text(), "Live stream error(1)");
  EXPECT_TRUE(r.tile->isPlayTimerActive()) << "the timer keeps running";
  Q_EMIT r.client->netSpeedUpdated(4096);
  EXPECT_EQ(r.w<QLabel>("speed_label_")->text(), "2.0MB/S");
}

// The first key frame's settling pause before the viewer shows is not waited
// out on the GUI thread (that would hold every other camera's pictures): the
// slot returns at once and the viewer shows afterwards, unless the key frame
// was forgotten meanwhile (a jump on the timeline).
TEST_F(TileControllerTest, TheFirstKeyFramesPauseDoesNotHoldTheGuiThread) {
  Rig r("cam-settle");
  r.show();
  r.play();
  CMyViewerGl* v = r.tile->viewer();
  ASSERT_NE(v, nullptr);
  ASSERT_FALSE(v->isVisible());
  // How long the key frame's slot held the GUI thread. A wait there lasts
  // the pause every time; the shortest of a few key frames is far below it
  // unless a busy machine stalled this thread at each of them.
  const qint64 pause = tiletunables::kKeyFrameSettleMs;
  const qint64 bound = pause / 2;
  qint64 held = std::numeric_limits<qint64>::max();
  auto keyFrame = [&] {
    QElapsedTimer slot;
    slot.start();
    r.keyFrame();
    held = std::min(held, slot.elapsed());
  };
  keyFrame();
  EXPECT_TRUE(r.tile->keyFrameReceived());
  EXPECT_FALSE(v->isVisible()) << "the slot returned before the pause ended";
  ASSERT_TRUE(qivtest::waitUntil([v] { return v->isVisible(); }, 10000));

  r.tile->onSetPlayTime(1700000000, 0, 1700000600);
  EXPECT_FALSE(v->isVisible());
  keyFrame();
  r.tile->onSetPlayTime(1700000100, 0, 1700000600);
  QElapsedTimer quiet;
  quiet.start();
  while (quiet.elapsed() < qivtest::quietFor(3 * tiletunables::kKeyFrameSettleMs).count())
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_FALSE(v->isVisible()) << "a key frame forgotten during the pause shows nothing";

  for (int more = 0; more < 2 && held >= bound; ++more) {
    keyFrame();
    r.tile->onSetPlayTime(1700000200, 0, 1700000600);
  }
  EXPECT_LT(held, bound) << "each key frame's slot held the GUI thread for " << held
                         << " ms or more, the pause being " << pause << " ms";
}

// Once the stream shows, its pictures reach the view without the frame timer
// (the session queues each to the GUI thread): after a play-information
// report the timer next ticks when the next report is due instead of 40 times
// a second; a key frame forgotten brings the frame pace back.
TEST_F(TileControllerTest, OnceTheStreamShowsTheFrameTimerTicksForPlayInformation) {
  Rig r("cam-tick");
  r.show();
  r.play();
  ASSERT_TRUE(r.tile->isPlayTimerActive());
  EXPECT_EQ(r.tile->playTimerInterval(), tiletunables::kFrameTickMs);
  FrameInfo fi;
  fi.buffering = false;
  r.driver->next_info = fi;
  r.driver->report_always = true;
  r.keyFrame();
  ASSERT_TRUE(qivtest::waitUntil([&] { return r.driver->infos >= 1; }, 10000));
  EXPECT_EQ(r.tile->playTimerInterval(), tiletunables::kPlayInfoTickMs);
  const int infos = r.driver->infos, shown = r.driver->shown;
  // The hold is counted from the report's tick, so a late start of this loop
  // on a starved machine cannot run into the next tick.
  while (r.driver->last_info.elapsed() < qivtest::quietFor(tiletunables::kPlayInfoTickMs / 2).count())
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_EQ(r.driver->infos, infos) << "no tick between two reports";
  EXPECT_EQ(r.driver->shown, shown);
  ASSERT_TRUE(qivtest::waitUntil([&] { return r.driver->infos > infos; }, 10000)) << "the next report's tick";

  // No report from the tick (the session's pace not yet run out): the frame pace.
  r.driver->report_always = false;
  r.tile->drawVideo();
  EXPECT_EQ(r.tile->playTimerInterval(), tiletunables::kFrameTickMs);
  r.driver->report_always = true;
  r.tile->drawVideo();
  EXPECT_EQ(r.tile->playTimerInterval(), tiletunables::kPlayInfoTickMs);
  // A jump forgets the key frame: the timer watches for the next at the frame pace.
  r.tile->onSetPlayTime(1700000000, 0, 1700000600);
  EXPECT_EQ(r.tile->playTimerInterval(), tiletunables::kFrameTickMs);
  EXPECT_TRUE(r.tile->isPlayTimerActive());
}

TEST_F(TileControllerTest, AFailureBeforeThePictureShowsTheErrorPageAndAClickRetries) {
  tiletest::Language english(false);
  Rig r("cam-fail");
  r.show();
  r.driver->play_result = 4001;
  r.w<QPushButton>("play_btn_")->click();
  ASSERT_TRUE(r.waitStatus(UI::Stopped4Error));
  EXPECT_EQ(r.w<QLabel>("error_text_")->text(), "Live stream error(4001)");
  EXPECT_FALSE(r.tile->isPlayTimerActive());
  r.driver->play_result = 0;
  tiletest::mouse(r.w("stopped_error_widget_"), QEvent::MouseButtonRelease, QPoint(5, 5), Qt::LeftButton,
                  Qt::NoButton);
  ASSERT_TRUE(r.waitStatus(UI::Playing));
  EXPECT_EQ(r.driver->plays.load(), 2);
  // The end of a memory-card playback is not an error: the timeline returns to live.
  r.driver->fail(6);
  ASSERT_TRUE(qivtest::waitUntil([&] { return r.tile->lastError() == 6; }, 5000));
  EXPECT_EQ(r.status(), UI::Playing);
}

// A timeline jump whose stream was not opened: the tile waiting for it goes
// to the error page at once; a report that a newer jump, or a stop, has
// replaced by the time it arrives changes nothing.
TEST_F(TileControllerTest, AJumpThatOpenedNoStreamShowsTheErrorPageUnlessReplaced) {
  tiletest::Language english(false);
  enum Then { Nothing, JumpAgain, Stop };
  const struct {
    const char* name;
    Then then;  // asked before the failure's report reaches the tile
    int status;
    bool timer;
  } cases[] = {{"the jump waited for", Nothing, UI::Stopped4Error, false},
               {"replaced by a newer jump", JumpAgain, UI::Playing, true},
               {"replaced by a stop", Stop, UI::Stopped, false}};
  const int failing = 1700000000, other = 1700000600;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r("cam-jump");
    r.show();
    r.play();
    r.keyFrame();
    r.driver->fail_jump_to = failing;
    r.driver->fail_code = 7;
    const int jumps = r.driver->jumps;
    TimeLineToolsWidget* timeline = r.ui()->timeLineTools();
    // No event is handled between these: the report of the failed jump is
    // queued to the tile after what the test asks next.
    Q_EMIT timeline->locationSelected(failing, 0, failing + 600);
    if (c.then == JumpAgain) Q_EMIT timeline->locationSelected(other, 0, other + 600);
    if (c.then == Stop) r.w<QPushButton>("stop_play_btn_")->click();
    const int expected_jumps = jumps + (c.then == JumpAgain ? 2 : 1);
    ASSERT_TRUE(qivtest::waitUntil([&] { return r.driver->jumps == expected_jumps; }, 10000))
        << "jumps carried out " << r.driver->jumps << " of " << expected_jumps;
    if (c.status == UI::Stopped4Error) {
      ASSERT_TRUE(r.waitStatus(UI::Stopped4Error)) << "status " << r.status() << ", buffering " << r.ui()->isBuffering();
      EXPECT_EQ(r.w<QLabel>("error_text_")->text(), "Live stream error(7)");
      EXPECT_EQ(r.tile->lastError(), 7);
    } else {
      qivtest::holdFor(qivtest::quietFor(300));  // the report, queued, is handled meanwhile
      EXPECT_EQ(r.status(), c.status);
    }
    EXPECT_EQ(r.tile->isPlayTimerActive(), c.timer);
  }
}

// A timeline jump to a memory-card time whose stream fails before its first
// picture: the tile waiting for it goes to the error page at once, and a
// click there plays live again. The failure of a stream that a newer jump has
// replaced (its report still queued behind the newer jump), or one after the
// first picture, leaves the tile playing; so does the failure of a jump back
// to live, whose stream the SDK reopens by itself: its picture comes when the
// reopen brings it, or the frame timer gives the stream up. The key frame of
// the stream the jump replaced, reported after the jump, is not the jump's.
TEST_F(TileControllerTest, AJumpWhoseStreamFailsBeforeItsPictureShowsTheErrorPageUnlessReplacedShownOrLive) {
  tiletest::Language english(false);
  enum Then { Nothing, JumpAgain, Picture, EarlierPicture };
  const int first = 1700000000, second = 1700000600;
  const struct {
    const char* name;
    int to;     // the jump's start: a memory-card time, or 0 (back to live)
    Then then;  // what comes before the failure's report reaches the tile
    int status;
  } cases[] = {{"the jump waited for", first, Nothing, UI::Stopped4Error},
               {"replaced by a newer jump", first, JumpAgain, UI::Playing},
               {"after the jump's first picture", first, Picture, UI::Playing},
               {"a jump back to live", 0, Nothing, UI::Playing},
               {"after the replaced stream's first picture", first, EarlierPicture, UI::Stopped4Error}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r("cam-jump-fails");
    r.show();
    r.play();
    r.keyFrame();
    // Counts the session's reports once the tile has handled them: queued
    // to this thread after the tile's own connection.
    int reports = 0;
    QObject context;
    QObject::connect(r.client, &VadIdoeraClient::playStreamFailed, &context, [&reports] { ++reports; },
                     Qt::QueuedConnection);
    TimeLineToolsWidget* timeline = r.ui()->timeLineTools();
    Q_EMIT timeline->locationSelected(c.to, 0, first + 600);
    ASSERT_TRUE(qivtest::waitUntil([&] { return r.driver->jumps == 1; }, 10000))
        << "the jump was not carried out: jumps " << r.driver->jumps << ", status " << r.status();
    const int jump = r.driver->stream_jump;
    EXPECT_EQ(jump, r.client->jumpsAsked());
    if (c.then == JumpAgain) Q_EMIT timeline->locationSelected(second, 0, second + 600);
    if (c.then == Picture) r.keyFrame();
    if (c.then == EarlierPicture) r.keyFrame(jump - 1);
    const int stops = r.driver->stops;
    r.driver->failStream(1, jump);
    ASSERT_TRUE(qivtest::waitUntil([&] { return reports == 1; }, 10000))
        << "the failure's report never came: reports " << reports << ", status " << r.status() << ", jumps asked "
        << r.client->jumpsAsked();
    // The rest of the row follows from this status; a wrong one ends the
    // row, not the loop: the rows after it are checked all the same.
    const int status = r.status();
    EXPECT_EQ(status, c.status) << "buffering " << r.ui()->isBuffering() << ", key frame "
                                << r.tile->keyFrameReceived();
    if (status != c.status) continue;
    EXPECT_EQ(r.tile->lastError(), 1);
    EXPECT_EQ(r.tile->isPlayTimerActive(), c.status == UI::Playing);
    EXPECT_EQ(r.driver->stops, stops + (c.status == UI::Stopped4Error ? 1 : 0)) << "the stream closed by the tile";
    if (c.to == 0) {
      // No picture from the reopen: the frame timer gives the stream up.
      r.now += tiletunables::kGiveUpAfterMs + 1;
      r.tile->drawVideo();
      EXPECT_EQ(r.status(), UI::Stopped4Error);
      EXPECT_EQ(r.w<QLabel>("error_text_")->text(), "Live stream error(1)");
    }
    if (c.status != UI::Stopped4Error) continue;
    EXPECT_EQ(r.w<QLabel>("error_text_")->text(), "Live stream error(1)");
    tiletest::mouse(r.w("stopped_error_widget_"), QEvent::MouseButtonRelease, QPoint(5, 5), Qt::LeftButton,
                    Qt::NoButton);
    ASSERT_TRUE(r.waitStatus(UI::Playing));
    EXPECT_EQ(r.driver->plays.load(), 2);
    // A late report of the failed jump's stream, after the retry has
    // replaced it, leaves the new play alone.
    r.driver->failStream(1, jump);
    ASSERT_TRUE(qivtest::waitUntil([&] { return reports == 2; }, 10000))
        << "the late report never came: reports " << reports << ", status " << r.status();
    EXPECT_EQ(r.status(), UI::Playing);
  }
}

TEST_F(TileControllerTest, PowerOnNoticesRestartFiveTimesThenStop) {
  for (bool pin : {false, true}) {
    SCOPED_TRACE(pin);
    Rig r(pin ? "cam-budget-pin" : "cam-budget", pin);
    r.show();
    r.tile->onPlayTriggered();
    ASSERT_TRUE(r.waitStatus(UI::Playing));
    for (int i = 1; i <= 5; ++i) {
      r.client->wakeUp();  // answered at once with a power-on notice
      ASSERT_TRUE(qivtest::waitUntil([&] { return r.driver->plays.load() == 1 + i; }, 10000)) << i;
      ASSERT_TRUE(r.waitStatus(UI::Playing));
    }
    r.client->wakeUp();
    EXPECT_EQ(r.status(), pin ? UI::PinCode : UI::Stopped);
    QTest::qWait(50);
    EXPECT_EQ(r.driver->plays.load(), 6);
    // A key frame refills the budget.
    r.tile->onPlayTriggered();
    ASSERT_TRUE(r.waitStatus(UI::Playing));
    r.keyFrame();
    EXPECT_EQ(r.tile->autoPlayLeft(), 5);
  }
}

TEST_F(TileControllerTest, PowerOffAndOfflineStopTheTimerAndRecording) {
  Rig r("cam-power");
  r.show();
  r.play();
  r.ui()->showVideoFrameBuffering(false);
  r.w<QPushButton>("record_btn_on_")->click();
  ASSERT_EQ(ManinWindowRecording, 1);
  Q_EMIT r.client->powerStateChanged(false);
  EXPECT_EQ(r.status(), UI::Stopped4Sleep);
  EXPECT_FALSE(r.tile->isPlayTimerActive());
  QTest::qWait(50);
  EXPECT_EQ(r.driver->plays.load(), 1) << "never restarts by itself";
  r.play();
  Q_EMIT r.client->onlineStateChanged(false);
  EXPECT_EQ(r.status(), UI::Offline);
  EXPECT_FALSE(r.tile->isPlayTimerActive());
  EXPECT_EQ(ManinWindowRecording, 0);
  Q_EMIT r.client->onlineStateChanged(true);
  EXPECT_EQ(r.status(), UI::Stopped);
}

QString toastText() {
  for (QWidget* w : QApplication::allWidgets()) {
    if (auto* t = qobject_cast<PhotoSnapshot*>(w)) {
      if (auto* name = t->findChild<QLabel*>("QLabelName")) return name->text();
    }
  }
  return QString();
}

TEST_F(TileControllerTest, RecordOffToastWaitsForTheSessionAndChecksTheFile) {
  tiletest::Language english(false);
  QWidget window;
  window.resize(800, 600);
  window.show();
  AppContext::app_window = &window;
  Rig r("cam-rec");
  r.show();
  r.play();
  r.ui()->showVideoFrameBuffering(false);
  for (bool written : {false, true}) {
    SCOPED_TRACE(written);
    r.driver->write_on_stop = written;
    r.driver->hold_stop = true;
    r.w<QPushButton>("record_btn_on_")->click();
    r.w<QPushButton>("record_btn_off_")->click();
    QTest::qWait(100);
    EXPECT_TRUE(toastText().isNull()) << "no toast while the session still closes the file";
    r.driver->release_stop.release();
    ASSERT_TRUE(qivtest::waitUntil([] { return !toastText().isNull(); }, 5000));
    EXPECT_EQ(toastText(), written ? "Saved" : "Saved fail");
    qivtest::waitUntil([] { return toastText().isNull(); }, 5000);
  }
  AppContext::app_window = nullptr;
}

}  // namespace
