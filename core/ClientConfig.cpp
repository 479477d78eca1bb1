/*
 * Builds paths for the user's media files, creates and clears folders, and formats durations.
 * Media names are stamped with the current time and then go through userFileFullPath(), which
 * cleans the name and picks the first usable folder. FileFullPath() refuses bad parts before it
 * touches the disk, while mkMutiDir() takes the path as given.
 */
#include "core/ClientConfig.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "core/ClientContext.h"
#include "core/PathUtility.h"
#include "core/QivAppFS.h"

namespace {

QString stamp(const QString& name, const QString& extension) {
  // One reading serves both date and time, so they cannot fall on two sides of midnight. The
  // four-argument arg() fills all places in one pass, so a "%2" inside the name stays as it is.
  const QDateTime now = QDateTime::currentDateTime();
  return QString("%1 %2 %3.%4")
      .arg(name, now.toString("yyyy.MM.dd"), now.toString("HH.mm.ss.zzz"), extension);
}

bool isDir(const QString& path) { return !path.isEmpty() && QFileInfo(path).isDir(); }

// Refusing ".." and "/" keeps each part exactly one level below the path built so far.
bool isSingleComponent(const QString& part) {
  return !part.isEmpty() && part != QLatin1String(".") && part != QLatin1String("..") &&
         !part.contains(QLatin1Char('/')) && !part.contains(QChar(0));
}

}  // namespace

QString ClientConfig::userFileFullPath(const QString& fileName) {
  QString name = fileName;
  // Runs on the complete name, extension included, but before the folder is put in front, so the
  // folder's own separators stay.
  for (const QChar c : PathUtility::getInvalidFileNameChars()) name.replace(c, QLatin1Char('_'));

  QString folder = ClientContext::getFileStorage();
  // The chosen folder (or the desktop, which a fresh account may not have
  // yet) is created when it is missing, so that the file lands where the
  // user looks for it; only a folder that cannot be created falls back.
  if (!folder.isEmpty() && !isDir(folder) && !QDir().mkpath(folder))
    qWarning("file storage folder cannot be created, %s", qUtf8Printable(folder));
  if (!isDir(folder)) folder = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
  if (!isDir(folder)) folder = QivAppFS::getUserDataDir();
  return QString("%1/%2").arg(folder, name);
}

QString ClientConfig::screenshotFileFullPath(const QString& name) {
  return userFileFullPath(stamp(name, QStringLiteral("png")));
}

QString ClientConfig::recordFileFullPath(const QString& name, const QString& extension) {
  return userFileFullPath(stamp(name, extension));
}

QString ClientConfig::recordFileFullPath(const QString&, const QDateTime&, const QDateTime&) { return QString(); }

QString ClientConfig::houseKeepingFileFullPath(const QString& name, const QString& extension) {
  return userFileFullPath(stamp(name, extension));
}

QString ClientConfig::FileFullPath(const QStringList& parts) {
  // All parts are checked before anything is created: for {"a", ".."} not even "a" is made.
  for (const QString& part : parts) {
    if (!isSingleComponent(part)) return QString();
  }
  QString path = QivAppFS::getUserDataDir();
  if (path.isEmpty()) return QString();
  if (!isDir(path) && !QDir().mkpath(path)) return QString();
  for (const QString& part : parts) {
    path += QLatin1Char('/') + part;
    const QFileInfo level(path);
    if (level.isDir()) continue;
    // exists() follows links and is false for a dangling one, hence the separate link test. A link
    // to a folder has already passed as a folder above.
    if (level.exists() || level.isSymLink() || !QDir().mkdir(path)) return QString();
  }
  return path;
}

QString ClientConfig::mkMutiDir(QString path) {
  if (path.isEmpty() || QDir(path).exists()) return path;
  const int slash = path.lastIndexOf(QLatin1Char('/'));
  if (slash < 0) {
    QDir().mkdir(path);
    return path;
  }
  // With only "/a" present, "/a/b/c" recurses to "/a/b", which finds "/a", makes "b", and then "c"
  // is made here. A trailing "/" gives an empty name, so only the parent is made.
  QString parent = path.left(slash);
  const QString name = path.mid(slash + 1);
  if (!parent.isEmpty()) parent = mkMutiDir(parent);
  if (!name.isEmpty()) QDir().mkdir(parent + QLatin1Char('/') + name);
  return parent + QLatin1Char('/') + name;
}

void ClientConfig::clearFolder(const QString& folder) {
  const QFileInfo self(folder);
  // Must come before isDir(), which follows links and would let the target's contents be deleted.
  if (self.isSymLink()) {
    QFile::remove(folder);  // the link only
    return;
  }
  if (!self.isDir()) return;
  QDir dir(folder);
  const QFileInfoList entries =
      dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::Readable | QDir::Writable,
                        QDir::Name);
  for (const QFileInfo& entry : entries) {
    if (entry.isSymLink()) {
      if (entry.exists()) QFile::remove(entry.absoluteFilePath());
    } else if (entry.isDir()) {
      clearFolder(entry.absoluteFilePath());
    } else {
      QFile::remove(entry.absoluteFilePath());
    }
  }
  // rmdir() removes only an empty folder, so entries left behind keep the folder too.
  dir.rmdir(dir.absolutePath());
}

QString ClientConfig::secToTime(int seconds) {
  if (seconds <= 0) return QStringLiteral("00:00:00");
  if (seconds < 3600) return QStringLiteral("00:") + unitFormat(seconds / 60) + ":" + unitFormat(seconds % 60);
  // The hour field has two digits; 359999 seconds is the last value that fits, as 99:59:59.
  if (seconds >= 360000) return QStringLiteral("99:59:59");
  // 3725 gives 3725 / 3600 = 1, 125 / 60 = 2 and 3725 % 60 = 5, so "01:02:05".
  return unitFormat(seconds / 3600) + ":" + unitFormat(seconds % 3600 / 60) + ":" + unitFormat(seconds % 60);
}

QString ClientConfig::unitFormat(int n) {
  return n <= 9 ? QStringLiteral("0") + QString::number(n) : QString::number(n);
}
