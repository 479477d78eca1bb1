// Device lists, recordings, month flags, events and pictures.
#include <cjson/cJSON.h>

#include <cstring>
#include <memory>
#include <vector>

#include "common/QuellixGetUrl/GetUrlParse.h"
#include "common/QuellixGetUrl/GetUrlTunables.h"
#include "common/QuellixGetUrl/Quellix_GetUrl.h"
#include "common/QuellixGetUrl/ZanxClient.h"
#include "common/ZanLog.h"

using geturl::Page;

namespace {
// Asks pages 1.. of a device listing (add_filter puts the listing's own
// params) until parse says done; false when the pages ran out first.
template <typename AddFilter>
bool list_device_pages(_AuthCode* auth, const char* path, const char* version, AddFilter add_filter,
                       Page (*parse)(const char*, _DeviceList*, geturl::DevicePaging*), _DeviceList* list,
                       geturl::DevicePaging* paging) {
  // Only out_code is cleared before the first page; total is left to the parser, the failure
  // branch or the caller.
  list->out_code = 0;
  // Pages count from 1. At most 64 pages of 16 entries are asked for, 1024 in all, which is the
  // capacity of devs.
  for (int page = 1; page <= geturl::kDeviceMaxPages; ++page) {
    cJSON* params = cJSON_CreateObject();
    cJSON_AddNumberToObject(params, "pageNo", page);
    cJSON_AddNumberToObject(params, "pageSize", geturl::kDevicePageSize);
    add_filter(params);
    std::string answer;
    if (session_call(auth, path, version, params, answer) < 0) {
      // A failure on any page drops the whole listing: total returns to 0 even if earlier pages
      // had filled entries in devs. Returning true keeps Quellix_GetDeviceList from replacing that
      // 0 with the count kept so far.
      list->out_code = 0;
      list->total = 0;
      return true;
    }
    // paging outlives the single answer, so the parser can weigh what all pages have brought so
    // far against the server's total.
    if (parse(answer.c_str(), list, paging) == Page::kDone) return true;
  }
  return false;
}
}  // namespace

// Lists the account's devices that are not sub-devices. When all 64 pages were read and the parser
// still wanted more, total is set to the number of entries kept.
void Quellix_GetDeviceList(_AuthCode* auth, _DeviceList* list) {
  if (!auth || !list) return;
  geturl::DevicePaging paging;
  const auto not_sub = [](cJSON* params) { cJSON_AddBoolToObject(params, "isSubDevice", false); };
  if (!list_device_pages(auth, "/uc/listBindingByAccount", "1.0.8", not_sub, &geturl::ParseDevicePage, list,
                         &paging))
    list->total = paging.kept;
}

void Quellix_GetSubDeviceList(_AuthCode* auth, char* gateway_id, _DeviceList* list) {
  if (!auth || !gateway_id || !list) return;
  geturl::DevicePaging paging;
  // The lambda holds only the pointer, which is enough because every page is requested before this
  // function returns.
  const auto of_gateway = [gateway_id](cJSON* params) { cJSON_AddStringToObject(params, "iotId", gateway_id); };
  list_device_pages(auth, "/subdevices/list", "1.0.2", of_gateway, &geturl::ParseSubDevicePage, list, &paging);
}

// Asks the device itself through the thing service QueryRecordTimeList, in one query without
// pages. The arguments travel as JSON text and the raw answer comes back in a buffer, which
// ParseCardRecords then reads into the list.
void Quellix_QueryRecordList(_AuthCode* auth, char* device_id, _RecordQuery* query, _RecordList* list) {
  if (!auth || !device_id || !query || !list) return;
  list->out_code = 0;
  list->total = 0;
  cJSON* args = cJSON_CreateObject();
  cJSON_AddNumberToObject(args, "BeginTime", query->start_time);
  cJSON_AddNumberToObject(args, "EndTime", query->end_time);
  cJSON_AddNumberToObject(args, "Type", query->type);
  // Only the upper end is limited: 500 becomes 128, while 50, zero or a negative size is passed on
  // unchanged.
  cJSON_AddNumberToObject(args, "QuerySize",
                          query->query_size > geturl::kCardQueryMax ? geturl::kCardQueryMax : query->query_size);
  // The printed text is a separate allocation, so args can be deleted at once; text itself needs
  // cJSON_free.
  char* text = cJSON_PrintUnformatted(args);
  cJSON_Delete(args);
  // The buffer is 128 KiB and lives on the heap to spare the caller's stack. An answer of 131072
  // bytes or more is cut to 131071 plus the NUL.
  std::vector<char> answer(geturl::kCardAnswerBytes, '\0');
  // A null text, when printing ran out of memory, skips the call and takes the same error path as
  // a failed request.
  const bool ok = text && Quellix_ThingService(auth, device_id, "QueryRecordTimeList", text, answer.data(),
                                               static_cast<int>(answer.size()));
  cJSON_free(text);
  if (!ok) {
    ZanLog(LS_ERROR, ZAN_TAG_GETURL, "Quellix_QueryRecordList post error");
    list->out_code = 400;
    return;
  }
  geturl::ParseCardRecords(answer.data(), list);
}

