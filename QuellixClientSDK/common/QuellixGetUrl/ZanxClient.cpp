#include "common/QuellixGetUrl/ZanxClient.h"

#include <cjson/cJSON.h>
#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <strings.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "CaBundle.h"
#include "common/QuellixGetUrl/GetUrlTunables.h"
#include "common/QuellixGetUrl/Quellix_GetUrl.h"
#include "common/SdkSettings.h"
#include "common/ZanLog.h"
#include "common/LockCheck.h"

namespace {

qx::CheckedMutex g_env_mutex;
std::string g_environment;
_Zanx_RegionTypes g_region = Zanx_Region_Shanghai;
std::atomic<long> g_timeout_ms{0};

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

const char* region_suffix(_Zanx_RegionTypes r) {
  switch (r) {
    case Zanx_Region_Singapore:
      return "sg";
    case Zanx_Region_USA:
      return "us";
    case Zanx_Region_Germany:
      return "de";
    default:  // Shanghai, Japan, Custom and unknown values
      return "cn";
  }
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The verifier's store: the system's authorities and the certificates of the
// "ca_bundle" setting, extra trust next to the system's, never a replacement
// and never a bypass. Built once and shared by every request (see
// tlstrust::UseSharedStore): reading the system's bundle per connection made
// each request cost more CPU than its answer.
CURLcode use_trust(CURL*, void* ssl_ctx, void* user) {
  const std::string* path = static_cast<const std::string*>(user);
  int added = 0;
  const bool ok = tlstrust::UseSharedStore(ssl_ctx, *path, &added);
  if (!path->empty() && added < 0) {
    ZanLog(LS_WARNING, ZAN_TAG_GETURL, "ca bundle cannot be read: %s", path->c_str());
  } else if (!path->empty() && added == 0) {
    ZanLog(LS_WARNING, ZAN_TAG_GETURL, "ca bundle holds no certificate: %s", path->c_str());
  }
  return ok ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

}  // namespace

size_t write_data(void* data, size_t size, size_t count, void* user) {
  std::string* out = static_cast<std::string*>(user);
  const size_t n = size * count;
  if (n > geturl::kMaxReplyBytes || out->size() > geturl::kMaxReplyBytes - n) return 0;  // ends the transfer
  out->append(static_cast<const char*>(data), n);
  return n;
}

// The scheme of an address, as written before "://" (the whole text when it
// has none), for the log line of a refused request.
static std::string scheme_of(const std::string& url) {
  const size_t end = url.find("://");
  std::string scheme = url.substr(0, end == std::string::npos ? std::min<size_t>(url.size(), 16) : end);
  for (char& c : scheme) {
    if (!isprint(static_cast<unsigned char>(c))) c = '?';
  }
  return scheme;
}

int ZanxClient::post(const std::string& url, const HttpHeaderMap& headers, const std::string& body,
                     std::string& answer) {
  global_init();
  answer.clear();
  // Every request carries the application key's signature and most an IoT
  // token: only https is ever sent, whatever address the settings name.
  const std::string scheme = scheme_of(url);
  if (url.find("://") == std::string::npos || strcasecmp(scheme.c_str(), "https") != 0) {
    ZanLog(LS_ERROR, ZAN_TAG_GETURL, "request refused: scheme \"%s\" is not https, nothing sent", scheme.c_str());
    return -static_cast<int>(CURLE_UNSUPPORTED_PROTOCOL);
  }
  CURL* curl = curl_easy_init();
  if (!curl) {
    ZanLog(LS_ERROR, ZAN_TAG_GETURL, "curl_easy_perform() failed: %s", curl_easy_strerror(CURLE_FAILED_INIT));
    return -static_cast<int>(CURLE_FAILED_INIT);
  }
  struct curl_slist* list = nullptr;
  for (const auto& h : headers) list = curl_slist_append(list, (h.first + ": " + h.second).c_str());

  const std::string ca = qx::Setting("ca_bundle");
  const long timeout = g_timeout_ms.load() > 0 ? g_timeout_ms.load() : geturl::kRequestTimeoutMs;

  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  tlstrust::CurlTrustFromCallback(curl, &use_trust, const_cast<std::string*>(&ca));
  curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
  // An answer announced larger than the cap is refused before it is read;
  // one without a length is cut by write_data.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(geturl::kMaxReplyBytes));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &write_data);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);

  qx::MayBlock("network wait");
  CURLcode rc = curl_easy_perform(curl);
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK) {
    ZanLog(LS_ERROR, ZAN_TAG_GETURL, "curl_easy_perform() failed: %s", curl_easy_strerror(rc));
    answer.clear();
    return -static_cast<int>(rc);
  }
  return 0;
}

void make_http_body(cJSON* params, const char* iot_token, const char* api_version, std::string& body) {
  cJSON* root = cJSON_CreateObject();
  cJSON* request = cJSON_CreateObject();
  cJSON_AddStringToObject(request, "apiVer", (api_version && *api_version) ? api_version : "1.0.2");
  if (iot_token && *iot_token) cJSON_AddStringToObject(request, "iotToken", iot_token);
  cJSON_AddItemToObject(root, "request", request);
  if (params) cJSON_AddItemToObject(root, "params", params);
  cJSON_AddStringToObject(root, "id", getRandomGUID(geturl::kNonceChars).c_str());
  cJSON_AddStringToObject(root, "version", "1.0");
  char* text = cJSON_Print(root);
  body = text ? text : "";
  cJSON_free(text);
  cJSON_Delete(root);
}

std::string signing_text(const std::string& path, const std::string& form_body, const HttpHeaderMap& h, bool form) {
  auto get = [&h](const char* name) {
    auto it = h.find(name);
    return it == h.end() ? std::string() : it->second;
  };
  std::string s = "POST\n";
  s += get("accept") + "\n";
  s += "\n";
  s += get("content-type") + "\n";
  s += get("date") + "\n";
  s += "x-ca-key:" + get("x-ca-key") + "\n";
  s += "x-ca-nonce:" + get("x-ca-nonce") + "\n";
  s += "x-ca-signature-method:" + get("x-ca-signature-method") + "\n";
  s += path;
  if (form) s += "?" + form_body;
  return s;
}

void make_http_header(const std::string& path, const std::string& form_body, const char* app_key,
                      const char* app_secret, HttpHeaderMap& headers, bool form, const char*) {
  const std::string key = app_key ? app_key : "";
  headers["x-ca-key"] = key;
  headers["x-ca-nonce"] = getRandomGUID(geturl::kNonceChars);
  if (form) headers["appKey"] = key;
  const std::string env = GetEnvironment();
  if (env == "PRE" || env == "TEST") headers["x-ca-stage"] = env;
  char date[64];
  GetGmtTime(date);
  headers["date"] = date;
  headers["x-ca-signature-method"] = "HmacSHA256";
  headers["x-ca-signature-headers"] = "x-ca-key,x-ca-nonce,x-ca-signature-method";
  headers["accept"] = "application/json; charset=utf-8";
  headers["content-type"] = form ? "application/x-www-form-urlencoded; charset=utf-8"
                                 : "application/octet-stream; charset=utf-8";
  headers["x-ca-signature"] = HmacSha256Base64(app_secret ? app_secret : "", signing_text(path, form_body, headers, form));
  headers["x-ca-version"] = "1";
}

void make_log_header(const std::string& host, const std::string& resource, size_t body_raw_size,
                     const char* key_id, const char* key_secret, const char* security_token,
                     HttpHeaderMap& headers) {
  char date[64];
  GetGmtTime(date);
  headers["Date"] = date;
  headers["Host"] = host;
  headers["x-log-apiversion"] = "0.6.0";
  headers["x-log-bodyrawsize"] = std::to_string(body_raw_size);
  headers["x-log-signaturemethod"] = "hmac-sha1";
  if (security_token && *security_token) headers["x-acs-security-token"] = security_token;
  headers["Authorization"] = std::string("LOG ") + (key_id ? key_id : "") + ":" +
                             HmacSha1Base64(key_secret ? key_secret : "", log_signing_text(resource, headers));
}

std::string log_signing_text(const std::string& resource, const HttpHeaderMap& headers) {
  auto value = [&headers](const char* name) {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  };
  std::string text = "POST\n\n\n" + value("Date") + "\n";
  // The map's names are kept lower case for these, so its order is the sorted order.
  for (const auto& h : headers) {
    if (h.first.compare(0, 6, "x-log-") == 0 || h.first.compare(0, 6, "x-acs-") == 0)
      text += h.first + ":" + h.second + "\n";
  }
  return text + resource;
}

std::string getRandomGUID(int count) {
  std::string out;
  if (count <= 0) return out;
  out.reserve(static_cast<size_t>(count));
  unsigned char buf[64];
  // Bytes of 248 and above are dropped so every character is equally likely.
  for (int round = 0; round < 64 && static_cast<int>(out.size()) < count; ++round) {
    if (RAND_bytes(buf, sizeof buf) != 1) break;
    for (unsigned char b : buf) {
      if (b >= 248) continue;
      out.push_back(kAlphabet[b % 62]);
      if (static_cast<int>(out.size()) == count) break;
    }
  }
  if (static_cast<int>(out.size()) < count) {
    ZanLog(LS_ERROR, ZAN_TAG_GETURL, "random source failed");
    out.clear();
  }
  return out;
}

int GetGmtTime(char* buffer) {
  if (!buffer) return -1;
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  time_t now = static_cast<time_t>(get_time() / 1000);
  struct tm t;
  if (!gmtime_r(&now, &t)) {
    buffer[0] = '\0';
    return 0;
  }
  int n = std::snprintf(buffer, 64, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[t.tm_wday % 7], t.tm_mday,
                        kMonths[t.tm_mon % 12], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
  return n < 0 ? 0 : (n > 63 ? 63 : n);
}

bool Quellix_SetEnvironment(const char* environment) {
  std::lock_guard<qx::CheckedMutex> lock(g_env_mutex);
  g_environment = environment ? environment : "";
  return true;
}

bool Quellix_SetDomain(_Zanx_RegionTypes region) {
  std::lock_guard<qx::CheckedMutex> lock(g_env_mutex);
  g_region = region;
  return true;
}

std::string GetEnvironment() {
  std::lock_guard<qx::CheckedMutex> lock(g_env_mutex);
  return g_environment;
}

_Zanx_RegionTypes GetDomain() {
  std::lock_guard<qx::CheckedMutex> lock(g_env_mutex);
  return g_region;
}

std::string GetOMPAddress() { return qx::Setting(std::string("iot.gateway.") + region_suffix(GetDomain())); }
std::string GetOAAddress() { return qx::Setting(std::string("iot.login.") + region_suffix(GetDomain())); }
std::string GetChinaOMPAddress() { return qx::Setting("iot.gateway.cn"); }

bool Quellix_GetGUID(int, char* buffer, int size) {
  if (!buffer || size <= 0) return true;
  const std::string s = getRandomGUID(32);
  const size_t n = std::min(s.size(), static_cast<size_t>(std::min(size - 1, 32)));
  std::memcpy(buffer, s.data(), n);
  buffer[n] = '\0';
  return true;
}

unsigned char ToHex(unsigned char value) { return static_cast<unsigned char>(value > 9 ? value + 55 : value + 48); }

unsigned char FromHex(unsigned char d) {
  if (d >= 'A' && d <= 'F') return static_cast<unsigned char>(d - 'A' + 10);
  if (d >= 'a' && d <= 'f') return static_cast<unsigned char>(d - 'a' + 10);
  if (d >= '0' && d <= '9') return static_cast<unsigned char>(d - '0');
  return 0;
}

std::string UrlEncode(const std::string& text) {
  std::string out;
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(static_cast<char>(ToHex(c >> 4)));
      out.push_back(static_cast<char>(ToHex(c & 0x0F)));
    }
  }
  return out;
}

