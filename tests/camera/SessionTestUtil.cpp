/*
 * Collects Qt log messages in one process-wide list and spins the event loop for tests that wait
 * on asynchronous work. The message handler appends under a mutex, and readers copy the list under
 * the same mutex, so other threads may log meanwhile.
 */
#include "SessionTestUtil.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QMutexLocker>
#include <QThread>

#include "TestEnv.h"
#include "TestTime.h"

namespace sessiontest {
namespace {
QMutex g_mutex;
QStringList g_lines;
void handler(QtMsgType, const QMessageLogContext&, const QString& msg) {
  QMutexLocker lock(&g_mutex);
  g_lines << msg;
}
}  // namespace

LogCapture::LogCapture() {
  QMutexLocker lock(&g_mutex);
  // The list is shared by all captures, so constructing one also discards what an earlier one
  // collected.
  g_lines.clear();
  previous_ = qInstallMessageHandler(&handler);
}

LogCapture::~LogCapture() { qInstallMessageHandler(previous_); }

QStringList LogCapture::lines() const {
  QMutexLocker lock(&g_mutex);
  return g_lines;
}

int LogCapture::count(const QString& text) const {
  int n = 0;
  for (const QString& l : lines())
    if (l.contains(text)) ++n;
  return n;
}

bool waitWithDeletes(const std::function<bool()>& pred, int timeout_ms) {
  QElapsedTimer t;
  t.start();
  const int deadline = qivtest::giveUpMs(timeout_ms);
  while (!pred()) {
    if (t.elapsed() > deadline) {
      // The predicate may have turned true since the loop condition was checked, so it gets a last
      // chance before the wait fails.
      if (pred()) return true;
      qivtest::printOwnThreadStacksOnce("a wait gave up");
      return false;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // processEvents() alone can leave deleteLater() objects alive when no outer event loop runs,
    // so their deletion is forced here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QThread::msleep(2);
  }
  return true;
}

void holdWithDeletes(std::chrono::milliseconds ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms.count()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QThread::msleep(2);
  }
}

}  // namespace sessiontest
