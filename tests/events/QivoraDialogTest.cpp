// The vendor-cloud event dialog against the stand-in vendor gateway: event
// types, calendar, expiry, the day's list with paging and thumbnails,
// failures, the keyboard and the cache and save failures.
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

#include <sys/wait.h>

#include <iostream>
#include <memory>

#include "GuiHeartbeat.h"
#include "LargestAllocation.h"
#include "ModalCloser.h"
#include "PeakMemory.h"
#include "PictureFiles.h"
#include "QIVWidgets/PaletteSharingStyle.h"
#include "QivoraTestUtil.h"
#include "SlowPictures.h"
#include "core/ProcessMemory.h"
#include "events/EventDialogBuilders.h"
#include "events/HouseKeepingTitleBar.h"
#include "events/QivoraEventMedia.h"
#include "tile/VadIdoeraWidgetUI.h"

namespace {

using namespace qivoratest;

class QivoraDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cloud().ok()) << cloud().error();
    cloud().use();
    cloud().calm();
    ASSERT_TRUE(english_.ok());
  }
  void TearDown() override { cloud().calm(); }
  static Cloud& cloud() { return Cloud::get(); }
  Language english_{false};
};

QJsonObject session(int segments, const QJsonObject& extra = {}) {
  QJsonObject s = extra;
  s["segments"] = segments;
  return s;
}

TEST_F(QivoraDialog, ProfileRowsReplaceTheBuiltInOnes) {
  auto buttons = [](Dialog& dlg) {
    QStringList names;
    for (QPushButton* b : dlg.p.popup()->findChildren<QPushButton*>()) names << b->objectName();
    return names;
  };
  Dialog builtIn(params("iot-types-a", "pk-types-none"));
  EXPECT_EQ(buttons(builtIn), QStringList({"All events", "PEOPLE detected"}));
  EXPECT_EQ(builtIn.p.typeButton()->text(), "All events");

  ClientContext::queryDevProfile("pk-types-bell")->eventList = {
      {"bell,,linger", "BELL detected", "BELL detected show"},
      {"linger", "PEOPLE lingerChange", "PEOPLE lingerChange show"}};
  cloud().today("iot-types-b", {session(1, {{"bell", true}}), session(1, {{"linger", true}})});
  Dialog profile(params("iot-types-b", "pk-types-bell"));
  EXPECT_EQ(buttons(profile), QStringList({"BELL detected", "PEOPLE lingerChange"}));
  EXPECT_EQ(profile.p.typeButton()->text(), "Doorbell event");
  ASSERT_TRUE(profile.listed(2));
  // The first matching row names each event, in the profile's words.
  EXPECT_TRUE(profile.p.list()->item(0)->text().endsWith("\r\nSomeone presses the doorbell"));
  EXPECT_EQ(cloud().bodies("qiv_storage/sessions").last().value("intelligentTypeList").toArray(),
            QJsonArray({"bell", "", "linger"}));

  // Choosing a type asks again with its kinds and closes the popup.
  profile.p.typeButton()->click();
  ASSERT_TRUE(profile.p.popup()->isVisible());
  const int before = cloud().hits("qiv_storage/sessions");
  profile.p.popup()->findChild<QPushButton*>("PEOPLE lingerChange")->click();
  ASSERT_TRUE(waitUntil([&] { return cloud().hits("qiv_storage/sessions") == before + 1; }, 10000));
  EXPECT_TRUE(profile.listed(1));
  EXPECT_FALSE(profile.p.popup()->isVisible());
  EXPECT_EQ(profile.p.typeButton()->text(), "Person Event");
  EXPECT_EQ(cloud().bodies("qiv_storage/sessions").last().value("intelligentTypeList").toArray(),
            QJsonArray({"linger"}));
}

TEST_F(QivoraDialog, CalendarToggledTwiceAsksTwice) {
  cloud().today("iot-cal", {session(1)});
  Dialog dlg(params("iot-cal"));
  ASSERT_TRUE(dlg.listed(1));
  const int before = cloud().hits("calendar/v2");
  dlg.p.dateButton()->click();
  EXPECT_TRUE(dlg.p.calendar()->isVisible());
  dlg.p.dateButton()->click();
  EXPECT_FALSE(dlg.p.calendar()->isVisible());
  ASSERT_TRUE(waitUntil([&] { return cloud().hits("calendar/v2") == before + 2; }, 10000));
  const QJsonObject body = cloud().bodies("calendar/v2").last();
  EXPECT_EQ(body.value("year").toString(), QDate::currentDate().toString("yyyy"));
  EXPECT_EQ(body.value("deviceId").toString(), "iot-cal");
}

TEST_F(QivoraDialog, ExpiryDecidesBetweenVideoAndPictures) {
  const QString saved = freshStorage("expiry");
  cloud().today("iot-exp", {session(1)});
  {
    // A failed expiry query keeps video: the selected event asks for its rows.
    cloud().behave("expire", R"({"status": 500})");
    Dialog dlg(params("iot-exp"));
    ASSERT_TRUE(dlg.listed(1));
    ASSERT_TRUE(waitUntil([&] { return dlg.p.list()->currentRow() == 0; }, 10000));
    EXPECT_EQ(dlg.p.expirationButShow(), 0);
    EXPECT_TRUE(waitUntil([&] { return cloud().exact("/api/app/qiv_storage/session") > 0; }, 10000));
  }
  cloud().calm();
  cloud().expiry("iot-exp", 1);
  const int rowsAsked = cloud().exact("/api/app/qiv_storage/session");
  Dialog dlg(params("iot-exp"));
  ASSERT_TRUE(dlg.listed(1));
  // A selection before the answer asks for the video; the one after it not.
  const int askedBeforeTheAnswer = firstEventSelectedAfterTheExpiryAnswer(dlg) ? 1 : 0;
  EXPECT_EQ(dlg.p.expirationButShow(), 1);
  ASSERT_EQ(dlg.p.list()->currentRow(), 0);
  // The pane's picture comes from a decoder thread.
  EXPECT_TRUE(waitUntil([&] { return !dlg.p.picture()->pixmap(Qt::ReturnByValue).isNull(); }, 10000));
  ASSERT_TRUE(dlg.p.download()->isVisible());
  dlg.p.download()->click();
  const QStringList jpgs = filesIn(saved, "Front door *.jpg");
  ASSERT_EQ(jpgs.size(), 1);
  EXPECT_FALSE(QImage(saved + "/" + jpgs[0], "JPG").isNull());
  EXPECT_EQ(cloud().exact("/api/app/qiv_storage/session"), rowsAsked + askedBeforeTheAnswer);  // pictures only
  cloud().expiry("iot-exp", 0);
}

