// Where a live stream, talk-back, cloud recording or memory-card span is.
#include <cjson/cJSON.h>

#include "common/QuellixGetUrl/GetUrlParse.h"
#include "common/QuellixGetUrl/Quellix_GetUrl.h"
#include "common/QuellixGetUrl/ZanxClient.h"

namespace {
// Runs the request and hands the answer to parse; a transfer failure gives outCode 0.
template <typename Parse>
void url_call(_AuthCode* auth, const char* path, const char* version, cJSON* params, _URLInfo* info, Parse parse) {
  std::string answer;
  if (session_call(auth, path, version, params, answer) < 0) {
    info->outCode = 0;
    return;
  }
  parse(answer.c_str(), info);
}
}  // namespace

void Quellix_GetLiveUrl(_AuthCode* auth, char* device_id, int stream_type, bool pre_play, _URLInfo* info) {
  if (!auth || !device_id || !info) return;
  info->outCode = 0;
  cJSON* params = cJSON_CreateObject();
  cJSON_AddStringToObject(params, "iotId", device_id);
  cJSON_AddNumberToObject(params, "streamType", stream_type);
  cJSON_AddBoolToObject(params, "forceIFrame", true);
  cJSON_AddBoolToObject(params, "relayEncrypted", true);
  cJSON_AddNumberToObject(params, "cacheDuration", 500);
  cJSON_AddBoolToObject(params, "enablePrePlay", pre_play);
  cJSON_AddBoolToObject(params, "needDomainName", true);
  cJSON_AddBoolToObject(params, "enableWebSocket", true);
  url_call(auth, "/vision/customer/stream/query", "2.1.4", params, info, &geturl::ParseLiveUrl);
}

void Quellix_GetTalkUrl(_AuthCode* auth, char* device_id, _URLInfo* info) {
  if (!auth || !device_id || !info) return;
  info->outCode = 0;
  cJSON* params = cJSON_CreateObject();
  cJSON_AddStringToObject(params, "iotId", device_id);
  url_call(auth, "/vision/customer/voice/intercom/start", "2.0.1", params, info, &geturl::ParseTalkUrl);
}

void Quellix_GetCloudVodUrl(_AuthCode* auth, char* device_id, char* file_name, _URLInfo* info) {
  if (!auth || !device_id || !file_name || !info) return;
  info->outCode = 0;
  cJSON* params = cJSON_CreateObject();
  cJSON_AddStringToObject(params, "iotId", device_id);
  cJSON_AddStringToObject(params, "fileName", file_name);
  url_call(auth, "/vision/customer/vod/getbyfilename", "2.0.0", params, info, &geturl::ParseCloudVodUrl);
}

void Quellix_GetLocalVodUrl(_AuthCode* auth, char* device_id, int begin, int end, int seek_ms, int record_type,
                            _URLInfo* info) {
  if (!auth || !device_id || !info) return;
  info->outCode = 0;
  cJSON* params = cJSON_CreateObject();
  cJSON_AddStringToObject(params, "iotId", device_id);
  cJSON_AddBoolToObject(params, "encrypted", true);
  cJSON_AddNumberToObject(params, "beginTime", begin);
  cJSON_AddNumberToObject(params, "endTime", end);
  cJSON_AddNumberToObject(params, "seekTime", seek_ms / 1000);
  if (record_type >= 0) cJSON_AddNumberToObject(params, "recordType", record_type);
  url_call(auth, "/vision/customer/vod/localfile/getbytime", "2.1.2", params, info, &geturl::ParseLocalVodUrl);
}