std::string UrlDecode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out.push_back(' ');
    } else if (text[i] == '%' && i + 2 < text.size()) {
      unsigned char hi = FromHex(static_cast<unsigned char>(text[i + 1]));
      unsigned char lo = FromHex(static_cast<unsigned char>(text[i + 2]));
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

namespace Base64 {

bool Encode(const unsigned char* in, size_t len, char* out, size_t size) {
  const size_t need = 4 * ((len + 2) / 3);
  if (!out || (len && !in) || need + 1 > size) return false;
  size_t o = 0;
  for (size_t i = 0; i < len; i += 3) {
    uint32_t v = static_cast<uint32_t>(in[i]) << 16;
    if (i + 1 < len) v |= static_cast<uint32_t>(in[i + 1]) << 8;
    if (i + 2 < len) v |= in[i + 2];
    out[o++] = kB64[(v >> 18) & 63];
    out[o++] = kB64[(v >> 12) & 63];
    out[o++] = i + 1 < len ? kB64[(v >> 6) & 63] : '=';
    out[o++] = i + 2 < len ? kB64[v & 63] : '=';
  }
  out[o] = '\0';
  return true;
}

bool Decode(const char* in, size_t len, unsigned char* out, size_t size, size_t* written) {
  if (written) *written = 0;
  if ((len && !in) || len % 4 != 0) return false;
  size_t pad = 0;
  if (len >= 1 && in[len - 1] == '=') ++pad;
  if (len >= 2 && in[len - 2] == '=') ++pad;
  const size_t need = len / 4 * 3 - pad;
  if (need > size || (need && !out)) return false;
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  // Validate everything before writing anything.
  for (size_t i = 0; i < len - pad; ++i)
    if (value(in[i]) < 0) return false;
  size_t o = 0;
  for (size_t i = 0; i < len; i += 4) {
    uint32_t v = 0;
    for (size_t j = 0; j < 4; ++j) {
      const char c = in[i + j];
      v = (v << 6) | static_cast<uint32_t>(c == '=' ? 0 : value(c));
    }
    const unsigned char bytes[3] = {static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 8),
                                    static_cast<unsigned char>(v)};
    for (int j = 0; j < 3 && o < need; ++j) out[o++] = bytes[j];
  }
  if (written) *written = o;
  return true;
}

}  // namespace Base64

