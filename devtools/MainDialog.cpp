/*
 * Runs a demo console over the streaming SDK and passes SDK callbacks to its pages. The
 * constructor opens the log file, builds the pages, registers the callbacks with this object as
 * user value and starts the SDK; DoLogin() later fetches the devices and starts the timer. Frames
 * go to the current page, sound goes to the output when its handle is the selected one, and
 * message events cross to the UI thread through a queued call. A device status message sets
 * refresh_, and the next timer tick reloads the device lists. At shutdown the SDK must exit before
 * the pages are freed.
 */
#include "devtools/MainDialog.h"

#include <cjson/cJSON.h>

#include <QDateTime>
#include <QDebug>
#include <QFileDialog>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <cstring>

#include "camera/AudioPlay.h"
#include "devtools/DevConfig.h"
#include "devtools/DevTunables.h"
#include "devtools/FormFlowPannel.h"
#include "devtools/MainDialogForm.h"
#include "devtools/MessageShow.h"
#include "devtools/Playback.h"
#include "devtools/RealPlay.h"
#include "devtools/SystemConfig.h"

namespace {
// A borrowed pointer. The constructor does not set it, so Instance() returns null until a host
// calls SetInstance().
MainDialog* g_instance = nullptr;

// Size of the format record of an audio announcement: bits, rate, channels.
constexpr long kAudioHeaderBytes = 3 * sizeof(int32_t);
}  // namespace

MainDialog* MainDialog::Instance() { return g_instance; }
void MainDialog::SetInstance(MainDialog* dialog) { g_instance = dialog; }

MainDialog::MainDialog(QWidget* parent) : QDialog(parent), ui(new Ui::Dialog) {
  ui->setupUi(this);
  InitForm();
  // Opened before Init(), which may register the log callback. The "w+b" mode empties an earlier
  // log; if opening fails, log_file_ is null and HandleLogCallBack() drops the lines.
  log_file_ = std::fopen(QFile::encodeName(devconfig::logFile()).constData(), "w+b");
  Init();
}

MainDialog::~MainDialog() {
  if (!sdk_exited_) {
    // Closed without closeEvent: no SDK thread may call into the pages
    // freed below.
    Quex_Stream_SetDisplayCallBack(nullptr, 0);
    Quex_Stream_SetAudioCallBack(nullptr, 0);
    Quex_Stream_SetEventCallBack(nullptr, 0);
    Quex_Stream_SetLogCallback(nullptr, 0);
    Quex_Stream_Exit();
    sdk_exited_ = true;
  }
  timer_.stop();
  // Cleared before the pages go, so handlers that load current_page_ find null and not a freed
  // page.
  current_page_ = nullptr;
  qDebug() << "before ~MainDialog";
  // Both pages were given ui, so they are deleted while it still exists.
  delete real_play_;
  real_play_ = nullptr;
  delete playback_;
  playback_ = nullptr;
  delete ui;
  ui = nullptr;
  qDebug() << " ~MainDialog, delete ui";
  {
    // The same lock HandlePCMCallBack() holds while it uses audio_, so the output is not freed in
    // the middle of a frame.
    std::lock_guard<std::mutex> lock(audio_mutex_);
    delete audio_;
    audio_ = nullptr;
  }
  device_list_.reset();
  clearGateways();
  delete system_config_;
  delete message_show_;
  qDebug() << "after ~MainDialog";
  // Closing under the lock lets a log line in progress finish first; the null pointer then makes
  // later lines a no-op.
  std::lock_guard<std::mutex> lock(log_mutex_);
  if (log_file_) std::fclose(log_file_);
  log_file_ = nullptr;
}

void MainDialog::InitForm() {
  setWindowFlags(Qt::WindowMaximizeButtonHint);
  ui->widget_title->installEventFilter(this);
  ui->widget_title->setProperty("form", "title");
  ui->widget_title->setProperty("nav", "top");
  setWindowTitle(QString::fromUtf8("Zanthor视频综合管理平台"));
  ui->stackedWidget->setStyleSheet("QLabel{font:60pt;}");
  // The title buttons share one slot, which tells them apart by their text.
  for (QToolButton* b : ui->widget_title->findChildren<QToolButton*>()) {
    b->setCheckable(true);
    connect(b, &QToolButton::clicked, this, &MainDialog::buttonClick);
  }
  // Page 0 matches the mode_ of 0 and the live page that Init() selects.
  ui->stackedWidget->setCurrentIndex(0);
}

