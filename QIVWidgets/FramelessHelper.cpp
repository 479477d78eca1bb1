/*
 * Lets frameless windows be resized with the mouse through an event filter. activateOn creates one
 * WidgetData per window and installs the filter; eventFilter looks the window up and hands it
 * mouse, leave and hover events. WidgetData classifies the pointer with CursorPosCalculator, once
 * at the press to fix which edge is dragged and again on hovering to pick the cursor. The options
 * in FramelessHelperPrivate are shared by the helper's windows, the border width by the whole
 * process. A resize acts on the window directly or on a rubber band that is applied at release.
 */
#include "QIVWidgets/FramelessHelper.h"

#include <QHoverEvent>
#include <QMouseEvent>
#include <QRubberBand>
#include <QWidget>

unsigned int CursorPosCalculator::s_border_width_ = 5;

void CursorPosCalculator::reset() { *this = CursorPosCalculator(); }

// Both ends of a band are inclusive. With border 5 and a frame at x = 100 of width 300, the left
// edge is 100 to 105 and the right edge 395 to 400. A corner is where two bands meet, so its two
// edge flags are set as well, and callers must test corners before plain edges.
void CursorPosCalculator::recalculate(const QPoint& gp, const QRect& frame) {
  const int x = gp.x();
  const int y = gp.y();
  const int b = static_cast<int>(s_border_width_);
  const int l = frame.x();
  const int t = frame.y();
  const int w = frame.width();
  const int h = frame.height();
  m_bOnLeftEdge = x >= l && x <= l + b;
  m_bOnRightEdge = x >= l + w - b && x <= l + w;
  m_bOnTopEdge = y >= t && y <= t + b;
  m_bOnBottomEdge = y >= t + h - b && y <= t + h;
  m_bOnTopLeftEdge = m_bOnTopEdge && m_bOnLeftEdge;
  m_bOnBottomLeftEdge = m_bOnBottomEdge && m_bOnLeftEdge;
  m_bOnTopRightEdge = m_bOnTopEdge && m_bOnRightEdge;
  m_bOnBottomRightEdge = m_bOnBottomEdge && m_bOnRightEdge;
  m_bOnEdges = m_bOnLeftEdge || m_bOnRightEdge || m_bOnTopEdge || m_bOnBottomEdge;
}

// One managed window.
class WidgetData {
 public:
  WidgetData(FramelessHelperPrivate* d, QWidget* widget) : d_(d), widget_(widget) {
    window_flags_ = widget->windowFlags();
    // Tracking and hover deliver moves without a pressed button, which the cursor shape depends
    // on.
    widget->setMouseTracking(true);
    widget->setAttribute(Qt::WA_Hover, true);
    updateRubberBand();
  }
  // Gives the window back as it was taken on (when it is still alive).
  ~WidgetData() {
    if (widget_) {
      widget_->setMouseTracking(false);
      widget_->setAttribute(Qt::WA_Hover, false);
      // setWindowFlags hides a visible window, so it is called only when the flags differ.
      if (widget_->windowFlags() != window_flags_) widget_->setWindowFlags(window_flags_);
    }
    delete rubber_band_;
  }
  QWidget* widget() const { return widget_; }
  void forgetWidget() { widget_ = nullptr; }

  // Keeps a band only while one of the two options needs it; called again whenever an option is
  // set.
  void updateRubberBand() {
    if (!d_->m_bRubberBandOnMove && !d_->m_bRubberBandOnResize) {
      delete rubber_band_;
      rubber_band_ = nullptr;
    } else if (!rubber_band_) {
      rubber_band_ = new QRubberBand(QRubberBand::Rectangle);
      // Never decorated, so its frame geometry is the rectangle it shows.
      rubber_band_->setWindowFlag(Qt::FramelessWindowHint);
    }
  }

