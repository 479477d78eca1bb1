/*
 * Drives the signed-in user's window from start-up to exit, while MainWindowUI holds what is seen:
 * signals of the contents end in the slots here, which often answer with a status page.
 * beginInit() compares versions, then init() starts the camera list manager, whose list goes
 * straight to the contents. Sound takes a path of its own, from the SDK's callback through
 * g_sound_target to sound_. closing_ keeps late errors from replacing the page shown while the
 * window quits.
 */
#include "shell/MainWindow.h"

#include <QApplication>
#include <QDebug>
#include <QDesktopServices>
#include <QEvent>
#include <QTimer>
#include <QUrl>

#include <shared_mutex>

#include "QIVWidgets/MMessageBox.h"
#include "QIVWidgets/QIVChildWindow2.h"
#include "QuellixPullStream/Quex_Stream.h"
#include "camera/AccountCameraListSource.h"
#include "camera/AudioPlay.h"
#include "core/AppContext.h"
#include "core/QivBookMark.h"
#include "core/QivUserConfig.h"
#include "core/UserProfile.h"
#include "shell/MainWindowUI.h"
#include "shell/ManageFilesWidget.h"
#include "shell/PcmRouter.h"
#include "shell/ShellTunables.h"
#include "shell/VersionUpdater.h"
#include "shell/WebLink.h"
#include "tile/VideoSurface.h"


namespace {
// The window the SDK's sound may reach. A callback running on an SDK thread
// holds the shared side, so the window's destructor, which takes the
// exclusive side to withdraw it, waits for a call already inside.
std::shared_mutex g_sound_target_mutex;
// Read under the shared lock and written under the exclusive one.
MainWindow* g_sound_target = nullptr;

MainWindow::Seams defaultSeams() {
  MainWindow::Seams s;
  s.restart = &QivBookMark::restart_app;
  s.listSource = AccountCameraListSource::factory();
  s.audioOutput = [] { return std::make_unique<AudioPlay>(); };
  return s;
}
}  // namespace

// Built at the first call and kept for the whole run, so a replaced entry stays in force until
// resetSeams(). The constructor reads audioOutput and init() reads listSource: a later change to
// either does not reach what they already made.
MainWindow::Seams& MainWindow::seams() {
  static Seams s = defaultSeams();
  return s;
}

void MainWindow::resetSeams() { seams() = defaultSeams(); }

// The address in user is compared with g_sound_target before it is used, so a call carrying a
// window already withdrawn is dropped with true and never dereferenced. The lock is held through
// HandlePCMCallBack(), which keeps the window alive until the call returns.
bool AudioCallBackFunc1(long handle, unsigned char* data, long length, long, long type, long long user) {
  std::shared_lock<std::shared_mutex> lock(g_sound_target_mutex);
  auto* window = reinterpret_cast<MainWindow*>(user);
  if (!window || window != g_sound_target) return true;
  return window->HandlePCMCallBack(handle, type, data, static_cast<int>(length), 0);
}

MainWindow::MainWindow(QWidget* parent) : QLabel(parent, Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint) {
  setObjectName("main_window_");
  contents_ = new MainWindowUI(this);
  connect(contents_, &MainWindowUI::toCloseApp, this, &MainWindow::onCloseApp);
  connect(contents_, &MainWindowUI::showManageFiles, this, &MainWindow::onManageFiles);
  connect(contents_, &MainWindowUI::showManageDevices, this, &MainWindow::onManageDevices);
  connect(contents_, &MainWindowUI::showManageGeneral, this, &MainWindow::onManageGeneral);
  connect(contents_, &MainWindowUI::toLogout, this, &MainWindow::onLogout);
  connect(contents_, &MainWindowUI::toRetryLogin, this, &MainWindow::onRetryLogin);
  connect(contents_, &MainWindowUI::showAbout, this, &MainWindow::onAbout);
  connect(contents_, &MainWindowUI::singalInitCompleted, this, &MainWindow::signalInitCompleted);

  // Made before the window is published below: once g_sound_target is set, a callback on another
  // thread may use sound_ without a further test.
  sound_ = std::make_unique<PcmRouter>(seams().audioOutput ? seams().audioOutput() : nullptr);
  {
    std::unique_lock<std::shared_mutex> lock(g_sound_target_mutex);
    g_sound_target = this;
  }
  if (!Quex_Stream_SetAudioCallBack(&AudioCallBackFunc1, reinterpret_cast<long long>(this)))
    qDebug("Set Display CallBack Failed");
}

