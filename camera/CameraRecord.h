#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

// What the camera sessions need of one device of the account. The cloud
// client's device record converts to it with toCameraRecord.
struct CameraRecord {
  QString iotId;
  QString productKey;
  QString productName;
  QString nickName;
  int status = 0;  // 1 = online
  int owned = 0;
  bool pinCodeEnabled = false;
};
Q_DECLARE_METATYPE(CameraRecord)

// Any record type with these member names.
template <class Record>
CameraRecord toCameraRecord(const Record& r) {
  CameraRecord c;
  c.iotId = r.iotId;
  c.productKey = r.productKey;
  c.productName = r.productName;
  c.nickName = r.nickName;
  c.status = r.status;
  c.owned = r.owned;
  c.pinCodeEnabled = r.pinCodeEnabled;
  return c;
}

// One room of the account: its name, icon and the devices in it.
struct CameraRoom {
  QString name;
  QString icon;
  QStringList dids;
};

struct CameraRoomList {
  QList<CameraRoom> rooms;
  // The room holding the device, or null.
  const CameraRoom* getHomeByDid(const QString& did) const {
    for (const CameraRoom& r : rooms)
      if (r.dids.contains(did)) return &r;
    return nullptr;
  }
};
Q_DECLARE_METATYPE(CameraRoomList)
