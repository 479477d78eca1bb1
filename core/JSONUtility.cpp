/*
 * Converts between JSON objects, text and UTF-8 bytes; text is parsed by way of Bytes2Object(), so
 * both forms follow one success rule.
 */
#include "core/JSONUtility.h"

#include <QJsonParseError>

QString JSONUtility::Object2String(const QJsonObject& object) {
  return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Indented));
}

QByteArray JSONUtility::Object2ByteArray(const QJsonObject& object) { return Object2String(object).toUtf8(); }

bool JSONUtility::String2Object(const QString& text, QJsonDocument& document) {
  return Bytes2Object(text.toUtf8(), document);
}

bool JSONUtility::Bytes2Object(const QByteArray& bytes, QJsonDocument& document) {
  QJsonParseError error;
  // The document is replaced even on failure, then by a null one.
  document = QJsonDocument::fromJson(bytes, &error);
  return error.error == QJsonParseError::NoError && !document.isEmpty();
}
