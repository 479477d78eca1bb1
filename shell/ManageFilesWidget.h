#pragma once

#include <QList>
#include <QString>
#include <functional>

#include "QIVWidgets/QIVWidget.h"
#include "shell/DeviceSort.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QStackedWidget;
class QTableWidget;
class VersionUpdater;

// Content of the "Settings" window: a navigation list and the page stack.
// The Manage Files page is built; the device table, general and About
// pages have builders of their own that the constructor leaves out.
class ManageFilesWidget : public QIVWidget {
  Q_OBJECT
 public:
  ManageFilesWidget(QWidget* parent, int page);

  // Asks the user for a folder (parent, caption, start folder); tests
  // replace it.
  using FolderChooser = std::function<QString(QWidget*, const QString&, const QString&)>;
  static void setFolderChooser(FolderChooser chooser);

  void initManageFilesWidget();
  void initManageDevicesWidget();
  void initManageGeneralWidget();
  void initManageAboutWidget();

  void setDeviceList(QList<DeviceSort> list);
  void setTableCellBackGroundColor();
  QList<DeviceSort> getDeviceListSort();

  QListWidget* navigation() const { return list_; }
  QStackedWidget* pages() const { return stack_; }
  QLineEdit* pathField() const { return path_edit_; }
  QTableWidget* deviceTable() const { return table_; }
  QCheckBox* hardwareBox() const { return hardware_box_; }
  QWidget* aboutPage() const { return about_page_; }
  QWidget* devicesPage() const { return devices_page_; }
  QWidget* generalPage() const { return general_page_; }
  VersionUpdater* aboutUpdater() const { return updater_; }

  // Style sheets of the path field by whether the folder exists.
  static const char* pathStyleExisting();
  static const char* pathStyleMissing();

 public Q_SLOTS:
  void onSelectionChanged();
  void onChangePath();
  void onOpenPath();
  void sortTableByCol(int col);
  void onHardwareStateChanged(int state);
  void onAboutVersion();
  void onRevokePrivacyPolicy();

 Q_SIGNALS:
  void revokePrivacyPolicy();
  void cancelPrivacyPolicy();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void refreshPathStyle(const QString& path);

  QWidget* root_ = nullptr;
  QListWidget* list_ = nullptr;
  QStackedWidget* stack_ = nullptr;

  QWidget* files_page_ = nullptr;
  QLabel* files_caption_ = nullptr;
  QLineEdit* path_edit_ = nullptr;
  QLabel* files_tip_ = nullptr;
  QPushButton* change_btn_ = nullptr;
  QPushButton* open_btn_ = nullptr;
  QWidget* files_filler_ = nullptr;

  QWidget* devices_page_ = nullptr;
  QTableWidget* table_ = nullptr;
  QList<DeviceSort> devices_;
  QLabel* devices_tip_ = nullptr;
  bool sort_ascending_ = false;

  QWidget* general_page_ = nullptr;
  QLabel* general_title_ = nullptr;
  QCheckBox* hardware_box_ = nullptr;
  QLabel* general_tip_ = nullptr;
  QWidget* general_filler_ = nullptr;

  QWidget* about_page_ = nullptr;
  QLabel* logo_ = nullptr;
  QLabel* version_label_ = nullptr;
  QPushButton* check_btn_ = nullptr;
  QWidget* links_row_ = nullptr;
  QLabel* store_link_ = nullptr;
  QLabel* agreement_link_ = nullptr;
  QLabel* privacy_link_ = nullptr;
  QPushButton* revoke_btn_ = nullptr;
  QWidget* notice_row_ = nullptr;
  QLabel* notice_ = nullptr;
  VersionUpdater* updater_ = nullptr;
};
