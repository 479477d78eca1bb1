// The event pane of the platform-family event dialog: the day's query,
// server times to local time, the thumbnails of a page, paging and selection.
#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QtConcurrent/QtConcurrent>

#include <cstring>

#include "QIVWidgets/Controls.h"
#include "QIVWidgets/StatusInfoFrame.h"
#include "camera/CMyViewerGl.h"
#include "core/HttpUtility.h"
#include "events/HouseKeepingWidgetZan.h"
#include "events/HouseKeepingZanTunables.h"

namespace T = HouseKeepingZanTunables;

namespace {

// This one format both parses and prints times here, so equal local times are equal strings. The
// duplicate checks and the picture keys rely on that.
const char kTimeFormat[] = "yyyy-MM-dd hh:mm:ss";

// strnlen stops at the array's size, so a field that fills its whole array without a terminator is
// not read past its end.
QString textOf(const char* field, size_t size) {
  return QString::fromLocal8Bit(field, static_cast<int>(strnlen(field, size)));
}

// The text carries no zone, so Qt reads it as this computer's local time. The result is on the
// same millisecond scale as localMs, and the two can be compared directly.
qint64 dayMs(const QDate& day, const char* clock) {
  return QDateTime::fromString(day.toString("yyyy-MM-dd") + " " + clock, kTimeFormat).toMSecsSinceEpoch();
}

}  // namespace

// Expects the local text stored in house_keeping_widget_zan_event, not the server's. 64 is the
// size of that field. Callers that need seconds divide the result by 1000.
qint64 HouseKeepingWidgetZan::localMs(const char* event_time) const {
  return QDateTime::fromString(textOf(event_time, 64), kTimeFormat).toMSecsSinceEpoch();
}

// Everything still running for the old day is stopped first, then the lists are emptied, and only
// then is the new day announced through eventDateChanged. Asking earlier would let the new day's
// rows meet leftovers of the old one.
void HouseKeepingWidgetZan::onEditDateChanged(QDate date) {
  enablePlayTimer(false);
  PictureFuturesCancel();
  panePicture.drop();
  paneImage = QImage();
  // Nothing of the earlier day stays in the pane: neither its video's last
  // picture, nor its play message, nor a video still on its way.
  forgetPaneRequests();
  if (videoView) videoView->hide();
  overlay->hide();
  showMsgInfoClr();
  currentRecord = Video_RecordInfo();
  onLoadEventStart();
  QThread::msleep(T::kDayChangeWaitMs);

  // The first page of a new day selects its top row. The scroll handler clears this flag, so later
  // pages of the same day leave the user's selection alone.
  selectFirstRow = true;
  playEnded = false;
  selectedDay = date;
  // The three containers are emptied together because row i of eventList stands for
  // shownEvents[i]. With shownEvents already empty, a selection change raised by
  // eventList->clear() returns at once from onSelectionChanged.
  pageEvents->clear();
  shownEvents->clear();
  eventList->clear();

  dateBtn->setText(date.toString("MM/dd"));
  calendar->hide();
  calendarHolder->hide();
  noRecordLabel->hide();
  dateArrowBtn->setIcon(QIcon(QPixmap(":/res/btns/icon_down.png").scaled(20, 20, Qt::KeepAspectRatio,
                                                                           Qt::SmoothTransformation)));
  typeArrowBtn->setIcon(dateArrowBtn->icon());
  dateBtn->setStyleSheet("color: #7F7F7F;font-size: 18px;");
  typeBtn->setStyleSheet("color: #7F7F7F;font-size: 18px;");
  // The key is looked up at run time, and tr gives the key itself back when no translation exists.
  typeBtn->setText(tr(currentTypeName.toUtf8().constData()));
  typePopup->hide();
  listHolder->show();
  listHolder->raise();

  // Both ends belong to the day: from 00:00:00 to 23:59:59 is 86,399 seconds, so 86,399,000 ms on
  // a day without a clock change.
  Q_EMIT eventDateChanged(dayMs(date, "00:00:00"), dayMs(date, "23:59:59"));

  pictureLabel->clear();
  if (videoView) videoView->update();
  hidePlayingControls();
}

