/*
 * Plays recordings of up to four devices side by side and draws their time bar. SetDate collects
 * the checked devices, QueryRecord loads their records for the chosen day, and a double click on
 * the bar leads through MomentAt to PlayFrom, which opens the streams. Stream callbacks find their
 * window by handle and leave flags behind; OnTimer picks these up to show pictures and move on to
 * the next file. The record lists are shared with OnPaint under record_mutex_, the snapshot folder
 * under snapshot_mutex_.
 */
#include "devtools/Playback.h"

#include <QComboBox>
#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QMessageBox>
#include <QPainter>
#include <QStandardItemModel>
#include <cstring>

#include "camera/CMyViewerGl.h"
#include "devtools/DevTunables.h"
#include "devtools/MainDialog.h"
#include "devtools/MainDialogForm.h"
#include "devtools/PlaybackTimeBar.h"
#include "devtools/SystemConfig.h"

// Declared by hand rather than through a header, so a change to its signature has to be repeated
// here.
void fillDeviceTree(QStandardItemModel* model, MainDialog* dialog, bool checkable);

namespace {
// Query type for each index of cbx_rec_type: all 99, timed 0, alarm 1, manual 2. Keep it in step
// with the items the constructor adds.
const int kRecordTypes[] = {99, 0, 1, 2};
}  // namespace

Playback::Playback(MainDialog* dialog, Ui::Dialog* form)
    : dialog_(dialog), form_(form), model_(new QStandardItemModel(form->treeView_pb_devicelist)) {
  // Zeroed lists have a total of 0, so painting and PlayFrom find no records before the first
  // query.
  for (Window& w : wnd_) {
    w.records.reset(new _Stream_RecordList);
    std::memset(w.records.get(), 0, sizeof(_Stream_RecordList));
  }
  model_->setHorizontalHeaderLabels({"dev list"});
  form_->treeView_pb_devicelist->setModel(model_);
  form_->treeView_pb_devicelist->setEditTriggers(QAbstractItemView::NoEditTriggers);
  connect(model_, &QStandardItemModel::itemChanged, this, &Playback::treeItemChanged);
  // QueryRecord takes index 1 as card recordings and anything else as cloud.
  form_->cbx_source_type->addItems({QString::fromUtf8("云存"), QString::fromUtf8("卡录像")});
  form_->cbx_rec_type->addItems(
      {QString::fromUtf8("所有"), QString::fromUtf8("定时"), QString::fromUtf8("报警"), QString::fromUtf8("手动")});
  // The item index is cast straight to PLAYBACK_SPEED, and PlaybackSpeed_NORMAL serves as an index
  // below, so the items must follow the enum's order.
  form_->cbx_speed->addItems({"1/16", "1/8", "1/4", "1/2", "1", "2", "4", "8", "16"});
  form_->cbx_speed->setCurrentIndex(PlaybackSpeed_NORMAL);
  for (QComboBox* c : {form_->cbx_source_type, form_->cbx_rec_type, form_->cbx_speed}) c->view()->setFixedWidth(100);
  InitForm();
}

Playback::~Playback() {
  for (Window& w : wnd_) {
    delete w.view;
    w.view = nullptr;
  }
}

void Playback::InitForm() { SetWndNum(1); }
void Playback::OnRefreshWnd() { SetWndNum(1); }

// Lays out a fixed grid of two by two, creating the views on the first call and only placing them
// again later. For an area of 1000 by 600 at (0, 0), the fourth view lands at (500, 300) with a
// size of 498 by 298; the 2 pixels missing are the gap between views.
void Playback::SetWndNum(int) {
  QWidget* area = form_->widget_playback_wnd;
  const int cw = area->width() / 2, ch = area->height() / 2;
  // The rectangles include the area's own position because the hit tests compare them with points
  // relative to widget_pb_wnd.
  const QPoint offset = area->pos();
  const QPoint cells[] = {{0, 0}, {cw, 0}, {0, ch}, {cw, ch}};
  for (int i = 0; i < 4; ++i) {
    Window& w = wnd_[i];
    if (!w.view) w.view = new CMyViewerGl(i, area);
    const QRect g(cells[i] + offset, QSize(cw - 2, ch - 2));
    w.view->setGeometry(g);
    // Remembered so that a double click can bring the view back from full size.
    w.normal = g;
    w.view->show();
  }
  maximised_ = false;
}

