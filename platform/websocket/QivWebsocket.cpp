#include "QivWebsocket.h"

#include <arpa/inet.h>
#include <libwebsockets.h>
#include <netdb.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CaBundle.h"
#include "QivWebsocketParts.h"
#include "QivWebsocketTunables.h"
#include "PlatformHost.h"
#include "HeldLocks.h"

namespace {

const char kProtocolName[] = "qiv-ws";
const char kLogTag[] = "websocket";

// A descriptor that becomes readable when a look-up finished, so that the
// caller's wait on the multi's descriptors ends. Shared by the multi and its
// look-up threads: the last one to let go closes it.
struct Waker {
  int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  ~Waker() {
    if (fd >= 0) close(fd);
  }
  void Ring() {
    uint64_t one = 1;
    if (fd >= 0 && write(fd, &one, sizeof one) < 0) {
      // Already readable (counter saturated): the wait ends anyway.
    }
  }
  void Drain() {
    uint64_t v;
    if (fd >= 0 && read(fd, &v, sizeof v) < 0) {
      // Nothing was pending.
    }
  }
};

// A host-name look-up: one short-lived thread calls the system resolver and
// leaves the answer here. The transfer and the thread share it, so a transfer
// that goes away (or gives up waiting) simply drops its share and the thread
// finishes on its own, its answer thrown away with the last share.
struct Resolve {
  qhost::Counted<std::mutex> mu;
  bool done = false;
  bool ok = false;
  char numeric[INET6_ADDRSTRLEN]{};
  std::shared_ptr<Waker> waker;
};

using Clock = std::chrono::steady_clock;

enum class State { Idle, Resolving, Connecting, Open, Ended };

struct Frame {
  bool binary;
  std::string data;
};

}  // namespace

struct qws {
  qws_url url{};
  qws_callbacks cb{};
  void* user = nullptr;
  qws_multi* multi = nullptr;
  State state = State::Idle;
  struct lws* wsi = nullptr;
  std::shared_ptr<Resolve> resolve;
  Clock::time_point resolve_deadline{};
  std::deque<Frame> out;
  qws_parts::Reassembly rx;
  int redirects = 0;
};

struct qws_multi {
  struct lws_context* context = nullptr;
  std::string ca_file;
  // The context's client TLS context, once the library made it: each new
  // connection gets the trust as the bundle is then.
  SSL_CTX* client_ctx = nullptr;
  std::vector<qws*> transfers;
  std::shared_ptr<Waker> waker = std::make_shared<Waker>();
  bool fd_overflow = false;  // a descriptor did not fit in the last fd_set
};

