#pragma once

#include <QList>
#include <QObject>
#include <QSet>
#include <QStringList>

#include <functional>

#include "camera/CameraRecord.h"

class QTimer;
class VadIdoeraClient;

// One request object of the account's rooms and devices. Each answers once,
// on the thread it lives on, by its signal; the device list is fetched off the
// GUI thread.
class CameraListSource : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  virtual void getRoomList() = 0;
  virtual void getDeviceList() = 0;

 Q_SIGNALS:
  void getRoomListFinished(int code, CameraRoomList rooms);
  void getDeviceListFinished(int code, QList<CameraRecord> records);
};

// Keeps one camera session per device of the account: loads rooms and
// devices at start, then every 30 seconds creates, updates and takes out
// sessions. GUI thread only.
class VadIdoeraListMgr : public QObject {
  Q_OBJECT
 public:
  using SourceFactory = std::function<CameraListSource*(QObject* parent)>;
  VadIdoeraListMgr(QObject* parent, SourceFactory factory);

  void start();
  VadIdoeraClient* findCamera(const QString& did) const;
  // Orderly stop before the stream functions are shut down: no further
  // pass, every session (also those handed out as removed) destroyed;
  // stopped() follows, from the event loop, once the last one is deleted.
  void stop();

  const QList<VadIdoeraClient*>& clients() const { return clients_; }
  const QList<VadIdoeraClient*>& removing() const { return removing_; }
  bool isRefreshing() const { return refresh_timer_ != nullptr; }

 Q_SIGNALS:
  void startFailed(int ret);
  void deviceListLoaded(QList<VadIdoeraClient*> dev_lst);
  void cameraAdded(VadIdoeraClient* cam);
  void cameraRemoved(VadIdoeraClient* cam);
  void cameraModed(VadIdoeraClient* cam, CameraRoom OriRoom);
  void stopped();

 private Q_SLOTS:
  void getRoomList();
  void onGetRoomListFinished(int code, const CameraRoomList& list);
  void getDeviceList();
  void onGetDeviceListFinished(int code, const QList<CameraRecord>& records);
  void onCameraClientDestroyed();

 private:
  VadIdoeraClient* newSession(const CameraRecord& record, QString& room);
  void maybeEmitStopped();

  QList<VadIdoeraClient*> clients_;
  QList<VadIdoeraClient*> removing_;
  QStringList pending_offline_;
  CameraRoomList rooms_;
  QTimer* refresh_timer_ = nullptr;
  bool stopping_ = false;
  int load_failures_ = 0;
  bool first_load_ = true;

  SourceFactory factory_;
  bool pass_in_flight_ = false;  // a room/device pass has not answered yet
  bool stopped_emitted_ = false;
  QSet<VadIdoeraClient*> deleting_;
};
