#pragma once

#include "camera/VadIdoeraListMgr.h"

class QIViotApi;

// The camera list of the signed-in account: rooms from the vendor cloud, the
// cameras from the SDK's device list (asked off the GUI thread). One object
// answers one request, on the thread it lives on, like every list source.
class AccountCameraListSource : public CameraListSource {
  Q_OBJECT
 public:
  explicit AccountCameraListSource(QObject* parent);

  void getRoomList() override;
  void getDeviceList() override;

  // The factory the camera list manager is created with in the program.
  static VadIdoeraListMgr::SourceFactory factory();

 private:
  QIViotApi* api_;
};
