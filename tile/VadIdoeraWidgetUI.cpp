// Layout of a camera tile: top bar, stacked pages, playing page, the floating
// bottom bar, full screen and the texts taken from the play information.
#include "tile/VadIdoeraWidgetUI.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QEvent>
#include <QFont>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QTimer>
#include <QVersionNumber>
#include <QWheelEvent>

#include "QIVWidgets/QivLabel.h"
#include "QIVWidgets/StatusInfoFrame.h"
#include "core/ClientConfig.h"
#include "core/FileUtility.h"
#include "core/VersionUtil.h"
#include "tile/MotorControlWidget.h"
#include "tile/TileTunables.h"
#include "tile/TimeLineToolsWidget.h"
#include "tile/VideoPickers.h"
#include "tile/VideoSurface.h"

int ManinWindowRecording = 0;
// The tiles share this single pointer, so at most one of them is named as the sounding one. The
// destructor clears it when the named tile goes away, which keeps it from dangling.
VadIdoeraWidgetUI* VadIdoeraWidgetUI::s_audio_playing_widget_ = nullptr;

// Hands Esc and F11 releases to the tile while it is hovered or in full
// screen, wherever the keyboard focus is in the application. Present only
// then, so other windows keep their keys otherwise.
class TileKeyFilter : public QObject {
 public:
  // The filter is a child of the tile and is deleted with it, so ui_ needs no null check. It
  // starts out uninstalled; updateKeyFilter puts it on the application.
  explicit TileKeyFilter(VadIdoeraWidgetUI* ui) : QObject(ui), ui_(ui) {}

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    // Key presses and other events go on to their receivers untouched, so a key stroke is counted
    // once, when the key comes up.
    if (event->type() != QEvent::KeyRelease) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    // While a key is held down Qt marks the repeated releases as auto-repeat; they are passed on
    // here, and only the real key-up is handled.
    if (key->isAutoRepeat() || (key->key() != Qt::Key_Escape && key->key() != Qt::Key_F11)) return false;
    key->accept();
    ui_->onKeyReleased(key->key());
    // An application filter runs ahead of the filters on single widgets. Consuming the release
    // keeps the KeyRelease case for root_ from handling it as well, where F11 would enter full
    // screen and leave it again at once.
    return true;
  }

 private:
  VadIdoeraWidgetUI* ui_;
};

namespace {

QPushButton* makeButton(QWidget* parent, const char* name, int w, int h) {
  auto* b = new QPushButton(parent);
  b->setObjectName(name);
  b->setFixedSize(w, h);
  b->setCursor(Qt::PointingHandCursor);
  // Without this a click would move the keyboard focus to the button; the click handlers set the
  // focus themselves where they need it.
  b->setFocusPolicy(Qt::NoFocus);
  return b;
}

QLabel* makeFlag(QWidget* parent, const char* name) {
  auto* l = new QLabel(parent);
  l->setObjectName(name);
  l->setMargin(3);
  // Three quarters of the bar height in integer arithmetic: a bar height of 30, for example, would
  // give 30 * 3 / 4 = 22.
  l->setFixedHeight(tiletunables::kTopBarHeight * 3 / 4);
  l->setAlignment(Qt::AlignCenter);
  return l;
}

}  // namespace

// The parent is both the QObject parent and root_, so this object does not outlive the widget it
// fills. The order of the body matters: the build methods create the pages, the grid then places
// them, and retranslateUi comes last because it writes to their labels and buttons without null
// checks.
VadIdoeraWidgetUI::VadIdoeraWidgetUI(QWidget* parent, const Option& option)
    : QObject(parent), root_(parent), option_(option) {
  root_->setObjectName("QWidgetRoot");
  root_->setStyleSheet(FileUtility::readAll(":/res/css/CameraWidget.css"));

  buildTopBar();
  buildOfflinePage();
  buildStoppedPage();
  buildAuthPage();
  buildSleepPage();
  buildErrorPage();
  buildPlayingPage();
  buildLoadingPage();
  buildUnattendedPage();
  buildUnsupportedPage();

  auto* grid = new QGridLayout(root_);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(0);
  grid->addWidget(play_top_bar_, 0, 0, 1, 3);
  // The pages share the same cells below the top bar and therefore lie on top of one another. They
  // all start hidden, so one has to be shown explicitly, with the others kept hidden.
  for (QWidget* page : {static_cast<QWidget*>(offline_widget_), static_cast<QWidget*>(stopped_widget_),
                        static_cast<QWidget*>(auth_widget_), static_cast<QWidget*>(stopped_sleep_widget_),
                        static_cast<QWidget*>(stopped_error_widget_), playing_widget_,
                        static_cast<QWidget*>(loading_widget_), static_cast<QWidget*>(stopped_unattended_widget_),
                        static_cast<QWidget*>(stopped_unsupported_widget_)}) {
    grid->addWidget(page, 1, 0, 3, 3);
    page->hide();
  }
  grid->setRowStretch(0, 0);
  grid->setRowStretch(1, 1);

  // Makes Qt send HoverEnter and HoverLeave to root_. eventFilter derives hovered_ from them, and
  // the bottom bar, the key filter and entering full screen all depend on that flag.
  root_->setAttribute(Qt::WA_Hover);
  root_->installEventFilter(this);
  key_filter_ = new TileKeyFilter(this);
  retranslateUi();
}

