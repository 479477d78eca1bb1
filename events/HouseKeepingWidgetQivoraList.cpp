// The vendor-cloud event dialog's list: the day query and its pages, the
// thumbnails and the selection of an event.
#include <QApplication>
#include <QDateTime>
#include <QDebug>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QThread>
#include <QtConcurrent>

#include "QIVWidgets/Controls.h"
#include "QIVWidgets/LoadingDialog.h"
#include "QIVWidgets/StatusInfoFrame.h"
#include "camera/VlcPlayer.h"
#include "cloud/QIViotApi.h"
#include "events/HouseKeepingWidgetQivora.h"
#include "events/QivoraEventMedia.h"
#include "events/QivoraEventRows.h"
#include "events/QivoraEventTunables.h"

namespace {

qlonglong dayTimeMs(const QDate& day, const char* time) {
  const QString text = day.toString(QStringLiteral("yyyy-MM-dd")) + QLatin1String(time);
  return QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd hh:mm:ss")).toMSecsSinceEpoch();
}

}  // namespace

qlonglong HouseKeepingWidgetQivora::dayStartMs(const QDate& day) const { return dayTimeMs(day, " 00:00:00"); }

void HouseKeepingWidgetQivora::onEditDateChanged(QDate date) {
  PictureFuturesCancel();
  panePicture_.drop();
  paneImage_ = QImage();
  // Nothing of the earlier day's video plays or shows from here on, neither
  // what plays now nor what is still on its way.
  forgetVideoLoads();
  stopPlayer();
  clearPlayList();
  QThread::msleep(QivoraEventTunables::kDayChangePauseMs);

  selectedDate_ = date;
  no_record_label_->hide();
  events_.clear();
  event_list_->clear();

  date_btn_->setText(date.toString(QStringLiteral("MM/dd")));
  calendar_->hide();
  calendar_holder_->hide();
  setArrow(date_arrow_, false);
  setArrow(type_arrow_, false);
  date_btn_->setStyleSheet(QStringLiteral("color: #7F7F7F;font-size: 18px;"));
  type_btn_->setStyleSheet(QStringLiteral("color: #7F7F7F;font-size: 18px;"));
  type_btn_->setText(tr(curName_.toUtf8().constData()));
  type_popup_->hide();
  list_holder_->show();
  list_holder_->raise();

  Q_EMIT eventDateChanged(dayTimeMs(date, " 00:00:00"), dayTimeMs(date, " 23:59:59"));

  picture_label_->clear();
  setPlayButtonVisible(false);
}

void HouseKeepingWidgetQivora::onEventDateChanged(qlonglong beginTime, qlonglong endTime) {
  const QJsonObject body{{"productKey", opt_.productKey},
                         {"deviceId", opt_.iotId},
                         {"startTime", beginTime},
                         {"endTime", endTime},
                         {"limit", QivoraEventTunables::kPageSize},
                         {"intelligentTypeList", QivoraEventRows::intelligentTypeList(curTypes_)}};
  GetStorageSessions(body);
}

void HouseKeepingWidgetQivora::GetStorageSessions(const QJsonObject& body) {
  onLoadEventStart();
  auto* api = new QIViotApi(this);
  connect(api, &QIViotApi::storageSessionsReady, this, &HouseKeepingWidgetQivora::onGetStorageSessions);
  api->getStorageSessions(body);
}

void HouseKeepingWidgetQivora::onGetStorageSessions(int ret, QList<StorageSession> storagesessions) {
  if (sender()) sender()->deleteLater();
  if (storagesessions.isEmpty()) {
    onShowEventList(ret);
    return;
  }
  QList<qint64> ends;
  for (const auto& e : events_) ends << e.endTime;
  // Rows show the alarm icon until their picture comes: one icon for all.
  const QIcon waiting = QivoraEventRows::rowIcon(QPixmap(QStringLiteral(":/res/imgs/house_keeping_alarm.png")));
  for (const StorageSession& s : QivoraEventRows::newRows(storagesessions, ends)) {
    events_ << house_keeping_widget_qivora_event(s);
    const QString when =
        QDateTime::fromSecsSinceEpoch(s.startTime / 1000).toString(QStringLiteral("hh:mm:ss"));
    const QString kind = tr(QivoraEventRows::eventType2String(s, eventTypes_).toUtf8().constData());
    auto* item = new QListWidgetItem(waiting, when + QStringLiteral("\r\n") + kind);
    item->setData(Qt::TextAlignmentRole, 130);
    event_list_->addItem(item);
  }
  onShowEventList(ret);
}

