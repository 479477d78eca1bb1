// The video pane of the platform-family event dialog with real HLS: the
// stand-in's vod addresses lead to the HLS store's encrypted playlists, the
// SDK plays them, and the stream events come from a real camera session's
// eventHlsCallBack as the tile hands them on.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QOpenGLWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTranslator>

#include "QIVWidgets/Controls.h"
#include "QIVWidgets/StatusInfoFrame.h"
#include "QtTestEnv.h"
#include "Screenshot.h"
#include "TestEnv.h"
#include "TestTime.h"
#include "ZanTestEnv.h"
#include "camera/CMyViewerGl.h"
#include "camera/QivoraClientDriver.h"
#include "camera/VadIdoeraClient.h"
#include "core/ClientContext.h"
#include "common/ZanLog.h"
#include "events/HouseKeepingWidgetZan.h"

namespace {

using zantest::Cloud;

class VideoZan : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { zantest::prepareEventDialogs(); }
  void SetUp() override {
    cloud = &Cloud::get(true);
    const std::string failed = cloud->readyForEventVideo();
    ASSERT_TRUE(failed.empty()) << failed;
    ASSERT_TRUE(cloud->set({{"object_storage",
                             QJsonObject{{"ev/pic.jpg", zantest::hexFile(zantest::jpeg(320, 180, QColor(30, 90, 60),
                                                                                       "event"))}}}}));
    session = new VadIdoeraClient(zantest::eventCamera("Porch"));
  }
  void TearDown() override {
    dlg.reset();
    zantest::endSession(session);  // none when the set-up failed before making it
    if (translator) {
      QCoreApplication::removeTranslator(translator.get());
      translator.reset();
    }
  }
  // One event today inside a 95 s record of the given HLS case.
  void model(const char* hlsCase) {
    const qint64 dayStart = QDateTime(QDate::currentDate(), QTime(0, 0)).toSecsSinceEpoch();
    eventAt = std::max(dayStart + 4000, QDateTime::currentSecsSinceEpoch() - 7200);
    ASSERT_TRUE(cloud->setIot(
        {{"eventList", QJsonArray{QJsonObject{
                           {"eventType", 1}, {"eventTime", zantest::serverText(eventAt)}, {"pic", "ev/pic.jpg"}}}},
         {"cloudRecordList", QJsonArray{QJsonObject{{"fileName", "rec-event.ts"},
                                                    {"beginTime", zantest::localText(eventAt - 5)},
                                                    {"endTime", zantest::localText(eventAt + 90)},
                                                    {"case", hlsCase}}}}}));
  }
  void open() {
    optParams o;
    o.name = "Porch";
    o.productKey = "pk-cam";
    o.iotId = "iot-cam-1";
    o.owned = 1;
    dlg.reset(new HouseKeepingWidgetZan(nullptr, o));
    // As the tile does: stream events of handles no live view owns.
    QObject::connect(session, &VadIdoeraClient::eventHlsCallBack, dlg.get(),
                     &HouseKeepingWidgetZan::onEventHlsCallBack);
    slider = dlg->findChild<XSlider*>("hk_playing_slider_");
    ranges.reset(new QSignalSpy(slider, &QSlider::rangeChanged));
    dlg->show();
  }
  // Opens the dialog and stops its stream as it shows, in the same turn of
  // the event loop: the stream holds 3 s of media, and a test that needs it
  // open must not race its end, however slow the machine. True once stopped
  // before the stream ended.
  bool openHeld() {
    open();
    QObject::connect(session, &VadIdoeraClient::eventHlsCallBack, dlg.get(), [this](long h, long type) {
      if (type == EVENT_VOD_COMPLETE && !stoppedAtStart) endedFirst = true;
      if (type != EVENT_RESOLUTION_CHANGE || stoppedAtStart) return;
      stoppedAtStart = true;
      heldHandle = h;
      button("hk_playing_stop_play_btn_")->click();
    });
    return qivtest::waitUntil([&] { return stoppedAtStart; }, 15000) && !endedFirst;
  }
  // The HLS store holds the end (the last segment) of "short_end_ts" until
  // released (20 s at most): a stream that must be seen playing, whose 2.6 s
  // a starved machine could let pass before it drew a picture or moved the
  // slider (an ended stream does neither), plays on until the test has seen it.
  struct HeldEnd {
    explicit HeldEnd(const Cloud& cloud) : release(cloud.stateDir() + "/hls/release-short-end") {
      std::remove(release.c_str());
    }
    ~HeldEnd() { end(); }
    void end() { qivtest::writeFile(release, ""); }
    std::string release;
  };
  QPushButton* button(const char* name) { return dlg->findChild<QPushButton*>(name); }
  bool playing(int timeoutMs = 15000) {
    return qivtest::waitUntil([&] { return button("hk_playing_stop_play_btn_")->isVisible(); }, timeoutMs);
  }
  // The test pattern's colour bars in a picture of the video view: the
  // pane, the overlay and the controls are grey.
  static bool colourBars(const QImage& img, const QRect& area) {
    int coloured = 0, samples = 0;
    for (int y = area.top(); y <= area.bottom(); y += 4)
      for (int x = area.left(); x <= area.right(); x += 4, ++samples) {
        const QColor c(img.pixel(x, y));
        if (std::max({c.red(), c.green(), c.blue()}) - std::min({c.red(), c.green(), c.blue()}) > 80) ++coloured;
      }
    return samples > 0 && coloured * 4 > samples;
  }
  // The view's own framebuffer (a grab draws the picture its textures hold,
  // without taking the stream's next one).
  bool viewNotBlack() {
    auto* view = dlg->findChild<CMyViewerGl*>();
    if (!view->isVisible()) return false;
    const QImage img = view->grabFramebuffer();
    return !img.isNull() && colourBars(img, img.rect());
  }
  // The dialog as it draws itself (its GL view's framebuffer included), as
  // PNG in the screenshot folder, checked: the picture in the view, the
  // playback bar and the event list with its row.
  QImage screenshot(const QString& name) {
    const QImage img = qivtest::shoot(dlg.get(), name);
    auto* view = dlg->findChild<CMyViewerGl*>();
    EXPECT_TRUE(colourBars(img, qivtest::areaOf(dlg.get(), view, img))) << name.toStdString() << ": no picture";
    EXPECT_TRUE(qivtest::notUniform(img, qivtest::areaOf(dlg.get(), slider, img))) << name.toStdString();
    EXPECT_TRUE(qivtest::notUniform(
        img, qivtest::areaOf(dlg.get(), dlg->findChild<QLabel*>("hk_playing_lbl_time_total_"), img)))
        << name.toStdString() << ": no time";
    auto* list = dlg->findChild<QListWidget*>("m_lwEvent_");
    const QRect row = list->visualItemRect(list->item(0)).translated(list->viewport()->mapTo(dlg.get(), QPoint()));
    EXPECT_TRUE(qivtest::notUniform(img, row)) << name.toStdString() << ": no event row";
    return img;
  }
  void useLanguage(const QString& file) {
    if (translator) QCoreApplication::removeTranslator(translator.get());
    translator.reset(new QTranslator);
    ASSERT_TRUE(translator->load(file));
    QCoreApplication::installTranslator(translator.get());
  }

