// Small controls: navigator, slider, calendar, rounding, date button.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <algorithm>
#include <cstdlib>

#include "QIVWidgets/Controls.h"
#include "QIVWidgets/QPixmapUtility.h"
#include "QIVWidgets/QivNavigateBar.h"
#include "WidgetTestUtil.h"

namespace {

using widgettest::mouseLocal;

// The bar as the user sees it: "1 … 4 5 6 [7] 8 9 10 … 20" (brackets: checked).
QString describe(QivNavigateBar& bar) {
  QStringList parts;
  QLayout* layout = bar.layout();
  for (int i = 0; i < layout->count(); ++i) {
    QWidget* w = layout->itemAt(i)->widget();
    // Spacers in the layout have no widget. isHidden is used rather than isVisible because the
    // paging test does not show the bar: its children are then not visible, yet only those hidden
    // on purpose count as hidden.
    if (!w || w->isHidden()) continue;
    // Any label that is not hidden is taken for a gap, whatever its text.
    if (qobject_cast<QLabel*>(w)) {
      parts << "…";
    } else if (auto* b = qobject_cast<QPushButton*>(w)) {
      // The arrows are buttons too, and are told from the page buttons by their name prefix.
      if (b->objectName().startsWith("nav_")) continue;
      parts << (b->isChecked() ? "[" + b->text() + "]" : b->text());
    }
  }
  return parts.join(' ');
}

TEST(NavigateBarTest, PagesWindowAndSignals) {
  struct Step {
    int reset;   // -1: no reset
    int select;  // 0: no select
    bool notify;
    const char* shown;
    int signalPage;  // 0: no signal
  };
  // The rows run on one bar, so each starts from the state the row before left, and their order
  // matters. With 20 pages, page 1 shows the run 1 to 8, page 7 shows three neighbours on either
  // side, and pages 18 and 20 both show 13 to 20. Going from 5 pages to 20 also moves the bar from
  // page 3 back to page 1.
  const Step steps[] = {
      {5, 0, false, "[1] 2 3 4 5", 0},
      {5, 0, true, "[1] 2 3 4 5", 0},  // same count: silent
      {5, 3, true, "1 2 [3] 4 5", 3},
      {20, 0, true, "[1] 2 3 4 5 6 7 8 … 20", 1},
      {-1, 7, true, "1 … 4 5 6 [7] 8 9 10 … 20", 7},
      {-1, 18, true, "1 … 13 14 15 16 17 [18] 19 20", 18},
      {-1, 20, false, "1 … 13 14 15 16 17 18 19 [20]", 0},
      {1, 0, true, "[1]", 1},
      {0, 0, true, "", 0},
  };
  QivNavigateBar bar;
  QSignalSpy spy(&bar, &QivNavigateBar::onPageNumberChanged);
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << "reset " << s.reset << " select " << s.select);
    // Clearing here makes the signal count below belong to this step alone.
    spy.clear();
    // In the row {5, 3, true} the count is unchanged, so reset must stay silent for the single
    // expected signal to come from select.
    if (s.reset >= 0) bar.reset(s.reset, s.notify);
    if (s.select > 0) bar.select(s.select, s.notify);
    EXPECT_EQ(describe(bar), QString::fromUtf8(s.shown));
    if (s.signalPage) {
      ASSERT_EQ(spy.count(), 1);
      EXPECT_EQ(spy.at(0).at(0).toInt(), s.signalPage);
    } else {
      EXPECT_EQ(spy.count(), 0);
    }
  }
}

