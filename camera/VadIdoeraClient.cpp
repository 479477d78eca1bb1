/*
 * Runs one camera's session: public calls mostly emit `_s` signals, whose handlers run on a worker
 * thread and call the driver, and the driver's reports come back as this object's own signals. A
 * play goes through connectForPlay, the driver's play and finishPlay, which alone moves `status_`
 * to 1. Stops and destroys bump `play_generation_`, so a play overtaken by one notices and closes
 * its stream again. stopPlay, stopAudio and wakeUp call the driver directly on the caller's
 * thread, so `status_` and the flags are atomic, while `mutex_` guards the frame buffer and
 * `fields_` the names and times. Before deletion, destroy() should have run to its end on the
 * worker.
 */
#include "camera/VadIdoeraClient.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMutexLocker>

#include "camera/DeviceClientDriver.h"
#include "camera/QivoraClientDriver.h"
#include "camera/VideoBuffer.h"
#include "core/ClientContext.h"
#include "core/DeviceProfile.h"
#include "core/Logger.h"

namespace {
// The constructor and handleSetInfo both name the camera through this, so a camera without a
// nickname compares equal to its product name and raises no false nameChanged.
QString displayName(const CameraRecord& r) { return r.nickName.isEmpty() ? r.productName : r.nickName; }
}  // namespace

VadIdoeraClient::VadIdoeraClient(const CameraRecord& record) : VadIdoeraClient(record, DriverFactory()) {}

