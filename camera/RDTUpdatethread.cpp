/*
 * Collects the recording spans of one device for the previous and the current month on a thread of
 * its own. A pass runs at thread start and then on each timer tick: it fetches a string of day
 * flags per month, queries the record list of each flagged day, and emits the gathered spans in
 * one signal. SDK calls block, so a stop request takes effect between them.
 */
#include "camera/RDTUpdatethread.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <cstring>
#include <memory>
#include <vector>

#include "QuellixClientSDK/QuellixPullStream/Quex_Stream.h"
#include "camera/DeviceReplies.h"
#include "camera/SessionTunables.h"
#include "core/Logger.h"

using namespace sessiontunables;

RDTUpdatethread::RDTUpdatethread(QString did, Clock clock) : QThread(nullptr), did_(did), clock_(std::move(clock)) {
  // The object lives on its own thread, so the slots connected below, timer ticks included, run
  // there and not on the creator's thread.
  moveToThread(this);
  connect(this, &RDTUpdatethread::getTimeLine_s, this, &RDTUpdatethread::handleGetTimeLine);
  connect(this, &QThread::started, this, &RDTUpdatethread::handleStarted);
  connect(this, &QThread::finished, this, &RDTUpdatethread::handleFinished);
}

RDTUpdatethread::~RDTUpdatethread() {
  // wait() lasts until the SDK call in progress has returned; the members must outlive the running
  // pass.
  stop();
  wait();
}

// Returns without waiting. quit() only ends the event loop; a pass in progress goes on until it
// next checks stopRequested().
void RDTUpdatethread::stop() {
  stop_requested_ = true;
  requestInterruption();
  quit();
}

void RDTUpdatethread::handleStarted() {
  Q_EMIT rdtStarted(true);
  handleGetTimeLine();
  // Created here and not in the constructor because a QTimer must be started and stopped on the
  // thread it lives on. The first pass is already done by now, so the first tick comes a full
  // interval after it.
  timer_ = new QTimer(this);
  connect(timer_, &QTimer::timeout, this, &RDTUpdatethread::handleGetTimeLine);
  timer_->start(kTimelineRefreshMs);
}

void RDTUpdatethread::handleFinished() {
  Logger4Life trace("handleFinished");
  // Null when the thread ends without handleStarted having made a timer.
  if (!timer_) return;
  disconnect(timer_, &QTimer::timeout, this, &RDTUpdatethread::handleGetTimeLine);
  timer_->stop();
  delete timer_;
  timer_ = nullptr;
}

// Returns the month's flags, or an empty string once the tries are used up or a stop is requested.
// A failed call and an unusable answer each cost one try, and the next follows without a pause.
QString RDTUpdatethread::queryMonthFlags(const QString& month) {
  const QByteArray did = did_.toLatin1();
  const QByteArray args = QJsonDocument(QJsonObject{{"Month", month}}).toJson();
  const QByteArray key = month.toLatin1();
  for (int attempt = 0; attempt < kTimelineMonthTries && !stopRequested(); ++attempt) {
    // Zero-filled, and the SDK is told one byte less, which leaves a terminator for the uses as a
    // C string below.
    std::vector<char> reply(kThingReplyBytes, 0);
    char identifier[] = "QueryMonthRecord";
    QByteArray a = args;
    if (!Quex_Stream_ThingService(const_cast<char*>(did.constData()), identifier, a.data(), reply.data(),
                                  kThingReplyBytes - 1)) {
      qInfo("camera %s rdt %s response fail %s", did.constData(), key.constData(), reply.data());
      continue;
    }
    const MonthRecordReply answer = MonthRecordReply::parse(QByteArray(reply.data()));
    if (answer.kind == MonthRecordReply::BadCode)
      qInfo("camera %s rdt %s response code %s", did.constData(), key.constData(), reply.data());
    if (answer.kind != MonthRecordReply::Flags) continue;
    return answer.flags;
  }
  return QString();
}

