/*
 * Exercises the log file from outside: each test creates a Logger, sends messages through Qt's
 * logging calls or the tracer objects, and then reads the file back. A Logger takes over Qt's
 * messages for its own lifetime, so most tests put it in an inner block and read only after that
 * block has ended. The fixture removes the file before each test, as they all share one path in
 * the user data folder.
 */
#include <gtest/gtest.h>

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QSet>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>

#include <thread>
#include <vector>

#include "QtTestEnv.h"
#include "core/Logger.h"
#include "core/QivAppFS.h"

namespace {

class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QDir().mkpath(QivAppFS::getUserDataDir());
    QFile::remove(path());
  }
  static QString path() { return QivAppFS::getUserDataDir() + "/QivoraLog.txt"; }
  static QByteArray contents() {
    QFile f(path());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  // Growing the file with resize sets its length without writing ten megabytes of data.
  static void makeFile(qint64 size) {
    QFile f(path());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_TRUE(f.resize(size));
  }
};

TEST_F(LoggerTest, FreshFileStartsWithTheRunHeaderAndLabelsEachLevel) {
  qDebug("before the log");
  {
    // The messages just before and just after this block must not reach the file, which pins both
    // ends of the Logger's lifetime.
    Logger log("QivoraLog.txt");
    qDebug("d %d", 1);
    qInfo("i");
    qWarning("w");
    qCritical("line one\nline two");
  }
  qWarning("after the log");
  const QByteArray text = contents();
  const QString header = QString("\n>>>>>>>>>%1>>>>>>>\n").arg(QDate::currentDate().toString("yyyy-MM-dd"));
  ASSERT_TRUE(text.startsWith(header.toUtf8())) << text.constData();
  // The last message contains a line break, so four messages make five lines, and only the first
  // line of each carries the prefix.
  const QStringList lines = QString::fromUtf8(text.mid(header.size())).split('\n');
  const QRegularExpression re(R"(^\[(DEBUG|INFO|WARN|ERROR)\]<\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} T:\d{5,}> :(.*)$)");
  ASSERT_GE(lines.size(), 5);
  const char* expect[][2] = {{"DEBUG", "d 1"}, {"INFO", "i"}, {"WARN", "w"}, {"ERROR", "line one"}};
  for (int i = 0; i < 4; ++i) {
    auto m = re.match(lines[i]);
    ASSERT_TRUE(m.hasMatch()) << lines[i].toStdString();
    EXPECT_EQ(m.captured(1), expect[i][0]);
    EXPECT_EQ(m.captured(2), expect[i][1]);
  }
  EXPECT_EQ(lines[4], "line two");  // continues without a prefix
  EXPECT_FALSE(text.contains("before the log"));
  EXPECT_FALSE(text.contains("after the log"));
}

TEST_F(LoggerTest, SizeBoundary) {
  struct Case {
    qint64 size;
    // The limit is 10 * 1024 * 1024 = 10485760 bytes and is inclusive: one byte less is appended
    // to, exactly that many starts the file afresh.
    bool restarted;
  } cases[] = {{10485759, false}, {10485760, true}};
  for (const Case& c : cases) {
    makeFile(c.size);
    EXPECT_EQ(Logger::isTooLarge(path()), c.restarted) << c.size;
    { Logger log("QivoraLog.txt"); }
    // Any date will do here, since only the length matters and yyyy-MM-dd has a fixed width. A
    // restarted file holds just the header; a kept one grows by it.
    const qint64 header = QString("\n>>>>>>>>>2026-01-01>>>>>>>\n").size();
    EXPECT_EQ(QFileInfo(path()).size(), (c.restarted ? 0 : c.size) + header) << c.size;
  }
  QFile::remove(path());
  EXPECT_FALSE(Logger::isTooLarge(path()));
  EXPECT_TRUE(QFile::exists(path()));  // the size test creates it
}

TEST_F(LoggerTest, ConcurrentLinesNeverInterleaveAndCarryKernelThreadIds) {
  {
    Logger log("QivoraLog.txt");
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([t] {
        // The long tail makes a torn line easy to catch: the pattern below is anchored at both
        // ends and wants exactly 40 x's.
        for (int i = 0; i < 200; ++i) qInfo("thread %d line %d %s", t, i, "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx");
      });
    for (auto& th : threads) th.join();
  }
  const QStringList lines = QString::fromUtf8(contents()).split('\n', Qt::SkipEmptyParts);
  const QRegularExpression re(R"(^\[INFO\]<[^>]+ T:(\d{5,})> :thread (\d) line (\d+) x{40}$)");
  QMap<int, QSet<qint64>> tidsByThread;
  int count = 0;
  for (const QString& l : lines) {
    // The run header is the one line without a level prefix.
    if (l.startsWith(">>>")) continue;
    auto m = re.match(l);
    ASSERT_TRUE(m.hasMatch()) << l.toStdString();
    // Groups the logged ids by the thread number in the message. A set of size one per thread
    // means its id never changed, and the union of 8 means no two threads shared one.
    tidsByThread[m.captured(2).toInt()].insert(m.captured(1).toLongLong());
    ++count;
  }
  EXPECT_EQ(count, 1600);
  QSet<qint64> all;
  for (auto it = tidsByThread.begin(); it != tidsByThread.end(); ++it) {
    EXPECT_EQ(it.value().size(), 1);
    all.unite(it.value());
  }
  EXPECT_EQ(all.size(), 8);  // one distinct kernel id per thread
}

TEST_F(LoggerTest, NestedTracersAreNumberedInOrder) {
  {
    Logger log("QivoraLog.txt");
    Logger4Life a("a");
    { Logger4Life b("b"); }
  }
  // Keeps only the text after "> :", which also leaves out the run header, as it has no " :" in
  // it.
  QStringList msgs;
  for (const QString& l : QString::fromUtf8(contents()).split('\n', Qt::SkipEmptyParts))
    if (l.contains(" :")) msgs << l.mid(l.indexOf("> :") + 3);
  ASSERT_EQ(msgs.size(), 4);
  const QRegularExpression re(R"re(^">>>>\[(\d+)\](enter|leave):" "(a|b)"$)re");
  // The starting number is read from the first line instead of being assumed, because tracers
  // created earlier in the process may have used some up. If a gets 5, the four lines must carry
  // 5, 6, 6, 5: b takes the next number, and each leave repeats the number of its enter.
  int first = -1;
  const char* order[][2] = {{"enter", "a"}, {"enter", "b"}, {"leave", "b"}, {"leave", "a"}};
  const int offset[] = {0, 1, 1, 0};
  for (int i = 0; i < 4; ++i) {
    auto m = re.match(msgs[i]);
    ASSERT_TRUE(m.hasMatch()) << msgs[i].toStdString();
    if (first < 0) first = m.captured(1).toInt();
    EXPECT_EQ(m.captured(1).toInt(), first + offset[i]);
    EXPECT_EQ(m.captured(2), order[i][0]);
    EXPECT_EQ(m.captured(3), order[i][1]);
  }
}

TEST_F(LoggerTest, UnopenableFileLeavesDefaultOutput) {
  const QString dir = QivAppFS::getUserDataDir() + "/missing-folder";
  // Nothing creates the subfolder, so the file cannot be opened. The Logger still has to
  // construct, and the warning must pass without creating the file.
  Logger log("missing-folder/QivoraLog.txt");
  qWarning("goes to stderr");
  EXPECT_FALSE(QFile::exists(dir + "/QivoraLog.txt"));
}

}  // namespace
