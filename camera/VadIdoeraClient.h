#pragma once

#include <QMetaType>
#include <QMutex>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QThread>
#include <QVector>

#include <atomic>
#include <functional>

#include "camera/CMyViewerGl.h"
#include "camera/CameraRecord.h"
#include "camera/FrameInfo.h"
#include "camera/RecordFileHeader.h"

class AbstractDeviceAPI;
class CMyViewerGl;
class DeviceClientDriver;
class VideoBuffer;
struct DeviceProfile;

// Progress of a play request.
enum PlayStatus {
  PlayStatus_PinCode = 0,
  PlayStatus_Waiting = 1,
  PlayStatus_Checking = 2,
  PlayStatus_Connected = 3,
  PlayStatus_Playing = 4,
};
Q_DECLARE_METATYPE(PlayStatus)

// The session of one camera, on a worker thread of its own. Requests that
// take time are queued to the worker as `..._s` signals; results come back as
// signals. Status: 3 disconnected, 0 connecting, 1 playing, 2 stopping,
// 4 destroying.
class VadIdoeraClient : public QObject {
  Q_OBJECT
 public:
  explicit VadIdoeraClient(const CameraRecord& record);
  // With a driver of the caller's making (tests); an empty function gives
  // the stream-function driver.
  using DriverFactory = std::function<DeviceClientDriver*(VadIdoeraClient* client)>;
  VadIdoeraClient(const CameraRecord& record, const DriverFactory& makeDriver);
  ~VadIdoeraClient() override;

  const QString& getId() const { return did_; }
  QString getDID() const { return did_; }
  const QString& getProductKey() const { return product_key_; }
  QString getName();
  QString getRoom();
  QString getRoomIcon();
  void setRoom(const QString& name, const QString& icon);
  bool isSDCardReady() { return sdcard_ready_; }
  bool isOnline() { return online_; }
  bool isBusyPlaying() { return status_ == 0 || status_ == 1; }
  bool isDestory() { return status_ == 4; }
  bool isSharedByOther() const { return shared_by_other_; }
  int getOwned() const { return owned_; }
  bool isPinCodeEnabled() { return pincode_enabled_; }
  bool isPowerOn() { return powered_; }
  bool isRecord() const { return recording_; }
  bool getIsSound() { return sound_on_; }
  void setIsSound(bool on) { sound_on_ = on; }
  int getQuality() { return quality_; }
  void setQuality(int q) { quality_ = q; }
  int getPlayBackSpeed() { return playback_speed_; }
  int getStartTime();
  int getOffsetTime();
  int getEndTime();
  quint64 getLastFrameTime() const { return last_frame_time_; }
  void setLastFrameTime(quint64 t) { last_frame_time_ = t; }
  DeviceProfile* getProfile() const;
  bool isSupportMotor() const;
  int status() const { return status_; }
  // The destroy sequence has run on the worker and the session is back on
  // its creator's thread: it may be deleted there.
  bool isDestroyFinished() const { return destroy_finished_; }

  void setInfo(const CameraRecord& record);
  // On the view's thread: the view may go (with its tile) before the worker
  // takes the request up; the play then goes on without it.
  void play(CMyViewerGl* view, int quality, bool open_audio, const QString& pincode);
  void play(int quality, bool open_audio, const QString& pincode);
  void stopPlay();
  void closeStream();
  void destroy();
  void wakeUp();
  void sleep();
  void setVideoQuality(int quality);
  void setVideoPlayBackSpeed(int speed);
  void setPlayTime(int start, int offset, int end);
  // How many switches setPlayTime has been asked for so far.
  int jumpsAsked() const { return jumps_asked_; }
  // How many switches the worker has begun so far: the number of the one
  // being carried out, or of the last one. Worker thread only (the driver
  // reads it while it opens a stream).
  int jumpsHandled() const { return jumps_handled_; }
  void playAudio();
  void stopAudio(bool notify);
  void controlMotor(int direction);
  void PlayVideoRecordOn(const QString& path);
  void PlayVideoRecordOff();
  void getCurrentVideoFrameAsync(QString file) const;
  void showImage();
  void getPlayInfo();
  void checkPowerOnce();
  void showVideo(bool show);
  void setVideoFrameSize(int, int) {}
  void vx_showPTZTip() { Q_EMIT showPTZTip(); }
  void vx_upDateTime(int t) { Q_EMIT upDateTimeTitle(t); }
  void disConnectErr(int err, bool stop_audio);
  void onStopPlayFinished();
  QPixmap readFrame(FrameInfo& frame, bool with_speed, int& speed);
  bool isOneChan4AV() const { return false; }
  bool isMissDevice() const { return false; }
  quint64 getStartRecordTime() const { return 0; }
  void setStartRecordTime(quint64) {}

  DeviceClientDriver* driver() const { return driver_; }
  QThread* workerThread() const { return worker_; }

 public Q_SLOTS:
  void handleGetCurrentVideoFrame(QString file);

