/*
 * Turns slot calls into blocking stream SDK requests and hands the outcomes back as Qt signals.
 * The month query decodes a flag string into dates, while the event-video request chains two SDK
 * calls: list the records, then fetch a play address for the one picked. A successful HLS open
 * yields the handle that the pause, speed, seek, duration and close requests take, and the set of
 * open handles is the state that open and close share. Picture downloads go out in batches that
 * reuse one record. SDK records live on the heap and are zeroed before use.
 */
#include "events/HouseKeepingWorkerZan.h"

#include <QDebug>
#include <QFileInfo>

#include <cstring>
#include <memory>
#include <vector>

#include "camera/QivoraClientDriver.h"
#include "core/ClientConfig.h"
#include "events/HouseKeepingZanTunables.h"

namespace T = HouseKeepingZanTunables;

namespace {

// The SDK's records hold hundreds of fixed entries: too big for a stack.
template <typename R>
std::unique_ptr<R> cleared() {
  // R must be a plain C struct, since the memset overwrites the whole object. The zeros matter: an
  // out_code the SDK never fills stays 0, which is not 200 and so counts as a failure.
  std::unique_ptr<R> r(new R);
  std::memset(r.get(), 0, sizeof(R));
  return r;
}

// The strnlen bound keeps the read inside the field even when its text fills it with no NUL.
QString fieldText(const char* field, size_t size) {
  return QString::fromUtf8(field, static_cast<int>(strnlen(field, size)));
}

}  // namespace

// A queued connection copies its arguments by registered type name, and Qt drops the call with a
// warning when a name is unknown. A new argument type in a signal or slot that crosses threads
// needs its line here, spelled as in the declaration.
void registerHouseKeepingZanTypes() {
  qRegisterMetaType<PLAYBACK_SPEED>("PLAYBACK_SPEED");
  qRegisterMetaType<QList<QDate>>("QList<QDate>");
  qRegisterMetaType<Stream_EventList>("Stream_EventList");
  qRegisterMetaType<Video_RecordList>("Video_RecordList");
  qRegisterMetaType<QList<PicByUrlInfo>>("QList<PicByUrlInfo>");
}

HouseKeepingWorkerZan::HouseKeepingWorkerZan(QObject* parent) : QObject(parent) { qDebug("ZanWorker"); }

HouseKeepingWorkerZan::~HouseKeepingWorkerZan() { qDebug("~ZanWorker"); }

QList<QDate> HouseKeepingWorkerZan::flaggedDays(const QString& str_month, const char* record_flag, int size) {
  QList<QDate> days;
  // Whichever is smaller, the real field size or 31, ends the scan, so a field with no NUL is not
  // overrun.
  const int n = qMin(size, T::kMonthFlagsMax);
  for (int p = 0; p < n && record_flag[p] != '\0'; ++p) {
    if (record_flag[p] != '1') continue;
    // p counts from 0, so flag 0 is day 1. For "202402", a '1' at p = 29 gives 30 February, an
    // invalid date.
    const QDate d = QDate::fromString(str_month + ClientConfig::unitFormat(p + 1), "yyyyMMdd");
    // A flag past the month's last day names no day.
    if (d.isValid()) days.append(d);
  }
  return days;
}

// Needs records in ascending time order for the neighbour choice to be the nearest. With records
// 100-200 and 300-400, event 240 is 40 past the first and 60 before the second and gives 0; 260
// gives 1; the tie at 250 gives 0; 450 falls through to the last.
int HouseKeepingWorkerZan::pickRecord(const _Stream_RecordInfo* records, int count, int event_time) {
  if (count < 1) return -1;
  for (int i = 0; i < count; ++i)
    if (records[i].start_time <= event_time && event_time <= records[i].end_time) return i;
  for (int i = 0; i < count; ++i) {
    if (records[i].start_time <= event_time) continue;
    if (i == 0) return 0;
    // Record i - 1 starts no later than the event and does not hold it, so it ended before the
    // event and the distance is positive. The wider type keeps the subtraction from overflowing
    // int.
    const long long before = static_cast<long long>(event_time) - records[i - 1].end_time;
    const long long after = static_cast<long long>(records[i].start_time) - event_time;
    return before > after ? i : i - 1;
  }
  return count - 1;
}

