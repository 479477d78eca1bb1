// The relay client's connection: life cycle and settings, name look-up,
// TCP connect and connect-stream under one deadline, and close. See rtmp.h
// for why these functions have C++ linkage.
#include "LibRtmp/rtmp.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "LibRtmp/RtmpTunables.h"
#include "LibRtmp/rtmp_internal.h"
#include "common/ZanLog.h"
#include "common/LockCheck.h"

namespace rtmp_internal {

namespace {
// Shared by the whole process: one call to RTMP_UserInterrupt affects each connection's waits that
// test Interrupted(). This file sets it to 1 and does not set it back.
std::atomic<int> g_interrupted{0};
}  // namespace

bool Interrupted() { return g_interrupted.load() != 0; }

// The SDK's monotonic clock: tests can set it.
int64_t MonoMs() { return get_mono_time(); }

// Closes the socket and releases the receive side (read buffer, incoming
// tables). Only when no reader is inside; the caller holds m_mutux.
void CloseReceiveSide(RTMP* r) {
  const int fd = SocketOf(r);
  if (fd >= 0) {
    // The tunnel is closed while the descriptor is still open. After the shutdown and close below
    // it could no longer use the socket.
    if (r->Link.protocol & RTMP_FEATURE_HTTP) rtmp_internal::TunnelClose(r);
    shutdown(fd, SHUT_RDWR);
    close(fd);
  }
  // From here RTMP_IsConnected answers false. The value is -1 and not 0, because 0 is a valid
  // descriptor.
  StoreInt(&r->m_sb.sb_socket, -1);
  r->m_sb.sb_size = 0;
  r->m_nBytesIn = 0;
  r->m_nBytesInSent = 0;
  free(r->m_read.buf);
  r->m_read.buf = nullptr;
  r->m_read.dataType = 0;
  StoreReadFlags(r, 0);
  r->m_read.status = 0;
  r->m_read.nResumeTS = 0;
  r->m_read.nIgnoredFrameCounter = 0;
  r->m_read.nIgnoredFlvFrameCounter = 0;
  r->m_read.bufpos = nullptr;
  r->m_read.buflen = 0;
  rtmp_internal::FreeInTables(r);
  // Both flags are cleared only after the socket and buffers are gone. A second reader that saw
  // the pending close finds it cleared when it checks again, and does not release things twice.
  StoreInt(&r->m_closePending, 0);
  StoreInt(&r->m_broken, 0);
}

// Scopes nest by counting, across threads too. While the count is above zero, RTMP_Close does not
// free the read buffer or close the descriptor; the last scope to end does it instead.
ReaderScope::ReaderScope(RTMP* r) : r_(r) {
  StateLock lock(r_);
  r_->m_readDepth++;
}

ReaderScope::~ReaderScope() {
  bool finish;
  {
    StateLock lock(r_);
    // The decision is made under the lock, but the close is not done here: the send lock is also
    // needed, and it must be taken before the state lock.
    finish = --r_->m_readDepth == 0 && LoadInt(&r_->m_closePending);
  }
  if (!finish) return;
  // Same order as in RTMP_Close: send lock first, then state lock. Taking the send lock while
  // holding the state lock could deadlock against a thread that is closing.
  SendLock send(r_);  // no sender is inside a send when the socket goes
  StateLock lock(r_);
  // Checked again because no lock was held for a moment. Another reader may have entered, and will
  // then finish the close itself, or another thread may have finished it already.
  if (r_->m_readDepth == 0 && LoadInt(&r_->m_closePending)) CloseReceiveSide(r_);
}

}  // namespace rtmp_internal

using namespace rtmp_internal;

namespace {

// ---------------------------------------------------------------- mutexes

void* CreateRecursiveMutex() {
  // Recursive, so a thread that already holds it can lock it again without blocking on itself. It
  // is allocated like the mutex of RTMP_MutexCreate, so RTMP_MutexDestroy can release either kind.
  auto* m = static_cast<pthread_mutex_t*>(malloc(sizeof(pthread_mutex_t)));
  if (!m) return nullptr;
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  if (pthread_mutex_init(m, &attr) != 0) {
    pthread_mutexattr_destroy(&attr);
    free(m);
    return nullptr;
  }
  pthread_mutexattr_destroy(&attr);
  return m;
}

}  // namespace

// ====================================================================
// Public interface

int RTMP_LibVersion() { return RTMP_LIB_VERSION; }