void HouseKeepingWidgetQivora::onShowEventList(int rtn) {
  // A page added under a selected event leaves its picture in the pane.
  if (!event_list_->currentItem()) picture_label_->clear();
  if (events_.isEmpty()) {
    no_record_label_->setGeometry((event_list_->width() - 200) / 2, (event_list_->height() - 200) / 2, 200, 200);
    no_record_label_->show();
    onLoadEventFailed(rtn);
    return;
  }
  no_record_label_->hide();
  Q_EMIT loadEventImg(0, events_.size());
  if (loading_) loading_->hide();
}

void HouseKeepingWidgetQivora::slot_listWidgetAllScrollBar_valueChanged(int nValue) {
  if (events_.isEmpty() || events_.size() - nValue > QivoraEventTunables::kPagingDistance) return;
  const qlonglong dayStart = dayStartMs(selectedDate_);
  const qlonglong lastEnd = events_.last().endTime;
  if (dayStart > lastEnd) return;
  Q_EMIT eventDateChanged(dayStart, lastEnd);
}

void HouseKeepingWidgetQivora::onLoadEventImg(int index, int count) {
  if (count < 1) return;
  // Every page asks for the pictures of all its rows: those that came, and
  // those still on their way (fetched or decoded), are not asked for again.
  for (int i = qMax(index, 0), n = 0; i < events_.size() && n < count; ++i, ++n) {
    if (events_[i].picture.isNull() && !picturesOnTheWay_.contains(events_[i].sessionId))
      GetEventImgWithUrl(events_[i]);
  }
}

void HouseKeepingWidgetQivora::GetEventImgWithUrl(const StorageSession& event) {
  const QJsonObject body{
      {"productKey", opt_.productKey}, {"bucket", event.bucket}, {"path", event.thumbPath}, {"type", "meta"}};
  const QString sessionId = event.sessionId;
  const QString thumbKey = event.thumbKey;
  const quint64 fetch = ++pictureFetches_;
  picturesOnTheWay_.insert(sessionId, fetch);
  QPointer<HouseKeepingWidgetQivora> guard(this);
  // The task touches nothing of the dialog: it owns its request object and
  // hands the answer to the GUI thread, where it counts only while the
  // dialog exists.
  pictureFutures_ << QtConcurrent::run([guard, body, sessionId, thumbKey, fetch] {
    QIViotApi api(nullptr);
    QObject::connect(&api, &QIViotApi::eventImgDecodeReady, &api,
                     [guard, fetch](int ret, QString id, QString key, QByteArray bytes) {
                       QMetaObject::invokeMethod(
                           qApp,
                           [guard, fetch, ret, id, key, bytes] {
                             if (guard) guard->onPictureFetched(fetch, ret, id, key, bytes);
                           },
                           Qt::QueuedConnection);
                     },
                     Qt::DirectConnection);
    api.getEventImgDecodeWithUrl(body, sessionId, thumbKey);
  });
}

void HouseKeepingWidgetQivora::onPictureFetched(quint64 fetch, int ret, const QString& sessionId,
                                                const QString& thumbKey, const QByteArray& bytes) {
  // An answer of a fetch asked for before the list was emptied (a new day)
  // leaves a fetch asked for since then on its way.
  auto it = picturesOnTheWay_.find(sessionId);
  if (it != picturesOnTheWay_.end() && it.value() == fetch) picturesOnTheWay_.erase(it);
  onGetEventImgData(ret, sessionId, thumbKey, bytes);
}

void HouseKeepingWidgetQivora::onGetEventImgData(int ret_code, QString sessionId, QString, QByteArray response) {
  // The task that asked owns its request object (and this is a plain call,
  // so sender() would name whatever signal the dialog is handling now).
  qDebug("onGetEventImgData sessionId %s", qUtf8Printable(sessionId));
  if (ret_code != 0 || response.isNull()) return;
  // Read once an event: not for an event no row lists, nor for one whose
  // picture came or is being read already.
  const house_keeping_widget_qivora_event* listed = nullptr;
  for (const auto& e : events_) {
    if (e.sessionId == sessionId) {
      listed = &e;
      break;
    }
  }
  if (!listed || !listed->picture.isNull()) return;
  if (picturesOnTheWay_.value(sessionId, 1) == 0) return;
  picturesOnTheWay_.insert(sessionId, 0);
  // Only a whole picture is kept, shown and saved: one cut short would show
  // (and save) its missing part as a flat block. A decoder thread reads it;
  // the row keeps the bytes and a row-size copy. The bytes are a copy of
  // the dialog's own from here: the task's were made on a pool thread, whose
  // arena would keep the memory resident once they are freed.
  const QByteArray bytes(response.constData(), response.size());
  PictureJobs::Request request;
  request.bytes = bytes;
  request.reader = QivoraEventMedia::wholePicture;
  request.fit = QSize(QivoraEventTunables::kRowPictureWidth, QivoraEventTunables::kRowPictureHeight);
  rowPictures_.decode(request, [this, sessionId, bytes](const PictureJobs::Result& r) {
    onRowPicture(sessionId, bytes, r.fitted);
  });
}

