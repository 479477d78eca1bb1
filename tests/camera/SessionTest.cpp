#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QMetaObject>
#include <QPointer>
#include <QRegularExpression>
#include <QSemaphore>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

#include "TestTime.h"
#include "FakeStream.h"
#include "QtTestEnv.h"
#include "SessionTestUtil.h"
#include "TestTime.h"
#include "camera/CMyViewerGl.h"
#include "camera/QivoraClientDriver.h"
#include "camera/VadIdoeraClient.h"

using sessiontest::LogCapture;
using sessiontest::record;

namespace {

// Signals of one session, recorded on whatever thread emits them.
struct Recorder {
  explicit Recorder(VadIdoeraClient* s) {
    auto add = [this](const QString& e) {
      std::lock_guard<std::mutex> lock(m);
      events << e;
    };
    QObject::connect(s, &VadIdoeraClient::played, s, [add](PlayStatus p) { add(QString("played %1").arg(p)); },
                     Qt::DirectConnection);
    QObject::connect(s, &VadIdoeraClient::failed, s, [add](int e) { add(QString("failed %1").arg(e)); },
                     Qt::DirectConnection);
    QObject::connect(s, &VadIdoeraClient::playStreamFailed, s,
                     [add](int e, int jump) { add(QString("streamFailed %1 jump %2").arg(e).arg(jump)); },
                     Qt::DirectConnection);
    QObject::connect(s, &VadIdoeraClient::playStopped, s, [add] { add("playStopped"); }, Qt::DirectConnection);
    QObject::connect(s, &VadIdoeraClient::destroyed, s, [add] { add("destroyed"); }, Qt::DirectConnection);
    QObject::connect(s, &VadIdoeraClient::recvFirstKeyFrame, s, [add] { add("firstKeyFrame"); },
                     Qt::DirectConnection);
    QObject::connect(s, &VadIdoeraClient::eventHlsCallBack, s,
                     [add](long h, long c) { add(QString("hls %1 %2").arg(h).arg(c)); }, Qt::DirectConnection);
    QObject::connect(s, &VadIdoeraClient::sleepStatus_changed, s, [add](int v) { add(QString("sleep %1").arg(v)); },
                     Qt::DirectConnection);
    QObject::connect(s, &VadIdoeraClient::solution_changed, s,
                     [add](int v) { add(QString("quality %1").arg(v)); }, Qt::DirectConnection);
    QObject::connect(s, &VadIdoeraClient::showPTZTip, s, [add] { add("ptzTip"); }, Qt::DirectConnection);
    QObject::connect(s, &VadIdoeraClient::powerStateChanged, s,
                     [add](bool on) { add(QString("power %1").arg(on)); }, Qt::DirectConnection);
    QObject::connect(s, &VadIdoeraClient::signalGetCurrentVideoFrameFinish, s,
                     [add](int r, QString f) { add(QString("snapshot %1 %2").arg(r).arg(f)); }, Qt::DirectConnection);
    QObject::connect(s, &VadIdoeraClient::nameChanged, s, [add](QString n) { add("name " + n); },
                     Qt::DirectConnection);
    QObject::connect(s, &VadIdoeraClient::onlineStateChanged, s,
                     [add](bool on) { add(QString("online %1").arg(on)); }, Qt::DirectConnection);
  }
  QStringList all() {
    std::lock_guard<std::mutex> lock(m);
    return events;
  }
  QStringList matching(const QString& prefix) {
    QStringList out;
    for (const QString& e : all())
      if (e.startsWith(prefix)) out << e;
    return out;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(m);
    events.clear();
  }
  std::mutex m;
  QStringList events;
};

QivoraClientDriver* driverOf(VadIdoeraClient* s) { return qobject_cast<QivoraClientDriver*>(s->driver()); }

// Runs nothing on the session's worker, but returns only after everything
// queued to it before has run.
void drainWorker(VadIdoeraClient* s) {
  if (s->thread() == QThread::currentThread()) return;
  QMetaObject::invokeMethod(s, [] {}, Qt::BlockingQueuedConnection);
}

// Fires from a thread of its own, as the SDK does.
template <class F>
void onSdkThread(F f) {
  std::thread t(f);
  t.join();
}

// Destroys a session the way its owner does: destroy(), then delete on the
// creator's thread once the worker has finished the sequence.
void destroySession(VadIdoeraClient* s) {
  s->destroy();
  ASSERT_TRUE(qivtest::waitUntil([s] { return s->isDestroyFinished(); }, 10000));
  delete s;
}

class SessionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sessiontest::workFolder();
    qRegisterMetaType<PlayStatus>("PlayStatus");
    qRegisterMetaType<QVector<RecordFileHeader>>("QVector<RecordFileHeader>");
    qRegisterMetaType<CameraRecord>("CameraRecord");
    qRegisterMetaType<FrameInfo>("FrameInfo");
  }
  void SetUp() override { fakestream::reset(); }
  void TearDown() override { fakestream::reset(); }

  VadIdoeraClient* startPlaying(const QString& id, const QString& pin = QString()) {
    auto* s = new VadIdoeraClient(record(id));
    s->play(nullptr, 1, false, pin);
    EXPECT_TRUE(qivtest::waitUntil([s] { return s->status() == 1; }, 10000));
    drainWorker(s);
    return s;
  }
};

TEST_F(SessionTest, PlayedSequenceWithAndWithoutPin) {
  struct Case {
    QString pin;
    QStringList played;
  };
  const Case cases[] = {{"", {"played 2", "played 3", "played 4"}},
                        {"1234", {"played 0", "played 2", "played 3", "played 4"}}};
  for (const Case& c : cases) {
    fakestream::reset();
    fakestream::setThingGetProperty([](std::string& reply) {
      reply = R"({"data":{"SleepStatus":{"value":0},"StreamVideoQuality":{"value":2}}})";
      return true;
    });
    auto* s = new VadIdoeraClient(record("cam-play"));
    Recorder rec(s);
    s->play(nullptr, 1, false, c.pin);
    ASSERT_TRUE(qivtest::waitUntil([s] { return s->status() == 1; }, 10000));
    drainWorker(s);
    EXPECT_EQ(rec.matching("played"), c.played) << c.pin.toStdString();
    EXPECT_EQ(rec.matching("sleep"), QStringList{"sleep 0"});
    EXPECT_EQ(rec.matching("quality"), QStringList{"quality 2"});
    auto opens = fakestream::calls("RealPlay");
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].did, "cam-play");
    EXPECT_EQ(opens[0].a, 0);  // main stream
    long h = driverOf(s)->realtimeHandle();
    EXPECT_EQ(h, opens[0].handle);
    EXPECT_TRUE(s->isBusyPlaying());
    EXPECT_EQ(s->getQuality(), 1);
    EXPECT_TRUE(driverOf(s)->hasTimeline());
    destroySession(s);
    EXPECT_FALSE(fakestream::isOpen(h));
  }
}

