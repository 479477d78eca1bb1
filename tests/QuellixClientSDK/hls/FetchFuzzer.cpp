// The recording reader's fetches against a server that answers anything: the
// media playlist, the initialisation segment, segments and their keys, each
// fetched over TLS from a server inside this program (127.0.0.1, a
// certificate made at start and trusted through the "ca_bundle" setting).
//
// The input is the server's answers, in the order the requests come, split
// at kSeparator; each answer is written as it stands (status line, header
// lines, body) and the connection is closed after it. Requests past the last
// answer get a 404. The reader fetches the playlist, parses it, fetches its
// initialisation segment when it names one, then its first segments (each
// with its key when the key is needed first): get_data_from_url,
// append_data, the header check, segment_key and download_hls_by_index, as
// they run for a recording. Every host name connects to the server here, so
// nothing leaves the machine.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "QuellixPullStream/hls/HlsPlaylist.h"
#include "QuellixPullStream/hls/HlsTunables.h"
#include "common/SdkSettings.h"
#include "common/ZanLog.h"

namespace {

const char kSeparator[] = "\n--next-answer--\n";
// Segments fetched per input: enough for a key change and a key reused.
constexpr int kSegmentsPerInput = 3;

struct Server {
  SSL_CTX* ctx = nullptr;
  std::string ca;  // the certificate's file
  int listener = -1;
  int port = 0;
  std::mutex m;
  std::deque<std::string> answers;
};

// A self-signed certificate for 127.0.0.1, written to a file the SDK trusts.
bool makeCertificate(EVP_PKEY** key_out, X509** cert_out, std::string* ca_path) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  if (!key || !cert) return false;
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), -86400);
  X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("fetch fuzzer"), -1,
                             -1, 0);
  X509_set_issuer_name(cert, name);
  X509_set_pubkey(cert, key);
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
  const std::pair<int, const char*> exts[] = {{NID_basic_constraints, "critical,CA:TRUE"},
                                              {NID_key_usage, "critical,digitalSignature,keyCertSign"},
                                              {NID_subject_alt_name, "IP:127.0.0.1"}};
  for (const auto& e : exts) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, e.first, e.second);
    if (!ext) return false;
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
  if (!X509_sign(cert, key, EVP_sha256())) return false;
  char path[] = "/tmp/qiv-fetch-fuzzer-ca.XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return false;
  FILE* f = fdopen(fd, "w");
  const bool ok = f && PEM_write_X509(f, cert) == 1;
  if (f) fclose(f);
  *key_out = key;
  *cert_out = cert;
  *ca_path = path;
  return ok;
}

std::string nextAnswer(Server* s) {
  std::lock_guard<std::mutex> lk(s->m);
  if (s->answers.empty()) return "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
  std::string a = std::move(s->answers.front());
  s->answers.pop_front();
  return a;
}

// One connection: the request's header, then the next answer, then close.
void serveOne(Server* s, int fd) {
  timeval tv{2, 0};  // a client that stalls is given up (the client never does)
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
  SSL* ssl = SSL_new(s->ctx);
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) == 1) {
    std::string req;
    char buf[4096];
    while (req.find("\r\n\r\n") == std::string::npos && req.size() < 65536) {
      const int n = SSL_read(ssl, buf, sizeof(buf));
      if (n <= 0) break;
      req.append(buf, static_cast<size_t>(n));
    }
    if (req.find("\r\n\r\n") != std::string::npos) {
      const std::string a = nextAnswer(s);
      size_t off = 0;
      while (off < a.size()) {
        const int n = SSL_write(ssl, a.data() + off, static_cast<int>(a.size() - off));
        if (n <= 0) break;
        off += static_cast<size_t>(n);
      }
      SSL_shutdown(ssl);
    }
  }
  SSL_free(ssl);
  close(fd);
  ERR_clear_error();
}

