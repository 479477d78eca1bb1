/*
 * Passes room and device requests straight to the cloud API object and re-emits its answers,
 * converted to the camera list's own record types.
 */
#include "camera/AccountCameraListSource.h"

#include "cloud/QIViotApi.h"

AccountCameraListSource::AccountCameraListSource(QObject* parent)
    : CameraListSource(parent), api_(new QIViotApi(this)) {
  // With this as context, Qt drops the connection when the source is destroyed, so a late answer
  // cannot reach a dead object.
  connect(api_, &QIViotApi::getRoomListFinished, this, [this](int code, const RoomList& list) {
    CameraRoomList rooms;
    for (const Room& r : list.rooms) rooms.rooms << CameraRoom{r.name, r.icon, r.dids};
    Q_EMIT getRoomListFinished(code, rooms);
  });
  connect(api_, &QIViotApi::getDeviceListFinished, this, [this](int code, const QList<QIViotCameraStat>& cameras) {
    QList<CameraRecord> records;
    // Runs whatever the code is; receivers must check it.
    for (const QIViotCameraStat& c : cameras) records << toCameraRecord(c);
    Q_EMIT getDeviceListFinished(code, records);
  });
}

void AccountCameraListSource::getRoomList() { api_->getRoomList(); }

void AccountCameraListSource::getDeviceList() { api_->getDeviceList(); }

VadIdoeraListMgr::SourceFactory AccountCameraListSource::factory() {
  // Captures nothing; each call makes a fresh source.
  return [](QObject* parent) -> CameraListSource* { return new AccountCameraListSource(parent); };
}