VadIdoeraWidgetUI::~VadIdoeraWidgetUI() {
  // As a child the filter would be deleted only later, in the QObject base destructor. Taking it
  // off now keeps key events from reaching a tile that is already partly destroyed.
  if (key_filter_) qApp->removeEventFilter(key_filter_);
  // Tested first because the pointer may name another tile by now, and that one must stay
  // registered.
  if (s_audio_playing_widget_ == this) {
    qDebug("reset audio playing widget to null for deleting");
    s_audio_playing_widget_ = nullptr;
  }
}

int VadIdoeraWidgetUI::getTopBarHeight() { return tiletunables::kTopBarHeight; }

void VadIdoeraWidgetUI::buildTopBar() {
  play_top_bar_ = new QFrame(root_);
  play_top_bar_->setObjectName("play_top_bar_");
  play_top_bar_->setFixedHeight(tiletunables::kTopBarHeight);
  auto* h = new QHBoxLayout(play_top_bar_);
  h->setContentsMargins(8, 0, 8, 0);
  h->setSpacing(0);
  name_label_ = new QLabel(play_top_bar_);
  name_label_->setObjectName("name_label_");
  timestamp_label_ = new QLabel(play_top_bar_);
  timestamp_label_->setObjectName("timestamp_label_");
  // updateVideoFrame fills this label only while it is visible, so once it is shown the time
  // appears with the next frame.
  timestamp_label_->hide();
  speed_label_ = new QLabel(play_top_bar_);
  speed_label_->setObjectName("speed_label_");
  speed_label_->hide();
  online_flag_ = makeFlag(play_top_bar_, "online_flag_");
  offline_flag_ = makeFlag(play_top_bar_, "offline_flag_");
  online_owned_flag_ = makeFlag(play_top_bar_, "online_owned_flag_");
  offline_owned_flag_ = makeFlag(play_top_bar_, "offline_owned_flag_");
  online_owned_flag_->hide();
  offline_owned_flag_->hide();
  h->addSpacing(5);
  h->addWidget(name_label_);
  h->addSpacing(5);
  h->addWidget(timestamp_label_);
  // The stretch pushes the speed and the flags to the right edge; hidden labels take up no room in
  // the layout.
  h->addStretch();
  h->addWidget(speed_label_);
  h->addSpacing(5);
  h->addWidget(online_flag_);
  h->addWidget(offline_flag_);
  h->addSpacing(5);
  h->addWidget(online_owned_flag_);
  h->addWidget(offline_owned_flag_);
}

