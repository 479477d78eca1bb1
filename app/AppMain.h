#pragma once

#include <QString>

#include <functional>

#include "QuellixPullStream/Quex_Stream.h"
#include "core/RegionMap.h"

class QApplication;
class QWidget;

// What start-up calls outside the application core. The program uses the
// defaults; tests replace single entries.
struct AppSeams {
  long (*streamInit)() = &Quex_Stream_Init;
  long (*streamExit)() = &Quex_Stream_Exit;
  long (*streamSetLogLevel)(Stream_LogLevel) = &Quex_Stream_SetLogLevel;
  long (*streamSetDecStrategy)(DECODE_STRATEGY) = &Quex_Stream_SetDecStrategy;
  long (*streamSetEnvironment)(Environment_Type) = &Quex_Stream_SetEnvironment;
  bool (*streamSetDomain)(_Stream_RegionTypes) = &Quex_Stream_SetDomain;
  bool (*streamCreateSessionByTokenEx)(_Stream_TokenInfo*) = &Quex_Stream_CreateSessionByTokenEx;
  bool (*encodeString)(const char*, char*, int);
  // Runs the sign-in dialog; returns its exec() result (1 = accepted).
  std::function<int()> signIn;
  // Runs the event loop; returns its exit status.
  std::function<int(QApplication&)> exec;

  AppSeams();
};

// The program's composition root: start-up, event loop and shut-down.
int runApp(int argc, char** argv);
int runApp(int argc, char** argv, const AppSeams& seams);