// Appends the day's spans to out; a failed query adds nothing and keeps what other days gave.
void RDTUpdatethread::queryDay(const QDate& day, int index, QVector<RecordFileHeader>& out) {
  // Day bounds from the calendar, not from a parsed text: a day that starts
  // in a daylight-saving gap still has a begin.
  _Stream_RecordQuery query{};
  query.start_time = static_cast<int>(day.startOfDay().toSecsSinceEpoch());
  query.end_time = static_cast<int>(day.endOfDay().toSecsSinceEpoch());
  query.type = kTimelineRecordType;
  query.query_size = kTimelineQuerySize;
  auto list = std::make_unique<_Stream_RecordList>();
  std::memset(list.get(), 0, sizeof(_Stream_RecordList));
  QByteArray did = did_.toLocal8Bit();
  Quex_Stream_QueryRecordList(did.data(), &query, list.get());
  // One retry only, for this code alone; any other failure gives up the day at once.
  if (list->out_code == kTimelineRetryCode && !stopRequested())
    Quex_Stream_QueryRecordList(did.data(), &query, list.get());
  list->error_message[sizeof(list->error_message) - 1] = 0;
  qInfo("RList %d camera:%s code:%d message:%s total:%d", index, did.constData(), list->out_code,
        list->error_message, list->total);
  if (list->out_code != 200) return;
  // The reported total is bounded before it indexes records: 600 reads 512 entries, -1 reads none.
  const int total = qBound(0, list->total, 512);
  for (int i = 0; i < total; ++i) {
    const _Stream_RecordInfo& rec = list->records[i];
    // A span without a begin or an end, or ending before it begins, is no span.
    if (rec.start_time == 0 || rec.end_time == 0 || rec.end_time < rec.start_time) continue;
    RecordFileHeader h;
    h.start = rec.start_time;
    // A record from 1000 to 1060 gives length 60; equal begin and end pass the check above with
    // length 0.
    h.length = rec.end_time - rec.start_time;
    h.kind = 1;
    h.flag = 0;
    h.reserved = 0;
    out.append(h);
  }
}

void RDTUpdatethread::handleGetTimeLine() {
  qDebug("handleGetTimeLine");
  QVector<RecordFileHeader> spans;
  // Read once, so both months come from the same moment even if midnight passes during the
  // queries.
  const QDateTime now = clock_();
  const QDate today = now.date();
  // addMonths clamps the day, so 31 March gives the last day of February, and January goes back to
  // December of the year before.
  const QDate previous = now.addMonths(-1).date();
  const QString month1 = previous.toString("yyyyMM");
  const QString month2 = today.toString("yyyyMM");
  const QString flags1 = queryMonthFlags(month1);
  const QString flags2 = stopRequested() ? QString() : queryMonthFlags(month2);
  const QByteArray did = did_.toLocal8Bit();
  qInfo("camera %s RecordFlags1 %s", did.constData(), flags1.toUtf8().constData());
  qInfo("camera %s RecordFlags2 %s", did.constData(), flags2.toUtf8().constData());

  // Character i stands for day i + 1. A shorter string, such as the empty one of a failed query,
  // skips the month; the daysInMonth limit keeps flags past the month's end from forming invalid
  // dates.
  if (flags1.size() >= kTimelineFlagDays) {
    const int days = previous.daysInMonth();
    for (int i = 0; i < kTimelineFlagDays && i < days && !stopRequested(); ++i)
      if (flags1.at(i) == '1') queryDay(QDate(previous.year(), previous.month(), i + 1), i, spans);
  }
  if (flags2.size() >= kTimelineFlagDays) {
    const int days = today.daysInMonth();
    // Stops at today: on the 5th, i runs from 0 to 4 and days 1 to 5 are queried.
    for (int i = 0; i < kTimelineFlagDays && i < days && i < today.day() && !stopRequested(); ++i)
      if (flags2.at(i) == '1') queryDay(QDate(today.year(), today.month(), i + 1), i, spans);
  }
  // A pass cut short by a stop drops its partial result. No recordings and failed queries look the
  // same to a listener: no signal.
  if (!spans.isEmpty() && !stopRequested()) Q_EMIT timeLineReady(spans);
}
