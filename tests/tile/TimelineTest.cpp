// Memory-card timeline: ruler painting and positioning, the bar's record
// handling and seeking, the date strip's scrolling and selection.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <climits>

#include "QIVWidgets/QivDateButton.h"
#include "Screenshot.h"
#include "TestTime.h"
#include "TileTestUtil.h"
#include "tile/TileClock.h"
#include "tile/TimeDateLineWidget.h"
#include "tile/TimeLineToolsWidget.h"
#include "tile/TimeLineWidget.h"

namespace {

using tiletest::near;
using tiletest::render;

const QColor kPlain(101, 50, 12, 220);
const QColor kMotion(152, 76, 19, 220);
const QColor kSaved(12, 63, 101, 220);
const QColor kMarker(254, 77, 0, 240);
const QColor kTick(128, 127, 126, 255);

// Unix seconds of a local time in the test's zone (Asia/Shanghai, +08:00),
// computed without the process's zone so a wrong TZ shows.
int shanghai(int y, int mo, int d, int h, int mi, int s = 0) {
  return static_cast<int>(QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::OffsetFromUTC, 8 * 3600).toSecsSinceEpoch());
}

TimeAreaHeader area(int start, int length, uint8_t kind) {
  TimeAreaHeader a;
  a.start = start;
  a.length = length;
  a.kind = kind;
  return a;
}

RecordFileHeader rec(int start, int length, uint8_t motioned = 1, uint8_t saved = 0) {
  RecordFileHeader r;
  r.start = start;
  r.length = length;
  r.kind = motioned;
  r.flag = saved;
  return r;
}

class TimelineTest : public ::testing::Test {
 protected:
  void TearDown() override { tileclock::setNow(0); }
};

// A 600 x 60 ruler at 5 s/px whose left edge stands at `left`.
void placeLeftEdge(TimeLineWidget& ruler, int left) {
  ruler.updateCurrentTimestamp(left + ruler.width() * ruler.timesPixel() / 2);
  ASSERT_EQ(ruler.currentTimestamp(), left + ruler.width() * ruler.timesPixel() / 2);
}

TEST_F(TimelineTest, ZoneIsFixedForTheTests) {
  EXPECT_EQ(QDateTime::fromSecsSinceEpoch(shanghai(2026, 3, 10, 10, 5)).time(), QTime(10, 5));
}

TEST_F(TimelineTest, RulerPaintsAreasByKindAndClipsAtTheLeftEdge) {
  TimeLineWidget ruler;
  ruler.resize(600, 60);
  const int t0 = shanghai(2026, 3, 10, 10, 5);
  // Left edge at 10:05:30, 5 s/px: kind 0 at x 0..94 (begins 530 s left of
  // the edge), kind 1 at 174..274, kind 2 at 394..494; ticks at 54 + 60k.
  ruler.updateTimeAreas({area(t0 - 500, 1000, 0), area(t0 + 900, 500, 1), area(t0 + 2000, 500, 2)});
  placeLeftEdge(ruler, t0 + 30);
  const QImage img = render(&ruler);
  struct Probe {
    int x;
    QColor expected;  // invalid: nothing painted
  };
  const Probe probes[] = {{0, kPlain}, {50, kPlain}, {92, kPlain}, {98, QColor()}, {150, QColor()},
                          {180, kMotion}, {270, kMotion}, {400, kSaved}, {490, kSaved}, {550, QColor()}};
  for (const Probe& p : probes) {
    SCOPED_TRACE(p.x);
    const QColor got = img.pixelColor(p.x, 30);
    if (p.expected.isValid()) {
      EXPECT_TRUE(near(got, p.expected)) << got.name(QColor::HexArgb).toStdString();
    } else {
      EXPECT_EQ(got.alpha(), 0) << got.name(QColor::HexArgb).toStdString();
    }
  }
  // The centre marker.
  EXPECT_TRUE(near(img.pixelColor(300, 30), kMarker));
  EXPECT_TRUE(near(img.pixelColor(54, 30), kTick));
}