Server* startServer() {
  signal(SIGPIPE, SIG_IGN);
  auto* s = new Server();
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  std::string ca;
  if (!makeCertificate(&key, &cert, &ca)) abort();
  s->ctx = SSL_CTX_new(TLS_server_method());
  if (!s->ctx || SSL_CTX_use_certificate(s->ctx, cert) != 1 || SSL_CTX_use_PrivateKey(s->ctx, key) != 1) abort();
  Quex_SetSetting("ca_bundle", ca.c_str());
  s->ca = ca;
  s->listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  if (bind(s->listener, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || listen(s->listener, 16) != 0 ||
      getsockname(s->listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    abort();
  }
  s->port = ntohs(a.sin_port);
  // The server's one thread lives as long as the fuzzing process.
  std::thread([s] {
    for (;;) {
      const int fd = accept(s->listener, nullptr, nullptr);
      if (fd >= 0) serveOne(s, fd);
    }
  }).detach();
  return s;
}

std::vector<std::string> split(const uint8_t* data, size_t size) {
  std::vector<std::string> out;
  const std::string all(reinterpret_cast<const char*>(data), size);
  const size_t sep = sizeof(kSeparator) - 1;
  size_t at = 0;
  for (;;) {
    const size_t next = all.find(kSeparator, at);
    out.push_back(all.substr(at, next == std::string::npos ? std::string::npos : next - at));
    if (next == std::string::npos) break;
    at = next + sep;
  }
  return out;
}

uint64_t checksum = 0;

void onSegment(uint8_t* data, int len, void*) {
  if (len < 0 || (len > 0 && !data)) __builtin_trap();
  // Every byte handed on must be readable (the sanitizer checks).
  for (int i = 0; i < len; ++i) checksum += data[i];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = (SetLogLevel(LS_NONE), curl_global_init(CURL_GLOBAL_ALL), true);
  (void)quiet;
  static Server* server = startServer();
  if (size > (1u << 20)) return 0;
  {
    std::vector<std::string> answers = split(data, size);
    std::lock_guard<std::mutex> lk(server->m);
    server->answers.assign(answers.begin(), answers.end());
  }
  const std::string base = "https://127.0.0.1:" + std::to_string(server->port);
  // One handle for the whole run, as a reader keeps one: it keeps the loaded
  // CAs and the TLS sessions, so an input costs its fetches, not a start.
  static curl_slist* to = curl_slist_append(nullptr, ("::127.0.0.1:" + std::to_string(server->port)).c_str());
  static CURL* h = [] {
    CURL* c = curl_easy_init();
    curl_easy_setopt(c, CURLOPT_CONNECT_TO, to);
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    // Only this program's certificate is trusted: the system's bundle, read
    // anew for every connection, would cost most of an input's time.
    curl_easy_setopt(c, CURLOPT_CAINFO, server->ca.c_str());
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    return c;
  }();

  std::vector<uint8_t> text;
  const int n = get_data_from_url(h, base + "/vod/rec/index.m3u8?token=t", &text, HLS_KIND_PLAYLIST);
  if (n != static_cast<int>(text.size()) || text.size() > hls_fetch_cap(HLS_KIND_PLAYLIST)) __builtin_trap();
  if (n > 0) {
    auto* pl = new hls_media_playlist();
    pl->url = base + "/vod/rec/index.m3u8?token=t";
    pl->source.assign(text.begin(), text.end());
    if (handle_hls_media_playlist(h, pl) == 0) {
      if (!pl->fmp4_url.empty()) {
        std::vector<uint8_t> init;
        get_data_from_url(h, pl->fmp4_url, &init, HLS_KIND_BINARY);
      }
      for (int i = 0; i < kSegmentsPerInput && i < pl->count; ++i) {
        const int r = download_hls_by_index(h, pl, i, &onSegment, nullptr);
        if (r != 0 && r != -2) __builtin_trap();
      }
      for (const auto& k : pl->keys) {
        if (k.ok && !k.fetched) __builtin_trap();
      }
    }
    media_playlist_cleanup(pl);
  } else if (!text.empty()) {
    __builtin_trap();
  }
  return 0;
}
