/*
 * Builds what the main window shows and switches it between a loading page, two message pages and
 * the camera grid. setStatus() creates the page a status needs and drops the ones it does not. For
 * the grid, a camera list becomes all_tiles_, a room choice filters these into shown_tiles_, and
 * the view mode together with focused_ decides which of them form page_tiles_, placed by
 * resizeCameraList(). The current page is not stored but worked out from focused_, so turning a
 * page means moving the focus. Full screen uses the same path with one tile a page.
 */
#include "shell/MainWindowUI.h"

#include <QAction>
#include <QCoreApplication>
#include <QDebug>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QTranslator>
#include <QVBoxLayout>
#include <QWindow>

#include "QIVWidgets/Controls.h"
#include "QIVWidgets/FramelessHelper.h"
#include "QIVWidgets/ImagesLabel.h"
#include "QIVWidgets/MMessageBox.h"
#include "QIVWidgets/PhotoSnapshot.h"
#include "QIVWidgets/QPixmapUtility.h"
#include "QIVWidgets/QivNavigateBar.h"
#include "QIVWidgets/TitleBar.h"
#include "QIVWidgets/ToolTipService.h"
#include "camera/VadIdoeraClient.h"
#include "core/AppContext.h"
#include "core/ClientContext.h"
#include "core/Deployment.h"
#include "core/FileUtility.h"
#include "core/QivUserConfig.h"
#include "core/UserProfile.h"
#include "shell/DeviceOrderFile.h"
#include "shell/FaceMenu.h"
#include "shell/MainWindow.h"
#include "shell/ShellTunables.h"
#include "shell/ViewModeWidget.h"
#include "shell/WebLink.h"
#include "tile/VadIdoeraWidget.h"

// At 1 or more, the quit and log-out questions mention the running recording.
extern int ManinWindowRecording;

namespace {

// A widget has no window handle until its native window exists, so the constructor may have to go
// by the widget's centre. When that point lies on no screen, the primary one is taken.
QScreen* screenOf(QWidget* w) {
  if (w->windowHandle() && w->windowHandle()->screen()) return w->windowHandle()->screen();
  if (QScreen* s = QGuiApplication::screenAt(w->geometry().center())) return s;
  return QGuiApplication::primaryScreen();
}
}  // namespace

MainWindowUI::MainWindowUI(QWidget* window) : QObject(window), window_(window) {
  title_bar_ = new TitleBar(window, window);
  buildTopBar();
  auto* line = new QFrame(window);
  line->setObjectName("hort_line");
  line->setFixedHeight(1);
  // The title bar and the line stay at the top; addPage() appends each status page below them with
  // stretch 1, so the page gets the remaining height.
  window_layout_ = new QVBoxLayout(window);
  window_layout_->setContentsMargins(0, 0, 0, 0);
  window_layout_->setSpacing(0);
  window_layout_->addWidget(title_bar_);
  window_layout_->addWidget(line);

  const QRect geo = getDefaultWindowGeo(screenOf(window)->geometry());
  window->resize(geo.size());
  window->move(geo.topLeft());
  // The default size is also the smallest: the window can grow but not shrink below it.
  window->setMinimumSize(geo.size());

  frameless_ = new FramelessHelper(this);
  frameless_->activateOn(window);
  frameless_->setWidgetResizable(true);
  frameless_->setRubberBandOnMove(false);
  frameless_->setRubberBandOnResize(true);
}

MainWindowUI::~MainWindowUI() = default;

// The default geometry is worked out from the size alone, relative to (0, 0), and then shifted to
// the screen's origin: (100, 50) on a screen that starts at (1920, 0) becomes (2020, 50).
QRect MainWindowUI::getDefaultWindowGeo(const QRect& screen) {
  return grid::defaultWindowGeometry(screen.size()).translated(screen.topLeft());
}

void MainWindowUI::buildTopBar() {
  QWidget* frame = title_bar_->subControlArea();
  // Hidden until setStatus() reaches the no-camera page or the grid.
  frame->hide();
  auto* row = new QHBoxLayout(frame);
  row->setContentsMargins(0, 0, 0, 0);
  row->addStretch();
  picker_ = new ViewModeWidget(frame);
  picker_->setObjectName("page_mode_cbx_");
  picker_->setFixedSize(150, frame->height());
  picker_->setText(tr("Split screen style"));
  picker_->initListWidget(window_);
  row->addWidget(picker_);
  row->addSpacing(6);
  row->addSpacing(80);
  user_icon_ = new QivLabel(frame);
  user_icon_->setObjectName("user_icon_");
  user_icon_->setFixedSize(35, 35);
  auto* iconGrid = new QGridLayout(user_icon_);
  iconGrid->setSpacing(0);
  iconGrid->setContentsMargins(0, 0, 0, 0);
  user_icon_picture_ = new QLabel(user_icon_);
  user_icon_picture_->setFixedSize(35, 35);
  iconGrid->addWidget(user_icon_picture_);
  row->addWidget(user_icon_);
  row->addSpacing(6);
  user_name_ = new QLabel(frame);
  user_name_->setObjectName("user_name_");
  user_name_->setFixedWidth(150);
  row->addWidget(user_name_);

  const int stored = AppContext::userConfig()->getIntValue("settings", "page_mode", 0);
  // Rows of the picker count from 0 and view modes from 1, so a stored 1 selects row 0. The row is
  // set before the connect below; restoring the choice therefore cannot run
  // onPageModeIndexChanged() and store it again.
  view_mode_ = grid::viewModeFromInt(stored);
  picker_->setCurrentIndex(view_mode_ - 1, false);
  connect(picker_, &ViewModeWidget::currentIndexChanged, this, &MainWindowUI::onPageModeIndexChanged);
  connect(title_bar_, &TitleBar::closeButtonClicked, this, &MainWindowUI::onClickQuitBtn);
  connect(user_icon_, &QivLabel::onEnterEvent, this, &MainWindowUI::onEnterUserIconBtn);
  connect(user_icon_, &QivLabel::onLeaveEvent, this, &MainWindowUI::onLeaveUserIconBtn);

  QByteArray icon = UserProfile::userIcon();
  if (icon.isEmpty()) icon = FileUtility::readAllBytes(":/res/imgs/default_user_icon.png");
  updateUser(UserProfile::nickName(), icon);
}