// Serves a new day and a further page alike, as only the time span differs. The type filter is the
// number in currentTypeCode; text that is not a number becomes 0.
void HouseKeepingWidgetZan::onEventDateChanged(qlonglong beginTime, qlonglong endTime) {
  setButtonOriPos();
  onLoadEventStart();
  qInfo("camera %s get event list", options.iotId.toUtf8().constData());
  Q_EMIT sig_GetEventList(options.iotId, beginTime, endTime, currentTypeCode.toInt());
}

// Turns the SDK's reply into pageEvents: events without a picture address and repeated times are
// left out, and server times become local ones. The page then goes to the picture step through
// loadEventImg; rows appear only after that, in watcherFinished.
void HouseKeepingWidgetZan::onGetEventListFinished(int ret, Stream_EventList eventlist) {
  qInfo("camera %s event list rtn %d", options.iotId.toUtf8().constData(), ret);
  // A new reply replaces the page: the running batch is not completed any
  // more (its requests go on, for a page that lists their events again).
  pictureBatch.reset();
  pageEvents->clear();
  if (ret != 200) {
    onLoadEventFailed(ret);
    return;
  }
  // The count comes from the reply, so it is held between 0 and the array's capacity before it is
  // used as a loop bound.
  const int total = qBound(0, eventlist.total, static_cast<int>(sizeof eventlist.events / sizeof eventlist.events[0]));
  for (int i = 0; i < total; ++i) {
    const _Stream_EventInfo& e = eventlist.events[i];
    const QString serverTime = textOf(e.event_time, sizeof e.event_time);
    const QString url = textOf(e.event_ipc_url, sizeof e.event_ipc_url);
    // Picture addresses may carry signed queries: those stay out of the log.
    qDebug("Quex_Stream_QueryEventList i %d event_type %d event_time %s event_ipc_url %s", i, e.event_type,
           serverTime.toLocal8Bit().constData(), url.section('?', 0, 0).toLocal8Bit().constData());
    if (url.isEmpty()) continue;
    QDateTime server = QDateTime::fromString(serverTime, kTimeFormat);
    // setTimeSpec relabels the clock reading as UTC without moving it; the region offset then
    // makes it true UTC. With the default -28800, a server text of 20:00:00 becomes 12:00:00 UTC,
    // which a computer at UTC+1 lists as 13:00:00.
    server.setTimeSpec(Qt::UTC);
    const QByteArray local = server.addSecs(regionTimeOffset).toLocalTime().toString(kTimeFormat).toLocal8Bit();
    bool seen = false;
    // An event is identified by its local time, to the second. Of two with the same time the first
    // in the reply is kept.
    for (const house_keeping_widget_zan_event& p : *pageEvents)
      if (qstrcmp(p.event_time, local.constData()) == 0) seen = true;
    if (seen) continue;
    house_keeping_widget_zan_event ev;
    ev.event_type = e.event_type;
    // Copies the full 256 bytes whatever the text's length, so the SDK's field must be at least
    // that long. The terminator set next leaves at most 255 characters of address.
    std::memcpy(ev.event_ipc_url, e.event_ipc_url, sizeof ev.event_ipc_url);
    ev.event_ipc_url[sizeof ev.event_ipc_url - 1] = '\0';
    qstrncpy(ev.event_time, local.constData(), sizeof ev.event_time);
    ev.serverTime = serverTime;
    pageEvents->append(ev);
  }
  // An empty page is announced too: the count of 0 is what leads to the no-record label.
  Q_EMIT loadEventImg(0, pageEvents->size());
}

