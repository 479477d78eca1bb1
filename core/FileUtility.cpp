/*
 * Reads and writes whole files. The text and JSON readers go through readAllBytes(), which gives
 * the same empty array for a missing, an unreadable and an empty file.
 */
#include "core/FileUtility.h"

#include <QFile>
#include <QJsonParseError>

QByteArray FileUtility::readAllBytes(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return QByteArray();
  const QByteArray data = file.readAll();
  file.close();
  return data;
}

QString FileUtility::readAll(const QString& path) {
  const QByteArray data = readAllBytes(path);
  const int nul = data.indexOf('\0');
  return QString::fromUtf8(data.constData(), nul < 0 ? data.size() : nul);
}

bool FileUtility::readAllJson(const QString& path, QJsonDocument& document) {
  const QByteArray data = readAllBytes(path);
  if (data.isEmpty()) return false;
  QJsonParseError error;
  document = QJsonDocument::fromJson(data, &error);
  return error.error == QJsonParseError::NoError;
}

bool FileUtility::writeAllBytes(const QString& path, const QByteArray& data) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  const bool written = file.write(data) == data.size();
  // write() may only fill QFile's buffer; flushing brings out errors such as a full disk while
  // they can still be reported.
  const bool flushed = file.flush();
  file.close();
  return written && flushed && file.error() == QFileDevice::NoError;
}