bool RTMP_IsSeeking(RTMP* r) { return (LoadReadFlags(r) & RTMP_READ_SEEKING) != 0; }

void RTMP_UserInterrupt() { rtmp_internal::g_interrupted.store(1); }

// Only the low 32 bits are kept, so the value wraps after 4294967296 ms, about 49.7 days: a clock
// of 4294967301 gives 5. Compare two times by unsigned subtraction, not by size.
uint32_t RTMP_GetTime() { return (uint32_t)MonoMs(); }

void* RTMP_MutexCreate() {
  auto* m = static_cast<pthread_mutex_t*>(malloc(sizeof(pthread_mutex_t)));
  if (!m) {
    RTMP_Log(RTMP_LOGERROR, "%s, malloc mutex failed", __FUNCTION__);
    return nullptr;
  }
  // Default attributes: unlike the send mutex, this one must not be locked twice by the same
  // thread. Code that holds m_mutux must not call a function that takes it.
  if (pthread_mutex_init(m, nullptr) != 0) {
    RTMP_Log(RTMP_LOGERROR, "%s, create mutex failed", __FUNCTION__);
    free(m);
    return nullptr;
  }
  return m;
}

void RTMP_MutexLock(void* mutex) {
  if (!mutex) {
    RTMP_Log(RTMP_LOGWARNING, "%s, try lock empty mutex", __FUNCTION__);
    return;
  }
  if (pthread_mutex_lock(static_cast<pthread_mutex_t*>(mutex)) != 0)
    RTMP_Log(RTMP_LOGERROR, "%s, lock mutex failed", __FUNCTION__);
  else
    qx::NoteLock(1);  // counted for the check of common/LockCheck.h
}

void RTMP_MutexUnlock(void* mutex) {
  // A null mutex returns before the lock count changes, as in RTMP_MutexLock, so a lock and unlock
  // of null leave the count balanced.
  if (!mutex) {
    RTMP_Log(RTMP_LOGWARNING, "%s, try unlock empty mutex", __FUNCTION__);
    return;
  }
  qx::NoteLock(-1);
  if (pthread_mutex_unlock(static_cast<pthread_mutex_t*>(mutex)) != 0)
    RTMP_Log(RTMP_LOGERROR, "%s, unlock mutex failed", __FUNCTION__);
}

// The mutex must be unlocked and have no waiters. Its memory is freed even when the destroy call
// reports an error, so the pointer is dead afterwards.
void RTMP_MutexDestroy(void* mutex) {
  if (!mutex) return;
  if (pthread_mutex_destroy(static_cast<pthread_mutex_t*>(mutex)) != 0)
    RTMP_Log(RTMP_LOGERROR, "%s, destroy mutex failed", __FUNCTION__);
  free(mutex);
}

// Zeroed memory is not yet a usable connection: a socket field of 0 would name a real descriptor,
// and both mutexes are still null. RTMP_Init must follow.
RTMP* RTMP_Alloc() { return static_cast<RTMP*>(calloc(1, sizeof(RTMP))); }

void RTMP_Init(RTMP* r) {
  // Overwrites pointers without freeing them and creates new mutexes, so it is meant for fresh
  // memory, not for a connection that still owns buffers.
  memset(r, 0, sizeof(*r));
  r->m_sb.sb_socket = -1;
  r->m_inChunkSize = RTMP_DEFAULT_CHUNKSIZE;
  r->m_outChunkSize = RTMP_DEFAULT_CHUNKSIZE;
  // In milliseconds, so 30 seconds. It is only stored here; RTMP_UpdateBufferMS sends it to the
  // server.
  r->m_nBufferMS = 30000;
  StoreStreamId(r, -1);
  r->m_nClientBW = 2500000;
  r->m_nClientBW2 = 2;
  r->m_nServerBW = 2500000;
  r->m_fAudioCodecs = 3191.0;
  r->m_fVideoCodecs = 252.0;
  r->Link.timeout = rtmp_tune::kDefaultTimeoutSec;
  r->Link.swfAge = 30;
  // The starting family. ResolveHost changes it to match the address it finds, and RTMP_Connect0
  // creates its socket from it.
  r->m_family = AF_INET;
  r->m_mutux = RTMP_MutexCreate();
  r->m_sendMutex = CreateRecursiveMutex();
}

