/*
 * Keeps the set of camera sessions in step with the account by repeated passes, each asking for
 * rooms first and then for devices, so that a session can be matched to its room at once. The
 * first good device list creates the sessions and starts the timer that repeats the pass; later
 * ones compare the records with clients_ and announce differences by signals. A session that drops
 * off the list moves to removing_, then to deleting_ while its deletion is pending, and stopped()
 * waits until all three are empty.
 */
#include "camera/VadIdoeraListMgr.h"

#include <QDebug>
#include <QTimer>

#include "camera/SessionTunables.h"
#include "camera/VadIdoeraClient.h"
#include "core/Logger.h"

namespace {
const char* onlineText(const CameraRecord& r) { return r.status != 0 ? "online" : "offline"; }
const char* pinText(const CameraRecord& r) { return r.pinCodeEnabled ? "enabled" : "disabled"; }
}  // namespace

VadIdoeraListMgr::VadIdoeraListMgr(QObject* parent, SourceFactory factory)
    : QObject(parent), factory_(std::move(factory)) {}

void VadIdoeraListMgr::start() {
  Logger4Life trace("start");
  pending_offline_.clear();
  first_load_ = true;
  getRoomList();
}

// Searches clients_ only, so a device that returns while its earlier session still sits in
// removing_ counts as new and gets a second session.
VadIdoeraClient* VadIdoeraListMgr::findCamera(const QString& did) const {
  for (VadIdoeraClient* c : clients_)
    if (c->getId() == did) return c;
  return nullptr;
}

void VadIdoeraListMgr::stop() {
  // Set before anything else, so that answers still on their way are dropped instead of creating
  // sessions. Nothing clears it again, so start() loads nothing after a stop().
  stopping_ = true;
  if (refresh_timer_) refresh_timer_->stop();
  // A copy, because a session that finishes inside destroy() could reach
  // onCameraClientDestroyed(), which edits both lists during the loop.
  const QList<VadIdoeraClient*> all = clients_ + removing_;
  for (VadIdoeraClient* c : all) c->destroy();
  maybeEmitStopped();
}

void VadIdoeraListMgr::maybeEmitStopped() {
  // Only when every session is deleted: its driver's timeline thread has
  // ended then, and the stream functions can be shut down.
  if (stopping_ && clients_.isEmpty() && removing_.isEmpty() && deleting_.isEmpty() && !stopped_emitted_) {
    stopped_emitted_ = true;
    Q_EMIT stopped();
  }
}

void VadIdoeraListMgr::getRoomList() {
  if (stopping_ || pass_in_flight_) return;  // one pass at a time
  pass_in_flight_ = true;
  CameraListSource* source = factory_(this);
  connect(source, &CameraListSource::getRoomListFinished, this, &VadIdoeraListMgr::onGetRoomListFinished);
  source->getRoomList();
}

void VadIdoeraListMgr::onGetRoomListFinished(int code, const CameraRoomList& list) {
  if (QObject* s = sender()) s->deleteLater();
  // A failed request keeps the rooms known so far: an empty list would move
  // every camera out of its room until the next good pass.
  if (code == 0) rooms_ = list;
  getDeviceList();
}

void VadIdoeraListMgr::getDeviceList() {
  if (stopping_) {
    pass_in_flight_ = false;
    return;
  }
  CameraListSource* source = factory_(this);
  connect(source, &CameraListSource::getDeviceListFinished, this, &VadIdoeraListMgr::onGetDeviceListFinished);
  source->getDeviceList();
}

VadIdoeraClient* VadIdoeraListMgr::newSession(const CameraRecord& record, QString& room) {
  auto* session = new VadIdoeraClient(record);
  const CameraRoom* home = rooms_.getHomeByDid(record.iotId);
  room = home ? home->name : QString();
  session->setRoom(room, home ? home->icon : QString());
  connect(session, &VadIdoeraClient::destroyed, this, &VadIdoeraListMgr::onCameraClientDestroyed);
  clients_.append(session);
  return session;
}

