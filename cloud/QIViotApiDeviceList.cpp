// The device list: taken from the SDK's stream functions, not the gateway.
// Kept apart so that only programs asking for the device list need the SDK.
#include <QDebug>
#include <QFutureWatcher>
#include <QSharedPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <cstring>

#include "QuellixPullStream/Quex_Stream.h"
#include "cloud/QIViotApi.h"
#include "core/ClientContext.h"

namespace {

std::atomic<int> g_inFlight{0};

using ListPtr = QSharedPointer<_Stream_DeviceList>;

// A text field of the SDK record: UTF-8 up to the first NUL, within its width.
template <size_t N>
QString field(const char (&text)[N]) {
  return QString::fromUtf8(text, static_cast<int>(strnlen(text, N)));
}

}  // namespace

bool QIViotApi::deviceListInFlight() { return g_inFlight.load() > 0; }

QList<QIViotCameraStat> QIViotApi::camerasOf(const _Stream_DeviceList& list) {
  QList<QIViotCameraStat> cameras;
  const int total = qBound(0, list.total, static_cast<int>(sizeof list.devs / sizeof list.devs[0]));
  for (int i = 0; i < total; ++i) {
    const _Stream_DeviceInfo& d = list.devs[i];
    QIViotCameraStat s;
    s.identityId = field(d.identity_id);
    s.iotId = field(d.iot_id);
    s.productKey = field(d.product_key);
    s.deviceName = field(d.device_name);
    s.productName = field(d.product_name);
    s.productModel = field(d.product_model);
    s.nickName = field(d.nick_name);
    s.netType = field(d.net_type);
    s.thingType = field(d.thing_type);
    s.status = d.status;
    s.owned = d.owned;
    s.nodeType = field(d.node_type);
    s.identityAlias = field(d.identity_alias);
    qInfo("device %s productKey %s nickName %s productName %s owned %d status %d", qUtf8Printable(s.iotId),
          qUtf8Printable(s.productKey), qUtf8Printable(s.nickName), qUtf8Printable(s.productName), s.owned,
          s.status);
    // A product the device-profile document does not list gets a default
    // profile that is not a camera, so unknown products are left out too.
    if (ClientContext::queryDevProfile(s.productKey)->notCamera) {
      qInfo("ignore device");
      continue;
    }
    cameras << s;
  }
  return cameras;
}

void QIViotApi::getDeviceList() {
  ++g_inFlight;
  // The query blocks for up to many seconds per page; it runs on a pool
  // thread and the records are built back on this object's thread (the
  // device profiles belong to it).
  QFuture<ListPtr> future = QtConcurrent::run([]() -> ListPtr {
    ListPtr list(new _Stream_DeviceList);
    std::memset(list.data(), 0, sizeof(_Stream_DeviceList));
    Quex_Stream_GetDeviceList(list.data());
    --g_inFlight;
    return list;
  });
  auto* watcher = new QFutureWatcher<ListPtr>(this);
  connect(watcher, &QFutureWatcher<ListPtr>::finished, this, [this, watcher] {
    watcher->deleteLater();
    ListPtr list = watcher->result();
    list->error_message[sizeof list->error_message - 1] = '\0';
    qInfo("out_code=%d total=%d error_message=%s", list->out_code, list->total, list->error_message);
    if (list->out_code != 200) {
      Q_EMIT getDeviceListFinished(-1, QList<QIViotCameraStat>());
      return;
    }
    Q_EMIT getDeviceListFinished(0, camerasOf(*list));
  });
  watcher->setFuture(future);
}
