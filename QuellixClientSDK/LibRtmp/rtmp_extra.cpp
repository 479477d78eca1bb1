// The relay client's URL and option set-up, and the parts of the client
// interface that the SDK's sessions do not use: HTTP tunnelling, SOCKS4,
// FLV read and write, and the server side of the plain handshake.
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

using namespace rtmp_internal;

namespace {

// Indexed by protocol number. RTMP_SetupURL masks that number with 7, so the two empty names keep
// the table aligned for values 6 and 7.
const char* const kProtocolNames[] = {"rtmp", "rtmpt", "rtmpe", "rtmpte", "rtmps", "rtmpts", "", "", "rtmfp"};

// Selects how RTMP_SetOpt converts an option's text before it stores the result.
enum OptType { OPT_STR, OPT_INT, OPT_BOOL, OPT_CONN, OPT_SOCKS };

struct Option {
  const char* name;
  OptType type;
  const char* use;
};

// RTMP_SetOpt looks names up here and then picks the target field by comparing the name again, so
// a new string or integer row also needs a branch there; without one the option is accepted and
// its value dropped.
const Option kOptions[] = {
    {"socks", OPT_SOCKS, "Use the specified SOCKS proxy"},
    {"app", OPT_STR, "Name of target app on server"},
    {"tcUrl", OPT_STR, "URL to played stream"},
    {"pageUrl", OPT_STR, "URL of played media's web page"},
    {"swfUrl", OPT_STR, "URL to player SWF file"},
    {"flashver", OPT_STR, "Flash version string (default LNX 10,0,32,18)"},
    {"conn", OPT_CONN, "Append arbitrary AMF data to Connect message"},
    {"playpath", OPT_STR, "Path to target media on server"},
    {"playlist", OPT_BOOL, "Set playlist before play command"},
    {"live", OPT_BOOL, "Stream is live, no seeking possible"},
    {"subscribe", OPT_STR, "Stream to subscribe to"},
    {"token", OPT_STR, "Key for SecureToken response"},
    {"auth", OPT_STR, "Authentication string for connect"},
    {"swfAge", OPT_INT, "Number of days to use cached SWF hash"},
    {"start", OPT_INT, "Stream start position in milliseconds"},
    {"stop", OPT_INT, "Stream stop position in milliseconds"},
    {"buffer", OPT_INT, "Buffer time in milliseconds"},
    {"timeout", OPT_INT, "Session timeout in seconds"},
    {"pubUser", OPT_STR, "Publisher username"},
    {"pubPasswd", OPT_STR, "Publisher password"},
};

// The whole value must match one of the words, in upper or lower case: "YES" is true, while "1x"
// and an empty value are false because their lengths differ from the words they resemble.
bool Truthy(const AVal* v) {
  static const char* const yes[] = {"1", "on", "yes", "true"};
  for (const char* y : yes) {
    if ((int)strlen(y) == v->av_len && !strncasecmp(v->av_val, y, v->av_len)) return true;
  }
  return false;
}

// An AVal carries a length and need not end in a zero byte, so at most 31 characters are copied
// and terminated for atoi. Text after the digits is ignored ("250ms" gives 250), and text without
// a leading number gives 0.
int ToInt(const AVal* v) {
  char tmp[32];
  int n = v->av_len < 31 ? v->av_len : 31;
  memcpy(tmp, v->av_val, n);
  tmp[n] = 0;
  return atoi(tmp);
}

// One "conn" value: [N]T:value with T one of B, N, S, Z (N prefix: named,
// name:value).
bool ParseConn(RTMP* r, AVal* arg) {
  AMFObjectProperty prop;
  memset(&prop, 0, sizeof(prop));
  char* p = arg->av_val;
  int len = arg->av_len;
  if (len < 2) return false;
  // "NB:flag:1" takes this branch: the type is B, the name is "flag" and the value is "1". An
  // unnamed number such as "N:12" has its colon one place earlier and goes to the other branch.
  if (p[0] == 'N' && len > 2 && p[2] == ':') {
    char* colon = static_cast<char*>(memchr(p + 3, ':', len - 3));
    if (!colon) return false;
    prop.p_name.av_val = p + 3;
    prop.p_name.av_len = (int)(colon - (p + 3));
    char t = p[1];
    p = colon + 1;
    // The remaining length is worked out from the end of the whole argument, so it has to be
    // computed before arg is cleared.
    len = (int)(arg->av_val + arg->av_len - p);
    arg = nullptr;
    switch (t) {
      case 'B': prop.p_type = AMF_BOOLEAN; break;
      case 'S': prop.p_type = AMF_STRING; break;
      case 'N': prop.p_type = AMF_NUMBER; break;
      case 'Z': prop.p_type = AMF_NULL; break;
      default: return false;
    }
  } else {
    if (p[1] != ':') return false;
    switch (p[0]) {
      case 'B': prop.p_type = AMF_BOOLEAN; break;
      case 'S': prop.p_type = AMF_STRING; break;
      case 'N': prop.p_type = AMF_NUMBER; break;
      case 'Z': prop.p_type = AMF_NULL; break;
      default: return false;
    }
    p += 2;
    len -= 2;
  }
  // The value is whatever follows the last colon consumed. A string property points straight into
  // the option text, with no copy made here; a null property ignores the value.
  AVal value = {p, len};
  if (prop.p_type == AMF_BOOLEAN) {
    prop.p_vu.p_number = ToInt(&value) != 0 ? 1.0 : 0.0;
  } else if (prop.p_type == AMF_STRING) {
    prop.p_vu.p_aval = value;
  } else if (prop.p_type == AMF_NUMBER) {
    // strtod needs a terminated string, so the number is copied first and cut at 63 characters.
    char tmp[64];
    int n = len < 63 ? len : 63;
    memcpy(tmp, p, n);
    tmp[n] = 0;
    prop.p_vu.p_number = strtod(tmp, nullptr);
  }
  AMF_AddProp(&r->Link.extras, &prop);
  return true;
}

// In place: "\xx" (two hexadecimal digits) becomes that byte.
void Unescape(AVal* v) {
  // Each escape shrinks three bytes to one, so the write position never overtakes the read
  // position and no second buffer is needed. The five characters a\20b become "a b" with length 3.
  // No terminator is written, so callers must go by av_len afterwards.
  char* in = v->av_val;
  char* out = v->av_val;
  char* end = v->av_val + v->av_len;
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  while (in < end) {
    // The length test comes first and keeps both digit look-ups inside the value. A backslash
    // without two hexadecimal digits after it is copied unchanged.
    if (*in == '\\' && end - in >= 3 && hex(in[1]) >= 0 && hex(in[2]) >= 0) {
      *out++ = (char)(hex(in[1]) << 4 | hex(in[2]));
      in += 3;
    } else {
      *out++ = *in++;
    }
  }
  v->av_len = (int)(out - v->av_val);
}

}  // namespace

