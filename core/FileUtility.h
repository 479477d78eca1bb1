#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QString>

// Whole-file reads and writes (plain files and Qt resources).
class FileUtility {
 public:
  FileUtility() {}
  ~FileUtility() {}

  // The whole file; empty when it does not exist or cannot be opened.
  static QByteArray readAllBytes(const QString& path);
  // The file as UTF-8 text up to its first NUL byte; empty when unreadable.
  static QString readAll(const QString& path);
  // False, with `document` untouched, for an empty or unreadable file;
  // otherwise `document` takes the parse result (null when the text is not
  // JSON) and the result is true only when it parsed without error.
  static bool readAllJson(const QString& path, QJsonDocument& document);
  // Creates or truncates the file and writes all of `data`. False when the
  // file cannot be opened (it is then left as it was) or not all bytes could
  // be written.
  static bool writeAllBytes(const QString& path, const QByteArray& data);
};
