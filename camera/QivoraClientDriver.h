#pragma once

#include <QMap>
#include <QMutex>
#include <QPointer>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "camera/DeviceClientDriver.h"

class AudioPlay;
class RDTUpdatethread;
struct _MediaFrame;

// The stream handle whose sound the main window plays (-1: none), and whether
// a picture of a stream no driver owns waits to be drawn.
extern std::atomic<long> cur_sound_handle_;
extern std::atomic<bool> hls_need_render;

// Text of a stream event code.
QString errcode2Message(long code);

// The SDK log sink: writes the line as it is to QXlog.txt.
bool HandleLogCallBack(char* text, int length);

// The streaming driver over the SDK's stream functions. Callbacks of the SDK
// reach it through two process-wide maps (stream handle and device id); they
// only set flags and post signals, so that no stream function that waits for
// an SDK thread is ever called from inside one of its callbacks.
class QivoraClientDriver : public DeviceClientDriver {
  Q_OBJECT
 public:
  QivoraClientDriver(VadIdoeraClient* client, QObject* parent);
  ~QivoraClientDriver() override;

  bool isConnected() const override { return state_ == 1; }
  int driverType() override { return 0; }
  int connCamera() override;
  void disconnCamera() override { state_ = 4; }
  void abort() override {}
  int stopPlay() override;
  int closeStream() override { return 0; }
  int play(VideoBuffer* buffer, int quality, bool audio) override;
  int play(const QPointer<CMyViewerGl>& view, int quality, bool audio) override;
  int setVideoQuality(int quality) override;
  int setPlayTime(int start, int offset, int end) override;
  int setVideoPlayBackSpeed(int speed) override;
  int startRDT() override;
  void stopRDT() override;
  int playAudio() override;
  int stopAudio() override;
  void controlMotor(int direction) override;
  void onControlMotorResp(const QJsonObject&) override {}
  void onIoctrlEvent(int, const QJsonObject&) override {}
  void getCurrentVideoFrameAsync(QString file) override;
  int startConvMp4(char* path) override;
  int stopConvMp4() override;
  int wakeUp() override;
  int getSleepStatus() override;
  void showImage() override;
  void getPlayInfo() override;

  // Routed callbacks (SDK threads).
  bool HandleDisplayCallBack(long handle, unsigned char* data, long, long width, long height, long timestamp);
  bool HandleEventCallback(long handle, long code, std::string text);
  bool HandleMqttMsg(std::string text);
  bool HandlePCMCallBack(long handle, long type, unsigned char* data, int length, long);
  bool HandleStreamCallback(long, _MediaFrame*) { return true; }

  // On the session's worker after a first key frame of a playback stream:
  // applies the session's speed when `handle` is still the playback handle.
  void applySpeedAfterKeyFrame(long handle, int speed);

  static void addDriverSafe(long handle, QivoraClientDriver* driver);
  static void removeDriverSafe(long handle);
  static void addCamSafe(QString did, QivoraClientDriver* driver);
  static void removeCamSafe(QString did);

  long realtimeHandle() const;
  long playbackHandle() const;
  bool firstKeyFrame() const { return key_frame_handle_ != 0; }
  bool frameSeen() const { return frame_seen_; }
  // How many pictures showImage handed to the view so far.
  int picturesShown() const { return render_count_; }
  bool hasTimeline() const { return rdt_thread_ != nullptr; }

  // Milliseconds of a monotonic clock: every wait and pace of the driver.
  using MsClock = std::function<qint64()>;
  void setClock(MsClock monotonic);

 private:
  // On the driver's thread: the pictures given since the last call go to the
  // view.
  void showQueued();
  long activeHandle() const;
  long activeHandleLocked() const;
  // Opens a stream through `open` (given the device id) and gives its handle
  // to `store` (under lock_ it stores it with the switch number), then enters
  // it in the handle map. A handle of 0 comes back when the SDK opened
  // nothing; `refused` is then the failure code the SDK reported during the
  // open, or -1 when it gave none. `early_events` are the failures and the
  // play-complete the SDK raised for the new handle before it was in the map,
  // to be handed on (handOnEarlyEvents) once the stream is this driver's.
  long openStream(const std::function<long(char* did)>& open, const std::function<void(long)>& store, int* refused,
                  std::vector<long>* early_events);
  void handOnEarlyEvents(long handle, const std::vector<long>& codes);
  // Opens live view for play(): 0, or the code of the failure.
  int openRealtime();
  int thingSet(const char* key, int value);
  void closeHandles(bool verbose_realtime, bool playback_info);

  RDTUpdatethread* rdt_thread_ = nullptr;
  bool snapshot_pending_ = false;
  QString snapshot_path_;
  long realtime_handle_ = 0;
  long playback_handle_ = 0;
  // The session's switch number at the open of the handles above (see
  // streamFailed); under lock_ with them.
  int handles_jump_ = 0;
  // The view goes with its tile, which may go before the session: a picture's
  // call queued meanwhile finds it gone. Set on the worker from the guard the
  // session took on the view's thread; the view is used on that thread only.
  QPointer<CMyViewerGl> viewer_;
  VadIdoeraClient* client_;
  VideoBuffer* video_buffer_ = nullptr;
  // The stream whose first key frame the session was told of (0: none since
  // the last open): a first-picture report belongs to the stream that made
  // it, so a closing stream's picture does not spend the next stream's.
  std::atomic<long> key_frame_handle_{0};
  std::atomic<bool> frame_seen_{false};
  // A call of showQueued is waiting on the driver's (the GUI) thread.
  std::atomic<bool> show_queued_{false};
  // The handle whose picture the display callback last told of (0 none): a
  // paused handle re-sends that picture with time stamp 0, which is no news.
  std::atomic<long> picture_handle_{0};
  AudioPlay* audio_player_ = nullptr;
  std::mutex audio_mutex_;
  int audio_format_[3] = {1, 16, 8000};
  std::atomic<qint64> frame_clock_{-1};  // monotonic ms of the last picture; -1 none
  int render_count_ = 0;

  mutable QMutex lock_;  // handles, viewer, snapshot request
  MsClock mono_;

  // Display callbacks that found this driver in the handle map and work on
  // it without the map's lock (a snapshot's encoding takes a while): the
  // destructor, once the driver is out of the map, waits for them to end.
  friend struct CallbackUse;
  std::mutex callbacks_mutex_;
  std::condition_variable callbacks_done_;
  int callbacks_in_use_ = 0;
};