void HouseKeepingWorkerZan::QueryMonthRecord(QString iot_id, QString str_month) {
  qDebug("QueryMonthRecord Start");
  auto record = cleared<_Stream_MonthRecord>();
  QByteArray id = iot_id.toLocal8Bit();
  QByteArray month = str_month.toLocal8Bit();
  Quex_Stream_QueryMonthRecord(id.data(), month.data(), record.get());
  if (record->out_code != 200) {
    qInfo("Quex_Stream_QueryMonthRecord fail %d msg %s", record->out_code,
          fieldText(record->error_message, sizeof record->error_message).toLocal8Bit().constData());
    // The month goes back with the answer, so the receiver can tell which request it belongs to.
    Q_EMIT sig_QueryMonthRecordFinish(record->out_code, str_month, QList<QDate>());
    return;
  }
  qDebug("Quex_Stream_QueryMonthRecord ok");
  Q_EMIT sig_QueryMonthRecordFinish(200, str_month,
                                    flaggedDays(str_month, record->record_flag, sizeof record->record_flag));
}

void HouseKeepingWorkerZan::GetEventList(QString iot_id, qlonglong beginTime, qlonglong endTime, int eventType) {
  qDebug("GetEventList Start");
  _Stream_EventQuery query;
  std::memset(&query, 0, sizeof query);
  query.start_time = static_cast<uint64_t>(beginTime);
  query.end_time = static_cast<uint64_t>(endTime);
  query.type = eventType;
  auto list = cleared<_Stream_EventList>();
  QByteArray id = iot_id.toLocal8Bit();
  const bool ok = Quex_Stream_QueryEventList(id.data(), &query, list.get());
  qDebug("Quex_Stream_QueryEventList rtn %d, out_code %d, total %d", ok ? 1 : 0, list->out_code, list->total);
  int rtn = list->out_code;
  if (ok && list->out_code == 200) {
    qDebug("Quex_Stream_QueryEventList ok");
    rtn = 200;
  } else {
    qInfo("QueryEventList fail %d msg %s", list->out_code,
          fieldText(list->error_message, sizeof list->error_message).toLocal8Bit().constData());
  }
  Q_EMIT sig_GetEventListFinish(rtn, *list);
}

// The code sent back speaks for the record query alone: 200 can come with no file, or with a file
// whose url is empty because the address lookup failed. Receivers have to check both.
void HouseKeepingWorkerZan::GetEventVideo(QString iot_id, int start_time, int end_time, int event_time, int type) {
  qInfo("get video start_time %d end_time %d event_time %d", start_time, end_time, event_time);
  _Stream_RecordQuery query;
  query.start_time = start_time;
  query.end_time = end_time;
  query.type = type;
  query.query_size = T::kRecordQuerySize;
  auto list = cleared<_Stream_RecordList>();
  QByteArray id = iot_id.toLocal8Bit();
  Quex_Stream_QueryCloudRecordList(id.data(), &query, list.get());

  Video_RecordList result;
  result.out_code = list->out_code;
  result.total = list->total;
  result.totalDuration = 0;
  result.error_message = fieldText(list->error_message, sizeof list->error_message);
  if (list->out_code != 200) {
    qInfo("camera %s cloud record fail out_code %d error_message %s", id.constData(), list->out_code,
          result.error_message.toLocal8Bit().constData());
    Q_EMIT sig_GetEventVideoFinish(list->out_code, result);
    return;
  }
  if (list->total <= 0) {
    Q_EMIT sig_GetEventVideoFinish(200, result);
    return;
  }
  // total may exceed what the array holds, so it is capped before indexing. It is at least 1 here,
  // so pickRecord cannot return -1.
  const int count = qMin(list->total, static_cast<int>(sizeof list->records / sizeof list->records[0]));
  const _Stream_RecordInfo& r = list->records[pickRecord(list->records, count, event_time)];

  Video_RecordInfo info;
  info.file_name = fieldText(r.file_name, sizeof r.file_name);
  info.size = r.size;
  info.type = r.type;
  info.start_time = r.start_time;
  info.end_time = r.end_time;
  info.duration = r.end_time - r.start_time;
  std::vector<char> url(T::kVodUrlBytes, '\0');
  QByteArray file = info.file_name.toUtf8();
  int code = 0;
  info.vod_handle = Quex_Stream_CloudVod(id.data(), file.data(), &code, url.data(), T::kVodUrlBytes);
  if (code == 200) {
    info.url = QString::fromUtf8(url.data(), static_cast<int>(strnlen(url.data(), url.size())));
  } else {
    qInfo("camera %s get url fail %d", id.constData(), code);
  }
  result.files.append(info);
  result.totalDuration = info.duration;
  Q_EMIT sig_GetEventVideoFinish(200, result);
}

