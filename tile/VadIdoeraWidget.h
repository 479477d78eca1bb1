#pragma once

#include <QLabel>
#include <QPixmap>
#include <QString>
#include <QTimer>

#include <functional>

#include "camera/FrameInfo.h"
#include "camera/VadIdoeraClient.h"

class CMyViewerGl;
class QWheelEvent;
class VadIdoeraWidgetUI;
struct DeviceProfile;

// One camera tile of the main window's grid: the controller between the
// tile's widgets (VadIdoeraWidgetUI) and the camera's session. It builds its
// widgets on the first show, passes the user's requests to the session and
// turns the session's signals into the tile's states.
class VadIdoeraWidget : public QLabel {
  Q_OBJECT
 public:
  VadIdoeraWidget(VadIdoeraClient* client, QWidget* parent);
  ~VadIdoeraWidget() override;

  VadIdoeraClient* cameraClient() const { return client_; }
  bool isFullScreenEx() const;

  // Built on the first show; null before.
  VadIdoeraWidgetUI* ui() const { return ui_; }
  CMyViewerGl* viewer() const { return viewer_; }
  bool isCreated() const { return created_; }
  bool isPlayTimerActive() const { return play_timer_ != nullptr; }
  int playTimerInterval() const { return play_timer_ ? play_timer_->interval() : 0; }
  bool keyFrameReceived() const { return key_frame_received_; }
  int lastError() const { return last_error_; }
  int autoPlayLeft() const { return auto_play_left_; }

  // Milliseconds of a monotonic clock for the frame timer's waits; tests
  // set their own. An empty function restores the default.
  using MsClock = std::function<qint64()>;
  void setClock(MsClock clock);

 public Q_SLOTS:
  void create();
  void onPlayTriggered();
  void onRetryTriggered();
  void onStopPlayTriggered();
  void onStopPlayFinished();
  void onQualityChanged(int q);
  void onPlayBackSpeedChanged(int s);
  void onSoundOnTriggered();
  void onSoundOffTriggered();
  void onRecordOnTriggered(const QString& path);
  void onRecordOffTriggered();
  void onPowerOnTriggered();
  void onPowerOffTriggered();
  void onMotorDirectionTiggered(int direction);
  void onPlayed(PlayStatus status);
  void onAudioPlayed();
  void onAudioStopped();
  void onPlayErrored(int err);
  void onPlayOpenFailed(int err, int jump);
  void onPlayStreamFailed(int err, int jump);
  void onNetSpeedUpdated(int speed);
  void onOnlineStateChanged(bool is_online);
  void onPowerStateChanged(bool is_power_on);
  void onSleepStatusChanged(int value);
  void onShowPTZTip();
  void onUpDateTimeTitle(int t);
  void onSolutionChanged(int value);
  void onPlayInfoChanged(FrameInfo fi);
  void onGetPixmap(QPixmap pic);
  void onRecvFirstKeyFrame(int jump);
  void GetCurrentVideoFrameFinish(int rtn, QString file);
  void onEventHlsCallBack(long handle, long nEventType);
  void onSetPlayTime(int startTime, int offsetTime, int endTime);
  void drawVideo();

 Q_SIGNALS:
  void enterFullscreen();
  void leaveFullscreen();
  void stopped();
  void signalWheelEvent(QWheelEvent* e);

 protected:
  void wheelEvent(QWheelEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void initUIStatus();
  void doPlay(const QString& reason);
  void preparePlay();
  void forgetKeyFrame();
  void enablePlayTimer(bool enable);
  void stopPowerCheck();
  void startPowerCheck() {}
  void giveUpStream();
  // The stream of the jump the tile waits for will bring no picture: the
  // error page with `err` at once.
  void giveUpJump(int err);
  qint64 nowMs() const;
  const char* cid() const;

  DeviceProfile* profile_ = nullptr;
  VadIdoeraClient* client_ = nullptr;
  VadIdoeraWidgetUI* ui_ = nullptr;
  bool created_ = false;
  bool key_frame_received_ = false;
  int last_error_ = -1;
  // The timeline jump whose stream the tile shows or waits for (the
  // session's jumpsAsked after it); 0 when none was asked since the last
  // play request.
  int jump_shown_ = 0;
  // That jump is to a memory-card time (a jump to start 0 is back to live).
  bool jump_to_card_ = false;
  QTimer* play_timer_ = nullptr;
  QTimer* settle_timer_ = nullptr;  // shows the viewer once a first key frame settled
  bool play_info_reported_ = false;  // the session reported play information since the tick began
  qint64 last_frame_time_ = 0;
  int auto_play_left_ = 0;
  QTimer power_check_timer_;
  CMyViewerGl* viewer_ = nullptr;
  MsClock clock_;
  QByteArray cid_;
};