TEST_F(QivoraDialog, FailedDayQueryShowsItsCodeForThreeSeconds) {
  cloud().behave("sessions", R"({"status": 500})");
  Dialog dlg(params("iot-fail"));
  // The message's time starts when it is shown: timed from its own show and
  // hide, not from when a wait below sees them.
  struct Watch : QObject {
    QElapsedTimer clock;
    qint64 shownAt = -1, hiddenAt = -1;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Show && shownAt < 0) shownAt = clock.elapsed();
      if (e->type() == QEvent::Hide && shownAt >= 0 && hiddenAt < 0) hiddenAt = clock.elapsed();
      return false;
    }
  } watch;
  watch.clock.start();
  dlg.p.message()->installEventFilter(&watch);
  ASSERT_TRUE(waitUntil([&] { return dlg.p.message()->isVisible(); }, 10000));
  EXPECT_EQ(dlg.p.message()->text(), "Loading failed,ErrorCode:1");
  EXPECT_EQ(dlg.p.list()->count(), 0);
  EXPECT_TRUE(waitUntil([&] { return !dlg.p.loadingVisible(); }, 1000));
  ASSERT_TRUE(waitUntil([&] { return !dlg.p.message()->isVisible(); }, 5000));
  dlg.p.message()->removeEventFilter(&watch);
  ASSERT_GE(watch.shownAt, 0);
  ASSERT_GE(watch.hiddenAt, 0);
  EXPECT_GT(watch.hiddenAt - watch.shownAt, 2000);
}

TEST_F(QivoraDialog, PagesFromTheDayStartUpToTheLastRow) {
  QJsonArray many;
  for (int i = 0; i < 25; ++i) many.append(session(1));
  const QJsonArray stored = cloud().today("iot-page", many);
  ASSERT_EQ(stored.size(), 25);
  Dialog dlg(params("iot-page"));
  ASSERT_TRUE(dlg.listed(20));
  // Newest first.
  EXPECT_EQ(dlg.p.events().first().sessionId, stored.last().toObject().value("sessionId").toString());
  const qint64 oldestListed = dlg.p.events().last().endTime;

  int asked = cloud().hits("qiv_storage/sessions");
  dlg.p.scrollTo(0);  // 20 - 0 <= 20
  ASSERT_TRUE(waitUntil([&] { return dlg.p.list()->count() == 25; }, 10000));
  ASSERT_EQ(cloud().hits("qiv_storage/sessions"), asked + 1);
  const QJsonObject page = cloud().bodies("qiv_storage/sessions").last();
  EXPECT_EQ(page.value("endTime").toVariant().toLongLong(), oldestListed);
  EXPECT_EQ(page.value("startTime").toVariant().toLongLong(),
            QDateTime(QDate::currentDate(), QTime(0, 0)).toMSecsSinceEpoch());
  // The boundary session came again and was not added twice.
  QSet<QString> ids;
  for (const auto& e : dlg.p.events()) ids << e.sessionId;
  EXPECT_EQ(ids.size(), 25);

  asked = cloud().hits("qiv_storage/sessions");
  dlg.p.scrollTo(4);  // 25 - 4 > 20: nothing
  dlg.p.scrollTo(5);  // 25 - 5 <= 20
  ASSERT_TRUE(waitUntil([&] { return cloud().hits("qiv_storage/sessions") == asked + 1; }, 10000));
  EXPECT_TRUE(dlg.listed(25));
}

TEST_F(QivoraDialog, FirstRowSelectedAfterItsThumbnailUnlessTheUserChose) {
  // Listed in either order, the middle three are a PNG, a JPEG cut short
  // and a PNG.
  cloud().today("iot-thumb", {session(1), session(1, {{"thumb", "png"}}), session(1, {{"thumb", "half"}}),
                              session(1, {{"thumb", "png"}}), session(1)});
  {
    qivtest::MessageCapture log;
    Dialog dlg(params("iot-thumb"));
    ASSERT_TRUE(dlg.listed(5));
    ASSERT_TRUE(waitUntil([&] { return dlg.p.list()->currentRow() == 0; }, 10000));
    ASSERT_TRUE(waitUntil([&] { return !dlg.p.events()[4].picture.isNull(); }, 10000));
    EXPECT_FALSE(dlg.p.events()[0].picture.isNull());
    // The PNG thumbnails and the one cut short are dropped.
    ASSERT_TRUE(waitUntil([&] { return log.joined().count("get img is null ret 0") == 3; }, 10000))
        << qPrintable(log.joined());
    for (int i : {1, 2, 3}) EXPECT_TRUE(dlg.p.events()[i].picture.isNull()) << i;
  }
  // Thumbnails come late; the user picks a row first.
  cloud().behave("media", R"({"delay": 1.5, "match": "/thumb", "times": 5})");
  Dialog dlg(params("iot-thumb"));
  ASSERT_TRUE(dlg.listed(5));
  dlg.p.list()->setCurrentRow(2);
  ASSERT_TRUE(waitUntil([&] { return !dlg.p.events()[0].picture.isNull(); }, 10000));
  QTest::qWait(100);
  EXPECT_EQ(dlg.p.list()->currentRow(), 2);
}

TEST_F(QivoraDialog, EscapeClosesNothing) {
  cloud().today("iot-esc", {});
  Dialog dlg(params("iot-esc"));
  ASSERT_TRUE(waitUntil([&] { return dlg.p.message()->isVisible(); }, 10000));  // an empty day: code 0
  EXPECT_EQ(dlg.p.message()->text(), "Loading failed,ErrorCode:0");
  QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(dlg.d, &esc);
  QTest::qWait(50);
  EXPECT_TRUE(dlg.d->isVisible());
  EXPECT_FALSE(dlg.p.isFullScreen());
}

