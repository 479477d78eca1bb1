#pragma once

#include <QFrame>

#include "QIVWidgets/LocalLoop.h"

class QLabel;
class QPushButton;
class QTextEdit;

// The program's question and notice box: an overlay over its parent with a
// small dark panel. display() blocks in a local loop: 1 for OK, 0 otherwise.
class MMessageBox : public QFrame {
  Q_OBJECT
 public:
  // 0: OK and Cancel; 1: OK only.
  enum Type { TypeOkCancel = 0, TypeOk = 1 };

  explicit MMessageBox(QWidget* parent);
  ~MMessageBox() override;
  int display(const QString& title, const QString& text, MMessageBox::Type type);

 public Q_SLOTS:
  void onClickedOkBtn();
  void onClickedCloseBtn();

 public:
  // The panel's and the text's heights for a text of up to three lines.
  static constexpr int kPanelHeight = 180;
  static constexpr int kBodyHeight = 74;

 protected:
  void hideEvent(QHideEvent* e) override;

 private:
  void fitText();

  QFrame* panel_ = nullptr;
  QLabel* title_ = nullptr;
  QTextEdit* body_ = nullptr;
  QPushButton* close_ = nullptr;
  QPushButton* ok_ = nullptr;
  QPushButton* cancel_ = nullptr;
  LocalLoop loop_{0};
};

// The sign-in dialog's notice box: a light panel, a text that may hold links
// and one button. display() returns 1 whatever type it is given.
class MMessageBox2 : public QFrame {
  Q_OBJECT
 public:
  enum Type { TypeOkCancel = 0, TypeOk = 1 };

  MMessageBox2(QWidget* parent, QString okText);
  ~MMessageBox2() override;
  int display(const QString& text, MMessageBox2::Type type);

 public Q_SLOTS:
  void onClickedOkBtn();

 protected:
  void hideEvent(QHideEvent* e) override;

 private:
  QFrame* panel_ = nullptr;
  QLabel* body_ = nullptr;
  QPushButton* ok_ = nullptr;
  LocalLoop loop_{1};
};
