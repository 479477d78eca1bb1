#pragma once

#include <QDate>
#include <QFrame>
#include <QVector>

class QAbstractButton;
class QButtonGroup;
class QMouseEvent;
class QivDateButton;

// The row of day buttons plus Live above the timeline ruler; scrolls when
// wider than the space it gets.
class TimeDateLineWidget : public QFrame {
  Q_OBJECT
 public:
  explicit TimeDateLineWidget(QWidget* parent = nullptr);

  // The width the strip may take (hides QWidget's own on purpose).
  void setMaximumWidth(int w);

  int scrollOffset() const { return offset_; }
  int contentWidth() const { return content_width_; }
  const QVector<QivDateButton*>& buttons() const { return btns_; }
  const QVector<QDate>& dates() const { return dates_; }
  int checkedId() const;

 public Q_SLOTS:
  void updateDates(QVector<QDate> vec_date);
  void updateCurrentTimestamp(int timestamp, bool is_playback);
  void goLeft();
  void goRight();
  void onClickRealPlay();
  void onCheckRealPlay();

 Q_SIGNALS:
  void dateChanged(QDate date);

 protected:
  void changeEvent(QEvent* event) override;

 private Q_SLOTS:
  void onToggled(int id);
  void onBtnMousePressd(QMouseEvent* event);
  void onBtnMouseMoved(QMouseEvent* event);
  void onBtnMouseReleased(QMouseEvent* event);
  void updateBtns();
  void updateBtnsPos();
  void updateWidth();
  void ensureVisbile();

 private:
  QivDateButton* makeButton(int x, const QString& text);
  void scrollIntoView(QAbstractButton* b);

  int offset_ = 0;
  int content_width_ = 0;
  int max_width_ = 0;
  int drag_anchor_ = 0;
  bool dragging_ = false;  // a left press on a button, not yet released
  QButtonGroup* group_ = nullptr;
  QVector<QDate> dates_;
  QVector<QivDateButton*> btns_;
  QDate selected_;
};
