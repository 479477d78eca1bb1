/*
 * Turns JSON answers into the caller's fixed-size records. Parsing usually starts with the
 * answer's code, often through accepted, and goes on to the payload under "data". Strings pass
 * through Fields: cut shortens a text to fit, while strict only notes the first field that is too
 * long, which overflowed or fail_url then turns into a failed record. The page parsers add to the
 * same list call after call and return Page::kNext while another page is wanted, so the caller has
 * to keep the list, and for devices the paging counters, between calls.
 */
#include "common/QuellixGetUrl/GetUrlParse.h"

#include <cjson/cJSON.h>
#include <time.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "common/QuellixGetUrl/GetUrlTunables.h"
#include "common/QuellixGetUrl/ZanxClient.h"
#include "common/ZanLog.h"

namespace geturl {

namespace {

// Owns the parsed tree. A null or malformed answer gives a null root, which the lookups below take
// as "member absent". Pointers into the tree, valuestring included, are good only while this
// object lives.
struct Json {
  explicit Json(const char* text) : root(text ? cJSON_Parse(text) : nullptr) {}
  ~Json() { cJSON_Delete(root); }
  Json(const Json&) = delete;
  Json& operator=(const Json&) = delete;
  cJSON* root;
};

// A null or non-object obj gives null, so lookups can be chained and only the last result needs a
// check.
const cJSON* member(const cJSON* obj, const char* name) {
  return cJSON_IsObject(obj) ? cJSON_GetObjectItemCaseSensitive(obj, name) : nullptr;
}

const cJSON* object_member(const cJSON* obj, const char* name) {
  const cJSON* m = member(obj, name);
  return cJSON_IsObject(m) ? m : nullptr;
}

void read_int(const cJSON* obj, const char* name, int* dst) {
  const cJSON* m = member(obj, name);
  // A missing member or a quoted number leaves *dst alone, so whatever the caller put there before
  // acts as the default.
  if (cJSON_IsNumber(m)) *dst = m->valueint;  // cJSON clamps to the int range
}

// Stores the cut text of message (absent: empty) into msg, cleared first.
void put_message(char* msg, size_t cap, const cJSON* obj, const char* name) {
  // Clearing first keeps the message of an earlier call from surviving an answer that has none.
  std::memset(msg, 0, cap);
  Fields f;
  f.cut(msg, cap, obj, name);
}

// Decodes a Base64 16-byte key member into dst. Anything but exactly 16 bytes
// leaves dst alone; more than 16 is an overflow of the field.
void put_key(char* dst, const cJSON* obj, const char* name, const char* field, const char** overflow) {
  const cJSON* m = member(obj, name);
  if (!cJSON_IsString(m) || !m->valuestring) return;
  const size_t len = std::strlen(m->valuestring);
  // Sized for the decoded bytes with room for an incomplete last group: the 24 characters of a
  // 16-byte key give 24 / 4 * 3 + 3 = 21. An empty text still gets 3 bytes.
  std::vector<unsigned char> buf(len / 4 * 3 + 3);
  size_t n = 0;
  if (!Base64::Decode(m->valuestring, len, buf.data(), buf.size(), &n)) {
    ZanLog(LS_WARNING, ZAN_TAG_GETURL, "%s is not Base64, ignored", field);
    return;
  }
  if (n > 16) {
    // Only the first name is kept, so the error names the field that failed first.
    if (!*overflow) *overflow = field;
    return;
  }
  if (n != 16) {
    ZanLog(LS_WARNING, ZAN_TAG_GETURL, "%s has %zu bytes, not 16; ignored", field, n);
    return;
  }
  std::memcpy(dst, buf.data(), 16);
}

// A range check for each part, not a calendar: 31 February or 24:00:00 passes, and mktime in
// GetTimeT then normalises it, the latter to midnight of the next day.
bool valid_date(int y, int mo, int d, int h, int mi, int s) {
  return y >= 1900 && y <= 9999 && mo >= 1 && mo <= 12 && d >= 1 && d <= 31 && h >= 0 && h <= 24 && mi >= 0 &&
         mi <= 60 && s >= 0 && s <= 61;
}

int parse_record_time(const cJSON* obj, const char* name) {
  const cJSON* m = member(obj, name);
  if (!cJSON_IsString(m) || !m->valuestring) return 0;
  int y, mo, d, h, mi, s;
  // All six numbers must be read, as in "2024-05-01 08:30:00"; text after the seconds is ignored.
  // The result 0 stands for a time that is absent or unreadable.
  if (std::sscanf(m->valuestring, "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s) != 6) return 0;
  if (!valid_date(y, mo, d, h, mi, s)) return 0;
  long t = GetTimeT(y, mo, d, h, mi, s);
  // The records keep times as int, so a value before 1970 or above the int range becomes 0 instead
  // of being narrowed.
  return (t < 0 || t > 0x7FFFFFFFL) ? 0 : static_cast<int>(t);
}

// `code` of the answer to *out_code; a refusal's "message" to msg (when
// given). True only for an accepted answer (code 200).
bool accepted(const Json& j, int* out_code, char* msg, size_t cap) {
  int code = 0;
  // Without a numeric code neither *out_code nor msg is touched, and the caller's record stays as
  // it was.
  if (!read_code(j.root, &code)) return false;
  *out_code = code;
  if (code == 200) return true;
  if (msg) put_message(msg, cap, j.root, "message");
  return false;
}

// After a record's fields were read: when one did not fit its place the
// record is marked failed (*out_code = fail_code; the message, when given, and
// the log say which field) and true is returned.
bool overflowed(const Fields& f, int* out_code, char* msg, size_t cap, int fail_code = 0) {
  // One check after a run of strict calls is enough, because strict remembers the failure and lets
  // the remaining fields be read. Without an overflow *out_code keeps the accepted code.
  const char* field = f.overflow();
  if (!field) return false;
  *out_code = fail_code;
  if (msg) {
    // set_field_error writes the log line itself, so only the other branch has to log.
    set_field_error(msg, cap, field);
  } else {
    ZanLog(LS_ERROR, ZAN_TAG_GETURL, "field too long: %s", field);
  }
  return true;
}

// Login answers: data.code to out_code; on 1 the two tokens from
// data.data.loginSuccessResult; otherwise the message (where it lives differs).
void parse_login(const char* answer, _AuthCode* auth, bool top_level_message) {
  Json j(answer);
  const cJSON* data = object_member(j.root, "data");
  if (!data) return;
  int code = 0;
  // This is the code inside data, not the one at the root that accepted reads. If it is missing
  // the record stays untouched.
  if (!read_code(data, &code)) return;
  auth->out_code = code;
  if (code != 1) {
    // ParseOauthLogin takes the message from the root, ParsePasswordLogin from data.
    put_message(auth->error_message, sizeof auth->error_message, top_level_message ? j.root : data, "message");
    return;
  }
  // Clearing both before reading means that an answer without tokens leaves them empty and not
  // with those of an earlier login.
  std::memset(auth->oa_token, 0, sizeof auth->oa_token);
  std::memset(auth->refresh_token, 0, sizeof auth->refresh_token);
  const cJSON* result = object_member(object_member(data, "data"), "loginSuccessResult");
  Fields f;
  f.strict(auth->oa_token, result, "token", "oa_token");
  f.strict(auth->refresh_token, result, "refreshToken", "refresh_token");
  if (overflowed(f, &auth->out_code, auth->error_message, sizeof auth->error_message)) {
    // One token too long discards both, so a caller does not find half a pair. By now overflowed
    // has replaced the code 1 by 0.
    std::memset(auth->oa_token, 0, sizeof auth->oa_token);
    std::memset(auth->refresh_token, 0, sizeof auth->refresh_token);
  }
}

void fail_url(_URLInfo* info, const _URLInfo& before, const char* field) {
  *info = before;
  // The code and message must be set after the restore, which overwrites the whole record
  // including these two.
  info->outCode = 0;
  set_field_error(info->error_message, sizeof info->error_message, field);
}

// `code` to outCode; on 200 hands `data` to fill, which works on a copy so an
// overflow leaves the record as it was (but for the code and the message).
template <typename Fill>
void parse_url_answer(const char* answer, _URLInfo* info, Fill fill) {
  Json j(answer);
  if (!accepted(j, &info->outCode, nullptr, 0)) return;
  // fill writes straight into *info, and this copy is what fail_url puts back. It is taken after
  // accepted has stored 200, which is why fail_url sets outCode again.
  std::unique_ptr<_URLInfo> before(new _URLInfo(*info));
  const cJSON* data = object_member(j.root, "data");
  const char* overflow = nullptr;
  Fields f;
  fill(data, f, &overflow);
  // A key overflow noted by put_key is reported ahead of a string overflow noted by f; either one
  // undoes the whole fill.
  if (!overflow) overflow = f.overflow();
  if (overflow) fail_url(info, *before, overflow);
}

}  // namespace

void Fields::cut(char* dst, size_t cap, const cJSON* obj, const char* name) {
  const cJSON* m = member(obj, name);
  if (!cap || !cJSON_IsString(m) || !m->valuestring) return;
  // Keeps at most cap - 1 bytes, so "Doorbell" with cap 5 becomes "Door" plus the NUL. The whole
  // of dst is zeroed before the copy, leaving no tail of a longer earlier text. An absent or
  // non-string member leaves dst alone.
  const size_t n = strnlen(m->valuestring, cap - 1);
  std::memset(dst, 0, cap);
  std::memcpy(dst, m->valuestring, n);
}

void Fields::strict(char* dst, size_t cap, const cJSON* obj, const char* name, const char* field) {
  const cJSON* m = member(obj, name);
  if (!cap || !cJSON_IsString(m) || !m->valuestring) return;
  const size_t n = std::strlen(m->valuestring);
  // A text of cap - 1 bytes still fits: a 64-byte field takes 63 characters. A longer one leaves
  // dst unchanged and sets overflow_, which these methods do not reset, so each record needs its
  // own Fields.
  if (n > cap - 1) {
    if (!overflow_) overflow_ = field;
    return;
  }
  std::memset(dst, 0, cap);
  std::memcpy(dst, m->valuestring, n);
}

void set_field_error(char* msg, size_t cap, const char* field) {
  std::memset(msg, 0, cap);
  std::snprintf(msg, cap, "field too long: %s", field);
  ZanLog(LS_ERROR, ZAN_TAG_GETURL, "field too long: %s", field);
}

// False leaves *code unchanged, so callers that log or use it regardless must set it beforehand.
bool read_code(const cJSON* obj, int* code) {
  const cJSON* m = member(obj, "code");
  if (!cJSON_IsNumber(m)) return false;
  *code = m->valueint;
  return true;
}

void ParsePasswordLogin(const char* answer, _AuthCode* auth) { parse_login(answer, auth, false); }
void ParseOauthLogin(const char* answer, _AuthCode* auth) { parse_login(answer, auth, true); }

// Accepts a host name with an optional port, such as "gateway:8443". The permitted characters
// leave out '/', '@', '?' and spaces, so a path, a user part or a query makes the text fail.
bool IsPlainHostPort(const std::string& host) {
  const size_t colon = host.find(':');
  // Without a colon find returns npos, and substr then takes the whole text as the name.
  const std::string name = host.substr(0, colon);
  if (name.empty() || name.size() > 253 || name.front() == '.' || name.front() == '-') return false;
  for (char c : name)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-'))
      return false;
  if (colon == std::string::npos) return true;
  // Everything after the first colon counts as the port, so a second colon fails the digit check
  // and a bare IPv6 address is refused.
  const std::string port = host.substr(colon + 1);
  if (port.empty() || port.size() > 5) return false;
  for (char c : port)
    if (c < '0' || c > '9') return false;
  // At most five digits reach strtol, so it cannot overflow: 99999 is converted and then refused
  // by the range, as is 0.
  const long p = std::strtol(port.c_str(), nullptr, 10);
  return p >= 1 && p <= 65535;
}

std::string ParseAccountRegion(const char* answer) {
  Json j(answer);
  const cJSON* data = object_member(j.root, "data");
  // The presence of data decides here, not the code. On failure code and message are read only for
  // the log, with 0 and an empty text when they are absent.
  if (!data) {
    int code = 0;
    read_code(j.root, &code);
    const cJSON* msg = member(j.root, "message");
    ZanLog(LS_ERROR, ZAN_TAG_GETURL, "GetAccountRegion error, code=%d, error message=%s", code,
           cJSON_IsString(msg) && msg->valuestring ? msg->valuestring : "");
    return std::string();
  }
  const cJSON* host = member(data, "oaApiGatewayEndpoint");
  if (!cJSON_IsString(host) || !host->valuestring) return std::string();
  const std::string h = host->valuestring;
  // The host comes from the network, so it is returned only in the plain form. An empty result
  // tells the caller that there is no usable host.
  if (!IsPlainHostPort(h)) {
    ZanLog(LS_ERROR, ZAN_TAG_GETURL, "GetAccountRegion: the answer's host is not a plain host name, refused");
    return std::string();
  }
  return h;
}

void ParseAEPAuth(const char* answer, _AEPAuthInfo* info) {
  Json j(answer);
  if (!accepted(j, &info->out_code, nullptr, 0)) return;
  const cJSON* data = object_member(j.root, "data");
  // Taken after accepted has stored the code, so copying it back keeps 200. Members absent from
  // the answer keep their earlier values, and an overflow drops the copy, leaving the three fields
  // as they were.
  _AEPAuthInfo tmp = *info;
  Fields f;
  f.strict(tmp.device_secret, data, "deviceSecret", "device_secret");
  f.strict(tmp.device_name, data, "deviceName", "device_name");
  f.strict(tmp.product_key, data, "productKey", "product_key");
  if (overflowed(f, &info->out_code, nullptr, 0)) return;
  *info = tmp;
}

void ParseZRKToken(const char* answer, _ZRKTokenInfo* info) {
  Json j(answer);
  if (!accepted(j, &info->out_code, nullptr, 0)) return;
  const cJSON* data = object_member(j.root, "data");
  // Filled apart from *info, so on an overflow only out_code changes and no mix of old and new
  // credentials appears.
  std::unique_ptr<_ZRKTokenInfo> tmp(new _ZRKTokenInfo(*info));
  Fields f;
  f.strict(tmp->accesskey_id, data, "accessKeyId", "accesskey_id");
  f.strict(tmp->security_token, data, "securityToken", "security_token");
  f.strict(tmp->endpoint, data, "endPoint", "endpoint");
  f.strict(tmp->accesskey_secret, data, "accessKeySecret", "accesskey_secret");
  f.strict(tmp->project, data, "project", "project");
  f.strict(tmp->logstore, data, "logstore", "logstore");
  const cJSON* exp = member(data, "expireTimeUtc");
  if (cJSON_IsNumber(exp)) {
    const double ms = exp->valuedouble;
    // Milliseconds become whole seconds: 1700000000500 gives 1700000000. The double is used
    // because such values exceed valueint, and the range is tested first because casting a double
    // that does not fit int64_t is undefined.
    if (std::isfinite(ms) && ms >= 0 && ms < 9.0e18) tmp->expire_time = static_cast<int64_t>(ms) / 1000;
  }
  if (overflowed(f, &info->out_code, nullptr, 0)) return;
  *info = *tmp;
}

// The answer is parsed twice. The first pass deals with a refusal and stores both of its texts,
// which parse_url_answer would not do as it hands accepted no message buffer; the second fills the
// addresses and keys.
void ParseLiveUrl(const char* answer, _URLInfo* info) {
  {
    // The refusal texts come first: they are kept whatever the code.
    Json j(answer);
    int code = 0;
    if (!read_code(j.root, &code)) return;
    if (code != 200) {
      info->outCode = code;
      put_message(info->error_message, sizeof info->error_message, j.root, "message");
      put_message(info->local_message, sizeof info->local_message, j.root, "localizedMsg");
      return;
    }
  }
  parse_url_answer(answer, info, [info](const cJSON* data, Fields& f, const char** overflow) {
    f.strict(info->relayUrl, data, "path", "relayUrl");
    // Both members feed the same field: "relayUrl" replaces "path" when present, and "path" stays
    // when it is not. A "path" that is too long fails the answer even if "relayUrl" fits.
    f.strict(info->relayUrl, data, "relayUrl", "relayUrl");
    f.strict(info->stunUrl, data, "stunUrl", "stunUrl");
    f.strict(info->signalUrl, data, "signalUrl", "signalUrl");
    const cJSON* keys = object_member(data, "relayDecryptKey");
    put_key(info->crypto_iv, keys, "iv", "crypto_iv", overflow);
    put_key(info->crypto_key, keys, "key", "crypto_key", overflow);
    // Each known type sets its own bit, so ["Relay", "NAT"] gives 1 | 4 = 5; repeats and unknown
    // names change nothing. Unlike the strings, typeList is overwritten in any case, with 0 when
    // the list is absent.
    int bits = 0;
    const cJSON* list = member(data, "typeList");
    const cJSON* item = nullptr;
    if (cJSON_IsArray(list)) {
      cJSON_ArrayForEach(item, list) {
        if (!cJSON_IsString(item) || !item->valuestring) continue;
        if (std::strcmp(item->valuestring, "Relay") == 0) bits |= 1;
        if (std::strcmp(item->valuestring, "Direct") == 0) bits |= 2;
        if (std::strcmp(item->valuestring, "NAT") == 0) bits |= 4;
      }
    }
    info->typeList = bits;
    const cJSON* rtmp = member(data, "supportRelayPrePlay");
    // An absent member keeps the earlier setting, while a present one that is not the JSON value
    // true, such as 1 or "true", turns it off.
    if (rtmp) info->support_rtmp_precreate = cJSON_IsTrue(rtmp);
    const cJSON* p2p = member(data, "supportP2pPrePlay");
    if (p2p) info->support_p2p_precreate = cJSON_IsTrue(p2p);
  });
}

void ParseTalkUrl(const char* answer, _URLInfo* info) {
  parse_url_answer(answer, info, [info](const cJSON* data, Fields& f, const char** overflow) {
    f.strict(info->relayUrl, data, "url", "relayUrl");
    // When this object is absent, put_key finds no member and the record keeps the key and IV it
    // had. A caller that reuses a record must allow for that.
    const cJSON* keys = object_member(data, "cryptoKey");
    put_key(info->crypto_iv, keys, "iv", "crypto_iv", overflow);
    put_key(info->crypto_key, keys, "key", "crypto_key", overflow);
  });
}

void ParseCloudVodUrl(const char* answer, _URLInfo* info) {
  // No key is read here, so crypto_key and crypto_iv stay as they were and the overflow argument
  // is not needed.
  parse_url_answer(answer, info, [info](const cJSON* data, Fields& f, const char**) {
    f.strict(info->relayUrl, data, "vodUrl", "relayUrl");
  });
}

void ParseLocalVodUrl(const char* answer, _URLInfo* info) {
  parse_url_answer(answer, info, [info](const cJSON* data, Fields& f, const char** overflow) {
    f.strict(info->relayUrl, data, "vodUrl", "relayUrl");
    // As with talk answers, a missing key object leaves the earlier key and IV in place.
    const cJSON* keys = object_member(data, "decryptKey");
    put_key(info->crypto_iv, keys, "iv", "crypto_iv", overflow);
    put_key(info->crypto_key, keys, "key", "crypto_key", overflow);
  });
}

// Identifiers go through strict, since a shortened one would no longer match its device, while
// names and types may be cut. Absent members leave dev alone and an overflow is only noted in f,
// so the caller has to clear dev first and check f afterwards.
void ParseDevice(const cJSON* obj, _DeviceInfo& dev, Fields& f) {
  f.cut(dev.product_model, obj, "productModel");
  f.strict(dev.identity_id, obj, "identityId", "identity_id");
  f.strict(dev.iot_id, obj, "iotId", "iot_id");
  f.strict(dev.product_key, obj, "productKey", "product_key");
  f.strict(dev.device_name, obj, "deviceName", "device_name");
  f.cut(dev.product_name, obj, "productName");
  f.cut(dev.nick_name, obj, "nickName");
  f.cut(dev.identity_alias, obj, "identityAlias");
  f.cut(dev.net_type, obj, "netType");
  f.cut(dev.thing_type, obj, "thingType");
  f.cut(dev.node_type, obj, "nodeType");
  read_int(obj, "status", &dev.status);
  read_int(obj, "owned", &dev.owned);
}

namespace {
// These limits follow the array sizes in the record types, so enlarging an array there is enough.
// sizeof does not evaluate its operand, so the null pointer is not dereferenced.
const int kMaxDevices = static_cast<int>(sizeof(((_DeviceList*)nullptr)->devs) / sizeof(_DeviceInfo));
const int kMaxRecords = static_cast<int>(sizeof(((_RecordList*)nullptr)->records) / sizeof(_RecordInfo));
const int kMaxEvents = static_cast<int>(sizeof(((_EventList*)nullptr)->events) / sizeof(_EventInfo));
const int kMaxPics = static_cast<int>(sizeof(((_BatchDownloadPicInfo*)nullptr)->pics) / sizeof(_PicInfo));

}  // namespace

namespace {
// One page of a device listing. The account's list (`account`) also keeps the
// refusal message, leaves "NET_OTHER" entries out and settles `total` on every
// stop; a gateway's sub-device list keeps every entry and leaves `total` alone
// on an answer it cannot read.
Page parse_device_page(const char* answer, _DeviceList* list, DevicePaging* p, bool account) {
  Json j(answer);
  int code = 0;
  if (read_code(j.root, &code)) {
    list->out_code = code;
    if (code != 200) {
      if (account) put_message(list->error_message, sizeof list->error_message, j.root, "message");
      // A refusal on a later page also gives up the devices already gathered: total says 0, though
      // their slots are still filled.
      list->total = 0;
      return Page::kDone;
    }
    const cJSON* data = object_member(j.root, "data");
    if (data) {
      read_int(data, "total", &p->server_total);
      const cJSON* items = member(data, "data");
      // An empty page ends the listing even when the server's total promises more, which stops the
      // caller from asking on without progress.
      if (!cJSON_IsArray(items) || cJSON_GetArraySize(items) == 0) {
        list->total = p->kept;
        return Page::kDone;
      }
      const cJSON* item = nullptr;
      cJSON_ArrayForEach(item, items) {
        // Counts entries left out as well, because it is compared with the server's total: of 3
        // entries with one "NET_OTHER", seen ends at 3 and kept at 2.
        ++p->seen;
        if (p->kept >= kMaxDevices) break;
        _DeviceInfo& dev = list->devs[p->kept];
        // ParseDevice skips absent members, so the slot must be empty before it is filled.
        std::memset(&dev, 0, sizeof dev);
        Fields f;
        ParseDevice(item, dev, f);
        // One identifier that does not fit fails the whole listing, earlier pages included.
        if (overflowed(f, &list->out_code, list->error_message, sizeof list->error_message)) {
          std::memset(&dev, 0, sizeof dev);
          list->total = 0;
          return Page::kDone;
        }
        if (account && std::strcmp(dev.net_type, "NET_OTHER") == 0) {
          ZanLog(LS_VERBOSE, ZAN_TAG_GETURL, "sub device");
          // kept does not advance, so the next entry reuses this slot and the list has no gaps.
          std::memset(&dev, 0, sizeof dev);
        } else {
          ++p->kept;
        }
      }
      list->total = p->kept;
    }
  }
  // Without the filter every item seen is kept, so seen and kept stop alike.
  if (p->seen < p->server_total && p->seen < kMaxDevices) return Page::kNext;
  if (account) list->total = p->kept;
  return Page::kDone;
}
}  // namespace

Page ParseDevicePage(const char* answer, _DeviceList* list, DevicePaging* p) {
  return parse_device_page(answer, list, p, true);
}

Page ParseSubDevicePage(const char* answer, _DeviceList* list, DevicePaging* p) {
  return parse_device_page(answer, list, p, false);
}

void ParseCardRecords(const char* answer, _RecordList* list) {
  Json j(answer);
  if (!accepted(j, &list->out_code, list->error_message, sizeof list->error_message)) return;
  const cJSON* spans = member(object_member(j.root, "data"), "TimeList");
  // Without the array total keeps its earlier value, although out_code already says 200.
  if (!cJSON_IsArray(spans)) return;
  int n = cJSON_GetArraySize(spans);
  if (n > kMaxRecords) n = kMaxRecords;
  int i = 0;
  const cJSON* item = nullptr;
  cJSON_ArrayForEach(item, spans) {
    if (i >= n) break;
    // Slots are filled from 0, so an answer replaces the former list, unlike the paged parsers,
    // which append.
    _RecordInfo& r = list->records[i];
    std::memset(&r, 0, sizeof r);
    read_int(item, "Type", &r.type);
    read_int(item, "BeginTime", &r.start_time);
    read_int(item, "EndTime", &r.end_time);
    ++i;
  }
  list->total = n;
}

Page ParseCloudRecordPage(const char* answer, _RecordList* list, int page) {
  Json j(answer);
  int code = 0;
  if (!read_code(j.root, &code)) return Page::kDone;
  // The code is stored before the checks, so a refusal shows in out_code while the records of
  // earlier pages and total remain.
  list->out_code = code;
  const cJSON* data = object_member(j.root, "data");
  if (code != 200 || !data) return Page::kDone;
  const cJSON* items = member(data, "recordFileList");
  const int got = cJSON_IsArray(items) ? cJSON_GetArraySize(items) : 0;
  int take = got;
  if (list->total + got > kMaxRecords) {
    // With room for 3 more and 20 received, take is 3; a list that is already full takes none.
    take = kMaxRecords - list->total;
    ZanLog(LS_WARNING, ZAN_TAG_GETURL, "cloud record list full, %d of %d taken", take, got);
  }
  int i = 0;
  const cJSON* item = nullptr;
  if (take > 0) {
    cJSON_ArrayForEach(item, items) {
      if (i >= take) break;
      _RecordInfo& r = list->records[list->total + i];
      std::memset(&r, 0, sizeof r);
      Fields f;
      f.strict(r.file_name, item, "fileName", "file_name");
      if (overflowed(f, &list->out_code, list->error_message, sizeof list->error_message)) {
        std::memset(&r, 0, sizeof r);
        // An unfit file name discards the pages gathered so far as well, and overflowed has set
        // out_code to 0.
        list->total = 0;
        return Page::kDone;
      }
      read_int(item, "recordType", &r.type);
      r.start_time = parse_record_time(item, "beginTime");
      r.end_time = parse_record_time(item, "endTime");
      ++i;
    }
  }
  list->total += i;
  ZanLog(LS_INFO, ZAN_TAG_GETURL, "query cloud record, page=%d, size=%d, total=%d", page, got, list->total);
  // A full page suggests that more follow, a shorter one is the last. got is compared, not the
  // number stored, and a full list stops the paging in any case.
  return (got >= kListPageSize && list->total <= kMaxRecords - 1) ? Page::kNext : Page::kDone;
}

void ParseMonthRecord(const char* answer, _MonthRecord* record) {
  Json j(answer);
  if (!accepted(j, &record->out_code, record->error_message, sizeof record->error_message)) return;
  Fields f;
  // cut cannot overflow, so no check follows; an answer without the flags leaves the earlier ones.
  f.cut(record->record_flag, object_member(j.root, "data"), "recordFlags");
}

Page ParseEventPage(const char* answer, _EventList* list) {
  Json j(answer);
  if (!accepted(j, &list->out_code, list->error_message, sizeof list->error_message)) return Page::kDone;
  const cJSON* data = object_member(j.root, "data");
  if (!data) return Page::kDone;
  const cJSON* items = member(data, "eventList");
  const int got = cJSON_IsArray(items) ? cJSON_GetArraySize(items) : 0;
  int i = 0;
  const cJSON* item = nullptr;
  if (got > 0) {
    cJSON_ArrayForEach(item, items) {
      // Capacity is tested for each entry against what earlier pages stored, and entries beyond it
      // are dropped without a log line.
      if (list->total + i >= kMaxEvents) break;
      _EventInfo& e = list->events[list->total + i];
      std::memset(&e, 0, sizeof e);
      Fields f;
      read_int(item, "eventType", &e.event_type);
      f.strict(e.event_ipc_url, item, "eventPicUrl", "event_ipc_url");
      f.cut(e.event_time, item, "eventTime");
      if (overflowed(f, &list->out_code, list->error_message, sizeof list->error_message)) {
        std::memset(&e, 0, sizeof e);
        // As in the cloud record list, one address too long empties the whole list and ends the
        // paging.
        list->total = 0;
        return Page::kDone;
      }
      ++i;
    }
  }
  // Added only after the loop, because the index total + i inside it relies on total staying
  // fixed.
  list->total += i;
  return (got >= kListPageSize && list->total <= kMaxEvents - 1) ? Page::kNext : Page::kDone;
}

void ParsePictures(const char* answer, _BatchDownloadPicInfo* info) {
  Json j(answer);
  if (!accepted(j, &info->out_code, info->error_message, sizeof info->error_message)) return;
  const cJSON* items = member(object_member(j.root, "data"), "pictureList");
  if (!cJSON_IsArray(items)) return;
  int i = 0;
  const cJSON* item = nullptr;
  cJSON_ArrayForEach(item, items) {
    if (i >= kMaxPics) break;
    Fields f;
    // Entry i of the answer goes to slot i even when it has no "pictureUrl", so positions match
    // the answer; such a slot keeps its earlier text. No count is stored.
    f.strict(info->pics[i].pic_url, item, "pictureUrl", "pic_url");
    if (overflowed(f, &info->out_code, info->error_message, sizeof info->error_message, -1)) {
      // Clears all slots, not just the failing one, so no partial set is left beside the out_code
      // of -1.
      for (int k = 0; k < kMaxPics; ++k) std::memset(info->pics[k].pic_url, 0, sizeof info->pics[k].pic_url);
      return;
    }
    ++i;
  }
}

void ParseTriggerPicture(const char* answer, _TriggerPicInfo* info) {
  Json j(answer);
  if (!accepted(j, &info->out_code, info->error_message, sizeof info->error_message)) return;
  Fields f;
  f.strict(info->pic_id, object_member(j.root, "data"), "pictureId", "pic_id");
  // The result is not needed because nothing follows. On an overflow out_code becomes -1 and
  // pic_id keeps its earlier value.
  overflowed(f, &info->out_code, info->error_message, sizeof info->error_message, -1);
}

long GetTimeT(int year, int month, int day, int hour, int minute, int second) {
  struct tm t;
  std::memset(&t, 0, sizeof t);
  // struct tm counts years from 1900 and months from 0, so May 2024 is 124 and 4. mktime reads the
  // fields as local time.
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;  // the zone's rules decide, not today's flag
  const time_t v = mktime(&t);
  // mktime reports failure as -1; it becomes 0, the same value parse_record_time gives for an
  // unreadable time.
  return v == static_cast<time_t>(-1) ? 0 : static_cast<long>(v);
}

}  // namespace geturl

void ParseIotToken(const char* answer, _AuthCode* auth) {
  using namespace geturl;
  Json j(answer);
  if (!accepted(j, &auth->out_code, auth->error_message, sizeof auth->error_message)) return;
  const cJSON* data = object_member(j.root, "data");
  // The local copies start with the current values, so a member missing from the answer keeps its
  // old text, and the three are written back only when all fit. They are copied whole in both
  // directions, so these fields of _AuthCode must hold at least 64 bytes.
  char identity[64], iot[64], refresh[64];
  std::memcpy(identity, auth->identity_id, sizeof identity);
  std::memcpy(iot, auth->iot_token, sizeof iot);
  std::memcpy(refresh, auth->refresh_token, sizeof refresh);
  Fields f;
  f.strict(identity, data, "identityId", "identity_id");
  f.strict(iot, data, "iotToken", "iot_token");
  f.strict(refresh, data, "refreshToken", "refresh_token");
  if (overflowed(f, &auth->out_code, auth->error_message, sizeof auth->error_message)) return;
  std::memcpy(auth->identity_id, identity, sizeof identity);
  std::memcpy(auth->iot_token, iot, sizeof iot);
  std::memcpy(auth->refresh_token, refresh, sizeof refresh);
}
