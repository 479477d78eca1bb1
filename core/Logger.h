#pragma once

#include <QString>
#include <QtGlobal>

#include <cstdio>

// The application log QivoraLog.txt: one line per Qt message, flushed at once.
class Logger {
 public:
  explicit Logger(const QString& fileName);
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  static bool isTooLarge(const QString& path);
  static void myMessageOutput(QtMsgType type, const QMessageLogContext& context, const QString& msg);
  static void setLevel(QtMsgType level);

  static QtMsgType level_;

 private:
  FILE* file_ = nullptr;
};

// Scope tracer: a numbered enter line now, the matching leave line on exit.
class Logger4Life {
 public:
  explicit Logger4Life(const QString& name);
  ~Logger4Life();
  Logger4Life(const Logger4Life&) = delete;
  Logger4Life& operator=(const Logger4Life&) = delete;

 private:
  QString name_;
  int number_;
};