// The object has no parent because Qt refuses to move a child object to another thread, and this
// one moves to its worker below.
VadIdoeraClient::VadIdoeraClient(const CameraRecord& record, const DriverFactory& makeDriver)
    : QObject(nullptr),
      product_key_(record.productKey),
      did_(record.iotId),
      name_(displayName(record)),
      online_(record.status == 1),
      pincode_enabled_(record.pinCodeEnabled),
      shared_by_other_(record.owned != 1),
      owned_(record.owned) {
  Logger4Life trace("VadIdoeraClient");
  // The types that cross threads in queued signals, once per process.
  static const bool registered = [] {
    qRegisterMetaType<PlayStatus>("PlayStatus");
    qRegisterMetaType<QVector<RecordFileHeader>>("QVector<RecordFileHeader>");
    qRegisterMetaType<CameraRecord>("CameraRecord");
    qRegisterMetaType<FrameInfo>("FrameInfo");
    qRegisterMetaType<QPointer<CMyViewerGl>>("QPointer<CMyViewerGl>");
    return true;
  }();
  (void)registered;
  device_api_ = createDeviceAPI();
  worker_ = new QThread();
  worker_->setObjectName("camera-" + did_.left(8));
  // From here on, a `_s` signal emitted on another thread is queued to the worker, while one
  // emitted on the worker itself runs its handler at once, inside the emit.
  moveToThread(worker_);
  connect(worker_, &QThread::started, this, &VadIdoeraClient::init);
  connect(worker_, &QThread::finished, this, &VadIdoeraClient::uninit);
  worker_->start(QThread::InheritPriority);

  connect(this, &VadIdoeraClient::play_s2, this, &VadIdoeraClient::handlePlay2);
  connect(this, &VadIdoeraClient::play_s, this, &VadIdoeraClient::handlePlay);
  connect(this, &VadIdoeraClient::sleep_s, this, &VadIdoeraClient::handleSleep);
  connect(this, &VadIdoeraClient::setVideoQuality_s, this, &VadIdoeraClient::handleSetVideoQuality);
  connect(this, &VadIdoeraClient::setVideoPlayBackSpeed_s, this, &VadIdoeraClient::handleSetVideoPlayBackSpeed);
  connect(this, &VadIdoeraClient::playVideoRecordOn_s, this, &VadIdoeraClient::handlePlayVideoRecordOn);
  connect(this, &VadIdoeraClient::playVideoRecordOff_s, this, &VadIdoeraClient::handlePlayVideoRecordOff);
  connect(this, &VadIdoeraClient::playAudio_s, this, &VadIdoeraClient::handlePlayAudio);
  connect(this, &VadIdoeraClient::stopAudio_s, this, &VadIdoeraClient::handleStopAudio);
  connect(this, &VadIdoeraClient::setPlayTime_s, this, &VadIdoeraClient::handleSetPlayTime);
  connect(this, &VadIdoeraClient::startRDT_s, this, &VadIdoeraClient::handleStartRDT);
  connect(this, &VadIdoeraClient::controlMotor_s, this, &VadIdoeraClient::handleControlMotor);
  connect(this, &VadIdoeraClient::destroy_s, this, &VadIdoeraClient::handleDestroy);
  connect(this, &VadIdoeraClient::setInfo_s, this, &VadIdoeraClient::handleSetInfo);
  connect(this, &VadIdoeraClient::checkPowerOnce_s, this, &VadIdoeraClient::handleCheckPowerOnce);
  connect(this, &VadIdoeraClient::stopPlay_s, this, &VadIdoeraClient::handleStopPlay);
  connect(this, &VadIdoeraClient::setVideoFrameSize_s, this, &VadIdoeraClient::handleSetVideoFrameSize);
  connect(this, &VadIdoeraClient::reapplySpeed_s, this, &VadIdoeraClient::handleReapplySpeed);
  connect(this, &VadIdoeraClient::signalGetCurrentVideoFrame, this, &VadIdoeraClient::handleGetCurrentVideoFrame);
  qInfo("camera %s", qPrintable(did_));

  // The driver is made on the creating thread, once the request signals have their handlers. An
  // empty factory falls back to createDriver.
  driver_ = makeDriver ? makeDriver(this) : createDriver();
  connect(driver_, &DeviceClientDriver::timeLineReady, this, &VadIdoeraClient::timeLineReady);
  connect(driver_, &DeviceClientDriver::failed, this, &VadIdoeraClient::onInteruptByError);
  // Queued also when the driver reports on the worker (a failure the SDK
  // raised before the driver held the stream, handed on inside the open):
  // handled after the play or switch that opened the stream, as a report
  // from the SDK's threads is.
  connect(driver_, &DeviceClientDriver::streamFailed, this, &VadIdoeraClient::onStreamFailed, Qt::QueuedConnection);
  // Emitted inside the driver's setPlayTime, on the worker, while the switch
  // it belongs to is the one being carried out.
  connect(
      driver_, &DeviceClientDriver::openFailed, this,
      [this](int err) {
        qWarning("camera %s: switch %d opened no stream, error %d", qPrintable(did_), jumps_handled_, err);
        Q_EMIT playOpenFailed(err, jumps_handled_);
      },
      Qt::DirectConnection);
  connect(driver_, &DeviceClientDriver::signalGetCurrentVideoFrameAsync, this,
          &VadIdoeraClient::signalGetCurrentVideoFrameFinish);
  connect(this, &VadIdoeraClient::showVideo_s, this, &VadIdoeraClient::handleShowVideo);
}

VadIdoeraClient::~VadIdoeraClient() {
  Logger4Life trace("~VadIdoeraClient");
  // The order matters: handlers on the worker use `driver_` and the buffer, so the thread has to
  // end before either is deleted. quit() takes effect only when the running handler returns, and
  // wait() has no time limit, so this blocks for as long as that handler takes.
  worker_->requestInterruption();
  worker_->quit();
  worker_->wait();
  worker_->deleteLater();
  delete driver_;
  driver_ = nullptr;
  QMutexLocker lock(&mutex_);
  delete video_buffer_;
  video_buffer_ = nullptr;
}

DeviceClientDriver* VadIdoeraClient::createDriver() { return new QivoraClientDriver(this, nullptr); }

AbstractDeviceAPI* VadIdoeraClient::createDeviceAPI() { return new QivoraDeviceAPI(did_, this); }

void VadIdoeraClient::init() { qInfo("camera %s: work thread started", qPrintable(did_)); }

