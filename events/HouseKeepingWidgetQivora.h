#pragma once

#include <QDate>
#include <QDialog>
#include <QFuture>
#include <QHash>
#include <QImage>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>

#include <atomic>
#include <mutex>

#include "cloud/ReplyModels.h"
#include "core/DeviceProfile.h"
#include "core/PictureJobs.h"
#include "events/QivoraEventMedia.h"
#include "events/optParams.h"

class HouseKeepingTitleBar;
class LoadingDialog;
class QGridLayout;
class QIVCalendarWidget;
class QIViotApi;
class QLabel;
class QListWidget;
class QPushButton;
class QWidget;
class StatusInfoFrame;
class VlcPlayer;
class XSlider;

// Names the event a video-rows request asked for (a property of the request).
constexpr char kAskedSessionProperty[] = "qivAskedSession";

// One listed event: the storage session and what its row needs of its
// picture: the decrypted JPEG bytes (null until a whole one arrived), which
// the pane decodes again when the event is selected and a download saves,
// and a row-size copy decoded from them.
struct house_keeping_widget_qivora_event : StorageSession {
  house_keeping_widget_qivora_event() = default;
  explicit house_keeping_widget_qivora_event(const StorageSession& s) : StorageSession(s) {}
  QByteArray picture;
  QImage thumbnail;
};

// The modal event history of a camera whose events live in the vendor's
// cloud: a day's events with thumbnails, the chosen event's picture and its
// video played segment by segment, saving of the picture or the video.
class HouseKeepingWidgetQivora : public QDialog {
  Q_OBJECT

 public:
  HouseKeepingWidgetQivora(QWidget* parent, const optParams& opt);
  ~HouseKeepingWidgetQivora() override;

 Q_SIGNALS:
  void eventDateChanged(qlonglong beginTime, qlonglong endTime);
  void showEventList(int iAlarmType);
  void loadEventImg(int index, int count);
  void loadEventStart();
  void loadEventComplete();
  void sig_GetEventList(qlonglong beginTime, qlonglong endTime, int eventType, QString iot_id);
  void sig_PlayStart();
  void sig_PlayStop();
  void sig_SoundStart();
  void sig_SoundStop();
  void sig_SetPlaySpeed(int speed);
  void sig_PlayListPush(playFile pf);

 public Q_SLOTS:
  void onWidgetClose();

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private Q_SLOTS:
  // Frame, calendar, types, expiry, tips, picture download, size.
  void onLoadEventStart();
  void onLoadEventComplete();
  void onLoadEventFailed(int ret);
  void onShowCalendarWidget();
  void onShowEventTypeWidget();
  void onSelectEventType();
  void onCalendarInfoV2(int ret, QJsonObject result);
  void onCurrentPageChanged(int year, int month);
  void onGetExpireTime(int ret, AppVipExpireTime appExpireTime);
  void onDownLoadBtnClicked();
  void onFullScreenBtnClicked();
  void onNormalScreenBtnClicked();
  void showMsgInfoClr();
  // The event list.
  void onEditDateChanged(QDate date);
  void onEventDateChanged(qlonglong beginTime, qlonglong endTime);
  void onGetStorageSessions(int ret, QList<StorageSession> storagesessions);
  void onShowEventList(int rtn);
  void slot_listWidgetAllScrollBar_valueChanged(int nValue);
  void onLoadEventImg(int index, int count);
  void onGetEventImgData(int ret_code, QString sessionId, QString thumbKey, QByteArray response);
  void onSelectionChanged();
  // The video.
  void onGetEventVideoData(int ret, QList<StorageVideoSession> singlesessions);
  void onGetVideoData(int ret_code, QString sessionId, QString videoKey, int count);
  void onPlayBtnClicked();
  void onStopBtnClicked();
  void onSoundBtnClicked();
  void onMuteBtnClicked();
  void onPlayingSpeedBtnClicked();
  void onSliderValueChanged(int value);
  void onSliderRangeChanged(int min, int max);
  void sliderPressed();
  void sliderMoved(int pos);
  void sliderReleased();
  void slotGetOneFrame(QImage img);
  void slotGetYuvFrame(uint8_t* stream, int m_width, int m_height);
  void slotSlider(double d);
  void slotLastComplete();
  void slot_playerTotalTime(int ms);
  void slot_playerTimeChanged(int t);
  void slot_playerEnded();

 private:
  friend class HouseKeepingWidgetQivoraProbe;  // tests look inside

