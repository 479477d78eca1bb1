// The video pane of the platform-family event dialog shows the selected
// event only: answers and streams asked for an earlier selection or an
// earlier day never reach it, and every stream opened for one is closed.
// Real SDK, the stand-in's HLS store, stream events from a camera session as
// the tile hands them on.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <vector>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include "QIVWidgets/Controls.h"
#include "QIVWidgets/LoadingDialog.h"
#include "QIVWidgets/StatusInfoFrame.h"
#include "QtTestEnv.h"
#include "Screenshot.h"
#include "TestEnv.h"
#include "TestTime.h"
#include "ZanTestEnv.h"
#include "camera/CMyViewerGl.h"
#include "camera/QivoraClientDriver.h"
#include "camera/VadIdoeraClient.h"
#include "common/ZanLog.h"
#include "events/HouseKeepingWidgetZan.h"

// Reaches the pane's stream and the player worker; a friend of the dialog.
class HouseKeepingWidgetZanProbe {
 public:
  explicit HouseKeepingWidgetZanProbe(HouseKeepingWidgetZan* d) : d(d) {}
  long paneHandle() const { return d->hlsHandle; }
  HouseKeepingWorkerZan* player() const { return d->workerB; }
  QLabel* message() const { return d->msgLabel; }
  HouseKeepingWidgetZan* d;
};

namespace {

using zantest::Cloud;

const int kRows = 5;

// The rows' pictures: one colour each.
QColor rowColour(int row) { return QColor::fromHsv(row * 70, 220, 200); }

// Streams as the player worker answers: opened (in order) and closed. Its
// answers are taken on its own thread, the moment it gives them.
struct Streams {
  mutable std::mutex m;
  std::vector<long> opened;
  std::set<long> closed;
  void clear() {
    std::lock_guard<std::mutex> l(m);
    opened.clear();
    closed.clear();
  }
  std::vector<long> openedNow() const {
    std::lock_guard<std::mutex> l(m);
    return opened;
  }
  bool wasClosed(long h) const {
    std::lock_guard<std::mutex> l(m);
    return closed.count(h) > 0;
  }
  std::string describe() const {
    std::lock_guard<std::mutex> l(m);
    std::ostringstream o;
    o << "opened";
    for (long h : opened) o << " " << h;
    o << "; closed";
    for (long h : closed) o << " " << h;
    return o.str();
  }
};

// Holds the next HLS open at its end on the player worker's thread (the SDK
// logs "OpenHLS end" there just before the open returns) until released: a
// stream whose open has not answered yet when the selection moves on.
struct OpenHold {
  std::mutex m;
  std::condition_variable cv;
  bool armed = false;
  bool holding = false;
  bool released = false;
} g_hold;

// Installed as the SDK's log sink for the rest of the program (the driver's
// file sink cannot be put back): it drops every line.
bool holdTheOpen(char* line, int, long long) {
  if (!strstr(line, "OpenHLS end")) return true;
  std::unique_lock<std::mutex> l(g_hold.m);
  if (!g_hold.armed) return true;
  g_hold.armed = false;
  g_hold.holding = true;
  g_hold.cv.notify_all();
  g_hold.cv.wait_for(l, qivtest::giveUp(), [] { return g_hold.released; });
  g_hold.holding = false;
  return true;
}

struct ShowWatch : QObject {
  explicit ShowWatch(std::function<void()> f) : onShow(std::move(f)) {}
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Show) onShow();
    return false;
  }
  std::function<void()> onShow;
};

