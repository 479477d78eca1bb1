#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QWheelEvent>

#include "camera/CameraRecord.h"
#include "camera/VadIdoeraClient.h"
#include "core/PictureJobs.h"
#include "shell/GridGeometry.h"
#include "shell/RoomListBar.h"

class FaceMenu;
class FramelessHelper;
class QFrame;
class QFrameDeviceList;
class QIVToolTip;
class QLabel;
class QPushButton;
class QVBoxLayout;
class QivLabel;
class QivNavigateBar;
class TitleBar;
class VadIdoeraWidget;
class ViewModeWidget;

// The main window's contents: title bar, top-bar controls, the status pages
// and the camera grid with its rooms, paging and full screen.
class MainWindowUI : public QObject {
  Q_OBJECT
 public:
  enum Status : int {
    Status_None = 0,
    Status_UpdatePrompt = 1,
    Status_AutoLoginFail = 2,
    Status_Loading = 3,
    Status_LoadingCameras = 4,
    Status_NetError = 5,
    Status_NoCamera = 6,
    Status_Cameras = 7,
    Status_LoggingOut = 8,
    Status_Quitting = 9,
  };

  explicit MainWindowUI(QWidget* window);
  ~MainWindowUI() override;

  // The window's first size and place on its screen (screen coordinates).
  static QRect getDefaultWindowGeo(const QRect& screen);

  Status status() const { return status_; }
  void setStatus(Status s);
  // The account's name and picture. The picture (from the cloud) is read by a
  // decoder thread: the frame stays empty until it comes, and stays so when
  // it is refused; a picture asked for earlier never shows after it. With no
  // picture the default one shows.
  void updateUser(const QString& name, const QByteArray& icon);
  // The account picture is on its way from a decoder thread.
  bool userPictureLoading() const { return user_pictures_.pending() > 0; }
  void retranslateUi();
  void onResizeEvent();
  bool canRecvCameraListEvent() const;
  bool isQuitting() const { return quitting_; }
  // Deletes the grid page and its tiles at once (shut-down).
  void dropGridNow();

  // The grid's state, as the window and its tests see it.
  ViewMode viewMode() const { return view_mode_; }
  const QList<VadIdoeraWidget*>& allTiles() const { return all_tiles_; }
  const QList<VadIdoeraWidget*>& shownTiles() const { return shown_tiles_; }
  const QList<VadIdoeraWidget*>& pageTiles() const { return page_tiles_; }
  const QList<QWidget*>& placeholders() const { return placeholders_; }
  VadIdoeraWidget* focusedTile() const { return focused_; }
  QWidget* tileContainer() const;
  RoomListBar* roomBar() const { return room_bar_; }
  QivNavigateBar* navigator() const { return navigator_; }
  ViewModeWidget* picker() const { return picker_; }
  TitleBar* titleBar() const { return title_bar_; }
  QWidget* window() const { return window_; }
  QWidget* mainWindow() const { return window_; }

  int getCountPerPage() const;
  int getTotalPages() const;
  int getCurrentPage() const;
  void getCamGeometry(QSize& tile, QSize& video, QMargins& margins, int& spacing) const;
  void switchViewMode(ViewMode mode);
  void onFocusedCamWidgetChanged();
  void resizeCameraList();
  void fullScreen(bool on);
  QWidget* newNoneCameraWidget();
  void onGetRoomDeviceNum(const QList<VadIdoeraWidget*>& tiles);
  void initDevListPage();
  void uninitDevListPage();
  void showBars(bool show);

 Q_SIGNALS:
  void toCloseApp();
  void toLogout();
  void toRetryLogin();
  void toLoginByWeb();
  void showAbout();
  void showManageFiles();
  void showManageDevices();
  void showManageGeneral();
  void singalInitCompleted();

