#pragma once

#include <QObject>

// Starts the first-run guide once the main window showed its first grid.
class InitCompletedHandler : public QObject {
  Q_OBJECT
 public Q_SLOTS:
  void slotInitCompleted();
};