// Of the socket, only a close left pending is finished here. A connection that is still open needs
// RTMP_Close first, and no other thread may be using it.
void RTMP_Free(RTMP* r) {
  if (!r) return;
  if (LoadInt(&r->m_closePending)) CloseReceiveSide(r);  // its reader has gone by now
  FreeInTables(r);
  FreeOutTable(r);
  for (int i = 0; i < r->m_numCalls; ++i) free(r->m_methodCalls[i].name.av_val);
  free(r->m_methodCalls);
  // The flag records that the string was allocated for this connection. Without it the pointer is
  // not freed, because the memory belongs to someone else.
  if (r->Link.lFlags & RTMP_LF_FTCU) free(r->Link.tcUrl.av_val);
  if (r->Link.lFlags & RTMP_LF_FAPU) free(r->Link.app.av_val);
  free(r->Link.playpath0.av_val);
  free(r->m_read.buf);
  // m_body points RTMP_MAX_BODY_HEADROOM bytes into its allocation, so the start is found by
  // stepping back. Null is tested first, since stepping back from null would hand free a bogus
  // pointer.
  free(r->m_write.m_body ? r->m_write.m_body - RTMP_MAX_BODY_HEADROOM : nullptr);
  free(r->m_clientID.av_val);
  AMF_Reset(&r->Link.extras);
  RTMP_MutexDestroy(r->m_mutux);
  RTMP_MutexDestroy(r->m_sendMutex);
  free(r);
}

void RTMP_EnableWrite(RTMP* r) { r->Link.protocol |= RTMP_FEATURE_WRITE; }

void RTMP_SetBufferMS(RTMP* r, int size) { r->m_nBufferMS = size; }

// Control type 3 is RTMP's Set Buffer Length event, which carries the stream id and the length in
// milliseconds. It makes sense only once a stream id is known.
void RTMP_UpdateBufferMS(RTMP* r) { RTMP_SendCtrl(r, 3, (unsigned int)LoadStreamId(r), (unsigned int)r->m_nBufferMS); }

// Applies to the current socket only. Without one nothing is remembered, and RTMP_Connect0 sets
// the link time-out on each new socket. A value of 0 means no time limit.
void RTMP_SetReadTimeout(RTMP* r, int seconds) {
  const int fd = SocketOf(r);
  if (fd < 0) return;
  struct timeval tv = {seconds, 0};
  if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) != 0)
    RTMP_Log(RTMP_LOGERROR, "%s, Setting socket timeout to %ds failed!", __FUNCTION__, seconds);
}

// Read by ConnectStreamWithin to decide whether the private handshake runs, so set it after
// RTMP_Init, which clears it, and before RTMP_ConnectStream.
void RTMP_SetPrivateMode(RTMP* r, int mode) {
  r->m_privateMode = mode;
  RTMP_Log(RTMP_LOGINFO, "%s, set private mode:%d", __FUNCTION__, mode);
}

void RTMP_InitPrivateConfig(RTMP* r) {
  // The stream id is fixed at 1 instead of being taken from a server reply. RTMP_Close sets it
  // back to -1.
  StoreStreamId(r, 1);
  r->m_inChunkSize = rtmp_tune::kPrivateChunkSize;
  r->m_outChunkSize = rtmp_tune::kPrivateChunkSize;
}

// The receive thread writes the duration when metadata arrives.
double RTMP_GetDuration(RTMP* r) {
  double d;
  // The generic form is used because the value is a double. The atomic load prevents a
  // half-written value and pairs with the release store in RTMP_Connect0.
  __atomic_load(&r->m_fDuration, &d, __ATOMIC_ACQUIRE);
  return d;
}

// A broken connection, or one whose close waits for its reader, is no longer
// connected for anyone asking.
int RTMP_IsConnected(RTMP* r) {
  // This turns true as soon as RTMP_Connect0 stores the descriptor, so before the TCP connect and
  // the handshake have finished.
  return LoadInt(&r->m_sb.sb_socket) != -1 && !LoadInt(&r->m_broken) && !LoadInt(&r->m_closePending);
}

int RTMP_IsTimedout(RTMP* r) { return r->m_sb.sb_timedout; }

int RTMP_Socket(RTMP* r) { return SocketOf(r); }

// ------------------------------------------------------------ connecting

