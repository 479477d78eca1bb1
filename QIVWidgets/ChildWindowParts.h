#pragma once

#include <QPointer>
#include <QWidget>

#include "QIVWidgets/LocalLoop.h"

// What the two child windows share.
namespace childwindow {

// Fixes content to the content area's size and makes it the area's child.
inline void fitContent(QWidget* area, QWidget* content) {
  if (!content) return;
  content->setFixedSize(area->size());
  content->setParent(area);
}

// Shows window and blocks in its loop; when the window survives the loop its
// result is stored and it is closed (not deleted).
inline int showModal(QWidget* window, LocalLoop& loop, int& result) {
  QPointer<QWidget> self(window);
  window->show();
  const int r = loop.run();
  if (!self) return r;
  result = r;
  window->close();
  return r;
}

}  // namespace childwindow
