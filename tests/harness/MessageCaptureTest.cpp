// The log capture of the Qt tests while the code under test logs from its
// own threads (pool workers fetching pictures, network threads) and the test
// reads the capture on the GUI thread.
#include <gtest/gtest.h>

#include <QThread>

#include <atomic>
#include <memory>
#include <vector>

#include "QtTestEnv.h"

namespace {

TEST(MessageCapture, KeepsEveryMessageOfThreadsLoggingAtOnce) {
  constexpr int kThreads = 4;
  constexpr int kMessages = 20000;
  qivtest::MessageCapture log;
  std::atomic<int> logging{kThreads};
  std::vector<std::unique_ptr<QThread>> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back(QThread::create([t, &logging] {
      for (int i = 0; i < kMessages; ++i) qInfo("logger %d message %d", t, i);
      --logging;
    }));
    threads.back()->setObjectName(QString("logger %1").arg(t));
    threads.back()->start();
  }
  // Read as the tests read it, all the while the threads log.
  int reads = 0;
  while (logging > 0) {
    (void)log.joined().size();
    ++reads;
  }
  for (auto& t : threads)
    ASSERT_TRUE(t->wait(qivtest::giveUpMs(10000))) << qPrintable(t->objectName()) << " is still logging";
  log.stop();

  const QStringList got = log.messages();
  ASSERT_EQ(got.size(), kThreads * kMessages) << "after " << reads << " reads";
  // Each thread's messages whole and in its order.
  std::vector<int> next(kThreads, 0);
  for (const QString& m : got) {
    const QStringList parts = m.split(' ');
    ASSERT_EQ(parts.size(), 4) << qPrintable(m);
    const int t = parts[1].toInt();
    ASSERT_TRUE(t >= 0 && t < kThreads) << qPrintable(m);
    EXPECT_EQ(parts[3].toInt(), next[t]) << qPrintable(m);
    next[t] = parts[3].toInt() + 1;
  }
}

}  // namespace
