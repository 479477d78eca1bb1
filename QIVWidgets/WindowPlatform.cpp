/*
 * Minimises a window, on macOS after dropping its frameless flag; null is ignored.
 */
#include "QIVWidgets/WindowPlatform.h"

#include <QWidget>

namespace qivwindow {
void minimizeFramelessWindow(QWidget* window) {
  if (!window) return;
#if defined(Q_OS_MACOS)
  window->setWindowFlag(Qt::FramelessWindowHint, false);
#endif
  window->showMinimized();
}
}  // namespace qivwindow
