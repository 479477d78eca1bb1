/*
 * Turns a camera's JSON texts into plain values, with no state shared between calls. Each parser
 * starts from a result that means nothing was learned and fills it in as its checks pass.
 * Malformed or unexpected input therefore ends in an early return of what is known so far, not in
 * an error.
 */
#include "camera/DeviceReplies.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

MonthRecordReply MonthRecordReply::parse(const QByteArray& reply) {
  MonthRecordReply r;
  const int nul = reply.indexOf('\0');
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(nul >= 0 ? reply.left(nul) : reply, &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return r;
  const QJsonObject root = doc.object();
  // The kind moves on before the check it names, so an early return tells how far the reply got:
  // {"code": 500} gives BadCode, {"code": 200, "data": {}} gives NoFlags.
  r.kind = BadCode;
  if (!root.contains("code") || root.value("code").toInt() != 200) return r;
  r.kind = NoFlags;
  const QJsonValue data = root.value("data");
  if (!data.isObject() || !data.toObject().contains("RecordFlags")) return r;
  r.kind = Flags;
  r.flags = data.toObject().value("RecordFlags").toString();
  return r;
}

ThingPropertyReply ThingPropertyReply::parse(const QByteArray& reply) {
  ThingPropertyReply r;
  // getSleepStatus passes its whole zero-filled buffer; without the cut the parser would reject
  // the bytes after the closing brace.
  const int nul = reply.indexOf('\0');
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(nul >= 0 ? reply.left(nul) : reply, &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return r;
  const QJsonValue data = doc.object().value("data");
  if (!data.isObject()) return r;
  const QJsonObject d = data.toObject();
  const QJsonValue sleep = d.value("SleepStatus");
  // A default of 0 would pass for a real status, which getSleepStatus reports as a change.
  if (sleep.isObject() && sleep.toObject().contains("value")) r.sleepStatus = sleep.toObject().value("value").toInt(-1);
  const QJsonValue quality = d.value("StreamVideoQuality");
  if (quality.isObject() && quality.toObject().contains("value")) {
    r.hasQuality = true;
    r.quality = quality.toObject().value("value").toInt();
  }
  return r;
}

DevicePropertyMessage DevicePropertyMessage::parse(const QByteArray& text, const QString& did) {
  DevicePropertyMessage m;
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return m;
  const QJsonObject root = doc.object();
  if (!root.contains("method") || !root.contains("params")) return m;
  const QJsonObject params = root.value("params").toObject();
  if (!params.contains("deviceName")) return m;
  if (root.value("method").toString() != QLatin1String("thing.properties")) return m;
  // eventCallback hands an MQTT message to every driver in the device map; this match drops other
  // cameras' messages.
  if (!params.contains("iotId") || params.value("iotId").toString() != did) return m;
  if (!params.contains("items")) return m;
  const QJsonObject items = params.value("items").toObject();
  const QJsonObject sleep = items.value("SleepStatus").toObject();
  const QJsonObject quality = items.value("StreamVideoQuality").toObject();
  const QJsonObject motor = items.value("MotorPositon").toObject();
  // One message yields one result, sleep before quality before motor: if SleepStatus and
  // StreamVideoQuality both carry a value, only the sleep status is reported.
  if (sleep.contains("value")) {
    m.kind = SleepStatus;
    m.value = sleep.value("value").toInt();
  } else if (quality.contains("value")) {
    m.kind = VideoQuality;
    m.value = quality.value("value").toInt();
  } else if (motor.contains("value") && motor.value("value").isString()) {
    const QStringList parts = motor.value("value").toString().split(',');
    // "-2,0,5" gives PtzAtLimit with -2; "0,0,5" and the two-part "-2,0" stay Nothing.
    if (parts.size() >= 3) {
      bool ok = false;
      int first = parts.first().toInt(&ok, 10);
      if (!ok) first = 0;
      if (first >= -4 && first <= -1) {
        m.kind = PtzAtLimit;
        m.value = first;
      }
    }
  }
  return m;
}