void VadIdoeraClient::uninit() { qInfo("camera %s: work thread stopped", qPrintable(did_)); }

// Returns a copy made under the lock, since handleSetInfo may replace the name on the worker at
// the same time.
QString VadIdoeraClient::getName() {
  QMutexLocker lock(&fields_);
  return name_;
}

QString VadIdoeraClient::getRoom() {
  QMutexLocker lock(&fields_);
  return room_;
}

QString VadIdoeraClient::getRoomIcon() {
  QMutexLocker lock(&fields_);
  return room_icon_;
}

void VadIdoeraClient::setRoom(const QString& name, const QString& icon) {
  QMutexLocker lock(&fields_);
  room_ = name;
  room_icon_ = icon;
}

// This and the next two getters give the times of the last switch the worker has taken up, not of
// the last one asked for; they are 0 before the first.
int VadIdoeraClient::getStartTime() {
  QMutexLocker lock(&fields_);
  return start_time_;
}

int VadIdoeraClient::getOffsetTime() {
  QMutexLocker lock(&fields_);
  return offset_time_;
}

int VadIdoeraClient::getEndTime() {
  QMutexLocker lock(&fields_);
  return end_time_;
}

DeviceProfile* VadIdoeraClient::getProfile() const { return ClientContext::queryDevProfile(product_key_); }

bool VadIdoeraClient::isSupportMotor() const { return getProfile()->ptzDirection != 0; }

// ---------------------------------------------------------------------------
// Requests

void VadIdoeraClient::setInfo(const CameraRecord& record) { Q_EMIT setInfo_s(record); }

void VadIdoeraClient::play(CMyViewerGl* view, int quality, bool open_audio, const QString& pincode) {
  if (status_ != 3) qWarning("camera %s: ignore play now, for status != Disconnected", qPrintable(did_));
  // The generation is noted before the request is queued, so that a stop arriving in between is
  // seen. With generation 5 noted here, a stop makes it 6, and the handler finds 6 != 5 and drops
  // the play.
  requested_generation_ = play_generation_.load();
  status_ = 0;
  // The guard is taken here, on the view's thread, which alone deletes it:
  // taken on the worker from the plain pointer it would read a view that
  // may be gone, or going meanwhile.
  Q_EMIT play_s2(QPointer<CMyViewerGl>(view), quality, open_audio, pincode);
}

void VadIdoeraClient::play(int quality, bool open_audio, const QString& pincode) {
  if (status_ != 3) qWarning("camera %s: ignore play now, for status != Disconnected", qPrintable(did_));
  requested_generation_ = play_generation_.load();
  status_ = 0;
  Q_EMIT play_s(quality, open_audio, pincode);
}

// Runs wholly on the caller's thread: when it returns, the driver's stop has been called and
// playStopped emitted. The generation is bumped first, so a play still opening on the worker finds
// out whatever `status_` says by then.
void VadIdoeraClient::stopPlay() {
  ++play_generation_;
  int expected = status_;
  // Moves any status but 4 to 2, which makes handleError drop the failures that closing may cause.
  // A failed exchange reloads `expected`, so a destroy that sets 4 meanwhile ends the loop and is
  // not overwritten.
  while (expected != 4 && !status_.compare_exchange_weak(expected, 2)) {
  }
  handleStopPlay();
}

// Closes only the driver's stream; status, generation and frame buffer stay as they are, unlike in
// stopPlay.
void VadIdoeraClient::closeStream() { driver_->stopPlay(); }

void VadIdoeraClient::destroy() {
  if (!worker_->isRunning()) {
    Q_EMIT destroyed();
    return;
  }
  // A repeated call is answered at once, even if the first destroy is still queued or running;
  // isDestroyFinished tells whether it has ended.
  int expected = status_;
  if (expected == 4) {
    Q_EMIT destroyed();
    return;
  }
  ++play_generation_;
  status_ = 4;
  // At status 0 the worker may be busy inside a play, and destroy_s would wait in its queue until
  // that returns, so the driver is told directly from this thread.
  if (expected == 0) driver_->abort();
  Q_EMIT destroy_s();
}