void MainDialog::Init() {
  device_list_.reset(new _Stream_DeviceList);
  // Zeroed so that readers see a total of 0 before the first refresh.
  std::memset(device_list_.get(), 0, sizeof(_Stream_DeviceList));
  audio_ = new AudioPlay;
  // The pages must exist before the callbacks are registered below, because those callbacks reach
  // into them.
  real_play_ = new RealPlay(this, ui);
  playback_ = new Playback(this, ui);
  system_config_ = new SystemConfig(ui);
  message_show_ = new MessageShow(this, ui);
  mode_ = 0;
  current_page_ = real_play_;
  refresh_ = false;
  sound_handle_ = -1;

  connect(&timer_, &QTimer::timeout, this, &MainDialog::OnTimer);
  connect(ui->treeView_devicelist, &QTreeView::doubleClicked, this, &MainDialog::OnRealplayDoubleClicked);
  ui->calendarWidget->setSelectionMode(QCalendarWidget::SingleSelection);
  connect(ui->calendarWidget, &QCalendarWidget::clicked, this, &MainDialog::SetDate);

  Quex_Stream_SetLogLevel(SM_LS_SENSITIVE);
  // The callbacks are plain static functions, so the object travels as an integer and is cast back
  // in each of them.
  const long long self = reinterpret_cast<long long>(this);
  // The setting is read once, at construction; with logging off, no callback is registered and the
  // log file stays empty.
  Quex_Stream_SetLogCallback(system_config_->GetEnableLogFile() ? &MainDialog::LogCallBackFunc : nullptr, self);
  Quex_Stream_SetDecStrategy(system_config_->GetForceSoftDecode() ? DEC_FORCE_SOFTWARE : DEC_HARDWARE_FIRST);
  Quex_Stream_SetDisplayCallBack(&MainDialog::DisplayCallBackFunc, self);
  Quex_Stream_SetAudioCallBack(&MainDialog::AudioCallBackFunc, self);
  Quex_Stream_SetEventCallBack(&MainDialog::StreamEventCallBack, self);
  Quex_Stream_Init();
  SetMouseTracking();
}

// Swaps under audio_mutex_ because an audio callback may be using the old output at that moment.
void MainDialog::setAudioSinkForTest(std::unique_ptr<AudioSink> sink) {
  std::lock_guard<std::mutex> lock(audio_mutex_);
  delete audio_;
  audio_ = new AudioPlay(std::move(sink));
}

const _Stream_DeviceList* MainDialog::gatewayList(const std::string& name) const {
  auto it = gateways_.find(name);
  return it == gateways_.end() ? nullptr : it->second.get();
}

// Returns a copy made under the lock. A window outside 0 to 19 gives a zeroed record.
_AudioFormatInfo MainDialog::audioFormat(int window) {
  if (window < 0 || window >= 20) return _AudioFormatInfo{};
  std::lock_guard<std::mutex> lock(audio_mutex_);
  return formats_[window];
}

// Call it once a session is open, since the device lists are fetched right away. Starting the
// timer comes last, so the page's first tick finds lists and panels in place.
void MainDialog::DoLogin() {
  OnBtnRefreshDevList();
  CreateFlowPannel();
  real_play_->SetWndNum(RealPlay::Play_Window_9);
  timer_.start(devtunables::kConsoleTickMs);
}

// Builds sixteen new panels on each call, one for each live window from 0 to 15.
int MainDialog::CreateFlowPannel() {
  for (int i = 0; i < 16; ++i)
    real_play_->SetFlowPannel(i, new FormFlowPannel(i, ui->widget_realplay_hwd, real_play_));
  return 0;
}