void HouseKeepingWorkerZan::HlsOpen(QString url, int seek_time) {
  QByteArray u = url.toLocal8Bit();
  const long handle = Quex_Stream_Open_HLS(u.data(), seek_time, nullptr);
  if (handle < 1) {
    qInfo("HlsOpen failed %ld", handle);
    Q_EMIT sig_HlsOpenFailed(url, seek_time);
    return;
  }
  // Recorded before the signal goes out, so a handle whose answer is never delivered can still be
  // found through openStreams() and closed.
  open_streams_.insert(handle);
  Q_EMIT sig_HlsOpenFinish(handle);
}

void HouseKeepingWorkerZan::HlsPause(long handle, bool bPause) {
  Q_EMIT sig_HlsPauseFinish(handle, Quex_Stream_Pause(handle, bPause), bPause);
}

void HouseKeepingWorkerZan::HlsSetSpeed(long handle, PLAYBACK_SPEED speed) {
  Q_EMIT sig_HlsSetSpeedFinish(handle, Quex_Stream_SetSpeed(handle, speed), speed);
}

void HouseKeepingWorkerZan::HlsSeek(long handle, int seek_time) {
  Q_EMIT sig_HlsSeekFinish(handle, Quex_Stream_Seek(handle, seek_time), seek_time);
}

void HouseKeepingWorkerZan::HlsGetDuration(long handle) {
  Q_EMIT sig_HlsGetDurationFinish(handle, Quex_Stream_GetDuration(handle));
}

void HouseKeepingWorkerZan::HlsGetCurrentDuration(long handle) {
  Q_EMIT sig_HlsGetCurrentDurationFinish(handle, Quex_Stream_GetCurrentDuration(handle));
}

void HouseKeepingWorkerZan::HlsPlaySound(long handle) { cur_sound_handle_ = handle; }

void HouseKeepingWorkerZan::HlsStopSound(long) { cur_sound_handle_ = -1; }

void HouseKeepingWorkerZan::HlsClose(long handle) {
  // The handle leaves the set whatever the close returns; the signal carries that result.
  open_streams_.erase(handle);
  Q_EMIT sig_HlsCloseFinish(handle, Quex_Stream_Close(handle));
}

void HouseKeepingWorkerZan::DownLoadPicByUrl(QString iot_id, QList<PicByUrlInfo> picByUrlInfos) {
  if (picByUrlInfos.isEmpty()) {
    Q_EMIT sig_DownLoadPicByUrlFinish(iot_id, false);
    return;
  }
  QByteArray id = iot_id.toLocal8Bit();
  auto pics = cleared<_Stream_BatchDownloadPicByUrlInfo>();
  bool any = false;
  bool rtn = true;
  // Sends the filled slots, if there are any, and checks the files on disk. One failed batch turns
  // the final answer false, but later batches are still sent.
  auto flush = [&] {
    if (pics->pic_num == 0) return;
    any = true;
    if (!Quex_Stream_BatchDownloadPicByUrl(id.data(), pics.get())) rtn = false;
    // The SDK skips a picture it cannot fetch or write and still answers
    // true: a download counts only when its file is there.
    for (int i = 0; i < pics->pic_num; ++i)
      if (!QFileInfo::exists(QString::fromLocal8Bit(pics->pics[i].pic_name))) rtn = false;
    // Resets pic_num for the next batch and wipes old text, which the copies below rely on.
    std::memset(pics.get(), 0, sizeof(_Stream_BatchDownloadPicByUrlInfo));
  };
  for (const PicByUrlInfo& info : picByUrlInfos) {
    const QByteArray name = info.pic_name.toLocal8Bit();
    const QByteArray url = info.pic_url.toLatin1();
    // Neither a name nor an address that does not fit its field is cut short.
    if (name.size() > T::kPicFieldMax || url.size() > T::kPicFieldMax) continue;
    // Picture addresses may carry signed queries: those stay out of the log.
    qDebug("pic_url %s pic_name %s", url.left(url.indexOf('?') < 0 ? url.size() : url.indexOf('?')).constData(),
           name.constData());
    _Stream_PicByUrlInfo& slot = pics->pics[pics->pic_num];
    // Neither copy writes a NUL: the zeroed slot supplies it, as at most 255 bytes go into a
    // 256-byte field.
    std::memcpy(slot.pic_url, url.constData(), static_cast<size_t>(url.size()));
    std::memcpy(slot.pic_name, name.constData(), static_cast<size_t>(name.size()));
    // Flushing at 100 keeps pic_num a valid index for the next slot. With 250 usable pictures, two
    // batches leave here and the last 50 in the flush after the loop; with 200, that last flush
    // does nothing.
    if (++pics->pic_num == T::kPicturesPerCall) flush();
  }
  flush();
  // Without any, a list whose entries were all skipped as too long would be reported as a success.
  Q_EMIT sig_DownLoadPicByUrlFinish(iot_id, any && rtn);
}