// Calls the driver on the caller's thread and waits for its answer, whereas sleep() is queued. The
// power flag changes only on result 0.
void VadIdoeraClient::wakeUp() {
  int r = driver_->wakeUp();
  if (r == 0) {
    powered_ = true;
    Q_EMIT powerStateChanged(true);
  } else {
    qCritical("wakeup device failed, %d", r);
  }
}

void VadIdoeraClient::sleep() { Q_EMIT sleep_s(); }

void VadIdoeraClient::setVideoQuality(int quality) {
  quality_ = quality;
  Q_EMIT setVideoQuality_s(quality);
}

void VadIdoeraClient::setVideoPlayBackSpeed(int speed) { Q_EMIT setVideoPlayBackSpeed_s(speed); }

void VadIdoeraClient::setPlayTime(int start, int offset, int end) {
  if (status_ != 1) qWarning("ignore setPlayTime as for camera is not connected!");
  // Counted before queueing; the worker counts the same switches in the same order in
  // handleSetPlayTime, so both numbers name the same switch. If 3 were asked for and a failure
  // carries 2, it belongs to a switch already replaced.
  ++jumps_asked_;
  Q_EMIT setPlayTime_s(start, offset, end);
}

void VadIdoeraClient::playAudio() {
  if (status_ != 1) {
    qWarning("ignore playAudio as for camera is not connected!");
    return;
  }
  // The flag shows the wish at once; whether the sound really started follows later as audioPlayed
  // or audioStopped from handlePlayAudio.
  sound_on_ = true;
  Q_EMIT playAudio_s();
}

void VadIdoeraClient::stopAudio(bool notify) {
  if (status_ != 1) qWarning("ignore stopAudio as for camera is not connected!");
  sound_on_ = false;
  int r = driver_->stopAudio();
  if (notify) {
    // A stop that failed is answered with audioPlayed, telling the listener that the sound is
    // still on.
    if (r != 0)
      Q_EMIT audioPlayed();
    else
      Q_EMIT audioStopped();
  }
}

void VadIdoeraClient::controlMotor(int direction) {
  if (status_ != 1) qWarning("ignore controlMotor as for camera is not connected!");
  Q_EMIT controlMotor_s(direction);
}

void VadIdoeraClient::PlayVideoRecordOn(const QString& path) {
  if (status_ != 1) qWarning("ignore playVideoRecordOn as for camera is not connected!");
  Q_EMIT playVideoRecordOn_s(path);
}

void VadIdoeraClient::PlayVideoRecordOff() { Q_EMIT playVideoRecordOff_s(); }

void VadIdoeraClient::getCurrentVideoFrameAsync(QString file) const { driver_->getCurrentVideoFrameAsync(file); }

// Emitting signalGetCurrentVideoFrame gets the request onto the worker; calling
// getCurrentVideoFrameAsync directly runs the driver call on the caller's thread. Either way the
// outcome arrives as signalGetCurrentVideoFrameFinish.
void VadIdoeraClient::handleGetCurrentVideoFrame(QString file) { getCurrentVideoFrameAsync(file); }

void VadIdoeraClient::showImage() { driver_->showImage(); }

void VadIdoeraClient::getPlayInfo() { driver_->getPlayInfo(); }

void VadIdoeraClient::checkPowerOnce() {
  if (status_ == 4) qWarning("camera:%s ignore power check as for destroying now", qPrintable(did_));
}

void VadIdoeraClient::showVideo(bool show) {
  Logger4Life trace("showVideo");
  Q_EMIT showVideo_s(show);
}

// Sound is stopped before the error goes out. Only `failed` is emitted here, not playStreamFailed,
// as no switch number is known.
void VadIdoeraClient::disConnectErr(int err, bool stop_audio) {
  if (stop_audio) driver_->stopAudio();
  onInteruptByError(err);
}

