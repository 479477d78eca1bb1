#include "QuellixPullStream/hls/HlsPlaylist.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>

#include "CaBundle.h"
#include "QuellixPullStream/hls/HlsTunables.h"
#include "common/SdkSettings.h"
#include "common/ZanLog.h"
#include "common/LockCheck.h"

namespace {

const char kUserAgent[] = "Mozilla/5.0 (Windows NT 6.1; WOW64; rv:13.0) Gecko/20100101 Firefox/13.0.1";

struct Download {
  std::vector<uint8_t>* buf;
  size_t cap = 0;        // the body may not grow past this
  bool too_large = false;
  // The answer whose header lines are being read: its status and the length
  // it announces (-1 none). Each answer of a redirect chain starts anew.
  long status = 0;
  int64_t announced = -1;
};

bool starts_with_nocase(const char* p, size_t n, const char* prefix) {
  const size_t k = strlen(prefix);
  if (n < k) return false;
  for (size_t i = 0; i < k; ++i) {
    if (tolower(static_cast<unsigned char>(p[i])) != prefix[i]) return false;
  }
  return true;
}

// Header lines of every answer of the fetch, redirects included. Only a 2xx
// answer's body is content, so only its announced length is held against the
// cap, once its header is complete and before any of its body is read. A
// redirect's own body is never kept (libcurl skips it when it follows), and
// any other status fails the fetch, so neither counts against the cap.
size_t header_line(char* data, size_t size, size_t count, void* user) {
  Download* d = static_cast<Download*>(user);
  const size_t n = size * count;
  const char* p = data;
  if (starts_with_nocase(p, n, "http/")) {
    // A status line starts another answer: "HTTP/1.1 302 Found", "HTTP/2 200".
    size_t i = 5;
    while (i < n && p[i] != ' ') ++i;
    while (i < n && p[i] == ' ') ++i;
    long status = 0;
    for (int digits = 0; digits < 3 && i < n && isdigit(static_cast<unsigned char>(p[i])); ++digits, ++i) {
      status = status * 10 + (p[i] - '0');
    }
    d->status = status;
    d->announced = -1;
  } else if (starts_with_nocase(p, n, "content-length:")) {
    size_t i = strlen("content-length:");
    while (i < n && (p[i] == ' ' || p[i] == '\t')) ++i;
    int64_t v = 0;
    bool any = false;
    for (; i < n && isdigit(static_cast<unsigned char>(p[i])); ++i) {
      any = true;
      // Anything past the largest cap is as good as infinite.
      if (v <= hls::kMaxDownloadBytes) v = v * 10 + (p[i] - '0');
    }
    if (any) d->announced = v;
  } else if ((n == 2 && p[0] == '\r' && p[1] == '\n') || (n == 1 && p[0] == '\n')) {
    // The header is complete.
    if (d->status >= 200 && d->status <= 299 && d->announced >= 0) {
      if (static_cast<uint64_t>(d->announced) > d->cap) {
        d->too_large = true;
        return 0;  // ends the transfer before the body is read
      }
      // A body of known length (within the cap) is held in one piece.
      if (d->buf->empty()) d->buf->reserve(static_cast<size_t>(d->announced));
    }
  }
  return n;
}

// Appends one delivery. The buffer doubles as it fills (never past the cap),
// so a large body is copied a logarithmic number of times; a body that would
// pass the cap ends the transfer before the bytes are kept.
size_t append_data(void* data, size_t size, size_t count, void* user) {
  Download* d = static_cast<Download*>(user);
  const size_t n = size * count;
  if (n >= static_cast<size_t>(hls::kDownloadStep)) return 0;  // ends the transfer
  const size_t used = d->buf->size();
  if (n > d->cap - used) {
    d->too_large = true;
    return 0;
  }
  if (used + n > d->buf->capacity()) {
    size_t grown = std::max(d->buf->capacity() * 2, static_cast<size_t>(hls::kDownloadFirstReserve));
    grown = std::max(grown, used + n);
    d->buf->reserve(std::min(grown, d->cap));
  }
  const uint8_t* p = static_cast<const uint8_t*>(data);
  d->buf->insert(d->buf->end(), p, p + n);
  return n;
}

int abort_check(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const std::atomic<bool>* abort = static_cast<const std::atomic<bool>*>(user);
  return abort && abort->load() ? 1 : 0;
}

// The PEM file of the "ca_bundle" setting is trusted beside the system's CAs,
// in the store every connection shares (tlstrust::UseSharedStore).
CURLcode trust_extra_cas(CURL*, void* ssl_ctx, void*) {
  return tlstrust::UseSharedStore(ssl_ctx, qx::Setting("ca_bundle")) ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

bool starts_with(const std::string& s, const char* p) { return s.compare(0, strlen(p), p) == 0; }

// Attribute list of a tag ("A=B,C=\"D,E\"") as name -> value without quotes.
std::map<std::string, std::string> parse_attributes(const std::string& list) {
  std::map<std::string, std::string> out;
  size_t i = 0;
  while (i < list.size()) {
    size_t eq = list.find('=', i);
    if (eq == std::string::npos) break;
    std::string name = list.substr(i, eq - i);
    name.erase(0, name.find_first_not_of(' '));
    size_t j = eq + 1;
    std::string value;
    if (j < list.size() && list[j] == '"') {
      size_t close = list.find('"', j + 1);
      if (close == std::string::npos) close = list.size();
      value = list.substr(j + 1, close - j - 1);
      j = close + 1;
      j = list.find(',', j);
    } else {
      size_t comma = list.find(',', j);
      value = list.substr(j, comma == std::string::npos ? std::string::npos : comma - j);
      j = comma;
    }
    out[name] = value;
    if (j == std::string::npos) break;
    i = j + 1;
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "0x" and up to 32 hexadecimal digits (either case), right-aligned in 16 bytes.
bool parse_iv(const std::string& text, uint8_t iv[16]) {
  if (text.size() < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return false;
  std::string digits = text.substr(2);
  if (digits.empty() || digits.size() > 32) return false;
  for (char c : digits) {
    if (hex_value(c) < 0) return false;
  }
  digits.insert(0, 32 - digits.size(), '0');
  return str_to_bin(iv, digits.c_str(), 16);
}


}  // namespace

std::string hls_log_url(const std::string& url) { return url.substr(0, url.find('?')); }

void hls_setup_handle(CURL* handle, const std::atomic<bool>* abort) {
  // Keys, segments and pictures come over https only: no plain fetch, and no
  // redirect to one. Redirects between https addresses are followed, a few.
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, hls::kMaxRedirects);
  curl_easy_setopt(handle, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, hls::kFetchTimeoutMs);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  tlstrust::CurlTrustFromCallback(handle, &trust_extra_cas, nullptr);
  curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, abort ? 0L : 1L);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &abort_check);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(abort));
}

