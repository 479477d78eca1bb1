// The vendor-cloud event dialog's video on the real media player (libvlc
// drawing into the dialog's X window on Xvfb): segments in order, seeking,
// the cache, a selection during a slow segment, sound, saving, screenshots.
#include <QFile>
#include <QFileInfo>
#include <QApplication>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <atomic>

#include "QivoraTestUtil.h"
#include "Screenshot.h"
#include "events/QivoraEventMedia.h"

namespace {

using namespace qivoratest;

class QivoraPlayer : public ::testing::Test {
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

// "<device>/<n>/" where the emulator keeps a generated session's media.
QString mediaFolder(const QJsonObject& stored) {
  const QString thumb = stored.value("thumbPath").toString();
  return "/" + thumb.left(thumb.lastIndexOf('/') + 1);
}

// Slider positions seen while something runs.
struct Positions {
  explicit Positions(XSlider* s) {
    QObject::connect(s, &QSlider::valueChanged, &ctx, [this](int v) { seen << v; });
  }
  bool any(int lo, int hi) const {
    for (int v : seen)
      if (v >= lo && v < hi) return true;
    return false;
  }
  QObject ctx;
  QList<int> seen;
};

TEST_F(QivoraPlayer, ThreeSegmentsPlayInOrderAcrossTheSlider) {
  freshStorage("order");
  cloud().today("iot-order", {session(3)});
  Dialog dlg(params("iot-order"));
  Positions pos(dlg.p.slider());
  ASSERT_TRUE(dlg.listed(1));
  ASSERT_TRUE(waitUntil([&] { return playing(dlg); }, 20000));
  EXPECT_EQ(dlg.p.slider()->maximum(), 3000);
  // Three seconds of media, each segment fetched and decrypted before it
  // plays: a loaded machine needs many times that.
  ASSERT_TRUE(waitUntil([&] { return ended(dlg); }, 60000));
  EXPECT_TRUE(pos.any(1, 1000));
  EXPECT_TRUE(pos.any(1000, 2000));
  EXPECT_TRUE(pos.any(2000, 3001));
  // Forward only (a file's last report may run a frame past its row's
  // length), apart from the final return to 0.
  QList<int> run = pos.seen;
  ASSERT_FALSE(run.isEmpty());
  EXPECT_EQ(run.takeLast(), 0);
  while (!run.isEmpty() && run.first() == 0) run.removeFirst();
  for (int i = 1; i < run.size(); ++i) EXPECT_GE(run[i], run[i - 1] - 100) << i;
  EXPECT_EQ(dlg.p.playedTime(), 3000);
}

TEST_F(QivoraPlayer, SeekingPlaysFromTheRightSegmentAndOffset) {
  freshStorage("seek");
  const QJsonArray stored = cloud().today("iot-seek", {session(3)});
  const QString media = mediaFolder(stored[0].toObject());
  Dialog dlg(params("iot-seek"));
  ASSERT_TRUE(dlg.listed(1));
  ASSERT_TRUE(waitUntil([&] { return playing(dlg); }, 20000));
  const QString folder = QivoraEventMedia::eventFolder(QDate::currentDate(), dlg.p.currentVideoSession());
  ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(folder + "/2.mp4"); }, 20000));

  // A seek into the middle of segment 1, with an empty cache: segment 0 is
  // listed for the join but not fetched.
  for (int i = 0; i < 3; ++i) QFile::remove(QivoraEventMedia::segmentFile(folder, i));
  const int zeros = cloud().hits(media + "0.mp4");
  const int ones = cloud().hits(media + "1.mp4");
  Positions pos(dlg.p.slider());
  dlg.p.release(1500);
  EXPECT_EQ(dlg.p.seekIndex(), 1);
  EXPECT_EQ(dlg.p.seekOffset(), 500);
  EXPECT_EQ(dlg.p.seekBase(), 1000);
  // It plays on from there (a loaded machine may sample the slider seldom).
  ASSERT_TRUE(waitUntil([&] { return pos.any(1550, 3000); }, 10000));
  EXPECT_FALSE(pos.any(1, 1400)) << [&] {  // the jump lands on a frame near 500 ms
    QStringList v;
    for (int x : pos.seen) v << QString::number(x);
    return v.join(' ').toStdString();
  }();
  EXPECT_EQ(cloud().hits(media + "0.mp4"), zeros);
  EXPECT_EQ(cloud().hits(media + "1.mp4"), ones + 1);
  QFile list(QivoraEventMedia::concatListFile(folder, dlg.p.currentVideoSession()));
  ASSERT_TRUE(list.open(QIODevice::ReadOnly));
  QByteArray expected;
  for (int i = 0; i < 3; ++i) expected += "file '" + QivoraEventMedia::segmentFile(folder, i).toLocal8Bit() + "'\r\n";
  EXPECT_EQ(list.readAll(), expected);
  EXPECT_FALSE(QFileInfo::exists(folder + "/0.mp4"));
  ASSERT_TRUE(waitUntil([&] { return ended(dlg); }, 60000));

  // A release at the end starts again from the first segment.
  Positions again(dlg.p.slider());
  dlg.p.release(3000);
  EXPECT_EQ(dlg.p.seekIndex(), 0);
  EXPECT_EQ(dlg.p.seekOffset(), 0);
  EXPECT_EQ(dlg.p.seekBase(), 0);
  ASSERT_TRUE(waitUntil([&] { return again.any(1, 900); }, 10000));
  EXPECT_EQ(cloud().hits(media + "0.mp4"), zeros + 1);
}