int get_addr_info_by_host(const char* host, int* family, char* text, size_t textLen) {
  // Takes the first IPv4 or IPv6 entry in the system's order and writes it as numeric text. It
  // blocks for as long as the resolver does. On failure the family and text are left as they were.
  struct addrinfo* res = nullptr;
  qx::MayBlock("name look-up");
  if (getaddrinfo(host, nullptr, nullptr, &res) != 0 || !res) return FALSE;
  int ok = FALSE;
  for (struct addrinfo* ai = res; ai; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET6) {
      inet_ntop(AF_INET6, &((struct sockaddr_in6*)ai->ai_addr)->sin6_addr, text, (socklen_t)textLen);
      *family = AF_INET6;
      ok = TRUE;
      break;
    }
    if (ai->ai_family == AF_INET) {
      inet_ntop(AF_INET, &((struct sockaddr_in*)ai->ai_addr)->sin_addr, text, (socklen_t)textLen);
      *family = AF_INET;
      ok = TRUE;
      break;
    }
  }
  freeaddrinfo(res);
  return ok;
}

namespace {

// get_addr_info_by_host on a short-lived thread of its own, waited for until
// the deadline. The system look-up cannot be interrupted: when it is late,
// the thread is left to finish on its own and its answer is dropped.
int LookUpBounded(const char* host, int* family, char* text, size_t textLen, int64_t deadline) {
  // Owned jointly by the caller and the thread, because the thread may outlive the call after a
  // time-out. The host is copied in for the same reason: ResolveHost frees its own copy soon
  // after.
  struct Shared {
    qx::CheckedMutex m;
    qx::CheckedCondition cv;
    bool done = false;
    int ok = FALSE;
    int family = AF_INET;
    char text[128] = {0};
    std::string host;
  };
  auto shared = std::make_shared<Shared>();
  shared->host = host;
  try {
    std::thread([shared] {
      pthread_setname_np(pthread_self(), "rtmp-lookup");
      int fam = AF_INET;
      // The look-up fills local variables and takes the mutex only to publish them. Holding it
      // during the look-up would keep the waiter from returning at its deadline, since wait_for
      // must lock the mutex again first.
      char buf[128] = {0};
      int ok = get_addr_info_by_host(shared->host.c_str(), &fam, buf, sizeof(buf));
      std::lock_guard<qx::CheckedMutex> lock(shared->m);
      shared->ok = ok;
      shared->family = fam;
      memcpy(shared->text, buf, sizeof(buf));
      shared->done = true;
      shared->cv.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    // On this path the deadline does not apply: the call returns when the resolver does.
    return get_addr_info_by_host(host, family, text, textLen);  // no thread to spare: look up here
  }
  std::unique_lock<qx::CheckedMutex> lock(shared->m);
  int64_t left = deadline - MonoMs();
  // A deadline already passed becomes a wait of zero, which still tests the condition once, so an
  // answer that is already there is used.
  if (left < 0) left = 0;
  // The predicate covers wake-ups without cause and a thread that finished before the wait began.
  if (!shared->cv.wait_for(lock, std::chrono::milliseconds(left), [&] { return shared->done; })) {
    RTMP_Log(RTMP_LOGERROR, "%s, name look-up of %s took too long", __FUNCTION__, host);
    return FALSE;
  }
  if (!shared->ok) return FALSE;
  *family = shared->family;
  snprintf(text, textLen, "%s", shared->text);
  return TRUE;
}

// Resolves host text into an address of r->m_family (which it may change).
bool ResolveHost(RTMP* r, const AVal& hostVal, unsigned short port, struct sockaddr_storage* out) {
  // Both address views below are laid over this one buffer, so fields that are not set stay zero.
  memset(out, 0, sizeof(*out));
  // An AVal carries a length and need not end in a zero byte, while the C address functions need
  // one; hence the copy with one extra byte.
  char* host = static_cast<char*>(malloc(hostVal.av_len + 1));
  if (!host) return false;
  memcpy(host, hostVal.av_val, hostVal.av_len);
  host[hostVal.av_len] = 0;
  bool ok = false;
  // Only a bracketed literal (the one host form with ':') is taken as IPv6
  // text; a host name that resolved to IPv6 before is looked up again.
  if (r->m_family == AF_INET6 && strchr(host, ':')) {
    auto* a6 = reinterpret_cast<struct sockaddr_in6*>(out);
    a6->sin6_family = AF_INET6;
    a6->sin6_port = htons(port);
    ok = inet_pton(AF_INET6, host, &a6->sin6_addr) == 1;
  } else {
    auto* a4 = reinterpret_cast<struct sockaddr_in*>(out);
    // Numeric IPv4 text is converted directly, with no thread or look-up. INADDR_NONE sends the
    // text on to the name look-up.
    in_addr_t v4 = inet_addr(host);
    if (v4 != INADDR_NONE) {
      a4->sin_family = AF_INET;
      a4->sin_port = htons(port);
      // inet_addr already returns network byte order, so unlike the port this value is not
      // converted.
      a4->sin_addr.s_addr = v4;
      // Needed when an earlier attempt resolved to IPv6; otherwise RTMP_Connect0 would create an
      // IPv6 socket for an IPv4 address.
      r->m_family = AF_INET;
      ok = true;
    } else {
      fputs("RTMP_Connect, before get_addr_info_by_host\n", stdout);
      char text[128] = {0};
      int family = AF_INET;
      if (LookUpBounded(host, &family, text, sizeof(text), ConnectDeadline(r))) {
        // The family must change together with the address, because RTMP_Connect0 derives both the
        // socket and the address length from it.
        r->m_family = family;
        if (family == AF_INET6) {
          fputs("RTMP_Connect, get_addr_info_by_host ipv6!!!!\n", stdout);
          auto* a6 = reinterpret_cast<struct sockaddr_in6*>(out);
          a6->sin6_family = AF_INET6;
          a6->sin6_port = htons(port);
          ok = inet_pton(AF_INET6, text, &a6->sin6_addr) == 1;
        } else {
          a4->sin_family = AF_INET;
          a4->sin_port = htons(port);
          ok = inet_pton(AF_INET, text, &a4->sin_addr) == 1;
        }
      }
    }
  }
  free(host);
  return ok;
}

// Connect and receive deadline from the link time-out, from now.
int64_t DeadlineFromNow(const RTMP* r) {
  // A time-out of 10 at clock 5000 gives 15000. The cast comes before the multiplication, so a
  // large number of seconds does not overflow an int. Zero or a negative value takes the default.
  return MonoMs() + (int64_t)(r->Link.timeout > 0 ? r->Link.timeout : rtmp_tune::kDefaultTimeoutSec) * 1000;
}

// Non-blocking connect bounded by the deadline, then back to blocking.
int ConnectBounded(int fd, const struct sockaddr* addr, socklen_t len, int64_t deadline) {
  int flags = fcntl(fd, F_GETFL, 0);
  // If the mode cannot be changed, a plain blocking connect is used, and the system's own limit
  // applies instead of the deadline.
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return connect(fd, addr, len);
  int rc = connect(fd, addr, len);
  if (rc < 0 && errno == EINPROGRESS) {
    for (;;) {
      // Worked out anew on each pass, so repeated signals cannot stretch the wait beyond the
      // deadline.
      int64_t left = deadline - MonoMs();
      if (left <= 0) {
        errno = ETIMEDOUT;
        rc = -1;
        break;
      }
      struct pollfd pfd = {fd, POLLOUT, 0};
      qx::MayBlock("network wait");
      int pr = poll(&pfd, 1, (int)left);
      // A signal alone restarts the wait. After RTMP_UserInterrupt it ends the connect instead,
      // with errno left at EINTR.
      if (pr < 0 && errno == EINTR && !Interrupted()) continue;
      if (pr <= 0) {
        if (pr == 0) errno = ETIMEDOUT;
        rc = -1;
        break;
      }
      int soerr = 0;
      socklen_t sl = sizeof(soerr);
      // A writable socket only means that the attempt has ended. SO_ERROR tells whether it
      // succeeded.
      getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &sl);
      if (soerr) {
        errno = soerr;
        rc = -1;
      } else {
        rc = 0;
      }
      break;
    }
  }
  // The fcntl call may change errno, which the caller logs as the reason for the failure.
  int saved = errno;
  // Blocking mode is needed again for the receive and send time-outs that RTMP_Connect0 sets to
  // take effect as time limits.
  fcntl(fd, F_SETFL, flags);
  errno = saved;
  return rc;
}

}  // namespace

int RTMP_Connect0(RTMP* r, struct sockaddr* service) {
  // Clears what the previous connection left behind, so that an old broken mark or duration is not
  // taken for the new one's.
  StoreInt(&r->m_broken, 0);
  r->m_sb.sb_timedout = FALSE;
  SetPausing(r, 0);
  double none = 0.0;
  __atomic_store(&r->m_fDuration, &none, __ATOMIC_RELEASE);
  int fd = socket(r->m_family, SOCK_STREAM, r->m_family == AF_INET ? IPPROTO_TCP : 0);
  if (fd < 0) {
    RTMP_Log(RTMP_LOGERROR, "%s, failed to create socket. Error: %d", __FUNCTION__, errno);
    return FALSE;
  }
  StoreInt(&r->m_sb.sb_socket, fd);  // RTMP_Close may look from another thread
  socklen_t len = r->m_family == AF_INET6 ? sizeof(struct sockaddr_in6) : sizeof(struct sockaddr_in);
  const int64_t connectDeadline = ConnectDeadline(r);
  // Inside RTMP_Connect the time already spent counts: with a time-out of 30 s and a look-up of 4
  // s, 26 s remain. Called on its own, this function gets the full time-out.
  int64_t deadline = LoadInt(&r->m_connecting) && connectDeadline ? connectDeadline : DeadlineFromNow(r);
  if (ConnectBounded(fd, service, len, deadline) < 0) {
    int err = errno;
    RTMP_Log(RTMP_LOGERROR, "%s, failed to connect socket. %d (%s)", __FUNCTION__, err, strerror(err));
    // Within RTMP_Connect a reader scope is open, so this only shuts the socket down and marks the
    // close pending; the descriptor is closed when that scope ends.
    RTMP_Close(r);
    return FALSE;
  }
  struct timeval tv = {r->Link.timeout, 0};
  if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) != 0)
    RTMP_Log(RTMP_LOGERROR, "%s, Setting socket timeout to %ds failed!", __FUNCTION__, r->Link.timeout);
  int on = 1;
  // Turns off Nagle's algorithm, so small messages are not held back until earlier data is
  // acknowledged.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  struct timeval stv = {rtmp_tune::kSendTimeoutSec, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &stv, sizeof(stv));
  return TRUE;
}

