#pragma once

#include <QFrame>
#include <QPoint>
#include <QSize>

class QLabel;
class QPushButton;

// Title bar of the event dialogs: camera name, online/offline flag and a close
// button. Dragging it with any mouse button moves its parent.
class HouseKeepingTitleBar : public QFrame {
  Q_OBJECT

 public:
  enum BtnType { MIN_BUTTON = 0, MIN_MAX_BUTTON = 1, ONLY_CLOSE_BUTTON = 2 };

  HouseKeepingTitleBar(QWidget* parent, QWidget* window);
  ~HouseKeepingTitleBar() override;

  void setTitle(const QString& title);
  void setFlag(const QString& flag);
  void setFlagStyle(const QString& style);
  void setButtonType(BtnType type);
  void retranslateUi();

 Q_SIGNALS:
  void minButtonClicked();
  void restoreButtonClicked();
  void maxButtonClicked();
  void closeButtonClicked();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private Q_SLOTS:
  void onButtonMinClicked();
  void onButtonRestoreClicked();
  void onButtonMaxClicked();
  void onButtonCloseClicked();

 private:
  QWidget* window_;
  BtnType button_type_ = MIN_MAX_BUTTON;
  QLabel* title_label_ = nullptr;
  QLabel* flag_label_ = nullptr;
  QPushButton* close_btn_ = nullptr;
  QPoint restore_pos_{0, 0};
  QSize restore_size_;
  bool pressed_ = false;
  QPoint last_pos_;
};

// The flag style the dialogs give the bar: red when the camera was offline
// when the dialog opened, blue otherwise.
QString houseKeepingFlagStyle(bool offline);
