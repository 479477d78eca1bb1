/*
 * Turns the record list into coloured areas for the ruler and days for the date strip, and a
 * chosen instant back into a playback request. A day picked on the strip moves the ruler, whose
 * locationSelected reaches onLocationSelected(); that looks the instant up in records_ and emits
 * the request. From then on pending_target_ makes updateFrameInfo() hold back frames of the old
 * position until the picture arrives near the target. Frames that pass this test move the strip
 * and the ruler.
 */
#include "tile/TimeLineToolsWidget.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QtDebug>

#include <algorithm>
#include <climits>

#include "QIVWidgets/Util.h"
#include "tile/TileClock.h"
#include "tile/TimeDateLineWidget.h"
#include "tile/TimeLineWidget.h"

namespace {
QPushButton* makeButton(const QString& name, QWidget* parent) {
  auto* b = new QPushButton(parent);
  b->setObjectName(name);
  return b;
}

QDate localDate(qint64 secs) { return QDateTime::fromSecsSinceEpoch(secs).date(); }
}  // namespace

TimeLineToolsWidget::TimeLineToolsWidget(QWidget* parent) : QFrame(parent) {
  Util::loadCssStyle(":/res/css/timeline.css", this);

  top_row_ = new QWidget(this);
  auto* top = new QHBoxLayout(top_row_);
  top->setSpacing(0);
  top->setContentsMargins(0, 0, 0, 0);
  btn_date_left_ = makeButton("btnDateLeft", top_row_);
  btn_date_left_->setMaximumSize(32, 32);
  date_line_ = new TimeDateLineWidget(top_row_);
  btn_date_right_ = makeButton("btnDateRight", top_row_);
  btn_date_right_->setMaximumSize(32, 32);
  btn_zoom_in_ = makeButton("btnTimeZoomIn", top_row_);
  btn_zoom_in_->setText("+");
  btn_zoom_in_->setFixedSize(32, 32);
  btn_zoom_out_ = makeButton("btnTimeZoomOut", top_row_);
  btn_zoom_out_->setText("-");
  btn_zoom_out_->setFixedSize(32, 32);
  top->addWidget(btn_date_left_);
  top->addWidget(date_line_);
  top->addWidget(btn_date_right_);
  top->addStretch();
  top->addWidget(btn_zoom_in_);
  top->addWidget(btn_zoom_out_);

  bottom_row_ = new QWidget(this);
  auto* bottom = new QHBoxLayout(bottom_row_);
  bottom->setSpacing(0);
  bottom->setContentsMargins(0, 0, 0, 0);
  btn_time_left_ = makeButton("btnTimeLeft", bottom_row_);
  btn_time_left_->setMinimumHeight(48);
  btn_time_left_->setMaximumWidth(32);
  time_line_ = new TimeLineWidget(bottom_row_);
  time_line_->setMinimumHeight(48);
  btn_time_right_ = makeButton("btnTimeRight", bottom_row_);
  btn_time_right_->setMinimumHeight(48);
  btn_time_right_->setMaximumWidth(32);
  bottom->addWidget(btn_time_left_);
  bottom->addWidget(time_line_);
  bottom->addWidget(btn_time_right_);

  auto* column = new QVBoxLayout(this);
  column->setSpacing(0);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(top_row_);
  column->addWidget(bottom_row_);

  connect(btn_date_left_, &QPushButton::clicked, date_line_, &TimeDateLineWidget::goLeft);
  connect(btn_date_right_, &QPushButton::clicked, date_line_, &TimeDateLineWidget::goRight);
  connect(btn_zoom_in_, &QPushButton::clicked, this, &TimeLineToolsWidget::onBtnTimeZoomInClicked);
  connect(btn_zoom_out_, &QPushButton::clicked, this, &TimeLineToolsWidget::onBtnTimeZoomOutClicked);
  connect(btn_time_left_, &QPushButton::clicked, time_line_, &TimeLineWidget::goLeft);
  connect(btn_time_right_, &QPushButton::clicked, time_line_, &TimeLineWidget::goRight);
  connect(time_line_, &TimeLineWidget::locationChanged, this, &TimeLineToolsWidget::locationChanged);
  // Unlike locationChanged, which is passed straight on during a drag, a final choice is first
  // translated into a record and an offset.
  connect(time_line_, &TimeLineWidget::locationSelected, this, &TimeLineToolsWidget::onLocationSelected);
  connect(date_line_, &TimeDateLineWidget::dateChanged, time_line_, &TimeLineWidget::updateCurrentDate);

  // Both rows stay hidden until updateFileHeaders() brings a list that is not empty.
  top_row_->hide();
  bottom_row_->hide();
}

// Saved outranks motion when both are set. The results match TimeAreaSaved, TimeAreaMotion and
// TimeAreaPlain, which the ruler uses to pick its colours.
uchar TimeLineToolsWidget::judgeColor(uchar motioned, uchar saved) const {
  if (saved == 1) return 2;
  if (motioned == 1) return 1;
  return 0;
}