TEST_F(QivoraPlayer, ReselectingPlaysFromTheCache) {
  freshStorage("reselect");
  const QJsonArray stored = cloud().today("iot-again", {session(2), session(1)});
  const QString first = mediaFolder(stored[0].toObject());
  Dialog dlg(params("iot-again"));
  ASSERT_TRUE(dlg.listed(2));
  ASSERT_TRUE(waitUntil([&] { return playing(dlg); }, 20000));  // row 0: the newer, one segment
  dlg.p.list()->setCurrentRow(1);
  ASSERT_TRUE(waitUntil([&] { return cloud().hits(first + "1.mp4") == 1 && playing(dlg); }, 20000));
  dlg.p.list()->setCurrentRow(0);
  ASSERT_TRUE(waitUntil([&] { return playing(dlg); }, 20000));
  dlg.p.list()->setCurrentRow(1);
  ASSERT_TRUE(waitUntil([&] { return playing(dlg) && dlg.p.currentVideoSession() == stored[0]["sessionId"].toString(); },
                        20000));
  QTest::qWait(200);
  EXPECT_EQ(cloud().hits(first + "0.mp4"), 1);
  EXPECT_EQ(cloud().hits(first + "1.mp4"), 1);
}

TEST_F(QivoraPlayer, NewSelectionDuringASlowSegmentDropsTheOldLoad) {
  freshStorage("drop");
  const QJsonArray stored = cloud().today("iot-drop", {session(3), session(1)});
  const QString slow = mediaFolder(stored[0].toObject());
  Dialog dlg(params("iot-drop"));
  ASSERT_TRUE(dlg.listed(2));
  ASSERT_TRUE(waitUntil([&] { return playing(dlg); }, 20000));  // row 0, the one-segment event
  cloud().behave("media", QString(R"({"delay": 1.5, "match": "%1", "times": 1})").arg(slow + "1.mp4"));
  // Once the slow segment is asked for (the load waits for it), the user
  // picks the other event.
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (cloud().hits(slow + "1.mp4") == 1) {
      poll.stop();
      dlg.p.list()->setCurrentRow(0);
    }
  });
  poll.start(20);
  dlg.p.list()->setCurrentRow(1);
  ASSERT_TRUE(waitUntil([&] { return dlg.p.currentVideoSession() == stored[1]["sessionId"].toString(); }, 5000));
  // The new event's one segment plays to its end, and nothing of the old
  // event follows it.
  ASSERT_TRUE(waitUntil([&] { return ended(dlg); }, 20000));
  QTest::qWait(300);
  EXPECT_TRUE(ended(dlg));
  EXPECT_EQ(dlg.p.playedTime(), 1000);
  EXPECT_EQ(cloud().hits(slow + "1.mp4"), 1);
  EXPECT_EQ(cloud().hits(slow + "2.mp4"), 0);
  EXPECT_EQ(dlg.p.rows().size(), 1);
}

