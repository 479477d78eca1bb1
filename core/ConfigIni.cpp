/*
 * Reads and writes single INI values through a QSettings opened afresh in each call, so nothing is
 * cached in this class. The overloads without a file name use appInfo.ini.
 */
#include "core/ConfigIni.h"

#include <QSettings>

#include "core/QivAppFS.h"

namespace {
QString iniPath(const QString& file) { return QivAppFS::getUserDataDir() + "/" + file; }
}  // namespace

QString ConfigIni::value(const QString& file, const QString& key, const QString& def) {
  QSettings s(iniPath(file), QSettings::IniFormat);
  return s.value(key, def).toString();
}

void ConfigIni::setValue(const QString& file, const QString& key, const QString& value) {
  QSettings s(iniPath(file), QSettings::IniFormat);
  s.setValue(key, value);
  // Writes the change out before the call returns.
  s.sync();
}

QString ConfigIni::value(const QString& key, const QString& def) { return value("appInfo.ini", key, def); }
void ConfigIni::setValue(const QString& key, const QString& value) { setValue("appInfo.ini", key, value); }
