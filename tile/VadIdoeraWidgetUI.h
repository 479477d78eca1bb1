/*
 * Declares the object that builds a camera tile inside a given parent widget and keeps its display
 * state. Status, frames, speed and recording time are pushed in through the public methods, and
 * what the user does comes back out as signals. Hover events on the parent drive the sliding bar
 * and the key handling, and the flags for hover, status, playback and recording together decide
 * which controls appear. The event filter does not handle resize events, so onResize has to be
 * called when the tile changes size.
 */
#pragma once

#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>

#include "camera/FrameInfo.h"
#include "core/DeviceProfile.h"

// Forward declarations are enough because the class holds these types only by pointer, which
// spares including files the widget headers.
class MotorControlWidget;
class PinCodeWidget;
class QDialog;
class QEvent;
class QFrame;
class QLabel;
class QPropertyAnimation;
class QPushButton;
class QWheelEvent;
class QWidget;
class QivLabel;
class StatusInfoFrame;
class TimeLineToolsWidget;
class VideoPlayBackSpeedCombobox;
class VideoSolutionCombobox;
class VideoSurface;

// How many tiles are recording; the main window asks before quitting while
// it is not 0 (GUI thread).
extern int ManinWindowRecording;

// The widget set of one camera tile: top bar, the nine stacked pages, the
// playing page with its video surface, overlay and floating bottom bar, and
// the user's actions, which go out as signals to the tile's controller.
class VadIdoeraWidgetUI : public QObject {
  Q_OBJECT
 public:
  // Copied into the tile at construction, where it determines which controls are built and their
  // first values.
  struct Option {
    DeviceProfile profile;
    QString did;
    // Read while the playing page is built; if false, no motor control is created at all.
    bool supportMotor = false;
    bool sdCardReady = false;
    int quality = 1;
    // Must be 1, along with a recent enough application version, for the house keeping button to
    // appear on the playing page.
    int owned = 1;
  };

  // The values start at 1, so the initial 0 of status_ stands for no status set yet.
  enum Status {
    ReadingProperties = 1,
    Stopped = 2,
    Stopped4Sleep = 3,
    Stopped4Error = 4,
    PinCode = 5,
    Authing = 6,
    Connecting = 7,
    Disconnecting = 8,
    WaitingForPlaying = 9,
    // The status in which hovering slides the bottom bar in and out.
    Playing = 10,
    Offline = 11,
    Unknown = 12,
    UnattendedContinuousPlayback = 13,
    UnsupportedDevice = 14,
  };
  Q_ENUM(Status)

  VadIdoeraWidgetUI(QWidget* parent, const Option& option);
  ~VadIdoeraWidgetUI() override;

  static int getTopBarHeight();
  static QString status2String(Status status);
  // The tile whose sound is on, or null.
  static VadIdoeraWidgetUI* s_audio_playing_widget_;

  // States and pages.
  void setStatus(Status status);
  // Returned as int because it can be 0, which is not a Status, before the first setStatus.
  int status() const { return status_; }
  void updateLoadingStatus(const QString& text);
  // The loading page's text for a loading status; null for the others.
  static QString loadingText(Status status);
  // Also called by retranslateUi with the stored code, so it has to bear being repeated for the
  // same error.
  void errorOccured(int code);
  void setBackground(const QString& path);

  // Layout, bars and texts.
  void setName(const QString& name);
  // Call it after root() has its new size, as the video surface, the labels and the bar are placed
  // from that size.
  void onResize();
  QSize videoSize() const;
  void updateVideoFrame(const FrameInfo& fi);
  // Does all that the overload without a picture does, then shows the picture and sets the pickers
  // for live video or playback.
  void updateVideoFrame(const QPixmap& pic, const FrameInfo& fi);
  void updateNetSpeed(int bytesPerSecond);
  // A negative value hides the label; other values show it only during a recording.
  void showRecordTimeInfo(int seconds);
  void showVideoFrameBuffering(bool b);
  bool isBuffering() const { return buffering_; }
  // This and setVideoQualityEnabled last only until the next frame with a picture, which sets both
  // pickers again.
  void setVideoPlayBackSpeedEnabled(bool enabled);
  void setVideoQualityEnabled(bool enabled);
  void setMotorCtrlVisible(bool visible);
  void retranslateUi();
  // Entering requires the pointer over the tile; leaving does not.
  void doFullScreen(bool on);
  void setBtnEnable(bool) {}
  bool isFullScreen() const { return full_screen_; }
  bool isHovered() const { return hovered_; }
  static QString secToTime(int seconds);

