/*
 * Declares the live page together with the state of each of its windows. The page is also the
 * click listener of the floating panels, so panel buttons arrive as calls carrying a window index,
 * while video frames arrive with a stream handle. Values that frame delivery shares with the page,
 * such as handles, picture flags and the layout, are atomic; the snapshot folder is a QString and
 * needs the mutex.
 */
#pragma once

#include <QElapsedTimer>
#include <QRect>
#include <QString>
#include <array>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "QuellixPullStream/Quex_Stream.h"
#include "devtools/FormFlowPannel.h"
#include "devtools/PageCtrl.h"

class CMyViewerGl;
class MainDialog;
class QModelIndex;
class QStandardItemModel;
namespace Ui {
class Dialog;
}

// The console's live page: a device tree and 1, 4, 9 or 16 live windows, each
// with a floating panel; pan-tilt acts on the selected window's device.
class RealPlay : public PageCtrl, public FlowPannelClickListener {
  Q_OBJECT

 public:
  // Each value is one less than the number of windows per side, which GetRootNum relies on.
  enum Play_Window_Num { Play_Window_1 = 0, Play_Window_4 = 1, Play_Window_9 = 2, Play_Window_16 = 3 };

  RealPlay(MainDialog* dialog, Ui::Dialog* form);
  ~RealPlay() override;

  void OnPaint() override;
  void OnTimer() override;
  void OnMousePress(QPoint p) override;
  void OnRightMousePress(QPoint) override {}
  void OnMouseDoubleClick(QPoint p) override;
  bool OnMouseMove(QPoint p) override;
  void OnRefreshWnd() override;
  bool OnYuvFrame(long handle, unsigned char* yuv, int length, int width, int height) override;

  void OnCloseClick(int window) override;
  void OnSoundClick(int window, bool on) override;
  void OnSolutionClick(int window, bool hd) override;
  void OnPicClick(int window) override;
  bool OnRecordClick(int window, bool start) override;

  void SetWndNum(Play_Window_Num num);
  int GetRootNum() const;
  void Play(std::string iot_id);
  void Stop(int window);
  int RealStop(int window);
  std::string GetPlayInfo();
  // Returns the index of the window under a dialog point, or -1.
  int HandleMousePress(QPoint p, int band);
  void OnDeviceDoubleClicked(const QModelIndex& index);
  // Returns 0 and fills out when the row is found; on -1 out is left untouched.
  int GetCurrentDevice(const QModelIndex& index, _Stream_DeviceInfo* out);
  void OnRefreshDeviceList();
  int PtzCtrl(int action, int step);
  int GetWndNoByHandle(long handle) const;

  // Takes ownership of the panel, which must not be null.
  void SetFlowPannel(int window, FormFlowPannel* panel);

  // Inspection for tests.
  int wndNum() const { return wnd_num_; }
  int selected() const { return selected_; }
  int hovered() const { return hovered_; }
  bool maximised() const { return maximised_; }
  long handle(int window) const { return wnd_[window].handle.load(); }
  std::string device(int window) const { return wnd_[window].device; }
  CMyViewerGl* view(int window) const { return wnd_[window].view; }
  FormFlowPannel* panel(int window) const { return wnd_[window].panel; }
  long firstPicture(int window) const { return wnd_[window].first_picture.load(); }
  QStandardItemModel* model() const { return model_; }
  // The page clock (milliseconds); tests replace it.
  void setClockForTest(std::function<qint64()> clock) { clock_ = std::move(clock); }
  // A window that shows a stream without opening one (tests of the routing by handle).
  void setHandleForTest(int window, long handle) { wnd_[window].handle = handle; }

 private:
  struct Window {
    CMyViewerGl* view = nullptr;
    QRect normal;
    // Above 0 while a stream is open; 0 marks an idle window.
    std::atomic<long> handle{0};
    std::atomic<bool> new_picture{false};
    FormFlowPannel* panel = nullptr;
    long play_start = 0;
    // Page time of the stream's first frame, or 0 while none has come.
    std::atomic<long> first_picture{0};
    std::atomic<bool> snapshot{false};
    QString snapshot_folder;  // under snapshot_mutex_
    std::string device;
  };

  qint64 now() const { return clock_(); }
  QPoint toVideoArea(QPoint p) const;

  MainDialog* dialog_;
  Ui::Dialog* form_;
  QStandardItemModel* model_;
  // All sixteen entries exist in every layout; a smaller one uses only the first of them.
  std::array<Window, 16> wnd_;
  // Atomic because OnYuvFrame reads the layout through GetRootNum while SetWndNum may be changing
  // it.
  std::atomic<int> wnd_num_{Play_Window_16};
  int selected_ = 0;
  // The window whose panel is showing, or -1 for none.
  int hovered_ = -1;
  bool maximised_ = false;
  qint64 last_stats_ = 0;
  QElapsedTimer page_clock_;
  std::function<qint64()> clock_;
  std::mutex snapshot_mutex_;
};