MainWindow::~MainWindow() {
  // No sound may reach the window once it is going: withdraw the callback,
  // wait for a call already running, then free the output under its lock.
  Quex_Stream_SetAudioCallBack(nullptr, 0);
  {
    std::unique_lock<std::shared_mutex> lock(g_sound_target_mutex);
    if (g_sound_target == this) g_sound_target = nullptr;
  }
  sound_->releaseOutput();
}

bool MainWindow::HandlePCMCallBack(long handle, long type, unsigned char* data, int length, long) {
  return sound_->handle(handle, type, data, length);
}

// Sets Status_UpdatePrompt, which init() replaces with Status_LoadingCameras in the same call;
// both use the loading page, so it is not rebuilt. The prompt waits on a timer and does not hold
// up the camera list.
void MainWindow::beginInit() {
  updater_ = new VersionUpdater(this);
  updater_->init();
  if (QVersionNumber::compare(updater_->netVersion(), updater_->localVersion()) > 0 &&
      updater_->promptPolicy() == VersionUpdater::PromptAtStartup) {
    contents_->setStatus(MainWindowUI::Status_UpdatePrompt);
    init();
    QTimer::singleShot(shell_tunables::kUpdatePromptDelayMs, Qt::CoarseTimer, this, &MainWindow::doUpdate);
  } else {
    init();
  }
}

// The signals are connected and the status is set before start(), so nothing reported during
// start() is missed: the contents ignore a camera list unless their status allows one.
void MainWindow::init() {
  list_mgr_ = new VadIdoeraListMgr(this, seams().listSource);
  connect(list_mgr_, &VadIdoeraListMgr::startFailed, this, &MainWindow::onGotDevListFail);
  connect(list_mgr_, &VadIdoeraListMgr::deviceListLoaded, contents_, &MainWindowUI::onDeviceListLoaded);
  contents_->setStatus(MainWindowUI::Status_LoadingCameras);
  list_mgr_->start();
}

void MainWindow::askUpdate() {
  auto* box = new MMessageBox(AppContext::app_window);
  // display() may run events that destroy the box. The guarded pointer is then null and the delete
  // does nothing.
  QPointer<MMessageBox> guard(box);
  const int rc = box->display(tr("Current Version"),
                              tr("current_version:%1, new version:%2, update it?")
                                  .arg(updater_->localVersion().toString(), updater_->netVersion().toString()),
                              MMessageBox::TypeOkCancel);
  delete guard.data();
  if (rc == 1) WebLink::open(updater_->netVersionUrl());
}

void MainWindow::doUpdate() {
  if (updater_) askUpdate();
}

// Asks about a newer version whatever the prompt policy says, unlike beginInit(), which also
// requires PromptAtStartup. Before beginInit() there is no updater and the call does nothing.
void MainWindow::onAbout() {
  if (!updater_) return;
  if (QVersionNumber::compare(updater_->netVersion(), updater_->localVersion()) > 0) {
    askUpdate();
    return;
  }
  auto* box = new MMessageBox(AppContext::app_window);
  QPointer<MMessageBox> guard(box);
  box->display(tr("Current Version"), tr("current_version:%1, already latest").arg(updater_->localVersion().toString()),
               MMessageBox::TypeOk);
  delete guard.data();
}

