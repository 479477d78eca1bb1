#pragma once

#include <QList>
#include <QMutex>
#include <QObject>
#include <QPixmap>
#include <QWaitCondition>

// A bounded queue of pictures with their times; writers wait while it is full.
class HlsBuffer : public QObject {
  Q_OBJECT

 public:
  explicit HlsBuffer(QObject* parent = nullptr) : QObject(parent) {}
  ~HlsBuffer() override;

  void writeFramePicture(const QPixmap& picture, long time);
  QPixmap readFramePicture(long& time);
  void stop();

 private:
  struct Entry {
    QPixmap picture;
    long time;
  };
  QMutex lock_;
  QList<Entry*> pictures_;
  bool stopped_ = false;
  QWaitCondition room_;
};
