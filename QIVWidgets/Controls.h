#pragma once

#include <QCalendarWidget>
#include <QDate>
#include <QFrame>
#include <QLabel>
#include <QList>
#include <QPushButton>
#include <QSlider>

// A month calendar that marks given days with a dot and draws the selected
// day as a filled circle.
class QIVCalendarWidget : public QCalendarWidget {
  Q_OBJECT
 public:
  explicit QIVCalendarWidget(QWidget* parent = nullptr);
  // Adds the dates not yet marked (marks are never removed) and repaints.
  void InitMonthDate(QList<QDate> dates);

 protected:
  void paintCell(QPainter* painter, const QRect& rect, const QDate& date) const override;

 private:
  QList<QDate> m_dates;
};

// A horizontal slider that jumps to the clicked point and reports the value
// at release.
class XSlider : public QSlider {
  Q_OBJECT
 public:
  explicit XSlider(QWidget* parent = nullptr);
  // The value at x for the current width and range (0 fraction for width <= 0).
  int valueAt(int x) const;

 Q_SIGNALS:
  void sliderReleasedAt(int value);

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  void notifyParent();
  int m_lastValue = 0;
  bool m_pressed = false;
};

// A frame that re-emits wheel events.
class QFrameDeviceList : public QFrame {
  Q_OBJECT
 public:
  explicit QFrameDeviceList(QWidget* parent = nullptr);

 Q_SIGNALS:
  void signalWheelEvent(QWheelEvent* e);

 protected:
  void wheelEvent(QWheelEvent* e) override;
};

// A label that reports clicks and hovering.
class QivLabel : public QLabel {
  Q_OBJECT
 public:
  explicit QivLabel(QWidget* parent = nullptr);

 Q_SIGNALS:
  void Clicked(QivLabel* clicked);
  void onEnterEvent();
  void onLeaveEvent();

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override;
  void enterEvent(QEvent* e) override;
  void leaveEvent(QEvent* e) override;
};

// A push button that reports press, move and release and clicks only on an
// unmoved press and release.
class QivDateButton : public QPushButton {
  Q_OBJECT
 public:
  explicit QivDateButton(QWidget* parent = nullptr);

 Q_SIGNALS:
  void mousePressed(QMouseEvent* e);
  void mouseMoved(QMouseEvent* e);
  void mouseReleased(QMouseEvent* e);

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  bool m_clickPending = false;
};
