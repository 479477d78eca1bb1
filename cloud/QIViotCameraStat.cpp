/*
 * Converts a device-list reply into records, checking the outer form first and then each element
 * by itself, so one bad element does not cost the rest of the list.
 */
#include "cloud/QIViotCameraStat.h"

#include <QJsonArray>

#include "cloud/JsonConv.h"

using namespace jsonconv;

QList<QIViotCameraStat> QIViotCameraStat::fromJson(const QJsonObject& reply, bool& ok) {
  ok = false;
  QList<QIViotCameraStat> list;
  // Only the presence of the keys counts; the value of "code" is not examined.
  if (!has(reply, "code") || !has(reply, "message") || !has(reply, "result")) return list;
  const QJsonValue result = reply.value(QLatin1String("result"));
  if (!result.isArray()) return list;
  ok = true;
  for (const QJsonValue& v : result.toArray()) {
    if (!v.isObject()) continue;
    const QJsonObject o = v.toObject();
    // Tests presence, not type: an "iotId" that is a number passes and leaves the id empty.
    if (!has(o, "identityId") || !has(o, "iotId")) continue;
    QIViotCameraStat s;
    s.identityId = text(o, "identityId");
    s.iotId = text(o, "iotId");
    s.isSubset = flag(o, "isSubset");
    s.parentIotId = text(o, "parentIotId");
    s.productKey = text(o, "productKey");
    s.deviceName = text(o, "deviceName");
    s.productName = text(o, "productName");
    s.categoryImage = text(o, "categoryImage");
    s.productModel = text(o, "productModel");
    s.nickName = text(o, "nickName");
    s.netType = text(o, "netType");
    s.thingType = text(o, "thingType");
    // A missing, fractional or oversized value becomes 0, which means shared here and not online
    // for "status".
    s.owned = integer(o, "owned");
    s.status = integer(o, "status");
    s.gmtModified = number(o, "gmtModified");
    s.groupId = text(o, "groupId");
    s.nodeType = text(o, "nodeType");
    s.gmtCreate = number(o, "gmtCreate");
    s.identityAlias = text(o, "identityAlias");
    s.productImage = text(o, "productImage");
    s.bindTime = number(o, "bindTime");
    s.isZan = flag(o, "isZan");
    s.useRn = flag(o, "useRn");
    s.categoryKey = text(o, "categoryKey");
    s.isCheckFirmware = flag(o, "isCheckFirmware");
    list << s;
  }
  return list;
}
