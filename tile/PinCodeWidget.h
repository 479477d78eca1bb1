/*
 * Splits PIN entry in two: the digit field reduces edits and key presses to textEntered and
 * textDeleted, and the widget uses these to decide which field is open and to build the code.
 */
#pragma once

#include <QLineEdit>
#include <QString>
#include <QWidget>

// One hidden digit of the PIN entry.
class PinCodeLineEdit : public QLineEdit {
  Q_OBJECT
 public:
  explicit PinCodeLineEdit(QWidget* parent = nullptr);

 Q_SIGNALS:
  void textEntered(QString txt);
  void textDeleted();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private Q_SLOTS:
  void onTextChanged(QString text);
};

// Four one-digit fields; the code is handed over with the fourth digit.
class PinCodeWidget : public QWidget {
  Q_OBJECT
 public:
  explicit PinCodeWidget(QWidget* parent = nullptr);

  // i must be 0 to 3; it is not checked.
  PinCodeLineEdit* field(int i) const { return fields_[i]; }
  bool isLocked() const { return locked_; }

 Q_SIGNALS:
  void onPinCodeChanged(QString text);

 public Q_SLOTS:
  void clearText();
  void DeviceLock(int minutes);
  void DeviceUnLock();
  // Closes all fields without locking, so a later clearText() opens the entry again.
  void PasswordError();

 private Q_SLOTS:
  void on_lineEditPin0_textEdited(QString text);
  void on_lineEditPin1_textEdited(QString text);
  void on_lineEditPin2_textEdited(QString text);
  void on_lineEditPin3_textEdited(QString text);
  void on_lineEditPin1_textDeleted();
  void on_lineEditPin2_textDeleted();
  void on_lineEditPin3_textDeleted();
  void on_lineEditPin0_selectionChanged();
  void on_lineEditPin1_selectionChanged();
  void on_lineEditPin2_selectionChanged();
  void on_lineEditPin3_selectionChanged();

 private:
  void entered(int i, const QString& text);
  void deleted(int i);
  void selectionChanged(int i);
  void clearAndDisableAll();

  PinCodeLineEdit* fields_[4] = {};
  // Outlives a clearing of the fields; entered() overwrites it in place.
  QString code_;
  // While true, clearText() leaves the fields closed.
  bool locked_ = false;
};
