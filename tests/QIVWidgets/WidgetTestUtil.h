#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QTimer>
#include <QWidget>
#include <functional>

#include <gtest/gtest.h>

#include "TestTime.h"

namespace widgettest {

// Sends a synthetic mouse event at a global position (local position derived).
inline void mouseAt(QWidget* w, QEvent::Type type, const QPoint& global, Qt::MouseButton button,
                    Qt::MouseButtons buttons) {
  QMouseEvent e(type, QPointF(w->mapFromGlobal(global)), QPointF(global), button, buttons, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

inline void mouseLocal(QWidget* w, QEvent::Type type, const QPoint& local, Qt::MouseButton button,
                       Qt::MouseButtons buttons) {
  mouseAt(w, type, w->mapToGlobal(local), button, buttons);
}

// Runs blocking() with action() fired from inside its loop; fails the test
// and ends the process when blocking() has not returned within limitMs.
inline int runModal(const std::function<int()>& blocking, const std::function<void()>& action, int limitMs,
                    qint64* elapsedMs = nullptr) {
  QTimer watchdog;
  watchdog.setSingleShot(true);
  QObject::connect(&watchdog, &QTimer::timeout, [] {
    ADD_FAILURE() << "modal call did not return";
    std::fflush(nullptr);
    std::_Exit(1);
  });
  watchdog.start(qivtest::giveUpMs(limitMs * 4));
  QTimer::singleShot(20, action);
  QElapsedTimer t;
  t.start();
  const int result = blocking();
  if (elapsedMs) *elapsedMs = t.elapsed();
  return result;
}

}  // namespace widgettest