 public Q_SLOTS:
  void onDeviceListLoaded(const QList<VadIdoeraClient*>& clients);
  void onEnterUserIconBtn();
  void onLeaveUserIconBtn();
  void slotFaceMenuManageFilesClicked();
  void slotFaceMenuManageDevicesClicked();
  void slotFaceMenuManageGeneralClicked();
  void slotFaceMenuAboutClicked();
  void onClickLogoutBtn();
  void onClickQuitBtn();
  void onClickGotoStorvelBtn();
  void onPageModeIndexChanged(int index);
  void onRoomAllSelected();
  void onRoomSelected(const QString& room);
  void onRoomDefaultSelected();
  void onRoomSharedSelected();
  void onPageNumberChanged(int page);
  // Full-screen requests of a tile, queued: the tile may be gone (or no
  // longer part of the grid) by the time they arrive.
  void onEnterFullscreen(QPointer<VadIdoeraWidget> tile);
  void onLeaveFullscreen(QPointer<VadIdoeraWidget> tile);
  // Single camera changes of the list manager; nothing connects them.
  void onCameraAdded(VadIdoeraClient* client);
  void onCameraRemoved(VadIdoeraClient* client);
  void onCameraModed(VadIdoeraClient* client, CameraRoom previous);
  void slotQFrameDeviceListWheelEvent(QWheelEvent* e);
  void slotCameraWidgetWheelEvent(QWheelEvent* e);
  void onSettingMenuHiden();
  // Installs two empty translators (they translate nothing, so the texts
  // stay in the language shown); nothing calls it.
  void onClickSwicthLanguageButton();
  void uninitLoginPage() {}
  void onClickQPushButtonSwitchCountry() {}

 private:
  void settleLayouts();
  void dropPage(QFrame* page);
  void buildTopBar();
  QFrame* buildLoadingPage();
  QFrame* buildMessagePage(const char* pageName, const char* imageName, const char* labelName, const char* buttonName,
                           QLabel*& label, QPushButton*& button);
  void addPage(QFrame* page, bool centred);
  VadIdoeraWidget* addTile(VadIdoeraClient* client);
  void applyRoomFilter(const std::function<bool(VadIdoeraWidget*)>& keep);
  void leaveFullscreenFor(VadIdoeraWidget* tile, const char* warning);
  int indexOfShown(VadIdoeraWidget* tile) const;
  bool roomInUse(const QString& room, VadIdoeraWidget* except) const;

  QWidget* window_;
  Status status_ = Status_None;
  bool quitting_ = false;
  TitleBar* title_bar_ = nullptr;
  QVBoxLayout* window_layout_ = nullptr;
  FramelessHelper* frameless_ = nullptr;
  QivLabel* user_icon_ = nullptr;
  QLabel* user_icon_picture_ = nullptr;
  PictureJobs::Queue user_pictures_{this};
  QLabel* user_name_ = nullptr;
  ViewModeWidget* picker_ = nullptr;
  FaceMenu* face_menu_ = nullptr;
  QFrame* loading_page_ = nullptr;
  QFrame* net_error_page_ = nullptr;
  QFrame* no_dev_page_ = nullptr;
  QLabel* net_error_label_ = nullptr;
  QPushButton* retry_btn_ = nullptr;
  QLabel* no_dev_label_ = nullptr;
  QPushButton* store_btn_ = nullptr;

  // The grid (status 7).
  QFrameDeviceList* grid_page_ = nullptr;
  QFrame* left_bar_ = nullptr;
  RoomListBar* room_bar_ = nullptr;
  QFrame* container_ = nullptr;
  QFrame* bottom_bar_ = nullptr;
  QivNavigateBar* navigator_ = nullptr;
  QPushButton* zoom_btn_ = nullptr;
  QIVToolTip* zoom_tip_ = nullptr;
  QList<VadIdoeraWidget*> all_tiles_;
  QList<VadIdoeraWidget*> shown_tiles_;
  QList<VadIdoeraWidget*> page_tiles_;
  QList<QWidget*> placeholders_;
  VadIdoeraWidget* focused_ = nullptr;
  ViewMode view_mode_ = ViewMode_None;
  ViewMode mode_before_full_screen_ = ViewMode_None;
  bool full_screen_change_ = false;
  QByteArray saved_geometry_;
  bool init_completed_sent_ = false;
};
