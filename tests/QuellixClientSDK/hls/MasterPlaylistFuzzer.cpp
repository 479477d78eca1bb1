// Master playlist text as a server sends it, parsed into its variants. The
// first byte picks the address it was fetched from (https, http, bare);
// every variant kept must be an address the parser promises.
#include <cstddef>
#include <cstdint>
#include <string>

#include "QuellixPullStream/hls/HlsTunables.h"
#include "QuellixPullStream/hls/unused/HlsMasterPlaylist.h"
#include "common/ZanLog.h"

namespace {

bool starts_nocase(const std::string& s, const char* p) {
  for (size_t i = 0; p[i]; ++i) {
    if (i >= s.size() || (s[i] | 0x20) != (p[i] | 0x20)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = (SetLogLevel(LS_NONE), true);
  (void)quiet;
  if (size < 1 || size > (1u << 20)) return 0;
  static const char* const kBases[] = {"https://cdn.example.test/rec/master.m3u8?token=a",
                                       "http://cdn.example.test/rec/master.m3u8", "master.m3u8"};
  auto* m = new hls_master_playlist();
  m->url = kBases[data[0] % 3];
  m->source.assign(reinterpret_cast<const char*>(data + 1), size - 1);
  const bool over_https = data[0] % 3 == 0;
  if (handle_hls_master_playlist(m) == 0) {
    if (m->count != static_cast<int32_t>(m->media_playlist.size()) || m->count > hls::kMaxVariants)
      __builtin_trap();
    for (const auto& v : m->media_playlist) {
      if (v.url.empty() || v.url.size() > static_cast<size_t>(hls::kMaxUrlLength)) __builtin_trap();
      if (!starts_nocase(v.url, "https://") && (over_https || !starts_nocase(v.url, "http://"))) __builtin_trap();
    }
  } else if (m->count != 0 || !m->media_playlist.empty()) {
    __builtin_trap();
  }
  master_playlist_cleanup(m);
  return 0;
}
