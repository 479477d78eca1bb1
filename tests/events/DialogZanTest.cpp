// The platform-family event dialog and its event list against the real SDK
// and the stand-in cloud (IoT gateway, object storage, vendor gateway).
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>
#include <QTranslator>

#include <iostream>

#include "GuiHeartbeat.h"
#include "PeakMemory.h"
#include "PictureFiles.h"
#include "QIVWidgets/Controls.h"
#include "QIVWidgets/LoadingDialog.h"
#include "QtTestEnv.h"
#include "SlowPictures.h"
#include "ZanTestEnv.h"
#include "core/ClientContext.h"
#include "core/PictureReader.h"
#include "events/HouseKeepingTitleBar.h"
#include "events/HouseKeepingWidgetZan.h"

// Reaches the dialog's list and pictures; a friend of the dialog.
class HouseKeepingWidgetZanProbe {
 public:
  explicit HouseKeepingWidgetZanProbe(HouseKeepingWidgetZan* d) : d(d) {}
  const QList<house_keeping_widget_zan_event>& shown() const { return *d->shownEvents; }
  const PictureJobs::Queue& rowPictures() const { return d->rowPictures; }
  const PictureJobs::Queue& panePicture() const { return d->panePicture; }
  const QImage& paneImage() const { return d->paneImage; }
  void scrollTo(int value) { d->slot_listWidgetAllScrollBar_valueChanged(value); }
  HouseKeepingWidgetZan* d;
};

namespace {

using zantest::Cloud;

QJsonObject plan(int state, int lifecycle) {
  return QJsonObject{{"iot-cam-1", QJsonObject{{"plan", QJsonObject{{"code", 0}, {"message", "ok"},
                                                                     {"state", state}, {"lifecycle", lifecycle},
                                                                     {"status", "active"}}}}}};
}

// An event `ago` seconds before now (server wall clock), its picture at `pic`.
QJsonObject event(qint64 secs, const QString& pic, int type = 1) {
  return QJsonObject{{"eventType", type}, {"eventTime", zantest::serverText(secs)}, {"pic", pic}};
}

class DialogZan : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    registerHouseKeepingZanTypes();
    static QTranslator english;
    if (english.load(":/res/lang/vadido_en_AM.qm")) QCoreApplication::installTranslator(&english);
  }
  void SetUp() override {
    cloud = &Cloud::get();
    ASSERT_TRUE(cloud->ok()) << cloud->error();
    ASSERT_TRUE(cloud->signIn());
    cloud->useVendorGateway("CN");
    ASSERT_TRUE(cloud->behave({}));
    // A token refresh of an earlier test swapped the account's tokens.
    ASSERT_TRUE(cloud->set({{"account", QJsonObject{{"uid", "u-1001"}, {"nickName", "Test User"},
                                                    {"identityId", "identity-0001"},
                                                    {"serviceToken", "svc-token-0001"},
                                                    {"refreshTokenQiv", "qiv-refresh-0001"}, {"avatarUrl", ""},
                                                    {"phone", "13800000000"}, {"email", "owner@example.test"},
                                                    {"password", "correct horse"}}}}));
    ASSERT_TRUE(cloud->set({{"cloudStorage", plan(0, 7)}}));
    red = zantest::jpeg(128, 72, QColor(180, 40, 40), "red");
    blue = zantest::jpeg(128, 72, QColor(40, 40, 180), "blue");
    ASSERT_TRUE(cloud->set({{"object_storage", QJsonObject{{"ev/red.jpg", zantest::hexFile(red)},
                                                           {"ev/blue.jpg", zantest::hexFile(blue)},
                                                           {"ev/slow.jpg", zantest::hexFile(blue)}}}}));
    // The newest event of a day a few hours back: today's list is never empty.
    now = QDateTime::currentSecsSinceEpoch();
    dayStart = QDateTime(QDate::currentDate(), QTime(0, 0)).toSecsSinceEpoch();
    ASSERT_TRUE(cloud->setIot({{"eventList", QJsonArray()}, {"cloudRecordList", QJsonArray()}}));
    cloud->mark();
  }
  void TearDown() override { dlg.reset(); }

  void open(int owned = 1, const QString& productKey = "pk-cam") {
    optParams o;
    o.name = "Porch";
    o.productKey = productKey;
    o.iotId = "iot-cam-1";
    o.owned = owned;
    dlg.reset(new HouseKeepingWidgetZan(nullptr, o));
    dlg->show();
    list = dlg->findChild<QListWidget*>("m_lwEvent_");
    ASSERT_NE(list, nullptr);
  }
  // Waits until the day's first event query was answered and its page listed.
  bool settled(int rows, int timeoutMs = 10000) {
    return qivtest::waitUntil(
        [&] {
          auto* loading = dlg ? findLoading() : nullptr;
          return list->count() == rows && !(loading && loading->isVisible()) && eventQueries().size() >= 1;
        },
        timeoutMs);
  }
  LoadingDialog* findLoading() {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* l = qobject_cast<LoadingDialog*>(w)) return l;
    return nullptr;
  }
  QList<QJsonObject> eventQueries() { return byPath("iot_gateway", "/vision/customer/event/query"); }
  QList<QJsonObject> byPath(const char* service, const QString& path) {
    QList<QJsonObject> out;
    for (const QJsonObject& r : cloud->requests(service))
      if (r["path"].toString() == path) out << r;
    return out;
  }
  static QJsonObject params(const QJsonObject& r) { return r["envelope"].toObject()["params"].toObject(); }
  QStringList rowTimes() {
    QStringList t;
    for (int i = 0; i < list->count(); ++i) t << list->item(i)->text().section("\r\n", 0, 0);
    return t;
  }
  void clickDay(const QDate& d) {
    auto* cal = dlg->findChild<QIVCalendarWidget*>();
    ASSERT_TRUE(QMetaObject::invokeMethod(cal, "clicked", Q_ARG(QDate, d)));
  }

  Cloud* cloud = nullptr;
  std::unique_ptr<HouseKeepingWidgetZan> dlg;
  QListWidget* list = nullptr;
  QByteArray red, blue;
  qint64 now = 0, dayStart = 0;
};