std::string HmacSha256Base64(const std::string& key, const std::string& text) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
            reinterpret_cast<const unsigned char*>(text.data()), text.size(), mac, &len))
    return std::string();
  char b64[128];
  if (!Base64::Encode(mac, len, b64, sizeof b64)) return std::string();
  return b64;
}

namespace {

// HMAC-SHA1 of text under key; empty when it cannot be computed.
std::string HmacSha1(const std::string& key, const std::string& text) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(text.data()),
            text.size(), mac, &len))
    return std::string();
  return std::string(reinterpret_cast<const char*>(mac), len);
}

}  // namespace

std::string HmacSha1Hex(const std::string& key, const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : HmacSha1(key, text)) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

std::string HmacSha1Base64(const std::string& key, const std::string& text) {
  const std::string mac = HmacSha1(key, text);
  if (mac.empty()) return std::string();
  char b64[64];
  if (!Base64::Encode(reinterpret_cast<const unsigned char*>(mac.data()), mac.size(), b64,
                      sizeof b64))
    return std::string();
  return b64;
}

int signed_post(const std::string& base, const std::string& path, const std::string& body, const char* app_key,
                const char* app_secret, const std::string* form_text, std::string& answer) {
  int ret;
  if (base.empty()) {
    ZanLog(LS_ERROR, ZAN_TAG_GETURL, "no address configured for %s", path.c_str());
    ret = -static_cast<int>(CURLE_URL_MALFORMAT);
  } else {
    HttpHeaderMap headers;
    make_http_header(path, form_text ? *form_text : std::string(), app_key, app_secret, headers, form_text != nullptr);
    ret = ZanxClient().post(base + path, headers, body, answer);
  }
  if (ret < 0) ZanLog(LS_ERROR, ZAN_TAG_GETURL, "curl post error, ret=%d", ret);
  return ret;
}

int gateway_call(const std::string& base, const std::string& path, const char* api_version, cJSON* params,
                 const char* iot_token, const char* app_key, const char* app_secret, std::string& answer) {
  std::string body;
  make_http_body(params, iot_token, api_version, body);
  return signed_post(base, path, body, app_key, app_secret, nullptr, answer);
}

int session_call(const _AuthCode* auth, const std::string& path, const char* api_version, cJSON* params,
                 std::string& answer) {
  return gateway_call(GetOMPAddress(), path, api_version, params, ftext(auth->iot_token).c_str(),
                      ftext(auth->app_key).c_str(), ftext(auth->app_secret).c_str(), answer);
}

void GetUrl_SetTimeoutMsForTest(long ms) { g_timeout_ms.store(ms); }