// The page number goes to ManageFilesWidget: 0, 1 and 2 come from the files, devices and general
// slots. The content is deleted before its window, and both go through guarded pointers because
// either may be gone when showDialog() returns.
void MainWindow::settingShow(int page) {
  auto* window = new QIVChildWindow2(nullptr, 50);
  auto* content = new ManageFilesWidget(nullptr, page);
  window->setContent(content);
  window->setTitle(tr("Settings"));
  window->getLabelTitle()->setAlignment(Qt::AlignHCenter);
  // A window without parent would stand wherever the desktop puts new
  // windows: it opens centred over the main window instead.
  window->adjustSize();
  // With the main window centred at (960, 540) and a dialog of 800 by 600, the corner lands at
  // (560, 240).
  window->move(frameGeometry().center() - QPoint(window->width() / 2, window->height() / 2));
  QPointer<QIVChildWindow2> guard(window);
  QPointer<ManageFilesWidget> contentGuard(content);
  window->showDialog();
  delete contentGuard.data();
  delete guard.data();
}

void MainWindow::onManageFiles() { settingShow(0); }
void MainWindow::onManageDevices() { settingShow(1); }
void MainWindow::onManageGeneral() { settingShow(2); }

void MainWindow::onLogout() {
  contents_->setStatus(MainWindowUI::Status_LoggingOut);
  qInfo("disable auto login policy");
  // The profile and the remember flag are cleared before the restart, so that the new instance
  // does not start from the old account.
  UserProfile::clear();
  QivUserConfig* config = AppContext::userConfig();
  config->setBooleanValue("settings", "remember", false);
  contents_->updateUser(QString(), QByteArray());
  if (seams().restart) seams().restart();
  // exit() only asks the event loop to end, so the windows are still closed by the next line.
  QCoreApplication::exit(0);
  QApplication::closeAllWindows();
}

// Restarts as log-out does but leaves the stored profile and the remember flag as they are.
void MainWindow::onRetryLogin() {
  qInfo("retry login");
  if (seams().restart) seams().restart();
  QCoreApplication::exit(0);
  QApplication::closeAllWindows();
}

// closing_ is set before close(), so events that arrive while the window goes already find it
// true.
void MainWindow::onCloseApp() {
  closing_ = true;
  close();
}

void MainWindow::onGotDevListFail(int) { contents_->setStatus(MainWindowUI::Status_NetError); }

void MainWindow::slotQPushButtonZoomClicked(bool canZoom) {
  MainWindowCanZoom = canZoom;
  zoom_allowed_ = canZoom;
}

// Ignored while closing, or the error page would replace the quitting page.
void MainWindow::onNetworkError(QNetworkReply::NetworkError) {
  if (!closing_) contents_->setStatus(MainWindowUI::Status_NetError);
}

void MainWindow::onAutoLoginFail() {
  if (!closing_) contents_->setStatus(MainWindowUI::Status_AutoLoginFail);
}

void MainWindow::onDeviceListMgrStopped() {
  if (closing_) close();
}

// A camera list that arrives while this status stands is ignored, since canRecvCameraListEvent()
// of the contents is false for it.
void MainWindow::setLoadingStatus() { contents_->setStatus(MainWindowUI::Status_UpdatePrompt); }

bool MainWindow::canRecvCameraListEvent() const { return contents_->canRecvCameraListEvent() && !closing_; }

void MainWindow::resizeEvent(QResizeEvent* e) {
  QLabel::resizeEvent(e);
  contents_->onResizeEvent();
}

void MainWindow::showEvent(QShowEvent* e) {
  setAttribute(Qt::WA_Mapped);
  QLabel::showEvent(e);
}

void MainWindow::hideEvent(QHideEvent*) {}

// Qt sends LanguageChange when a translator is installed or removed; the texts set in code are
// then set again.
void MainWindow::changeEvent(QEvent* e) {
  if (e->type() == QEvent::LanguageChange) contents_->retranslateUi();
  QLabel::changeEvent(e);
}
