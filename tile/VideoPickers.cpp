/*
 * Buttons that show the current choice and open a menu to change it, with one shared base and
 * three kinds: quality, speed and alarm type. A click runs popupList, and the chosen action
 * reaches onItemSelected, which turns its position into a value, stores it in current_ and lets
 * the subclass emit its own signal. Setters called by the program store a value the same way and
 * refresh the text through showCurrent. Positions in items_ must match the menu order, since the
 * mapping relies on them.
 */
#include "tile/VideoPickers.h"

#include <QAction>
#include <QCoreApplication>
#include <QEvent>
#include <QMenu>
#include <QtDebug>

#include "core/FileUtility.h"
#include "QuellixPullStream/Quex_Stream.h"

namespace {
// The order is part of the mapping: the position in this list is what q2i and i2q work with, and
// the same holds for the alarm keys below.
constexpr const char* kSpeedKeys[] = {"x1", "x2", "x4", "x8", "x16"};
constexpr const char* kAlarmKeys[] = {
    "alarm_type_All events",       "alarm_type_Motion detected",     "alarm_type_Movement detected",
    "alarm_type_Baby is crying",   "alarm_type_choices face",        "alarm_type_choices pet",
    "alarm_type_Smart scene trigger", "alarm_type_Abnormal sound",   "alarm_type_Cross",
    "alarm_type_Enter area"};
// Expected menu heights, to open an upward menu right above the button.
constexpr int kSpeedMenuHeight = 150;
// Three qualities give an expected height of 90, so an upward menu opens 90 pixels above the
// button.
constexpr int kQualityItemHeight = 30;
constexpr int kEmptyMenuHeight = 90;
constexpr int kAlarmMenuHeight = 90;
}  // namespace

PickerButton::PickerButton(QWidget* parent, bool upward, const char* context)
    : QPushButton(parent), upward_(upward), context_(context) {
  menu_ = new QMenu(this);
  connect(this, &QPushButton::clicked, this, &PickerButton::popupList);
}

void PickerButton::loadStyle(const QString& path) { setStyleSheet(FileUtility::readAll(path)); }

QAction* PickerButton::appendKey(const QString& key) {
  auto* action = new QAction(QCoreApplication::translate(context_, key.toUtf8().constData()), menu_);
  // The untranslated key stays with the action, so retranslateUi can look the text up again in
  // another language.
  action->setData(key);
  addItem(action);
  return action;
}

void PickerButton::addItem(QAction* action) {
  if (!action) return;
  menu_->addAction(action);
  items_.append(action);
  connect(action, &QAction::triggered, this, &PickerButton::onItemSelected);
}

void PickerButton::addItem(const QString& text) { appendKey(text); }

void PickerButton::popupList() {
  Q_EMIT beforePopup();
  QPoint pos = mapToGlobal(QPoint(0, 0));
  if (upward_) {
    pos.ry() -= expectedMenuHeight();
  } else {
    pos.ry() += height();
  }
  // exec() returns only when the menu has closed, so afterPopup marks the end of the whole
  // interaction.
  menu_->exec(pos);
  Q_EMIT afterPopup();
}

void PickerButton::hideList() { menu_->hide(); }

void PickerButton::onItemSelected() {
  int index = items_.indexOf(qobject_cast<QAction*>(sender()));
  // A call that does not come from one of the items counts as a choice of the first one.
  if (index < 0) index = 0;
  const int value = indexToValue(index);
  // Picking the current value again changes nothing and emits nothing.
  if (value == current_) return;
  current_ = value;
  if (index < items_.size()) setText(items_[index]->text());
  valueChosen(value);
}

void PickerButton::showCurrent() {
  const int index = valueToIndex(current_);
  if (index >= 0 && index < items_.size()) setText(items_[index]->text());
}

void PickerButton::retranslateUi() {
  for (QAction* a : items_) {
    const QString key = a->data().toString();
    // Actions added from outside without a key keep the text they came with.
    if (!key.isEmpty()) a->setText(QCoreApplication::translate(context_, key.toUtf8().constData()));
  }
  showCurrent();
}

void PickerButton::changeEvent(QEvent* event) {
  QPushButton::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) retranslateUi();
}