size_t hls_fetch_cap(int kind) {
  return kind == HLS_KIND_KEY ? static_cast<size_t>(hls::kKeyBytes) : static_cast<size_t>(hls::kMaxDownloadBytes);
}

int get_data_from_url(CURL* handle, const std::string& url_in, std::vector<uint8_t>* out, int kind,
                      const std::atomic<bool>* abort) {
  out->clear();
  out->shrink_to_fit();
  if (!handle) return 0;
  std::string url = url_in.substr(0, url_in.find('\r'));
  if (url.size() > static_cast<size_t>(hls::kMaxUrlLength)) {
    ZanLog(LS_ERROR, ZAN_TAG_GETURL, "get_data_from_url error, address too long, url =[%s]",
           hls_log_url(url).c_str());
    return 0;
  }
  Download d{out, hls_fetch_cap(kind)};
  hls_setup_handle(handle, abort);
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  // A body announced larger than the cap is refused before any of it is
  // read (header_line); one without a length is cut by append_data. libcurl's
  // own file size limit is not used: it holds every answer's announced length
  // against it, a redirect's own body too, which is never content.
  curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(0));
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &header_line);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &d);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &append_data);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &d);
  qx::MayBlock("network wait");
  CURLcode rc = curl_easy_perform(handle);
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  // Options that point at this frame are not left on the handle.
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, nullptr);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, nullptr);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, nullptr);
  bool ok = rc == CURLE_OK;
  if (!ok) {
    ZanLog(LS_ERROR, ZAN_TAG_GETURL, "get_data_from_url error,  url =[%s], curl_easy_perform ret=%d%s",
           hls_log_url(url).c_str(), static_cast<int>(rc), d.too_large ? ", answer too large" : "");
  } else if (status < 200 || status > 299) {
    // A redirect not followed (too many, to another scheme, without an
    // address) or any other status: its body is never the content.
    ZanLog(LS_ERROR, ZAN_TAG_GETURL, "get_data_from_url error,  url =[%s], http status=%ld",
           hls_log_url(url).c_str(), status);
    ok = false;
  } else if (kind == HLS_KIND_KEY && out->size() != static_cast<size_t>(hls::kKeyBytes)) {
    ZanLog(LS_ERROR, ZAN_TAG_GETURL, "get_data_from_url error,  url =[%s], key of %zu bytes",
           hls_log_url(url).c_str(), out->size());
    ok = false;
  }
  if (!ok) {
    if (kind == HLS_KIND_KEY) OPENSSL_cleanse(out->data(), out->size());
    out->clear();
    out->shrink_to_fit();
    return 0;
  }
  return static_cast<int>(out->size());
}

