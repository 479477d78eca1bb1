/*
 * Turns each text into one compressed log buffer on the caller's thread and leaves the posting to
 * a single uploader thread. SendLog builds and queues the buffer, Run takes buffers off in order,
 * and Upload posts each with a private copy of the token. mutex_ covers the queue, the flags and
 * the thread handle, token_mutex_ only the token; neither is held during a post. A buffer belongs
 * to the queue once pushed, and then Run or Stop frees it.
 */
#include "QuellixPullStream/telemetry/ZRKLog.h"

#include <openssl/crypto.h>
#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "LogProducer.h"
#include "QuellixPullStream/telemetry/TelemetryTunables.h"
#include "common/SdkSettings.h"
#include "common/ZanLog.h"
#include "common/LockCheck.h"

namespace {
const char kTopic[] = "app log";
const char kSource[] = "127.0.0.1";
const char kKey[] = "content";
}  // namespace

// The producer needs no set-up; the thread starts with the first record.
ZRKLog::ZRKLog() : upload_timeout_ms_(telemetry_tun::kUploadTimeoutMs) {}

ZRKLog::~ZRKLog() {
  Stop();
  // Cleansed only after Stop has joined the thread, since Upload copies this record for each post.
  OPENSSL_cleanse(&zrk_info_, sizeof zrk_info_);
}

void ZRKLog::Stop(bool send_waiting) {
  bool started;
  size_t unsent = 0;
  // Read once, so that the wait and the log line name the same limit; a negative time-out counts
  // as 0.
  const long ms = std::max(0L, upload_timeout_ms_.load());
  {
    std::unique_lock<qx::CheckedMutex> lock(mutex_);
    // SendLog creates the thread under this same lock and only while stop_ is false, so this
    // answer still holds after stop_ is set below.
    started = thread_.m_bCreate;
    if (send_waiting && started && !stop_) {
      // What waits is sent first, within one upload's time-out in all: a
      // slow or dead service delays the stop by at most that much.
      if (!idle_cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return queue_.empty() && !busy_; }))
        unsent = queue_.size() + (busy_ ? 1 : 0);
    }
    stop_ = true;
  }
  // Logged without the lock: the log may call the application.
  if (unsent > 0)
    ZanLog(LS_WARNING, ZAN_TAG_PULLSTREAM, "zrk uploader stopping, %zu record(s) not sent within %ld ms", unsent, ms);
  // Set after stop_, so that when the aborted upload returns, Run sees the stop and takes no
  // further record.
  abort_.store(true);
  cv_.notify_all();
  // Joined without the lock (the thread takes it as it goes).
  if (started) WaitForSingleObjectEx(thread_, 0);
  std::deque<lz4_log_buf*> dropped;
  {
    std::lock_guard<qx::CheckedMutex> lock(mutex_);
    if (started) CloseThreadEx(thread_);
    dropped.swap(queue_);
    busy_ = false;
  }
  // Run leaves without a notification when records were still queued, so callers of WaitIdle are
  // woken here, now that the queue is empty.
  idle_cv_.notify_all();
  if (!dropped.empty())
    ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "zrk uploader stopped, %zu record(s) dropped", dropped.size());
  for (lz4_log_buf* b : dropped) free_lz4_log_buf(b);
}

void ZRKLog::Start() {
  std::lock_guard<qx::CheckedMutex> lock(mutex_);
  if (thread_.m_bCreate) return;  // running: not stopped
  stop_ = false;
  // Uploads hold a pointer to this flag; left set, it would abort every upload after the restart.
  abort_.store(false);
}

int ZRKLog::SetTokenInfo(const _ZRKTokenInfo& info) {
  std::lock_guard<qx::CheckedMutex> lock(token_mutex_);
  // Replaced as a whole under the lock, so Upload never mixes the endpoint of one token with the
  // keys of another.
  zrk_info_ = info;
  return 0;
}

std::string ZRKLog::EndpointHost(const std::string& endpoint) {
  std::string host = endpoint;
  for (const char* scheme : {"https://", "http://"}) {
    const size_t n = strlen(scheme);
    if (host.size() >= n && strncasecmp(host.c_str(), scheme, n) == 0) {
      host.erase(0, n);
      break;
    }
  }
  size_t slash = host.find('/');
  if (slash != std::string::npos) host.erase(slash);
  return host;
}

