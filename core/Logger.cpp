/*
 * Sends Qt's messages to a file in the user data directory. The constructor opens the file,
 * publishes it in g_log_file and installs myMessageOutput as Qt's handler; from then on messages
 * from different threads take turns at g_log_mutex. The destructor clears the shared pointer,
 * after which messages are dropped. Logger4Life writes through qDebug, so its lines take the same
 * path.
 */
#include "core/Logger.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <QDate>
#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QTextCodec>

#include <atomic>
#include <mutex>

#include "core/QivAppFS.h"

QtMsgType Logger::level_ = QtWarningMsg;

namespace {

// Size from which the log starts afresh at the next start.
constexpr qint64 kMaxLogBytes = 10485759;

// The open log; the mutex guards writes against the close at the end of main.
std::mutex g_log_mutex;
FILE* g_log_file = nullptr;
QtMessageHandler g_previous_handler = nullptr;
std::atomic<int> g_tracer_counter{0};

const char* label(QtMsgType type) {
  switch (type) {
    case QtDebugMsg: return "DEBUG";
    case QtInfoMsg: return "INFO";
    case QtWarningMsg: return "WARN";
    case QtCriticalMsg: return "ERROR";
    default: return "DEBUG";
  }
}

QByteArray local8(const QString& s) {
  QTextCodec* c = QTextCodec::codecForLocale();
  return c ? c->fromUnicode(s) : s.toUtf8();
}

}  // namespace

Logger::Logger(const QString& fileName) {
  const QString path = QivAppFS::getUserDataDir() + "/" + fileName;
  const QByteArray native = QFile::encodeName(path);
  if (isTooLarge(path)) {
    // The handler is not installed yet, so this warning goes to the earlier output and not into
    // the log.
    qWarning("log file is too large and removed it.");
    file_ = std::fopen(native.constData(), "w");
  } else {
    file_ = std::fopen(native.constData(), "a+");
  }
  // Without a file no handler is installed, and Qt's messages keep their earlier route.
  if (!file_) return;
  {
    // Released before the lock further down: the mutex is not recursive, and a Qt message raised
    // in between would take it in myMessageOutput.
    std::lock_guard<std::mutex> lock(g_log_mutex);
    g_log_file = file_;
  }
  g_previous_handler = qInstallMessageHandler(&Logger::myMessageOutput);
  const QByteArray date = QDate::currentDate().toString("yyyy-MM-dd").toLatin1();
  std::lock_guard<std::mutex> lock(g_log_mutex);
  std::fprintf(file_, "\n>>>>>>>>>%s>>>>>>>\n", date.constData());
  std::fflush(file_);
}

Logger::~Logger() {
  std::lock_guard<std::mutex> lock(g_log_mutex);
  if (g_log_file == file_) g_log_file = nullptr;
  if (file_) std::fclose(file_);
  file_ = nullptr;
}

bool Logger::isTooLarge(const QString& path) {
  // Append mode creates a missing file, which then counts as 0 bytes, and leaves existing content
  // alone.
  FILE* f = std::fopen(QFile::encodeName(path).constData(), "a");
  if (!f) return false;
  std::fseek(f, 0, SEEK_END);
  const long size = std::ftell(f);
  std::fclose(f);
  // Strictly greater: a log of 10485759 bytes is kept, one of 10485760 starts afresh.
  return size > kMaxLogBytes;
}

void Logger::myMessageOutput(QtMsgType type, const QMessageLogContext&, const QString& msg) {
  const int tid = static_cast<int>(syscall(SYS_gettid));
  const QByteArray when = local8(QDateTime::currentDateTime().toString("yyyy-MM-dd hh:mm:ss.zzz"));
  const QByteArray text = local8(msg);
  std::lock_guard<std::mutex> lock(g_log_mutex);
  // Tested under the lock, because the destructor clears the pointer and closes the file under the
  // same one.
  if (!g_log_file) return;
  std::fprintf(g_log_file, "[%s]<%s T:%05d> :%s\n", label(type), when.constData(), tid, text.constData());
  std::fflush(g_log_file);
}

void Logger::setLevel(QtMsgType level) { level_ = level; }

Logger4Life::Logger4Life(const QString& name) : name_(name), number_(++g_tracer_counter) {
  qDebug() << QString(">>>>[%1]enter:").arg(number_) << name_;
}

Logger4Life::~Logger4Life() { qDebug() << QString(">>>>[%1]leave:").arg(number_) << name_; }