void VadIdoeraListMgr::onGetDeviceListFinished(int code, const QList<CameraRecord>& records) {
  if (QObject* s = sender()) s->deleteLater();
  if (stopping_) {
    pass_in_flight_ = false;
    return;
  }
  if (code != 0) {
    if (!first_load_) {
      pass_in_flight_ = false;
      return;
    }
    // Only the device request is repeated, with the rooms already loaded. If the limit were 2, the
    // failures would see earlier as 0, 1 and 2: two repeats, then startFailed() on the third.
    const int earlier = load_failures_++;
    if (earlier < sessiontunables::kListFirstLoadRepeats) {
      getDeviceList();
    } else {
      pass_in_flight_ = false;
      Q_EMIT startFailed(code);
    }
    return;
  }
  pass_in_flight_ = false;

  if (first_load_) {
    first_load_ = false;
    for (const CameraRecord& r : records) {
      if (VadIdoeraClient* known = findCamera(r.iotId)) {  // the same device twice: one session
        known->setInfo(r);
        continue;
      }
      QString room;
      newSession(r, room);
      qInfo("%s new, %s pincode:%s room:%s", qPrintable(r.iotId), onlineText(r), pinText(r), qPrintable(room));
    }
    Q_EMIT deviceListLoaded(clients_);
    if (!refresh_timer_) {
      refresh_timer_ = new QTimer(this);
      connect(refresh_timer_, &QTimer::timeout, this, &VadIdoeraListMgr::getRoomList);
      refresh_timer_->start(sessiontunables::kListRefreshMs);
    }
    return;
  }

  // Taken before the loop to tell a change within the list from one to or from empty. Going from 2
  // cameras to 3 emits cameraAdded(); from 0 to 3 emits one deviceListLoaded() instead; from 2 to
  // 0 emits two cameraRemoved() and then deviceListLoaded() with an empty list.
  const int old_count = clients_.size();
  for (const CameraRecord& r : records) {
    VadIdoeraClient* session = findCamera(r.iotId);
    if (session && session->isOnline() && r.status == 0) {
      // The first offline report for a session that is online is only noted, and the session keeps
      // its old record; a report that finds the id already noted applies it.
      if (pending_offline_.contains(r.iotId)) {
        qWarning("changed online status for cam:%s", qPrintable(r.iotId));
        session->setInfo(r);
        pending_offline_.removeAll(r.iotId);
      } else {
        qWarning("delay change online status for cam:%s", qPrintable(r.iotId));
        pending_offline_.append(r.iotId);
      }
    } else if (session) {
      const CameraRoom* home = rooms_.getHomeByDid(r.iotId);
      const QString name = home ? home->name : QString();
      const QString icon = home ? home->icon : QString();
      // Receivers get the old room in previous while the session already has the new one; its
      // record is updated after the signal. A camera shared by someone else keeps the room it got
      // in newSession().
      if (!session->isSharedByOther() && session->getRoom() != name) {
        CameraRoom previous;
        previous.name = session->getRoom();
        previous.icon = session->getRoomIcon();
        session->setRoom(name, icon);
        qInfo("camera %s room moded, %s  pincode:%s room:%s", qPrintable(session->getId()), onlineText(r), pinText(r),
              qPrintable(name));
        qInfo("camera room changed..............%s to %s", qPrintable(previous.name), qPrintable(name));
        Q_EMIT cameraModed(session, previous);
      }
      session->setInfo(r);
    } else {
      QString room;
      VadIdoeraClient* added = newSession(r, room);
      qInfo("camera %s added, %s  pincode:%s room:%s", qPrintable(added->getId()), onlineText(r), pinText(r),
            qPrintable(room));
      if (old_count > 0) Q_EMIT cameraAdded(added);
    }
  }
  // Backwards, so that removeAt(i) does not shift entries still to be checked. The session is not
  // destroyed here: it waits in removing_ until its own teardown ends or stop() destroys it.
  for (int i = clients_.size() - 1; i >= 0; --i) {
    VadIdoeraClient* session = clients_.at(i);
    bool listed = false;
    for (const CameraRecord& r : records) {
      if (r.iotId == session->getId()) {
        listed = true;
        break;
      }
    }
    if (listed) continue;
    qInfo("camera %s removed", qPrintable(session->getId()));
    clients_.removeAt(i);
    removing_.append(session);
    Q_EMIT cameraRemoved(session);
  }
  if ((old_count == 0 && !clients_.isEmpty()) || (old_count > 0 && clients_.isEmpty())) Q_EMIT deviceListLoaded(clients_);
}

void VadIdoeraListMgr::onCameraClientDestroyed() {
  auto* session = qobject_cast<VadIdoeraClient*>(sender());
  if (!session) return;
  // A repeated destroyed() (destroy called while already destroying) may
  // come before the worker has finished: only the finished sequence counts,
  // and only once.
  if (!session->isDestroyFinished() || deleting_.contains(session)) return;
  deleting_.insert(session);
  clients_.removeAll(session);
  removing_.removeAll(session);
  // QObject's signal comes from the destructor, when the session is no longer a whole
  // VadIdoeraClient, so the pointer serves only as a key.
  connect(session, &QObject::destroyed, this, [this, session] {
    deleting_.remove(session);
    maybeEmitStopped();
  });
  session->deleteLater();
}
