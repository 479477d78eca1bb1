#pragma once

#include <QFrame>
#include <QList>
#include <QString>
#include <QStringList>

class QToolButton;
class QVBoxLayout;

// Online and total cameras of one room; the room is empty in the records of
// the Default Room, Shared and All Rooms buttons.
struct room_device_num {
  QString room;
  int online = 0;
  int total = 0;
};

// The column of room buttons left of the camera grid: one per named room,
// then Default Room, Shared and All Rooms as needed. Exactly one is current;
// the choice is remembered per user ("user_<id>"/"room_type", "room_name").
class RoomListBar : public QFrame {
  Q_OBJECT
 public:
  explicit RoomListBar(QWidget* parent = nullptr);

  void init(const QStringList& names, const QStringList& icons, bool withDefault, bool withShared);

  void Rooms_DeviceNum(QList<room_device_num> counts);
  void Default_Room_DeviceNum(room_device_num count);
  void Share_Room_DeviceNum(room_device_num count);
  void All_Room_DeviceNum(room_device_num count);
  void retranslateUi();
  void autoSelectOne();

  // Single-room changes; only the grid's handlers of single camera changes
  // use them.
  bool contains(const QString& name, bool shared) const;
  void add(const QString& name, const QString& icon, bool shared);
  QToolButton* insertBtn(int index, const QString& icon, const QString& text, const QString& objectName = QString());
  void tryShowAll();
  void tryHideAll();
  void remove(const QString& name, bool shared);
  bool isSelected(const QString& name, bool shared) const;
  void refresh();

  // What the tests and the grid look at.
  QToolButton* currentButton() const { return current_; }
  const QList<QToolButton*>& roomButtons() const { return room_buttons_; }
  QToolButton* defaultButton() const { return default_btn_; }
  QToolButton* sharedButton() const { return shared_btn_; }
  QToolButton* allButton() const { return all_btn_; }

 Q_SIGNALS:
  void roomAllSelected();
  void roomSelected(QString room_id);
  void roomDefaultSelected();
  void roomSharedSelected();

 public Q_SLOTS:
  void onRoomClicked();

 protected:
  void changeEvent(QEvent* e) override;

 private:
  QToolButton* newButton(const QString& icon, const QString& text, const QString& objectName);
  QToolButton* matching(const QString& name, bool shared) const;
  void makeCurrent(QToolButton* button);
  void emitFor(QToolButton* button);
  QString userGroup() const;
  void applyCount(QToolButton* button, const QString& name, const room_device_num& count);
  int specialCount() const;

  QVBoxLayout* layout_ = nullptr;
  QList<QToolButton*> room_buttons_;
  QToolButton* default_btn_ = nullptr;
  QToolButton* shared_btn_ = nullptr;
  QToolButton* all_btn_ = nullptr;
  QToolButton* current_ = nullptr;
  QList<room_device_num> room_counts_;
  room_device_num default_count_;
  room_device_num shared_count_;
  room_device_num all_count_;
};
