/*
 * Checks how a version is read from the Info.plist that lies beside an executable path. A table of
 * documents is written one at a time into a temporary folder and each result is compared with the
 * expected three-part or null version. A separate test reads the file beside a built program, both
 * named through environment variables.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <cstdlib>

#include "TestEnv.h"
#include "core/VersionUtil.h"

namespace {

QByteArray plist(const QByteArray& version, const QByteArray& key = "key",
                 const QByteArray& name = "CFBundleShortVersionString") {
  // The entries before and after the tested one are decoys: a reader that took the wrong string
  // would return 9.9.9 or nothing instead of `version`.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
         "  <key>CFBundleName</key>\n  <string>QIVORACamera</string>\n"
         "  <" + key + ">" + name + "</" + key + ">\n  <string>" + version + "</string>\n"
         "  <key>CFBundleVersion</key>\n  <string>9.9.9</string>\n</dict>\n</plist>\n";
}

// Writes `content` as Info.plist into `folder` and asks for the version of an
// executable beside it.
QVersionNumber versionOf(const QString& folder, const QByteArray& content) {
  QDir().mkpath(folder);
  QFile f(folder + "/Info.plist");
  // The one-segment -1 is not null, so a failed write cannot pass for an expected null version.
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return QVersionNumber(-1);
  f.write(content);
  // Closing flushes the buffered text, which must be on disk before the lookup opens the file.
  f.close();
  return VersionUtil::getModuleVersion(folder + "/QIVORACamera");
}

TEST(VersionUtilTest, ShortVersionString) {
  qivtest::TempDir dir;
  const QString folder = QString::fromStdString(dir.path()) + "/user.name/app";  // dots in folder names are fine
  // Fewer than three parts give null, a fourth is dropped, and a non-numeric part counts as 0, so
  // 1.x.3 becomes 1.0.3.
  const struct {
    const char* name;
    QByteArray content;
    QVersionNumber expected;
  } cases[] = {
      {"three parts", plist("1.4.12"), QVersionNumber(1, 4, 12)},
      {"four parts", plist("1.4.12.7"), QVersionNumber(1, 4, 12)},
      {"two parts", plist("1.4"), QVersionNumber()},
      {"not a number", plist("1.x.3"), QVersionNumber(1, 0, 3)},
      {"empty", plist(""), QVersionNumber()},
      {"capital key element", plist("2.0.1", "KEY"), QVersionNumber(2, 0, 1)},
      {"lower-case entry name", plist("2.0.2", "key", "cfbundleshortversionstring"), QVersionNumber(2, 0, 2)},
      {"no such entry", plist("2.0.3", "key", "CFBundleOtherString"), QVersionNumber()},
      {"wrong root", "<list><dict><key>CFBundleShortVersionString</key><string>1.2.3</string></dict></list>",
       QVersionNumber()},
      {"root in capitals", "<PLIST><dict><key>CFBundleShortVersionString</key><string>1.2.3</string></dict></PLIST>",
       QVersionNumber(1, 2, 3)},
      {"no dict", "<plist><array/></plist>", QVersionNumber()},
      {"malformed", "<plist><dict><key>CFBundleShortVersionString</key><string>1.2.3</dict>", QVersionNumber()},
      {"not xml", "", QVersionNumber()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QVersionNumber v = versionOf(folder, c.content);
    EXPECT_EQ(v, c.expected) << v.toString().toStdString();
    EXPECT_TRUE(v.isNull() || v.segmentCount() == 3);
  }
  // Without the removal, the null below could come from the last case's empty file rather than a
  // missing one.
  QFile::remove(folder + "/Info.plist");
  EXPECT_TRUE(VersionUtil::getModuleVersion(folder + "/QIVORACamera").isNull());
  EXPECT_TRUE(VersionUtil::GetFileVersion(folder + "/QIVORACamera").isEmpty());
}

TEST(VersionUtilTest, BuildWritesTheProjectVersionBesideTheProgram) {
  const char* exe = std::getenv("QIV_APP_EXE");
  const char* expected = std::getenv("QIV_PROJECT_VERSION");
  ASSERT_TRUE(exe && expected);
  // The expected text needs exactly three parts, since 1.4 would parse to two segments and never
  // equal the result.
  EXPECT_EQ(VersionUtil::getModuleVersion(QString::fromLocal8Bit(exe)), QVersionNumber::fromString(expected));
}

}  // namespace
