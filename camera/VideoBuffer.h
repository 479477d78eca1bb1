/*
 * Declares a mutex-guarded frame queue that owns heap copies of the frames, and a byte meter whose
 * clock can be replaced by the caller.
 */
#pragma once

#include <QList>
#include <QMutex>
#include <QObject>
#include <QPixmap>
#include <QTime>
#include <QWaitCondition>

#include <functional>

#include "camera/FrameInfo.h"
#include "camera/MediaTunables.h"

// A queue of frame records with a received-bytes meter over the last 5 s.
class VideoBuffer : public QObject {
  Q_OBJECT

 public:
  using Clock = std::function<QTime()>;
  explicit VideoBuffer(QObject* parent = nullptr, Clock clock = &QTime::currentTime);
  ~VideoBuffer() override;

  void writeFrame(const FrameInfo& frame);
  int readFrame(FrameInfo& frame);
  void writeFramePicture(const QPixmap& picture, const FrameInfo& frame);
  QPixmap readFramePicture(FrameInfo& frame);
  void setVisible(bool visible);
  bool isVisible();
  void updateNetSpeed(int bytes);
  int getNetSpeed();
  void stop();

 private:
  QMutex lock_;
  QList<FrameInfo*> frames_;
  bool stopped_ = false;
  QWaitCondition room_;
  bool visible_ = true;
  int received_[mediatunables::kNetSpeedSlots] = {};
  // Must stay declared before last_shift_: members are built in this order, and the constructor
  // calls clock_() to set last_shift_.
  Clock clock_;
  QTime last_shift_;
};