void VadIdoeraWidgetUI::buildPlayingPage() {
  playing_widget_ = new QWidget(root_);
  playing_widget_->setObjectName("playing_widget_");

  // Outside the layout, lowest: the video surface.
  video_surface_ = new VideoSurface(playing_widget_);
  video_surface_->setObjectName("video_surface_");
  video_surface_->setFrameShadow(QFrame::Plain);
  video_surface_->setAlignment(Qt::AlignCenter);
  video_surface_->setAttribute(Qt::WA_TranslucentBackground);

  auto* grid = new QGridLayout(playing_widget_);
  grid->setSpacing(0);
  grid->setContentsMargins(0, 0, 0, 0);
  status_info_frame_ = new StatusInfoFrame(playing_widget_);
  grid->addWidget(status_info_frame_, 0, 0, 3, 2);
  // The overlay covers the whole page; what it shows stays centred in the
  // part above the bottom bar, which would hide its lower half otherwise.
  if (QLayout* overlay = status_info_frame_->layout()) {
    QMargins m = overlay->contentsMargins();
    m.setBottom(m.bottom() + tiletunables::kBottomBarHeight);
    overlay->setContentsMargins(m);
  }
  // An empty frame that the layout keeps at the resting place of the bottom bar. The bar itself is
  // outside the layout, so showBottomBar and onResize read their target rectangle from this frame.
  play_bottom_bar_pos_ = new QFrame(playing_widget_);
  play_bottom_bar_pos_->setObjectName("play_bottom_bar_pos_");
  play_bottom_bar_pos_->setFixedHeight(tiletunables::kBottomBarHeight);
  grid->addWidget(play_bottom_bar_pos_, 2, 0, 1, 2);
  house_keeping_btn_ = makeButton(playing_widget_, "house_keeping_btn_", 70, 70);
  grid->addWidget(house_keeping_btn_, 1, 1, Qt::AlignRight);
  house_keeping_btn_->hide();
  connect(house_keeping_btn_, &QPushButton::clicked, this, &VadIdoeraWidgetUI::onHouseKeepingBtnClicked);
  // Without motor support motor_ stays null, so code that touches it later has to test it first.
  if (option_.supportMotor) {
    motor_ = new MotorControlWidget(option_.profile, playing_widget_);
    grid->addWidget(motor_, 1, 0);
    motor_->hide();
    connect(motor_, &MotorControlWidget::motorDirectionTiggered, this, &VadIdoeraWidgetUI::motorDirectionTiggered);
  }
  grid->setRowStretch(0, 1);
  grid->setRowStretch(1, 0);
  grid->setRowStretch(2, 0);

  record_time_label_ = new QLabel(playing_widget_);
  record_time_label_->setObjectName("record_time_label_");
  record_time_label_->setWordWrap(true);
  record_time_label_->setAlignment(Qt::AlignCenter);
  record_time_label_->setStyleSheet("color: rgb(231,77,77);");
  QFont bold = record_time_label_->font();
  // 75 is QFont::Bold on the weight scale of Qt 5.
  bold.setWeight(75);
  record_time_label_->setFont(bold);
  // A sample text of typical length, so that adjustSize gives the label a usable size before the
  // first real time arrives.
  record_time_label_->setText("00:01:30");
  record_time_label_->adjustSize();
  record_time_label_->hide();

  msg_label_ = new QLabel(playing_widget_);
  msg_label_->setObjectName("msg_label_");
  msg_label_->setStyleSheet("color: white; background-color: rgba(20, 20, 20, 180); border-radius: 5px; padding: 6px;");
  msg_label_->setWordWrap(true);
  msg_label_->setAlignment(Qt::AlignCenter);
  msg_label_->hide();

  // Created last, so it is stacked above the video, the overlay and the labels, and left out of
  // the layout so that the animation can move it freely.
  play_bottom_bar_ = new QFrame(playing_widget_);
  play_bottom_bar_->setObjectName("play_bottom_bar_");
  // The empty rectangle keeps the bar out of sight until its first slide. The picker handlers in
  // buildBottomBar also take an empty geometry to mean that the bar is down.
  play_bottom_bar_->setGeometry(QRect());
  play_bottom_bar_->installEventFilter(this);
  buildBottomBar();
}

