// Shared machinery of every cloud call: environment and region, addresses,
// the JSON envelope, the signed header set, the HTTPS transport and small codecs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "common/QuellixGetUrl/QuellixCloudDef.h"

struct cJSON;

// Header name -> value, sent in the map's (bytewise) order.
typedef std::map<std::string, std::string> HttpHeaderMap;

class ZanxClient {
 public:
  virtual ~ZanxClient() = default;
  // One blocking HTTPS POST (https only: any other address is refused with
  // a log line naming its scheme and nothing is sent; certificate and host
  // name verified, answer capped). 0 when the transfer completed whatever the
  // HTTP status, else the negated transfer error code.
  int post(const std::string& url, const HttpHeaderMap& headers, const std::string& body, std::string& answer);
};

// Transfer write callback: appends to the std::string in user; refuses (and so
// ends the transfer) past the answer cap.
size_t write_data(void* data, size_t size, size_t count, void* user);

// Builds the envelope {request{apiVer, iotToken?}, params?, id, version}. Takes
// ownership of params (may be null).
void make_http_body(cJSON* params, const char* iot_token, const char* api_version, std::string& body);
// Fills the headers and the signature of a gateway request. The last argument is not used.
void make_http_header(const std::string& path, const std::string& form_body, const char* app_key,
                      const char* app_secret, HttpHeaderMap& headers, bool form, const char* unused = nullptr);
// The text the gateway signs (lines joined by "\n"), from the built headers.
std::string signing_text(const std::string& path, const std::string& form_body, const HttpHeaderMap& headers,
                         bool form);

// Headers of a direct POST to the cloud log service (telemetry itself goes
// through the log-service producer): Date, Host, x-log-apiversion "0.6.0",
// x-log-bodyrawsize, x-log-signaturemethod "hmac-sha1",
// x-acs-security-token (when the token is not empty) and Authorization
// "LOG <key id>:<signature>". The signature is Base64 of HMAC-SHA1 under the
// key secret of log_signing_text.
void make_log_header(const std::string& host, const std::string& resource, size_t body_raw_size,
                     const char* key_id, const char* key_secret, const char* security_token,
                     HttpHeaderMap& headers);
// "POST\n" + "\n" (no body digest) + "\n" (no content type) + Date + "\n",
// then every x-log- and x-acs- header as "name:value\n" (names lower case, in
// the map's order), then resource (e.g. "/logstores/<logstore>/shards/lb").
std::string log_signing_text(const std::string& resource, const HttpHeaderMap& headers);

// count random characters of [A-Za-z0-9] from the system's random source.
std::string getRandomGUID(int count);
// "%a, %d %b %Y %H:%M:%S GMT" of get_time(), English names in any locale.
// Returns the length, -1 for a null buffer (which holds at least 64 bytes).
int GetGmtTime(char* buffer);

std::string GetEnvironment();
_Zanx_RegionTypes GetDomain();
// API-gateway and account-login bases of the current region; the gateway base of China.
std::string GetOMPAddress();
std::string GetOAAddress();
std::string GetChinaOMPAddress();

std::string UrlEncode(const std::string& text);
std::string UrlDecode(const std::string& text);
unsigned char ToHex(unsigned char value);
unsigned char FromHex(unsigned char digit);

namespace Base64 {
bool Encode(const unsigned char* input, size_t length, char* output, size_t size);
// Strict: RFC 4648 alphabet, length a multiple of 4, "=" only at the end.
// output receives the bytes (no NUL); *written the count.
bool Decode(const char* input, size_t length, unsigned char* output, size_t size, size_t* written = nullptr);
}  // namespace Base64

std::string HmacSha256Base64(const std::string& key, const std::string& text);
std::string HmacSha1Hex(const std::string& key, const std::string& text);
std::string HmacSha1Base64(const std::string& key, const std::string& text);

// A signed POST of body to base + path: a JSON request, or with form_text a
// form request signed over "?" + form_text. Returns what post returns; logs
// "curl post error, ret=%d" on failure (and a missing base as such).
int signed_post(const std::string& base, const std::string& path, const std::string& body, const char* app_key,
                const char* app_secret, const std::string* form_text, std::string& answer);

// One gateway call: envelope, signature, POST to base + path. Returns what
// post returns; logs "curl post error, ret=%d" on failure.
int gateway_call(const std::string& base, const std::string& path, const char* api_version, cJSON* params,
                 const char* iot_token, const char* app_key, const char* app_secret, std::string& answer);

// A gateway call with the session's credentials and IoT token, to the current region.
int session_call(const _AuthCode* auth, const std::string& path, const char* api_version, cJSON* params,
                 std::string& answer);

// The text of a fixed-size field, which may lack its terminating NUL.
template <size_t N>
std::string ftext(const char (&field)[N]) {
  size_t n = 0;
  while (n < N && field[n]) ++n;
  return std::string(field, n);
}

// Test hook: total time-out of every request (0 restores the default).
void GetUrl_SetTimeoutMsForTest(long ms);