namespace {

// A null picture, as from a failed decode, is returned unchanged and leaves the label blank;
// scaling it would only make Qt print a warning.
QPixmap accountPicture(const QPixmap& picture) {
  if (picture.isNull()) return picture;
  return QPixmapUtility::makeRounded(picture.scaled(35, 35, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), 13,
                                     QPixmapUtility::All);
}

}  // namespace

void MainWindowUI::updateUser(const QString& name, const QByteArray& icon) {
  // Dropped before either branch, so that a decode begun for an earlier picture cannot overwrite
  // the one set here.
  user_pictures_.drop();
  if (icon.isEmpty()) {
    user_icon_picture_->setPixmap(accountPicture(QPixmap(":/res/imgs/default_user_icon.png")));
  } else {
    // The account picture comes from the cloud: through the bounded reader,
    // on a decoder thread.
    user_icon_picture_->setPixmap(QPixmap());
    PictureJobs::Request request;
    request.bytes = icon;
    request.fit = QSize(35, 35);
    request.mode = Qt::SmoothTransformation;
    user_pictures_.decode(request, [this](const PictureJobs::Result& r) {
      user_icon_picture_->setPixmap(accountPicture(QPixmap::fromImage(r.fitted)));
    });
  }
  // The label is 150 wide, so a long name is cut with an ellipsis and the tooltip carries all of
  // it.
  user_name_->setText(QFontMetrics(user_name_->font()).elidedText(name, Qt::ElideRight, user_name_->width()));
  user_name_->setToolTip(name);
}

// ---- user menu and confirmations -------------------------------------------

void MainWindowUI::onEnterUserIconBtn() {
  // Built at the first hover and reused afterwards, which also keeps the actions from being
  // connected twice.
  if (!face_menu_) {
    face_menu_ = new FaceMenu(user_icon_);
    connect(face_menu_->actionManageFiles(), &QAction::triggered, this, &MainWindowUI::slotFaceMenuManageFilesClicked);
    connect(face_menu_->actionAbout(), &QAction::triggered, this, &MainWindowUI::slotFaceMenuAboutClicked);
    connect(face_menu_->actionLogout(), &QAction::triggered, this, &MainWindowUI::onClickLogoutBtn);
  }
  face_menu_->show();
}

void MainWindowUI::onLeaveUserIconBtn() {
  if (face_menu_) face_menu_->close();
  window_->activateWindow();
}

void MainWindowUI::slotFaceMenuManageFilesClicked() {
  // Closed before the signal: the settings dialog opens inside the emit and returns only when it
  // is finished, and the menu would stand open all that time.
  if (face_menu_) face_menu_->closeImmediately();
  Q_EMIT showManageFiles();
}
void MainWindowUI::slotFaceMenuManageDevicesClicked() {
  if (face_menu_) face_menu_->closeImmediately();
  Q_EMIT showManageDevices();
}
void MainWindowUI::slotFaceMenuManageGeneralClicked() {
  if (face_menu_) face_menu_->closeImmediately();
  Q_EMIT showManageGeneral();
}
void MainWindowUI::slotFaceMenuAboutClicked() {
  if (face_menu_) face_menu_->closeImmediately();
  Q_EMIT showAbout();
}

// Clearing the pointer makes the next hover build a new menu; the old one is hidden now and
// deleted from the event loop.
void MainWindowUI::onSettingMenuHiden() {
  if (!face_menu_) return;
  face_menu_->hide();
  face_menu_->deleteLater();
  face_menu_ = nullptr;
}

void MainWindowUI::onClickSwicthLanguageButton() {
  // Owned by the contents: they leave the application's list with them.
  for (int i = 0; i < 2; ++i) QCoreApplication::installTranslator(new QTranslator(this));
}

void MainWindowUI::onClickQuitBtn() {
  auto* box = new MMessageBox(AppContext::app_window);
  const QString text =
      ManinWindowRecording >= 1 ? tr("Recording video,Are you sure to close app?") : tr("Are you sure to close app?");
  QPointer<MMessageBox> guard(box);
  const int rc = box->display(tr("Application Quit"), text, MMessageBox::TypeOkCancel);
  delete guard.data();
  if (rc != 1) return;
  // Set only after the question is answered with yes. From here on a camera list that still
  // arrives is ignored by onDeviceListLoaded(), so it cannot replace the quitting page.
  quitting_ = true;
  setStatus(Status_Quitting);
  Q_EMIT toCloseApp();
}

