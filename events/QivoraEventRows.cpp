#include "events/QivoraEventRows.h"

namespace QivoraEventRows {

QList<DeviceEventType> builtInTypes() {
  return {{"default", "All events", "All events show"},
          {"linger,humanFace,humanShape", "PEOPLE detected", "PEOPLE detected show"}};
}

QList<DeviceEventType> typesFor(const DeviceProfile* profile) {
  if (!profile || profile->eventList.isEmpty()) return builtInTypes();
  return profile->eventList;
}

QJsonArray intelligentTypeList(const QString& types) {
  QJsonArray list;
  if (types == QLatin1String("default")) return list;
  for (const QString& name : types.split(QLatin1Char(','))) list.append(name);
  return list;
}

QString eventType2String(const StorageSession& session, const QList<DeviceEventType>& types) {
  QString kind;
  if (session.linger || session.humanFace || session.humanShape) {
    kind = QStringLiteral("linger");
  } else if (session.bell) {
    kind = QStringLiteral("bell");
  }
  for (const DeviceEventType& row : types) {
    if (row.code.contains(kind)) return row.displayKey;
  }
  return QStringLiteral("undefine event");
}

QList<StorageSession> newRows(const QList<StorageSession>& reply, const QList<qint64>& listedEnds) {
  QList<qint64> ends = listedEnds;
  QList<StorageSession> out;
  for (int i = reply.size() - 1; i >= 0; --i) {
    if (ends.contains(reply[i].endTime)) continue;
    ends << reply[i].endTime;
    out << reply[i];
  }
  return out;
}

}  // namespace QivoraEventRows