namespace {

bool IsNumericHost(const char* host) {
  unsigned char buf[sizeof(in6_addr)];
  return inet_pton(AF_INET, host, buf) == 1 || inet_pton(AF_INET6, host, buf) == 1;
}

// The host as an address names it: an IPv6 literal goes in brackets.
std::string UrlHost(const qws_url& url) {
  return strchr(url.host, ':') ? "[" + std::string(url.host) + "]" : std::string(url.host);
}

// The transfer has ended: tell its owner once.
void End(qws* ws) {
  if (ws->state == State::Ended) return;
  ws->state = State::Ended;
  ws->out.clear();
  if (ws->cb.on_close) ws->cb.on_close(ws, ws->user);
}

// Puts the process's shared store (the system's authorities and the
// certificates of the bundle file as it is now) in the client TLS context,
// for the connections made from here on. False when no store can be made.
bool UseTrust(qws_multi* multi) {
  int added = 0;
  if (!tlstrust::UseSharedStore(multi->client_ctx, multi->ca_file, &added)) {
    qhost::Log(qhost::kError, kLogTag, "websocket: no certificate store");
    return false;
  }
  if (!multi->ca_file.empty() && added < 0)
    qhost::Log(qhost::kWarning, kLogTag, "websocket: ca bundle cannot be read: %s", multi->ca_file.c_str());
  else if (!multi->ca_file.empty() && added == 0)
    qhost::Log(qhost::kWarning, kLogTag, "websocket: ca bundle holds no certificate: %s", multi->ca_file.c_str());
  return true;
}

bool HostMatches(X509* cert, const char* host) {
  if (IsNumericHost(host)) return X509_check_ip_asc(cert, host, 0) == 1;
  return X509_check_host(cert, host, strlen(host), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS, nullptr) == 1;
}

void DeliverMessage(qws* ws) {
  if (ws->rx.drop) {
    qhost::Log(qhost::kError, kLogTag, "websocket message over %zu bytes dropped", qws_tun::kMaxMessageBytes);
  } else if (ws->rx.binary) {
    if (ws->cb.on_binary) ws->cb.on_binary(ws, ws->rx.data.data(), ws->rx.data.size(), ws->user);
  } else {
    if (ws->cb.on_text) ws->cb.on_text(ws, ws->rx.data.data(), ws->rx.data.size(), ws->user);
  }
  qws_parts::Reset(&ws->rx);
}

bool FollowRedirect(struct lws* wsi, qws* ws);

int Callback(struct lws* wsi, enum lws_callback_reasons reason, void* user, void* in, size_t len) {
  switch (reason) {
    case LWS_CALLBACK_OPENSSL_LOAD_EXTRA_CLIENT_VERIFY_CERTS: {
      // The trust every TLS client of the process has (tlstrust), in place
      // of whatever the library loaded; taken again at each connection.
      SSL_CTX* ctx = static_cast<SSL_CTX*>(user);
      qws_multi* multi = static_cast<qws_multi*>(lws_context_user(lws_get_context(wsi)));
      if (!multi) return 1;
      multi->client_ctx = ctx;
      return UseTrust(multi) ? 0 : 1;
    }
    case LWS_CALLBACK_OPENSSL_PERFORM_SERVER_CERT_VERIFICATION: {
      // Our own check of the leaf against the host we asked for, on top of
      // the library's: a wrong name never passes.
      X509_STORE_CTX* store = static_cast<X509_STORE_CTX*>(user);
      if (!len || X509_STORE_CTX_get_error_depth(store) != 0) return 0;
      qws* ws = static_cast<qws*>(lws_get_opaque_user_data(wsi));
      X509* cert = X509_STORE_CTX_get_current_cert(store);
      if (!ws || !cert || !HostMatches(cert, ws->url.host)) {
        X509_STORE_CTX_set_error(store, X509_V_ERR_HOSTNAME_MISMATCH);
        return 1;
      }
      return 0;
    }
    default:
      break;
  }

  qws* ws = wsi ? static_cast<qws*>(lws_get_opaque_user_data(wsi)) : nullptr;
  if (!ws) return 0;

  switch (reason) {
    case LWS_CALLBACK_CLIENT_ESTABLISHED:
      ws->state = State::Open;
      if (ws->cb.on_connect) ws->cb.on_connect(ws, ws->user);
      if (!ws->out.empty()) lws_callback_on_writable(wsi);
      break;
    case LWS_CALLBACK_CLIENT_RECEIVE: {
      const bool last = lws_is_final_fragment(wsi) && lws_remaining_packet_payload(wsi) == 0;
      if (qws_parts::AddPiece(&ws->rx, static_cast<const char*>(in), len, lws_is_first_fragment(wsi) != 0,
                              lws_frame_is_binary(wsi) != 0, last))
        DeliverMessage(ws);
      break;
    }
    case LWS_CALLBACK_CLIENT_RECEIVE_PONG:
      if (ws->cb.on_pong) ws->cb.on_pong(ws, static_cast<const char*>(in), len, ws->user);
      break;
    case LWS_CALLBACK_CLIENT_WRITEABLE: {
      if (ws->out.empty()) break;
      Frame f = std::move(ws->out.front());
      ws->out.pop_front();
      std::vector<unsigned char> buf(LWS_PRE + f.data.size());
      memcpy(buf.data() + LWS_PRE, f.data.data(), f.data.size());
      int n = lws_write(wsi, buf.data() + LWS_PRE, f.data.size(), f.binary ? LWS_WRITE_BINARY : LWS_WRITE_TEXT);
      if (n < static_cast<int>(f.data.size())) {
        qhost::Log(qhost::kError, kLogTag, "websocket write failed");
        return -1;
      }
      if (!ws->out.empty()) lws_callback_on_writable(wsi);
      break;
    }
    case LWS_CALLBACK_CLIENT_CONNECTION_ERROR:
      if (FollowRedirect(wsi, ws)) break;
      qhost::Log(qhost::kError, kLogTag, "websocket connect to %s failed: %s", ws->url.host,
             in ? static_cast<const char*>(in) : "(no reason)");
      ws->wsi = nullptr;
      End(ws);
      break;
    case LWS_CALLBACK_CLIENT_CLOSED:
    case LWS_CALLBACK_WSI_DESTROY:
      ws->wsi = nullptr;
      End(ws);
      break;
    default:
      break;
  }
  return 0;
}

// A refused upgrade that names another address: the transfer starts again
// there (at the next perform) under the same rules, never from wss to ws.
bool FollowRedirect(struct lws* wsi, qws* ws) {
  char location[2048];
  int n = lws_hdr_copy(wsi, location, sizeof(location), WSI_TOKEN_HTTP_LOCATION);
  if (n <= 0 || ws->redirects >= qws_tun::kMaxRedirects) return false;
  qws_url next;
  if (!qws_parts::RedirectTarget(ws->url, location, static_cast<size_t>(n), &next)) {
    qhost::Log(qhost::kError, kLogTag, "websocket: redirect refused");
    return false;
  }
  ws->url = next;
  ws->redirects++;
  lws_set_opaque_user_data(wsi, nullptr);  // the old connection ends without us
  ws->wsi = nullptr;
  ws->state = State::Idle;
  return true;
}

}  // namespace

