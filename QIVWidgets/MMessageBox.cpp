/*
 * Two message boxes that, given a parent, live inside it as a frame covering it. display fills in
 * the text, shows the box and blocks in loop_.run(); a button or hiding the box ends the loop, and
 * the first end gives the result. The click handlers end the loop before close(), because closing
 * hides the box and hideEvent would otherwise answer first.
 */
#include "QIVWidgets/MMessageBox.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QPushButton>
#include <QTextDocument>
#include <QTextEdit>
#include <QtMath>
#include <QUrl>
#include <QVBoxLayout>

namespace {
QFrame* horizontalLine(const char* name, QWidget* parent, int width) {
  auto* line = new QFrame(parent);
  line->setObjectName(name);
  line->setFixedSize(width, 1);
  return line;
}

// The box covers its parent; the panel sits centred in it.
QFrame* coverParent(QFrame* box, const char* boxName, const char* panelName) {
  box->setObjectName(boxName);
  // The size is copied once, when the box is built; a later resize of the parent is not followed
  // here.
  if (box->parentWidget()) box->setFixedSize(box->parentWidget()->size());
  auto* panel = new QFrame(box);
  panel->setObjectName(panelName);
  panel->setFixedSize(304, MMessageBox::kPanelHeight);
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(panel, 0, Qt::AlignCenter);
  return panel;
}

QPushButton* dialogButton(const char* name, const QString& text, bool checked, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(name);
  button->setFixedHeight(45);
  button->setCheckable(true);
  button->setChecked(checked);
  return button;
}
}  // namespace

MMessageBox::MMessageBox(QWidget* parent) : QFrame(parent) {
  panel_ = coverParent(this, "msg_shadow_window_", "msg_window_");

  title_ = new QLabel(panel_);
  title_->setObjectName("msg_head_");
  title_->setFixedHeight(44);
  title_->setAlignment(Qt::AlignCenter);

  body_ = new QTextEdit(panel_);
  body_->setObjectName("msg_body_");
  body_->setFixedSize(252, kBodyHeight);
  body_->setReadOnly(true);
  body_->setAlignment(Qt::AlignTop);
  body_->setContextMenuPolicy(Qt::NoContextMenu);
  // A long word (a folder's path) breaks where it must rather than running
  // out of the panel.
  body_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);

  ok_ = dialogButton("msg_ok_btn_", tr("OK"), true, panel_);
  cancel_ = dialogButton("msg_cancel_btn_", tr("Cancel"), false, panel_);
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  row->addWidget(ok_);
  row->addWidget(cancel_);

  auto* layout = new QVBoxLayout(panel_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(title_, 0, Qt::AlignCenter);
  layout->addWidget(horizontalLine("msg_hort_line", panel_, 304));
  layout->addSpacing(16);
  layout->addWidget(body_, 0, Qt::AlignCenter);
  layout->addWidget(horizontalLine("msg_hort_line", panel_, 304));
  layout->addLayout(row);

  // Placed by hand, not in the layout; created last, it lies above the title row.
  close_ = new QPushButton(panel_);
  close_->setObjectName("msg_close_btn_");
  close_->setGeometry(268, 6, 25, 25);
  close_->setToolTip(tr("WindowClose"));

  connect(ok_, &QPushButton::clicked, this, &MMessageBox::onClickedOkBtn);
  connect(cancel_, &QPushButton::clicked, this, &MMessageBox::onClickedCloseBtn);
  connect(close_, &QPushButton::clicked, this, &MMessageBox::onClickedCloseBtn);
}

MMessageBox::~MMessageBox() = default;

// Returns 1 for OK and 0 for Cancel, the close button or a box hidden by the program. Cancel shows
// only for TypeOkCancel; without it the layout gives OK the whole row.
int MMessageBox::display(const QString& title, const QString& text, MMessageBox::Type type) {
  cancel_->setVisible(type == TypeOkCancel);
  title_->setText(title);
  body_->setText(text);
  show();
  // Runs after show(), when the layout has been applied and the viewport has its real width; the
  // text's height depends on that width.
  fitText();
  raise();
  return loop_.run();
}

void MMessageBox::fitText() {
  // The panel grows downwards as far as the text needs (within the box), so
  // that the whole text shows rather than a part in a small scrolling field.
  // Measured at the width the shown field lays its text out at.
  QTextDocument* doc = body_->document();
  doc->setTextWidth(body_->viewport()->width());
  // The difference between field and viewport height covers the frame around the text.
  const int need = qCeil(doc->size().height()) + body_->height() - body_->viewport()->height();
  int extra = qMax(0, need - kBodyHeight);
  // Growth stops at the room left in the box. If the text needs 40 more pixels but only 25 are
  // spare, extra is 25 and the field scrolls; the inner qMax covers a box lower than the panel.
  if (parentWidget()) extra = qMin(extra, qMax(0, height() - kPanelHeight));
  // Both heights start from the constants, so a shorter text on a later call shrinks the panel
  // again.
  body_->setFixedHeight(kBodyHeight + extra);
  panel_->setFixedHeight(kPanelHeight + extra);
}

void MMessageBox::onClickedOkBtn() {
  // end() is true only for the call that ended a running loop, so a second click does not close
  // again.
  if (loop_.end(1)) close();
}

void MMessageBox::onClickedCloseBtn() {
  if (loop_.end(0)) close();
}

void MMessageBox::hideEvent(QHideEvent* e) {
  // Hidden with its closing parent: the caller must not stay blocked. A
  // minimised window hides its children spontaneously; that is no answer.
  if (!e->spontaneous()) loop_.end(0);
  QFrame::hideEvent(e);
}

MMessageBox2::MMessageBox2(QWidget* parent, QString okText) : QFrame(parent) {
  panel_ = coverParent(this, "msg_shadow_window2_", "msg_window2_");

  body_ = new QLabel(panel_);
  body_->setObjectName("msg_body2_");
  body_->setFixedSize(284, 100);
  body_->setWordWrap(true);
  body_->setAlignment(Qt::AlignCenter);
  body_->setContextMenuPolicy(Qt::NoContextMenu);
  body_->setTextInteractionFlags(Qt::TextBrowserInteraction);
  // Links open in the desktop's default handler, nothing else runs them.
  body_->setOpenExternalLinks(false);
  // QLabel emits linkActivated only while it does not open links itself, hence the false above.
  connect(body_, &QLabel::linkActivated, this, [](const QString& link) { QDesktopServices::openUrl(QUrl(link)); });

  ok_ = dialogButton("msg_ok_btn2_", okText, true, panel_);
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  row->addWidget(ok_);

  auto* layout = new QVBoxLayout(panel_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addSpacing(16);
  layout->addWidget(body_, 0, Qt::AlignCenter);
  layout->addWidget(horizontalLine("msg_hort_line2", panel_, 304));
  layout->addLayout(row);

  connect(ok_, &QPushButton::clicked, this, &MMessageBox2::onClickedOkBtn);
}

MMessageBox2::~MMessageBox2() = default;

// The type is ignored. The button and hiding both give 1, so the result does not tell them apart.
int MMessageBox2::display(const QString& text, MMessageBox2::Type) {
  body_->setText(text);
  show();
  raise();
  return loop_.run();
}

void MMessageBox2::onClickedOkBtn() {
  if (loop_.end(1)) close();
}

void MMessageBox2::hideEvent(QHideEvent* e) {
  // The close() in onClickedOkBtn also arrives here; the loop has been ended by then and this
  // end() changes nothing.
  if (!e->spontaneous()) loop_.end(1);
  QFrame::hideEvent(e);
}
