#pragma once

#include <QString>

// Where the developer windows keep their files, and their deployment values
// (the "devtools" object of the deployment settings).
namespace devconfig {

// "<program folder>/<name>" when that folder is writable, else the same name
// in the user data folder.
QString settingsFile(const QString& name);
// Tests keep the settings files in a folder of their own.
void setSettingsDirForTest(const QString& dir);
// The console's SDK log file, in the user data folder.
QString logFile();
// A string member of the "devtools" deployment object ("" when unset).
QString value(const QString& key);

}  // namespace devconfig
