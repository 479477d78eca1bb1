#pragma once

#include <QByteArray>
#include <QString>
#include <QVersionNumber>

// The version document the version check downloads (UTF-8 JSON): what it
// offers, when every required key is there with its type.
struct VersionDocument {
  QVersionNumber version;  // the first three numbers of LatestVersion.version
  QString url;             // MirrorList[0], the download page
  bool promptAtStartup = false;  // more than three numbers in the version

  // False when the text is not such a document (a key missing or of another
  // type, MirrorList empty). The text ends at its first NUL byte.
  static bool parse(QByteArray body, VersionDocument& out);
};
