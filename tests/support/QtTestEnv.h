#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <chrono>
#include <functional>

#include "TestTime.h"

namespace qivtest {
// Gives the process a fresh HOME/XDG folder (before QApplication exists) and
// the offscreen platform unless one was chosen.
void prepareQtTestEnvironment();
// The user data folder Qt computes for QIVORACamera/qivora.
QString userDataDir();
// Collects Qt log messages from construction until stop() or destruction,
// then puts the previous handler back. One at a time. Messages come from
// every thread that logs (workers of the code under test too): they are
// collected under a lock, and messages() hands out a copy.
class MessageCapture {
 public:
  MessageCapture();
  ~MessageCapture();
  MessageCapture(const MessageCapture&) = delete;
  MessageCapture& operator=(const MessageCapture&) = delete;
  void stop();
  QStringList messages() const;
  QString joined() const { return messages().join("\n"); }

 private:
  QtMessageHandler previous_ = nullptr;
  bool active_ = false;
};

// Spins the event loop until pred() or the give-up deadline
// giveUpMs(timeoutMs) (TestTime.h: at least 30 s, scaled); returns pred().
// Not for checking that something does not happen: that wait is quietFor().
bool waitUntil(const std::function<bool()>& pred, int timeoutMs);
// Spins the event loop for this long, whatever happens: a hold to see that
// something does not happen, or a pace the test keeps. Pass quietFor(ms).
void holdFor(std::chrono::milliseconds ms);
}  // namespace qivtest