TEST(NavigateBarTest, ArrowsAndPageButtonsSelect) {
  QivNavigateBar bar;
  bar.reset(12, false);
  bar.show();
  QSignalSpy spy(&bar, &QivNavigateBar::onPageNumberChanged);
  auto* prev = bar.findChild<QPushButton*>("nav_page_up_");
  auto* next = bar.findChild<QPushButton*>("nav_page_down_");
  ASSERT_NE(prev, nullptr);
  ASSERT_NE(next, nullptr);
  EXPECT_FALSE(prev->isEnabled());
  QTest::mouseClick(next, Qt::LeftButton);
  EXPECT_EQ(bar.currentPage(), 2);
  QTest::mouseClick(prev, Qt::LeftButton);
  EXPECT_EQ(bar.currentPage(), 1);
  QPushButton* twelve = nullptr;
  // Page buttons are found by their text. The last page has a button even while page 1 is current,
  // so "12" can be clicked at once.
  for (auto* b : bar.findChildren<QPushButton*>())
    if (b->text() == "12") twelve = b;
  ASSERT_NE(twelve, nullptr);
  QTest::mouseClick(twelve, Qt::LeftButton);
  EXPECT_EQ(bar.currentPage(), 12);
  // The two ends differ: on page 1 the back arrow is only disabled, while on the last page the
  // forward arrow is hidden.
  EXPECT_TRUE(next->isHidden());
  // One signal for each click, for pages 2, 1 and 12; the reset came before the spy and did not
  // notify.
  EXPECT_EQ(spy.count(), 3);
}

// Counts the events of type QEvent::User + 1 that reach it. The slider tests make it the slider's
// parent to see that a press and a drag move each send one.
class EventCounter : public QWidget {
 public:
  bool event(QEvent* e) override {
    if (e->type() == QEvent::User + 1) ++count;
    return QWidget::event(e);
  }
  int count = 0;
};

