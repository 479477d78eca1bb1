/*
 * Runs the live page: it fills the device tree, lays out the video windows and ties each to at
 * most one stream. A double click on an online device goes through GetCurrentDevice to Play, which
 * stores the new stream's handle in the selected window. OnYuvFrame finds the window by that
 * handle and raises a flag, which OnTimer turns into a redraw. Stop sets the handle back to 0.
 * Mouse points arrive in dialog coordinates and pass through toVideoArea before they are compared
 * with a view's geometry.
 */
#include "devtools/RealPlay.h"

#include <QDebug>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QPainter>
#include <QStandardItemModel>
#include <cstring>

#include "camera/CMyViewerGl.h"
#include "devtools/DevTunables.h"
#include "devtools/MainDialog.h"
#include "devtools/MainDialogForm.h"
#include "devtools/SystemConfig.h"

namespace {

QIcon treeIcon(bool gateway, bool online) {
  if (gateway) return QIcon(online ? ":/image/nvr_connect.png" : ":/image/nvr_disconnect.png");
  return QIcon(online ? ":/image/ipc_connect.png" : ":/image/ipc_disconnect.png");
}

}  // namespace

// The device tree of both console pages: one row per device, a gateway's
// sub-devices as its children.
void fillDeviceTree(QStandardItemModel* model, MainDialog* dialog, bool checkable) {
  // Clearing comes before the null check, so without a device list the tree ends up empty instead
  // of showing old rows.
  model->removeRows(0, model->rowCount());
  const _Stream_DeviceList* list = dialog->deviceList();
  if (!list) return;
  const int total = std::min(list->total, 1024);
  for (int i = 0; i < total; ++i) {
    const _Stream_DeviceInfo& d = list->devs[i];
    const bool gateway = std::strcmp(d.node_type, "GATEWAY") == 0;
    auto* item = new QStandardItem(treeIcon(gateway, d.status == 1), QString::fromUtf8(d.device_name));
    item->setEditable(false);
    // A gateway row gets no checkbox of its own; in a checkable tree its sub-devices do.
    if (checkable && !gateway) item->setCheckable(true);
    if (gateway) {
      if (const _Stream_DeviceList* sub = dialog->gatewayList(d.device_name)) {
        const int n = std::min(sub->total, 1024);
        for (int j = 0; j < n; ++j) {
          auto* child = new QStandardItem(treeIcon(false, sub->devs[j].status == 1),
                                          QString::fromUtf8(sub->devs[j].device_name));
          child->setEditable(false);
          if (checkable) child->setCheckable(true);
          item->appendRow(child);
        }
      }
    }
    // The model takes ownership of the row, and the row owns its children, so nothing is deleted
    // by hand.
    model->appendRow(item);
  }
}

RealPlay::RealPlay(MainDialog* dialog, Ui::Dialog* form)
    : dialog_(dialog), form_(form), model_(new QStandardItemModel(form->treeView_devicelist)) {
  model_->setHorizontalHeaderLabels({"dev list"});
  form_->treeView_devicelist->setModel(model_);
  form_->treeView_devicelist->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Started before clock_ can be called; page times are therefore milliseconds since the page was
  // built, not time of day.
  page_clock_.start();
  clock_ = [this] { return page_clock_.elapsed(); };
}

RealPlay::~RealPlay() {
  for (Window& w : wnd_) {
    delete w.view;
    w.view = nullptr;
    delete w.panel;
    w.panel = nullptr;
  }
}

void RealPlay::SetFlowPannel(int window, FormFlowPannel* panel) {
  if (window < 0 || window >= 16) return;
  // The page owns the panel from here on and deletes the one it replaces, so a window must not be
  // given the same panel twice. An index out of range returns earlier and leaves ownership with
  // the caller.
  delete wnd_[window].panel;
  wnd_[window].panel = panel;
  panel->hide();
}