// Switching off clears the selection just when the handle is still the selected one. If sound has
// moved from handle 5 to 8, a late "off" for 5 leaves 8 playing. The compare and exchange does
// this in one step.
void MainDialog::SetSoundHandle(long handle, bool on) {
  if (on) {
    sound_handle_ = handle;
  } else {
    long expected = handle;
    sound_handle_.compare_exchange_strong(expected, -1);
  }
}

// Maps a stream handle to its slot in formats_. Live windows keep their own number and playback
// windows start at 16, so playback window 2 becomes 18. Live is searched first, and -1 means that
// neither page knows the handle.
int MainDialog::GetAudioWndNoByHandle(long handle) {
  const int live = real_play_ ? real_play_->GetWndNoByHandle(handle) : -1;
  if (live >= 0) return live;
  const int pb = playback_ ? playback_->GetWndNoByHandle(handle) : -1;
  if (pb >= 0) return 16 + pb;
  return -1;
}

void MainDialog::clearGateways() { gateways_.clear(); }

// Fetches the devices and the sub-devices of each gateway, then tells the pages. Pointers obtained
// earlier from gatewayList() are dead after this, as the old lists are freed first.
void MainDialog::OnBtnRefreshDevList() {
  clearGateways();
  Quex_Stream_GetDeviceList(device_list_.get());
  if (device_list_->total >= 1) {
    // At most 1024 entries are visited, even if the SDK reports a larger total.
    const int total = std::min(device_list_->total, 1024);
    for (int i = 0; i < total; ++i) {
      _Stream_DeviceInfo& d = device_list_->devs[i];
      if (std::strcmp(d.node_type, "GATEWAY") != 0) continue;
      std::unique_ptr<_Stream_DeviceList> sub(new _Stream_DeviceList);
      std::memset(sub.get(), 0, sizeof(_Stream_DeviceList));
      Quex_Stream_GetSubDeviceList(d.iot_id, sub.get());
      // Keyed by device name, so two gateways with the same name leave the later list in the map.
      gateways_[d.device_name] = std::move(sub);
    }
  }
  // Must come last: the pages read the lists that were just filled.
  real_play_->OnRefreshDeviceList();
  playback_->OnRefreshDeviceList();
}

// Shows the page for the clicked title button. The match is on the button's visible text, so
// changing a caption in the form without changing it here stops that button from switching pages.
void MainDialog::buttonClick() {
  auto* sender_button = qobject_cast<QToolButton*>(sender());
  if (!sender_button) return;
  // setChecked() does not emit clicked, so changing the other buttons does not call this slot
  // again.
  for (QToolButton* b : ui->widget_title->findChildren<QToolButton*>())
    if (b != sender_button) b->setChecked(false);
  sender_button->setChecked(true);
  update();
  const QString text = sender_button->text();
  if (text == QString::fromUtf8("直播")) {
    ui->stackedWidget->setCurrentIndex(0);
    mode_ = 0;
    current_page_ = real_play_;
  } else if (text == QString::fromUtf8("回放")) {
    ui->stackedWidget->setCurrentIndex(1);
    mode_ = 1;
    current_page_ = playback_;
  } else if (text == QString::fromUtf8("消息")) {
    ui->stackedWidget->setCurrentIndex(2);
    mode_ = 2;
    current_page_ = message_show_;
  } else if (text == QString::fromUtf8("设备配置")) {
    ui->stackedWidget->setCurrentIndex(3);
    mode_ = 3;
    // The two configuration pages have no PageCtrl. A null page makes the frame, paint, mouse and
    // timer handlers do nothing.
    current_page_ = nullptr;
  } else if (text == QString::fromUtf8("系统配置")) {
    ui->stackedWidget->setCurrentIndex(4);
    mode_ = 4;
    current_page_ = nullptr;
  } else {
    return;
  }
  SetMouseTracking();
  if (PageCtrl* page = current_page_.load()) page->OnRefreshWnd();
}

