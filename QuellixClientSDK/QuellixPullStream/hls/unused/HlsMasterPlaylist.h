// HLS master playlists: the variant (media playlist) addresses they list,
// each with its bandwidth.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "QuellixPullStream/hls/HlsPlaylist.h"

struct hls_master_playlist {
  std::string url;     // the address the master playlist was fetched from
  std::string source;  // the playlist text while it is parsed
  int32_t count = 0;   // number of variants
  // One per variant in playlist order: url (absolute) and bitrate (the
  // BANDWIDTH attribute in bits per second; 0 when it is missing or unreadable).
  std::vector<hls_media_playlist> media_playlist;
};

// Parses master->source into its variants: every "#EXT-X-STREAM-INF" tag and
// the address on the next line that is neither empty nor a tag. Addresses
// are resolved against master->url; when that is https, a variant not over
// https is left out (no downgrade), as is one that is not http(s) at all or
// longer than hls::kMaxUrlLength. At most hls::kMaxVariants are kept.
// 0, or 1 when the text is not a master playlist.
int handle_hls_master_playlist(hls_master_playlist* master);

// Releases a master playlist made with new.
void master_playlist_cleanup(hls_master_playlist* master);