TEST_F(SessionTest, PlayWhilePlayingReopensAndKeepsOneTimeline) {
  LogCapture log;
  auto* s = startPlaying("cam-again");
  Recorder rec(s);
  long first = driverOf(s)->realtimeHandle();
  ASSERT_TRUE(fakestream::isOpen(first));
  s->play(nullptr, 2, false, QString());
  // Connecting at once; the worker may already have reached playing.
  const int now = s->status();
  EXPECT_TRUE(now == 0 || now == 1) << now;
  ASSERT_TRUE(qivtest::waitUntil([s] { return s->status() == 1; }, 10000));
  drainWorker(s);
  long second = driverOf(s)->realtimeHandle();
  EXPECT_NE(first, second);
  EXPECT_FALSE(fakestream::isOpen(first));
  EXPECT_TRUE(fakestream::isOpen(second));
  EXPECT_EQ(rec.matching("played"), (QStringList{"played 2", "played 3", "played 4"}));
  EXPECT_EQ(log.count("ignore play now, for status != Disconnected"), 1);
  // The running timeline answers 4: two retries, then the session gives up.
  EXPECT_EQ(log.count("rtd started failed:4"), 3);
  EXPECT_EQ(log.count("retry"), 2);
  EXPECT_EQ(log.count("rdt already started"), 3);
  destroySession(s);
}

TEST_F(SessionTest, StopClosesTheStreamAndReportsOnce) {
  auto* s = startPlaying("cam-stop");
  Recorder rec(s);
  long h = driverOf(s)->realtimeHandle();
  s->stopPlay();
  EXPECT_EQ(s->status(), 3);
  EXPECT_FALSE(fakestream::isOpen(h));
  EXPECT_EQ(driverOf(s)->realtimeHandle(), 0);
  EXPECT_FALSE(driverOf(s)->isConnected());
  EXPECT_EQ(rec.matching("playStopped").size(), 1);
  destroySession(s);
}

TEST_F(SessionTest, StopWhileThePlayRequestOpensItsStreamWins) {
  std::mutex m;
  std::condition_variable cv;
  bool in_open = false, released = false;
  fakestream::setOnOpen([&](long) {
    std::unique_lock<std::mutex> lock(m);
    in_open = true;
    cv.notify_all();
    cv.wait(lock, [&] { return released; });
  });
  auto* s = new VadIdoeraClient(record("cam-race"));
  Recorder rec(s);
  s->play(nullptr, 1, false, QString());
  {
    std::unique_lock<std::mutex> lock(m);
    ASSERT_TRUE(cv.wait_for(lock, qivtest::giveUp(std::chrono::seconds(10)), [&] { return in_open; }));
  }
  s->stopPlay();  // the GUI thread's stop while the worker is inside the open
  {
    std::lock_guard<std::mutex> lock(m);
    released = true;
  }
  cv.notify_all();
  drainWorker(s);
  EXPECT_EQ(s->status(), 3);
  EXPECT_TRUE(fakestream::openHandles().empty()) << "the stream opened during the stop must be closed";
  EXPECT_FALSE(rec.matching("played").contains("played 4"));
  EXPECT_EQ(rec.matching("playStopped").size(), 1);
  // A play queued and stopped before the worker takes it up does nothing.
  fakestream::setOnOpen(nullptr);
  {
    std::lock_guard<std::mutex> lock(m);
    released = false;
    in_open = false;
  }
  QMetaObject::invokeMethod(s, [&] {  // keeps the worker busy
    std::unique_lock<std::mutex> lock(m);
    in_open = true;
    cv.notify_all();
    cv.wait_for(lock, qivtest::giveUp(std::chrono::seconds(10)), [&] { return released; });
  });
  {
    std::unique_lock<std::mutex> lock(m);
    ASSERT_TRUE(cv.wait_for(lock, qivtest::giveUp(std::chrono::seconds(10)), [&] { return in_open; }));
  }
  s->play(nullptr, 1, false, QString());
  s->stopPlay();
  {
    std::lock_guard<std::mutex> lock(m);
    released = true;
  }
  cv.notify_all();
  drainWorker(s);
  EXPECT_EQ(s->status(), 3);
  EXPECT_EQ(fakestream::count("RealPlay"), 1);
  destroySession(s);
}