// Sorts each event of the page into one of four cases: listed already, answered already, on its
// way, or new. The first two are counted at once, the others when onPictureFetched hears of their
// end. The page is complete when loaded reaches expected.
void HouseKeepingWidgetZan::onLoadEventImg(int index, int count) {
  // No request will end for an empty page, so the finishing step is called directly.
  if (count == 0) {
    onLoadEventComplete();
    watcherFinished();
    return;
  }
  auto batch = std::make_shared<HouseKeepingPictureBatch>();
  batch->generation = ++batchGeneration;
  batch->expected = index + count;
  batch->fetches.resize(index + count);
  batch->counted.resize(index + count);
  pictureBatch = batch;
  loadedPictures = 0;
  expectedPictures = index + count;
  for (int i = index; i < index + count; ++i) {
    if (closing || i < 0 || i >= pageEvents->size()) break;
    const house_keeping_widget_zan_event& e = pageEvents->at(i);
    // A listed event (a page's boundary comes again) is not listed again:
    // nothing to ask for.
    if (!isAddEventShow(e)) {
      batch->counted[i] = true;
      ++batch->loaded;
      continue;
    }
    const QString url = QString::fromLocal8Bit(e.event_ipc_url);
    // By the event (its time), not its address: a cloud that signs its
    // addresses may sign them afresh in every answer that lists the event.
    const QByteArray key(e.event_time);
    // A reference to the map's own slot, created null if the key is new. Assigning to it further
    // down stores the new request for later pages, so nothing may be inserted into the map while
    // it is in use.
    std::shared_ptr<HouseKeepingPictureFetch>& fetch = pictureFetches[key];
    // kept takes the request's mutex itself, and that mutex is not recursive. It therefore has to
    // run before the lock below is taken.
    const bool done = fetch && kept(*fetch);
    bool failed = false;
    if (done) {
      QMutexLocker lock(&fetch->mutex);
      failed = fetch->picture.isNull() && fetch->error != 203;
    }
    // A request that failed is made again; one not found stays so.
    if (failed) fetch.reset();
    batch->fetches[i] = fetch;
    if (done && fetch) {
      batch->counted[i] = true;
      ++batch->loaded;
      continue;
    }
    if (fetch) continue;  // on its way: its end counts for this page too
    fetch = std::make_shared<HouseKeepingPictureFetch>();
    batch->fetches[i] = fetch;
    QPointer<HouseKeepingWidgetZan> self(this);
    // A task touches only its request; its end is handed to the GUI thread,
    // where it counts for the page of the moment while the dialog exists.
    pictureFutures.append(QtConcurrent::run([fetch, url, self]() -> int {
      const int r = GetEventImgWithUrl(fetch, url);
      // A request that failed also returns 0 and must be reported, or the page would wait for it
      // for ever. Only a dropped one stays silent.
      if (r == 0) {
        // The call is posted to qApp rather than to the dialog, which may be gone by now. The
        // pointer is tested on the GUI thread, where the dialog is destroyed, so it cannot vanish
        // between test and use.
        QMetaObject::invokeMethod(
            qApp,
            [fetch, self] {
              if (self) self->onPictureFetched(fetch);
            },
            Qt::QueuedConnection);
      }
      return r;
    }));
  }
  // Needed when no event had to wait: with 1 event listed already and 19 answered earlier, loaded
  // is 20 of 20 and no later call would finish the page.
  if (batch->loaded == batch->expected) watcherFinished();
}

// 0: stored; -1: not asked (no page wants it any more).
int HouseKeepingWidgetZan::GetEventImgWithUrl(std::shared_ptr<HouseKeepingPictureFetch> fetch, QString url) {
  // Looked at once, before the request. One that has begun runs to its end, and onPictureFetched
  // then ignores it.
  if (fetch->dropped) return -1;
  QByteArray bytes;
  int error = 0;
  // The download runs without the lock, so the GUI thread never waits for the network in kept.
  HttpUtility::get(url, bytes, error, nullptr, T::kPictureTimeoutMs);
  QMutexLocker lock(&fetch->mutex);
  fetch->picture = bytes;  // null when the request failed
  fetch->error = error;
  fetch->done = true;
  return 0;
}

