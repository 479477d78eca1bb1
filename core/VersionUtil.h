#pragma once

#include <QString>
#include <QVersionNumber>

// The program's own version, read from the "CFBundleShortVersionString" entry
// of the Info.plist the build writes beside the executable (and installs to
// <prefix>/share/QIVORACamera).
class VersionUtil {
 public:
  // `path` is the executable's path. The version as major.minor.micro, or
  // the null version when no readable property list holds one.
  static QVersionNumber getModuleVersion(const QString& path);
  // Always empty.
  static QString GetFileVersion(const QString& path);

 private:
  static QVersionNumber readPlistVersion(const QString& plistPath);
};
