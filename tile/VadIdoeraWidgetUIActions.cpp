// What the tile's buttons do: sound (one sounding tile), recording,
// screenshots, speed, quality, the event history and the tile's messages.
#include <QDebug>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QMetaObject>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QSaveFile>
#include <QTimer>

#include "QIVWidgets/PhotoSnapshot.h"
#include "core/AppContext.h"
#include "core/ClientConfig.h"
#include "core/QivAppFS.h"
#include "core/QivUserConfig.h"
#include "events/optParams.h"
#include "tile/EventDialogFactory.h"
#include "tile/TileTunables.h"
#include "tile/TimeLineToolsWidget.h"
#include "tile/VadIdoeraWidgetUI.h"
#include "tile/VideoPickers.h"

namespace {

// A folder the event cache may be emptied from: a non-empty absolute path
// strictly inside the user data folder.
bool insideUserData(const QString& path) {
  // A relative path is refused because cleanPath only tidies the text and would not anchor it to
  // any folder.
  if (path.isEmpty() || !QDir::isAbsolutePath(path)) return false;
  const QString base = QivAppFS::getUserDataDir();
  if (base.isEmpty()) return false;
  const QString clean = QDir::cleanPath(path);
  // cleanPath has folded any ".." by now, so "/data/user/../x" is compared as "/data/x" and fails
  // for the base "/data/user". The added slash keeps the sibling "/data/user2" out, and the base
  // folder itself does not match either.
  return clean.startsWith(QDir::cleanPath(base) + "/");
}

// Rewrites the picture at `path` as PNG through a temporary file.
bool resaveAsPng(const QImage& image, const QString& path) {
  // Checked before the file is opened, so a picture that could not be decoded leaves the existing
  // file as it was.
  if (image.isNull()) return false;
  QSaveFile out(path);
  if (!out.open(QIODevice::WriteOnly)) return false;
  if (!image.save(&out, "PNG")) {
    out.cancelWriting();
    return false;
  }
  // QSaveFile replaces the target only here. Until commit succeeds the old file stays in place,
  // which is why a failed save cancels instead of committing.
  return out.commit();
}

}  // namespace

// ---------------------------------------------------------------------------
// Messages

void VadIdoeraWidgetUI::showMsgInfo() { showMsgInfo(tr("I can't turn anymore")); }

void VadIdoeraWidgetUI::showMsgInfo(QString text) {
  msg_label_->setText(text);
  placeFloatingLabels();
  msg_label_->show();
  msg_label_->raise();
  // Passing the tile as context ties the timer to it: if the tile is deleted first, the callback
  // does not run.
  QTimer::singleShot(tiletunables::kMessageMs, this, &VadIdoeraWidgetUI::showMsgInfoClr);
}

void VadIdoeraWidgetUI::showMsgInfoClr() {
  msg_label_->clear();
  msg_label_->hide();
}

// Returns true when the caller must stop, with the message already shown. Handlers call it first,
// before they change any state.
bool VadIdoeraWidgetUI::refuseWhileBuffering() {
  if (!buffering_) return false;
  showMsgInfo(tr("Buffering...Please retry later"));
  return true;
}

// ---------------------------------------------------------------------------
// Sound

void VadIdoeraWidgetUI::onSoundBtnClicked() {
  if (refuseWhileBuffering()) return;
  // Muting the previous tile sets the shared s_audio_playing_widget_ back to null, so this tile
  // can be stored only after that call.
  if (s_audio_playing_widget_ && s_audio_playing_widget_ != this) s_audio_playing_widget_->onMuteBtnClicked();
  s_audio_playing_widget_ = this;
  mute_btn_->show();
  sound_btn_->hide();
  sound_on_ = true;
  Q_EMIT soundOnTriggered();
}

// Turning the sound off is never refused: a buffering tile that kept its
// sound would take it back from the tile the user chose on its next play.
void VadIdoeraWidgetUI::onMuteBtnClicked() {
  // Only the tile that holds the shared pointer clears it. Muting a silent tile therefore leaves
  // the claim of the sounding one alone.
  if (s_audio_playing_widget_ == this) s_audio_playing_widget_ = nullptr;
  mute_btn_->hide();
  sound_btn_->show();
  sound_on_ = false;
  Q_EMIT soundOffTriggered();
}

void VadIdoeraWidgetUI::StopPlayCloseAudio() {
  if (sound_on_) mute_btn_->click();
}

// ---------------------------------------------------------------------------
// Recording

void VadIdoeraWidgetUI::onRecordBtnOnClicked() {
  if (refuseWhileBuffering()) return;
  recording_ = true;
  // Every start adds one here and onRecordBtnOffClicked takes one away, so both handlers have to
  // stay paired.
  ++ManinWindowRecording;
  record_btn_on_->hide();
  record_btn_off_->show();
  record_time_label_->setText("00:00:00");
  record_time_label_->show();
  placeFloatingLabels();
  // These controls stay locked for the whole recording; onRecordBtnOffClicked releases them.
  stop_play_btn_->setEnabled(false);
  quality_cbx_->setEnabled(false);
  playback_speed_cbx_->setEnabled(false);
  time_line_tools_->setEnabled(false);
  record_path_ = ClientConfig::recordFileFullPath(name_label_->text(), "mp4");
  Q_EMIT recordOnTriggered(record_path_);
}

