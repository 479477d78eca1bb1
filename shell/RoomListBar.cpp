/*
 * Keeps a column of checkable room buttons and turns the current one into one of four selection
 * signals. Named rooms are recognised by their object name, the special buttons by pointer. A
 * click makes the button current, emits its signal and stores the choice, which automatic
 * selection reads back later. Single-room additions and removals keep the layout order of named
 * rooms, Default Room, Shared, All Rooms and a final stretch, and insert positions are computed
 * from that order.
 */
#include "shell/RoomListBar.h"

#include <QEvent>
#include <QFile>
#include <QFontMetrics>
#include <QIcon>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/AppContext.h"
#include "core/QivUserConfig.h"
#include "core/UserProfile.h"

namespace {
const char* const kTypeKey = "room_type";
const char* const kNameKey = "room_name";

// Counts appear only when plausible: 3 online of 5 gives "(3/5)", while a total of 0, as in a
// default-constructed record, or 6 online of 5 gives "(./.)".
QString countText(const QString& name, const room_device_num& c) {
  if (c.total >= 1 && c.online <= c.total) return QString("%1\r\n(%2/%3)").arg(name).arg(c.online).arg(c.total);
  return name + "\r\n(./.)";
}

}  // namespace

RoomListBar::RoomListBar(QWidget* parent) : QFrame(parent) {
  setObjectName("room_list_bar_");
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);
}

QString RoomListBar::userGroup() const { return "user_" + UserProfile::userId(); }

QToolButton* RoomListBar::newButton(const QString& icon, const QString& text, const QString& objectName) {
  auto* b = new QToolButton(this);
  b->setCheckable(true);
  b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  b->setIconSize(QSize(30, 30));
  QString picture = QString(":/res/rooms/%1_normal.png").arg(icon);
  // A room without an icon name, or with one missing from the resources, gets the default picture.
  if (icon.isEmpty() || !QFile::exists(picture)) picture = ":/res/rooms/default_1_normal.png";
  b->setIcon(QIcon(picture));
  // This name is the key for lookup, signals and the stored choice. It stays empty for the special
  // buttons, whose captions are translated.
  b->setObjectName(objectName);
  b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  b->setText(QFontMetrics(b->font()).elidedText(text, Qt::ElideRight, b->width()));
  b->setToolTip(text);
  connect(b, &QToolButton::clicked, this, &RoomListBar::onRoomClicked);
  return b;
}

void RoomListBar::init(const QStringList& names, const QStringList& icons, bool withDefault, bool withShared) {
  current_ = nullptr;
  for (int i = 0; i < names.size(); ++i) {
    QToolButton* b = newButton(icons.value(i), names.at(i), names.at(i));
    layout_->addWidget(b);
    room_buttons_ << b;
  }
  if (withDefault) {
    default_btn_ = newButton("default_1", tr("Default Room"), QString());
    layout_->addWidget(default_btn_);
  }
  if (withShared) {
    shared_btn_ = newButton("share_1", tr("Shared"), QString());
    layout_->addWidget(shared_btn_);
  }
  // All Rooms appears only when there are at least two other buttons to combine: one named room
  // plus Default Room is enough, a single room isn't.
  if (room_buttons_.size() + (default_btn_ ? 1 : 0) + (shared_btn_ ? 1 : 0) >= 2) {
    all_btn_ = newButton("all_1", tr("All Rooms"), QString());
    layout_->addWidget(all_btn_);
  }
  layout_->addStretch(1);
  autoSelectOne();
}

// Unchecks the previous button by hand, as the buttons share no exclusive group. Null is accepted
// and leaves nothing current. setChecked doesn't emit clicked, so this never re-enters
// onRoomClicked.
void RoomListBar::makeCurrent(QToolButton* button) {
  if (current_ && current_ != button) current_->setChecked(false);
  current_ = button;
  if (button) button->setChecked(true);
}

void RoomListBar::emitFor(QToolButton* b) {
  if (!b) return;
  if (b == all_btn_)
    Q_EMIT roomAllSelected();
  else if (!b->objectName().isEmpty())
    Q_EMIT roomSelected(b->objectName());
  else if (b == default_btn_)
    Q_EMIT roomDefaultSelected();
  else if (b == shared_btn_)
    Q_EMIT roomSharedSelected();
}

// Restores the stored choice if its button exists. Otherwise it falls back to All Rooms, then the
// first named room, then Default Room or Shared. With type "default" but no such button, two named
// rooms lead to All Rooms and one leads to that room. The fallback isn't written back, so the
// stored choice survives, and the signal is emitted even if the selection is unchanged.
void RoomListBar::autoSelectOne() {
  const QString type = AppContext::userConfig()->getValue(userGroup(), kTypeKey, "all");
  if (type == "shared" && shared_btn_) {
    makeCurrent(shared_btn_);
  } else if (type == "default" && default_btn_) {
    makeCurrent(default_btn_);
  } else if (type == "named" && !room_buttons_.isEmpty()) {
    const QString name = AppContext::userConfig()->getValue(userGroup(), kNameKey, QString());
    // The first room stands in when the stored name no longer matches a button.
    QToolButton* chosen = room_buttons_.first();
    for (QToolButton* b : room_buttons_)
      if (b->objectName() == name) {
        chosen = b;
        break;
      }
    makeCurrent(chosen);
  } else if (all_btn_) {
    makeCurrent(all_btn_);
  } else if (room_buttons_.isEmpty()) {
    makeCurrent(default_btn_ ? default_btn_ : shared_btn_);
  } else {
    makeCurrent(room_buttons_.first());
  }
  emitFor(current_);
}