void VadIdoeraWidgetUI::buildBottomBar() {
  auto* h = new QHBoxLayout(play_bottom_bar_);
  h->setSpacing(0);
  h->setContentsMargins(0, 0, 0, 0);

  stop_play_btn_ = makeButton(play_bottom_bar_, "stop_play_btn_", 35, 30);
  connect(stop_play_btn_, &QPushButton::clicked, this, [this] {
    Q_EMIT stopPlayTriggered();
    StopPlayCloseAudio();
  });
  h->addWidget(stop_play_btn_);

  time_line_tools_ = new TimeLineToolsWidget(play_bottom_bar_);
  // The position is in seconds since the epoch and is shown as local time of day: 3600 reads
  // 01:00:00 where local time is UTC.
  connect(time_line_tools_, &TimeLineToolsWidget::locationChanged, this, [this](int timestamp) {
    status_info_frame_->showText(" " + QDateTime::fromSecsSinceEpoch(timestamp).toString("hh:mm:ss") + " ");
  });
  connect(time_line_tools_, &TimeLineToolsWidget::locationSelected, this, &VadIdoeraWidgetUI::onLocationSelected);
  connect(time_line_tools_, &TimeLineToolsWidget::locationSwitched, status_info_frame_, &StatusInfoFrame::hide);
  connect(time_line_tools_, &TimeLineToolsWidget::signalWheelEvent, this,
          &VadIdoeraWidgetUI::slotsTimeLineToolsWidgetWheelEvent);
  // The timeline gets the width that the fixed parts leave: on a bar 640 wide that is 640 - 35 -
  // 158 = 447.
  h->addWidget(time_line_tools_, 1);

  control_panel_ = new QWidget(play_bottom_bar_);
  control_panel_->setObjectName("control_panel_");
  control_panel_->setFixedSize(158, tiletunables::kBottomBarHeight);
  auto* g = new QGridLayout(control_panel_);
  g->setContentsMargins(0, 0, 0, 0);
  g->setSpacing(0);

  sound_btn_ = makeButton(control_panel_, "sound_btn_", 32, 32);
  mute_btn_ = makeButton(control_panel_, "mute_btn_", 32, 32);
  mute_btn_->hide();
  g->addWidget(sound_btn_, 0, 0, Qt::AlignCenter);
  // Both buttons sit in one cell, so whoever shows one has to hide the other. The record and full
  // screen pairs below work the same way.
  g->addWidget(mute_btn_, 0, 0, Qt::AlignCenter);
  connect(sound_btn_, &QPushButton::clicked, this, &VadIdoeraWidgetUI::onSoundBtnClicked);
  connect(mute_btn_, &QPushButton::clicked, this, &VadIdoeraWidgetUI::onMuteBtnClicked);

  quality_cbx_ = new VideoSolutionCombobox(option_.profile.videoSolutions, control_panel_, true);
  quality_cbx_->setObjectName("quality_cbx_");
  quality_cbx_->setFixedSize(45, 28);
  // Set before the connect that follows, so the starting choice is not sent out as qualityChanged.
  quality_cbx_->setQuality(option_.quality, false);
  connect(quality_cbx_, &VideoSolutionCombobox::currentQualityChanged, this, &VadIdoeraWidgetUI::qualityChanged);
  g->addWidget(quality_cbx_, 0, 1, Qt::AlignCenter);

  playback_speed_cbx_ = new VideoPlayBackSpeedCombobox(control_panel_, true);
  playback_speed_cbx_->setObjectName("playback_speed_cbx_");
  playback_speed_cbx_->setFixedSize(45, 28);
  // Here too the starting value is set before connecting, so building the bar does not emit
  // playbackspeedChanged.
  playback_speed_cbx_->setPlayBack(1);
  connect(playback_speed_cbx_, &VideoPlayBackSpeedCombobox::currentPlayBackChanged, this,
          &VadIdoeraWidgetUI::playbackspeedChanged);
  g->addWidget(playback_speed_cbx_, 0, 2, Qt::AlignCenter);

  // The pickers open upward, over the corner where the event button floats:
  // the button steps aside while a picker's menu is open.
  for (PickerButton* picker : {static_cast<PickerButton*>(quality_cbx_), static_cast<PickerButton*>(playback_speed_cbx_)}) {
    connect(picker, &PickerButton::beforePopup, this, [this] { house_keeping_btn_->hide(); });
    connect(picker, &PickerButton::afterPopup, this, [this] {
      // The pointer may have left while the menu was open, so the button returns only if the bar
      // is still up. During a slide it is left alone, because onBottomBarMotionFinished decides
      // about it at the end. The animation is created further down but exists before a menu can be
      // opened.
      if (hovered_ && status_ == Playing && !play_bottom_bar_->geometry().isEmpty() &&
          bottom_bar_animation_->state() != QAbstractAnimation::Running)
        house_keeping_btn_->setVisible(houseKeepingAllowed());
    });
  }

  screenshot_btn_ = makeButton(control_panel_, "QPushButtonScreenshot", 32, 32);
  connect(screenshot_btn_, &QPushButton::clicked, this, &VadIdoeraWidgetUI::slotQPushButtonScreenshot2Clicked);
  g->addWidget(screenshot_btn_, 1, 0, Qt::AlignCenter);

  record_btn_on_ = makeButton(control_panel_, "record_btn_on_", 32, 32);
  record_btn_off_ = makeButton(control_panel_, "record_btn_off_", 32, 32);
  record_btn_off_->hide();
  g->addWidget(record_btn_on_, 1, 1, Qt::AlignCenter);
  g->addWidget(record_btn_off_, 1, 1, Qt::AlignCenter);
  connect(record_btn_on_, &QPushButton::clicked, this, &VadIdoeraWidgetUI::onRecordBtnOnClicked);
  connect(record_btn_off_, &QPushButton::clicked, this, &VadIdoeraWidgetUI::onRecordBtnOffClicked);

  full_screen_btn_ = makeButton(control_panel_, "full_screen_btn_", 32, 32);
  normal_screen_btn_ = makeButton(control_panel_, "normal_screen_btn_", 32, 32);
  normal_screen_btn_->hide();
  g->addWidget(full_screen_btn_, 1, 2, Qt::AlignCenter);
  g->addWidget(normal_screen_btn_, 1, 2, Qt::AlignCenter);
  connect(full_screen_btn_, &QPushButton::clicked, this, &VadIdoeraWidgetUI::onFullScreenBtnClicked);
  connect(normal_screen_btn_, &QPushButton::clicked, this, &VadIdoeraWidgetUI::onNormalScreenBtnClicked);
  h->addWidget(control_panel_);

  bottom_bar_animation_ = new QPropertyAnimation(play_bottom_bar_, "geometry", this);
  bottom_bar_animation_->setDuration(tiletunables::kBarSlideMs);
  bottom_bar_animation_->setDirection(QAbstractAnimation::Backward);
  // Emitted when a slide in either direction runs to its end, but not after stop(). The slot
  // therefore has to find out by itself whether the bar is now up or down.
  connect(bottom_bar_animation_, &QPropertyAnimation::finished, this, &VadIdoeraWidgetUI::onBottomBarMotionFinished);
}

