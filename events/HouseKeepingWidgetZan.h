#pragma once

#include <QByteArray>
#include <QDate>
#include <QDialog>
#include <QFuture>
#include <QHash>
#include <QImage>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QPointer>
#include <QString>
#include <QVector>

#include <atomic>
#include <memory>

#include "cloud/ReplyModels.h"
#include "core/DeviceProfile.h"
#include "core/PictureJobs.h"
#include "events/HouseKeepingWorkerZan.h"
#include "events/optParams.h"

class CMyViewerGl;
class HouseKeepingTitleBar;
class LoadingDialog;
class QGridLayout;
class QLabel;
class QListWidget;
class QPushButton;
class QIVCalendarWidget;
class QThread;
class QTimer;
class StatusInfoFrame;
class XSlider;

// One listed event: the SDK's event record (its time converted to local
// time), what its row needs of its picture (the bytes, which the pane
// decodes again when the event is selected, and a row-size copy decoded from
// them off the GUI thread) and the server's own time text.
struct house_keeping_widget_zan_event {
  int event_type = 0;
  char event_ipc_url[256] = {0};
  char event_time[64] = {0};  // local time, "yyyy-MM-dd hh:mm:ss"
  QByteArray picture;         // JPEG bytes; null until its request finished
  QImage thumbnail;           // row-size, from picture; null until decoded, or when refused
  int pictureError = 0;       // network error of the picture request (203: not found)
  QString serverTime;         // the event time as the cloud sent it
};

// One event's picture request, shared by the task that makes it and every
// page (batch) that lists the event: a page that comes while it is on its
// way, or after it ended, takes its answer rather than asking again. Written
// by the task, under the mutex.
struct HouseKeepingPictureFetch {
  QMutex mutex;
  QByteArray picture;  // null when the request failed
  int error = 0;       // network error of the request (203: not found)
  bool done = false;
  // The bytes are the GUI thread's own copy (kept()).
  bool kept = false;
  // No page wants it any more (a new day, closing): a task that has not
  // started its request does not make it.
  std::atomic<bool> dropped{false};
};

// The pictures of one page of events (GUI thread only). A batch that a new
// day, a new page or closing superseded is dropped: answers count only for
// the current one.
struct HouseKeepingPictureBatch {
  // By index into the page; null for an event listed already (it is not
  // listed again, so its picture is not asked for again).
  QVector<std::shared_ptr<HouseKeepingPictureFetch>> fetches;
  QVector<bool> counted;
  int expected = 0;
  int loaded = 0;
  quint64 generation = 0;
};

// The event history of one camera on the IoT platform: a day's events with
// thumbnails, the chosen event's picture and cloud video, picture download.
// Stream requests run on two workers, each in a thread of its own: A for
// queries and downloads, B for the HLS player.
class HouseKeepingWidgetZan : public QDialog {
  Q_OBJECT

 public:
  HouseKeepingWidgetZan(QWidget* parent, const optParams& opt);
  ~HouseKeepingWidgetZan() override;

  // The region offset of a server region abbreviation (case-sensitive).
  static int regionOffsetFor(const QString& abbreviation);

 Q_SIGNALS:
  void eventDateChanged(qlonglong beginTime, qlonglong endTime);
  void showEventList(int iAlarmType);
  void loadEventImg(int index, int count);
  void loadEventStart();
  void loadEventComplete();
  void sig_QueryMonthRecord(QString iot_id, QString str_month);
  void sig_GetEventList(QString iot_id, qlonglong beginTime, qlonglong endTime, int eventType);
  void sig_GetEventVideo(QString iot_id, int start_time, int end_time, int event_time, int type);
  void sig_HlsOpen(QString url, int seek_time);
  void sig_HlsPause(long handle, bool bPause);
  void sig_HlsSetSpeed(long handle, PLAYBACK_SPEED speed);
  void sig_HlsSeek(long handle, int seek_time);
  void sig_HlsGetDuration(long handle);
  void sig_HlsGetCurrentDuration(long handle);
  void sig_HlsPlaySound(long handle);
  void sig_HlsStopSound(long handle);
  void sig_HlsClose(long handle);
  void sig_DownLoadPicByUrl(QString iot_id, QList<PicByUrlInfo> picByUrlInfos);
  void sig_CloseHouseKeeping();