int get_playlist_type(const std::string& text) {
  if (!starts_with(text, "#EXTM3U")) {
    ZanLog(LS_WARNING, ZAN_TAG_PULLSTREAM, "Not a valid M3U8 file. Exiting.\n");
    return HLS_PLAYLIST_UNUSABLE;
  }
  if (text.find("#EXT-X-STREAM-INF") != std::string::npos) return HLS_MASTER_PLAYLIST;
  if (text.find("KEYFORMAT=\"com.apple.streamingkeydelivery\"") != std::string::npos) {
    ZanLog(LS_WARNING, ZAN_TAG_PULLSTREAM, "HLS stream is DRM protected. Exiting\n");
    return HLS_PLAYLIST_UNUSABLE;
  }
  return HLS_MEDIA_PLAYLIST;
}

std::string hls_resolve_url(const std::string& base, const std::string& ref) {
  if (starts_with(ref, "http://") || starts_with(ref, "https://")) return ref;
  const std::string path_part = base.substr(0, base.find_first_of("?#"));
  const size_t scheme_end = path_part.find("://");
  const size_t host_begin = scheme_end == std::string::npos ? 0 : scheme_end + 3;
  const size_t path_begin = path_part.find('/', host_begin);
  if (!ref.empty() && ref[0] == '/') {
    return path_part.substr(0, path_begin) + ref;
  }
  if (path_begin == std::string::npos) return path_part + "/" + ref;
  return path_part.substr(0, path_part.rfind('/') + 1) + ref;
}

