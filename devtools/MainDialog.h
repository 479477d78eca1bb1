/*
 * Declares the window that joins the SDK to the console's pages. Static callbacks receive the
 * window's address as the user value and pass on to the matching Handle methods, while the slots
 * forward clicks and input from the form to the pages. SDK callbacks may arrive on other threads,
 * so the current page, the sound handle and the refresh flag are atomic, and the audio output and
 * the log file have a mutex each.
 */
#pragma once

#include <QDialog>
#include <QModelIndex>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "QuellixPullStream/Quex_Stream.h"
#include "camera/AudioSink.h"

class AudioPlay;
class MessageShow;
class PageCtrl;
class Playback;
class RealPlay;
class SystemConfig;
class QModelIndex;
namespace Ui {
class Dialog;
}

// The SDK demo console: live, playback, message and settings pages over the
// stream functions. It starts the SDK when built; a host opens a session and
// then calls DoLogin().
class MainDialog : public QDialog {
  Q_OBJECT

 public:
  explicit MainDialog(QWidget* parent = nullptr);
  ~MainDialog() override;

  static MainDialog* Instance();
  // Stores the pointer without taking ownership of the dialog.
  static void SetInstance(MainDialog* dialog);

  void DoLogin();
  void SetSoundHandle(long handle, bool on);
  long soundHandle() const { return sound_handle_.load(); }
  void HandleMqttMsg(std::string text);
  int GetAudioWndNoByHandle(long handle);
  int CreateFlowPannel();

  // What the pages read of the console.
  Ui::Dialog* form() const { return ui; }
  // Borrowed by the pages. A refresh refills this block in place, whereas it frees the lists that
  // gatewayList() returned.
  const _Stream_DeviceList* deviceList() const { return device_list_.get(); }
  // Sub-devices of a gateway by its device name (null when none).
  const _Stream_DeviceList* gatewayList(const std::string& name) const;
  SystemConfig* systemConfig() const { return system_config_; }
  RealPlay* realPlay() const { return real_play_; }
  Playback* playback() const { return playback_; }
  MessageShow* messageShow() const { return message_show_; }
  // Null while a configuration page is showing, so test it before use.
  PageCtrl* currentPage() const { return current_page_.load(); }
  // 0 live, 1 playback, 2 messages, 3 device configuration, 4 system configuration.
  int mode() const { return mode_; }
  _AudioFormatInfo audioFormat(int window);

  // SDK callbacks; the user value is the console.
  static void DisplayCallBackFunc(long port, unsigned char* yuv, long length, long width, long height,
                                  long long timestamp, long long user);
  static bool AudioCallBackFunc(long port, unsigned char* data, long length, long timestamp, long kind,
                                long long user);
  static void StreamEventCallBack(long port, long code, char* message, int length, long long user);
  static bool LogCallBackFunc(char* line, int length, long long user);
  static bool StreamCallBack(long port, _MediaFrame* frame, long long user);

  // The Handle methods take plain arguments, so they can be called without going through the SDK.
  bool HandleDisplayCallBack(long port, unsigned char* yuv, long length, long width, long height);
  bool HandlePCMCallBack(long port, long kind, unsigned char* data, long length);
  bool HandleEventCallback(long port, long code, const std::string& message);
  bool HandleLogCallBack(const char* line, int length);
  bool HandleStreamCallback(long port, _MediaFrame* frame);

  // Replaces the sound output (tests hand in a sink of their own).
  void setAudioSinkForTest(std::unique_ptr<AudioSink> sink);

 public Q_SLOTS:
  void OnBtnRefreshDevList();

 private Q_SLOTS:
  void buttonClick();
  void OnTimer();
  // setupUi() connects slots named on_<object>_<signal> by name. Renaming the slot or its widget
  // breaks the link without a compile error.
  void on_btn_wndnum_clicked();
  void on_btn_stopplay_clicked();
  void onWndNumContextMenuEvent();
  void OnRealplayDoubleClicked(QModelIndex index);
  void SetDate();
  void on_cbx_speed_activated(int index);
  void on_tbn_play_clicked();
  void on_tbn_pause_clicked();
  void on_btn_pic_path_clicked();
  void on_btn_mp4_path_clicked();
  void on_ptz_left_clicked();
  void on_ptz_up_clicked();
  void on_ptz_right_clicked();
  void on_ptz_down_clicked();
  void on_ptz_up_left_clicked();
  void on_ptz_up_right_clicked();
  void on_ptz_down_left_clicked();
  void on_ptz_down_right_clicked();
  void on_ptz_plus_clicked();
  void on_ptz_sub_clicked();
  void on_tbn_stop_clicked();
  void on_tbn_sound_clicked();
  void on_tbn_sound_stop_clicked();
  void on_cbx_type_activated(int index);
  void on_cbx_device_activated(int index);
  void on_tbn_play_one_clicked();
  void on_cb_softdecode_clicked(bool checked);
  void on_cb_log_clicked(bool checked);
  void on_tbn_mp4_start_clicked();
  void on_tbn_mp4_stop_clicked();
  void on_tbn_pic_clicked();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void InitForm();
  void Init();
  void SetMouseTracking();
  void clearGateways();

  // Owned here but shared with the pages, which get the pointer when they are built.
  Ui::Dialog* ui;
  std::unique_ptr<_Stream_DeviceList> device_list_;
  // Sub-device lists by gateway name, rebuilt in full on each refresh.
  std::map<std::string, std::unique_ptr<_Stream_DeviceList>> gateways_;
  RealPlay* real_play_ = nullptr;
  Playback* playback_ = nullptr;
  SystemConfig* system_config_ = nullptr;
  MessageShow* message_show_ = nullptr;
  // Written by the UI when the user changes page and read by the display callback; load it once
  // per use.
  std::atomic<PageCtrl*> current_page_{nullptr};
  int mode_ = 0;
  // Set by a status message, cleared by the timer tick that reloads the lists.
  std::atomic<bool> refresh_{false};
  QTimer timer_;
  std::mutex log_mutex_;
  FILE* log_file_ = nullptr;
  // Guards audio_ and formats_.
  std::mutex audio_mutex_;
  AudioPlay* audio_ = nullptr;
  // Indexed by GetAudioWndNoByHandle(): live windows from 0, playback windows from 16.
  _AudioFormatInfo formats_[20] = {};
  // Handle of the stream whose sound is played, or -1 for none.
  std::atomic<long> sound_handle_{-1};
  // Makes sure that closeEvent() and the destructor between them exit the SDK once.
  bool sdk_exited_ = false;
};