void MainWindowUI::onClickLogoutBtn() {
  // The menu's windows stand above the main window: a confirmation inside the
  // main window would show beneath them, so they go at once (the pointer is
  // still over the menu that was clicked, where a delayed close keeps it open).
  if (face_menu_) face_menu_->closeImmediately();
  // Read once before the question, so the log line matches the text the user answered even if the
  // recording ends while the box is open.
  const bool recording = ManinWindowRecording >= 1;
  auto* box = new MMessageBox(AppContext::app_window);
  QPointer<MMessageBox> guard(box);
  const int rc = box->display(tr("Account Quit"),
                              recording ? tr("Recording video,Are you sure to quit current account?")
                                        : tr("Are you sure to quit current account?"),
                              MMessageBox::TypeOkCancel);
  delete guard.data();
  if (rc != 1) return;
  // MainWindow::onLogout() sets the same status again, which setStatus() ignores.
  setStatus(Status_LoggingOut);
  qInfo(recording ? "Recording video click logout button" : "click logout button");
  Q_EMIT toLogout();
}

void MainWindowUI::onClickGotoStorvelBtn() {
  const bool china = ClientContext::currentMainServerNew().abbreviation == "CN";
  WebLink::open(Deployment::value(china ? "store_url_cn" : "store_url_global"));
}

// ---- status pages -------------------------------------------------------------

bool MainWindowUI::canRecvCameraListEvent() const {
  // A list that comes late, for instance after Status_NetError, must not bring up the grid.
  // Status_NoCamera is accepted, so a later list with cameras can still replace that page.
  return status_ == Status_LoadingCameras || status_ == Status_NoCamera || status_ == Status_Cameras;
}

// A centred page keeps its own size in the middle of the free area; the grid is added without
// alignment and fills it.
void MainWindowUI::addPage(QFrame* page, bool centred) {
  if (centred)
    window_layout_->addWidget(page, 1, Qt::AlignCenter);
  else
    window_layout_->addWidget(page, 1);
  // Shown now rather than by the layout's later call, so the page's widgets
  // are visible as soon as the status is.
  page->show();
}

QFrame* MainWindowUI::buildLoadingPage() {
  auto* page = new QFrame(window_);
  page->setObjectName("loading_page_");
  auto* layout = new QVBoxLayout(page);
  auto* animation = new ImagesLabel(page);
  animation->setFixedSize(162, 162);
  layout->addWidget(animation, 0, Qt::AlignCenter);
  // Frames state_sequencen_0.png to _27.png of the folder.
  animation->show(50, QString(":/res/gif/") + "state_sequencen_", ".png", 28);
  return page;
}

// Makes the picture, text and button column shared by the no-camera and net-error pages. The label
// and button are handed back through the references because the caller sets their texts and
// connects the click, and clears both pointers when the page is dropped.
QFrame* MainWindowUI::buildMessagePage(const char* pageName, const char* imageName, const char* labelName,
                                       const char* buttonName, QLabel*& label, QPushButton*& button) {
  auto* page = new QFrame(window_);
  page->setObjectName(pageName);
  auto* layout = new QVBoxLayout(page);
  layout->setSpacing(0);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* image = new QLabel(page);
  image->setObjectName(imageName);
  layout->addWidget(image, 1, Qt::AlignCenter);
  layout->addSpacing(26);
  label = new QLabel(page);
  label->setObjectName(labelName);
  layout->addWidget(label, 0, Qt::AlignCenter);
  layout->addSpacing(13);
  button = new QPushButton(page);
  button->setObjectName(buttonName);
  layout->addWidget(button, 0, Qt::AlignCenter);
  layout->addSpacing(52);
  return page;
}

// A page that goes is hidden at once: until its deletion comes round it would
// otherwise keep its share of the window beside the page that replaces it
// (longer still while a dialog's own event loop runs).
void MainWindowUI::dropPage(QFrame* page) {
  page->hide();
  window_layout_->removeWidget(page);
  page->deleteLater();
}

// Each block compares what the new status needs with the page that exists, so a page both statuses
// share survives the change: from Status_UpdatePrompt to Status_LoadingCameras the animation runs
// on. status_ itself changes last, after the pages are swapped.
void MainWindowUI::setStatus(Status s) {
  if (s == status_) return;
  // The view mode picker and the user's icon and name are shown with these two pages alone.
  title_bar_->subControlArea()->setVisible(s == Status_NoCamera || s == Status_Cameras);

  const bool loading = s == Status_UpdatePrompt || s == Status_Loading || s == Status_LoadingCameras ||
                       s == Status_LoggingOut || s == Status_Quitting;
  if (loading && !loading_page_) {
    loading_page_ = buildLoadingPage();
    addPage(loading_page_, true);
  } else if (!loading && loading_page_) {
    dropPage(loading_page_);
    loading_page_ = nullptr;
  }

  if (s == Status_NoCamera && !no_dev_page_) {
    no_dev_page_ = buildMessagePage("no_dev_page_", "no_dev_img_", "no_dev_label_", "goto_qivora_btn_", no_dev_label_,
                                    store_btn_);
    no_dev_label_->setText(tr("no camera, please goto qivora."));
    store_btn_->setText(tr("QivoraStore"));
    connect(store_btn_, &QPushButton::clicked, this, &MainWindowUI::onClickGotoStorvelBtn);
    addPage(no_dev_page_, true);
  } else if (s != Status_NoCamera && no_dev_page_) {
    dropPage(no_dev_page_);
    // The label and button are deleted with the page; cleared pointers tell retranslateUi() that
    // they are gone.
    no_dev_page_ = nullptr;
    no_dev_label_ = nullptr;
    store_btn_ = nullptr;
  }
  if (s == Status_Cameras && !grid_page_) initDevListPage();

  if (s != Status_Cameras && grid_page_) {
    // Kept in a local because uninitDevListPage() clears grid_page_. Clearing comes first: the
    // page lives on until the event loop deletes it, and slots that run before that must already
    // find no grid.
    QFrameDeviceList* page = grid_page_;
    uninitDevListPage();
    dropPage(page);
  }

  if (s == Status_NetError && !net_error_page_) {
    net_error_page_ = buildMessagePage("net_error_page_", "net_err_img", "net_err_label", "retry_login_btn_",
                                       net_error_label_, retry_btn_);
    net_error_label_->setText(tr("net error,click to retry."));
    retry_btn_->setText(tr("Retry"));
    // A signal connected to a signal: the click goes on to MainWindow::onRetryLogin() without a
    // slot here.
    connect(retry_btn_, &QPushButton::clicked, this, &MainWindowUI::toRetryLogin);
    addPage(net_error_page_, true);
  } else if (s != Status_NetError && net_error_page_) {
    dropPage(net_error_page_);
    net_error_page_ = nullptr;
    net_error_label_ = nullptr;
    retry_btn_ = nullptr;
  }
  status_ = s;
}

