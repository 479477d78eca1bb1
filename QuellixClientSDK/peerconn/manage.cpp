#include "peerconn/manage.h"

#include <chrono>
#include <mutex>
#include <thread>

#include "RtcLog.h"
#include "peerconn/webrtc_devUnit.h"

namespace {
std::mutex g_instance_mu;
std::shared_ptr<CManage> g_instance;
}  // namespace

CManage::CManage() = default;

CManage::~CManage() {
  if (unit_) {
    unit_->SignOut();
    unit_->stop();
    RTC_LOG(qrtc::kInfo, "after webrtcDevUnit stop");
    delete unit_;
    unit_ = nullptr;
    RTC_LOG(qrtc::kInfo, "after delete webrtcDevUnit");
  }
}

std::shared_ptr<CManage> CManage::Instance(int create) {
  std::lock_guard<std::mutex> l(g_instance_mu);
  if (!g_instance && create == 1) g_instance = std::make_shared<CManage>();
  return g_instance;
}

std::shared_ptr<CManage> CManage::TakeInstance() {
  std::shared_ptr<CManage> taken;
  std::lock_guard<std::mutex> l(g_instance_mu);
  taken.swap(g_instance);
  return taken;
}

void CManage::Uninstance(std::shared_ptr<CManage> taken) {
  if (!taken) return;
  // Calls that took a reference before finish first; they never block.
  while (taken.use_count() > 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  taken.reset();
}

void CManage::Start(const _peerConn_callback* callbacks) {
  if (callbacks) {
    callbacks_.CopyFrom(*callbacks);
  } else {
    callbacks_.CopyFrom(_peerConn_callback{});
  }
  if (unit_) {
    RTC_LOG(qrtc::kWarning, "Zan_peerConn_init while running: callbacks refreshed, unit kept");
    return;
  }
  unit_ = new webrtcDevUnit(&callbacks_);
  unit_->start();
}

int CManage::HandleSignalMsg(char* json) {
  if (!unit_) return 0;
  unit_->HandleSignalMsg(json);
  return 0;
}

int CManage::connect(_peerConn_stuninfo* stunInfo, char* sessionId, int streamType, bool preCreate, long user) {
  if (!unit_) return -1;
  return unit_->ConnectToPeer(stunInfo, sessionId, streamType, preCreate, user);
}

int CManage::close(int connId) {
  if (!unit_) return -1;
  unit_->ClosePeer(connId, 1);
  return 0;
}

int CManage::sendData(int connId, char* text, int len) {
  if (!unit_) return 0;
  unit_->sendData(connId, text, len);
  return 0;
}

bool CManage::GetICEType(int connId, char* buffer) {
  if (!unit_) return false;
  return unit_->GetICEType(connId, buffer);
}

int CManage::sendFrame(int connId, _peerConn_EncodedFrame* frame) {
  if (!unit_) return 0;
  return unit_->sendFrame(connId, frame);
}