// Needs the socket connected by RTMP_Connect0. Each failure closes the connection, so the caller
// only passes the result on. TRUE means the connect packet was sent; replies are read later, in
// RTMP_ConnectStream.
int RTMP_Connect1(RTMP* r, RTMPPacket* cp) {
  if (r->Link.protocol & RTMP_FEATURE_SSL) {
    RTMP_Log(RTMP_LOGERROR, "%s, no SSL/TLS support", __FUNCTION__);
    RTMP_Close(r);
    return FALSE;
  }
  if (r->Link.protocol & RTMP_FEATURE_HTTP) {
    if (!TunnelOpen(r)) {
      RTMP_Log(RTMP_LOGERROR, "%s, Could not connect for handshake", __FUNCTION__);
      RTMP_Close(r);
      return FALSE;
    }
  }
  RTMP_Log(RTMP_LOGDEBUG, "%s, ... connected, handshaking", __FUNCTION__);
  if (!HandShake(r)) {
    RTMP_Log(RTMP_LOGERROR, "%s, handshake failed.", __FUNCTION__);
    RTMP_Close(r);
    return FALSE;
  }
  RTMP_Log(RTMP_LOGDEBUG, "%s, handshaked", __FUNCTION__);
  if (!SendConnectPacket(r, cp)) {
    RTMP_Log(RTMP_LOGERROR, "%s, RTMP connect failed.", __FUNCTION__);
    RTMP_Close(r);
    return FALSE;
  }
  return TRUE;
}

