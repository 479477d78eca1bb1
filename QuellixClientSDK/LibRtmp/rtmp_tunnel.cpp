// The transports a relay URL may ask for besides a plain TCP connection:
// a SOCKS4 proxy ("socks" option) and HTTP tunnelling (rtmpt).
#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>
#include <strings.h>

#include "LibRtmp/RtmpTunables.h"
#include "LibRtmp/rtmp.h"
#include "LibRtmp/rtmp_internal.h"
#include "common/LockCheck.h"

using namespace rtmp_internal;

// ------------------------------------------------------------ SOCKS4

namespace rtmp_internal {

// Asks the proxy to connect to Link.hostname. The name is resolved here and not by the proxy,
// because a SOCKS4 request carries a four-byte IPv4 address.
int SocksNegotiate(RTMP* r) {
  char host[256];
  // The host is a pointer and a length, so it is copied and cut at 255 bytes to leave room for the
  // terminator getaddrinfo needs.
  int n = r->Link.hostname.av_len < 255 ? r->Link.hostname.av_len : 255;
  memcpy(host, r->Link.hostname.av_val, n);
  host[n] = 0;
  struct addrinfo hints;
  memset(&hints, 0, sizeof(hints));
  // Asking for IPv4 alone is what makes the cast to sockaddr_in below valid.
  hints.ai_family = AF_INET;
  struct addrinfo* res = nullptr;
  qx::MayBlock("name look-up");
  if (getaddrinfo(host, nullptr, &hints, &res) != 0 || !res) return FALSE;
  uint32_t addr = ((struct sockaddr_in*)res->ai_addr)->sin_addr.s_addr;
  freeaddrinfo(res);
  char packet[9];
  packet[0] = 4;
  packet[1] = 1;
  // The port goes high byte first: 1935 is 0x078F and is sent as 07 8F.
  packet[2] = (char)((r->Link.port >> 8) & 0xff);
  packet[3] = (char)(r->Link.port & 0xff);
  memcpy(packet + 4, &addr, 4);  // network order already
  packet[8] = 0;                 // empty user id
  if (!WriteRaw(r, packet, sizeof(packet))) return FALSE;
  char answer[8];
  if (ReadExact(r, answer, 8) != 8) return FALSE;
  // The received-byte count starts again here, so the proxy's answer is not part of the session's
  // count.
  r->m_nBytesIn = 0;
  // In a SOCKS4 reply the first byte is 0 and code 90 means the request was granted.
  if (answer[0] == 0 && answer[1] == 90) return TRUE;
  RTMP_Log(RTMP_LOGERROR, "%s, SOCKS returned error code %d", __FUNCTION__, (unsigned char)answer[1]);
  return FALSE;
}

// ------------------------------------------------------------ tunnelling

namespace {

// Indexed by the CMD_ values below, so both lists must keep the same order.
const char* const kTunnelCmds[] = {"open", "send", "idle", "close"};
enum { CMD_OPEN, CMD_SEND, CMD_IDLE, CMD_CLOSE };

// Writes the whole buffer; never closes the connection (the caller may hold
// the teardown lock).
bool SendAll(int fd, const char* buf, int len) {
  while (len > 0) {
    ssize_t n = send(fd, buf, (size_t)len, MSG_NOSIGNAL);
    // A signal before anything was sent is no failure, so the send is repeated. A partial send
    // moves buf forward and the loop sends the rest.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buf += n;
    len -= (int)n;
  }
  return true;
}

// Sends one request with its body. The stored session id already begins with a slash, so the path
// becomes "/send/ID/5", or "/open/1" while there is no id yet. Both counters move only after the
// whole request went out; HttpRead takes m_unackd down again.
int HttpPost(RTMP* r, int cmd, const char* buf, int len) {
  char hbuf[512];
  int hlen = snprintf(hbuf, sizeof(hbuf),
                      "POST /%s%s/%d HTTP/1.1\r\n"
                      "Host: %.*s:%d\r\n"
                      "Accept: */*\r\n"
                      "User-Agent: Shockwave Flash\r\n"
                      "Connection: Keep-Alive\r\n"
                      "Cache-Control: no-cache\r\n"
                      "Content-type: application/x-fcs\r\n"
                      "Content-length: %d\r\n\r\n",
                      kTunnelCmds[cmd], r->m_clientID.av_val ? r->m_clientID.av_val : "", r->m_msgCounter,
                      r->Link.hostname.av_len < 200 ? r->Link.hostname.av_len : 200, r->Link.hostname.av_val,
                      r->Link.port, len);
  // snprintf returns the length it needed, so a value of 512 or more means the header was cut, and
  // it is not sent.
  if (hlen <= 0 || hlen >= (int)sizeof(hbuf)) return FALSE;
  // The handle is read once, so header and body use the same descriptor even if another thread
  // changes the field in between.
  const int fd = SocketOf(r);
  if (fd < 0) return FALSE;
  if (!SendAll(fd, hbuf, hlen)) return FALSE;
  if (len > 0 && !SendAll(fd, buf, len)) return FALSE;
  r->m_msgCounter++;
  r->m_unackd++;
  return TRUE;
}

// Reads one whole response straight from the socket. Its body (after the
// polling byte, for all but "open") is appended to the receive buffer.
int HttpRead(RTMP* r, int cmd) {
  char head[2048];
  int hl = 0;
  // The header is read byte by byte so that no part of the body is taken with it. It may hold 2047
  // bytes, which leaves one for the terminator.
  while (hl < (int)sizeof(head) - 1) {
    ssize_t got = recv(SocketOf(r), head + hl, 1, 0);
    if (got <= 0) {
      // Only an error counts as a time-out; an orderly end of the connection (0) does not.
      // TunnelFill closes or keeps the connection by this flag.
      if (got < 0) r->m_sb.sb_timedout = 1;
      return FALSE;
    }
    hl++;
    if (hl >= 4 && !memcmp(head + hl - 4, "\r\n\r\n", 4)) break;
  }
  head[hl] = 0;
  if (strncmp(head, "HTTP/1.1 200 ", 13) != 0) {
    RTMP_Log(RTMP_LOGERROR, "%s, No valid HTTP response found", __FUNCTION__);
    return FALSE;
  }
  const char* cl = strcasestr(head, "content-length:");
  if (!cl) return FALSE;
  // 15 is the length of "content-length:", and strtol skips the blanks after it.
  long len = strtol(cl + 15, nullptr, 10);
  // Checked before the allocation: a body larger than the whole receive buffer could not be
  // stored.
  if (len < 0 || len > RTMP_BUFFER_CACHE_SIZE) return FALSE;
  char* body = static_cast<char*>(malloc(len + 1));
  if (!body) return FALSE;
  long have = 0;
  while (have < len) {
    ssize_t got = recv(SocketOf(r), body + have, (size_t)(len - have), 0);
    if (got <= 0) {
      free(body);
      return FALSE;
    }
    have += got;
  }
  body[len] = 0;
  r->m_unackd--;
  if (cmd == CMD_OPEN) {
    // The session id, kept as "/id" for the request paths.
    while (len > 0 && (body[len - 1] == '\n' || body[len - 1] == '\r')) body[--len] = 0;
    // Two extra bytes hold the slash and the terminator. The id "Ab1" is kept as "/Ab1" with
    // length 4.
    char* id = static_cast<char*>(malloc(len + 2));
    if (!id) {
      free(body);
      return FALSE;
    }
    id[0] = '/';
    memcpy(id + 1, body, len + 1);
    free(body);
    free(r->m_clientID.av_val);
    r->m_clientID.av_val = id;
    r->m_clientID.av_len = (int)len + 1;
    return TRUE;
  }
  if (len >= 1) {
    // The first body byte is the polling value and not stream data, so a body of 10 bytes adds 9
    // to the buffer.
    r->m_polling = (unsigned char)body[0];
    int data = (int)len - 1;
    // Unread bytes move to the front so that all free space lies behind them; the ranges may
    // overlap, hence memmove.
    if (r->m_sb.sb_size > 0 && r->m_sb.sb_start != r->m_sb.sb_buf)
      memmove(r->m_sb.sb_buf, r->m_sb.sb_start, r->m_sb.sb_size);
    r->m_sb.sb_start = r->m_sb.sb_buf;
    if (r->m_sb.sb_size + data > RTMP_BUFFER_CACHE_SIZE) {
      free(body);
      return FALSE;
    }
    memcpy(r->m_sb.sb_buf + r->m_sb.sb_size, body + 1, data);
    r->m_sb.sb_size += data;
  }
  free(body);
  return TRUE;
}

}  // namespace

int TunnelOpen(RTMP* r) {
  r->m_msgCounter = 1;
  char zero = 0;
  qx::MayBlock("network wait");
  if (!HttpPost(r, CMD_OPEN, &zero, 1)) return FALSE;
  if (!HttpRead(r, CMD_OPEN)) return FALSE;
  // The open request raised the counter to 2; setting it back makes the first request after it
  // number 1.
  r->m_msgCounter = 1;
  return TRUE;
}

int TunnelWrite(RTMP* r, const char* buf, int len) {
  // The answer to a send can carry stream data, which HttpRead has put in the receive buffer by
  // the time this returns.
  if (!HttpPost(r, CMD_SEND, buf, len) || !HttpRead(r, CMD_SEND)) {
    RTMP_Close(r);
    return FALSE;
  }
  return TRUE;
}

int TunnelFill(RTMP* r) {
  char zero = 0;
  // A send's exchange (TunnelWrite) waits for its answer under the
  // connection's send locks, as any write does (rtmp_chunk.cpp); a read
  // holds none.
  qx::MayBlock("network wait");
  if (!HttpPost(r, CMD_IDLE, &zero, 1) || !HttpRead(r, CMD_IDLE)) {
    // A time-out keeps the connection and any other failure closes it; the caller gets -1 for
    // both.
    if (!r->m_sb.sb_timedout) RTMP_Close(r);
    return -1;
  }
  if (r->m_sb.sb_size == 0) {
    r->m_sb.sb_timedout = 1;  // nothing yet: like a receive time-out
    return 0;
  }
  return r->m_sb.sb_size;
}

void TunnelClose(RTMP* r) {
  char zero = 0;
  // The answer is not read and a failed send is ignored, since the connection is ending.
  HttpPost(r, CMD_CLOSE, &zero, 1);
}

}  // namespace rtmp_internal