  Cloud* cloud = nullptr;
  VadIdoeraClient* session = nullptr;
  std::unique_ptr<HouseKeepingWidgetZan> dlg;
  std::unique_ptr<QTranslator> translator;
  std::unique_ptr<QSignalSpy> ranges;
  XSlider* slider = nullptr;
  qint64 eventAt = 0;
  bool stoppedAtStart = false, endedFirst = false;
  long heldHandle = 0;
};

TEST_F(VideoZan, PlaysStopsResumesEndsAndReopens) {
  useLanguage(":/res/lang/vadido_en_AM.qm");
  model("short_end_ts");
  HeldEnd heldEnd(*cloud);  // the resumed stream plays on until the test saw it
  // A stop after the stream's end would find no stream, and start would ask
  // the cloud for the recording anew (the replay of an ended video).
  ASSERT_TRUE(openHeld()) << "event 16 never showed the playback bar, or the stream ended first";
  EXPECT_TRUE(button("hk_playing_start_play_btn_")->isVisible());
  // The record's length first (95 s), then the stream's own (2.6 s of media).
  ASSERT_TRUE(qivtest::waitUntil([&] { return slider->maximum() > 0 && slider->maximum() < 10000; }, 5000));
  bool sawRecord = false;
  for (const auto& r : *ranges) sawRecord |= r[1].toInt() == 95000;
  EXPECT_TRUE(sawRecord);
  EXPECT_EQ(dlg->findChild<QLabel*>("hk_playing_lbl_time_total_")->text(), "00:00:02");
  EXPECT_FALSE(button("hk_playing_download_btn_")->isVisible());

  // Stopped: the stream itself holds (its position in the SDK stands still
  // once the pictures it decoded ahead are counted), and a start goes on
  // from where it stopped, without a new request.
  long held = -1;
  ASSERT_TRUE(qivtest::waitUntil(
      [&] {
        const long before = Quex_Stream_GetCurrentDuration(heldHandle);
        QTest::qWait(300);
        held = Quex_Stream_GetCurrentDuration(heldHandle);
        return held == before;
      },
      10000));
  QTest::qWait(1000);
  EXPECT_EQ(Quex_Stream_GetCurrentDuration(heldHandle), held) << "the stream ran on while stopped";
  // Sound (the held stream is still open): it becomes the one heard, and
  // mute hears none.
  button("hk_playing_sound_btn_")->click();
  EXPECT_TRUE(qivtest::waitUntil([&] { return cur_sound_handle_.load() > 0; }, 2000));
  button("hk_playing_mute_btn_")->click();
  EXPECT_TRUE(qivtest::waitUntil([&] { return cur_sound_handle_.load() == -1; }, 2000));
  cloud->mark();
  QElapsedTimer resumed;
  resumed.start();
  button("hk_playing_start_play_btn_")->click();
  // The slider stood still since the stop (at the first picture): it moves
  // on once the stream reports again.
  ASSERT_TRUE(qivtest::waitUntil([&] { return slider->value() > 0 && slider->value() >= held; }, 3000));
  // A held stream may report what it decoded ahead (some 400 ms); had it
  // run on, it would be a second further than that.
  EXPECT_LT(slider->value(), held + resumed.elapsed() + 650) << "the stream ran on while stopped";
  EXPECT_TRUE(qivtest::waitUntil([&] { return slider->value() > held + 200; }, 3000));
  EXPECT_TRUE(cloud->requests("iot_gateway").isEmpty());
  EXPECT_FALSE(endedFirst);

  // The picture (the view keeps the last one once the stream ends).
  ASSERT_TRUE(qivtest::waitUntil([&] { return viewNotBlack(); }, 5000)) << "the GL view stays black";
  screenshot("zan_playing_en");

  // The end: start shown, slider at 0; a release reopens at its position.
  heldEnd.end();
  ASSERT_TRUE(qivtest::waitUntil([&] { return button("hk_playing_start_play_btn_")->isVisible(); }, 10000));
  EXPECT_EQ(slider->value(), 0);
  QTest::qWait(300);
  cloud->mark();
  slider->setValue(1000);
  Q_EMIT slider->sliderReleased();
  EXPECT_TRUE(qivtest::waitUntil(
      [&] {
        for (const QJsonObject& r : cloud->requests("hls"))
          if (r["path"].toString().endsWith("index.m3u8")) return true;
        return false;
      },
      5000));
  EXPECT_TRUE(playing(10000));
}

