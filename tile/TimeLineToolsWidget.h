/*
 * Joins the date strip and the ruler behind one interface: records and frames come in through
 * slots, and playback requests go out through signals. A request stays pending until a fitting
 * frame arrives, which locationSwitched reports.
 */
#pragma once

#include <QFrame>
#include <QVector>

#include "camera/FrameInfo.h"
#include "camera/RecordFileHeader.h"

class QPushButton;
class QWheelEvent;
class TimeDateLineWidget;
class TimeLineWidget;

// The memory-card playback bar of a tile: date strip and ruler, turning the
// camera's record list into areas and dates and a chosen instant into a
// playback request.
class TimeLineToolsWidget : public QFrame {
  Q_OBJECT
 public:
  explicit TimeLineToolsWidget(QWidget* parent = nullptr);

  TimeLineWidget* ruler() const { return time_line_; }
  TimeDateLineWidget* dateStrip() const { return date_line_; }
  QWidget* topRow() const { return top_row_; }
  QWidget* bottomRow() const { return bottom_row_; }
  // -1 when no request is pending, 0 while waiting for live, otherwise the awaited instant in Unix
  // seconds.
  int pendingTarget() const { return pending_target_; }

 public Q_SLOTS:
  void updateFileHeaders(QVector<RecordFileHeader> vec);
  void updateFrameInfo(FrameInfo frame_info);
  void updatePlayBack2RealPlay();
  void updateRealPlayCheck();
  void onBtnTimeZoomInClicked();
  void onBtnTimeZoomOutClicked();
  void onLocationSelected(int locate_timestamp);
  uchar judgeColor(uchar motioned, uchar saved) const;

 Q_SIGNALS:
  void locationChanged(int timestamp);
  // startTime is the start of a record and offsetTime the seconds into it; both are 0 for live.
  // endTime is the present moment.
  void locationSelected(int startTime, int offsetTime, int endTime);
  void locationSwitched();
  void signalWheelEvent(QWheelEvent* e);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void wheelEvent(QWheelEvent* e) override;

 private:
  void applyFrame(const FrameInfo& frame_info);

  TimeLineWidget* time_line_ = nullptr;
  TimeDateLineWidget* date_line_ = nullptr;
  QWidget* top_row_ = nullptr;
  QWidget* bottom_row_ = nullptr;
  QPushButton* btn_date_left_ = nullptr;
  QPushButton* btn_date_right_ = nullptr;
  QPushButton* btn_zoom_in_ = nullptr;
  QPushButton* btn_zoom_out_ = nullptr;
  QPushButton* btn_time_left_ = nullptr;
  QPushButton* btn_time_right_ = nullptr;
  // The last list that was not empty; it must be in time order for the lookup of a chosen instant.
  QVector<RecordFileHeader> records_;
  // Timestamp of the last frame shown on the bar, not of the last one received.
  int last_frame_ts_ = 0;
  int pending_target_ = -1;
};
