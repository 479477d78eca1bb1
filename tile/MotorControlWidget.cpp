/*
 * Turns arrow presses into direction codes (0 left, 1 right, 2 up, 3 down) sent by signal. A press
 * records its arrow and starts a repeating timer; each timeout, and then the release, sends that
 * arrow's code through doControl.
 */
#include "tile/MotorControlWidget.h"

#include <QTimer>

namespace {
// Milliseconds between two move commands while an arrow is held.
constexpr int kRepeatMs = 300;
}  // namespace

MotorControlWidget::MotorControlWidget(const DeviceProfile& profile, QWidget* parent) : QPushButton(parent) {
  build(profile.ptzDirection);
}

MotorControlWidget::MotorControlWidget(QWidget* parent) : QPushButton(parent) { build(1); }

void MotorControlWidget::build(int ptz_direction) {
  setFixedSize(70, 70);
  timer_ = new QTimer(this);
  timer_->setInterval(kRepeatMs);
  connect(timer_, &QTimer::timeout, this, &MotorControlWidget::doControl);
  // 1 gives four arrows, 2 only left and right; with any other value the pad has none.
  if (ptz_direction == 1) {
    addArrow("yuntai_left_btn", 2, 23);
    addArrow("yuntai_up_btn", 25, 2);
    addArrow("yuntai_right_btn", 46, 23);
    addArrow("yuntai_down_btn", 25, 47);
  } else if (ptz_direction == 2) {
    addArrow("yuntai_left_btn", 2, 23);
    addArrow("yuntai_right_btn", 46, 23);
  }
}

void MotorControlWidget::addArrow(const char* name, int x, int y) {
  auto* b = new QPushButton(this);
  // doControl tells the arrows apart by this name, so the strings in both places must match.
  b->setObjectName(name);
  b->setFixedSize(22, 19);
  b->move(x, y);
  connect(b, &QPushButton::pressed, this, &MotorControlWidget::onBtnPressed);
  connect(b, &QPushButton::released, this, &MotorControlWidget::onBtnReleased);
}

void MotorControlWidget::onBtnPressed() {
  pressed_ = qobject_cast<QPushButton*>(sender());
  // The first timeout comes after a full interval, so a shorter press sends nothing until its
  // release.
  timer_->start();
}

void MotorControlWidget::onBtnReleased() {
  // Must run before pressed_ is cleared, as doControl does nothing on null. An arrow held for 700
  // ms sends at about 300 and 600 ms and again here.
  doControl();
  timer_->stop();
  pressed_ = nullptr;
}

void MotorControlWidget::doControl() {
  if (!pressed_) return;
  const QString name = pressed_->objectName();
  if (name == "yuntai_left_btn") {
    Q_EMIT motorDirectionTiggered(0);
  } else if (name == "yuntai_right_btn") {
    Q_EMIT motorDirectionTiggered(1);
  } else if (name == "yuntai_up_btn") {
    Q_EMIT motorDirectionTiggered(2);
  } else if (name == "yuntai_down_btn") {
    Q_EMIT motorDirectionTiggered(3);
  }
}

void MotorControlWidget::onClickLeftBtn() { Q_EMIT motorDirectionTiggered(0); }
void MotorControlWidget::onClickUpBtn() { Q_EMIT motorDirectionTiggered(2); }
void MotorControlWidget::onClickRightBtn() { Q_EMIT motorDirectionTiggered(1); }
void MotorControlWidget::onClickDownBtn() { Q_EMIT motorDirectionTiggered(3); }