// Returns FALSE for an unknown name or a malformed "conn" value. String options are stored as
// pointers into the caller's text, which therefore has to stay valid and unchanged for as long as
// the connection uses them.
int RTMP_SetOpt(RTMP* r, const AVal* opt, AVal* arg) {
  for (const Option& o : kOptions) {
    if ((int)strlen(o.name) != opt->av_len || strncasecmp(opt->av_val, o.name, opt->av_len)) continue;
    // The table's own spelling is used from here on, so the exact comparisons below work even when
    // the caller wrote the name in another case.
    const char* n = o.name;
    switch (o.type) {
      case OPT_STR:
        if (!strcmp(n, "app")) r->Link.app = *arg;
        else if (!strcmp(n, "tcUrl")) r->Link.tcUrl = *arg;
        else if (!strcmp(n, "pageUrl")) r->Link.pageUrl = *arg;
        else if (!strcmp(n, "swfUrl")) r->Link.swfUrl = *arg;
        else if (!strcmp(n, "flashver")) r->Link.flashVer = *arg;
        else if (!strcmp(n, "playpath")) r->Link.playpath = *arg;
        else if (!strcmp(n, "subscribe")) r->Link.subscribepath = *arg;
        else if (!strcmp(n, "token")) r->Link.token = *arg;
        else if (!strcmp(n, "pubUser")) r->Link.pubUser = *arg;
        else if (!strcmp(n, "pubPasswd")) r->Link.pubPasswd = *arg;
        else if (!strcmp(n, "auth")) {
          r->Link.auth = *arg;
          // The flag records that an authentication string was given; RTMP_SetupStream sets it in
          // the same way.
          r->Link.lFlags |= RTMP_LF_AUTH;
        }
        return TRUE;
      case OPT_INT: {
        int v = ToInt(arg);
        if (!strcmp(n, "swfAge")) r->Link.swfAge = v;
        else if (!strcmp(n, "start")) r->Link.seekTime = v;
        else if (!strcmp(n, "stop")) r->Link.stopTime = v;
        else if (!strcmp(n, "buffer")) r->m_nBufferMS = v;
        else if (!strcmp(n, "timeout")) r->Link.timeout = v;
        return TRUE;
      }
      case OPT_BOOL: {
        // A boolean option that is not "live" is treated as the playlist flag, so a third boolean
        // row would need its own case here. A false value clears the flag, which lets a later
        // option undo an earlier one.
        int flag = !strcmp(n, "live") ? RTMP_LF_LIVE : RTMP_LF_PLST;
        if (Truthy(arg))
          r->Link.lFlags |= flag;
        else
          r->Link.lFlags &= ~flag;
        return TRUE;
      }
      case OPT_CONN:
        if (!ParseConn(r, arg)) {
          RTMP_Log(RTMP_LOGERROR, "Invalid AMF parameter");  // the value may be a credential
          return FALSE;
        }
        return TRUE;
      case OPT_SOCKS: {
        // "proxy:1081" gives host "proxy" and port 1081; a bare "proxy" gets the usual SOCKS port
        // 1080. The host stays a slice of the option text without a terminator.
        char* colon = static_cast<char*>(memchr(arg->av_val, ':', arg->av_len));
        r->Link.sockshost.av_val = arg->av_val;
        if (colon) {
          r->Link.sockshost.av_len = (int)(colon - arg->av_val);
          AVal port = {colon + 1, (int)(arg->av_val + arg->av_len - colon - 1)};
          r->Link.socksport = (unsigned short)ToInt(&port);
        } else {
          r->Link.sockshost.av_len = arg->av_len;
          r->Link.socksport = 1080;
        }
        return TRUE;
      }
    }
  }
  // The loop returns for each name it recognises, so only unknown names get here. The name is
  // logged with its length because it may not be terminated, and the value is left out of the log.
  RTMP_Log(RTMP_LOGERROR, "Unknown option %.*s", opt->av_len, opt->av_val);
  RTMP_LogPrintf("Valid RTMP options are:\n");
  for (const Option& o : kOptions) RTMP_LogPrintf("%10s %-7s  %s\n", o.name, "", o.use);
  return FALSE;
}

