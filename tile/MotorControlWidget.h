#pragma once

#include <QPushButton>

#include "core/DeviceProfile.h"

class QTimer;

// The pan-tilt pad over a turnable camera's video: holding an arrow repeats
// the move command.
class MotorControlWidget : public QPushButton {
  Q_OBJECT
 public:
  MotorControlWidget(const DeviceProfile& profile, QWidget* parent = nullptr);
  explicit MotorControlWidget(QWidget* parent = nullptr);

 Q_SIGNALS:
  void motorDirectionTiggered(int direction);

 public Q_SLOTS:
  void onBtnPressed();
  void onBtnReleased();
  void doControl();
  void onClickLeftBtn();
  void onClickUpBtn();
  void onClickRightBtn();
  void onClickDownBtn();

 public:
  QTimer* repeatTimer() const { return timer_; }

 private:
  void build(int ptz_direction);
  void addArrow(const char* name, int x, int y);

  QTimer* timer_ = nullptr;
  QPushButton* pressed_ = nullptr;
};
