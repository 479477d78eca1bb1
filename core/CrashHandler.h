#pragma once

#include <QString>

namespace Breakpad {

class CrashHandlerPrivate;

// The process's crash handler: once installed, a crash writes a dump file
// into the dump folder before the process dies. Dumps stay on the machine.
class CrashHandler {
 public:
  static CrashHandler* instance();

  // Installs the handler with the given dump folder; later calls do nothing.
  void Init(const QString& reportPath);
  void setReportCrashesToSystem(bool report);
  // Writes a dump of the running process now.
  bool writeMinidump();

  CrashHandler(const CrashHandler&) = delete;
  CrashHandler& operator=(const CrashHandler&) = delete;

 private:
  CrashHandler();
  ~CrashHandler();
  friend struct CrashHandlerHolder;

  CrashHandlerPrivate* d;
};

// Called after each dump with the folder and the dump id; runs inside the
// signal handler, so it writes its line "BreakpadQt crash" straight to
// standard error and takes no lock.
bool DumpCallback(const char* dump_dir, const char* minidump_id, void* context, bool succeeded);

}  // namespace Breakpad
