#pragma once

#include <QLabel>

class QTimer;

// A label that plays the numbered pictures prefix + N + suffix.
class ImagesLabel : public QLabel {
  Q_OBJECT
 public:
  explicit ImagesLabel(QWidget* parent = nullptr);
  // Shows frame 0 at once; msec < 1 never advances.
  void show(int msec, const QString& prefix, const QString& suffix, int count);

 public Q_SLOTS:
  void onTimeOut();
  void hide();

 private:
  QString m_prefix;
  QString m_suffix;
  int m_count = 0;
  QTimer* m_timer = nullptr;
  int m_next = 0;
};

// A label that plays numbered pictures while it is shown.
class QivAntimationWidget : public QLabel {
  Q_OBJECT
 public:
  explicit QivAntimationWidget(QWidget* parent = nullptr);
  void setImages(const QString& prefix, const QString& suffix, int count, int msec);

 public Q_SLOTS:
  void onTimeOut();

 protected:
  void showEvent(QShowEvent* e) override;
  void hideEvent(QHideEvent* e) override;

 private:
  QString m_prefix;
  QString m_suffix;
  int m_count = 0;
  QTimer* m_timer = nullptr;
  int m_interval = 100;
  int m_next = 0;
};
