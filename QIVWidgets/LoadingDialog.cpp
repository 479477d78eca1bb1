/*
 * Builds a fixed-size, frameless waiting dialog whose parts are placed by hand inside background_.
 * The tip and the cancel button can be changed while it is up, and pressing Cancel tells listeners
 * and then ends the dialog.
 */
#include "QIVWidgets/LoadingDialog.h"

#include <QFrame>
#include <QLabel>
#include <QMovie>
#include <QPushButton>

#include "QIVWidgets/ShownMovie.h"

LoadingDialog::LoadingDialog(QWidget* parent) : QDialog(parent) {
  setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
  setAttribute(Qt::WA_TranslucentBackground);
  setFixedSize(250, 250);

  background_ = new QFrame(this);
  background_->setGeometry(0, 0, 250, 250);

  animation_label_ = new QLabel(background_);
  animation_label_->setGeometry(55, 20, 140, 140);
  animation_label_->setScaledContents(true);
  movie_ = new QMovie(":/res/imgs/dot_waiting.gif");
  movie_->setScaledSize(QSize(140, 140));
  animation_label_->setMovie(movie_);
  playWhileShown(movie_, animation_label_);

  tip_ = new QLabel(tr("loading_dialog_tip"), background_);
  tip_->setObjectName("loading_dialog_tip");
  tip_->move(10, 160);
  tip_->setFixedSize(230, 80);
  tip_->setAlignment(Qt::AlignCenter);
  tip_->setWordWrap(true);
  tip_->setStyleSheet("background-color: rgba(20, 20, 20, 0); color: #333333; qproperty-alignment: AlignCenter; min-height: 32px;");

  cancel_ = new QPushButton(tr("loading_dialog_cancel"), background_);
  cancel_->setObjectName("cancelBtn");
  cancel_->setGeometry(10, 195, 220, 35);
  cancel_->setStyleSheet(
      "QPushButton{background-color: #edeef6; border-radius: 4px; font-family: \"Microsoft YaHei\"; "
      "font-size: 14px; color: #333333;} QPushButton:hover{background-color: #dcdeea;}");
  // Starts disabled and hidden; a usable Cancel needs both setCanCancel(true) and
  // setVisibleCancel(true).
  cancel_->setEnabled(false);
  cancel_->hide();
  connect(cancel_, &QPushButton::clicked, this, &LoadingDialog::cancelBtnClicked);
}

LoadingDialog::~LoadingDialog() {
  // The animation is not a QObject child; the label must stop using it first.
  animation_label_->setMovie(nullptr);
  delete movie_;
  // The children go before background_, which would otherwise delete them itself and leave these
  // pointers dangling.
  delete animation_label_;
  delete tip_;
  delete cancel_;
  delete background_;
}

void LoadingDialog::setTipsText(const QString& text) {
  if (text.isEmpty()) return;
  tip_->setText(text);
  // repaint draws at once, so the text appears even when the caller keeps the event loop busy
  // afterwards.
  tip_->repaint();
}

void LoadingDialog::setTipsTextStyle(const QString& style) {
  if (style.isEmpty()) return;
  tip_->setStyleSheet(style);
}

void LoadingDialog::setCanCancel(bool can) { cancel_->setEnabled(can); }

void LoadingDialog::setVisibleCancel(bool visible) { cancel_->setVisible(visible); }

// Centres the dialog over w in global coordinates: for w at (100, 100) sized 800 by 600, the 250
// square dialog goes to x = 100 + 275 = 375 and y = 100 + 175 = 275.
void LoadingDialog::moveToCenter(QWidget* w) {
  if (!w) return;
  const QPoint g = w->mapToGlobal(QPoint(0, 0));
  move(g.x() + (w->width() - width()) / 2, g.y() + (w->height() - height()) / 2);
}

void LoadingDialog::cancelBtnClicked() {
  // Directly connected listeners run before done(-1) ends the dialog; -1 differs from both
  // QDialog::Accepted and QDialog::Rejected.
  Q_EMIT cancelWaiting();
  done(-1);
}
