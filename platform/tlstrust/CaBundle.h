// The trust of this process's TLS clients: the system's certificate
// authorities, and the certificates of an extra PEM file next to them, never
// in place of them and never turning verification off; read once and shared
// by every connection.
//
// Linking this module also keeps the crypto library's shared state to the
// process's end: it has no clean-up at exit, so a thread still inside it
// while the program quits never reads freed memory.
#pragma once

#include <curl/curl.h>

#include <string>

namespace tlstrust {

// Makes the process's shared store the verifier's store of ssl_ctx (an
// SSL_CTX*): the system's authorities (OpenSSL's default file and folder) and
// the certificates of the PEM file at `extra` (none when empty). Reading the
// system's bundle costs milliseconds of CPU a time and serialises threads
// inside OpenSSL, so a store is built once per extra file, by one thread
// while the others wait for it, and shared by every connection after; it is
// built anew when that file changes (its size, time or inode), and the one
// built before lives on in the connections that hold it. False when no store
// can be made. `added`, when given, gets how many of extra's certificates the
// store holds, or -1 when the file cannot be read.
bool UseSharedStore(void* ssl_ctx, const std::string& extra, int* added = nullptr);

// Sets a curl handle up to read no bundle of its own on any connection: its
// CURLOPT_SSL_CTX_FUNCTION `install` (with `data`) hands each connection its
// store, through UseSharedStore. Peer and host name checks stay as the
// caller set them.
void CurlTrustFromCallback(CURL* curl, curl_ssl_ctx_callback install, void* data);

// The same with a callback of this module's: the shared store of *extra (a
// path that outlives the transfer; nullptr or empty for the system's
// authorities alone).
void CurlUseSharedStore(CURL* curl, const std::string* extra);

}  // namespace tlstrust
