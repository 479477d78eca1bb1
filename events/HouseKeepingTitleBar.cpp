/*
 * Builds a fixed-height bar with two labels and a close button, and turns mouse drags on the bar
 * into moves of its parent widget. Closing is merely announced: the click ends in
 * closeButtonClicked, and whoever is connected to that signal decides what happens. The minimise,
 * maximise and restore slots act on window_ directly, and maximise has to run before restore
 * because it stores the geometry that restore puts back.
 */
#include "events/HouseKeepingTitleBar.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>

HouseKeepingTitleBar::HouseKeepingTitleBar(QWidget* parent, QWidget* window) : QFrame(parent), window_(window) {
  setFixedHeight(48);
  setStyleSheet(QStringLiteral("background-color: rgba(255,255,255);opacity: 1;"));

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(5, 0, 10, 0);
  layout->setSpacing(0);

  title_label_ = new QLabel(this);
  title_label_->setObjectName(QStringLiteral("housekeeping_title_"));
  flag_label_ = new QLabel(this);
  flag_label_->setObjectName(QStringLiteral("housekeeping_flag_"));
  flag_label_->setFixedHeight(14);
  auto* line = new QFrame(this);
  line->setObjectName(QStringLiteral("vert_line"));
  line->setFixedWidth(1);
  // Made without a parent; adding it to the layout below hands it to this bar, which then owns it.
  close_btn_ = new QPushButton;
  close_btn_->setObjectName(QStringLiteral("close_btn_"));
  close_btn_->setFixedSize(22, 22);
  close_btn_->setToolTip(tr("CloseWindow"));

  layout->addSpacing(5);
  layout->addSpacing(8);
  layout->addWidget(title_label_);
  layout->addSpacing(10);
  layout->addWidget(flag_label_);
  layout->addStretch();
  layout->addSpacing(30);
  layout->addSpacing(3);
  layout->addSpacing(3);
  layout->addWidget(close_btn_);

  connect(close_btn_, &QPushButton::clicked, this, &HouseKeepingTitleBar::onButtonCloseClicked);
  setButtonType(MIN_MAX_BUTTON);
}

HouseKeepingTitleBar::~HouseKeepingTitleBar() = default;

void HouseKeepingTitleBar::setTitle(const QString& title) { title_label_->setText(title); }
void HouseKeepingTitleBar::setFlag(const QString& flag) { flag_label_->setText(flag); }
void HouseKeepingTitleBar::setFlagStyle(const QString& style) { flag_label_->setStyleSheet(style); }
void HouseKeepingTitleBar::setButtonType(BtnType type) { button_type_ = type; }

void HouseKeepingTitleBar::retranslateUi() {
  // A tooltip keeps the text it was given, so tr has to run again after a language change.
  if (close_btn_) close_btn_->setToolTip(tr("CloseWindow"));
}

void HouseKeepingTitleBar::mousePressEvent(QMouseEvent* event) {
  pressed_ = true;
  last_pos_ = event->globalPos();
  QFrame::mousePressEvent(event);
}

void HouseKeepingTitleBar::mouseMoveEvent(QMouseEvent* event) {
  if (pressed_) {
    // Global positions are used because the bar moves along with its parent. Each event adds just
    // the step since the last one: a cursor going from x 100 to 107 moves the parent 7 to the
    // right, and 107 becomes the new base.
    if (QWidget* p = parentWidget()) p->move(p->pos() + (event->globalPos() - last_pos_));
    last_pos_ = event->globalPos();
  }
  QFrame::mouseMoveEvent(event);
}

void HouseKeepingTitleBar::mouseReleaseEvent(QMouseEvent* event) {
  pressed_ = false;
  QFrame::mouseReleaseEvent(event);
}

// QWidget's own handler would pass a double click on to mousePressEvent and so start a drag; the
// empty body prevents that.
void HouseKeepingTitleBar::mouseDoubleClickEvent(QMouseEvent*) {}

void HouseKeepingTitleBar::onButtonMinClicked() {
  if (!window_) return;
  window_->setWindowFlag(Qt::FramelessWindowHint, false);
  window_->showMinimized();
}

void HouseKeepingTitleBar::onButtonMaxClicked() {
  if (!window_) return;
  restore_pos_ = window_->pos();
  restore_size_ = window_->size();
  // screenAt gives null when the window's corner lies on no screen.
  QScreen* screen = QGuiApplication::screenAt(window_->pos());
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (screen) window_->setGeometry(screen->availableGeometry());
}

void HouseKeepingTitleBar::onButtonRestoreClicked() {
  if (window_) window_->setGeometry(QRect(restore_pos_, restore_size_));
}

void HouseKeepingTitleBar::onButtonCloseClicked() { Q_EMIT closeButtonClicked(); }

QString houseKeepingFlagStyle(bool offline) {
  return QStringLiteral("font-size:14px;color:rgb(255,255,255);background-color:%1;")
      .arg(offline ? QStringLiteral("#e74d4d") : QStringLiteral("#4A70A5"));
}