void Playback::OnRefreshDeviceList() { fillDeviceTree(model_, dialog_, true); }

// Takes the first four checked names in tree order, which decides the window each one gets. For an
// item with children only the children count; its own check mark is ignored.
void Playback::SetDate() {
  std::vector<std::string> names;
  for (int r = 0; r < model_->rowCount() && names.size() < 4; ++r) {
    QStandardItem* item = model_->item(r);
    if (!item->hasChildren()) {
      if (item->checkState() == Qt::Checked) names.push_back(item->text().toStdString());
      continue;
    }
    for (int c = 0; c < item->rowCount() && names.size() < 4; ++c)
      if (item->child(c)->checkState() == Qt::Checked) names.push_back(item->child(c)->text().toStdString());
  }
  if (names.empty()) {
    QMessageBox::warning(nullptr, "info", QString::fromUtf8("请选择设备"), QMessageBox::Ok);
    return;
  }
  for (size_t i = 0; i < names.size(); ++i) wnd_[i].name = names[i];
  QueryRecord(int(names.size()));
}

// Closes every stream, resets all four windows, then looks up and queries the first count of them.
// Windows past count end up with an empty list.
void Playback::QueryRecord(int count) {
  for (Window& w : wnd_) {
    // The handle is cleared before the close, so a late callback for it matches no window.
    const long h = w.handle.exchange(0);
    if (h > 0) Quex_Stream_Close(h);
  }
  const _Stream_DeviceList* list = dialog_->deviceList();
  // Held until the function returns, so OnPaint can't read a list that is being refilled.
  std::lock_guard<std::mutex> lock(record_mutex_);
  for (int i = 0; i < 4; ++i) {
    Window& w = wnd_[i];
    w.position = -1;
    std::memset(w.records.get(), 0, sizeof(_Stream_RecordList));
    w.current_file = -1;
    if (i >= count) continue;
    w.device.clear();
    w.online = false;
    const int total = list ? std::min(list->total, 1024) : 0;
    bool found = false;
    for (int d = 0; d < total && !found; ++d) {
      const _Stream_DeviceInfo& e = list->devs[d];
      // A gateway is searched through the devices behind it; its own name is not compared. The
      // break leaves just the inner loop, and found ends the outer one.
      if (std::strcmp(e.node_type, "GATEWAY") == 0) {
        const _Stream_DeviceList* sub = dialog_->gatewayList(e.device_name);
        const int n = sub ? std::min(sub->total, 1024) : 0;
        for (int j = 0; j < n; ++j) {
          if (w.name == sub->devs[j].device_name) {
            w.device = sub->devs[j].iot_id;
            w.online = sub->devs[j].status == 1;
            found = true;
            break;
          }
        }
      } else if (w.name == e.device_name) {
        w.device = e.iot_id;
        w.online = e.status == 1;
        found = true;
      }
    }
  }
  // Day bounds from the calendar, right on days that change the clock.
  const QDate date = form_->calendarWidget->selectedDate();
  day_start_ = date.startOfDay().toSecsSinceEpoch();
  // endOfDay is the day's last millisecond, cut to whole seconds: on a 24-hour day this is
  // day_start_ + 86399.
  day_end_ = date.endOfDay().toSecsSinceEpoch();
  _Stream_RecordQuery query{};
  query.start_time = int(day_start_);
  query.end_time = int(day_end_);
  const int typeIndex = form_->cbx_rec_type->currentIndex();
  // An index outside 0 to 3, such as -1 for no selection, falls back to all types.
  query.type = kRecordTypes[(typeIndex >= 0 && typeIndex < 4) ? typeIndex : 0];
  query.query_size = 128;
  // Kept from the query on, so PlayFrom and HandleFileOver use the source the lists came from even
  // if the box is changed afterwards.
  source_ = form_->cbx_source_type->currentIndex() == 1 ? 1 : 0;
  for (int i = 0; i < count && i < 4; ++i) {
    Window& w = wnd_[i];
    if (source_ == 1) {
      // Card recordings are asked for only from devices that are online; otherwise the list stays
      // zeroed. Cloud queries have no such condition.
      if (!w.online) continue;
      Quex_Stream_QueryRecordList(const_cast<char*>(w.device.c_str()), &query, w.records.get());
      qInfo("Quex_Stream_QueryRecordList iot_id_:%s out_code:%d error_message:%s total:%d", w.device.c_str(),
            w.records->out_code, w.records->error_message, w.records->total);
    } else {
      Quex_Stream_QueryCloudRecordList(const_cast<char*>(w.device.c_str()), &query, w.records.get());
    }
    // PlayFrom indexes records up to total without a check of its own, so the range 0 to 512 is
    // enforced here.
    w.records->total = std::max(0, std::min(w.records->total, 512));
  }
  // update() merely schedules a paint. A direct repaint() would enter OnPaint while record_mutex_
  // is still held and deadlock.
  dialog_->update();
}