int RealPlay::GetRootNum() const {
  // Read once into a local, so that the range test and the result use the same value even if the
  // layout changes in between. The result is the number of windows per side: Play_Window_9 is 2
  // and gives 3, for 3 x 3 windows.
  const int n = wnd_num_;
  return (n >= 1 && n <= 3) ? n + 1 : 1;
}

void RealPlay::SetWndNum(Play_Window_Num num) {
  // Stored first because GetRootNum reads it.
  wnd_num_ = num;
  const int c = GetRootNum();
  QWidget* area = form_->widget_realplay_hwd;
  const int cw = area->width() / c, ch = area->height() / c;
  const QPoint offset = area->pos();
  for (int i = 0; i < 16; ++i) {
    Window& w = wnd_[i];
    if (i < c * c) {
      // Views are created when a layout first needs them. A smaller layout later hides the surplus
      // ones but neither deletes them nor closes their streams.
      if (!w.view) w.view = new CMyViewerGl(i, area);
      // Cells are filled row by row, with 2 pixels left free between them. In an area 1200 wide
      // and 900 high with c = 3, window 5 is in column 2, row 1, so it starts at (800, 300) before
      // the offset and measures 398 x 298.
      const QRect g(QPoint((i % c) * cw, (i / c) * ch) + offset, QSize(cw - 2, ch - 2));
      w.view->setGeometry(g);
      // Remembered so that OnMouseDoubleClick can put the view back after it was maximised.
      w.normal = g;
      w.view->setMouseTracking(true);
      w.view->show();
      if (w.panel) {
        w.panel->setGeometry(g.x() + 2, g.y(), g.width() - 2, 30);
        w.panel->hide();
      }
    } else {
      if (w.view) {
        w.view->setMouseTracking(false);
        w.view->hide();
      }
      if (w.panel) w.panel->hide();
    }
  }
  maximised_ = false;
}

void RealPlay::OnRefreshWnd() { SetWndNum(Play_Window_Num(wnd_num_.load())); }

void RealPlay::OnPaint() {
  if (selected_ < 0 || !wnd_[selected_].view) return;
  QPainter painter(dialog_);
  painter.setPen(QPen(Qt::green, 2));
  // Adds the same two offsets that toVideoArea subtracts, since the painter works in dialog
  // coordinates.
  painter.drawRect(wnd_[selected_].view->geometry().translated(form_->widget_hwd->pos() + form_->stackedWidget->pos()));
}

void RealPlay::Play(std::string iot_id) {
  if (selected_ < 0) return;
  // Stopping first clears this window's device, so the search below finds only other windows, and
  // playing the same device here again restarts it. A refused device leaves the selected window
  // stopped.
  Stop(selected_);
  for (int i = 0; i < 16; ++i) {
    if (wnd_[i].device == iot_id) {
      qDebug() << "RealPlay::Play , iotid=" << iot_id.c_str() << ", wnd_no=" << selected_;
      QMessageBox::warning(nullptr, "warning", QString::fromUtf8("该设备已在其它窗口打开"), QMessageBox::Ok);
      return;
    }
  }
  Window& w = wnd_[selected_];
  w.device = iot_id;
  // Taken before the stream is opened, so the delay shown by GetPlayInfo includes the time spent
  // opening it.
  w.play_start = long(now());
  qDebug() << "RealPlay::Play , time=" << w.play_start << ", wnd_no=" << selected_ << ", iotid=" << iot_id.c_str();
  w.handle = Quex_Stream_RealPlay(const_cast<char*>(iot_id.c_str()), 0, nullptr);
}

void RealPlay::Stop(int window) {
  for (int i = 0; i < 16; ++i) {
    // A negative window closes all sixteen; an index of 16 or more matches none.
    if (window >= 0 && i != window) continue;
    Window& w = wnd_[i];
    // Taking the handle out in one step before closing means that a second Stop finds 0 and does
    // not close the stream again, and that frames still arriving no longer match this window.
    const long h = w.handle.exchange(0);
    if (h > 0) Quex_Stream_Close(h);
    if (w.view) w.view->update();
    w.device.clear();
    // Back to 0 so that OnYuvFrame times the first picture of the next stream afresh.
    w.first_picture = 0;
  }
}