TEST_F(VideoZan, SpeedSoundAndOtherHandles) {
  useLanguage(":/res/lang/vadido_en_AM.qm");
  model("h264_ts");
  ASSERT_TRUE(openHeld());
  QPushButton* speed = button("hk_playing_speed_btn_");
  QPushButton* sound = button("hk_playing_sound_btn_");
  EXPECT_EQ(speed->text(), "1X");
  speed->click();
  EXPECT_EQ(speed->text(), "2X");
  EXPECT_EQ(speed->toolTip(), "2x");
  EXPECT_FALSE(sound->isEnabled());
  speed->click();
  EXPECT_EQ(speed->text(), "4X");
  EXPECT_FALSE(sound->isEnabled());
  speed->click();
  EXPECT_EQ(speed->text(), "1X");
  EXPECT_TRUE(sound->isEnabled());

  // Another stream's end or error changes nothing here: this (held) stream
  // stays, without a play error, and goes on when started.
  ASSERT_TRUE(qivtest::waitUntil([&] { return slider->maximum() > 0 && slider->maximum() < 10000; }, 5000));
  const int max = slider->maximum();
  slider->setValue(1234);
  dlg->onEventHlsCallBack(999999, EVENT_VOD_COMPLETE);
  dlg->onEventHlsCallBack(999999, 19);
  EXPECT_EQ(slider->value(), 1234);
  EXPECT_EQ(slider->maximum(), max);
  for (QLabel* l : dlg->findChildren<QLabel*>())
    EXPECT_FALSE(l->isVisible() && l->text().startsWith("Play error")) << "another stream's error shows here";
  EXPECT_TRUE(dlg->findChild<QLabel*>("hk_playing_lbl_time_pos_")->isVisible());
  button("hk_playing_start_play_btn_")->click();
  EXPECT_TRUE(qivtest::waitUntil([&] { return slider->value() != 1234; }, 5000)) << "the stream was given up";
}

