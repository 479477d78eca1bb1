// The relay's RTMP client: connection, handshakes, chunk stream and the
// client's commands. See rtmp.h for why these functions have C++ linkage.
#include "LibRtmp/rtmp.h"

#include <arpa/inet.h>
#include <endian.h>
#include <errno.h>
#include <limits.h>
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
#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

#include "LibRtmp/RtmpTunables.h"
#include "LibRtmp/rtmp_amf.h"
#include "LibRtmp/rtmp_internal.h"

namespace {

// Set by RTMP_UserInterrupt and not cleared in this namespace, so it stays set for the rest of the
// process and covers all connections. While it is 0, a socket call or poll ended by a signal
// (EINTR) is retried; once it is 1, the same EINTR takes the error path instead. It does not wake
// a blocked call by itself: a signal has to do that.
std::atomic<int> g_interrupted{0};

// Makes a constant whose text is its own name: SAVC(play) defines av_play holding "play". A
// leading underscore is kept, so SAVC(_result) gives av__result with two underscores. Names with
// dots cannot be identifiers, which is why the NetStream and NetConnection codes are written out
// one by one.
#define SAVC(x) const AVal av_##x = RTMP_AVC(#x)
// Makes av a view of str without copying, so str must outlive it. The length comes from strlen:
// the view stops at the first zero byte. The str argument is evaluated twice, so it must have no
// side effects.
#define STR2AVAL(av, str) \
  do {                    \
    (av).av_val = (char*)(str); \
    (av).av_len = (int)strlen(str); \
  } while (0)

SAVC(app);
SAVC(connect);
SAVC(flashVer);
SAVC(swfUrl);
SAVC(pageUrl);
SAVC(tcUrl);
SAVC(fpad);
SAVC(capabilities);
SAVC(audioCodecs);
SAVC(videoCodecs);
SAVC(videoFunction);
SAVC(objectEncoding);
SAVC(secureTokenResponse);
SAVC(type);
SAVC(nonprivate);
SAVC(createStream);
SAVC(deleteStream);
SAVC(play);
SAVC(pause);
SAVC(seek);
SAVC(publish);
SAVC(live);
SAVC(releaseStream);
SAVC(FCPublish);
SAVC(FCUnpublish);
SAVC(FCSubscribe);
SAVC(onBWDone);
SAVC(onFCSubscribe);
SAVC(onFCUnsubscribe);
SAVC(_checkbw);
SAVC(_onbwcheck);
SAVC(_onbwdone);
SAVC(_result);
SAVC(_error);
SAVC(close);
SAVC(ping);
SAVC(pong);
SAVC(onStatus);
SAVC(code);
SAVC(level);
SAVC(description);
SAVC(status);
SAVC(playlist_ready);
SAVC(set_playlist);
const AVal av_desc = RTMP_AVC("desc");
const AVal av_NetStream_Failed = RTMP_AVC("NetStream.Failed");
const AVal av_NetStream_Play_Failed = RTMP_AVC("NetStream.Play.Failed");
const AVal av_NetStream_Play_StreamNotFound = RTMP_AVC("NetStream.Play.StreamNotFound");
const AVal av_NetConnection_Connect_InvalidApp = RTMP_AVC("NetConnection.Connect.InvalidApp");
const AVal av_NetStream_Play_Start = RTMP_AVC("NetStream.Play.Start");
const AVal av_NetStream_Play_Complete = RTMP_AVC("NetStream.Play.Complete");
const AVal av_NetStream_Play_Stop = RTMP_AVC("NetStream.Play.Stop");
const AVal av_NetStream_Seek_Notify = RTMP_AVC("NetStream.Seek.Notify");
const AVal av_NetStream_Pause_Notify = RTMP_AVC("NetStream.Pause.Notify");
const AVal av_NetStream_Play_PublishNotify = RTMP_AVC("NetStream.Play.PublishNotify");
const AVal av_NetStream_Play_UnpublishNotify = RTMP_AVC("NetStream.Play.UnpublishNotify");
const AVal av_NetStream_Publish_Start = RTMP_AVC("NetStream.Publish.Start");
const AVal av_NetStream_Authenticate_UsherToken = RTMP_AVC("NetStream.Authenticate.UsherToken");

// Chunk header length by the two-bit header format, including one basic header byte. 12 is 1 basic
// + 3 time stamp + 3 body size + 1 type + 4 stream id; 8 drops the stream id, 4 keeps just the
// time stamp, 1 keeps nothing. RTMP_ReadPacket subtracts the basic byte because it has already
// read it.
const int kPacketSize[] = {12, 8, 4, 1};

// ---------------------------------------------------------------- mutexes

void* CreateRecursiveMutex() {
  // Recursive because the send functions nest: HandleInvoke holds the send lock while it calls
  // SendPublish, which locks again, and so does RTMP_SendPacket below that. With a plain mutex the
  // thread would wait for itself. Null on failure, in which case SendLock locks nothing.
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

// Serialises senders. It covers more than the write: the transaction counter, the outgoing header
// table and the pending-call list change under it too. Where both locks are needed, this one is
// taken before m_mutux; taking them the other way round could deadlock against RTMP_Close or the
// end of a ReaderScope.
struct SendLock {
  explicit SendLock(RTMP* r) : m(r->m_sendMutex) {
    if (m) pthread_mutex_lock(static_cast<pthread_mutex_t*>(m));
  }
  ~SendLock() {
    if (m) pthread_mutex_unlock(static_cast<pthread_mutex_t*>(m));
  }
  void* m;
};

// m_mutux without the log lines of the public lock functions (a connection
// whose mutex could not be made works without it).
struct StateLock {
  // m_mutux comes from RTMP_MutexCreate and is not recursive, so a StateLock must not be opened
  // inside another one, nor around a call that locks m_mutux itself, such as RTMP_Close.
  explicit StateLock(RTMP* r) : m(static_cast<pthread_mutex_t*>(r->m_mutux)) {
    if (m) pthread_mutex_lock(m);
  }
  ~StateLock() {
    if (m) pthread_mutex_unlock(m);
  }
  pthread_mutex_t* m;
};

// With StoreInt, the way threads look at plain int fields of the connection (socket, broken, close
// pending, connecting) without taking a lock. The acquire load pairs with the release store, so
// what was written before the flag is visible to whoever sees the flag.
int LoadInt(const int* v) { return __atomic_load_n(v, __ATOMIC_ACQUIRE); }
void StoreInt(int* v, int x) { __atomic_store_n(v, x, __ATOMIC_RELEASE); }

// Closes the socket and releases the receive side (read buffer, incoming
// tables). Only when no reader is inside; the caller holds m_mutux.
void CloseReceiveSide(RTMP* r) {
  // The tunnel is closed first, while the descriptor is still open. A connection without a socket
  // skips the whole block but still gets its buffers and tables released, so the function can run
  // again on a closed connection.
  if (r->m_sb.sb_socket >= 0) {
    if (r->Link.protocol & RTMP_FEATURE_HTTP) rtmp_internal::TunnelClose(r);
    shutdown(r->m_sb.sb_socket, SHUT_RDWR);
    close(r->m_sb.sb_socket);
  }
  // The socket becomes -1 before the pending and broken flags are cleared further down.
  // RTMP_IsConnected tests all three without a lock: with the flags cleared first, another thread
  // could briefly take the dead connection for a live one.
  StoreInt(&r->m_sb.sb_socket, -1);
  r->m_sb.sb_size = 0;
  r->m_nBytesIn = 0;
  r->m_nBytesInSent = 0;
  free(r->m_read.buf);
  r->m_read.buf = nullptr;
  r->m_read.dataType = 0;
  r->m_read.flags = 0;
  r->m_read.status = 0;
  r->m_read.nResumeTS = 0;
  r->m_read.nIgnoredFrameCounter = 0;
  r->m_read.nIgnoredFlvFrameCounter = 0;
  r->m_read.bufpos = nullptr;
  r->m_read.buflen = 0;
  rtmp_internal::FreeInTables(r);
  StoreInt(&r->m_closePending, 0);
  StoreInt(&r->m_broken, 0);
}

// ---------------------------------------------------------------- helpers

// Last absolute time stamp of the media chunk stream (0 when none); callable
// from any thread.
uint32_t MediaChannelStamp(RTMP* r) {
  // The lock keeps GrowTables from moving the array during the read. m_mediaChannel 0 means no
  // media has come yet; ids read from the wire are 2 or higher, so slot 0 keeps its initial 0 and
  // gives the "none" answer. The bounds test covers tables that are not yet allocated or already
  // released.
  StateLock lock(r);
  int ch = r->m_mediaChannel;
  return (ch >= 0 && ch < r->m_channelsAllocatedIn && r->m_channelTimestamp) ? (uint32_t)r->m_channelTimestamp[ch] : 0;
}

// The monotonic clock, so setting the system time cannot stretch or cut a deadline. Example: 5 s
// and 250000000 ns give 5250.
int64_t MonoMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// Bodies of unfinished incoming messages (receive thread only).
bool MayHold(const RTMP* r, uint32_t size) {
  return r->m_heldStreamsIn < rtmp_tune::kMaxHeldStreamsIn && r->m_heldBytesIn + size <= rtmp_tune::kMaxHeldBytesIn;
}
// Each Hold must be matched by one ReleaseHeld of the same size, when the message completes, is
// abandoned or is dropped. FreeInTables sets both counters to zero instead, since it frees the
// bodies they stand for. A missed release would use up the cap and finally make RTMP_ReadPacket
// close a working connection.
void Hold(RTMP* r, uint32_t size) {
  r->m_heldStreamsIn++;
  r->m_heldBytesIn += size;
}
void ReleaseHeld(RTMP* r, uint32_t size) {
  r->m_heldStreamsIn--;
  r->m_heldBytesIn -= size;
}

// A view of decoded text (valid while the text lives).
AVal AsAVal(const std::string& text) {
  // The const_cast is there because AVal has a non-const pointer; the text must not be written or
  // freed through the view.
  AVal v = {const_cast<char*>(text.data()), (int)text.size()};
  return v;
}

// A number from the wire as an int, when it is a whole number an int holds
// (anything else, infinities and NaN included, cannot be converted).
bool WholeInt(double v, int* out) {
  // Written as a negated range test so that NaN, for which both comparisons are false, is refused
  // too. The range has to be tested before the cast, as converting a double an int cannot hold is
  // undefined. 3.0 gives 3; 3.5 becomes 3 and fails the comparison back; 1e10 fails the range. On
  // false, *out is left untouched.
  if (!(v >= (double)INT_MIN && v <= (double)INT_MAX)) return false;
  int i = (int)v;
  if ((double)i != v) return false;
  *out = i;
  return true;
}

// Copies the text with a terminating zero, cutting it to fit: with cap 256 at most 255 characters
// survive. cap must be at least 1, since cap - 1 is computed. A negative length counts as empty.
void ToText(const AVal& v, char* out, size_t cap) {
  size_t n = v.av_len > 0 ? (size_t)v.av_len : 0;
  if (n >= cap) n = cap - 1;
  if (n) memcpy(out, v.av_val, n);
  out[n] = 0;
}

// Makes sure that index `channel` exists in the incoming or outgoing tables, with some spare slots
// so that not each new id means a realloc. The incoming side is grown by the reader under m_mutux,
// the outgoing side by a sender that already holds the send lock. On failure the tables of that
// side are freed completely and the allocated count is 0.
bool GrowTables(RTMP* r, int channel, bool in) {
  int need = channel + rtmp_tune::kChannelGrowth;
  if (in) {
    if (channel < r->m_channelsAllocatedIn) return true;
    StateLock lock(r);  // other threads read the time stamps (pause)
    auto* vec = static_cast<RTMPPacket**>(realloc(r->m_vecChannelsIn, sizeof(RTMPPacket*) * need));
    // Each result is stored at once, because a successful realloc has already released the old
    // block. If a later one of the three fails, FreeInTables then finds valid pointers in all
    // three fields.
    if (vec) r->m_vecChannelsIn = vec;
    auto* ts = static_cast<int*>(realloc(r->m_channelTimestamp, sizeof(int) * need));
    if (ts) r->m_channelTimestamp = ts;
    auto* ext = static_cast<uint8_t*>(realloc(r->m_extTsIn, need));
    if (ext) r->m_extTsIn = ext;
    if (!vec || !ts || !ext) {
      rtmp_internal::FreeInTables(r);
      return false;
    }
    int old = r->m_channelsAllocatedIn;
    // Just the new slots are cleared. A null entry tells RTMP_ReadPacket that this chunk stream
    // has no earlier header to inherit from, and the zero time stamp is the base for its first
    // delta.
    memset(vec + old, 0, sizeof(RTMPPacket*) * (need - old));
    memset(ts + old, 0, sizeof(int) * (need - old));
    memset(ext + old, 0, need - old);
    r->m_channelsAllocatedIn = need;
    return true;
  }
  if (channel < r->m_channelsAllocatedOut) return true;
  auto* vec = static_cast<RTMPPacket**>(realloc(r->m_vecChannelsOut, sizeof(RTMPPacket*) * need));
  if (!vec) {
    // After a failed realloc the old table is still valid, so it can be walked and freed normally.
    RTMP_MutexLock(r->m_mutux);
    rtmp_internal::FreeOutTable(r);
    RTMP_MutexUnlock(r->m_mutux);
    return false;
  }
  memset(vec + r->m_channelsAllocatedOut, 0, sizeof(RTMPPacket*) * (need - r->m_channelsAllocatedOut));
  r->m_vecChannelsOut = vec;
  r->m_channelsAllocatedOut = need;
  return true;
}

// ------------------------------------------------------------ socket I/O

// While connecting, waits until the socket is ready for `events` within the
// connect deadline (a peer that trickles bytes cannot stretch it); false
// when the deadline passed first. Outside connecting: true at once.
bool WaitWithinDeadline(RTMP* r, short events) {
  // Each pass recomputes the time left, so signals that interrupt the poll cannot extend the wait.
  // A poll that times out returns 0, goes round once more and ends at the test for no time left.
  if (!LoadInt(&r->m_connecting)) return true;
  int64_t deadline = __atomic_load_n(&r->m_connectDeadline, __ATOMIC_ACQUIRE);
  if (!deadline) return true;
  for (;;) {
    int64_t left = deadline - MonoMs();
    if (left <= 0) return false;
    struct pollfd pfd = {r->m_sb.sb_socket, events, 0};
    int pr = poll(&pfd, 1, (int)left);
    // Also true when poll reports an error or a hang-up instead of readiness: the recv or send
    // that follows then fails and reports the cause.
    if (pr > 0) return true;
    if (pr < 0 && errno == EINTR && !g_interrupted.load()) continue;
    if (pr < 0) return true;  // let the socket call report it
  }
}

// Reads exactly n bytes (buffered). Returns n, or less when the read failed:
// a receive time-out sets the timed-out flag and keeps the connection, any
// other failure closes it.
int ReadN(RTMP* r, char* buffer, int n) {
  // Small reads are served from sb_buf; sb_start and sb_size mark what is still unread. Example:
  // with 100 bytes buffered and 128 wanted, 100 are copied, the buffer is refilled, and the last
  // 28 come from the new data. The caller must compare the result with n, as a short read has
  // already consumed its bytes.
  int want = n;
  while (n > 0) {
    if (r->m_sb.sb_size == 0) {
      // Tested when the buffer is empty: once a close is pending, the bytes already received can
      // still be read, but no new ones are fetched.
      if (r->m_sb.sb_socket < 0 || LoadInt(&r->m_closePending)) return want - n;
      if (r->Link.protocol & RTMP_FEATURE_HTTP) {
        if (rtmp_internal::TunnelFill(r) <= 0) return want - n;
      } else {
        ssize_t got;
        if (!WaitWithinDeadline(r, POLLIN)) {
          r->m_sb.sb_timedout = 1;
          RTMP_Log(RTMP_LOGERROR, "%s, connecting took longer than %d s", __FUNCTION__, r->Link.timeout);
          return want - n;
        }
        for (;;) {
          got = recv(r->m_sb.sb_socket, r->m_sb.sb_buf, sizeof(r->m_sb.sb_buf), 0);
          if (got < 0 && errno == EINTR && !g_interrupted.load()) continue;
          break;
        }
        if (got > 0) {
          r->m_sb.sb_size = (int)got;
          r->m_sb.sb_start = r->m_sb.sb_buf;
        } else if (got == 0) {
          RTMP_Log(RTMP_LOGDEBUG, "%s, RTMP socket closed by peer", __FUNCTION__);
          // The caller is inside a ReaderScope, so this close shuts the socket down and marks the
          // close as pending. The receive buffer and the tables stay valid until the outermost
          // reader leaves.
          RTMP_Close(r);
          return want - n;
        } else {
          // errno is saved before the log call, which may change it. EAGAIN here means the receive
          // time-out of the blocking socket ran out, not that a retry is due.
          int err = errno;
          if (err == EAGAIN || err == EWOULDBLOCK) {
            r->m_sb.sb_timedout = 1;
          } else {
            RTMP_Log(RTMP_LOGERROR, "%s, recv returned %d. errno: %d (%s)", __FUNCTION__, (int)got, err,
                     strerror(err));
            RTMP_Close(r);
          }
          return want - n;
        }
      }
    }
    int take = n < r->m_sb.sb_size ? n : r->m_sb.sb_size;
    memcpy(buffer, r->m_sb.sb_start, take);
    r->m_sb.sb_start += take;
    r->m_sb.sb_size -= take;
    buffer += take;
    n -= take;
    // Added as unsigned, because the total may pass the range of an int and signed overflow is
    // undefined.
    r->m_nBytesIn = (int)((uint32_t)r->m_nBytesIn + (uint32_t)take);
    // Reports the received byte count once more than a tenth of m_nClientBW has come since the
    // last report: with the initial 2500000, from 250001 bytes on. If the report fails, the read
    // ends with the count copied so far, which is the full count when this was the last piece.
    if (r->m_bSendCounter &&
        (int64_t)(uint32_t)r->m_nBytesIn > (int64_t)(uint32_t)r->m_nBytesInSent + r->m_nClientBW / 10) {
      if (!rtmp_internal::SendBytesReceived(r)) return want - n;
    }
  }
  return want;
}

}  // namespace

namespace rtmp_internal {

// Packet whose body starts RTMP_MAX_BODY_HEADROOM bytes into a local buffer.
void InitLocalPacket(RTMPPacket* p, char* buf, int channel, int headerType, int type, int streamId) {
  // The space in front of the body is needed by RTMP_SendPacket, which writes the chunk header
  // directly before the body and sends both in one go. buf must be longer than the headroom and
  // outlive the packet. Such a packet must not go to RTMPPacket_Free, which would free a stack
  // address. The time stamp is left at 0.
  memset(p, 0, sizeof(*p));
  p->m_nChannel = channel;
  p->m_headerType = (uint8_t)headerType;
  p->m_packetType = (uint8_t)type;
  p->m_nInfoField2 = streamId;
  p->m_body = buf + RTMP_MAX_BODY_HEADROOM;
}

// Picks the HTTP tunnel or the plain socket. The result is a success flag, not a byte count.
int WriteN(RTMP* r, const char* buffer, int n) {
  if (r->Link.protocol & RTMP_FEATURE_HTTP) return TunnelWrite(r, buffer, n);
  return WriteRaw(r, buffer, n);
}

// A failed send does not close here: the sender may not be the thread that
// reads, and the receive side is the reader's. The connection is marked
// broken and its socket shut down, so the reader wakes and closes.
void MarkBroken(RTMP* r) {
  // The flag is set first, so that WriteRaw and RTMP_IsConnected refuse further use from here on.
  StoreInt(&r->m_broken, 1);
  // The peer is not taking data: no deleteStream on the way out, or the
  // close would block once more.
  if (r->m_stream_id > 0) r->m_stream_id = 0;
  // Shut down but not closed: closing would free the descriptor number while the reader may still
  // be waiting on it, and the system could give that number to another file.
  if (r->m_sb.sb_socket >= 0) shutdown(r->m_sb.sb_socket, SHUT_RDWR);
}

// Sends the whole buffer, going on after partial sends. Returns 1 when everything went out and 0
// otherwise, with the connection marked broken if a wait or send failed. A time-out is as final as
// any other error: part of a chunk may already be out, and the peer could not find the next chunk
// boundary.
int WriteRaw(RTMP* r, const char* buffer, int n) {
  while (n > 0) {
    if (r->m_sb.sb_socket < 0 || LoadInt(&r->m_broken)) return 0;
    if (!WaitWithinDeadline(r, POLLOUT)) {
      RTMP_Log(RTMP_LOGERROR, "%s, connecting took longer than %d s", __FUNCTION__, r->Link.timeout);
      MarkBroken(r);
      return 0;
    }
    // MSG_NOSIGNAL turns a write to a closed connection into an error result; without it the
    // process would get SIGPIPE. The socket is blocking with a send time-out, so a stalled peer
    // shows up here as an error after that time.
    ssize_t sent = send(r->m_sb.sb_socket, buffer, (size_t)n, MSG_NOSIGNAL);
    if (sent < 0) {
      int err = errno;
      if (err == EINTR && !g_interrupted.load()) continue;
      RTMP_Log(RTMP_LOGERROR, "%s, RTMP send error %d (%d bytes)", __FUNCTION__, err, n);
      MarkBroken(r);
      return 0;
    }
    if (sent == 0) {
      MarkBroken(r);
      return 0;
    }
    buffer += sent;
    n -= (int)sent;
  }
  return 1;
}

// Gives the other sources the same buffered read, so that all of them draw from one buffer and one
// byte count.
int ReadExact(RTMP* r, char* buffer, int n) { return ReadN(r, buffer, n); }

// Frees the kept headers together with the bodies of unfinished messages. Takes no lock itself:
// while other threads may use the connection, the caller holds m_mutux.
void FreeInTables(RTMP* r) {
  for (int i = 0; i < r->m_channelsAllocatedIn; ++i) {
    if (r->m_vecChannelsIn && r->m_vecChannelsIn[i]) {
      RTMPPacket_Free(r->m_vecChannelsIn[i]);
      free(r->m_vecChannelsIn[i]);
    }
  }
  free(r->m_vecChannelsIn);
  free(r->m_channelTimestamp);
  free(r->m_extTsIn);
  r->m_vecChannelsIn = nullptr;
  r->m_channelTimestamp = nullptr;
  r->m_extTsIn = nullptr;
  r->m_channelsAllocatedIn = 0;
  r->m_heldBytesIn = 0;
  r->m_heldStreamsIn = 0;
}

// Scopes nest, as RTMP_GetNextMediaPacket calls RTMP_ReadPacket and both open one. The depth
// counts them, and the outermost records the thread. While the depth is above 0, RTMP_Close leaves
// the socket and the receive buffers alone.
ReaderScope::ReaderScope(RTMP* r) : r_(r) {
  StateLock lock(r_);
  if (r_->m_readDepth++ == 0) r_->m_readThread = pthread_self();
}

ReaderScope::~ReaderScope() {
  bool finish;
  {
    StateLock lock(r_);
    // Just the outermost scope finishes a pending close. The work is not done under this lock,
    // because the send lock has to be taken before m_mutux.
    finish = --r_->m_readDepth == 0 && r_->m_closePending;
  }
  if (!finish) return;
  SendLock send(r_);  // no sender is inside a send when the socket goes
  StateLock lock(r_);
  // Tested again, since both locks were free for a moment: another reader may have entered, or the
  // close may already have been finished.
  if (r_->m_readDepth == 0 && r_->m_closePending) CloseReceiveSide(r_);
}

// Frees the header copies and not their bodies, because RTMP_SendPacket stores them with a null
// body pointer.
void FreeOutTable(RTMP* r) {
  for (int i = 0; i < r->m_channelsAllocatedOut; ++i) {
    if (r->m_vecChannelsOut && r->m_vecChannelsOut[i]) free(r->m_vecChannelsOut[i]);
  }
  free(r->m_vecChannelsOut);
  r->m_vecChannelsOut = nullptr;
  r->m_channelsAllocatedOut = 0;
}

// A protocol control message whose body is one 32-bit value.
int SendControlInt32(RTMP* r, int headerType, int type, int value) {
  // Goes out on chunk stream 2 with message stream 0, as RTMP requires for protocol control
  // messages. No lock is needed here: no transaction number is used, and RTMP_SendPacket locks for
  // itself.
  char pbuf[64];
  RTMPPacket packet;
  InitLocalPacket(&packet, pbuf, 0x02, headerType, type, 0);
  packet.m_nBodySize = 4;
  AMF_EncodeInt32(packet.m_body, pbuf + sizeof(pbuf), value);
  return RTMP_SendPacket(r, &packet, FALSE);
}

int SendBytesReceived(RTMP* r) {
  // The mark is moved before sending, so a report that fails is not tried again with the very next
  // read but after another full interval.
  r->m_nBytesInSent = r->m_nBytesIn;
  return SendControlInt32(r, RTMP_PACKET_SIZE_MEDIUM, RTMP_PACKET_TYPE_BYTES_READ_REPORT, r->m_nBytesIn);
}

// Finishes a command built into a local buffer and sends it.
int SendCommand(RTMP* r, RTMPPacket* packet, const char* enc, int queue) {
  // The body size is the distance the encoders advanced from the start of the body. A null
  // position marks a command that did not fit its buffer; the call then fails without touching the
  // connection, although a transaction number may have been used up.
  if (!enc) return 0;  // did not fit: nothing is sent
  packet->m_nBodySize = (uint32_t)(enc - packet->m_body);
  return RTMP_SendPacket(r, packet, queue);
}

// A path set by the caller goes before playpath0, which the connection owns and RTMP_Close frees.
// The result points into the connection, so it must not be kept beyond a close, and it may be an
// empty string.
const AVal* PlayPath(RTMP* r) { return r->Link.playpath.av_len ? &r->Link.playpath : &r->Link.playpath0; }

// Starts a command body: name, transaction number and the null command
// object. Returns where the arguments go, or null when it did not fit (the
// encoders do not take a null position, so every later step checks it).
char* EncodeInvokeHead(char* enc, char* pend, const AVal* name, double txn) {
  // For "play" this writes 17 bytes: 1 marker + 2 length + 4 characters, then 1 marker + 8 bytes
  // for the number, then the null marker. The room for that last byte is tested here because it is
  // stored directly and not through an encoder.
  enc = AMF_EncodeString(enc, pend, name);
  if (enc) enc = AMF_EncodeNumber(enc, pend, txn);
  if (!enc || enc >= pend) return nullptr;
  *enc++ = AMF_NULL;
  return enc;
}

// Closes an object or ECMA array; null when it did not fit.
char* EncodeObjectEnd(char* enc, char* pend) {
  // An AMF object ends with an empty member name (two zero length bytes) followed by the end
  // marker. Accepts null, so callers can pass on the result of a failed encoder unchecked.
  if (!enc || enc + 3 > pend) return nullptr;
  *enc++ = 0;
  *enc++ = 0;
  *enc++ = AMF_OBJECT_END;
  return enc;
}

// An onStatus command up to its description, its info object left open for
// more members and EncodeObjectEnd; null when it did not fit.
char* EncodeOnStatusHead(char* enc, char* pend, double txn, const AVal& code, const AVal& description) {
  // The level is fixed to "status". As the object is left open, callers can append members of
  // their own before they close it.
  enc = EncodeInvokeHead(enc, pend, &av_onStatus, txn);
  if (!enc || enc >= pend) return nullptr;
  *enc++ = AMF_OBJECT;
  enc = AMF_EncodeNamedString(enc, pend, &av_level, &av_status);
  if (enc) enc = AMF_EncodeNamedString(enc, pend, &av_code, &code);
  if (enc) enc = AMF_EncodeNamedString(enc, pend, &av_description, &description);
  return enc;
}

// A command whose only argument is an optional string.
int SendSimpleInvoke(RTMP* r, const AVal* name, int channel, int headerType, bool queue, const AVal* str) {
  // The lock is taken before the transaction counter moves, so numbers stay unique and go out in
  // rising order. With `queue`, RTMP_SendPacket remembers name and number, which HandleInvoke
  // needs to tell what a later _result answers. A null str leaves the argument out; one too long
  // for the 1024-byte buffer (less the headroom) means nothing is sent.
  SendLock lock(r);
  char pbuf[1024], *pend = pbuf + sizeof(pbuf);
  RTMPPacket packet;
  InitLocalPacket(&packet, pbuf, channel, headerType, RTMP_PACKET_TYPE_INVOKE, 0);
  char* enc = EncodeInvokeHead(packet.m_body, pend, name, ++r->m_numInvokes);
  if (enc && str) enc = AMF_EncodeString(enc, pend, str);
  return SendCommand(r, &packet, enc, queue);
}

int SendReleaseStream(RTMP* r) {
  return SendSimpleInvoke(r, &av_releaseStream, 0x03, RTMP_PACKET_SIZE_MEDIUM, false, PlayPath(r));
}

// Not queued, so a _result for it is logged as having no matching request. RTMP_Close uses the
// `un` form before it deletes a published stream.
int SendFCPublish(RTMP* r, bool un) {
  return SendSimpleInvoke(r, un ? &av_FCUnpublish : &av_FCPublish, 0x03, RTMP_PACKET_SIZE_MEDIUM, false, PlayPath(r));
}

// Carries m_stream_id in the message header, so it can go out once createStream has been answered.
// It is queued: a _result for it, or the Publish.Start status, marks the stream as running.
int SendPublish(RTMP* r) {
  SendLock lock(r);
  char pbuf[1024], *pend = pbuf + sizeof(pbuf);
  RTMPPacket packet;
  InitLocalPacket(&packet, pbuf, 0x04, RTMP_PACKET_SIZE_LARGE, RTMP_PACKET_TYPE_INVOKE, r->m_stream_id);
  char* enc = EncodeInvokeHead(packet.m_body, pend, &av_publish, ++r->m_numInvokes);
  if (enc) enc = AMF_EncodeString(enc, pend, PlayPath(r));
  if (enc) enc = AMF_EncodeString(enc, pend, &av_live);
  return SendCommand(r, &packet, enc, TRUE);
}

// Fills kHandshakeSize + 1 bytes: the version, 4 bytes of uptime in network order, 4 zero bytes,
// and random bytes from index 9 on. HandShake later compares the server's echo with everything
// after the version byte.
void FillHello(char* c0c1, char version) {
  c0c1[0] = version;
  uint32_t uptime = htonl(RTMP_GetTime());
  memcpy(c0c1 + 1, &uptime, 4);
  memset(c0c1 + 5, 0, 4);
  std::random_device rd;
  std::mt19937 gen(rd());
  for (int i = 9; i < rtmp_tune::kHandshakeSize + 1; ++i) c0c1[i] = (char)(gen() % 256);
}

// m_outChunkSize is already in force when this goes out. That does no harm, as the 4-byte body
// fits in one chunk under the old and the new size alike. Messages sent later may then use the
// larger chunks.
int SendChunkSize(RTMP* r) {
  return SendControlInt32(r, RTMP_PACKET_SIZE_MEDIUM, RTMP_PACKET_TYPE_CHUNK_SIZE, r->m_outChunkSize);
}

}  // namespace rtmp_internal

using namespace rtmp_internal;

namespace {

// ------------------------------------------------------------ commands

int SendConnectPacket(RTMP* r, RTMPPacket* cp) {
  // A packet supplied by the caller is sent as it is, in place of the built one. It is queued as
  // well, so that its _result can start the next step.
  if (cp) return RTMP_SendPacket(r, cp, TRUE);
  SendLock lock(r);
  char pbuf[rtmp_tune::kCommandBufSize], *pend = pbuf + sizeof(pbuf);
  RTMPPacket packet;
  InitLocalPacket(&packet, pbuf, 0x03, RTMP_PACKET_SIZE_LARGE, RTMP_PACKET_TYPE_INVOKE, 0);
  bool publishing = (r->Link.protocol & RTMP_FEATURE_WRITE) != 0;
  // After the name and number comes one object with the connection's properties, then optional
  // extra arguments behind it. An encoder that runs out of room returns null, the remaining steps
  // are skipped, and SendCommand fails, upon which RTMP_Connect1 closes the connection.
  char* enc = packet.m_body;
  enc = AMF_EncodeString(enc, pend, &av_connect);
  if (enc) enc = AMF_EncodeNumber(enc, pend, ++r->m_numInvokes);
  if (enc) *enc++ = AMF_OBJECT;
  if (enc) enc = AMF_EncodeNamedString(enc, pend, &av_app, &r->Link.app);
  if (enc && publishing) enc = AMF_EncodeNamedString(enc, pend, &av_type, &av_nonprivate);
  if (enc && r->Link.flashVer.av_len) enc = AMF_EncodeNamedString(enc, pend, &av_flashVer, &r->Link.flashVer);
  if (enc && r->Link.swfUrl.av_len) enc = AMF_EncodeNamedString(enc, pend, &av_swfUrl, &r->Link.swfUrl);
  if (enc && r->Link.tcUrl.av_len) enc = AMF_EncodeNamedString(enc, pend, &av_tcUrl, &r->Link.tcUrl);
  // The codec and capability members describe a player, so they are left out when publishing; a
  // publisher sends the "type" member above instead.
  if (enc && !publishing) {
    enc = AMF_EncodeNamedBoolean(enc, pend, &av_fpad, FALSE);
    if (enc) enc = AMF_EncodeNamedNumber(enc, pend, &av_capabilities, 15.0);
    if (enc) enc = AMF_EncodeNamedNumber(enc, pend, &av_audioCodecs, r->m_fAudioCodecs);
    if (enc) enc = AMF_EncodeNamedNumber(enc, pend, &av_videoCodecs, r->m_fVideoCodecs);
    if (enc) enc = AMF_EncodeNamedNumber(enc, pend, &av_videoFunction, 1.0);
    if (enc && r->Link.pageUrl.av_len) enc = AMF_EncodeNamedString(enc, pend, &av_pageUrl, &r->Link.pageUrl);
  }
  if (enc && (r->m_fEncoding != 0.0 || r->m_bSendEncoding))
    enc = AMF_EncodeNamedNumber(enc, pend, &av_objectEncoding, r->m_fEncoding);
  enc = EncodeObjectEnd(enc, pend);
  if (enc && r->Link.lFlags & RTMP_LF_AUTH) {
    enc = AMF_EncodeBoolean(enc, pend, r->Link.lFlags & RTMP_LF_AUTH);
    if (enc) enc = AMF_EncodeString(enc, pend, &r->Link.auth);
  }
  // The extra values are appended after the closed object, in their stored order, as further
  // arguments of the command.
  for (int i = 0; enc && i < r->Link.extras.o_num; ++i) enc = AMFProp_Encode(&r->Link.extras.o_props[i], enc, pend);
  return SendCommand(r, &packet, enc, TRUE);
}

// Takes the id as a parameter because its callers have already reset m_stream_id by the time they
// send. Not queued, so no answer is waited for.
int SendDeleteStreamFor(RTMP* r, int streamId) {
  SendLock lock(r);
  char pbuf[256], *pend = pbuf + sizeof(pbuf);
  RTMPPacket packet;
  InitLocalPacket(&packet, pbuf, 0x03, RTMP_PACKET_SIZE_MEDIUM, RTMP_PACKET_TYPE_INVOKE, 0);
  char* enc = EncodeInvokeHead(packet.m_body, pend, &av_deleteStream, ++r->m_numInvokes);
  if (enc) enc = AMF_EncodeNumber(enc, pend, streamId);
  return SendCommand(r, &packet, enc, FALSE);
}

// Queued under its name, because the server ends the check with _onbwdone and not with a _result;
// DropMethodByName then removes the entry.
int SendCheckBW(RTMP* r) { return SendSimpleInvoke(r, &av__checkbw, 0x03, RTMP_PACKET_SIZE_LARGE, true, nullptr); }

// Repeats the server's transaction number instead of drawing a new one, as that is how the server
// matches the reply. It is not queued, since a reply is not answered in turn.
int SendReplyNoQueue(RTMP* r, const AVal* name, double txn, bool withNumber, double number, const AVal* str) {
  SendLock lock(r);
  char pbuf[1024], *pend = pbuf + sizeof(pbuf);
  RTMPPacket packet;
  InitLocalPacket(&packet, pbuf, 0x03, RTMP_PACKET_SIZE_MEDIUM, RTMP_PACKET_TYPE_INVOKE, 0);
  char* enc = EncodeInvokeHead(packet.m_body, pend, name, txn);
  if (enc && withNumber) enc = AMF_EncodeNumber(enc, pend, number);
  if (enc && str) enc = AMF_EncodeString(enc, pend, str);
  return SendCommand(r, &packet, enc, FALSE);
}

// Sends an array with one entry, key "0", whose value is the play path. The transaction number is
// 0 and not a fresh one; the pending entry is removed by name when playlist_ready arrives.
int SendPlaylist(RTMP* r) {
  SendLock lock(r);
  char pbuf[1024], *pend = pbuf + sizeof(pbuf);
  RTMPPacket packet;
  InitLocalPacket(&packet, pbuf, 0x03, RTMP_PACKET_SIZE_LARGE, RTMP_PACKET_TYPE_INVOKE, r->m_stream_id);
  char* enc = EncodeInvokeHead(packet.m_body, pend, &av_set_playlist, 0);
  // Five bytes are needed: the array marker and its 32-bit element count.
  if (enc && enc + 5 <= pend) {
    *enc++ = AMF_ECMA_ARRAY;
    enc = AMF_EncodeInt32(enc, pend, 1);
  } else {
    enc = nullptr;
  }
  const AVal zero = RTMP_AVC("0");
  if (enc) enc = AMF_EncodeNamedString(enc, pend, &zero, PlayPath(r));
  enc = EncodeObjectEnd(enc, pend);
  return SendCommand(r, &packet, enc, TRUE);
}

// XXTEA (corrected block TEA) decryption in place; n words, 128-bit key.
void XxteaDecrypt(uint32_t* v, int n, const uint32_t* k) {
  // Undoes the encryption rounds in reverse: sum starts at rounds * delta (modulo 2^32) and goes
  // down to 0, and in each round the words are handled from last to first. Short inputs get more
  // rounds: n = 2 gives 6 + 26 = 32, n = 4 gives 19, n above 52 gives 6. Fewer than two words are
  // left unchanged.
  const uint32_t delta = 0x9E3779B9;
  if (n < 2) return;
  uint32_t rounds = 6 + 52 / n;
  uint32_t sum = rounds * delta;
  uint32_t y = v[0], z;
  while (rounds-- > 0) {
    uint32_t e = (sum >> 2) & 3;
    int p;
    for (p = n - 1; p > 0; --p) {
      z = v[p - 1];
      y = v[p] -= (((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^ ((sum ^ y) + (k[(p & 3) ^ e] ^ z));
    }
    z = v[n - 1];
    // The first word is handled outside the inner loop because its neighbour is the last word. p
    // is 0 here, left over from the loop, and still takes part in choosing the key word.
    y = v[0] -= (((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^ ((sum ^ y) + (k[(p & 3) ^ e] ^ z));
    sum -= delta;
  }
}

// The secureToken answer: hexadecimal text decrypted with the link's token.
void AnswerSecureToken(RTMP* r, const AVal& hex) {
  // 16 digits are 8 bytes, that is two words, the least the cipher can work on. Digits beyond a
  // multiple of 8 are dropped: 18 digits are 9 bytes but still two words. Anything refused here
  // simply gets no answer.
  if (hex.av_len < 16 || hex.av_len > 2048) return;
  int nbytes = hex.av_len / 2;
  int nwords = nbytes / 4;
  if (nwords < 2) return;
  auto* words = static_cast<uint32_t*>(calloc(nwords + 1, sizeof(uint32_t)));
  if (!words) return;
  auto hexval = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
  };
  // Bytes are packed with the lowest one first, so "01020304" becomes 0x04030201. A character that
  // is not a hexadecimal digit counts as 0.
  for (int i = 0; i < nwords * 4; ++i) {
    uint32_t b = (uint32_t)(hexval(hex.av_val[2 * i]) << 4 | hexval(hex.av_val[2 * i + 1]));
    words[i / 4] |= b << (8 * (i % 4));
  }
  // Up to 16 bytes of the token form the key, packed like the data; a shorter token leaves the
  // rest of the key zero.
  uint32_t key[4] = {0, 0, 0, 0};
  for (int i = 0; i < 16 && i < r->Link.token.av_len; ++i)
    key[i / 4] |= (uint32_t)(uint8_t)r->Link.token.av_val[i] << (8 * (i % 4));
  XxteaDecrypt(words, nwords, key);
  // Unpacks in the same byte order. The extra zeroed byte ends the text, and STR2AVAL measures up
  // to the first zero, so zero padding at the end of the decrypted data is not sent.
  char* out = static_cast<char*>(calloc(nwords * 4 + 1, 1));
  if (out) {
    for (int i = 0; i < nwords * 4; ++i) out[i] = (char)(words[i / 4] >> (8 * (i % 4)));
    AVal answer;
    STR2AVAL(answer, out);
    SendReplyNoQueue(r, &av_secureTokenResponse, 0.0, false, 0, &answer);
    free(out);
  }
  free(words);
}

// ------------------------------------------------------------ handling

int HandleMetadata(RTMP* r, char* body, unsigned int len) {
  // Returns TRUE just for a block whose first value is "onMetaData", which RTMP_ClientPacket then
  // passes to the caller as a media packet. A duration that is not a number leaves the previous
  // one in place.
  if (len < 1) return FALSE;
  std::vector<rtmp_amf::Value> values;
  if (!rtmp_amf::DecodeAll(body, len, &values)) {
    RTMP_Log(RTMP_LOGERROR, "%s, error decoding meta data packet", __FUNCTION__);
    return FALSE;
  }
  if (values.empty() || values[0].asString() != "onMetaData") return FALSE;
  const rtmp_amf::Value* duration = rtmp_amf::FindFirst(values, "duration");
  if (duration && duration->type == rtmp_amf::kNumber) r->m_fDuration = duration->number;
  // The bits match the FLV file header: 1 for video, 4 for audio, so a stream with both gives 5.
  // They add up over several metadata blocks until the receive side is closed.
  if (rtmp_amf::FindPrefix(values, "video")) r->m_read.dataType |= 1;
  if (rtmp_amf::FindPrefix(values, "audio")) r->m_read.dataType |= 4;
  return TRUE;
}

// The body is a 16-bit event type followed by a 32-bit value. An event too short for its value is
// dropped, except type 26, which does not use it.
void HandleCtrl(RTMP* r, const RTMPPacket* packet) {
  if (!packet->m_body || packet->m_nBodySize < 2) return;
  short nType = (short)AMF_DecodeInt16(packet->m_body);
  bool hasValue = packet->m_nBodySize >= 6;
  unsigned int value = hasValue ? AMF_DecodeInt32(packet->m_body + 2) : 0;
  switch (nType) {
    case 0:
    case 2:
    case 4:
    case 32:
      if (hasValue) RTMP_Log(RTMP_LOGDEBUG, "%s, stream event %d %u", __FUNCTION__, nType, value);
      break;
    case 1:
      // End of stream while a pause is outstanding. m_pausing runs 0 (none), 1 (pause sent), 2
      // (end seen while paused), 3 (resume sent); this is the step from 1 to 2.
      if (hasValue && r->m_pausing == 1) r->m_pausing = 2;
      break;
    case 6:
      // Ping: the server's value goes back unchanged in event 7.
      if (hasValue) RTMP_SendCtrl(r, 0x07, value, 0);
      break;
    case 26:
      RTMP_Log(RTMP_LOGERROR, "%s: Ignoring SWFVerification request, no CRYPTO support!", __FUNCTION__);
      break;
    case 31:
      // Buffer-empty event, used just with RTMP_LF_BUFX. The first one stores the media time stamp
      // and pauses; one that comes in state 2 resumes from that same stamp. In states 1 and 3
      // nothing is sent, so repeated events do not pile up requests.
      if (!hasValue || !(r->Link.lFlags & RTMP_LF_BUFX)) break;
      if (!r->m_pausing) {
        r->m_pauseStamp = MediaChannelStamp(r);
        RTMP_SendPause(r, TRUE, (int)r->m_pauseStamp);
        r->m_pausing = 1;
      } else if (r->m_pausing == 2) {
        RTMP_SendPause(r, FALSE, (int)r->m_pauseStamp);
        r->m_pausing = 3;
      }
      break;
    default:
      break;
  }
}

// Moves the name out of the pending list: the entry is dropped without freeing, and the caller
// must free av_val. A null av_val means that no request had this number, which includes numbers
// that are not whole.
void TakeMethod(RTMP* r, double txn, AVal* method) {
  method->av_val = nullptr;
  method->av_len = 0;
  int id;
  if (!WholeInt(txn, &id)) return;
  for (int i = 0; i < r->m_numCalls; ++i) {
    if (r->m_methodCalls[i].num == id) {
      *method = r->m_methodCalls[i].name;
      RTMP_DropRequest(r, i, FALSE);
      return;
    }
  }
}

// For requests whose answer is a named command or a status and not a _result. Removes and frees
// the first entry of that name; none found is not an error.
void DropMethodByName(RTMP* r, const AVal* name) {
  for (int i = 0; i < r->m_numCalls; ++i) {
    if (AVMATCH(&r->m_methodCalls[i].name, name)) {
      RTMP_DropRequest(r, i, TRUE);
      return;
    }
  }
}

int HandleInvoke(RTMP* r, const char* body, unsigned int nBodySize) {
  // The pending-call list and the transaction counter are shared with the
  // senders on other threads.
  SendLock lock(r);
  // 0x02 is the AMF string marker: a command starts with its name. The return value is 1 when the
  // server ended the stream and 0 otherwise, malformed input included.
  if (nBodySize < 1 || body[0] != 0x02) {
    RTMP_Log(RTMP_LOGWARNING, "%s, Sanity failed. no string method in invoke packet", __FUNCTION__);
    return 0;
  }
  std::vector<rtmp_amf::Value> values;
  if (!rtmp_amf::DecodeAll(body, nBodySize, &values)) {
    RTMP_Log(RTMP_LOGERROR, "%s, error decoding invoke packet", __FUNCTION__);
    return 0;
  }
  // Stands in for arguments the server left out, so arg() can be called with any index. `method`
  // below is a view into `values`, which therefore has to live until the end of the function.
  static const rtmp_amf::Value kNone;
  auto arg = [&values](size_t i) -> const rtmp_amf::Value& { return i < values.size() ? values[i] : kNone; };
  int ret = 0;
  AVal method = AsAVal(arg(0).asString());
  double txn = arg(1).asNumber();

  if (AVMATCH(&method, &av__result)) {
    AVal methodInvoked;
    // The name found here says which request is answered, and so which step follows: connect leads
    // to createStream, createStream to play or publish, and those to m_bPlaying.
    TakeMethod(r, txn, &methodInvoked);
    if (!methodInvoked.av_val) {
      RTMP_Log(RTMP_LOGDEBUG, "%s, received result id %f without matching request", __FUNCTION__, txn);
    } else if (AVMATCH(&methodInvoked, &av_connect)) {
      // In private mode the reply to connect triggers none of the set-up commands below.
      if (!r->m_privateMode) {
        if (r->Link.token.av_len) {
          const rtmp_amf::Value* token = rtmp_amf::FindFirst(values, "secureToken");
          if (token && token->type == rtmp_amf::kString) AnswerSecureToken(r, AsAVal(token->text));
        }
        if (r->Link.protocol & RTMP_FEATURE_WRITE) {
          // The new size is stored first because SendChunkSize announces the stored value.
          r->m_outChunkSize = 1360;
          SendChunkSize(r);
          SendReleaseStream(r);
          SendFCPublish(r, false);
        } else {
          RTMP_SendServerBW(r);
          // Event 3 sets the buffer length: 300 ms on stream 0, before a media stream exists. The
          // configured length follows once createStream is answered.
          RTMP_SendCtrl(r, 3, 0, 300);
        }
        RTMP_SendCreateStream(r);
        if (r->Link.usherToken.av_len)
          SendSimpleInvoke(r, &av_NetStream_Authenticate_UsherToken, 0x03, RTMP_PACKET_SIZE_MEDIUM, false,
                           &r->Link.usherToken);
        if (r->Link.subscribepath.av_len)
          SendSimpleInvoke(r, &av_FCSubscribe, 0x03, RTMP_PACKET_SIZE_MEDIUM, true, &r->Link.subscribepath);
        else if (r->Link.lFlags & RTMP_LF_LIVE)
          SendSimpleInvoke(r, &av_FCSubscribe, 0x03, RTMP_PACKET_SIZE_MEDIUM, true, PlayPath(r));
      }
    } else if (AVMATCH(&methodInvoked, &av_createStream)) {
      int id;
      // The arguments are name, number, null and then the stream id, hence index 3. A negative or
      // fractional id is refused, since it goes into the headers of play or publish.
      if (!WholeInt(arg(3).asNumber(), &id) || id < 0) {
        RTMP_Log(RTMP_LOGERROR, "%s, invalid stream id in createStream result", __FUNCTION__);
        free(methodInvoked.av_val);
        RTMP_Close(r);
        return 0;
      }
      r->m_stream_id = id;
      if (r->Link.protocol & RTMP_FEATURE_WRITE) {
        SendPublish(r);
      } else {
        // The playlist has to be with the server before play asks for it. The buffer length comes
        // last, now with the real stream id.
        if (r->Link.lFlags & RTMP_LF_PLST) SendPlaylist(r);
        RTMP_SendPlay(r);
        RTMP_SendCtrl(r, 3, (unsigned int)r->m_stream_id, (unsigned int)r->m_nBufferMS);
      }
    } else if (AVMATCH(&methodInvoked, &av_play) || AVMATCH(&methodInvoked, &av_publish)) {
      r->m_bPlaying = TRUE;
    }
    // TakeMethod handed over this string; free accepts the null it leaves when nothing matched.
    free(methodInvoked.av_val);
  } else if (AVMATCH(&method, &av_onBWDone)) {
    // Starts a bandwidth check just while the server has not sent _onbwcheck on this connection;
    // RTMP_Close sets the counter back to 0.
    if (!r->m_nBWCheckCounter) SendCheckBW(r);
  } else if (AVMATCH(&method, &av_onFCSubscribe)) {
    // nothing to do
  } else if (AVMATCH(&method, &av_onFCUnsubscribe)) {
    RTMP_Close(r);
    ret = 1;
  } else if (AVMATCH(&method, &av_ping)) {
    SendReplyNoQueue(r, &av_pong, txn, false, 0, nullptr);
  } else if (AVMATCH(&method, &av__onbwcheck)) {
    // The reply carries the count before the increment: 0 for the first check, 1 for the second.
    SendReplyNoQueue(r, &av__result, txn, true, r->m_nBWCheckCounter++, nullptr);
  } else if (AVMATCH(&method, &av__onbwdone)) {
    DropMethodByName(r, &av__checkbw);
  } else if (AVMATCH(&method, &av__error)) {
    RTMP_Log(RTMP_LOGERROR, "rtmp server sent error");
  } else if (AVMATCH(&method, &av_close)) {
    RTMP_Log(RTMP_LOGERROR, "rtmp server requested close");
    RTMP_Close(r);
  } else if (AVMATCH(&method, &av_onStatus)) {
    const rtmp_amf::Value* codeValue = arg(3).member("code");
    AVal code = AsAVal(codeValue ? codeValue->asString() : kNone.asString());
    // A cut and terminated copy for the log. The comparisons below use the full code.
    char codeText[256];
    ToText(code, codeText, sizeof(codeText));
    RTMP_Log(RTMP_LOGDEBUG, "%s, onStatus: %s", __FUNCTION__, codeText);
    if (AVMATCH(&code, &av_NetStream_Failed) || AVMATCH(&code, &av_NetStream_Play_Failed) ||
        AVMATCH(&code, &av_NetStream_Play_StreamNotFound) || AVMATCH(&code, &av_NetConnection_Connect_InvalidApp)) {
      // Set before the close so that RTMP_Close, which announces ids above 0, sends no
      // deleteStream for a stream that did not start.
      r->m_stream_id = -1;
      RTMP_Close(r);
      RTMP_Log(RTMP_LOGERROR, "Closing connection: %s", codeText);
    } else if (AVMATCH(&code, &av_NetStream_Play_Start) || AVMATCH(&code, &av_NetStream_Play_PublishNotify)) {
      // Ends the wait in RTMP_ConnectStream. The play request is answered by this status, so its
      // pending entry is removed by name.
      r->m_bPlaying = TRUE;
      DropMethodByName(r, &av_play);
    } else if (AVMATCH(&code, &av_NetStream_Publish_Start)) {
      r->m_bPlaying = TRUE;
      DropMethodByName(r, &av_publish);
    } else if (AVMATCH(&code, &av_NetStream_Play_Complete) || AVMATCH(&code, &av_NetStream_Play_Stop) ||
               AVMATCH(&code, &av_NetStream_Play_UnpublishNotify)) {
      RTMP_Close(r);
      ret = 1;
    } else if (AVMATCH(&code, &av_NetStream_Seek_Notify)) {
      // Clears the flag that RTMP_SendSeek set when it sent the request.
      r->m_read.flags &= ~RTMP_READ_SEEKING;
    } else if (AVMATCH(&code, &av_NetStream_Pause_Notify)) {
      // The server has confirmed the pause, so playback resumes from the stamp stored when
      // pausing. A notice that comes in another state, such as 3 after a resume was sent, is
      // ignored.
      if (r->m_pausing == 1 || r->m_pausing == 2) {
        RTMP_SendPause(r, FALSE, (int)r->m_pauseStamp);
        r->m_pausing = 3;
      }
    }
  } else if (AVMATCH(&method, &av_playlist_ready)) {
    DropMethodByName(r, &av_set_playlist);
  }
  return ret;
}

// Reads the server's S0 and S1 (into s1); `who` names the caller in the log.
int ReadServerHello(RTMP* r, char version, char* s1, const char* who) {
  // A different version byte is just logged and the handshake goes on; FALSE means the bytes could
  // not be read in full.
  char s0;
  if (ReadN(r, &s0, 1) != 1) return FALSE;
  if (s0 != version)
    RTMP_Log(RTMP_LOGWARNING, "%s: Type mismatch: client sent %d, server answered %d", who, (int)version, (int)s0);
  if (ReadN(r, s1, rtmp_tune::kHandshakeSize) != rtmp_tune::kHandshakeSize) return FALSE;
  RTMP_Log(RTMP_LOGDEBUG, "%s: Server Uptime : %d", who, (int)AMF_DecodeInt32(s1));
  RTMP_Log(RTMP_LOGDEBUG, "%s: FMS Version   : %d.%d.%d.%d", who, s1[4], s1[5], s1[6], s1[7]);
  return TRUE;
}

int HandlePrivateHandShake(RTMP* r) {
  // The second half of the private handshake. HandShake sends the hello and returns without
  // reading, so the connect command follows at once; the server's hello is read here later, before
  // the first packet. Skipping this step would leave its bytes to be parsed as chunk headers.
  char s1[rtmp_tune::kHandshakeSize];
  return ReadServerHello(r, 0x04, s1, __FUNCTION__);
}

int HandShake(RTMP* r) {
  // One byte for the version plus the hello itself. The usual exchange sends the hello, reads the
  // server's, sends that back as it came, and finally reads the echo of our own.
  char c0c1[rtmp_tune::kHandshakeSize + 1];
  if (r->m_privateMode) {
    FillHello(c0c1, 0x04);
    return WriteN(r, c0c1, sizeof(c0c1));
  }
  FillHello(c0c1, 0x03);
  if (!WriteN(r, c0c1, sizeof(c0c1))) return FALSE;
  char s1[rtmp_tune::kHandshakeSize];
  if (!ReadServerHello(r, 0x03, s1, __FUNCTION__)) return FALSE;
  if (!WriteN(r, s1, sizeof(s1))) return FALSE;
  char s2[rtmp_tune::kHandshakeSize];
  if (ReadN(r, s2, sizeof(s2)) != (int)sizeof(s2)) return FALSE;
  // The comparison starts after the version byte, which the echo does not contain. A mismatch is
  // logged and accepted.
  if (memcmp(s2, c0c1 + 1, sizeof(s2)) != 0)
    RTMP_Log(RTMP_LOGWARNING, "%s, client signature does not match!", __FUNCTION__);
  return TRUE;
}

}  // namespace

// ====================================================================
// Public interface

int RTMP_LibVersion() { return RTMP_LIB_VERSION; }

void RTMP_UserInterrupt() { g_interrupted.store(1); }

// The low 32 bits of the monotonic milliseconds. It wraps after about 49.7 days, so use unsigned
// differences and not the values themselves.
uint32_t RTMP_GetTime() { return (uint32_t)MonoMs(); }

// A plain, non-recursive mutex: a thread that locks it twice waits for itself. Null on failure,
// which the lock and unlock functions accept with a warning.
void* RTMP_MutexCreate() {
  auto* m = static_cast<pthread_mutex_t*>(malloc(sizeof(pthread_mutex_t)));
  if (!m) {
    RTMP_Log(RTMP_LOGERROR, "%s, malloc mutex failed", __FUNCTION__);
    return nullptr;
  }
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
}

void RTMP_MutexUnlock(void* mutex) {
  if (!mutex) {
    RTMP_Log(RTMP_LOGWARNING, "%s, try unlock empty mutex", __FUNCTION__);
    return;
  }
  if (pthread_mutex_unlock(static_cast<pthread_mutex_t*>(mutex)) != 0)
    RTMP_Log(RTMP_LOGERROR, "%s, unlock mutex failed", __FUNCTION__);
}

void RTMP_MutexDestroy(void* mutex) {
  if (!mutex) return;
  if (pthread_mutex_destroy(static_cast<pthread_mutex_t*>(mutex)) != 0)
    RTMP_Log(RTMP_LOGERROR, "%s, destroy mutex failed", __FUNCTION__);
  free(mutex);
}

// Zeroed memory or null. RTMP_Init has to follow before any use: a socket field of 0 would name a
// valid descriptor, where -1 means none.
RTMP* RTMP_Alloc() { return static_cast<RTMP*>(calloc(1, sizeof(RTMP))); }

// For fresh memory. On a connection already in use it would overwrite the pointers to its buffers
// and mutexes and so leak them.
void RTMP_Init(RTMP* r) {
  memset(r, 0, sizeof(*r));
  r->m_sb.sb_socket = -1;
  r->m_inChunkSize = RTMP_DEFAULT_CHUNKSIZE;
  r->m_outChunkSize = RTMP_DEFAULT_CHUNKSIZE;
  r->m_nBufferMS = 30000;
  r->m_stream_id = -1;
  r->m_nClientBW = 2500000;
  r->m_nClientBW2 = 2;
  r->m_nServerBW = 2500000;
  r->m_fAudioCodecs = 3191.0;
  r->m_fVideoCodecs = 252.0;
  r->Link.timeout = rtmp_tune::kDefaultTimeoutSec;
  r->Link.swfAge = 30;
  r->m_family = AF_INET;
  r->m_mutux = RTMP_MutexCreate();
  r->m_sendMutex = CreateRecursiveMutex();
}

// Call RTMP_Close first: an open socket is closed here just when a close was still pending. No
// other thread may be using the connection, since both mutexes are destroyed and the memory goes
// too.
void RTMP_Free(RTMP* r) {
  if (!r) return;
  if (r->m_closePending) CloseReceiveSide(r);  // its reader has gone by now
  FreeInTables(r);
  FreeOutTable(r);
  for (int i = 0; i < r->m_numCalls; ++i) free(r->m_methodCalls[i].name.av_val);
  free(r->m_methodCalls);
  // The flags tell whether the connection owns these two strings. Without them the memory belongs
  // to someone else and must not be freed.
  if (r->Link.lFlags & RTMP_LF_FTCU) free(r->Link.tcUrl.av_val);
  if (r->Link.lFlags & RTMP_LF_FAPU) free(r->Link.app.av_val);
  free(r->Link.playpath0.av_val);
  free(r->m_read.buf);
  // The allocation starts in front of the body pointer by the headroom that RTMPPacket_Alloc
  // added.
  free(r->m_write.m_body ? r->m_write.m_body - RTMP_MAX_BODY_HEADROOM : nullptr);
  free(r->m_clientID.av_val);
  AMF_Reset(&r->Link.extras);
  RTMP_MutexDestroy(r->m_mutux);
  RTMP_MutexDestroy(r->m_sendMutex);
  free(r);
}

void RTMP_EnableWrite(RTMP* r) { r->Link.protocol |= RTMP_FEATURE_WRITE; }

void RTMP_SetBufferMS(RTMP* r, int size) { r->m_nBufferMS = size; }

void RTMP_UpdateBufferMS(RTMP* r) { RTMP_SendCtrl(r, 3, (unsigned int)r->m_stream_id, (unsigned int)r->m_nBufferMS); }

// Works on an open socket and does nothing without one. RTMP_Connect0 sets the link time-out on
// each new socket, so the value given here has to be set again after reconnecting. 0 means waiting
// without limit.
void RTMP_SetReadTimeout(RTMP* r, int seconds) {
  if (r->m_sb.sb_socket < 0) return;
  struct timeval tv = {seconds, 0};
  if (setsockopt(r->m_sb.sb_socket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) != 0)
    RTMP_Log(RTMP_LOGERROR, "%s, Setting socket timeout to %ds failed!", __FUNCTION__, seconds);
}

void RTMP_SetPrivateMode(RTMP* r, int mode) {
  r->m_privateMode = mode;
  RTMP_Log(RTMP_LOGINFO, "%s, set private mode:%d", __FUNCTION__, mode);
}

// Sets the stream id directly, so that commands can use it without a createStream answer.
// RTMP_Close puts the id back to -1 but keeps the chunk sizes, so this has to be called again
// before the next private connection.
void RTMP_InitPrivateConfig(RTMP* r) {
  r->m_stream_id = 1;
  r->m_inChunkSize = rtmp_tune::kPrivateChunkSize;
  r->m_outChunkSize = rtmp_tune::kPrivateChunkSize;
}

double RTMP_GetDuration(RTMP* r) { return r->m_fDuration; }

// A broken connection, or one whose close waits for its reader, is no longer
// connected for anyone asking.
int RTMP_IsConnected(RTMP* r) {
  return LoadInt(&r->m_sb.sb_socket) != -1 && !LoadInt(&r->m_broken) && !LoadInt(&r->m_closePending);
}

int RTMP_IsTimedout(RTMP* r) { return r->m_sb.sb_timedout; }

int RTMP_Socket(RTMP* r) { return r->m_sb.sb_socket; }

// ------------------------------------------------------------ connecting

int get_addr_info_by_host(const char* host, int* family, char* text, size_t textLen) {
  // Takes the first IPv4 or IPv6 entry in the order the resolver gives. *family and text are
  // written just on success, and text must have room for an IPv6 address.
  struct addrinfo* res = nullptr;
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
  struct Shared {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    int ok = FALSE;
    int family = AF_INET;
    char text[128] = {0};
    std::string host;
  };
  // Owned jointly by the waiting caller and the thread, because either may finish first. The host
  // name is copied into it for the same reason: ResolveHost frees its own copy as soon as this
  // function returns.
  auto shared = std::make_shared<Shared>();
  shared->host = host;
  try {
    std::thread([shared] {
      pthread_setname_np(pthread_self(), "rtmp-lookup");
      int fam = AF_INET;
      char buf[128] = {0};
      // Looked up into locals without the lock. Holding it during the look-up would keep the
      // waiter from leaving at the deadline, since wait_for has to get the mutex back before it
      // returns.
      int ok = get_addr_info_by_host(shared->host.c_str(), &fam, buf, sizeof(buf));
      std::lock_guard<std::mutex> lock(shared->m);
      shared->ok = ok;
      shared->family = fam;
      memcpy(shared->text, buf, sizeof(buf));
      shared->done = true;
      shared->cv.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return get_addr_info_by_host(host, family, text, textLen);  // no thread to spare: look up here
  }
  std::unique_lock<std::mutex> lock(shared->m);
  int64_t left = deadline - MonoMs();
  if (left < 0) left = 0;
  // The predicate is tested before waiting, so an answer that is already there counts even with no
  // time left, and a wake-up without a result does not end the wait.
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
  // Tries three forms in turn: IPv6 literal, dotted IPv4, then a name look-up. m_family is set to
  // match the result because RTMP_Connect0 picks the socket type and the address length from it.
  memset(out, 0, sizeof(*out));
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
    in_addr_t v4 = inet_addr(host);
    if (v4 != INADDR_NONE) {
      a4->sin_family = AF_INET;
      a4->sin_port = htons(port);
      a4->sin_addr.s_addr = v4;
      r->m_family = AF_INET;
      ok = true;
    } else {
      fputs("RTMP_Connect, before get_addr_info_by_host\n", stdout);
      char text[128] = {0};
      int family = AF_INET;
      if (LookUpBounded(host, &family, text, sizeof(text), r->m_connectDeadline)) {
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
  // A time-out of 10 s gives now + 10000. Zero or negative values use the default and do not mean
  // "no limit".
  return MonoMs() + (int64_t)(r->Link.timeout > 0 ? r->Link.timeout : rtmp_tune::kDefaultTimeoutSec) * 1000;
}

// Non-blocking connect bounded by the deadline, then back to blocking.
int ConnectBounded(int fd, const struct sockaddr* addr, socklen_t len, int64_t deadline) {
  // The previous flags are kept for restoring. If the socket cannot be made non-blocking, the
  // connect runs as an ordinary blocking one without the deadline.
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return connect(fd, addr, len);
  int rc = connect(fd, addr, len);
  if (rc < 0 && errno == EINPROGRESS) {
    for (;;) {
      int64_t left = deadline - MonoMs();
      if (left <= 0) {
        errno = ETIMEDOUT;
        rc = -1;
        break;
      }
      struct pollfd pfd = {fd, POLLOUT, 0};
      int pr = poll(&pfd, 1, (int)left);
      if (pr < 0 && errno == EINTR && !g_interrupted.load()) continue;
      if (pr <= 0) {
        if (pr == 0) errno = ETIMEDOUT;
        rc = -1;
        break;
      }
      int soerr = 0;
      socklen_t sl = sizeof(soerr);
      // A socket turns writable when the attempt ends, whether it worked or not; SO_ERROR tells
      // which, and is passed on through errno.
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
  // Restoring the flags may change errno, which the caller reads for its log.
  int saved = errno;
  fcntl(fd, F_SETFL, flags);
  errno = saved;
  return rc;
}

}  // namespace

// Creates the socket and connects it, without any RTMP traffic. The fields set first clear what an
// earlier connection left: the broken mark, the time-out flag, the pause state and the duration.
int RTMP_Connect0(RTMP* r, struct sockaddr* service) {
  StoreInt(&r->m_broken, 0);
  r->m_sb.sb_timedout = FALSE;
  r->m_pausing = 0;
  r->m_fDuration = 0.0;
  int fd = socket(r->m_family, SOCK_STREAM, r->m_family == AF_INET ? IPPROTO_TCP : 0);
  if (fd < 0) {
    RTMP_Log(RTMP_LOGERROR, "%s, failed to create socket. Error: %d", __FUNCTION__, errno);
    return FALSE;
  }
  // Stored before connecting, so that RTMP_Close in the failure path finds and closes it.
  r->m_sb.sb_socket = fd;
  socklen_t len = r->m_family == AF_INET6 ? sizeof(struct sockaddr_in6) : sizeof(struct sockaddr_in);
  // Inside RTMP_Connect the time already spent on the name look-up counts. Called directly, the
  // function starts a deadline of its own.
  int64_t deadline = r->m_connecting && r->m_connectDeadline ? r->m_connectDeadline : DeadlineFromNow(r);
  if (ConnectBounded(fd, service, len, deadline) < 0) {
    int err = errno;
    RTMP_Log(RTMP_LOGERROR, "%s, failed to connect socket. %d (%s)", __FUNCTION__, err, strerror(err));
    RTMP_Close(r);
    return FALSE;
  }
  struct timeval tv = {r->Link.timeout, 0};
  if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) != 0)
    RTMP_Log(RTMP_LOGERROR, "%s, Setting socket timeout to %ds failed!", __FUNCTION__, r->Link.timeout);
  int on = 1;
  // Commands are small and the next step often waits for their answer; without this the system may
  // hold them back to collect more data.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  struct timeval stv = {rtmp_tune::kSendTimeoutSec, 0};
  // Bounds a send to a peer that has stopped reading. WriteRaw treats the time-out as a failure
  // and marks the connection broken.
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &stv, sizeof(stv));
  return TRUE;
}

// Runs the tunnel, handshake and connect command in that order and closes the connection if one of
// them fails. TRUE means that the command was sent; the server's answer is handled later by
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
  // A plain flag and not a count: an inner scope would end the phase for the outer one, so these
  // scopes must not be nested. The deadline has to be stored before the scope opens.
  explicit ConnectingScope(RTMP* r) : r_(r) { StoreInt(&r_->m_connecting, 1); }
  ~ConnectingScope() { StoreInt(&r_->m_connecting, 0); }
  RTMP* r_;
};

int RTMP_Connect(RTMP* r, RTMPPacket* cp) {
  fputs("RTMP_Connect\n", stdout);
  ReaderScope reading(r);  // the handshake reads
  // Name look-up, TCP connect, handshake and RTMP_ConnectStream share one
  // deadline of the link time-out.
  __atomic_store_n(&r->m_connectDeadline, DeadlineFromNow(r), __ATOMIC_RELEASE);
  ConnectingScope connecting(r);
  if (!r->Link.hostname.av_len) return FALSE;
  struct sockaddr_storage service;
  bool socks = r->Link.socksport != 0 && r->Link.sockshost.av_len > 0;
  // With a proxy the TCP connection goes to the proxy, over IPv4 to begin with, and SocksNegotiate
  // then deals with it before any RTMP byte is sent.
  if (socks) {
    r->m_family = AF_INET;
    if (!ResolveHost(r, r->Link.sockshost, r->Link.socksport, &service)) return FALSE;
  } else if (!ResolveHost(r, r->Link.hostname, r->Link.port, &service)) {
    return FALSE;
  }
  if (!RTMP_Connect0(r, reinterpret_cast<struct sockaddr*>(&service))) return FALSE;
  if (socks && !SocksNegotiate(r)) {
    RTMP_Close(r);
    return FALSE;
  }
  // Turned on after the proxy exchange and before the handshake, so the byte reports of ReadN can
  // start with the RTMP traffic.
  r->m_bSendCounter = TRUE;
  return RTMP_Connect1(r, cp);
}

namespace {

int ConnectStreamWithin(RTMP* r, int seekTime) {
  // Reads and dispatches messages until HandleInvoke sets m_bPlaying; the handlers send the next
  // command themselves, so the loop sends nothing. It also ends when the connection closes or a
  // read fails.
  ConnectingScope connecting(r);
  if (seekTime > 0) r->Link.seekTime = seekTime;
  // 0 means not yet known. RTMP_ClientPacket takes the chunk stream of the first media message.
  r->m_mediaChannel = 0;
  if (r->m_privateMode && RTMP_IsConnected(r) && !HandlePrivateHandShake(r)) {
    RTMP_Log(RTMP_LOGERROR, "%s, HandlePrivateHandShake failed", "RTMP_ConnectStream");
    RTMP_Close(r);
    return FALSE;
  }
  RTMPPacket packet;
  memset(&packet, 0, sizeof(packet));
  while (!r->m_bPlaying && RTMP_IsConnected(r) && RTMP_ReadPacket(r, &packet) > 0) {
    // An unfinished message leaves no body in the packet, because the chunk stream keeps it, so
    // there is nothing to free before going on.
    if (!RTMPPacket_IsReady(&packet)) continue;
    if (!packet.m_nBodySize) continue;
    if (packet.m_packetType == RTMP_PACKET_TYPE_AUDIO || packet.m_packetType == RTMP_PACKET_TYPE_VIDEO ||
        packet.m_packetType == RTMP_PACKET_TYPE_INFO || packet.m_packetType == RTMP_PACKET_TYPE_RELAY_AUDIO) {
      RTMP_Log(RTMP_LOGWARNING, "Received FLV packet before play()! Ignoring.");
      RTMPPacket_Free(&packet);
      continue;
    }
    RTMP_ClientPacket(r, &packet);
    RTMPPacket_Free(&packet);
  }
  RTMPPacket_Free(&packet);
  // A read that merely timed out leaves the connection open; it is closed here once the whole
  // connect time is used up.
  if (!r->m_bPlaying && RTMP_IsConnected(r) && MonoMs() >= r->m_connectDeadline) {
    RTMP_Log(RTMP_LOGERROR, "%s, play did not start within %d s", "RTMP_ConnectStream", r->Link.timeout);
    RTMP_Close(r);
  }
  return r->m_bPlaying;
}

}  // namespace

int RTMP_ConnectStream(RTMP* r, int seekTime) {
  ReaderScope reading(r);
  // After RTMP_Connect the remaining part of its deadline is used. It is cleared at the end, so a
  // later RTMP_ReconnectStream gets the full time again.
  if (!r->m_connectDeadline)  // not connected by RTMP_Connect
    __atomic_store_n(&r->m_connectDeadline, DeadlineFromNow(r), __ATOMIC_RELEASE);
  int ok = ConnectStreamWithin(r, seekTime);
  __atomic_store_n(&r->m_connectDeadline, (int64_t)0, __ATOMIC_RELEASE);
  return ok;
}


int RTMP_ReconnectStream(RTMP* r, int seekTime) {
  // Keeps the connection and replaces just the stream. The delete comes first: it clears
  // m_bPlaying, without which the wait in RTMP_ConnectStream would end at once.
  RTMP_DeleteStream(r);
  RTMP_SendCreateStream(r);
  return RTMP_ConnectStream(r, seekTime);
}

void RTMP_DeleteStream(RTMP* r) {
  // A negative id means there is no stream to delete. The id is copied and the field reset before
  // sending, so a close on the way does not announce the same stream again.
  if (r->m_stream_id < 0) return;
  int id = r->m_stream_id;
  r->m_bPlaying = FALSE;
  r->m_stream_id = -1;
  SendDeleteStreamFor(r, id);
}

// Can be called from any thread and more than once. It tells the server about the stream if that
// is still possible, closes or shuts down the socket, and clears what belongs to this session. The
// host and other link settings stay, so the same object can connect again.
void RTMP_Close(RTMP* r) {
  SendLock lock(r);
  if (RTMP_IsConnected(r)) {
    if (r->m_stream_id > 0) {
      int id = r->m_stream_id;
      // Cleared before the two commands, so that a nested close does not send them a second time.
      r->m_stream_id = 0;
      if (r->Link.protocol & RTMP_FEATURE_WRITE) SendFCPublish(r, true);
      SendDeleteStreamFor(r, id);
    }
  }
  // The receive side belongs to the reader: while one is inside (on this
  // thread or another), the socket is only shut down, which wakes it, and it
  // finishes the close when it leaves.
  RTMP_MutexLock(r->m_mutux);
  if (r->m_readDepth > 0) {
    if (r->m_sb.sb_socket >= 0 && !r->m_closePending) shutdown(r->m_sb.sb_socket, SHUT_RDWR);
    if (r->m_sb.sb_socket >= 0) StoreInt(&r->m_closePending, 1);
  } else {
    CloseReceiveSide(r);
  }
  RTMP_MutexUnlock(r->m_mutux);
  RTMP_MutexLock(r->m_mutux);
  r->m_stream_id = -1;
  r->m_nBWCheckCounter = 0;
  r->m_write.m_nBytesRead = 0;
  RTMPPacket_Free(&r->m_write);
  // Later headers are shortened against the ones kept here. The next connection's peer has not
  // seen them, so they must not survive.
  FreeOutTable(r);
  for (int i = 0; i < r->m_numCalls; ++i) free(r->m_methodCalls[i].name.av_val);
  free(r->m_methodCalls);
  r->m_methodCalls = nullptr;
  r->m_numCalls = 0;
  r->m_numInvokes = 0;
  r->m_bPlaying = FALSE;
  r->m_msgCounter = 0;
  r->m_resplen = 0;
  r->m_unackd = 0;
  r->m_polling = 0;
  free(r->m_clientID.av_val);
  r->m_clientID.av_val = nullptr;
  r->m_clientID.av_len = 0;
  // Frees the strings the connection owns and clears their flags, so that RTMP_Free does not free
  // them again.
  if (r->Link.lFlags & RTMP_LF_FTCU) {
    free(r->Link.tcUrl.av_val);
    r->Link.tcUrl.av_val = nullptr;
    r->Link.tcUrl.av_len = 0;
    r->Link.lFlags &= ~RTMP_LF_FTCU;
  }
  if (r->Link.lFlags & RTMP_LF_FAPU) {
    free(r->Link.app.av_val);
    r->Link.app.av_val = nullptr;
    r->Link.app.av_len = 0;
    r->Link.lFlags &= ~RTMP_LF_FAPU;
  }
  free(r->Link.playpath0.av_val);
  r->Link.playpath0.av_val = nullptr;
  r->Link.playpath0.av_len = 0;
  RTMP_MutexUnlock(r->m_mutux);
}

// ------------------------------------------------------------ packets

void RTMPPacket_Reset(RTMPPacket* p) {
  // Resets the header fields and leaves m_body and m_chunk as they are: it does not free a body,
  // which has to be done separately.
  p->m_headerType = 0;
  p->m_packetType = 0;
  p->m_nChannel = 0;
  p->m_nTimeStamp = 0;
  p->m_nInfoField2 = 0;
  p->m_hasAbsTimestamp = FALSE;
  p->m_nBodySize = 0;
  p->m_nBytesRead = 0;
}

int RTMPPacket_Alloc(RTMPPacket* p, uint32_t nSize) {
  // The headroom in front lets RTMP_SendPacket place the chunk header directly before the body. An
  // old body is overwritten and not freed, and m_nBodySize is left for the caller to set.
  char* ptr = static_cast<char*>(malloc((size_t)nSize + RTMP_MAX_BODY_HEADROOM));
  if (!ptr) return FALSE;
  p->m_body = ptr + RTMP_MAX_BODY_HEADROOM;
  p->m_nBytesRead = 0;
  return TRUE;
}

void RTMPPacket_Free(RTMPPacket* p) {
  // Steps back over the headroom to the address malloc returned. The pointer is cleared, so a
  // second call does nothing.
  if (p->m_body) {
    free(p->m_body - RTMP_MAX_BODY_HEADROOM);
    p->m_body = nullptr;
  }
}

void RTMPPacket_Dump(RTMPPacket* p) {
  RTMP_Log(RTMP_LOGDEBUG, "RTMP PACKET: packet type: 0x%02x. channel: 0x%02x. info 1: %d info 2: %d. Body size: %u. "
           "body: 0x%02x", p->m_packetType, p->m_nChannel, p->m_nTimeStamp, p->m_nInfoField2, p->m_nBodySize,
           p->m_body ? (unsigned char)p->m_body[0] : 0);
}

// Reads one chunk, which may be just part of a message. Returns 1 for a chunk read, after which
// RTMPPacket_IsReady tells whether the message is complete, and 0 or less on failure. A complete
// body belongs to the caller; an unfinished one stays with its chunk stream for the next call.
int RTMP_ReadPacket(RTMP* r, RTMPPacket* packet) {
  ReaderScope reading(r);
  uint8_t hbuf[RTMP_MAX_HEADER_SIZE] = {0};
  char* header = reinterpret_cast<char*>(hbuf);
  if (ReadN(r, header, 1) != 1) {
    RTMP_Log(RTMP_LOGDEBUG, "%s, failed to read RTMP packet header", __FUNCTION__);
    return 0;
  }
  // The top two bits are the header format, the lower six the chunk stream id: 0x43 is format 1 on
  // id 3. Ids 0 and 1 are escapes for one or two further id bytes.
  int type = (hbuf[0] & 0xc0) >> 6;
  int channel = hbuf[0] & 0x3f;
  header++;
  if (channel == 0) {
    if (ReadN(r, header, 1) != 1) {
      RTMP_Log(RTMP_LOGERROR, "%s, failed to read RTMP packet header 2nd byte", __FUNCTION__);
      return -1;
    }
    channel = 64 + (uint8_t)header[0];
    header++;
  } else if (channel == 1) {
    if (ReadN(r, header, 2) != 2) {
      RTMP_Log(RTMP_LOGERROR, "%s, failed to read RTMP packet header 3nd byte", __FUNCTION__);
      return -1;
    }
    // The low byte comes first: bytes 0x10 0x01 give 64 + 16 + 256 = 336. The one-byte form above
    // covers 64 to 319.
    channel = 64 + (uint8_t)header[0] + ((uint8_t)header[1] << 8);
    header += 2;
  }
  if (!GrowTables(r, channel, true)) {
    RTMP_Log(RTMP_LOGERROR, "%s, failed to allocate packet", __FUNCTION__);
    return 0;
  }

  RTMPPacket* prev = r->m_vecChannelsIn[channel];
  int nSize = kPacketSize[type] - 1;  // message header bytes after the basic header
  RTMPChunk* capture = packet->m_chunk;  // the caller's, kept
  if (type == RTMP_PACKET_SIZE_LARGE) {
    // The full header brings all its fields itself. The shorter formats start from the last header
    // on the same chunk stream and replace just what they carry.
    memset(packet, 0, sizeof(*packet));
  } else if (prev) {
    *packet = *prev;
  } else {
    memset(packet, 0, sizeof(*packet));
  }
  // A new message header abandons an unfinished message on this chunk stream.
  if (type != RTMP_PACKET_SIZE_MINIMUM && prev) {
    // The counter is released before the body is freed. The copy in `packet` may still hold the
    // freed pointer, and is cleared just below.
    if (prev->m_body) ReleaseHeld(r, prev->m_nBodySize);
    RTMPPacket_Free(prev);
  }
  if (type != RTMP_PACKET_SIZE_MINIMUM || !packet->m_body) {
    packet->m_body = nullptr;
    packet->m_nBytesRead = 0;
  }
  // Ownership moves to the packet for the time of the read; with two owners a failure would free
  // the body twice.
  if (prev && packet->m_body) prev->m_body = nullptr;  // the packet owns the body while reading
  // A continuation keeps the header type of the chunk that began its message.
  bool continuing = type == RTMP_PACKET_SIZE_MINIMUM && packet->m_body;
  if (!continuing) packet->m_headerType = (uint8_t)type;
  packet->m_nChannel = channel;
  packet->m_chunk = capture;
  bool held = continuing;  // the body is counted among the unfinished ones

  // Common exit for an unfinished body: frees it and takes it off the held counters if it was
  // counted. The `held` flag keeps a body that came in one chunk from being subtracted.
  auto dropBody = [&]() {
    if (held) ReleaseHeld(r, packet->m_nBodySize);
    held = false;
    RTMPPacket_Free(packet);
    packet->m_nBytesRead = 0;
  };

  if (nSize > 0 && ReadN(r, header, nSize) != nSize) {
    RTMP_Log(RTMP_LOGERROR, "%s, failed to read RTMP packet header. type: %x", __FUNCTION__, hbuf[0]);
    dropBody();
    return -1;
  }
  int hSize = nSize + (int)(header - reinterpret_cast<char*>(hbuf));
  bool ext;
  if (nSize >= 3) {
    packet->m_nTimeStamp = AMF_DecodeInt24(header);
    // 0xffffff in the 24-bit field says that the real value follows in four more bytes. This is
    // remembered per chunk stream, because the shortest header has no time field but is still
    // followed by the extended value.
    ext = packet->m_nTimeStamp == 0xffffff;
    if (r->m_extTsIn) r->m_extTsIn[channel] = ext ? 1 : 0;
    if (nSize >= 6) {
      packet->m_nBodySize = AMF_DecodeInt24(header + 3);
      packet->m_nBytesRead = 0;
      if (packet->m_body) RTMPPacket_Free(packet);
      if (nSize > 6) {
        packet->m_packetType = (uint8_t)header[6];
        if (nSize == 11) {
          uint32_t sid;
          memcpy(&sid, header + 7, 4);  // little-endian on the wire
          packet->m_nInfoField2 = (int32_t)le32toh(sid);
        }
      }
    }
  } else {
    ext = r->m_extTsIn && r->m_extTsIn[channel];
  }
  if (ext) {
    if (ReadN(r, header + nSize, 4) != 4) {
      RTMP_Log(RTMP_LOGERROR, "%s, failed to read extended timestamp", __FUNCTION__);
      dropBody();
      return 0;
    }
    uint32_t ts = AMF_DecodeInt32(header + nSize);
    // In a continuation chunk the value is read to get past it and then dropped, since the first
    // chunk has already set the stamp.
    if (type != RTMP_PACKET_SIZE_MINIMUM || !packet->m_body) packet->m_nTimeStamp = ts;
    hSize += 4;
  }

  // The last piece may be shorter than a chunk: a 300-byte body with chunk size 128 comes as 128,
  // 128 and 44.
  uint32_t nToRead = packet->m_nBodySize - packet->m_nBytesRead;
  uint32_t nChunk = (uint32_t)(r->m_inChunkSize > 0 ? r->m_inChunkSize : RTMP_DEFAULT_CHUNKSIZE);
  if (nToRead < nChunk) nChunk = nToRead;
  if (packet->m_nBodySize > 0 && !packet->m_body) {
    // A body that does not come whole in this chunk is held until its
    // chunk stream completes it: the held bodies of all chunk streams
    // together are capped.
    bool willHold = nChunk < packet->m_nBodySize;
    if (willHold && !MayHold(r, packet->m_nBodySize)) {
      RTMP_Log(RTMP_LOGERROR, "%s, unfinished messages on %d chunk streams hold %lld bytes, closing", __FUNCTION__,
               r->m_heldStreamsIn, (long long)r->m_heldBytesIn);
      RTMP_Close(r);
      return 0;
    }
    if (!RTMPPacket_Alloc(packet, packet->m_nBodySize)) {
      RTMP_Log(RTMP_LOGDEBUG, "%s, failed to allocate packet", __FUNCTION__);
      return 0;
    }
    if (willHold) {
      Hold(r, packet->m_nBodySize);
      held = true;
    }
  }

  // Gives the caller a view of the raw chunk: a copy of the header bytes, and a pointer into the
  // body, which is valid as long as that body is.
  if (packet->m_chunk) {
    packet->m_chunk->c_headerSize = hSize;
    memcpy(packet->m_chunk->c_header, hbuf, hSize < RTMP_MAX_HEADER_SIZE ? hSize : RTMP_MAX_HEADER_SIZE);
    packet->m_chunk->c_chunk = packet->m_body + packet->m_nBytesRead;
    packet->m_chunk->c_chunkSize = (int)nChunk;
  }
  if (nChunk > 0 && ReadN(r, packet->m_body + packet->m_nBytesRead, (int)nChunk) != (int)nChunk) {
    RTMP_Log(RTMP_LOGERROR, "%s, failed to read RTMP packet body. len: %u", __FUNCTION__, packet->m_nBodySize);
    dropBody();
    return -2;
  }
  packet->m_nBytesRead += nChunk;

  // The tables may have gone with a close on the way (acknowledgement failure).
  if (channel >= r->m_channelsAllocatedIn) {
    if (!RTMPPacket_IsReady(packet)) dropBody();
    else if (held) ReleaseHeld(r, packet->m_nBodySize);
    return 1;
  }
  RTMPPacket* keep = r->m_vecChannelsIn[channel];
  if (!keep) {
    keep = static_cast<RTMPPacket*>(malloc(sizeof(RTMPPacket)));
    if (!keep) {
      dropBody();
      return 0;
    }
    r->m_vecChannelsIn[channel] = keep;
  }
  *keep = *packet;
  // The capture structure is the caller's and may be gone by the next chunk, so the kept header
  // must not point to it.
  keep->m_chunk = nullptr;
  if (RTMPPacket_IsReady(packet)) {
    if (held) ReleaseHeld(r, packet->m_nBodySize);
    // The full format carries an absolute time, the others a difference: with 1000 as the last
    // stamp, a difference of 40 gives 1040. The kept header was copied before this step and still
    // holds 40, so a following message with the shortest header gives 1080.
    bool absolute = packet->m_headerType == RTMP_PACKET_SIZE_LARGE;
    uint32_t abs = packet->m_nTimeStamp;
    if (!absolute) abs += (uint32_t)r->m_channelTimestamp[channel];
    r->m_channelTimestamp[channel] = (int)abs;
    packet->m_nTimeStamp = abs;
    packet->m_hasAbsTimestamp = absolute;
    keep->m_body = nullptr;  // the caller owns the complete message
    keep->m_nBytesRead = 0;
  } else {
    packet->m_body = nullptr;  // the chunk stream keeps the unfinished body
  }
  return 1;
}

// Forwards a chunk with its header as captured, without touching the header table or the pending
// calls. The header is copied into the bytes before the data so both go out in one write, then
// those bytes are put back. At least c_headerSize writable bytes must lie in front of c_chunk. An
// empty chunk sends the header alone.
int RTMP_SendChunk(RTMP* r, RTMPChunk* chunk) {
  SendLock lock(r);
  char hold[RTMP_MAX_HEADER_SIZE];
  if (chunk->c_headerSize < 0 || chunk->c_headerSize > RTMP_MAX_HEADER_SIZE || chunk->c_chunkSize < 0) return FALSE;
  if (chunk->c_chunkSize == 0 || !chunk->c_chunk) return WriteN(r, chunk->c_header, chunk->c_headerSize);
  char* ptr = chunk->c_chunk - chunk->c_headerSize;
  memcpy(hold, ptr, chunk->c_headerSize);
  memcpy(ptr, chunk->c_header, chunk->c_headerSize);
  int ok = WriteN(r, ptr, chunk->c_headerSize + chunk->c_chunkSize);
  memcpy(ptr, hold, chunk->c_headerSize);
  return ok;
}

// Sends a whole message, split into chunks, and records its header for the next one. The body
// needs the headroom of InitLocalPacket or RTMPPacket_Alloc in front of it. The caller keeps
// ownership, and the body bytes are unchanged on return.
int RTMP_SendPacket(RTMP* r, RTMPPacket* packet, int queue) {
  SendLock lock(r);
  if (!RTMP_IsConnected(r)) return FALSE;
  int channel = packet->m_nChannel;
  if (channel < 0 || channel > rtmp_tune::kMaxChannelId) return FALSE;
  // The header carries 24 bits of size, and a size needs a body behind it.
  if (packet->m_nBodySize > 0xffffff || (packet->m_nBodySize && !packet->m_body)) return FALSE;
  if (!GrowTables(r, channel, false)) return FALSE;
  int type = packet->m_headerType;
  const RTMPPacket* prev = r->m_vecChannelsOut[channel];
  uint32_t last = 0;
  if (prev && type != RTMP_PACKET_SIZE_LARGE) {
    // Shortens the header as far as the last one on this chunk stream allows. Same size and type
    // reduce 8 bytes to 4; an equal time stamp as well reduces that to 1. The full format is not
    // shortened, because it sets the absolute time and stream id anew.
    bool same = prev->m_nBodySize == packet->m_nBodySize && prev->m_packetType == packet->m_packetType;
    if (same && type == RTMP_PACKET_SIZE_MEDIUM) type = RTMP_PACKET_SIZE_SMALL;
    // m_reserved of a kept header: it carried an extended time stamp.
    if (same && type == RTMP_PACKET_SIZE_SMALL && prev->m_nTimeStamp == packet->m_nTimeStamp && !prev->m_reserved)
      type = RTMP_PACKET_SIZE_MINIMUM;
    last = prev->m_nTimeStamp;
  }
  if (type > 3) {
    RTMP_Log(RTMP_LOGERROR, "sanity failed!! trying to send header of type: 0x%02x.", (unsigned char)type);
    return FALSE;
  }
  int nSize = kPacketSize[type];
  // With a full header `last` is 0 and the stamp goes out as it is; otherwise the difference is
  // sent: 1040 after 1000 gives 40.
  uint32_t t = packet->m_nTimeStamp - last;
  int cSize = channel > 319 ? 2 : (channel > 63 ? 1 : 0);
  // From 0xffffff on, the value no longer fits the 24-bit field, which then holds the marker. A
  // one-byte header has no such field, so it gets no extension.
  bool ext = nSize > 1 && t >= 0xffffff;
  if (ext) RTMP_Log(RTMP_LOGWARNING, "Larger timestamp than 24-bit: 0x%x", t);
  // At most 12 + 2 + 4 = 18 bytes. This is the space the header takes in front of the body.
  int hSize = nSize + cSize + (ext ? 4 : 0);

  // Basic header (format and chunk stream id) of a chunk; returns its length.
  auto putBasicHeader = [channel, cSize](char* out, int fmt) {
    int n = 0;
    out[n++] = (char)(fmt << 6 | (cSize == 0 ? channel : (cSize == 2 ? 1 : 0)));
    if (cSize) {
      // Ids above 63 are stored less 64, low byte first. Id 100 in format 0 gives 0x00 0x24; id
      // 336 gives 0x01 0x10 0x01, because 336 - 64 = 272 = 0x110.
      int tmp = channel - 64;
      out[n++] = (char)(tmp & 0xff);
      if (cSize == 2) out[n++] = (char)(tmp >> 8);
    }
    return n;
  };
  char local[RTMP_MAX_HEADER_SIZE];
  char* body = packet->m_body;
  // Written right before the body, so that header and first piece leave in one write. Without a
  // body the local buffer serves.
  char* header = body ? body - hSize : local;
  char* hptr = header + putBasicHeader(header, type);
  if (nSize > 1) hptr = AMF_EncodeInt24(hptr, hptr + 3, ext ? 0xffffff : (int)t);
  if (nSize > 4) {
    hptr = AMF_EncodeInt24(hptr, hptr + 3, (int)packet->m_nBodySize);
    *hptr++ = (char)packet->m_packetType;
  }
  if (nSize > 8) {
    uint32_t sid = htole32((uint32_t)packet->m_nInfoField2);
    memcpy(hptr, &sid, 4);
    hptr += 4;
  }
  if (ext) hptr = AMF_EncodeInt32(hptr, hptr + 4, (int)t);

  uint32_t remaining = packet->m_nBodySize;
  uint32_t chunkSize = (uint32_t)(r->m_outChunkSize > 0 ? r->m_outChunkSize : RTMP_DEFAULT_CHUNKSIZE);
  if (!body || remaining == 0) {
    if (!WriteN(r, header, hSize)) return FALSE;
  } else {
    char* buffer = body;
    bool first = true;
    while (remaining > 0) {
      uint32_t n = remaining < chunkSize ? remaining : chunkSize;
      if (first) {
        if (!WriteN(r, header, hSize + (int)n)) return FALSE;
        first = false;
      } else {
        // Continuation: 1-byte basic header (+ id bytes, + extended stamp)
        // written over the already sent bytes in front of the piece.
        char cont[8];
        int cLen = putBasicHeader(cont, RTMP_PACKET_SIZE_MINIMUM);
        if (ext) {
          AMF_EncodeInt32(cont + cLen, cont + cLen + 4, (int)t);
          cLen += 4;
        }
        char hold[8];
        char* p = buffer - cLen;
        // The bytes overwritten here are the end of the piece just sent. They are restored even
        // after a failed write, so the caller gets its body back intact. Three header bytes and a
        // 4-byte stamp fit the 8-byte buffers.
        memcpy(hold, p, cLen);
        memcpy(p, cont, cLen);
        int ok = WriteN(r, p, cLen + (int)n);
        memcpy(p, hold, cLen);
        if (!ok) return FALSE;
      }
      buffer += n;
      remaining -= n;
    }
  }

  if (packet->m_packetType == RTMP_PACKET_TYPE_INVOKE && queue && body && packet->m_nBodySize >= 3 &&
      (uint8_t)body[0] == AMF_STRING) {
    AVal method;
    AMF_DecodeString(body + 1, &method);
    // The string takes a marker, two length bytes and the name, and the number another 9 bytes.
    // For "play" the number starts at offset 7, so at least 16 bytes are needed.
    uint32_t after = 3u + (uint32_t)method.av_len;
    // onStatus messages to the relay are never answered: not kept.
    if (after + 9 <= packet->m_nBodySize && !AVMATCH(&method, &av_onStatus) &&
        (uint8_t)body[after] == AMF_NUMBER) {
      int txn = 0;
      char* name = WholeInt(AMF_DecodeNumber(body + after + 1), &txn)
                       ? static_cast<char*>(malloc(method.av_len + 1))
                       : nullptr;  // no id it could be answered with: not kept
      if (name) {
        memcpy(name, method.av_val, method.av_len);
        name[method.av_len] = 0;
        // Space is added 16 entries at a time, when the count is a multiple of 16; at 0 the list
        // may be null, which realloc accepts. If memory runs out the message has still been sent,
        // but its answer will find no matching request.
        if ((r->m_numCalls & 0x0f) == 0) {
          auto* grown = static_cast<RTMP_METHOD*>(
              realloc(r->m_methodCalls, sizeof(RTMP_METHOD) * (size_t)(r->m_numCalls + 16)));
          if (!grown) {
            free(name);
            name = nullptr;
          } else {
            r->m_methodCalls = grown;
          }
        }
        if (name) {
          r->m_methodCalls[r->m_numCalls].name.av_val = name;
          r->m_methodCalls[r->m_numCalls].name.av_len = method.av_len;
          r->m_methodCalls[r->m_numCalls].num = txn;
          r->m_numCalls++;
        }
      }
    }
  }

  if (channel < r->m_channelsAllocatedOut) {  // a failed write may have closed and freed the table
    RTMPPacket* keep = r->m_vecChannelsOut[channel];
    if (!keep) {
      keep = static_cast<RTMPPacket*>(malloc(sizeof(RTMPPacket)));
      r->m_vecChannelsOut[channel] = keep;
    }
    // Kept as the base for the next header on this chunk stream, without the body and capture
    // pointers, which belong to the caller. If no memory was left for it, the next message simply
    // goes without shortening.
    if (keep) {
      *keep = *packet;
      keep->m_body = nullptr;
      keep->m_chunk = nullptr;
      keep->m_reserved = ext ? 1 : 0;
    }
  }
  return TRUE;
}

// Pass FALSE for freeit when the name has been taken over, as TakeMethod does. Later entries move
// down one place, so an index held across this call no longer fits. The vacated last slot is
// cleared.
void RTMP_DropRequest(RTMP* r, int i, int freeit) {
  if (i < 0 || i >= r->m_numCalls) return;
  if (freeit) free(r->m_methodCalls[i].name.av_val);
  r->m_numCalls--;
  if (i < r->m_numCalls) {
    memmove(r->m_methodCalls + i, r->m_methodCalls + i + 1, sizeof(RTMP_METHOD) * (size_t)(r->m_numCalls - i));
  }
  r->m_methodCalls[r->m_numCalls].name.av_val = nullptr;
  r->m_methodCalls[r->m_numCalls].name.av_len = 0;
  r->m_methodCalls[r->m_numCalls].num = 0;
}

int RTMP_ClientPacket(RTMP* r, RTMPPacket* packet) {
  // Returns 0 when the message was dealt with here, 1 when it carries media for the caller, and 2
  // when the server ended the stream. The packet's body is not freed in any of these cases.
  ReaderScope reading(r);
  int bHasMediaPacket = 0;
  // Without a body the size counts as 0, so the length tests below also cover a null pointer.
  uint32_t size = packet->m_body ? packet->m_nBodySize : 0;
  char* body = packet->m_body;
  switch (packet->m_packetType) {
    case RTMP_PACKET_TYPE_CHUNK_SIZE:
      if (size >= 4) {
        // The top bit is cleared and the remaining 31 bits are the size, so 0x80000000 reads as 0
        // and is ignored. A size of 0 would mean chunks without content.
        int v = (int)(AMF_DecodeInt32(body) & 0x7fffffff);
        if (v >= 1) {
          r->m_inChunkSize = v;
          RTMP_Log(RTMP_LOGDEBUG, "%s, received: chunk size change to %d", __FUNCTION__, v);
        } else {
          RTMP_Log(RTMP_LOGWARNING, "%s, ignoring chunk size %d", __FUNCTION__, v);
        }
      }
      break;
    case RTMP_PACKET_TYPE_BYTES_READ_REPORT:
      RTMP_Log(RTMP_LOGDEBUG, "%s, received: bytes read report", __FUNCTION__);
      break;
    case RTMP_PACKET_TYPE_CONTROL:
      HandleCtrl(r, packet);
      break;
    case RTMP_PACKET_TYPE_SERVER_BW:
      if (size >= 4) r->m_nServerBW = (int)AMF_DecodeInt32(body);
      break;
    case RTMP_PACKET_TYPE_CLIENT_BW:
      if (size >= 4) {
        r->m_nClientBW = (int)AMF_DecodeInt32(body);
        r->m_nClientBW2 = size > 4 ? (uint8_t)body[4] : 0xff;
      }
      break;
    case RTMP_PACKET_TYPE_AUDIO:
    case RTMP_PACKET_TYPE_VIDEO:
    case RTMP_PACKET_TYPE_RELAY_AUDIO:
      if (!r->m_mediaChannel) r->m_mediaChannel = packet->m_nChannel;
      // The stamp stands still while a pause is in progress.
      if (!r->m_pausing) r->m_mediaStamp = packet->m_nTimeStamp;
      bHasMediaPacket = 1;
      break;
    case RTMP_PACKET_TYPE_FLEX_STREAM_SEND:
    case RTMP_PACKET_TYPE_FLEX_SHARED_OBJECT:
    case RTMP_PACKET_TYPE_SHARED_OBJECT:
      RTMP_Log(RTMP_LOGDEBUG, "%s, ignored packet type 0x%02x", __FUNCTION__, packet->m_packetType);
      break;
    case RTMP_PACKET_TYPE_FLEX_MESSAGE:
      // This message type has one byte in front of the ordinary command, which is skipped.
      if (size >= 1 && HandleInvoke(r, body + 1, size - 1) == 1) bHasMediaPacket = 2;
      break;
    case RTMP_PACKET_TYPE_INFO:
      if (size && HandleMetadata(r, body, size)) bHasMediaPacket = 1;
      break;
    case RTMP_PACKET_TYPE_INVOKE:
      if (size && HandleInvoke(r, body, size) == 1) bHasMediaPacket = 2;
      break;
    case RTMP_PACKET_TYPE_FLASH_VIDEO: {
      uint32_t pos = 0;
      uint32_t nTimeStamp = packet->m_nTimeStamp;
      // The body is a row of FLV tags, each with 11 header bytes, the data and a 4-byte trailing
      // size: a tag with 100 data bytes moves pos on by 115. Anything shorter than a header at the
      // end is ignored.
      while (pos + 11 < size) {
        uint32_t dataSize = AMF_DecodeInt24(body + pos + 1);
        nTimeStamp = AMF_DecodeInt24(body + pos + 4);
        // FLV stores the upper 8 bits of the time stamp in a separate byte after the lower 24.
        nTimeStamp |= (uint32_t)(uint8_t)body[pos + 7] << 24;
        // Added in 64 bits so that the sum cannot wrap. A tag reaching beyond the body ends the
        // loop, but the packet is still handed on as media.
        if ((uint64_t)pos + 11 + dataSize + 4 > size) {
          RTMP_Log(RTMP_LOGERROR, "Stream corrupt?!");
          break;
        }
        if (body[pos] == 0x12) {
          HandleMetadata(r, body + pos + 11, dataSize);
        } else if (body[pos] == 8 || body[pos] == 9) {
          if (!r->m_pausing) r->m_mediaStamp = nTimeStamp;
        }
        pos += 11 + dataSize + 4;
      }
      if (!r->m_mediaChannel) r->m_mediaChannel = packet->m_nChannel;
      bHasMediaPacket = 1;
      break;
    }
    default:
      RTMP_Log(RTMP_LOGDEBUG, "%s, unknown packet type received: 0x%02x", __FUNCTION__, packet->m_packetType);
      break;
  }
  return bHasMediaPacket;
}

// Handles everything else on the way and frees it. With a result other than 0 the caller owns the
// body and must free it; 0 means the connection ended or a read failed, a receive time-out
// included.
int RTMP_GetNextMediaPacket(RTMP* r, RTMPPacket* packet) {
  ReaderScope reading(r);
  int bHasMediaPacket = 0;
  while (!bHasMediaPacket && RTMP_IsConnected(r) && RTMP_ReadPacket(r, packet) > 0) {
    if (!RTMPPacket_IsReady(packet) || !packet->m_nBodySize) continue;
    bHasMediaPacket = RTMP_ClientPacket(r, packet);
    if (!bHasMediaPacket) RTMPPacket_Free(packet);
  }
  return bHasMediaPacket;
}

// ------------------------------------------------------------ commands

int RTMP_SendCtrl(RTMP* r, short nType, unsigned int nObject, unsigned int nTime) {
  char pbuf[128];
  RTMPPacket packet;
  InitLocalPacket(&packet, pbuf, 0x02, RTMP_PACKET_SIZE_MEDIUM, RTMP_PACKET_TYPE_CONTROL, 0);
  // Two bytes of type and four of value make 6. Event 3, the buffer length, has a second 32-bit
  // value and takes 10; nTime is ignored for the others.
  int nSize = nType == 0x03 ? 10 : 6;
  packet.m_nBodySize = (uint32_t)nSize;
  char* pend = pbuf + sizeof(pbuf);
  char* buf = AMF_EncodeInt16(packet.m_body, pend, nType);
  buf = AMF_EncodeInt32(buf, pend, (int)nObject);
  if (nSize > 6) AMF_EncodeInt32(buf, pend, (int)nTime);
  return RTMP_SendPacket(r, &packet, FALSE);
}

int RTMP_SendPlay(RTMP* r) {
  SendLock lock(r);
  char pbuf[1024], *pend = pbuf + sizeof(pbuf);
  RTMPPacket packet;
  InitLocalPacket(&packet, pbuf, 0x08, RTMP_PACKET_SIZE_LARGE, RTMP_PACKET_TYPE_INVOKE, r->m_stream_id);
  char* enc = EncodeInvokeHead(packet.m_body, pend, &av_play, ++r->m_numInvokes);
  if (enc) enc = AMF_EncodeString(enc, pend, PlayPath(r));
  double start;
  // Live goes before a seek time and sends -1000. The optional last argument is a length, not an
  // end: stop 60000 with seek 20000 sends 40000. A stop time of 0 leaves it out.
  if (r->Link.lFlags & RTMP_LF_LIVE)
    start = -1000.0;
  else if (r->Link.seekTime > 0)
    start = r->Link.seekTime;
  else
    start = 0.0;
  if (enc) enc = AMF_EncodeNumber(enc, pend, start);
  if (enc && r->Link.stopTime) enc = AMF_EncodeNumber(enc, pend, r->Link.stopTime - r->Link.seekTime);
  return SendCommand(r, &packet, enc, TRUE);
}

int RTMP_SendPause(RTMP* r, int DoPause, int iTime) {
  SendLock lock(r);
  char pbuf[256], *pend = pbuf + sizeof(pbuf);
  RTMPPacket packet;
  InitLocalPacket(&packet, pbuf, 0x08, RTMP_PACKET_SIZE_MEDIUM, RTMP_PACKET_TYPE_INVOKE, 0);
  char* enc = EncodeInvokeHead(packet.m_body, pend, &av_pause, ++r->m_numInvokes);
  if (enc) enc = AMF_EncodeBoolean(enc, pend, DoPause);
  if (enc) enc = AMF_EncodeNumber(enc, pend, (double)iTime);
  return SendCommand(r, &packet, enc, TRUE);
}

int RTMP_Pause(RTMP* r, int DoPause) {
  // Taken just when pausing. Resuming sends that same stamp again, so playback goes on from where
  // it was paused.
  if (DoPause) r->m_pauseStamp = MediaChannelStamp(r);
  return RTMP_SendPause(r, DoPause, (int)r->m_pauseStamp);
}

int RTMP_SendSeek(RTMP* r, int iTime) {
  SendLock lock(r);
  char pbuf[256], *pend = pbuf + sizeof(pbuf);
  RTMPPacket packet;
  InitLocalPacket(&packet, pbuf, 0x08, RTMP_PACKET_SIZE_MEDIUM, RTMP_PACKET_TYPE_INVOKE, 0);
  char* enc = EncodeInvokeHead(packet.m_body, pend, &av_seek, ++r->m_numInvokes);
  if (enc) enc = AMF_EncodeNumber(enc, pend, (double)iTime);
  // Set while the send lock is held. HandleInvoke needs that lock as well, so the server's notice
  // cannot clear the flag before it is set.
  r->m_read.flags |= RTMP_READ_SEEKING;
  r->m_read.nResumeTS = 0;
  return SendCommand(r, &packet, enc, TRUE);
}

// Has to be queued: the new stream id comes in a _result that names no command, and HandleInvoke
// recognises it by the pending entry.
int RTMP_SendCreateStream(RTMP* r) {
  return SendSimpleInvoke(r, &av_createStream, 0x03, RTMP_PACKET_SIZE_MEDIUM, true, nullptr);
}

int RTMP_SendServerBW(RTMP* r) {
  return SendControlInt32(r, RTMP_PACKET_SIZE_LARGE, RTMP_PACKET_TYPE_SERVER_BW, r->m_nServerBW);
}

int RTMP_SendClientBW(RTMP* r) {
  char pbuf[64];
  RTMPPacket packet;
  InitLocalPacket(&packet, pbuf, 0x02, RTMP_PACKET_SIZE_LARGE, RTMP_PACKET_TYPE_CLIENT_BW, 0);
  // Five bytes: the 32-bit bandwidth and one byte for the limit type, both as last received from
  // the server or as set by RTMP_Init.
  packet.m_nBodySize = 5;
  AMF_EncodeInt32(packet.m_body, pbuf + sizeof(pbuf), r->m_nClientBW);
  packet.m_body[4] = (char)r->m_nClientBW2;
  return RTMP_SendPacket(r, &packet, FALSE);
}

// Pauses and at once resumes at the stored stamp. If a pause is already in progress, just the
// resume is sent. If the pause cannot be sent, m_pausing stays 0 and the next call starts over.
int RTMP_ToggleStream(RTMP* r) {
  if (!r->m_pausing) {
    if (RTMP_IsTimedout(r) && r->m_read.status == RTMP_READ_EOF) r->m_read.status = 0;
    if (!RTMP_SendPause(r, TRUE, (int)r->m_pauseStamp)) return FALSE;
    r->m_pausing = 1;
  }
  int res = RTMP_SendPause(r, FALSE, (int)r->m_pauseStamp);
  r->m_pausing = 3;
  return res;
}

// The code is given with its length and needs no terminating zero. TRUE means that it was sent:
// RTMP_SendPacket keeps no pending entry for onStatus, even though it is queued here, because no
// answer is expected.
int RTMP_SendOnStatusMessage(RTMP* r, const char* code, int length) {
  if (!code || length <= 0) return FALSE;
  SendLock lock(r);
  char pbuf[1024], *pend = pbuf + sizeof(pbuf);
  RTMPPacket packet;
  InitLocalPacket(&packet, pbuf, 0x03, RTMP_PACKET_SIZE_MEDIUM, RTMP_PACKET_TYPE_INVOKE, 0);
  AVal codeVal = {const_cast<char*>(code), length};
  char* enc = EncodeOnStatusHead(packet.m_body, pend, ++r->m_numInvokes, codeVal, av_desc);
  enc = EncodeObjectEnd(enc, pend);
  return SendCommand(r, &packet, enc, TRUE);
}

// ------------------------------------------------------------ properties

int RTMP_FindFirstMatchingProperty(AMFObject* obj, const AVal* name, AMFObjectProperty* p) {
  // Depth first: the members of a nested object are searched before the properties that follow it.
  // The result is a plain copy that shares its strings and objects with obj, so it is valid as
  // long as obj is and must not be freed on its own.
  for (int n = 0; n < obj->o_num; n++) {
    AMFObjectProperty* prop = AMF_GetProp(obj, nullptr, n);
    if (AVMATCH(&prop->p_name, name)) {
      memcpy(p, prop, sizeof(*prop));
      return TRUE;
    }
    if (prop->p_type == AMF_OBJECT || prop->p_type == AMF_ECMA_ARRAY) {
      if (RTMP_FindFirstMatchingProperty(&prop->p_vu.p_object, name, p)) return TRUE;
    }
  }
  return FALSE;
}

int RTMP_FindPrefixProperty(AMFObject* obj, const AVal* name, AMFObjectProperty* p) {
  for (int n = 0; n < obj->o_num; n++) {
    AMFObjectProperty* prop = AMF_GetProp(obj, nullptr, n);
    // The name has to be longer than the prefix: "video" finds "videocodecid" but not a property
    // called just "video". Order of search and ownership are as in RTMP_FindFirstMatchingProperty.
    if (prop->p_name.av_len > name->av_len && !memcmp(prop->p_name.av_val, name->av_val, name->av_len)) {
      memcpy(p, prop, sizeof(*prop));
      return TRUE;
    }
    if (prop->p_type == AMF_OBJECT || prop->p_type == AMF_ECMA_ARRAY) {
      if (RTMP_FindPrefixProperty(&prop->p_vu.p_object, name, p)) return TRUE;
    }
  }
  return FALSE;
}

// There is no TLS support, so there is no context to hand out; the matching free function has
// nothing to do.
void* RTMP_TLS_AllocServerContext(const char*, const char*) { return nullptr; }

void RTMP_TLS_FreeServerContext(void*) {}
