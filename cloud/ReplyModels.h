#pragma once

#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

// Values parsed from the vendor gateway's replies. Field conversions: a text
// is a JSON string or empty, a flag is true only for the literal true, an
// integer is a whole number within 32 bits or 0, a 64-bit number is
// truncated toward zero. A missing member leaves the field at its default.

// One room of the account's home.
struct Room {
  QString id;
  QString name;
  QString icon;
  QString parentid;
  qint32 shareflag = 0;
  QStringList dids;  // device ids (iotId) of the room's devices

  // Sets the fields whose keys the object has; appends the non-empty texts
  // of "dids". Always true.
  bool fromJson(const QJsonObject& object);
};

struct RoomList {
  QList<Room> rooms;

  RoomList() {}
  // Appends the rooms of the reply's "result" array; false (and nothing
  // added) when the reply has no "result".
  bool fromJson(const QJsonObject& reply);
  // The first room holding the device id (exact match), or null. Valid while
  // the list is not changed.
  Room* getHomeByDid(const QString& did);
};

// One cloud event session of a camera.
struct StorageSession {
  bool animal = false;
  bool area = false;
  bool bell = false;
  bool bicycle = false;
  QString bucket;
  bool car = false;
  bool cat = false;
  bool cry = false;
  bool dog = false;
  qint32 duration = 0;
  qint64 endTime = 0;  // ms since the epoch
  bool forced = false;
  bool goods = false;
  bool humanFace = false;
  bool humanShape = false;
  bool linger = false;
  bool move = false;
  bool pir = false;
  QString sessionId;
  bool shelter = false;
  qint64 startTime = 0;  // ms since the epoch
  QString thumbKey;      // decrypts the thumbnail
  QString thumbPath;

  // The members of result.sessions in ascending order of their names; `ok`
  // when "code", "message" and "result" are all present.
  static QList<StorageSession> fromJson(const QJsonObject& reply, bool& ok);
};

// One video row of a session.
struct StorageVideoSession {
  bool animal = false;
  QString bucket;
  bool car = false;
  bool cry = false;
  qint32 duration = 0;
  qint64 endTime = 0;
  bool goods = false;
  bool humanFace = false;
  bool humanShape = false;
  bool linger = false;
  bool move = false;
  QString sessionId;
  bool shelter = false;
  qint64 startTime = 0;
  QString videoPath;
  QString thumbPath;
  QString indexPath;  // not in the reply
  QString videoKey;   // decrypts the segment
  QString thumbKey;
  QString indexKey;

  // The elements of result.rows in order; `ok` as for StorageSession.
  static QList<StorageVideoSession> fromJson(const QJsonObject& reply, bool& ok);
};

// A camera's cloud-storage plan.
struct AppVipStatus {
  qint32 code = 0;
  QString message;
  QString status;
  qint64 expireTime = 0;
  qint32 orderId = 0;
  qint32 lifecycle = 0;  // days of recordings kept
  qint32 storageType = 0;
  QString planName;
  qint32 state = 0;  // 1 = in force
  bool isFree = false;
  qint32 lastPlan = 0;
  qint32 vipType = 0;
  qint32 payType = 0;
  bool canCut = false;
  bool hasShape = false;  // read as an integer: true when not 0

  // `ok` when the reply has "result" and "code" and its code is 0; the
  // fields come from the result object.
  static AppVipStatus fromJson(const QJsonObject& reply, bool& ok);
};

// Expiry of a camera's cloud-storage plan.
struct AppVipExpireTime {
  qint64 expireTime = 0;
  qint32 expirationButShow = 0;

  // `ok` as for AppVipStatus.
  static AppVipExpireTime fromJson(const QJsonObject& reply, bool& ok);
};

// The address of a gateway download reply {"code", "message", "result":
// {"downloadUrl": text}}: result.downloadUrl when it is a string, else empty.
// `complete` tells whether the reply has all three top-level keys.
QString downloadUrlOf(const QJsonObject& reply, bool& complete);

Q_DECLARE_METATYPE(RoomList)
Q_DECLARE_METATYPE(StorageSession)
Q_DECLARE_METATYPE(StorageVideoSession)
Q_DECLARE_METATYPE(AppVipStatus)
Q_DECLARE_METATYPE(AppVipExpireTime)
