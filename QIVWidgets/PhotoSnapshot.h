#pragma once

#include <QFrame>
#include <QPixmap>
#include <QPointer>

#include "QIVWidgets/LocalLoop.h"

class QLabel;
class QPropertyAnimation;
class QTimer;
class QVBoxLayout;

// The snapshot toast: flies from a widget to the lower-left corner of the
// parent window, stays a second and deletes itself.
class PhotoSnapshot : public QFrame {
  Q_OBJECT
 public:
  PhotoSnapshot(const QPixmap& picture, const QString& text, QWidget* parentWindow, QWidget* startWidget);
  ~PhotoSnapshot() override;
  // Returns after the flight (about 300 ms); the toast is gone a second later.
  void show();

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  QVBoxLayout* m_layout = nullptr;
  QLabel* m_picture = nullptr;
  QLabel* m_name = nullptr;
  QTimer* m_closeTimer = nullptr;
  QPropertyAnimation* m_animation = nullptr;
  QPointer<QWidget> m_start;
  QPointer<QWidget> m_window;
  QPixmap m_pixmap;
  LocalLoop m_loop{0};
};

// A painted tool-tip card; the owner fills the two labels.
class QIVToolTip : public QFrame {
  Q_OBJECT
 public:
  explicit QIVToolTip(QWidget* parent = nullptr);
  QLabel* m_titleLabel = nullptr;
  QLabel* m_contentLabel = nullptr;

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  QVBoxLayout* m_layout = nullptr;
};