// ---------------------------------------------------------------------------
// The bottom bar

void VadIdoeraWidgetUI::showBottomBar(bool show) {
  // A single animation serves both ways: it runs forward from a rectangle below the resting place
  // up to it, and backward to slide out.
  QPropertyAnimation* a = bottom_bar_animation_;
  qWarning("bottom bar is showing or hiding %d %d %d", static_cast<int>(a->state()), static_cast<int>(a->direction()),
           show ? 1 : 0);
  if (a->state() == QAbstractAnimation::Running) {
    const bool forward = a->direction() == QAbstractAnimation::Forward;
    // A slide already going the requested way is left to finish, since restarting it would make
    // the bar jump back to the beginning.
    if (forward == show) return;
    qWarning("bottom bar is showing or hiding %d %d", static_cast<int>(a->direction()), show ? 1 : 0);
    // Stopping does not emit finished, so onBottomBarMotionFinished is not run for the slide that
    // is broken off, only for the one started below.
    a->stop();
  }
  const QRect p = play_bottom_bar_pos_->geometry();
  // The start is the resting rectangle moved down by its height less one pixel, as QRect's
  // bottom() is the last row inside. With top 400 and bottom 459 it runs from 459 to 2 * 459 - 400
  // = 518, again 60 rows. Values are read anew on each call because the tile may have been
  // resized.
  a->setStartValue(QRect(QPoint(p.left(), p.bottom()), QPoint(p.right(), 2 * p.bottom() - p.top())));
  a->setEndValue(p);
  a->setDuration(tiletunables::kBarSlideMs);
  if (show) {
    a->setEasingCurve(QEasingCurve::OutSine);
    a->setDirection(QAbstractAnimation::Forward);
    a->start();
  } else {
    // Backward plays from the end value to the start value, so the same two rectangles take the
    // bar down again.
    a->setDirection(QAbstractAnimation::Backward);
    a->setEasingCurve(QEasingCurve::InSine);
    a->start();
    // On the way out the motor control and the button vanish at once; on the way in they wait for
    // onBottomBarMotionFinished.
    if (motor_) motor_->hide();
    house_keeping_btn_->hide();
  }
}

bool VadIdoeraWidgetUI::houseKeepingAllowed() const {
  const QVersionNumber app = VersionUtil::getModuleVersion(QCoreApplication::applicationFilePath());
  const QVersionNumber cloud = QVersionNumber::fromString(option_.profile.cloudVersion);
  // Versions compare number by number, so 1.10.0 counts as newer than 1.9.0, and an equal version
  // is enough. A cloudVersion with no leading number parses to a null version, which does not hold
  // the button back. The tile must also have owned equal to 1.
  return QVersionNumber::compare(app, cloud) >= 0 && option_.owned == 1;
}

void VadIdoeraWidgetUI::onBottomBarMotionFinished() {
  // Goes by where the pointer is now, not by the direction of the slide.
  if (hovered_) {
    play_bottom_bar_->setFocus(Qt::OtherFocusReason);
    // The motor control belongs to live video, so it stays hidden if the last frame came from a
    // playback.
    if (motor_) motor_->setVisible(!is_playback_);
    house_keeping_btn_->setVisible(houseKeepingAllowed());
  } else {
    // Collapses the bar after it has slid out, so that its geometry reads as empty until the next
    // slide.
    play_bottom_bar_->resize(0, 0);
    if (motor_) motor_->hide();
    house_keeping_btn_->hide();
  }
}

// ---------------------------------------------------------------------------
// Hover, keys and full screen

void VadIdoeraWidgetUI::updateKeyFilter() {
  // Taken off first, so nothing is left installed when neither condition holds. Installing again
  // also moves this tile to the front, as Qt asks the most recently installed filter first.
  qApp->removeEventFilter(key_filter_);
  if (hovered_ || full_screen_) qApp->installEventFilter(key_filter_);
}

void VadIdoeraWidgetUI::takeKeyboard() { root_->setFocus(Qt::OtherFocusReason); }

void VadIdoeraWidgetUI::onKeyReleased(int key) {
  // F11 toggles: leaving works from anywhere, while entering needs the pointer over the tile.
  // eventFilter sends a double click through here as F11, so both follow the same rule.
  if (key == Qt::Key_F11) {
    if (full_screen_) {
      leaveFullScreen();
    } else {
      takeKeyboard();
      if (hovered_) enterFullScreen();
    }
  } else if (key == Qt::Key_Escape) {
    if (full_screen_) leaveFullScreen();
  }
}