// Keeps the session's worker inside a call of its own until released, so
// that requests made meanwhile stay queued.
class WorkerHold {
 public:
  explicit WorkerHold(VadIdoeraClient* s) : state_(std::make_shared<State>()) {
    QMetaObject::invokeMethod(s, [st = state_] {
      std::unique_lock<std::mutex> lock(st->m);
      st->held = true;
      st->cv.notify_all();
      st->cv.wait_for(lock, qivtest::giveUp(std::chrono::seconds(10)), [&st] { return st->released; });
    });
  }
  ~WorkerHold() { release(); }
  bool held() {
    std::unique_lock<std::mutex> lock(state_->m);
    return state_->cv.wait_for(lock, qivtest::giveUp(std::chrono::seconds(10)), [this] { return state_->held; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(state_->m);
    state_->released = true;
    state_->cv.notify_all();
  }

 private:
  // Shared with the call on the worker, which may wake after the hold went.
  struct State {
    std::mutex m;
    std::condition_variable cv;
    bool held = false, released = false;
  };
  std::shared_ptr<State> state_;
};

// A tile, and its view with it, may go while its play request still waits
// for the session's worker: the play goes on without a view, and no picture
// reaches the view that went, whether the driver showed it before (a play
// again) or not.
TEST_F(SessionTest, AViewGoneWhileItsPlayWaitsIsNeverUsed) {
  for (const bool again : {false, true}) {
    SCOPED_TRACE(again ? "play again" : "first play");
    fakestream::reset();
    auto* s = new VadIdoeraClient(record("cam-view-gone"));
    auto* view = new CMyViewerGl(0, nullptr);
    if (again) {
      s->play(view, 1, false, QString());
      ASSERT_TRUE(qivtest::waitUntil([s] { return s->status() == 1; }, 10000)) << "status " << s->status();
      drainWorker(s);
    }
    {
      WorkerHold hold(s);
      ASSERT_TRUE(hold.held()) << "the worker never took up the hold";
      s->play(view, 1, false, QString());
      delete view;
    }
    ASSERT_TRUE(qivtest::waitUntil([s] { return s->status() == 1; }, 10000)) << "status " << s->status();
    drainWorker(s);
    QivoraClientDriver* d = driverOf(s);
    const long rt = d->realtimeHandle();
    ASSERT_GT(rt, 0);
    const int before = d->picturesShown();
    onSdkThread([rt] { fakestream::fireDisplay(rt, 4, 4, 1000); });
    ASSERT_TRUE(qivtest::waitUntil([&] { return d->picturesShown() == before + 1; }, 10000))
        << "pictures shown " << d->picturesShown() - before;
    destroySession(s);
  }
}

TEST_F(SessionTest, DestroyTwiceAndAfterTheWorkerEnded) {
  auto* s = startPlaying("cam-destroy");
  Recorder rec(s);
  long h = driverOf(s)->realtimeHandle();
  QThread* gui = QThread::currentThread();
  s->destroy();
  EXPECT_TRUE(s->isDestory());
  s->destroy();  // while destroying: reported again without a second stop
  ASSERT_TRUE(qivtest::waitUntil([s] { return s->isDestroyFinished(); }, 10000));
  ASSERT_TRUE(s->workerThread()->wait(10000));
  EXPECT_EQ(rec.matching("destroyed").size(), 2);
  EXPECT_EQ(s->thread(), gui) << "the session must come back to be deleted here";
  EXPECT_FALSE(fakestream::isOpen(h));
  EXPECT_EQ(fakestream::count("Close"), 1);
  s->destroy();  // worker gone: at once
  EXPECT_EQ(rec.matching("destroyed").size(), 3);
  // A deferred deletion is processed on this thread.
  QPointer<VadIdoeraClient> guard(s);
  s->deleteLater();
  ASSERT_TRUE(sessiontest::waitWithDeletes([&guard] { return guard.isNull(); }, 5000));
}

TEST_F(SessionTest, EventCodesByStateAndHandle) {
  auto* a = startPlaying("cam-ev-a");
  auto* b = new VadIdoeraClient(record("cam-ev-b"));
  Recorder ra(a), rb(b);
  long rt = driverOf(a)->realtimeHandle();
  struct Case {
    long code;
    QStringList expected;
  };
  const Case playing[] = {{0, {"failed 0"}},  {1, {"failed 1"}},      {5, {"firstKeyFrame"}}, {6, {"failed 6"}},
                          {9, {"failed 9"}},  {12, {"failed 12"}},    {29, {"failed 29"}},    {13, {}},
                          {3, {}},            {27, {}}};
  for (const Case& c : playing) {
    ra.clear();
    onSdkThread([rt, &c] { fakestream::fireEvent(rt, c.code); });
    drainWorker(a);
    QCoreApplication::processEvents();
    QStringList got = ra.matching("failed") + ra.matching("firstKeyFrame");
    EXPECT_EQ(got, c.expected) << "code " << c.code;
  }
  EXPECT_EQ(rb.all(), QStringList()) << "another session's events are not ours";
  EXPECT_EQ(fakestream::count("SetSpeed"), 0) << "first key frame of live view keeps the speed";

  // Driver no longer connected: only the end of a recording is reported.
  driverOf(a)->disconnCamera();
  ra.clear();
  for (long code : {0L, 1L, 9L, 12L, 29L, 6L}) onSdkThread([rt, code] { fakestream::fireEvent(rt, code); });
  drainWorker(a);
  EXPECT_EQ(ra.matching("failed"), QStringList{"failed 6"});

  // A handle nobody owns reaches every session.
  ra.clear();
  onSdkThread([] { fakestream::fireEvent(987654, 19); });
  EXPECT_EQ(ra.matching("hls"), QStringList{"hls 987654 19"});
  EXPECT_EQ(rb.matching("hls"), QStringList{"hls 987654 19"});
  destroySession(a);
  destroySession(b);
}

// The SDK refuses an open with port 0, reporting why (a refused live query
// raises the authorisation event from inside the open, on the caller's
// thread) or not at all. The play request fails with that code, or with the
// stream-error code; no other session hears of it.
TEST_F(SessionTest, RefusedOpenFailsThePlayRequestWithItsCode) {
  auto* other = startPlaying("cam-refused-other");
  Recorder ro(other);
  auto* s = new VadIdoeraClient(record("cam-refused"));
  Recorder rec(s);
  struct Case {
    long event;  // raised with port 0 inside the open; -1 none
    QString failed;
  };
  const Case cases[] = {{EVENT_AUTH_ERROR, "failed 12"}, {-1, "failed 1"}};
  for (const Case& c : cases) {
    rec.clear();
    fakestream::setFailOpens(true);
    fakestream::setOnOpen([&c](long) {
      if (c.event >= 0) fakestream::fireEvent(0, c.event, "iotToken is invalid");
    });
    s->play(nullptr, 1, false, QString());
    ASSERT_TRUE(qivtest::waitUntil([&rec] { return !rec.matching("failed").isEmpty(); }, 10000)) << c.event;
    drainWorker(s);
    QCoreApplication::processEvents();
    EXPECT_EQ(rec.matching("played") + rec.matching("failed"), (QStringList{"played 2", "played 3", c.failed}))
        << c.event;
    EXPECT_EQ(s->status(), 0) << "a failed play keeps the status";
    EXPECT_FALSE(driverOf(s)->isConnected());
    EXPECT_EQ(driverOf(s)->realtimeHandle(), 0);
    EXPECT_FALSE(driverOf(s)->hasTimeline());
  }
  // A timeline jump whose open is refused reports it as a stream error of
  // that session only.
  fakestream::setFailOpens(false);
  fakestream::setOnOpen(nullptr);
  s->play(nullptr, 1, false, QString());
  ASSERT_TRUE(qivtest::waitUntil([s] { return s->status() == 1; }, 10000));
  drainWorker(s);
  rec.clear();
  fakestream::setFailOpens(true);
  fakestream::setOnOpen([](long) { fakestream::fireEvent(0, EVENT_AUTH_ERROR); });
  s->setPlayTime(0, 0, 0);
  drainWorker(s);
  QCoreApplication::processEvents();
  EXPECT_EQ(rec.matching("failed"), QStringList{"failed 12"});
  EXPECT_EQ(ro.all(), QStringList()) << "another session's refusal is not ours";
  EXPECT_EQ(other->status(), 1);
  destroySession(s);
  destroySession(other);
}

// A stream's failure is numbered with the switch that opened that stream,
// read together with its handle: a failure of the card stream that the SDK
// reports while a switch back to live is already queued keeps the card
// switch's number, although the worker handles it after the switch.
TEST_F(SessionTest, StreamFailuresCarryTheSwitchThatOpenedTheirStream) {
  auto* s = startPlaying("cam-failure-jump");
  Recorder rec(s);
  const long live = driverOf(s)->realtimeHandle();
  onSdkThread([live] { fakestream::fireEvent(live, EVENT_STREAM_ERROR); });
  drainWorker(s);
  s->setPlayTime(1700000000, 0, 1700000600);
  drainWorker(s);
  const long card = driverOf(s)->playbackHandle();
  ASSERT_GT(card, 0);
  QSemaphore held, release;
  QMetaObject::invokeMethod(
      s,
      [&] {
        held.release();
        release.tryAcquire(1, qivtest::giveUpMs());
      },
      Qt::QueuedConnection);
  ASSERT_TRUE(held.tryAcquire(1, qivtest::giveUpMs())) << "the worker took the hold";
  s->setPlayTime(0, 0, 0);
  onSdkThread([card] { fakestream::fireEvent(card, EVENT_DISCONNECT); });
  release.release();
  drainWorker(s);
  const long live_again = driverOf(s)->realtimeHandle();
  ASSERT_GT(live_again, 0);
  EXPECT_FALSE(fakestream::isOpen(card));
  onSdkThread([live_again] { fakestream::fireEvent(live_again, EVENT_STREAM_ERROR); });
  drainWorker(s);
  EXPECT_EQ(rec.matching("streamFailed").join("; ").toStdString(),
            "streamFailed 1 jump 0; streamFailed 0 jump 1; streamFailed 1 jump 2");
  EXPECT_EQ(rec.matching("failed").join("; ").toStdString(), "failed 1; failed 0; failed 1");
  destroySession(s);
}

// Streams whose failure the SDK raises while their open is still under way,
// on a thread of its own, before the driver holds their handle: each failure
// reaches the session with the switch that opened its stream (a play's
// stream: the last switch before it), after the play's or the switch's own
// reports, as one raised a moment later would.
TEST_F(SessionTest, AStreamFailingBeforeItsOpenReturnedReachesItsSession) {
  auto* s = startPlaying("cam-early-failure");
  Recorder rec(s);
  std::atomic<long> failing{0};
  fakestream::setOnOpen([&failing](long handle) {
    failing = handle;
    onSdkThread([handle] { fakestream::fireEvent(handle, EVENT_STREAM_ERROR); });
  });
  const auto waitReports = [&rec](int n) {
    return qivtest::waitUntil([&rec, n] { return rec.matching("streamFailed").size() == n; }, 10000);
  };
  s->setPlayTime(1700000000, 0, 1700000600);
  ASSERT_TRUE(waitReports(1)) << rec.all().join("; ").toStdString();
  EXPECT_EQ(driverOf(s)->playbackHandle(), failing.load());
  s->setPlayTime(0, 0, 0);
  ASSERT_TRUE(waitReports(2)) << rec.all().join("; ").toStdString();
  EXPECT_EQ(driverOf(s)->realtimeHandle(), failing.load());
  s->stopPlay();
  ASSERT_TRUE(qivtest::waitUntil([s] { return s->status() == 3; }, 10000));
  s->play(nullptr, 1, false, QString());
  ASSERT_TRUE(waitReports(3)) << rec.all().join("; ").toStdString();
  EXPECT_EQ(driverOf(s)->realtimeHandle(), failing.load());
  QStringList seen;
  for (const QString& e : rec.all())
    if (e.startsWith("streamFailed") || e.startsWith("failed") || e.startsWith("played")) seen << e;
  EXPECT_EQ(seen.join("; ").toStdString(),
            "failed 1; streamFailed 1 jump 1; failed 1; streamFailed 1 jump 2; "
            "played 2; played 3; played 4; failed 1; streamFailed 1 jump 2");
  fakestream::setOnOpen(nullptr);
  destroySession(s);
}

// Each stream's first picture reaches the tile with the switch that opened
// it, whatever the stream it replaces shows while its close joins it (the
// replaced stream is still the active one then, between two streams of one
// kind) and although the new stream's own key-frame event came before its
// driver held its handle (it then went to the device route).
TEST_F(SessionTest, EachStreamsFirstPictureIsReportedWithItsOwnSwitch) {
  auto* s = startPlaying("cam-key-jump");
  std::mutex m;
  QList<int> reports;  // the switch each first-picture report carried
  QObject::connect(s, &VadIdoeraClient::recvFirstKeyFrame, s,
                   [&](int jump) {
                     std::lock_guard<std::mutex> lock(m);
                     reports << jump;
                   },
                   Qt::DirectConnection);
  const auto taken = [&] {
    std::lock_guard<std::mutex> lock(m);
    QList<int> out;
    out.swap(reports);
    return out;
  };
  QivoraClientDriver* d = driverOf(s);
  const long first = d->realtimeHandle();
  onSdkThread([first] { fakestream::fireDisplay(first); });
  ASSERT_EQ(taken(), QList<int>{0});
  fakestream::setOnClose([](long closing) { fakestream::fireDisplay(closing); });
  fakestream::setOnOpen([](long opened) { fakestream::fireEvent(opened, EVENT_RECV_FIRST_KEY_FRAME); });
  const struct {
    const char* name;
    int start;
    bool replaced_reports;  // the closing stream is of the same kind: still active while it closes
  } jumps[] = {
      {"live to live", 0, true},
      {"live to card", 1700000000, false},
      {"card to card", 1700000300, true},
      {"card to card again", 1700000100, true},
      {"card to live", 0, false},
  };
  for (const auto& j : jumps) {
    SCOPED_TRACE(j.name);
    const int before = s->jumpsHandled();
    s->setPlayTime(j.start, 0, j.start ? j.start + 600 : 0);
    drainWorker(s);
    const int now = s->jumpsHandled();
    ASSERT_EQ(now, before + 1);
    const long handle = j.start ? d->playbackHandle() : d->realtimeHandle();
    ASSERT_GT(handle, 0);
    EXPECT_EQ(taken(), j.replaced_reports ? QList<int>{before} : QList<int>{})
        << "what the closing stream's picture reported";
    onSdkThread([handle] { fakestream::fireDisplay(handle); });
    onSdkThread([handle] { fakestream::fireDisplay(handle); });
    EXPECT_EQ(taken(), QList<int>{now}) << "the new stream's first picture, reported once";
  }
  fakestream::setOnClose(nullptr);
  fakestream::setOnOpen(nullptr);
  destroySession(s);
}

// An open keeps what its new stream raises before the driver holds its
// handle, whatever other streams no driver holds raise meanwhile: another
// stream's flood of failures, or many other streams' failures (other tiles'
// opens failing together), never crowd out its own failure or play-complete.
TEST_F(SessionTest, AnOpenKeepsItsOwnStreamsEarlyEndWhateverOthersRaise) {
  auto* s = startPlaying("cam-early-crowd");
  Recorder rec(s);
  const struct {
    const char* name;
    int other_streams;  // handles no driver holds, past any real one
    int events_each;
    long own;  // the new stream's own event
    const char* reported;
  } rows[] = {
      {"one other stream's 40 failures", 1, 40, EVENT_STREAM_ERROR, "streamFailed 1"},
      {"40 other streams' failures", 40, 1, EVENT_STREAM_ERROR, "streamFailed 1"},
      {"40 others, then its play-complete", 40, 1, EVENT_VOD_COMPLETE, "failed 6"},
      {"its play-complete alone", 0, 0, EVENT_VOD_COMPLETE, "failed 6"},
  };
  long next_other = 900000;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const long first_other = next_other;
    next_other += row.other_streams;
    fakestream::setOnOpen([&row, first_other](long handle) {
      for (int i = 0; i < row.other_streams; ++i)
        for (int k = 0; k < row.events_each; ++k) fakestream::fireEvent(first_other + i, EVENT_DEC_ERROR_FOR_MOMENT);
      fakestream::fireEvent(handle, row.own);
    });
    s->setPlayTime(1700000000, 0, 1700000600);
    drainWorker(s);
    const QString jump = QString(" jump %1").arg(s->jumpsHandled());
    const QString want = QString(row.reported) + (row.own == EVENT_VOD_COMPLETE ? QString() : jump);
    const QString prefix = row.own == EVENT_VOD_COMPLETE ? "failed 6" : "streamFailed";
    // Each row is checked, whatever an earlier one showed.
    if (qivtest::waitUntil([&] { return !rec.matching(prefix).isEmpty(); }, 10000))
      EXPECT_EQ(rec.matching(prefix), QStringList{want});
    else
      ADD_FAILURE() << "the open's own event was not reported; reports: "
                    << rec.all().filter(QRegularExpression("^(?!hls 9)")).join("; ").toStdString();
    rec.clear();
    fakestream::setOnOpen(nullptr);
    // Back to live for the next row.
    s->setPlayTime(0, 0, 0);
    drainWorker(s);
    rec.clear();
  }
  destroySession(s);
}

TEST_F(SessionTest, FirstKeyFrameOfPlaybackReappliesSpeedOnTheWorker) {
  auto* s = startPlaying("cam-speed");
  s->setVideoPlayBackSpeed(6);
  s->setPlayTime(1700000000, 30, 1700003600);
  drainWorker(s);
  long pb = driverOf(s)->playbackHandle();
  ASSERT_GT(pb, 0);
  auto vods = fakestream::calls("LocalVod");
  ASSERT_EQ(vods.size(), 1u);
  EXPECT_EQ(vods[0].a, 1700000030);
  EXPECT_EQ(vods[0].b, 1700003600);
  EXPECT_EQ(driverOf(s)->realtimeHandle(), 0);
  std::thread::id sdk_thread;
  onSdkThread([pb, &sdk_thread] {
    sdk_thread = std::this_thread::get_id();
    fakestream::fireEvent(pb, EVENT_RECV_FIRST_KEY_FRAME);
  });
  drainWorker(s);
  auto speeds = fakestream::calls("SetSpeed");
  ASSERT_EQ(speeds.size(), 1u);
  EXPECT_EQ(speeds[0].handle, pb);
  EXPECT_EQ(speeds[0].a, 6);
  // Back to live view: no speed call for its key frame.
  s->setPlayTime(0, 0, 0);
  drainWorker(s);
  long rt = driverOf(s)->realtimeHandle();
  ASSERT_GT(rt, 0);
  EXPECT_FALSE(fakestream::isOpen(pb));
  onSdkThread([rt] { fakestream::fireEvent(rt, EVENT_RECV_FIRST_KEY_FRAME); });
  drainWorker(s);
  EXPECT_EQ(fakestream::count("SetSpeed"), 1);
  destroySession(s);
}

TEST_F(SessionTest, LivePlayInfoCarriesThePresentDateAndPlaybackItsPosition) {
  auto* s = startPlaying("cam-clock");
  std::vector<FrameInfo> got;
  QObject::connect(s, &VadIdoeraClient::playInfo_changed, s, [&got](FrameInfo fi) { got.push_back(fi); },
                   Qt::DirectConnection);
  // Past the report's pace whatever the machine's uptime.
  s->setLastFrameTime(0);
  const qint64 before = QDateTime::currentSecsSinceEpoch();
  s->getPlayInfo();
  const qint64 after = QDateTime::currentSecsSinceEpoch();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_FALSE(got[0].isPlayback);
  EXPECT_GE(got[0].timestamp, before) << "a live picture dated "
                                      << QDateTime::fromSecsSinceEpoch(got[0].timestamp).toString(Qt::ISODate).toStdString();
  EXPECT_LE(got[0].timestamp, after);

  s->setPlayTime(1700000000, 30, 1700003600);
  drainWorker(s);
  fakestream::setCurrentDuration(12500);
  s->setLastFrameTime(0);
  s->getPlayInfo();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(got[1].isPlayback);
  EXPECT_EQ(got[1].timestamp, 1700000030 + 12);
  destroySession(s);
}

TEST_F(SessionTest, PicturesAreRoutedToTheActiveHandle) {
  auto* s = startPlaying("cam-pic");
  Recorder rec(s);
  QivoraClientDriver* d = driverOf(s);
  long rt = d->realtimeHandle();

  // A decoded picture alone counts as the first key frame: its event may have
  // been raised before the handle was known.
  EXPECT_FALSE(d->firstKeyFrame());
  onSdkThread([rt] { fakestream::fireDisplay(rt); });
  EXPECT_TRUE(d->frameSeen());
  EXPECT_TRUE(d->firstKeyFrame());
  // ... and is reported once, so that the tile starts drawing.
  onSdkThread([rt] { fakestream::fireDisplay(rt); });
  EXPECT_EQ(rec.matching("firstKeyFrame").size(), 1);
  s->showImage();
  EXPECT_FALSE(d->frameSeen());

  // Snapshots: written or failed, answered once.
  s->getCurrentVideoFrameAsync("shot.jpg");
  onSdkThread([rt] { fakestream::fireDisplay(rt, 8, 6); });
  onSdkThread([rt] { fakestream::fireDisplay(rt, 8, 6); });
  s->getCurrentVideoFrameAsync("unwritable/shot.jpg");
  onSdkThread([rt] { fakestream::fireDisplay(rt); });
  EXPECT_EQ(rec.matching("snapshot"), (QStringList{"snapshot 0 shot.jpg", "snapshot 1 unwritable/shot.jpg"}));
  auto jpgs = fakestream::calls("ConvertToJPG");
  ASSERT_EQ(jpgs.size(), 2u);
  EXPECT_EQ(jpgs[0].a, 8);
  EXPECT_EQ(jpgs[0].b, 6);

  // A picture of a stream nobody owns only raises the flag.
  hls_need_render = false;
  onSdkThread([] { fakestream::fireDisplay(424242); });
  EXPECT_TRUE(hls_need_render.load());

  // In playback the live handle's pictures are ignored.
  s->setPlayTime(1700000000, 0, 1700000600);
  drainWorker(s);
  unsigned char px[24] = {};
  s->getCurrentVideoFrameAsync("pb.jpg");
  d->HandleDisplayCallBack(rt, px, sizeof(px), 4, 4, 0);
  EXPECT_FALSE(d->frameSeen()) << "the live handle's picture is not the active one";
  EXPECT_EQ(rec.matching("snapshot").size(), 2);
  long pb = d->playbackHandle();
  onSdkThread([pb] { fakestream::fireDisplay(pb); });
  EXPECT_TRUE(d->frameSeen());
  EXPECT_EQ(rec.matching("snapshot").size(), 3);
  destroySession(s);
}

// A snapshot is encoded outside the routing lock: while one camera's picture
// is being encoded, another camera's pictures still reach their driver; the
// snapshot is answered when the encoding ends.
TEST_F(SessionTest, SnapshotEncodingHoldsNoOtherCamera) {
  auto* a = startPlaying("cam-jpg-a");
  auto* b = startPlaying("cam-jpg-b");
  Recorder rec(a);
  const long ha = driverOf(a)->realtimeHandle();
  const long hb = driverOf(b)->realtimeHandle();
  std::mutex m;
  std::condition_variable cv;
  bool encoding = false, release = false;
  fakestream::setOnConvertToJpg([&](const std::string&) {
    std::unique_lock<std::mutex> lock(m);
    encoding = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  });
  a->getCurrentVideoFrameAsync("held.jpg");
  std::thread encoder([ha] { fakestream::fireDisplay(ha, 8, 6); });
  {
    std::unique_lock<std::mutex> lock(m);
    ASSERT_TRUE(cv.wait_for(lock, qivtest::giveUp(), [&] { return encoding; }));
  }
  const int shown_before = driverOf(b)->picturesShown();
  std::atomic<bool> delivered{false};
  std::thread other([hb, &delivered] {
    fakestream::fireDisplay(hb);
    delivered = true;
  });
  const bool otherGotThrough = qivtest::waitUntil([&] { return delivered.load(); }, 30000);
  EXPECT_TRUE(otherGotThrough) << "the other camera's picture waited for the encoding";
  // The picture reached b's driver: still news, or already taken on to the
  // view by the call it queued (the wait above turns the event loop).
  EXPECT_TRUE(driverOf(b)->frameSeen() || driverOf(b)->picturesShown() > shown_before);
  EXPECT_TRUE(rec.matching("snapshot").isEmpty());
  {
    std::lock_guard<std::mutex> lock(m);
    release = true;
  }
  cv.notify_all();
  encoder.join();
  other.join();
  EXPECT_EQ(rec.matching("snapshot"), QStringList{"snapshot 0 held.jpg"});
  fakestream::setOnConvertToJpg(nullptr);
  destroySession(a);
  destroySession(b);
}

// An event's handler emits with no routing lock held: a slot connected
// directly that waits for another camera's picture or device message (whose
// callbacks take the routing maps' locks) is not waiting for itself.
TEST_F(SessionTest, ASlotOfAnEventMayWaitForAnotherCallback) {
  auto* a = startPlaying("cam-route-a");
  auto* b = startPlaying("cam-route-b");
  const long ha = driverOf(a)->realtimeHandle();
  const long hb = driverOf(b)->realtimeHandle();
  const std::string message_b =
      R"({"method":"thing.properties","params":{"deviceName":"dn","iotId":"cam-route-b",)"
      R"("items":{"SleepStatus":{"value":1}}}})";
  struct Case {
    const char* what;
    std::function<void()> fire_a;   // the event whose slot waits
    std::function<void()> other;    // what the slot waits for, on a thread of its own
  };
  const Case cases[] = {
      {"a session's event, then another camera's picture",
       [ha] { fakestream::fireEvent(ha, EVENT_RECV_FIRST_KEY_FRAME); }, [hb] { fakestream::fireDisplay(hb); }},
      {"a device message, then another device message",
       [] {
         fakestream::fireEvent(0, EVENT_MQTT_MESSAGE,
                               R"({"method":"thing.properties","params":{"deviceName":"dn","iotId":"cam-route-a",)"
                               R"("items":{"SleepStatus":{"value":0}}}})");
       },
       [message_b] { fakestream::fireEvent(0, EVENT_MQTT_MESSAGE, message_b); }},
  };
  for (const Case& c : cases) {
    struct Other {
      std::mutex m;
      std::condition_variable cv;
      bool done = false;
    };
    bool waited_out = false;
    std::atomic<bool> once{false};
    auto slot = [&] {
      if (once.exchange(true)) return;
      auto other = std::make_shared<Other>();
      std::function<void()> work = c.other;
      std::thread t([other, work] {
        work();
        std::lock_guard<std::mutex> lock(other->m);
        other->done = true;
        other->cv.notify_all();
      });
      {
        std::unique_lock<std::mutex> lock(other->m);
        waited_out = !other->cv.wait_for(lock, qivtest::giveUp(), [&] { return other->done; });
      }
      if (waited_out)
        t.detach();  // it waits for this callback to end
      else
        t.join();
    };
    QMetaObject::Connection k1 =
        QObject::connect(a, &VadIdoeraClient::recvFirstKeyFrame, a, slot, Qt::DirectConnection);
    QMetaObject::Connection k2 = QObject::connect(
        a, &VadIdoeraClient::sleepStatus_changed, a, [&slot](int) { slot(); }, Qt::DirectConnection);
    onSdkThread(c.fire_a);
    QObject::disconnect(k1);
    QObject::disconnect(k2);
    EXPECT_TRUE(once.load()) << c.what << ": the slot ran";
    EXPECT_FALSE(waited_out) << c.what << ": the other callback waited for the slot's";
  }
  destroySession(a);
  destroySession(b);
}

// A paused handle re-sends its last picture every 40 ms with time stamp 0:
// the tile's frame timer finds nothing new and the view is asked for no
// paint; a decoded picture (its own time stamp), a handle's first picture
// (time stamp 0 included) and the picture after a new play are drawn.
TEST_F(SessionTest, APausedPictureResentIsNotDrawnAgain) {
  auto* s = startPlaying("cam-paused");
  QivoraClientDriver* d = driverOf(s);
  long rt = d->realtimeHandle();
  onSdkThread([rt] { fakestream::fireDisplay(rt, 4, 4, 0); });
  EXPECT_TRUE(d->frameSeen()) << "a handle's first picture, time stamp 0";
  s->showImage();
  EXPECT_FALSE(d->frameSeen());
  onSdkThread([rt] { fakestream::fireDisplay(rt, 4, 4, 1040); });
  EXPECT_TRUE(d->frameSeen()) << "a decoded picture";
  s->showImage();
  for (int i = 0; i < 5; ++i) {
    onSdkThread([rt] { fakestream::fireDisplay(rt, 4, 4, 0); });
    EXPECT_FALSE(d->frameSeen()) << "re-send " << i;
    s->showImage();
  }
  onSdkThread([rt] { fakestream::fireDisplay(rt, 4, 4, 1080); });
  EXPECT_TRUE(d->frameSeen()) << "decoding again after the pause";
  s->showImage();

  // Playback: the new handle's first picture is news.
  s->setPlayTime(1700000000, 0, 1700000600);
  drainWorker(s);
  long pb = d->playbackHandle();
  ASSERT_GT(pb, 0);
  onSdkThread([pb] { fakestream::fireDisplay(pb, 4, 4, 0); });
  EXPECT_TRUE(d->frameSeen());
  s->showImage();
  onSdkThread([pb] { fakestream::fireDisplay(pb, 4, 4, 0); });
  EXPECT_FALSE(d->frameSeen()) << "the playback handle's re-send";
  destroySession(s);
}

// Runs the calls queued to the driver's thread until now (those queued by
// the pictures given so far among them).
void runQueuedCalls(QivoraClientDriver* d) {
  bool reached = false;
  QMetaObject::invokeMethod(d, [&reached] { reached = true; }, Qt::QueuedConnection);
  ASSERT_TRUE(qivtest::waitUntil([&reached] { return reached; }, 10000));
}

// A picture given reaches the view on the GUI thread's next turn, with no
// frame tick of the tile: pictures given faster than the tick (20 ms apart at
// double speed, ticks 25 ms apart) are each shown, none replaced by the next
// before it was. Pictures given before that turn are one showing of the
// newest; a paused handle's re-send queues nothing.
TEST_F(SessionTest, EveryPictureGivenIsShownOnTheNextTurn) {
  auto* s = startPlaying("cam-push");
  QivoraClientDriver* d = driverOf(s);
  const long rt = d->realtimeHandle();
  const int before = d->picturesShown();
  for (int i = 1; i <= 6; ++i) {
    onSdkThread([rt, i] { fakestream::fireDisplay(rt, 4, 4, 1000 + 20 * i); });
    ASSERT_TRUE(qivtest::waitUntil([&] { return d->picturesShown() == before + i; }, 10000)) << "picture " << i;
    EXPECT_FALSE(d->frameSeen()) << "picture " << i;
  }
  for (int i = 0; i < 3; ++i) onSdkThread([rt] { fakestream::fireDisplay(rt, 4, 4, 0); });
  runQueuedCalls(d);
  EXPECT_EQ(d->picturesShown(), before + 6) << "re-sent pictures are no news";
  for (int i = 0; i < 3; ++i) onSdkThread([rt, i] { fakestream::fireDisplay(rt, 4, 4, 2000 + 20 * i); });
  runQueuedCalls(d);
  EXPECT_EQ(d->picturesShown(), before + 7) << "one showing of the newest picture";
  EXPECT_FALSE(d->frameSeen());
  destroySession(s);
}

TEST_F(SessionTest, DeviceMessagesReachOnlyTheirCamera) {
  auto* a = new VadIdoeraClient(record("cam-msg-a"));
  auto* b = new VadIdoeraClient(record("cam-msg-b"));
  Recorder ra(a), rb(b);
  auto msg = [](const QString& id, const QString& items, bool with_name = true,
                const QString& method = "thing.properties") {
    return QString(R"({"method":"%1","params":{%2"iotId":"%3","items":%4}})")
        .arg(method, with_name ? R"("deviceName":"dn",)" : "", id, items)
        .toStdString();
  };
  struct Case {
    std::string text;
    QStringList expected_a;
  };
  const Case cases[] = {
      {msg("cam-msg-a", R"({"SleepStatus":{"value":0}})"), {"sleep 0"}},
      {msg("cam-msg-a", R"({"SleepStatus":{"value":0}})", false), {}},
      {msg("cam-msg-a", R"({"SleepStatus":{"value":1}})", true, "thing.events"), {}},
      {msg("cam-msg-a", R"({"StreamVideoQuality":{"value":2},"SleepStatus":{"value":1}})"), {"sleep 1"}},
      {msg("cam-msg-a", R"({"StreamVideoQuality":{"value":2}})"), {"quality 2"}},
      {msg("cam-msg-a", R"({"MotorPositon":{"value":"-1,3,4"}})"), {"ptzTip"}},
      {msg("cam-msg-a", R"({"MotorPositon":{"value":"-4,0,0"}})"), {"ptzTip"}},
      {msg("cam-msg-a", R"({"MotorPositon":{"value":"-5,0,0"}})"), {}},
      {msg("cam-msg-a", R"({"MotorPositon":{"value":"0,1,1"}})"), {}},
      {msg("cam-msg-a", R"({"MotorPositon":{"value":"-1"}})"), {}},
      {msg("cam-msg-other", R"({"SleepStatus":{"value":0}})"), {}},
      {"not json", {}},
      {R"({"method":"thing.properties"})", {}},
  };
  for (const Case& c : cases) {
    ra.clear();
    rb.clear();
    onSdkThread([&c] { fakestream::fireEvent(0, EVENT_MQTT_MESSAGE, c.text); });
    EXPECT_EQ(ra.all(), c.expected_a) << c.text;
    EXPECT_EQ(rb.all(), QStringList()) << c.text;
  }
  destroySession(a);
  destroySession(b);
}

TEST_F(SessionTest, EventTextsAndSdkLog) {
  EXPECT_EQ(errcode2Message(0), QString::fromUtf8("跟服务器断开连接"));
  EXPECT_EQ(errcode2Message(5), QString::fromUtf8("收到第一个I帧"));
  EXPECT_EQ(errcode2Message(30), QString::fromUtf8("p2p出错埋点消息"));
  EXPECT_EQ(errcode2Message(31), QString::fromUtf8("未定义的事件类型"));
  EXPECT_EQ(errcode2Message(-1), QString::fromUtf8("未定义的事件类型"));

  auto* a = new VadIdoeraClient(record("cam-log-a"));
  auto* b = new VadIdoeraClient(record("cam-log-b"));
  EXPECT_TRUE(fakestream::hasCallbacks());
  onSdkThread([] { fakestream::fireLog("[SDK] 100%d done %s\n"); });
  destroySession(a);
  // The log goes on while a camera session exists.
  onSdkThread([] { fakestream::fireLog("[SDK] after one\n"); });
  destroySession(b);
  onSdkThread([] { fakestream::fireLog("[SDK] after all\n"); });
  QFile f(sessiontest::workFolder() + "/QXlog.txt");
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  QByteArray text = f.readAll();
  EXPECT_TRUE(text.contains("[SDK] 100%d done %s\n"));
  EXPECT_TRUE(text.contains("[SDK] after one\n"));
  EXPECT_FALSE(text.contains("after all"));
}

TEST_F(SessionTest, WakeUpCountsOnlyWhenThePlatformTookIt) {
  LogCapture log;
  auto* s = new VadIdoeraClient(record("cam-power"));
  Recorder rec(s);
  s->sleep();
  ASSERT_TRUE(qivtest::waitUntil([s] { return !s->isPowerOn(); }, 5000));
  EXPECT_EQ(fakestream::count("ThingSetProperty"), 0) << "sleep asks the camera nothing";
  fakestream::setThingSetProperty([](const std::string&, std::string& reply) {
    reply = R"({"code":200})";
    return false;
  });
  s->wakeUp();
  EXPECT_FALSE(s->isPowerOn());
  EXPECT_EQ(log.count("wakeup device failed, 1"), 1);
  fakestream::setThingSetProperty([](const std::string&, std::string& reply) {
    reply = R"({"code":200})";
    return true;
  });
  s->wakeUp();
  EXPECT_TRUE(s->isPowerOn());
  auto sets = fakestream::calls("ThingSetProperty");
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[1].text, R"({"SleepStatus":1})");
  EXPECT_EQ(sets[1].a, 4095);
  QCoreApplication::processEvents();
  EXPECT_EQ(rec.matching("power"), (QStringList{"power 0", "power 1"}));
  destroySession(s);
}