// The menu, the room bar and the page labels exist only at times, hence the null tests; the title
// bar and picker are there from the constructor on.
void MainWindowUI::retranslateUi() {
  if (face_menu_) face_menu_->retranslateUi();
  if (room_bar_) room_bar_->retranslateUi();
  title_bar_->retranslateUi();
  picker_->setText(tr("Split screen style"));
  if (status_ == Status_NoCamera) {
    if (no_dev_label_) no_dev_label_->setText(tr("no camera, please goto qivora."));
    if (store_btn_) store_btn_->setText(tr("QivoraStore"));
    if (net_error_label_) net_error_label_->setText(tr("net error,click to retry."));
    if (retry_btn_) retry_btn_->setText(tr("Retry"));
  } else if (status_ == Status_Cameras && zoom_tip_) {
    zoom_tip_->m_titleLabel->setText(tr("QIVToolTipZoomTitleMac"));
    zoom_tip_->m_contentLabel->setText(tr("QIVToolTipZoomContent"));
  }
}

// ---- the grid -------------------------------------------------------------------

QWidget* MainWindowUI::tileContainer() const { return container_; }

// Lays out the room bar on the left and, on the right, the tile container above the bottom bar.
// These belong to grid_page_ and go with it. The tiles are not made here: onDeviceListLoaded()
// adds them once the page stands.
void MainWindowUI::initDevListPage() {
  grid_page_ = new QFrameDeviceList(window_);
  grid_page_->setObjectName("has_dev_page_");
  auto* row = new QHBoxLayout(grid_page_);
  row->setContentsMargins(0, 0, 0, 0);

  left_bar_ = new QFrame(grid_page_);
  left_bar_->setObjectName("left_bar_");
  left_bar_->setFixedWidth(grid::kLeftBarWidth);
  auto* leftLayout = new QVBoxLayout(left_bar_);
  leftLayout->setContentsMargins(0, 0, 0, 0);
  room_bar_ = new RoomListBar(left_bar_);
  leftLayout->addWidget(room_bar_, 1);
  connect(room_bar_, &RoomListBar::roomAllSelected, this, &MainWindowUI::onRoomAllSelected);
  connect(room_bar_, &RoomListBar::roomSelected, this, &MainWindowUI::onRoomSelected);
  connect(room_bar_, &RoomListBar::roomDefaultSelected, this, &MainWindowUI::onRoomDefaultSelected);
  connect(room_bar_, &RoomListBar::roomSharedSelected, this, &MainWindowUI::onRoomSharedSelected);
  row->addWidget(left_bar_);

  auto* right = new QFrame(grid_page_);
  right->setObjectName("right_frame");
  row->addWidget(right, 1);

  bottom_bar_ = new QFrame(right);
  bottom_bar_->setObjectName("bottom_bar_");
  bottom_bar_->setFixedHeight(grid::kBottomBarHeight);
  navigator_ = new QivNavigateBar(bottom_bar_);
  connect(navigator_, &QivNavigateBar::onPageNumberChanged, this, &MainWindowUI::onPageNumberChanged);
  zoom_btn_ = new QPushButton(bottom_bar_);
  zoom_btn_->setObjectName("QPushButtonZoom");
  zoom_btn_->setCheckable(true);
  zoom_btn_->setToolTip(tr("QPushButtonZoom"));
  // A child of the window and not of the page, so deleting the page alone would leave it behind;
  // the connect to destroyed() below covers that.
  zoom_tip_ = new QIVToolTip(window_);
  zoom_tip_->m_titleLabel->setText(tr("QIVToolTipZoomTitleMac"));
  zoom_tip_->m_contentLabel->setText(tr("QIVToolTipZoomContent"));
  ToolTipService::registerToolTip(zoom_btn_, zoom_tip_);
  // The tip belongs to the page: it goes with the zoom switch.
  connect(zoom_btn_, &QObject::destroyed, zoom_tip_, &QObject::deleteLater);
  // With a window of another type the switch is still shown but has no receiver.
  if (auto* main = qobject_cast<MainWindow*>(window_))
    connect(zoom_btn_, &QPushButton::clicked, main, &MainWindow::slotQPushButtonZoomClicked);
  auto* bottom = new QHBoxLayout(bottom_bar_);
  bottom->setContentsMargins(0, 0, 0, 0);
  bottom->addStretch();
  bottom->addWidget(zoom_btn_);
  bottom->addWidget(navigator_);

  // Has no layout of its own: resizeCameraList() moves and sizes the tiles by hand.
  container_ = new QFrame(right);
  container_->setObjectName("tile_container_");
  auto* rightLayout = new QVBoxLayout(right);
  rightLayout->setContentsMargins(0, 0, 0, 0);
  rightLayout->addWidget(container_, 1);
  rightLayout->addWidget(bottom_bar_);

  connect(grid_page_, &QFrameDeviceList::signalWheelEvent, this, &MainWindowUI::slotQFrameDeviceListWheelEvent);
  addPage(grid_page_, false);
}