class PaneZan : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { zantest::prepareEventDialogs(); }
  void SetUp() override {
    cloud = &Cloud::get(true);
    const std::string failed = cloud->readyForEventVideo();
    ASSERT_TRUE(failed.empty()) << failed;
    QJsonObject pictures;
    for (int r = 0; r < kRows; ++r)
      pictures.insert(QString("ev/row%1.jpg").arg(r),
                      zantest::hexFile(zantest::jpeg(320, 180, rowColour(r), QString("row %1").arg(r))));
    ASSERT_TRUE(cloud->set({{"object_storage", pictures}}));
    session = new VadIdoeraClient(zantest::eventCamera("Front door"));
  }
  void TearDown() override {
    dlg.reset();
    viewShows.reset();
    zantest::endSession(session);  // none when the set-up failed before making it
  }
  // `rows` events today, 100 s apart (row 0 the newest), each inside a
  // recording of its own: row `fmp4Row`'s of the fMP4 case, the others of
  // `otherCase` (h264_ts); so the address opened tells the row it was asked
  // for.
  void model(int rows, int fmp4Row = -1, const char* otherCase = "h264_ts") {
    const qint64 dayStart = QDateTime(QDate::currentDate(), QTime(0, 0)).toSecsSinceEpoch();
    const qint64 t = std::max(dayStart + 4000, QDateTime::currentSecsSinceEpoch() - 7200);
    QJsonArray events, records;
    for (int r = 0; r < rows; ++r) {
      const qint64 at = t - r * 100;
      events.append(QJsonObject{{"eventType", 1},
                                {"eventTime", zantest::serverText(at)},
                                {"pic", QString("ev/row%1.jpg").arg(r)}});
      records.append(QJsonObject{{"fileName", QString("rec-%1.ts").arg(r)},
                                 {"beginTime", zantest::localText(at - 10)},
                                 {"endTime", zantest::localText(at + 20)},
                                 {"case", r == fmp4Row ? "h264_fmp4" : otherCase}});
    }
    ASSERT_TRUE(cloud->setIot({{"eventList", events}, {"cloudRecordList", records}}));
  }
  void open() {
    optParams o;
    o.name = "Front door";
    o.productKey = "pk-cam";
    o.iotId = "iot-cam-1";
    o.owned = 1;
    dlg.reset(new HouseKeepingWidgetZan(nullptr, o));
    probe.reset(new HouseKeepingWidgetZanProbe(dlg.get()));
    list = dlg->findChild<QListWidget*>("m_lwEvent_");
    view = dlg->findChild<CMyViewerGl*>();
    picture = nullptr;
    for (QLabel* l : dlg->findChildren<QLabel*>())
      if (l->parentWidget() == view->parentWidget() && l->hasScaledContents()) picture = l;
    // The player worker's answers, on its thread.
    HouseKeepingWorkerZan* player = probe->player();
    QObject::connect(
        player, &HouseKeepingWorkerZan::sig_HlsOpenFinish, player,
        [this](long h) {
          std::lock_guard<std::mutex> l(streams.m);
          streams.opened.push_back(h);
        },
        Qt::DirectConnection);
    QObject::connect(
        player, &HouseKeepingWorkerZan::sig_HlsCloseFinish, player,
        [this](long h, bool) {
          std::lock_guard<std::mutex> l(streams.m);
          streams.closed.insert(h);
        },
        Qt::DirectConnection);
    // The addresses the pane asks to open, in order (the worker opens them in that order).
    QObject::connect(dlg.get(), &HouseKeepingWidgetZan::sig_HlsOpen, dlg.get(),
                     [this](QString url, int) { urls << url; }, Qt::DirectConnection);
    // As the tile does: stream events of handles no live view owns.
    QObject::connect(session, &VadIdoeraClient::eventHlsCallBack, dlg.get(),
                     &HouseKeepingWidgetZan::onEventHlsCallBack);
    // Whose picture the pane shows: its stream's, each time the view appears.
    viewShows.reset(new ShowWatch([this] { shown << probe->paneHandle(); }));
    view->installEventFilter(viewShows.get());
    dlg->show();
  }
  QPushButton* button(const char* name) { return dlg->findChild<QPushButton*>(name); }
  LoadingDialog* loading() {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* l = qobject_cast<LoadingDialog*>(w)) return l;
    return nullptr;
  }
  // The handle opened for each address asked, in order; empty until the
  // worker answered every open asked so far.
  std::vector<std::pair<QString, long>> opens() {
    const std::vector<long> h = streams.openedNow();
    std::vector<std::pair<QString, long>> out;
    if (h.size() != size_t(urls.size())) return out;
    for (size_t i = 0; i < h.size(); ++i) out.emplace_back(urls[int(i)], h[i]);
    return out;
  }
  // A stream is closed when the worker closed it and the SDK no longer knows it.
  bool closed(long h) { return streams.wasClosed(h) && Quex_Stream_GetDuration(h) == 0.0; }
  std::string state() {
    std::ostringstream o;
    o << streams.describe() << "; addresses asked:";
    for (const QString& u : urls) o << " " << u.section('/', -2, -2).toStdString();
    o << "; shown in the pane:";
    for (long h : shown) o << " " << h;
    o << "; the pane's stream " << probe->paneHandle() << ", selected row " << list->currentRow()
      << ", video view " << (view->isVisible() ? "shown" : "hidden");
    return o.str();
  }
  // The test pattern's colour bars in a region of a picture: the pane, its
  // bars and the event picture of this test are not striped in colours.
  static bool colourBars(const QImage& img, const QRect& area) {
    int coloured = 0, samples = 0;
    std::set<int> seen;
    for (int y = area.top(); y <= area.bottom(); y += 4)
      for (int x = area.left(); x <= area.right(); x += 4, ++samples) {
        const QColor c(img.pixel(x, y));
        if (std::max({c.red(), c.green(), c.blue()}) - std::min({c.red(), c.green(), c.blue()}) <= 80) continue;
        ++coloured;
        seen.insert(c.hue() / 40);
      }
    return samples > 0 && coloured * 4 > samples && seen.size() >= 3;
  }

  Cloud* cloud = nullptr;
  VadIdoeraClient* session = nullptr;
  std::unique_ptr<HouseKeepingWidgetZan> dlg;
  std::unique_ptr<HouseKeepingWidgetZanProbe> probe;
  std::unique_ptr<ShowWatch> viewShows;
  QListWidget* list = nullptr;
  CMyViewerGl* view = nullptr;
  QLabel* picture = nullptr;
  Streams streams;
  QStringList urls;
  QList<long> shown;
};