int RTMP_SetupURL(RTMP* r, char* url) {
  fputs("RTMP_SetupURL\n", stdout);
  if (!url) return FALSE;
  char* opts = strchr(url, ' ');
  if (opts) {
    *opts++ = 0;
    while (*opts) {
      while (*opts == ' ') *opts++ = 0;
      if (!*opts) break;
      char* start = opts;
      char* eq = nullptr;
      while (*opts && *opts != ' ') {
        // Only the first equals sign splits name from value, so "conn=S:a=b" yields the name
        // "conn" and the value "S:a=b".
        if (*opts == '=' && !eq) eq = opts;
        opts++;
      }
      // Ends the word in place, which the strlen on the value below relies on. At the end of the
      // text there is already a zero, and stepping past it would leave the string.
      if (*opts) *opts++ = 0;
      AVal name, value;
      if (!eq) {
        name.av_val = start;
        name.av_len = (int)strlen(start);
        RTMP_Log(RTMP_LOGERROR, "Unknown option %s", start);
        return FALSE;
      }
      name.av_val = start;
      name.av_len = (int)(eq - start);
      value.av_val = eq + 1;
      value.av_len = (int)strlen(eq + 1);
      // Unescaping follows the split at spaces, so a space written as \20 stays inside its value
      // instead of ending it.
      Unescape(&value);
      if (!RTMP_SetOpt(r, &name, &value)) return FALSE;
    }
  }

  // "[v6-literal]" hosts: hidden from the URL splitter, then taken as they stand.
  char* v6begin = nullptr;
  char* v6end = nullptr;
  char* saved = nullptr;
  char* scheme = strstr(url, "://");
  if (scheme && scheme[3] == '[') {
    v6begin = scheme + 3;
    char* p = v6begin + 1;
    while ((p = strchr(p, ']')) != nullptr) {
      // A closing bracket counts only when a port, a path or the end of the text follows it; other
      // brackets are passed over.
      if (p[1] == ':' || p[1] == '/' || p[1] == 0) break;
      ++p;
    }
    if (!p) {
      RTMP_Log(RTMP_LOGERROR, "%s, bad IPv6 host in URL", __FUNCTION__);
      return FALSE;
    }
    v6end = p;
    size_t n = (size_t)(v6end - v6begin + 1);
    saved = static_cast<char*>(malloc(n));
    if (!saved) return FALSE;
    memcpy(saved, v6begin, n);
    // The literal is masked with the same number of letters, so "[::1]" becomes "hhhhh". Its
    // colons can then not be taken for a port separator, and offsets in the URL do not move.
    memset(v6begin, 'h', n);
  }
  int protocol = 0;
  AVal host = {nullptr, 0}, playpath = {nullptr, 0}, app = {nullptr, 0};
  unsigned int port = 0;
  int ok = RTMP_ParseURL(url, &protocol, &host, &port, &playpath, &app);
  // The address is put back before the result is checked, so the caller's text is restored on
  // failure too.
  if (saved) {
    memcpy(v6begin, saved, (size_t)(v6end - v6begin + 1));
    free(saved);
  }
  if (!ok) return FALSE;
  if (v6begin) {
    // The host is the address without its brackets: for "[::1]" it is the three characters between
    // them.
    host.av_val = v6begin + 1;
    host.av_len = (int)(v6end - v6begin - 1);
    r->m_family = AF_INET6;
  } else {
    r->m_family = AF_INET;  // a record set up again may have been on IPv6 before
  }
  // The URL decides the protocol, but a write mode that was already requested is carried over.
  r->Link.protocol = protocol | (r->Link.protocol & RTMP_FEATURE_WRITE);
  r->Link.hostname = host;
  r->Link.port = (unsigned short)port;

  // The parsed play path is owned by the connection.
  size_t urlLen = strlen(url);
  // The parser may return a play path inside the URL or one in separate memory. This test tells
  // them apart, so that only the separate one is freed below, after it has been copied. A null
  // path also fails the test, and freeing null does nothing.
  bool inUrl = playpath.av_val >= url && playpath.av_val <= url + urlLen;
  // Releases the copy from an earlier set-up, so a record can be set up repeatedly without leaking
  // it.
  free(r->Link.playpath0.av_val);
  r->Link.playpath0.av_val = nullptr;
  r->Link.playpath0.av_len = 0;
  if (playpath.av_len > 0) {
    char* copy = static_cast<char*>(malloc(playpath.av_len + 1));
    if (copy) {
      memcpy(copy, playpath.av_val, playpath.av_len);
      copy[playpath.av_len] = 0;
      r->Link.playpath0.av_val = copy;
      r->Link.playpath0.av_len = playpath.av_len;
    }
  }
  if (!inUrl) free(playpath.av_val);

  bool appFromUrl = !r->Link.app.av_len;
  if (appFromUrl) r->Link.app = app;
  if (!r->Link.tcUrl.av_len) {
    if (appFromUrl && app.av_val >= url && app.av_val <= url + urlLen) {
      r->Link.tcUrl.av_val = url;
      r->Link.tcUrl.av_len = (int)(app.av_val + app.av_len - url);
    } else {
      // The 32 spare bytes cover the separators, a port of up to five digits and the terminator,
      // 11 bytes in all.
      int len = (int)strlen(kProtocolNames[r->Link.protocol & 7]) + r->Link.hostname.av_len + r->Link.app.av_len + 32;
      char* tc = static_cast<char*>(malloc(len));
      if (tc) {
        r->Link.tcUrl.av_len = snprintf(tc, len, "%s://%.*s:%d/%.*s", kProtocolNames[r->Link.protocol & 7],
                                        r->Link.hostname.av_len, r->Link.hostname.av_val, r->Link.port,
                                        r->Link.app.av_len, r->Link.app.av_val);
        r->Link.tcUrl.av_val = tc;
        // Set only together with the allocated text, so the flag distinguishes an owned tcUrl from
        // one that points into the URL.
        r->Link.lFlags |= RTMP_LF_FTCU;
      }
    }
  }
  if (r->Link.port == 0) {
    // SSL is tested before HTTP because a tunnelled protocol can carry both bits, and it then
    // needs 443 and not 80.
    if (r->Link.protocol & RTMP_FEATURE_SSL)
      r->Link.port = 443;
    else if (r->Link.protocol & RTMP_FEATURE_HTTP)
      r->Link.port = 80;
    else
      r->Link.port = 1935;
  }
  return TRUE;
}