// Forgets the page without deleting anything. The caller must hold the page's pointer and delete
// it; the tiles and placeholders, children of the container, go with it. The lists are emptied
// here because their pointers would otherwise outlive the widgets.
void MainWindowUI::uninitDevListPage() {
  grid_page_ = nullptr;
  left_bar_ = nullptr;
  room_bar_ = nullptr;
  container_ = nullptr;
  bottom_bar_ = nullptr;
  navigator_ = nullptr;
  zoom_btn_ = nullptr;
  zoom_tip_ = nullptr;
  all_tiles_.clear();
  shown_tiles_.clear();
  page_tiles_.clear();
  placeholders_.clear();
  focused_ = nullptr;
}

// Deletes the page before returning, where setStatus() leaves that to the event loop. status_
// keeps its value, so it may still say Status_Cameras with no grid present.
void MainWindowUI::dropGridNow() {
  if (!grid_page_) return;
  QFrameDeviceList* page = grid_page_;
  uninitDevListPage();
  delete page;
}

// The bars take room from the tiles, so callers lay the tiles out again afterwards. The title bar
// outlives the pages; the other two exist only with the grid.
void MainWindowUI::showBars(bool show) {
  title_bar_->setVisible(show);
  if (bottom_bar_) bottom_bar_->setVisible(show);
  if (left_bar_) left_bar_->setVisible(show);
}

// Needs container_, so the grid page must be up. The tile starts hidden and is shown when
// onFocusedCamWidgetChanged() finds it on the current page.
VadIdoeraWidget* MainWindowUI::addTile(VadIdoeraClient* client) {
  auto* tile = new VadIdoeraWidget(client, container_);
  all_tiles_ << tile;
  // The full-screen signals are queued, so the tile may be deleted before the slot runs. The
  // guarded pointer is then null and the slot returns.
  const QPointer<VadIdoeraWidget> guard(tile);
  connect(tile, &VadIdoeraWidget::enterFullscreen, this, [this, guard] { onEnterFullscreen(guard); },
          Qt::QueuedConnection);
  connect(tile, &VadIdoeraWidget::leaveFullscreen, this, [this, guard] { onLeaveFullscreen(guard); },
          Qt::QueuedConnection);
  tile->hide();
  return tile;
}

// Replaces the loading or no-camera page by the grid and fills it, or shows the no-camera page for
// an empty list. The clients are sorted into named rooms, shared cameras and the default group to
// tell the room bar which entries it needs.
void MainWindowUI::onDeviceListLoaded(const QList<VadIdoeraClient*>& clients) {
  if (quitting_ || !canRecvCameraListEvent()) return;
  if (clients.isEmpty()) {
    setStatus(Status_NoCamera);
    return;
  }
  // Comes before the loop, since this is what creates container_ and room_bar_.
  setStatus(Status_Cameras);
  QStringList names, icons;
  bool withDefault = false, withShared = false;
  for (VadIdoeraClient* client : clients) {
    addTile(client);
    const QString room = client->getRoom();
    // A room name wins over sharing: a shared camera that has a room is listed under that room.
    // Names keep the order in which they first appear, and each takes the icon of its first
    // camera, so both lists match by index: Hall, Hall, Den gives two names and two icons.
    if (!room.isEmpty()) {
      if (!names.contains(room)) {
        names << room;
        icons << client->getRoomIcon();
      }
    } else if (client->isSharedByOther()) {
      withShared = true;
    } else {
      withDefault = true;
    }
  }
  // The saved order is applied to all_tiles_ before any filter runs, because applyRoomFilter()
  // walks that list and hands its order on to the pages.
  QStringList reported;
  for (VadIdoeraWidget* t : all_tiles_) reported << t->cameraClient()->getDID();
  grid::applyOrder<VadIdoeraWidget*>(all_tiles_, DeviceOrderFile::orderFor(reported),
                                     [](VadIdoeraWidget* const& t) { return t->cameraClient()->getDID(); });
  room_bar_->init(names, icons, withDefault, withShared);
  onGetRoomDeviceNum(all_tiles_);
  // No view mode chosen so far: a single camera gets the whole page, two or more start with four
  // to a page.
  if (view_mode_ == ViewMode_None) {
    view_mode_ = clients.size() > 1 ? ViewMode_Four : ViewMode_One;
    picker_->setCurrentIndex(view_mode_ - 1, false);
  }
  switchViewMode(view_mode_);
  // Sent once in the lifetime of this object, even if the grid is dropped and built again.
  if (!init_completed_sent_) {
    init_completed_sent_ = true;
    QTimer::singleShot(shell_tunables::kInitCompletedDelayMs, this, &MainWindowUI::singalInitCompleted);
  }
}