bool str_to_bin(uint8_t* out, const char* hex, int n) {
  for (int i = 0; i < n; ++i) {
    int hi = hex_value(hex[2 * i]);
    if (hi < 0) return false;
    int lo = hex_value(hex[2 * i + 1]);
    if (lo < 0) return false;
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return true;
}

int handle_hls_media_playlist(CURL*, hls_media_playlist* pl, const std::atomic<bool>*) {
  pl->encryption = false;
  pl->encryptiontype = HLS_ENC_NONE;
  pl->media_segment.clear();
  pl->keys.clear();
  pl->count = 0;
  pl->fmp4_url.clear();
  if (get_playlist_type(pl->source) != HLS_MEDIA_PLAYLIST) return 1;

  int32_t media_sequence = 0;
  const size_t seq_at = pl->source.find("#EXT-X-MEDIA-SEQUENCE:");
  if (seq_at != std::string::npos) {
    const char* p = pl->source.c_str() + seq_at + strlen("#EXT-X-MEDIA-SEQUENCE:");
    char* end = nullptr;
    long v = strtol(p, &end, 10);
    if (end == p || v < 0 || v > INT32_MAX) {
      ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "Could not read EXT-X-MEDIA-SEQUENCE\n");
      v = 0;
    }
    media_sequence = static_cast<int32_t>(v);
  }

  // What the key tags say, in force for the segments that follow them.
  int32_t cur_type = HLS_ENC_NONE;
  enc_aes128 cur_key;
  int32_t cur_key_index = -1;
  std::map<std::string, int32_t> key_of_url;
  float duration = 0;
  // The text is walked line by line in place (the first line is "#EXTM3U").
  const std::string& src = pl->source;
  size_t pos = src.find('\n');
  pos = pos == std::string::npos ? src.size() : pos + 1;
  while (pos < src.size()) {
    size_t nl = src.find('\n', pos);
    if (nl == std::string::npos) nl = src.size();
    size_t end = nl;
    while (end > pos && (src[end - 1] == '\r' || src[end - 1] == ' ' || src[end - 1] == '\t')) --end;
    const std::string line = src.substr(pos, end - pos);
    pos = nl + 1;
    if (line.empty()) continue;
    if (line[0] != '#') {
      if (pl->media_segment.size() >= static_cast<size_t>(hls::kMaxSegments)) {
        ZanLog(LS_WARNING, ZAN_TAG_PULLSTREAM, "playlist has more than %d segments, the rest is left out",
               hls::kMaxSegments);
        break;
      }
      hls_media_segment seg;
      seg.url = hls_resolve_url(pl->url, line);
      seg.sequence_number = static_cast<int32_t>(
          static_cast<uint32_t>(media_sequence) + static_cast<uint32_t>(pl->media_segment.size()));
      seg.duration = duration;
      seg.encryptiontype = cur_type;
      if (cur_type != HLS_ENC_NONE) {
        seg.enc_aes = cur_key;
        // Without an IV attribute the IV stays zero (see the playlist's key tag).
        if (!cur_key.iv_is_static) memset(seg.enc_aes.iv_value, 0, 16);
        seg.key_index = cur_key_index;
      }
      pl->media_segment.push_back(seg);
      duration = 0;
      continue;
    }
    if (starts_with(line, "#EXT-X-KEY:")) {
      auto attrs = parse_attributes(line.substr(strlen("#EXT-X-KEY:")));
      const std::string method = attrs["METHOD"];
      if (method == "NONE") {
        cur_type = HLS_ENC_NONE;
        cur_key = enc_aes128();
        cur_key_index = -1;
        continue;
      }
      int32_t type = method == "AES-128" ? HLS_ENC_AES128 : method == "SAMPLE-AES" ? HLS_ENC_SAMPLE_AES : -1;
      if (type < 0) continue;
      cur_key = enc_aes128();
      cur_key_index = -1;
      auto uri = attrs.find("URI");
      auto iv = attrs.find("IV");
      if (uri != attrs.end() && iv != attrs.end() && parse_iv(iv->second, cur_key.iv_value)) {
        cur_key.iv_is_static = true;
      }
      if (uri != attrs.end()) {
        const std::string key_url = hls_resolve_url(pl->url, uri->second);
        auto known = key_of_url.find(key_url);
        if (known != key_of_url.end()) {
          cur_key_index = known->second;
        } else if (pl->keys.size() >= static_cast<size_t>(hls::kMaxDistinctKeys)) {
          ZanLog(LS_WARNING, ZAN_TAG_PULLSTREAM, "playlist names more than %d keys, the rest is left out",
                 hls::kMaxDistinctKeys);
          break;
        } else {
          cur_key_index = static_cast<int32_t>(pl->keys.size());
          key_of_url.emplace(key_url, cur_key_index);
          hls_key k;
          k.url = key_url;
          pl->keys.push_back(std::move(k));
        }
      }
      pl->encryption = true;
      pl->encryptiontype = type;
      cur_type = type;
      pl->enc_aes = cur_key;
    } else if (starts_with(line, "#EXTINF:")) {
      float d = strtof(line.c_str() + strlen("#EXTINF:"), nullptr);
      // Durations feed integer milliseconds: keep them finite and in range.
      if (!(d >= 0.0f)) d = 0.0f;
      if (d > 86400.0f) d = 86400.0f;
      duration = d;
    } else if (starts_with(line, "#EXT-X-MAP:")) {
      auto attrs = parse_attributes(line.substr(strlen("#EXT-X-MAP:")));
      auto uri = attrs.find("URI");
      if (uri != attrs.end() && !uri->second.empty() && uri->second.size() < 512) {
        pl->fmp4_url = hls_resolve_url(pl->url, uri->second);
      }
    }
  }
  pl->count = static_cast<int32_t>(pl->media_segment.size());
  return 0;
}

