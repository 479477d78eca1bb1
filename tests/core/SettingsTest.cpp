/*
 * Checks the settings store behind QivUserConfig, the paths from QivAppFS and the ini values of
 * ConfigIni against real files. Before each test the fixture deletes the user data folder and
 * resets the config object. A test that needs existing content writes the file first and only then
 * calls getInstance, then checks results through the getters or by reading the file back. All
 * tests use the same folder and the same config object, so they must not run side by side on one
 * home directory.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include "QtTestEnv.h"
#include "TestEnv.h"
#include "core/ConfigIni.h"
#include "core/QivAppFS.h"
#include "core/QivUserConfig.h"

namespace {

class SettingsTest : public ::testing::Test {
 protected:
  // Both steps are needed: files left on disk would feed the next test, and so would values the
  // config object still holds in memory.
  void SetUp() override {
    QDir(QivAppFS::getUserDataDir()).removeRecursively();
    QivUserConfig::resetForTest();
  }
  // The parent folder is created first because QFile does not create missing folders, and SetUp
  // has just removed them. The file closes when f goes out of scope, so the bytes are on disk once
  // this returns. A failed ASSERT leaves only this helper, not the calling test.
  static void writeStore(const QByteArray& text, const QString& path = QivAppFS::getUserConfigFile()) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
  }
  // Uses EXPECT because ASSERT macros work only in functions returning void. A file that is
  // missing or does not parse gives an empty object, so the caller's comparisons then fail as
  // well.
  static QJsonObject readStore() {
    QFile f(QivAppFS::getUserConfigFile());
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return QJsonDocument::fromJson(f.readAll()).object();
  }
};

TEST_F(SettingsTest, LayoutDerivesFromTheUserDataFolder) {
  const QString base = QivAppFS::getUserDataDir();
  EXPECT_TRUE(base.endsWith("/qivora/QIVORACamera")) << base.toStdString();
  EXPECT_EQ(QivAppFS::getUserConfigFile(), base + "/Config/app_info");
  EXPECT_EQ(QivAppFS::getAppConfigFile(), base + "/QIVORACamera.config/app_info");
  EXPECT_EQ(QivAppFS::getLogFilePath(), base + "/Log/QIVORACamera.log");
  EXPECT_EQ(QivAppFS::getBackupLogFilePath(), base + "/Log/QIVORACamera.log.bak");
  EXPECT_EQ(QivAppFS::getTempFile(), QString());
}

// getInstance creates the folder, reads only hand back the caller's default, and the first
// setValue writes the file at once, with no separate save call.
TEST_F(SettingsTest, FirstStartCreatesFoldersButNoFileUntilTheFirstWrite) {
  QivUserConfig* c = QivUserConfig::getInstance();
  EXPECT_TRUE(QDir(QivAppFS::getUserConfigDir()).exists());
  EXPECT_FALSE(QFile::exists(QivAppFS::getUserConfigFile()));
  EXPECT_EQ(c->getValue("user_1", "room_type", "all"), "all");
  EXPECT_EQ(c->getIntValue("dev1", "quality", 1), 1);
  c->setValue("settings", "page_mode", 3);
  EXPECT_TRUE(QFile::exists(QivAppFS::getUserConfigFile()));
  EXPECT_EQ(readStore()["settings"].toObject()["page_mode"].toInt(), 3);
}

// The getters differ on a wrong type: the integer and boolean ones fall back to the caller's
// default, while getValue returns an empty string for a number. It uses the default when the group
// itself is not an object.
TEST_F(SettingsTest, TypeRules) {
  writeStore(R"({"settings": {"page_mode": 2.5, "remember": true, "name": 7},
                 "dev1": {"quality": "2"}, "grp": "text"})");
  QivUserConfig* c = QivUserConfig::getInstance();
  EXPECT_EQ(c->getIntValue("settings", "page_mode", 0), 0);   // not integral
  EXPECT_EQ(c->getIntValue("dev1", "quality", 1), 1);         // string, not a number
  EXPECT_EQ(c->getValue("settings", "name", "def"), "");      // number read as text
  EXPECT_EQ(c->getBooleanValue("settings", "remember", false), true);
  EXPECT_EQ(c->getBooleanValue("settings", "name", true), true);  // not a boolean: default
  EXPECT_EQ(c->getValue("grp", "k", "def"), "def");           // group is not an object
}

// A write touches just its own member: quality goes from the text "2" to the number 3 while other
// stays 5. The group grp held plain text, which cannot have members, so an object takes its place.
TEST_F(SettingsTest, WritesReplaceValuesAndKeepTheRest) {
  writeStore(R"({"dev1": {"quality": "2", "other": 5}, "grp": "text", "unknown": {"x": [1, 2]}})");
  QivUserConfig* c = QivUserConfig::getInstance();
  c->setValue("dev1", "quality", 3);
  c->setValue("grp", "k", QString("v"));
  const QJsonObject root = readStore();
  EXPECT_EQ(root["dev1"].toObject()["quality"].toInt(), 3);
  EXPECT_EQ(root["dev1"].toObject()["other"].toInt(), 5);
  EXPECT_EQ(root["grp"].toObject(), QJsonObject({{"k", "v"}}));
  EXPECT_EQ(root["unknown"].toObject()["x"].toArray().size(), 2);
  // Indented, four blanks per level.
  QFile f(QivAppFS::getUserConfigFile());
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  // Stops at the opening quote of the inner key, so it does not depend on which member of dev1
  // comes first.
  EXPECT_TRUE(f.readAll().contains("\n    \"dev1\": {\n        \""));
}

TEST_F(SettingsTest, LegacyStoreIsCopiedAndKept) {
  writeStore(R"({"updater": {"version": "1.2.3"}})", QivAppFS::getAppConfigFile());
  // No value is set in this test, so getInstance alone has to make the copy.
  QivUserConfig* c = QivUserConfig::getInstance();
  EXPECT_TRUE(QFile::exists(QivAppFS::getUserConfigFile()));
  EXPECT_TRUE(QFile::exists(QivAppFS::getAppConfigFile()));
  EXPECT_EQ(c->getValue("updater", "version", ""), "1.2.3");
}

TEST_F(SettingsTest, UnparsableStoreIsSetAsideBeforeTheFirstWrite) {
  writeStore("{ not json");
  QivUserConfig* c = QivUserConfig::getInstance();
  EXPECT_EQ(c->getIntValue("settings", "page_mode", 0), 0);
  c->setBooleanValue("settings", "remember", false);
  QFile bad(QivAppFS::getUserConfigFile() + ".bad");
  ASSERT_TRUE(bad.open(QIODevice::ReadOnly));
  EXPECT_EQ(bad.readAll(), QByteArray("{ not json"));
  // The fallback is true, so false can only come from the stored value.
  EXPECT_EQ(readStore()["settings"].toObject()["remember"].toBool(true), false);
}

// A key without a slash is stored under [General], and "Setting/Language" shows that a key with a
// slash can be read back by the same name. File names are relative to the user data folder.
TEST_F(SettingsTest, IniValues) {
  QDir().mkpath(QivAppFS::getUserDataDir());
  EXPECT_EQ(ConfigIni::value("setting.ini", "HardwareAcceleration", "2"), "2");  // file missing
  ConfigIni::setValue("setting.ini", "HardwareAcceleration", "0");
  EXPECT_EQ(ConfigIni::value("setting.ini", "HardwareAcceleration", "2"), "0");
  QFile f(QivAppFS::getUserDataDir() + "/setting.ini");
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_TRUE(f.readAll().contains("[General]\nHardwareAcceleration=0"));
  ConfigIni::setValue("language.ini", "Setting/Language", "chinese");
  EXPECT_EQ(ConfigIni::value("language.ini", "Setting/Language", ""), "chinese");
}

// The scenario itself; returns 0 when every check held (it may run in a
// child process under another uid, so it reports by number).
QString g_lastWarning;
// Qt takes a plain function pointer with no context argument, so the text has to go through a
// global. While this is installed, messages of other types are dropped.
void captureWarnings(QtMsgType type, const QMessageLogContext&, const QString& msg) {
  if (type == QtWarningMsg) g_lastWarning = msg;
}

int unwritableStoreScenario() {
  // Must come before the permissions change, since this call creates the folder that is then
  // locked.
  QivUserConfig* c = QivUserConfig::getInstance();
  const QString dir = QivAppFS::getUserConfigDir();
  // Without the write bit the owner can still list and enter the folder but cannot create a file
  // in it.
  if (!QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::ExeOwner)) return 1;
  QtMessageHandler previous = qInstallMessageHandler(&captureWarnings);
  c->setValue("settings", "page_mode", 2);
  qInstallMessageHandler(previous);
  if (!g_lastWarning.startsWith("cannot open appinfo: \"")) return 2;
  if (c->getIntValue("settings", "page_mode", 0) != 2) return 3;
  if (QFile::exists(QivAppFS::getUserConfigFile())) return 4;
  QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  // Sets only update_days, yet the file must then hold page_mode 2 as well: a successful write
  // saves everything in memory, including the value that could not be saved earlier.
  c->setValue("settings", "update_days", 3);
  QFile f(QivAppFS::getUserConfigFile());
  if (!f.open(QIODevice::ReadOnly)) return 5;
  const QJsonObject settings = QJsonDocument::fromJson(f.readAll()).object()["settings"].toObject();
  if (settings["page_mode"].toInt() != 2 || settings["update_days"].toInt() != 3) return 6;
  return 0;
}

TEST_F(SettingsTest, UnwritableStoreKeepsValuesInMemory) {
  if (geteuid() != 0) {
    EXPECT_EQ(unwritableStoreScenario(), 0);
    return;
  }
  // Root ignores file permissions: run the scenario as an unprivileged user
  // that owns the test home.
  const uid_t nobody = 65534;
  const QString home = QDir::homePath();
  // Created before the chown so that the config folder changes owner along with the rest of the
  // home.
  QDir().mkpath(QivAppFS::getUserConfigDir());
  std::string out;
  ASSERT_EQ(qivtest::runCommand("chown -R 65534:65534 '" + home.toStdString() + "'", &out), 0) << out;
  // The parent has not called getInstance in this test, so the child builds its own config object,
  // which ends with it.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The group goes first, because after setuid the process no longer has the right to change it.
    if (setgid(nobody) != 0 || setuid(nobody) != 0) _exit(90);
    // _exit skips the exit handlers and test teardown copied from the parent, which would
    // otherwise run a second time in the child.
    _exit(unwritableStoreScenario());
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // The exit status means something only after a normal exit, so a child killed by a signal stops
  // here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "scenario step that failed (90: could not drop privileges)";
  qivtest::runCommand("chown -R 0:0 '" + home.toStdString() + "'");
}

}  // namespace