// Counts cameras and online cameras for the whole list, each named room, the shared group and the
// default group, with the same precedence as onDeviceListLoaded(). Two cameras in Hall, one of
// them online, and one shared camera online give Hall 2 and 1, shared 1 and 1, all 3 and 2.
void MainWindowUI::onGetRoomDeviceNum(const QList<VadIdoeraWidget*>& tiles) {
  if (!room_bar_) return;
  room_device_num all, def, shared;
  QList<room_device_num> rooms;
  for (VadIdoeraWidget* t : tiles) {
    VadIdoeraClient* c = t->cameraClient();
    const int online = c->isOnline() ? 1 : 0;
    ++all.total;
    all.online += online;
    const QString room = c->getRoom();
    if (!room.isEmpty()) {
      // Stays -1 when the room has no counter yet; one is then appended and used at once.
      int at = -1;
      for (int i = 0; i < rooms.size(); ++i)
        if (rooms[i].room == room) at = i;
      if (at < 0) {
        rooms << room_device_num{room, 0, 0};
        at = rooms.size() - 1;
      }
      ++rooms[at].total;
      rooms[at].online += online;
    } else if (c->isSharedByOther()) {
      ++shared.total;
      shared.online += online;
    } else {
      ++def.total;
      def.online += online;
    }
  }
  room_bar_->Rooms_DeviceNum(rooms);
  room_bar_->Default_Room_DeviceNum(def);
  room_bar_->Share_Room_DeviceNum(shared);
  room_bar_->All_Room_DeviceNum(all);
}

// Rebuilds shown_tiles_ in the order of all_tiles_; this is the only place that fills it. The
// tiles themselves are shown and hidden further on, through switchViewMode().
void MainWindowUI::applyRoomFilter(const std::function<bool(VadIdoeraWidget*)>& keep) {
  shown_tiles_.clear();
  for (VadIdoeraWidget* t : all_tiles_)
    if (keep(t)) shown_tiles_ << t;
  // A focus outside the filtered list has no page, so it is dropped and switchViewMode() selects
  // the first page.
  if (focused_ && !shown_tiles_.contains(focused_)) focused_ = nullptr;
  switchViewMode(view_mode_);
}

void MainWindowUI::onRoomAllSelected() {
  applyRoomFilter([](VadIdoeraWidget*) { return true; });
}
void MainWindowUI::onRoomSelected(const QString& room) {
  // The captured reference is good here because the filter runs to its end before this call
  // returns.
  applyRoomFilter([&room](VadIdoeraWidget* t) { return t->cameraClient()->getRoom() == room; });
}
void MainWindowUI::onRoomDefaultSelected() {
  applyRoomFilter([](VadIdoeraWidget* t) {
    return t->cameraClient()->getRoom().isEmpty() && !t->cameraClient()->isSharedByOther();
  });
}
void MainWindowUI::onRoomSharedSelected() {
  applyRoomFilter([](VadIdoeraWidget* t) { return t->cameraClient()->isSharedByOther(); });
}

int MainWindowUI::getCountPerPage() const { return grid::countPerPage(view_mode_); }
int MainWindowUI::getTotalPages() const { return grid::totalPages(shown_tiles_.size(), view_mode_); }
int MainWindowUI::indexOfShown(VadIdoeraWidget* tile) const { return tile ? shown_tiles_.indexOf(tile) : -1; }
// Counts from 0, while the navigator counts from 1: hence the added and subtracted 1 where the two
// meet.
int MainWindowUI::getCurrentPage() const { return grid::pageOf(indexOfShown(focused_), view_mode_); }

void MainWindowUI::onPageModeIndexChanged(int index) {
  // Stored even when no grid is shown. Row 1 is written as 2, which buildTopBar() reads back at
  // the next start.
  AppContext::userConfig()->setValue("settings", "page_mode", index + 1);
  if (grid_page_) switchViewMode(grid::viewModeFromInt(index + 1));
}

// Keeps the focused tile in sight across a change of mode: with the focus at index 5 and four
// tiles a page, it lies on page 1 counted from 0, so the navigator selects 2. Without a focus it
// selects 1.
void MainWindowUI::switchViewMode(ViewMode mode) {
  view_mode_ = mode;
  // No grid yet: the mode is remembered, and onDeviceListLoaded() applies it once there is one.
  if (!navigator_) return;
  navigator_->reset(getTotalPages(), false);
  navigator_->select(indexOfShown(focused_) >= 0 ? getCurrentPage() + 1 : 1, false);
  onFocusedCamWidgetChanged();
}

void MainWindowUI::onPageNumberChanged(int page) {
  // Without this return, selecting the page already shown would move the focus to its first tile.
  if (page - 1 == getCurrentPage()) return;
  // Page 3 with four tiles a page starts at index 8. Focusing that tile is what turns the page,
  // since getCurrentPage() follows the focus.
  const int first = getCountPerPage() * (page - 1);
  // QList::at() needs an index inside the list, so a page beyond the shown tiles is refused and
  // the focus stays.
  if (first < 0 || first >= shown_tiles_.size()) {
    qWarning("MainWindowUI::onPageViewChanged should never enter");
    return;
  }
  focused_ = shown_tiles_.at(first);
  onFocusedCamWidgetChanged();
}