void VadIdoeraWidgetUI::onRecordBtnOffClicked() {
  recording_ = false;
  --ManinWindowRecording;
  // An off without a matching on would take the count below zero, and this puts it back to 0.
  if (ManinWindowRecording < 1) ManinWindowRecording = 0;
  record_btn_on_->show();
  record_btn_off_->hide();
  record_time_label_->setText("00:00:00");
  record_time_label_->hide();
  stop_play_btn_->setEnabled(true);
  quality_cbx_->setEnabled(true);
  time_line_tools_->setEnabled(true);
  // Unlike the other controls, speed comes back only when start_time_ is not zero.
  playback_speed_cbx_->setEnabled(start_time_ != 0);
  // The path is moved aside before the signal goes out, so a slot that runs at once already sees
  // the tile in its stopped state.
  last_record_path_ = record_path_;
  record_path_.clear();
  // The controller closes the file on the session's thread and then calls
  // showRecordSavedToast with the path.
  Q_EMIT recordOffTriggered();
}

void VadIdoeraWidgetUI::UiStopRecord() {
  // Emits clicked directly instead of calling click(), which does nothing on a disabled button.
  // The recording can thus be ended even after setVideoPlayBackSpeed has disabled the button.
  if (recording_) Q_EMIT record_btn_off_->clicked(false);
}