bool HouseKeepingWidgetZan::kept(HouseKeepingPictureFetch& fetch) {
  QMutexLocker lock(&fetch.mutex);
  if (!fetch.done) return false;
  // Building from pointer and size makes a deep copy, where plain assignment would share the pool
  // thread's buffer. A null picture stays null, as that marks a failure.
  if (!fetch.kept && !fetch.picture.isNull())
    fetch.picture = QByteArray(fetch.picture.constData(), fetch.picture.size());
  fetch.kept = true;
  return true;
}

void HouseKeepingWidgetZan::onPictureFetched(const std::shared_ptr<HouseKeepingPictureFetch>& fetch) {
  if (closing || fetch->dropped) return;
  kept(*fetch);
  const std::shared_ptr<HouseKeepingPictureBatch> batch = pictureBatch;
  if (!batch) return;
  for (int i = 0; i < batch->fetches.size(); ++i) {
    // A task may finish just before a page is built, while its queued call is still waiting. The
    // page has then counted the event already, and this test keeps it from counting twice.
    if (batch->fetches[i] != fetch || batch->counted[i]) continue;
    batch->counted[i] = true;
    ++batch->loaded;
  }
  if (batch->loaded == batch->expected) watcherFinished();
}

void HouseKeepingWidgetZan::dropPictureFetches() {
  // The flag has to be set while the map still leads to the requests. Each task holds its own
  // shared pointer, so clearing the map afterwards leaves it valid data.
  for (const std::shared_ptr<HouseKeepingPictureFetch>& f : pictureFetches) f->dropped = true;
  pictureFetches.clear();
  pictureBatch.reset();
}

// A task started by QtConcurrent::run cannot be interrupted, so what really holds back waiting
// requests is the flag set by dropPictureFetches.
void HouseKeepingWidgetZan::PictureFuturesCancel() {
  dropPictureFetches();
  for (QFuture<int>& f : pictureFutures)
    if (f.isRunning()) f.cancel();
  pictureFutures.clear();
  // Pictures still being decoded belonged to rows of this list.
  rowPictures.drop();
}

