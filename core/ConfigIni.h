#pragma once

#include <QString>

// Single string values in INI files directly in the user data folder.
class ConfigIni {
 public:
  static QString value(const QString& file, const QString& key, const QString& def);
  static void setValue(const QString& file, const QString& key, const QString& value);
  static QString value(const QString& key, const QString& def);
  static void setValue(const QString& key, const QString& value);
};