// Asks for the address of one cloud file and opens it offsetMs into the file. On a code other than
// 200 it returns false and leaves the window as it was.
bool Playback::openCloud(int w, int index, int offsetMs) {
  Window& win = wnd_[w];
  int code = 0;
  char address[2048] = {0};
  Quex_Stream_CloudVod(const_cast<char*>(win.device.c_str()), win.records->records[index].file_name, &code, address,
                       2048);
  if (code != 200) return false;
  win.current_file = index;
  // Cloud positions count from the start of the file, so the base is the record's start even when
  // playback begins further in.
  win.base_time = win.records->records[index].start_time;
  win.handle = Quex_Stream_Open_HLS(address, offsetMs, nullptr);
  // The selected window's handle may just have changed, so sound is pointed at it again.
  dialog_->SetSoundHandle(wnd_[selected_].handle.load(), true);
  return true;
}

// Stops each window and restarts it at the first record that contains t or begins after it. With
// records 100-200 and 300-400, t = 150 gives the first with an offset of 50 seconds, and t = 250
// falls in the gap and gives the second from its start. Records are taken in list order, so this
// relies on ascending times.
void Playback::PlayFrom(int64_t t) {
  for (int w = 0; w < 4; ++w) {
    Stop(w);
    Window& win = wnd_[w];
    const int total = win.records ? win.records->total : 0;
    int index = -1;
    int64_t offset = 0;
    for (int i = 0; i < total; ++i) {
      const _Stream_RecordInfo& r = win.records->records[i];
      if (t <= r.start_time) {
        index = i;
        offset = 0;
        t = r.start_time;
        break;
      }
      if (t < r.end_time) {
        index = i;
        offset = t - r.start_time;
        break;
      }
    }
    // Nothing at or after t: the window stays stopped.
    if (index < 0) continue;
    const _Stream_RecordInfo& r = win.records->records[index];
    if (source_ == 1) {
      // Card playback is opened by time, from t to the end of the day, so positions count from t
      // and no offset is needed.
      win.base_time = t;
      win.handle = Quex_Stream_LocalVod(const_cast<char*>(win.device.c_str()), int(t), int(day_end_), 0, r.type,
                                        nullptr);
      dialog_->SetSoundHandle(wnd_[selected_].handle.load(), true);
    } else {
      // The offset is in seconds, while openCloud takes milliseconds.
      openCloud(w, index, int(offset * 1000));
    }
    form_->cbx_speed->setCurrentIndex(PlaybackSpeed_NORMAL);
    win.speed = PlaybackSpeed_NORMAL;
  }
}

// Turns a dialog point into one relative to widget_pb_wnd. With the stack at (0, 50) and the
// widget at (255, 0), (300, 80) becomes (45, 30).
QPoint Playback::toPbWnd(QPoint p) const { return p - form_->stackedWidget->pos() - form_->widget_pb_wnd->pos(); }