TEST(DialogZanRules, RegionOffsets) {
  const struct {
    const char* abbreviation;
    int offset;
  } table[] = {{"CN", -28800}, {"US", 18000}, {"us", -28800}, {"DE", -3600},
               {"SG", -28800}, {"", -28800},  {"XX", -28800}};
  for (const auto& t : table)
    EXPECT_EQ(HouseKeepingWidgetZan::regionOffsetFor(t.abbreviation), t.offset) << t.abbreviation;
}

TEST_F(DialogZan, EventTypeRowsFromTheProfileOrBuiltIn) {
  open(0, "pk-builtin");
  QStringList names;
  for (auto* b : dlg->findChildren<QPushButton*>())
    if (b->height() == 40 && b->parentWidget() && b->parentWidget()->findChild<QWidget*>("hk_type_filler_"))
      names << b->objectName();
  EXPECT_EQ(names, (QStringList{"All events", "MOVE detected", "PEOPLE detected", "ABNORMAL_SOUND detected"}));
  // The fourth row has no translation: its key shows as written.
  auto* abnormal = dlg->findChild<QPushButton*>("ABNORMAL_SOUND detected");
  ASSERT_NE(abnormal, nullptr);
  EXPECT_EQ(abnormal->text(), "ABNORMAL_SOUND detected");
  EXPECT_NE(dlg->findChild<QWidget*>("hk_type_filler_"), nullptr);

  for (int rows : {5, 6}) {
    const QString key = QString("pk-rows-%1").arg(rows);
    DeviceProfile* p = ClientContext::queryDevProfile(key);
    p->eventList.clear();
    for (int i = 0; i < rows; ++i)
      p->eventList << DeviceEventType{QString::number(i), QString("type %1").arg(i), QString("type %1 show").arg(i)};
    open(0, key);
    EXPECT_NE(dlg->findChild<QPushButton*>("type 0"), nullptr);
    EXPECT_EQ(dlg->findChild<QPushButton*>("MOVE detected"), nullptr) << "profile rows replace the built-in ones";
    EXPECT_EQ(dlg->findChild<QWidget*>("hk_type_filler_") != nullptr, rows == 5) << rows << " rows";
  }
}

