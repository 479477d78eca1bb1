/*
 * Builds a frameless dialog from a title, a content area and two buttons side by side, and reports
 * which button ended it. showDialog() blocks on loop_; the button slots and closeEvent() release
 * it with the answer. The sizes are worked out once, in the constructor, from the size the frame
 * has then.
 */
#include "QIVWidgets/QIVChildWindow.h"

#include "QIVWidgets/ChildWindowParts.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

QIVChildWindow::QIVChildWindow(QWidget* parent) : QIVWidget(parent) {
  // Inside the constructor the virtual getCSSUri() resolves to this class's version. A subclass
  // that names another sheet has to call loadCSSFile() again itself.
  loadCSSFile();
  setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
  setWindowModality(Qt::ApplicationModal);

  root_ = new QWidget(this);
  root_->setObjectName("QWidgetRoot");
  // Fixed to the size at construction: a later resize of the window does not reach the root, the
  // separator or the content area.
  root_->setFixedSize(size());

  title_ = new QLabel(tr("ChildWindowTitle"), root_);
  title_->setObjectName("QLabelTitle");
  title_->setFixedHeight(50);

  auto* separator = new QWidget(root_);
  separator->setObjectName("QWidgetSeparator");
  separator->setFixedSize(width(), 1);

  content_ = new QWidget(root_);
  content_->setObjectName("QWidgetContent");

  ok_ = new QPushButton(tr("QIVChildWindow_QPushButtonOK"), root_);
  ok_->setObjectName("QPushButtonOK");
  ok_->setFixedHeight(45);
  cancel_ = new QPushButton(tr("QIVChildWindow_QPushButtonCancel"), root_);
  cancel_->setObjectName("QPushButtonCancel");
  cancel_->setFixedHeight(45);
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  row->addWidget(ok_);
  row->addWidget(cancel_);

  auto* layout = new QVBoxLayout(root_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(title_, 0, Qt::AlignHCenter | Qt::AlignTop);
  layout->addWidget(separator, 0, Qt::AlignTop);
  layout->addWidget(content_, 0, Qt::AlignCenter);
  layout->addLayout(row);

  // A frame 400 high leaves 400 - 50 - 45 = 305 for the content. One lower than 95 gives 0 instead
  // of a negative size.
  content_->setFixedSize(width(), qMax(0, height() - title_->height() - ok_->height()));

  connect(ok_, &QPushButton::clicked, this, &QIVChildWindow::okButtonClickEventHandler);
  connect(cancel_, &QPushButton::clicked, this, &QIVChildWindow::cancelButtonClickEventHandler);
}

QIVChildWindow::~QIVChildWindow() = default;

void QIVChildWindow::setTitle(const QString& title) { title_->setText(title); }

void QIVChildWindow::setContent(QWidget* content) { childwindow::fitContent(content_, content); }

int QIVChildWindow::showDialog() { return childwindow::showModal(this, loop_, result_); }

QString QIVChildWindow::getCSSUri() { return ":/res/css/QIVChildWindow.css"; }

// The two button slots only end the loop with the answer; they do not close the window themselves.
void QIVChildWindow::okButtonClickEventHandler() { loop_.end(1); }

void QIVChildWindow::cancelButtonClickEventHandler() { loop_.end(0); }

// QIVWidget has no changeEvent() of its own, so going straight to QFrame skips nothing. If one is
// added there, this call must change too.
void QIVChildWindow::changeEvent(QEvent* e) { QFrame::changeEvent(e); }

void QIVChildWindow::closeEvent(QCloseEvent* e) {
  // A window closed by other means (the window manager, close()) must not
  // leave its caller blocked.
  loop_.end(0);
  QIVWidget::closeEvent(e);
}
