#include "QuellixPullStream/StreamTunables.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "common/SdkSettings.h"

namespace stream_tun {
namespace {
// The one reading of a time setting: a whole number of milliseconds from 1
// to kMaxSettingMs, written in digits alone; anything else (or none) gives the
// default: a sign or blanks, which strtoll would skip or take, and a number
// too long for strtoll's range (it gives that range's end) included.
int64_t SettingMs(const char* key, int64_t def) {
  const std::string v = qx::Setting(key);
  if (v.empty() || v.find_first_not_of("0123456789") != std::string::npos) return def;
  char* end = nullptr;
  const long long ms = strtoll(v.c_str(), &end, 10);
  return end && *end == '\0' && ms > 0 && ms <= kMaxSettingMs ? ms : def;
}
}  // namespace
int64_t P2PTimeoutMs() { return SettingMs("stream.p2p_timeout_ms", kP2PRaceMs); }
int64_t P2PNoFrameMs() { return SettingMs("stream.p2p_timeout_ms", kP2PNoFrameMs); }
int64_t OfflineWaitMs() { return SettingMs("stream.offline_wait_ms", kReopenOfflineWaitMs); }
int64_t StunLookupMs() { return SettingMs("stream.stun_lookup_ms", kStunLookupMs); }
int RelayConnectTimeoutS() {
  const int64_t ms = SettingMs("stream.relay_connect_ms", int64_t{kRelayConnectTimeoutS} * 1000);
  return static_cast<int>((ms + 999) / 1000);
}
int64_t RelayRetryMs() { return std::min(SettingMs("stream.relay_retry_ms", kRelayRetryMs), kRelayRetryMs); }
int64_t RelayPreConnectSilenceMs() {
  return std::min(SettingMs("stream.preconnect_silence_ms", kRelayPreConnectSilenceMs), kRelayPreConnectSilenceMs);
}
}  // namespace stream_tun