// Fills the link fields directly, without parsing a URL. Null or empty strings leave the present
// field alone, while protocol, port, start, stop and time-out are overwritten. Strings are stored
// as pointers, so the caller's text must stay alive.
void RTMP_SetupStream(RTMP* r, int protocol, AVal* host, unsigned int port, AVal* sockshost, AVal* playpath,
                      AVal* tcUrl, AVal* swfUrl, AVal* pageUrl, AVal* app, AVal* auth, AVal*, uint32_t,
                      AVal* flashVer, AVal* subscribepath, AVal* usherToken, int dStart, int dStop, int bLiveStream,
                      long int timeout) {
  auto set = [](AVal& dst, AVal* src) {
    if (src && src->av_len) dst = *src;
  };
  r->Link.protocol = protocol;
  set(r->Link.hostname, host);
  r->Link.port = (unsigned short)port;
  if (sockshost && sockshost->av_len) {
    char* colon = static_cast<char*>(memchr(sockshost->av_val, ':', sockshost->av_len));
    r->Link.sockshost.av_val = sockshost->av_val;
    r->Link.sockshost.av_len = colon ? (int)(colon - sockshost->av_val) : sockshost->av_len;
    r->Link.socksport = colon ? (unsigned short)atoi(colon + 1) : 1080;
  }
  set(r->Link.playpath, playpath);
  set(r->Link.tcUrl, tcUrl);
  set(r->Link.swfUrl, swfUrl);
  set(r->Link.pageUrl, pageUrl);
  set(r->Link.app, app);
  if (auth && auth->av_len) {
    r->Link.auth = *auth;
    r->Link.lFlags |= RTMP_LF_AUTH;
  }
  set(r->Link.flashVer, flashVer);
  set(r->Link.subscribepath, subscribepath);
  set(r->Link.usherToken, usherToken);
  r->Link.seekTime = dStart;
  r->Link.stopTime = dStop;
  // The live flag is only ever set here; passing zero does not clear one that is already set.
  if (bLiveStream) r->Link.lFlags |= RTMP_LF_LIVE;
  r->Link.timeout = (int)timeout;
  if (r->Link.port == 0) r->Link.port = (protocol & RTMP_FEATURE_SSL) ? 443 : (protocol & RTMP_FEATURE_HTTP) ? 80 : 1935;
}

