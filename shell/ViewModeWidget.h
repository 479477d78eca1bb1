#pragma once

#include <QLabel>
#include <QList>
#include <QToolButton>

class ViewModeListWidget;

// The grid-layout picker of the top bar: hovering it pops up a panel with
// the 1, 4, 6 and 9 tile layouts. Index = view mode - 1.
class ViewModeWidget : public QToolButton {
  Q_OBJECT
 public:
  explicit ViewModeWidget(QWidget* parent = nullptr);

  void setCurrentIndex(int index, bool notify);
  int currentIndex() const { return current_index_; }
  void reset() { current_index_ = -1; }
  void initListWidget(QWidget* parent) { list_parent_ = parent; }
  ViewModeListWidget* listWidget() const { return list_; }

 Q_SIGNALS:
  void currentIndexChanged(int index);

 public Q_SLOTS:
  void onListHiden();

 protected:
  void enterEvent(QEvent* e) override;
  void leaveEvent(QEvent* e) override;

 private:
  int current_index_ = -1;
  QWidget* list_parent_ = nullptr;
  ViewModeListWidget* list_ = nullptr;
};

// The pop-up panel of the picker; made on every hover, deleted on close.
class ViewModeListWidget : public QLabel {
  Q_OBJECT
 public:
  ViewModeListWidget(ViewModeWidget* owner, QWidget* parent);

  void popupList();
  void hideList();
  bool isHovered() const { return hovered_; }
  QList<QToolButton*> buttons() const { return buttons_; }

 Q_SIGNALS:
  void onHide();

 public Q_SLOTS:
  void tryHide();
  void onItemClicked();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void enterEvent(QEvent* e) override;
  void leaveEvent(QEvent* e) override;

 private:
  ViewModeWidget* owner_;
  QList<QToolButton*> buttons_;
  bool hovered_ = false;
};
