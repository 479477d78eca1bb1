/*
 * Path functions sharing one root, the user data folder. A name given to setAppName affects only
 * the log file and per-application config paths, so set it before asking for those.
 */
#pragma once

#include <QString>

// Where the program keeps its own files. Nothing here creates a folder.
class QivAppFS {
 public:
  static void setAppName(const QString& name);
  static QString getAppName();

  static QString getUserDataDir();
  static QString getUserDataDirFor(const QString& name);
  static QString getUserConfigDir();
  static QString getUserConfigFile();
  static QString getAppConfigDir();
  static QString getAppConfigFile();
  static QString getLogDir();
  static QString getLogFilePath();
  static QString getBackupLogFilePath();
  static QString getPluginDir();
  static QString getTempDir();
  static QString getCacheDir();
  static QString getAppDir();
  static QString getTempFile();
};