// Fills a slot that has no camera. The logo is drawn at half its pixel size, so a picture of 120
// by 80 shows as 60 by 40.
QWidget* MainWindowUI::newNoneCameraWidget() {
  auto* frame = new QFrame(container_);
  frame->setObjectName("empty_camera");
  auto* layout = new QGridLayout(frame);
  auto* label = new QLabel(frame);
  const QPixmap logo(":/res/imgs/qivora_gray.png");
  label->setPixmap(logo.scaled(qRound(logo.width() / 2.0), qRound(logo.height() / 2.0), Qt::IgnoreAspectRatio,
                               Qt::FastTransformation));
  layout->addWidget(label, 0, 0, Qt::AlignCenter);
  return frame;
}

// Swaps the visible page: hides the old tiles, collects the new ones by the focus and the view
// mode, fills free slots with placeholders and places them all. Run it after changing focused_,
// shown_tiles_ or the view mode.
void MainWindowUI::onFocusedCamWidgetChanged() {
  if (!container_) return;
  // The focused tile is left visible because the new page is the one that holds it; hiding it
  // would only make it flicker.
  for (VadIdoeraWidget* t : page_tiles_)
    if (t != focused_) t->hide();
  page_tiles_.clear();
  for (QWidget* p : placeholders_) {
    // Hidden now because deletion waits for the event loop, and the old frames would cover the new
    // page until then.
    p->hide();
    p->deleteLater();
  }
  placeholders_.clear();
  const int per = getCountPerPage();
  // With six tiles, four a page and the focus on the last, first is 4: indices 4 and 5 are tiles,
  // 6 and 7 become placeholders.
  const int first = getCurrentPage() * per;
  for (int i = first; i < first + per; ++i) {
    if (i < shown_tiles_.size())
      page_tiles_ << shown_tiles_.at(i);
    else
      placeholders_ << newNoneCameraWidget();
  }
  // isHidden() tells whether the tile itself was hidden. isVisible() would also be false when only
  // a parent is not on the screen yet.
  for (VadIdoeraWidget* t : page_tiles_)
    if (t->isHidden()) t->show();
  for (QWidget* p : placeholders_) p->show();
  resizeCameraList();
}

void MainWindowUI::getCamGeometry(QSize& tile, QSize& video, QMargins& margins, int& spacing) const {
  const grid::CamGeometry g = grid::camGeometry(window_->size(), title_bar_->isVisible(), view_mode_);
  tile = g.tile;
  video = g.video;
  margins = g.margins;
  spacing = g.spacing;
}

// Tiles are placed in the container's coordinates from the window's size:
// the container must already stand where the shown bars leave it. Showing or
// hiding a bar only schedules the layouts, so they are run here first, from
// the window down to the container's own frame; otherwise the tiles of a full
// screen would sit, for a moment, at the old container's place and be cut by
// its old size.
void MainWindowUI::settleLayouts() {
  QList<QWidget*> frames;
  for (QWidget* w = container_ ? container_->parentWidget() : nullptr; w; w = w->parentWidget()) {
    // The walk goes upward, and prepending turns it into a list from the outside in. An outer
    // layout sets the size the inner one works with, so it has to run first.
    frames.prepend(w);
    if (w == window_) break;
  }
  for (QWidget* w : frames)
    if (QLayout* l = w->layout()) l->activate();
}

// Gives each slot of the current mode its widget and rectangle. The geometry depends on the
// window's size and on whether the title bar is visible, so call it after either has changed.
void MainWindowUI::resizeCameraList() {
  if (!container_ || view_mode_ == ViewMode_None) return;
  settleLayouts();
  const grid::CamGeometry g = grid::camGeometry(window_->size(), title_bar_->isVisible(), view_mode_);
  const QList<QRect> slots_ = grid::slotRects(g, view_mode_);
  for (int k = 0; k < slots_.size(); ++k) {
    // Tiles take the first slots and placeholders the rest: with two of each, slot 2 gets
    // placeholder 0. A slot with neither is left alone, as when the window is resized before a
    // page has been filled.
    QWidget* w = nullptr;
    if (k < page_tiles_.size())
      w = page_tiles_.at(k);
    else if (k - page_tiles_.size() < placeholders_.size())
      w = placeholders_.at(k - page_tiles_.size());
    if (!w) continue;
    w->move(slots_.at(k).topLeft());
    w->resize(slots_.at(k).size());
  }
}

void MainWindowUI::fullScreen(bool on) {
  // Changing the geometry resizes the window, and onResizeEvent() would lay out the tiles while
  // the bars are still in their old state. The flag holds that back; the callers lay out
  // themselves once the bars are switched.
  full_screen_change_ = true;
  if (on) {
    saved_geometry_ = window_->saveGeometry();
    QRect r = screenOf(window_)->geometry();
    // setTop() moves the upper edge and leaves the bottom: a screen of 1920 by 1080 at (0, 0)
    // gives a window at (0, -1) that is 1081 high.
    r.setTop(r.top() - 1);
    window_->setGeometry(r);
  } else {
    window_->restoreGeometry(saved_geometry_);
    if (title_bar_->isMaximizedState()) window_->move(0, 0);
  }
  full_screen_change_ = false;
}