namespace qws_parts {

bool AddPiece(Reassembly* r, const char* in, size_t len, bool first, bool binary, bool last) {
  if (first) {
    r->data.clear();
    r->drop = false;
    r->binary = binary;
  }
  if (!r->drop) {
    if (r->data.size() + len > qws_tun::kMaxMessageBytes) {
      r->drop = true;
      r->data.clear();
      r->data.shrink_to_fit();
    } else {
      r->data.append(in, len);
    }
  }
  return last;
}

void Reset(Reassembly* r) {
  r->data.clear();
  r->drop = false;
}

bool RedirectTarget(const qws_url& current, const char* location, size_t len, qws_url* next) {
  if (len == 0) return false;
  std::string target(location, len);
  if (target[0] == '/') {
    target = std::string(current.tls ? "wss://" : "ws://") + UrlHost(current) + ":" + std::to_string(current.port) +
             target;
  } else if (strncasecmp(target.c_str(), "https://", 8) == 0) {
    target = "wss://" + target.substr(8);
  } else if (strncasecmp(target.c_str(), "http://", 7) == 0) {
    target = "ws://" + target.substr(7);
  }
  return qws_parse_url(target.c_str(), next) == 0 && !(current.tls && !next->tls);
}

}  // namespace qws_parts

namespace {

const struct lws_protocols kProtocols[] = {
    {kProtocolName, Callback, 0, 4096, 0, nullptr, 0},
    {nullptr, nullptr, 0, 0, 0, nullptr, 0},
};

void LwsLog(int level, const char* line) {
  std::string text(line);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  qhost::Log(level == LLL_ERR ? qhost::kError : qhost::kWarning, kLogTag, "lws: %s", text.c_str());
}

void Connect(qws_multi* multi, qws* ws, const char* address) {
  // A bundle changed since the last connection applies to this one. The
  // verifier reads the store only inside this thread's service calls.
  if (ws->url.tls && (!multi->client_ctx || !UseTrust(multi))) {
    qhost::Log(qhost::kError, kLogTag, "websocket: no TLS context for %s", ws->url.host);
    ws->wsi = nullptr;
    End(ws);
    return;
  }
  struct lws_client_connect_info info;
  memset(&info, 0, sizeof(info));
  info.context = multi->context;
  info.address = address;
  info.port = ws->url.port;
  // The library's own name check takes the Host header cut at its first colon,
  // which breaks IPv6 literals; ours (at the verification callback) checks
  // the certificate against the bare host of the address instead.
  info.ssl_connection = (ws->url.tls ? LCCSCF_USE_SSL | LCCSCF_SKIP_SERVER_CERT_HOSTNAME_CHECK : 0) |
                        LCCSCF_HTTP_NO_FOLLOW_REDIRECT;
  info.path = ws->url.path;
  // Host header (with a port that is not the scheme's); the certificate is checked against the bare host.
  std::string host_header = UrlHost(ws->url);
  if (ws->url.port != (ws->url.tls ? 443 : 80)) host_header += ":" + std::to_string(ws->url.port);
  info.host = host_header.c_str();
  info.origin = host_header.c_str();
  info.protocol = nullptr;
  info.ietf_version_or_minus_one = -1;
  info.local_protocol_name = kProtocolName;
  info.opaque_user_data = ws;
  info.pwsi = &ws->wsi;
  ws->state = State::Connecting;
  if (!lws_client_connect_via_info(&info)) {
    ws->wsi = nullptr;
    End(ws);
  }
}

// Runs on the look-up thread: nothing here touches the transfer.
void RunResolve(const std::shared_ptr<Resolve>& r, const std::string& host, const std::string& port) {
  pthread_setname_np(pthread_self(), "qws-resolve");
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  char numeric[INET6_ADDRSTRLEN] = {0};
  qhost::MayBlock("name look-up");
  bool ok = getaddrinfo(host.c_str(), port.c_str(), &hints, &result) == 0 && result &&
            getnameinfo(result->ai_addr, result->ai_addrlen, numeric, sizeof(numeric), nullptr, 0,
                        NI_NUMERICHOST) == 0;
  if (result) freeaddrinfo(result);
  std::lock_guard<qhost::Counted<std::mutex>> lock(r->mu);
  r->ok = ok;
  memcpy(r->numeric, numeric, sizeof(numeric));
  r->done = true;
  if (r->waker) r->waker->Ring();
}

void StartResolve(qws_multi* multi, qws* ws) {
  if (IsNumericHost(ws->url.host)) {
    Connect(multi, ws, ws->url.host);
    return;
  }
  auto r = std::make_shared<Resolve>();
  r->waker = multi->waker;
  try {
    std::thread(RunResolve, r, std::string(ws->url.host), std::to_string(ws->url.port)).detach();
  } catch (const std::system_error&) {
    qhost::Log(qhost::kError, kLogTag, "websocket: look-up of %s could not start", ws->url.host);
    End(ws);
    return;
  }
  ws->resolve = std::move(r);
  ws->resolve_deadline = Clock::now() + qws_tun::kResolveTimeout;
  ws->state = State::Resolving;
}

void CheckResolve(qws_multi* multi, qws* ws) {
  char numeric[INET6_ADDRSTRLEN] = {0};
  bool ok = false;
  bool late = false;
  {
    std::lock_guard<qhost::Counted<std::mutex>> lock(ws->resolve->mu);
    if (ws->resolve->done) {
      ok = ws->resolve->ok;
      memcpy(numeric, ws->resolve->numeric, sizeof(numeric));
    } else if (Clock::now() < ws->resolve_deadline) {
      return;
    } else {
      late = true;
    }
  }
  ws->resolve.reset();  // a late look-up finishes alone and its answer is dropped
  if (late) {
    qhost::Log(qhost::kError, kLogTag, "websocket: look-up of %s timed out", ws->url.host);
    End(ws);
    return;
  }
  if (!ok) {
    qhost::Log(qhost::kError, kLogTag, "websocket: host %s not found", ws->url.host);
    End(ws);
    return;
  }
  Connect(multi, ws, numeric);
}

bool HostCharOk(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

}  // namespace

extern "C" {

int qws_parse_url(const char* url, qws_url* out) {
  if (!url || !out) return -1;
  memset(out, 0, sizeof(*out));
  const char* p = url;
  if (strncasecmp(p, "wss://", 6) == 0) {
    out->tls = 1;
    p += 6;
  } else if (strncasecmp(p, "ws://", 5) == 0) {
    p += 5;
  } else {
    return -1;
  }
  // Host: a name, or an IPv6 literal in brackets.
  std::string host;
  if (*p == '[') {
    const char* close = strchr(p, ']');
    if (!close) return -1;
    host.assign(p + 1, close - p - 1);
    for (char c : host)
      if (!(isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.')) return -1;
    unsigned char buf[sizeof(in6_addr)];
    if (inet_pton(AF_INET6, host.c_str(), buf) != 1) return -1;
    p = close + 1;
  } else {
    while (*p && *p != ':' && *p != '/' && *p != '?' && *p != '#') {
      if (!HostCharOk(*p)) return -1;
      host.push_back(*p++);
    }
  }
  if (host.empty() || host.size() >= sizeof(out->host)) return -1;
  int port = out->tls ? 443 : 80;
  if (*p == ':') {
    ++p;
    long v = 0;
    int digits = 0;
    while (*p >= '0' && *p <= '9') {
      v = v * 10 + (*p++ - '0');
      if (++digits > 5) return -1;
    }
    if (digits == 0 || v < 1 || v > 65535) return -1;
    port = static_cast<int>(v);
  }
  if (*p && *p != '/' && *p != '?' && *p != '#') return -1;
  std::string path;
  if (*p == '?') path = "/";
  while (*p && *p != '#') {
    unsigned char c = static_cast<unsigned char>(*p++);
    if (c <= 0x20 || c == 0x7f) return -1;  // nothing that could split the request line
    path.push_back(static_cast<char>(c));
  }
  if (path.empty()) path = "/";
  if (path.size() >= sizeof(out->path)) return -1;
  memcpy(out->host, host.c_str(), host.size() + 1);
  memcpy(out->path, path.c_str(), path.size() + 1);
  out->port = port;
  return 0;
}

qws* qws_create(const char* url, const qws_callbacks* callbacks, void* user) {
  qws_url parsed;
  if (qws_parse_url(url, &parsed) != 0) return nullptr;
  qws* ws = new (std::nothrow) qws;
  if (!ws) return nullptr;
  ws->url = parsed;
  if (callbacks) ws->cb = *callbacks;
  ws->user = user;
  return ws;
}

int qws_send(qws* ws, int binary, const char* data, size_t len) {
  if (!ws || (!data && len)) return QWS_ERR_ARG;
  if (len > qws_tun::kMaxSendBytes) return QWS_ERR_ARG;
  if (ws->state != State::Open || !ws->wsi) return QWS_ERR_STATE;
  if (ws->out.size() >= qws_tun::kMaxQueuedFrames) return QWS_ERR_NOMEM;
  ws->out.push_back(Frame{binary != 0, std::string(data ? data : "", len)});
  lws_callback_on_writable(ws->wsi);
  return QWS_OK;
}

void qws_free(qws* ws) {
  if (!ws) return;
  if (ws->multi) qws_multi_remove(ws->multi, ws);  // also stops a running look-up
  delete ws;
}

qws_multi* qws_multi_init(const char* ca_file) {
  static std::once_flag log_once;
  std::call_once(log_once, [] { lws_set_log_level(LLL_ERR | LLL_WARN, LwsLog); });
  // Writes to a peer that went away must fail, not end the process.
  struct sigaction sa;
  if (sigaction(SIGPIPE, nullptr, &sa) == 0 && sa.sa_handler == SIG_DFL) signal(SIGPIPE, SIG_IGN);

  qws_multi* multi = new qws_multi;
  if (ca_file) multi->ca_file = ca_file;
  struct lws_context_creation_info info;
  memset(&info, 0, sizeof(info));
  info.port = CONTEXT_PORT_NO_LISTEN;
  info.protocols = kProtocols;
  // The client TLS context's trust is the process's shared store, put in
  // when the library makes the context and before each connection
  // (UseTrust): the system's authorities the library would read into it
  // (the whole bundle, at every context) would only be replaced.
  info.options = LWS_SERVER_OPTION_DO_SSL_GLOBAL_INIT | LWS_SERVER_OPTION_DISABLE_OS_CA_CERTS;
  info.gid = -1;
  info.uid = -1;
  info.user = multi;
  info.fd_limit_per_thread = 1 + qws_tun::kMaxConnections + 8;
  multi->context = lws_create_context(&info);
  if (!multi->context) {
    qhost::Log(qhost::kError, kLogTag, "websocket: context could not be created");
    delete multi;
    return nullptr;
  }
  return multi;
}

int qws_multi_add(qws_multi* multi, qws* ws) {
  if (!multi || !ws) return QWS_ERR_ARG;
  if (ws->multi) return QWS_ERR_STATE;
  if (multi->transfers.size() >= qws_tun::kMaxConnections) return QWS_ERR_NOMEM;
  ws->multi = multi;
  ws->state = State::Idle;
  multi->transfers.push_back(ws);
  return QWS_OK;
}

int qws_multi_remove(qws_multi* multi, qws* ws) {
  if (!multi || !ws) return QWS_ERR_ARG;
  auto it = std::find(multi->transfers.begin(), multi->transfers.end(), ws);
  if (it == multi->transfers.end() || ws->multi != multi) return QWS_ERR_STATE;
  multi->transfers.erase(it);
  ws->multi = nullptr;
  ws->resolve.reset();  // a running look-up finishes alone; its answer is dropped
  if (ws->wsi) {
    struct lws* wsi = ws->wsi;
    ws->wsi = nullptr;
    lws_set_opaque_user_data(wsi, nullptr);  // no callback reaches the transfer from here on
    lws_set_timeout(wsi, PENDING_TIMEOUT_CLOSE_SEND, LWS_TO_KILL_SYNC);
  }
  ws->state = State::Ended;
  ws->out.clear();
  return QWS_OK;
}

int qws_multi_fdset(qws_multi* multi, fd_set* read_fds, fd_set* write_fds, fd_set* exc_fds, int* max_fd) {
  (void)exc_fds;
  if (!multi || !read_fds || !write_fds || !max_fd) return QWS_ERR_ARG;
  *max_fd = -1;
  multi->fd_overflow = false;
  auto add = [&](int fd, short events) {
    if (fd < 0 || fd >= FD_SETSIZE) {
      multi->fd_overflow = true;
      return;
    }
    if (events & POLLIN) FD_SET(fd, read_fds);
    if (events & POLLOUT) FD_SET(fd, write_fds);
    *max_fd = std::max(*max_fd, fd);
  };
  // Reading always; writing while output waits (ours, or a frame the
  // library holds half-sent) or a connect runs.
  for (qws* ws : multi->transfers) {
    if (!ws->wsi) continue;
    int fd = static_cast<int>(lws_get_socket_fd(ws->wsi));
    const bool want_write =
        !ws->out.empty() || ws->state == State::Connecting || (ws->state == State::Open && lws_partial_buffered(ws->wsi));
    add(fd, static_cast<short>(POLLIN | (want_write ? POLLOUT : 0)));
  }
  add(multi->waker->fd, POLLIN);  // a look-up finished
  return QWS_OK;
}

int qws_multi_timeout(qws_multi* multi, long* timeout_ms) {
  if (!multi || !timeout_ms) return QWS_ERR_ARG;
  long t = -1;
  auto at_most = [&t](long ms) { t = t < 0 ? ms : std::min(t, ms); };
  const Clock::time_point now = Clock::now();
  bool live = false;
  for (qws* ws : multi->transfers) {
    if (ws->state == State::Idle) at_most(0);  // to be started
    if (ws->state == State::Resolving)
      at_most(std::max<long>(0, static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                      ws->resolve_deadline - now)
                                                      .count()) +
                                    1));
    if (ws->wsi) live = true;
  }
  // Data the library holds already (decrypted, or held back by flow control)
  // shows on no descriptor.
  if (lws_service_adjust_timeout(multi->context, 1, 0) == 0) at_most(0);
  // The library's own timers (connect and close time-outs) count in seconds.
  if (live) at_most(qws_tun::kServiceTickMs);
  if (multi->fd_overflow) at_most(qws_tun::kOverflowPollMs);
  *timeout_ms = t;
  return QWS_OK;
}

int qws_multi_perform(qws_multi* multi, int* running) {
  if (!multi) return QWS_ERR_ARG;
  multi->waker->Drain();
  // Callbacks may not add or remove transfers, so a copy of the list is safe.
  std::vector<qws*> list = multi->transfers;
  for (qws* ws : list) {
    if (ws->state == State::Idle)
      StartResolve(multi, ws);
    else if (ws->state == State::Resolving)
      CheckResolve(multi, ws);
  }
  // A negative time-out makes the library poll without waiting.
  if (lws_service(multi->context, -1) < 0) return QWS_ERR_LIB;
  if (running) {
    int n = 0;
    for (qws* ws : multi->transfers)
      if (ws->state != State::Ended) ++n;
    *running = n;
  }
  return QWS_OK;
}

void qws_multi_cleanup(qws_multi* multi) {
  if (!multi) return;
  while (!multi->transfers.empty()) qws_multi_remove(multi, multi->transfers.front());
  lws_context_destroy(multi->context);
  delete multi;
}

const char* qws_strerror(int code) {
  switch (code) {
    case QWS_OK:
      return "no error";
    case QWS_ERR_ARG:
      return "bad argument";
    case QWS_ERR_STATE:
      return "wrong state";
    case QWS_ERR_NOMEM:
      return "out of room";
    case QWS_ERR_LIB:
      return "websocket library failure";
    default:
      return "unknown error";
  }
}

}  // extern "C"
