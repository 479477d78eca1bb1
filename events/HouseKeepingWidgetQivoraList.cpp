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
  for (const StorageSession& s : QivoraEventRows::newRows(storagesessions, ends)) {
    events_ << house_keeping_widget_qivora_event(s);
    const QString when =
        QDateTime::fromSecsSinceEpoch(s.startTime / 1000).toString(QStringLiteral("hh:mm:ss"));
    const QString kind = tr(QivoraEventRows::eventType2String(s, eventTypes_).toUtf8().constData());
    auto* item = new QListWidgetItem(QIcon(QStringLiteral(":/res/imgs/house_keeping_alarm.png")),
                                     when + QStringLiteral("\r\n") + kind);
    item->setData(Qt::TextAlignmentRole, 130);
    event_list_->addItem(item);
  }
  onShowEventList(ret);
}

void HouseKeepingWidgetQivora::onShowEventList(int rtn) {
  picture_label_->clear();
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
  for (int i = qMax(index, 0), n = 0; i < events_.size() && n < count; ++i, ++n) {
    if (events_[i].picture.isNull()) GetEventImgWithUrl(events_[i]);
  }
}

void HouseKeepingWidgetQivora::GetEventImgWithUrl(const StorageSession& event) {
  const QJsonObject body{
      {"productKey", opt_.productKey}, {"bucket", event.bucket}, {"path", event.thumbPath}, {"type", "meta"}};
  const QString sessionId = event.sessionId;
  const QString thumbKey = event.thumbKey;
  QPointer<HouseKeepingWidgetQivora> guard(this);
  // The task touches nothing of the dialog: it owns its request object and
  // hands the answer to the GUI thread, where it counts only while the
  // dialog exists.
  pictureFutures_ << QtConcurrent::run([guard, body, sessionId, thumbKey] {
    QIViotApi api(nullptr);
    QObject::connect(&api, &QIViotApi::eventImgDecodeReady, &api,
                     [guard](int ret, QString id, QString key, QByteArray bytes) {
                       QMetaObject::invokeMethod(
                           qApp,
                           [guard, ret, id, key, bytes] {
                             if (guard) guard->onGetEventImgData(ret, id, key, bytes);
                           },
                           Qt::QueuedConnection);
                     },
                     Qt::DirectConnection);
    api.getEventImgDecodeWithUrl(body, sessionId, thumbKey);
  });
}

void HouseKeepingWidgetQivora::onGetEventImgData(int ret_code, QString sessionId, QString, QByteArray response) {
  // The task that asked owns its request object (and this is a plain call,
  // so sender() would name whatever signal the dialog is handling now).
  qDebug("onGetEventImgData sessionId %s", qUtf8Printable(sessionId));
  if (ret_code != 0 || response.isNull()) return;
  // Only a whole picture is kept, shown and saved: one cut short would show
  // (and save) its missing part as a flat block.
  const QImage image = QivoraEventMedia::wholePicture(response);
  if (image.isNull()) {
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
  events_[index].picture = response;
  events_[index].image = image;
  if (QListWidgetItem* item = event_list_->item(index)) {
    item->setIcon(QIcon(QPixmap::fromImage(image.scaled(128, 72, Qt::IgnoreAspectRatio, Qt::FastTransformation))));
  }
  if (!event_list_->currentItem() && events_.first().sessionId == sessionId) event_list_->setCurrentRow(0);
}

void HouseKeepingWidgetQivora::PictureFuturesCancel() {
  for (QFuture<void>& f : pictureFutures_) {
    if (f.isRunning()) f.cancel();
  }
  QThread::msleep(QivoraEventTunables::kCancelPicturesPauseMs);
  pictureFutures_.clear();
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

  const house_keeping_widget_qivora_event& event = events_[row];
  QPixmap picture;
  if (!event.image.isNull()) {
    picture = QPixmap::fromImage(
        event.image.scaled(picture_label_->size(), Qt::IgnoreAspectRatio, Qt::FastTransformation));
  }
  picture_label_->setPixmap(picture);
  download_btn_->setVisible(!picture.isNull());
  currentPictureEvent_ = event;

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