TEST_F(QivoraDialog, HostileSessionIdIsCachedUnderItsHash) {
  freshStorage("hostile");
  cloud().today("iot-hostile", {session(2, {{"sessionId", "../x"}})});
  Dialog dlg(params("iot-hostile"));
  ASSERT_TRUE(dlg.listed(1));
  const QString video = ClientConfig::FileFullPath({"event", day(), "video"});
  const QString folder = video + "/" + QivoraEventMedia::folderName("../x");
  ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(folder + "/1.mp4"); }, 20000));
  EXPECT_TRUE(QFileInfo::exists(folder + "/0.mp4"));
  EXPECT_FALSE(QFileInfo::exists(ClientConfig::FileFullPath({"event", day()}) + "/x"));
  EXPECT_EQ(QDir(video).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
            QStringList({QivoraEventMedia::folderName("../x")}));
}

TEST_F(QivoraDialog, CacheThatCannotBeMadeStopsWithTheFailureCode) {
  freshStorage("nocache");
  cloud().today("iot-nocache", {session(1)});
  const QString cache = ClientConfig::FileFullPath({"event"});
  ASSERT_FALSE(cache.isEmpty());
  ASSERT_TRUE(QDir(cache).removeRecursively());
  QFile blocker(cache);  // a file where the "event" folder belongs
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  const int fetched = cloud().hits(".mp4");
  {
    Dialog dlg(params("iot-nocache"));
    ASSERT_TRUE(dlg.listed(1));
    ASSERT_TRUE(waitUntil([&] { return dlg.p.message()->isVisible(); }, 10000));
    EXPECT_EQ(dlg.p.message()->text(), "Loading failed,ErrorCode:-1");
  }
  EXPECT_EQ(cloud().hits(".mp4"), fetched);
  EXPECT_FALSE(QFileInfo::exists("/0.mp4"));
  EXPECT_FALSE(QFileInfo::exists(QDir::currentPath() + "/0.mp4"));
  QFile::remove(cache);
}

TEST_F(QivoraDialog, SegmentFailingDuringASaveLeavesDownloadMode) {
  const QString saved = freshStorage("segfail");
  cloud().today("iot-segfail", {session(3)});
  Dialog dlg(params("iot-segfail"));
  ASSERT_TRUE(dlg.listed(1));
  ASSERT_TRUE(waitUntil([&] { return dlg.p.rows().size() == 3 && !dlg.p.pauseButton()->isHidden(); }, 20000));
  const QString folder = QivoraEventMedia::eventFolder(QDate::currentDate(), dlg.p.currentVideoSession());
  ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(folder + "/2.mp4"); }, 20000));
  ASSERT_TRUE(QFile::remove(folder + "/2.mp4"));
  cloud().behave("media", R"({"status": 500, "match": "/2.mp4"})");
  dlg.p.download()->click();
  EXPECT_FALSE(dlg.p.downloading());
  EXPECT_TRUE(waitUntil([&] { return !dlg.p.loadingVisible(); }, 2000));
  EXPECT_TRUE(dlg.p.message()->text().startsWith("Loading failed,ErrorCode:"));
  EXPECT_TRUE(filesIn(saved, "*.mov").isEmpty());
}

TEST_F(QivoraDialog, SaveWithoutFfmpegSaysSoAndLeavesNoFile) {
  const QString saved = freshStorage("noffmpeg");
  cloud().today("iot-noff", {session(2)});
  Dialog dlg(params("iot-noff"));
  ASSERT_TRUE(dlg.listed(1));
  ASSERT_TRUE(waitUntil([&] { return dlg.p.rows().size() == 2 && !dlg.p.pauseButton()->isHidden(); }, 20000));
  const QByteArray path = qgetenv("PATH");
  qputenv("PATH", saved.toLocal8Bit());
  QString toast;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (toast.isEmpty()) toast = toastText(dlg.d);
  });
  poll.start(20);
  dlg.p.download()->click();
  qputenv("PATH", path);
  waitUntil([&] { return !toast.isEmpty(); }, 3000);
  EXPECT_EQ(toast, "Saved fail");
  EXPECT_FALSE(dlg.p.downloading());
  EXPECT_TRUE(filesIn(saved, "*.mov").isEmpty());
}

TEST_F(QivoraDialog, RowsOfAnEarlierSelectionArrivingLateAreIgnored) {
  freshStorage("overtake");
  const QJsonArray stored = cloud().today("iot-overtake", {session(3), session(1)});
  Dialog dlg(params("iot-overtake"));
  ASSERT_TRUE(dlg.listed(2));
  ASSERT_TRUE(waitUntil([&] { return dlg.p.rows().size() == 1; }, 10000));  // row 0, selected by itself
  const int asked = cloud().exact("/api/app/qiv_storage/session");
  cloud().behave("session", R"({"delay": 1.0, "times": 1})");
  dlg.p.list()->setCurrentRow(1);  // its rows come late...
  ASSERT_TRUE(waitUntil([&] { return cloud().exact("/api/app/qiv_storage/session") == asked + 1; }, 5000));
  dlg.p.list()->setCurrentRow(0);  // ...after those of the event chosen next
  ASSERT_TRUE(waitUntil([&] { return cloud().exact("/api/app/qiv_storage/session") == asked + 2; }, 5000));
  QTest::qWait(1500);
  EXPECT_EQ(dlg.p.currentVideoSession(), stored[1]["sessionId"].toString());
  EXPECT_EQ(dlg.p.rows().size(), 1);
  EXPECT_EQ(dlg.p.slider()->maximum(), 1000);
}

