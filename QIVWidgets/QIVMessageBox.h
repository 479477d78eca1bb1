#pragma once

#include <QFrame>

#include "QIVWidgets/LocalLoop.h"

class QHBoxLayout;
class QLabel;
class QPushButton;
class QTextEdit;
class QVBoxLayout;

// The library's own frameless message box with title, text, OK, Cancel and
// a close button; modal in a local loop.
class QIVMessageBox : public QFrame {
  Q_OBJECT
 public:
  explicit QIVMessageBox(QWidget* parent = nullptr);
  ~QIVMessageBox() override;

  // Uses one box for the whole process; true when closed with OK.
  static bool showMessage(const QString& title, const QString& text, QWidget* parent = nullptr);
  bool showMessage();
  void setTitle(const QString& title);
  void setText(const QString& text);

 public Q_SLOTS:
  void slotQPushButtonOKClicked();
  void slotQPushButtonCancelClicked();
  void slotQPushButtonCloseClicked();

 protected:
  void paintEvent(QPaintEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  QPushButton* ok_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* close_ = nullptr;
  QLabel* title_ = nullptr;
  QTextEdit* body_ = nullptr;
  QVBoxLayout* layout_ = nullptr;
  QHBoxLayout* button_row_ = nullptr;
  LocalLoop loop_{0};
};