TEST_F(TimelineTest, TicksStartAtTheNextFiveMinuteBoundary) {
  const int t0 = shanghai(2026, 3, 10, 10, 5);  // left edge exactly on 10:05:00
  for (int tp : {1, 5, 10, 30}) {
    SCOPED_TRACE(tp);
    TimeLineWidget ruler;
    ruler.resize(700, 60);  // marker at 350, clear of the ticks probed
    ruler.setTimesPixel(tp);
    ruler.updateTimeAreas({area(t0 - 100000, 10, 1)});  // off the left edge
    placeLeftEdge(ruler, t0);
    const QImage img = render(&ruler);
    const int step = 300 / tp;
    EXPECT_EQ(img.pixelColor(step / 2, 30).alpha(), 0);  // nothing at 10:05 itself
    EXPECT_TRUE(near(img.pixelColor(step, 30), kTick)) << "first tick at 10:10:00";
    EXPECT_TRUE(near(img.pixelColor(2 * step, 30), kTick));
    EXPECT_EQ(img.pixelColor(step + step / 2, 30).alpha(), 0);
  }
  TimeLineWidget ruler;
  ruler.resize(600, 60);
  ruler.updateTimeAreas({area(t0 - 100000, 10, 1)});
  placeLeftEdge(ruler, t0 + 10);  // 10:05:10: first tick still at 10:10:00
  EXPECT_TRUE(near(render(&ruler).pixelColor(58, 30), kTick));
}

// A half-hour label shows whole or not at all: near the right edge, where
// "11:30" would be cut to "11:3", the tick stands without it.
TEST_F(TimelineTest, TimeLabelsAreNeverCutAtTheRightEdge) {
  const int half_hour = shanghai(2026, 3, 10, 11, 30);
  struct Case {
    int tick_x;
    bool labelled;
  };
  for (const Case& c : {Case{400, true}, Case{585, false}, Case{596, false}}) {
    SCOPED_TRACE(c.tick_x);
    TimeLineWidget ruler;
    ruler.resize(600, 60);
    ruler.setTimesPixel(1);
    ruler.updateTimeAreas({area(half_hour - 100000, 10, 1)});  // off the left edge
    placeLeftEdge(ruler, half_hour - c.tick_x);
    const QImage img = render(&ruler);
    ASSERT_TRUE(near(img.pixelColor(c.tick_x, 30), kTick)) << "the 11:30 tick";
    // Text lies right of the tick, above the baseline at h - 5.
    int text = 0;
    for (int x = c.tick_x + 2; x < std::min(600, c.tick_x + 60); ++x)
      for (int y = 35; y < 55; ++y)
        if (img.pixelColor(x, y).alpha() > 0) ++text;
    if (c.labelled)
      EXPECT_GT(text, 20) << "a label with room shows";
    else
      EXPECT_EQ(text, 0) << "a cut label is drawn";
  }
}

TEST_F(TimelineTest, LiveFillOnlyInRealTimeUpToTheCentre) {
  const int t0 = shanghai(2026, 3, 10, 10, 5);
  struct Row {
    const char* name;
    int nowOffset;   // "now" relative to the centre instant
    bool chooseDay;  // leave real-time mode
    bool filled;
  };
  const Row rows[] = {{"live, now past centre", 100, false, true},
                      {"live, ruler in the future", -100, false, false},
                      {"date mode", 100, true, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TimeLineWidget ruler;
    ruler.resize(600, 60);
    ruler.updateTimeAreas({area(t0, 500, 1)});  // x 0..100 once placed
    if (r.chooseDay) ruler.updateCurrentDate(QDate(2026, 3, 10));
    placeLeftEdge(ruler, t0);
    tileclock::setNow(ruler.currentTimestamp() + r.nowOffset);
    const QImage img = render(&ruler);
    EXPECT_TRUE(near(img.pixelColor(50, 30), kMotion));
    EXPECT_EQ(near(img.pixelColor(150, 30), kPlain), r.filled);
    EXPECT_EQ(near(img.pixelColor(290, 30), kPlain), r.filled);
    EXPECT_EQ(img.pixelColor(350, 30).alpha(), 0);
  }
}

TEST_F(TimelineTest, CorruptAreasDrawNothingAndDoNotWrap) {
  const int t0 = shanghai(2026, 3, 10, 10, 5);
  TimeLineWidget ruler;
  ruler.resize(600, 60);
  // A negative length read as unsigned would cover the ruler from x 200 on.
  ruler.updateTimeAreas({area(t0 + 1000, -1, 2), area(t0 + 2500, 250, 1)});
  placeLeftEdge(ruler, t0);
  QImage img = render(&ruler);
  EXPECT_EQ(img.pixelColor(250, 30).alpha(), 0);
  EXPECT_EQ(img.pixelColor(590, 30).alpha(), 0);
  EXPECT_TRUE(near(img.pixelColor(520, 30), kMotion));

  // An area ending past the int range puts the ruler at the int limit, not
  // at a wrapped instant in the past.
  ruler.updateTimeAreas({area(INT_MAX - 10, 100, 2)});
  EXPECT_EQ(ruler.currentTimestamp(), INT_MAX);
  img = render(&ruler);
  // It sits where it belongs: x 298..318 under the marker, nothing beside.
  EXPECT_TRUE(near(img.pixelColor(305, 30), kSaved));
  for (int x : {0, 150, 290, 330, 450, 599}) EXPECT_FALSE(near(img.pixelColor(x, 30), kSaved)) << x;
}

TEST_F(TimelineTest, EmptyRulerPaintsNothingYetStepsLeft) {
  TimeLineWidget ruler;
  ruler.resize(600, 60);
  const QImage img = render(&ruler);
  bool any = false;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) any = any || img.pixelColor(x, y).alpha() != 0;
  EXPECT_FALSE(any);

  QSignalSpy selected(&ruler, &TimeLineWidget::locationSelected);
  ruler.updateCurrentDate(QDate(2026, 3, 10));
  ruler.goRight();
  EXPECT_EQ(ruler.currentTimestamp(), 0);
  EXPECT_FALSE(ruler.isNotifyPending());
  ruler.goLeft();
  EXPECT_EQ(ruler.currentTimestamp(), -300);
  ASSERT_TRUE(selected.wait(qivtest::giveUpMs(2000)));
  ASSERT_EQ(selected.size(), 1);
  EXPECT_EQ(selected[0][0].toInt(), -300);
}