// Keeps the proportions: a 1920x1080 frame in a 640x480 tile becomes 640x360. A null picture is
// passed back as it is, so callers still have to expect one.
QPixmap VadIdoeraWidgetUI::fitToTile(const QPixmap& pic) const {
  if (pic.isNull()) return pic;
  return pic.scaled(root_->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

void VadIdoeraWidgetUI::showToast(const QPixmap& picture, const QString& text) {
  // Without an application window the toast is given the tile's own top-level window.
  auto* toast = new PhotoSnapshot(picture, text, AppContext::app_window ? AppContext::app_window : root_->window(),
                                  root_);
  toast->show();
}

void VadIdoeraWidgetUI::showRecordSavedToast(const QString& path) {
  QPixmap pic = last_frame_;
  if (pic.isNull()) qCritical("pixmap is null");
  pic = fitToTile(pic);
  // A null pixmap cannot be painted on. The toast is still shown then, with its text but without a
  // picture.
  if (!pic.isNull()) {
    QPainter painter(&pic);
    // Centres a 120x120 icon: on a 640x360 picture its corner is at 260,120. Painting detaches pic
    // from last_frame_, so the stored frame is not marked.
    painter.drawPixmap(QRect(pic.width() / 2 - 60, pic.height() / 2 - 60, 120, 120), QPixmap(":/res/btns/video.png"));
  }
  const QFileInfo file(path);
  // Success is read from the file on disk, so a missing or empty recording is reported as failed.
  const bool saved = !path.isEmpty() && file.isFile() && file.size() > 0;
  showToast(pic, QString("%1").arg(saved ? tr("QLabelSavedTo") : tr("QLabelSavedToFail")));
}

// ---------------------------------------------------------------------------
// Screenshots

void VadIdoeraWidgetUI::slotQPushButtonScreenshot2Clicked() {
  if (refuseWhileBuffering()) return;
  Q_EMIT signalGetCurrentVideoFrame(ClientConfig::screenshotFileFullPath(name_label_->text()));
}

void VadIdoeraWidgetUI::UiGetCurrentVideoFrameFinish(int rtn, QString file) {
  qInfo("Get Current Video Frame Finish %d %s", rtn, qPrintable(file));
  // The format is named because the data does not match the file's extension.
  QImage img(file, "jpeg");
  if (img.isNull()) qCritical("img is null %s", qPrintable(file));
  QPixmap pic = QPixmap::fromImage(img);
  if (pic.isNull()) qCritical("pixmap is null %s", qPrintable(file));
  bool ok = rtn == 0;
  // The session writes JPEG data; the file carries the png name, so it is
  // written again as what its name says.
  if (ok && !resaveAsPng(img, file)) {
    qCritical("screenshot not saved as png %s", qPrintable(file));
    ok = false;
  }
  showToast(fitToTile(pic), QString("%1").arg(ok ? tr("QLabelSavedTo") : tr("QLabelSavedToFail")));
}

// Saves the frame already held in last_frame_ and asks the session for nothing, so it also works
// while the tile is buffering.
void VadIdoeraWidgetUI::slotQPushButtonScreenshotClicked() {
  if (last_frame_.isNull()) {
    qCritical("pixmap is null");
    return;
  }
  QFile file(ClientConfig::screenshotFileFullPath(name_label_->text()));
  if (!file.open(QIODevice::WriteOnly)) return;
  if (!last_frame_.save(&file, "PNG")) return;
  file.close();
  showToast(fitToTile(last_frame_), QString("%1").arg(tr("QLabelSavedTo")));
}

// ---------------------------------------------------------------------------
// Speed and quality

void VadIdoeraWidgetUI::setVideoPlayBackSpeed(int speed) {
  // 4 is the normal speed, x1, the only one at which sound and recording are available.
  if (speed == 4) {
    playback_speed_cbx_->setPlayBack(4);
    sound_btn_->setEnabled(true);
    mute_btn_->setEnabled(true);
    record_btn_on_->setEnabled(true);
    record_btn_off_->setEnabled(true);
    return;
  }
  // The sound has to go off and the recording has to end before their buttons are disabled,
  // because click() is ignored on a disabled button.
  if (sound_on_) mute_btn_->click();
  sound_btn_->setEnabled(false);
  mute_btn_->setEnabled(false);
  if (recording_) record_btn_off_->click();
  record_btn_on_->setEnabled(false);
  record_btn_off_->setEnabled(false);
}

int VadIdoeraWidgetUI::getQuality() const { return quality_cbx_->getQuality(); }

// Returns the value now in force, or -1 when the profile does not list it. Asking for the current
// quality returns early, without writing the configuration again.
int VadIdoeraWidgetUI::UiSolutionChanged(QString id, int value) {
  bool known = false;
  for (const VideoSolution& s : option_.profile.videoSolutions) known = known || s.id == value;
  if (!known) return -1;
  if (quality_cbx_->getQuality() == value) return value;
  QivUserConfig::getInstance()->setValue(id, "quality", value);
  // The quiet flag keeps the picker from emitting currentQualityChanged for this change.
  quality_cbx_->setQuality(value, true);
  return value;
}

// ---------------------------------------------------------------------------
// Event history

void VadIdoeraWidgetUI::onHouseKeepingBtnClicked() {
  if (recording_) {
    showMsgInfo(tr("This feature cannot be used while recording."));
    return;
  }
  // sender() is only meaningful while the click is being delivered, so it is read here, before the
  // dialog starts its own event loop.
  const bool from_offline = sender() == offline_house_keeping_btn_;
  if (opening_house_keeping_) return;

  // The sound is taken from whichever tile holds it, this one included, so no tile is left
  // claiming it while the dialog runs.
  if (s_audio_playing_widget_ && s_audio_playing_widget_ != this) s_audio_playing_widget_->onMuteBtnClicked();
  if (s_audio_playing_widget_ == this) s_audio_playing_widget_ = nullptr;
  if (sound_on_) {
    mute_btn_->hide();
    sound_btn_->show();
    sound_on_ = false;
    Q_EMIT soundOffTriggered();
  }

  opening_house_keeping_ = true;
  optParams params;
  params.name = name_label_->text();
  params.productKey = option_.profile.productKey;
  params.iotId = option_.did;
  params.fromOfflinePage = from_offline ? 1 : 0;
  params.owned = option_.owned;

  const int cloud_storage = option_.profile.cloudStorage;
  QDialog* dialog = eventdialogs::create(params, cloud_storage);
  if (dialog) {
    house_keeping_ = dialog;
    dialog->setModal(true);
    dialog->show();
    // exec() runs a nested event loop in which the tile can be deleted. After it returns, no
    // member may be touched until self has been checked.
    QPointer<VadIdoeraWidgetUI> self(this);
    dialog->exec();
    delete dialog;
    if (!self) return;  // the tile was removed while its dialog ran
    house_keeping_ = nullptr;
  }

  // The cache is emptied only after a dialog of the Vendor family has really run, and only if the
  // folder passes insideUserData, since clearing the wrong folder would lose other files.
  if (dialog && eventdialogs::familyOf(cloud_storage) == eventdialogs::Vendor) {
    const QString cache = ClientConfig::FileFullPath({"event"});
    if (insideUserData(cache))
      ClientConfig::clearFolder(cache);
    else
      qWarning("event cache folder unavailable, nothing cleared");
  }
  opening_house_keeping_ = false;
}

void VadIdoeraWidgetUI::hlsEventCallBack(long handle, long nEventType) {
  // house_keeping_ is set only while the dialog runs, so events arriving at other times are
  // dropped.
  if (!house_keeping_ || option_.profile.cloudStorage == 1) return;
  // The slot is looked up by name, so the tile needs no knowledge of the dialog's class. A direct
  // connection runs it in the calling thread before this method returns.
  QMetaObject::invokeMethod(house_keeping_, "onEventHlsCallBack", Qt::DirectConnection, Q_ARG(long, handle),
                            Q_ARG(long, nEventType));
}