void HouseKeepingWidgetQivora::onRowPicture(const QString& sessionId, const QByteArray& bytes,
                                            const QImage& thumbnail) {
  // Read: a refused picture is fetched again by the next page, as a failed
  // fetch is.
  picturesOnTheWay_.remove(sessionId);
  if (thumbnail.isNull()) {
    qInfo("get img is null ret %d", 0);
    return;
  }
  int index = -1;
  for (int i = 0; i < events_.size(); ++i) {
    if (events_[i].sessionId == sessionId) {
      index = i;
      break;
    }
  }
  if (index < 0) return;
  events_[index].picture = bytes;
  events_[index].thumbnail = thumbnail;
  if (QListWidgetItem* item = event_list_->item(index)) item->setIcon(QivoraEventRows::rowIcon(QPixmap::fromImage(thumbnail)));
  if (!event_list_->currentItem() && events_.first().sessionId == sessionId) {
    event_list_->setCurrentRow(0);
  } else if (event_list_->currentRow() == index && currentPictureEvent_.sessionId == sessionId &&
             currentPictureEvent_.picture.isNull()) {
    // Selected before its picture came: the pane shows it now.
    currentPictureEvent_.picture = bytes;
    currentPictureEvent_.thumbnail = thumbnail;
    requestPanePicture();
  }
}

void HouseKeepingWidgetQivora::requestPanePicture() {
  panePicture_.drop();
  paneImage_ = QImage();
  if (currentPictureEvent_.picture.isNull()) return;
  PictureJobs::Request request = PictureJobs::Request::forPane(currentPictureEvent_.picture, picture_label_->size());
  request.reader = QivoraEventMedia::wholePicture;
  const QString sessionId = currentPictureEvent_.sessionId;
  panePicture_.decode(request, [this, sessionId](const PictureJobs::Result& r) {
    if (closing || currentPictureEvent_.sessionId != sessionId) return;
    paneImage_ = r.fitted.isNull() ? r.whole : r.fitted;
    showPanePicture();
  });
}

void HouseKeepingWidgetQivora::showPanePicture() {
  if (!panePictureWanted_) return;
  picture_label_->setPixmap(paneImage_.isNull() ? QPixmap() : QPixmap::fromImage(paneImage_));
  download_btn_->setVisible(!paneImage_.isNull());
}

void HouseKeepingWidgetQivora::PictureFuturesCancel() {
  for (QFuture<void>& f : pictureFutures_) {
    if (f.isRunning()) f.cancel();
  }
  pictureFutures_.clear();
  // Answers still on their way reach rows of this list only.
  rowPictures_.drop();
  picturesOnTheWay_.clear();
}

void HouseKeepingWidgetQivora::onSelectionChanged() {
  if (closing || event_list_->count() == 0 || events_.isEmpty()) return;
  const int row = event_list_->currentRow();
  if (row < 0 || row >= events_.size()) return;

  stopPlayer();
  clearPlayList();
  setPlayButtonVisible(false);
  top_bar_->show();
  bottom_bar_->show();
  playedTime = 0;
  seekActive = false;

  picture_label_->clear();
  status_frame_->hide();
  picture_label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);

  // The earlier event's rows are not this one's: until this one's come, a
  // save or a seek has no segment to fetch, rather than fetching the earlier
  // event's into this one's cache and saving them as its video.
  segmentRows_.clear();

  const house_keeping_widget_qivora_event& event = events_[row];
  // The pane stays empty until its picture comes from a decoder thread.
  picture_label_->setPixmap(QPixmap());
  download_btn_->setVisible(false);
  currentPictureEvent_ = event;
  panePictureWanted_ = true;
  requestPanePicture();

  if (expirationButShow != 0) {
    // Pictures only: the video an earlier selection was loading ends here;
    // its rows, maybe still on the way, must not start it under this picture.
    if (!currentVideoEvent_.sessionId.isEmpty()) onLoadEventComplete();
    currentVideoEvent_ = StorageSession();
    return;
  }

  seekOffset = 0;
  seekIndex = 0;
  onLoadEventStart();
  currentVideoEvent_ = event;
  auto* api = new QIViotApi(this);
  api->setProperty(kAskedSessionProperty, event.sessionId);
  connect(api, &QIViotApi::singleStorageSessionReady, this, &HouseKeepingWidgetQivora::onGetEventVideoData);
  api->getSingleStorageSession(QJsonObject{{"productKey", opt_.productKey},
                                           {"deviceId", opt_.iotId},
                                           {"startTime", event.startTime},
                                           {"endTime", event.endTime},
                                           {"limit", QivoraEventTunables::kPageSize},
                                           {"sessionId", event.sessionId},
                                           {"intelligentTypeList", QJsonArray()}});
}