TEST_F(TimelineTest, StepsWithinTheDelayReportOnceAndHoldOffFrames) {
  TimeLineWidget ruler;
  ruler.resize(600, 60);
  const int t0 = shanghai(2026, 3, 10, 10, 0);
  ruler.updateTimeAreas({area(t0, 3600, 1)});
  ruler.updateCurrentTimestamp(t0 + 100);
  QSignalSpy selected(&ruler, &TimeLineWidget::locationSelected);
  for (int i = 0; i < 3; ++i) {
    ruler.goRight();
    ruler.updateCurrentTimestamp(t0 + 120 + i);  // frames of the old position
    QTest::qWait(30);
  }
  EXPECT_EQ(ruler.currentTimestamp(), t0 + 100 + 900);
  EXPECT_TRUE(selected.isEmpty());
  ASSERT_TRUE(selected.wait(qivtest::giveUpMs(2000)));
  QTest::qWait(600);
  ASSERT_EQ(selected.size(), 1);
  EXPECT_EQ(selected[0][0].toInt(), t0 + 1000);
  ruler.updateCurrentTimestamp(t0 + 1001);  // now followed again
  EXPECT_EQ(ruler.currentTimestamp(), t0 + 1001);
}

TEST_F(TimelineTest, ZoomClampsAndDragMovesAgainstThePointer) {
  TimeLineWidget ruler;
  ruler.resize(600, 60);
  ruler.setTimesPixel(0);
  EXPECT_EQ(ruler.timesPixel(), 1);
  ruler.setTimesPixel(31);
  EXPECT_EQ(ruler.timesPixel(), 30);
  ruler.setTimesPixel(5);

  const int t0 = shanghai(2026, 3, 10, 10, 0);
  ruler.updateTimeAreas({area(t0, 3600, 1)});
  QSignalSpy changed(&ruler, &TimeLineWidget::locationChanged);
  QSignalSpy selected(&ruler, &TimeLineWidget::locationSelected);
  tiletest::mouse(&ruler, QEvent::MouseButtonPress, QPoint(300, 30), Qt::LeftButton, Qt::LeftButton);
  tiletest::mouse(&ruler, QEvent::MouseMove, QPoint(320, 30), Qt::NoButton, Qt::LeftButton);
  ASSERT_EQ(changed.size(), 1);
  EXPECT_EQ(changed[0][0].toInt(), t0 + 3600 - 100);  // dragging right goes back in time
  ruler.updateTimeAreas({area(t0, 7200, 1)});         // no jump while dragging
  ruler.updateCurrentTimestamp(t0);
  EXPECT_EQ(ruler.currentTimestamp(), t0 + 3500);
  tiletest::mouse(&ruler, QEvent::MouseButtonRelease, QPoint(330, 30), Qt::LeftButton, Qt::NoButton);
  ASSERT_TRUE(selected.wait(qivtest::giveUpMs(2000)));
  EXPECT_EQ(selected[0][0].toInt(), t0 + 3450);
}

