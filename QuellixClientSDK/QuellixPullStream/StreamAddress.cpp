/*
 * Cuts the texts of a live-address answer into the peer-to-peer and relay configurations, and
 * turns a STUN host into an IPv4 address. BuildP2PConfig leaves the STUN host as it was written;
 * WithStunAddress in StreamMdl.cpp passes it to GetStunServerIp before a connect. That returns a
 * dotted address at once and sends other text through ParseDomainName to a look-up on a helper
 * thread with a bounded wait. The functions keep no state between calls; only a look-up's result
 * is shared, between its two threads.
 */
#include "QuellixPullStream/StreamAddress.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <pthread.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "QuellixPullStream/StreamTunables.h"
#include "common/TextField.h"
#include "common/ZanLog.h"
#include "common/LockCheck.h"

namespace {

std::string UpToSpace(const std::string& text) {
  // The cast matters: isspace is undefined for a negative char, which a byte above 127 can be.
  size_t end = 0;
  while (end < text.size() && !isspace(static_cast<unsigned char>(text[end]))) ++end;
  return text.substr(0, end);
}

// The field of the answer as a text (bounded by the field, terminated or not).
}  // namespace

void BuildP2PConfig(const _URLInfo& info, int stream_type, _P2PConfig* p2p) {
  if (!p2p) return;
  memset(p2p, 0, sizeof(*p2p));
  p2p->stream_type = stream_type;

  const std::string signal = qx::FieldText(info.signalUrl, sizeof info.signalUrl);
  // Only the first "&" is looked at: "a?x=1&session=s" gives "s", but "a?x=1&y=2&session=s" leaves
  // the session empty.
  size_t amp = signal.find('&');
  static const char kSession[] = "session=";
  if (amp != std::string::npos && signal.compare(amp + 1, sizeof kSession - 1, kSession) == 0)
    qx::CopyToField(p2p->session, sizeof p2p->session, UpToSpace(signal.substr(amp + sizeof kSession)));
  qx::CopyToField(p2p->signal_url, sizeof p2p->signal_url, signal);

  const std::string stun = qx::FieldText(info.stunUrl, sizeof info.stunUrl);
  size_t colon = stun.find(':');
  // Without a port separator the STUN fields keep the zeros of the memset; session and signal_url
  // are already filled.
  if (colon == std::string::npos) return;
  qx::CopyToField(p2p->stun_server, sizeof p2p->stun_server, stun.substr(0, colon));
  long port = 0;
  // Stops at the first non-digit or once the value passes 65535, so long digit runs cannot
  // overflow. "70000" ends the loop at 70000 and is stored as 0, as is a missing port.
  for (size_t i = colon + 1; i < stun.size() && isdigit(static_cast<unsigned char>(stun[i])) && port <= 65535; ++i)
    port = port * 10 + (stun[i] - '0');
  p2p->stun_port = port <= 65535 ? static_cast<int>(port) : 0;
  size_t key = stun.find("?key=", colon);
  if (key != std::string::npos) qx::CopyToField(p2p->stun_key, sizeof p2p->stun_key, UpToSpace(stun.substr(key + 5)));
}

void BuildRtmpConfig(_URLInfo& info, _RtmpConfig* rtmp) {
  if (!rtmp) return;
  memset(rtmp, 0, sizeof(*rtmp));
  // Writes into the caller's answer, hence the non-const info: relayUrl is handed on as a plain C
  // string and must end inside its field.
  info.relayUrl[sizeof info.relayUrl - 1] = '\0';
  rtmp->relayUrl = info.relayUrl;
  rtmp->bEncrypt = true;
  rtmp->iv = info.crypto_iv;
  rtmp->key = info.crypto_key;
  rtmp->force_standard_mode = 0;
}

int checkIpRange(const std::string& text, int minimum) {
  // At most three digits keep v at 999 or less; leading zeros pass, so "007" counts as 7.
  if (text.empty() || text.size() > 3) return -1;
  int v = 0;
  for (char c : text) {
    if (!isdigit(static_cast<unsigned char>(c))) return -1;
    v = v * 10 + (c - '0');
  }
  return v >= minimum && v <= 255 ? 0 : -1;
}