// ---- quality

VideoSolutionCombobox::VideoSolutionCombobox(QList<VideoSolution> solutions, QWidget* parent, bool upward)
    : PickerButton(parent, upward, "VideoSolutionCombobox"), solutions_(std::move(solutions)) {
  // Starts at -1 so that the first setQuality counts as a change even for id 0.
  current_ = -1;
  for (const VideoSolution& s : solutions_) appendKey(s.name);
  loadStyle(":/res/css/VideoQualitySwitcher.QIV.css");
}

int VideoSolutionCombobox::q2i(int value) const {
  for (int i = 0; i < solutions_.size(); ++i) {
    if (solutions_[i].id == value) return i;
  }
  // An id that is not listed falls back to the first entry, so showCurrent shows that entry's name
  // while current_ keeps the unlisted id.
  return 0;
}

int VideoSolutionCombobox::i2q(int index) const {
  if (solutions_.isEmpty()) return 0;
  if (index < 0 || index >= solutions_.size()) return solutions_.first().id;
  return solutions_[index].id;
}

int VideoSolutionCombobox::expectedMenuHeight() const {
  return solutions_.isEmpty() ? kEmptyMenuHeight : kQualityItemHeight * solutions_.size();
}

void VideoSolutionCombobox::valueChosen(int value) {
  qDebug("onItemSelected %d", value);
  Q_EMIT currentQualityChanged(value);
}

void VideoSolutionCombobox::setQuality(int value, bool quiet) {
  if (value == current_) return;
  current_ = value;
  // With no qualities listed, the value is kept for getQuality but no text is set and no signal
  // goes out, quiet or not.
  if (solutions_.isEmpty()) return;
  showCurrent();
  if (!quiet) Q_EMIT currentQualityChanged(value);
}

// ---- speed

VideoPlayBackSpeedCombobox::VideoPlayBackSpeedCombobox(QWidget* parent, bool upward)
    : PickerButton(parent, upward, "VideoPlayBackSpeedCombobox") {
  // 0 is not a speed value, so the first setPlayBack(4) is a real change that sets the text and
  // emits.
  current_ = 0;
  for (const char* key : kSpeedKeys) appendKey(key);
  loadStyle(":/res/css/VideoPlayBackSpeedSwitcher.QIV.css");
}

int VideoPlayBackSpeedCombobox::q2i(int value) {
  // Speed 6 gives 6 - 4 = 2, the position of "x4". Normal speed and values out of range give 0,
  // "x1".
  if (value >= PlaybackSpeed_FAST1 && value <= PlaybackSpeed_FAST4) return value - PlaybackSpeed_NORMAL;
  return 0;
}

int VideoPlayBackSpeedCombobox::i2q(int index) {
  if (index >= 1 && index <= 4) return index + PlaybackSpeed_NORMAL;
  return PlaybackSpeed_NORMAL;
}

int VideoPlayBackSpeedCombobox::expectedMenuHeight() const { return kSpeedMenuHeight; }

void VideoPlayBackSpeedCombobox::setPlayBack(int value) {
  if (value == current_) return;
  current_ = value;
  showCurrent();
  Q_EMIT currentPlayBackChanged(value);
}

// ---- alarm type

AlarmTypeCombobox::AlarmTypeCombobox(QWidget* parent, bool upward)
    : PickerButton(parent, upward, "AlarmTypeCombobox") {
  current_ = 1;
  for (const char* key : kAlarmKeys) appendKey(key);
}

// Types 1 to 9 are their own positions; others, such as 12, fall back to 0, the entry for all
// events.
int AlarmTypeCombobox::q2i(int value) { return value >= 1 && value <= 9 ? value : 0; }

int AlarmTypeCombobox::i2q(int index) { return index >= 1 && index <= 9 ? index : 0; }

int AlarmTypeCombobox::expectedMenuHeight() const { return kAlarmMenuHeight; }

void AlarmTypeCombobox::setAlarmType(int value) {
  if (value == current_) return;
  current_ = value;
  showCurrent();
  // Emitted for changes made by the program too, since this setter has no quiet option.
  Q_EMIT currentAlarmTypeChanged(value);
}
