/*
 * Turns the downloaded version text into the version, page address and prompt flag, writing to the
 * output only after all checks have passed.
 */
#include "shell/VersionDocument.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

bool VersionDocument::parse(QByteArray body, VersionDocument& out) {
  const int nul = body.indexOf('\0');
  if (nul >= 0) body.truncate(nul);
  QJsonParseError error;
  // The round trip through QString replaces invalid UTF-8 bytes, so a stray byte alone does not
  // fail the parse.
  const QJsonDocument doc = QJsonDocument::fromJson(QString::fromUtf8(body).toUtf8(), &error);
  if (doc.isNull() || error.error != QJsonParseError::NoError || doc.object().isEmpty()) return false;
  const QJsonObject root = doc.object();
  if (!root.value("LatestVersion").isObject()) return false;
  const QJsonObject latest = root.value("LatestVersion").toObject();
  for (const char* key : {"version", "md5", "filesize", "filename"})
    if (!latest.value(key).isString()) return false;
  const QJsonValue mirrors = root.value("MirrorList");
  if (!mirrors.isArray() || mirrors.toArray().isEmpty()) return false;

  const QVersionNumber full = QVersionNumber::fromString(latest.value("version").toString());
  out.version = QVersionNumber(full.segmentAt(0), full.segmentAt(1), full.segmentAt(2));
  out.url = mirrors.toArray().at(0).toString();
  out.promptAtStartup = full.segmentCount() > 3;
  return true;
}