// Returns -1 for a point outside the time bar, which OnMouseDoubleClick reads as nothing to play.
int64_t Playback::MomentAt(QPoint p) const {
  const QPoint q = toPbWnd(p);
  const QRect bar = form_->widget_time->geometry();
  if (!bar.contains(q)) return -1;
  // A 24th of the usable width, rounded down: edges at 0 and 1204 give 1200 / 24 = 50.
  // OnWheelEvent repeats this formula, so change both together.
  const int U = (bar.right() - bar.left() - 4) / 24;
  return timebar::momentAt(q.x(), bar.left(), day_start_, start_hour_, GetHours(), U);
}

// Over the video area it switches between one full-size view and the grid; over the time bar it
// starts playback at that moment. When a view is already maximised, its position within the area
// doesn't matter.
void Playback::OnMouseDoubleClick(QPoint p) {
  const QPoint q = toPbWnd(p);
  if (form_->widget_playback_wnd->geometry().contains(q)) {
    if (!maximised_) {
      int hit = -1;
      for (int i = 0; i < 4; ++i)
        if (wnd_[i].view && wnd_[i].view->geometry().contains(q)) {
          hit = i;
          break;
        }
      // The click hit a gap between the views.
      if (hit < 0) return;
      const QRect area = form_->widget_playback_wnd->geometry();
      for (int i = 0; i < 4; ++i) {
        if (i == hit) {
          wnd_[i].view->setGeometry(QRect(area.topLeft(), QSize(area.width() - 2, area.height() - 2)));
          wnd_[i].view->show();
        } else if (wnd_[i].view) {
          wnd_[i].view->hide();
        }
      }
      // Sound, snapshots and recording act on selected_, so they follow the enlarged view.
      selected_ = hit;
      maximised_ = true;
    } else {
      for (Window& w : wnd_) {
        if (!w.view) continue;
        w.view->setGeometry(w.normal);
        w.view->show();
      }
      maximised_ = false;
    }
    return;
  }
  const int64_t t = MomentAt(p);
  if (t >= 0) PlayFrom(t);
}

void Playback::OnMousePress(QPoint p) {
  const QPoint q = toPbWnd(p);
  for (int i = 0; i < 4; ++i) {
    if (!wnd_[i].view) break;
    if (wnd_[i].view->geometry().contains(q)) {
      selected_ = i;
      break;
    }
  }
  qDebug() << "OnMousePress, x=" << p.x();
}

// Keeps the last x inside the bar for the cursor line and the wheel zoom, and returns true so that
// the frame repaints the line.
bool Playback::OnMouseMove(QPoint p) {
  const QPoint q = toPbWnd(p);
  if (!form_->widget_time->geometry().contains(q)) return false;
  cursor_x_ = q.x();
  return true;
}

void Playback::OnWheelEvent(bool toward) {
  const QRect bar = form_->widget_time->geometry();
  const int U = (bar.right() - bar.left() - 4) / 24;
  const timebar::ZoomState next = timebar::wheel({zoom_, start_hour_}, cursor_x_, toward, U);
  if (next.zoom == zoom_ && next.startHour == start_hour_) return;
  zoom_ = next.zoom;
  start_hour_ = next.startHour;
  dialog_->update();
}

int Playback::GetHours() const { return timebar::hoursForZoom(zoom_); }

// The date and time are read as local time.
int64_t Playback::GetTime(int year, int month, int day, int hour, int minute, int second) {
  return QDateTime(QDate(year, month, day), QTime(hour, minute, second)).toSecsSinceEpoch();
}

int Playback::GetWndNoByHandle(long handle) const {
  // Idle windows hold 0, so without this test a handle of 0 would match the first of them.
  if (handle <= 0) return -1;
  for (int i = 0; i < 4; ++i)
    if (wnd_[i].handle.load() == handle) return i;
  return -1;
}