int RealPlay::RealStop(int window) {
  // Unlike in Stop, a negative index does nothing here instead of closing every window.
  if (window >= 0 && window < 16) Stop(window);
  return 0;
}

void RealPlay::OnCloseClick(int window) { Stop(window); }

int RealPlay::GetWndNoByHandle(long handle) const {
  // Idle windows hold 0, so without this test a handle of 0 would match the first of them.
  if (handle <= 0) return -1;
  for (int i = 0; i < 16; ++i)
    if (wnd_[i].handle.load() == handle) return i;
  return -1;
}

bool RealPlay::OnYuvFrame(long handle, unsigned char* yuv, int, int width, int height) {
  const int c = GetRootNum();
  int i = 0;
  // Only windows of the current layout are searched; a frame for a hidden surplus window is
  // dropped.
  for (; i < c * c; ++i)
    if (wnd_[i].handle.load() == handle) break;
  if (i >= c * c) return true;
  Window& w = wnd_[i];
  // Nothing is drawn here. The flag leaves the redraw to OnTimer, and several frames between two
  // ticks cost only one redraw.
  w.new_picture = true;
  if (w.first_picture.load() == 0) {
    w.first_picture = long(now());
    qDebug() << "first_yuv_time_, time=" << w.first_picture.load() << ", wnd_no=" << i;
  }
  // Clearing the flag while reading it makes one request yield one picture, however many frames
  // follow.
  if (w.snapshot.exchange(false)) {
    QString folder;
    {
      std::lock_guard<std::mutex> lock(snapshot_mutex_);
      // Copied under the lock so that the JPG conversion can run without holding it.
      folder = w.snapshot_folder;
    }
    // The number after the window index is the page clock: window 3 at 5210 ms gives "3_5210.jpg".
    const QString name = QString("%1/%2_%3.jpg").arg(folder).arg(i).arg(now());
    Quex_Stream_ConvertToJPG(yuv, width, height, QFile::encodeName(name).constData());
  }
  return true;
}

void RealPlay::OnTimer() {
  const int c = GetRootNum();
  for (int i = 0; i < c * c; ++i) {
    Window& w = wnd_[i];
    const long h = w.handle.load();
    if (h > 0 && w.new_picture.exchange(false) && w.view) w.view->showImage(h);
  }
  if (hovered_ >= 0) {
    Window& w = wnd_[hovered_];
    const qint64 t = now();
    // The figures wait for the first picture, as the delay cannot be computed before it, and are
    // then refreshed no more often than the interval allows.
    if (w.handle.load() > 0 && t - last_stats_ > devtunables::kStatsIntervalMs && w.first_picture.load() != 0) {
      if (w.panel) w.panel->SetPlayInfo(QString::fromStdString(GetPlayInfo()));
      last_stats_ = t;
    }
  }
}

std::string RealPlay::GetPlayInfo() {
  if (hovered_ < 0) return std::string();
  Window& w = wnd_[hovered_];
  // Zeroed, so fields that the call leaves unset print as 0.
  _STREAM_PLAY_INFO info{};
  Quex_Stream_GetPlayInfo(w.handle.load(), &info);
  const long type = Quex_Stream_P2P_GetConnType(w.handle.load());
  char text[128];
  // Shows frame rate, bit rate, connection type and start delay. A rate of 25, 2048000 bits, type
  // 1, a start at 1000 and a first picture at 1350 give "[25][2048kbps][1][350ms]".
  std::snprintf(text, sizeof text, "[%d][%dkbps][%d][%dms]", info.frameRate, info.bitRate / 1000, int(type),
                int(w.first_picture.load() - w.play_start));
  return text;
}

