/*
 * Turns the text of an HLS master playlist into variants, each an absolute address with its bit
 * rate. The text is walked line by line: a stream tag sets the bandwidth and a pending flag, and
 * the next address line is resolved, filtered and stored with that bandwidth. Input and results
 * share the caller's struct, whose url and source must be filled before the call.
 */
#include "QuellixPullStream/hls/unused/HlsMasterPlaylist.h"

#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "QuellixPullStream/hls/HlsTunables.h"
#include "common/ZanLog.h"

namespace {

bool has_prefix(const std::string& s, const char* p) { return s.compare(0, strlen(p), p) == 0; }

bool has_scheme(const std::string& url, const char* scheme) {
  const size_t n = strlen(scheme);
  return url.size() >= n && strncasecmp(url.c_str(), scheme, n) == 0;
}

// The BANDWIDTH attribute of an attribute list ("A=B,C=\"D,E\""): bits per
// second, 0 when absent or not a decimal number; values past 32 bits are capped.
uint32_t bandwidth_of(const std::string& list) {
  // Each round cuts out one name and value, stepping over a quoted value whole so that commas
  // inside it do not split the list. With CODECS="a,b",BANDWIDTH=1280000 the first round ends at
  // the comma after the closing quote and the second returns 1280000. Whole names are compared, so
  // AVERAGE-BANDWIDTH does not match.
  size_t i = 0;
  while (i < list.size()) {
    const size_t eq = list.find('=', i);
    if (eq == std::string::npos) return 0;
    std::string name = list.substr(i, eq - i);
    name.erase(0, name.find_first_not_of(' '));
    size_t j = eq + 1;
    std::string value;
    if (j < list.size() && list[j] == '"') {
      size_t close = list.find('"', j + 1);
      if (close == std::string::npos) close = list.size();
      value = list.substr(j + 1, close - j - 1);
      j = close + 1;
    } else {
      const size_t end = list.find(',', j);
      value = list.substr(j, end == std::string::npos ? std::string::npos : end - j);
    }
    const size_t comma = list.find(',', j);
    if (name == "BANDWIDTH") {
      if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos) return 0;
      // strtoull reports overflow through errno and leaves it alone on success, so a stale ERANGE
      // has to be cleared first.
      errno = 0;
      const unsigned long long v = strtoull(value.c_str(), nullptr, 10);
      return errno == ERANGE || v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v);
    }
    if (comma == std::string::npos) return 0;
    i = comma + 1;
  }
  return 0;
}

}  // namespace

int handle_hls_master_playlist(hls_master_playlist* master) {
  // Cleared first, so that variants of an earlier parse do not survive a return of 1.
  master->media_playlist.clear();
  master->count = 0;
  if (get_playlist_type(master->source) != HLS_MASTER_PLAYLIST) return 1;
  const bool over_https = has_scheme(master->url, "https://");
  const std::string& s = master->source;
  bool pending = false;  // a stream tag waits for its address
  uint32_t bandwidth = 0;
  size_t pos = 0;
  while (pos < s.size()) {
    const size_t nl = s.find('\n', pos);
    std::string line = s.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    pos = nl == std::string::npos ? s.size() : nl + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    if (line.empty()) continue;
    if (has_prefix(line, "#EXT-X-STREAM-INF:")) {
      pending = true;
      bandwidth = bandwidth_of(line.substr(strlen("#EXT-X-STREAM-INF:")));
      continue;
    }
    if (line[0] == '#' || !pending) continue;
    // Cleared before the checks, so that a refused address uses up its tag and a second address
    // line under it is not taken.
    pending = false;
    const std::string url = hls_resolve_url(master->url, line);
    if (!(has_scheme(url, "https://") || (!over_https && has_scheme(url, "http://"))) ||
        url.size() > static_cast<size_t>(hls::kMaxUrlLength)) {
      ZanLog(LS_WARNING, ZAN_TAG_PULLSTREAM, "master playlist, variant left out: %s", hls_log_url(url).c_str());
      continue;
    }
    // Refused variants were skipped above and do not count towards the limit.
    if (master->count >= hls::kMaxVariants) {
      ZanLog(LS_WARNING, ZAN_TAG_PULLSTREAM, "master playlist, more than %d variants, the rest left out",
             hls::kMaxVariants);
      break;
    }
    hls_media_playlist variant;
    variant.url = url;
    variant.bitrate = bandwidth;
    master->media_playlist.push_back(std::move(variant));
    ++master->count;
  }
  return 0;
}

void master_playlist_cleanup(hls_master_playlist* master) { delete master; }
