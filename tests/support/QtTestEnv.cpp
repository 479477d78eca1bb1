#include "QtTestEnv.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QThread>

#include <cstdlib>

#include "TestEnv.h"

namespace qivtest {

void prepareQtTestEnvironment() {
  static IsolatedHome* home = new IsolatedHome();  // lives until exit
  (void)home;
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

QString userDataDir() { return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation); }

bool waitUntil(const std::function<bool()>& pred, int timeoutMs) {
  QElapsedTimer t;
  t.start();
  while (!pred()) {
    if (t.elapsed() > timeoutMs) return pred();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(2);
  }
  return true;
}

}  // namespace qivtest