namespace {

// The system's look-up: the first IPv4 address of host as text, or empty.
std::string SystemLookUp(const std::string& host) {
  addrinfo hints;
  memset(&hints, 0, sizeof hints);
  // Restricting the answer to IPv4 is what makes the cast to sockaddr_in below valid.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* res = nullptr;
  std::string ip;
  qx::MayBlock("name look-up");
  if (getaddrinfo(host.c_str(), nullptr, &hints, &res) == 0 && res) {
    char buf[INET_ADDRSTRLEN] = {0};
    const auto* sin = reinterpret_cast<const sockaddr_in*>(res->ai_addr);
    if (inet_ntop(AF_INET, &sin->sin_addr, buf, sizeof buf)) ip = buf;
  }
  if (res) freeaddrinfo(res);
  return ip;
}

// SystemLookUp on a short-lived thread of its own, waited for at most
// timeout_ms. The system look-up cannot be interrupted: a late one finishes
// on its own and its answer is dropped.
std::string LookUpBounded(const std::string& host, int64_t timeout_ms) {
  struct Shared {
    qx::CheckedMutex m;
    qx::CheckedCondition cv;
    bool done = false;
    std::string ip;
  };
  // Owned jointly with the detached thread, which may still write its result after this function
  // has timed out and returned; locals captured by reference would be gone by then.
  auto shared = std::make_shared<Shared>();
  try {
    std::thread([shared, host] {
      pthread_setname_np(pthread_self(), "qx_stun_lookup");
      // Looked up before the lock is taken, otherwise the waiting caller could not reacquire the
      // mutex at its time-out.
      std::string ip = SystemLookUp(host);
      std::lock_guard<qx::CheckedMutex> lock(shared->m);
      shared->ip = ip;
      shared->done = true;
      shared->cv.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return SystemLookUp(host);  // no thread to spare: look up here
  }
  std::unique_lock<qx::CheckedMutex> lock(shared->m);
  // The predicate covers an answer that came before the wait began, and spurious wake-ups.
  if (!shared->cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return shared->done; })) {
    ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "ParseDomainName, %s not resolved within %lld ms", host.c_str(),
           static_cast<long long>(timeout_ms));
    return std::string();
  }
  return shared->ip;
}

}  // namespace

std::string ParseDomainName(const std::string& host) {
  std::string ip = host.empty() ? std::string() : LookUpBounded(host, stream_tun::StunLookupMs());
  if (ip.empty()) ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "ParseDomainName, gethostbyname with %s failed", host.c_str());
  return ip;
}

std::string GetStunServerIp(const std::string& host) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = host.find('.', start);
    // The piece after the last dot is added too, even when empty: "1.2.3." gives four parts, fails
    // on the empty one and is treated as a name.
    parts.push_back(host.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (host.find('.') != std::string::npos && parts.size() == 4 && checkIpRange(parts[0], 1) == 0 &&
      checkIpRange(parts[1], 0) == 0 && checkIpRange(parts[2], 0) == 0 && checkIpRange(parts[3], 1) == 0)
    return host;
  return ParseDomainName(host);
}

// Stricter than BuildP2PConfig: a non-digit in the port or a value above 65535 fails the whole
// call, and the key runs to the end of the text. Outputs may be null and are written only on
// success.
int ParseStun(const std::string& address, std::string* host, int* port, std::string* key) {
  size_t colon = address.find(':');
  if (colon == std::string::npos) return -1;
  size_t k = address.find("?key=", colon);
  if (k == std::string::npos) return -1;
  long p = 0;
  for (size_t i = colon + 1; i < k; ++i) {
    // Checking p before it grows bounds it at 655359; the test after the loop catches a last digit
    // that took it past 65535.
    if (!isdigit(static_cast<unsigned char>(address[i])) || p > 65535) return -1;
    p = p * 10 + (address[i] - '0');
  }
  if (p > 65535) return -1;
  if (host) *host = address.substr(0, colon);
  if (port) *port = static_cast<int>(p);
  if (key) *key = address.substr(k + 5);
  return 0;
}

int ParseSignal(const std::string& address, std::string* session) {
  static const char kSession[] = "session=";
  size_t s = address.find(kSession);
  if (s == std::string::npos) return -1;
  // Takes everything after the marker, including later parameters; no "&" is needed before it,
  // unlike in BuildP2PConfig.
  if (session) *session = address.substr(s + sizeof kSession - 1);
  return 0;
}

std::string RedactAddress(const std::string& address) {
  size_t q = address.find('?');
  return q == std::string::npos ? address : address.substr(0, q) + "?...";
}