// Without tracking, Qt reports moves while a button is held down and at no other time. It is
// turned on for the page in view and off for the other one; modes from 2 up leave the settings as
// they are.
void MainDialog::SetMouseTracking() {
  if (mode_ >= 2) return;
  setMouseTracking(true);
  ui->stackedWidget->setMouseTracking(true);
  for (QWidget* w : {ui->page_playback, ui->widget_pb_wnd, ui->widget_time}) w->setMouseTracking(mode_ != 0);
  for (QWidget* w : {ui->page_realplay, ui->widget_hwd, ui->widget_realplay_hwd}) w->setMouseTracking(mode_ == 0);
}

void MainDialog::DisplayCallBackFunc(long port, unsigned char* yuv, long length, long width, long height, long long,
                                     long long user) {
  reinterpret_cast<MainDialog*>(user)->HandleDisplayCallBack(port, yuv, length, width, height);
}

bool MainDialog::HandleDisplayCallBack(long port, unsigned char* yuv, long length, long width, long height) {
  // Loaded once into a local, so the pointer tested is the one used even if the user switches
  // pages meanwhile. With no page the frame is dropped.
  PageCtrl* page = current_page_.load();
  if (!page) return true;
  return page->OnYuvFrame(port, yuv, int(length), int(width), int(height));
}

bool MainDialog::AudioCallBackFunc(long port, unsigned char* data, long length, long, long kind, long long user) {
  return reinterpret_cast<MainDialog*>(user)->HandlePCMCallBack(port, kind, data, length);
}

bool MainDialog::HandlePCMCallBack(long port, long kind, unsigned char* data, long length) {
  // Kind 2 carries the sound format instead of samples. It is stored for any known window,
  // selected or not, so the format is ready when that stream's sound is turned on.
  if (kind == 2) {
    // A format announcement shorter than its three fields is ignored.
    if (!data || length < kAudioHeaderBytes) return true;
    int32_t v[3];
    // Copied out because the byte buffer need not be aligned for int32_t.
    std::memcpy(v, data, sizeof v);
    qDebug() << "audio header, bit_per_sec=" << v[0] << ", sample_per_sec=" << v[1];
    const int window = GetAudioWndNoByHandle(port);
    std::lock_guard<std::mutex> lock(audio_mutex_);
    // The announcement lists bits, rate, channels, while the record takes channels first: 16,
    // 8000, 1 is stored as {1, 16, 8000}.
    if (window >= 0 && window < 20) formats_[window] = _AudioFormatInfo{v[2], v[0], v[1]};
    return true;
  }
  // Sound from streams other than the selected one is discarded; the initial -1 stands for no
  // selection.
  if (port != sound_handle_.load()) return true;
  std::lock_guard<std::mutex> lock(audio_mutex_);
  const int window = GetAudioWndNoByHandle(port);
  if (!audio_ || window < 0) return true;
  _AudioFormatInfo format = formats_[window];
  return audio_->SendAudioFrame(port, reinterpret_cast<char*>(data), int(length), &format);
}

void MainDialog::StreamEventCallBack(long port, long code, char* message, int, long long user) {
  // Copied at once, with null becoming an empty string, so the handlers below work on their own
  // text.
  const std::string text = message ? std::string(message) : std::string();
  qWarning("StreamEventCallBack handle %ld nEventType %ld msg %s", port, code, text.c_str());
  reinterpret_cast<MainDialog*>(user)->HandleEventCallback(port, code, text);
}

