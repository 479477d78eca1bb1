#pragma once

#include <QLabel>
#include <QNetworkReply>

#include <functional>
#include <memory>

#include "camera/VadIdoeraClient.h"
#include "camera/VadIdoeraListMgr.h"

class AudioPlay;
class MainWindowUI;
class PcmRouter;
class VersionUpdater;

// The signed-in user's one top-level window: start-up of the camera list,
// the status pages, the SDK's sound, log-out, retry, quit, About, the update
// prompt and the settings dialog.
class MainWindow : public QLabel {
  Q_OBJECT
 public:
  // What the window calls outside itself; tests replace single entries
  // before the window is created.
  struct Seams {
    // Starts a new instance of the program (log-out, retry).
    std::function<void()> restart;
    // Makes the camera list manager's request objects.
    VadIdoeraListMgr::SourceFactory listSource;
    // Makes the sound output.
    std::function<std::unique_ptr<AudioPlay>()> audioOutput;
  };
  static Seams& seams();
  static void resetSeams();

  explicit MainWindow(QWidget* parent = nullptr);
  ~MainWindow() override;

  void beginInit();
  void init();
  void doUpdate();
  void settingShow(int page);
  void setLoadingStatus();
  bool canRecvCameraListEvent() const;
  void clean() {}

  bool HandlePCMCallBack(long handle, long type, unsigned char* data, int length, long unused);

  MainWindowUI* contents() const { return contents_; }
  VadIdoeraListMgr* listManager() const { return list_mgr_; }
  VersionUpdater* updater() const { return updater_; }
  bool isClosing() const { return closing_; }
  bool zoomAllowed() const { return zoom_allowed_; }

 Q_SIGNALS:
  void signalInitCompleted();

 public Q_SLOTS:
  void onCloseApp();
  void onLogout();
  void onRetryLogin();
  void onAbout();
  void onManageFiles();
  void onManageDevices();
  void onManageGeneral();
  void onGotDevListFail(int err_code);
  void slotQPushButtonZoomClicked(bool canZoom);
  void onNetworkError(QNetworkReply::NetworkError error);
  void onAutoLoginFail();
  void onDeviceListMgrStopped();
  void onAccountLogoutFinished() {}

 protected:
  void resizeEvent(QResizeEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void hideEvent(QHideEvent* e) override;
  void changeEvent(QEvent* e) override;

 private:
  void askUpdate();

  MainWindowUI* contents_ = nullptr;
  VersionUpdater* updater_ = nullptr;
  VadIdoeraListMgr* list_mgr_ = nullptr;
  bool closing_ = false;
  std::unique_ptr<PcmRouter> sound_;
  bool zoom_allowed_ = false;
};

// The PCM callback registered with the SDK; `user` is the MainWindow.
bool AudioCallBackFunc1(long handle, unsigned char* data, long length, long timestamp, long type, long long user);
