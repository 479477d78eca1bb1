#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

// JSON text conversions.
class JSONUtility {
 public:
  // The object as indented JSON text.
  static QString Object2String(const QJsonObject& object);
  // Object2String as UTF-8 bytes.
  static QByteArray Object2ByteArray(const QJsonObject& object);
  // True when the text parsed without error into a non-empty document.
  static bool String2Object(const QString& text, QJsonDocument& document);
  static bool Bytes2Object(const QByteArray& bytes, QJsonDocument& document);
};
