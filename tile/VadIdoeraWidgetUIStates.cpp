// The tile's fourteen states and the eight pages that are not the picture.
#include <QFrame>
#include <QLabel>
#include <QMovie>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "QIVWidgets/QivLabel.h"
#include "QIVWidgets/ShownMovie.h"
#include "QIVWidgets/StatusInfoFrame.h"
#include "tile/PinCodeWidget.h"
#include "tile/TileTunables.h"
#include "tile/VadIdoeraWidgetUI.h"
#include "tile/VideoSurface.h"

namespace {

QFrame* makePage(QWidget* parent, const char* name) {
  auto* f = new QFrame(parent);
  // Style rules find a page by this name, as setBackground does, so renaming a page breaks its
  // styling.
  f->setObjectName(name);
  return f;
}

QLabel* makePicture(QWidget* parent, const char* name) {
  auto* l = new QLabel(parent);
  l->setObjectName(name);
  l->setFixedSize(40, 40);
  return l;
}

QPushButton* makeTextButton(QWidget* parent, const char* name) {
  auto* b = new QPushButton(parent);
  b->setObjectName(name);
  b->setCursor(Qt::PointingHandCursor);
  // Without a focus policy, neither a click nor the Tab key moves the keyboard focus to the
  // button.
  b->setFocusPolicy(Qt::NoFocus);
  return b;
}

}  // namespace

// The texts are fixed English and not translated, unlike those of loadingText. The switch has no
// default, so compilers can warn about a state left out; the last return covers values outside the
// enum.
QString VadIdoeraWidgetUI::status2String(Status status) {
  switch (status) {
    case ReadingProperties:
      return "reading properties";
    case Stopped:
      return "stopped";
    case Stopped4Sleep:
      return "stopped 4 sleep";
    case Stopped4Error:
      return "stopped 4 error";
    case PinCode:
      return "pincode";
    case Authing:
      return "authing";
    case Connecting:
      return "connecting";
    case Disconnecting:
      return "disconnecting";
    case WaitingForPlaying:
      return "waiting for playing";
    case Playing:
      return "playing";
    case Offline:
      return "offline";
    case Unknown:
      return "unknown";
    case UnattendedContinuousPlayback:
      return "Unattended continuous playback";
    case UnsupportedDevice:
      return "Unsupported device";
  }
  return "unknown";
}

void VadIdoeraWidgetUI::setStatus(Status status) {
  // Setting the current state again does nothing at all: digits typed on the PIN page stay and no
  // page is touched.
  if (status == status_) return;

  // Top bar.
  speed_label_->setVisible(status == Playing);
  // Each state other than Offline counts as online here, Unknown included.
  offline_flag_->setVisible(status == Offline);
  online_flag_->setVisible(status != Offline);
  // The owned flags change only for a tile whose owned value is 0; for other tiles they keep the
  // visibility they had.
  if (option_.owned == 0) {
    offline_owned_flag_->setVisible(status == Offline);
    online_owned_flag_->setVisible(status != Offline);
  }

  // Runs on each real change of state, so old digits are gone when the PIN page appears again.
  pin_code_widget_->clearText();

  // Five states share the loading page and differ only in its text. The other pages belong to one
  // state each, and Unknown matches none, so all are hidden then. A new state needs its page added
  // here.
  const bool loading = status == ReadingProperties || status == Authing || status == Connecting ||
                       status == Disconnecting || status == WaitingForPlaying;
  auth_widget_->setVisible(status == PinCode);
  offline_widget_->setVisible(status == Offline);
  playing_widget_->setVisible(status == Playing);
  loading_widget_->setVisible(loading);
  stopped_widget_->setVisible(status == Stopped);
  stopped_sleep_widget_->setVisible(status == Stopped4Sleep);
  stopped_error_widget_->setVisible(status == Stopped4Error);
  stopped_unattended_widget_->setVisible(status == UnattendedContinuousPlayback);
  stopped_unsupported_widget_->setVisible(status == UnsupportedDevice);

  // The bottom bar follows the state only while the pointer is over the tile. status_ still holds
  // the old state here, which is how leaving Playing is recognised; assigning it earlier would
  // leave the bar visible.
  if (hovered_) {
    if (status_ == Playing && status != Playing) showBottomBar(false);
    if (status == Playing) showBottomBar(true);
  }

  status_ = status;

  if (status == Playing) status_info_frame_->hide();
  const QString text = loadingText(status);
  // States without a loading text give a null string, and the label then keeps its last text on
  // the hidden page.
  if (!text.isNull()) updateLoadingStatus(text);
}

