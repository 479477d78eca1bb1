#pragma once

#include <QDialog>
#include <QPoint>
#include <QRect>

class QLabel;
class QPushButton;
class QWidget;

// Frame shared by the two consent dialogs: coloured header with title and
// close button, white body with the text, footer with two buttons; moved by
// dragging with the left button.
class ConsentDialogFrame : public QDialog {
  Q_OBJECT
 public:
  QWidget* getWidgetRoot() const { return root_; }
  QPushButton* closeButton() const { return close_; }
  QPushButton* firstButton() const { return first_; }
  QPushButton* secondButton() const { return second_; }
  QLabel* textLabel() const { return text_; }

 protected:
  ConsentDialogFrame(QWidget* parent, const QString& accent);
  // Styles the two footer buttons with their backgrounds.
  void styleButtons(const QString& firstBackground, const QString& secondBackground);

  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

  QWidget* root_ = nullptr;
  QWidget* header_ = nullptr;
  QWidget* body_ = nullptr;
  QWidget* footer_ = nullptr;
  QLabel* title_ = nullptr;
  QPushButton* close_ = nullptr;
  QLabel* text_ = nullptr;
  QPushButton* first_ = nullptr;
  QPushButton* second_ = nullptr;
  bool dragging_ = false;
  QPoint press_pos_;
  QRect press_geometry_;
};

// Asks whether the user withdraws consent to the privacy policy; confirming
// writes the consent marker and emits sig_RevokePrivacyPolicy.
class RevokePrivacyPolicy : public ConsentDialogFrame {
  Q_OBJECT
 public:
  explicit RevokePrivacyPolicy(QWidget* parent);
  // The consent marker: the running version, in the user data folder.
  static QString markerPath();

 public Q_SLOTS:
  void onRevoke();
  void onCancel();

 Q_SIGNALS:
  void sig_RevokePrivacyPolicy();
  void sig_CancelPrivacyPolicy();
};

// Asks the user to agree to the user agreement and the privacy policy.
class AcceptUserAgreement : public ConsentDialogFrame {
  Q_OBJECT
 public:
  explicit AcceptUserAgreement(QWidget* parent);

 public Q_SLOTS:
  void onAccept();
  void onReject();

 Q_SIGNALS:
  void sig_AcceptUserAgreement();
  void sig_RejectUserAgreement();
};
