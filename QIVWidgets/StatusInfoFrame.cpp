/*
 * Stacks a movie label above a text label and shows them in one of two looks, text alone or text
 * with the running movie. showText() and showMotion() both go through show(), which sets text,
 * movie and label style before the frame becomes visible. hide() stops movie and timer, and is
 * also the slot that ends a timed show.
 */
#include "QIVWidgets/StatusInfoFrame.h"

#include <QLabel>
#include <QMovie>
#include <QTimer>
#include <QVBoxLayout>

StatusInfoFrame::StatusInfoFrame(QWidget* parent) : QFrame(parent) {
  setObjectName("status_info_frame");
  p_label_info_ = new QLabel(this);
  p_label_info_->setObjectName("p_label_info_");
  m_timer = new QTimer(this);
  // A QTimer repeats by default; the stop() in hide() makes this a single timeout.
  connect(m_timer, &QTimer::timeout, this, &StatusInfoFrame::hide);
  m_movie = new QMovie(":/res/gif/loading.gif", QByteArray(), this);
  m_movie->setScaledSize(QSize(64, 64));
  p_img_lab = new QLabel(this);
  p_img_lab->setObjectName("p_img_lab");
  p_img_lab->setFixedSize(64, 64);
  p_img_lab->setScaledContents(true);
  p_img_lab->setMovie(m_movie);

  auto* layout = new QVBoxLayout(this);
  layout->addStretch();
  layout->addWidget(p_img_lab, 0, Qt::AlignCenter);
  layout->addWidget(p_label_info_, 0, Qt::AlignCenter);
  layout->addStretch();

  m_movie->start();
  // The class's own hide(), so the movie started just above does not run behind a hidden frame.
  hide();
}

void StatusInfoFrame::show(int msec, const QString& text, int, const QString&, const QString&, int animate) {
  if (msec > 0) m_timer->start(msec);
  if (!text.isEmpty()) {
    p_label_info_->setText(text);
    p_label_info_->show();
  } else {
    p_label_info_->hide();
  }
  setStyleSheet("#status_info_frame{background-color: rgba(20,20,20,0);}");
  if (animate > 0) {
    p_img_lab->show();
    m_movie->start();
    p_label_info_->setStyleSheet(
        "background-color: transparent; color: white; qproperty-alignment: AlignCenter; min-height: 32px;");
  } else {
    m_movie->stop();
    p_label_info_->setStyleSheet(
        "background-color: rgba(20, 20, 20, 180); color: white; qproperty-alignment: AlignCenter; "
        "min-height: 32px; border-radius: 4px; border: none;");
  }
  qWarning("StatusInfoFrame::show----------");
  QFrame::show();
}

void StatusInfoFrame::showText(const QString& text) {
  m_showingMotion = false;
  show(-1, text, 0, QString(), QString(), 0);
}

void StatusInfoFrame::showMotion() {
  m_showingMotion = true;
  qWarning("StatusInfoFrame::showMotion----------");
  // Any animate above 0 selects the movie; -1 starts no timer.
  show(-1, " " + tr("Buffering...") + " ", 0, QString(), QString(), 26);
}

void StatusInfoFrame::hide() {
  qWarning("StatusInfoFrame::hide----------");
  p_label_info_->hide();
  m_movie->stop();
  m_timer->stop();
  QFrame::hide();
}
