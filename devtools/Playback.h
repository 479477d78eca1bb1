/*
 * Keeps the state of four playback windows and of the time bar they share. Each Window ties a
 * stream handle to its own record list, current file, speed and position, while zoom, start hour,
 * cursor and day bounds belong to the page as a whole. Most operations name a window by its index,
 * 0 to 3; the frame and end-of-file callbacks bring a stream handle instead. The per-window flags
 * and handles are atomic and the snapshot folder has its own mutex, so that different threads can
 * share them.
 */
#pragma once

#include <QRect>
#include <QString>
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "QuellixPullStream/Quex_Stream.h"
#include "devtools/PageCtrl.h"

class CMyViewerGl;
class MainDialog;
class QPainter;
class QStandardItem;
class QStandardItemModel;
namespace Ui {
class Dialog;
}

// The console's playback page: a day's memory-card or cloud recordings of up
// to four ticked cameras on a 24-hour bar; a double click on the bar plays
// all four windows from that moment.
class Playback : public PageCtrl {
  Q_OBJECT

 public:
  Playback(MainDialog* dialog, Ui::Dialog* form);
  ~Playback() override;

  void InitForm();
  void OnPaint() override;
  void OnTimer() override;
  void OnMousePress(QPoint p) override;
  void OnMouseDoubleClick(QPoint p) override;
  bool OnMouseMove(QPoint p) override;
  void OnWheelEvent(bool toward) override;
  void OnRefreshWnd() override;
  bool OnYuvFrame(long handle, unsigned char* yuv, int length, int width, int height) override;

  void SetWndNum(int num);
  void OnRefreshDeviceList();
  void SetDate();
  void QueryRecord(int count);
  void Stop(int window);
  void OnStop();
  void OnPause(bool pause);
  void OnPlayOne();
  void OnSpeedCBX(int index);
  void OnSound(bool on);
  void OnPicCatch();
  bool OnStartRecord();
  void OnStopRecord();
  void OnFileOver(long handle);
  void HandleFileOver(int window);
  int GetWndNoByHandle(long handle) const;
  int GetHours() const;
  static int64_t GetTime(int year, int month, int day, int hour, int minute, int second);

  // Plays every window from a moment (seconds since the epoch).
  void PlayFrom(int64_t moment);
  // The moment under a dialog point on the bar, or -1.
  int64_t MomentAt(QPoint p) const;

  // Inspection for tests.
  long handle(int w) const { return wnd_[w].handle.load(); }
  // These accessors index the window array without a check, so w must be 0 to 3.
  CMyViewerGl* view(int w) const { return wnd_[w].view; }
  std::string device(int w) const { return wnd_[w].device; }
  std::string name(int w) const { return wnd_[w].name; }
  // Gives 0 both for a window without a record list and for an empty list, so the count alone
  // cannot tell them apart.
  int recordCount(int w) const { return wnd_[w].records ? wnd_[w].records->total : 0; }
  int currentFile(int w) const { return wnd_[w].current_file; }
  int speed(int w) const { return wnd_[w].speed; }
  int64_t position(int w) const { return wnd_[w].position; }
  int64_t dayStart() const { return day_start_; }
  int64_t dayEnd() const { return day_end_; }
  int zoom() const { return zoom_; }
  int startHour() const { return start_hour_; }
  int cursorX() const { return cursor_x_; }
  int source() const { return source_; }
  int selected() const { return selected_; }
  QStandardItemModel* model() const { return model_; }

 private Q_SLOTS:
  void treeItemChanged(QStandardItem*) {}

 private:
  // The atomics and the unique_ptr make a Window impossible to copy, so resetting one means
  // resetting its fields one by one.
  struct Window {
    CMyViewerGl* view = nullptr;
    QRect normal;
    std::atomic<long> handle{0};
    std::atomic<bool> new_picture{false};
    std::atomic<bool> file_over{false};
    std::atomic<bool> snapshot{false};
    QString snapshot_folder;  // under snapshot_mutex_
    int current_file = -1;
    int speed = PlaybackSpeed_NORMAL;
    std::string name;
    std::string device;
    bool online = false;
    int64_t base_time = 0;
    int64_t position = -1;
    // Owned by the window: assigning a new list frees the old one, so no pointer into it may be
    // kept across that.
    std::unique_ptr<_Stream_RecordList> records;
  };

  void DrawTime(QPainter& painter, int, int startHour, int left, int top, int unit);
  void DrawInHour(QPainter& painter, int hours, int hour, int parts, int left, int top, int unit);
  QPoint toPbWnd(QPoint p) const;
  bool openCloud(int w, int index, int offsetMs);

  MainDialog* dialog_;
  Ui::Dialog* form_;
  QStandardItemModel* model_;
  std::array<Window, 4> wnd_;
  int selected_ = 0;
  bool maximised_ = false;
  int cursor_x_ = -1;
  int start_hour_ = 0;
  // A level as hoursForZoom takes it: 0 shows the whole day, 5 a single hour.
  int zoom_ = 0;
  // Mutable so that const methods can lock it too.
  mutable std::mutex record_mutex_;
  std::mutex snapshot_mutex_;
  int64_t day_start_ = 0;
  int64_t day_end_ = 0;
  int64_t last_poll_ = 0;
  int source_ = 0;
};
