#include "QtTestEnv.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QThread>

#include <cstdlib>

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
QStringList& capturedMessages() {
  static QStringList list;
  return list;
}
void collectMessage(QtMsgType, const QMessageLogContext&, const QString& msg) { capturedMessages() << msg; }
}  // namespace

MessageCapture::MessageCapture() : active_(true) {
  capturedMessages().clear();
  previous_ = qInstallMessageHandler(&collectMessage);
}

MessageCapture::~MessageCapture() { stop(); }

void MessageCapture::stop() {
  if (!active_) return;
  qInstallMessageHandler(previous_);
  active_ = false;
}

const QStringList& MessageCapture::messages() const { return capturedMessages(); }

bool waitUntil(const std::function<bool()>& pred, int timeoutMs) {
  QElapsedTimer t;
  t.start();
  const int deadline = giveUpMs(timeoutMs);
  while (!pred()) {
    if (t.elapsed() > deadline) {
      if (pred()) return true;
      printOwnThreadStacksOnce("a wait gave up");
      return false;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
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