// Runs on the SDK's render thread, so it touches no widget: it raises new_picture and OnTimer does
// the drawing.
bool Playback::OnYuvFrame(long handle, unsigned char* yuv, int, int width, int height) {
  const int w = GetWndNoByHandle(handle);
  if (w < 0) return true;
  wnd_[w].new_picture = true;
  // The exchange clears the request as it reads it, so one request gives one file however many
  // pictures follow.
  if (wnd_[w].snapshot.exchange(false)) {
    QString folder;
    {
      // Only the copy of the folder is locked; the slower JPG conversion runs without the mutex.
      std::lock_guard<std::mutex> lock(snapshot_mutex_);
      folder = wnd_[w].snapshot_folder;
    }
    const QString name =
        QString("%1/%2_%3_playback.jpg").arg(folder).arg(w).arg(QDateTime::currentSecsSinceEpoch());
    // encodeName converts the path to the file system's encoding. Its temporary buffer lives until
    // the call returns.
    Quex_Stream_ConvertToJPG(yuv, width, height, QFile::encodeName(name).constData());
  }
  return true;
}

// Only raises a flag; OnTimer then closes or replaces the stream through HandleFileOver.
void Playback::OnFileOver(long handle) {
  const int w = GetWndNoByHandle(handle);
  if (w >= 0) wnd_[w].file_over = true;
}

// For cloud playback, carries on with the following record in the list. With a total of 3, file 1
// is followed by file 2, and after file 2 the window ends. Card playback just ends, since it was
// opened up to the end of the day.
void Playback::HandleFileOver(int w) {
  Window& win = wnd_[w];
  const long old = win.handle.load();
  bool next_opened = false;
  if (source_ == 0 && win.current_file >= 0 && win.current_file + 1 < win.records->total) {
    int code = 0;
    char address[2048] = {0};
    const int next = win.current_file + 1;
    Quex_Stream_CloudVod(const_cast<char*>(win.device.c_str()), win.records->records[next].file_name, &code,
                         address, 2048);
    if (code == 200) {
      win.current_file = next;
      win.base_time = win.records->records[next].start_time;
      win.handle = Quex_Stream_Open_HLS(address, 0, nullptr);
      dialog_->SetSoundHandle(wnd_[selected_].handle.load(), true);
      // A new stream has to be told the speed again; the user's choice carries over from file to
      // file, whereas PlayFrom resets it.
      Quex_Stream_SetSpeed(win.handle.load(), PLAYBACK_SPEED(win.speed));
      next_opened = true;
    }
  }
  // The old stream is closed after the new handle is in place; the handle becomes 0 only if no
  // next file was opened.
  if (old > 0) Quex_Stream_Close(old);
  if (!next_opened) win.handle = 0;
}

void Playback::OnTimer() {
  for (int i = 0; i < 4; ++i) {
    Window& w = wnd_[i];
    // Several pictures since the last tick lead to one draw. This comes before the end-of-file
    // step, which may replace the handle.
    if (w.new_picture.exchange(false) && w.view && w.handle.load() > 0) w.view->showImage(w.handle.load());
    if (w.file_over.exchange(false)) HandleFileOver(i);
  }
  const int64_t now = QDateTime::currentSecsSinceEpoch();
  // Compares whole seconds: for a kPositionPollMs of 3000 the test is now > last_poll_ + 2, true
  // three seconds later.
  if (now > last_poll_ + (devtunables::kPositionPollMs / 1000 - 1)) {
    last_poll_ = now;
    for (Window& w : wnd_)
      if (w.handle.load() > 0) w.position = Quex_Stream_GetCurrentDuration(w.handle.load());
    dialog_->update();
  }
}

// A negative window stops all four; otherwise only that one.
void Playback::Stop(int window) {
  for (int i = 0; i < 4; ++i) {
    if (window >= 0 && i != window) continue;
    const long h = wnd_[i].handle.exchange(0);
    if (h > 0) Quex_Stream_Close(h);
  }
}

void Playback::OnStop() { Stop(-1); }

void Playback::OnPause(bool pause) {
  for (Window& w : wnd_)
    if (w.handle.load() > 0) Quex_Stream_Pause(w.handle.load(), pause);
}

