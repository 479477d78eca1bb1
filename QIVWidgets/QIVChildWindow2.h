#pragma once

#include <QPoint>

#include "QIVWidgets/LocalLoop.h"
#include "QIVWidgets/QIVWidget.h"

class QLabel;
class QPushButton;

// A modal frameless window with a title bar and a close button; the whole
// window is its drag handle.
class QIVChildWindow2 : public QIVWidget {
  Q_OBJECT
 public:
  QIVChildWindow2(QWidget* parent, int titleHeight);
  ~QIVChildWindow2() override;

  void setTitle(const QString& title);
  QLabel* getLabelTitle() const { return title_; }
  void setContent(QWidget* content);
  // 1 after the close button, OK or closing the window; 0 after Cancel.
  int showDialog();
  QString getCSSUri() override;
  void retranslateUi() {}

 Q_SIGNALS:
  void sig_QivChildWindowsClose();

 public Q_SLOTS:
  void okButtonClickEventHandler();
  void cancelButtonClickEventHandler();
  void closeButtonClickEventHandler();

 protected:
  void changeEvent(QEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  QWidget* root_ = nullptr;
  QLabel* title_ = nullptr;
  QWidget* content_ = nullptr;
  QPushButton* close_ = nullptr;
  LocalLoop loop_{1};
  int result_ = 0;
  bool dragging_ = false;
  QPoint press_pos_;
};
