/*
 * Moves widgets with the mouse from a filter on the application object, so the widgets need no
 * code of their own. A left press records the grip, moves apply it, and a release ends the drag.
 * The drag state is shared by all widgets, as one drag runs at a time.
 */
#include "devtools/AppInit.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>
#include <mutex>

AppInit* AppInit::self = nullptr;

namespace {
std::mutex g_instance_mutex;
bool g_dragging = false;
QPoint g_drag_offset;
}  // namespace

AppInit* AppInit::Instance() {
  std::lock_guard<std::mutex> lock(g_instance_mutex);
  if (!self) self = new AppInit;
  return self;
}

AppInit::AppInit(QObject* parent) : QObject(parent) {}

void AppInit::start() { qApp->installEventFilter(this); }

bool AppInit::eventFilter(QObject* watched, QEvent* event) {
  if (!watched->property("canMove").toBool()) return QObject::eventFilter(watched, event);
  auto* widget = qobject_cast<QWidget*>(watched);
  if (!widget) return QObject::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* e = static_cast<QMouseEvent*>(event);
      if (e->button() != Qt::LeftButton) break;
      g_dragging = true;
      // A press at (500,300) on a widget at (450,280) stores (50,20); moving to (510,310) then
      // places it at (460,290).
      g_drag_offset = e->screenPos().toPoint() - widget->pos();
      // Returning true consumes the event, so the widget itself never sees this press.
      return true;
    }
    case QEvent::MouseMove: {
      auto* e = static_cast<QMouseEvent*>(event);
      if (g_dragging && e->buttons() != Qt::NoButton) {
        widget->move(e->screenPos().toPoint() - g_drag_offset);
        return true;
      }
      break;
    }
    case QEvent::MouseButtonRelease:
      g_dragging = false;
      return true;
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}