TEST_F(TimelineTest, ChoosingADayAsksForLocalMidnight) {
  TimeLineWidget ruler;
  const int t0 = shanghai(2026, 3, 10, 10, 0);
  ruler.updateTimeAreas({area(t0, 600, 1)});
  QSignalSpy selected(&ruler, &TimeLineWidget::locationSelected);
  ruler.updateCurrentDate(QDate(2026, 3, 9));
  EXPECT_FALSE(ruler.isRealtime());
  ruler.updateCurrentDate(QDate());
  EXPECT_TRUE(ruler.isRealtime());
  ASSERT_EQ(selected.size(), 2);
  EXPECT_EQ(selected[0][0].toInt(), shanghai(2026, 3, 9, 0, 0));
  EXPECT_EQ(selected[1][0].toInt(), t0 + 600);
}

// ---- the bar

QVector<TimeAreaHeader> areasOf(std::initializer_list<RecordFileHeader> records) {
  TimeLineToolsWidget bar;
  bar.updateFileHeaders(QVector<RecordFileHeader>(records));
  return bar.ruler()->timeAreas();
}

bool sameAreas(const QVector<TimeAreaHeader>& a, const QVector<TimeAreaHeader>& b) {
  if (a.size() != b.size()) return false;
  for (int i = 0; i < a.size(); ++i) {
    if (a[i].start != b[i].start || a[i].length != b[i].length || a[i].kind != b[i].kind) return false;
  }
  return true;
}

TEST_F(TimelineTest, BarMergesTouchingRecordsOfOneKind) {
  struct Case {
    const char* name;
    std::initializer_list<RecordFileHeader> records;
    QVector<TimeAreaHeader> areas;
  };
  const Case cases[] = {
      {"touching, same kind", {rec(1000, 600), rec(1600, 300)}, {area(1000, 900, 1)}},
      {"one second apart", {rec(1000, 600), rec(1601, 300)}, {area(1000, 600, 1), area(1601, 300, 1)}},
      {"kinds differ", {rec(1000, 600), rec(1600, 300, 1, 1)}, {area(1000, 600, 1), area(1600, 300, 2)}},
      {"flags compared with 1", {rec(1000, 600, 2, 0)}, {area(1000, 600, 0)}},
      {"saved wins", {rec(1000, 600, 1, 1)}, {area(1000, 600, 2)}},
      {"start 0 skipped", {rec(0, 600), rec(1000, 600)}, {area(1000, 600, 1)}},
      {"sum past the int range does not wrap", {rec(2000000000, 500000000), rec(-1794967296, 100)},
       {area(2000000000, 500000000, 1), area(-1794967296, 100, 1)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(sameAreas(areasOf(c.records), c.areas));
  }
}

TEST_F(TimelineTest, BarDatesAndEmptyList) {
  TimeLineToolsWidget bar;
  EXPECT_TRUE(bar.topRow()->isHidden());
  const int late = shanghai(2026, 3, 10, 23, 50);
  bar.updateFileHeaders({rec(late, 1200), rec(shanghai(2026, 3, 11, 1, 0), 600), rec(shanghai(2026, 3, 12, 8, 0), 60)});
  EXPECT_FALSE(bar.topRow()->isHidden());
  EXPECT_FALSE(bar.bottomRow()->isHidden());
  const QVector<QDate> expected{QDate(2026, 3, 10), QDate(2026, 3, 11), QDate(2026, 3, 12), QDate()};
  EXPECT_EQ(bar.dateStrip()->dates(), expected);
  const auto areas = bar.ruler()->timeAreas();

  bar.updateFileHeaders({});
  EXPECT_TRUE(bar.topRow()->isHidden());
  EXPECT_TRUE(bar.bottomRow()->isHidden());
  EXPECT_TRUE(sameAreas(bar.ruler()->timeAreas(), areas));
  EXPECT_EQ(bar.dateStrip()->dates(), expected);
}

TEST_F(TimelineTest, BarTurnsAnInstantIntoAPlaybackRequest) {
  tileclock::setNow(1700000000);
  struct Case {
    int ts;
    int start, offset, pending;
  };
  const Case cases[] = {{500, 1000, 0, 1000}, {1200, 1000, 200, 1200}, {1700, 2000, 0, 2000}, {2600, 0, 0, 0},
                        {2599, 2000, 599, 2599}, {1600, 2000, 0, 2000}};
  TimeLineToolsWidget bar;
  QSignalSpy spy(&bar, &TimeLineToolsWidget::locationSelected);
  bar.onLocationSelected(1200);
  EXPECT_TRUE(spy.isEmpty()) << "no records yet";
  bar.updateFileHeaders({rec(1000, 600), rec(2000, 600)});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ts);
    spy.clear();
    bar.onLocationSelected(c.ts);
    ASSERT_EQ(spy.size(), 1);
    EXPECT_EQ(spy[0][0].toInt(), c.start);
    EXPECT_EQ(spy[0][1].toInt(), c.offset);
    EXPECT_EQ(spy[0][2].toInt(), 1700000000);
    EXPECT_EQ(bar.pendingTarget(), c.pending);
  }
  // The end of the last record in 64 bits: an instant inside a record that
  // ends past the int range plays that record.
  bar.updateFileHeaders({rec(INT_MAX - 10, 100)});
  spy.clear();
  bar.onLocationSelected(INT_MAX - 5);
  ASSERT_EQ(spy.size(), 1);
  EXPECT_EQ(spy[0][0].toInt(), INT_MAX - 10);
  EXPECT_EQ(spy[0][1].toInt(), 5);
}