// Ends the worker's event loop, so queued requests are not carried out while it is stopped, and
// destroy() then answers without queueing anything.
void VadIdoeraClient::onStopPlayFinished() {
  worker_->quit();
  Q_EMIT playStopped();
}

// The lock is held for the whole read, so a stop or destroy cannot delete the buffer under it.
// Without status 1 or a buffer, the result is a null pixmap and speed 0; with a buffer but
// `with_speed` false, `speed` is left untouched. A play into a view creates no buffer.
QPixmap VadIdoeraClient::readFrame(FrameInfo& frame, bool with_speed, int& speed) {
  if (status_ == 1) {
    QMutexLocker lock(&mutex_);
    if (video_buffer_) {
      if (with_speed) speed = video_buffer_->getNetSpeed();
      return video_buffer_->readFramePicture(frame);
    }
  }
  speed = 0;
  return QPixmap();
}

// ---------------------------------------------------------------------------
// Worker

void VadIdoeraClient::onInteruptByError(int err) { handleError(err, "onInteruptByError"); }

// playStreamFailed follows `failed` only if that was really emitted; a report dropped during a
// stop raises neither.
void VadIdoeraClient::onStreamFailed(int err, int jump) {
  if (handleError(err, "onInteruptByError")) Q_EMIT playStreamFailed(err, jump);
}

// Only reports: `status_` is not changed, so a play that failed stays at 0 until a stop resets it.
bool VadIdoeraClient::handleError(int err, const QString& where) {
  qWarning("camera %s model %s play failed(%d) at %s", qPrintable(did_), qPrintable(product_key_), err,
           qPrintable(where));
  if (status_ == 2) {
    qWarning("ignore error report for stopping");
    return false;
  }
  Q_EMIT failed(err);
  return true;
}

bool VadIdoeraClient::connectForPlay(const QString& pincode) {
  // A recording still running from the previous stream is closed before a new connection is made.
  if (recording_) {
    recording_ = false;
    driver_->stopConvMp4();
  }
  if (!pincode.isEmpty()) Q_EMIT played(PlayStatus_PinCode);
  qDebug("to check status");
  Q_EMIT played(PlayStatus_Checking);
  qDebug("to connect");
  int r = driver_->connCamera();
  if (r != 0) {
    handleError(r, "get power status");
    return false;
  }
  qDebug("connected");
  Q_EMIT played(PlayStatus_Connected);
  return true;
}

void VadIdoeraClient::finishPlay(int r, int generation, int quality) {
  if (r != 0) {
    handleError(r, "play");
    return;
  }
  if (stopIntervened(generation)) {
    // A stop landed while the stream was being opened: it must not outlive it.
    driver_->stopPlay();
    if (status_ != 4) status_ = 3;
    return;
  }
  Q_EMIT played(PlayStatus_Playing);
  qInfo("camera %s start rdt", qPrintable(did_));
  rdt_retries_ = 0;
  // Emitted on the worker, so handleStartRDT and its retries run to their end before the next
  // line. `status_` is still 0 then, which that handler lets pass; the retry count has to be reset
  // before this.
  Q_EMIT startRDT_s();
  quality_ = quality;
  int expected = 0;
  // Only 0 may become 1: a stop (2) or destroy (4) that came in since the check above keeps its
  // status, and if the generation changed, the stream just opened is closed.
  if (stopIntervened(generation) || !status_.compare_exchange_strong(expected, 1)) {
    if (stopIntervened(generation)) driver_->stopPlay();
    return;
  }
  driver_->getSleepStatus();
}

void VadIdoeraClient::handlePlay2(const QPointer<CMyViewerGl>& view, int quality, bool, const QString& pincode) {
  const int generation = requested_generation_;
  if (stopIntervened(generation)) return;  // stopped before the worker got to it
  status_ = 0;
  if (!connectForPlay(pincode)) return;
  qDebug("to play");
  finishPlay(driver_->play(view, quality, false), generation, quality);
}