// The user changes to a day without events while a segment of the earlier
// day's event is on its way: when it comes, nothing of that event plays or
// shows in the pane, no further segment is asked for, and no message shows
// but the empty day's.
TEST_F(QivoraPlayer, ADayWithoutEventsPlaysNothingOfTheEarlierDay) {
  freshStorage("day-change");
  const QJsonArray stored = cloud().today("iot-day-change", {session(3)});
  const QString media = mediaFolder(stored[0].toObject());
  cloud().behave("media", QString(R"({"delay": %1, "match": "%2", "times": 1})")
                              .arg(1.5 * qivtest::timeScale())
                              .arg(media + "1.mp4"));
  // What the dialog's handlers below see (kept until the dialog is gone).
  bool dayChangeAsked = false;
  QString folder;
  bool segmentStillOnItsWay = false;
  // Reports of the player (on libvlc's thread) from the day change on.
  std::atomic<int> reports{0};
  Dialog dlg(params("iot-day-change"));
  // Every text the message shows.
  struct Shown : QObject {
    QStringList texts;
    bool eventFilter(QObject* o, QEvent* e) override {
      if (e->type() == QEvent::Show) texts << static_cast<QLabel*>(o)->text();
      return false;
    }
  } shown;
  dlg.p.message()->installEventFilter(&shown);
  // Segment 0 came (the player exists) and segment 1 is asked for: the load
  // waits for it, and the user picks yesterday.
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (cloud().hits(media + "1.mp4") == 1) {
      poll.stop();
      dayChangeAsked = true;
      auto* calendar = dlg.d->findChild<QIVCalendarWidget*>();
      QMetaObject::invokeMethod(calendar, "clicked", Q_ARG(QDate, QDate::currentDate().addDays(-1)));
    }
  });
  poll.start(20);
  QObject::connect(dlg.d, &HouseKeepingWidgetQivora::eventDateChanged, dlg.d, [&] {
    if (!dayChangeAsked || !folder.isEmpty()) return;  // not the change to yesterday
    folder = QivoraEventMedia::eventFolder(QDate::currentDate(), stored[0]["sessionId"].toString());
    segmentStillOnItsWay = !QFileInfo::exists(folder + "/1.mp4");
    ASSERT_TRUE(dlg.p.player());
    for (auto signal : {&VlcPlayer::playerTotalTime, &VlcPlayer::playerTimeChanged})
      QObject::connect(dlg.p.player(), signal, dlg.d, [&] { ++reports; }, Qt::DirectConnection);
  });
  // Segment 1 came, and the empty day shows as such.
  ASSERT_TRUE(waitUntil(
      [&] {
        return !folder.isEmpty() && QFileInfo::exists(folder + "/1.mp4") && dlg.p.list()->count() == 0 &&
               !shown.texts.isEmpty() && !dlg.p.loadingVisible();
      },
      20000))
      << "day changed: " << !folder.isEmpty() << ", messages: " << qPrintable(shown.texts.join(" | "));
  ASSERT_TRUE(segmentStillOnItsWay) << "the day changed after segment 1 came";
  ASSERT_NE(dlg.p.player(), nullptr);
  EXPECT_FALSE(dlg.p.player()->isOpen()) << "the player was given the earlier day's segment";
  qivtest::holdFor(qivtest::quietFor(1500));
  EXPECT_EQ(reports.load(), 0) << "the earlier day's segment played";
  EXPECT_FALSE(dlg.p.player()->isOpen());
  EXPECT_TRUE(dlg.p.picture()->pixmap(Qt::ReturnByValue).isNull());
  EXPECT_TRUE(dlg.p.pauseButton()->isHidden());
  EXPECT_TRUE(dlg.p.playButton()->isHidden());
  EXPECT_EQ(cloud().hits(media + "2.mp4"), 0) << "a further segment was asked for after the day change";
  EXPECT_TRUE(dlg.p.rows().isEmpty()) << "the earlier day's rows are kept to play or save";
  EXPECT_EQ(shown.texts, QStringList({"Loading failed,ErrorCode:0"})) << "only the empty day's message";
  dlg.p.message()->removeEventFilter(&shown);
}