TEST(XSliderTest, PositionToValue) {
  struct Row {
    int width, x, value;
  };
  // Halves round up: in a width of 200, x = 199 is 99.5 and gives 100, and x = 1 is 0.5 and gives
  // 1. A position past the end, 260, is held at the maximum, and a width of 0 gives the minimum.
  const Row rows[] = {{200, 50, 25}, {200, 199, 100}, {200, 0, 0}, {200, 1, 1}, {200, 260, 100}, {0, 10, 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.width << " " << r.x);
    EventCounter parent;
    auto* slider = new XSlider(&parent);
    slider->setOrientation(Qt::Horizontal);
    slider->setRange(0, 100);
    slider->setGeometry(0, 0, r.width, 20);
    EXPECT_EQ(slider->valueAt(r.x), r.value);
    // A slider with no width has nowhere to click, so that row checks valueAt alone.
    if (r.width <= 0) continue;
    parent.show();
    QSignalSpy released(slider, &XSlider::sliderReleasedAt);
    mouseLocal(slider, QEvent::MouseButtonPress, {r.x, 10}, Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(slider->value(), r.value);
    EXPECT_EQ(parent.count, 1);
    mouseLocal(slider, QEvent::MouseButtonRelease, {r.x, 10}, Qt::LeftButton, Qt::NoButton);
    ASSERT_EQ(released.count(), 1);
    EXPECT_EQ(released.at(0).at(0).toInt(), r.value);
  }
}

TEST(XSliderTest, DragReportsTheLastPressedValue) {
  EventCounter parent;
  auto* slider = new XSlider(&parent);
  slider->setOrientation(Qt::Horizontal);
  slider->setRange(0, 100);
  slider->setGeometry(0, 0, 200, 20);
  parent.show();
  QSignalSpy released(slider, &XSlider::sliderReleasedAt);
  mouseLocal(slider, QEvent::MouseButtonPress, {20, 10}, Qt::LeftButton, Qt::LeftButton);
  // A move names no button of its own; the held one appears only in the last argument. Here x =
  // 150 of 200 gives 75, which the release must report instead of the 10 from the press at x = 20.
  mouseLocal(slider, QEvent::MouseMove, {150, 10}, Qt::NoButton, Qt::LeftButton);
  mouseLocal(slider, QEvent::MouseButtonRelease, {150, 10}, Qt::LeftButton, Qt::NoButton);
  // One event for the press and one for the move; the release adds none.
  EXPECT_EQ(parent.count, 2);
  ASSERT_EQ(released.count(), 1);
  EXPECT_EQ(released.at(0).at(0).toInt(), 75);
}

// Makes the protected paintCell public, so the test can draw a single cell without showing the
// calendar.
class Calendar : public QIVCalendarWidget {
 public:
  using QIVCalendarWidget::paintCell;
};

TEST(CalendarTest, SelectedCircleAndMarkDots) {
  Calendar cal;
  const QDate day(2026, 3, 14);
  const QDate marked(2026, 3, 20);
  cal.setSelectedDate(day);
  const QColor accent(0, 188, 156);
  // Each call paints one cell on a fresh white image, so nothing from an earlier cell can affect a
  // check.
  auto paint = [&](const QDate& d) {
    QImage img(40, 30, QImage::Format_ARGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    cal.paintCell(&p, QRect(0, 0, 40, 30), d);
    return img;
  };
  // Circle of diameter 30 centred at (20, 15); dot 6x6 at (17, 24).
  QImage selected = paint(day);
  // (8, 10) is 13 pixels from the centre (20, 15), inside the circle's radius of 15 but outside
  // the dot. (20, 27) is inside both, so its colour tells whether a dot was drawn over the circle.
  EXPECT_EQ(QColor(selected.pixel(8, 10)), accent);
  EXPECT_EQ(QColor(selected.pixel(20, 27)), accent) << "no dot on an unmarked day";

  // The second call leaves day out, yet day must still have its dot below: calls add marks and do
  // not replace earlier ones.
  cal.InitMonthDate({marked, day});
  cal.InitMonthDate({marked});
  QImage markedSelected = paint(day);
  // On the selected day the dot is white, since in the accent colour it would vanish into the
  // circle.
  EXPECT_EQ(QColor(markedSelected.pixel(20, 27)), QColor(Qt::white));
  QImage markedOnly = paint(marked);
  EXPECT_EQ(QColor(markedOnly.pixel(20, 27)), accent);
  EXPECT_NE(QColor(markedOnly.pixel(8, 10)), accent);

  // A mark survives a change of month.
  cal.setCurrentPage(2026, 4);
  EXPECT_EQ(QColor(paint(marked).pixel(20, 27)), accent);
}

// The month button shows the month's name and nothing after it.
TEST(CalendarTest, MonthButtonShowsTheNameAlone) {
  for (const QLocale& locale : {QLocale(QLocale::English, QLocale::UnitedStates), QLocale(QLocale::Chinese, QLocale::China)}) {
    for (int month : {5, 12}) {
      QIVCalendarWidget cal;
      cal.setLocale(locale);
      cal.setSelectedDate(QDate(2026, month, 14));
      cal.resize(360, 300);
      cal.show();
      // Lets pending layout and paint events run, so the button has its final size before it is
      // grabbed.
      QApplication::processEvents();
      // This is the object name Qt gives the month button inside QCalendarWidget.
      auto* button = cal.findChild<QToolButton*>("qt_calendar_monthbutton");
      ASSERT_NE(button, nullptr);
      ASSERT_EQ(button->text(), locale.standaloneMonthName(month));
      const QImage img = button->grab().toImage();
      const QColor background = img.pixelColor(0, 0);
      // The range starts out inverted, so if no pixel counts as ink, last stays below first and
      // the assertion after the loops fails.
      int first = img.width(), last = -1;
      for (int x = 0; x < img.width(); ++x)
        for (int y = 0; y < img.height(); ++y) {
          const QColor c = img.pixelColor(x, y);
          // The three channel differences are added up and must pass 60, so faint shades near the
          // background do not count as ink.
          if (std::abs(c.red() - background.red()) + std::abs(c.green() - background.green()) +
                  std::abs(c.blue() - background.blue()) > 60) {
            first = std::min(first, x);
            last = std::max(last, x);
          }
        }
      ASSERT_GE(last, first) << "no text drawn";
      const int advance = QFontMetrics(button->font()).horizontalAdvance(button->text());
      // The ink may be at most one pixel wider than the text's advance. Anything drawn beside the
      // name, such as a menu arrow, would widen the range and fail.
      EXPECT_LE(last - first + 1, advance + 1)
          << qPrintable(locale.name()) << " " << month << ": ink " << first << ".." << last << ", text " << advance;
    }
  }
}

TEST(PixmapUtilityTest, RoundsOnlyTheChosenCorners) {
  QPixmap src(20, 20);
  src.fill(Qt::red);
  struct Row {
    int which;
    bool tl, tr, bl, br;  // rounded (transparent at the very corner)
  };
  // 0 and 3 round one corner each, 4 and 5 the top and bottom pairs, 6 and 7 the left and right
  // pairs. 8 rounds all four, and 12 must do the same.
  const Row rows[] = {{0, true, false, false, false}, {3, false, false, false, true},
                      {4, true, true, false, false},  {5, false, false, true, true},
                      {6, true, false, true, false},  {7, false, true, false, true},
                      {8, true, true, true, true},    {12, true, true, true, true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.which);
    const QImage img =
        QPixmapUtility::makeRounded(src, 5, static_cast<QPixmapUtility::WhichCorners>(r.which)).toImage();
    // With radius 5 the arc's centre is (5, 5). Even the nearest point of the corner pixel, (1,
    // 1), is about 5.7 away, so the pixel lies wholly outside the arc and its alpha is exactly 0.
    EXPECT_EQ(qAlpha(img.pixel(0, 0)) == 0, r.tl);
    EXPECT_EQ(qAlpha(img.pixel(19, 0)) == 0, r.tr);
    EXPECT_EQ(qAlpha(img.pixel(0, 19)) == 0, r.bl);
    EXPECT_EQ(qAlpha(img.pixel(19, 19)) == 0, r.br);
    EXPECT_EQ(QColor(img.pixel(10, 10)), QColor(Qt::red));
  }
  EXPECT_TRUE(QPixmapUtility::makeRounded(QPixmap(), 5, QPixmapUtility::All).isNull());
}

TEST(DateButtonTest, OnlyAnUnmovedPressAndReleaseClicks) {
  QivDateButton button;
  button.resize(60, 30);
  button.show();
  QSignalSpy clicked(&button, &QPushButton::clicked);
  QSignalSpy pressed(&button, &QivDateButton::mousePressed);
  QSignalSpy moved(&button, &QivDateButton::mouseMoved);
  QSignalSpy released(&button, &QivDateButton::mouseReleased);
  mouseLocal(&button, QEvent::MouseButtonPress, {10, 10}, Qt::LeftButton, Qt::LeftButton);
  mouseLocal(&button, QEvent::MouseMove, {20, 10}, Qt::NoButton, Qt::LeftButton);
  mouseLocal(&button, QEvent::MouseButtonRelease, {20, 10}, Qt::LeftButton, Qt::NoButton);
  // (20, 10) is still inside the 60 by 30 button, where a plain QPushButton would click. The move
  // alone must suppress the click, while the button's own three signals still come.
  EXPECT_EQ(clicked.count(), 0);
  EXPECT_EQ(pressed.count(), 1);
  EXPECT_EQ(moved.count(), 1);
  EXPECT_EQ(released.count(), 1);
  mouseLocal(&button, QEvent::MouseButtonPress, {10, 10}, Qt::LeftButton, Qt::LeftButton);
  mouseLocal(&button, QEvent::MouseButtonRelease, {10, 10}, Qt::LeftButton, Qt::NoButton);
  // The click comes through after the earlier drag, so a new press must clear the memory of that
  // movement.
  EXPECT_EQ(clicked.count(), 1);
}

TEST(LabelTest, AnyReleaseClicksAndWheelIsReEmitted) {
  QivLabel label;
  label.resize(50, 20);
  label.show();
  QSignalSpy clicked(&label, &QivLabel::Clicked);
  // A release with no press before it, and of the right button, is enough for a click.
  mouseLocal(&label, QEvent::MouseButtonRelease, {5, 5}, Qt::RightButton, Qt::NoButton);
  ASSERT_EQ(clicked.count(), 1);
  EXPECT_EQ(clicked.at(0).at(0).value<QivLabel*>(), &label);

  QFrameDeviceList list;
  QSignalSpy wheel(&list, &QFrameDeviceList::signalWheelEvent);
  // An angle delta of 120 is one notch of an ordinary mouse wheel.
  QWheelEvent e(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                Qt::NoScrollPhase, false);
  QApplication::sendEvent(&list, &e);
  EXPECT_EQ(wheel.count(), 1);
}

}  // namespace
