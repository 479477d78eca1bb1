// Vendor gateway replies: the body as the REST client takes it (a JSON
// object), then every model the facade builds from such a reply.
#include <QJsonDocument>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>

#include "cloud/QIViotCameraStat.h"
#include "cloud/ReplyModels.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
  QJsonParseError err;
  const QJsonDocument doc = QJsonDocument::fromJson(bytes, &err);
  if (err.error != QJsonParseError::NoError || !doc.isObject()) return 0;
  const QJsonObject reply = doc.object();
  bool ok = false;
  RoomList rooms;
  if (rooms.fromJson(reply) && !rooms.rooms.isEmpty() && !rooms.rooms.first().dids.isEmpty())
    rooms.getHomeByDid(rooms.rooms.first().dids.first());
  QIViotCameraStat::fromJson(reply, ok);
  StorageSession::fromJson(reply, ok);
  const QList<StorageVideoSession> rows = StorageVideoSession::fromJson(reply, ok);
  AppVipStatus::fromJson(reply, ok);
  AppVipExpireTime::fromJson(reply, ok);
  bool complete = false;
  downloadUrlOf(reply, complete);
  (void)rows;
  return 0;
}
