/*
 * Turns the gateway's raw reply bytes into a SendCodeReply, raising `kind` one stage at a time, so
 * that an early return leaves the last stage reached.
 */
#include "signin/SendCodeReply.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

namespace {

// The reply's "code": a JSON number, or a string of decimal digits.
bool readCode(const QJsonValue& value, int& code) {
  if (value.isDouble()) {
    code = value.toInt(0);
    return true;
  }
  if (value.isString()) {
    const QString text = value.toString();
    if (text.isEmpty()) return false;
    for (const QChar c : text)
      if (c < '0' || c > '9') return false;
    bool ok = false;
    // Digits alone can still overflow an int: "99999999999" passes the loop, toInt reports
    // failure, and the reply stays at NoCode.
    code = text.toInt(&ok);
    return ok;
  }
  return false;
}

}  // namespace

SendCodeReply SendCodeReply::parse(const QByteArray& bytes) {
  SendCodeReply r;
  const QJsonDocument doc = QJsonDocument::fromJson(bytes);
  if (!doc.isObject()) return r;
  const QJsonObject object = doc.object();
  r.kind = NoCode;
  if (!object.contains("code") || !object.contains("result") || !readCode(object.value("code"), r.code)) return r;
  r.kind = Done;
  r.message = object.value("message").toString();
  return r;
}
