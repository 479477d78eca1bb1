/*
 * Prepares a process for Qt tests without a display, collects what Qt logs, and waits in ways that
 * keep the event loop turning. The message handler is a plain function, so captures share one
 * locked list in a function static; each new capture empties it.
 */
#include "QtTestEnv.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QThread>

#include <cstdlib>
#include <mutex>

#include "TestEnv.h"
#include "TestTime.h"

namespace qivtest {

void prepareQtTestEnvironment() {
  // Made first thing in main(): it goes at exit after everything made later,
  // and its folder with it.
  static IsolatedHome home;
  (void)home;
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

QString userDataDir() { return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation); }

namespace {
// Qt calls the handler on the thread that logs, so several at once.
struct Captured {
  std::mutex mutex;
  QStringList list;
};
Captured& captured() {
  static Captured c;
  return c;
}
void collectMessage(QtMsgType, const QMessageLogContext&, const QString& msg) {
  Captured& c = captured();
  std::lock_guard<std::mutex> lock(c.mutex);
  c.list << msg;
}
}  // namespace

MessageCapture::MessageCapture() : active_(true) {
  {
    Captured& c = captured();
    std::lock_guard<std::mutex> lock(c.mutex);
    // Emptied before the handler goes in, so messages of an earlier capture do not show up in this
    // one.
    c.list.clear();
  }
  previous_ = qInstallMessageHandler(&collectMessage);
}

MessageCapture::~MessageCapture() { stop(); }

void MessageCapture::stop() {
  // Lets the destructor follow an explicit stop() without installing previous_ again over a
  // handler set since.
  if (!active_) return;
  qInstallMessageHandler(previous_);
  active_ = false;
}

QStringList MessageCapture::messages() const {
  Captured& c = captured();
  std::lock_guard<std::mutex> lock(c.mutex);
  return c.list;
}

bool waitUntil(const std::function<bool()>& pred, int timeoutMs) {
  QElapsedTimer t;
  t.start();
  const int deadline = giveUpMs(timeoutMs);
  while (!pred()) {
    if (t.elapsed() > deadline) {
      // The condition may have come true since the loop tested it, so it gets one last look before
      // the stacks are printed.
      if (pred()) return true;
      printOwnThreadStacksOnce("a wait gave up");
      return false;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // processEvents returns at once when nothing is pending; the sleep keeps the loop from
    // spinning.
    QThread::msleep(2);
  }
  return true;
}

void holdFor(std::chrono::milliseconds ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms.count()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(2);
  }
}

}  // namespace qivtest
