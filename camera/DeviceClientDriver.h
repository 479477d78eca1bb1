#pragma once

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVector>

#include <atomic>

#include "camera/RecordFileHeader.h"

class CMyViewerGl;
class VadIdoeraClient;
class VideoBuffer;

// The streaming driver of one camera session: opens and closes its streams,
// switches between live view and memory-card playback, and reports what the
// tile shows. Results of the camera come back as signals.
class DeviceClientDriver : public QObject {
  Q_OBJECT
 public:
  // Both arguments are ignored; the driver has no Qt parent.
  DeviceClientDriver(VadIdoeraClient*, QObject*) : QObject(nullptr) {}

  virtual bool isConnected() const = 0;
  virtual int driverType() = 0;
  virtual int connCamera() = 0;
  virtual void disconnCamera() = 0;
  virtual void abort() = 0;
  virtual int stopPlay() = 0;
  virtual int closeStream() = 0;
  virtual int play(VideoBuffer* buffer, int quality, bool audio) = 0;
  // `view` was taken on the view's own (the GUI) thread, where the view may
  // go at any time: the driver keeps the guard and uses the view there only.
  virtual int play(const QPointer<CMyViewerGl>& view, int quality, bool audio) = 0;
  virtual int setVideoQuality(int quality) = 0;
  virtual int setPlayTime(int start, int offset, int end) = 0;
  virtual int setVideoPlayBackSpeed(int speed) = 0;
  virtual int startRDT() = 0;
  virtual void stopRDT() = 0;
  virtual int playAudio() = 0;
  virtual int stopAudio() = 0;
  virtual void controlMotor(int direction) = 0;
  virtual void onControlMotorResp(const QJsonObject&) = 0;
  virtual void onIoctrlEvent(int, const QJsonObject&) = 0;
  virtual void getCurrentVideoFrameAsync(QString file) = 0;
  virtual int startConvMp4(char* path) = 0;
  virtual int stopConvMp4() = 0;
  virtual int wakeUp() = 0;
  virtual int getSleepStatus() = 0;
  virtual void showImage() = 0;
  virtual void getPlayInfo() = 0;

 Q_SIGNALS:
  void failed(int err);
  // A switch between live view and memory-card playback (setPlayTime) opened
  // no stream: the address query was refused or timed out, or the session
  // could not be set up. `err` is the SDK's code when it named one, else the
  // stream error. Emitted on the thread that made the switch, inside it.
  void openFailed(int err);
  // A stream the driver holds failed (the SDK's disconnect, stream,
  // decoding, authorisation and reopen errors), reported in place of
  // `failed`. `jump` is the session's number of the switch that opened that
  // stream (VadIdoeraClient::jumpsHandled at its open; for a play's stream
  // the number at the play), taken together with the handle it belongs to:
  // a failure of a stream that a newer switch has replaced keeps its own
  // number, wherever its report is queued.
  void streamFailed(int err, int jump);
  void timeLineReady(QVector<RecordFileHeader> vec);
  void signalGetCurrentVideoFrameAsync(int rtn, QString file);

 protected:
  std::atomic<int> state_{4};  // 4 idle, 0 connecting, 1 playing
};

// Power control of one camera.
class AbstractDeviceAPI : public QObject {
  Q_OBJECT
 public:
  AbstractDeviceAPI(const QString&, QObject* parent) : QObject(parent) {}
  static int generateID();
  static QString generateIDString();

 public Q_SLOTS:
  virtual int wakeup() = 0;
  virtual int sleep() = 0;
};

// This system's power control asks the camera nothing: the session's sleep is
// a local state only.
class QivoraDeviceAPI : public AbstractDeviceAPI {
  Q_OBJECT
 public:
  QivoraDeviceAPI(QString id, QObject* parent) : AbstractDeviceAPI(id, parent) {}

 public Q_SLOTS:
  int wakeup() override { return 0; }
  int sleep() override { return 0; }
};
