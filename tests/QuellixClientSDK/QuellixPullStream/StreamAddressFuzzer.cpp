// Live-address answers from the cloud into peer-to-peer and relay configurations.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "QuellixPullStream/StreamAddress.h"

// Splits each fuzz input at its first newline into two address fields, builds both configurations
// from them, then gives the unsplit bytes to the parsers. A broken bound or missing terminator
// traps, which the fuzzer reports as a crash.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // signalUrl, a newline, stunUrl; the fields need not be terminated.
  const uint8_t* nl = static_cast<const uint8_t*>(memchr(data, '\n', size));
  size_t first = nl ? static_cast<size_t>(nl - data) : size;
  _URLInfo info;
  // Filled with non-zero bytes so that no field has a terminator unless the input brings one.
  memset(&info, 'x', sizeof info);
  memcpy(info.signalUrl, data, first < sizeof info.signalUrl ? first : sizeof info.signalUrl);
  if (nl) {
    // Cannot wrap: a newline was found, so first is below size; "ab\n" gives 3 - 2 - 1 = 0.
    size_t rest = size - first - 1;
    memcpy(info.stunUrl, nl + 1, rest < sizeof info.stunUrl ? rest : sizeof info.stunUrl);
  }
  _P2PConfig p2p;
  BuildP2PConfig(info, 0, &p2p);
  if (strnlen(p2p.session, sizeof p2p.session) == sizeof p2p.session) __builtin_trap();
  if (strnlen(p2p.stun_key, sizeof p2p.stun_key) == sizeof p2p.stun_key) __builtin_trap();
  if (strnlen(p2p.stun_server, sizeof p2p.stun_server) == sizeof p2p.stun_server) __builtin_trap();
  if (strnlen(p2p.signal_url, sizeof p2p.signal_url) == sizeof p2p.signal_url) __builtin_trap();
  if (p2p.stun_port < 0 || p2p.stun_port > 65535) __builtin_trap();
  _RtmpConfig rtmp;
  BuildRtmpConfig(info, &rtmp);
  // No input reaches info.relayUrl, still all 'x', so the terminator must come from
  // BuildRtmpConfig.
  if (strnlen(rtmp.relayUrl, sizeof info.relayUrl) == sizeof info.relayUrl) __builtin_trap();
  // The same texts through the stand-alone readers.
  const std::string whole(reinterpret_cast<const char*>(data), size);
  std::string host, key, session;
  int port = -1;
  // The port counts only on success; after a failure it may still be -1.
  if (ParseStun(whole, &host, &port, &key) == 0 && (port < 0 || port > 65535)) __builtin_trap();
  ParseSignal(whole, &session);
  if (RedactAddress(whole).size() > whole.size() + 4) __builtin_trap();
  checkIpRange(whole.substr(0, 4), 1);
  return 0;
}