// Acts on two codes: a finished recording goes to the playback page and a message is queued for
// HandleMqttMsg(). The other codes are logged or ignored.
bool MainDialog::HandleEventCallback(long port, long code, const std::string& message) {
  switch (code) {
    case EVENT_STREAM_ERROR:
      qDebug() << QString::fromUtf8("网络异常，sdk内部正在自动重连!");
      break;
    case EVENT_SEEK_COMPLETE:
      qDebug() << "seek complete";
      break;
    case EVENT_VOD_COMPLETE:
      qDebug() << "vod complete, handle=" << port;
      qInfo("vod complete, handle= %ld", port);
      // Called directly, so OnFileOver() runs on whichever thread delivered the event.
      if (playback_) playback_->OnFileOver(port);
      break;
    case EVENT_MQTT_MESSAGE: {
      qDebug("HandleMqttMsg handle %ld", port);
      const std::string copy = message;
      // The message handler updates the message page, so it must run on the UI thread. The lambda
      // owns its copy of the text, because the call happens after this function has returned.
      QMetaObject::invokeMethod(this, [this, copy] { HandleMqttMsg(copy); }, Qt::QueuedConnection);
      break;
    }
    case EVENT_AUTH_ERROR:
      qDebug() << "auth error!!!!";
      break;
    case EVENT_RESOLUTION_CHANGE:
      qDebug() << "client: solutio has changed, handle=" << port;
      break;
    case EVENT_REALPLAY_BUFFER_EMPTY:
      qDebug() << "realplay buffer empty!!!!";
      break;
    case EVENT_MQTT_CONNECT_ERROR:
      qDebug() << "mqtt connect error!!!!";
      break;
    default:
      break;
  }
  return true;
}

bool MainDialog::LogCallBackFunc(char* line, int length, long long user) {
  return reinterpret_cast<MainDialog*>(user)->HandleLogCallBack(line, length);
}

bool MainDialog::HandleLogCallBack(const char* line, int length) {
  std::lock_guard<std::mutex> lock(log_mutex_);
  if (log_file_ && line && length > 0) {
    // The length decides how much is written, so the line needs no terminating NUL. Flushing after
    // each line keeps the file current if the program stops suddenly.
    std::fwrite(line, 1, size_t(length), log_file_);
    std::fputc('\n', log_file_);
    std::fflush(log_file_);
  }
  return true;
}

bool MainDialog::StreamCallBack(long, _MediaFrame*, long long) { return true; }
bool MainDialog::HandleStreamCallback(long, _MediaFrame*) { return true; }

// Turns a device message into a row on the message page. For example, method "thing.status" with
// deviceName "cam1" and a status value of 1 adds a type 0 row for cam1 reading "上线". Text that is
// not JSON, or lacks method, params or deviceName, is ignored.
void MainDialog::HandleMqttMsg(std::string text) {
  cJSON* root = cJSON_ParseWithLength(text.c_str(), text.size());
  if (!root) return;
  const cJSON* method = cJSON_GetObjectItemCaseSensitive(root, "method");
  const cJSON* params = cJSON_GetObjectItemCaseSensitive(root, "params");
  const cJSON* name = params ? cJSON_GetObjectItemCaseSensitive(params, "deviceName") : nullptr;
  // cJSON_IsString() is false for null, so a missing method is caught here too. The parsed tree
  // must be freed on this path as well.
  if (!cJSON_IsString(method) || !params || !name) {
    cJSON_Delete(root);
    return;
  }
  const QString device = cJSON_IsString(name) ? QString::fromUtf8(name->valuestring) : QString();
  // Rows carry the time of receipt, not a time taken from the message.
  const qint64 now = QDateTime::currentSecsSinceEpoch();
  const std::string m = method->valuestring;
  if (m == "thing.status") {
    const cJSON* status = cJSON_GetObjectItemCaseSensitive(params, "status");
    const cJSON* value = status ? cJSON_GetObjectItemCaseSensitive(status, "value") : nullptr;
    if (value) {
      MessageInfo info;
      info.type = 0;
      info.time = now;
      info.device = device;
      // Anything but the number 1 counts as offline, including a value of another type.
      info.text = (cJSON_IsNumber(value) && value->valueint == 1) ? QString::fromUtf8("上线") : QString::fromUtf8("离线");
      message_show_->InsertMsg(info);
    }
    // A flag, not a direct reload: several status messages between two ticks cost one refresh in
    // OnTimer().
    refresh_ = true;
  } else if (m == "thing.events") {
    const cJSON* identifier = cJSON_GetObjectItemCaseSensitive(params, "identifier");
    const cJSON* alarm = cJSON_GetObjectItemCaseSensitive(params, "name");
    // Other events are skipped, as are alarms without a name.
    if (cJSON_IsString(identifier) && std::strcmp(identifier->valuestring, "AlarmEvent") == 0 && alarm) {
      MessageInfo info;
      info.type = 1;
      info.time = now;
      info.device = device;
      info.text = cJSON_IsString(alarm) ? QString::fromUtf8(alarm->valuestring) : QString();
      message_show_->InsertMsg(info);
    }
  }
  // The strings used above point into this tree, so it is freed after they have been copied.
  cJSON_Delete(root);
}