// Quick selections while each video answer is slow: the answers of the
// earlier selections come after the last one was made. Only the last row's
// video opens and shows; any stream opened for an earlier row is closed.
TEST_F(PaneZan, QuickSelectionsWithSlowVideoAnswersPlayTheLastRowOnly) {
  const int last = 2;
  model(kRows, last);
  ASSERT_TRUE(cloud->behave(
      {{"iot_gateway", QJsonObject{{"/vision/customer/record/query", QJsonObject{{"delay", 0.4}}}}}}));
  open();
  ASSERT_NE(picture, nullptr);
  // The day lists, its newest row selected and its video showing.
  ASSERT_TRUE(qivtest::waitUntil([&] { return list->count() == kRows && !shown.isEmpty(); }, 15000)) << state();
  streams.clear();
  urls.clear();
  shown.clear();

  for (int row : {1, 3, 4, 0, last}) list->setCurrentRow(row);

  // The last row's stream shows; every other one opened since was closed.
  long lastHandle = 0;
  const bool settled = qivtest::waitUntil(
      [&] {
        const auto o = opens();
        if (o.empty()) return false;
        lastHandle = 0;
        for (const auto& p : o) {
          if (p.first.contains("/h264_fmp4/"))
            lastHandle = p.second;
          else if (!closed(p.second))
            return false;
        }
        return lastHandle > 0 && shown.contains(lastHandle);
      },
      15000);
  ASSERT_TRUE(settled) << "the last row's stream never showed, or another stayed open: " << state();
  EXPECT_EQ(list->currentRow(), last);
  // The earlier rows' video answers were dropped: nothing else was opened.
  EXPECT_EQ(urls.size(), 1) << "an earlier row's video was opened: " << state();
  EXPECT_EQ(shown, QList<long>{lastHandle}) << "another row's video showed in the pane: " << state();
  // Nothing more arrives: whatever was on its way is in.
  qivtest::holdFor(qivtest::quietFor(1000));
  EXPECT_EQ(shown, QList<long>{lastHandle}) << state();
  for (const auto& p : opens()) {
    if (p.second == lastHandle) continue;
    EXPECT_TRUE(closed(p.second)) << p.second << " stays open: " << state();
  }
}

