/*
 * Keeps one entry per device in a map keyed by the device id, while status changes and closes
 * arrive with only a port. An opening enters the device first; later calls find that entry by its
 * port through FindByHandle and change it in place. The query functions copy values out, so no
 * caller holds a pointer into the map. Every operation on the map shares mtx_handles_ and takes it
 * for itself.
 */
#include "QuellixPullStream/PreConnect.h"

#include "common/ZanLog.h"
#include "common/LockCheck.h"

// Walks the whole map, because ports are values here and not keys. The caller must already hold
// mtx_handles_, and the pointer is good only under that lock, since ReSet may erase the entry
// afterwards.
StreamhandleInfo* CPreConnect::FindByHandle(long port) {
  for (auto& it : stream_handles_)
    if (it.second.stream_handle == port) return &it.second;
  return nullptr;
}

std::atomic<CPreConnect::OpenedObserver> CPreConnect::opened_observer_{nullptr};

int CPreConnect::AddStreamHandle(const std::string& iot_id, const StreamhandleInfo& info) {
  std::lock_guard<qx::CheckedMutex> lock(mtx_handles_);
  if (iot_id.empty()) {
    ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "AddStreamHandle error, iot id is null");
    return -1;
  }
  // Replaces the entry the device had, if any; the port of the old entry can then no longer be
  // found by handle.
  stream_handles_[iot_id] = info;
  return 0;
}

int CPreConnect::ChangeRTMPStatusByHandle(long port, PreConnectStatus status) {
  std::lock_guard<qx::CheckedMutex> lock(mtx_handles_);
  StreamhandleInfo* e = FindByHandle(port);
  if (!e) return -1;
  e->rtmp_status = status;
  return 0;
}

int CPreConnect::ChangeP2PStatusByHandle(long port, PreConnectStatus status) {
  std::lock_guard<qx::CheckedMutex> lock(mtx_handles_);
  StreamhandleInfo* e = FindByHandle(port);
  if (!e) return -1;
  e->p2p_status = status;
  return 0;
}

int CPreConnect::GetStatusByHandle(long port, StreamhandleInfo* out) {
  std::lock_guard<qx::CheckedMutex> lock(mtx_handles_);
  StreamhandleInfo* e = FindByHandle(port);
  if (!e) return -1;
  // With a null out the call only tells whether the port has an entry.
  if (out) {
    out->support_p2p_precreate = e->support_p2p_precreate;
    out->support_rtmp_precreate = e->support_rtmp_precreate;
    out->p2p_status = e->p2p_status;
    out->rtmp_status = e->rtmp_status;
  }
  return 0;
}

int CPreConnect::GetStreamByIotId(const std::string& iot_id, StreamhandleInfo* out) {
  std::lock_guard<qx::CheckedMutex> lock(mtx_handles_);
  auto it = stream_handles_.find(iot_id);
  if (it == stream_handles_.end()) return -1;
  if (out) *out = it->second;
  return 0;
}

int CPreConnect::GetP2PConnectingCountByIotId(const std::string& iot_id) {
  std::lock_guard<qx::CheckedMutex> lock(mtx_handles_);
  auto it = stream_handles_.find(iot_id);
  // Connecting and connected both count as 1.
  return it != stream_handles_.end() && it->second.p2p_status != Status_Disconnect ? 1 : 0;
}

int CPreConnect::GetRtmpConnectingCountByIotId(const std::string& iot_id) {
  std::lock_guard<qx::CheckedMutex> lock(mtx_handles_);
  auto it = stream_handles_.find(iot_id);
  return it != stream_handles_.end() && it->second.support_rtmp_precreate ? 1 : 0;
}

int CPreConnect::DelStreamHandle(long port) {
  std::lock_guard<qx::CheckedMutex> lock(mtx_handles_);
  StreamhandleInfo* e = FindByHandle(port);
  if (!e) return -1;
  // The entry stays under its device id and keeps its support flags: Quex_Stream_GetDeviceList
  // reads support_rtmp_precreate together with the status to choose the devices it pre-connects
  // again.
  e->stream_handle = -1;
  e->p2p_status = Status_Disconnect;
  e->rtmp_status = Status_Disconnect;
  return 0;
}

void CPreConnect::PrintStatus() {
  std::lock_guard<qx::CheckedMutex> lock(mtx_handles_);
  for (auto& it : stream_handles_)
    ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "pre connect, iotid=[%s], port=[%d], p2p status=[%d], rtmp status=[%d]",
           it.first.c_str(), static_cast<int>(it.second.stream_handle), it.second.p2p_status,
           it.second.rtmp_status);
}

void CPreConnect::ReSet() {
  std::lock_guard<qx::CheckedMutex> lock(mtx_handles_);
  stream_handles_.clear();
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "CPreConnect::ReSet");
}

size_t CPreConnect::Size() {
  std::lock_guard<qx::CheckedMutex> lock(mtx_handles_);
  return stream_handles_.size();
}

bool CheckSupportPreCreate(const StreamhandleInfo& info, int stream_type) {
  if (info.p2p_status == Status_Connected) return true;
  return stream_type == 0 && (info.rtmp_status == Status_Connecting || info.rtmp_status == Status_Connected);
}