QPoint RealPlay::toVideoArea(QPoint p) const { return p - form_->stackedWidget->pos() - form_->widget_hwd->pos(); }

int RealPlay::HandleMousePress(QPoint p, int band) {
  const QPoint q = toVideoArea(p);
  // While one view is maximised it covers the others, so only the selected window can be hit, and
  // band is not applied.
  if (maximised_) {
    const Window& w = wnd_[selected_];
    return (w.view && w.view->geometry().contains(q)) ? selected_ : -1;
  }
  const int c = GetRootNum();
  for (int i = 0; i < c * c; ++i) {
    const Window& w = wnd_[i];
    if (!w.view) return -1;
    QRect g = w.view->geometry();
    // A positive band limits the hit to that many pixels at the top of the view; 0 accepts the
    // whole view.
    if (band > 0) g.setHeight(std::min(band, g.height()));
    if (g.contains(q)) return i;
  }
  return -1;
}

void RealPlay::OnMousePress(QPoint p) {
  const int hit = HandleMousePress(p, 0);
  if (hit >= 0) selected_ = hit;
}

bool RealPlay::OnMouseMove(QPoint p) {
  const int hit = HandleMousePress(p, 60);
  // Leaving the top band, or being over a window without a stream, hides the panel and ends the
  // hover.
  if (hit < 0 || wnd_[hit].handle.load() <= 0) {
    if (hovered_ >= 0 && wnd_[hovered_].panel) wnd_[hovered_].panel->hide();
    hovered_ = -1;
    return true;
  }
  // Staying over the same window returns early, so mouse moves do not query the stream each time;
  // OnTimer keeps the figures current.
  if (hit == hovered_) return true;
  if (hovered_ >= 0 && wnd_[hovered_].panel) wnd_[hovered_].panel->hide();
  hovered_ = hit;
  if (FormFlowPannel* panel = wnd_[hit].panel) {
    panel->SetPlayInfo(QString::fromStdString(GetPlayInfo()));
    panel->show();
    panel->raise();
  }
  return true;
}

void RealPlay::OnMouseDoubleClick(QPoint p) {
  const QRect area = form_->widget_realplay_hwd->geometry();
  const QPoint q = toVideoArea(p);
  if (!area.contains(q)) return;
  const int c = GetRootNum();
  if (!maximised_) {
    int hit = -1;
    for (int i = 0; i < c * c; ++i)
      if (wnd_[i].view && wnd_[i].view->geometry().contains(q)) {
        hit = i;
        break;
      }
    if (hit < 0) return;
    for (int i = 0; i < c * c; ++i) {
      Window& w = wnd_[i];
      if (!w.view) continue;
      if (i == hit) {
        const QRect full(area.topLeft(), area.bottomRight() - QPoint(2, 2));
        w.view->setGeometry(full);
        w.view->show();
        if (w.panel) w.panel->setGeometry(full.x() + 2, full.y(), full.width() - 2, 30);
      } else {
        w.view->hide();
        if (w.panel) w.panel->hide();
      }
    }
    // Must follow the maximised view, because HandleMousePress tests only the selected window in
    // that state.
    selected_ = hit;
    maximised_ = true;
  } else {
    for (int i = 0; i < c * c; ++i) {
      Window& w = wnd_[i];
      if (!w.view) continue;
      w.view->setGeometry(w.normal);
      w.view->show();
      if (w.panel) w.panel->setGeometry(w.normal.x() + 2, w.normal.y(), w.normal.width() - 2, 30);
    }
    maximised_ = false;
  }
}

void RealPlay::OnRefreshDeviceList() { fillDeviceTree(model_, dialog_, false); }

