/*
 * Checks time labels, the naming and placing of media files, and the making and clearing of cache
 * folders. The path tests choose a storage folder through ClientContext, ask ClientConfig for a
 * path, and then look at the disk to see which folders were made and that the file itself was not.
 * The folder tests work below the user data folder, with temporary folders standing outside it as
 * link targets that have to survive. The storage folder is state shared by the whole process, so
 * it is cleared after each test.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include "QtTestEnv.h"
#include "TestEnv.h"
#include "core/ClientConfig.h"
#include "core/ClientContext.h"
#include "core/QivAppFS.h"

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// Makes the missing parent folders first, since opening a file for writing does not create them.
// An existing file is overwritten.
void touch(const QString& path, const QByteArray& data = "x") {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(data);
}

class ClientConfigTest : public ::testing::Test {
 protected:
  // Only the "event" cache is emptied; other content of the user data folder stays from test to
  // test.
  void SetUp() override {
    QDir().mkpath(QivAppFS::getUserDataDir());
    QDir(QivAppFS::getUserDataDir() + "/event").removeRecursively();
  }
  // Without this, a temporary folder chosen by one test would still be the storage folder in the
  // next.
  void TearDown() override { ClientContext::setFileStorage(QString()); }
  static QString desktop() { return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation); }
};

TEST_F(ClientConfigTest, TimeLabels) {
  // Negative input counts as zero, and the label stops at 99:59:59: 359999 is 99 * 3600 + 59 * 60
  // + 59, and one second more gives the same text. 359940 shows that the limit does not cut in
  // early.
  const struct {
    int seconds;
    const char* text;
  } cases[] = {{0, "00:00:00"},      {-5, "00:00:00"},      {59, "00:00:59"},     {61, "00:01:01"},
               {3599, "00:59:59"},   {3600, "01:00:00"},    {3661, "01:01:01"},   {86399, "23:59:59"},
               {359999, "99:59:59"}, {360000, "99:59:59"}, {999999, "99:59:59"}, {359940, "99:59:00"}};
  for (const auto& c : cases) EXPECT_EQ(ClientConfig::secToTime(c.seconds), c.text) << c.seconds;
  // Two digits are the least, not the most: 7 is padded to "07", while 100 keeps its three digits.
  const struct {
    int n;
    const char* text;
  } units[] = {{0, "00"}, {7, "07"}, {9, "09"}, {10, "10"}, {12, "12"}, {100, "100"}};
  for (const auto& u : units) EXPECT_EQ(ClientConfig::unitFormat(u.n), u.text) << u.n;
}

TEST_F(ClientConfigTest, FileNamesCarryNameDateAndTimeInTheStorageFolder) {
  qivtest::TempDir storage;
  ClientContext::setFileStorage(q(storage.path()));
  // The name group is greedy and may hold spaces itself; the fixed form of the stamp and the
  // extension fixes where it ends. "%1 %2 tab_here 2026.01.31 10.20.30.400.mov" splits into "%1 %2
  // tab_here", the stamp and "mov".
  const QRegularExpression stampRe(R"(^(.*) (\d{4}\.\d{2}\.\d{2} \d{2}\.\d{2}\.\d{2}\.\d{3})\.([a-z0-9]+)$)");
  const struct {
    const char* kind;
    QString name;
    QString ext;
    // Each character that is replaced gives one underscore, so the five in *?<>| become five,
    // while spaces stay. The "%1 %2" name has to come through as it is, not be taken for
    // placeholders of QString::arg.
    QString expectedName;
  } cases[] = {
      {"snapshot", "a/b", "png", "a_b"},
      {"record", "Door: \"front\" *?<>|", "mp4", "Door_ _front_ _____"},
      {"event", "%1 %2 tab\there", "mov", "%1 %2 tab_here"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    // The clock is read on both sides of the call, so the stamp in the name can be checked without
    // knowing the exact moment.
    const QDateTime before = QDateTime::currentDateTime();
    QString path;
    if (QByteArray(c.kind) == "snapshot") {
      // A snapshot takes no extension from the caller; the name must end in "png".
      path = ClientConfig::screenshotFileFullPath(c.name);
    } else if (QByteArray(c.kind) == "record") {
      path = ClientConfig::recordFileFullPath(c.name, c.ext);
    } else {
      path = ClientConfig::houseKeepingFileFullPath(c.name, c.ext);
    }
    const QDateTime after = QDateTime::currentDateTime();
    const QFileInfo info(path);
    EXPECT_EQ(info.absolutePath(), q(storage.path()));
    EXPECT_FALSE(info.exists());  // nothing is created
    const QRegularExpressionMatch m = stampRe.match(info.fileName());
    ASSERT_TRUE(m.hasMatch()) << path.toStdString();
    EXPECT_EQ(m.captured(1), c.expectedName);
    EXPECT_EQ(m.captured(3), c.ext);
    const QDateTime when = QDateTime::fromString(m.captured(2), "yyyy.MM.dd HH.mm.ss.zzz");
    ASSERT_TRUE(when.isValid());
    // The lower bound is compared in whole seconds, so a stamp within the same second as the first
    // reading passes; the upper bound is compared to the millisecond.
    EXPECT_LE(before.toMSecsSinceEpoch() / 1000, when.toMSecsSinceEpoch() / 1000);
    EXPECT_LE(when, after);
  }
  // Null start and end times give no path at all.
  EXPECT_TRUE(ClientConfig::recordFileFullPath("x", QDateTime(), QDateTime()).isEmpty());
}

TEST_F(ClientConfigTest, MissingStorageFolderIsCreatedElseDesktopThenUserData) {
  // A storage folder that is gone (the desktop, which the older settings
  // file chooses, on an account that has none; a folder the user removed) is
  // made again, levels and all: the file goes where the user looks for it.
  qivtest::TempDir root;
  // The second folder lacks two levels, so making it also makes its parent.
  const QString folders[] = {desktop(), q(root.path()) + "/removed/Pictures"};
  for (const QString& gone : folders) {
    // removeRecursively() also returns true for a folder that does not exist, as with the second
    // one here.
    ASSERT_TRUE(QDir(gone).removeRecursively());
    ClientContext::setFileStorage(gone);
    const QString shot = ClientConfig::screenshotFileFullPath("cam");
    EXPECT_EQ(QFileInfo(shot).absolutePath().toStdString(), gone.toStdString());
    EXPECT_TRUE(QFileInfo(gone).isDir()) << gone.toStdString();
    EXPECT_FALSE(QFileInfo(shot).exists()) << "the folder only, not the file";
    QFile f(shot);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly)) << "a snapshot can be written there";
  }
  ASSERT_TRUE(QDir(desktop()).removeRecursively());

  // A folder that cannot be made (a file stands in its way): the desktop,
  // then the user data folder.
  touch(q(root.path()) + "/blocker");
  // "blocker" is a plain file, so no folder can be made below it and the choice has to fall back.
  ClientContext::setFileStorage(q(root.path()) + "/blocker/sub");
  // The fallback does not make the desktop, so the test does; once it is removed again, the next
  // call passes over it to the user data folder.
  ASSERT_TRUE(QDir().mkpath(desktop()));
  EXPECT_EQ(QFileInfo(ClientConfig::screenshotFileFullPath("cam")).absolutePath().toStdString(),
            desktop().toStdString());
  ASSERT_TRUE(QDir(desktop()).removeRecursively());
  EXPECT_EQ(QFileInfo(ClientConfig::recordFileFullPath("cam", "mp4")).absolutePath().toStdString(),
            QivAppFS::getUserDataDir().toStdString());
  EXPECT_FALSE(QFileInfo(desktop()).exists()) << "only the chosen folder is created";
}

TEST_F(ClientConfigTest, FileFullPathBuildsLevelsBelowTheUserDataFolder) {
  const QString base = QivAppFS::getUserDataDir();
  // No parts means the base folder itself, not a refusal; refusals give an empty string.
  EXPECT_EQ(ClientConfig::FileFullPath({}), base);
  const QString day = ClientConfig::FileFullPath({"event", "20260131", "video"});
  EXPECT_EQ(day, base + "/event/20260131/video");
  EXPECT_TRUE(QFileInfo(day).isDir());
  EXPECT_EQ(ClientConfig::FileFullPath({"event", "20260131", "video"}), day);  // existing levels

  // Ids from the cloud must stay one component each; nothing is created otherwise.
  const QStringList refused[] = {
      {"event", ".."},       {"event", "."},          {"event", "a/b"},        {"event", ""},
      {"new", "../../etc"},  {"new", "/tmp"},         {"new", QString("a") + QChar(0) + "b"},
  };
  for (const QStringList& parts : refused) {
    SCOPED_TRACE(parts.join('|').toStdString());
    EXPECT_EQ(ClientConfig::FileFullPath(parts), QString());
  }
  // "new" is a valid part by itself, yet it was not left behind by the lists whose second part was
  // refused.
  EXPECT_FALSE(QFileInfo::exists(base + "/new"));

  // A plain file standing where a level belongs is refused both as the last level and as one in
  // the middle.
  touch(base + "/event/plainfile");
  EXPECT_EQ(ClientConfig::FileFullPath({"event", "plainfile"}), QString());
  EXPECT_EQ(ClientConfig::FileFullPath({"event", "plainfile", "x"}), QString());
}

TEST_F(ClientConfigTest, ClearFolderRemovesTheCacheButNeverFollowsLinks) {
  const QString event = ClientConfig::FileFullPath({"event"});
  ASSERT_FALSE(event.isEmpty());
  for (const char* day : {"20260130", "20260131"}) {
    touch(event + "/" + day + "/video/seg0.ts");
    touch(event + "/" + day + "/video/list.txt");
    touch(event + "/" + day + "/img/a.jpg");
  }
  touch(event + "/.hidden");
  qivtest::TempDir outside;
  touch(q(outside.file("keep/precious.txt")), "precious");
  touch(q(outside.file("single.txt")), "single");
  // One link stands inside a day folder and two at the top, so links are met at both depths.
  ASSERT_EQ(symlink(outside.file("keep").c_str(), (event + "/20260131/linkdir").toLocal8Bit().constData()), 0);
  ASSERT_EQ(symlink(outside.file("single.txt").c_str(), (event + "/linkfile").toLocal8Bit().constData()), 0);
  ASSERT_EQ(symlink("/nonexistent/target", (event + "/dangling").toLocal8Bit().constData()), 0);

  ClientConfig::clearFolder(event);

  // exists() follows links, and the target is still there, so false means that the link itself is
  // gone.
  EXPECT_FALSE(QFileInfo::exists(event + "/20260131/linkdir"));
  EXPECT_FALSE(QFileInfo(event + "/linkfile").isSymLink());
  EXPECT_EQ(qivtest::readFile(outside.file("keep/precious.txt")), "precious");
  EXPECT_EQ(qivtest::readFile(outside.file("single.txt")), "single");
  // A dangling link is not listed, so it and its folder stay.
  EXPECT_TRUE(QFileInfo(event + "/dangling").isSymLink());
  EXPECT_FALSE(QFileInfo::exists(event + "/20260130"));
  EXPECT_FALSE(QFileInfo::exists(event + "/20260131"));
  EXPECT_FALSE(QFileInfo::exists(event + "/.hidden"));

  // The dangling link was all that held the folder; with it gone, a second call removes the folder
  // itself.
  QFile::remove(event + "/dangling");
  ClientConfig::clearFolder(event);
  EXPECT_FALSE(QFileInfo::exists(event));

  // The folder itself being a link: only the link goes.
  ASSERT_EQ(symlink(outside.file("keep").c_str(), event.toLocal8Bit().constData()), 0);
  ClientConfig::clearFolder(event);
  EXPECT_FALSE(QFileInfo(event).isSymLink());
  EXPECT_EQ(qivtest::readFile(outside.file("keep/precious.txt")), "precious");

  ClientConfig::clearFolder(QString());  // must not touch the working directory
}

TEST_F(ClientConfigTest, ClearFolderKeepsWhatItMayNotWrite) {
  // Permission bits do not bind root, so the read-only file would prove nothing.
  if (geteuid() == 0) GTEST_SKIP() << "root may write every file";
  const QString event = ClientConfig::FileFullPath({"event", "20260131", "img"});
  touch(event + "/ro.jpg");
  touch(event + "/rw.jpg");
  QFile(event + "/ro.jpg").setPermissions(QFile::ReadOwner);
  ClientConfig::clearFolder(QivAppFS::getUserDataDir() + "/event");
  // On POSIX, deleting a file takes write permission on its folder, not on the file, so this one
  // stays because of its own permission. The folders above it stay with it, while its writable
  // neighbour goes.
  EXPECT_TRUE(QFileInfo::exists(event + "/ro.jpg"));
  EXPECT_FALSE(QFileInfo::exists(event + "/rw.jpg"));
  EXPECT_TRUE(QFileInfo(event).isDir());
  QFile(event + "/ro.jpg").setPermissions(QFile::ReadOwner | QFile::WriteOwner);
}

TEST_F(ClientConfigTest, MkMutiDirCreatesEveryMissingLevel) {
  qivtest::TempDir dir;
  const QString deep = q(dir.path()) + "/a/b/c";
  EXPECT_EQ(ClientConfig::mkMutiDir(deep), deep);
  EXPECT_TRUE(QFileInfo(deep).isDir());
  // A path that already exists is a success and gives the same answer.
  EXPECT_EQ(ClientConfig::mkMutiDir(deep), deep);
  // The path is returned as given, with its trailing slash, though the folder made is "x".
  EXPECT_EQ(ClientConfig::mkMutiDir(q(dir.path()) + "/x/"), q(dir.path()) + "/x/");
  EXPECT_TRUE(QFileInfo(q(dir.path()) + "/x").isDir());
}

}  // namespace
