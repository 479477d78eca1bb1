#pragma once

#include <QDir>
#include <QMutex>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <functional>

#include "TestTime.h"

#include "camera/CameraRecord.h"

namespace sessiontest {

// Thread-safe capture of Qt log lines from every thread.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  QStringList lines() const;
  int count(const QString& text) const;

 private:
  QtMessageHandler previous_;
};

inline CameraRecord record(const QString& id, int status = 1, const QString& nick = "Door",
                           const QString& product = "Cam X", bool pin = false) {
  CameraRecord r;
  r.iotId = id;
  r.productKey = "pk-" + id;
  r.productName = product;
  r.nickName = nick;
  r.status = status;
  r.owned = 1;
  r.pinCodeEnabled = pin;
  return r;
}

// Spins the event loop, deferred deletions included, until pred() or the
// give-up deadline giveUpMs(timeout_ms); returns pred().
bool waitWithDeletes(const std::function<bool()>& pred, int timeout_ms);
// The same for a fixed time (quietFor), to see that something does not happen.
void holdWithDeletes(std::chrono::milliseconds ms);

// The SDK log file lands in the current folder: each test program works in
// a folder of its own, removed when the program ends.
inline const QString& workFolder() {
  static QTemporaryDir dir;
  static QString path = [] {
    QDir::setCurrent(dir.path());
    return dir.path();
  }();
  return path;
}

}  // namespace sessiontest
