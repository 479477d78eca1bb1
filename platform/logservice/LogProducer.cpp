/*
 * Collects log entries into a group, packs the group into an LZ4 buffer and posts that buffer over
 * HTTPS with a signed request. The caller creates a log_group, adds entries, serializes it, and
 * hands the buffer to one of the post functions, which return a result the caller must destroy.
 * The buffer keeps both its compressed and its raw length, as the request states the raw one in a
 * header. Failures before or during the transfer come back as status -1 with a message, other
 * replies with their HTTP status.
 */
#include "LogProducer.h"

#include <curl/curl.h>
#include <lz4.h>
#include <mbedtls/md5.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <time.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "CaBundle.h"
#include "LogProducerTunables.h"
#include "HeldLocks.h"

// Holds its own copies of all strings, so callers may free theirs after each add. The order of
// logs and pairs is the order in which they are encoded.
struct log_group {
  std::string topic;
  std::string source;
  struct Log {
    uint32_t time;
    std::vector<std::pair<std::string, std::string>> pairs;
  };
  std::vector<Log> logs;
};

namespace {

const char kContentType[] = "application/x-qlog-group";
const char kApiVersion[] = "1";

// Protocol-buffer style encoding: a key is (field << 3 | wire type), wire type
// 0 a varint and 2 a length-prefixed byte string.
void PutVarint(std::string* out, uint64_t v) {
  // Seven bits per byte, lowest first, with the top bit set while more follow: 300 becomes 0xAC
  // 0x02.
  while (v >= 0x80) {
    out->push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out->push_back(static_cast<char>(v));
}

// For field 1 and "ab" this gives 0x0A 0x02 and the two letters. Nested messages use it as well,
// with their encoded form as the bytes.
void PutBytes(std::string* out, unsigned field, const std::string& bytes) {
  PutVarint(out, (field << 3) | 2);
  PutVarint(out, bytes.size());
  out->append(bytes);
}

void PutUint(std::string* out, unsigned field, uint64_t v) {
  PutVarint(out, (field << 3) | 0);
  PutVarint(out, v);
}

// The names come from fixed tables because strftime would follow the locale, while the HTTP date
// must be in English. The tables match tm_wday and tm_mon, which both count from 0.
std::string HttpDate() {
  time_t now = time(nullptr);
  struct tm tm_utc;
  gmtime_r(&now, &tm_utc);
  static const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buf[64];
  snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm_utc.tm_wday], tm_utc.tm_mday,
           kMonths[tm_utc.tm_mon], tm_utc.tm_year + 1900, tm_utc.tm_hour, tm_utc.tm_min, tm_utc.tm_sec);
  return buf;
}

void GlobalInit() {
  // Several threads may post at once, and libcurl's global set-up is not thread-safe in every
  // build, so it must run exactly once before the first handle is made.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Reply {
  std::string body;  // at most kMaxErrorBodyBytes
};

size_t OnReplyData(void* data, size_t size, size_t count, void* user) {
  Reply* r = static_cast<Reply*>(user);
  const size_t n = size * count;
  // The body never grows past the limit, so this subtraction cannot wrap; once it is full, room is
  // 0 and nothing more is added.
  const size_t room = logservice_tun::kMaxErrorBodyBytes - r->body.size();
  r->body.append(static_cast<const char*>(data), n < room ? n : room);
  // Returning less than n would make libcurl fail the transfer with a write error.
  return n;  // the rest is read and dropped
}

