// Extra certificate authorities for TLS peers: the certificates of a PEM file
// added to a verifier's store next to the system's, never in place of it and
// never turning verification off.
#pragma once

#include <curl/curl.h>

#include <string>

namespace tlstrust {

// Adds every certificate of the PEM file at path to the store of ssl_ctx (an
// SSL_CTX*). Returns how many were added, or -1 when the file cannot be read.
int AddPemFile(void* ssl_ctx, const std::string& path);

// A CURLOPT_SSL_CTX_FUNCTION: adds the PEM file whose path user points to
// (a const std::string*, the CURLOPT_SSL_CTX_DATA). Never fails the transfer:
// without the extra CAs the peer is checked against the system's alone.
CURLcode CurlAddPemFile(CURL* curl, void* ssl_ctx, void* user);

}  // namespace tlstrust