TEST_F(QivoraPlayer, SoundChosenBeforeTheFirstSegmentPlaysAtFullVolume) {
  freshStorage("sound");
  cloud().today("iot-sound", {session(2)});
  cloud().behave("media", R"({"delay": 1.0, "match": "/0.mp4", "times": 1})");
  Dialog dlg(params("iot-sound"));
  ASSERT_TRUE(dlg.listed(1));
  dlg.p.soundButton()->click();
  ASSERT_TRUE(waitUntil([&] { return playing(dlg); }, 20000));
  EXPECT_TRUE(waitUntil([&] { return dlg.p.player()->getVolume() == 100; }, 5000)) << dlg.p.player()->getVolume();
}

TEST_F(QivoraPlayer, SavesThreeSegmentsAsOneMov) {
  const QString saved = freshStorage("save3");
  cloud().today("iot-save", {session(3)});
  Dialog dlg(params("iot-save"));
  ASSERT_TRUE(dlg.listed(1));
  ASSERT_TRUE(waitUntil([&] { return playing(dlg); }, 20000));
  dlg.p.download()->click();
  EXPECT_EQ(toastText(dlg.d), "Saved");
  EXPECT_FALSE(dlg.p.downloading());
  const QStringList movs = filesIn(saved, "Front door *.mov");
  ASSERT_EQ(movs.size(), 1);
  QProcess probe;
  probe.start("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", saved + "/" + movs[0]});
  ASSERT_TRUE(probe.waitForFinished(qivtest::giveUpMs(30000)));
  EXPECT_NEAR(probe.readAllStandardOutput().trimmed().toDouble(), 3.0, 0.3);
}

// The user picks another event and saves as soon as its picture shows, its
// rows still on their way: nothing of the earlier event is fetched for it,
// saved as its video or left in its cache, where it would play later as its
// video; once its rows come, its own segment plays.
TEST_F(QivoraPlayer, ASaveBeforeTheEventsRowsCameSavesNothingOfTheEarlierEvent) {
  const QString saved = freshStorage("save-early");
  // Row 0 (the newer) has two segments, row 1 one.
  const QJsonArray stored = cloud().today("iot-save-early", {session(1), session(2)});
  const QString earlier = mediaFolder(stored[1].toObject()), chosen = mediaFolder(stored[0].toObject());
  const QString chosenId = stored[0]["sessionId"].toString();
  Dialog dlg(params("iot-save-early"));
  ASSERT_TRUE(dlg.listed(2));
  ASSERT_TRUE(waitUntil([&] { return dlg.p.rows().size() == 2 && cloud().hits(earlier + "1.mp4") == 1; }, 20000));
  const int rowsAsked = cloud().exact("/api/app/qiv_storage/session");
  cloud().behave("session", R"({"never": true, "times": 1})");
  dlg.p.list()->setCurrentRow(1);
  ASSERT_TRUE(waitUntil([&] { return dlg.p.download()->isVisible(); }, 10000)) << "the event's picture never showed";
  ASSERT_TRUE(waitUntil([&] { return cloud().exact("/api/app/qiv_storage/session") == rowsAsked + 1; }, 10000))
      << "the event's rows were never asked for";
  const int earlierFetched = cloud().hits(earlier);
  dlg.p.download()->click();
  EXPECT_FALSE(dlg.p.downloading());
  EXPECT_EQ(cloud().hits(earlier), earlierFetched) << "the earlier event's segments were fetched for the save";
  EXPECT_TRUE(filesIn(saved, "*.mov").isEmpty()) << "a video was saved";
  const QString folder = QivoraEventMedia::eventFolder(QDate::currentDate(), chosenId);
  EXPECT_TRUE(QDir(folder).entryList({"*.mp4"}, QDir::Files).isEmpty()) << "segments left in the event's cache";
  // Chosen again, its rows come: its own segment is fetched and plays.
  dlg.p.list()->setCurrentRow(0);
  dlg.p.list()->setCurrentRow(1);
  ASSERT_TRUE(waitUntil([&] { return dlg.p.currentVideoSession() == chosenId && dlg.p.rows().size() == 1 &&
                                     (playing(dlg) || ended(dlg)); },
                        20000));
  EXPECT_EQ(cloud().hits(chosen + "0.mp4"), 1) << "the event played a segment from its cache";
  EXPECT_EQ(dlg.p.slider()->maximum(), 1000);
}