TEST_F(VideoZan, SegmentErrorShowsPlayErrorForThreeSeconds) {
  useLanguage(":/res/lang/vadido_en_AM.qm");
  model("missing_seg");
  open();
  // When the 200 x 50 message label is shown and hidden again, and when a
  // 3-second timer of the same event loop, started at the show, fires: a
  // loaded machine makes both late alike.
  struct Watch : QObject {
    QElapsedTimer clock;
    QTimer probe;
    qint64 shownAt = -1, hiddenAt = -1, probeAt = -1;
    Watch() {
      probe.setSingleShot(true);
      QObject::connect(&probe, &QTimer::timeout, [this] { probeAt = clock.elapsed(); });
    }
    bool eventFilter(QObject* o, QEvent* e) override {
      auto* l = qobject_cast<QLabel*>(o);
      if (l && l->size() == QSize(200, 50)) {
        if (e->type() == QEvent::Show && shownAt < 0) {
          shownAt = clock.elapsed();
          probe.start(3000);
        }
        if (e->type() == QEvent::Hide && shownAt >= 0 && hiddenAt < 0) hiddenAt = clock.elapsed();
      }
      return false;
    }
  } watch;
  watch.clock.start();
  qApp->installEventFilter(&watch);
  QLabel* message = nullptr;
  ASSERT_TRUE(qivtest::waitUntil(
      [&] {
        for (QLabel* l : dlg->findChildren<QLabel*>())
          if (l->isVisible() && l->text() == "Play error:19") message = l;
        return message != nullptr;
      },
      15000));
  EXPECT_EQ(message->size(), QSize(200, 50));
  EXPECT_TRUE(qivtest::waitUntil([&] { return !message->isVisible() && watch.probeAt >= 0; }, 6000));
  qApp->removeEventFilter(&watch);
  ASSERT_GE(watch.shownAt, 0);
  ASSERT_GE(watch.hiddenAt, 0);
  ASSERT_GE(watch.probeAt, 0);
  // A coarse timer may fire 5 % early (150 ms), and the label is seen shown
  // a moment after its timer started: 3 s less both still reads as 3 s.
  EXPECT_GE(watch.hiddenAt - watch.shownAt, 2800);
  // No later than the loop's own 3 s (a message kept for 4.5 s would be).
  EXPECT_LE(watch.hiddenAt, watch.probeAt + 1500);
}