// The first event, selected by itself before the pictures-only answer, asked
// for its rows; another event chosen after the answer is pictures only, and
// the first one's rows, coming after that, start no video under its picture.
TEST_F(QivoraDialog, RowsAskedBeforeThePicturesOnlyAnswerStartNoVideo) {
  freshStorage("late-rows");
  cloud().today("iot-late", {session(1), session(1)});
  cloud().expiry("iot-late", 1);
  // The answer comes well after the first picture; the first selection's
  // rows well after the answer, and the dialog waits for them.
  const double answer = 2 * qivtest::timeScale(), rows = answer + 3 * qivtest::timeScale();
  struct Patience {
    explicit Patience(int ms) { CloudTunables::setRequestTimeoutMsForTest(ms); }
    ~Patience() { CloudTunables::setRequestTimeoutMsForTest(was); }
    const int was = CloudTunables::requestTimeoutMs();
  } patience(int(rows * 1000) + qivtest::giveUpMs(10000));
  cloud().behave("expire", QString(R"({"delay": %1})").arg(answer));
  cloud().behave("session", QString(R"({"delay": %1, "times": 1})").arg(rows));
  const int segments = cloud().hits(".mp4");
  Dialog dlg(params("iot-late"));
  // Listed, and the first event selected when its picture came in (its
  // loading shows until its rows come).
  ASSERT_TRUE(waitUntil([&] { return dlg.p.list()->count() == 2 && dlg.p.list()->currentRow() == 0; }, 20000));
  const QString first = dlg.p.currentVideoSession();
  ASSERT_FALSE(first.isEmpty()) << "the first event was selected after the expiry answer";
  ASSERT_TRUE(waitUntil([&] { return dlg.p.expirationButShow() == 1; }, 20000));
  dlg.p.list()->setCurrentRow(1);
  EXPECT_TRUE(dlg.p.currentVideoSession().isEmpty());
  EXPECT_FALSE(dlg.p.loadingVisible()) << "the first event's loading still shows";
  // The rows' request object goes once their answer has been handled.
  auto rowsOnTheWay = [&] {
    for (QObject* o : dlg.d->findChildren<QObject*>())
      if (o->property(kAskedSessionProperty).toString() == first) return true;
    return false;
  };
  ASSERT_TRUE(waitUntil([&] { return !rowsOnTheWay(); }, 30000));
  qivtest::holdFor(qivtest::quietFor(500));  // what that answer would start has begun by now
  EXPECT_TRUE(dlg.p.rows().isEmpty());
  EXPECT_FALSE(playing(dlg));
  EXPECT_EQ(cloud().hits(".mp4"), segments) << "a segment of the first event's video was fetched";
  EXPECT_EQ(dlg.p.list()->currentRow(), 1);
  EXPECT_FALSE(dlg.p.loadingVisible());
}

TEST_F(QivoraDialog, AnswersAfterTheDialogIsGoneReachNothing) {
  cloud().today("iot-gone", {session(1), session(1)});
  cloud().behave("calendar", R"({"delay": 1.0})");
  const int thumbs = cloud().hits("/thumb");
  const int months = cloud().hits("calendar/v2");
  cloud().behave("media", R"({"delay": 1.5, "match": "/thumb"})");
  {
    Dialog dlg(params("iot-gone"));
    ASSERT_TRUE(dlg.listed(2));
    dlg.p.dateButton()->click();  // a month query
    ASSERT_TRUE(waitUntil([&] { return cloud().hits("/thumb") >= thumbs + 2 && cloud().hits("calendar/v2") > months; },
                          5000));
    EXPECT_TRUE(dlg.p.events()[0].picture.isNull());
  }
  qivtest::MessageCapture log;
  QTest::qWait(2000);  // the slow answers come now
  EXPECT_FALSE(log.joined().contains("onGetEventImgData")) << qPrintable(log.joined());
  EXPECT_FALSE(log.joined().contains("onCalendarInfoV2"));
}

}  // namespace

namespace {

QJsonObject pictureSession(const QString& id, const QByteArray& bytes) {
  return session(1, {{"sessionId", id}, {"thumbBytes", QString::fromLatin1(bytes.toBase64())}});
}

}  // namespace