TEST_F(DialogZan, PlanQuery) {
  // Not owned: no plan request.
  open(0);
  ASSERT_TRUE(settled(0));
  EXPECT_TRUE(byPath("vendor_gateway", "/api/app/storage/state").isEmpty());

  // state 1 with lifecycle 7: video, but the calendar's range stays open.
  ASSERT_TRUE(cloud->set({{"cloudStorage", plan(1, 7)}}));
  open(1);
  auto* cal = dlg->findChild<QIVCalendarWidget*>();
  EXPECT_EQ(byPath("vendor_gateway", "/api/app/storage/state").size(), 1);
  EXPECT_LT(cal->minimumDate(), QDate::currentDate().addYears(-10));
  // lifecycle 30: the last 30 days.
  ASSERT_TRUE(cloud->set({{"cloudStorage", plan(1, 30)}}));
  open(1);
  cal = dlg->findChild<QIVCalendarWidget*>();
  EXPECT_EQ(cal->minimumDate(), QDate::currentDate().addDays(-30));
  EXPECT_EQ(cal->maximumDate(), QDate::currentDate());

  // Two 401 answers: one token refresh, two plan requests.
  cloud->mark();
  ASSERT_TRUE(cloud->behave({{"vendor_gateway", QJsonObject{{"state", QJsonObject{{"status", 401}, {"times", 2}}}}}}));
  open(1);
  EXPECT_EQ(byPath("vendor_gateway", "/api/app/storage/state").size(), 2);
  EXPECT_EQ(byPath("vendor_gateway", "/oauth/qiv/jwt/refresh/token").size(), 1);
}