void MainDialog::on_btn_wndnum_clicked() {
  QMenu menu;
  const char* texts[] = {"单画面", "4画面", "9画面", "16画面"};
  for (int i = 0; i < 4; ++i) {
    QAction* a = menu.addAction(QString::fromUtf8(texts[i]));
    a->setCheckable(true);
    // Stored as index plus one, because an action without data reads as 0 and must not pass for
    // the first layout. "9画面" has index 2, carries 3 and is turned back into 2 by the slot.
    a->setData(i + 1);
    a->setChecked(real_play_->wndNum() == i);
    connect(a, &QAction::triggered, this, &MainDialog::onWndNumContextMenuEvent);
  }
  // exec() blocks until the menu closes, so the local menu outlives the slot its actions trigger.
  menu.exec(QCursor::pos());
}

void MainDialog::onWndNumContextMenuEvent() {
  auto* action = qobject_cast<QAction*>(sender());
  if (!action) return;
  const int data = action->data().toInt();
  if (data >= 1 && data <= 4) real_play_->SetWndNum(RealPlay::Play_Window_Num(data - 1));
  update();
}

void MainDialog::on_btn_stopplay_clicked() {
  real_play_->Stop(-1);
  update();
}

void MainDialog::OnRealplayDoubleClicked(QModelIndex index) { real_play_->OnDeviceDoubleClicked(index); }
void MainDialog::SetDate() { playback_->SetDate(); }
void MainDialog::on_cbx_speed_activated(int index) { playback_->OnSpeedCBX(index); }
void MainDialog::on_tbn_play_clicked() { playback_->OnPause(false); }
void MainDialog::on_tbn_pause_clicked() { playback_->OnPause(true); }
void MainDialog::on_tbn_play_one_clicked() { playback_->OnPlayOne(); }
void MainDialog::on_tbn_stop_clicked() { playback_->OnStop(); }
void MainDialog::on_tbn_pic_clicked() { playback_->OnPicCatch(); }
void MainDialog::on_tbn_sound_clicked() { playback_->OnSound(true); }
void MainDialog::on_tbn_sound_stop_clicked() { playback_->OnSound(false); }

void MainDialog::on_tbn_mp4_start_clicked() {
  // The start button is disabled just when recording has begun, so a failed start can be tried
  // again.
  if (playback_->OnStartRecord()) ui->tbn_mp4_start->setEnabled(false);
}

void MainDialog::on_tbn_mp4_stop_clicked() {
  playback_->OnStopRecord();
  ui->tbn_mp4_start->setEnabled(true);
}

void MainDialog::on_cbx_device_activated(int index) { message_show_->OnCbxDeviceSelect(index); }
void MainDialog::on_cbx_type_activated(int index) { message_show_->OnCbxTypeSelect(index); }

void MainDialog::on_btn_pic_path_clicked() {
  const QString path = QFileDialog::getExistingDirectory(nullptr, QString(), QString(), QFileDialog::ShowDirsOnly);
  // Cancelling the folder dialog returns an empty path, which keeps the current folder.
  if (!path.isEmpty()) system_config_->SetPicPath(path, true);
}

void MainDialog::on_btn_mp4_path_clicked() {
  const QString path = QFileDialog::getExistingDirectory(nullptr, QString(), QString(), QFileDialog::ShowDirsOnly);
  if (!path.isEmpty()) system_config_->SetMp4Path(path, true);
}

void MainDialog::on_cb_softdecode_clicked(bool checked) {
  // Saved for the next start and also passed to the SDK now, with the same mapping Init() uses.
  system_config_->SetForceSoftDecode(checked, true);
  Quex_Stream_SetDecStrategy(checked ? DEC_FORCE_SOFTWARE : DEC_HARDWARE_FIRST);
}