// Marks the connect phase for a scope: reads and writes are bounded by the
// connect deadline meanwhile.
struct ConnectingScope {
  // A plain flag, not a count: an inner scope would end the phase for an outer one. The two uses,
  // in RTMP_Connect and ConnectStreamWithin, follow each other and do not nest.
  explicit ConnectingScope(RTMP* r) : r_(r) { StoreInt(&r_->m_connecting, 1); }
  ~ConnectingScope() { StoreInt(&r_->m_connecting, 0); }
  RTMP* r_;
};

// The deadline stays set on return, so RTMP_ConnectStream continues with the time that is left and
// then clears it.
int RTMP_Connect(RTMP* r, RTMPPacket* cp) {
  fputs("RTMP_Connect\n", stdout);
  ReaderScope reading(r);  // the handshake reads
  // Name look-up, TCP connect, handshake and RTMP_ConnectStream share one
  // deadline of the link time-out.
  __atomic_store_n(&r->m_connectDeadline, DeadlineFromNow(r), __ATOMIC_RELEASE);
  // Created after the deadline is stored, so the phase does not start with an old one. Being
  // declared after the reader scope, it ends first, before a pending close is finished.
  ConnectingScope connecting(r);
  if (!r->Link.hostname.av_len) return FALSE;
  struct sockaddr_storage service;
  bool socks = r->Link.socksport != 0 && r->Link.sockshost.av_len > 0;
  if (socks) {
    // With a proxy, its address is the one resolved and connected to. Resetting the family drops
    // an IPv6 result from an earlier attempt.
    r->m_family = AF_INET;
    if (!ResolveHost(r, r->Link.sockshost, r->Link.socksport, &service)) return FALSE;
  } else if (!ResolveHost(r, r->Link.hostname, r->Link.port, &service)) {
    return FALSE;
  }
  if (!RTMP_Connect0(r, reinterpret_cast<struct sockaddr*>(&service))) return FALSE;
  // The proxy must agree before the first RTMP byte is sent, as the handshake travels through it.
  if (socks && !SocksNegotiate(r)) {
    RTMP_Close(r);
    return FALSE;
  }
  r->m_bSendCounter = TRUE;
  return RTMP_Connect1(r, cp);
}

