// Telemetry uploader: each record (a JSON text) becomes one log of one log
// group ("app log" from "127.0.0.1", key "content") posted to the cloud log
// service with the temporary credentials of the log-service token.
//
// A record is serialised on the caller's thread and queued; one named
// uploader thread posts the queue with a short time-out, so a slow or dead
// log service never delays the thread that produced the record. The stream
// module's Exit stops the thread (Stop) and its Init lets it start again.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

#include "common/COSThread.h"
#include "common/QuellixGetUrl/QuellixCloudDef.h"
#include "common/LockCheck.h"

struct lz4_log_buf;

class ZRKLog {
 public:
  ZRKLog();
  ~ZRKLog();
  ZRKLog(const ZRKLog&) = delete;
  ZRKLog& operator=(const ZRKLog&) = delete;

  // Ends the uploader thread and waits for it: an upload under way is
  // aborted (within the producer's abort check), the records waiting are
  // dropped, and later records are refused until Start. With send_waiting
  // the records waiting are uploaded first, for at most one upload's
  // time-out in all (what is left then goes as above). The owner calls it
  // (the stream module's Exit, sending), one call at a time; the destructor
  // does too (dropping).
  void Stop(bool send_waiting = false);
  // Takes records again after a Stop (the thread starts with the first).
  void Start();

  // Replaces the token record: 0.
  int SetTokenInfo(const _ZRKTokenInfo& info);
  // Queues one record: 0; -1 without a token (nothing is uploaded), when it
  // cannot be serialised or when the queue is full (it is dropped).
  int SendLog(const std::string& text);
  // Waits until the queue is empty and no upload runs, at most timeout_ms: true when idle.
  bool WaitIdle(int timeout_ms);
  // Limit of later uploads, for the whole request and for connecting alike
  // (tests on a loaded machine lengthen it: a TLS handshake may then take seconds).
  void SetUploadTimeout(long ms) {
    upload_timeout_ms_.store(ms);
    connect_timeout_ms_.store(ms);
  }
  // Uploads finished and failed since construction (tests).
  unsigned long Posted() const { return posted_.load(); }
  unsigned long Failed() const { return failed_.load(); }

  // The log service's host for an endpoint: the endpoint without its scheme
  // ("https://" or "http://") and without any path.
  static std::string EndpointHost(const std::string& endpoint);

 private:
  static unsigned long ThreadProc(void* arg);
  void Run();
  void Upload(lz4_log_buf* buf);

  qx::CheckedMutex token_mutex_;
  _ZRKTokenInfo zrk_info_{};  // under token_mutex_

  qx::CheckedMutex mutex_;  // guards queue_, busy_, stop_, thread_
  qx::CheckedCondition cv_;
  qx::CheckedCondition idle_cv_;
  std::deque<lz4_log_buf*> queue_;
  bool busy_ = false;
  bool stop_ = false;
  COSThread thread_;
  std::atomic<bool> abort_{false};  // makes a running upload stop at once
  std::atomic<long> upload_timeout_ms_;
  std::atomic<long> connect_timeout_ms_{0};  // 0: the producer's default
  std::atomic<unsigned long> posted_{0};
  std::atomic<unsigned long> failed_{0};
};