void VadIdoeraClient::handlePlay(int quality, bool, const QString& pincode) {
  const int generation = requested_generation_;
  if (stopIntervened(generation)) return;
  if (!connectForPlay(pincode)) return;
  VideoBuffer* buffer = nullptr;
  {
    // readFrame may be using the old buffer on another thread, so it is replaced under the lock.
    QMutexLocker lock(&mutex_);
    if (video_buffer_) {
      qWarning("camera %s: video buffer is not null", qPrintable(did_));
      delete video_buffer_;
    }
    video_buffer_ = new VideoBuffer();
    buffer = video_buffer_;
  }
  qDebug("to play");
  finishPlay(driver_->play(buffer, quality, false), generation, quality);
}

void VadIdoeraClient::handleSleep() {
  int r = device_api_->sleep();
  if (r == 0) {
    // With the power flag off, handleStartRDT also stops retrying.
    powered_ = false;
    Q_EMIT powerStateChanged(false);
  } else {
    qCritical("sleep device failed, %d", r);
  }
}

void VadIdoeraClient::handleSetVideoQuality(int quality) { driver_->setVideoQuality(quality); }

void VadIdoeraClient::handleSetVideoPlayBackSpeed(int speed) {
  // Remembered beyond this stream, so that handleReapplySpeed can give a later playback stream the
  // same speed at its first key frame.
  playback_speed_ = speed;
  driver_->setVideoPlayBackSpeed(speed);
}

void VadIdoeraClient::handleReapplySpeed(long handle) {
  // Only QivoraClientDriver offers this step; with another driver from the factory the cast gives
  // null and nothing happens.
  if (auto* d = qobject_cast<QivoraClientDriver*>(driver_)) d->applySpeedAfterKeyFrame(handle, playback_speed_);
}

void VadIdoeraClient::handlePlayVideoRecordOn(const QString& path) {
  if (status_ != 1) qWarning("ignore playVideoRecordOn as for camera is not connected!");
  recording_ = true;
  record_path_ = path;
  // The path is passed in the system's 8-bit encoding, and these bytes live only until this
  // handler returns.
  QByteArray p = path.toLocal8Bit();
  driver_->startConvMp4(p.data());
}

void VadIdoeraClient::handlePlayVideoRecordOff() {
  recording_ = false;
  driver_->stopConvMp4();
}

void VadIdoeraClient::handlePlayAudio() {
  if (status_ != 1) qWarning("ignore playAudio as for camera is not connected!");
  if (driver_->playAudio() != 0)
    Q_EMIT audioStopped();
  else
    Q_EMIT audioPlayed();
}

void VadIdoeraClient::handleStopAudio(bool notify) {
  if (status_ != 1) qWarning("ignore stopAudio as for camera is not connected!");
  int r = driver_->stopAudio();
  if (notify) {
    if (r != 0)
      Q_EMIT audioPlayed();
    else
      Q_EMIT audioStopped();
  }
}

void VadIdoeraClient::handleSetPlayTime(int start, int offset, int end) {
  if (status_ != 1) qWarning("ignore setPlayTime as for camera is not connected!");
  {
    QMutexLocker lock(&fields_);
    start_time_ = start;
    offset_time_ = offset;
    end_time_ = end;
  }
  // Has to come before the driver call: the stream is opened inside setPlayTime, and a failure
  // raised there is labelled with this number.
  ++jumps_handled_;
  driver_->setPlayTime(start, offset, end);
}

void VadIdoeraClient::handleStartRDT() {
  if (getProfile()->cloudStorage == 1) return;
  int r = driver_->startRDT();
  // If the session was stopped, disconnected or put to sleep meanwhile, the result no longer
  // matters and no retry is made.
  if (!driver_->isConnected() || status_ == 2 || status_ == 3 || !powered_) return;
  if (r == 0) {
    qInfo("rdt started");
    return;
  }
  qWarning("rtd started failed:%d", r);
  // Two retries per play: failures with the count at 0 and 1 start again, the third finds 2 and
  // gives up, so at most three starts are made.
  int before = rdt_retries_++;
  if (before < 2) {
    qWarning("retry");
    Q_EMIT startRDT_s();
  }
}