namespace {

int ConnectStreamWithin(RTMP* r, int seekTime) {
  ConnectingScope connecting(r);
  // Zero or a negative value keeps the seek time already stored in the link.
  if (seekTime > 0) r->Link.seekTime = seekTime;
  __atomic_store_n(&r->m_mediaChannel, 0, __ATOMIC_RELEASE);
  if (r->m_privateMode && RTMP_IsConnected(r) && !HandlePrivateHandShake(r)) {
    RTMP_Log(RTMP_LOGERROR, "%s, HandlePrivateHandShake failed", "RTMP_ConnectStream");
    RTMP_Close(r);
    return FALSE;
  }
  RTMPPacket packet;
  memset(&packet, 0, sizeof(packet));
  // Runs until playback starts, the connection is lost or a read fails. The playing state is
  // tested again after each handled message.
  while (!IsPlaying(r) && RTMP_IsConnected(r) && RTMP_ReadPacket(r, &packet) > 0) {
    // The message is not complete yet, so the packet is not freed and the next read carries on.
    if (!RTMPPacket_IsReady(&packet)) continue;
    if (!packet.m_nBodySize) continue;
    if (packet.m_packetType == RTMP_PACKET_TYPE_AUDIO || packet.m_packetType == RTMP_PACKET_TYPE_VIDEO ||
        packet.m_packetType == RTMP_PACKET_TYPE_INFO || packet.m_packetType == RTMP_PACKET_TYPE_RELAY_AUDIO) {
      RTMP_Log(RTMP_LOGWARNING, "Received FLV packet before play()! Ignoring.");
      // Each complete message with a body is freed before the next read, which would otherwise
      // overwrite the pointer and leak the body.
      RTMPPacket_Free(&packet);
      continue;
    }
    RTMP_ClientPacket(r, &packet);
    RTMPPacket_Free(&packet);
  }
  RTMPPacket_Free(&packet);
  // Reads are bounded by the deadline, so the loop can end with the connection still up. It is
  // closed here, so that a server that does not start playing does not leave it half set up.
  if (!IsPlaying(r) && RTMP_IsConnected(r) && MonoMs() >= ConnectDeadline(r)) {
    RTMP_Log(RTMP_LOGERROR, "%s, play did not start within %d s", "RTMP_ConnectStream", r->Link.timeout);
    RTMP_Close(r);
  }
  return IsPlaying(r);
}

}  // namespace

int RTMP_ConnectStream(RTMP* r, int seekTime) {
  ReaderScope reading(r);
  if (!ConnectDeadline(r))  // not connected by RTMP_Connect
    __atomic_store_n(&r->m_connectDeadline, DeadlineFromNow(r), __ATOMIC_RELEASE);
  int ok = ConnectStreamWithin(r, seekTime);
  // Zero marks the deadline as used up. If it stayed, a later RTMP_ReconnectStream would find it
  // already past and could not wait for the new stream.
  __atomic_store_n(&r->m_connectDeadline, (int64_t)0, __ATOMIC_RELEASE);
  return ok;
}

// The order matters: deleting a valid stream clears the playing state, without which the loop in
// ConnectStreamWithin would end at once. The create request must be sent before that loop waits
// for its result.
int RTMP_ReconnectStream(RTMP* r, int seekTime) {
  RTMP_DeleteStream(r);
  RTMP_SendCreateStream(r);
  return RTMP_ConnectStream(r, seekTime);
}