FrameInfo frame(int ts, bool playback) {
  FrameInfo f;
  f.timestamp = ts;
  f.isPlayback = playback;
  return f;
}

TEST_F(TimelineTest, BarWaitsForTheJumpToTakeEffect) {
  TimeLineToolsWidget bar;
  bar.updateFileHeaders({rec(5000, 30000)});
  QSignalSpy switched(&bar, &TimeLineToolsWidget::locationSwitched);
  bar.updateFrameInfo(frame(10000, true));
  EXPECT_EQ(bar.ruler()->currentTimestamp(), 10000);
  bar.onLocationSelected(20000);
  for (int ts : {10001, 12000, 14999}) {
    bar.updateFrameInfo(frame(ts, true));
    EXPECT_EQ(switched.size(), 0) << ts;
    EXPECT_EQ(bar.ruler()->currentTimestamp(), 10000) << ts;
  }
  bar.updateFrameInfo(frame(15000, true));
  EXPECT_EQ(switched.size(), 1);
  EXPECT_EQ(bar.ruler()->currentTimestamp(), 15000);
  EXPECT_EQ(bar.pendingTarget(), -1);

  // A jump to the position already shown needs that very second.
  bar.onLocationSelected(15000);
  bar.updateFrameInfo(frame(15001, true));
  EXPECT_EQ(switched.size(), 1);
  bar.updateFrameInfo(frame(15000, true));
  EXPECT_EQ(switched.size(), 2);

  // Back to live: playback frames change nothing; the first live frame only
  // completes the switch; the next one moves the ruler.
  bar.onLocationSelected(40000);
  EXPECT_EQ(bar.pendingTarget(), 0);
  bar.updateFrameInfo(frame(15002, true));
  EXPECT_EQ(switched.size(), 2);
  bar.updateFrameInfo(frame(50000, false));
  EXPECT_EQ(switched.size(), 3);
  EXPECT_EQ(bar.ruler()->currentTimestamp(), 15000);
  bar.updateFrameInfo(frame(50001, false));
  EXPECT_EQ(bar.ruler()->currentTimestamp(), 50001);
}

