/*
 * Turns the JSON bytes of a callout manifest into a version and a list of entries. A target stays
 * a name here, because GuideWindow::parseManifest() looks the control up in the window it covers.
 */
#include "shell/GuideManifest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

// Entries are appended and out is never cleared, so pass a fresh one. On false it is untouched.
bool GuideManifest::parse(const QByteArray& bytes, GuideManifest& out) {
  if (bytes.isEmpty()) return false;
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
  if (error.error != QJsonParseError::NoError) return false;
  // A root that is an array gives an empty object: version 0, no entries, still true.
  const QJsonObject root = doc.object();
  out.version = root.value("version").toInt(0);
  for (const QJsonValue& v : root.value("guides").toArray()) {
    const QJsonObject o = v.toObject();
    Entry e;
    GuideDefinition& d = e.definition;
    // A numeric id 7 becomes "7"; an id written as a string reads as "0".
    d.id = QString::number(o.value("id").toInt(0));
    d.x = o.value("x").toInt(0);
    d.y = o.value("y").toInt(0);
    d.width = o.value("width").toInt(0);
    d.height = o.value("height").toInt(0);
    d.closePolicy = o.value("closePolicy").toObject().value("policy").toInt(0);
    d.placement = o.value("placement").toInt(0);
    d.offsetX = o.value("placementTargetOffsetX").toInt(0);
    d.offsetY = o.value("placementTargetOffsetY").toInt(0);
    d.background = o.value("background").toString();
    d.title = o.value("title").toString();
    d.titleStyle = o.value("titleStyle").toString();
    d.content = o.value("content").toString();
    d.contentStyle = o.value("contentStyle").toString();
    e.targetName = o.value("placementTarget").toString();
    out.entries.append(e);
  }
  return true;
}