void Playback::OnPlayOne() {
  for (Window& w : wnd_)
    if (w.handle.load() > 0) Quex_Stream_PlayOne(w.handle.load());
}

void Playback::OnSpeedCBX(int index) {
  for (Window& w : wnd_) {
    if (w.handle.load() <= 0) continue;
    Quex_Stream_SetSpeed(w.handle.load(), PLAYBACK_SPEED(index));
    // Remembered so HandleFileOver can apply it to the next file. Windows without a stream keep
    // their old value.
    w.speed = index;
  }
}

void Playback::OnSound(bool on) { dialog_->SetSoundHandle(wnd_[selected_].handle.load(), on); }

// Only places a request for the selected window; the next picture reaching OnYuvFrame writes the
// file.
void Playback::OnPicCatch() {
  const QString folder = dialog_->systemConfig()->GetPicPath();
  if (folder.isEmpty()) {
    QMessageBox::warning(nullptr, "warning", QString::fromUtf8("请先设置图片存储路径！"));
    return;
  }
  {
    std::lock_guard<std::mutex> lock(snapshot_mutex_);
    wnd_[selected_].snapshot_folder = folder;
  }
  // Set after the folder, so the render thread can't act on the request with an older path.
  wnd_[selected_].snapshot = true;
}

// Returns false, with nothing started, when no folder is configured.
bool Playback::OnStartRecord() {
  const QString folder = dialog_->systemConfig()->GetMp4Path();
  if (folder.isEmpty()) {
    QMessageBox::warning(nullptr, "warning", QString::fromUtf8("请先设置录像存储路径！"));
    return false;
  }
  const QString name =
      QString("%1/%2_%3_playback.mp4").arg(folder).arg(selected_).arg(QDateTime::currentSecsSinceEpoch());
  Quex_Stream_StartConvMp4(wnd_[selected_].handle.load(), QFile::encodeName(name).constData());
  return true;
}

void Playback::OnStopRecord() { Quex_Stream_StopConvMp4(wnd_[selected_].handle.load()); }

// --- the time bar ----------------------------------------------------------

