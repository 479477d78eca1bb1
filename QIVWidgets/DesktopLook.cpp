/*
 * Chooses between real transparency and a cut-out outline for a window, depending on whether the
 * desktop blends pixels at the moment of the call.
 */
#include "QIVWidgets/DesktopLook.h"

#include <QGuiApplication>
#include <QPainterPath>
#include <QPolygon>
#include <QWidget>
#include <QX11Info>

namespace desktop_look {

bool windowsBlend() {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return true;
  return QX11Info::isCompositingManagerRunning();
}

void makeSeeThrough(QWidget* window, const QRegion& shape) {
  if (windowsBlend()) {
    window->setAttribute(Qt::WA_TranslucentBackground, true);
    window->clearMask();
    return;
  }
  window->setAttribute(Qt::WA_TranslucentBackground, false);
  // Turning WA_TranslucentBackground on also sets WA_NoSystemBackground, and turning it off leaves
  // that set, so it is cleared here to get an opaque background again.
  window->setAttribute(Qt::WA_NoSystemBackground, false);
  if (!shape.isEmpty())
    window->setMask(shape);
  else
    window->clearMask();
}

QRegion roundedRegion(const QRect& rect, int radius) {
  if (rect.isEmpty()) return QRegion();
  QPainterPath path;
  path.addRoundedRect(QRectF(rect), radius, radius);
  return QRegion(path.toFillPolygon().toPolygon());
}

}  // namespace desktop_look