void VadIdoeraClient::handleControlMotor(int direction) {
  if (status_ != 1) qWarning("ignore controlMotor as for camera is not connected!");
  if (!driver_->isConnected()) {
    qWarning("ignore controlMotor as for camera !isConnected!");
    return;
  }
  driver_->controlMotor(direction);
}

void VadIdoeraClient::handleDestroy() {
  driver_->stopPlay();
  QMutexLocker lock(&mutex_);
  delete video_buffer_;
  video_buffer_ = nullptr;
  // Only marks the event loop to end; the rest of this handler still runs. The move below has to
  // be made here, as Qt lets an object be moved only from the thread it lives on.
  worker_->quit();
  // Back to the creator's thread, so that a deferred deletion posted there is
  // processed after this worker has ended.
  moveToThread(QCoreApplication::instance()->thread());
  // Set after the move and before the signal, so whoever receives `destroyed` from here already
  // finds isDestroyFinished true.
  destroy_finished_ = true;
  Q_EMIT destroyed();
}

void VadIdoeraClient::handleSetInfo(const CameraRecord& record) {
  if (status_ == 4) {
    qWarning("camera %s: ignore info set as for destroying now", qPrintable(did_));
    return;
  }
  const QString name = displayName(record);
  // The change is noted under the lock but announced after it: a directly connected receiver
  // calling getName would otherwise block on the same non-recursive mutex.
  bool name_changed = false;
  {
    QMutexLocker lock(&fields_);
    if (name != name_) {
      name_ = name;
      name_changed = true;
    }
  }
  if (name_changed) {
    qInfo("camera %s:dev name changed", qPrintable(did_));
    Q_EMIT nameChanged(name);
  }
  const bool online = record.status == 1;
  if (online != online_) {
    qInfo("camera %s: online status changed to %s", qPrintable(did_), online ? "online" : "offline");
    // `online_` still holds the old state here. Going offline stops the stream; coming online with
    // the driver still connected stops it too, since that connection dates from before the change.
    // Both happen before onlineStateChanged, and neither emits playStopped.
    if (online_)
      doStopPlay("offline");
    else if (driver_->isConnected())
      doStopPlay("invalid status offline && played");
    online_ = online;
    Q_EMIT onlineStateChanged(online);
  }
  if (record.pinCodeEnabled != pincode_enabled_) {
    pincode_enabled_ = record.pinCodeEnabled;
    qInfo("camera %s: pincode option changed to %s", qPrintable(did_),
          record.pinCodeEnabled ? "enabled" : "disabled");
    Q_EMIT pincodeEnabled(record.pinCodeEnabled);
  }
}

void VadIdoeraClient::handleCheckPowerOnce() {
  if (status_ == 4)
    qWarning("camera:%s ignore power check as for destroying now", qPrintable(did_));
  else
    qDebug("handleCheckPowerOnce to check power once");
}

// Reached directly from stopPlay on the caller's thread, or on the worker through stopPlay_s.
void VadIdoeraClient::handleStopPlay() {
  doStopPlay("by user");
  Q_EMIT playStopped();
}

void VadIdoeraClient::doStopPlay(const QString& reason) {
  qInfo("camera %s: stop for %s.", qPrintable(did_), qPrintable(reason));
  // The stream is closed before the buffer it was given is deleted, and a destroy under way keeps
  // its status 4.
  driver_->stopPlay();
  if (status_ != 4) status_ = 3;
  QMutexLocker lock(&mutex_);
  if (video_buffer_) {
    // The buffer is stopped and given 50 ms before it is deleted; the lock is held throughout, so
    // a readFrame on another thread waits and then finds no buffer.
    video_buffer_->stop();
    QThread::msleep(50);
    qWarning("camera %s: video buffer is not null", qPrintable(did_));
    delete video_buffer_;
    video_buffer_ = nullptr;
  }
}
