/*
 * Builds the JSON texts sent over the MQTT channel, reads device status messages and maps module
 * environments to library values. Each builder fills one cJSON root object and ends in
 * PrintAndFree, which takes ownership of it; the parser deletes its own tree before returning.
 */
#include "QuellixPullStream/mqtt/MqttMessages.h"

#include <cjson/cJSON.h>

#include <cmath>
#include <cstdlib>

namespace {

// Consumes root, whose deletion frees its children too. The result is empty when cJSON cannot
// print the tree.
std::string PrintAndFree(cJSON* root) {
  std::string out;
  if (char* text = cJSON_Print(root)) {
    out = text;
    cJSON_free(text);
  }
  cJSON_Delete(root);
  return out;
}

}  // namespace

// The two numberings have 1 and 2 swapped, so passing the value through unchanged would exchange
// those environments.
int MqttEnvironmentValue(int environment) {
  switch (environment) {
    case 2:  // ENV_PRE
      return 1;
    case 1:  // ENV_TEST
      return 2;
    default:
      return 0;
  }
}

std::string MqttBindMessage(const std::string& client_id, const std::string& iot_token, const std::string& id) {
  cJSON* root = cJSON_CreateObject();
  cJSON* request = cJSON_AddObjectToObject(root, "request");
  cJSON_AddStringToObject(request, "clientId", client_id.c_str());
  cJSON* params = cJSON_AddObjectToObject(root, "params");
  cJSON_AddStringToObject(params, "iotToken", iot_token.c_str());
  cJSON_AddStringToObject(root, "id", id.c_str());
  cJSON_AddStringToObject(root, "version", "1.0");
  return PrintAndFree(root);
}

std::string MqttMonitorMessage() {
  cJSON* root = cJSON_CreateObject();
  cJSON_AddStringToObject(root, "version", "1.0");
  cJSON_AddStringToObject(root, "method", "appVersion");
  cJSON* params = cJSON_AddObjectToObject(root, "params");
  cJSON_AddStringToObject(params, "version", kSDKVersion);
  cJSON_AddStringToObject(params, "platform", "PC");
  cJSON_AddStringToObject(params, "packageName", "");
  cJSON_AddStringToObject(params, "appVersion", kAPPVersion);
  return PrintAndFree(root);
}

bool ParseThingStatus(const std::string& text, std::string* iot_id, int* value) {
  cJSON* root = cJSON_ParseWithLength(text.data(), text.size());
  if (!root) return false;
  bool ok = false;
  cJSON* method = cJSON_GetObjectItemCaseSensitive(root, "method");
  cJSON* params = cJSON_GetObjectItemCaseSensitive(root, "params");
  // cJSON's lookups and type checks accept null, so a missing key simply fails this test.
  if (cJSON_IsString(method) && std::string(method->valuestring) == "thing.status" && cJSON_IsObject(params)) {
    cJSON* id = cJSON_GetObjectItemCaseSensitive(params, "iotId");
    cJSON* status = cJSON_GetObjectItemCaseSensitive(params, "status");
    cJSON* v = cJSON_IsObject(status) ? cJSON_GetObjectItemCaseSensitive(status, "value") : nullptr;
    // An integer value only: a fraction or a number beyond int is not a status.
    if (cJSON_IsString(id) && cJSON_IsNumber(v) && std::isfinite(v->valuedouble) &&
        v->valuedouble == std::floor(v->valuedouble) && std::fabs(v->valuedouble) <= 2147483647.0) {
      // Copied because valuestring dies with root. Either output may be null, and both stay
      // untouched on failure.
      if (iot_id) *iot_id = id->valuestring;
      // The checks above keep this cast in range: 1.5 differs from its floor 1, 3000000000 is too
      // large, and -2147483648 is refused as well, its magnitude being one past the limit.
      if (value) *value = static_cast<int>(v->valuedouble);
      ok = true;
    }
  }
  cJSON_Delete(root);
  return ok;
}