 public Q_SLOTS:
  void onWidgetClose();
  void onEventHlsCallBack(long handle, long nEventType);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* obj, QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private Q_SLOTS:
  // Dialog frame (calendar, types, plan, tips, download)
  void onShowCalendarWidget();
  void onShowEventTypeWidget();
  void onSelectEventType();
  void onCurrentPageChanged(int year, int month);
  void onQueryMonthRecordFinished(int ret, QString str_month, QList<QDate> datelist);
  void onGetEventVipFinished(int ret, AppVipStatus appVipStatus);
  void onLoadEventStart();
  void onLoadEventComplete();
  void onDownLoadBtnClicked();
  void onDownLoadPicByUrlFinished(QString iot_id, bool rtn);

  // Event list
  void onEditDateChanged(QDate date);
  void onEventDateChanged(qlonglong beginTime, qlonglong endTime);
  void onGetEventListFinished(int ret, Stream_EventList eventlist);
  void onLoadEventImg(int index, int count);
  void watcherFinished();
  void slot_listWidgetAllScrollBar_valueChanged(int nValue);
  void onSelectionChanged();
  void onShowEventList(int rtn);
  void onGetEventImgFinished(int ret, QString url, QByteArray result);

  // Video
  void onGetEventVideoFinished(int ret, Video_RecordList record_list);
  void onHlsOpenFinished(long handle);
  void onHlsOpenFailed(QString url, int seek_time);
  void onHlsPauseFinished(long handle, bool rtn, bool bPause);
  void onHlsSetSpeedFinished(long handle, bool rtn, PLAYBACK_SPEED speed);
  void onHlsSeekFinished(long handle, bool rtn, int seek_time);
  void onHlsGetDurationFinished(long handle, double duration);
  void onHlsGetCurrentDurationFinished(long handle, long duration);
  void onHlsPlaySoundFinished(long handle, bool rtn);
  void onHlsStopSoundFinished(long handle, bool rtn);
  void onHlsCloseFinished(long handle, bool rtn);
  void onPlayBtnClicked();
  void onStopBtnClicked();
  void onSoundBtnClicked();
  void onMuteBtnClicked();
  void onPlayingSpeedBtnClicked();
  void onFullScreenBtnClicked();
  void onNormalScreenBtnClicked();
  void onSliderValueChanged(int value);
  void onSliderRangeChanged(int min, int max);
  void sliderPressed();
  void sliderReleased();
  void drawVideo();
  void showMsgInfoClr();

 private:
  friend class HouseKeepingWidgetZanProbe;  // tests look inside

  void initHouseKeepingEventBarSubCtrls();
  void initPlayingSubCtrls();
  void initEventTypeSubCtrls();
  void retranslateUi();
  void GetEventVip(QJsonObject json);
  void onLoadEventFailed(int ret);
  void onLoadEventSuccess();
  void showTip(const QString& text, const QString& color);
  void doFullScreen(bool full);
  void centerOnScreen();
  void placeMsgLabel();
  void delay(int ms);
  void setButtonOriPos();

  // Event list helpers
  static int GetEventImgWithUrl(std::shared_ptr<HouseKeepingPictureFetch> fetch, QString url);
  // A picture request ended: counted for the current page if it is one of
  // its own.
  void onPictureFetched(const std::shared_ptr<HouseKeepingPictureFetch>& fetch);
  // Whether a request has ended; its bytes are then the list's own copy (the
  // request's were made on a pool thread, whose arena would keep them
  // resident after the dialog). GUI thread.
  static bool kept(HouseKeepingPictureFetch& fetch);
  void PictureFuturesCancel();
  // Requests of this day's pictures end: no page wants them any more.
  void dropPictureFetches();
  // A row's picture, read by a decoder thread (null: refused), for the
  // listed event of that local time.
  void onRowPicture(const QByteArray& eventTime, const QImage& thumbnail);
  // The selected event's picture for the pane, from its bytes, by a decoder
  // thread; the pane stays empty until it comes.
  void requestPanePicture();
  void showPanePicture();
  QString eventType2String(int type) const;
  bool isAddEvent(const _Stream_EventInfo& info) const;
  bool isAddEventShow(const house_keeping_widget_zan_event& e) const;
  void countImg();
  qint64 localMs(const char* event_time) const;

  // Video helpers
  void enablePlayTimer(bool on);
  void hidePlayingControls();
  void setPlayButtonVisible(bool visible);
  void showMsgInfo(const QString& text);
  void showVideoFrameBuffering();
  void showPlayError(const QString& text);
  // Asks worker B to open url (from seek_time ms); its events until the answer are kept.
  void startHlsOpen(const QString& url, int seek_time);
  // The pane no longer wants what it asked for: the answers still on their
  // way are dropped, a stream opened by one of them is closed, and the
  // stream shown is closed and let go of at once.
  void forgetPaneRequests();

