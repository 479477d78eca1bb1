#pragma once

// Stand-in for the main window until the shell subsystem exists.
#include <QLabel>

class MainWindow : public QLabel {
  Q_OBJECT
 public:
  explicit MainWindow(QWidget* parent = nullptr);
  ~MainWindow() override;
  void beginInit();

 Q_SIGNALS:
  void signalInitCompleted();
};
