#pragma once

#include <QObject>
#include <QPoint>

// Application-wide event filter that lets the user drag any widget carrying
// the dynamic property "canMove".
class AppInit : public QObject {
  Q_OBJECT

 public:
  static AppInit* Instance();
  explicit AppInit(QObject* parent = nullptr);
  void start();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  static AppInit* self;
};