TEST_F(DialogZan, MonthQueriesEscapeAndTitleBar) {
  open(0);
  ASSERT_TRUE(settled(0));
  cloud->mark();
  dlg->findChild<QPushButton*>("pBtn_event_Date_")->click();
  auto* cal = dlg->findChild<QIVCalendarWidget*>();
  EXPECT_TRUE(cal->isVisible());
  ASSERT_TRUE(qivtest::waitUntil(
      [&] { return byPath("iot_gateway", "/vision/customer/monthrecord/query").size() == 2; }, 10000));
  const QList<QJsonObject> months = byPath("iot_gateway", "/vision/customer/monthrecord/query");
  EXPECT_EQ(params(months[0])["month"].toString(), QDate::currentDate().toString("yyyyMM"));
  EXPECT_EQ(params(months[1])["month"].toString(), QDate::currentDate().addMonths(-1).toString("yyyyMM"));
  cloud->mark();
  cal->showPreviousMonth();
  ASSERT_TRUE(qivtest::waitUntil(
      [&] { return byPath("iot_gateway", "/vision/customer/monthrecord/query").size() == 1; }, 10000));
  QTest::qWait(300);
  EXPECT_EQ(byPath("iot_gateway", "/vision/customer/monthrecord/query").size(), 1);

  // Esc never closes the dialog; when enlarged it restores the normal size.
  QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(dlg.get(), &esc);
  EXPECT_TRUE(dlg->isVisible());
  EXPECT_EQ(dlg->result(), 0);
  dlg->findChild<QPushButton*>("hk_playing_full_screen_btn_")->click();
  EXPECT_GT(dlg->width(), 1177);
  QApplication::sendEvent(dlg.get(), &esc);
  EXPECT_EQ(dlg->size(), QSize(1177, 632));
  EXPECT_TRUE(dlg->isVisible());

  // The title bar drags the dialog with a held button; a double click does nothing.
  auto* bar = dlg->findChild<HouseKeepingTitleBar*>();
  const QPoint start = dlg->pos();
  const QPoint at = bar->mapToGlobal(QPoint(300, 20));
  auto mouse = [&](QEvent::Type type, QPoint global, Qt::MouseButton b, Qt::MouseButtons held) {
    QMouseEvent e(type, QPointF(bar->mapFromGlobal(global)), QPointF(global), b, held, Qt::NoModifier);
    QApplication::sendEvent(bar, &e);
  };
  mouse(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
  mouse(QEvent::MouseMove, at + QPoint(30, 20), Qt::NoButton, Qt::LeftButton);
  mouse(QEvent::MouseButtonRelease, at + QPoint(30, 20), Qt::LeftButton, Qt::NoButton);
  EXPECT_EQ(dlg->pos(), start + QPoint(30, 20));
  const QRect before = dlg->geometry();
  mouse(QEvent::MouseButtonDblClick, at, Qt::LeftButton, Qt::LeftButton);
  mouse(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
  EXPECT_EQ(dlg->geometry(), before);
}

TEST_F(DialogZan, ListDropsMissingPicturesAndRepeatedTimesAndPagesOnce) {
  const qint64 t = std::max(dayStart + 4000, now - 7200);  // events between t - 14*100 and t
  QJsonArray events;
  for (int i = 0; i < 12; ++i) events.append(event(t - i * 100, i % 2 ? "ev/red.jpg" : "ev/blue.jpg"));
  events.append(event(t - 50, "ev/missing.jpg"));                // its picture answers 404
  events.append(QJsonObject{{"eventType", 3}, {"eventTime", zantest::serverText(t)}, {"pic", "ev/red.jpg"}});
  ASSERT_TRUE(cloud->setIot({{"eventList", events}}));
  open(0);
  ASSERT_TRUE(settled(12));
  EXPECT_TRUE(rowTimes().first() == QDateTime::fromSecsSinceEpoch(t).toString("hh:mm:ss"));
  EXPECT_EQ(rowTimes().removeDuplicates(), 0);
  EXPECT_FALSE(rowTimes().contains(QDateTime::fromSecsSinceEpoch(t - 50).toString("hh:mm:ss")));
  EXPECT_TRUE(list->item(0)->text().endsWith("\r\nMotion detection")) << list->item(0)->text().toStdString();

  // Older events appear on the cloud; scrolling near the end asks from the
  // day's start up to the oldest row, which comes back and is listed once.
  events.append(event(t - 1500, "ev/red.jpg"));
  events.append(event(t - 1600, "ev/blue.jpg"));
  ASSERT_TRUE(cloud->setIot({{"eventList", events}}));
  cloud->mark();
  list->verticalScrollBar()->setValue(3);
  ASSERT_TRUE(settled(14));
  const QList<QJsonObject> q = eventQueries();
  ASSERT_GE(q.size(), 1);
  EXPECT_EQ(qint64(params(q[0])["beginTime"].toDouble()), dayStart * 1000);
  EXPECT_EQ(qint64(params(q[0])["endTime"].toDouble()), (t - 1100) * 1000);
  EXPECT_EQ(rowTimes().removeDuplicates(), 0);
  EXPECT_EQ(rowTimes().last(), QDateTime::fromSecsSinceEpoch(t - 1600).toString("hh:mm:ss"));
  EXPECT_EQ(list->currentRow(), 0) << "paging keeps the selection";
}

// Every scroll step inside the last ten rows asks for the day up to the
// oldest row again, and each answer lists that row again: its picture is not
// fetched again. Two answers that come while the pictures of new events are
// on their way ask for none of them again (one not found included). The
// cloud signs each answer's picture addresses afresh: an address's query
// differs from one answer to the next.
TEST_F(DialogZan, EachPictureAskedForOnceWhateverThePages) {
  const qint64 t = std::max(dayStart + 4000, now - 7200);
  QJsonObject files;
  QJsonArray events;
  auto add = [&](int i, const QByteArray& picture) {
    const QString name = QString("ev/once-%1.jpg").arg(i);
    if (!picture.isNull()) files[name] = zantest::hexFile(picture);
    events.append(event(t - i * 100, name));
  };
  for (int i = 0; i < 12; ++i) add(i, i % 2 ? red : blue);
  ASSERT_TRUE(cloud->set({{"object_storage", files}}));
  ASSERT_TRUE(cloud->setIot({{"eventList", events}, {"eventPicSignedAfresh", true}}));
  // The pictures asked for more than once since the last mark, and those
  // of `want` not asked for.
  auto notOnce = [&](const QList<int>& want) {
    QMap<QString, int> n;
    for (const QJsonObject& r : cloud->requests("object_storage")) ++n[r["path"].toString()];
    QStringList out;
    for (int i : want)
      if (!n.contains(QString("/ev/once-%1.jpg").arg(i))) out << QString("/ev/once-%1.jpg never").arg(i);
    for (auto it = n.begin(); it != n.end(); ++it)
      if (it.value() != 1) out << QString("%1 %2 times").arg(it.key()).arg(it.value());
    return out.join(", ").toStdString();
  };
  qivtest::MessageCapture log;
  HouseKeepingWidgetZanProbe p(nullptr);
  // This many event-list answers taken, their pages listed, no picture on
  // its way.
  auto answered = [&](int answers) {
    return qivtest::waitUntil(
        [&] {
          auto* loading = findLoading();
          return log.joined().count(" event list rtn ") == answers && !(loading && loading->isVisible()) &&
                 QThreadPool::globalInstance()->activeThreadCount() == 0 && p.rowPictures().pending() == 0;
        },
        20000);
  };
  open(0);
  p = HouseKeepingWidgetZanProbe(dlg.get());
  ASSERT_TRUE(settled(12));
  ASSERT_TRUE(answered(1));
  for (int value : {3, 4, 5}) p.scrollTo(value);
  ASSERT_TRUE(answered(4)) << log.joined().count(" event list rtn ") << " answers";
  EXPECT_EQ(list->count(), 12);
  EXPECT_EQ(notOnce({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}), "");

  // Three older events, their pictures slow (one not found); two scroll
  // steps ask twice while they are on their way.
  const double slow = 1.5 * qivtest::timeScale();
  QJsonObject slowly;
  for (int i : {15, 16, 17}) {
    add(i, i == 16 ? QByteArray() : red);
    slowly[QString("ev/once-%1.jpg").arg(i)] = QJsonObject{{"delay", slow}};
  }
  ASSERT_TRUE(cloud->set({{"object_storage", files}}));
  ASSERT_TRUE(cloud->behave({{"object_storage", slowly}}));
  ASSERT_TRUE(cloud->setIot({{"eventList", events}, {"eventPicSignedAfresh", true}}));
  cloud->mark();
  p.scrollTo(6);
  p.scrollTo(7);
  ASSERT_TRUE(answered(6)) << log.joined().count(" event list rtn ") << " answers";
  EXPECT_EQ(list->count(), 14);
  EXPECT_EQ(notOnce({15, 16, 17}), "");
  EXPECT_EQ(rowTimes().removeDuplicates(), 0);
  EXPECT_EQ(p.rowPictures().decoded(), 14) << "a row's picture read more than once";
  for (const QJsonObject& r : cloud->requests("object_storage"))
    EXPECT_TRUE(r["query"].toObject().contains("signature")) << "asked without its signed query";
}

TEST_F(DialogZan, SelectingARowAsksForItsVideoUpToTheNewerRow) {
  const qint64 t = std::max(dayStart + 4000, now - 7200);
  QJsonArray events;
  for (int i = 0; i < 7; ++i) events.append(event(t - i * 100, "ev/red.jpg"));
  ASSERT_TRUE(cloud->setIot({{"eventList", events}}));
  ASSERT_TRUE(cloud->set({{"cloudStorage", plan(1, 7)}}));
  open(1);
  ASSERT_TRUE(settled(7));
  ASSERT_TRUE(qivtest::waitUntil(
      [&] { return byPath("iot_gateway", "/vision/customer/record/query").size() == 1; }, 10000));
  auto first = params(byPath("iot_gateway", "/vision/customer/record/query")[0]);
  EXPECT_EQ(first["beginTime"].toInt(), dayStart);
  EXPECT_EQ(first["endTime"].toInt(), dayStart + 86399);
  EXPECT_EQ(first["recordType"].toInt(), 99);
  cloud->mark();
  list->setCurrentRow(5);
  ASSERT_TRUE(qivtest::waitUntil(
      [&] { return byPath("iot_gateway", "/vision/customer/record/query").size() == 1; }, 10000));
  auto fifth = params(byPath("iot_gateway", "/vision/customer/record/query")[0]);
  EXPECT_EQ(fifth["beginTime"].toInt(), dayStart);
  EXPECT_EQ(fifth["endTime"].toInt(), t - 400);
}

TEST_F(DialogZan, WithoutPlanAPictureShowsAndDownloads) {
  const qint64 t = std::max(dayStart + 4000, now - 7200);
  ASSERT_TRUE(cloud->setIot({{"eventList", QJsonArray{event(t, "ev/red.jpg")}}}));
  open(1);  // owned, plan state 0
  ASSERT_TRUE(settled(1));
  auto* download = dlg->findChild<QPushButton*>("hk_playing_download_btn_");
  ASSERT_TRUE(qivtest::waitUntil([&] { return download->isVisible(); }, 5000));
  EXPECT_TRUE(byPath("iot_gateway", "/vision/customer/record/query").isEmpty());
  QDir().mkpath(ClientContext::getFileStorage());
  const QDir folder(ClientContext::getFileStorage());
  const int before = folder.entryList({"*.jpeg"}, QDir::Files).size();
  download->click();
  auto* loading = findLoading();
  ASSERT_NE(loading, nullptr);
  ASSERT_TRUE(qivtest::waitUntil(
      [&] { return QDir(ClientContext::getFileStorage()).entryList({"*.jpeg"}, QDir::Files).size() == before + 1; },
      10000));
  ASSERT_TRUE(qivtest::waitUntil(
      [&] {
        for (QLabel* l : loading->findChildren<QLabel*>())
          if (l->text() == "Saved") return true;
        return false;
      },
      5000));
  const QStringList files = QDir(ClientContext::getFileStorage()).entryList({"Porch *.jpeg"}, QDir::Files);
  ASSERT_FALSE(files.isEmpty());
}

TEST_F(DialogZan, LatePicturesOfAnEarlierDayNeverShowAndCloseReturnsAtOnce) {
  const qint64 t = std::max(dayStart + 4000, now - 7200);
  const qint64 y = t - 86400;  // the same hour yesterday
  ASSERT_TRUE(cloud->setIot({{"eventList", QJsonArray{event(t, "ev/red.jpg"), event(y, "ev/slow.jpg")}}}));
  ASSERT_TRUE(cloud->behave({{"object_storage", QJsonObject{{"ev/slow.jpg", QJsonObject{{"delay", 2.5}}}}}}));
  open(0);
  ASSERT_TRUE(settled(1));
  clickDay(QDate::currentDate().addDays(-1));  // its picture takes 2.5 s
  ASSERT_TRUE(qivtest::waitUntil([&] { return !byPath("object_storage", "/ev/slow.jpg").isEmpty(); }, 10000));
  clickDay(QDate::currentDate());  // back to today before it arrives
  ASSERT_TRUE(settled(1));
  QTest::qWait(2800);  // the slow picture has arrived meanwhile
  EXPECT_EQ(list->count(), 1);
  EXPECT_EQ(rowTimes(), QStringList{QDateTime::fromSecsSinceEpoch(t).toString("hh:mm:ss")});
  // Today's row keeps its own (red) thumbnail.
  const QColor c(list->item(0)->icon().pixmap(128, 72).toImage().pixel(10, 10));
  EXPECT_GT(c.red(), 120);
  EXPECT_LT(c.blue(), 100);

  // Closing while a picture request waits returns without waiting for it
  // (here 6 s: a close that waited would take most of them).
  ASSERT_TRUE(cloud->behave({{"object_storage", QJsonObject{{"ev/slow.jpg", QJsonObject{{"delay", 6.0}}}}}}));
  clickDay(QDate::currentDate().addDays(-1));
  cloud->mark();
  ASSERT_TRUE(qivtest::waitUntil([&] { return !byPath("object_storage", "/ev/slow.jpg").isEmpty(); }, 10000));
  QElapsedTimer timer;
  timer.start();
  QMetaObject::invokeMethod(dlg.get(), "onWidgetClose");
  dlg.reset();
  EXPECT_LT(timer.elapsed(), 4000);
  QTest::qWait(6300);  // its late end reaches nothing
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
TEST_F(DialogZan, APageOfSlowPicturesNeverHoldsTheGuiThread) {
  const int count = 6;
  const qint64 t = std::max(dayStart + 4000, now - 7200);
  QJsonObject files, slowly;
  QJsonArray events;
  for (int i = 0; i < count; ++i) {
    const QString name = QString("ev/slow-%1.jpg").arg(i);
    files[name] = zantest::hexFile(qivtest::slowJpeg(4096, 4096, quint32(i + 1)));
    // They come once the dialog shows and the heartbeat beats.
    slowly[name] = QJsonObject{{"delay", 2.0}};
    events.append(event(t - i * 100, name));
  }
  ASSERT_TRUE(cloud->set({{"object_storage", files}}));
  ASSERT_TRUE(cloud->behave({{"object_storage", slowly}}));
  ASSERT_TRUE(cloud->setIot({{"eventList", events}}));
  open(0);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get(), qivtest::giveUpMs()));
  ASSERT_EQ(list->count(), 0) << "the pictures came before the heartbeat started";
  qivtest::GuiHeartbeat heartbeat;
  HouseKeepingWidgetZanProbe p(dlg.get());
  // Listed, every row with its picture and the first one's in the pane.
  ASSERT_TRUE(qivtest::waitUntil(
      [&] {
        if (list->count() != count || p.rowPictures().pending() != 0 || p.panePicture().pending() != 0) return false;
        for (const auto& e : p.shown())
          if (e.thumbnail.isNull()) return false;
        return list->currentRow() == 0 && !p.paneImage().isNull();
      },
      60000))
      << list->count() << " rows; " << p.rowPictures().pending() << " row pictures and "
      << p.panePicture().pending() << " pane pictures still being decoded";
  EXPECT_EQ(p.shown().first().thumbnail.size(), QSize(128, 72));
  const QByteArray slow = qivtest::slowJpeg(4096, 4096, 1);
  const double readMs = qivtest::GuiHeartbeat::threadCpuMs([&] { (void)PictureReader::decode(slow); });
  EXPECT_LT(heartbeat.longestBusyMs(), readMs / 3) << qPrintable(heartbeat.describe()) << "; reading one picture "
                                                   << readMs << " ms of the GUI thread's CPU";
  std::cout << qPrintable(heartbeat.describe()) << "; reading one picture " << readMs << " ms of the GUI thread's CPU"
            << std::endl;
}

// A listed event keeps what its row needs of its 4K picture (its bytes and a
// row-size copy), and only the selected one is held for the pane (at the
// pane's size): the list grows by a good deal less than a megabyte an event,
// where the whole picture is 33 MB. Memory is counted as the C library's
// allocator has it handed out (every thread's), which resident memory is not.
TEST_F(DialogZan, ADayOfLargePicturesKeepsLittleAnEvent) {
#ifdef QIV_SANITIZED_MEMORY
  GTEST_SKIP() << "a sanitizer's allocator does not tell the C library's counts";
#else
  auto heapInUse = [] { return double(qivtest::heapInUse()); };
  const QByteArray large = qivtest::encodedPicture(3840, 2160, "JPG");
  ASSERT_TRUE(cloud->set({{"object_storage", QJsonObject{{"ev/4k.jpg", zantest::hexFile(large)}}}}));
  const qint64 t = std::max(dayStart + 4000, now - 7200);
  HouseKeepingWidgetZanProbe p(nullptr);
  // A day of `count` events, each listed with its picture, the first one's
  // in the pane: what the dialog holds then.
  auto day = [&](int count) {
    QJsonArray events;
    for (int i = 0; i < count; ++i) events.append(event(t - i * 100, "ev/4k.jpg"));
    EXPECT_TRUE(cloud->setIot({{"eventList", events}}));
    open(0);
    p = HouseKeepingWidgetZanProbe(dlg.get());
    const bool in = qivtest::waitUntil(
        [&] {
          if (list->count() != count || p.rowPictures().pending() != 0 || p.panePicture().pending() != 0) return false;
          for (const auto& e : p.shown())
            if (e.thumbnail.isNull()) return false;
          return list->currentRow() == 0 && !p.paneImage().isNull();
        },
        60000);
    EXPECT_TRUE(in) << list->count() << " rows; " << p.rowPictures().pending() << " row pictures and "
                    << p.panePicture().pending() << " pane pictures still being decoded";
    QTest::qWait(100);
    const double held = heapInUse();
    dlg.reset();
    return held;
  };
  const int few = 2, many = 12;
  day(few);  // what the first dialog of a program sets up for good
  const double withFew = day(few), withMany = day(many);
  const double perEvent = (withMany - withFew) / (many - few), mb = 1024.0 * 1024.0;
  const QString figures = QString("in use with %1 events %2 MB, with %3 events %4 MB; %5 MB an event (its picture is %6 KB)")
                              .arg(few)
                              .arg(withFew / mb, 0, 'f', 1)
                              .arg(many)
                              .arg(withMany / mb, 0, 'f', 1)
                              .arg(perEvent / mb, 0, 'f', 2)
                              .arg(large.size() / 1024);
  std::cout << qPrintable(figures) << std::endl;
  EXPECT_LT(perEvent, 1.0 * mb) << qPrintable(figures);
#endif
}

// Run twice by ctest: with TZ=Asia/Shanghai and with TZ=UTC.
TEST_F(DialogZan, ServerTimeToLocalTime) {
  ASSERT_TRUE(cloud->setIot({{"eventList", QJsonArray{QJsonObject{
                                  {"eventType", 1}, {"eventTime", "2021-06-01 12:00:00"}, {"pic", "ev/red.jpg"}}}}}));
  open(0);
  ASSERT_TRUE(settled(0));
  cloud->mark();
  clickDay(QDate(2021, 6, 1));
  ASSERT_TRUE(settled(1));
  const QByteArray tz = qgetenv("TZ");
  const QString want = tz == "UTC" ? "04:00:00" : tz == "Asia/Shanghai" ? "12:00:00" : "";
  ASSERT_FALSE(want.isEmpty()) << "run with TZ set";
  EXPECT_EQ(rowTimes(), QStringList{want});
}

}  // namespace