TEST_F(TimelineTest, BarLiveCheckAndDayChoice) {
  tileclock::setNow(1800000000);
  TimeLineToolsWidget bar;
  QSignalSpy spy(&bar, &TimeLineToolsWidget::locationSelected);
  bar.updateRealPlayCheck();
  EXPECT_TRUE(spy.isEmpty());

  const int late = shanghai(2026, 3, 10, 23, 50);
  const int next = shanghai(2026, 3, 11, 9, 0);
  bar.updateFileHeaders({rec(late, 1200), rec(next, 600)});
  bar.updateRealPlayCheck();
  ASSERT_EQ(spy.size(), 1);
  EXPECT_EQ(spy[0][0].toInt(), 0);
  EXPECT_EQ(spy[0][1].toInt(), 0);
  EXPECT_EQ(spy[0][2].toInt(), 1800000000);

  // The second day starts inside the first recording: it plays from midnight.
  spy.clear();
  bar.dateStrip()->buttons()[1]->click();
  ASSERT_EQ(spy.size(), 1);
  EXPECT_EQ(spy[0][0].toInt(), late);
  EXPECT_EQ(spy[0][1].toInt(), 600);
  // The first day's midnight lies before every recording: the first plays.
  spy.clear();
  bar.dateStrip()->buttons()[0]->click();
  ASSERT_EQ(spy.size(), 1);
  EXPECT_EQ(spy[0][0].toInt(), late);
  EXPECT_EQ(spy[0][1].toInt(), 0);
}

// ---- the date strip

QVector<QDate> days(int n) {
  QVector<QDate> v;
  for (int i = 0; i < n; ++i) v.append(QDate(2026, 3, 1 + i));
  return v;
}

void sendToButton(QWidget* b, QEvent::Type type, int dx) {
  const QPoint local(b->width() / 2 + dx, b->height() / 2);
  const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
  const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
  tiletest::mouse(b, type, local, button, held);
}

TEST_F(TimelineTest, StripScrollsWithinItsContent) {
  TimeDateLineWidget strip;
  strip.updateDates(days(3));
  const int c = strip.contentWidth();
  int sum = 0;
  for (auto* b : strip.buttons()) sum += b->width();
  ASSERT_EQ(c, sum);
  const int w = c - 80;
  strip.setMaximumWidth(w);
  EXPECT_EQ(strip.width(), w);
  EXPECT_EQ(strip.scrollOffset(), w - c) << "Live is checked and scrolled into view";

  QSignalSpy changed(&strip, &TimeDateLineWidget::dateChanged);
  strip.goLeft();
  strip.goLeft();
  strip.goLeft();  // first day: in view
  EXPECT_EQ(strip.scrollOffset(), 0);
  EXPECT_EQ(strip.checkedId(), 0);
  changed.clear();

  // Press, one pixel left, release: scrolls by that pixel, selects nothing.
  QWidget* b = strip.buttons()[1];
  sendToButton(b, QEvent::MouseButtonPress, 0);
  sendToButton(b, QEvent::MouseMove, -1);
  EXPECT_EQ(strip.scrollOffset(), -1);
  sendToButton(b, QEvent::MouseButtonRelease, -1);
  EXPECT_TRUE(changed.isEmpty());
  EXPECT_EQ(strip.checkedId(), 0);

  // The pointer passing over a button (moves without a held button, far
  // from the last press) scrolls nothing and selects nothing. Qt hands such
  // moves only to a widget that tracks the pointer: this one does, so that
  // they reach the strip. The same after a press on the strip whose release
  // went elsewhere (the strip still takes it for a drag).
  b->setMouseTracking(true);
  auto passOver = [&](const char* after) {
    for (int dx : {-200, 150, 400}) {
      const QPoint g = b->mapToGlobal(QPoint(b->width() / 2, b->height() / 2)) + QPoint(dx, 0);
      QMouseEvent e(QEvent::MouseMove, QPointF(b->mapFromGlobal(g)), QPointF(g), Qt::NoButton, Qt::NoButton,
                    Qt::NoModifier);
      QApplication::sendEvent(b, &e);
      EXPECT_EQ(strip.scrollOffset(), -1) << "moved " << dx << " px without a button held, " << after;
    }
  };
  passOver("after a release");
  EXPECT_TRUE(changed.isEmpty());
  sendToButton(b, QEvent::MouseButtonPress, -1);
  passOver("after a press without its release");
  sendToButton(b, QEvent::MouseButtonRelease, -1);
  EXPECT_TRUE(changed.isEmpty());
  b->setMouseTracking(false);
  // Nor with the left button held since a press elsewhere (a click that
  // closed another window): the pointer then comes to the strip "dragging".
  for (int dx : {-200, 150}) {
    const QPoint g = b->mapToGlobal(QPoint(b->width() / 2, b->height() / 2)) + QPoint(dx, 0);
    QMouseEvent e(QEvent::MouseMove, QPointF(b->mapFromGlobal(g)), QPointF(g), Qt::NoButton, Qt::LeftButton,
                  Qt::NoModifier);
    QApplication::sendEvent(b, &e);
    EXPECT_EQ(strip.scrollOffset(), -1) << "moved " << dx << " px with no press on the strip";
  }
  EXPECT_TRUE(changed.isEmpty());

  // A long drag left stops at w - c, one right stops at 0.
  sendToButton(b, QEvent::MouseButtonPress, 0);
  for (int step = 1; step <= 10; ++step) {
    const QPoint g = b->mapToGlobal(QPoint(b->width() / 2, b->height() / 2)) - QPoint(50, 0);
    QMouseEvent e(QEvent::MouseMove, QPointF(b->mapFromGlobal(g)), QPointF(g), Qt::NoButton, Qt::LeftButton,
                  Qt::NoModifier);
    QApplication::sendEvent(b, &e);
    EXPECT_GE(strip.scrollOffset(), w - c);
    EXPECT_LE(strip.scrollOffset(), 0);
  }
  EXPECT_EQ(strip.scrollOffset(), w - c);
  sendToButton(b, QEvent::MouseButtonRelease, 0);
  EXPECT_TRUE(changed.isEmpty());
  EXPECT_EQ(strip.buttons()[0]->x(), w - c);

  // More room than content: back to 0 and as wide as the content.
  strip.setMaximumWidth(c + 50);
  EXPECT_EQ(strip.scrollOffset(), 0);
  EXPECT_EQ(strip.width(), c);
}