int ZRKLog::SendLog(const std::string& text) {
  {
    std::lock_guard<qx::CheckedMutex> lock(token_mutex_);
    // An empty endpoint is the mark for "no token yet"; checking it first saves building a buffer.
    if (zrk_info_.endpoint[0] == '\0') return -1;
  }
  log_group* group = log_group_create();
  add_source(group, kSource, strlen(kSource));
  add_topic(group, kTopic, strlen(kTopic));
  // The producer takes non-const pointers, so key and text are passed as writable copies; the
  // lengths leave out the terminator (7 for "content").
  char key[sizeof kKey];
  memcpy(key, kKey, sizeof kKey);
  std::string value = text;
  char* keys[] = {key};
  size_t key_lens[] = {strlen(kKey)};
  char* values[] = {&value[0]};
  size_t value_lens[] = {value.size()};
  add_log_full(group, static_cast<uint32_t>(get_time() / 1000), 1, keys, key_lens, values, value_lens);
  lz4_log_buf* buf = serialize_to_proto_buf_with_malloc_lz4(group);
  log_group_destroy(group);
  if (!buf) {
    ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "serialize_to_proto_buf_with_malloc_lz4 failed");
    return -1;
  }
  std::unique_lock<qx::CheckedMutex> lock(mutex_);
  if (stop_ || queue_.size() >= telemetry_tun::kMaxQueuedRecords) {
    // Copied because stop_ may not be read once the lock is released, and logging happens without
    // it.
    const bool stopped = stop_;
    lock.unlock();
    free_lz4_log_buf(buf);
    ZanLog(LS_WARNING, ZAN_TAG_PULLSTREAM,
           stopped ? "zrk uploader stopped, record dropped" : "zrk queue full, record dropped");
    return -1;
  }
  // Done before the push, so a failed start leaves the queue as it was. A new thread blocks on
  // mutex_ in Run until the record is queued.
  if (!thread_.m_bCreate && CreateThreadEx(thread_, 0, &ZRKLog::ThreadProc, this, 0, nullptr) != 0) {
    lock.unlock();
    free_lz4_log_buf(buf);
    ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "zrk uploader thread cannot start, record dropped");
    return -1;
  }
  queue_.push_back(buf);
  lock.unlock();
  cv_.notify_one();
  return 0;
}

bool ZRKLog::WaitIdle(int timeout_ms) {
  std::unique_lock<qx::CheckedMutex> lock(mutex_);
  return idle_cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                           [this] { return queue_.empty() && !busy_; });
}

unsigned long ZRKLog::ThreadProc(void* arg) {
  SetCurrentThreadNameEx("qx_zrk_upload");
  static_cast<ZRKLog*>(arg)->Run();
  return 0;
}

void ZRKLog::Run() {
  std::unique_lock<qx::CheckedMutex> lock(mutex_);
  for (;;) {
    cv_.wait(lock, [this] { return stop_ || !queue_.empty(); });
    // Tested before the queue is touched: records still waiting are left for Stop to free.
    if (stop_) return;
    lz4_log_buf* buf = queue_.front();
    queue_.pop_front();
    // Set in the same locked section as the pop, so a waiter never sees an empty queue and no
    // upload while this record is still to be posted.
    busy_ = true;
    lock.unlock();
    Upload(buf);
    free_lz4_log_buf(buf);
    lock.lock();
    busy_ = false;
    if (queue_.empty()) idle_cv_.notify_all();
  }
}

void ZRKLog::Upload(lz4_log_buf* buf) {
  _ZRKTokenInfo info;
  {
    std::lock_guard<qx::CheckedMutex> lock(token_mutex_);
    // Working on a copy keeps token_mutex_ free during the post, so SetTokenInfo and SendLog do
    // not wait for the network.
    info = zrk_info_;
  }
  const std::string host = std::string(info.project) + "." + EndpointHost(info.endpoint);
  post_log_options options;
  options.timeout_ms = upload_timeout_ms_.load();
  options.connect_timeout_ms = connect_timeout_ms_.load();
  options.ca_file = qx::Setting("ca_bundle");
  options.connect_to = qx::Setting("logservice.connect_to");
  options.abort = &abort_;
  post_log_result* result = post_logs_from_lz4buf_ex(host.c_str(), info.accesskey_id, info.accesskey_secret,
                                                     info.security_token, info.project, info.logstore, buf, options);
  // The copy holds the keys in plain form; it is wiped only after the call that was given pointers
  // into it.
  OPENSSL_cleanse(&info, sizeof info);
  if (!result || result->errorMessage) {
    ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "ZRK error message %s",
           result && result->errorMessage ? result->errorMessage : "no result");
    failed_.fetch_add(1);
  } else {
    posted_.fetch_add(1);
  }
  post_log_result_destroy(result);
}
