// Thing properties and services: the raw answer goes back to the caller.
#include <cjson/cJSON.h>

#include <cstdio>
#include <cstring>

#include "common/QuellixGetUrl/Quellix_GetUrl.h"
#include "common/QuellixGetUrl/ZanxClient.h"
#include "common/TextField.h"

namespace {

bool usable(const _AuthCode* auth, const char* device_id, const char* buffer, int size) {
  return auth && device_id && buffer && size > 0;
}

// Parses a caller's JSON text; null (after the fixed complaint) when it does not parse.
cJSON* parse_param(const char* text) {
  cJSON* obj = text ? cJSON_Parse(text) : nullptr;
  if (!obj) {
    std::printf("cjson_param parse error\n");
    std::fflush(stdout);
  }
  return obj;
}

bool thing_call(_AuthCode* auth, const char* path, cJSON* params, char* buffer, int size) {
  std::string answer;
  if (session_call(auth, path, "1.0.2", params, answer) < 0) return false;
  qx::CopyToField(buffer, static_cast<size_t>(size), answer);
  return true;
}

}  // namespace

bool Quellix_ThingSetProperty(_AuthCode* auth, char* device_id, const char* items, char* buffer, int size) {
  if (!usable(auth, device_id, buffer, size)) return false;
  cJSON* parsed = parse_param(items);
  if (!parsed) return false;
  cJSON* params = cJSON_CreateObject();
  cJSON_AddStringToObject(params, "iotId", device_id);
  cJSON_AddItemToObject(params, "items", parsed);
  return thing_call(auth, "/thing/properties/set", params, buffer, size);
}

bool Quellix_ThingSetExtProperty(_AuthCode* auth, char* device_id, const char* data_key, const char* data_value,
                                 char* buffer, int size) {
  if (!usable(auth, device_id, buffer, size) || !data_key || !data_value) return false;
  cJSON* params = cJSON_CreateObject();
  cJSON_AddStringToObject(params, "iotId", device_id);
  cJSON_AddStringToObject(params, "dataKey", data_key);
  cJSON_AddStringToObject(params, "dataValue", data_value);
  return thing_call(auth, "/thing/extended/property/set", params, buffer, size);
}

bool Quellix_ThingGetProperty(_AuthCode* auth, char* device_id, char* buffer, int size) {
  if (!usable(auth, device_id, buffer, size)) return false;
  cJSON* params = cJSON_CreateObject();
  cJSON_AddStringToObject(params, "iotId", device_id);
  return thing_call(auth, "/thing/properties/get", params, buffer, size);
}

bool Quellix_ThingGetExtProperty(_AuthCode* auth, char* device_id, const char* data_key, char* buffer, int size) {
  if (!usable(auth, device_id, buffer, size) || !data_key) return false;
  cJSON* params = cJSON_CreateObject();
  cJSON_AddStringToObject(params, "iotId", device_id);
  cJSON_AddStringToObject(params, "dataKey", data_key);
  return thing_call(auth, "/thing/extended/property/get", params, buffer, size);
}

bool Quellix_ThingService(_AuthCode* auth, char* device_id, const char* identifier, const char* args, char* buffer,
                          int size) {
  if (!usable(auth, device_id, buffer, size) || !identifier) return false;
  cJSON* parsed = parse_param(args);
  if (!parsed) return false;
  cJSON* params = cJSON_CreateObject();
  cJSON_AddStringToObject(params, "iotId", device_id);
  cJSON_AddStringToObject(params, "identifier", identifier);
  cJSON_AddItemToObject(params, "args", parsed);
  return thing_call(auth, "/thing/service/invoke", params, buffer, size);
}
