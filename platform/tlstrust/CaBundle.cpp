#include "CaBundle.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace tlstrust {

int AddPemFile(void* ssl_ctx, const std::string& path) {
  BIO* bio = BIO_new_file(path.c_str(), "r");
  if (!bio) return -1;
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  int added = 0;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    if (X509_STORE_add_cert(store, cert) == 1) ++added;
    X509_free(cert);
  }
  ERR_clear_error();  // the end of the file reads as an error
  BIO_free(bio);
  return added;
}

CURLcode CurlAddPemFile(CURL*, void* ssl_ctx, void* user) {
  AddPemFile(ssl_ctx, *static_cast<const std::string*>(user));
  return CURLE_OK;
}

}  // namespace tlstrust
