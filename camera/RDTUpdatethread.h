#pragma once

#include <QDateTime>
#include <QString>
#include <QThread>
#include <QVector>

#include <atomic>
#include <functional>

#include "camera/RecordFileHeader.h"

class QTimer;

// The memory-card timeline of one camera, refreshed on a thread of its own at
// start and every 90 seconds: the recorded spans of the previous and the
// current month.
class RDTUpdatethread : public QThread {
  Q_OBJECT
 public:
  using Clock = std::function<QDateTime()>;
  explicit RDTUpdatethread(QString did, Clock clock = &QDateTime::currentDateTime);
  ~RDTUpdatethread() override;

  // Asks the thread to end; a pass under way stops at its next query and
  // emits nothing. Returns at once.
  void stop();

 Q_SIGNALS:
  void failed(int err);
  void rdtStarted(bool success);
  void timeLineReady(QVector<RecordFileHeader> vec);
  void getTimeLine_s();

 public Q_SLOTS:
  void handleStarted();
  void handleFinished();
  void handleGetTimeLine();

 private:
  bool stopRequested() const { return stop_requested_ || isInterruptionRequested(); }
  QString queryMonthFlags(const QString& month);
  void queryDay(const QDate& day, int index, QVector<RecordFileHeader>& out);

  QString did_;
  QTimer* timer_ = nullptr;
  Clock clock_;
  std::atomic<bool> stop_requested_{false};
};
