#pragma once

#include <QDate>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <set>

#include "QuellixPullStream/Quex_Stream.h"

// One cloud recording file, as picked for an event.
struct Video_RecordInfo {
  QString file_name;  // the file's name on the cloud
  int size = 0;       // the SDK record's size (the cloud list leaves it 0)
  int type = 0;       // record type
  int start_time = 0;  // seconds since the epoch
  int end_time = 0;
  int duration = 0;  // end_time - start_time, seconds
  long vod_handle = 0;  // what the address lookup returned
  QString url;  // HLS play address; empty when none was obtained
};

// The answer of one event-video request: the record query's outcome and the
// one record picked for the event (or none).
typedef struct _Video_RecordList {
  int out_code = 0;
  int total = 0;          // records the query returned
  int totalDuration = 0;  // seconds of the picked record, 0 when none
  QList<Video_RecordInfo> files;
  QString error_message;
} Video_RecordList;

// One picture to download and the full path of the file to write it to.
typedef struct _PicByUrlInfo {
  QString pic_url;
  QString pic_name;
} PicByUrlInfo;

Q_DECLARE_METATYPE(Video_RecordInfo)
Q_DECLARE_METATYPE(Video_RecordList)
Q_DECLARE_METATYPE(PicByUrlInfo)
Q_DECLARE_METATYPE(Stream_EventList)
Q_DECLARE_METATYPE(PLAYBACK_SPEED)

// Registers the types above (and QList<QDate>) for queued signals; the
// program's start-up calls it before any event dialog exists.
void registerHouseKeepingZanTypes();

// Carries the stream calls of the platform-family event dialog off the GUI
// thread: the dialog moves one instance into a thread of its own per job
// (queries; the HLS player). Every slot is one blocking SDK request answered
// by a ...Finish signal; nothing is kept between calls.
class HouseKeepingWorkerZan : public QObject {
  Q_OBJECT

 public:
  explicit HouseKeepingWorkerZan(QObject* parent = nullptr);
  ~HouseKeepingWorkerZan() override;

  // The record picked for an event at event_time among the SDK's records
  // (in the SDK's order): the one holding it, else the nearer neighbour (a
  // tie picks the earlier), else the first or the last. -1 for none.
  static int pickRecord(const _Stream_RecordInfo* records, int count, int event_time);
  // The days flagged '1' in a month's flag field: at most 31 flags, up to the
  // field's NUL; a flag at a day the month does not have is skipped.
  static QList<QDate> flaggedDays(const QString& str_month, const char* record_flag, int size);
  // The streams this worker opened and has not closed (their open's answer
  // may not have reached the dialog). Read once the worker's thread ended.
  const std::set<long>& openStreams() const { return open_streams_; }

 public Q_SLOTS:
  void QueryMonthRecord(QString iot_id, QString str_month);
  void GetEventList(QString iot_id, qlonglong beginTime, qlonglong endTime, int eventType);
  void GetEventVideo(QString iot_id, int start_time, int end_time, int event_time, int type);
  void HlsOpen(QString url, int seek_time);
  void HlsPause(long handle, bool bPause);
  void HlsSetSpeed(long handle, PLAYBACK_SPEED speed);
  void HlsSeek(long handle, int seek_time);
  void HlsGetDuration(long handle);
  void HlsGetCurrentDuration(long handle);
  void HlsPlaySound(long handle);
  void HlsStopSound(long handle);
  void HlsClose(long handle);
  void DownLoadPicByUrl(QString iot_id, QList<PicByUrlInfo> picByUrlInfos);

 private:
  std::set<long> open_streams_;  // used on the worker's thread

 Q_SIGNALS:
  void sig_QueryMonthRecordFinish(int rtn, QString str_month, QList<QDate> datelist);
  void sig_GetEventListFinish(int rtn, Stream_EventList eventlist);
  void sig_GetEventVideoFinish(int rtn, Video_RecordList record_list);
  void sig_HlsOpenFinish(long handle);
  // An open that gave no stream: every open is answered, one way or the other.
  void sig_HlsOpenFailed(QString url, int seek_time);
  void sig_HlsPauseFinish(long handle, bool rtn, bool bPause);
  void sig_HlsSetSpeedFinish(long handle, bool rtn, PLAYBACK_SPEED speed);
  void sig_HlsSeekFinish(long handle, bool rtn, int seek_time);
  void sig_HlsGetDurationFinish(long handle, double duration);
  void sig_HlsGetCurrentDurationFinish(long handle, long duration);
  void sig_HlsPlaySoundFinish(long handle, bool rtn);
  void sig_HlsStopSoundFinish(long handle, bool rtn);
  void sig_HlsCloseFinish(long handle, bool rtn);
  void sig_DownLoadPicByUrlFinish(QString iot_id, bool rtn);
};
