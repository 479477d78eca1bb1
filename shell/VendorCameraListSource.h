#pragma once

#include "camera/VadIdoeraListMgr.h"

class QIViotApi;

// The camera list manager's source of rooms and devices: the vendor
// gateway's room list and the SDK's device list, both through QIViotApi.
class VendorCameraListSource : public CameraListSource {
  Q_OBJECT
 public:
  explicit VendorCameraListSource(QObject* parent);
  void getRoomList() override;
  void getDeviceList() override;

  // The factory the main window hands to the manager.
  static CameraListSource* create(QObject* parent) { return new VendorCameraListSource(parent); }

 private:
  QIViotApi* api_;
};
