// Extra certificate authorities for TLS peers: the certificates of a PEM file
// added to a verifier's store next to the system's, never in place of it and
// never turning verification off.
#pragma once

#include <curl/curl.h>
#include <openssl/types.h>

#include <string>

namespace tlstrust {

// The verifier's store of this process's TLS clients: the system's
// authorities (OpenSSL's default file and folder) and the certificates of the
// PEM file at `extra` (none when empty). Reading the system's bundle costs
// milliseconds of CPU a time and serialises threads inside OpenSSL, so a
// store is built once per extra file and shared by every connection after;
// it is built anew when that file changes (its size, time or inode), and the
// one built before lives on in the connections that hold it. Returns a new
// reference (X509_STORE_free it) or nullptr when none can be made; `added`,
// when given, gets how many of extra's certificates the store holds, or -1
// when the file cannot be read.
X509_STORE* SharedStore(const std::string& extra, int* added = nullptr);

// Sets a curl handle up to verify its peers against SharedStore(*extra)
// (extra: a path that outlives the transfer; nullptr or empty for the
// system's authorities alone) instead of reading the bundle on every
// connection. Peer and host name checks stay as the caller set them.
void CurlUseSharedStore(CURL* curl, const std::string* extra);

}  // namespace tlstrust
