#include "CaBundle.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <map>
#include <mutex>

namespace tlstrust {

namespace {

// The crypto library's first initialisation registers an exit handler that
// frees its shared state (method tables, providers, names) when the process
// ends, whatever other threads are doing in it then: a thread of ours that
// is still reading a certificate bundle or setting up a connection as the
// program quits would read freed memory, and no bounded wait at exit can
// make sure none is. The process keeps that state to its end instead (the
// system takes the memory back with the process): the library is first
// initialised here, at program load, asking for no exit handler, before
// anything else of the program (a toolkit, another library) initialises it
// with one (ahead of the program's own initialisers too). Every TLS client
// of ours links this module.
__attribute__((constructor(101))) void InitCryptoWithoutExitCleanUp() {
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
}

int AddPemFileTo(X509_STORE* store, const std::string& path) {
  BIO* bio = BIO_new_file(path.c_str(), "r");
  if (!bio) {
    ERR_clear_error();
    return -1;
  }
  int added = 0;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    if (X509_STORE_add_cert(store, cert) == 1) ++added;
    X509_free(cert);
  }
  ERR_clear_error();  // the end of the file reads as an error
  BIO_free(bio);
  return added;
}

// What says the extra file changed.
struct FileId {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{};
  bool operator==(const FileId& o) const {
    return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec;
  }
};

FileId IdOf(const std::string& path) {
  FileId id;
  struct stat st {};
  if (path.empty() || stat(path.c_str(), &st) != 0) return id;
  id.exists = true;
  id.dev = st.st_dev;
  id.ino = st.st_ino;
  id.size = st.st_size;
  id.mtime = st.st_mtim;
  return id;
}

struct Built {
  FileId id;
  X509_STORE* store = nullptr;
  int added = 0;
};

// Per extra path, the newest store. g_m guards the look-up and the swap
// only; g_building lets one thread build while the others that missed wait
// for its store instead of reading the same files at once.
std::mutex g_m, g_building;
std::map<std::string, Built>& Stores() {
  static auto* stores = new std::map<std::string, Built>();  // lives to the end, as connections may
  return *stores;
}

// A new reference to the store of `extra` if it is built for the file as it
// is now, else nullptr.
X509_STORE* Cached(const std::string& extra, const FileId& id, int* added) {
  std::lock_guard<std::mutex> l(g_m);
  auto it = Stores().find(extra);
  if (it == Stores().end() || !(it->second.id == id) || X509_STORE_up_ref(it->second.store) != 1) return nullptr;
  if (added) *added = it->second.added;
  return it->second.store;
}

// A new reference to the shared store of `extra`, or nullptr.
X509_STORE* SharedStore(const std::string& extra, int* added) {
  const FileId id = IdOf(extra);
  if (X509_STORE* store = Cached(extra, id, added)) return store;
  std::lock_guard<std::mutex> building(g_building);
  if (X509_STORE* store = Cached(extra, id, added)) return store;  // built meanwhile
  Built b;
  b.id = id;
  b.store = X509_STORE_new();
  if (!b.store) return nullptr;
  if (X509_STORE_set_default_paths(b.store) != 1) {
    ERR_clear_error();
    X509_STORE_free(b.store);
    return nullptr;
  }
  b.added = extra.empty() ? 0 : AddPemFileTo(b.store, extra);
  if (added) *added = b.added;
  if (X509_STORE_up_ref(b.store) != 1) {
    X509_STORE_free(b.store);
    return nullptr;
  }
  X509_STORE* old = nullptr;
  {
    std::lock_guard<std::mutex> l(g_m);
    Built& slot = Stores()[extra];
    old = slot.store;
    slot = b;
  }
  if (old) X509_STORE_free(old);
  return b.store;
}

CURLcode InstallSharedStore(CURL*, void* ssl_ctx, void* user) {
  const std::string* extra = static_cast<const std::string*>(user);
  // No trust at all: no peer could be verified.
  return UseSharedStore(ssl_ctx, extra ? *extra : std::string()) ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

}  // namespace

bool UseSharedStore(void* ssl_ctx, const std::string& extra, int* added) {
  X509_STORE* store = SharedStore(extra, added);
  if (!store) return false;
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), store);
  X509_STORE_free(store);
  return true;
}

void CurlTrustFromCallback(CURL* curl, curl_ssl_ctx_callback install, void* data) {
  curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, install);
  curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, data);
}

void CurlUseSharedStore(CURL* curl, const std::string* extra) {
  CurlTrustFromCallback(curl, &InstallSharedStore, const_cast<std::string*>(extra));
}

}  // namespace tlstrust
