#pragma once

// Stand-in for the first-run guide until the shell subsystem exists: it reads
// the manifest and shows nothing.
#include <QFrame>

class GuideWindow : public QFrame {
  Q_OBJECT
 public:
  explicit GuideWindow(QWidget* parent = nullptr);
  void setGuidableWidget(const QWidget* widget);
  void runGuide(const QString& manifestPath);

 private:
  const QWidget* guidable_ = nullptr;
};
