/*
 * Paints a time ruler whose centre is current_ and lets the user move it by dragging or stepping.
 * Drags and steps change current_ at once but report the choice through one delayed notification,
 * while a picked date reports immediately. Incoming frame times move the ruler only when no drag
 * or notification is in progress. Painting derives each position from current_, the widget's width
 * and times_pixel_, the number of seconds per pixel.
 */
#include "tile/TimeLineWidget.h"

#include <QDateTime>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QtDebug>

#include <algorithm>
#include <climits>

#include "tile/TileClock.h"
#include "tile/TimelineTunables.h"


TimeLineWidget::TimeLineWidget(QWidget* parent) : QFrame(parent) {}

TimeLineWidget::~TimeLineWidget() {
  if (notify_timer_) {
    notify_timer_->stop();
    delete notify_timer_;
    notify_timer_ = nullptr;
  }
}

void TimeLineWidget::setTimesPixel(int seconds_per_pixel) {
  const bool in_range = seconds_per_pixel >= timeline::kMinTimesPixel && seconds_per_pixel <= timeline::kMaxTimesPixel;
  times_pixel_ = std::clamp(seconds_per_pixel, timeline::kMinTimesPixel, timeline::kMaxTimesPixel);
  // A step beyond a limit leaves the scale at that limit, so it needs no repaint.
  if (in_range) update();
}

// Callers must make sure that areas_ is not empty, as last() requires an element.
int TimeLineWidget::lastAreaEnd() const {
  const TimeAreaHeader& last = areas_.last();
  return clampToInt(static_cast<qint64>(last.start) + last.length);
}

void TimeLineWidget::moveBy(qint64 seconds) { current_ = clampToInt(current_ + seconds); }

void TimeLineWidget::updateTimeAreas(QVector<TimeAreaHeader> vec_time) {
  areas_ = std::move(vec_time);
  // A new list moves the ruler to its end, except during a drag, when the position stays under the
  // user's hand.
  if (!areas_.isEmpty() && drag_anchor_ == -1) {
    current_ = lastAreaEnd();
    update();
  }
}

// A null date means live and goes to the end of the last area, which the tools widget recognises
// as a live request.
void TimeLineWidget::updateCurrentDate(QDate date) {
  if (areas_.isEmpty()) return;
  is_realtime_ = date.isNull();
  if (is_realtime_) {
    qInfo("updateCurrentDate is_realtime_");
    current_ = lastAreaEnd();
  } else {
    qInfo("updateCurrentDate !is_realtime_");
    // startOfDay: where the clock skips midnight the day starts later.
    current_ = clampToInt(date.startOfDay().toSecsSinceEpoch());
  }
  Q_EMIT locationSelected(current_);
  update();
}

void TimeLineWidget::updateCurrentTimestamp(int timestamp) {
  // The user's own move wins: a frame from the old position would pull the ruler back during a
  // drag or before the choice is reported.
  if (drag_anchor_ != -1 || notify_pending_ || timestamp == current_) return;
  current_ = timestamp;
  update();
}

void TimeLineWidget::goLeft() {
  moveBy(-timeline::kStepSeconds);
  sheduleNotify();
  update();
}

void TimeLineWidget::goRight() {
  if (areas_.isEmpty()) return;
  moveBy(timeline::kStepSeconds);
  sheduleNotify();
  update();
}

// Each call restarts the delay, so several quick steps end in one notification with the last
// position. pending_ keeps that position apart, because a new area list may move current_ before
// the timer fires.
void TimeLineWidget::sheduleNotify() {
  notify_pending_ = true;
  if (!notify_timer_) {
    notify_timer_ = new QTimer(this);
    notify_timer_->setSingleShot(true);
    notify_timer_->setInterval(timeline::kNotifyDelayMs);
    connect(notify_timer_, &QTimer::timeout, this, &TimeLineWidget::doNotify);
  }
  if (notify_timer_->isActive()) notify_timer_->stop();
  notify_timer_->start();
  pending_ = current_;
}

void TimeLineWidget::doNotify() {
  Q_EMIT locationSelected(pending_);
  // Cleared after the emit, so frame times that arrive from within a connected slot are still
  // ignored.
  notify_pending_ = false;
}

void TimeLineWidget::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QFrame::mousePressEvent(event);
    return;
  }
  drag_anchor_ = qRound(event->localPos().x());
  event->accept();
}

void TimeLineWidget::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton) || drag_anchor_ == -1) {
    QFrame::mouseMoveEvent(event);
    return;
  }
  const int x = qRound(event->localPos().x());
  // Pulling left moves forward in time: from anchor 200 to x 190 at 10 seconds per pixel adds 100
  // seconds. The anchor then follows the pointer, so each event adds only its own distance.
  moveBy(static_cast<qint64>(drag_anchor_ - x) * times_pixel_);
  drag_anchor_ = x;
  Q_EMIT locationChanged(current_);
  update();
  event->accept();
}

void TimeLineWidget::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || drag_anchor_ == -1) {
    QFrame::mouseReleaseEvent(event);
    return;
  }
  const int x = qRound(event->localPos().x());
  moveBy(static_cast<qint64>(drag_anchor_ - x) * times_pixel_);
  drag_anchor_ = -1;
  // Takes over from the drag in holding back frame times. A plain click also gets here and reports
  // the unchanged position.
  sheduleNotify();
  update();
  event->accept();
}

