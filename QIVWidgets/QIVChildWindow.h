#pragma once

#include "QIVWidgets/LocalLoop.h"
#include "QIVWidgets/QIVWidget.h"

class QLabel;
class QPushButton;

// A modal frameless window with a title, a content area and OK / Cancel.
class QIVChildWindow : public QIVWidget {
  Q_OBJECT
 public:
  explicit QIVChildWindow(QWidget* parent = nullptr);
  ~QIVChildWindow() override;

  void setTitle(const QString& title);
  // Fixes content to the content area's size and makes it its child.
  void setContent(QWidget* content);
  // Shows the window and blocks in a local loop: 1 OK, 0 Cancel or closed.
  int showDialog();
  QString getCSSUri() override;
  void retranslateUi() {}

 public Q_SLOTS:
  void okButtonClickEventHandler();
  void cancelButtonClickEventHandler();

 protected:
  void changeEvent(QEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  QWidget* root_ = nullptr;
  QLabel* title_ = nullptr;
  QWidget* content_ = nullptr;
  QPushButton* ok_ = nullptr;
  QPushButton* cancel_ = nullptr;
  LocalLoop loop_{0};
  int result_ = 0;
};
