#pragma once

#include <QtGlobal>

// Limits of the vendor cloud requests.
namespace CloudTunables {
// Every gateway request is abandoned after this long: the gateway answers in
// well under a second, and a caller waiting in a nested event loop must not
// hang on a silent peer.
constexpr int kRequestTimeoutMs = 10000;
// Largest JSON reply kept: real replies are a few kilobytes (a day's event
// sessions at most a few hundred); anything beyond is not a gateway answer.
constexpr qint64 kMaxJsonBytes = 8LL * 1024 * 1024;
// Largest event picture or video segment downloaded: segments are a few
// seconds of camera video (well under 10 MB); the whole file is held in
// memory and decrypted at once.
constexpr qint64 kMaxMediaBytes = 64LL * 1024 * 1024;
// Redirects a media download follows (https to https only): a storage or
// CDN hands a file on once or twice; a longer chain is a loop.
constexpr int kMaxRedirects = 5;
// The usage-statistics upload gives up after this long: nobody waits for it,
// but a reply that never finishes must not be kept alive for ever.
constexpr int kStatUploadTimeoutMs = 30000;

// kRequestTimeoutMs, unless a test shortened it to drive silent peers fast.
int requestTimeoutMs();
void setRequestTimeoutMsForTest(int ms);
}  // namespace CloudTunables
