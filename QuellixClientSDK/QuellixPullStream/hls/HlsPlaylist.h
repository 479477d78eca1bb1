// HLS media playlists of cloud recordings: the blocking HTTP fetch, the
// playlist parser, address resolution and AES-128 segment decryption.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

typedef void CURL;

enum HlsEncryption : int32_t { HLS_ENC_NONE = 0, HLS_ENC_AES128 = 1, HLS_ENC_SAMPLE_AES = 2 };
enum HlsFetchKind : int32_t { HLS_KIND_PLAYLIST = 1, HLS_KIND_KEY = 2, HLS_KIND_BINARY = 3 };
enum HlsPlaylistType : int32_t { HLS_PLAYLIST_UNUSABLE = -1, HLS_MASTER_PLAYLIST = 0, HLS_MEDIA_PLAYLIST = 1 };

struct enc_aes128 {
  bool iv_is_static = false;  // the key tag carried an IV
  uint8_t iv_value[16] = {};
  uint8_t key_value[16] = {};
};

struct hls_media_segment {
  std::string url;  // absolute address
  int32_t sequence_number = 0;
  float duration = 0;  // seconds
  // Method, key and IV in force for this segment (the last key tag before it).
  int32_t encryptiontype = HLS_ENC_NONE;
  enc_aes128 enc_aes;  // the IV; the key comes from keys[key_index] when fetched
  int32_t key_index = -1;  // entry of hls_media_playlist::keys, -1 none
};

// One distinct key address of a playlist, fetched once when its first
// segment is played.
struct hls_key {
  std::string url;  // resolved address
  bool fetched = false;  // a fetch was made (whatever its outcome)
  bool ok = false;       // exactly 16 bytes came
  uint8_t value[16] = {};
};

struct hls_media_playlist {
  std::string url;     // the address the playlist was fetched from
  std::string source;  // the playlist text while it is parsed
  uint32_t bitrate = 0;
  bool encryption = false;
  int32_t encryptiontype = HLS_ENC_NONE;
  int32_t count = 0;
  std::vector<hls_media_segment> media_segment;
  enc_aes128 enc_aes;    // IV of the last key tag
  std::vector<hls_key> keys;  // distinct key addresses, at most hls::kMaxDistinctKeys
  std::string fmp4_url;  // initialisation segment (EXT-X-MAP), resolved; empty when none
};

// Blocking GET of url with handle (options are set anew on every call):
// https only (a key, a segment or a picture never travels in the clear, and a
// playlist never leads to a plain fetch), certificate and host name verified (plus the CAs of the
// "ca_bundle" setting), kFetchTimeoutMs overall. Redirects to https
// addresses are followed (at most hls::kMaxRedirects); one to any other
// scheme fails the fetch. Only a 2xx answer is content: any other final
// status (a redirect not followed among them) counts as a failure. The body
// is bounded before it is read (hls_fetch_cap: a body announced larger is
// refused, one without a length is cut there and fails); only the content's
// answer counts, never a redirect's own body, which is skipped. On success out
// holds the body and the result is its size (kind HLS_KIND_KEY: 16, and only
// when exactly 16 bytes came); on failure out is empty and the result 0.
// abort, when given, ends a running transfer as soon as it turns true.
int get_data_from_url(CURL* handle, const std::string& url, std::vector<uint8_t>* out, int kind,
                      const std::atomic<bool>* abort = nullptr);

// The largest body a fetch of kind keeps.
size_t hls_fetch_cap(int kind);

// Sets the options every fetch of the SDK's readers shares.
void hls_setup_handle(CURL* handle, const std::atomic<bool>* abort);

int get_playlist_type(const std::string& text);

// Parses playlist->source: 0, or 1 when the text is not a media playlist.
// Nothing is fetched while parsing (handle and abort are not used): key
// addresses are collected and fetched by download_hls_by_index. At most
// hls::kMaxSegments segments and hls::kMaxDistinctKeys keys are taken; the
// playlist is cut where either would be passed.
int handle_hls_media_playlist(CURL* handle, hls_media_playlist* playlist,
                              const std::atomic<bool>* abort = nullptr);

// Resolves a segment, key or map address against the playlist address.
std::string hls_resolve_url(const std::string& base, const std::string& ref);

// n bytes from 2n hexadecimal digits; false when the text is not that.
bool str_to_bin(uint8_t* out, const char* hex, int n);

typedef void (*hls_data_cb)(uint8_t* data, int len, void* user);
// Fetches segment index, decrypts it as its key tag says (fetching that key
// first when no segment needed it before) and hands the plaintext to cb: 0,
// -1 index outside the playlist, -2 nothing downloaded or its key could not
// be fetched.
int download_hls_by_index(CURL* handle, hls_media_playlist* playlist, int index, hls_data_cb cb, void* user,
                          const std::atomic<bool>* abort = nullptr);

void media_playlist_cleanup(hls_media_playlist* playlist);

// Length of data without its PKCS#7 padding, or -1 when the padding is not valid.
int hls_pkcs7_unpadded_length(const uint8_t* data, int len);
// AES-128-CBC decryption of a whole segment into out. A segment whose length
// is not a multiple of 16 (cut short) keeps its whole blocks; when the
// padding is not valid the plaintext is kept as it is. Returns the plaintext
// length, or -1 when nothing could be decrypted.
int hls_aes128_decrypt(const uint8_t key[16], const uint8_t iv[16], const uint8_t* in, int len,
                       std::vector<uint8_t>* out);

// The address for log lines: without its query part.
std::string hls_log_url(const std::string& url);