// Completes a page in three steps: answers are copied into pageEvents, new events move on to
// shownEvents, and rows are added for the new tail. Resetting the batch makes requests that end
// later count for nothing here.
void HouseKeepingWidgetZan::watcherFinished() {
  qInfo("get event img finished");
  if (closing) return;
  if (pictureBatch) {
    loadedPictures = pictureBatch->loaded;
    for (int i = 0; i < pageEvents->size() && i < pictureBatch->fetches.size(); ++i) {
      const std::shared_ptr<HouseKeepingPictureFetch>& f = pictureBatch->fetches[i];
      if (!f) continue;
      QMutexLocker lock(&f->mutex);
      if (!f->done) continue;
      (*pageEvents)[i].picture = f->picture;
      (*pageEvents)[i].pictureError = f->error;
    }
  }
  pictureBatch.reset();
  pictureFutures.clear();
  for (const house_keeping_widget_zan_event& e : *pageEvents) {
    // An event whose picture was not found gets no row; one whose request failed otherwise is
    // listed with the placeholder.
    if (e.pictureError == 203) continue;
    if (!isAddEventShow(e)) continue;
    shownEvents->append(e);
  }
  if (shownEvents->isEmpty()) {
    // Centres a 200 by 200 label: a list 300 wide and 600 high puts it at 50, 200.
    noRecordLabel->setGeometry((eventList->width() - 200) / 2, (eventList->height() - 200) / 2, 200, 200);
    noRecordLabel->show();
    noRecordLabel->raise();
    onLoadEventComplete();
    return;
  }
  noRecordLabel->hide();
  // The page brought nothing new, as when only the boundary event came back, so the selection is
  // left untouched.
  if (eventList->count() == shownEvents->size()) {
    onLoadEventComplete();
    return;
  }
  // Rows are only appended, starting at the first event without one, which keeps row numbers and
  // shownEvents indexes equal.
  for (int row = eventList->count(); row < shownEvents->size(); ++row) {
    const house_keeping_widget_zan_event& e = shownEvents->at(row);
    // A row shows the placeholder until its picture comes from a decoder
    // thread (and keeps it when there is none, or it is refused).
    const QPixmap placeholder(":/res/imgs/house_keeping_alarm.png");
    if (e.picture.isNull()) {
      qWarning("show %d img pix is null statuscode %d", row, e.pictureError);
    } else {
      PictureJobs::Request request;
      request.bytes = e.picture;
      request.fit = QSize(T::kRowPictureWidth, T::kRowPictureHeight);
      // The decoder answers later, when the list may have grown or been emptied, so the row is
      // found again by time and not by index.
      const QByteArray key(e.event_time);
      rowPictures.decode(request, [this, key](const PictureJobs::Result& r) { onRowPicture(key, r.fitted); });
    }
    const QString when = QDateTime::fromString(QString::fromLocal8Bit(e.event_time), kTimeFormat).toString("hh:mm:ss");
    auto* item =
        new QListWidgetItem(QIcon(placeholder), when + "\r\n" + tr(eventType2String(e.event_type).toUtf8().constData()));
    item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    eventList->addItem(item);
  }
  // Comes after the rows are added, because onSelectionChanged reads the event at the current row.
  if (selectFirstRow && eventList->count() > 0) eventList->setCurrentRow(0);
  onLoadEventComplete();
}

void HouseKeepingWidgetZan::onRowPicture(const QByteArray& eventTime, const QImage& thumbnail) {
  if (closing) return;
  if (thumbnail.isNull()) {
    qWarning("show img is null");
    return;
  }
  for (int row = 0; row < shownEvents->size(); ++row) {
    if (qstrcmp(shownEvents->at(row).event_time, eventTime.constData()) != 0) continue;
    (*shownEvents)[row].thumbnail = thumbnail;
    if (QListWidgetItem* item = eventList->item(row)) item->setIcon(QIcon(QPixmap::fromImage(thumbnail)));
    return;
  }
}

// Dropping the old job stops the earlier selection's picture. The time compared in the answer is a
// second guard, since currentEvent may have changed meanwhile.
void HouseKeepingWidgetZan::requestPanePicture() {
  panePicture.drop();
  paneImage = QImage();
  if (currentEvent.picture.isNull()) return;
  const PictureJobs::Request request = PictureJobs::Request::forPane(currentEvent.picture, pictureLabel->size());
  const QByteArray key(currentEvent.event_time);
  panePicture.decode(request, [this, key](const PictureJobs::Result& r) {
    if (closing || qstrcmp(currentEvent.event_time, key.constData()) != 0) return;
    paneImage = r.fitted.isNull() ? r.whole : r.fitted;
    showPanePicture();
  });
}

void HouseKeepingWidgetZan::showPanePicture() {
  if (!panePictureWanted || paneImage.isNull()) return;
  pictureLabel->setPixmap(QPixmap::fromImage(paneImage));
  // Without cloud video the picture can be saved at once. Otherwise the button waits for the video
  // answer; whichever of picture and empty answer comes last shows it, here or in
  // onGetEventVideoFinished.
  if (!hasCloudVideo || eventWithoutVideo) {
    downloadBar->show();
    downloadBtn->show();
  }
}

// The loop does not stop at a match, so the last row with the code wins. An unknown type yields
// the initial key.
QString HouseKeepingWidgetZan::eventType2String(int type) const {
  QString key = "undefine event";
  for (const DeviceEventType& row : eventTypes)
    if (row.code.toInt() == type) key = row.displayKey;
  return key;
}

