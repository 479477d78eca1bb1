#include "TestTime.h"
#include "LogServiceClient.h"

#include <cjson/cJSON.h>
#include <curl/curl.h>

#include <sstream>

namespace logtest {

// Returns the first match. A missing key gives an empty string, the same as a key with an empty
// value.
std::string Log::Get(const std::string& key) const {
  for (const auto& kv : contents)
    if (kv.first == key) return kv.second;
  return std::string();
}

namespace {
// A missing field and one that is not a string both give an empty string, since cJSON_IsString is
// false for null.
std::string Str(const cJSON* o, const char* name) {
  const cJSON* v = cJSON_GetObjectItemCaseSensitive(o, name);
  return cJSON_IsString(v) ? v->valuestring : "";
}

template <class F>
void EachEntry(const qivtest::CloudFixture& cloud, F f) {
  std::istringstream in(cloud.requestLog("log_service"));
  std::string line;
  while (std::getline(in, line)) {
    cJSON* o = cJSON_Parse(line.c_str());
    // Lines that are not complete JSON, such as an empty or cut-off one, are passed over.
    if (!o) continue;
    // The object lives only for this call, so f must copy what it wants to keep.
    f(o);
    cJSON_Delete(o);
  }
}

// libcurl's write callback: returning anything but the full byte count would make the transfer
// fail.
size_t Sink(void* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(static_cast<char*>(data), size * n);
  return size * n;
}
}  // namespace

std::vector<Group> Groups(const qivtest::CloudFixture& cloud) {
  std::vector<Group> out;
  EachEntry(cloud, [&](cJSON* o) {
    if (Str(o, "event") != "group") return;
    Group g;
    g.project = Str(o, "project");
    g.logstore = Str(o, "logstore");
    g.topic = Str(o, "topic");
    g.source = Str(o, "source");
    const cJSON* logs = cJSON_GetObjectItemCaseSensitive(o, "logs");
    const cJSON* l = nullptr;
    // A missing "logs" gives null, for which the macro runs no rounds; the group then has no logs.
    cJSON_ArrayForEach(l, logs) {
      Log log;
      const cJSON* t = cJSON_GetObjectItemCaseSensitive(l, "time");
      // -1 marks a missing time, apart from a real 0. The double is read because cJSON clamps its
      // integer field to the range of int.
      log.time = cJSON_IsNumber(t) ? static_cast<long long>(t->valuedouble) : -1;
      const cJSON* kv = nullptr;
      // "contents" is an object, so the macro walks its members and kv->string is the key. Order
      // and repeated keys are kept.
      cJSON_ArrayForEach(kv, cJSON_GetObjectItemCaseSensitive(l, "contents")) {
        log.contents.emplace_back(kv->string, cJSON_IsString(kv) ? kv->valuestring : "");
      }
      g.logs.push_back(log);
    }
    out.push_back(g);
  });
  return out;
}

std::vector<std::string> Refusals(const qivtest::CloudFixture& cloud) {
  std::vector<std::string> out;
  EachEntry(cloud, [&](cJSON* o) {
    if (Str(o, "event") == "refused") out.push_back(Str(o, "reason"));
  });
  return out;
}

size_t Held(const qivtest::CloudFixture& cloud) {
  size_t n = 0;
  EachEntry(cloud, [&](cJSON* o) {
    if (Str(o, "event") == "held") ++n;
  });
  return n;
}

// True only if the transfer worked and the service answered 200; a test should not go on with an
// unknown setting.
bool SetBehaviour(const qivtest::CloudFixture& cloud, double delay_s, int status) {
  CURL* c = curl_easy_init();
  std::string url = "https://127.0.0.1:" + std::to_string(cloud.port("log_service")) + "/_test/behaviour";
  std::string body = "{\"delay\": " + std::to_string(delay_s) + ", \"status\": " + std::to_string(status) + "}";
  std::string out, ca = cloud.caFile();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_CAINFO, ca.c_str());
  // Also makes the request a POST. libcurl does not copy this data, so body has to live until the
  // transfer is over.
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Sink);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &out);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(qivtest::giveUpMs(10000)));
  CURLcode rc = curl_easy_perform(c);
  long status_code = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status_code);
  curl_easy_cleanup(c);
  return rc == CURLE_OK && status_code == 200;
}

std::string ConnectTo(const qivtest::CloudFixture& cloud, const std::string& host) {
  return host + ":443:127.0.0.1:" + std::to_string(cloud.port("log_service"));
}

}  // namespace logtest