TEST_F(TimelineTest, StripSelectionRules) {
  TimeDateLineWidget strip;
  strip.setMaximumWidth(2000);
  strip.goLeft();
  strip.goRight();  // no buttons: nothing
  strip.updateDates(days(3));
  const auto first = strip.buttons();
  ASSERT_EQ(first.size(), 4);
  EXPECT_EQ(strip.checkedId(), 3);
  EXPECT_EQ(first.last()->text().trimmed(), "Live");

  QSignalSpy changed(&strip, &TimeDateLineWidget::dateChanged);
  strip.goRight();  // on Live
  EXPECT_TRUE(changed.isEmpty());
  strip.goLeft();
  ASSERT_EQ(changed.size(), 1);
  EXPECT_EQ(changed[0][0].toDate(), QDate(2026, 3, 3));
  strip.updateDates(days(3));  // same list: nothing rebuilt
  EXPECT_EQ(strip.buttons(), first);
  EXPECT_EQ(strip.checkedId(), 2);
  strip.goLeft();
  strip.goLeft();
  changed.clear();
  strip.goLeft();  // on the first day
  EXPECT_TRUE(changed.isEmpty());
  EXPECT_EQ(strip.checkedId(), 0);

  // Playback frames check their day; an absent day keeps the check.
  strip.updateCurrentTimestamp(shanghai(2026, 3, 2, 12, 0), true);
  EXPECT_EQ(strip.checkedId(), 1);
  strip.updateCurrentTimestamp(shanghai(2026, 4, 2, 12, 0), true);
  EXPECT_EQ(strip.checkedId(), 1);
  strip.updateCurrentTimestamp(shanghai(2026, 3, 2, 12, 0), false);
  EXPECT_EQ(strip.checkedId(), 3);
  EXPECT_TRUE(changed.isEmpty()) << "checking by program does not click";

  strip.updateCurrentTimestamp(shanghai(2026, 3, 1, 12, 0), true);
  strip.updateDates(days(4));  // rebuilt: Live checked
  EXPECT_EQ(strip.checkedId(), 4);

  strip.onClickRealPlay();
  ASSERT_EQ(changed.size(), 1);
  EXPECT_TRUE(changed[0][0].toDate().isNull());
}

// The checked button stands wholly inside the strip.
bool checkedInView(const TimeDateLineWidget& strip) {
  const QivDateButton* b = strip.buttons().value(strip.checkedId());
  return b && b->x() >= 0 && b->x() + b->width() <= strip.width();
}

