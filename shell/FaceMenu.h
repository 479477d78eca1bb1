/*
 * Declares a menu made of several separate top-level windows that are placed and closed together.
 * show() positions them below the parent widget; the event filter then opens the sub-menu and
 * tracks the pointer through two flags, which doClose() reads when the delay ends.
 */
#pragma once

#include <QList>
#include <QRect>
#include <QWidget>

class QAction;
class QActionGroup;
class QLabel;
class QMenu;

// The hover menu under the user's picture: language row with its sub-menu,
// Manage Files, About and Logout. Closes 200 ms after the pointer has left the
// picture and every menu window, unless it came back by then.
class FaceMenu : public QWidget {
  Q_OBJECT
 public:
  struct SubMenuEntry {
    // In main menu coordinates. The sub-menu opens at its top right corner: for a menu 200 wide
    // that is x = 204, y = 0.
    QRect area;
    QMenu* menu = nullptr;
    QAction* action = nullptr;
    QLabel* valueLabel = nullptr;
    QLabel* captionLabel = nullptr;
  };

  explicit FaceMenu(QWidget* parent);

  QAction* actionManageFiles() const { return action_manage_files_; }
  QAction* actionManageDevices() const { return action_manage_devices_; }
  QAction* actionManageGeneral() const { return action_manage_general_; }
  QAction* actionAbout() const { return action_about_; }
  QAction* actionLogout() const { return action_logout_; }
  QMenu* mainMenu() const { return menu_main_; }
  QMenu* languageMenu() const { return menu_language_; }
  QActionGroup* languageGroup() const { return language_group_; }
  QAction* languageRow() const { return language_row_; }

  // Hides the non-virtual QWidget::show(), so a call through a QWidget pointer would not open the
  // menus.
  void show();
  void close();
  void closeImmediately();
  void retranslateUi();
  bool closePending() const { return close_pending_; }

 public Q_SLOTS:
  // Finds the chosen pack through sender(), so it works only as a connected slot.
  void slotSwitchLanguage();
  void doClose();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void setupUi();
  void applyRowTexts(const QString& displayName);
  void shapeLabels();
  void shapeMenu(QMenu* menu);

  QAction* action_manage_files_ = nullptr;
  QAction* action_manage_devices_ = nullptr;
  QAction* action_manage_general_ = nullptr;
  QAction* action_about_ = nullptr;
  QAction* action_logout_ = nullptr;
  QMenu* menu_main_ = nullptr;
  QMenu* menu_language_ = nullptr;
  QActionGroup* language_group_ = nullptr;
  QAction* language_row_ = nullptr;
  QList<SubMenuEntry> sub_menus_;
  QLabel* triangle_ = nullptr;
  QLabel* selected_language_ = nullptr;
  QLabel* language_caption_ = nullptr;
  bool pointer_inside_ = false;
  // True while a delayed close is waiting, so further requests do not start a second timer.
  bool close_pending_ = false;
};
