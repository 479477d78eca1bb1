/*
 * Checks the store of bookmarked folders through its public calls and by reading its JSON file
 * directly, then checks that a program can start itself again. In the store tests each step builds
 * on the entries left by the steps before it, so their order matters. The restart test runs a
 * helper program and follows it through a file of runs in a temporary folder, because the second
 * run is not a process this test started.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include "QtTestEnv.h"
#include "core/QivAppFS.h"
#include "core/QivBookMark.h"

namespace {


// Reads the file afresh on each call. A missing or unparsable file gives an empty object, so
// lookups in it yield empty text instead of failing.
QJsonObject store() {
  QFile f(QivBookMark::storePath());
  return f.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(f.readAll()).object() : QJsonObject();
}

class BookmarkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QFile::remove(QivBookMark::storePath());
  }
};

TEST_F(BookmarkTest, StartIsTrueOnlyForAStoredFolderThatStillExists) {
  QTemporaryDir a, b;
  const QString never = a.path() + "/never";
  // This folder exists but was not saved, so the false below comes from the store and not from the
  // disk.
  QDir().mkpath(never);
  qivtest::MessageCapture capture;
  EXPECT_FALSE(QivBookMark::BookmarkStartAccessingSecurityScopedResourceWithFilePath(never));
  capture.stop();
  ASSERT_EQ(capture.messages().size(), 1);
  EXPECT_TRUE(capture.messages()[0].startsWith("filePaths ==BookmarkStart===")) << capture.messages()[0].toStdString();
  EXPECT_TRUE(capture.messages()[0].endsWith("false")) << capture.messages()[0].toStdString();

  EXPECT_FALSE(QivBookMark::saveOpenFileToBookmarkWithFilePath(a.path() + "/missing"));
  EXPECT_FALSE(QFile::exists(QivBookMark::storePath()));

  ASSERT_TRUE(QivBookMark::saveOpenFileToBookmarkWithFilePath(a.path()));
  ASSERT_TRUE(QivBookMark::saveOpenFileToBookmarkWithFilePath(b.path()));
  // "filePath" holds the folder saved last, b; the calls below show that a is still stored too.
  EXPECT_EQ(store()["filePath"].toString(), b.path());
  EXPECT_TRUE(QivBookMark::BookmarkStartAccessingSecurityScopedResourceWithFilePath(a.path()));
  EXPECT_TRUE(QivBookMark::BookmarkStartAccessingSecurityScopedResourceWithFilePath(b.path()));
  EXPECT_TRUE(QivBookMark::BookmarkStopAccessingSecurityScopedResourceWithFilePath(a.path()));

  const QString gone = b.path();
  b.remove();
  // The entry for b is still there, but its folder is gone, and a start needs both.
  EXPECT_FALSE(QivBookMark::BookmarkStartAccessingSecurityScopedResourceWithFilePath(gone));
  EXPECT_TRUE(QivBookMark::BookmarkStartAccessingSecurityScopedResourceWithFilePath(a.path()));

  // Removal succeeds once; the second call finds no entry. Start and stop then refuse the folder
  // although it still exists on disk.
  EXPECT_TRUE(QivBookMark::removeFileBookmarkInfoWithFilePath(a.path()));
  EXPECT_FALSE(QivBookMark::removeFileBookmarkInfoWithFilePath(a.path()));
  EXPECT_FALSE(QivBookMark::BookmarkStartAccessingSecurityScopedResourceWithFilePath(a.path()));
  EXPECT_FALSE(QivBookMark::BookmarkStopAccessingSecurityScopedResourceWithFilePath(a.path()));
  // Removing one entry leaves the others, even that of a deleted folder.
  EXPECT_TRUE(store()["bookmarks"].toObject().contains(gone));
}

TEST_F(BookmarkTest, UnreadableStoreCountsAsEmptyAndIsReplacedWhole) {
  QTemporaryDir a;
  // Opening the file for writing does not create its folder.
  QDir().mkpath(QivAppFS::getUserDataDir());
  QFile f(QivBookMark::storePath());
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("{broken");
  f.close();
  EXPECT_FALSE(QivBookMark::BookmarkStartAccessingSecurityScopedResourceWithFilePath(a.path()));
  ASSERT_TRUE(QivBookMark::saveOpenFileToBookmarkWithFilePath(a.path()));
  // If the broken text had survived the save, store() would return an empty object here.
  EXPECT_EQ(store()["bookmarks"].toObject()[a.path()].toString(), a.path());
}

// The helper records "<pid> <executable>" per run and restarts itself once.
TEST_F(BookmarkTest, RestartStartsTheSameExecutableAgainOnce) {
  const QString helper = qEnvironmentVariable("QIV_RESTART_HELPER");
  ASSERT_FALSE(helper.isEmpty());
  QTemporaryDir state;
  QProcess first;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QIV_RESTART_STATE", state.path());
  first.setProcessEnvironment(env);
  first.start(helper, QStringList());
  ASSERT_TRUE(first.waitForStarted(qivtest::giveUpMs(20000)));
  // Taken while the process runs, since QProcess reports 0 once it has ended.
  const qint64 firstPid = first.processId();
  ASSERT_TRUE(first.waitForFinished(qivtest::giveUpMs(20000)));
  EXPECT_EQ(first.exitCode(), 0);

  const QString runs = state.path() + "/runs.txt";
  auto lines = [&]() {
    QFile f(runs);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts)
                                       : QStringList();
  };
  // The helper starts the second run itself, so there is no QProcess here to wait on; the file is
  // polled until it has two lines.
  ASSERT_TRUE(qivtest::waitUntil([&]() { return lines().size() >= 2; }, 20000)) << lines().join("|").toStdString();
  const QStringList l = lines();
  ASSERT_EQ(l.size(), 2);
  const QStringList one = l[0].split(' '), two = l[1].split(' ');
  ASSERT_EQ(one.size(), 2);
  ASSERT_EQ(two.size(), 2);
  EXPECT_EQ(one[0].toLongLong(), firstPid);
  // Two process ids with one executable tell a restart from a single run that wrote two lines.
  EXPECT_NE(one[0], two[0]);
  EXPECT_EQ(one[1], two[1]);
  EXPECT_TRUE(QFileInfo(one[1]).canonicalFilePath() == QFileInfo(helper).canonicalFilePath());
}

}  // namespace