 private Q_SLOTS:
  void onInteruptByError(int err);
  void onStreamFailed(int err, int jump);
  void init();
  void uninit();
  void handlePlay2(const QPointer<CMyViewerGl>& view, int quality, bool open_audio, const QString& pincode);
  void handlePlay(int quality, bool open_audio, const QString& pincode);
  void handleSleep();
  void handleSetVideoQuality(int quality);
  void handleSetVideoPlayBackSpeed(int speed);
  void handlePlayVideoRecordOn(const QString& path);
  void handlePlayVideoRecordOff();
  void handlePlayAudio();
  void handleStopAudio(bool notify);
  void handleSetPlayTime(int start, int offset, int end);
  void handleStartRDT();
  void handleControlMotor(int direction);
  void handleDestroy();
  void handleSetInfo(const CameraRecord& record);
  void handleCheckPowerOnce();
  void handleShowVideo(bool) {}
  void handleStopPlay();
  void handleSetVideoFrameSize(int, int) {}
  void handleReapplySpeed(long handle);

 Q_SIGNALS:
  void nameChanged(QString new_name);
  void pincodeEnabled(bool enabled);
  void powerStateChanged(bool is_power_on);
  void onlineStateChanged(bool is_online);
  void played(PlayStatus status);
  void timeLineReady(QVector<RecordFileHeader> vec);
  void netSpeedUpdated(int speed);
  void audioPlayed();
  void audioStopped();
  void playStopped();
  void failed(int err);
  // The stream of a switch between live view and memory-card playback was
  // not opened (the driver's openFailed). `jump` numbers the switch among
  // those asked for through setPlayTime, so that a failure which a newer
  // switch has already replaced can be told apart (see jumpsAsked).
  void playOpenFailed(int err, int jump);
  // A stream of this session failed (the driver's streamFailed), right after
  // `failed` with the same code: `jump` numbers the switch that opened that
  // stream as playOpenFailed does (for a play's stream, the number of the
  // last switch before it), so that the failure of a stream which a newer
  // switch has replaced can be told apart.
  void playStreamFailed(int err, int jump);
  void destroyed();
  void signalGetCurrentVideoFrameFinish(int rtn, QString file);
  void failedToStopRecord();
  void eventHlsCallBack(long handle, long nEventType);
  void stopPlay_s();
  void play_s(int quality, bool open_audio, QString pincode);
  void play_s2(QPointer<CMyViewerGl> my_vew, int quality, bool open_audio, QString pincode);
  void stopVideo_s(bool notify);
  void setVideoQuality_s(int quality);
  void setVideoPlayBackSpeed_s(int playbackspeed);
  void playVideoRecordOn_s(QString filePath);
  void playVideoRecordOff_s();
  void setVideoFrameSize_s(int width, int height);
  void setPlayTime_s(int startTime, int offsetTime, int endTime);
  void playAudio_s();
  void stopAudio_s(bool notify);
  void startRDT_s();
  void stopRDT_s();
  void destroy_s();
  void controlMotor_s(int direction);
  void sleep_s();
  void showVideo_s(bool show);
  void setInfo_s(CameraRecord dev_info);
  void checkPowerOnce_s();
  void showPTZTip();
  void upDateTimeTitle(int t);
  void solution_changed(int value);
  void sleepStatus_changed(int value);
  void playInfo_changed(FrameInfo fi);
  void playRender_changed(QPixmap pic);
  void signalGetCurrentVideoFrame(QString file);
  // The first key frame of a stream: `jump` numbers the switch that opened
  // it as playStreamFailed does, so that the key frame of a stream which a
  // newer switch has replaced is not taken for the newer stream's.
  void recvFirstKeyFrame(int jump);
  // A first key frame of a playback stream: its speed is applied on the worker.
  void reapplySpeed_s(long handle);

 private:
  DeviceClientDriver* createDriver();
  AbstractDeviceAPI* createDeviceAPI();
  // Reports `err` as `failed`; false when it was dropped (a stop under way).
  bool handleError(int err, const QString& where);
  // The steps of a play request before and after the driver's play: false
  // when the connection step failed (reported); then the play's result `r`.
  bool connectForPlay(const QString& pincode);
  void finishPlay(int r, int generation, int quality);
  void doStopPlay(const QString& reason);
  bool stopIntervened(int generation) const { return play_generation_ != generation; }

  AbstractDeviceAPI* device_api_ = nullptr;
  QMutex mutex_;  // video_buffer_
  std::atomic<int> status_{3};
  VideoBuffer* video_buffer_ = nullptr;
  QThread* worker_ = nullptr;
  const QString product_key_;
  const QString did_;
  QString name_;
  std::atomic<bool> online_;
  std::atomic<bool> pincode_enabled_;
  // Shared to this account by another user: the device list's `owned` is
  // anything but 1.
  const bool shared_by_other_;
  const int owned_;
  std::atomic<bool> powered_{true};
  const bool sdcard_ready_ = false;
  DeviceClientDriver* driver_ = nullptr;
  QString room_;
  QString room_icon_;
  int rdt_retries_ = 0;
  std::atomic<bool> sound_on_{false};
  std::atomic<int> playback_speed_{4};
  int start_time_ = 0;
  int offset_time_ = 0;
  int end_time_ = 0;
  std::atomic<int> jumps_asked_{0};  // setPlayTime calls (the caller's count)
  int jumps_handled_ = 0;            // switches carried out (the worker's count, the same order)
  std::atomic<int> quality_{0};
  std::atomic<bool> recording_{false};
  QString record_path_;
  std::atomic<quint64> last_frame_time_{0};

  mutable QMutex fields_;  // name_, room_, room_icon_, the playback times
  // Bumped by every stop and destroy; a play request that sees it change
  // while it opens its stream closes that stream again.
  std::atomic<int> play_generation_{0};
  std::atomic<int> requested_generation_{0};
  std::atomic<bool> destroy_finished_{false};
};