// Covers the same five states as the loading flag in setStatus, so the two lists must change
// together. The text is translated at each call and thus follows the language in use when the
// state is entered.
QString VadIdoeraWidgetUI::loadingText(Status status) {
  switch (status) {
    case ReadingProperties:
      return tr("Reading properties...");
    case Authing:
      return tr("Authing pincode...");
    case Connecting:
      return tr("Establishing a safe connection...");
    case Disconnecting:
      return tr("Disconnecting...");
    case WaitingForPlaying:
      return tr("Preparing to play...");
    default:
      return QString();
  }
}

void VadIdoeraWidgetUI::updateLoadingStatus(const QString& text) { loading_text_->setText(text); }

// Only stores the code and prepares the text, so code 12 reads "Live stream error(12)" when
// untranslated. The page itself appears when setStatus gets Stopped4Error.
void VadIdoeraWidgetUI::errorOccured(int code) {
  error_code_ = code;
  error_text_->setText(tr("Live stream error") + "(" + QString::number(code) + ")");
}

void VadIdoeraWidgetUI::setBackground(const QString& path) {
  // Both pages must already be built. The selector repeats the object name given in the build
  // method, and it keeps the image on the page's own frame instead of on its child widgets too.
  auth_widget_->setStyleSheet(QString("QFrame#auth_widget_{ border-image:url(%1)}").arg(path));
  offline_widget_->setStyleSheet(QString("QFrame#offline_widget_{ border-image:url(%1)}").arg(path));
}

// ---------------------------------------------------------------------------
// Pages

void VadIdoeraWidgetUI::buildOfflinePage() {
  offline_widget_ = makePage(root_, "offline_widget_");
  auto* v = new QVBoxLayout(offline_widget_);
  offline_label_ = new QLabel(offline_widget_);
  offline_label_->setObjectName("offline_lable");
  offline_label_->setAlignment(Qt::AlignCenter);
  v->addWidget(offline_label_, 0, Qt::AlignCenter);
  // This button is not added to the layout, so nothing positions it until
  // placeOfflineHouseKeepingBtn runs.
  offline_house_keeping_btn_ = new QPushButton(offline_widget_);
  offline_house_keeping_btn_->setObjectName("offline_house_keeping_btn_");
  offline_house_keeping_btn_->setFixedSize(70, 70);
  offline_house_keeping_btn_->setCursor(Qt::PointingHandCursor);
  offline_house_keeping_btn_->setFocusPolicy(Qt::NoFocus);
  // Decided once, when the page is built.
  offline_house_keeping_btn_->setVisible(houseKeepingAllowed());
  // The slot is told apart by its sender: a click on this button makes the dialog open with
  // fromOfflinePage set to 1.
  connect(offline_house_keeping_btn_, &QPushButton::clicked, this, &VadIdoeraWidgetUI::onHouseKeepingBtnClicked);
}

void VadIdoeraWidgetUI::placeOfflineHouseKeepingBtn() {
  // Puts the 70x70 button against the right edge, 110 pixels above the bottom: in a 640x480 tile
  // it lands at 570,300. It uses the tile's current size, so it has to run again after a resize.
  offline_house_keeping_btn_->move(root_->width() - 70, root_->height() - 70 - 110);
}

void VadIdoeraWidgetUI::buildStoppedPage() {
  stopped_widget_ = makePage(root_, "stopped_widget_");
  auto* v = new QVBoxLayout(stopped_widget_);
  play_btn_ = makeTextButton(stopped_widget_, "play_btn_");
  play_btn_->setFixedSize(60, 60);
  v->addWidget(play_btn_, 0, Qt::AlignCenter);
  // One signal is connected straight to another: the page decides nothing itself, and a listener
  // of the tile starts the play.
  connect(play_btn_, &QPushButton::clicked, this, &VadIdoeraWidgetUI::playTriggered);
}

