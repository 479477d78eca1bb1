/*
 * Builds the program's paths as plain strings under the first application data folder that Qt
 * reports. The one piece of state is the application name, which goes into the log and
 * per-application config paths.
 */
#include "core/QivAppFS.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {
QString& appName() {
  static QString name;
  return name;
}
}  // namespace

void QivAppFS::setAppName(const QString& name) { appName() = name; }

// An empty name is filled from QCoreApplication on first use and then kept, so a later change of
// applicationName goes unseen here until setAppName stores an empty name.
QString QivAppFS::getAppName() {
  if (appName().isEmpty()) appName() = QCoreApplication::applicationName();
  return appName();
}

// Qt derives this location from QCoreApplication's own names, so setAppName does not move it.
QString QivAppFS::getUserDataDir() {
  const QStringList dirs = QStandardPaths::standardLocations(QStandardPaths::AppDataLocation);
  if (dirs.isEmpty()) return QString();
  return QDir::cleanPath(QFileInfo(dirs.first()).absoluteFilePath());
}

QString QivAppFS::getUserDataDirFor(const QString& name) {
  return QDir::cleanPath(QFileInfo(getUserDataDir() + "/" + name).absoluteFilePath());
}

QString QivAppFS::getUserConfigDir() { return getUserDataDirFor("Config"); }
QString QivAppFS::getUserConfigFile() { return getUserConfigDir() + "/app_info"; }
QString QivAppFS::getAppConfigDir() { return getUserDataDirFor(getAppName() + ".config"); }
QString QivAppFS::getAppConfigFile() { return getAppConfigDir() + "/app_info"; }
QString QivAppFS::getLogDir() { return getUserDataDirFor("Log"); }
// With the name "demo" this ends in "Log/demo.log", and the backup in "Log/demo.log.bak".
QString QivAppFS::getLogFilePath() { return getLogDir() + "/" + getAppName() + ".log"; }
QString QivAppFS::getBackupLogFilePath() { return getLogFilePath() + ".bak"; }
QString QivAppFS::getPluginDir() { return getUserDataDirFor("Plugin"); }
QString QivAppFS::getTempDir() { return getUserDataDirFor("Temp"); }
QString QivAppFS::getCacheDir() { return getUserDataDirFor("Cache"); }
QString QivAppFS::getAppDir() { return getUserDataDir(); }
QString QivAppFS::getTempFile() { return QString(); }