// ------------------------------------------------------------ SOCKS4

namespace rtmp_internal {

// Asks the proxy on the open socket to connect to the real host. The SOCKS4 request carries an
// IPv4 address, so the name is resolved locally, restricted to AF_INET, and the first result is
// used.
int SocksNegotiate(RTMP* r) {
  char host[256];
  int n = r->Link.hostname.av_len < 255 ? r->Link.hostname.av_len : 255;
  memcpy(host, r->Link.hostname.av_val, n);
  host[n] = 0;
  struct addrinfo hints;
  memset(&hints, 0, sizeof(hints));
  hints.ai_family = AF_INET;
  struct addrinfo* res = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &res) != 0 || !res) return FALSE;
  uint32_t addr = ((struct sockaddr_in*)res->ai_addr)->sin_addr.s_addr;
  freeaddrinfo(res);
  char packet[9];
  // Version 4, command 1 (connect), then the port with its high byte first: 1935 is 0x078F and
  // goes out as 07 8F.
  packet[0] = 4;
  packet[1] = 1;
  packet[2] = (char)((r->Link.port >> 8) & 0xff);
  packet[3] = (char)(r->Link.port & 0xff);
  memcpy(packet + 4, &addr, 4);  // network order already
  packet[8] = 0;                 // empty user id
  if (!WriteRaw(r, packet, sizeof(packet))) return FALSE;
  char answer[8];
  if (ReadExact(r, answer, 8) != 8) return FALSE;
  // Restarts the byte count, so that the proxy's answer is not counted as part of the RTMP stream.
  r->m_nBytesIn = 0;
  // In a SOCKS4 reply the first byte is 0 and code 90 means that the request was granted.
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
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL makes a closed peer show
    // up as an error return instead of a SIGPIPE that could end the process.
    ssize_t n = send(fd, buf, (size_t)len, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buf += n;
    len -= (int)n;
  }
  return true;
}

// Sends one tunnel request. The client id already begins with a slash, so an id of "/abc" and
// counter 1 give "/send/abc/1"; before the id is known the path is "/open/1". The counters move
// only once the whole request has been sent.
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
  // snprintf returns the length it needed, so a result of 512 or more means that the header was
  // cut off and must not be sent.
  if (hlen <= 0 || hlen >= (int)sizeof(hbuf)) return FALSE;
  if (r->m_sb.sb_socket < 0) return FALSE;
  if (!SendAll(r->m_sb.sb_socket, hbuf, hlen)) return FALSE;
  if (len > 0 && !SendAll(r->m_sb.sb_socket, buf, len)) return FALSE;
  r->m_msgCounter++;
  r->m_unackd++;
  return TRUE;
}

