// The relay client's URL and option set-up: the address split into its
// parts, the options after it ("app=...", "live=1", "conn=..."), and the
// defaults of the protocol.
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

// Indexed by the low three protocol bits when a tcUrl is built, so the order must follow the
// feature bits; the empty entries keep the positions.
const char* const kProtocolNames[] = {"rtmp", "rtmpt", "rtmpe", "rtmpte", "rtmps", "rtmpts", "", "", "rtmfp"};

// Selects how RTMP_SetOpt converts and stores the value.
enum OptType { OPT_STR, OPT_INT, OPT_BOOL, OPT_CONN, OPT_SOCKS };

struct Option {
  const char* name;
  OptType type;
  const char* use;
};

// Names are matched without regard to case. A new string or integer entry also needs its own
// branch in RTMP_SetOpt, which otherwise returns TRUE without storing the value.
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

// Lengths are compared first because the value need not be terminated at av_len. "ON" and "1" are
// true; "2" and an empty value are false.
bool Truthy(const AVal* v) {
  static const char* const yes[] = {"1", "on", "yes", "true"};
  for (const char* y : yes) {
    if ((int)strlen(y) == v->av_len && !strncasecmp(v->av_val, y, v->av_len)) return true;
  }
  return false;
}

// atoi needs a terminated string, so at most 31 characters are copied first. Text without a
// leading number gives 0.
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
  // The named form: in "NS:user:bob" the type S is at index 1, the name starts at index 3 and the
  // value is "bob". A plain number such as "N:5" has no colon at index 2 and takes the other
  // branch.
  if (p[0] == 'N' && len > 2 && p[2] == ':') {
    // The first colon behind the name ends it, so the value itself may contain colons.
    char* colon = static_cast<char*>(memchr(p + 3, ':', len - 3));
    if (!colon) return false;
    prop.p_name.av_val = p + 3;
    prop.p_name.av_len = (int)(colon - (p + 3));
    char t = p[1];
    p = colon + 1;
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
    // Skips the type letter and its colon: "S:abc" leaves "abc" with length 3.
    p += 2;
    len -= 2;
  }
  AVal value = {p, len};
  if (prop.p_type == AMF_BOOLEAN) {
    prop.p_vu.p_number = ToInt(&value) != 0 ? 1.0 : 0.0;
  } else if (prop.p_type == AMF_STRING) {
    // No copy is made here: the string, like the name above, points into the option's own text.
    prop.p_vu.p_aval = value;
  } else if (prop.p_type == AMF_NUMBER) {
    char tmp[64];
    // strtod needs a terminator, which the value may lack; 63 characters and the terminator fill
    // tmp.
    int n = len < 63 ? len : 63;
    memcpy(tmp, p, n);
    tmp[n] = 0;
    prop.p_vu.p_number = strtod(tmp, nullptr);
  }
  // Added to the list and not put in place of an earlier value, so several "conn" options
  // accumulate in their order. A Z value goes in with the zeroed contents from the memset.
  AMF_AddProp(&r->Link.extras, &prop);
  return true;
}