// Runs the transfer, looking at the abort flag at least every kAbortCheckMs.
CURLcode Perform(CURL* curl, const std::atomic<bool>* abort) {
  // A multi handle is used because its poll returns regularly, which lets the loop look at the
  // abort flag even while the server is silent.
  CURLM* multi = curl_multi_init();
  if (!multi) return CURLE_OUT_OF_MEMORY;
  if (curl_multi_add_handle(multi, curl) != CURLM_OK) {
    curl_multi_cleanup(multi);
    return CURLE_FAILED_INIT;
  }
  CURLcode rc = CURLE_OK;
  int running = 1;
  // Set when rc was already decided by an error or an abort, so that the message queue is not
  // consulted afterwards.
  bool finished = false;
  while (running) {
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      rc = CURLE_RECV_ERROR;
      finished = true;
      break;
    }
    if (!running) break;
    if (abort && abort->load()) {
      rc = CURLE_ABORTED_BY_CALLBACK;
      finished = true;
      break;
    }
    // The poll can sleep, so the lock check is told before each wait.
    qhost::MayBlock("network wait");
    curl_multi_poll(multi, nullptr, 0, logservice_tun::kAbortCheckMs, nullptr);
  }
  if (!finished) {
    int left = 0;
    // The transfer's own result, such as a time-out or a TLS failure, is only available from this
    // queue; curl_multi_perform reports just the state of the multi handle.
    while (CURLMsg* msg = curl_multi_info_read(multi, &left))
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == curl) rc = msg->data.result;
  }
  // The easy handle belongs to the caller and is detached before the multi handle goes, so that it
  // can still be asked for the response code.
  curl_multi_remove_handle(multi, curl);
  curl_multi_cleanup(multi);
  return rc;
}

post_log_result* MakeResult(int status, const std::string& error) {
  // Allocated with calloc and strdup because post_log_result_destroy uses free. Zeroed memory
  // leaves errorMessage null on success. Returns null when memory runs out, so callers have to
  // allow for that.
  auto* r = static_cast<post_log_result*>(calloc(1, sizeof(post_log_result)));
  if (!r) return nullptr;
  r->statusCode = status;
  if (!error.empty()) r->errorMessage = strdup(error.c_str());
  return r;
}

// An error reply as it may be shown: printable ASCII only.
std::string Printable(const std::string& s) {
  std::string out;
  // Works byte by byte: a line break becomes one space, and a two-byte UTF-8 letter becomes two.
  for (unsigned char c : s) out.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : ' ');
  return out;
}

}  // namespace

log_group* log_group_create() { return new log_group(); }

void log_group_destroy(log_group* group) { delete group; }

void add_source(log_group* group, const char* source, size_t length) {
  if (group && source) group->source.assign(source, length);
}

void add_topic(log_group* group, const char* topic, size_t length) {
  if (group && topic) group->topic.assign(topic, length);
}

void add_log_full(log_group* group, uint32_t time, int32_t pairs, char** keys, size_t* key_lengths, char** values,
                  size_t* value_lengths) {
  if (!group || pairs < 0 || (pairs > 0 && (!keys || !key_lengths || !values || !value_lengths))) return;
  log_group::Log log;
  log.time = time;
  for (int32_t i = 0; i < pairs; ++i) {
    // A pair without key or value is left out, but the entry itself is still added, even if no
    // pair remains.
    if (!keys[i] || !values[i]) continue;
    // The lengths decide where each text ends, so it needs no terminator and may contain zero
    // bytes.
    log.pairs.emplace_back(std::string(keys[i], key_lengths[i]), std::string(values[i], value_lengths[i]));
  }
  group->logs.push_back(std::move(log));
}

namespace logservice {

std::string SerializeRaw(const log_group* group) {
  // LogGroup: 1 topic, 2 source, 3 log (repeated).
  // Log: 1 time (seconds), 2 content (repeated). Content: 1 key, 2 value.
  std::string out;
  if (!group) return out;
  // Topic and source are written even when empty, as a key and a zero length.
  PutBytes(&out, 1, group->topic);
  PutBytes(&out, 2, group->source);
  for (const auto& log : group->logs) {
    // Each level is built in its own string first, because its length must be written ahead of its
    // content.
    std::string l;
    PutUint(&l, 1, log.time);
    for (const auto& kv : log.pairs) {
      std::string c;
      PutBytes(&c, 1, kv.first);
      PutBytes(&c, 2, kv.second);
      PutBytes(&l, 2, c);
    }
    PutBytes(&out, 3, l);
  }
  return out;
}

std::string BodyMd5(const unsigned char* data, size_t length) {
  unsigned char digest[16];
  mbedtls_md5_context ctx;
  mbedtls_md5_init(&ctx);
  int rc = mbedtls_md5_starts_ret(&ctx);
  if (rc == 0) rc = mbedtls_md5_update_ret(&ctx, data, length);
  if (rc == 0) rc = mbedtls_md5_finish_ret(&ctx, digest);
  mbedtls_md5_free(&ctx);
  // An empty string stands for failure; a real digest always has 32 characters. The caller checks
  // for it before sending.
  if (rc != 0) return std::string();
  static const char kHex[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned char b : digest) {
    // High half first, so the byte 0xAF becomes "AF".
    hex.push_back(kHex[b >> 4]);
    hex.push_back(kHex[b & 15]);
  }
  return hex;
}

std::string Sign(const std::string& secret, const std::string& text) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int mac_len = 0;
  if (!HMAC(EVP_sha1(), secret.data(), static_cast<int>(secret.size()),
            reinterpret_cast<const unsigned char*>(text.data()), text.size(), mac, &mac_len))
    return std::string();
  // Base64 turns each 3 bytes, or the rest of them, into 4 characters, and EVP_EncodeBlock adds a
  // terminator. The 20 bytes of SHA-1 need 4 * 7 + 1 = 29.
  std::string b64(4 * ((mac_len + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&b64[0]), mac, static_cast<int>(mac_len));
  // Drops the terminator from the string, which leaves 28 characters for SHA-1.
  b64.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return b64;
}

std::string StringToSign(const std::string& md5, const std::string& content_type, const std::string& date,
                         const std::string& canonical_headers, const std::string& resource) {
  // No line break stands before the resource because canonical_headers already ends each of its
  // lines with one.
  return "POST\n" + md5 + "\n" + content_type + "\n" + date + "\n" + canonical_headers + resource;
}

}  // namespace logservice