void HouseKeepingWidgetZan::slot_listWidgetAllScrollBar_valueChanged(int nValue) {
  // Asks for more once the scroll value is within 10 of the listed count: with 50 events, 39
  // leaves 11 and does nothing, 40 leaves 10 and goes on.
  if (shownEvents->isEmpty() || shownEvents->size() - nValue > 10) return;
  const qint64 begin = dayMs(selectedDay, "00:00:00");
  // The list runs from latest to earliest, so the next page ends at the last listed event. That
  // event comes back in the reply and is filtered out by isAddEventShow.
  const qint64 end = localMs(shownEvents->last().event_time);
  if (begin > end) return;
  selectFirstRow = false;
  Q_EMIT eventDateChanged(begin, end);
}

// Also called by onPlayBtnClicked to start an event again after its stream was closed, so it must
// work when the row has not changed.
void HouseKeepingWidgetZan::onSelectionChanged() {
  if (closing || eventList->count() == 0 || shownEvents->isEmpty()) return;
  enablePlayTimer(false);
  if (videoView) videoView->hide();
  overlay->hide();
  // The earlier selection's video is not wanted any more, shown or on its way.
  forgetPaneRequests();
  const int row = eventList->currentRow();
  if (row < 0 || row >= shownEvents->size()) return;
  hidePlayingControls();
  currentEvent = shownEvents->at(row);
  pictureLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
  // The pane stays empty until its picture comes from a decoder thread.
  downloadBar->hide();
  downloadBtn->hide();
  pictureLabel->clear();
  panePictureWanted = true;
  eventWithoutVideo = false;
  requestPanePicture();
  if (!hasCloudVideo) return;
  playEnded = false;
  slider->setValue(0);
  const int eventTime = static_cast<int>(localMs(currentEvent.event_time) / 1000);
  const int start = static_cast<int>(dayMs(selectedDay, "00:00:00") / 1000);
  int end = static_cast<int>(dayMs(selectedDay, "23:59:59") / 1000);
  // The row above is the next later event, and its time ends the span. If it is at 13:05:00 the
  // query stops there; the top row has none above and uses the end of the day.
  if (row > 0) end = static_cast<int>(localMs(shownEvents->at(row - 1).event_time) / 1000);
  onLoadEventStart();
  // The number is queued before the signal goes out, because onGetEventVideoFinished takes one
  // number per answer to tell whose it is.
  wantedVideoQuery = ++paneRequests;
  videoQueries.append(wantedVideoQuery);
  Q_EMIT sig_GetEventVideo(options.iotId, start, end, eventTime, T::kEventVideoRecordType);
}

// Runs the picture step again on the page already held in pageEvents, without a new query.
void HouseKeepingWidgetZan::onShowEventList(int rtn) {
  if (rtn != 200)
    onLoadEventFailed(rtn);
  else
    Q_EMIT loadEventImg(0, pageEvents->size());
}

void HouseKeepingWidgetZan::onGetEventImgFinished(int, QString, QByteArray) {}

bool HouseKeepingWidgetZan::isAddEvent(const _Stream_EventInfo& info) const {
  for (const house_keeping_widget_zan_event& e : *pageEvents)
    if (qstrncmp(e.event_time, info.event_time, sizeof e.event_time) == 0) return false;
  return true;
}

// True when no listed event has this time, so the event may still get a row.
bool HouseKeepingWidgetZan::isAddEventShow(const house_keeping_widget_zan_event& ev) const {
  for (const house_keeping_widget_zan_event& e : *shownEvents)
    if (qstrncmp(e.event_time, ev.event_time, sizeof e.event_time) == 0) return false;
  return true;
}

void HouseKeepingWidgetZan::countImg() {
  if (pictureBatch) ++pictureBatch->loaded;
}
