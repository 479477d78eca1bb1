// What the emulated signalling server recorded, read back by the tests.
#pragma once

#include <cjson/cJSON.h>

#include <string>
#include <utility>
#include <vector>

#include "CloudFixture.h"

namespace wstest {

// The server's record: every event as (event, data), data being the text of
// a message or the path of an opened websocket.
inline std::vector<std::pair<std::string, std::string>> ServerEvents(const qivtest::CloudFixture& cloud) {
  std::vector<std::pair<std::string, std::string>> out;
  std::string log = cloud.requestLog("signalling");
  size_t pos = 0;
  while (pos < log.size()) {
    size_t nl = log.find('\n', pos);
    if (nl == std::string::npos) nl = log.size();
    cJSON* j = cJSON_Parse(log.substr(pos, nl - pos).c_str());
    if (j) {
      cJSON* ev = cJSON_GetObjectItem(j, "event");
      cJSON* data = cJSON_GetObjectItem(j, "data");
      if (!data) data = cJSON_GetObjectItem(j, "path");
      out.emplace_back(cJSON_IsString(ev) ? ev->valuestring : "", cJSON_IsString(data) ? data->valuestring : "");
      cJSON_Delete(j);
    }
    pos = nl + 1;
  }
  return out;
}

// The text messages the server received, in order.
inline std::vector<std::string> ServerTexts(const qivtest::CloudFixture& cloud) {
  std::vector<std::string> out;
  for (auto& e : ServerEvents(cloud))
    if (e.first == "text") out.push_back(e.second);
  return out;
}

inline bool ServerSaw(const qivtest::CloudFixture& cloud, const std::string& event) {
  for (auto& e : ServerEvents(cloud))
    if (e.first == event) return true;
  return false;
}

}  // namespace wstest