// Event pictures whose headers declare more than the bound, in a few bytes,
// are refused before they are decoded; a whole 4K picture is decoded once,
// when it comes, for its row (which keeps its bytes and a row-size copy),
// and once more for the pane when it is selected; saving writes its bytes.
// All of it on decoder threads: the GUI thread never holds a whole picture.
TEST_F(QivoraDialog, PicturesOverTheBoundRefusedAndAWholeOneDecodedOnce) {
  const QString saved = freshStorage("big-pictures");
  const QByteArray whole = qivtest::encodedPicture(3840, 2160, "JPG");
  const size_t wholeBytes = 3840u * 2160u * 4u;
  const struct {
    const char* id;
    QByteArray bytes;
  } hostile[] = {
      {"colour-65000", qivtest::blockJpeg(65000, 65000, true)},
      {"grey-65000", qivtest::blockJpeg(65000, 65000, false)},
      {"colour-8192", qivtest::blockJpeg(8192, 8192, true)},
      {"grey-8192", qivtest::blockJpeg(8192, 8192, false)},
      {"cut-short", qivtest::blockJpeg(128, 128, false)},
  };
  // The event listed first is refused, so nothing is selected until the
  // test selects the whole one.
  QJsonArray sessions;
  for (const auto& h : hostile) sessions.append(pictureSession(h.id, h.bytes));
  sessions.append(pictureSession("4k-whole", whole));
  cloud().expiry("iot-big", 1);
  cloud().today("iot-big", sessions);
  qivtest::MessageCapture log;
  Dialog* dlg = nullptr;
  {
    // Answers are decoded as they come, by the decoder threads: no thread
    // asks for anything near the smallest refused picture (8192 x 8192
    // grey, 64 MB); the 4K picture takes 33 MB.
    qivtest::LargestAllocation largest(qivtest::LargestAllocation::EveryThread);
    dlg = new Dialog(params("iot-big"));
    ASSERT_TRUE(dlg->listed(6));
    ASSERT_TRUE(waitUntil([&] { return log.joined().count("get img is null ret 0") == 5; }, 20000))
        << qPrintable(log.joined());
    ASSERT_TRUE(waitUntil(
        [&] {
          for (const auto& e : dlg->p.events())
            if (!e.picture.isNull()) return true;
          return false;
        },
        20000));
    ASSERT_TRUE(waitUntil([&] { return dlg->p.expirationButShow() != 0; }, 10000));
    EXPECT_LT(largest.bytes(), size_t(48) << 20);
  }
  std::unique_ptr<Dialog> owner(dlg);
  EXPECT_EQ(dlg->p.rowPictures().decoded(), 6) << "each picture is read once, for its row";
  int wholeRow = -1;
  for (int i = 0; i < dlg->p.events().size(); ++i) {
    const auto& e = dlg->p.events()[i];
    if (e.sessionId == "4k-whole") {
      wholeRow = i;
      EXPECT_TRUE(e.picture.startsWith(whole));  // maybe with the decryption's padding
      EXPECT_EQ(e.thumbnail.size(), QSize(128, 72));
    } else {
      EXPECT_TRUE(e.picture.isNull() && e.thumbnail.isNull()) << qPrintable(e.sessionId);
    }
  }
  ASSERT_GT(wholeRow, 0);
  EXPECT_EQ(dlg->p.list()->currentRow(), -1);
  EXPECT_EQ(dlg->p.panePicture().decoded(), 0);
  {
    // Selected, its picture is decoded for the pane on a decoder thread;
    // the save writes the bytes it came as. Neither asks the GUI thread
    // for the whole picture's 33 MB.
    qivtest::LargestAllocation largest;
    dlg->p.list()->setCurrentRow(wholeRow);
    ASSERT_TRUE(waitUntil([&] { return !dlg->p.picture()->pixmap(Qt::ReturnByValue).isNull(); }, 10000));
    EXPECT_EQ(dlg->p.paneImage().size(), dlg->p.picture()->size());
    ASSERT_TRUE(dlg->p.download()->isVisible());
    dlg->p.download()->click();
    EXPECT_LT(largest.bytes(), wholeBytes);
  }
  EXPECT_EQ(dlg->p.panePicture().decoded(), 1);
  EXPECT_EQ(dlg->p.rowPictures().decoded(), 6);
  const QStringList jpgs = filesIn(saved, "Front door *.jpg");
  ASSERT_EQ(jpgs.size(), 1);
  QFile file(saved + "/" + jpgs[0]);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), whole);
  cloud().expiry("iot-big", 0);
}

namespace {

using qivtest::heapInUse;

// Anonymous memory of this process resident now (its own pages, not those
// of files or shared memory), as the kernel counts it.
size_t residentAnon() {
  QFile status("/proc/self/status");
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith("RssAnon:")) return size_t(line.mid(8).trimmed().split(' ').value(0).toULongLong()) * 1024;
  return 0;
}

// A device name not used before in this run (the stand-in keeps every
// device's sessions, and a test may run again).
QString freshDevice(const char* name) {
  static int made = 0;
  return QString("%1-%2").arg(name).arg(++made);
}

// A day of `count` events of this picture, pictures only (no video plays).
void pictureDay(Cloud& cloud, const QString& device, int count, const QByteArray& picture) {
  QJsonArray sessions;
  for (int i = 0; i < count; ++i) sessions.append(pictureSession(QString("%1-%2").arg(device).arg(i), picture));
  cloud.expiry(device, 1);
  cloud.today(device, sessions);
}

// Every listed event's picture came, the first event is selected and the
// pane shows its picture; nothing is left to decode.
bool picturesIn(Dialog& dlg, int count) {
  return waitUntil(
      [&] {
        if (dlg.p.list()->count() != count || dlg.p.loadingVisible()) return false;
        for (const auto& e : dlg.p.events())
          if (e.picture.isNull()) return false;
        return dlg.p.list()->currentRow() == 0 && !dlg.p.picture()->pixmap(Qt::ReturnByValue).isNull() &&
               dlg.p.rowPictures().pending() == 0 && dlg.p.panePicture().pending() == 0;
      },
      60000);
}

// Scrolls down page by page until a page adds no row (that last query asks
// for the pictures once more too); false if a query is not answered.
bool pageToTheEnd(Cloud& cloud, Dialog& dlg) {
  for (int pages = 0; pages < 100; ++pages) {
    const int asked = cloud.hits("qiv_storage/sessions");
    const int rows = dlg.p.list()->count();
    dlg.p.scrollTo(rows - 1);
    if (!waitUntil([&] { return cloud.hits("qiv_storage/sessions") == asked + 1 && !dlg.p.loadingVisible(); }, 10000))
      return false;
    if (dlg.p.list()->count() == rows) return true;
  }
  return false;
}

// Picture requests of each event of a device so far (each fetch asks for a
// download address first), by the event's picture path.
QMap<QString, int> pictureFetches(Cloud& cloud, const QString& device) {
  QMap<QString, int> n;
  for (const QJsonObject& body : cloud.bodies("qiv_storage/download")) {
    const QString path = body.value("path").toString();
    if (path.startsWith(device + "/")) ++n[path];
  }
  return n;
}

}  // namespace

