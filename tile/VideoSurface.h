#pragma once

#include <QCursor>
#include <QLabel>
#include <QPoint>
#include <vector>

class QParallelAnimationGroup;
class QPropertyAnimation;

// A geometry to return to: position in the parent and size.
struct ZoomHistory {
  ZoomHistory() = default;
  ZoomHistory(int x, int y, int width, int height) : x(x), y(y), width(width), height(height) {}
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// The main window's zoom switch, read by every tile's surface (GUI thread).
extern bool MainWindowCanZoom;

// The surface a tile's live picture is drawn into: zooms in steps of 1.4
// about the pointer and can be dragged while magnified.
class VideoSurface : public QLabel {
  Q_OBJECT
 public:
  explicit VideoSurface(QWidget* parent = nullptr);
  ~VideoSurface() override;

  void zoomIn(QPoint p);
  void zoomOut(QPoint p);
  void ResetLevel();
  void setZoomable(bool zoomable) { zoomable_ = zoomable; }
  static bool zoomable() { return MainWindowCanZoom; }
  static bool ctrlKeyPressed() { return ctrl_pressed_; }
  void resetCursor() {}

  int level() const { return level_; }
  const std::vector<ZoomHistory>& history() const { return history_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void enterEvent(QEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  bool zoomAllowed(Qt::KeyboardModifiers modifiers) const;

  int level_ = 0;
  std::vector<ZoomHistory> history_;
  ZoomHistory current_;
  bool zoomable_ = false;
  int alt_toggle_ = 0;
  QCursor zoom_in_cursor_;
  QCursor zoom_out_cursor_;
  QPropertyAnimation* size_animation_ = nullptr;
  QPropertyAnimation* pos_animation_ = nullptr;
  QParallelAnimationGroup* animation_group_ = nullptr;
  bool dragging_ = false;
  QPoint press_pos_;
  QPoint press_global_;

  static bool ctrl_pressed_;
};

// A short white flash over a widget, as a camera shutter.
class FlashLamp {
 public:
  static void show(QWidget* target);
};
