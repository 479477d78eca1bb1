/*
 * Covers whole-file reads and writes, JSON loading and the lists of characters barred from paths
 * and file names. The file tests write real files into a temporary folder and read them back,
 * including the failures that show up only as a false or empty result.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>

#include "TestEnv.h"
#include "core/FileUtility.h"
#include "core/PathUtility.h"

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

TEST(FileUtilityTest, ReadAllBytesAndText) {
  qivtest::TempDir dir;
  const QString path = q(dir.file("a.bin"));
  // The length is given because the content holds a NUL. The 11 bytes are three letters, two for
  // the accented one, the NUL, four letters and the literal's own closing NUL.
  const QByteArray data("caf\xc3\xa9\0tail", 11);
  ASSERT_TRUE(FileUtility::writeAllBytes(path, data));
  EXPECT_EQ(FileUtility::readAllBytes(path), data);
  EXPECT_EQ(FileUtility::readAll(path), QString::fromUtf8("caf\xc3\xa9"));  // stops at the NUL
  EXPECT_TRUE(FileUtility::readAllBytes(q(dir.file("missing"))).isEmpty());
  EXPECT_TRUE(FileUtility::readAll(q(dir.file("missing"))).isEmpty());
  EXPECT_TRUE(FileUtility::readAllBytes(q(dir.path())).isEmpty());  // a folder
}

TEST(FileUtilityTest, WriteAllBytesTruncatesAndReportsFailure) {
  qivtest::TempDir dir;
  const QString path = q(dir.file("f.txt"));
  ASSERT_TRUE(FileUtility::writeAllBytes(path, "long old content"));
  ASSERT_TRUE(FileUtility::writeAllBytes(path, "new"));
  EXPECT_EQ(FileUtility::readAllBytes(path), QByteArray("new"));
  ASSERT_TRUE(FileUtility::writeAllBytes(path, QByteArray()));
  EXPECT_TRUE(QFile::exists(path));
  EXPECT_EQ(QFile(path).size(), 0);

  EXPECT_FALSE(FileUtility::writeAllBytes(q(dir.file("no/such/folder/f")), "x"));
  EXPECT_FALSE(FileUtility::writeAllBytes(q(dir.path()), "x"));  // a folder
  // Opening this device works but writing to it fails for lack of space, so the failure comes
  // after a successful open.
  if (QFile::exists("/dev/full")) {
    EXPECT_FALSE(FileUtility::writeAllBytes("/dev/full", "x"));
  }
}

TEST(FileUtilityTest, ReadAllJson) {
  qivtest::TempDir dir;
  QJsonObject marker;
  marker["kept"] = true;
  struct Case {
    const char* name;
    QByteArray content;
    bool result;
    bool documentKept;
    bool isArray;
  };
  // Empty or missing input fails and leaves the caller's document as it was, while broken JSON
  // fails and leaves it null. The isArray column is read only for the cases that succeed.
  const Case cases[] = {
      {"empty", QByteArray(), false, true, false},
      {"missing", QByteArray(), false, true, false},
      {"array", "[]", true, false, true},
      {"object", R"({"a":1})", true, false, false},
      {"broken", "{\"a\":", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = q(dir.file(c.name));
    if (QByteArray(c.name) != "missing") {
      ASSERT_TRUE(FileUtility::writeAllBytes(path, c.content));
    }
    QJsonDocument doc(marker);
    EXPECT_EQ(FileUtility::readAllJson(path, doc), c.result);
    if (c.documentKept) {
      EXPECT_EQ(doc.object(), marker);
    } else if (c.result) {
      EXPECT_EQ(doc.isArray(), c.isArray);
      EXPECT_EQ(doc.isObject(), !c.isArray);
    } else {
      EXPECT_TRUE(doc.isNull());
    }
  }
}

TEST(PathUtilityTest, CharacterLists) {
  // The path list is four punctuation marks followed by codes 0 to 31, so code i sits at index 4 +
  // i and the size is 36. The name list starts with those same 36 and adds four.
  const QList<QChar>& path = PathUtility::getInvalidPathChars();
  const QList<QChar>& name = PathUtility::getInvalidFileNameChars();
  ASSERT_EQ(path.size(), 36);
  ASSERT_EQ(name.size(), 40);
  EXPECT_EQ(path.mid(0, 4), QList<QChar>({'"', '<', '>', '|'}));
  for (int i = 0; i < 32; ++i) EXPECT_EQ(path[4 + i].unicode(), i);
  EXPECT_EQ(name.mid(0, 36), path);
  EXPECT_EQ(name[36], QChar(':'));
  EXPECT_EQ(name[37], QChar('*'));
  EXPECT_EQ(name[39], QChar('/'));
  EXPECT_FALSE(path.contains(QChar('/')));
  EXPECT_EQ(&name, &PathUtility::getInvalidFileNameChars());  // one list, built once
}

}  // namespace
