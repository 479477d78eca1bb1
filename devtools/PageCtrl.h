#pragma once

#include <QObject>
#include <QPoint>

// Common base of the console's pages: the frame forwards its tick, mouse,
// paint and resize events and the decoded pictures to the page on show.
class PageCtrl : public QObject {
  Q_OBJECT

 public:
  PageCtrl() = default;
  virtual void OnPaint() {}
  virtual void OnTimer() {}
  virtual void OnMousePress(QPoint) {}
  virtual void OnRightMousePress(QPoint) {}
  virtual void OnMouseDoubleClick(QPoint) {}
  // true: the frame should repaint.
  virtual bool OnMouseMove(QPoint) { return false; }
  // toward: the wheel turned toward the user.
  virtual void OnWheelEvent(bool) {}
  virtual void OnRefreshWnd() {}
  // A decoded picture of a stream; SDK render thread.
  virtual bool OnYuvFrame(long, unsigned char*, int, int, int) { return true; }
};
