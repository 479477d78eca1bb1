/*
 * Turns a device-profile document into heap-allocated profiles appended to the caller's list. Only
 * bytes that are not JSON fail the call: missing or mistyped fields take defaults, and incomplete
 * rows are skipped.
 */
#include "core/DeviceProfile.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

QList<VideoSolution> DeviceProfile::defaultVideoSolutions() {
  return {VideoSolution{1, "SD", 640, 360}, VideoSolution{2, "HD", 1920, 1080}};
}

bool DeviceProfile::parseList(const QByteArray& bytes, QList<DeviceProfile*>& out, int& count) {
  count = 0;
  QJsonParseError err;
  const QJsonDocument doc = QJsonDocument::fromJson(bytes, &err);
  if (err.error != QJsonParseError::NoError) {
    qCritical("invalid device profile bytes, %s", qUtf8Printable(err.errorString()));
    return false;
  }
  // JSON without a "devices" array gives an empty array here, so the call succeeds with a count of
  // 0.
  const QJsonArray devices = doc.object().value("devices").toArray();
  count = devices.size();
  for (const QJsonValue& v : devices) {
    const QJsonObject o = v.toObject();
    auto* p = new DeviceProfile;
    p->productKey = o.value("ProductKey").toString();
    p->notCamera = o.value("not_camera").toBool(false);
    p->ptzDirection = o.value("ptz_direction").toInt(0);
    p->cloudStorage = o.value("cloud_storage").toInt(0);
    p->cloudVersion = o.value("cloud_version").toString();
    for (const QJsonValue& row : o.value("eventlist").toArray()) {
      const QJsonArray a = row.toArray();
      if (!row.isArray() || a.size() < 3) continue;
      p->eventList << DeviceEventType{a[0].toString(), a[1].toString(), a[2].toString()};
    }
    for (const QJsonValue& row : o.value("video_solution").toArray()) {
      const QJsonArray a = row.toArray();
      if (!row.isArray() || a.size() < 4) continue;
      // The id is expected as a string and the sizes as numbers: ["2", "HD", 1920, 1080] becomes
      // {2, "HD", 1920, 1080}.
      p->videoSolutions << VideoSolution{a[0].toString().toInt(), a[1].toString(), a[2].toInt(0), a[3].toInt(0)};
    }
    // Runs after the rows are read, so a product whose rows were all skipped gets the defaults
    // too.
    if (p->videoSolutions.isEmpty()) p->videoSolutions = DeviceProfile::defaultVideoSolutions();
    out << p;
  }
  return true;
}

