#pragma once

#include <QObject>

class QNetworkReply;
class QNetworkRequest;

// Helpers for code that sends requests through its own network manager.
class NetUtil {
 public:
  // Attaches a time-out guard (MNetworkReply) to `reply`.
  static void setTimeout(QNetworkReply* reply, int ms);
  // Sets the raw header "User-Agent" to the program's own value.
  static void setCustomUA(QNetworkRequest& request);
  // Waits in a local event loop until the reply has finished; true when it
  // then has no error. Returns at once for a reply that already finished.
  static bool wait4Finished(QNetworkReply* reply);
};

// Aborts its reply when it is still running `ms` milliseconds after the
// guard was made. The reply is the guard's parent and deletes it; deleting the
// reply earlier cancels the guard's timer.
class MNetworkReply : public QObject {
  Q_OBJECT

 public:
  MNetworkReply(QNetworkReply* reply, int ms);
  ~MNetworkReply() override;

 Q_SIGNALS:
  // Emitted after the guard has aborted its reply.
  void timeout();

 private Q_SLOTS:
  void onTimeout();

 private:
  QNetworkReply* reply_;
};
