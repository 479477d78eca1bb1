/*
 * Resolves the paths of the developer windows' files and reads their deployment strings. Paths are
 * worked out anew on each call, so a test folder set later takes effect at once.
 */
#include "devtools/DevConfig.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonObject>

#include "core/Deployment.h"
#include "core/QivAppFS.h"

namespace devconfig {

namespace {
QString g_settings_dir;
}

void setSettingsDirForTest(const QString& dir) { g_settings_dir = dir; }

QString settingsFile(const QString& name) {
  if (!g_settings_dir.isEmpty()) return QString("%1/%2").arg(g_settings_dir, name);
  const QString dir = QCoreApplication::applicationDirPath();
  if (QFileInfo(dir).isWritable()) return QString("%1/%2").arg(dir, name);
  const QString data = QivAppFS::getUserDataDir();
  // Only the user data folder is created here; the test folder must already exist for a file to be
  // written there.
  QDir().mkpath(data);
  return QString("%1/%2").arg(data, name);
}

QString logFile() {
  const QString data = QivAppFS::getUserDataDir();
  QDir().mkpath(data);
  return data + "/log.txt";
}

QString value(const QString& key) {
  const QJsonValue v = Deployment::object("devtools").value(key);
  // A number or a flag also reads as "", not as its text.
  return v.isString() ? v.toString() : QString();
}

}  // namespace devconfig