void TimeLineWidget::paintEvent(QPaintEvent* event) {
  QFrame::paintEvent(event);
  if (areas_.isEmpty()) return;
  // Areas go first so that ticks and marker lie on top. Each helper ends its own painter before
  // the next begins, since a widget takes only one active painter at a time.
  drawRects();
  drawLines();
}

QColor TimeLineWidget::char2QColor(uchar kind) const {
  switch (kind) {
    case TimeAreaMotion:
      return color_motion_;
    case TimeAreaSaved:
      return color_saved_;
    default:
      return color_plain_;
  }
}

// Positions are 64-bit so that a corrupt record (a start near the int limit,
// a negative length) cannot wrap into the visible range.
void TimeLineWidget::drawRects() {
  const qint64 w = width();
  const qint64 tp = times_pixel_;
  const qint64 span = w * tp;
  qint64 last_xr = 0;
  for (const TimeAreaHeader& area : areas_) {
    // The left edge is current_ minus half the span. With a width of 800 and 10 seconds per pixel,
    // an area that starts 1000 seconds before current_ and lasts 500 runs from x 300 to 350.
    const qint64 x1 = (static_cast<qint64>(area.start) + span / 2 - current_) / tp;
    const qint64 x2 = x1 + std::max<qint64>(area.length, 0) / tp;
    const qint64 xl = std::max<qint64>(x1, 0);
    const qint64 xr = std::min(w, x2);
    // Stored before the skip below, so that it describes the last area even when that one is not
    // drawn.
    last_xr = xr;
    if (xr <= xl) continue;
    drawRect(char2QColor(area.kind), xl, xr - xl);
  }
  const qint64 centre = w / 2;
  // In live mode the stretch between the last area and the centre marker is filled as plain,
  // unless current_ lies ahead of the clock.
  if (last_xr >= 1 && is_realtime_ && centre > last_xr &&
      static_cast<uint>(current_) <= static_cast<uint>(tileclock::now())) {
    drawRect(color_plain_, last_xr, centre - last_xr);
  }
}

void TimeLineWidget::drawRect(const QColor& color, qint64 x, qint64 rect_width) {
  const qint64 w = width();
  if (x > w) return;
  QPainter painter(this);
  QColor pen_color = color;
  pen_color.setAlpha(20);
  painter.setPen(pen_color);
  painter.setBrush(QBrush(color, Qt::SolidPattern));
  const qint64 left = std::max<qint64>(x, 0);
  // An area narrower than a pixel still shows as one pixel.
  const qint64 rw = std::max<qint64>(1, std::min(w, rect_width));
  painter.drawRect(QRect(static_cast<int>(left), 0, static_cast<int>(rw), height()));
}

void TimeLineWidget::drawLines() {
  const int w = width();
  const int h = height();
  const qint64 tp = times_pixel_;
  const qint64 span = static_cast<qint64>(w) * tp;
  const qint64 left = current_ - span / 2;
  QPainter painter(this);
  painter.setPen(QPen(color_ticks_, 1.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
  const QDateTime left_time = QDateTime::fromSecsSinceEpoch(left);
  const int m = left_time.time().minute();
  const int s = left_time.time().second();
  // Seconds from the left edge to the first tick. At 10:07:30 the first part gives -150, which is
  // 10:05:00, and one tick interval is added to that.
  qint64 d = ((m / 5) * 5 - m) * 60 - s + timeline::kTickSeconds;
  if (w >= 1) {
    for (;;) {
      const int x = static_cast<int>(d / tp);
      const QDateTime t = QDateTime::fromSecsSinceEpoch(left + d);
      const int minute = t.time().minute();
      const int hour = t.time().hour();
      if (minute != 0 && minute != 30) {
        painter.drawLine(x, 20, x, h - 20);
      } else {
        painter.drawLine(x, 5, x, h - 5);
        // A label the right edge would cut ("19:0") reads as another time:
        // it shows only once it fits whole.
        const auto fits = [&](const QString& text) {
          return x + 3 + painter.fontMetrics().horizontalAdvance(text) <= w;
        };
        const QString time = t.toString("hh:mm");
        if (fits(time)) painter.drawText(QPoint(x + 3, h - 5), time);
        // Holds for hours 0 and 23, so the date stands at 00:00 and at 23:00.
        if (minute == 0 && hour % 23 == 0) {
          const QString date = QString::asprintf("%02d/%02d", t.date().month(), t.date().day());
          if (fits(date)) painter.drawText(QPoint(x + 3, 12), date);
        }
      }
      d += timeline::kTickSeconds;
      // Tested after drawing, so the loop ends with the first tick at or past the right edge.
      if (x >= w) break;
    }
  }
  painter.setPen(QPen(color_marker_, 2.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
  // The marker stays at the centre, where current_ lies; its line ends at the tip of the triangle
  // below.
  painter.drawLine(w / 2, 0, w / 2, h - 7);
  QColor outline = color_marker_;
  outline.setAlpha(30);
  painter.setPen(outline);
  painter.setBrush(color_marker_);
  const QPoint triangle[3] = {QPoint(w / 2, h - 7), QPoint(w / 2 + 6, h), QPoint(w / 2 - 6, h)};
  painter.drawPolygon(triangle, 3, Qt::OddEvenFill);
}