void VadIdoeraWidgetUI::buildAuthPage() {
  auth_widget_ = makePage(root_, "auth_widget_");
  auto* v = new QVBoxLayout(auth_widget_);
  // The stretches above and below share the spare height equally and so keep the message and the
  // PIN field in the middle.
  v->addStretch();
  auth_err_ = new QLabel(auth_widget_);
  auth_err_->setObjectName("auth_err_");
  auth_err_->setWordWrap(true);
  auth_err_->setAlignment(Qt::AlignCenter);
  v->addWidget(auth_err_);
  pin_code_widget_ = new PinCodeWidget(auth_widget_);
  v->addWidget(pin_code_widget_, 0, Qt::AlignCenter);
  v->addStretch();
  connect(pin_code_widget_, &PinCodeWidget::onPinCodeChanged, this, &VadIdoeraWidgetUI::onPinCodeInput);
}

void VadIdoeraWidgetUI::buildSleepPage() {
  stopped_sleep_widget_ = makePage(root_, "stopped_sleep_widget_");
  auto* v = new QVBoxLayout(stopped_sleep_widget_);
  v->addStretch();
  v->addWidget(makePicture(stopped_sleep_widget_,
                           option_.supportMotor ? "state_sequencen_sleep_v4" : "state_sequencen_sleep"),
               0, Qt::AlignCenter);
  sleep_msg_ = new QLabel(stopped_sleep_widget_);
  sleep_msg_->setObjectName("state_sequencen_sleep_msg");
  sleep_msg_->setAlignment(Qt::AlignCenter);
  v->addWidget(sleep_msg_, 0, Qt::AlignCenter);
  v->addSpacing(10);
  wake_up_btn_ = makeTextButton(stopped_sleep_widget_, "wake_up_btn");
  v->addWidget(wake_up_btn_, 0, Qt::AlignCenter);
  v->addStretch();
  // The unattended and unsupported pages emit this same signal from their buttons, so a listener
  // cannot tell from the signal alone which page was used.
  connect(wake_up_btn_, &QPushButton::clicked, this, &VadIdoeraWidgetUI::powerOnTriggered);
}

void VadIdoeraWidgetUI::buildErrorPage() {
  // A QivLabel and not a plain frame, because its Clicked signal makes the whole page act as the
  // retry button.
  stopped_error_widget_ = new QivLabel(root_);
  stopped_error_widget_->setObjectName("stopped_error_widget_");
  stopped_error_widget_->setCursor(Qt::PointingHandCursor);
  auto* v = new QVBoxLayout(stopped_error_widget_);
  v->addStretch();
  v->addWidget(makePicture(stopped_error_widget_,
                           option_.supportMotor ? "state_sequencen_fail_v4" : "state_sequencen_fail"),
               0, Qt::AlignCenter);
  // Stays empty until errorOccured fills it.
  error_text_ = new QLabel(stopped_error_widget_);
  error_text_->setObjectName("error_text_");
  error_text_->setAlignment(Qt::AlignCenter);
  v->addWidget(error_text_, 0, Qt::AlignCenter);
  retry_text_ = new QLabel(stopped_error_widget_);
  retry_text_->setObjectName("retry_text_");
  retry_text_->setAlignment(Qt::AlignCenter);
  v->addWidget(retry_text_, 0, Qt::AlignCenter);
  v->addStretch();
  connect(stopped_error_widget_, &QivLabel::Clicked, this, &VadIdoeraWidgetUI::retryTriggered);
}

void VadIdoeraWidgetUI::buildLoadingPage() {
  loading_widget_ = makePage(root_, "loading_widget_");
  auto* v = new QVBoxLayout(loading_widget_);
  v->addStretch();
  loading_img_lab_ = new QLabel(loading_widget_);
  loading_img_lab_->setObjectName("loading_img_lab");
  loading_img_lab_->setFixedSize(64, 64);
  // The label is the movie's parent, so the movie is deleted together with it.
  auto* movie = new QMovie(":/res/gif/loading.gif", QByteArray(), loading_img_lab_);
  movie->setScaledSize(QSize(64, 64));
  loading_img_lab_->setMovie(movie);
  // The movie is not started here; playWhileShown gets it together with the label that displays
  // it.
  playWhileShown(movie, loading_img_lab_);
  v->addWidget(loading_img_lab_, 0, Qt::AlignCenter);
  // One label serves all five loading states; setStatus rewrites it through updateLoadingStatus.
  loading_text_ = new QLabel(loading_widget_);
  loading_text_->setObjectName("loading_text_");
  loading_text_->setAlignment(Qt::AlignCenter);
  v->addWidget(loading_text_, 0, Qt::AlignCenter);
  v->addStretch();
}

