#pragma once

// In-process crash dumps. Install() puts handlers for SIGSEGV, SIGBUS,
// SIGILL, SIGFPE, SIGABRT and SIGTRAP in place, running on an alternate
// stack. On a crash the handler writes one text dump "<id>.dmp" into the dump
// folder (signal, code, fault address, registers, backtrace and the memory
// map of the process), calls the callback, then restores the default action
// and raises the signal again, so the process still dies by it. Everything
// the handler does is async-signal-safe; it takes no lock.
namespace qivcrash {

// Called after a dump attempt with the folder, the dump id (file name without
// ".dmp") and whether the dump was written. Runs inside the signal handler:
// it must only use async-signal-safe calls. Its result is not used: the
// process always dies by its signal.
using DumpCallback = bool (*)(const char* dumpDir, const char* dumpId, void* context, bool succeeded);

// False when handlers are already installed, the folder is empty or too long,
// or a handler could not be set.
bool Install(const char* dumpDir, DumpCallback callback, void* context);
// Restores the handlers that were in place before Install.
void Uninstall();
bool IsInstalled();
// Writes a dump of the running process now (no signal) and calls the
// callback; returns whether the dump was written (false when not installed).
bool WriteDumpNow();

}  // namespace qivcrash
