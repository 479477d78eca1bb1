/*
 * Builds a fixed-size frameless dialog with a title row and close button over a content area, and
 * lets the user drag it by its surface. showDialog() blocks on loop_ until a slot or closeEvent()
 * ends it. Dragging is separate from that and keeps its state between the three mouse handlers.
 */
#include "QIVWidgets/QIVChildWindow2.h"

#include "QIVWidgets/ChildWindowParts.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

QIVChildWindow2::QIVChildWindow2(QWidget* parent, int titleHeight) : QIVWidget(parent) {
  loadCSSFile();
  setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
  setWindowModality(Qt::ApplicationModal);
  // Must come before the children are made, as the root, title row, separator and content take
  // their sizes from the window's.
  resize(1177, 632);

  root_ = new QWidget(this);
  root_->setObjectName("QWidgetRoot");
  root_->setFixedSize(size());

  // The title row floats at the root's top-left corner, outside the layout.
  auto* titleWidget = new QWidget(root_);
  titleWidget->setObjectName("QWidgetTitle");
  titleWidget->setFixedSize(width(), titleHeight);
  title_ = new QLabel(tr("ChildWindowTitle"), titleWidget);
  title_->setObjectName("QLabelTitle");
  title_->setFixedHeight(45);
  title_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  close_ = new QPushButton(titleWidget);
  close_->setObjectName("QPushButtonClose");
  close_->setFixedSize(26, 26);
  close_->setToolTip(tr("CloseWindow"));
  auto* titleRow = new QHBoxLayout(titleWidget);
  titleRow->addWidget(title_, 9);
  titleRow->addWidget(close_, 1);

  auto* separator = new QWidget(root_);
  separator->setObjectName("QWidgetSeparator");
  separator->setFixedSize(width(), 1);
  content_ = new QWidget(root_);
  content_->setObjectName("QWidgetContent");
  auto* layout = new QVBoxLayout(root_);
  layout->setContentsMargins(5, 5, 5, 5);
  layout->setSpacing(5);
  layout->addWidget(separator, 0, Qt::AlignTop);
  layout->addWidget(content_, 0, Qt::AlignCenter);

  // The label's 45 is subtracted, not titleHeight: the content is 632 - 45 = 587 high whatever the
  // caller passed.
  content_->setFixedSize(width(), height() - title_->height());

  connect(close_, &QPushButton::clicked, this, &QIVChildWindow2::closeButtonClickEventHandler);
}

QIVChildWindow2::~QIVChildWindow2() = default;

void QIVChildWindow2::setTitle(const QString& title) { title_->setText(title); }

void QIVChildWindow2::setContent(QWidget* content) { childwindow::fitContent(content_, content); }

int QIVChildWindow2::showDialog() { return childwindow::showModal(this, loop_, result_); }

QString QIVChildWindow2::getCSSUri() { return ":res/css/QIVChildWindow2.css"; }

// The constructor connects only the close button; the OK and Cancel slots are there for callers to
// connect or call.
void QIVChildWindow2::okButtonClickEventHandler() { loop_.end(1); }

void QIVChildWindow2::cancelButtonClickEventHandler() { loop_.end(0); }

// The signal goes out before the loop ends, so directly connected receivers run while showDialog()
// is still blocked.
void QIVChildWindow2::closeButtonClickEventHandler() {
  Q_EMIT sig_QivChildWindowsClose();
  loop_.end(1);
}

void QIVChildWindow2::changeEvent(QEvent* e) { QFrame::changeEvent(e); }

// The running() test keeps a close outside showDialog() from sending the close signal.
void QIVChildWindow2::closeEvent(QCloseEvent* e) {
  // Closed by other means: end a running loop as the close button does.
  if (loop_.running()) closeButtonClickEventHandler();
  QIVWidget::closeEvent(e);
}

// Only presses that no child widget accepts arrive here, so a click on a button does not start a
// drag.
void QIVChildWindow2::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) {
    dragging_ = true;
    press_pos_ = e->localPos().toPoint();
  }
}

void QIVChildWindow2::mouseMoveEvent(QMouseEvent* e) {
  // The position is relative to the window, which follows the pointer, so press_pos_ stays as it
  // was. Pressed at (40, 20) and moved to (50, 25), the window shifts by (10, 5) and the pointer
  // is at (40, 20) in it again.
  if (dragging_) move(pos() + (e->localPos().toPoint() - press_pos_));
}

// The release of any button ends the drag, not just the left one's.
void QIVChildWindow2::mouseReleaseEvent(QMouseEvent*) { dragging_ = false; }