// A row's stream is still opening when the selection moves on to a row
// whose video query fails (as a user meets it on a loaded machine). The
// stream answers late and is closed at once; the pane keeps the selected
// row's picture.
TEST_F(PaneZan, AStreamOpeningWhenTheSelectionMovesOnIsClosedAndNeverShown) {
  model(2);
  {
    std::lock_guard<std::mutex> l(g_hold.m);
    g_hold.armed = true;
    g_hold.holding = g_hold.released = false;
  }
  struct Release {
    ~Release() {
      std::lock_guard<std::mutex> l(g_hold.m);
      g_hold.armed = false;
      g_hold.released = true;
      g_hold.cv.notify_all();
    }
  } release;
  ZanLog_SetSink(&holdTheOpen, 0);
  open();
  ASSERT_NE(picture, nullptr);
  // Row 0, selected with the day, has its video answer; its stream's open is held.
  ASSERT_TRUE(qivtest::waitUntil(
      [&] {
        std::lock_guard<std::mutex> l(g_hold.m);
        return g_hold.holding;
      },
      15000))
      << "row 0's stream was never opened: " << state();
  // Row 1's video query fails.
  ASSERT_TRUE(cloud->behave(
      {{"iot_gateway",
        QJsonObject{{"/vision/customer/record/query", QJsonObject{{"code", 500}, {"message", "refused"}}}}}}));
  list->setCurrentRow(1);
  // Row 1's answer came (no video: its picture can be saved), the open still held.
  QPushButton* download = button("hk_playing_download_btn_");
  ASSERT_TRUE(qivtest::waitUntil([&] { return download->isVisible(); }, 15000)) << state();
  {
    std::lock_guard<std::mutex> l(g_hold.m);
    ASSERT_TRUE(g_hold.holding) << "the open was let go before row 1's answer came";
    g_hold.released = true;
    g_hold.cv.notify_all();
  }
  // The late stream is closed.
  ASSERT_TRUE(qivtest::waitUntil(
      [&] {
        const auto o = opens();
        return o.size() == 1 && closed(o[0].second);
      },
      15000))
      << "the stream opened for row 0 stays open: " << state();
  // Time for what that stream would show (its first picture comes within
  // a second): the pane shows row 1's picture and nothing of the stream.
  qivtest::holdFor(qivtest::quietFor(1500));
  EXPECT_TRUE(shown.isEmpty()) << "row 0's video showed while row 1 was selected: " << state();
  EXPECT_FALSE(view->isVisible()) << state();
  EXPECT_EQ(probe->paneHandle(), 0) << state();
  EXPECT_EQ(list->currentRow(), 1);
  EXPECT_TRUE(download->isVisible());
  EXPECT_FALSE(dlg->findChild<StatusInfoFrame*>()->isVisible()) << "the buffering animation stays";
  const QPixmap shownPicture = picture->pixmap(Qt::ReturnByValue);
  ASSERT_FALSE(shownPicture.isNull()) << "the pane's picture was cleared";
  const QColor c(shownPicture.toImage().pixel(4, 4));
  const QColor want = rowColour(1);
  EXPECT_LT(std::abs(c.red() - want.red()) + std::abs(c.green() - want.green()) + std::abs(c.blue() - want.blue()),
            60)
      << "the pane shows " << qPrintable(c.name()) << ", row 1's picture is " << qPrintable(want.name());
}

