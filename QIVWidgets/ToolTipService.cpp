/*
 * Shows tips through one shared event filter whose map ties each target to its tip.
 * registerToolTip() fills the map, and Enter and Leave events on the target then show and close
 * the tip.
 */
#include "QIVWidgets/ToolTipService.h"

#include <QEvent>
#include <QWidget>

bool ToolTipEventFilter::eventFilter(QObject* watched, QEvent* event) {
  const auto it = map.constFind(watched);
  if (it == map.constEnd()) {
    watched->removeEventFilter(this);
    return false;
  }
  QWidget* tip = it->tip;
  auto* target = qobject_cast<QWidget*>(watched);
  if (!tip || !target) return false;
  if (event->type() == QEvent::Leave) {
    tip->close();
  } else if (event->type() == QEvent::Enter) {
    // Leaves a gap of two pixels: under a target 30 high, the tip starts at y = 32.
    tip->move(target->mapToGlobal(QPoint(0, target->height() - 1 + 3)));
    tip->show();
  }
  return false;
}

ToolTipEventFilter* ToolTipService::filter() {
  // Process-wide and never deleted, as the registrations it serves.
  static ToolTipEventFilter* instance = new ToolTipEventFilter;
  return instance;
}

void ToolTipService::forget(QObject* target) {
  ToolTipEventFilter* f = filter();
  const auto it = f->map.find(target);
  if (it == f->map.end()) return;
  // Without these disconnects, destroying a replaced tip would drop the target's newer
  // registration.
  QObject::disconnect(it->targetGone);
  QObject::disconnect(it->tipGone);
  f->map.erase(it);
}

void ToolTipService::registerToolTip(QWidget* target, QWidget* tip) {
  if (!target || !tip) return;
  ToolTipEventFilter* f = filter();
  forget(target);
  ToolTipEventFilter::Registration reg;
  reg.tip = tip;
  // Registrations never outlive their target or their tip.
  reg.targetGone = QObject::connect(target, &QObject::destroyed, f, [target] { forget(target); });
  reg.tipGone = QObject::connect(tip, &QObject::destroyed, f, [f, target] {
    // The target's own destroyed() handler cuts this connection, so the pointer is still good
    // here.
    target->removeEventFilter(f);
    forget(target);
  });
  f->map.insert(target, reg);
  target->installEventFilter(f);
}

void ToolTipService::unregisterToolTip(QWidget* target) {
  ToolTipEventFilter* f = filter();
  if (!target || !f->map.contains(target)) return;
  target->removeEventFilter(f);
  forget(target);
}

bool ToolTipService::isRegistered(QWidget* target) { return filter()->map.contains(target); }
