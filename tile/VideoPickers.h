#pragma once

#include <QList>
#include <QPushButton>
#include <QString>

#include "core/DeviceProfile.h"

class QAction;
class QMenu;

// Object names the tile gives its two pickers; the general style sheet
// selects them.
constexpr const char* kQualityPickerObjectName = "quality_cbx_";
constexpr const char* kSpeedPickerObjectName = "playback_speed_cbx_";

// A push button showing the current choice that opens a menu of choices
// above (upward) or below itself. Subclasses map between menu positions and
// the values the rest of the program uses.
class PickerButton : public QPushButton {
  Q_OBJECT
 public:
  PickerButton(QWidget* parent, bool upward, const char* context);

  QMenu* menu() const { return menu_; }
  const QList<QAction*>& items() const { return items_; }
  int itemCount() const { return items_.size(); }
  void addItem(QAction* action);
  void addItem(const QString& text);

 Q_SIGNALS:
  void beforePopup();
  void afterPopup();

 public Q_SLOTS:
  void popupList();
  void onItemSelected();
  void hideList();
  void retranslateUi();

 protected:
  void changeEvent(QEvent* event) override;
  void loadStyle(const QString& path);
  void showCurrent();
  // Appends an item whose text is the translation of key.
  QAction* appendKey(const QString& key);
  virtual int indexToValue(int index) const = 0;
  virtual int valueToIndex(int value) const = 0;
  virtual int expectedMenuHeight() const = 0;
  virtual void valueChosen(int value) = 0;

  bool upward_;
  const char* context_;
  QMenu* menu_ = nullptr;
  QList<QAction*> items_;
  int current_ = 0;
};

// Video quality of a camera, from the qualities its profile lists.
class VideoSolutionCombobox : public PickerButton {
  Q_OBJECT
 public:
  VideoSolutionCombobox(QList<VideoSolution> solutions, QWidget* parent, bool upward);

  void setQuality(int value, bool quiet);
  int getQuality() const { return current_; }
  int q2i(int value) const;
  int i2q(int index) const;

 Q_SIGNALS:
  void currentQualityChanged(int q);

 protected:
  int indexToValue(int index) const override { return i2q(index); }
  int valueToIndex(int value) const override { return q2i(value); }
  int expectedMenuHeight() const override;
  void valueChosen(int value) override;

 private:
  QList<VideoSolution> solutions_;
};

// Memory-card playback speed, x1 to x16 (the stream's speed values 4 to 8).
class VideoPlayBackSpeedCombobox : public PickerButton {
  Q_OBJECT
 public:
  VideoPlayBackSpeedCombobox(QWidget* parent, bool upward);

  void setPlayBack(int value);
  int getPlayBack() const { return current_; }
  static int q2i(int value);
  static int i2q(int index);

 Q_SIGNALS:
  void currentPlayBackChanged(int q);

 protected:
  int indexToValue(int index) const override { return i2q(index); }
  int valueToIndex(int value) const override { return q2i(value); }
  int expectedMenuHeight() const override;
  void valueChosen(int value) override { Q_EMIT currentPlayBackChanged(value); }
};

// Event type filter.
class AlarmTypeCombobox : public PickerButton {
  Q_OBJECT
 public:
  AlarmTypeCombobox(QWidget* parent, bool upward);

  void setAlarmType(int value);
  int getAlarmType() const { return current_; }
  static int q2i(int value);
  static int i2q(int index);

 Q_SIGNALS:
  void currentAlarmTypeChanged(int a);

 protected:
  int indexToValue(int index) const override { return i2q(index); }
  int valueToIndex(int value) const override { return q2i(value); }
  int expectedMenuHeight() const override;
  void valueChosen(int value) override { Q_EMIT currentAlarmTypeChanged(value); }
};