// Collects cloud recordings page by page into one list until the parser reports the end, a request
// fails or ten pages were read. A failure does not clear what earlier pages stored and sets no
// code of its own; on the first page it leaves out_code and total at 0.
void Quellix_QueryCloudRecordList(_AuthCode* auth, char* device_id, _RecordQuery* query, _RecordList* list) {
  if (!auth || !device_id || !query || !list) return;
  list->out_code = 0;
  list->total = 0;
  for (int page = 0; page < geturl::kListMaxPages; ++page) {
    cJSON* params = cJSON_CreateObject();
    cJSON_AddStringToObject(params, "iotId", device_id);
    cJSON_AddNumberToObject(params, "beginTime", query->start_time);
    cJSON_AddNumberToObject(params, "endTime", query->end_time);
    // Pages count from 0 here, whereas the device listings above start at 1.
    cJSON_AddNumberToObject(params, "pageStart", page);
    cJSON_AddNumberToObject(params, "pageSize", geturl::kListPageSize);
    cJSON_AddNumberToObject(params, "recordType", query->type);
    std::string answer;
    if (session_call(auth, "/vision/customer/record/query", "2.0.0", params, answer) < 0) return;
    if (geturl::ParseCloudRecordPage(answer.c_str(), list, page) == Page::kDone) return;
  }
}

// One request without pages. month is forwarded as the caller wrote it, and a failed request
// leaves out_code at 0 and the other fields of the record untouched.
void Quellix_QueryMonthRecord(_AuthCode* auth, char* device_id, char* month, _MonthRecord* record) {
  if (!auth || !device_id || !month || !record) return;
  record->out_code = 0;
  cJSON* params = cJSON_CreateObject();
  cJSON_AddStringToObject(params, "iotId", device_id);
  cJSON_AddStringToObject(params, "month", month);
  std::string answer;
  if (session_call(auth, "/vision/customer/monthrecord/query", "2.0.1", params, answer) < 0) return;
  geturl::ParseMonthRecord(answer.c_str(), record);
}

// Same paging as the cloud recordings, but ParseEventPage gets no page number: the list is the
// only state carried from one page to the next. total must therefore be cleared before the loop
// and not inside it.
void Quellix_QueryEventList(_AuthCode* auth, char* device_id, _EventQuery* query, _EventList* list) {
  if (!auth || !device_id || !query || !list) return;
  list->out_code = 0;
  list->total = 0;
  for (int page = 0; page < geturl::kListMaxPages; ++page) {
    cJSON* params = cJSON_CreateObject();
    cJSON_AddStringToObject(params, "iotId", device_id);
    // cJSON stores numbers as double, which holds integers exactly up to 2^53; a millisecond time
    // such as 1700000000000 is far below that.
    cJSON_AddNumberToObject(params, "beginTime", static_cast<double>(query->start_time));
    cJSON_AddNumberToObject(params, "endTime", static_cast<double>(query->end_time));
    cJSON_AddNumberToObject(params, "pageStart", page);
    cJSON_AddNumberToObject(params, "pageSize", geturl::kListPageSize);
    cJSON_AddNumberToObject(params, "eventType", query->type);
    std::string answer;
    if (session_call(auth, "/vision/customer/event/query", "2.1.2", params, answer) < 0) return;
    if (geturl::ParseEventPage(answer.c_str(), list) == Page::kDone) return;
  }
}

// False means the arguments were refused and nothing was sent. True covers a parsed answer as well
// as a failed request, which is marked by out_code -1.
bool Quellix_BatchDownloadPicByIds(_AuthCode* auth, char* device_id, _BatchDownloadPicInfo* info) {
  if (!auth || !device_id || !info) return false;
  // The limit is 99 although pics has 100 entries, so a pic_num of 100 is refused.
  if (info->pic_num < 1 || info->pic_num > 99) return false;
  // All ids are checked before out_code is touched or any JSON is built, so a refused batch leaves
  // the record as it was.
  for (int i = 0; i < info->pic_num; ++i)
    if (!info->pics[i].pic_id) return false;
  info->out_code = 0;
  cJSON* params = cJSON_CreateObject();
  cJSON_AddStringToObject(params, "iotId", device_id);
  cJSON* ids = cJSON_AddArrayToObject(params, "pictureIdList");
  // cJSON_CreateString copies the text, so the borrowed pic_id pointers are not kept in the
  // request. The ids go out in the order of pics.
  for (int i = 0; i < info->pic_num; ++i) cJSON_AddItemToArray(ids, cJSON_CreateString(info->pics[i].pic_id));
  cJSON_AddNumberToObject(params, "type", 0);
  std::string answer;
  if (session_call(auth, "/vision/customer/picture/querybyids", "2.1.0", params, answer) < 0) {
    info->out_code = -1;
    return true;
  }
  geturl::ParsePictures(answer.c_str(), info);
  return true;
}

// The result is true on every path, even for null arguments, so callers must read out_code; a
// failed request sets it to -1.
bool Quellix_TriggerPicture(_AuthCode* auth, char* device_id, _TriggerPicInfo* info) {
  if (!auth || !device_id || !info) return true;
  info->out_code = 0;
  cJSON* params = cJSON_CreateObject();
  cJSON_AddStringToObject(params, "iotId", device_id);
  std::string answer;
  if (session_call(auth, "/vision/customer/picture/trigger", "2.0.0", params, answer) < 0) {
    info->out_code = -1;
    return true;
  }
  geturl::ParseTriggerPicture(answer.c_str(), info);
  // The answer names the account's picture: only its size and code are logged.
  ZanLog(LS_INFO, ZAN_TAG_GETURL, "trigger picture answer: %zu bytes, code=%d", answer.size(), info->out_code);
  return true;
}