  // Actions.
  bool isSoundOn() const { return sound_on_; }
  bool isRecording() const { return recording_; }
  void UiStopRecord();
  void setVideoPlayBackSpeed(int speed);
  int getQuality() const;
  int UiSolutionChanged(QString id, int value);
  void hlsEventCallBack(long handle, long nEventType);
  QString getPinCode() const { return pin_code_; }
  // Forgets the pin code and nothing else.
  void reset() { pin_code_ = QString(); }
  // The next frame with a picture replaces what is set here.
  void setLastFrame(const QPixmap& pic) { last_frame_ = pic; }
  QPixmap lastFrame() const { return last_frame_; }
  // The file of the recording that was stopped last.
  QString lastRecordPath() const { return last_record_path_; }
  // The record-off confirmation, once the session has closed the file:
  // "Saved" for an existing non-empty file, "Saved fail" otherwise.
  void showRecordSavedToast(const QString& path);
  QDialog* houseKeepingDialog() const { return house_keeping_; }

  // Widgets the controller and tests reach.
  QWidget* root() const { return root_; }
  VideoSurface* videoSurface() const { return video_surface_; }
  TimeLineToolsWidget* timeLineTools() const { return time_line_tools_; }
  StatusInfoFrame* statusInfoFrame() const { return status_info_frame_; }
  // Empty in size while the bar is down; bottomBarPlaceholder gives the place where it rests when
  // up.
  QFrame* bottomBar() const { return play_bottom_bar_; }
  QFrame* bottomBarPlaceholder() const { return play_bottom_bar_pos_; }
  QLabel* messageLabel() const { return msg_label_; }
  PinCodeWidget* pinCodeWidget() const { return pin_code_widget_; }
  QPropertyAnimation* bottomBarAnimation() const { return bottom_bar_animation_; }

 public Q_SLOTS:
  void showMsgInfo();
  void showMsgInfo(QString text);
  void showMsgInfoClr();
  void onSoundBtnClicked();
  void onMuteBtnClicked();
  void StopPlayCloseAudio();
  void onRecordBtnOnClicked();
  void onRecordBtnOffClicked();
  void slotQPushButtonScreenshotClicked();
  void slotQPushButtonScreenshot2Clicked();
  void UiGetCurrentVideoFrameFinish(int rtn, QString file);
  void onHouseKeepingBtnClicked();
  void onPinCodeInput(const QString& text);
  void onLoginCameraFailed(bool incorrect);
  void onLoginCameraFailedMax(int, int minutes);
  void PinCodeClr();
  void onLocationSelected(int startTime, int offsetTime, int endTime);
  void slotsTimeLineToolsWidgetWheelEvent(QWheelEvent*) {}
  void closeHouseKeepingWidget() {}
  void onFrameStatusInfoClicked() {}
  // Returns at once while the slide goes on; onBottomBarMotionFinished completes the change.
  void showBottomBar(bool show);
  void onBottomBarMotionFinished();
  void onFullScreenBtnClicked();
  void onNormalScreenBtnClicked();

 Q_SIGNALS:
  void playTriggered();
  // Emitted before the tile turns to its own sound state in StopPlayCloseAudio.
  void stopPlayTriggered();
  void qualityChanged(int q);
  void playbackspeedChanged(int s);
  void recordOnTriggered(QString filePath);
  void recordOffTriggered();
  void soundOnTriggered();
  void soundOffTriggered();
  // Sent after the flag and buttons have changed, so a receiver that asks isFullScreen() gets the
  // new state.
  void enterFullscreen();
  void leaveFullscreen();
  void retryTriggered();
  void powerOnTriggered();
  void powerOffTriggered();
  void motorDirectionTiggered(int direction);
  void signalGetCurrentVideoFrame(QString file);
  void signalScreenshot();
  void sig_CloseHouseKeepingWidget();
  void uiEventHlsCallBack(long handle, long nEventType);

 protected:
  // Watches root_ for hover, double clicks and keys, and the bottom bar for zooming with the
  // wheel.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Lets the key filter call onKeyReleased, which is private.
  friend class TileKeyFilter;
  // The build methods run once, from the constructor, and must all be done before the pages are
  // placed in the grid. buildBottomBar is called from within buildPlayingPage, as it fills a frame
  // made there.
  void buildTopBar();
  void buildOfflinePage();
  void buildStoppedPage();
  void buildAuthPage();
  void buildSleepPage();
  void buildErrorPage();
  void buildPlayingPage();
  void buildBottomBar();
  void buildLoadingPage();
  void buildUnattendedPage();
  void buildUnsupportedPage();
  void placeFloatingLabels();
  void placeOfflineHouseKeepingBtn();
  bool houseKeepingAllowed() const;
  bool refuseWhileBuffering();
  void enterFullScreen();
  void leaveFullScreen();
  void takeKeyboard();
  void updateKeyFilter();
  // Esc or F11 released while the tile is hovered or in full screen.
  void onKeyReleased(int key);
  void showToast(const QPixmap& picture, const QString& text);
  QPixmap fitToTile(const QPixmap& pic) const;