// The order of a playlist that failed at once: its error event is on its way
// to the GUI thread before worker B's answer to the open. The SDK logs the
// open's end on worker B's thread just before the open returns; held there
// until the stream's error event was handed on, the answer always comes
// second.
struct EarlyError {
  std::mutex m;
  std::condition_variable cv;
  bool armed = false;
  bool errorSent = false;
  bool held = false;  // the open's end was held until the error was sent
} g_early;

// Installed as the SDK's log sink for the rest of the program (the driver's
// file sink cannot be put back): it drops every line.
bool holdOpenUntilTheError(char* line, int, long long) {
  if (!strstr(line, "OpenHLS end")) return true;
  std::unique_lock<std::mutex> l(g_early.m);
  if (!g_early.armed) return true;
  g_early.held = g_early.cv.wait_for(l, qivtest::giveUp(), [] { return g_early.errorSent; });
  return true;
}

TEST_F(VideoZan, PlaylistErrorBeforeTheOpenAnsweredShowsPlayError) {
  useLanguage(":/res/lang/vadido_en_AM.qm");
  model("no_such_case");  // the stand-in has no such playlist: its fetch fails at once
  {
    std::lock_guard<std::mutex> l(g_early.m);
    g_early.armed = true;
    g_early.errorSent = g_early.held = false;
  }
  struct Disarm {
    ~Disarm() {
      std::lock_guard<std::mutex> l(g_early.m);
      g_early.armed = false;
      g_early.cv.notify_all();
    }
  } disarm;
  ZanLog_SetSink(&holdOpenUntilTheError, 0);
  open();
  // Connected after the dialog: runs on the SDK's thread once the event was
  // queued for the dialog.
  QObject::connect(
      session, &VadIdoeraClient::eventHlsCallBack, dlg.get(),
      [](long, long type) {
        if (type != EVENT_HLS_M3U8_DOWNLOAD_ERROR) return;
        std::lock_guard<std::mutex> l(g_early.m);
        g_early.errorSent = true;
        g_early.cv.notify_all();
      },
      Qt::DirectConnection);
  auto* overlay = dlg->findChild<StatusInfoFrame*>();
  ASSERT_NE(overlay, nullptr);
  QLabel* message = nullptr;
  EXPECT_TRUE(qivtest::waitUntil(
      [&] {
        for (QLabel* l : dlg->findChildren<QLabel*>())
          if (l->isVisible() && l->text() == "Play error:20") message = l;
        return message != nullptr;
      },
      15000))
      << "the early error was not shown";
  {
    std::lock_guard<std::mutex> l(g_early.m);
    EXPECT_TRUE(g_early.held) << "the open answered before the error was sent";
  }
  // The error came first, so the open's answer was handled by now too: no
  // loading animation on a stream that failed.
  EXPECT_FALSE(overlay->isVisible()) << "the loading overlay stays";
}

