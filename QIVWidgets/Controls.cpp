/*
 * Custom-drawn and event-reporting Qt widgets: a calendar, a slider, a frame, a label and a date
 * button. The calendar paints marked or selected days itself and leaves the rest to Qt. The others
 * override mouse, wheel or hover handlers and emit signals from inside them, so an event pointer
 * passed along is valid only while the handler runs. The slider also sends its parent a custom
 * event on each press and move.
 */
#include "QIVWidgets/Controls.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QTextCharFormat>
#include <QWheelEvent>
#include <cmath>

QIVCalendarWidget::QIVCalendarWidget(QWidget* parent) : QCalendarWidget(parent) {
  setStyleSheet(
      "QTableView{selection-background-color: rgb(95, 184, 191);}"
      "#qt_calendar_navigationbar{background-color: white;}"
      "#qt_calendar_monthbutton, #qt_calendar_yearbutton{color: rgb(95, 184, 191); font: 12pt \"simHei\";}"
      // Under a style sheet the month menu's indicator shrinks to a speck
      // that reads as a full stop after the month ("December."); the month
      // still opens its menu on a click.
      "#qt_calendar_monthbutton::menu-indicator{image: none; width: 0px;}");
  QTextCharFormat format;
  format.setForeground(QColor(160, 160, 160));
  format.setBackground(Qt::white);
  setHeaderTextFormat(format);
  for (int day = Qt::Monday; day <= Qt::Sunday; ++day) setWeekdayTextFormat(static_cast<Qt::DayOfWeek>(day), format);
}

void QIVCalendarWidget::InitMonthDate(QList<QDate> dates) {
  for (const QDate& d : dates)
    if (!m_dates.contains(d)) m_dates.append(d);
  // paintCell reads m_dates, so new marks show only once the cells are repainted.
  updateCells();
}

void QIVCalendarWidget::paintCell(QPainter* painter, const QRect& rect, const QDate& date) const {
  const bool marked = m_dates.contains(date);
  const bool selected = date == selectedDate();
  if (!marked && !selected) {
    QCalendarWidget::paintCell(painter, rect, date);
    return;
  }
  const QColor accent(0, 188, 156);
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setPen(Qt::NoPen);
  if (selected) {
    // The circle's diameter is the shorter side, centred: a 40 by 30 cell gets a circle 30 wide
    // that starts 40 / 2 - 15 = 5 from its left.
    const int d = qMin(rect.width(), rect.height());
    painter->setBrush(accent);
    painter->drawEllipse(rect.left() + rect.width() / 2 - d / 2, rect.top() + rect.height() / 2 - d / 2, d, d);
  }
  if (marked) {
    painter->setBrush(selected ? QColor(Qt::white) : accent);
    painter->drawEllipse(rect.left() + rect.width() / 2 - 3, rect.bottom() - 5, 6, 6);
  }
  painter->setPen(selected ? Qt::white : Qt::black);
  painter->drawText(rect, Qt::AlignCenter, QString::number(date.day()));
  painter->restore();
}

XSlider::XSlider(QWidget* parent) : QSlider(parent) {}

// Maps x linearly and rounds halves up: with range 0 to 10 and width 200, x = 50 gives 2.5 and
// returns 3. The clamp is needed because a drag can leave the widget, giving x below 0 or beyond
// the width.
int XSlider::valueAt(int x) const {
  const double fraction = width() > 0 ? static_cast<double>(x) / width() : 0.0;
  double value = minimum() + (maximum() - minimum()) * fraction;
  value = qBound<double>(minimum(), value, maximum());
  return static_cast<int>(std::floor(value + 0.5));
}

void XSlider::notifyParent() {
  if (!parentWidget()) return;
  // sendEvent delivers before it returns, so the event can live on the stack.
  QEvent event(static_cast<QEvent::Type>(QEvent::User + 1));
  QCoreApplication::sendEvent(parentWidget(), &event);
}

void XSlider::mousePressEvent(QMouseEvent* e) {
  // The base handler runs first, so the setValue below has the last word on the slider's position.
  QSlider::mousePressEvent(e);
  m_pressed = true;
  m_lastValue = valueAt(e->pos().x());
  setValue(m_lastValue);
  notifyParent();
}

void XSlider::mouseMoveEvent(QMouseEvent* e) {
  QSlider::mouseMoveEvent(e);
  const int value = valueAt(e->pos().x());
  if (m_pressed) m_lastValue = value;
  setValue(value);
  notifyParent();
}

void XSlider::mouseReleaseEvent(QMouseEvent* e) {
  QSlider::mouseReleaseEvent(e);
  m_pressed = false;
  // Reports the value of the last press or drag, not one worked out from the release position.
  Q_EMIT sliderReleasedAt(m_lastValue);
}

QFrameDeviceList::QFrameDeviceList(QWidget* parent) : QFrame(parent) {}

void QFrameDeviceList::wheelEvent(QWheelEvent* e) {
  Q_EMIT signalWheelEvent(e);
  QWidget::wheelEvent(e);
}

QivLabel::QivLabel(QWidget* parent) : QLabel(parent) {}

void QivLabel::mouseReleaseEvent(QMouseEvent*) { Q_EMIT Clicked(this); }

void QivLabel::enterEvent(QEvent* e) {
  Q_EMIT onEnterEvent();
  QLabel::enterEvent(e);
}

void QivLabel::leaveEvent(QEvent* e) {
  Q_EMIT onLeaveEvent();
  QLabel::leaveEvent(e);
}

QivDateButton::QivDateButton(QWidget* parent) : QPushButton(parent) {}

void QivDateButton::mousePressEvent(QMouseEvent* e) {
  Q_EMIT mousePressed(e);
  m_clickPending = true;
}

void QivDateButton::mouseMoveEvent(QMouseEvent* e) {
  Q_EMIT mouseMoved(e);
  m_clickPending = false;
}

void QivDateButton::mouseReleaseEvent(QMouseEvent* e) {
  Q_EMIT mouseReleased(e);
  // The base handlers are not called, so the click must be issued here; the flag is dropped first
  // because click() runs the connected slots.
  if (m_clickPending) {
    m_clickPending = false;
    click();
  }
}
