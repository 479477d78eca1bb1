// Parsers of the gateway's answers, one per call, separate from the requests
// so they can be tested and fuzzed on their own. Each reads one answer text
// into the call's record by the call's rules. A token, id, key or URL that does
// not fit its field fails the parse with "field too long: <field>".
#pragma once

#include <cstddef>
#include <string>

#include "common/QuellixGetUrl/QuellixCloudDef.h"

struct cJSON;

namespace geturl {

// Copies the text member `member` of obj into dst[cap]. Absent or non-text
// members leave dst alone. Cut: longer texts are cut to cap - 1. Strict:
// a longer text is not written and the field name is remembered in overflow.
class Fields {
 public:
  void cut(char* dst, size_t cap, const cJSON* obj, const char* member);
  void strict(char* dst, size_t cap, const cJSON* obj, const char* member, const char* field);
  template <size_t N>
  void cut(char (&dst)[N], const cJSON* obj, const char* member) {
    cut(dst, N, obj, member);
  }
  template <size_t N>
  void strict(char (&dst)[N], const cJSON* obj, const char* member, const char* field) {
    strict(dst, N, obj, member, field);
  }
  const char* overflow() const { return overflow_; }

 private:
  const char* overflow_ = nullptr;
};

// Writes "field too long: <field>" into msg[cap].
void set_field_error(char* msg, size_t cap, const char* field);

// The integer `code` of obj; false when absent or not a number.
bool read_code(const cJSON* obj, int* code);

// Account logins. Out: out_code, tokens, error_message.
void ParsePasswordLogin(const char* answer, _AuthCode* auth);
void ParseOauthLogin(const char* answer, _AuthCode* auth);
// Region lookup: the host of oaApiGatewayEndpoint when it is a plain
// "hostname[:port]", else empty.
std::string ParseAccountRegion(const char* answer);
bool IsPlainHostPort(const std::string& host);
void ParseAEPAuth(const char* answer, _AEPAuthInfo* info);
void ParseZRKToken(const char* answer, _ZRKTokenInfo* info);

// Stream addresses.
void ParseLiveUrl(const char* answer, _URLInfo* info);
void ParseTalkUrl(const char* answer, _URLInfo* info);
void ParseCloudVodUrl(const char* answer, _URLInfo* info);
void ParseLocalVodUrl(const char* answer, _URLInfo* info);

// Device lists, one page. The state carries the counters between pages.
struct DevicePaging {
  int kept = 0;
  int seen = 0;
  int server_total = 0;
};
enum class Page { kNext, kDone };
Page ParseDevicePage(const char* answer, _DeviceList* list, DevicePaging* paging);
Page ParseSubDevicePage(const char* answer, _DeviceList* list, DevicePaging* paging);
void ParseDevice(const cJSON* obj, _DeviceInfo& dev, Fields& fields);

void ParseCardRecords(const char* answer, _RecordList* list);
Page ParseCloudRecordPage(const char* answer, _RecordList* list, int page);
void ParseMonthRecord(const char* answer, _MonthRecord* record);
Page ParseEventPage(const char* answer, _EventList* list);
void ParsePictures(const char* answer, _BatchDownloadPicInfo* info);
void ParseTriggerPicture(const char* answer, _TriggerPicInfo* info);

// Local-time seconds since the epoch (daylight saving decided by the zone's rules).
long GetTimeT(int year, int month, int day, int hour, int minute, int second);

}  // namespace geturl

// ParseIotToken is part of the call interface; it is the parser of both IoT-session calls.
void ParseIotToken(const char* answer, _AuthCode* auth);
