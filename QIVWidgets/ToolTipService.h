#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>

class QWidget;

// Shows a registered tip widget under its target while the mouse is over it.
class ToolTipEventFilter : public QObject {
  Q_OBJECT
 public:
  enum Placement { Below = 0 };
  struct Registration {
    QPointer<QWidget> tip;
    Placement placement = Below;
    QMetaObject::Connection targetGone;
    QMetaObject::Connection tipGone;
  };
  // Never consumes an event.
  bool eventFilter(QObject* watched, QEvent* event) override;

  QHash<QObject*, Registration> map;
};

class ToolTipService {
 public:
  ToolTipService() = delete;
  // Enters or replaces target's tip and installs the filter on target. A
  // registration lasts until unregistered or until target or tip is destroyed.
  static void registerToolTip(QWidget* target, QWidget* tip);
  static void unregisterToolTip(QWidget* target);
  static bool isRegistered(QWidget* target);
  static ToolTipEventFilter* filter();

 private:
  static void forget(QObject* target);
};
