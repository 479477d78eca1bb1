/*
 * Turns the JSON objects of gateway replies into plain value structs. Each parser of a whole reply
 * first checks that the top-level keys it needs are there, then reads the members of "result"
 * through the jsonconv helpers. Only that check decides success: once it passes, odd or missing
 * content gives default fields or an empty list, not a failure. The session parsers need three
 * keys whatever the code says, the plan parsers need a code of 0, and the room list needs "result"
 * alone.
 */
#include "cloud/ReplyModels.h"

#include <QJsonArray>

#include <algorithm>

#include "cloud/JsonConv.h"

using namespace jsonconv;

bool Room::fromJson(const QJsonObject& o) {
  // The has() guards make this a merge: a second parse into the same Room overwrites only the
  // fields that are given, and adds to dids.
  if (has(o, "id")) id = text(o, "id");
  if (has(o, "name")) name = text(o, "name");
  if (has(o, "parentid")) parentid = text(o, "parentid");
  if (has(o, "shareflag")) shareflag = integer(o, "shareflag");
  if (has(o, "icon")) icon = text(o, "icon");
  if (has(o, "dids")) {
    for (const QJsonValue& v : o.value(QLatin1String("dids")).toArray()) {
      const QString did = text(v);
      if (!did.isEmpty()) dids << did;
    }
  }
  return true;
}

bool RoomList::fromJson(const QJsonObject& reply) {
  if (!has(reply, "result")) return false;
  // A "result" that is not an array reads as an empty one, so the reply is accepted with no rooms.
  // An element that is not an object still adds a Room with default fields.
  for (const QJsonValue& v : reply.value(QLatin1String("result")).toArray()) {
    Room room;
    room.fromJson(v.toObject());
    rooms << room;
  }
  return true;
}

Room* RoomList::getHomeByDid(const QString& did) {
  // Iterating by non-const reference detaches the list from any copy sharing its data, so a change
  // through the returned pointer reaches this RoomList only.
  for (Room& room : rooms)
    if (room.dids.contains(did, Qt::CaseSensitive)) return &room;
  return nullptr;
}

namespace {

// Tests presence, not success: a reply with code 500 and a "result" passes, and the session
// parsers then report ok as true.
bool hasEnvelope(const QJsonObject& reply) {
  return has(reply, "code") && has(reply, "message") && has(reply, "result");
}

// Gives an empty object when "result" is of another type, so the fields read from it fall back to
// their defaults.
QJsonObject resultObject(const QJsonObject& reply) { return reply.value(QLatin1String("result")).toObject(); }

// Plan replies: "result" and "code" present, the top-level code 0.
bool planEnvelope(const QJsonObject& reply) {
  // The presence test of "code" matters, since integer() reads a missing member as 0, which would
  // pass for success.
  return has(reply, "result") && has(reply, "code") && integer(reply, "code") == 0;
}

}  // namespace

QList<StorageSession> StorageSession::fromJson(const QJsonObject& reply, bool& ok) {
  ok = false;
  QList<StorageSession> list;
  if (!hasEnvelope(reply)) return list;
  // "sessions" is an object keyed by name, not an array. Without it the list is empty and ok is
  // still true.
  const QJsonObject sessions = resultObject(reply).value(QLatin1String("sessions")).toObject();
  ok = true;
  QStringList names = sessions.keys();
  std::sort(names.begin(), names.end());  // by UTF-16 code units: "10" before "2"
  for (const QString& name : names) {
    // The member's name only sets the order; the session's id is read from inside the object.
    const QJsonObject o = sessions.value(name).toObject();
    StorageSession s;
    s.animal = flag(o, "animal");
    s.area = flag(o, "area");
    s.bell = flag(o, "bell");
    s.bicycle = flag(o, "bicycle");
    s.bucket = text(o, "bucket");
    s.car = flag(o, "car");
    s.cat = flag(o, "cat");
    s.cry = flag(o, "cry");
    s.dog = flag(o, "dog");
    s.duration = integer(o, "duration");
    s.endTime = number(o, "endTime");
    s.forced = flag(o, "forced");
    s.goods = flag(o, "goods");
    s.humanFace = flag(o, "humanFace");
    s.humanShape = flag(o, "humanShape");
    s.linger = flag(o, "linger");
    s.move = flag(o, "move");
    s.pir = flag(o, "pir");
    s.sessionId = text(o, "sessionId");
    s.shelter = flag(o, "shelter");
    s.startTime = number(o, "startTime");
    s.thumbKey = text(o, "thumbKey");
    s.thumbPath = text(o, "thumbPath");
    list << s;
  }
  return list;
}