  optParams options;
  int regionTimeOffset = -28800;
  QList<DeviceEventType> eventTypes;
  QString currentTypeCode, currentTypeName, currentTypeDisplay;
  QDate selectedDay;
  bool calendarReady = false;
  bool hasCloudVideo = false;
  int tokenRetriesLeft = 1;
  bool closing = false;
  LoadingDialog* loadingDialog = nullptr;
  QThread* threadA = nullptr;
  QThread* threadB = nullptr;
  HouseKeepingWorkerZan* workerA = nullptr;
  HouseKeepingWorkerZan* workerB = nullptr;

  // Event list
  QList<house_keeping_widget_zan_event>* pageEvents = nullptr;
  QList<house_keeping_widget_zan_event>* shownEvents = nullptr;
  house_keeping_widget_zan_event currentEvent;
  bool selectFirstRow = false;
  int expectedPictures = 0;
  int loadedPictures = 0;
  QList<QFuture<int>> pictureFutures;
  std::shared_ptr<HouseKeepingPictureBatch> pictureBatch;
  quint64 batchGeneration = 0;
  // The selected day's picture requests, by event (its local time): each
  // event's picture is asked for once, however many pages list it and
  // whatever query its address carries in each; a failed request is made
  // again, at the address of the next page that lists the event.
  QHash<QByteArray, std::shared_ptr<HouseKeepingPictureFetch>> pictureFetches;
  // Pictures are decoded off the GUI thread: the rows' (each kept as a
  // row-size copy) and the selected event's for the pane, kept while it is
  // selected, at the pane's size. A new day drops the rows' jobs, a new
  // selection the pane's.
  PictureJobs::Queue rowPictures{this};
  PictureJobs::Queue panePicture{this};
  QImage paneImage;
  // The pane shows the selected event's picture (no stream has replaced it).
  bool panePictureWanted = true;
  // The selected event's video query found none: its picture can be saved.
  bool eventWithoutVideo = false;

  // Video
  long hlsHandle = 0;
  // The pane's video queries (worker A) and stream opens (worker B) still
  // unanswered, in the order sent; each worker answers each of them once, in
  // that order. Only the latest one sent for the selected event is wanted:
  // the answer of any other is dropped, and a stream it opened is closed at
  // once, so a quick run of selections leaves the last one's stream only.
  QList<quint64> videoQueries;
  QList<quint64> hlsOpens;
  quint64 paneRequests = 0;      // numbers the requests
  quint64 wantedVideoQuery = 0;  // 0: none wanted
  quint64 wantedHlsOpen = 0;
  // Stream events of handles not known here yet, while an open is on its
  // way: the SDK may raise them (a playlist that failed at once) before
  // worker B's answer to the open arrives. Those of the handle it answers are
  // handled then, in their order; the others dropped.
  QList<QPair<long, long>> earlyHlsEvents;
  bool soundOn = false;
  PLAYBACK_SPEED playSpeed = PlaybackSpeed_NORMAL;
  bool playEnded = false;
  bool isFullScreen = false;
  Video_RecordInfo currentRecord;
  QTimer* playTimer = nullptr;

  // Widgets
  HouseKeepingTitleBar* titleBar = nullptr;
  QWidget* contentWidget = nullptr;
  QWidget* videoPane = nullptr;
  QWidget* eventPane = nullptr;
  QWidget* eventBar = nullptr;
  QPushButton* dateBtn = nullptr;
  QPushButton* dateArrowBtn = nullptr;
  QPushButton* typeBtn = nullptr;
  QPushButton* typeArrowBtn = nullptr;
  QWidget* listPage = nullptr;
  QWidget* listHolder = nullptr;
  QListWidget* eventList = nullptr;
  QWidget* calendarHolder = nullptr;
  QIVCalendarWidget* calendar = nullptr;
  QWidget* typePopup = nullptr;
  QLabel* noRecordLabel = nullptr;

  CMyViewerGl* videoView = nullptr;
  StatusInfoFrame* overlay = nullptr;
  QLabel* pictureLabel = nullptr;
  QLabel* msgLabel = nullptr;
  QWidget* videoContainer = nullptr;
  QWidget* downloadBar = nullptr;
  QWidget* playbackBar = nullptr;
  QPushButton* downloadBtn = nullptr;
  QPushButton* startBtn = nullptr;
  QPushButton* stopBtn = nullptr;
  QLabel* timePosLabel = nullptr;
  XSlider* slider = nullptr;
  QLabel* timeTotalLabel = nullptr;
  QPushButton* soundBtn = nullptr;
  QPushButton* muteBtn = nullptr;
  QPushButton* speedBtn = nullptr;
  QPushButton* fullScreenBtn = nullptr;
  QPushButton* normalScreenBtn = nullptr;
};
