/*
 * Two labels play numbered pictures on a QTimer, taking the frame index modulo the count.
 * ImagesLabel is started and stopped by its own show and hide, which stand in for the QWidget
 * functions of the same name when called through this type; QivAntimationWidget runs its timer
 * from show and hide events.
 */
#include "QIVWidgets/ImagesLabel.h"

#include <QPixmap>
#include <QTimer>

ImagesLabel::ImagesLabel(QWidget* parent) : QLabel(parent) {
  m_timer = new QTimer(this);
  connect(m_timer, &QTimer::timeout, this, &ImagesLabel::onTimeOut);
}

void ImagesLabel::show(int msec, const QString& prefix, const QString& suffix, int count) {
  m_prefix = prefix;
  m_suffix = suffix;
  m_count = count;
  m_next = 0;
  setPixmap(QPixmap(prefix + "0" + suffix));
  qWarning("ImagesLabel::show----------setPixmap----%s%s", qUtf8Printable(prefix), qUtf8Printable(suffix));
  // An earlier run is stopped first, so a call with msec below 1 stays on frame 0.
  if (m_timer->isActive()) m_timer->stop();
  if (msec >= 1) m_timer->start(msec);
  QLabel::show();
}

void ImagesLabel::onTimeOut() {
  if (m_count < 1) {
    hide();
    return;
  }
  const int i = m_next++;
  setPixmap(QPixmap(m_prefix + QString::number(i % m_count) + m_suffix));
}

void ImagesLabel::hide() {
  if (m_timer->isActive()) {
    qWarning("ImagesLabel::hide----------isActive");
    m_timer->stop();
  }
  qWarning("ImagesLabel::hide----------");
  QLabel::hide();
}

QivAntimationWidget::QivAntimationWidget(QWidget* parent) : QLabel(parent) {
  m_timer = new QTimer(this);
  connect(m_timer, &QTimer::timeout, this, &QivAntimationWidget::onTimeOut);
}

void QivAntimationWidget::setImages(const QString& prefix, const QString& suffix, int count, int msec) {
  m_prefix = prefix;
  m_suffix = suffix;
  m_count = count;
  m_interval = msec;
  m_next = 0;
}

void QivAntimationWidget::onTimeOut() {
  if (m_count < 1) {
    m_timer->stop();
    return;
  }
  const int i = m_next++;
  QPixmap frame(m_prefix + QString::number(i % m_count) + m_suffix);
  // A picture that fails to load leaves the last one up; the index has already moved on, so the
  // next tick tries the following number.
  if (frame.isNull()) return;
  if (frame.size() != size()) frame = frame.scaled(size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
  setPixmap(frame);
}

void QivAntimationWidget::showEvent(QShowEvent* e) {
  // The interval is read here, so setImages on a shown label changes the pictures from the next
  // tick but the speed only at the next show.
  m_timer->start(m_interval);
  QLabel::showEvent(e);
}

void QivAntimationWidget::hideEvent(QHideEvent* e) {
  m_timer->stop();
  QLabel::hideEvent(e);
}