int RealPlay::GetCurrentDevice(const QModelIndex& index, _Stream_DeviceInfo* out) {
  const _Stream_DeviceList* list = dialog_->deviceList();
  if (!list || !index.isValid()) return -1;
  // Tree rows carry only names, so the device is looked up again by name in the current list, and
  // the first match wins. The parent row's name tells a gateway's sub-device from a top-level one.
  const QByteArray name = index.data().toString().toUtf8();
  const QByteArray parent = index.parent().isValid() ? index.parent().data().toString().toUtf8() : QByteArray();
  const int total = std::min(list->total, 1024);
  for (int i = 0; i < total; ++i) {
    const _Stream_DeviceInfo& d = list->devs[i];
    if (!parent.isEmpty() && parent == d.device_name) {
      const _Stream_DeviceList* sub = dialog_->gatewayList(d.device_name);
      const int n = sub ? std::min(sub->total, 1024) : 0;
      for (int j = 0; j < n; ++j) {
        if (name == sub->devs[j].device_name) {
          *out = sub->devs[j];
          return 0;
        }
      }
      // The gateway was found but lacks this child, so the search ends without trying the
      // remaining top-level devices.
      return -1;
    }
    if (name == d.device_name) {
      *out = d;
      return 0;
    }
  }
  return -1;
}

void RealPlay::OnDeviceDoubleClicked(const QModelIndex& index) {
  if (!dialog_->deviceList()) return;
  _Stream_DeviceInfo info;
  std::memset(&info, 0, sizeof info);
  if (GetCurrentDevice(index, &info) == 0 && info.status == 1) Play(info.iot_id);
}

void RealPlay::OnSoundClick(int window, bool on) { dialog_->SetSoundHandle(wnd_[window].handle.load(), on); }

void RealPlay::OnSolutionClick(int window, bool hd) {
  const QByteArray json =
      QJsonDocument(QJsonObject{{"StreamVideoQuality", hd ? 2 : 0}}).toJson(QJsonDocument::Compact);
  qDebug() << json;
  char response[4096] = {0};
  std::string device = wnd_[window].device;
  Quex_Stream_ThingSetProperty(const_cast<char*>(device.c_str()), const_cast<char*>(json.constData()), response,
                               4095);
}

void RealPlay::OnPicClick(int window) {
  const QString folder = dialog_->systemConfig()->GetPicPath();
  if (folder.isEmpty()) {
    QMessageBox::warning(nullptr, "warning", QString::fromUtf8("请先设置图片存储路径！"));
    return;
  }
  {
    std::lock_guard<std::mutex> lock(snapshot_mutex_);
    wnd_[window].snapshot_folder = folder;
  }
  // Set after the folder, because OnYuvFrame reads the folder as soon as it sees the flag; the
  // other way round, a frame could use the previous folder.
  wnd_[window].snapshot = true;
}

bool RealPlay::OnRecordClick(int window, bool start) {
  const QString folder = dialog_->systemConfig()->GetMp4Path();
  if (folder.isEmpty()) {
    QMessageBox::warning(nullptr, "warning", QString::fromUtf8("请先设置录像存储路径！"));
    return false;
  }
  const long h = wnd_[window].handle.load();
  if (start) {
    const QString name = QString("%1/%2_%3.mp4").arg(folder).arg(window).arg(now());
    Quex_Stream_StartConvMp4(h, QFile::encodeName(name).constData());
  } else {
    Quex_Stream_StopConvMp4(h);
  }
  return true;
}

int RealPlay::PtzCtrl(int action, int step) {
  if (selected_ < 0) return -1;
  const QByteArray json =
      QJsonDocument(QJsonObject{{"ActionType", action}, {"Step", step}}).toJson(QJsonDocument::Compact);
  qDebug() << json;
  char response[4096] = {0};
  std::string device = wnd_[selected_].device;
  Quex_Stream_ThingService(const_cast<char*>(device.c_str()), const_cast<char*>("PTZActionControl"),
                           const_cast<char*>(json.constData()), response, 4095);
  // Means that the request was issued; the service's own result is not passed on.
  return 0;
}