bool VadIdoeraWidgetUI::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  // Window activation changes end here and do not reach root_ or the bar.
  if ((watched == root_ || watched == play_bottom_bar_) &&
      (type == QEvent::WindowActivate || type == QEvent::WindowDeactivate))
    return true;
  if (watched == play_bottom_bar_) {
    if (type == QEvent::Wheel) {
      auto* wheel = static_cast<QWheelEvent*>(event);
      const QPoint delta = wheel->angleDelta();
      // Zooming needs Ctrl and a purely vertical wheel turn, and is off while the overlay shows
      // its motion. One notch on a common mouse gives an angleDelta of (0, 120), which zooms in;
      // (0, -120) zooms out.
      if (delta.y() != 0 && delta.x() == 0 && (wheel->modifiers() & Qt::ControlModifier) &&
          !status_info_frame_->isShowingMotion()) {
        // The pointer is over the bar, not the video, so its global position is converted to the
        // coordinates of the surface.
        const QPoint at = video_surface_->mapFromGlobal(wheel->globalPosition().toPoint());
        if (delta.y() > 0)
          video_surface_->zoomIn(at);
        else
          video_surface_->zoomOut(at);
      }
    }
    return QObject::eventFilter(watched, event);
  }
  if (watched != root_) return QObject::eventFilter(watched, event);
  switch (type) {
    case QEvent::HoverEnter:
      // The flag is tracked in every status, because keys and full screen need it too; the guard
      // makes a repeated enter event harmless to a slide in progress.
      if (!hovered_) {
        hovered_ = true;
        updateKeyFilter();
        // Only the playing page has the bar. On other pages just the flag and the key filter
        // change.
        if (status_ == Playing) showBottomBar(true);
      }
      break;
    case QEvent::HoverLeave:
      if (hovered_) {
        hovered_ = false;
        updateKeyFilter();
        if (status_ == Playing) showBottomBar(false);
      }
      break;
    case QEvent::MouseButtonDblClick:
      onKeyReleased(Qt::Key_F11);
      break;
    case QEvent::KeyRelease: {
      auto* key = static_cast<QKeyEvent*>(event);
      if (key->key() == Qt::Key_F11) {
        onKeyReleased(Qt::Key_F11);
        key->accept();
      } else if (key->key() == Qt::Key_Escape) {
        onKeyReleased(Qt::Key_Escape);
        key->accept();
      }
      break;
    }
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}

void VadIdoeraWidgetUI::enterFullScreen() {
  // Only the flag, the buttons and the key filter change here; the window itself is left to
  // whoever receives the signal. The signal goes last, so its receivers already see isFullScreen()
  // as true.
  full_screen_ = true;
  full_screen_btn_->hide();
  normal_screen_btn_->show();
  updateKeyFilter();
  Q_EMIT enterFullscreen();
}

void VadIdoeraWidgetUI::leaveFullScreen() {
  full_screen_ = false;
  normal_screen_btn_->hide();
  full_screen_btn_->show();
  // If the pointer is no longer over the tile, this takes the key filter off the application.
  updateKeyFilter();
  Q_EMIT leaveFullscreen();
}

void VadIdoeraWidgetUI::onFullScreenBtnClicked() {
  takeKeyboard();
  if (!full_screen_ && hovered_) enterFullScreen();
}

void VadIdoeraWidgetUI::onNormalScreenBtnClicked() {
  if (full_screen_) leaveFullScreen();
}

void VadIdoeraWidgetUI::doFullScreen(bool on) {
  if (on) takeKeyboard();
  if (on) {
    // Without the pointer over the tile a request to enter only moves the keyboard focus;
    // full_screen_ stays false and no signal is sent.
    if (!full_screen_ && hovered_) enterFullScreen();
  } else if (full_screen_) {
    leaveFullScreen();
  }
}

// ---------------------------------------------------------------------------
// Resizing

QSize VadIdoeraWidgetUI::videoSize() const { return video_surface_->size(); }

void VadIdoeraWidgetUI::placeFloatingLabels() {
  const int w = root_->width();
  const int h = root_->height();
  // The sizes depend on the current text, so they are brought up to date before the positions are
  // computed from them.
  record_time_label_->adjustSize();
  // Centred across and in the upper part: in a 640 x 480 tile a label of 80 x 20 goes to x = 560 /
  // 2 = 280 and y = 460 / 4 - 30 = 85.
  record_time_label_->move((w - record_time_label_->width()) / 2, (h - record_time_label_->height()) / 4 - 30);
  msg_label_->adjustSize();
  // Slightly above the middle: in the same tile a label of 200 x 40 goes to x = 220 and y = (480 -
  // 40 - 30) / 2 = 205.
  msg_label_->move((w - msg_label_->width()) / 2, (h - msg_label_->height() - 30) / 2);
}