void RTMP_DeleteStream(RTMP* r) {
  // Taking the id and storing -1 is one atomic step, so of two callers only one sends the delete;
  // the other sees -1 and returns.
  int id = __atomic_exchange_n(&r->m_stream_id, -1, __ATOMIC_ACQ_REL);
  if (id < 0) return;
  SetPlaying(r, false);
  SendDeleteStreamFor(r, id);
}

void RTMP_Close(RTMP* r) {
  // Held to the end, so no other thread is inside a send while the write packet and the outgoing
  // tables are freed.
  SendLock lock(r);
  if (RTMP_IsConnected(r)) {
    // A failing send on another thread (the receive thread's handshake
    // write) may give the stream up at the same time: only one takes it.
    if (const int id = ClaimStreamId(r)) {
      // These messages go out before the state mutex is taken and while the socket is still open.
      // A publishing connection sends its own notice ahead of the stream delete.
      if (r->Link.protocol & RTMP_FEATURE_WRITE) SendFCPublish(r, true);
      SendDeleteStreamFor(r, id);
    }
  }
  // The receive side belongs to the reader: while one is inside (on this
  // thread or another), the socket is only shut down, which wakes it, and it
  // finishes the close when it leaves.
  RTMP_MutexLock(r->m_mutux);
  if (r->m_readDepth > 0) {
    const int fd = LoadInt(&r->m_sb.sb_socket);
    // A second close while the first is pending skips the shutdown, since the reader has already
    // been woken.
    if (fd >= 0 && !LoadInt(&r->m_closePending)) shutdown(fd, SHUT_RDWR);
    // Without a socket there is nothing for the reader to finish, so the mark is not set. Once
    // set, RTMP_IsConnected answers false although the descriptor is still open.
    if (fd >= 0) StoreInt(&r->m_closePending, 1);
  } else {
    CloseReceiveSide(r);
  }
  RTMP_MutexUnlock(r->m_mutux);
  RTMP_MutexLock(r->m_mutux);
  // The rest is reset even while a reader is inside; only the socket, read buffer and incoming
  // tables wait for it.
  StoreStreamId(r, -1);
  r->m_nBWCheckCounter = 0;
  r->m_write.m_nBytesRead = 0;
  RTMPPacket_Free(&r->m_write);
  FreeOutTable(r);
  for (int i = 0; i < r->m_numCalls; ++i) free(r->m_methodCalls[i].name.av_val);
  free(r->m_methodCalls);
  // Pointer and count are cleared together, so a second RTMP_Close or a later RTMP_Free does not
  // free the names again.
  r->m_methodCalls = nullptr;
  r->m_numCalls = 0;
  r->m_numInvokes = 0;
  SetPlaying(r, false);
  r->m_msgCounter = 0;
  r->m_resplen = 0;
  r->m_unackd = 0;
  r->m_polling = 0;
  free(r->m_clientID.av_val);
  r->m_clientID.av_val = nullptr;
  r->m_clientID.av_len = 0;
  if (r->Link.lFlags & RTMP_LF_FTCU) {
    free(r->Link.tcUrl.av_val);
    r->Link.tcUrl.av_val = nullptr;
    r->Link.tcUrl.av_len = 0;
    // The flag goes with the string it describes. A tcUrl without the flag is left in place and is
    // still there for the next connect.
    r->Link.lFlags &= ~RTMP_LF_FTCU;
  }
  if (r->Link.lFlags & RTMP_LF_FAPU) {
    free(r->Link.app.av_val);
    r->Link.app.av_val = nullptr;
    r->Link.app.av_len = 0;
    r->Link.lFlags &= ~RTMP_LF_FAPU;
  }
  // Has no ownership flag: it is always freed here, so it must be null or heap memory owned by the
  // connection.
  free(r->Link.playpath0.av_val);
  r->Link.playpath0.av_val = nullptr;
  r->Link.playpath0.av_len = 0;
  RTMP_MutexUnlock(r->m_mutux);
}

// There is no TLS support, so the arguments are ignored and null is returned. RTMP_Connect1
// likewise refuses links with the SSL feature.
void* RTMP_TLS_AllocServerContext(const char*, const char*) { return nullptr; }

// Nothing to release, since the function above hands out only null.
void RTMP_TLS_FreeServerContext(void*) {}
