/*
 * Builds the console's whole widget tree in one pass and stores the widgets in the public fields
 * of Ui::Dialog. The title row comes first, then the stack, whose pages are filled from top to
 * bottom and added one after another. Widgets are created through make or tool, which give them a
 * parent and an object name, and then a layout places them. The last call wires slots by those
 * object names, so it depends on all the work before it.
 */
#include "devtools/MainDialogForm.h"

namespace Ui {

namespace {

// The parent passed here owns the new widget and deletes it, so callers keep plain pointers. The
// object name repeats the field's name, and connectSlotsByName and findChild match on it, so
// rename both together.
template <typename T>
T* make(QWidget* parent, const char* name) {
  T* w = new T(parent);
  w->setObjectName(QString::fromLatin1(name));
  return w;
}

// Captions are Chinese literals, so they are decoded as UTF-8; the Latin-1 decoding that make uses
// for object names would garble them. The source file has to stay UTF-8 encoded.
QToolButton* tool(QWidget* parent, const char* name, const char* text) {
  QToolButton* b = make<QToolButton>(parent, name);
  b->setText(QString::fromUtf8(text));
  return b;
}

}  // namespace

// Expects a live dialog without a layout, and is meant to run once for it: a second call would
// create every widget again and overwrite the fields. The fields have no usable value until it
// returns.
void Dialog::setupUi(QDialog* dialog) {
  dialog->setObjectName("Dialog");
  dialog->resize(1530, 837);
  // While the dialog is shown, the other windows of the application get no input.
  dialog->setWindowModality(Qt::ApplicationModal);
  dialog->setFocusPolicy(Qt::ClickFocus);
  dialog->setWindowTitle("Dialog");

  verticalLayout = new QVBoxLayout(dialog);
  // The one-pixel spacing leaves a thin line between the title row and the stack; zero margins let
  // both reach the dialog's edges.
  verticalLayout->setSpacing(1);
  verticalLayout->setContentsMargins(0, 0, 0, 0);

  // Title row.
  widget_2 = make<QWidget>(dialog, "widget_2");
  auto* titleRow = new QHBoxLayout(widget_2);
  titleRow->setContentsMargins(0, 0, 0, 0);
  label_title = make<QLabel>(widget_2, "label_title");
  label_title->setText(QString::fromUtf8("视频管理平台"));
  widget_title = make<QWidget>(widget_2, "widget_title");
  auto* nav = new QHBoxLayout(widget_title);
  nav->setContentsMargins(0, 0, 0, 0);
  QFont navFont;
  navFont.setPointSize(13);
  btn_monitor = tool(widget_title, "btn_monitor", "直播");
  btn_playback = tool(widget_title, "btn_playback", "回放");
  btn_message = tool(widget_title, "btn_message", "消息");
  btn_deviceset = tool(widget_title, "btn_deviceset", "设备配置");
  btn_config = tool(widget_title, "btn_config", "系统配置");
  // The buttons are checkable but join no exclusive group here, so checking one does not uncheck
  // another; code that switches pages has to do that. List order is also the order on screen.
  for (QToolButton* b : {btn_monitor, btn_playback, btn_message, btn_deviceset, btn_config}) {
    b->setCheckable(true);
    b->setFont(navFont);
    b->setIconSize(QSize(32, 32));
    b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    nav->addWidget(b);
  }
  titleRow->addWidget(label_title);
  titleRow->addWidget(widget_title);
  // The trailing stretch takes the spare width, which keeps the title and page buttons at the
  // left.
  titleRow->addStretch();
  verticalLayout->addWidget(widget_2);

  stackedWidget = make<QStackedWidget>(dialog, "stackedWidget");
  // Stretch 1 gives the spare height to the pages, while the title row keeps its own height.
  verticalLayout->addWidget(stackedWidget, 1);

  // Live page.
  page_realplay = make<QWidget>(stackedWidget, "page_realplay");
  auto* liveRow = new QHBoxLayout(page_realplay);
  liveRow->setContentsMargins(0, 0, 0, 0);
  // Created without a parent: liveRow takes ownership when addLayout is called below. The widgets
  // put in it already belong to page_realplay.
  auto* leftCol = new QVBoxLayout;
  treeView_devicelist = make<QTreeView>(page_realplay, "treeView_devicelist");
  widget_7 = make<QWidget>(page_realplay, "widget_7");
  // A grid of five columns and four rows, arranged as a ring. The up and down buttons share column
  // 2, left and right take the outer columns of row 1, and plus and minus sit inside them. The
  // centre cell (1, 2) stays empty.
  auto* ptz = new QGridLayout(widget_7);
  ptz_up_left = tool(widget_7, "ptz_up_left", "左上");
  ptz_up = tool(widget_7, "ptz_up", "上");
  ptz_up_right = tool(widget_7, "ptz_up_right", "右上");
  ptz_left = tool(widget_7, "ptz_left", "左");
  ptz_plus = tool(widget_7, "ptz_plus", "加");
  ptz_sub = tool(widget_7, "ptz_sub", "减");
  ptz_right = tool(widget_7, "ptz_right", "右");
  ptz_down_left = tool(widget_7, "ptz_down_left", "左下");
  ptz_down = tool(widget_7, "ptz_down", "下");
  ptz_down_right = tool(widget_7, "ptz_down_right", "右下");
  ptz->addWidget(ptz_up_left, 0, 1);
  ptz->addWidget(ptz_up, 0, 2);
  ptz->addWidget(ptz_up_right, 0, 3);
  ptz->addWidget(ptz_left, 1, 0);
  ptz->addWidget(ptz_plus, 1, 1);
  ptz->addWidget(ptz_sub, 1, 3);
  ptz->addWidget(ptz_right, 1, 4);
  // Spans rows 2 and 3, as the down-right button does, so the lower corners are centred a little
  // above the down button, which is in row 3 alone.
  ptz->addWidget(ptz_down_left, 2, 1, 2, 1);
  ptz->addWidget(ptz_down, 3, 2);
  ptz->addWidget(ptz_down_right, 2, 3, 2, 1);
  leftCol->addWidget(treeView_devicelist, 1);
  leftCol->addWidget(widget_7);
  widget_hwd = make<QWidget>(page_realplay, "widget_hwd");
  auto* hwdCol = new QVBoxLayout(widget_hwd);
  hwdCol->setContentsMargins(0, 0, 0, 0);
  widget_realplay_hwd = make<QWidget>(widget_hwd, "widget_realplay_hwd");
  widget_5 = make<QWidget>(widget_hwd, "widget_5");
  auto* bar5 = new QHBoxLayout(widget_5);
  bar5->setContentsMargins(0, 0, 0, 0);
  QFont f12;
  f12.setPointSize(12);
  btn_wndnum = make<QPushButton>(widget_5, "btn_wndnum");
  btn_wndnum->setText(QString::fromUtf8("窗口布局"));
  btn_wndnum->setFont(f12);
  btn_stopplay = make<QPushButton>(widget_5, "btn_stopplay");
  btn_stopplay->setText(QString::fromUtf8("关闭所有"));
  btn_stopplay->setFont(f12);
  // A leading stretch pushes the two buttons to the right end of the bar.
  bar5->addStretch();
  bar5->addWidget(btn_wndnum);
  bar5->addWidget(btn_stopplay);
  hwdCol->addWidget(widget_realplay_hwd, 1);
  hwdCol->addWidget(widget_5);
  // The stretches 1 and 5 share the width: of the initial 1530 pixels, roughly 255 go to the
  // device column and 1275 to the video side, as far as size hints allow.
  liveRow->addLayout(leftCol, 1);
  liveRow->addWidget(widget_hwd, 5);
  // The order of the addWidget calls fixes the page indexes: live 0, playback 1, messages 2,
  // device settings 3, console settings 4, the same order as the title buttons. The first page
  // added is the one shown at the start.
  stackedWidget->addWidget(page_realplay);

  // Playback page.
  page_playback = make<QWidget>(stackedWidget, "page_playback");
  auto* pbRow = new QHBoxLayout(page_playback);
  pbRow->setContentsMargins(0, 0, 0, 0);
  widget_3 = make<QWidget>(page_playback, "widget_3");
  auto* pbLeft = new QVBoxLayout(widget_3);
  pbLeft->setContentsMargins(0, 0, 0, 0);
  treeView_pb_devicelist = make<QTreeView>(widget_3, "treeView_pb_devicelist");
  calendarWidget = make<QCalendarWidget>(widget_3, "calendarWidget");
  pbLeft->addWidget(treeView_pb_devicelist, 1);
  pbLeft->addWidget(calendarWidget);
  // Playback maps mouse points by subtracting the positions of stackedWidget and of this widget.
  // The video area and the time bar therefore have to remain its direct children, and the page has
  // to fill the stack.
  widget_pb_wnd = make<QWidget>(page_playback, "widget_pb_wnd");
  auto* pbCol = new QVBoxLayout(widget_pb_wnd);
  pbCol->setContentsMargins(0, 0, 0, 0);
  widget_playback_wnd = make<QWidget>(widget_pb_wnd, "widget_playback_wnd");
  widget_8 = make<QWidget>(widget_pb_wnd, "widget_8");
  // Keeps room for the 32-pixel icons set below, even before any icon is assigned.
  widget_8->setMinimumHeight(46);
  auto* bar8 = new QHBoxLayout(widget_8);
  bar8->setContentsMargins(0, 0, 0, 0);
  // The three boxes stay empty here. Playback's constructor fills them and its code reads their
  // indexes, so item order belongs there.
  cbx_source_type = make<QComboBox>(widget_8, "cbx_source_type");
  cbx_rec_type = make<QComboBox>(widget_8, "cbx_rec_type");
  cbx_speed = make<QComboBox>(widget_8, "cbx_speed");
  bar8->addWidget(cbx_source_type);
  bar8->addWidget(cbx_rec_type);
  bar8->addWidget(cbx_speed);
  tbn_play = tool(widget_8, "tbn_play", "播放");
  tbn_pause = tool(widget_8, "tbn_pause", "暂停");
  tbn_play_one = tool(widget_8, "tbn_play_one", "步进");
  tbn_stop = tool(widget_8, "tbn_stop", "停止");
  tbn_pic = tool(widget_8, "tbn_pic", "抓图");
  tbn_sound = tool(widget_8, "tbn_sound", "声音");
  tbn_sound_stop = tool(widget_8, "tbn_sound_stop", "静音");
  tbn_mp4_start = tool(widget_8, "tbn_mp4_start", "录制mp4");
  tbn_mp4_stop = tool(widget_8, "tbn_mp4_stop", "停止录制");
  // Besides sizing the icons, this loop places the buttons after the three boxes, in list order.
  for (QToolButton* b : {tbn_play, tbn_pause, tbn_play_one, tbn_stop, tbn_pic, tbn_sound, tbn_sound_stop,
                         tbn_mp4_start, tbn_mp4_stop}) {
    b->setIconSize(QSize(32, 32));
    bar8->addWidget(b);
  }
  bar8->addStretch();
  widget_time = make<QWidget>(widget_pb_wnd, "widget_time");
  // An empty widget that reserves the space: Playback::OnPaint paints the time scale and the
  // record rows of four windows on the dialog, inside this rectangle.
  widget_time->setMinimumHeight(200);
  pbCol->addWidget(widget_playback_wnd, 1);
  pbCol->addWidget(widget_8);
  pbCol->addWidget(widget_time);
  pbRow->addWidget(widget_3, 1);
  pbRow->addWidget(widget_pb_wnd, 5);
  stackedWidget->addWidget(page_playback);

  // Message page.
  page_message = make<QWidget>(stackedWidget, "page_message");
  auto* msgCol = new QVBoxLayout(page_message);
  widget_6 = make<QWidget>(page_message, "widget_6");
  auto* filters = new QHBoxLayout(widget_6);
  filters->setContentsMargins(0, 0, 0, 0);
  // MessageShow fills both filters: the device list on each OnRefreshWnd, the types once in
  // InitForm.
  cbx_device = make<QComboBox>(widget_6, "cbx_device");
  cbx_type = make<QComboBox>(widget_6, "cbx_type");
  filters->addStretch();
  filters->addWidget(cbx_device);
  filters->addWidget(cbx_type);
  treeView_msg = make<QTreeView>(page_message, "treeView_msg");
  msgCol->addWidget(widget_6);
  msgCol->addWidget(treeView_msg, 1);
  stackedWidget->addWidget(page_message);

  // Device settings page.
  page_device_config = make<QWidget>(stackedWidget, "page_device_config");
  auto* devCol = new QVBoxLayout(page_device_config);
  label_3 = make<QLabel>(page_device_config, "label_3");
  // A placeholder caption, telling the user that device settings are still to come.
  label_3->setText(QString::fromUtf8("设备配置，敬请期待"));
  QFont f32;
  f32.setPointSize(32);
  label_3->setFont(f32);
  label_3->setAlignment(Qt::AlignCenter);
  devCol->addWidget(label_3);
  stackedWidget->addWidget(page_device_config);

  // Console settings page.
  page_system_config = make<QWidget>(stackedWidget, "page_system_config");
  auto* cfgCol = new QVBoxLayout(page_system_config);
  // Where this font family isn't installed, Qt substitutes another, so text widths can differ
  // between machines.
  QFont agency("Agency FB");
  agency.setPointSize(12);
  cb_softdecode = make<QCheckBox>(page_system_config, "cb_softdecode");
  cb_softdecode->setText(QString::fromUtf8("强制软解"));
  cb_softdecode->setFont(agency);
  cb_log = make<QCheckBox>(page_system_config, "cb_log");
  cb_log->setText(QString::fromUtf8("开启日志文件"));
  cb_log->setFont(agency);
  widget_4 = make<QWidget>(page_system_config, "widget_4");
  // One row for each path: the edit in column 0, the button that belongs to it in column 1.
  auto* paths = new QGridLayout(widget_4);
  le_pic_path = make<QLineEdit>(widget_4, "le_pic_path");
  btn_pic_path = make<QPushButton>(widget_4, "btn_pic_path");
  btn_pic_path->setText(QString::fromUtf8("图片路径设置"));
  btn_pic_path->setFont(QFont("SimSun"));
  le_mp4_path = make<QLineEdit>(widget_4, "le_mp4_path");
  btn_mp4_path = make<QPushButton>(widget_4, "btn_mp4_path");
  btn_mp4_path->setText(QString::fromUtf8("录像路径设置"));
  paths->addWidget(le_pic_path, 0, 0);
  paths->addWidget(btn_pic_path, 0, 1);
  paths->addWidget(le_mp4_path, 1, 0);
  paths->addWidget(btn_mp4_path, 1, 1);
  cfgCol->addWidget(cb_softdecode);
  cfgCol->addWidget(cb_log);
  cfgCol->addWidget(widget_4);
  // Keeps the settings together at the top instead of spreading them over the page height.
  cfgCol->addStretch();
  stackedWidget->addWidget(page_system_config);

  // Has to stay last: it looks only at children that exist now and connects their signals to
  // dialog slots named on_<object name>_<signal>. A widget created later, or renamed without its
  // slot, is left unconnected.
  QMetaObject::connectSlotsByName(dialog);
}

}  // namespace Ui
