/*
 * Builds a bare named frame, fixed at 1920 by 1020.
 */
#include "shell/QivLoginWidget.h"

QivLoginWidget::QivLoginWidget(QWidget* parent) : QFrame(parent) {
  setObjectName("QivLoginWidget");
  setFixedSize(1920, 1020);
  (void)other_;
}
