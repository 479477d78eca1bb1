#pragma once

// Conversions of JSON members into record fields, shared by the reply types:
// a text is a JSON string or empty; a flag is true only for the literal true;
// an integer is a whole number within 32 bits or 0; a number is truncated
// toward zero to 64 bits (0 when it is not a number or does not fit).

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <cmath>
#include <limits>

namespace jsonconv {

inline QString text(const QJsonValue& v) { return v.isString() ? v.toString() : QString(); }

inline bool flag(const QJsonValue& v) { return v.isBool() && v.toBool(); }

inline int integer(const QJsonValue& v) {
  if (!v.isDouble()) return 0;
  const double d = v.toDouble();
  if (!std::isfinite(d) || d < std::numeric_limits<int>::min() || d > std::numeric_limits<int>::max()) return 0;
  const int i = static_cast<int>(d);
  return static_cast<double>(i) == d ? i : 0;
}

inline qint64 number(const QJsonValue& v) {
  if (!v.isDouble()) return 0;
  const double d = std::trunc(v.toDouble());
  // 2^63 is exactly representable; every double below it fits.
  if (!std::isfinite(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0) return 0;
  return static_cast<qint64>(d);
}

inline QString text(const QJsonObject& o, const char* key) { return text(o.value(QLatin1String(key))); }
inline bool flag(const QJsonObject& o, const char* key) { return flag(o.value(QLatin1String(key))); }
inline int integer(const QJsonObject& o, const char* key) { return integer(o.value(QLatin1String(key))); }
inline qint64 number(const QJsonObject& o, const char* key) { return number(o.value(QLatin1String(key))); }
inline bool has(const QJsonObject& o, const char* key) { return o.contains(QLatin1String(key)); }

}  // namespace jsonconv