TEST_F(TimelineTest, StripBringsTheDayTheProgramChecksIntoView) {
  TimeDateLineWidget strip;
  strip.updateDates(days(10));
  const int w = strip.contentWidth() / 3;
  strip.setMaximumWidth(w);
  ASSERT_TRUE(checkedInView(strip));
  for (int i = 0; i < 10; ++i) strip.goLeft();
  ASSERT_EQ(strip.checkedId(), 0);
  ASSERT_EQ(strip.scrollOffset(), 0);

  // Back to live (the end of a record): Live is checked and shown.
  strip.onClickRealPlay();
  EXPECT_EQ(strip.checkedId(), 10);
  EXPECT_TRUE(checkedInView(strip)) << "Live at " << strip.buttons().last()->x() << " in a strip " << w << " wide";

  // A playback frame of another day checks that day and shows it.
  strip.updateCurrentTimestamp(shanghai(2026, 3, 2, 12, 0), true);
  EXPECT_EQ(strip.checkedId(), 1);
  EXPECT_TRUE(checkedInView(strip)) << "the day at " << strip.buttons()[1]->x();
  // Live frames check Live and show it.
  strip.updateCurrentTimestamp(shanghai(2026, 3, 2, 12, 0), false);
  EXPECT_EQ(strip.checkedId(), 10);
  EXPECT_TRUE(checkedInView(strip));

  // The user drags the strip away from Live: later live frames leave it there.
  QWidget* b = strip.buttons()[9];
  sendToButton(b, QEvent::MouseButtonPress, 0);
  sendToButton(b, QEvent::MouseMove, 60);
  sendToButton(b, QEvent::MouseButtonRelease, 60);
  const int dragged = strip.scrollOffset();
  ASSERT_NE(dragged, w - strip.contentWidth());
  strip.updateCurrentTimestamp(shanghai(2026, 3, 2, 12, 1), false);
  EXPECT_EQ(strip.scrollOffset(), dragged);
}

TEST_F(TimelineTest, StripRebuildsOnLanguageChange) {
  TimeDateLineWidget strip;
  strip.updateDates(days(2));
  strip.goLeft();
  {
    tiletest::Language zh(true);
    ASSERT_TRUE(zh.ok());
    QCoreApplication::processEvents();
    EXPECT_EQ(strip.buttons().last()->text(), QString(" 直播 "));
    EXPECT_EQ(strip.checkedId(), 2);
  }
  QCoreApplication::processEvents();
  EXPECT_EQ(strip.buttons().last()->text(), QString(" Live "));
}

// ---- pictures for a person to look at

TEST_F(TimelineTest, Screenshots) {
  QImage strips[2];
  for (bool chinese : {false, true}) {
    tiletest::Language lang(chinese);
    ASSERT_TRUE(lang.ok());
    QCoreApplication::processEvents();
    const QString suffix = chinese ? "_zh" : "_en";
    const int day = shanghai(2026, 3, 10, 0, 0);
    tileclock::setNow(day + 86400 + 12 * 3600);
    QWidget host;
    host.setStyleSheet("QWidget#host { background: rgb(30, 30, 30); }");
    host.setObjectName("host");
    host.resize(900, 110);
    auto* bar = new TimeLineToolsWidget(&host);
    bar->setGeometry(0, 0, 900, 110);
    QVector<RecordFileHeader> records;
    for (int d = 0; d < 7; ++d) {
      records.append(rec(day - (6 - d) * 86400 + 9 * 3600, 1800, 1, 0));
      records.append(rec(day - (6 - d) * 86400 + 9 * 3600 + 1800, 900, 0, 0));
      records.append(rec(day - (6 - d) * 86400 + 11 * 3600, 600, 1, 1));
    }
    records.append(rec(day + 86400 + 10 * 3600, 3600, 1, 0));
    host.show();
    QCoreApplication::processEvents();
    bar->ruler()->updateCurrentTimestamp(day + 86400 + 11 * 3600 + 1200);
    const QImage bare = bar->ruler()->grab().toImage();
    bar->updateFileHeaders(records);
    QCoreApplication::processEvents();
    const QImage whole = qivtest::shoot(&host, "bar" + suffix);
    EXPECT_TRUE(qivtest::notUniform(whole));
    const QImage ruler = qivtest::shoot(bar->ruler(), "ruler" + suffix);
    EXPECT_TRUE(qivtest::notUniform(ruler));
    strips[chinese] = qivtest::shoot(bar->topRow(), "strip" + suffix);
    EXPECT_TRUE(qivtest::notUniform(strips[chinese]));
    // The ruler draws the day's records, in the colours of their kinds.
    EXPECT_TRUE(qivtest::differIn(ruler, bare, QRect(), 20, 24)) << "no records on the ruler";
  }
  // The strip's day names are the language's own.
  EXPECT_TRUE(qivtest::differIn(strips[0], strips[1]));
}

}  // namespace
