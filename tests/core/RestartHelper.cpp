// Test helper: appends "<pid> <executable>" to $QIV_RESTART_STATE/runs.txt and,
// on its first run only, restarts itself.
#include <QCoreApplication>
#include <QFile>

#include "core/QivBookMark.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QFile runs(qEnvironmentVariable("QIV_RESTART_STATE") + "/runs.txt");
  const bool first = !runs.exists();
  if (!runs.open(QIODevice::Append)) return 2;
  runs.write(QString("%1 %2\n").arg(QCoreApplication::applicationPid()).arg(QCoreApplication::applicationFilePath()).toUtf8());
  runs.close();
  if (first) QivBookMark::restart_app();
  return 0;
}