// The key of a segment: fetched the first time a segment needs it, never
// again. Null when it could not be fetched (or the playlist named none): the
// segment cannot be played.
static const uint8_t* segment_key(CURL* handle, hls_media_playlist* pl, const hls_media_segment& seg,
                                  const std::atomic<bool>* abort) {
  if (seg.key_index < 0 || seg.key_index >= static_cast<int32_t>(pl->keys.size())) {
    ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "Getting key-file failed.\n");
    return nullptr;
  }
  hls_key& k = pl->keys[static_cast<size_t>(seg.key_index)];
  if (!k.fetched) {
    k.fetched = true;
    std::vector<uint8_t> key;
    if (get_data_from_url(handle, k.url, &key, HLS_KIND_KEY, abort) == hls::kKeyBytes) {
      memcpy(k.value, key.data(), 16);
      k.ok = true;
    }
    OPENSSL_cleanse(key.data(), key.size());
    if (!k.ok) ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "Getting key-file failed.\n");
  }
  return k.ok ? k.value : nullptr;
}

int hls_pkcs7_unpadded_length(const uint8_t* data, int len) {
  if (len <= 0 || len % 16 != 0) return -1;
  const int pad = data[len - 1];
  if (pad < 1 || pad > 16) return -1;
  for (int i = 1; i <= pad; ++i) {
    if (data[len - i] != pad) return -1;
  }
  return len - pad;
}

int hls_aes128_decrypt(const uint8_t key[16], const uint8_t iv[16], const uint8_t* in, int len,
                       std::vector<uint8_t>* out) {
  out->clear();
  const int whole = len > 0 ? len - len % 16 : 0;
  if (whole <= 0) return -1;
  out->resize(static_cast<size_t>(whole) + 32);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!ctx) return -1;
  int n = 0;
  bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key, iv) == 1 &&
            EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 && EVP_DecryptUpdate(ctx, out->data(), &n, in, whole) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok || n != whole) {
    out->clear();
    return -1;
  }
  int plain = whole;
  if (whole == len) {
    const int unpadded = hls_pkcs7_unpadded_length(out->data(), whole);
    if (unpadded >= 0) plain = unpadded;
  }
  out->resize(static_cast<size_t>(plain));
  return plain;
}

int download_hls_by_index(CURL* handle, hls_media_playlist* pl, int index, hls_data_cb cb, void* user,
                          const std::atomic<bool>* abort) {
  if (!pl || index < 0 || index >= static_cast<int>(pl->media_segment.size())) return -1;
  const hls_media_segment& seg = pl->media_segment[static_cast<size_t>(index)];
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "Downloading hls part %d, time=%lld", index,
         static_cast<long long>(get_time()));
  const int64_t begin = get_mono_time();
  std::vector<uint8_t> data;
  int size = get_data_from_url(handle, seg.url, &data, HLS_KIND_BINARY, abort);
  int64_t cost = get_mono_time() - begin;
  if (cost <= 0) cost = 1;
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "Download hls part %d, size=%d, cost=%lldms, rate=%dKBps", index, size,
         static_cast<long long>(cost), static_cast<int>(size / cost));
  if (size <= 0) {
    ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "Downloading part %d error, len is zero!!!", index);
    return -2;
  }
  if (seg.encryptiontype == HLS_ENC_AES128) {
    const uint8_t* key = segment_key(handle, pl, seg, abort);
    if (!key) {
      ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "hls part %d has no key, it cannot be played", index);
      return -2;
    }
    std::vector<uint8_t> plain;
    int n = hls_aes128_decrypt(key, seg.enc_aes.iv_value, data.data(), size, &plain);
    if (n < 0) {
      ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "hls part %d cannot be decrypted, size=%d", index, size);
      return 0;
    }
    if (size % 16 != 0 || n == size) {  // valid padding always takes a byte
      ZanLog(LS_WARNING, ZAN_TAG_PULLSTREAM, "hls part %d is cut short or badly padded, size=%d", index, size);
    }
    cb(plain.data(), n, user);
    return 0;
  }
  cb(data.data(), size, user);
  return 0;
}

void media_playlist_cleanup(hls_media_playlist* pl) {
  if (!pl) return;
  for (auto& s : pl->media_segment) OPENSSL_cleanse(&s.enc_aes, sizeof(s.enc_aes));
  for (auto& k : pl->keys) OPENSSL_cleanse(k.value, sizeof(k.value));
  OPENSSL_cleanse(&pl->enc_aes, sizeof(pl->enc_aes));
  delete pl;
}