void Playback::OnPaint() {
  // The reverse of toPbWnd: the painter draws on the dialog, so positions relative to
  // widget_pb_wnd are shifted by this origin.
  const QPoint origin = form_->stackedWidget->pos() + form_->widget_pb_wnd->pos();
  const QRect bar = form_->widget_time->geometry();
  const timebar::Geometry g = timebar::geometry(bar, origin);
  const int H = GetHours();
  // The visible span in seconds. For a start hour of 6 and 12 hours shown, it runs from day_start_
  // + 21600 to day_start_ + 64800.
  const int64_t viewStart = day_start_ + int64_t(start_hour_) * 3600;
  const int64_t viewEnd = viewStart + int64_t(H) * 3600;

  QPainter painter(dialog_);
  const QPen green(QBrush(Qt::green), 2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
  painter.setPen(green);
  // Six lines enclose five rows: the time scale on top, then one row for each window.
  for (int k = 0; k <= 5; ++k) painter.drawLine(g.L, g.T + k * g.r, g.R, g.T + k * g.r);
  DrawTime(painter, 0, start_hour_, g.L, g.T, g.U);
  if (cursor_x_ >= 0) {
    painter.setPen(QPen(QBrush(Qt::blue), 2));
    painter.drawLine(g.L + cursor_x_, g.T, g.L + cursor_x_, bar.bottom() + origin.y() + 1);
    painter.setPen(green);
  }
  if (g.U <= 0) return;
  std::lock_guard<std::mutex> lock(record_mutex_);
  for (int w = 0; w < 4; ++w) {
    const _Stream_RecordList* list = wnd_[w].records.get();
    const int total = list ? std::min(list->total, 512) : 0;
    for (int i = 0; i < total; ++i) {
      const int64_t s = list->records[i].start_time, e = list->records[i].end_time;
      if (s > viewEnd || e < viewStart) continue;
      // A record that began before the visible span is drawn from its left edge, and the width
      // below counts from this clipped start.
      const int64_t s2 = std::max(s, viewStart);
      const int left = timebar::xOf(g, s2, viewStart, H);
      // Scales seconds to pixels in 64-bit arithmetic. With g.U = 50 and H = 12, 1800 seconds give
      // 1800 * 24 * 50 / 43200 = 50 pixels; the 1 comes off because QRect's right edge is
      // inclusive.
      const int right = left + int((e - s2) * 24 * g.U / (int64_t(H) * 3600)) - 1;
      const QRect rect(QPoint(left, g.T + (w + 1) * g.r + 5), QPoint(right, g.T + (w + 1) * g.r + g.r - 6));
      painter.fillRect(rect, QBrush(QColor(0, 0, 255, 255), Qt::Dense4Pattern));
      painter.drawRect(rect);
    }
    if (wnd_[w].position > 0) {
      // The base is in seconds and the position in milliseconds: base 1000 and position 2500 mark
      // second 1002.
      const int64_t moment = wnd_[w].base_time + wnd_[w].position / 1000;
      const int x = timebar::xOf(g, moment, viewStart, H);
      painter.drawLine(x, g.T + (w + 1) * g.r, x, g.T + (w + 2) * g.r);
    }
  }
}

// Zoom 0 and 1 draw one tick per hour, with a label on every second tick at 0 and on each at 1.
// Zoom 2 to 5 hand each hour to DrawInHour, and then the closing tick and label are added.
void Playback::DrawTime(QPainter& painter, int, int S, int L, int T, int U) {
  if (zoom_ <= 1) {
    const int N = zoom_ == 0 ? 24 : 12;
    const int step = 24 * U / N;
    for (int i = 0; i <= N; ++i) {
      const int x = L + i * step;
      painter.drawLine(x, T, x, T + 15);
      if (zoom_ == 1 || i % 2 == 0) {
        const QString label = zoom_ == 0 ? QString::asprintf("%d", S + i) : QString::asprintf("%d:00", S + i);
        // The first label starts at its tick and the last is pulled further left, to stay near the
        // ends of the scale.
        const int left = i == 0 ? x : (i == N ? x - 10 : x - 5);
        painter.drawText(QRect(QPoint(left, T + 20), QPoint(left + 49, T + 49)), 0, label);
      }
    }
    return;
  }
  if (zoom_ > 5) return;
  const int N = GetHours();
  const int hourWidth = 24 * U / N;
  // Hours are split into 6 / N parts: 1 for six hours, 2 for three, 3 for two, 6 for one. GetHours
  // must not exceed 6 here, or DrawInHour would divide by zero.
  for (int i = 0; i < N; ++i) DrawInHour(painter, N, S + i, 6 / N, L + i * hourWidth, T, U);
  // Built from the rounded hour width, so the closing tick meets the end of the last hour drawn.
  const int x = L + N * hourWidth;
  painter.drawLine(x, T, x, T + 15);
  painter.drawText(QRect(QPoint(x - 20, T + 20), QPoint(x + 29, T + 49)), 0, QString::asprintf("%d:00", S + N));
}

// Draws one hour as P labelled parts with nine short ticks in each. With U = 50, N = 2 and P = 3,
// a part is 200 pixels wide, the labels read h:00, h:20 and h:40, and short ticks stand 20 pixels,
// or two minutes, apart.
void Playback::DrawInHour(QPainter& painter, int N, int h, int P, int x0, int T, int U) {
  const int partWidth = (24 * U / N) / P;
  for (int j = 0; j < P; ++j) {
    const int xj = x0 + j * partWidth;
    painter.drawLine(xj, T, xj, T + 15);
    for (int k = 1; k <= 9; ++k) {
      // Multiplying before dividing keeps rounding from adding up: a part of 25 pixels puts ticks
      // at 2, 5, 7, 10 and so on.
      const int xm = xj + (partWidth * k) / 10;
      painter.drawLine(xm, T, xm, T + 7);
    }
    painter.drawText(QRect(QPoint(xj - 5, T + 20), QPoint(xj + 44, T + 49)), 0,
                     QString::asprintf("%d:%02d", h, (j * 60) / P));
  }
}
