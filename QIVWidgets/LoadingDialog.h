/*
 * Declares a waiting dialog whose Cancel button reports through cancelWaiting and has its enabled
 * state and visibility set separately.
 */
#pragma once

#include <QDialog>

class QFrame;
class QLabel;
class QMovie;
class QPushButton;

// The waiting dialog: an animation, a tip under it and an optional Cancel.
class LoadingDialog : public QDialog {
  Q_OBJECT
 public:
  explicit LoadingDialog(QWidget* parent = nullptr);
  ~LoadingDialog() override;

  void setTipsText(const QString& text);
  void setTipsTextStyle(const QString& style);
  void setCanCancel(bool can);
  void setVisibleCancel(bool visible);
  void moveToCenter(QWidget* w);

 Q_SIGNALS:
  void cancelWaiting();

 public Q_SLOTS:
  void cancelBtnClicked();

 private:
  QFrame* background_ = nullptr;
  QLabel* animation_label_ = nullptr;
  // Has no QObject parent; the destructor deletes it after detaching it from animation_label_.
  QMovie* movie_ = nullptr;
  QLabel* tip_ = nullptr;
  QPushButton* cancel_ = nullptr;
};