TEST_F(SessionTest, DeviceRecordsUpdateNameOnlineAndStopTheStream) {
  auto* s = startPlaying("cam-info");
  Recorder rec(s);
  CameraRecord r = record("cam-info", 1, "", "Cam X");
  s->setInfo(r);
  drainWorker(s);
  EXPECT_EQ(s->getName(), "Cam X");
  r.status = 0;
  long h = driverOf(s)->realtimeHandle();
  s->setInfo(r);
  drainWorker(s);
  EXPECT_FALSE(s->isOnline());
  EXPECT_EQ(s->status(), 3);
  EXPECT_FALSE(fakestream::isOpen(h));
  EXPECT_EQ(rec.all(), (QStringList{"name Cam X", "online 0"})) << "no playStopped for an offline stop";
  destroySession(s);
}

// The device list's `owned`: 1 is the account's own camera, any other value
// one that another user shares with it.
TEST_F(SessionTest, SharedByOtherComesFromOwned) {
  for (int owned : {1, 0, 2, -1}) {
    CameraRecord r = record("cam-owned");
    r.owned = owned;
    auto* s = new VadIdoeraClient(r);
    EXPECT_EQ(s->isSharedByOther(), owned != 1) << "owned " << owned;
    EXPECT_EQ(s->getOwned(), owned);
    destroySession(s);
  }
}

