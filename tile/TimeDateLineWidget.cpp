#include "tile/TimeDateLineWidget.h"

#include <QButtonGroup>
#include <QDateTime>
#include <QEvent>
#include <QMouseEvent>

#include "QIVWidgets/QivDateButton.h"

TimeDateLineWidget::TimeDateLineWidget(QWidget* parent) : QFrame(parent) {
  group_ = new QButtonGroup(this);
  group_->setExclusive(true);
  connect(group_, &QButtonGroup::idClicked, this, &TimeDateLineWidget::onToggled);
}

int TimeDateLineWidget::checkedId() const { return group_->checkedId(); }

void TimeDateLineWidget::updateDates(QVector<QDate> vec_date) {
  vec_date.append(QDate());
  if (vec_date == dates_) return;
  dates_ = vec_date;
  updateBtns();
  updateWidth();
}

void TimeDateLineWidget::setMaximumWidth(int w) {
  if (w < 0) return;
  max_width_ = w;
  updateWidth();
}

void TimeDateLineWidget::updateWidth() {
  if (content_width_ <= max_width_) {
    setFixedWidth(content_width_);
    if (offset_ != 0) {
      offset_ = 0;
      updateBtns();
    }
  } else {
    setFixedWidth(max_width_);
    ensureVisbile();
  }
}

QivDateButton* TimeDateLineWidget::makeButton(int x, const QString& text) {
  auto* b = new QivDateButton(this);
  connect(b, &QivDateButton::mousePressed, this, &TimeDateLineWidget::onBtnMousePressd);
  connect(b, &QivDateButton::mouseMoved, this, &TimeDateLineWidget::onBtnMouseMoved);
  connect(b, &QivDateButton::mouseReleased, this, &TimeDateLineWidget::onBtnMouseReleased);
  b->setObjectName("btnDate");
  b->show();
  b->setCheckable(true);
  b->move(x, 0);
  b->setText(text);
  b->adjustSize();
  return b;
}

void TimeDateLineWidget::updateBtns() {
  for (QivDateButton* b : btns_) {
    group_->removeButton(b);
    // A button may be inside its own signal (a click that led here).
    b->hide();
    b->deleteLater();
  }
  btns_.clear();
  dragging_ = false;  // the pressed button is gone, its release with it
  int x = offset_;
  content_width_ = 0;
  int i = 0;
  for (; i < dates_.size() && !dates_[i].isNull(); ++i) {
    QivDateButton* b = makeButton(x, dates_[i].toString(" MM/dd "));
    group_->addButton(b, i);
    btns_.append(b);
    if (dates_[i] == selected_) b->setChecked(true);
    x += b->width();
    content_width_ += b->width();
  }
  QivDateButton* live = makeButton(x, " " + tr("Live") + " ");
  btns_.append(live);
  group_->addButton(live, i);
  if (selected_.isNull()) live->setChecked(true);
  content_width_ += live->width();
}

void TimeDateLineWidget::updateBtnsPos() {
  const int w = width();
  const int c = content_width_;
  if (c <= w || offset_ > 0) {
    offset_ = 0;
  } else if (c + offset_ < w) {
    offset_ = w - c;
  }
  int x = offset_;
  for (QivDateButton* b : btns_) {
    b->move(x, 0);
    x += b->width();
  }
}

void TimeDateLineWidget::onBtnMousePressd(QMouseEvent* event) {
  drag_anchor_ = qRound(event->screenPos().x());
  dragging_ = event->button() == Qt::LeftButton;
}

void TimeDateLineWidget::onBtnMouseReleased(QMouseEvent*) { dragging_ = false; }

void TimeDateLineWidget::onBtnMouseMoved(QMouseEvent* event) {
  // Only a drag that began with a press on a button scrolls: a pointer
  // passing over the buttons (with no button held, or with one held since a
  // press elsewhere, such as a click that closed another window) leaves the
  // strip where it is, or the day the user aims at would slide away under
  // the pointer, measured from a stale anchor.
  if (!dragging_ || !(event->buttons() & Qt::LeftButton)) return;
  const int gx = qRound(event->screenPos().x());
  offset_ += gx - drag_anchor_;
  drag_anchor_ = gx;
  updateBtnsPos();
}

void TimeDateLineWidget::scrollIntoView(QAbstractButton* b) {
  if (b) {
    // The button's last column must lie inside the strip (x < width()).
    const int right = b->x() + b->width();
    if (width() < right) offset_ += width() - right;
    if (b->x() < 0) offset_ += -b->x();
  }
  updateBtnsPos();
}

void TimeDateLineWidget::ensureVisbile() {
  if (btns_.isEmpty()) return;
  scrollIntoView(group_->button(group_->checkedId()));
}

void TimeDateLineWidget::onToggled(int id) {
  if (dates_.isEmpty() || id < 0 || id >= dates_.size()) return;
  Q_EMIT dateChanged(dates_[id]);
}

void TimeDateLineWidget::goLeft() {
  if (btns_.isEmpty()) return;
  const int c = group_->checkedId();
  int target = 0;
  if (c >= 1) {
    target = c - 1;
    btns_[target]->setChecked(true);
    if (!dates_.isEmpty()) Q_EMIT dateChanged(dates_[target]);
  }
  scrollIntoView(btns_[target]);
}

void TimeDateLineWidget::goRight() {
  if (btns_.isEmpty()) return;
  const int c = group_->checkedId();
  const int count = btns_.size();
  int target;
  if (c >= count - 1) {
    target = count - 1;
  } else {
    target = c + 1;  // none checked (-1) selects the first button
    btns_[target]->setChecked(true);
    if (!dates_.isEmpty()) Q_EMIT dateChanged(dates_[target]);
  }
  scrollIntoView(btns_[target]);
}

void TimeDateLineWidget::updateCurrentTimestamp(int timestamp, bool is_playback) {
  if (btns_.isEmpty()) return;
  // A day the picture moved to comes into view; a strip the user scrolled
  // stays where it is while the checked day does not change.
  if (!is_playback) {
    if (group_->checkedId() != btns_.size() - 1) {
      btns_.last()->setChecked(true);
      ensureVisbile();
    }
    return;
  }
  const QDate day = QDateTime::fromSecsSinceEpoch(timestamp).date();
  const int index = dates_.indexOf(day);
  if (index >= 0 && index < btns_.size() && index != group_->checkedId()) {
    btns_[index]->setChecked(true);
    ensureVisbile();
  }
}

void TimeDateLineWidget::onClickRealPlay() {
  if (btns_.isEmpty()) return;
  btns_.last()->click();
  ensureVisbile();
}

void TimeDateLineWidget::onCheckRealPlay() { onClickRealPlay(); }

void TimeDateLineWidget::changeEvent(QEvent* event) {
  QFrame::changeEvent(event);
  if (event->type() == QEvent::LanguageChange && !dates_.isEmpty()) {
    updateBtns();
    updateWidth();
  }
}
