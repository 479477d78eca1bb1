// Producer for the cloud log service: builds log groups (topic, source and
// logs of key/value pairs with a time), serialises them into our compact
// binary form, compresses that with lz4 (block format) and posts it, signed
// with the temporary credentials, over HTTPS. The wire format is described in
// the README's developer notes.
//
// Plain functions, no global state: each call stands alone and any number of
// threads may post at once.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

struct log_group;

// A serialised, compressed log group.
struct lz4_log_buf {
  size_t length;      // bytes of data (compressed)
  size_t raw_length;  // bytes before compression
  unsigned char data[1];
};

// Outcome of one post: status 200 and a null error text on success.
struct post_log_result {
  int statusCode;      // HTTP status, or -1 when no answer came
  char* errorMessage;  // null on success
};

log_group* log_group_create();
void log_group_destroy(log_group* group);
void add_source(log_group* group, const char* source, size_t length);
void add_topic(log_group* group, const char* topic, size_t length);
// One log of `pairs` key/value pairs with its time (seconds since the epoch).
void add_log_full(log_group* group, uint32_t time, int32_t pairs, char** keys, size_t* key_lengths, char** values,
                  size_t* value_lengths);

// The group in compact binary form, lz4-compressed: null when it is empty
// of logs, too large or cannot be compressed. Free with free_lz4_log_buf.
lz4_log_buf* serialize_to_proto_buf_with_malloc_lz4(log_group* group);
void free_lz4_log_buf(lz4_log_buf* buffer);

// What a post may be told besides the credentials.
struct post_log_options {
  long timeout_ms = 0;             // whole request; 0: the default (5 s)
  long connect_timeout_ms = 0;     // connecting and the TLS handshake; 0: the default (3 s); never beyond the whole
  std::string ca_file;             // extra trusted CA certificates (PEM), next to the system's
  std::string connect_to;          // "HOST:PORT:ADDRESS:PORT" (tests: reach a host name locally)
  const std::atomic<bool>* abort = nullptr;  // set: the transfer stops at once
};

// Posts the buffer to logstore `logstore` of `project` at `host` (a host name
// with an optional ":port"), signed with the key id and secret and carrying
// the security token. Never null; free with post_log_result_destroy.
post_log_result* post_logs_from_lz4buf(const char* host, const char* access_key_id, const char* access_key_secret,
                                       const char* security_token, const char* project, const char* logstore,
                                       lz4_log_buf* buffer, int option);
post_log_result* post_logs_from_lz4buf_ex(const char* host, const char* access_key_id,
                                          const char* access_key_secret, const char* security_token,
                                          const char* project, const char* logstore, lz4_log_buf* buffer,
                                          const post_log_options& options);
void post_log_result_destroy(post_log_result* result);

namespace logservice {
// Pieces of the wire format, for tests and for the README's description.
// Upper-case hex MD5 of the bytes.
std::string BodyMd5(const unsigned char* data, size_t length);
// Base64 of HMAC-SHA1(secret, text).
std::string Sign(const std::string& secret, const std::string& text);
// The text that is signed for one request.
std::string StringToSign(const std::string& md5, const std::string& content_type, const std::string& date,
                         const std::string& canonical_headers, const std::string& resource);
// The compact binary form of the group, uncompressed.
std::string SerializeRaw(const log_group* group);
}  // namespace logservice
