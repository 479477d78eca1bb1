// The table of pre-connected sessions: one entry per device with the state of
// each transport. Every operation takes the table's lock for its whole run.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include "common/LockCheck.h"

enum PreConnectStatus : int32_t { Status_Disconnect = 0, Status_Connecting = 1, Status_Connected = 2 };

struct StreamhandleInfo {
  long stream_handle = -1;  // the session's port; -1 once the port was closed
  bool support_p2p_precreate = false;
  bool support_rtmp_precreate = false;
  PreConnectStatus p2p_status = Status_Disconnect;
  PreConnectStatus rtmp_status = Status_Disconnect;
};

typedef std::map<std::string, StreamhandleInfo> IotidStreamHandleMap;

// Whether a pre-connected session can play the stream type: peer-to-peer is
// connected (either stream), or, for the main stream (0), the relay is
// connecting or connected.
bool CheckSupportPreCreate(const StreamhandleInfo& info, int stream_type);

class CPreConnect {
 public:
  CPreConnect() = default;
  virtual ~CPreConnect() = default;
  CPreConnect(const CPreConnect&) = delete;
  CPreConnect& operator=(const CPreConnect&) = delete;

  // Test seam: told on the opening thread the port of a pre-connection whose
  // session was just opened (its transports started), before the opening
  // returns. One for the process.
  using OpenedObserver = void (*)(long port);
  static void SetOpenedObserver(OpenedObserver observer) { opened_observer_.store(observer); }
  static void TellOpened(long port) {
    if (OpenedObserver o = opened_observer_.load()) o(port);
  }

  // 0; -1 for an empty device id.
  int AddStreamHandle(const std::string& iot_id, const StreamhandleInfo& info);
  // 0 after setting the status of the entry with the port, -1 when there is none.
  int ChangeRTMPStatusByHandle(long port, PreConnectStatus status);
  int ChangeP2PStatusByHandle(long port, PreConnectStatus status);
  // 0 after copying flags and statuses (not the handle), -1 when there is none.
  int GetStatusByHandle(long port, StreamhandleInfo* out);
  // 0 after copying the whole entry, -1 when the device has none.
  int GetStreamByIotId(const std::string& iot_id, StreamhandleInfo* out);
  int GetP2PConnectingCountByIotId(const std::string& iot_id);
  int GetRtmpConnectingCountByIotId(const std::string& iot_id);
  // The entry of the port becomes dead (handle -1, both disconnected); -1 when there is none.
  int DelStreamHandle(long port);
  void PrintStatus();
  void ReSet();
  size_t Size();

 private:
  StreamhandleInfo* FindByHandle(long port);
  static std::atomic<OpenedObserver> opened_observer_;

  IotidStreamHandleMap stream_handles_;
  qx::CheckedMutex mtx_handles_;
};