TEST_F(VideoZan, ChineseScreenshot) {
  useLanguage(":/res/lang/vadido_zh_CN.qm");
  model("short_end_ts");
  HeldEnd heldEnd(*cloud);  // still playing when the test looks
  open();
  ASSERT_TRUE(playing());
  ASSERT_TRUE(qivtest::waitUntil([&] { return viewNotBlack(); }, 5000)) << "the GL view stays black";
  EXPECT_TRUE(dlg->findChild<QListWidget*>("m_lwEvent_")->item(0)->text().endsWith(QString::fromUtf8("移动侦测")));
  const QImage zh = screenshot("zan_playing_zh");
  // The bar above the list names the event type in the dialog's language.
  useLanguage(":/res/lang/vadido_en_AM.qm");
  const QRect bar = qivtest::areaOf(dlg.get(), dlg->findChild<QWidget*>("house_keeping_event_bar_widget_"), zh);
  QImage en;
  EXPECT_TRUE(qivtest::waitUntil(
      [&] {
        en = dlg->grab().toImage();
        return bool(qivtest::differIn(zh, en, bar));
      },
      3000))
      << qivtest::differIn(zh, en, bar).message();
}

TEST_F(VideoZan, CloseButtonClosesThePlayingStream) {
  model("h264_ts");
  long handle = 0;  // the stream's handle, as its events reach the GUI thread
  open();
  QObject::connect(session, &VadIdoeraClient::eventHlsCallBack, dlg.get(), [&](long h, long) { handle = h; });
  // Stopped as it shows: the stream is still open when the dialog closes.
  QObject::connect(session, &VadIdoeraClient::eventHlsCallBack, dlg.get(), [&](long, long type) {
    if (type == EVENT_RESOLUTION_CHANGE && !stoppedAtStart) {
      stoppedAtStart = true;
      button("hk_playing_stop_play_btn_")->click();
    }
  });
  ASSERT_TRUE(qivtest::waitUntil([&] { return stoppedAtStart; }, 15000));
  ASSERT_TRUE(qivtest::waitUntil([&] { return handle > 0; }, 5000));
  ASSERT_GT(Quex_Stream_GetDuration(handle), 0.0);
  dlg->findChild<QPushButton*>("close_btn_")->click();
  EXPECT_FALSE(dlg->isVisible());
  EXPECT_TRUE(qivtest::waitUntil([&] { return Quex_Stream_GetDuration(handle) == 0.0; }, 3000))
      << "the stream stayed open";
  dlg.reset();  // as the tile does once exec returns
}

// The dialog closes right after a release of the slider past the end asked
// its worker for a new stream (as a test's or the user's last step may): the
// stream that open made, whose answer never reaches the dialog, is closed
// with it, not left playing on unseen (its events then reach every session).
TEST_F(VideoZan, AStreamOpenedAsTheDialogClosesIsClosedWithIt) {
  model("h264_ts");
  std::atomic<long> last{0};  // the highest handle the session heard of
  QObject::connect(session, &VadIdoeraClient::eventHlsCallBack, session,
                   [&](long h, long) { last = std::max(last.load(), h); }, Qt::DirectConnection);
  open();
  ASSERT_TRUE(playing());
  ASSERT_TRUE(qivtest::waitUntil([&] { return button("hk_playing_start_play_btn_")->isVisible(); }, 30000))
      << "the stream never ended";
  const long ended = last;
  ASSERT_GT(ended, 0);
  // The ended stream closed (its worker free again): a release opens a new one.
  ASSERT_TRUE(qivtest::waitUntil([&] { return Quex_Stream_GetDuration(ended) == 0.0; }, 10000));
  QTest::qWait(int(qivtest::quietFor(1000).count()));
  slider->setValue(1000);
  Q_EMIT slider->sliderReleased();
  dlg.reset();
  // Time for an open stream to load its playlist (its duration then shows).
  QTest::qWait(int(qivtest::quietFor(3000).count()));
  EXPECT_EQ(Quex_Stream_GetDuration(ended + 1), 0.0) << "the stream the release opened is still open";
  // The release did open that stream: the next one gets the handle after it.
  open();
  ASSERT_TRUE(playing());
  EXPECT_TRUE(qivtest::waitUntil([&] { return last.load() > ended + 1; }, 15000));
  EXPECT_EQ(last.load(), ended + 2);
}

}  // namespace