// The player draws the video into the picture label's native window behind
// Qt's back: only the X server has it. Saved as PNG in the screenshot folder.
QImage fromScreen(QWidget* w, const QString& name) {
  const QImage img = w->screen()->grabWindow(w->winId()).toImage();
  qivtest::saveScreenshot(img, name);
  return img;
}

// A video frame rather than the label's black or a flat fill: many pixels
// are neither dark nor alike.
bool videoShown(const QImage& img, const QRect& area) {
  if (!qivtest::notUniform(img, area)) return false;
  int bright = 0, samples = 0;
  for (int y = area.top(); y <= area.bottom(); y += 6)
    for (int x = area.left(); x <= area.right(); x += 6, ++samples) bright += qGray(img.pixel(x, y)) > 40;
  return samples > 0 && bright * 3 > samples;
}

// A save after the event's video played to its end: the save toast flies
// from the whole video pane to its corner. The pane then shows the event
// (its picture), read from the screen, never the black the player's window
// is left with where the toast passed; Play starts the video again.
TEST_F(QivoraPlayer, AfterASaveThePaneShowsTheEvent) {
  freshStorage("save-shown");
  cloud().today("iot-save-shown", {session(1)});
  Dialog dlg(params("iot-save-shown"));
  dlg.d->move(0, 0);
  ASSERT_TRUE(dlg.listed(1));
  ASSERT_TRUE(waitUntil([&] { return playing(dlg); }, 20000));
  const QRect video = qivtest::areaOf(dlg.d, dlg.p.picture(), dlg.d->grab().toImage());
  auto shown = [&] { return videoShown(dlg.d->screen()->grabWindow(dlg.d->winId()).toImage(), video); };
  ASSERT_TRUE(waitUntil([&] { return ended(dlg); }, 20000));
  dlg.p.download()->click();
  ASSERT_EQ(toastText(dlg.d), "Saved");
  EXPECT_TRUE(waitUntil(shown, 5000)) << "the pane stays black after the save";
  fromScreen(dlg.d, "vendor_dialog_after_save");
  dlg.p.playButton()->click();
  EXPECT_TRUE(waitUntil([&] { return playing(dlg); }, 20000));
}