QList<StorageVideoSession> StorageVideoSession::fromJson(const QJsonObject& reply, bool& ok) {
  ok = false;
  QList<StorageVideoSession> list;
  if (!hasEnvelope(reply)) return list;
  const QJsonArray rows = resultObject(reply).value(QLatin1String("rows")).toArray();
  ok = true;
  for (const QJsonValue& v : rows) {
    // A row that is not an object still gives an entry with default fields, so the list is as long
    // as "rows".
    const QJsonObject o = v.toObject();
    StorageVideoSession s;
    s.animal = flag(o, "animal");
    s.bucket = text(o, "bucket");
    s.car = flag(o, "car");
    s.cry = flag(o, "cry");
    s.duration = integer(o, "duration");
    s.endTime = number(o, "endTime");
    s.goods = flag(o, "goods");
    s.humanFace = flag(o, "humanFace");
    s.humanShape = flag(o, "humanShape");
    s.linger = flag(o, "linger");
    s.move = flag(o, "move");
    s.sessionId = text(o, "sessionId");
    s.shelter = flag(o, "shelter");
    s.startTime = number(o, "startTime");
    s.videoPath = text(o, "videoPath");
    s.thumbPath = text(o, "thumbPath");
    s.videoKey = text(o, "videoKey");
    s.thumbKey = text(o, "thumbKey");
    s.indexKey = text(o, "indexKey");
    list << s;
  }
  return list;
}

AppVipStatus AppVipStatus::fromJson(const QJsonObject& reply, bool& ok) {
  ok = false;
  AppVipStatus s;
  if (!planEnvelope(reply)) return s;
  const QJsonObject r = resultObject(reply);
  // This code belongs to the result object; the top-level one was already found to be 0.
  s.code = integer(r, "code");
  s.message = text(r, "message");
  s.status = text(r, "status");
  s.expireTime = number(r, "expireTime");
  s.orderId = integer(r, "orderId");
  s.lifecycle = integer(r, "lifecycle");
  s.storageType = integer(r, "storageType");
  s.planName = text(r, "planName");
  s.state = integer(r, "state");
  s.isFree = flag(r, "isFree");
  s.lastPlan = integer(r, "lastPlan");
  s.vipType = integer(r, "vipType");
  s.payType = integer(r, "payType");
  s.canCut = flag(r, "canCut");
  // A number is expected here: 1 gives true, while a literal true reads as the integer 0 and gives
  // false.
  s.hasShape = integer(r, "hasShape") != 0;
  ok = true;
  return s;
}

AppVipExpireTime AppVipExpireTime::fromJson(const QJsonObject& reply, bool& ok) {
  ok = false;
  AppVipExpireTime t;
  // The returned struct then has expireTime 0, so ok is what tells a refused reply from a real 0.
  if (!planEnvelope(reply)) return t;
  const QJsonObject r = resultObject(reply);
  t.expireTime = number(r, "expireTime");
  t.expirationButShow = integer(r, "expirationButShow");
  ok = true;
  return t;
}

QString downloadUrlOf(const QJsonObject& reply, bool& complete) {
  complete = reply.contains("code") && reply.contains("message") && reply.contains("result");
  // Read whether or not the reply is complete: a reply with only "result" and its downloadUrl
  // returns the address with `complete` false.
  const QJsonValue url = reply.value("result").toObject().value("downloadUrl");
  return url.isString() ? url.toString() : QString();
}