// Enlarges the window, hides the bars and shows the tile alone. The window and bars come first
// because the tile's rectangle is worked out from both.
void MainWindowUI::onEnterFullscreen(QPointer<VadIdoeraWidget> tile) {
  // The tile may have been deleted or its grid dropped while the signal was queued.
  if (!tile || !all_tiles_.contains(tile.data())) return;
  fullScreen(true);
  showBars(false);
  // Kept before the switch to a single tile, so that onLeaveFullscreen() can bring the old mode
  // back.
  mode_before_full_screen_ = view_mode_;
  focused_ = tile.data();
  if (view_mode_ != ViewMode_One) {
    picker_->setCurrentIndex(0, false);
    switchViewMode(ViewMode_One);
  } else {
    // One tile was already shown, so the page stays as it is and only its size changes.
    resizeCameraList();
  }
}

// Undoes onEnterFullscreen() in the same order: window, bars, then the mode. focused_ is kept, so
// the grid returns on the page that holds this tile.
void MainWindowUI::onLeaveFullscreen(QPointer<VadIdoeraWidget> tile) {
  if (!tile || !all_tiles_.contains(tile.data())) return;
  fullScreen(false);
  showBars(true);
  if (mode_before_full_screen_ != view_mode_) {
    picker_->setCurrentIndex(mode_before_full_screen_ - 1, false);
    switchViewMode(mode_before_full_screen_);
  } else {
    resizeCameraList();
  }
}

void MainWindowUI::onResizeEvent() {
  // Other pages are sized by the window's layout; the tiles alone need this call.
  if (!full_screen_change_ && status_ == Status_Cameras) resizeCameraList();
}

void MainWindowUI::slotQFrameDeviceListWheelEvent(QWheelEvent*) {}

void MainWindowUI::slotCameraWidgetWheelEvent(QWheelEvent*) { qDebug("wheel event"); }

// ---- single camera changes (not connected) --------------------------------------

bool MainWindowUI::roomInUse(const QString& room, VadIdoeraWidget* except) const {
  // A shared camera does not keep a room in use. The tile given as except is left out of the
  // search; null leaves out none.
  for (VadIdoeraWidget* t : all_tiles_)
    if (t != except && t->cameraClient()->getRoom() == room && !t->cameraClient()->isSharedByOther()) return true;
  return false;
}

// Calls the slot directly, not queued, so the window and bars are restored before the caller goes
// on. It must run while the tile is still in all_tiles_, or onLeaveFullscreen() would return
// without doing anything. A null tile is accepted.
void MainWindowUI::leaveFullscreenFor(VadIdoeraWidget* tile, const char* warning) {
  if (tile && tile == focused_ && tile->isFullScreenEx()) {
    qWarning("%s", warning);
    onLeaveFullscreen(tile);
  }
}

void MainWindowUI::onCameraAdded(VadIdoeraClient* client) {
  if (status_ != Status_Cameras || !room_bar_) return;
  const QString room = client->getRoom();
  if (!room_bar_->contains(room, client->isSharedByOther())) {
    qInfo("camera:%s added and it's room:%s not visibile", qPrintable(client->getId()), qPrintable(room));
    room_bar_->add(room, client->getRoomIcon(), client->isSharedByOther());
  }
  // Joins all_tiles_ only. It can appear on a page once applyRoomFilter() has taken it into
  // shown_tiles_.
  addTile(client);
  onGetRoomDeviceNum(all_tiles_);
  room_bar_->refresh();
}

void MainWindowUI::onCameraRemoved(VadIdoeraClient* client) {
  if (status_ != Status_Cameras || !room_bar_) return;
  VadIdoeraWidget* tile = nullptr;
  for (VadIdoeraWidget* t : all_tiles_)
    if (t->cameraClient() == client) tile = t;
  if (!tile) {
    qWarning("camera widget not found:%s", qPrintable(client->getId()));
    return;
  }
  leaveFullscreenFor(tile, "camera wa removed! that it is fullscreen now");
  // Taken out of every list and out of the focus before it is deleted; a later page change would
  // otherwise hide or show a widget that no longer exists.
  all_tiles_.removeAll(tile);
  shown_tiles_.removeAll(tile);
  page_tiles_.removeAll(tile);
  if (focused_ == tile) focused_ = nullptr;
  client->destroy();
  const QString room = client->getRoom();
  // The tile has left all_tiles_ by now, so the search finds other cameras only and needs no
  // exception.
  if (!roomInUse(room, nullptr)) room_bar_->remove(room, client->isSharedByOther());
  tile->deleteLater();
  onGetRoomDeviceNum(all_tiles_);
  room_bar_->refresh();
}

void MainWindowUI::onCameraModed(VadIdoeraClient* client, CameraRoom previous) {
  if (status_ != Status_Cameras || !room_bar_) return;
  VadIdoeraWidget* tile = nullptr;
  for (VadIdoeraWidget* t : all_tiles_)
    if (t->cameraClient() == client) tile = t;
  // tile is still null when no widget shows this client; the call then does nothing and only the
  // room bar is brought up to date.
  leaveFullscreenFor(tile, "camera wa room moded! that it is fullscreen now");
  const QString newRoom = client->getRoom();
  client->setRoom(newRoom, client->getRoomIcon());
  // Tested after the client has its new room, because roomInUse() reads the rooms from the
  // clients. When the last camera of Hall moves to Den, Hall leaves the bar and Den is added if it
  // is not there yet.
  if (!previous.name.isEmpty() && !roomInUse(previous.name, nullptr)) room_bar_->remove(previous.name, false);
  if (!room_bar_->contains(newRoom, client->isSharedByOther()))
    room_bar_->add(newRoom, client->getRoomIcon(), client->isSharedByOther());
  onGetRoomDeviceNum(all_tiles_);
  room_bar_->refresh();
}
