#include "peerconn/manage.h"

#include <mutex>
#include <thread>

#include "RtcLog.h"
#include "common/Reaper.h"
#include "peerconn/webrtc_devUnit.h"
#include "common/LockCheck.h"

namespace {
qx::CheckedMutex g_instance_mu;
std::shared_ptr<CManage> g_instance;
// Instances handed to UninstanceLater and not destroyed yet.
qx::CheckedMutex g_later_mu;
qx::CheckedCondition g_later_cv;
int g_later_count = 0;
}  // namespace

namespace {
_peerConn_callback Table(const _peerConn_callback* callbacks) {
  return callbacks ? *callbacks : _peerConn_callback{};
}
}  // namespace

CManage::CManage(const _peerConn_callback* callbacks) : unit_(new webrtcDevUnit(&callbacks_)) {
  callbacks_.CopyFrom(Table(callbacks));
  unit_->start();
}

CManage::~CManage() {
  unit_->SignOut();
  unit_->stop();
  RTC_LOG(qrtc::kInfo, "after webrtcDevUnit stop");
  delete unit_;
  RTC_LOG(qrtc::kInfo, "after delete webrtcDevUnit");
}

std::shared_ptr<CManage> CManage::Instance(int create, const _peerConn_callback* callbacks) {
  std::lock_guard<qx::CheckedMutex> l(g_instance_mu);
  if (create != 1) return g_instance;
  if (g_instance) {
    g_instance->RefreshCallbacks(callbacks);
    return g_instance;
  }
  // Built and started before anyone can see it. The last reference does not
  // destroy it (that could be a callback on the unit's own thread): it only
  // tells Uninstance that no call uses it any more.
  g_instance = std::shared_ptr<CManage>(new CManage(callbacks), [](CManage* m) {
    std::lock_guard<qx::CheckedMutex> rl(m->release_mu_);
    m->released_ = true;
    m->release_cv_.notify_all();
  });
  return g_instance;
}

std::shared_ptr<CManage> CManage::TakeInstance() {
  std::shared_ptr<CManage> taken;
  std::lock_guard<qx::CheckedMutex> l(g_instance_mu);
  taken.swap(g_instance);
  return taken;
}

void CManage::Uninstance(std::shared_ptr<CManage> taken) {
  if (!taken) return;
  CManage* m = taken.get();
  taken.reset();
  // Calls that took a reference before finish first; they never block.
  {
    std::unique_lock<qx::CheckedMutex> l(m->release_mu_);
    m->release_cv_.wait(l, [m] { return m->released_; });
  }
  delete m;
}

namespace {
// A taken instance left to be destroyed from outside the callback that ended it.
struct LeftInstance {
  explicit LeftInstance(std::shared_ptr<CManage> t) : taken(std::move(t)) {}
  ~LeftInstance() {
    CManage::Uninstance(std::move(taken));
    std::lock_guard<qx::CheckedMutex> l(g_later_mu);
    --g_later_count;
    g_later_cv.notify_all();
  }
  std::shared_ptr<CManage> taken;
};
}  // namespace

void CManage::UninstanceLater(std::shared_ptr<CManage> taken) {
  if (!taken) return;
  {
    std::lock_guard<qx::CheckedMutex> l(g_later_mu);
    ++g_later_count;
  }
  qx::LeaveForReaping(std::make_shared<LeftInstance>(std::move(taken)), "peer-to-peer transport");
}

void CManage::WaitUninstanced() {
  // Destroys what is left here (or waits for whoever destroys it now).
  qx::ReapLeft();
  std::unique_lock<qx::CheckedMutex> l(g_later_mu);
  g_later_cv.wait(l, [] { return g_later_count == 0; });
}

void CManage::RefreshCallbacks(const _peerConn_callback* callbacks) {
  RTC_LOG(qrtc::kWarning, "Zan_peerConn_init while running: callbacks refreshed, unit kept");
  callbacks_.CopyFrom(Table(callbacks));
}

int CManage::HandleSignalMsg(char* json) {
  unit_->HandleSignalMsg(json);
  return 0;
}

int CManage::connect(_peerConn_stuninfo* stunInfo, char* sessionId, int streamType, bool preCreate, long user) {
  return unit_->ConnectToPeer(stunInfo, sessionId, streamType, preCreate, user);
}

int CManage::close(int connId) {
  unit_->ClosePeer(connId, 1);
  return 0;
}

int CManage::sendData(int connId, char* text, int len) {
  unit_->sendData(connId, text, len);
  return 0;
}

bool CManage::GetICEType(int connId, char* buffer) { return unit_->GetICEType(connId, buffer); }

int CManage::sendFrame(int connId, _peerConn_EncodedFrame* frame) { return unit_->sendFrame(connId, frame); }