lz4_log_buf* serialize_to_proto_buf_with_malloc_lz4(log_group* group) {
  // A group without entries gives null, the same answer as a failure, so callers cannot tell them
  // apart by the result.
  if (!group || group->logs.empty()) return nullptr;
  const std::string raw = logservice::SerializeRaw(group);
  // Checked before the size is cast to the int that LZ4 takes.
  if (raw.size() > logservice_tun::kMaxRawGroupBytes) return nullptr;
  const int bound = LZ4_compressBound(static_cast<int>(raw.size()));
  if (bound <= 0) return nullptr;
  // Header and data share one block, sized for the worst case, so a single free releases both.
  auto* buf = static_cast<lz4_log_buf*>(malloc(sizeof(lz4_log_buf) + static_cast<size_t>(bound)));
  if (!buf) return nullptr;
  const int n = LZ4_compress_default(raw.data(), reinterpret_cast<char*>(buf->data), static_cast<int>(raw.size()),
                                     bound);
  if (n <= 0) {
    free(buf);
    return nullptr;
  }
  // The real compressed size, usually below the space reserved; only this many bytes are hashed
  // and sent.
  buf->length = static_cast<size_t>(n);
  buf->raw_length = raw.size();
  return buf;
}

void free_lz4_log_buf(lz4_log_buf* buffer) { free(buffer); }

post_log_result* post_logs_from_lz4buf(const char* host, const char* access_key_id, const char* access_key_secret,
                                       const char* security_token, const char* project, const char* logstore,
                                       lz4_log_buf* buffer, int option) {
  (void)option;
  return post_logs_from_lz4buf_ex(host, access_key_id, access_key_secret, security_token, project, logstore, buffer,
                                  post_log_options());
}

