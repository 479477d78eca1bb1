/*
 * Keeps one crash handler for the process on top of the qivcrash functions. The installed flag and
 * the reporting choice are static, so DumpCallback can read its setting without a context pointer.
 * Init() has to succeed before writeMinidump() can produce anything.
 */
#include "core/CrashHandler.h"

#include <unistd.h>

#include <QDebug>
#include <QFile>

#include <atomic>

#include "platform/crashhandler/CrashDump.h"

namespace Breakpad {

class CrashHandlerPrivate {
 public:
  static bool pHandler;  // installed
  static std::atomic<bool> bReportCrashesToSystem;
};

bool CrashHandlerPrivate::pHandler = false;
std::atomic<bool> CrashHandlerPrivate::bReportCrashesToSystem{false};

// A friend of CrashHandler, so it can build and destroy the single instance despite the private
// constructor and destructor.
struct CrashHandlerHolder {
  CrashHandler handler;
};

bool DumpCallback(const char* /*dump_dir*/, const char* /*minidump_id*/, void* /*context*/, bool succeeded) {
  static const char line[] = "BreakpadQt crash\n";
  // write() may be called in a signal handler, unlike buffered output; the - 1 leaves out the
  // closing NUL.
  ssize_t ignored = ::write(STDERR_FILENO, line, sizeof line - 1);
  (void)ignored;
  return !CrashHandlerPrivate::bReportCrashesToSystem.load() ? true : succeeded;
}

CrashHandler::CrashHandler() : d(new CrashHandlerPrivate) {}

CrashHandler::~CrashHandler() {
  if (CrashHandlerPrivate::pHandler) {
    qivcrash::Uninstall();
    CrashHandlerPrivate::pHandler = false;
  }
  delete d;
}

CrashHandler* CrashHandler::instance() {
  static CrashHandlerHolder holder;  // destroyed at normal exit, which removes the handler
  return &holder.handler;
}

void CrashHandler::Init(const QString& reportPath) {
  // The first folder stays in force. After a failed install the flag is still false, so another
  // call tries again.
  if (CrashHandlerPrivate::pHandler) return;
  const QByteArray dir = QFile::encodeName(reportPath);
  CrashHandlerPrivate::pHandler = qivcrash::Install(dir.constData(), DumpCallback, nullptr);
  if (!CrashHandlerPrivate::pHandler) qWarning() << "crash handler not installed for" << reportPath;
}

void CrashHandler::setReportCrashesToSystem(bool report) { CrashHandlerPrivate::bReportCrashesToSystem = report; }

bool CrashHandler::writeMinidump() {
  const bool ok = CrashHandlerPrivate::pHandler && qivcrash::WriteDumpNow();
  if (ok)
    qDebug() << "BreakpadQt: writeMinidump() success.";
  else
    qWarning() << "BreakpadQt: writeMinidump() failed.";
  return ok;
}

}  // namespace Breakpad
