// Pieces of the relay client shared between its source files.
#pragma once

#include <stddef.h>

#include "LibRtmp/rtmp.h"

namespace rtmp_internal {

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

// Writes the whole buffer (through the tunnel when tunnelling); 1 or 0, and
// a failure closes the connection.
int WriteN(RTMP* r, const char* buffer, int n);
// Writes on the socket itself.
int WriteRaw(RTMP* r, const char* buffer, int n);
// Reads exactly n buffered bytes; returns how many were read.
int ReadExact(RTMP* r, char* buffer, int n);

// Packet whose body starts RTMP_MAX_BODY_HEADROOM bytes into a local buffer.
void InitLocalPacket(RTMPPacket* p, char* buf, int channel, int headerType, int type, int streamId);
// Command body pieces; each returns the next position or null when the
// buffer is too small, and takes null through.
char* EncodeInvokeHead(char* enc, char* pend, const AVal* name, double txn);
char* EncodeObjectEnd(char* enc, char* pend);
// onStatus with level "status", the code and the description; its info
// object is left open for more members.
char* EncodeOnStatusHead(char* enc, char* pend, double txn, const AVal& code, const AVal& description);

void FreeInTables(RTMP* r);
void FreeOutTable(RTMP* r);
int SendBytesReceived(RTMP* r);
int SendCommand(RTMP* r, RTMPPacket* packet, const char* enc, int queue);
const AVal* PlayPath(RTMP* r);
int SendReleaseStream(RTMP* r);
int SendFCPublish(RTMP* r, bool un);
int SendPublish(RTMP* r);
int SendChunkSize(RTMP* r);
// Version byte, uptime, four zero bytes and random filler: C0+C1 or S0+S1
// (kHandshakeSize + 1 bytes).
void FillHello(char* c0c1, char version);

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
