/*
 * Keeps a current timestamp, a zoom in seconds per pixel and a list of time areas, the state
 * behind the painted ruler. Slots and mouse events feed that state from outside, and two signals
 * carry timestamps back out.
 */
#pragma once

#include <QColor>
#include <QDate>
#include <QFrame>
#include <QVector>

#include <algorithm>
#include <climits>

#include "tile/TimeAreaHeader.h"

class QTimer;

// Pixel and millisecond arithmetic of the ruler is done in 64 bits; a result
// goes back to int clamped.
inline int clampToInt(qint64 v) { return static_cast<int>(std::clamp<qint64>(v, INT_MIN, INT_MAX)); }

// The painted ruler of the memory-card timeline: local time around the
// current timestamp, which sits under the centre marker.
class TimeLineWidget : public QFrame {
  Q_OBJECT
 public:
  explicit TimeLineWidget(QWidget* parent = nullptr);
  ~TimeLineWidget() override;

  int timesPixel() const { return times_pixel_; }
  void setTimesPixel(int seconds_per_pixel);

  int currentTimestamp() const { return current_; }
  bool isRealtime() const { return is_realtime_; }
  bool isNotifyPending() const { return notify_pending_; }
  const QVector<TimeAreaHeader>& timeAreas() const { return areas_; }

 public Q_SLOTS:
  // Taken by value: Qt's implicit sharing keeps the copy cheap, and the caller's vector stays
  // independent.
  void updateTimeAreas(QVector<TimeAreaHeader> vec_time);
  void updateCurrentDate(QDate date);
  void updateCurrentTimestamp(int timestamp);
  void goLeft();
  void goRight();

 Q_SIGNALS:
  void locationChanged(int timestamp);
  void locationSelected(int locate_timestamp);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void sheduleNotify();
  void doNotify();
  void drawRects();
  void drawLines();
  void drawRect(const QColor& color, qint64 x, qint64 width);
  QColor char2QColor(uchar kind) const;
  int lastAreaEnd() const;
  // The 64-bit argument makes a sum with current_ 64 bits wide, so it cannot wrap near INT_MAX
  // before clampToInt narrows it.
  void moveBy(qint64 seconds);

  int current_ = 0;
  // Seconds per pixel, so a larger value covers more time: at 5, a 300-second step is 60 pixels
  // wide.
  int times_pixel_ = 5;
  QVector<TimeAreaHeader> areas_;
  int drag_anchor_ = -1;
  QColor color_plain_{101, 50, 12, 220};
  QColor color_motion_{152, 76, 19, 220};
  QColor color_saved_{12, 63, 101, 220};
  QColor color_marker_{254, 77, 0, 240};
  QColor color_ticks_{128, 127, 126, 255};
  QTimer* notify_timer_ = nullptr;
  int pending_ = 0;
  // A new widget reports real time while current_ is still 0, so that 0 is no chosen instant.
  bool is_realtime_ = true;
  bool notify_pending_ = false;
};