// A day of several pages whose first pictures are held back while the pages
// come: every page asks for the pictures of all its rows, and an event whose
// picture is still being fetched (or read) is not asked for again. Each
// event's picture is fetched once and read once; one whose fetch failed, and
// one the reader refused (a PNG), are fetched again by the next page. The
// gateway signs every download address afresh: the list knows an event by
// its session, whatever address each fetch is given.
TEST_F(QivoraDialog, EachPictureFetchedAndReadOnceOverAllPages) {
  const QString device = freshDevice("iot-once");
  ASSERT_TRUE(cloud().control("merge", R"({"downloadSignedAfresh": true})"));
  struct Unsigned {
    ~Unsigned() { EXPECT_TRUE(Cloud::get().control("merge", R"({"downloadSignedAfresh": false})")); }
  } unsign;
  const int count = 45;  // pages of 20, 19 and 6 new rows
  // Listed on the second page (the failed fetch is one of the first page).
  const int png = count - 25;
  const QByteArray jpeg = qivtest::encodedPicture(320, 180, "JPG");
  QJsonArray sessions;
  for (int i = 0; i < count; ++i) {
    const QString id = QString("%1-%2").arg(device).arg(i);
    sessions.append(i == png ? session(1, {{"sessionId", id}, {"thumb", "png"}}) : pictureSession(id, jpeg));
  }
  cloud().expiry(device, 1);
  const QJsonArray stored = cloud().today(device, sessions);
  ASSERT_EQ(stored.size(), count);
  const QString pngPath = stored[png].toObject().value("thumbPath").toString();
  // The newest event's first fetch fails (its download address).
  const QString failedId = stored[count - 1].toObject().value("sessionId").toString();
  const QString failedPath = stored[count - 1].toObject().value("thumbPath").toString();
  cloud().behave("download", QString(R"({"status": 500, "times": 1, "matchBody": "\"%1\""})").arg(failedPath));
  // The first pictures fetched are held while the pages come (as many as
  // the pool has threads, so none of the others starts meanwhile).
  const int held = QThreadPool::globalInstance()->maxThreadCount();
  const double hold = 2.0 * qivtest::timeScale();
  cloud().behave("media", QString(R"({"delay": %1, "match": "/%2/", "times": %3})").arg(hold).arg(device).arg(held));
  qivtest::MessageCapture log;
  Dialog dlg(params(device));
  ASSERT_TRUE(dlg.listed(20));
  ASSERT_TRUE(pageToTheEnd(cloud(), dlg));
  ASSERT_EQ(dlg.p.list()->count(), count);
  const bool pagesBeforePictures = dlg.p.events().first().picture.isNull();
  // The failed fetch is made again by the first page after its answer came
  // (one more page if none came after it).
  ASSERT_TRUE(
      waitUntil([&] { return log.messages().contains("onGetEventImgData sessionId " + failedId); }, 10000));
  if (pictureFetches(cloud(), device).value(failedPath) < 2) {
    ASSERT_TRUE(pageToTheEnd(cloud(), dlg));
  }
  // Every fetch made so far has answered and every answer taken has been
  // read: all pictures in but the refused one.
  auto fetchesMade = [&] {
    int n = 0;
    for (int k : pictureFetches(cloud(), device)) n += k;
    return n;
  };
  auto settled = [&] {
    return waitUntil(
        [&] {
          return log.joined().count("onGetEventImgData sessionId " + device) == fetchesMade() &&
                 dlg.p.rowPictures().pending() == 0 && QThreadPool::globalInstance()->activeThreadCount() == 0;
        },
        30000);
  };
  auto picturesIn = [&] {
    int in = 0;
    for (const auto& e : dlg.p.events()) in += e.picture.isNull() ? 0 : 1;
    return in;
  };
  ASSERT_TRUE(settled()) << dlg.p.rowPictures().pending() << " pictures being read, "
                         << QThreadPool::globalInstance()->activeThreadCount() << " fetches running";
  EXPECT_EQ(picturesIn(), count - 1);
  QMap<QString, int> fetched = pictureFetches(cloud(), device);
  const int pngFetches = fetched.value(pngPath);
  EXPECT_GE(pngFetches, 1);
  EXPECT_EQ(log.joined().count("get img is null ret 0"), pngFetches);
  QStringList notOnce;
  for (const QJsonValue& v : stored) {
    const QString path = v.toObject().value("thumbPath").toString();
    const int want = path == failedPath ? 2 : 1;
    if (path != pngPath && fetched.value(path) != want)
      notOnce << QString("%1 %2 times (not %3)").arg(path).arg(fetched.value(path)).arg(want);
  }
  EXPECT_EQ(notOnce.join(", ").toStdString(), "");
  EXPECT_EQ(dlg.p.rowPictures().decoded(), count - 1 + pngFetches) << "a picture read more than once";
  std::cout << "pages listed " << (pagesBeforePictures ? "before" : "after") << " the first picture came; "
            << fetched.size() << " events fetched, the PNG " << pngFetches << " times" << std::endl;

  // A further page asks again only for the refused picture.
  ASSERT_TRUE(pageToTheEnd(cloud(), dlg));
  ASSERT_TRUE(settled());
  fetched = pictureFetches(cloud(), device);
  EXPECT_EQ(fetched.value(pngPath), pngFetches + 1);
  EXPECT_EQ(fetchesMade(), count + 1 + pngFetches) << "only the refused picture is fetched again";
  EXPECT_EQ(dlg.p.rowPictures().decoded(), count - 1 + pngFetches + 1);
  EXPECT_EQ(picturesIn(), count - 1);
  // Each fetch but the one whose address failed fetched its picture at the
  // address it was given.
  int signedFetches = 0;
  for (const QJsonObject& r : cloud().requests()) {
    if (r.value("path").toString().startsWith("/media/ev-today/" + device + "/"))
      signedFetches += r.value("query").toObject().contains("signature") ? 1 : 0;
  }
  EXPECT_EQ(signedFetches, fetchesMade() - 1);
}

// The selected event's picture stays in the pane while scrolling adds a page
// of events below it.
TEST_F(QivoraDialog, ThePaneKeepsItsPictureWhileAPageIsAdded) {
  const QString device = freshDevice("iot-pane-page");
  pictureDay(cloud(), device, 25, qivtest::encodedPicture(640, 360, "JPG"));
  Dialog dlg(params(device));
  ASSERT_TRUE(dlg.listed(20));
  ASSERT_TRUE(waitUntil([&] { return dlg.p.expirationButShow() != 0; }, 10000));
  ASSERT_TRUE(picturesIn(dlg, 20));
  const int asked = cloud().hits("qiv_storage/sessions");
  dlg.p.scrollTo(0);
  ASSERT_TRUE(waitUntil([&] { return cloud().hits("qiv_storage/sessions") == asked + 1; }, 10000));
  ASSERT_TRUE(dlg.listed(25));
  EXPECT_EQ(dlg.p.list()->currentRow(), 0);
  EXPECT_FALSE(dlg.p.picture()->pixmap(Qt::ReturnByValue).isNull());
  EXPECT_TRUE(dlg.p.download()->isVisible());
}

