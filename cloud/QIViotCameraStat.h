#pragma once

#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QString>

// One device bound to the signed-in account. A plain value: copied into
// queued signals and lists; registered as a meta type at start-up.
struct QIViotCameraStat {
  QString identityId;
  QString iotId;  // the device id every part of the program names the device by
  bool isSubset = false;
  QString parentIotId;
  QString productKey;
  QString deviceName;
  QString productName;
  QString categoryImage;
  QString productModel;
  QString nickName;
  QString netType;
  QString thingType;
  qint32 owned = 0;   // 1 = owned by the account, anything else = shared with it
  qint32 status = 0;  // 1 = online
  qint64 gmtModified = 0;
  QString groupId;
  QString nodeType;
  qint64 gmtCreate = 0;
  QString identityAlias;
  QString productImage;
  qint64 bindTime = 0;
  bool isZan = false;
  bool useRn = false;
  QString categoryKey;
  bool isCheckFirmware = false;
  bool pinCodeEnabled = false;  // nothing sets it
  qint32 reserved = 0;

  // The devices of a gateway device-list reply {"code", "message", "result":
  // [device, ...]}, in reply order. `ok` is true when the three keys are
  // present and "result" is an array; elements that are not objects or lack
  // "identityId" or "iotId" are skipped.
  static QList<QIViotCameraStat> fromJson(const QJsonObject& reply, bool& ok);

  // Role predicates; the roles the program acts on come from `owned`.
  bool isOwner() const { return false; }
  bool isFamily() const { return false; }
  bool isShared() const { return false; }
  bool isReadOnlyShared() const { return false; }
};

Q_DECLARE_METATYPE(QIViotCameraStat)
