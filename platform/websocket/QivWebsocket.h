// A websocket client layer driven from the caller's thread without blocking.
//
// One multi handle drives any number of transfers. Every call on a multi
// handle and on the transfers added to it must be serialised by the caller
// (the SDK's manager holds one mutex around them); the library starts no
// threads of its own except the system resolver's for host names. Callbacks
// fire only inside qws_multi_perform() and qws_multi_remove(), on the thread
// that calls them. TLS (wss) always verifies the server certificate chain and
// the host name; the trusted CAs are the system's plus an optional PEM file.
#pragma once

#include <stddef.h>
#include <sys/select.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct qws qws;
typedef struct qws_multi qws_multi;

typedef struct qws_callbacks {
  void (*on_connect)(qws* ws, void* user);
  void (*on_text)(qws* ws, const char* data, size_t len, void* user);
  void (*on_binary)(qws* ws, const char* data, size_t len, void* user);
  void (*on_pong)(qws* ws, const char* data, size_t len, void* user);
  // The connection ended (closed by either side, or it could not be opened).
  void (*on_close)(qws* ws, void* user);
} qws_callbacks;

enum {
  QWS_OK = 0,
  QWS_ERR_ARG = -1,
  QWS_ERR_STATE = -2,
  QWS_ERR_NOMEM = -3,
  QWS_ERR_LIB = -4,
};

// A transfer for "ws://" or "wss://" host[:port][/path][?query]. Null when the
// address cannot be used. Nothing connects before it is added to a multi.
qws* qws_create(const char* url, const qws_callbacks* callbacks, void* user);
// Queues one frame (binary != 0: binary, else text); it leaves during later
// perform calls, frames in order. QWS_ERR_STATE when the websocket is not open.
int qws_send(qws* ws, int binary, const char* data, size_t len);
// Frees a transfer that is not (or no longer) in a multi.
void qws_free(qws* ws);

// ca_file: optional extra PEM file of trusted CAs next to the system's (null
// or empty: system only), read as the other TLS clients read it (tlstrust):
// a file that is missing, unreadable or holds no certificate adds nothing,
// and a change to it applies to every connection started after it.
qws_multi* qws_multi_init(const char* ca_file);
int qws_multi_add(qws_multi* multi, qws* ws);
// Closes the transfer's connection at once (no callback reaches it any more)
// and detaches it.
int qws_multi_remove(qws_multi* multi, qws* ws);
// The descriptors to wait on before the next perform: the connections'
// sockets with the interest the library has in each, and one that becomes
// readable when a host-name look-up finished. max_fd is -1 when there is none.
int qws_multi_fdset(qws_multi* multi, fd_set* read_fds, fd_set* write_fds, fd_set* exc_fds, int* max_fd);
// How long the caller may wait on the descriptors of qws_multi_fdset (called
// just before) before the next perform is due even without activity: 0 when
// it is due now, -1 when only activity makes it due.
int qws_multi_timeout(qws_multi* multi, long* timeout_ms);
// One non-blocking step of every transfer; running = transfers not yet ended.
int qws_multi_perform(qws_multi* multi, int* running);
// Closes every remaining connection and frees the multi.
void qws_multi_cleanup(qws_multi* multi);
const char* qws_strerror(int code);

// Splits a websocket address. Returns 0 and fills the parts, or -1.
typedef struct qws_url {
  int tls;
  char host[256];
  int port;
  char path[2048];  // path and query, "/" at least
} qws_url;
int qws_parse_url(const char* url, qws_url* out);

#ifdef __cplusplus
}
#endif