// A page of pictures that are slow to decode (4096 x 4096 progressive
// JPEGs, within the bound, each a good fraction of a second of a decoder's
// CPU) comes in while the GUI thread keeps a heartbeat: its own work on
// any one event never comes near what reading one of the pictures costs
// that thread. The GUI thread's own CPU time on each event it takes up is
// measured, which a busy machine does not add up over the events that piled
// up meanwhile; and the bound is a part of one such read on the same thread
// in the same run, so that what a busy machine adds to a thread's CPU time
// for the same work (caches, shared cores) stretches both alike.
TEST_F(QivoraDialog, APageOfSlowPicturesNeverHoldsTheGuiThread) {
  const QByteArray slow = qivtest::slowJpeg(4096, 4096);
  const int count = 8;
  const QString device = freshDevice("iot-slow");
  pictureDay(cloud(), device, count, slow);
  // The pictures come once the list shows and the heartbeat beats.
  cloud().behave("media", R"({"delay": 2.0, "match": "/thumb"})");
  Dialog dlg(params(device));
  ASSERT_TRUE(dlg.listed(count));
  ASSERT_TRUE(waitUntil([&] { return dlg.p.expirationButShow() != 0; }, 10000));
  ASSERT_TRUE(dlg.p.events().first().picture.isNull()) << "the pictures came before the heartbeat started";
  qivtest::GuiHeartbeat heartbeat;
  ASSERT_TRUE(picturesIn(dlg, count)) << dlg.p.rowPictures().pending() << " row pictures and "
                                      << dlg.p.panePicture().pending() << " pane pictures still being decoded";
  EXPECT_EQ(dlg.p.events().first().thumbnail.size(), QSize(128, 72));
  const double readMs = qivtest::GuiHeartbeat::threadCpuMs([&] { (void)QivoraEventMedia::wholePicture(slow); });
  EXPECT_LT(heartbeat.longestBusyMs(), readMs / 3) << qPrintable(heartbeat.describe()) << "; reading one picture "
                                                   << readMs << " ms of the GUI thread's CPU";
  std::cout << qPrintable(heartbeat.describe()) << "; reading one picture " << readMs << " ms of the GUI thread's CPU"
            << std::endl;
}

// A listed event keeps what its row needs of its 4K picture (its bytes and a
// row-size copy), and only the selected one is held whole for the pane (at
// the pane's size): the list grows by a good deal less than a megabyte an
// event, where the whole picture is 33 MB. Closing the dialog gives it all
// back, to the allocator (heap in use) and to the system (resident memory:
// what the allocator keeps of freed memory counts there, such as the free
// top of a decoder thread's arena after a whole picture).
TEST_F(QivoraDialog, ADayOfLargePicturesKeepsLittleAnEvent) {
#ifdef QIV_SANITIZED_MEMORY
  GTEST_SKIP() << "a sanitizer's allocator does not tell the C library's counts";
#else
  const QByteArray large = qivtest::encodedPicture(3840, 2160, "JPG");
  const int few = 2, many = 12;
  const QString fewDevice = freshDevice("iot-mem-few"), manyDevice = freshDevice("iot-mem-many");
  const QString warmDevice = freshDevice("iot-mem-warm");
  pictureDay(cloud(), fewDevice, few, large);
  pictureDay(cloud(), manyDevice, many, large);
  pictureDay(cloud(), warmDevice, many, qivtest::encodedPicture(320, 180, "JPG"));
  // What any dialog sets up once in a program (styles, fonts, the player's
  // library, the threads that fetch and decode and what each keeps for its
  // next request) is set up before the count starts, with as many small
  // pictures.
  {
    Dialog warm(params(warmDevice));
    ASSERT_TRUE(picturesIn(warm, many));
  }
  QTest::qWait(100);
  const size_t before = heapInUse();
  const size_t residentBefore = residentAnon();
  size_t withFew = 0, withMany = 0;
  {
    Dialog dlg(params(fewDevice));
    ASSERT_TRUE(picturesIn(dlg, few));
    withFew = heapInUse();
  }
  {
    Dialog dlg(params(manyDevice));
    ASSERT_TRUE(picturesIn(dlg, many));
    withMany = heapInUse();
  }
  QTest::qWait(100);
  const size_t after = heapInUse();
  // Resident again within half a whole picture of where it was (the last
  // memory goes back on a decoder thread once the dialog is gone).
  const size_t residentLeft = size_t(16) << 20;
  size_t residentAfter = 0;
  const bool residentBack =
      waitUntil([&] { return (residentAfter = residentAnon()) < residentBefore + residentLeft; }, 10000);
  const double perEvent = (double(withMany) - double(withFew)) / (many - few);
  const double mb = 1024.0 * 1024.0;
  const QString figures = QString("in use before %1 MB, with %2 events %3 MB, with %4 events %5 MB, after %6 MB; "
                                  "%7 MB an event (its picture is %8 KB)")
                              .arg(before / mb, 0, 'f', 1)
                              .arg(few)
                              .arg(withFew / mb, 0, 'f', 1)
                              .arg(many)
                              .arg(withMany / mb, 0, 'f', 1)
                              .arg(after / mb, 0, 'f', 1)
                              .arg(perEvent / mb, 0, 'f', 2)
                              .arg(large.size() / 1024) +
                          QString("; resident before %1 MB, after %2 MB")
                              .arg(residentBefore / mb, 0, 'f', 1)
                              .arg(residentAfter / mb, 0, 'f', 1);
  std::cout << qPrintable(figures) << std::endl;
  EXPECT_LT(perEvent, 1.0 * mb) << qPrintable(figures);
  EXPECT_LT(double(after) - double(before), 4.0 * mb) << "the dialog kept memory after it closed; " << qPrintable(figures);
  EXPECT_TRUE(residentBack) << "memory stayed resident after the dialog closed; " << qPrintable(figures);
#endif
}

