#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

// Names of the user's media files (snapshots, recordings, saved event
// pictures and videos), the event-cache folders and the players' time labels.
class ClientConfig {
 public:
  // The folder of user files is the file-storage folder, created when it is
  // missing; when it cannot be created, the desktop, then the user data folder.
  // "<name> yyyy.MM.dd HH.mm.ss.zzz.png" in the folder of user files.
  static QString screenshotFileFullPath(const QString& name);
  // "<name> yyyy.MM.dd HH.mm.ss.zzz.<extension>" in the folder of user files.
  static QString recordFileFullPath(const QString& name, const QString& extension);
  // Always empty.
  static QString recordFileFullPath(const QString& name, const QDateTime& start, const QDateTime& end);
  // Same naming as recordFileFullPath, for saved event videos.
  static QString houseKeepingFileFullPath(const QString& name, const QString& extension);

  // The user data folder followed by each part, every missing level created.
  // Each part must be one path component: not empty, not "." or "..", no
  // "/" and no NUL; otherwise, or when a level cannot be created, the result
  // is "" (nothing is created for a refused part).
  static QString FileFullPath(const QStringList& parts);
  // Makes sure the folder exists with all its parents; returns the path.
  static QString mkMutiDir(QString path);
  // Deletes the folder's readable and writable entries, recursively, and then
  // the folder when it is empty. Symbolic links are removed, never followed.
  static void clearFolder(const QString& folder);

  // "hh:mm:ss"; "00:00:00" for 0 or less, "99:59:59" from 100 hours on.
  static QString secToTime(int seconds);
  // `n` with a leading "0" when it is 9 or less.
  static QString unitFormat(int n);

 private:
  static QString userFileFullPath(const QString& fileName);
};
