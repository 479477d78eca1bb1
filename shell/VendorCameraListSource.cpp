/*
 * Passes the camera list manager's two requests on to QIViotApi and turns each answer into the
 * manager's own types. Both requests return at once without a result; rooms and devices arrive
 * later through the two signals, with ret forwarded unchanged.
 */
#include "shell/VendorCameraListSource.h"

#include "cloud/QIViotApi.h"

VendorCameraListSource::VendorCameraListSource(QObject* parent) : CameraListSource(parent), api_(new QIViotApi(this)) {
  connect(api_, &QIViotApi::getRoomListFinished, this, [this](int ret, RoomList list) {
    CameraRoomList rooms;
    for (const Room& r : list.rooms) rooms.rooms << CameraRoom{r.name, r.icon, r.dids};
    Q_EMIT getRoomListFinished(ret, rooms);
  });
  connect(api_, &QIViotApi::getDeviceListFinished, this, [this](int ret, QList<QIViotCameraStat> cameras) {
    QList<CameraRecord> records;
    for (const QIViotCameraStat& c : cameras) records << toCameraRecord(c);
    Q_EMIT getDeviceListFinished(ret, records);
  });
}

void VendorCameraListSource::getRoomList() { api_->getRoomList(); }

void VendorCameraListSource::getDeviceList() { api_->getDeviceList(); }
