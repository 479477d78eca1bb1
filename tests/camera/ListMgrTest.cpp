/*
 * Drives the camera list manager through refresh passes with scripted room and device answers and
 * compares the signals it emits, kept as strings in order, with the expected sequence. A scripted
 * source answers each request from the event loop, so every test first fills the script, then
 * loads, then triggers further passes by hand. The sessions are real and do part of their work on
 * their own thread, which is why some checks first wait for that thread. Teardown stops the
 * manager and waits until the sessions are gone before the next test starts.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include "FakeStream.h"
#include "QtTestEnv.h"
#include "SessionTestUtil.h"
#include "camera/VadIdoeraClient.h"
#include "camera/VadIdoeraListMgr.h"

using sessiontest::LogCapture;
using sessiontest::record;

namespace {

// Answers of the room and device requests, in order; the last one repeats.
struct Script {
  // Succeeds with no rooms by default, so a test that is not about rooms leaves it alone.
  QList<QPair<int, CameraRoomList>> rooms{{0, CameraRoomList{}}};
  // Needs at least one entry before the first device request, because the index is clamped to size
  // - 1.
  QList<QPair<int, QList<CameraRecord>>> devices;
  int room_requests = 0;
  int device_requests = 0;
  // Raised in the same callback that emits the answer, failed answers included; the tests wait on
  // it to know that a pass got its reply.
  int device_answers = 0;
};

class ScriptedSource : public CameraListSource {
 public:
  ScriptedSource(QObject* parent, Script* script) : CameraListSource(parent), script_(script) {}
  void getRoomList() override {
    // The counter keeps growing while the index stops at the last entry: with two answers,
    // requests 1, 2, 3 read entries 0, 1, 1.
    int i = qMin(script_->room_requests++, script_->rooms.size() - 1);
    auto answer = script_->rooms.at(i);
    // The zero timer delivers the answer from the event loop, not inside the request, so a test
    // can act between the two. The answer is captured by value, so changing the script meanwhile
    // does not alter it.
    QTimer::singleShot(0, this, [this, answer] { Q_EMIT getRoomListFinished(answer.first, answer.second); });
  }
  void getDeviceList() override {
    int i = qMin(script_->device_requests++, script_->devices.size() - 1);
    auto answer = script_->devices.at(i);
    QTimer::singleShot(0, this, [this, answer] {
      ++script_->device_answers;
      Q_EMIT getDeviceListFinished(answer.first, answer.second);
    });
  }

 private:
  // Not owned: it belongs to the fixture, and several sources may share it and its counters.
  Script* script_;
};

CameraRoomList rooms(std::initializer_list<CameraRoom> list) {
  CameraRoomList r;
  for (const CameraRoom& room : list) r.rooms << room;
  return r;
}

class ListMgrTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sessiontest::workFolder();
    qRegisterMetaType<CameraRecord>("CameraRecord");
  }
  void SetUp() override {
    fakestream::reset();
    // The factory hands out the script's address, so answers a test fills in after SetUp still
    // reach the source.
    mgr = new VadIdoeraListMgr(nullptr, [this](QObject* parent) { return new ScriptedSource(parent, &script); });
    QObject::connect(mgr, &VadIdoeraListMgr::deviceListLoaded, [this](QList<VadIdoeraClient*> l) {
      QStringList ids;
      for (auto* c : l) ids << c->getId();
      events << "loaded [" + ids.join(",") + "]";
    });
    QObject::connect(mgr, &VadIdoeraListMgr::startFailed, [this](int c) { events << QString("startFailed %1").arg(c); });
    QObject::connect(mgr, &VadIdoeraListMgr::cameraAdded, [this](VadIdoeraClient* c) { events << "added " + c->getId(); });
    QObject::connect(mgr, &VadIdoeraListMgr::cameraRemoved,
                     [this](VadIdoeraClient* c) { events << "removed " + c->getId(); });
    QObject::connect(mgr, &VadIdoeraListMgr::cameraModed, [this](VadIdoeraClient* c, CameraRoom from) {
      events << QString("moved %1 %2>%3").arg(c->getId(), from.name, c->getRoom());
    });
    QObject::connect(mgr, &VadIdoeraListMgr::stopped, [this] { events << "stopped"; });
  }
  void TearDown() override {
    QList<QPointer<VadIdoeraClient>> all;
    // Collected before stop(), as QPointers that turn null on deletion; sessions already handed
    // out as removed count too.
    for (auto* c : mgr->clients() + mgr->removing()) all << c;
    mgr->stop();
    EXPECT_TRUE(sessiontest::waitWithDeletes([&all] {
      for (auto& p : all)
        if (p) return false;
      return true;
    }, 20000));
    delete mgr;
    fakestream::reset();
  }
  // One refresh pass, as the timer runs it.
  void refresh() {
    // Read before the pass starts, so the wait below can only end on an answer that arrives after
    // this point.
    int answers = script.device_answers;
    QMetaObject::invokeMethod(mgr, "getRoomList");
    ASSERT_TRUE(qivtest::waitUntil([&] { return script.device_answers > answers; }, 5000));
    QCoreApplication::processEvents();
  }
  void load() {
    mgr->start();
    // Waits for the first answer only; when that one is a failure, the retries are still to come.
    ASSERT_TRUE(qivtest::waitUntil([&] { return script.device_answers > 0; }, 5000));
    QCoreApplication::processEvents();
  }
  // Runs an empty call on the session's thread and blocks until it is done, so updates queued
  // there earlier have been applied. It must be called from another thread, or it would deadlock.
  static void settle(VadIdoeraClient* c) { QMetaObject::invokeMethod(c, [] {}, Qt::BlockingQueuedConnection); }

  Script script;
  VadIdoeraListMgr* mgr = nullptr;
  QStringList events;
};

TEST_F(ListMgrTest, EmptyFirstListLoadsAndRefreshes) {
  script.devices = {{0, {}}, {0, {record("a")}}, {0, {}}};
  load();
  EXPECT_EQ(events, QStringList{"loaded []"});
  EXPECT_TRUE(mgr->isRefreshing());
  refresh();  // a new camera in an empty list: no cameraAdded
  EXPECT_EQ(events, (QStringList{"loaded []", "loaded [a]"}));
  refresh();  // the last one leaves
  // Going from one camera to none gives both the removal and a fresh load report, in that order.
  EXPECT_EQ(events, (QStringList{"loaded []", "loaded [a]", "removed a", "loaded []"}));
  EXPECT_EQ(mgr->removing().size(), 1);
}

TEST_F(ListMgrTest, FirstLoadGivesUpAfterFourFailures) {
  // The differing fourth code shows that the last failure is the one reported; the fifth answer
  // would succeed but must not be requested.
  script.devices = {{-1, {}}, {-1, {}}, {-1, {}}, {-7, {}}, {0, {record("late")}}};
  load();
  ASSERT_TRUE(qivtest::waitUntil([&] { return script.device_answers >= 4; }, 5000));
  QCoreApplication::processEvents();
  EXPECT_EQ(events, QStringList{"startFailed -7"});
  EXPECT_EQ(script.device_requests, 4);
  // The retries repeat the device request alone, not the room request.
  EXPECT_EQ(script.room_requests, 1);
  EXPECT_FALSE(mgr->isRefreshing());
  EXPECT_TRUE(mgr->clients().isEmpty());
}

TEST_F(ListMgrTest, OfflineIsAppliedOnTheSecondReport) {
  LogCapture log;
  // Camera a reads online, offline, failed, offline; b reads offline, then online. The failed pass
  // neither applies a's pending offline report nor clears it, so the fourth answer counts as the
  // second report.
  script.devices = {{0, {record("a"), record("b", 0)}},
                    {0, {record("a", 0), record("b", 1)}},
                    {-1, {}},
                    {0, {record("a", 0), record("b", 1)}}};
  load();
  VadIdoeraClient* a = mgr->findCamera("a");
  VadIdoeraClient* b = mgr->findCamera("b");
  ASSERT_TRUE(a && b);
  refresh();
  settle(a);
  settle(b);
  EXPECT_TRUE(a->isOnline()) << "one offline report is not trusted yet";
  EXPECT_TRUE(b->isOnline()) << "an offline camera reported online is updated at once";
  EXPECT_EQ(log.count("delay change online status for cam:a"), 1);
  refresh();  // failed pass: nothing changes
  EXPECT_TRUE(a->isOnline());
  refresh();
  settle(a);
  EXPECT_FALSE(a->isOnline());
  EXPECT_EQ(log.count("changed online status for cam:a"), 1);
  EXPECT_EQ(log.count("delay change online status for cam:a"), 1);
  EXPECT_EQ(events, (QStringList{"loaded [a,b]"}));
}

TEST_F(ListMgrTest, RoomMovesSurviveAFailedRoomRequest) {
  CameraRoom living{"Living", "sofa", {"a"}};
  CameraRoom hall{"Hall", "door", {"a"}};
  // One room answer per pass, while the single device answer repeats; b is in no room and so has
  // an empty room name.
  script.rooms = {{0, rooms({living})}, {-1, {}}, {0, rooms({hall})}};
  script.devices = {{0, {record("a"), record("b")}}};
  load();
  EXPECT_EQ(mgr->findCamera("a")->getRoom(), "Living");
  EXPECT_EQ(mgr->findCamera("a")->getRoomIcon(), "sofa");
  EXPECT_EQ(mgr->findCamera("b")->getRoom(), "");
  refresh();  // room request failed: the rooms known stay
  EXPECT_EQ(events, QStringList{"loaded [a,b]"});
  refresh();
  EXPECT_EQ(events, (QStringList{"loaded [a,b]", "moved a Living>Hall"}));
  EXPECT_EQ(mgr->findCamera("a")->getRoomIcon(), "door");
}

TEST_F(ListMgrTest, AddsRemovesInReverseOrderAndDeletesDestroyedSessions) {
  // Four records give three sessions: the second "a" updates the first, so its name becomes
  // "Again".
  script.devices = {{0, {record("a"), record("b"), record("c"), record("a", 1, "Again")}},
                    {0, {record("b"), record("d")}}};
  load();
  ASSERT_EQ(mgr->clients().size(), 3) << "the same device twice is one session";
  VadIdoeraClient* a = mgr->findCamera("a");
  settle(a);
  EXPECT_EQ(a->getName(), "Again");
  QPointer<VadIdoeraClient> pa(a), pc(mgr->findCamera("c"));
  refresh();
  // Additions come first, then removals from the back of the old list: c at index 2 before a at
  // index 0.
  EXPECT_EQ(events, (QStringList{"loaded [a,b,c]", "added d", "removed c", "removed a"}));
  EXPECT_EQ(mgr->removing().size(), 2);
  // Whoever handles the removal destroys the session; the manager deletes it
  // once, after the worker is done, also when destroy() is called twice.
  pa->destroy();
  pa->destroy();
  pc->destroy();
  ASSERT_TRUE(sessiontest::waitWithDeletes([&] { return pa.isNull() && pc.isNull(); }, 10000));
  EXPECT_TRUE(mgr->removing().isEmpty());
  EXPECT_EQ(mgr->clients().size(), 2);
}

TEST_F(ListMgrTest, StopDestroysEverySessionThenReportsStopped) {
  script.devices = {{0, {record("a"), record("b"), record("c")}}, {0, {record("a"), record("b")}}};
  load();
  refresh();  // c is handed out as removed and nobody destroys it
  QPointer<VadIdoeraClient> pa(mgr->findCamera("a")), pb(mgr->findCamera("b"));
  // value(0) gives null on an empty list, so the assertion below reports a missing removal.
  QPointer<VadIdoeraClient> pc(mgr->removing().value(0));
  ASSERT_TRUE(pa && pb && pc);
  pa->play(nullptr, 0, false, QString());
  ASSERT_TRUE(qivtest::waitUntil([&] { return pa->status() == 1; }, 10000));
  // Whoever shuts the stream functions down after stopped() finds no
  // session left, so no stream and no timeline thread of one either.
  bool gone_at_stopped = false;
  bool streams_closed_at_stopped = false;
  QObject::connect(mgr, &VadIdoeraListMgr::stopped, [&] {
    // Evaluated while the signal is being emitted; checking after the wait could miss a session
    // that was deleted too late.
    gone_at_stopped = pa.isNull() && pb.isNull() && pc.isNull();
    streams_closed_at_stopped = fakestream::openHandles().empty();
  });
  mgr->stop();
  EXPECT_FALSE(events.contains("stopped")) << "the sessions are deleted from the event loop";
  ASSERT_TRUE(sessiontest::waitWithDeletes([&] { return events.contains("stopped"); }, 10000));
  EXPECT_TRUE(gone_at_stopped);
  EXPECT_TRUE(streams_closed_at_stopped);
  EXPECT_EQ(events, (QStringList{"loaded [a,b,c]", "removed c", "stopped"}));
  // A repeated stop must not report again, and TearDown relies on this as well.
  mgr->stop();
  QCoreApplication::processEvents();
  EXPECT_EQ(events.count("stopped"), 1);
  int requests = script.room_requests;
  QMetaObject::invokeMethod(mgr, "getRoomList");
  EXPECT_EQ(script.room_requests, requests) << "no pass after stop";
}

TEST_F(ListMgrTest, NoSecondPassWhileOneIsUnderWay) {
  script.devices = {{0, {record("a")}}};
  load();
  const int rooms = script.room_requests;
  const int answers = script.device_answers;
  QMetaObject::invokeMethod(mgr, "getRoomList");
  // Both calls run without the event loop in between, so no answer can end the first pass before
  // the second call.
  QMetaObject::invokeMethod(mgr, "getRoomList");  // the timer again while the first pass waits
  EXPECT_EQ(script.room_requests, rooms + 1);
  ASSERT_TRUE(qivtest::waitUntil([&] { return script.device_answers > answers; }, 5000));
  QCoreApplication::processEvents();
  QMetaObject::invokeMethod(mgr, "getRoomList");  // the pass has ended: the next one runs
  EXPECT_EQ(script.room_requests, rooms + 2);
}

TEST_F(ListMgrTest, StopWithoutSessionsAndDuringAPass) {
  script.devices = {{0, {}}};
  load();
  mgr->stop();
  // With no session to wait for, stopped is emitted within stop() itself.
  EXPECT_EQ(events, (QStringList{"loaded []", "stopped"}));

  // A pass under way when the manager stops: its answer creates nothing.
  auto* other = new VadIdoeraListMgr(nullptr, [this](QObject* parent) { return new ScriptedSource(parent, &script); });
  script.devices = {{0, {record("x")}}};
  // The second manager shares the script, so its requests are judged against the count reached so
  // far.
  int answers = script.device_answers;
  bool stopped = false;
  QObject::connect(other, &VadIdoeraListMgr::stopped, [&] { stopped = true; });
  other->start();
  other->stop();
  EXPECT_TRUE(stopped);
  sessiontest::holdWithDeletes(qivtest::quietFor(200));  // the room answer would lead on within this
  EXPECT_EQ(script.device_answers, answers) << "no device request after stop";
  EXPECT_TRUE(other->clients().isEmpty());
  delete other;
}

}  // namespace