// The dialog as the program opens it, from a camera tile's event button
// (modal, deleted once it closes, the event cache emptied after it), in a
// program whose allocator is set as the program sets it at its start, on a
// display with a compositing manager (a desktop's). Each opening plays every
// event of the day in the pane (a new set of the player's threads for each
// file) and is closed with the title bar's button. Ten openings leave little
// more resident than the first did: what the player's threads freed went
// back to the system, whichever heap of the allocator they came upon, and
// each file's pictures are drawn by the pane, not by a video output of the
// player's own (its GL displays, one for each hardware decoder it tries,
// left memory of the graphics libraries behind with every file).
TEST_F(QivoraDialog, OpeningsFromTheTileKeepNoMoreThanTheFirst) {
#ifdef QIV_SANITIZED_MEMORY
  GTEST_SKIP() << "a sanitizer's allocator does not tell the C library's counts";
#else
  const pid_t compositor = qivtest::startQuietChild({"xcompmgr"});
  ASSERT_GT(compositor, 0) << "xcompmgr did not start";
  struct EndCompositor {
    pid_t pid;
    ~EndCompositor() { qivtest::endChild(pid); }
  } endCompositor{compositor};
  ProcessMemory::giveFreedMemoryBack();
  installPaletteSharingStyle();
  registerEventDialogBuilders();
  freshStorage("openings");
  const QString device = freshDevice("iot-mem-openings");
  // The day of the demo's vendor camera: events of 1, 2 and 3 segments.
  const int events = 3;
  cloud().today(device, {session(1), session(2), session(3)});

  QWidget root;
  root.resize(480, 300);
  VadIdoeraWidgetUI::Option o;
  o.profile.productKey = "pk-cam";
  o.profile.cloudStorage = 1;
  o.profile.videoSolutions = DeviceProfile::defaultVideoSolutions();
  o.did = device;
  auto* tile = new VadIdoeraWidgetUI(&root, o);
  tile->setName("Back yard");
  root.show();
  tile->setStatus(VadIdoeraWidgetUI::Playing);
  auto* button = root.findChild<QPushButton*>("house_keeping_btn_");
  ASSERT_NE(button, nullptr);

  const int openings = 10;
  const double mb = 1024.0 * 1024.0;
  QList<double> afterClose, inUseAfterClose;
  for (int opening = 0; opening < openings; ++opening) {
    QString failed;
    qivtest::ModalCloser closer([&](QDialog* shown) {
      auto* d = qobject_cast<HouseKeepingWidgetQivora*>(shown);
      if (!d) {
        failed = QString("the tile opened %1").arg(shown->metaObject()->className());
        return;
      }
      HouseKeepingWidgetQivoraProbe p(d);
      // The selected event's video, playing or played to its end.
      auto video = [&](int row, bool toTheEnd) {
        if (p.list()->currentRow() != row || p.currentVideoSession() != p.events().value(row).sessionId) return false;
        if (toTheEnd) return !p.playButton()->isHidden() && p.pauseButton()->isHidden();
        return !p.pauseButton()->isHidden() && p.player() && p.player()->isPlaying();
      };
      if (!waitUntil([&] { return p.list()->count() == events && !p.loadingVisible(); }, 20000)) {
        failed = QString("the day listed %1 events").arg(p.list()->count());
      } else {
        for (int row = 0; row < events && failed.isEmpty(); ++row) {
          if (p.list()->currentRow() != row) p.list()->setCurrentRow(row);
          // Every segment file of the event has its turn on the player.
          const bool played = waitUntil([&] { return video(row, false); }, 20000) &&
                              waitUntil([&] { return video(row, true); }, 60000);
          if (!played)
            failed = QString("event %1 did not play to its end (row %2 selected, %3 ms played, %4 files waiting)")
                         .arg(row)
                         .arg(p.list()->currentRow())
                         .arg(p.playedTime())
                         .arg(p.queued());
        }
        p.scrollTo(p.list()->count() - 1);
      }
      Q_EMIT d->findChild<HouseKeepingTitleBar*>()->closeButtonClicked();
    });
    button->click();  // returns once the dialog is closed and deleted
    ASSERT_EQ(closer.closed(), 1) << "opening " << opening << ": no dialog";
    ASSERT_TRUE(failed.isEmpty()) << "opening " << opening << ": " << qPrintable(failed);
    ASSERT_EQ(tile->houseKeepingDialog(), nullptr);
    QTest::qWait(200);
    afterClose << residentAnon() / mb;
    inUseAfterClose << heapInUse() / mb;
  }
  // What a first opening sets up for good (the player's library, the
  // threads that fetch, decode and play, what each keeps for its next
  // request) is in the first figure; once the last opening's work has ended
  // the process is back within 2 MB of it after nine more. Each opening kept
  // some 20 MB without the allocator's setting; ten kept 8-10 MB with the
  // player's own video output, and some 3 MB with a library instance for each
  // player (its plugins' libraries loaded and left again each time) or with
  // the style's pictures of each window's buttons and slider cached anew.
  const double left = 2.0;
  double last = 0;
  const bool back = waitUntil([&] { return (last = residentAnon() / mb) < afterClose.first() + left; }, 10000);
  auto listed = [](const QList<double>& values) {
    QStringList out;
    for (double v : values) out << QString::number(v, 'f', 1);
    return out.join(", ");
  };
  const QString said = QString("resident after each close %1 MB, at the end %2 MB; heap in use after each close %3 MB")
                           .arg(listed(afterClose))
                           .arg(last, 0, 'f', 1)
                           .arg(listed(inUseAfterClose));
  std::cout << qPrintable(said) << std::endl;
  EXPECT_TRUE(back) << "the openings kept memory resident; " << qPrintable(said);
  // What the allocator holds for the program after each close is steadier
  // than what is resident (pages of freed blocks come and go): the same
  // within 0.1 MB from the first close to the last, where either cause above
  // added 1.3-1.4 MB over the nine.
  EXPECT_LT(inUseAfterClose.last() - inUseAfterClose.first(), 0.5) << "the openings kept memory in use; " << qPrintable(said);
  EXPECT_EQ(waitpid(compositor, nullptr, WNOHANG), 0) << "xcompmgr ended: the display had no compositing manager";
#endif
}
