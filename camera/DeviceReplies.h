#pragma once

#include <QByteArray>
#include <QString>

// Texts a camera sends through the stream functions, read without touching
// any session.

// The answer of the "QueryMonthRecord" thing service:
// {"code": 200, "data": {"RecordFlags": "0110..."}} (one character a day).
struct MonthRecordReply {
  enum Kind { NotAnObject, BadCode, NoFlags, Flags };
  Kind kind = NotAnObject;
  QString flags;

  // The text ends at its first NUL byte.
  static MonthRecordReply parse(const QByteArray& reply);
};

// The answer of a thing-property query: {"data": {"SleepStatus": {"value":
// 0}, "StreamVideoQuality": {"value": 2}, ...}}; each member may be missing.
struct ThingPropertyReply {
  int sleepStatus = -1;      // data.SleepStatus.value, -1 when absent or not a number
  bool hasQuality = false;   // data.StreamVideoQuality carries a value
  int quality = 0;           // data.StreamVideoQuality.value

  // The text ends at its first NUL byte.
  static ThingPropertyReply parse(const QByteArray& reply);
};

// A device property message over MQTT: {"method": "thing.properties",
// "params": {"deviceName", "iotId", "items": {...}}}; what it says about the
// camera `did`.
struct DevicePropertyMessage {
  enum Kind {
    Nothing,      // not for this camera, or nothing the client acts on
    SleepStatus,  // items.SleepStatus.value
    VideoQuality, // items.StreamVideoQuality.value
    PtzAtLimit,   // items.MotorPositon.value "a,b,c" with a in -4..-1
  };
  Kind kind = Nothing;
  int value = 0;

  static DevicePropertyMessage parse(const QByteArray& text, const QString& did);
};