// Reads one whole response straight from the socket. Its body (after the
// polling byte, for all but "open") is appended to the receive buffer.
int HttpRead(RTMP* r, int cmd) {
  char head[2048];
  int hl = 0;
  while (hl < (int)sizeof(head) - 1) {
    // The header is read one byte at a time so that no byte of the body is taken from the socket
    // before its length is known.
    ssize_t got = recv(r->m_sb.sb_socket, head + hl, 1, 0);
    if (got <= 0) {
      // A receive error is marked as a time-out, while an orderly close (0) is not. TunnelFill
      // uses this mark to decide whether to close the connection.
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
  long len = strtol(cl + 15, nullptr, 10);
  // Bounds the length announced by the server before it is used for the allocation and the casts
  // to int.
  if (len < 0 || len > RTMP_BUFFER_CACHE_SIZE) return FALSE;
  char* body = static_cast<char*>(malloc(len + 1));
  if (!body) return FALSE;
  long have = 0;
  while (have < len) {
    ssize_t got = recv(r->m_sb.sb_socket, body + have, (size_t)(len - have), 0);
    if (got <= 0) {
      free(body);
      return FALSE;
    }
    have += got;
  }
  body[len] = 0;
  // Balances the increment in HttpPost, now that the response has been read in full.
  r->m_unackd--;
  if (cmd == CMD_OPEN) {
    // The session id, kept as "/id" for the request paths.
    while (len > 0 && (body[len - 1] == '\n' || body[len - 1] == '\r')) body[--len] = 0;
    // Two extra bytes hold the slash and the terminator. A body of "abc" and a newline is trimmed
    // to 3 characters and stored as "/abc" with length 4.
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
    r->m_polling = (unsigned char)body[0];
    int data = (int)len - 1;
    // Unread bytes move to the front so that the new data can follow them without a gap. The two
    // ranges may overlap, hence memmove.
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
  if (!HttpPost(r, CMD_OPEN, &zero, 1)) return FALSE;
  if (!HttpRead(r, CMD_OPEN)) return FALSE;
  // The open request advanced the counter to 2; it is set back so that the first request of the
  // new session carries 1.
  r->m_msgCounter = 1;
  return TRUE;
}

// Each send waits for its response at once, and stream data in that response goes to the receive
// buffer. A failure at either step closes the connection.
int TunnelWrite(RTMP* r, const char* buf, int len) {
  if (!HttpPost(r, CMD_SEND, buf, len) || !HttpRead(r, CMD_SEND)) {
    RTMP_Close(r);
    return FALSE;
  }
  return TRUE;
}

// Polls the server with an idle request. Returns -1 on failure, 0 when there is no data yet, and
// otherwise the number of bytes in the receive buffer.
int TunnelFill(RTMP* r) {
  char zero = 0;
  if (!HttpPost(r, CMD_IDLE, &zero, 1) || !HttpRead(r, CMD_IDLE)) {
    // After a time-out the connection is left open; other failures close it.
    if (!r->m_sb.sb_timedout) RTMP_Close(r);
    return -1;
  }
  if (r->m_sb.sb_size == 0) {
    r->m_sb.sb_timedout = 1;  // nothing yet: like a receive time-out
    return 0;
  }
  return r->m_sb.sb_size;
}

// The result is ignored and no response is awaited. HttpPost never calls RTMP_Close, so this can
// run as part of closing.
void TunnelClose(RTMP* r) {
  char zero = 0;
  HttpPost(r, CMD_CLOSE, &zero, 1);
}

}  // namespace rtmp_internal

// ------------------------------------------------------------ FLV out

namespace {

// Joins the unread bytes and the new data in a fresh buffer, dropping what has already been handed
// out. The old buffer is freed only after the copy, so a failed allocation leaves the pending data
// as it was.
bool AppendRead(RTMP* r, const char* data, uint32_t len) {
  uint32_t used = r->m_read.buflen;
  uint32_t offset = r->m_read.bufpos ? (uint32_t)(r->m_read.bufpos - r->m_read.buf) : 0;
  char* nb = static_cast<char*>(malloc(used + len));
  if (!nb) return false;
  if (used) memcpy(nb, r->m_read.buf + offset, used);
  memcpy(nb + used, data, len);
  free(r->m_read.buf);
  r->m_read.buf = nb;
  r->m_read.bufpos = nb;
  r->m_read.buflen = used + len;
  return true;
}

// Turns a packet into an FLV tag: 11 bytes of header, the body and a 4-byte back pointer.
// Aggregate packets already hold finished tags and are copied as they are. Other unsupported types
// add nothing yet return true, so RTMP_Read goes on to the next packet.
bool PacketToFlv(RTMP* r, const RTMPPacket* p) {
  uint8_t type = p->m_packetType == RTMP_PACKET_TYPE_RELAY_AUDIO ? RTMP_PACKET_TYPE_AUDIO : p->m_packetType;
  if (type == RTMP_PACKET_TYPE_FLASH_VIDEO) return AppendRead(r, p->m_body, p->m_nBodySize);
  if (type != RTMP_PACKET_TYPE_AUDIO && type != RTMP_PACKET_TYPE_VIDEO && type != RTMP_PACKET_TYPE_INFO) return true;
  char hdr[11];
  hdr[0] = (char)type;
  AMF_EncodeInt24(hdr + 1, hdr + 4, (int)p->m_nBodySize);
  // FLV stores the low 24 bits of the time first and the top byte after them: 0x01020304 becomes
  // 02 03 04 01.
  AMF_EncodeInt24(hdr + 4, hdr + 7, (int)(p->m_nTimeStamp & 0xffffff));
  hdr[7] = (char)(p->m_nTimeStamp >> 24);
  hdr[8] = hdr[9] = hdr[10] = 0;
  char tail[4];
  // The back pointer counts the tag header but not itself, so a 100-byte body gives 111.
  AMF_EncodeInt32(tail, tail + 4, (int)(p->m_nBodySize + 11));
  return AppendRead(r, hdr, 11) && AppendRead(r, p->m_body, p->m_nBodySize) && AppendRead(r, tail, 4);
}

}  // namespace

// Hands out the stream as an FLV file in pieces of at most size bytes. Returns the number of bytes
// copied, 0 at the end and -1 on error; what does not fit stays buffered for the next call.
int RTMP_Read(RTMP* r, char* buf, int size) {
  if (size <= 0 || !buf) return -1;
  ReaderScope reading(r);
  // Bytes still buffered are delivered before a stored end or error status is reported.
  if (r->m_read.status < 0 && !r->m_read.buflen) return r->m_read.status == RTMP_READ_EOF ? 0 : -1;
  if (!(LoadReadFlags(r) & RTMP_READ_HEADER)) {
    // Nine bytes of file header, with 0x05 announcing audio and video, followed by the zero back
    // pointer that precedes the first tag. The flag is set only after the append, so a failed
    // attempt is repeated.
    static const char flvHeader[13] = {'F', 'L', 'V', 0x01, 0x05, 0, 0, 0, 0x09, 0, 0, 0, 0};
    if (!AppendRead(r, flvHeader, sizeof(flvHeader))) return -1;
    SetReadFlags(r, RTMP_READ_HEADER);
  }
  // Loops because a packet may produce no output; returning 0 for it would look like the end of
  // the stream.
  while (!r->m_read.buflen) {
    RTMPPacket packet;
    memset(&packet, 0, sizeof(packet));
    int got = RTMP_GetNextMediaPacket(r, &packet);
    if (got != 1) {
      RTMPPacket_Free(&packet);
      r->m_read.status = RTMP_READ_EOF;
      return 0;
    }
    bool ok = PacketToFlv(r, &packet);
    RTMPPacket_Free(&packet);
    if (!ok) {
      r->m_read.status = RTMP_READ_ERROR;
      return -1;
    }
  }
  int n = size < (int)r->m_read.buflen ? size : (int)r->m_read.buflen;
  memcpy(buf, r->m_read.bufpos, n);
  r->m_read.bufpos += n;
  r->m_read.buflen -= (uint32_t)n;
  if (!r->m_read.buflen) {
    free(r->m_read.buf);
    r->m_read.buf = r->m_read.bufpos = nullptr;
  }
  return n;
}

// ------------------------------------------------------------ FLV in

int RTMP_Write(RTMP* r, const char* buf, int size) {
  // The packet kept in the connection carries a half-received tag from call to call. A body or
  // back pointer may therefore be split between calls, but the 11 bytes of a tag header must
  // arrive together.
  RTMPPacket* pkt = &r->m_write;
  const char* ptr = buf;
  int s2 = size;
  // m_reserved of the write packet: bytes of a back pointer still to skip.
  while (s2 > 0 && pkt->m_reserved > 0) {
    ptr++;
    s2--;
    pkt->m_reserved--;
  }
  while (s2 > 0) {
    if (!pkt->m_body) {
      if (s2 >= 3 && ptr[0] == 'F' && ptr[1] == 'L' && ptr[2] == 'V') {
        if (s2 < 13) return size;
        ptr += 13;
        s2 -= 13;
        continue;
      }
      if (s2 < 11) {
        RTMP_Log(RTMP_LOGDEBUG, "%s, size too small %d", __FUNCTION__, s2);
        return 0;
      }
      pkt->m_packetType = (uint8_t)ptr[0];
      pkt->m_nBodySize = AMF_DecodeInt24(ptr + 1);
      pkt->m_nTimeStamp = AMF_DecodeInt24(ptr + 4) | ((uint32_t)(uint8_t)ptr[7] << 24);
      ptr += 11;
      s2 -= 11;
      pkt->m_nChannel = 0x04;
      pkt->m_nInfoField2 = r->m_stream_id;
      // Script data and packets with time 0 get the full header with stream id and absolute time;
      // the rest use the shorter form, which leaves out the stream id.
      pkt->m_headerType = (pkt->m_packetType == RTMP_PACKET_TYPE_INFO || !pkt->m_nTimeStamp)
                              ? RTMP_PACKET_SIZE_LARGE
                              : RTMP_PACKET_SIZE_MEDIUM;
      // The 16 bytes are the AMF0 string marker, a two-byte length of 13 and the 13 characters.
      // They count as already read, so 100 bytes of script data make a 116-byte body whose copy
      // starts at offset 16.
      uint32_t extra = pkt->m_packetType == RTMP_PACKET_TYPE_INFO ? 16 : 0;
      if (!RTMPPacket_Alloc(pkt, pkt->m_nBodySize + extra)) return -1;
      if (extra) {
        // The AMF0 string "@setDataFrame" in front of the script data.
        static const char kSetDataFrame[16] = {0x02, 0x00, 0x0D, '@', 's', 'e', 't', 'D',
                                               'a',  't',  'a',  'F', 'r', 'a', 'm', 'e'};
        memcpy(pkt->m_body, kSetDataFrame, sizeof(kSetDataFrame));
        pkt->m_nBytesRead = extra;
        pkt->m_nBodySize += extra;
      }
    }
    // Takes the smaller of what the body still lacks and what the caller supplied, so an
    // incomplete body simply waits for the next call.
    uint32_t num = pkt->m_nBodySize - pkt->m_nBytesRead;
    if ((uint32_t)s2 < num) num = (uint32_t)s2;
    memcpy(pkt->m_body + pkt->m_nBytesRead, ptr, num);
    pkt->m_nBytesRead += num;
    s2 -= (int)num;
    ptr += num;
    if (pkt->m_nBytesRead == pkt->m_nBodySize) {
      int ok = RTMP_SendPacket(r, pkt, FALSE);
      // Freeing the packet clears the way for the next tag, since a null body is what makes the
      // loop parse a new header.
      RTMPPacket_Free(pkt);
      pkt->m_nBytesRead = 0;
      if (!ok) return -1;
      if (s2 < 4) {  // the rest of the back pointer comes with the next call
        // With 1 byte of the back pointer at hand, 3 remain to be skipped at the start of the next
        // call.
        pkt->m_reserved = (uint8_t)(4 - s2);
        return size;
      }
      ptr += 4;
      s2 -= 4;
    }
  }
  return size;
}

// ------------------------------------------------------------ serve

int RTMP_Serve(RTMP* r) {
  // The version byte and the client's first handshake block are read together. The reply is built
  // as one buffer: version, our own block, then an echo of the client's block.
  char c0c1[rtmp_tune::kHandshakeSize + 1];
  if (ReadExact(r, c0c1, sizeof(c0c1)) != (int)sizeof(c0c1)) return FALSE;
  if (c0c1[0] != 0x03) {
    RTMP_Log(RTMP_LOGERROR, "%s: Type unknown: client sent %02X", __FUNCTION__, (unsigned char)c0c1[0]);
    return FALSE;
  }
  char reply[1 + 2 * rtmp_tune::kHandshakeSize];
  FillHello(reply, 0x03);
  memcpy(reply + 1 + rtmp_tune::kHandshakeSize, c0c1 + 1, rtmp_tune::kHandshakeSize);
  if (!WriteRaw(r, reply, sizeof(reply))) return FALSE;
  // The client's closing block must be read off the connection, or the next reader would take it
  // for the first chunk.
  char c2[rtmp_tune::kHandshakeSize];
  if (ReadExact(r, c2, sizeof(c2)) != (int)sizeof(c2)) return FALSE;
  return TRUE;
}