// Pictures and events keep arriving on several SDK threads while sessions
// play, switch, stop and are destroyed. A lock-order fault shows as a hang:
// the run must end within its bound.
TEST_F(SessionTest, CallbacksWhileSessionsComeAndGo) {
  std::atomic<bool> done{false};
  std::thread watchdog([&done] {
    const auto bound = std::chrono::steady_clock::now() + qivtest::giveUp(std::chrono::seconds(60));
    while (!done && std::chrono::steady_clock::now() < bound) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!done) {
      fprintf(stderr, "callback stress test hung\n");
      std::abort();
    }
  });
  std::atomic<bool> firing{true};
  std::vector<std::thread> sdk;
  for (int t = 0; t < 4; ++t) {
    sdk.emplace_back([t, &firing] {
      std::mt19937 rng(1234 + t);
      const long codes[] = {0, 1, 5, 5, 6, 9, 13};
      while (firing) {
        std::vector<long> open = fakestream::openHandles();
        long h = open.empty() || rng() % 8 == 0 ? 100000 + static_cast<long>(rng() % 4) : open[rng() % open.size()];
        switch (rng() % 3) {
          case 0:
            fakestream::fireDisplay(h);
            break;
          case 1:
            fakestream::fireEvent(h, codes[rng() % 7]);
            break;
          default:
            fakestream::fireEvent(0, EVENT_MQTT_MESSAGE,
                                  R"({"method":"thing.properties","params":{"deviceName":"d","iotId":"stress-1",)"
                                  R"("items":{"SleepStatus":{"value":1}}}})");
        }
      }
    });
  }
  std::mt19937 rng(42);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  int rounds = 0;
  while (std::chrono::steady_clock::now() < end) {
    std::vector<VadIdoeraClient*> sessions;
    for (int i = 0; i < 3; ++i) {
      auto* s = new VadIdoeraClient(record(QString("stress-%1").arg(i)));
      s->setVideoPlayBackSpeed(2);
      s->play(nullptr, 0, false, QString());
      sessions.push_back(s);
    }
    for (VadIdoeraClient* s : sessions) {
      if (rng() % 2) s->setPlayTime(1700000000, 0, 1700000600);
      QCoreApplication::processEvents();
      if (rng() % 2) s->stopPlay();
      s->showImage();
    }
    for (VadIdoeraClient* s : sessions) {
      if (rng() % 2) s->destroy();  // a second destroy below, possibly before the first ran
      destroySession(s);
    }
    ++rounds;
  }
  firing = false;
  for (std::thread& t : sdk) t.join();
  done = true;
  watchdog.join();
  EXPECT_GT(rounds, 0);
  EXPECT_TRUE(fakestream::openHandles().empty()) << "every stream opened was closed again";
}

}  // namespace