post_log_result* post_logs_from_lz4buf_ex(const char* host, const char* access_key_id,
                                          const char* access_key_secret, const char* security_token,
                                          const char* project, const char* logstore, lz4_log_buf* buffer,
                                          const post_log_options& options) {
  if (!host || !*host || !access_key_id || !access_key_secret || !project || !logstore || !buffer)
    return MakeResult(-1, "incomplete request");
  // Names go into the address as they stand: refuse anything that could
  // change its path or host.
  for (const char* s : {project, logstore}) {
    for (const char* p = s; *p; ++p)
      if (!(isalnum(static_cast<unsigned char>(*p)) || *p == '-' || *p == '_')) return MakeResult(-1, "bad name");
  }
  // The colon is allowed so that host can carry a port.
  for (const char* p = host; *p; ++p)
    if (!(isalnum(static_cast<unsigned char>(*p)) || *p == '-' || *p == '.' || *p == ':'))
      return MakeResult(-1, "bad host");
  GlobalInit();
  const std::string resource = std::string("/logstores/") + logstore + "/logs";
  const std::string url = std::string("https://") + host + resource;
  const std::string md5 = logservice::BodyMd5(buffer->data, buffer->length);
  // Taken once, because the signed text and the Date header must hold the same value.
  const std::string date = HttpDate();
  const std::string token = security_token ? security_token : "";

  // Every x-qlog- header, lower case, sorted by name, "name:value\n" each.
  std::vector<std::pair<std::string, std::string>> qlog = {
      {"x-qlog-apiversion", kApiVersion},
      {"x-qlog-bodyrawsize", std::to_string(buffer->raw_length)},
      {"x-qlog-compresstype", "lz4"},
      {"x-qlog-signaturemethod", "hmac-sha1"},
  };
  if (!token.empty()) qlog.emplace_back("x-qlog-security-token", token);
  // The token was appended last but sorts before x-qlog-signaturemethod, so the list has to be
  // sorted after it is added.
  std::sort(qlog.begin(), qlog.end());
  std::string canonical;
  for (const auto& h : qlog) canonical += h.first + ":" + h.second + "\n";
  const std::string signature =
      logservice::Sign(access_key_secret, logservice::StringToSign(md5, kContentType, date, canonical, resource));
  if (md5.empty() || signature.empty()) return MakeResult(-1, "cannot sign the request");

  CURL* curl = curl_easy_init();
  if (!curl) return MakeResult(-1, curl_easy_strerror(CURLE_FAILED_INIT));
  struct curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, (std::string("Content-Type: ") + kContentType).c_str());
  headers = curl_slist_append(headers, ("Content-MD5: " + md5).c_str());
  headers = curl_slist_append(headers, ("Date: " + date).c_str());
  // The header lines have a space after the colon and the signed lines do not; both come from the
  // same list, so a header added there is sent and signed alike.
  for (const auto& h : qlog) headers = curl_slist_append(headers, (h.first + ": " + h.second).c_str());
  headers =
      curl_slist_append(headers, ("Authorization: QLOG " + std::string(access_key_id) + ":" + signature).c_str());
  // An empty value removes the header libcurl may add to larger posts, which would make it wait
  // for a go-ahead from the server before sending the body.
  headers = curl_slist_append(headers, "Expect:");
  struct curl_slist* connect_to = nullptr;
  if (!options.connect_to.empty()) connect_to = curl_slist_append(nullptr, options.connect_to.c_str());

  const long timeout = options.timeout_ms > 0 ? options.timeout_ms : logservice_tun::kDefaultTimeoutMs;
  Reply reply;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  // A redirect is not followed but comes back as its own status, so the signed headers go only to
  // the given host.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl from using signals for time-outs, which would not suit a program with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  // libcurl keeps only the pointer, so buffer must live until the transfer ends. The data is
  // binary and may contain zero bytes, hence the explicit size below.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, reinterpret_cast<const char*>(buffer->data));
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(buffer->length));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout);
  const long connect_timeout =
      options.connect_timeout_ms > 0 ? options.connect_timeout_ms : logservice_tun::kConnectTimeoutMs;
  // The connection phase never gets longer than the whole request: a total of 2000 ms caps a
  // longer connect limit at 2000.
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, timeout < connect_timeout ? timeout : connect_timeout);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  tlstrust::CurlUseSharedStore(curl, &options.ca_file);
  if (connect_to) curl_easy_setopt(curl, CURLOPT_CONNECT_TO, connect_to);
  curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &OnReplyData);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);

  const CURLcode rc = Perform(curl, options.abort);
  long status = -1;
  // Asked before the handle is cleaned up; after a failed transfer status stays -1.
  if (rc == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // The lists are only referenced by the handle, so they are freed once the transfer is over.
  curl_slist_free_all(headers);
  curl_slist_free_all(connect_to);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK) return MakeResult(-1, curl_easy_strerror(rc));
  // Only 200 counts as success; other 2xx codes are returned as errors too, with the start of the
  // reply as text.
  if (status != 200) {
    std::string text = "http status " + std::to_string(status);
    if (!reply.body.empty()) text += ": " + Printable(reply.body);
    return MakeResult(static_cast<int>(status), text);
  }
  return MakeResult(200, std::string());
}

void post_log_result_destroy(post_log_result* result) {
  if (!result) return;
  // The message goes first, as its pointer lies in the block freed next; it may be null.
  free(result->errorMessage);
  free(result);
}