void VadIdoeraWidgetUI::onResize() {
  const int w = root_->width();
  // The playing page starts below the top bar, and the surface is outside its layout, so its size
  // is worked out by hand.
  const int h = root_->height() - tiletunables::kTopBarHeight;
  video_surface_->resize(w, h);
  video_surface_->ResetLevel();
  video_surface_->move(0, 0);
  const QPixmap pic = video_surface_->pixmap(Qt::ReturnByValue);
  // Stretches the picture already shown to the new size, so the surface is filled until the next
  // frame comes. There may be no picture yet, hence the null test.
  if (!pic.isNull()) video_surface_->setPixmap(pic.scaled(w, h, Qt::IgnoreAspectRatio));
  placeFloatingLabels();
  placeOfflineHouseKeepingBtn();
  // The bar is up only on a hovered playing tile. On another page the
  // placeholder's geometry is stale (that page is not laid out), and a bar
  // put up there would stay once the pointer left, since the slide out is
  // only for a playing tile.
  if (hovered_ && status_ == Playing) {
    if (bottom_bar_animation_->state() == QAbstractAnimation::Running) {
      qDebug("bottom bar is showing or hiding");
      // The running slide still aims at rectangles taken before the resize and would overwrite the
      // geometry set below.
      bottom_bar_animation_->stop();
    }
    // The placeholder follows the page's layout, which may not have run yet.
    if (QLayout* l = playing_widget_->layout()) l->activate();
    play_bottom_bar_->setGeometry(play_bottom_bar_pos_->geometry());
    if (!play_bottom_bar_->hasFocus()) play_bottom_bar_->setFocus(Qt::OtherFocusReason);
  }
}

// ---------------------------------------------------------------------------
// Texts from the play information

void VadIdoeraWidgetUI::updateVideoFrame(const FrameInfo& fi) {
  // A frame has arrived, so a motion overlay has done its job; an overlay showing plain text is
  // left alone.
  if (status_info_frame_->isVisible() && status_info_frame_->isShowingMotion()) {
    QPointer<StatusInfoFrame> overlay = status_info_frame_;
    // With this as context the timer is dropped if the tile is destroyed first, and the QPointer
    // covers the overlay being deleted on its own.
    QTimer::singleShot(tiletunables::kOverlayHideAfterFrameMs, this, [overlay] {
      if (overlay) overlay->hide();
    });
  }
  if (timestamp_label_->isVisible())
    timestamp_label_->setText(QDateTime::fromSecsSinceEpoch(fi.timestamp).toString(tr("MM/dd/yyyy hh:mm:ss")));
  time_line_tools_->updateFrameInfo(fi);
  // Kept for onBottomBarMotionFinished, which has no frame at hand when it decides about the motor
  // control.
  is_playback_ = fi.isPlayback;
}

void VadIdoeraWidgetUI::updateVideoFrame(const QPixmap& pic, const FrameInfo& fi) {
  updateVideoFrame(fi);
  if (!pic.isNull()) {
    // Keeps the frame at its original size; only the copy put on the surface is scaled. A null
    // picture leaves both as they were, yet the controls below are still updated.
    last_frame_ = pic;
    if (pic.size() != video_surface_->size())
      video_surface_->setPixmap(pic.scaled(video_surface_->size()));
    else
      video_surface_->setPixmap(pic);
  }
  if (fi.isPlayback) {
    // Quality can be chosen only for live video and speed only for playback, and a running
    // recording locks whichever would be available. This is applied again with each frame that
    // comes through here.
    setVideoQualityEnabled(false);
    setVideoPlayBackSpeedEnabled(!recording_);
  } else {
    setVideoPlayBackSpeedEnabled(false);
    // The same value that onLocationSelected sets for a start time of 0, so a speed chosen for
    // playback does not linger on live video.
    setVideoPlayBackSpeed(4);
    setVideoQualityEnabled(!recording_);
  }
  setMotorCtrlVisible(!fi.isPlayback);
}

void VadIdoeraWidgetUI::updateNetSpeed(int bytesPerSecond) {
  const qint64 v = bytesPerSecond;
  // The widening to 64 bits comes first, so that even the lowest int can be negated without
  // overflow.
  const qint64 a = v < 0 ? -v : v;
  QString text;
  // The magnitude picks the unit and the sign is kept: 1572864 gives 1.5MB/S, and -2048 gives
  // -2KB/S. Below 1 MB the division drops the remainder, so 1000 reads 0KB/S.
  if (a >= (qint64(1) << 30))
    text = QString::asprintf("%.1fGB/S", static_cast<double>(v) / (1 << 30));
  else if (a >= (qint64(1) << 20))
    text = QString::asprintf("%.1fMB/S", static_cast<double>(v) / (1 << 20));
  else
    text = QString::asprintf("%dKB/S", static_cast<int>(v / 1024));
  speed_label_->setText(text);
}