  QWidget* root_ = nullptr;
  int status_ = 0;
  // Changed only by hover events on root_.
  bool hovered_ = false;
  Option option_;
  // Kept so that the error text can be built again in another language.
  int error_code_ = -1;
  bool full_screen_ = false;
  // Taken from the latest frame, so it can lag behind a choice on the timeline until a frame
  // arrives.
  bool is_playback_ = false;
  // Remembered even when the overlay is not shown, so that retranslateUi can refresh it.
  bool buffering_ = false;
  int start_time_ = 0;
  QPixmap last_frame_;

  bool sound_on_ = false;
  bool recording_ = false;
  QString record_path_;
  QString last_record_path_;
  QDialog* house_keeping_ = nullptr;
  bool opening_house_keeping_ = false;
  QString pin_code_;

  // Top bar.
  QFrame* play_top_bar_ = nullptr;
  QLabel* name_label_ = nullptr;
  QLabel* timestamp_label_ = nullptr;
  QLabel* speed_label_ = nullptr;
  QLabel* online_flag_ = nullptr;
  QLabel* offline_flag_ = nullptr;
  QLabel* online_owned_flag_ = nullptr;
  QLabel* offline_owned_flag_ = nullptr;

  // Pages.
  QFrame* offline_widget_ = nullptr;
  QLabel* offline_label_ = nullptr;
  QPushButton* offline_house_keeping_btn_ = nullptr;
  QFrame* stopped_widget_ = nullptr;
  QPushButton* play_btn_ = nullptr;
  QFrame* auth_widget_ = nullptr;
  QLabel* auth_err_ = nullptr;
  PinCodeWidget* pin_code_widget_ = nullptr;
  QFrame* stopped_sleep_widget_ = nullptr;
  QLabel* sleep_msg_ = nullptr;
  QPushButton* wake_up_btn_ = nullptr;
  QivLabel* stopped_error_widget_ = nullptr;
  QLabel* error_text_ = nullptr;
  QLabel* retry_text_ = nullptr;
  QWidget* playing_widget_ = nullptr;
  QFrame* loading_widget_ = nullptr;
  QLabel* loading_img_lab_ = nullptr;
  QLabel* loading_text_ = nullptr;
  QFrame* stopped_unattended_widget_ = nullptr;
  QLabel* unattended_text_ = nullptr;
  QPushButton* continue_btn_ = nullptr;
  QFrame* stopped_unsupported_widget_ = nullptr;
  QLabel* unsupported_text_ = nullptr;
  QPushButton* back_btn_ = nullptr;

  // Playing page.
  StatusInfoFrame* status_info_frame_ = nullptr;
  // Laid out but empty; it marks the resting place of play_bottom_bar_.
  QFrame* play_bottom_bar_pos_ = nullptr;
  QPushButton* house_keeping_btn_ = nullptr;
  // Null if the option has no motor support.
  MotorControlWidget* motor_ = nullptr;
  VideoSurface* video_surface_ = nullptr;
  QLabel* record_time_label_ = nullptr;
  QLabel* msg_label_ = nullptr;
  // Outside the layout; its geometry is set by the animation and by onResize.
  QFrame* play_bottom_bar_ = nullptr;
  QPropertyAnimation* bottom_bar_animation_ = nullptr;

  // Bottom bar.
  QPushButton* stop_play_btn_ = nullptr;
  TimeLineToolsWidget* time_line_tools_ = nullptr;
  QWidget* control_panel_ = nullptr;
  QPushButton* sound_btn_ = nullptr;
  QPushButton* mute_btn_ = nullptr;
  VideoSolutionCombobox* quality_cbx_ = nullptr;
  VideoPlayBackSpeedCombobox* playback_speed_cbx_ = nullptr;
  QPushButton* screenshot_btn_ = nullptr;
  QPushButton* record_btn_on_ = nullptr;
  QPushButton* record_btn_off_ = nullptr;
  QPushButton* full_screen_btn_ = nullptr;
  QPushButton* normal_screen_btn_ = nullptr;

  // Always created, but installed on the application only while the tile is hovered or in full
  // screen.
  QObject* key_filter_ = nullptr;
};
