/*
 * Takes a four-digit code one field at a time, with a single field enabled while entry is open. A
 * typed digit travels from textChanged through textEntered to entered(), which stores it in code_
 * and opens the next field; Backspace or Delete goes through textDeleted to deleted(), which steps
 * back one. The fourth digit emits the whole code. A lock closes every field and makes clearText()
 * do nothing until DeviceUnLock() runs.
 */
#include "tile/PinCodeWidget.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QTimer>

#include <algorithm>
#include <climits>

PinCodeLineEdit::PinCodeLineEdit(QWidget* parent) : QLineEdit(parent) {
  setEchoMode(QLineEdit::Password);
  setContextMenuPolicy(Qt::NoContextMenu);
  setMaxLength(1);
  setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
  connect(this, &QLineEdit::textChanged, this, &PinCodeLineEdit::onTextChanged);
}

// Text that is not a number is wiped at once. clear() raises textChanged again with an empty text,
// which fails toInt too, but clearing an empty field changes nothing, so the recursion ends there.
void PinCodeLineEdit::onTextChanged(QString text) {
  bool ok = false;
  text.toInt(&ok, 10);
  if (ok) {
    Q_EMIT textEntered(text);
  } else {
    clear();
  }
}

// Signals the deletion even when the field is already empty, which lets the user step back from a
// field not yet filled.
void PinCodeLineEdit::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete) {
    clear();
    Q_EMIT textDeleted();
    return;
  }
  QLineEdit::keyPressEvent(event);
}

PinCodeWidget::PinCodeWidget(QWidget* parent) : QWidget(parent) {
  auto* inner = new QWidget(this);
  inner->setFixedSize(280, 90);
  auto* row = new QHBoxLayout(inner);
  for (int i = 0; i < 4; ++i) {
    fields_[i] = new PinCodeLineEdit(inner);
    fields_[i]->setObjectName(QString("lineEditPin%1").arg(i));
    row->addWidget(fields_[i]);
  }
  auto* grid = new QGridLayout(this);
  grid->addWidget(inner, 0, 0);

  connect(fields_[0], &PinCodeLineEdit::textEntered, this, &PinCodeWidget::on_lineEditPin0_textEdited);
  connect(fields_[1], &PinCodeLineEdit::textEntered, this, &PinCodeWidget::on_lineEditPin1_textEdited);
  connect(fields_[2], &PinCodeLineEdit::textEntered, this, &PinCodeWidget::on_lineEditPin2_textEdited);
  connect(fields_[3], &PinCodeLineEdit::textEntered, this, &PinCodeWidget::on_lineEditPin3_textEdited);
  // Field 0 has no textDeleted connection: deleted(0) would reach for fields_[-1].
  connect(fields_[1], &PinCodeLineEdit::textDeleted, this, &PinCodeWidget::on_lineEditPin1_textDeleted);
  connect(fields_[2], &PinCodeLineEdit::textDeleted, this, &PinCodeWidget::on_lineEditPin2_textDeleted);
  connect(fields_[3], &PinCodeLineEdit::textDeleted, this, &PinCodeWidget::on_lineEditPin3_textDeleted);
  connect(fields_[0], &QLineEdit::selectionChanged, this, &PinCodeWidget::on_lineEditPin0_selectionChanged);
  connect(fields_[1], &QLineEdit::selectionChanged, this, &PinCodeWidget::on_lineEditPin1_selectionChanged);
  connect(fields_[2], &QLineEdit::selectionChanged, this, &PinCodeWidget::on_lineEditPin2_selectionChanged);
  connect(fields_[3], &QLineEdit::selectionChanged, this, &PinCodeWidget::on_lineEditPin3_selectionChanged);
  clearText();
}

// code_ is not emptied between attempts; fields open in order, so each position is overwritten
// before the fourth digit emits the code.
void PinCodeWidget::entered(int i, const QString& text) {
  if (text.isEmpty()) return;
  while (code_.size() < i + 1) code_.append(' ');
  code_[i] = text.at(0);
  if (i < 3) {
    fields_[i]->setEnabled(false);
    // Enabling comes before focusing because a disabled widget refuses focus.
    fields_[i + 1]->setEnabled(true);
    fields_[i + 1]->setFocus(Qt::OtherFocusReason);
    fields_[i + 1]->selectAll();
  } else {
    Q_EMIT onPinCodeChanged(code_);
  }
}

// Needs i >= 1. Backspace in field 3 empties it and reopens field 2 with its old digit selected,
// so the next digit replaces it.
void PinCodeWidget::deleted(int i) {
  fields_[i]->setEnabled(false);
  fields_[i - 1]->setEnabled(true);
  fields_[i - 1]->setFocus(Qt::OtherFocusReason);
  fields_[i - 1]->selectAll();
}

// A click drops the selection, and with a maximum length of 1 a new digit would then be refused.
// selectAll() raises this signal again, but the selection test stops it.
void PinCodeWidget::selectionChanged(int i) {
  PinCodeLineEdit* f = fields_[i];
  if (f->hasFocus() && !f->text().isEmpty() && !f->hasSelectedText()) f->selectAll();
}

void PinCodeWidget::on_lineEditPin0_textEdited(QString text) { entered(0, text); }
void PinCodeWidget::on_lineEditPin1_textEdited(QString text) { entered(1, text); }
void PinCodeWidget::on_lineEditPin2_textEdited(QString text) { entered(2, text); }
void PinCodeWidget::on_lineEditPin3_textEdited(QString text) { entered(3, text); }
void PinCodeWidget::on_lineEditPin1_textDeleted() { deleted(1); }
void PinCodeWidget::on_lineEditPin2_textDeleted() { deleted(2); }
void PinCodeWidget::on_lineEditPin3_textDeleted() { deleted(3); }
void PinCodeWidget::on_lineEditPin0_selectionChanged() { selectionChanged(0); }
void PinCodeWidget::on_lineEditPin1_selectionChanged() { selectionChanged(1); }
void PinCodeWidget::on_lineEditPin2_selectionChanged() { selectionChanged(2); }
void PinCodeWidget::on_lineEditPin3_selectionChanged() { selectionChanged(3); }

void PinCodeWidget::clearText() {
  if (locked_) return;
  for (PinCodeLineEdit* f : fields_) f->clear();
  fields_[0]->setEnabled(true);
  for (int i = 1; i < 4; ++i) fields_[i]->setEnabled(false);
  fields_[0]->setFocus(Qt::OtherFocusReason);
}

void PinCodeWidget::clearAndDisableAll() {
  for (PinCodeLineEdit* f : fields_) {
    f->clear();
    f->setEnabled(false);
  }
}

void PinCodeWidget::DeviceLock(int minutes) {
  locked_ = true;
  clearAndDisableAll();
  // Multiplied in 64 bits and capped to the timer's int: 40000 minutes give 2400000000 ms, which
  // becomes 2147483647. A negative count becomes 0.
  const qint64 ms = std::clamp<qint64>(static_cast<qint64>(minutes) * 60000, 0, INT_MAX);
  QTimer::singleShot(static_cast<int>(ms), this, &PinCodeWidget::DeviceUnLock);
}

void PinCodeWidget::DeviceUnLock() {
  // The flag must drop first, or clearText() would return at once.
  locked_ = false;
  clearText();
}

void PinCodeWidget::PasswordError() { clearAndDisableAll(); }