// Makes no SDK call here; Init() reads the setting when a console is built.
void MainDialog::on_cb_log_clicked(bool checked) { system_config_->SetEnableLogFile(checked, true); }

// The first argument tells the movements apart: 0 to 3 are left, right, up and down, 4 to 7 the
// diagonals, 8 and 9 plus and minus.
void MainDialog::on_ptz_left_clicked() { real_play_->PtzCtrl(0, 1); }
void MainDialog::on_ptz_right_clicked() { real_play_->PtzCtrl(1, 1); }
void MainDialog::on_ptz_up_clicked() { real_play_->PtzCtrl(2, 1); }
void MainDialog::on_ptz_down_clicked() { real_play_->PtzCtrl(3, 1); }
void MainDialog::on_ptz_up_left_clicked() { real_play_->PtzCtrl(4, 1); }
void MainDialog::on_ptz_up_right_clicked() { real_play_->PtzCtrl(5, 1); }
void MainDialog::on_ptz_down_left_clicked() { real_play_->PtzCtrl(6, 1); }
void MainDialog::on_ptz_down_right_clicked() { real_play_->PtzCtrl(7, 1); }
void MainDialog::on_ptz_plus_clicked() { real_play_->PtzCtrl(8, 1); }
void MainDialog::on_ptz_sub_clicked() { real_play_->PtzCtrl(9, 1); }

void MainDialog::OnTimer() {
  if (PageCtrl* page = current_page_.load()) page->OnTimer();
  // exchange() reads and clears the flag in one step before the reload, so a status change that
  // arrives during it causes another on the next tick.
  if (refresh_.exchange(false)) OnBtnRefreshDevList();
}

bool MainDialog::eventFilter(QObject* watched, QEvent* event) { return QDialog::eventFilter(watched, event); }

void MainDialog::mousePressEvent(QMouseEvent* event) {
  // The position is relative to this dialog, not to the child widget under the pointer, and pages
  // receive it in that form.
  const QPoint p = event->localPos().toPoint();
  qDebug() << "MainDialog::mousePressEvent, x=" << p.x();
  if (PageCtrl* page = current_page_.load()) {
    if (event->button() == Qt::RightButton) page->OnRightMousePress(p);
    else page->OnMousePress(p);
  }
  update();
}

void MainDialog::mouseDoubleClickEvent(QMouseEvent* event) {
  if (PageCtrl* page = current_page_.load()) page->OnMouseDoubleClick(event->localPos().toPoint());
  update();
}

void MainDialog::mouseMoveEvent(QMouseEvent* event) {
  PageCtrl* page = current_page_.load();
  // Moves come in large numbers while tracking is on, so a repaint is requested just when the page
  // returns true.
  if (page && page->OnMouseMove(event->localPos().toPoint())) update();
}

void MainDialog::wheelEvent(QWheelEvent* event) {
  // The wheel acts in playback mode alone; true means a negative vertical delta.
  if (mode_ == 1 && playback_) playback_->OnWheelEvent(event->angleDelta().y() < 0);
}

void MainDialog::paintEvent(QPaintEvent* event) {
  // The base class paints first so that the page draws on top.
  QDialog::paintEvent(event);
  if (PageCtrl* page = current_page_.load()) page->OnPaint();
}

void MainDialog::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  if (PageCtrl* page = current_page_.load()) page->OnRefreshWnd();
}

// Stops the timer and then the SDK, so no tick reaches a page while streams are closing. The pages
// themselves stay until the destructor, where sdk_exited_ prevents a second exit call.
void MainDialog::closeEvent(QCloseEvent* event) {
  qDebug() << "MainDialog::closeEvent";
  timer_.stop();
  if (!sdk_exited_) {
    Quex_Stream_Exit();
    sdk_exited_ = true;
  }
  qDebug() << "after Quex_Stream_Exit";
  QDialog::closeEvent(event);
}