void TimeLineToolsWidget::updateFileHeaders(QVector<RecordFileHeader> vec) {
  qDebug("updateFileHeaders %d", vec.size());
  top_row_->setVisible(!vec.isEmpty());
  bottom_row_->setVisible(!vec.isEmpty());
  if (vec.isEmpty()) return;
  records_ = vec;

  // Sums in 64 bits: a corrupt start or length must not wrap into a match.
  QVector<TimeAreaHeader> areas;
  QVector<QDate> dates;
  bool open = false;
  qint64 open_start = 0;
  qint64 open_length = 0;
  uchar open_kind = 0;
  bool have_prev = false;
  QDate prev_end_date;
  auto close_open = [&]() {
    TimeAreaHeader area;
    area.start = clampToInt(open_start);
    area.length = clampToInt(open_length);
    area.kind = open_kind;
    areas.append(area);
  };
  for (const RecordFileHeader& r : records_) {
    if (r.start == 0) continue;
    const qint64 end = static_cast<qint64>(r.start) + r.length;
    const QDate start_date = localDate(r.start);
    // Only the previous record's end date is compared, so the records must come in time order to
    // keep days unique. A record from 23:50 to 00:10 adds both days; one that follows at 00:10
    // adds none.
    if (!have_prev || start_date != prev_end_date) dates.append(start_date);
    const QDate end_date = localDate(end);
    if (end_date != start_date) dates.append(end_date);
    prev_end_date = end_date;
    have_prev = true;

    const uchar kind = judgeColor(r.kind, r.flag);
    // Records that touch and share a kind merge: an open stretch at 100 with length 60 followed by
    // a record at 160 with length 60 becomes one of length 120. A gap or another kind closes the
    // stretch.
    if (open && open_start + open_length == r.start && open_kind == kind) {
      open_length += r.length;
      continue;
    }
    if (open) close_open();
    open = true;
    open_start = r.start;
    open_length = r.length;
    open_kind = kind;
  }
  // The loop closes a stretch only when the next one begins, so the last is still open here.
  if (open) close_open();

  date_line_->updateDates(dates);
  time_line_->updateTimeAreas(areas);
}

// With records [1000, 1060) and [1100, 1160), instant 1030 gives start 1000 and offset 30. 1080
// lies in the gap and moves on to start 1100 with offset 0, as 500 moves on to start 1000.
void TimeLineToolsWidget::onLocationSelected(int ts) {
  if (records_.isEmpty()) return;
  const RecordFileHeader& last = records_.last();
  const int now = tileclock::now();
  // The end itself already counts as live: the ruler selects exactly that instant when the Live
  // button is chosen. A start and offset of 0 stand for live in the request.
  if (static_cast<qint64>(ts) >= static_cast<qint64>(last.start) + last.length) {
    pending_target_ = 0;
    Q_EMIT locationSelected(0, 0, now);
    return;
  }
  int chosen_start = 0;
  int chosen_offset = 0;
  qint64 prev_end = 0;
  for (const RecordFileHeader& r : records_) {
    if (prev_end <= ts && r.start > ts) {
      chosen_start = r.start;
      chosen_offset = 0;
      break;
    }
    prev_end = static_cast<qint64>(r.start) + r.length;
    if (r.start <= ts && ts < prev_end) {
      chosen_start = r.start;
      chosen_offset = ts - r.start;
      break;
    }
  }
  pending_target_ = chosen_start + chosen_offset;
  Q_EMIT locationSelected(chosen_start, chosen_offset, now);
}

// Without a pending target (-1) each frame is applied. A target of 0 waits for the first live
// frame, and another value waits for a frame near that instant; earlier frames are dropped so the
// ruler does not jump back.
void TimeLineToolsWidget::updateFrameInfo(FrameInfo frame_info) {
  if (records_.isEmpty()) return;
  if (pending_target_ == -1) {
    applyFrame(frame_info);
    return;
  }
  if (pending_target_ == 0) {
    if (frame_info.isPlayback) return;
    pending_target_ = -1;
    Q_EMIT locationSwitched();
    return;
  }
  const qint64 p = pending_target_;
  // A frame counts as arrived when it is at most half as far from the target as the last applied
  // frame was. With the last frame at 1000 and the target at 2000, frames from 1500 to 2500 pass,
  // while 1001 still belongs to the old position.
  const qint64 half = std::llabs((p - last_frame_ts_) / 2);
  const qint64 d = std::llabs(static_cast<qint64>(frame_info.timestamp) - p);
  if (d > half) return;
  pending_target_ = -1;
  Q_EMIT locationSwitched();
  applyFrame(frame_info);
}

void TimeLineToolsWidget::applyFrame(const FrameInfo& frame_info) {
  btn_time_right_->setVisible(frame_info.isPlayback);
  date_line_->updateCurrentTimestamp(frame_info.timestamp, frame_info.isPlayback);
  time_line_->updateCurrentTimestamp(frame_info.timestamp);
  // Kept as the starting point for the distance test of the next jump.
  last_frame_ts_ = frame_info.timestamp;
}

// Clicks the Live button rather than just checking it, so the date change runs through the ruler
// and ends in a live request from onLocationSelected().
void TimeLineToolsWidget::updatePlayBack2RealPlay() { date_line_->onClickRealPlay(); }

// Takes the same path as updatePlayBack2RealPlay(), request included.
void TimeLineToolsWidget::updateRealPlayCheck() { date_line_->onCheckRealPlay(); }

// Fewer seconds per pixel means a closer view. setTimesPixel() holds the limits, so no check is
// needed here.
void TimeLineToolsWidget::onBtnTimeZoomInClicked() { time_line_->setTimesPixel(time_line_->timesPixel() - 1); }

void TimeLineToolsWidget::onBtnTimeZoomOutClicked() { time_line_->setTimesPixel(time_line_->timesPixel() + 1); }

void TimeLineToolsWidget::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  if (event->size().width() != event->oldSize().width()) {
    // Leaves room for two arrows and two zoom buttons, taking one of each pair as the measure: at
    // a width of 800 and buttons of 32 the strip may take 672. The strip ignores a negative
    // result.
    date_line_->setMaximumWidth(event->size().width() - 2 * (btn_date_right_->width() + btn_zoom_in_->width()));
  }
}

// The event belongs to Qt and is valid only during this emit, so a receiver must not keep the
// pointer.
void TimeLineToolsWidget::wheelEvent(QWheelEvent* e) { Q_EMIT signalWheelEvent(e); }
