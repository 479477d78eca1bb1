#pragma once

#include <QFrame>

class QLabel;
class QMovie;
class QTimer;

// Overlay of a video area: a status text, or the buffering animation.
class StatusInfoFrame : public QFrame {
  Q_OBJECT
 public:
  explicit StatusInfoFrame(QWidget* parent = nullptr);
  // msec > 0 hides the frame after that long; animate > 0 shows the
  // animation above the text. The middle arguments are unused.
  void show(int msec, const QString& text, int, const QString&, const QString&, int animate);
  void showText(const QString& text);
  void showMotion();
  bool isShowingMotion() const { return m_showingMotion; }

 public Q_SLOTS:
  void hide();

 private:
  QLabel* p_label_info_ = nullptr;
  QTimer* m_timer = nullptr;
  QMovie* m_movie = nullptr;
  QLabel* p_img_lab = nullptr;
  bool m_showingMotion = false;
};
