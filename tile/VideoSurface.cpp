#include "tile/VideoSurface.h"

#include <QEventLoop>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QParallelAnimationGroup>
#include <QPixmap>
#include <QPointer>
#include <QPropertyAnimation>
#include <QWheelEvent>

#include "core/AppContext.h"

bool MainWindowCanZoom = false;
bool VideoSurface::ctrl_pressed_ = false;

namespace {
// Each zoom step magnifies by this factor, at most this many steps.
constexpr double kZoomFactor = 1.4;
// How far the top-left corner moves per pixel of the zoom point (1.4 - 1).
constexpr double kZoomShift = 0.4;
constexpr int kMaxLevel = 5;
constexpr int kAnimationMs = 500;
constexpr int kFlashMs = 200;

QCursor centredCursor(const QString& path) {
  const QPixmap pixmap(path);
  return QCursor(pixmap, pixmap.width() / 2, pixmap.height() / 2);
}
}  // namespace

VideoSurface::VideoSurface(QWidget* parent) : QLabel(parent) {
  zoom_in_cursor_ = centredCursor(":/res/imgs/zoom_in.png");
  zoom_out_cursor_ = centredCursor(":/res/imgs/zoom_out.png");
  size_animation_ = new QPropertyAnimation(this, "size", this);
  size_animation_->setDuration(kAnimationMs);
  size_animation_->setEasingCurve(QEasingCurve::OutCubic);
  pos_animation_ = new QPropertyAnimation(this, "pos", this);
  pos_animation_->setDuration(kAnimationMs);
  pos_animation_->setEasingCurve(QEasingCurve::OutCubic);
  animation_group_ = new QParallelAnimationGroup(this);
  animation_group_->addAnimation(size_animation_);
  animation_group_->addAnimation(pos_animation_);
}

VideoSurface::~VideoSurface() = default;

// Ctrl counts as held when the event itself carries exactly Ctrl, or when a
// Ctrl key press reached this surface; the keyboard is never grabbed.
bool VideoSurface::zoomAllowed(Qt::KeyboardModifiers modifiers) const {
  return MainWindowCanZoom || ctrl_pressed_ || modifiers == Qt::ControlModifier;
}

void VideoSurface::zoomIn(QPoint p) {
  const QPoint origin = pos();
  if (level_ >= kMaxLevel) return;
  const int w = width();
  const int h = height();
  // The present geometry, so that a zoom-out always returns to where this
  // step started, also after an earlier zoom-out or a drag.
  history_.push_back(level_ == 0 ? ZoomHistory(0, 0, w, h) : ZoomHistory(origin.x(), origin.y(), w, h));
  const int nw = static_cast<int>(w * kZoomFactor);
  const int nh = static_cast<int>(h * kZoomFactor);
  const int nx = static_cast<int>(origin.x() - p.x() * kZoomShift);
  const int ny = static_cast<int>(origin.y() - p.y() * kZoomShift);
  resize(nw, nh);
  move(nx, ny);
  current_ = ZoomHistory(nx, ny, nw, nh);
  ++level_;
}

void VideoSurface::zoomOut(QPoint) {
  if (level_ == 0 || history_.empty()) return;
  const ZoomHistory back = history_.back();
  history_.pop_back();
  resize(back.width, back.height);
  move(back.x, back.y);
  --level_;
}

void VideoSurface::ResetLevel() {
  level_ = 0;
  history_.clear();
}

void VideoSurface::wheelEvent(QWheelEvent* event) {
  const QPoint delta = event->angleDelta();
  const bool allowed = zoomAllowed(event->modifiers());
  if (allowed && qAbs(delta.y()) >= qAbs(delta.x())) {
    if (delta.y() > 0) {
      zoomIn(event->position().toPoint());
    } else {
      zoomOut(event->position().toPoint());
    }
  }
  if (allowed) {
    event->accept();
  } else {
    event->ignore();
  }
}

void VideoSurface::mousePressEvent(QMouseEvent* event) {
  QLabel::mousePressEvent(event);
  dragging_ = true;
  press_global_ = event->screenPos().toPoint();
  press_pos_ = pos();
}

void VideoSurface::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging_ || !zoomAllowed(event->modifiers()) || !parentWidget()) {
    QLabel::mouseMoveEvent(event);
    return;
  }
  const QPoint g = event->screenPos().toPoint();
  const int pw = parentWidget()->width();
  const int ph = parentWidget()->height();
  const int w = width();
  const int h = height();
  const int x = this->x();
  const int y = this->y();
  if (!(w > pw && h > ph)) return;
  const int dx = g.x() - press_global_.x();
  const int dy = g.y() - press_global_.y();
  if (!((x < 0 || dx < 0) && (y < 0 || dy < 0))) return;
  if (dx <= 0 && x <= pw - w) return;
  if (dy <= 0 && y <= ph - h) return;
  move(press_pos_ + QPoint(dx, dy));
}

void VideoSurface::mouseReleaseEvent(QMouseEvent* event) {
  dragging_ = false;
  QLabel::mouseReleaseEvent(event);
}

void VideoSurface::keyPressEvent(QKeyEvent* event) {
  if (MainWindowCanZoom && event->key() == Qt::Key_Alt) alt_toggle_ = alt_toggle_ ? 0 : 1;
  // Qt reports the Ctrl key's own press without the Ctrl modifier; it counts
  // as Ctrl held like any key pressed with exactly Ctrl.
  const Qt::KeyboardModifiers mods = event->modifiers();
  if (mods == Qt::ControlModifier || (event->key() == Qt::Key_Control && mods == Qt::NoModifier)) ctrl_pressed_ = true;
  QLabel::keyPressEvent(event);
}

void VideoSurface::keyReleaseEvent(QKeyEvent* event) {
  ctrl_pressed_ = false;
  QLabel::keyReleaseEvent(event);
}

void VideoSurface::enterEvent(QEvent*) {}

void VideoSurface::leaveEvent(QEvent*) {}

void FlashLamp::show(QWidget* target) {
  // The lamp goes with the main window; rebuilt if that was deleted.
  static QPointer<QLabel> lamp;
  static QPointer<QPropertyAnimation> animation;
  if (!target) return;
  if (!lamp) {
    lamp = new QLabel(AppContext::app_window);
    lamp->setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    lamp->setStyleSheet("background-color:white;");
    lamp->setWindowOpacity(0);
    lamp->show();
    animation = new QPropertyAnimation(lamp, "windowOpacity", lamp);
    animation->setStartValue(0.9);
    animation->setEndValue(0.0);
    animation->setDuration(kFlashMs);
    animation->setEasingCurve(QEasingCurve::OutCubic);
  }
  lamp->move(target->mapToGlobal(QPoint(0, 0)));
  lamp->resize(target->size());
  QEventLoop loop;
  QObject::connect(animation, &QPropertyAnimation::finished, &loop, &QEventLoop::quit);
  animation->stop();
  animation->start();
  loop.exec();
}
