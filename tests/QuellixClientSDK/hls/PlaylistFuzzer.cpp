// Playlist text and segment bytes from outside: the parser (no fetches) and
// the decryption with its padding check.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "QuellixPullStream/hls/HlsPlaylist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  hls_media_playlist pl;
  pl.url = "https://cloud.example:8443/vod/rec/index.m3u8?token=t";
  pl.source.assign(reinterpret_cast<const char*>(data), size);
  get_playlist_type(pl.source);
  handle_hls_media_playlist(nullptr, &pl);
  for (const auto& s : pl.media_segment) hls_resolve_url(pl.url, s.url);

  hls_pkcs7_unpadded_length(data, static_cast<int>(size));
  if (size >= 32) {
    std::vector<uint8_t> out;
    hls_aes128_decrypt(data, data + 16, data + 32, static_cast<int>(size - 32), &out);
    if (!out.empty()) hls_pkcs7_unpadded_length(out.data(), static_cast<int>(out.size()));
  }
  return 0;
}
