/*
 * Asks a question in a frameless modal box and gives back true for OK. The static showMessage()
 * fills one reused box and calls the member showMessage(), which shows it and waits in loop_. Each
 * button ends the loop with its answer and then closes the box, while closeEvent() answers 0 for a
 * box closed in another way. The box paints its own rounded background.
 */
#include "QIVWidgets/QIVMessageBox.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

#include "QIVWidgets/DesktopLook.h"
#include "core/FileUtility.h"

namespace {
QFrame* splitLine(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setObjectName("QFrameSplitLine");
  line->setFixedSize(304, 1);
  return line;
}
}  // namespace

// The parent argument is ignored: the box is a top-level window with no owner, so no other
// window's destruction deletes it.
QIVMessageBox::QIVMessageBox(QWidget*) : QFrame(nullptr, Qt::Dialog | Qt::FramelessWindowHint) {
  setObjectName("QIVMessageBox");
  setWindowModality(Qt::ApplicationModal);
  // Has to precede the next line, whose region is made from rect().
  setFixedSize(304, 180);
  desktop_look::makeSeeThrough(this, desktop_look::roundedRegion(rect(), 4));
  setStyleSheet(FileUtility::readAll(":/res/css/QIVMessageBox.QIV.css"));

  ok_ = new QPushButton(tr("QPushButtonOK"), this);
  ok_->setObjectName("QPushButtonOK");
  ok_->setFixedHeight(45);
  cancel_ = new QPushButton(tr("QPushButtonCancel"), this);
  cancel_->setObjectName("QPushButtonCancel");
  cancel_->setFixedHeight(45);
  title_ = new QLabel(this);
  title_->setObjectName("QLabelTitle");
  title_->setFixedHeight(44);
  title_->setAlignment(Qt::AlignCenter);
  body_ = new QTextEdit(this);
  body_->setObjectName("QTextEditBody");
  body_->setFixedSize(252, 74);
  body_->setReadOnly(true);
  body_->setAlignment(Qt::AlignTop);
  body_->setContextMenuPolicy(Qt::NoContextMenu);

  button_row_ = new QHBoxLayout;
  button_row_->setContentsMargins(0, 0, 0, 0);
  button_row_->setSpacing(0);
  button_row_->addWidget(ok_);
  button_row_->addWidget(cancel_);
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);
  layout_->addWidget(title_, 0, Qt::AlignCenter);
  layout_->addWidget(splitLine(this));
  layout_->addSpacing(16);
  layout_->addWidget(body_, 0, Qt::AlignCenter);
  layout_->addWidget(splitLine(this));
  layout_->addLayout(button_row_);

  close_ = new QPushButton(this);
  close_->setObjectName("QPushButtonClose");
  // Placed by hand, outside the layout: 268 + 30 leaves 6 pixels to the right edge of the 304.
  // Being created last, it lies above the title.
  close_->setGeometry(268, 6, 30, 20);
  close_->setToolTip(tr("QPushButtonClose"));

  connect(ok_, &QPushButton::clicked, this, &QIVMessageBox::slotQPushButtonOKClicked);
  connect(cancel_, &QPushButton::clicked, this, &QIVMessageBox::slotQPushButtonCancelClicked);
  connect(close_, &QPushButton::clicked, this, &QIVMessageBox::slotQPushButtonCloseClicked);
}

QIVMessageBox::~QIVMessageBox() = default;

bool QIVMessageBox::showMessage(const QString& title, const QString& text, QWidget*) {
  // Made at the first call, which therefore needs a running QApplication, and kept for the rest of
  // the process. Title and text are set anew on each call, so nothing of the previous message
  // remains.
  static QIVMessageBox* box = nullptr;
  if (!box) box = new QIVMessageBox(nullptr);
  box->setText(text);
  box->setTitle(title);
  return box->showMessage();
}

bool QIVMessageBox::showMessage() {
  show();
  // Every result other than 1 counts as a refusal.
  return loop_.run() == 1;
}

void QIVMessageBox::setTitle(const QString& title) { title_->setText(title); }

// QTextEdit guesses the format here: text that looks like HTML is shown as rich text, so callers
// must escape markup meant literally.
void QIVMessageBox::setText(const QString& text) { body_->setText(text); }

void QIVMessageBox::slotQPushButtonOKClicked() {
  // The answer must be given before close(), because closeEvent() calls end(0) as well. The code
  // counts on that second call leaving the first answer in place.
  if (loop_.end(1)) close();
}

void QIVMessageBox::slotQPushButtonCancelClicked() {
  if (loop_.end(0)) close();
}

void QIVMessageBox::slotQPushButtonCloseClicked() {
  if (loop_.end(0)) close();
}

// QFrame's own painting is not called, so this card is the whole background. Its radius of 4
// matches the region set in the constructor; change them together.
void QIVMessageBox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(68, 68, 68));
  painter.drawRoundedRect(rect(), 4, 4);
}

// Without this, a close from the window manager would leave showMessage() waiting.
void QIVMessageBox::closeEvent(QCloseEvent* e) {
  loop_.end(0);
  QFrame::closeEvent(e);
}