// In place: "\xx" (two hexadecimal digits) becomes that byte.
void Unescape(AVal* v) {
  // Working in place is possible because three characters shrink to one, so out never passes in.
  // "a\20b" becomes "a b" and its length falls from 5 to 3. No terminator is written at the new
  // end, so only av_len tells where the value stops.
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
    // An escape that is cut short or has a non-hexadecimal digit is copied as it stands.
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

// Stores one option in the connection. String values are kept as pointer and length without
// copying the text, so the buffer behind arg must outlive their use. FALSE means an unknown name
// or a malformed "conn" value.
int RTMP_SetOpt(RTMP* r, const AVal* opt, AVal* arg) {
  for (const Option& o : kOptions) {
    // The length is compared first because the name is not terminated: in a URL it is followed by
    // "=".
    if ((int)strlen(o.name) != opt->av_len || strncasecmp(opt->av_val, o.name, opt->av_len)) continue;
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
          // The flag goes with the string, so that an authentication value is marked as present.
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
        // Only "live" and "playlist" have this type, so whatever is not "live" is the playlist
        // flag.
        int flag = !strcmp(n, "live") ? RTMP_LF_LIVE : RTMP_LF_PLST;
        // A value that is not true clears the flag, so "live=0" undoes an earlier "live=1".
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
        // "proxy:1081" gives a host of length 5 and port 1081; without a colon the whole value is
        // the host and the usual SOCKS port 1080 is used.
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
  RTMP_Log(RTMP_LOGERROR, "Unknown option %.*s", opt->av_len, opt->av_val);
  RTMP_LogPrintf("Valid RTMP options are:\n");
  for (const Option& o : kOptions) RTMP_LogPrintf("%10s %-7s  %s\n", o.name, "", o.use);
  return FALSE;
}

// Takes the options first and the address second, so an "app" or "tcUrl" option is already in
// place when the defaults from the address are filled in. The text is changed in place and the
// connection keeps pointers into it, so url must be writable and stay alive as long as they are
// used. After a failure, options already read remain set.
int RTMP_SetupURL(RTMP* r, char* url) {
  fputs("RTMP_SetupURL\n", stdout);
  if (!url) return FALSE;
  // The first space ends the address. It is overwritten with a terminator, so the later parsing of
  // url sees the address alone.
  char* opts = strchr(url, ' ');
  if (opts) {
    *opts++ = 0;
    while (*opts) {
      while (*opts == ' ') *opts++ = 0;
      if (!*opts) break;
      char* start = opts;
      char* eq = nullptr;
      while (*opts && *opts != ' ') {
        // Only the first "=" divides name and value: "conn=S:a=b" has the value "S:a=b".
        if (*opts == '=' && !eq) eq = opts;
        opts++;
      }
      // Ends this option so that strlen below measures its value alone, and steps to the next one.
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
      // Done after the split at spaces, so a value can contain a space written as "\20" without
      // being cut there.
      Unescape(&value);
      if (!RTMP_SetOpt(r, &name, &value)) return FALSE;
    }
  }

  // "[v6-literal]" hosts: hidden from the URL splitter, then taken as they stand.
  char* v6begin = nullptr;
  char* v6end = nullptr;
  char* saved = nullptr;
  char* scheme = strstr(url, "://");
  // Index 3 is the character right behind "://".
  if (scheme && scheme[3] == '[') {
    v6begin = scheme + 3;
    char* p = v6begin + 1;
    while ((p = strchr(p, ']')) != nullptr) {
      // A "]" ends the host only when a port, a path or the end of the text follows; otherwise the
      // search goes on.
      if (p[1] == ':' || p[1] == '/' || p[1] == 0) break;
      ++p;
    }
    if (!p) {
      RTMP_Log(RTMP_LOGERROR, "%s, bad IPv6 host in URL", __FUNCTION__);
      return FALSE;
    }
    v6end = p;
    // The count includes both brackets, so "[::1]" is replaced by five letters. This hides its
    // colons from the port search, and the equal length keeps the pointers the parser returns into
    // url correct.
    size_t n = (size_t)(v6end - v6begin + 1);
    saved = static_cast<char*>(malloc(n));
    if (!saved) return FALSE;
    memcpy(saved, v6begin, n);
    memset(v6begin, 'h', n);
  }
  int protocol = 0;
  AVal host = {nullptr, 0}, playpath = {nullptr, 0}, app = {nullptr, 0};
  unsigned int port = 0;
  int ok = RTMP_ParseURL(url, &protocol, &host, &port, &playpath, &app);
  // Put back before the result is checked, so url has its address again after a failed parse too.
  if (saved) {
    memcpy(v6begin, saved, (size_t)(v6end - v6begin + 1));
    free(saved);
  }
  if (!ok) return FALSE;
  if (v6begin) {
    // The host is taken without its brackets: "[::1]" gives "::1" with length 3.
    host.av_val = v6begin + 1;
    host.av_len = (int)(v6end - v6begin - 1);
    r->m_family = AF_INET6;
  } else {
    r->m_family = AF_INET;  // a record set up again may have been on IPv6 before
  }
  // The parsed protocol replaces the old one, but a write bit set before this call is kept.
  r->Link.protocol = protocol | (r->Link.protocol & RTMP_FEATURE_WRITE);
  r->Link.hostname = host;
  r->Link.port = (unsigned short)port;

  // The parsed play path is owned by the connection.
  size_t urlLen = strlen(url);
  // The parser may return a play path inside url or one it allocated. The address range tells them
  // apart, and only an allocated one is freed below.
  bool inUrl = playpath.av_val >= url && playpath.av_val <= url + urlLen;
  // Releases the copy of an earlier set-up. The pointer is cleared as well, so nothing stale
  // remains when the new path is empty or its allocation fails.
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

  // Noted before app is filled in, because the tcUrl step below must know whether the value came
  // from the address or from an option.
  bool appFromUrl = !r->Link.app.av_len;
  if (appFromUrl) r->Link.app = app;
  if (!r->Link.tcUrl.av_len) {
    if (appFromUrl && app.av_val >= url && app.av_val <= url + urlLen) {
      r->Link.tcUrl.av_val = url;
      r->Link.tcUrl.av_len = (int)(app.av_val + app.av_len - url);
    } else {
      // The 32 extra bytes cover "://", ":", a port of up to five digits, "/" and the terminator,
      // 11 bytes in all.
      int len = (int)strlen(kProtocolNames[r->Link.protocol & 7]) + r->Link.hostname.av_len + r->Link.app.av_len + 32;
      char* tc = static_cast<char*>(malloc(len));
      if (tc) {
        r->Link.tcUrl.av_len = snprintf(tc, len, "%s://%.*s:%d/%.*s", kProtocolNames[r->Link.protocol & 7],
                                        r->Link.hostname.av_len, r->Link.hostname.av_val, r->Link.port,
                                        r->Link.app.av_len, r->Link.app.av_val);
        r->Link.tcUrl.av_val = tc;
        // Set only where tcUrl was allocated, which tells it from one that points into url or came
        // from an option.
        r->Link.lFlags |= RTMP_LF_FTCU;
      }
    }
  }
  // SSL is tested before HTTP, so a protocol with both bits gets 443 and not 80.
  if (r->Link.port == 0) {
    if (r->Link.protocol & RTMP_FEATURE_SSL)
      r->Link.port = 443;
    else if (r->Link.protocol & RTMP_FEATURE_HTTP)
      r->Link.port = 80;
    else
      r->Link.port = 1935;
  }
  return TRUE;
}

// Fills the same link fields from separate arguments instead of a URL. Strings are again kept by
// pointer, so the callers' buffers must outlive their use. The two unnamed parameters are ignored.
void RTMP_SetupStream(RTMP* r, int protocol, AVal* host, unsigned int port, AVal* sockshost, AVal* playpath,
                      AVal* tcUrl, AVal* swfUrl, AVal* pageUrl, AVal* app, AVal* auth, AVal*, uint32_t,
                      AVal* flashVer, AVal* subscribepath, AVal* usherToken, int dStart, int dStop, int bLiveStream,
                      long int timeout) {
  auto set = [](AVal& dst, AVal* src) {
    // A null or empty argument leaves the value already set.
    if (src && src->av_len) dst = *src;
  };
  // Assigned whole, unlike in RTMP_SetupURL, so a write bit set earlier survives only if protocol
  // contains it.
  r->Link.protocol = protocol;
  set(r->Link.hostname, host);
  r->Link.port = (unsigned short)port;
  if (sockshost && sockshost->av_len) {
    // Split as for the "socks" option: the host ends at the first colon, and the port is 1080
    // without one.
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
  // Zero leaves the flag as it was, so an earlier live setting is not cleared.
  if (bLiveStream) r->Link.lFlags |= RTMP_LF_LIVE;
  r->Link.timeout = (int)timeout;
  // Port 0 asks for the default, chosen in the same order as in RTMP_SetupURL: 443 with SSL, else
  // 80 with HTTP, else 1935.
  if (r->Link.port == 0) r->Link.port = (protocol & RTMP_FEATURE_SSL) ? 443 : (protocol & RTMP_FEATURE_HTTP) ? 80 : 1935;
}