// A row's stream shows when the selection moves on: what it still raises
// before the player worker has closed it (a size change, a download error)
// is no longer the pane's, and neither shows its view nor its message. The
// next row's video then plays as ever.
TEST_F(PaneZan, TheEarlierSelectionsStreamChangesNothingOnceTheSelectionMovedOn) {
  model(2);
  open();
  ASSERT_TRUE(qivtest::waitUntil([&] { return !shown.isEmpty() && view->isVisible(); }, 15000))
      << "row 0's video never showed: " << state();
  const long earlier = shown.first();
  list->setCurrentRow(1);
  // Raised before the close: handled here before the worker's close answer.
  dlg->onEventHlsCallBack(earlier, EVENT_RESOLUTION_CHANGE);
  dlg->onEventHlsCallBack(earlier, EVENT_HLS_M3U8_DOWNLOAD_ERROR);
  EXPECT_FALSE(view->isVisible()) << "the earlier stream showed the video view again: " << state();
  EXPECT_FALSE(probe->message()->isVisible())
      << "the earlier stream's message shows: " << probe->message()->text().toStdString();
  ASSERT_TRUE(qivtest::waitUntil([&] { return shown.size() >= 2 && shown.last() != earlier && view->isVisible(); },
                                 15000))
      << "row 1's video never showed: " << state();
  EXPECT_TRUE(qivtest::waitUntil([&] { return closed(earlier); }, 5000)) << state();
  EXPECT_FALSE(probe->message()->isVisible()) << probe->message()->text().toStdString();
}

// A change to a day without events: the pane keeps nothing of the earlier
// day's video, neither its view with the last picture nor its stream.
TEST_F(PaneZan, ADayWithoutEventsLeavesNothingOfTheEarlierVideo) {
  // The HLS store holds the recording's last segment until released (20 s
  // at most): a starved machine could let its 2.6 s pass before the view
  // drew a picture, and an ended stream draws none.
  const std::string releaseEnd = cloud->stateDir() + "/hls/release-short-end";
  std::remove(releaseEnd.c_str());
  struct Release {
    const std::string& path;
    ~Release() { qivtest::writeFile(path, ""); }
  } release{releaseEnd};
  model(1, -1, "short_end_ts");
  open();
  // The video's picture is in the pane (it stays there once the stream ended).
  ASSERT_TRUE(qivtest::waitUntil(
      [&] {
        if (shown.isEmpty() || !view->isVisible()) return false;
        const QImage img = view->grabFramebuffer();
        return !img.isNull() && colourBars(img, img.rect());
      },
      15000))
      << "the video never showed: " << state();
  qivtest::writeFile(releaseEnd, "");
  const long handle = shown.first();
  auto* calendar = dlg->findChild<QIVCalendarWidget*>();
  ASSERT_TRUE(QMetaObject::invokeMethod(calendar, "clicked", Q_ARG(QDate, QDate::currentDate().addDays(-1))));
  QLabel* noRecord = nullptr;
  ASSERT_TRUE(qivtest::waitUntil(
      [&] {
        for (QLabel* l : list->findChildren<QLabel*>())
          if (l->isVisible() && l->text().contains("activity_alarm_common_no_bg")) noRecord = l;
        LoadingDialog* busy = loading();
        return noRecord && !(busy && busy->isVisible());
      },
      15000))
      << "the empty day never showed as such: " << state();
  qivtest::holdFor(qivtest::quietFor(500));
  EXPECT_EQ(list->count(), 0);
  EXPECT_FALSE(view->isVisible()) << "the earlier day's video view stays shown";
  EXPECT_TRUE(picture->pixmap(Qt::ReturnByValue).isNull());
  EXPECT_FALSE(dlg->findChild<QWidget*>("playing_house_keeping_bottom_button_widget_")->isVisible());
  EXPECT_TRUE(qivtest::waitUntil([&] { return closed(handle); }, 5000)) << state();
  // As drawn: the pane holds nothing of the video's picture.
  const QImage img = qivtest::shoot(dlg.get(), "zan_day_without_events");
  EXPECT_FALSE(colourBars(img, qivtest::areaOf(dlg.get(), view->parentWidget(), img)))
      << "the earlier day's last picture is still in the pane";
}

}  // namespace
