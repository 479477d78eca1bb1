// Pieces of the relay client shared between its source files: the
// connection (rtmp_connection.cpp), the handshakes (rtmp_handshake.cpp),
// the chunk stream (rtmp_chunk.cpp), the commands (rtmp_commands.cpp), AMF
// decoding (rtmp_amf.cpp), the URL set-up (rtmp_url.cpp), the SOCKS and
// HTTP-tunnel transports (rtmp_tunnel.cpp) and what no session calls
// (unused/rtmp_flv.cpp).
#pragma once

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include "LibRtmp/RtmpTunables.h"
#include "LibRtmp/rtmp.h"
#include "common/LockCheck.h"

namespace rtmp_internal {

// ---------------------------------------------------------------- locks
// Both count as the SDK's locks for the check of common/LockCheck.h (none is
// held where the application is called).

// Serialises senders of one connection (recursive): the chunks of two
// messages never interleave and transaction ids go out in the order they
// were given.
struct SendLock {
  explicit SendLock(RTMP* r) : m(r->m_sendMutex) {
    if (m) {
      pthread_mutex_lock(static_cast<pthread_mutex_t*>(m));
      qx::NoteLock(1);
    }
  }
  ~SendLock() {
    if (m) {
      qx::NoteLock(-1);
      pthread_mutex_unlock(static_cast<pthread_mutex_t*>(m));
    }
  }
  void* m;
};

// m_mutux without the log lines of the public lock functions (a connection
// whose mutex could not be made works without it).
struct StateLock {
  explicit StateLock(RTMP* r) : m(static_cast<pthread_mutex_t*>(r->m_mutux)) {
    if (m) {
      pthread_mutex_lock(m);
      qx::NoteLock(1);
    }
  }
  ~StateLock() {
    if (m) {
      qx::NoteLock(-1);
      pthread_mutex_unlock(m);
    }
  }
  pthread_mutex_t* m;
};

inline int LoadInt(const int* v) { return __atomic_load_n(v, __ATOMIC_ACQUIRE); }
inline void StoreInt(int* v, int x) { __atomic_store_n(v, x, __ATOMIC_RELEASE); }

// Fields of a connection that more than one thread touches, each accessed
// one way:
// - atomically everywhere: the socket handle (m_sb.sb_socket), m_broken,
//   m_closePending, m_connecting, m_connectDeadline, m_bPlaying, the read
//   flags, m_fDuration, m_stream_id (closes, failing sends and the senders'
//   headers on any thread), m_mediaChannel and the entries of
//   m_channelTimestamp (written by the reader, read by a pause on another
//   thread), m_pausing;
// - under the send lock everywhere: the outgoing table, the transaction
//   counter, the pending calls, m_outChunkSize, m_nBWCheckCounter,
//   m_pauseStamp, the link's flags and the strings a close releases;
// - under m_mutux: m_readDepth, and growing or releasing the incoming
//   tables (their owner, the reader, reads them without it);
// - the reader's alone: everything else of the receive side.
inline int LoadStreamId(const RTMP* r) { return __atomic_load_n(&r->m_stream_id, __ATOMIC_ACQUIRE); }
inline void StoreStreamId(RTMP* r, int id) { __atomic_store_n(&r->m_stream_id, id, __ATOMIC_RELEASE); }
// Takes an open stream (id > 0) for its deleteStream, leaving 0: of a close
// and a failing sender on two threads only one gets it. 0 when none was open.
inline int ClaimStreamId(RTMP* r) {
  int id = LoadStreamId(r);
  while (id > 0 && !__atomic_compare_exchange_n(&r->m_stream_id, &id, 0, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
  }
  return id > 0 ? id : 0;
}
inline int SocketOf(const RTMP* r) { return __atomic_load_n(&r->m_sb.sb_socket, __ATOMIC_ACQUIRE); }
inline int Pausing(const RTMP* r) { return __atomic_load_n(&r->m_pausing, __ATOMIC_ACQUIRE); }
inline void SetPausing(RTMP* r, int v) { __atomic_store_n(&r->m_pausing, v, __ATOMIC_RELEASE); }
inline int64_t ConnectDeadline(const RTMP* r) { return __atomic_load_n(&r->m_connectDeadline, __ATOMIC_ACQUIRE); }
// Set by the reader (under the send lock) and cleared by a close on any
// thread; the connect loop reads it between packets.
inline bool IsPlaying(const RTMP* r) { return __atomic_load_n(&r->m_bPlaying, __ATOMIC_ACQUIRE) != 0; }
inline void SetPlaying(RTMP* r, bool on) { __atomic_store_n(&r->m_bPlaying, uint8_t(on ? 1 : 0), __ATOMIC_RELEASE); }
// The read flags are read by the session's receive thread outside any read
// call while a seek or a close on another thread changes them.
inline int LoadReadFlags(const RTMP* r) { return __atomic_load_n(&r->m_read.flags, __ATOMIC_ACQUIRE); }
inline void StoreReadFlags(RTMP* r, int v) { __atomic_store_n(&r->m_read.flags, uint8_t(v), __ATOMIC_RELEASE); }
inline void SetReadFlags(RTMP* r, int bits) { __atomic_fetch_or(&r->m_read.flags, uint8_t(bits), __ATOMIC_ACQ_REL); }
inline void ClearReadFlags(RTMP* r, int bits) {
  __atomic_fetch_and(&r->m_read.flags, uint8_t(~bits), __ATOMIC_ACQ_REL);
}

// Marks the calling thread as the reader for the scope (scopes nest). A
// close that comes meanwhile, from any thread, only shuts the socket down;
// the outermost scope finishes it when nothing reads the receive side any
// more.
class ReaderScope {
 public:
  explicit ReaderScope(RTMP* r);
  ~ReaderScope();
  ReaderScope(const ReaderScope&) = delete;
  ReaderScope& operator=(const ReaderScope&) = delete;

 private:
  RTMP* r_;
};

// ---------------------------------------------------------------- connection

// Monotonic milliseconds.
int64_t MonoMs();
// RTMP_UserInterrupt was called: interrupted socket calls are not repeated.
bool Interrupted();
// Closes the socket and releases the receive side (read buffer, incoming
// tables). Only when no reader is inside; the caller holds m_mutux.
void CloseReceiveSide(RTMP* r);

// ---------------------------------------------------------------- chunk stream

// Reads exactly n bytes (buffered). Returns n, or less when the read failed:
// a receive time-out sets the timed-out flag and keeps the connection, any
// other failure closes it.
int ReadN(RTMP* r, char* buffer, int n);
// The same, for the features the program does not use.
int ReadExact(RTMP* r, char* buffer, int n);
// Writes the whole buffer (through the tunnel when tunnelling); 1 or 0, and
// a failure marks the connection broken.
int WriteN(RTMP* r, const char* buffer, int n);
// Writes on the socket itself.
int WriteRaw(RTMP* r, const char* buffer, int n);
// A failed send: no more sends, and the socket is shut down so that the
// reader wakes and closes.
void MarkBroken(RTMP* r);
// Packet whose body starts RTMP_MAX_BODY_HEADROOM bytes into a local buffer.
void InitLocalPacket(RTMPPacket* p, char* buf, int channel, int headerType, int type, int streamId);
void FreeInTables(RTMP* r);
void FreeOutTable(RTMP* r);
// A protocol control message whose body is one 32-bit value.
int SendControlInt32(RTMP* r, int headerType, int type, int value);
int SendBytesReceived(RTMP* r);

// ---------------------------------------------------------------- handshake

// Version byte, uptime, four zero bytes and random filler: C0+C1 or S0+S1
// (kHandshakeSize + 1 bytes).
void FillHello(char* c0c1, char version);
// The client half: the plain handshake, or the private hello only.
int HandShake(RTMP* r);
// The server half of the private handshake: S0 and S1.
int HandlePrivateHandShake(RTMP* r);

// ---------------------------------------------------------------- commands

// The one encoder of command messages (type 20): the body is built in a
// local buffer of `capacity` bytes (at most kCommandBufSize) that starts
// RTMP_MAX_BODY_HEADROOM bytes in, so the chunk header goes in front of it
// without copying. A step that does not fit spoils the command, which is
// then never sent.
class CommandWriter {
 public:
  CommandWriter(int capacity, int channel, int headerType, int streamId);
  // Name, transaction id and the null command object.
  CommandWriter& Invoke(const AVal& name, double txn);
  CommandWriter& String(const AVal& v);
  CommandWriter& Number(double v);
  CommandWriter& Boolean(int v);
  CommandWriter& ObjectStart() { return Marker(AMF_OBJECT); }
  CommandWriter& EcmaArrayStart(int count);
  CommandWriter& Named(const AVal& name, const AVal& v);
  CommandWriter& Named(const AVal& name, double v);
  CommandWriter& NamedBoolean(const AVal& name, int v);
  CommandWriter& Property(AMFObjectProperty* p);
  CommandWriter& ObjectEnd();
  // onStatus with level "status", the code and the description; its info
  // object is left open for more members and ObjectEnd.
  CommandWriter& OnStatus(double txn, const AVal& code, const AVal& description);
  bool Fits() const { return enc_ != nullptr; }
  // Sends it; with queue set the call waits for its _result among the
  // pending calls. 0 when it did not fit or the send failed.
  int Send(RTMP* r, int queue);

 private:
  CommandWriter& Marker(char marker);
  char buf_[rtmp_tune::kCommandBufSize];
  char* end_;
  char* enc_;
  RTMPPacket packet_;
};

// Closes an object or ECMA array written by hand; null when it did not fit
// (and null is taken through).
char* EncodeObjectEnd(char* enc, char* pend);

const AVal* PlayPath(RTMP* r);
int SendConnectPacket(RTMP* r, RTMPPacket* cp);
int SendDeleteStreamFor(RTMP* r, int streamId);
int SendReleaseStream(RTMP* r);
int SendFCPublish(RTMP* r, bool un);
int SendPublish(RTMP* r);
int SendChunkSize(RTMP* r);
// A number from the wire as an int, when it is a whole number an int holds
// (anything else, infinities and NaN included, cannot be converted).
bool WholeInt(double v, int* out);

// ---------------------------------------------------------------- transports

// HTTP tunnelling.
int TunnelOpen(RTMP* r);
int TunnelFill(RTMP* r);
int TunnelWrite(RTMP* r, const char* buf, int len);
void TunnelClose(RTMP* r);

// SOCKS4 CONNECT on the freshly opened socket.
int SocksNegotiate(RTMP* r);

}  // namespace rtmp_internal

// One name look-up: the first IPv6 or IPv4 entry wins; its family and
// address text are returned. 1 found, 0 not.
int get_addr_info_by_host(const char* host, int* family, char* text, size_t textLen);
