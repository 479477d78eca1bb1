/*
 * Gives the page controllers direct access to the form's widgets: setupUi creates them, and
 * classes such as MessageShow and Playback then read and change them through these public
 * pointers. The widgets belong to Qt's parent tree under the dialog, so this class deletes nothing
 * and its pointers must not be used once the dialog is gone.
 */
#pragma once

#include <QtWidgets>

namespace Ui {

// The console's form: a title row with the page buttons over a stack of five
// pages (live, playback, messages, device settings, console settings).
class Dialog {
 public:
  // No field has an initial value, so reading one before setupUi is undefined.
  QVBoxLayout* verticalLayout;
  QWidget* widget_2;
  QLabel* label_title;
  QWidget* widget_title;
  QToolButton* btn_monitor;
  QToolButton* btn_playback;
  QToolButton* btn_message;
  QToolButton* btn_deviceset;
  QToolButton* btn_config;
  // Page indexes follow the order in which setupUi adds the pages.
  QStackedWidget* stackedWidget;

  QWidget* page_realplay;
  QTreeView* treeView_devicelist;
  QWidget* widget_7;
  QToolButton* ptz_up_left;
  QToolButton* ptz_up;
  QToolButton* ptz_up_right;
  QToolButton* ptz_left;
  QToolButton* ptz_plus;
  QToolButton* ptz_sub;
  QToolButton* ptz_right;
  QToolButton* ptz_down_left;
  QToolButton* ptz_down;
  QToolButton* ptz_down_right;
  QWidget* widget_hwd;
  QWidget* widget_realplay_hwd;
  QWidget* widget_5;
  QPushButton* btn_wndnum;
  QPushButton* btn_stopplay;

  QWidget* page_playback;
  QWidget* widget_3;
  QTreeView* treeView_pb_devicelist;
  QCalendarWidget* calendarWidget;
  QWidget* widget_pb_wnd;
  QWidget* widget_playback_wnd;
  QWidget* widget_8;
  QComboBox* cbx_source_type;
  QComboBox* cbx_rec_type;
  QComboBox* cbx_speed;
  QToolButton* tbn_play;
  QToolButton* tbn_pause;
  QToolButton* tbn_play_one;
  QToolButton* tbn_stop;
  QToolButton* tbn_pic;
  QToolButton* tbn_sound;
  QToolButton* tbn_sound_stop;
  QToolButton* tbn_mp4_start;
  QToolButton* tbn_mp4_stop;
  QWidget* widget_time;

  QWidget* page_message;
  QWidget* widget_6;
  QComboBox* cbx_device;
  QComboBox* cbx_type;
  QTreeView* treeView_msg;

  QWidget* page_device_config;
  QLabel* label_3;

  QWidget* page_system_config;
  QCheckBox* cb_softdecode;
  QCheckBox* cb_log;
  QWidget* widget_4;
  QLineEdit* le_pic_path;
  QPushButton* btn_pic_path;
  QLineEdit* le_mp4_path;
  QPushButton* btn_mp4_path;

  // Call it before constructing a page controller, since their constructors already use the
  // widgets.
  void setupUi(QDialog* dialog);
};

}  // namespace Ui
