/*
 * Converts between the signalling JSON and plain structures. Incoming text goes through
 * TakeSignalParams, which cuts out "params", and ReadSignalParams, which copies its members;
 * outgoing params are wrapped by BuildEnvelope, which BuildCommand also uses.
 */
#include "peerconn/SignalMessage.h"

namespace {
std::string Print(cJSON* obj) {
  char* text = cJSON_PrintUnformatted(obj);
  std::string s = text ? text : "";
  cJSON_free(text);
  return s;
}
}  // namespace

bool ReadSignalParams(const cJSON* params, SignalParams* out) {
  if (!cJSON_IsObject(params)) return false;
  const cJSON* t = cJSON_GetObjectItemCaseSensitive(params, "messageType");
  if (!cJSON_IsString(t) || !t->valuestring) return false;
  SignalParams p;
  p.messageType = t->valuestring;
  // A missing member, or one that is not a string, leaves its has_ flag false instead of failing
  // the whole read.
  auto str = [params](const char* key, std::string* v, bool* has) {
    const cJSON* i = cJSON_GetObjectItemCaseSensitive(params, key);
    if (cJSON_IsString(i) && i->valuestring) {
      *v = i->valuestring;
      *has = true;
    }
  };
  str("sessionId", &p.sessionId, &p.has_sessionId);
  str("sdp", &p.sdp, &p.has_sdp);
  str("sdpMid", &p.sdpMid, &p.has_sdpMid);
  str("candidate", &p.candidate, &p.has_candidate);
  const cJSON* idx = cJSON_GetObjectItemCaseSensitive(params, "sdpMLineIndex");
  // Checked as a double before the cast, which would be undefined for a value outside int. With -1
  // or 70000 the index counts as absent.
  if (cJSON_IsNumber(idx) && idx->valuedouble >= 0 && idx->valuedouble <= 65535) {
    p.sdpMLineIndex = static_cast<int>(idx->valuedouble);
    p.has_sdpMLineIndex = true;
  }
  *out = p;
  return true;
}

cJSON* TakeSignalParams(const char* json) {
  if (!json) return nullptr;
  cJSON* root = cJSON_Parse(json);
  if (!root) return nullptr;
  // Detached first, so that deleting root does not free it as well.
  cJSON* params = cJSON_DetachItemFromObjectCaseSensitive(root, "params");
  cJSON_Delete(root);
  if (params && !cJSON_IsObject(params)) {
    cJSON_Delete(params);
    return nullptr;
  }
  return params;
}

std::string BuildEnvelope(const _ConductMsgInfo& info, cJSON* params) {
  cJSON* root = cJSON_CreateObject();
  cJSON_AddStringToObject(root, "version", info.version.c_str());
  for (const auto& kv : info.extra) cJSON_AddStringToObject(root, kv.first.c_str(), kv.second.c_str());
  if (info.code > 0) cJSON_AddNumberToObject(root, "code", info.code);
  // From here root owns params, and the cJSON_Delete below frees both; a caller must not use
  // params again. Null params are written as an empty object.
  cJSON_AddItemToObject(root, "params", params ? params : cJSON_CreateObject());
  std::string s = Print(root);
  cJSON_Delete(root);
  return s;
}

std::string BuildCommand(const char* messageType, const std::string& sessionId, int streamType) {
  cJSON* params = cJSON_CreateObject();
  cJSON_AddStringToObject(params, "messageType", messageType);
  if (streamType >= 0) cJSON_AddNumberToObject(params, "streamType", streamType);
  cJSON_AddStringToObject(params, "sessionId", sessionId.c_str());
  _ConductMsgInfo info;
  info.version = "1.0";
  return BuildEnvelope(info, params);
}