// What a person sees: the list, a playing segment, and an event's picture,
// the calendar and the type list over the list, in both languages.
TEST_F(QivoraPlayer, Screenshots) {
  freshStorage("shots");
  cloud().today("iot-shots", {session(3, {{"linger", true}}), session(1), session(1, {{"bell", true}})});
  cloud().today("iot-shots-pic", {session(1, {{"humanShape", true}}), session(1)});
  cloud().expiry("iot-shots-pic", 1);
  // As the program starts: the general style sheet on the application.
  const QString sheet = qApp->styleSheet();
  QFile css(":/res/css/general.css");
  ASSERT_TRUE(css.open(QIODevice::ReadOnly));
  qApp->setStyleSheet(QString::fromUtf8(css.readAll()));
  QImage types[2];
  QRect popupArea;
  for (const bool chinese : {false, true}) {
    Language lang(chinese);
    ASSERT_TRUE(lang.ok());
    const QString suffix = chinese ? "zh" : "en";
    {
      Dialog dlg(params("iot-shots"));
      dlg.d->move(0, 0);
      ASSERT_TRUE(dlg.listed(3));
      ASSERT_TRUE(waitUntil([&] { return dlg.p.list()->currentRow() == 0; }, 10000));
      dlg.p.list()->setCurrentRow(2);  // the event of three segments
      ASSERT_TRUE(waitUntil([&] { return playing(dlg) && dlg.p.rows().size() == 3 && dlg.p.slider()->value() > 300; },
                            20000));
      dlg.p.pauseButton()->click();
      QImage img;
      const QRect video = qivtest::areaOf(dlg.d, dlg.p.picture(), dlg.d->grab().toImage());
      EXPECT_TRUE(waitUntil(
          [&] {
            img = dlg.d->screen()->grabWindow(dlg.d->winId()).toImage();
            return videoShown(img, video);
          },
          5000))
          << "no video frame where the player draws";
      fromScreen(dlg.d, "vendor_dialog_playing_" + suffix);
      EXPECT_TRUE(qivtest::notUniform(img, qivtest::areaOf(dlg.d, dlg.p.list()->viewport(), img))) << "no rows";
    }
    Dialog dlg(params("iot-shots-pic"));
    dlg.d->move(0, 0);
    ASSERT_TRUE(dlg.listed(2));
    firstEventSelectedAfterTheExpiryAnswer(dlg);
    ASSERT_TRUE(waitUntil([&] { return !dlg.p.picture()->pixmap(Qt::ReturnByValue).isNull(); }, 10000));
    const QImage picture = qivtest::shoot(dlg.d, "vendor_dialog_picture_" + suffix);
    EXPECT_TRUE(qivtest::notUniform(picture, qivtest::areaOf(dlg.d, dlg.p.picture(), picture))) << "no picture";
    EXPECT_TRUE(qivtest::notUniform(picture, qivtest::areaOf(dlg.d, dlg.p.list()->viewport(), picture)))
        << "no rows";
    dlg.p.dateButton()->click();
    ASSERT_TRUE(waitUntil([&] { return dlg.p.calendar()->isVisible(); }, 5000));
    const QImage calendar = qivtest::shoot(dlg.d, "vendor_dialog_calendar_" + suffix);
    const QRect calendarArea = qivtest::areaOf(dlg.d, dlg.p.calendar(), calendar);
    EXPECT_TRUE(qivtest::notUniform(calendar, calendarArea));
    EXPECT_TRUE(qivtest::differIn(picture, calendar, calendarArea)) << "the calendar is not seen";
    dlg.p.typeButton()->click();
    ASSERT_TRUE(waitUntil([&] { return dlg.p.popup()->isVisible(); }, 5000));
    types[chinese] = qivtest::shoot(dlg.d, "vendor_dialog_types_" + suffix);
    popupArea = qivtest::areaOf(dlg.d, dlg.p.popup(), types[chinese]);
    EXPECT_TRUE(qivtest::notUniform(types[chinese], popupArea));
    EXPECT_TRUE(qivtest::differIn(calendar, types[chinese], popupArea)) << "the type list is not seen";
  }
  // The type names are the language's own.
  EXPECT_TRUE(qivtest::differIn(types[0], types[1], popupArea));
  cloud().expiry("iot-shots-pic", 0);
  qApp->setStyleSheet(sheet);
}

}  // namespace