  void handleEvent(QEvent* event) {
    switch (event->type()) {
      case QEvent::MouseButtonPress:
        pressed(static_cast<QMouseEvent*>(event));
        break;
      case QEvent::MouseButtonRelease:
        released(static_cast<QMouseEvent*>(event));
        break;
      case QEvent::MouseMove:
        moved(static_cast<QMouseEvent*>(event));
        break;
      case QEvent::Leave:
        // A drag can take the pointer outside the window, so the cursor is kept while the button
        // is down.
        if (!left_pressed_) widget_->unsetCursor();
        break;
      case QEvent::HoverMove:
        // Hover positions are local to the widget, while the edges are compared in global
        // coordinates.
        if (d_->m_bWidgetResizable)
          updateCursorShape(widget_->mapToGlobal(static_cast<QHoverEvent*>(event)->pos()));
        break;
      default:
        break;
    }
  }

 private:
  void pressed(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    left_pressed_ = true;
    // Worked out at the press and kept until release, so the drag keeps its edge even as the frame
    // changes under the pointer.
    pressed_pos_.recalculate(e->globalPos(), widget_->frameGeometry());
    const bool onEdge = pressed_pos_.m_bOnEdges;
    if (rubber_band_ && ((onEdge && d_->m_bRubberBandOnResize) || (!onEdge && d_->m_bRubberBandOnMove))) {
      rubber_band_->setGeometry(widget_->frameGeometry());
      rubber_band_->show();
    }
  }

  void released(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    left_pressed_ = false;
    pressed_pos_.reset();
    if (rubber_band_ && rubber_band_->isVisible()) {
      rubber_band_->hide();
      widget_->setGeometry(rubber_band_->geometry());
    }
  }

  void moved(QMouseEvent* e) {
    if (left_pressed_) {
      if (d_->m_bWidgetResizable && pressed_pos_.m_bOnEdges) resizeWidget(e->globalPos());
    } else if (d_->m_bWidgetResizable) {
      updateCursorShape(e->globalPos());
    }
  }

  void updateCursorShape(const QPoint& gp) {
    if (widget_->isFullScreen() || widget_->isMaximized()) {
      if (cursor_changed_) {
        widget_->unsetCursor();
        cursor_changed_ = false;
      }
      return;
    }
    move_pos_.recalculate(gp, widget_->frameGeometry());
    const CursorPosCalculator& c = move_pos_;
    Qt::CursorShape shape;
    if (c.m_bOnTopLeftEdge || c.m_bOnBottomRightEdge) {
      shape = Qt::SizeFDiagCursor;
    } else if (c.m_bOnTopRightEdge || c.m_bOnBottomLeftEdge) {
      shape = Qt::SizeBDiagCursor;
    } else if (c.m_bOnLeftEdge || c.m_bOnRightEdge) {
      shape = Qt::SizeHorCursor;
    } else if (c.m_bOnTopEdge || c.m_bOnBottomEdge) {
      shape = Qt::SizeVerCursor;
    } else {
      // Only a shape set here is undone, so plain moves inside the window do not touch its cursor.
      if (cursor_changed_) {
        widget_->unsetCursor();
        cursor_changed_ = false;
      }
      return;
    }
    widget_->setCursor(shape);
    cursor_changed_ = true;
  }

  void resizeWidget(const QPoint& gp) {
    // Each move starts from the current rectangle, and only the sides of the pressed edge follow
    // the pointer. The frame rectangle can go to setGeometry because a frameless window has no
    // decoration around it.
    const QRect start = d_->m_bRubberBandOnResize && rubber_band_ ? rubber_band_->frameGeometry()
                                                                  : widget_->frameGeometry();
    int left = start.left(), top = start.top(), right = start.right(), bottom = start.bottom();
    const int minW = widget_->minimumWidth();
    const int minH = widget_->minimumHeight();
    const CursorPosCalculator& p = pressed_pos_;
    if (p.m_bOnTopLeftEdge) {
      left = gp.x();
      top = gp.y();
    } else if (p.m_bOnBottomLeftEdge) {
      left = gp.x();
      bottom = gp.y();
    } else if (p.m_bOnTopRightEdge) {
      right = gp.x();
      top = gp.y();
    } else if (p.m_bOnBottomRightEdge) {
      right = gp.x();
      bottom = gp.y();
    } else if (p.m_bOnLeftEdge) {
      left = gp.x();
    } else if (p.m_bOnRightEdge) {
      right = gp.x();
    } else if (p.m_bOnTopEdge) {
      top = gp.y();
    } else if (p.m_bOnBottomEdge) {
      bottom = gp.y();
    }
    // The pointer has crossed the opposite side; this move is dropped.
    if (left > right || top > bottom) return;
    // Below the minimum, the moved side falls back to where this move began. With left 100, right
    // 399 and minimum width 200, dragging the left edge to 250 leaves 399 - 250 + 1 = 150, so left
    // returns to 100.
    if (right - left + 1 < minW) {
      if (left != start.left())
        left = start.left();
      else
        right = start.right();
    }
    if (bottom - top + 1 < minH) {
      if (top != start.top())
        top = start.top();
      else
        bottom = start.bottom();
    }
    const QRect r(QPoint(left, top), QPoint(right, bottom));
    if (d_->m_bRubberBandOnResize && rubber_band_)
      rubber_band_->setGeometry(r);
    else
      widget_->setGeometry(r);
  }