void RoomListBar::onRoomClicked() {
  auto* b = qobject_cast<QToolButton*>(sender());
  if (!b) return;
  if (b == current_) {
    // The click has already toggled the checkable button off, so it is checked again; no signal is
    // repeated.
    b->setChecked(true);
    return;
  }
  makeCurrent(b);
  QString kind;
  if (b == all_btn_)
    kind = "all";
  else if (!b->objectName().isEmpty())
    kind = "named";
  else if (b == default_btn_)
    kind = "default";
  else if (b == shared_btn_)
    kind = "shared";
  emitFor(b);
  if (kind.isEmpty()) return;
  if (AppContext::userConfig()->getValue(userGroup(), kTypeKey, "all") != kind) AppContext::userConfig()->setValue(userGroup(), kTypeKey, kind);
  if (kind == "named") AppContext::userConfig()->setValue(userGroup(), kNameKey, b->objectName());
}

void RoomListBar::applyCount(QToolButton* button, const QString& name, const room_device_num& count) {
  if (!button) return;
  const QString text = countText(name, count);
  button->setText(text);
  button->setToolTip(text);
}

void RoomListBar::Rooms_DeviceNum(QList<room_device_num> counts) {
  // Kept so that a language change can rebuild the captions. Records without a matching button are
  // skipped, and buttons without a record keep their text.
  room_counts_ = counts;
  for (const room_device_num& c : counts)
    for (QToolButton* b : room_buttons_)
      if (b->objectName() == c.room) {
        applyCount(b, c.room, c);
        break;
      }
}

void RoomListBar::Default_Room_DeviceNum(room_device_num count) {
  default_count_ = count;
  applyCount(default_btn_, tr("Default Room"), count);
}

void RoomListBar::Share_Room_DeviceNum(room_device_num count) {
  shared_count_ = count;
  applyCount(shared_btn_, tr("Shared"), count);
}

void RoomListBar::All_Room_DeviceNum(room_device_num count) {
  all_count_ = count;
  applyCount(all_btn_, tr("All Rooms"), count);
}

void RoomListBar::retranslateUi() {
  Rooms_DeviceNum(room_counts_);
  Default_Room_DeviceNum(default_count_);
  Share_Room_DeviceNum(shared_count_);
  All_Room_DeviceNum(all_count_);
}

void RoomListBar::changeEvent(QEvent* e) {
  if (e->type() == QEvent::LanguageChange) retranslateUi();
  QFrame::changeEvent(e);
}

// Shared takes precedence over the name, and an empty name means Default Room. Null means the bar
// has no such button.
QToolButton* RoomListBar::matching(const QString& name, bool shared) const {
  if (shared) return shared_btn_;
  if (name.isEmpty()) return default_btn_;
  for (QToolButton* b : room_buttons_)
    if (b->objectName() == name) return b;
  return nullptr;
}

bool RoomListBar::contains(const QString& name, bool shared) const { return matching(name, shared) != nullptr; }

bool RoomListBar::isSelected(const QString& name, bool shared) const {
  QToolButton* b = matching(name, shared);
  // The null test matters: without it, a missing button would equal a null current_ and count as
  // selected.
  return b && b == current_;
}

// Counts every button except All Rooms, which also makes it the layout index where All Rooms
// belongs.
int RoomListBar::specialCount() const { return room_buttons_.size() + (default_btn_ ? 1 : 0) + (shared_btn_ ? 1 : 0); }

QToolButton* RoomListBar::insertBtn(int index, const QString& icon, const QString& text, const QString& objectName) {
  QToolButton* b = newButton(icon, text, objectName);
  layout_->insertWidget(index, b);
  return b;
}

void RoomListBar::add(const QString& name, const QString& icon, bool shared) {
  if (contains(name, shared)) return;
  if (shared) {
    // With three named rooms and Default Room present, Shared goes in at index 4, ahead of All
    // Rooms and the stretch.
    shared_btn_ = insertBtn(room_buttons_.size() + (default_btn_ ? 1 : 0), "share_1", tr("Shared"));
  } else if (name.isEmpty()) {
    default_btn_ = insertBtn(room_buttons_.size(), "default_1", tr("Default Room"));
  } else {
    room_buttons_ << insertBtn(room_buttons_.size(), icon, name, name);
  }
  tryShowAll();
}

void RoomListBar::tryShowAll() {
  if (all_btn_ || specialCount() < 2) return;
  all_btn_ = insertBtn(specialCount(), "all_1", tr("All Rooms"));
}

void RoomListBar::tryHideAll() {
  if (!all_btn_ || specialCount() >= 2) return;
  // Cleared before the deletion so current_ can't dangle; remove() then sees null and selects
  // another button.
  if (current_ == all_btn_) current_ = nullptr;
  delete all_btn_;
  all_btn_ = nullptr;
}

// Pointers to the button are dropped before it is deleted, and deleting the widget also takes it
// out of the layout. A new selection is made last, once All Rooms has had its chance to disappear,
// so it can't land on a button about to go.
void RoomListBar::remove(const QString& name, bool shared) {
  QToolButton* b = matching(name, shared);
  if (!b) return;
  if (b == current_) current_ = nullptr;
  if (b == shared_btn_) shared_btn_ = nullptr;
  else if (b == default_btn_) default_btn_ = nullptr;
  else room_buttons_.removeAll(b);
  delete b;
  tryHideAll();
  if (!current_) autoSelectOne();
}

// Repeats the current button's signal without touching the selection or the stored choice; with
// nothing current it does nothing.
void RoomListBar::refresh() { emitFor(current_); }
