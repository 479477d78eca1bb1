#pragma once

#include <QObject>

// Starts the first-run guide once the main window showed its first grid.
class InitCompletedHandler : public QObject {
  Q_OBJECT
 public:
  // Settings store key ("settings" group) recording that the guide ran; the
  // manifests beside an installed program may be read-only, so deleting them
  // alone does not keep the guide from coming back.
  static const char* guideShownKey();

 public Q_SLOTS:
  void slotInitCompleted();
};
