/*
 * Stores the camera order as comma-joined ids; orderFor() goes through read() and, when the file
 * is missing, seeds it through write().
 */
#include "shell/DeviceOrderFile.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

#include "core/FileUtility.h"
#include "core/QivAppFS.h"

namespace DeviceOrderFile {

QString path() { return QivAppFS::getUserDataDir() + "/DevicesSort.txt"; }

QStringList read(bool& exists) {
  exists = QFileInfo::exists(path());
  if (!exists) return {};
  QByteArray bytes = FileUtility::readAllBytes(path());
  // Only the bytes before the first NUL count: "a,b" followed by NUL and more bytes gives a and b,
  // and a leading NUL makes the file count as empty.
  const int nul = bytes.indexOf('\0');
  if (nul >= 0) bytes.truncate(nul);
  if (bytes.isEmpty()) {
    qWarning("exists sort but is empty");
    return {};
  }
  return QString::fromLatin1(bytes).split(',', Qt::KeepEmptyParts);
}

bool write(const QStringList& ids) {
  QDir().mkpath(QFileInfo(path()).absolutePath());
  return FileUtility::writeAllBytes(path(), ids.join(',').toLocal8Bit());
}

QStringList orderFor(const QStringList& reported) {
  bool exists = false;
  const QStringList order = read(exists);
  if (!exists) {
    qWarning("not exists sort");
    write(reported);
    return {};
  }
  return order;
}

}  // namespace DeviceOrderFile