  FramelessHelperPrivate* d_;
  QRubberBand* rubber_band_ = nullptr;
  QWidget* widget_;
  CursorPosCalculator pressed_pos_;
  CursorPosCalculator move_pos_;
  bool left_pressed_ = false;
  bool cursor_changed_ = false;
  Qt::WindowFlags window_flags_;
};

FramelessHelper::FramelessHelper(QObject* parent) : QObject(parent), d(new FramelessHelperPrivate) {}

FramelessHelper::~FramelessHelper() {
  // The keys are a copy, since removeFrom takes entries out of the hash; d is deleted last because
  // removeFrom still reads it.
  const QList<QWidget*> keys = d->m_widgetDataHash.keys();
  for (QWidget* w : keys) removeFrom(w);
  delete d;
}

void FramelessHelper::activateOn(QWidget* widget) {
  if (!widget || d->m_widgetDataHash.contains(widget)) return;
  d->m_widgetDataHash.insert(widget, new WidgetData(d, widget));
  widget->installEventFilter(this);
  // A window destroyed while managed leaves the table; nothing of it is touched.
  connect(widget, &QObject::destroyed, this, [this, widget] {
    WidgetData* data = d->m_widgetDataHash.take(widget);
    if (!data) return;
    // destroyed is emitted from the QObject destructor, when the QWidget part is already gone, so
    // the WidgetData destructor must not restore anything.
    data->forgetWidget();
    delete data;
  });
}

void FramelessHelper::removeFrom(QWidget* widget) {
  WidgetData* data = d->m_widgetDataHash.take(widget);
  if (!data) return;
  // Without this, a later activateOn on the same window would add a second connection.
  disconnect(widget, &QObject::destroyed, this, nullptr);
  widget->removeEventFilter(this);
  delete data;
}

void FramelessHelper::setWidgetResizable(bool resizable) { d->m_bWidgetResizable = resizable; }
bool FramelessHelper::widgetResizable() const { return d->m_bWidgetResizable; }

void FramelessHelper::setRubberBandOnMove(bool on) {
  d->m_bRubberBandOnMove = on;
  updateRubberBands();
}
bool FramelessHelper::rubberBandOnMove() const { return d->m_bRubberBandOnMove; }

void FramelessHelper::setRubberBandOnResize(bool on) {
  d->m_bRubberBandOnResize = on;
  updateRubberBands();
}
bool FramelessHelper::rubberBandOnResisze() const { return d->m_bRubberBandOnResize; }

void FramelessHelper::setBorderWidth(unsigned int width) {
  if (width > 0) CursorPosCalculator::s_border_width_ = width;
}
unsigned int FramelessHelper::borderWidth() const { return CursorPosCalculator::s_border_width_; }

void FramelessHelper::updateRubberBands() {
  for (WidgetData* data : qAsConst(d->m_widgetDataHash)) data->updateRubberBand();
}

bool FramelessHelper::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove:
    case QEvent::Leave:
    case QEvent::HoverMove: {
      // A watched object that is no widget casts to null, which activateOn never stores as a key,
      // so the lookup gives null.
      WidgetData* data = d->m_widgetDataHash.value(qobject_cast<QWidget*>(watched));
      if (data) {
        data->handleEvent(event);
        // Returning true ends delivery, so the window's own handlers do not get these events.
        return true;
      }
      break;
    }
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}