void VadIdoeraWidgetUI::buildUnattendedPage() {
  stopped_unattended_widget_ = makePage(root_, "stopped_unattended_widget_");
  auto* v = new QVBoxLayout(stopped_unattended_widget_);
  v->addStretch();
  unattended_text_ = new QLabel(stopped_unattended_widget_);
  unattended_text_->setObjectName("Unattended continuous playback");
  unattended_text_->setWordWrap(true);
  unattended_text_->setAlignment(Qt::AlignCenter);
  // Added without an alignment, so the label gets the full width of the page and its text wraps
  // there. A centred item would be held to its size hint.
  v->addWidget(unattended_text_);
  v->addSpacing(10);
  continue_btn_ = makeTextButton(stopped_unattended_widget_, "continue_btn");
  v->addWidget(continue_btn_, 0, Qt::AlignCenter);
  v->addStretch();
  connect(continue_btn_, &QPushButton::clicked, this, &VadIdoeraWidgetUI::powerOnTriggered);
}

void VadIdoeraWidgetUI::buildUnsupportedPage() {
  stopped_unsupported_widget_ = makePage(root_, "stopped_unsupported_widget_");
  auto* v = new QVBoxLayout(stopped_unsupported_widget_);
  v->addStretch();
  unsupported_text_ = new QLabel(stopped_unsupported_widget_);
  unsupported_text_->setObjectName("This device is not supported");
  unsupported_text_->setWordWrap(true);
  unsupported_text_->setAlignment(Qt::AlignCenter);
  v->addWidget(unsupported_text_);
  v->addSpacing(10);
  back_btn_ = makeTextButton(stopped_unsupported_widget_, "back_btn");
  // An explicit hide() outlasts the showing of the page, so setStatus alone never brings this
  // button up.
  back_btn_->hide();
  v->addWidget(back_btn_, 0, Qt::AlignCenter);
  v->addStretch();
  connect(back_btn_, &QPushButton::clicked, this, &VadIdoeraWidgetUI::powerOnTriggered);
}

// ---------------------------------------------------------------------------
// PIN

void VadIdoeraWidgetUI::onPinCodeInput(const QString& text) {
  // Stored before the signal, because a directly connected slot runs at once and may need the new
  // PIN.
  pin_code_ = text;
  Q_EMIT playTriggered();
}

// A wrong PIN empties the field and shows a message that clears itself. Other failures are written
// on the video surface and leave the typed digits alone.
void VadIdoeraWidgetUI::onLoginCameraFailed(bool incorrect) {
  if (incorrect) {
    pin_code_widget_->clearText();
    auth_err_->setText(tr("Pin Code incorrect!"));
    // The timer is bound to the tile, not to the label, so the lambda holds a guarded pointer and
    // checks that the label still exists.
    QPointer<QLabel> label = auth_err_;
    QTimer::singleShot(tiletunables::kPinMessageMs, this, [label] {
      if (label) label->clear();
    });
  } else {
    video_surface_->setText(tr("Fail to play"));
  }
}

// The first argument is ignored; only the minutes are used, for locking the PIN field. The message
// below disappears after kPinMessageMs, whatever the number of minutes.
void VadIdoeraWidgetUI::onLoginCameraFailedMax(int, int minutes) {
  pin_code_widget_->DeviceLock(minutes);
  auth_err_->setText(tr("mydevice.qivcamera.device.waring.locked"));
  QPointer<QLabel> label = auth_err_;
  QTimer::singleShot(tiletunables::kPinMessageMs, this, [label] {
    if (label) label->clear();
  });
}

void VadIdoeraWidgetUI::PinCodeClr() { pin_code_widget_->clearText(); }