  // Construction.
  void initHouseKeepingEventBarSubCtrls();
  void initPlayingSubCtrls();
  void initEventTypeSubCtrls();
  void initPlayer();
  void adoptPlayer(VlcPlayer* player);
  void ensurePlayer();
  void setArrow(QPushButton* arrow, bool up);
  void placeMessageLabel();
  void centreOnScreen();
  void doFullScreen(bool full);
  void GetExpireTime();
  void QueryMonthRecord(const QString& year);
  // The list.
  void GetStorageSessions(const QJsonObject& body);
  void PictureFuturesCancel();
  void GetEventImgWithUrl(const StorageSession& event);
  // The answer of picture fetch number `fetch`: ends it (unless a later
  // fetch for the event replaced it), then onGetEventImgData.
  void onPictureFetched(quint64 fetch, int ret, const QString& sessionId, const QString& thumbKey,
                        const QByteArray& bytes);
  // A row's picture, read by a decoder thread: null when it was refused.
  void onRowPicture(const QString& sessionId, const QByteArray& bytes, const QImage& thumbnail);
  // The selected event's picture for the pane, from its bytes, by a decoder
  // thread; the pane stays empty until it comes.
  void requestPanePicture();
  void showPanePicture();
  qlonglong dayStartMs(const QDate& day) const;
  // The video.
  void GetEventVideoData(bool unused, QList<StorageVideoSession> rows);
  // A load goes on while it is the newest play load, or the save started
  // after it.
  bool loadIsCurrent(int serial) const;
  // The pane no longer wants the video of any event selected so far: rows
  // and segments still on their way are dropped when they come.
  void forgetVideoLoads();
  void playFromSlider();
  void downloadVideoDone();
  void downloadOk(bool saved);
  void startPlay();
  void pausePlay();
  void startSound();
  void stopSound();
  void stopPlay();
  int getPlayIndex(int pos, int& index, int& offset);
  void addPlayList(const QString& key, const playFile& pf);
  void clearPlayList();
  void setPlayButtonVisible(bool visible);
  void delay(int ms);
  void setButtonOriPos();
  void applyVolume();
  // Stops the player; reports of the stopped file are dropped from then on.
  void stopPlayer();
  // Plays a segment file into the picture label.
  void playSegment(const QString& path);

  optParams opt_;
  QList<DeviceEventType> eventTypes_;
  QString curTypes_;
  QString curName_;
  QString curDisplay_;
  QDate selectedDate_;
  bool calendarReady = false;
  int expirationButShow = 0;
  bool closing = false;
  bool isFullScreen = false;

  HouseKeepingTitleBar* title_bar_ = nullptr;
  QWidget* content_ = nullptr;
  QWidget* video_pane_ = nullptr;
  QGridLayout* video_grid_ = nullptr;
  QLabel* picture_label_ = nullptr;
  StatusInfoFrame* status_frame_ = nullptr;
  QLabel* message_label_ = nullptr;
  QWidget* event_pane_ = nullptr;
  QWidget* event_bar_ = nullptr;
  QPushButton* date_btn_ = nullptr;
  QPushButton* date_arrow_ = nullptr;
  QPushButton* type_btn_ = nullptr;
  QPushButton* type_arrow_ = nullptr;
  QWidget* list_page_ = nullptr;
  QWidget* list_holder_ = nullptr;
  QWidget* calendar_holder_ = nullptr;
  QIVCalendarWidget* calendar_ = nullptr;
  QWidget* type_popup_ = nullptr;
  QListWidget* event_list_ = nullptr;
  QLabel* no_record_label_ = nullptr;
  LoadingDialog* loading_ = nullptr;
  QIViotApi* expiry_api_ = nullptr;

  // Listed events and thumbnails.
  QList<house_keeping_widget_qivora_event> events_;
  QList<QFuture<void>> pictureFutures_;
  // Events whose picture is on its way, by session id: the number of the
  // fetch that asks for it, or 0 while its answer is being decoded. A later
  // page asks again only for the others: a fetch that failed, or a picture
  // the decoder refused, ends its entry, and the next page fetches it anew.
  QHash<QString, quint64> picturesOnTheWay_;
  quint64 pictureFetches_ = 0;
  house_keeping_widget_qivora_event currentPictureEvent_;
  // Pictures from the cloud are decoded off the GUI thread: the rows' (each
  // kept as a row-size copy) and the selected event's for the pane, kept
  // while it is selected, at the pane's size. A new day drops the rows'
  // jobs, a new selection the pane's.
  PictureJobs::Queue rowPictures_{this};
  PictureJobs::Queue panePicture_{this};
  QImage paneImage_;
  // The pane shows the selected event's picture (not its video).
  bool panePictureWanted_ = true;
  StorageSession currentVideoEvent_;

  // Playback controls.
  QWidget* top_bar_ = nullptr;
  QWidget* bottom_bar_ = nullptr;
  QPushButton* download_btn_ = nullptr;
  QPushButton* play_btn_ = nullptr;
  QPushButton* stop_btn_ = nullptr;
  QLabel* pos_label_ = nullptr;
  XSlider* slider_ = nullptr;
  QLabel* total_label_ = nullptr;
  QPushButton* sound_btn_ = nullptr;
  QPushButton* mute_btn_ = nullptr;
  QPushButton* full_btn_ = nullptr;
  QPushButton* normal_btn_ = nullptr;
  QPushButton* speed_btn_ = nullptr;

  // Playback state.
  VlcPlayer* player_ = nullptr;
  QList<StorageVideoSession> segmentRows_;
  QList<playFile> playQueue_;
  bool soundOn = false;
  bool seekActive = false;
  int seekBase = 0;
  int seekOffset = 0;
  int seekIndex = 0;
  int playedTime = 0;
  int currentDuration = 0;
  bool downloading = false;
  bool videoFailed = false;
  // Loads nest (a segment downloads in a nested event loop): each has a
  // number, and the save knows which load it started.
  int loadSerial_ = 0;
  int playLoad_ = 0;
  int downloadLoad_ = 0;
  QString videoFolder_;
  QString concatList_;
  // A jump into the first file of a seek, made again once the file plays.
  int pendingSeekMs_ = 0;
  // Counts the files the player was given (and its stops); written on the
  // GUI thread, read on libvlc's.
  std::atomic<int> playerFile_{0};
  // The newest picture the player showed (of file frameFile_), taken by one
  // queued call at a time: pictures that come faster than the pane draws
  // replace each other instead of queueing up.
  std::mutex frameMutex_;
  QImage frame_;
  int frameFile_ = 0;
  bool frameQueued_ = false;
  void drawNewestFrame();
};