void VadIdoeraWidgetUI::showVideoFrameBuffering(bool b) {
  buffering_ = b;
  // An overlay that is already visible is not replaced. Passing false only clears the flag; the
  // overlay goes away when updateVideoFrame sees the next frame.
  if (b && status_ == Playing && !status_info_frame_->isVisible()) status_info_frame_->showMotion();
}

QString VadIdoeraWidgetUI::secToTime(int seconds) { return ClientConfig::secToTime(seconds); }

void VadIdoeraWidgetUI::showRecordTimeInfo(int seconds) {
  // A negative value ends the display and resets the text, so the next recording does not begin
  // with the old time.
  if (seconds < 0) {
    record_time_label_->hide();
    record_time_label_->setText("00:00:00");
    return;
  }
  // Tied to recording_, so a late update after the recording has stopped does not bring the label
  // back.
  record_time_label_->setVisible(recording_);
  record_time_label_->setText(secToTime(seconds));
}

void VadIdoeraWidgetUI::setVideoPlayBackSpeedEnabled(bool enabled) { playback_speed_cbx_->setEnabled(enabled); }

void VadIdoeraWidgetUI::setVideoQualityEnabled(bool enabled) { quality_cbx_->setEnabled(enabled); }

void VadIdoeraWidgetUI::setMotorCtrlVisible(bool visible) {
  // Ignored while the pointer is away, since the control comes and goes with the bottom bar;
  // onBottomBarMotionFinished shows it after the next slide in.
  if (motor_ && hovered_) motor_->setVisible(visible);
}

void VadIdoeraWidgetUI::setName(const QString& name) {
  name_label_->setText(name);
  name_label_->setToolTip(name);
}

// ---------------------------------------------------------------------------
// Timeline choices

void VadIdoeraWidgetUI::onLocationSelected(int startTime, int offsetTime, int endTime) {
  qInfo("ui Location Selected %d offsetTime %d endTime %d", startTime, offsetTime, endTime);
  start_time_ = startTime;
  // A start time of 0 sets the controls as for live video: speed is reset and locked, sound and
  // recording are enabled. Any other start time unlocks only the speed picker.
  if (startTime == 0) {
    playback_speed_cbx_->setPlayBack(4);
    sound_btn_->setEnabled(true);
    mute_btn_->setEnabled(true);
    record_btn_on_->setEnabled(true);
    record_btn_off_->setEnabled(true);
    playback_speed_cbx_->setEnabled(false);
  } else {
    playback_speed_cbx_->setEnabled(true);
  }
  // Covers the wait for the chosen position; updateVideoFrame hides it again shortly after a frame
  // arrives.
  status_info_frame_->showMotion();
}

// ---------------------------------------------------------------------------
// Texts

void VadIdoeraWidgetUI::retranslateUi() {
  // tr() looks texts up at the moment of the call, so this has to run again after a change of
  // language.
  online_flag_->setText(tr("online"));
  offline_flag_->setText(tr("offline"));
  online_owned_flag_->setText(tr("Shared"));
  offline_owned_flag_->setText(tr("Shared"));
  stop_play_btn_->setToolTip(tr("Stop Play"));
  sound_btn_->setToolTip(tr("AudioOn"));
  mute_btn_->setToolTip(tr("AudioOff"));
  full_screen_btn_->setToolTip(tr("FullScreen"));
  normal_screen_btn_->setToolTip(tr("ExitFullScreen"));
  screenshot_btn_->setToolTip(tr("QPushButtonScreenshot"));
  record_btn_on_->setToolTip(tr("RecordOn"));
  record_btn_off_->setToolTip(tr("RecordOff"));
  house_keeping_btn_->setToolTip(tr("house_keeping_btn_"));

  // Looked up by object name, so the spelling must match the one given to the label; if nothing
  // matches, the text is simply left as it is.
  if (auto* offline = root_->findChild<QLabel*>("offline_lable")) offline->setText(tr("Offline"));
  offline_house_keeping_btn_->setToolTip(tr("house_keeping_btn_"));
  play_btn_->setToolTip(tr("Play"));
  sleep_msg_->setText(tr("Camera is sleep"));
  wake_up_btn_->setText(tr("wakeup"));
  retry_text_->setText(tr("Click to retry"));
  unattended_text_->setText(tr("Unattended continuous playback"));
  continue_btn_->setText(tr("continue_btn"));
  unsupported_text_->setText(tr("This device is not supported"));
  back_btn_->setText(tr("back_btn"));
  // Null means that the current status has no loading text, and the loading page is then not
  // touched.
  const QString loading = loadingText(static_cast<Status>(status_));
  if (!loading.isNull()) updateLoadingStatus(loading);
  if (status_info_frame_ && buffering_) status_info_frame_->showMotion();
  // Builds the error text again from the kept code. During construction status_ is still 0, so
  // this does not run then.
  if (status_ == Stopped4Error) errorOccured(error_code_);
}
