// The platform-family event worker in its own thread, against the real SDK
// and the stand-in IoT gateway and object storage.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include "QtTestEnv.h"
#include "ZanTestEnv.h"
#include "camera/QivoraClientDriver.h"
#include "events/HouseKeepingWorkerZan.h"

namespace {

// Runs the event worker's slots in a thread of their own while the cloud's answers are set by the
// test, and checks the signals that come back. SetUp signs in and clears any special cloud
// behaviour before the thread starts, so one test's refusals do not reach the next. A test sets
// the cloud's data, invokes a slot by name through call, which blocks until the slot has returned,
// and then reads its signal spy without waiting. The cloud object is shared by the tests, while
// the thread and the worker are new for each.
class WorkerZan : public ::testing::Test {
 protected:
  // The tests pass structs and lists through invokeMethod and signal spies, which need these types
  // known to Qt's meta-object system.
  static void SetUpTestSuite() { registerHouseKeepingZanTypes(); }
  void SetUp() override {
    cloud = &zantest::Cloud::get();
    ASSERT_TRUE(cloud->ok()) << cloud->error();
    ASSERT_TRUE(cloud->signIn());
    ASSERT_TRUE(cloud->behave({}));
    thread.setObjectName("worker-under-test");
    // Made without a parent, because Qt does not move an object that has one to another thread;
    // TearDown therefore deletes it.
    worker = new HouseKeepingWorkerZan;
    worker->moveToThread(&thread);
    thread.start();
  }
  void TearDown() override {
    // The thread must have ended before the worker is deleted, or a slot could still be running on
    // it.
    thread.quit();
    thread.wait();
    delete worker;
  }
  // Runs the slot in the worker's thread and returns when it has finished
  // (its signals have been recorded by then).
  template <typename... A>
  void call(const char* slot, A... args) {
    // The slot name and the argument types are matched at run time, so a misspelt one fails here
    // and not at compile time. A failed assertion leaves only this helper; the test itself goes
    // on. Calling this from the worker's own thread would deadlock.
    ASSERT_TRUE(QMetaObject::invokeMethod(worker, slot, Qt::BlockingQueuedConnection, args...));
  }
  zantest::Cloud* cloud = nullptr;
  QThread thread;
  HouseKeepingWorkerZan* worker = nullptr;
};

TEST_F(WorkerZan, MonthFlags) {
  // A spy records directly in the emitting thread. The test thread is blocked in call meanwhile,
  // so reading the spy afterwards needs no lock.
  QSignalSpy spy(worker, &HouseKeepingWorkerZan::sig_QueryMonthRecordFinish);
  ASSERT_TRUE(cloud->setIot({{"monthFlags", QString(31, '0')}}));
  call("QueryMonthRecord", Q_ARG(QString, "iot-cam-1"), Q_ARG(QString, "202611"));
  ASSERT_EQ(spy.count(), 1);
  EXPECT_EQ(spy[0][0].toInt(), 200);
  EXPECT_EQ(spy[0][1].toString(), "202611");
  EXPECT_TRUE(spy[0][2].value<QList<QDate>>().isEmpty());

  // November has 30 days: the flag of a 31st names no day and is skipped.
  ASSERT_TRUE(cloud->setIot({{"monthFlags", "1000000000000000000000000000011"}}));
  call("QueryMonthRecord", Q_ARG(QString, "iot-cam-1"), Q_ARG(QString, "202611"));
  ASSERT_EQ(spy.count(), 2);
  EXPECT_EQ(spy[1][2].value<QList<QDate>>(), (QList<QDate>{QDate(2026, 11, 1), QDate(2026, 11, 30)}));
  for (const QDate& d : spy[1][2].value<QList<QDate>>()) EXPECT_TRUE(d.isValid());

  // Refused by the cloud: its code, no days.
  ASSERT_TRUE(cloud->behave({{"iot_gateway", QJsonObject{{"/vision/customer/monthrecord/query",
                                                          QJsonObject{{"code", 460}, {"message", "no"}}}}}}));
  call("QueryMonthRecord", Q_ARG(QString, "iot-cam-1"), Q_ARG(QString, "202611"));
  ASSERT_EQ(spy.count(), 3);
  EXPECT_EQ(spy[2][0].toInt(), 460);
  // The flags last set named two days, so the empty list comes from the refusal and not from an
  // empty month.
  EXPECT_TRUE(spy[2][2].value<QList<QDate>>().isEmpty());
}

TEST_F(WorkerZan, RecordPickForTheEventTime) {
  const qint64 t0 = QDateTime(QDate::currentDate(), QTime(10, 0)).toSecsSinceEpoch();
  // Two records: A [t0+1000, t0+1100], B [t0+1300, t0+1400].
  QJsonArray records;
  records.append(QJsonObject{{"fileName", "rec-a"}, {"beginTime", zantest::localText(t0 + 1000)},
                             {"endTime", zantest::localText(t0 + 1100)}});
  records.append(QJsonObject{{"fileName", "rec-b"}, {"beginTime", zantest::localText(t0 + 1300)},
                             {"endTime", zantest::localText(t0 + 1400)}});
  ASSERT_TRUE(cloud->setIot({{"cloudRecordList", records}}));
  // Offsets are seconds after t0. At 1250 the event is 150 s past the end of A but 50 s before the
  // start of B, so B is picked; at 1120 it is 20 s against 180 s, so A is. At 1200 both are 100 s
  // away and the earlier record wins. 1300 is the very first second of B and counts as inside.
  struct Case {
    const char* what;
    int at;
    const char* want;
  } cases[] = {
      {"inside the first", 1050, "rec-a"},       {"inside the second", 1300, "rec-b"},
      {"between, nearer the second", 1250, "rec-b"}, {"between, nearer the first", 1120, "rec-a"},
      {"between, a tie", 1200, "rec-a"},         {"before the first", 900, "rec-a"},
      {"after the last", 1500, "rec-b"},
  };
  QSignalSpy spy(worker, &HouseKeepingWorkerZan::sig_GetEventVideoFinish);
  for (const Case& c : cases) {
    spy.clear();
    call("GetEventVideo", Q_ARG(QString, "iot-cam-1"), Q_ARG(int, int(t0)), Q_ARG(int, int(t0 + 86399)),
         Q_ARG(int, int(t0 + c.at)), Q_ARG(int, 99));
    ASSERT_EQ(spy.count(), 1) << c.what;
    const auto list = spy[0][1].value<Video_RecordList>();
    EXPECT_EQ(spy[0][0].toInt(), 200) << c.what;
    // The total counts both records of the period, although only the picked one is in the list.
    EXPECT_EQ(list.total, 2) << c.what;
    ASSERT_EQ(list.files.size(), 1) << c.what;
    EXPECT_EQ(list.files[0].file_name, c.want) << c.what;
    EXPECT_EQ(list.files[0].duration, 100) << c.what;
    // The length of the picked record alone (1100 - 1000 or 1400 - 1300), not the 200 s of both.
    EXPECT_EQ(list.totalDuration, 100) << c.what;
    EXPECT_FALSE(list.files[0].url.isEmpty()) << c.what;
  }

  // The address lookup refused: still 200 with the record, its address empty.
  ASSERT_TRUE(cloud->behave({{"iot_gateway", QJsonObject{{"/vision/customer/vod/getbyfilename",
                                                          QJsonObject{{"code", 403}, {"message", "no"}}}}}}));
  spy.clear();
  // The same two records are still set, so 1050 picks the first one again and only its address
  // differs.
  call("GetEventVideo", Q_ARG(QString, "iot-cam-1"), Q_ARG(int, int(t0)), Q_ARG(int, int(t0 + 86399)),
       Q_ARG(int, int(t0 + 1050)), Q_ARG(int, 99));
  ASSERT_EQ(spy.count(), 1);
  auto list = spy[0][1].value<Video_RecordList>();
  EXPECT_EQ(spy[0][0].toInt(), 200);
  ASSERT_EQ(list.files.size(), 1);
  EXPECT_TRUE(list.files[0].url.isEmpty());
  EXPECT_EQ(list.files[0].duration, 100);

  // No record at all: 200, nothing picked.
  ASSERT_TRUE(cloud->behave({}));
  ASSERT_TRUE(cloud->setIot({{"cloudRecordList", QJsonArray()}}));
  spy.clear();
  call("GetEventVideo", Q_ARG(QString, "iot-cam-1"), Q_ARG(int, int(t0)), Q_ARG(int, int(t0 + 86399)),
       Q_ARG(int, int(t0 + 1050)), Q_ARG(int, 99));
  ASSERT_EQ(spy.count(), 1);
  list = spy[0][1].value<Video_RecordList>();
  EXPECT_EQ(spy[0][0].toInt(), 200);
  EXPECT_TRUE(list.files.isEmpty());
  EXPECT_EQ(list.totalDuration, 0);
}

TEST_F(WorkerZan, PictureDownloadsSkipWhatDoesNotFitAndSplitLongLists) {
  const QByteArray pic = zantest::jpeg(64, 36, Qt::darkGreen);
  ASSERT_TRUE(cloud->set({{"object_storage", QJsonObject{{"ev/p.jpg", zantest::hexFile(pic)},
                                                         {"ev/text.jpg", zantest::hexFile("302: Found")}}}}));
  const QString url = cloud->base("object_storage") + "ev/p.jpg";
  QTemporaryDir dir;
  QSignalSpy spy(worker, &HouseKeepingWorkerZan::sig_DownLoadPicByUrlFinish);

  QList<PicByUrlInfo> four;
  four << PicByUrlInfo{url, dir.filePath("a.jpeg")};
  four << PicByUrlInfo{url, dir.filePath(QString(300, 'n') + ".jpeg")};  // name too long
  four << PicByUrlInfo{url + "?" + QString(300, 'q'), dir.filePath("c.jpeg")};  // address too long
  four << PicByUrlInfo{url, dir.filePath("d.jpeg")};
  call("DownLoadPicByUrl", Q_ARG(QString, "iot-cam-1"), Q_ARG(QList<PicByUrlInfo>, four));
  ASSERT_EQ(spy.count(), 1);
  // The two entries that do not fit are passed over without turning the result to false.
  EXPECT_TRUE(spy[0][1].toBool());
  // entryList sorts by name, so the comparison does not depend on the order of the downloads.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), (QStringList{"a.jpeg", "d.jpeg"}));
  QFile a(dir.filePath("a.jpeg"));
  ASSERT_TRUE(a.open(QIODevice::ReadOnly));
  EXPECT_EQ(a.readAll(), pic);

  // Only entries that do not fit: false, nothing written.
  spy.clear();
  call("DownLoadPicByUrl", Q_ARG(QString, "iot-cam-1"),
       Q_ARG(QList<PicByUrlInfo>, (QList<PicByUrlInfo>{{url, dir.filePath(QString(300, 'x'))}})));
  ASSERT_EQ(spy.count(), 1);
  EXPECT_FALSE(spy[0][1].toBool());
  // A file that cannot be written, a picture that cannot be fetched, or an
  // answer that is not a picture, is no success and leaves no file.
  for (const PicByUrlInfo& bad : {PicByUrlInfo{url, dir.filePath("no/such/folder/x.jpeg")},
                                  PicByUrlInfo{url + ".missing", dir.filePath("y.jpeg")},
                                  PicByUrlInfo{cloud->base("object_storage") + "ev/text.jpg", dir.filePath("z.jpeg")}}) {
    spy.clear();
    // Each bad entry goes alone, because in a longer list a good one could hide its failure.
    call("DownLoadPicByUrl", Q_ARG(QString, "iot-cam-1"), Q_ARG(QList<PicByUrlInfo>, QList<PicByUrlInfo>{bad}));
    ASSERT_EQ(spy.count(), 1);
    EXPECT_FALSE(spy[0][1].toBool()) << bad.pic_name.toStdString();
    EXPECT_FALSE(QFileInfo::exists(bad.pic_name)) << bad.pic_name.toStdString();
  }
  spy.clear();
  // An empty list is still answered with one signal, so a caller waiting for it is not left
  // hanging.
  call("DownLoadPicByUrl", Q_ARG(QString, "iot-cam-1"), Q_ARG(QList<PicByUrlInfo>, QList<PicByUrlInfo>()));
  ASSERT_EQ(spy.count(), 1);
  EXPECT_FALSE(spy[0][1].toBool());

  // More entries than one SDK record holds: every one is downloaded.
  QTemporaryDir many;
  QList<PicByUrlInfo> list;
  // One picture under 150 different names: an entry lost where the list is split shows as a
  // missing file.
  for (int i = 0; i < 150; ++i) list << PicByUrlInfo{url, many.filePath(QString("p%1.jpeg").arg(i))};
  spy.clear();
  call("DownLoadPicByUrl", Q_ARG(QString, "iot-cam-1"), Q_ARG(QList<PicByUrlInfo>, list));
  // However the list is split, the caller gets a single answer for the whole of it.
  ASSERT_EQ(spy.count(), 1);
  EXPECT_TRUE(spy[0][1].toBool());
  EXPECT_EQ(QDir(many.path()).entryList(QDir::Files).size(), 150);
}

TEST_F(WorkerZan, SoundChoosesTheHeardStreamWithoutSignals) {
  QSignalSpy play(worker, &HouseKeepingWorkerZan::sig_HlsPlaySoundFinish);
  QSignalSpy stop(worker, &HouseKeepingWorkerZan::sig_HlsStopSoundFinish);
  QSignalSpy length(worker, &HouseKeepingWorkerZan::sig_HlsGetDurationFinish);
  // Shared by the whole program. It starts at 0, which is neither of the values expected below, so
  // a handle left by an earlier test cannot pass for the result.
  cur_sound_handle_ = 0;
  call("HlsPlaySound", Q_ARG(long, 77L));
  EXPECT_EQ(cur_sound_handle_.load(), 77);
  call("HlsStopSound", Q_ARG(long, 77L));
  EXPECT_EQ(cur_sound_handle_.load(), -1);
  QTest::qWait(50);  // nothing queued either
  EXPECT_EQ(play.count(), 0);
  EXPECT_EQ(stop.count(), 0);
  // Unlike the two sound calls, this one does answer with a signal, even for a handle that names
  // no stream.
  call("HlsGetDuration", Q_ARG(long, 77L));
  ASSERT_EQ(length.count(), 1);
  EXPECT_EQ(length[0][1].toDouble(), 0.0);  // an unknown handle has no length
}

TEST_F(WorkerZan, EventListOfAPeriodAndItsFailure) {
  const qint64 t = QDateTime::currentSecsSinceEpoch() - 3600;
  QJsonArray events;
  events.append(QJsonObject{{"eventType", 1}, {"eventTime", zantest::serverText(t)}, {"pic", "ev/p.jpg"}});
  events.append(QJsonObject{{"eventType", 3}, {"eventTime", zantest::serverText(t - 60)}, {"pic", "ev/p.jpg"}});
  ASSERT_TRUE(cloud->setIot({{"eventList", events}}));
  QSignalSpy spy(worker, &HouseKeepingWorkerZan::sig_GetEventListFinish);
  // The period is given in milliseconds, while the event times are built from seconds. It reaches
  // 600 s to either side of t, so the events at t and t - 60 both lie inside.
  call("GetEventList", Q_ARG(QString, "iot-cam-1"), Q_ARG(qlonglong, (t - 600) * 1000),
       Q_ARG(qlonglong, (t + 600) * 1000), Q_ARG(int, 0));
  ASSERT_EQ(spy.count(), 1);
  EXPECT_EQ(spy[0][0].toInt(), 200);
  auto list = spy[0][1].value<Stream_EventList>();
  ASSERT_EQ(list.total, 2);
  EXPECT_STREQ(list.events[0].event_time, zantest::serverText(t).toLatin1().constData());
  EXPECT_EQ(list.events[1].event_type, 3);
  // The cloud was given only the relative name; the list carries the full address in the object
  // storage, ready for a download.
  EXPECT_EQ(QString(list.events[0].event_ipc_url), cloud->base("object_storage") + "ev/p.jpg");

  ASSERT_TRUE(cloud->behave({{"iot_gateway", QJsonObject{{"/vision/customer/event/query",
                                                          QJsonObject{{"code", 429}, {"message", "slow down"}}}}}}));
  spy.clear();
  call("GetEventList", Q_ARG(QString, "iot-cam-1"), Q_ARG(qlonglong, (t - 600) * 1000),
       Q_ARG(qlonglong, (t + 600) * 1000), Q_ARG(int, 0));
  ASSERT_EQ(spy.count(), 1);
  // The refusal's code takes the place of the 200, and its text travels inside the list, so a
  // receiver must check the code before using the events.
  EXPECT_EQ(spy[0][0].toInt(), 429);
  EXPECT_STREQ(spy[0][1].value<Stream_EventList>().error_message, "slow down");
}

}  // namespace
