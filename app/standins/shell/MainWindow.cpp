/*
 * A centred text label serves as the frameless 960x600 main window; its init step does nothing.
 */
#include "shell/MainWindow.h"

MainWindow::MainWindow(QWidget* parent)
    : QLabel(parent, Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint) {
  setObjectName("main_window_");
  setAlignment(Qt::AlignCenter);
  setText("QIVORACamera");
  resize(960, 600);
}

MainWindow::~MainWindow() = default;

void MainWindow::beginInit() {}
