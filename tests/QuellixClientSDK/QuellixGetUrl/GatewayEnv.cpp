/*
 * Runs one emulated gateway for all tests of the program and gives them ways to steer it and read
 * back what it received. cloud() starts the gateway on first use and hooks the SDK's log into
 * g_log. freshGateway() then points the SDK at it and resets its model, and has to succeed before
 * a test calls the SDK. Control requests go out through libcurl directly, not through the SDK, so
 * they work whatever the SDK settings are. When the tests are over, Env stops the gateway and
 * searches the collected log for secrets.
 */
#include "GatewayEnv.h"
#include "TestTime.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <sstream>

#include "common/QuellixGetUrl/Quellix_GetUrl.h"
#include "common/QuellixGetUrl/ZanxClient.h"
#include "common/SdkSettings.h"
#include "common/ZanLog.h"

namespace gwtest {

namespace {
// Created by the first cloud() call and deleted in Env::TearDown(); nothing may call cloud() after
// that, or a second gateway would start.
qivtest::CloudFixture* g_cloud = nullptr;
// Guards g_log: collect() appends and sdkLog() copies under it, so a reader never sees half a
// line.
std::mutex g_log_mutex;
std::string g_log;

bool collect(char* line, int length, long long) {
  std::lock_guard<std::mutex> lock(g_log_mutex);
  // The line comes as pointer and length, so the length decides how much is taken, not a
  // terminating zero.
  g_log.append(line, static_cast<size_t>(length));
  return true;
}

class Env : public ::testing::Environment {
 public:
  void TearDown() override {
    // The sink is detached first, then the gateway is stopped, so the text searched below no
    // longer grows.
    ZanLog_SetSink(nullptr, 0);
    delete g_cloud;
    g_cloud = nullptr;
    // What the emulator issues carries these prefixes; none may reach the log.
    const std::string log = sdkLog();
    for (const char* secret : {kAppSecret, "correct horse", "oa-token-", "oa-refresh-", "iot-token-", "iot-refresh-",
                               "aep-secret-", "sts-secret-", "sts-token-", "stun-secret"})
      EXPECT_EQ(log.find(secret), std::string::npos) << "the SDK logged a secret: " << secret;
  }
};
::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new Env);

// libcurl takes a return value other than the size it offered as a write error and aborts the
// transfer, so the full size is reported.
size_t sink(void* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(static_cast<char*>(data), size * n);
  return size * n;
}
}  // namespace

qivtest::CloudFixture& cloud() {
  if (!g_cloud) {
    qivtest::CloudFixture::Options o;
    o.services = {"iot_gateway"};
    o.lifetimeSeconds = 240;
    g_cloud = new qivtest::CloudFixture(o);
    ZanLog_SetSink(&collect, 0);
  }
  return *g_cloud;
}

std::string sdkLog() {
  std::lock_guard<std::mutex> lock(g_log_mutex);
  return g_log;
}

std::string base() { return "https://127.0.0.1:" + std::to_string(cloud().port("iot_gateway")); }

void applySettings() {
  const std::string b = base();
  // Every region leads to the same emulator: "cn" sets iot.gateway.cn and iot.login.cn, both to
  // base().
  for (const char* r : {"cn", "sg", "us", "de"}) {
    Quex_SetSetting((std::string("iot.gateway.") + r).c_str(), b.c_str());
    Quex_SetSetting((std::string("iot.login.") + r).c_str(), b.c_str());
  }
  Quex_SetSetting("ca_bundle", cloud().caFile().c_str());
  Quex_SetSetting("iot.login.pubkey",
                  qivtest::readFile(cloud().stateDir() + "/iot_login_public.pem").c_str());
  Quellix_SetEnvironment("");
  Quellix_SetDomain(Zanx_Region_Shanghai);
  GetUrl_SetTimeoutMsForTest(testRequestTimeoutMs());
}

::testing::AssertionResult freshGateway(const std::string& model) {
  // Checked before anything else, because the settings need the gateway's port and its key files.
  if (!cloud().ok()) return ::testing::AssertionFailure() << cloud().error();
  applySettings();
  if (!setModel(model)) return ::testing::AssertionFailure() << "the gateway refused the model " << model;
  return ::testing::AssertionSuccess();
}

bool control(const std::string& path, const std::string& json) {
  CURL* c = curl_easy_init();
  if (!c) return false;
  std::string url = base() + path, out;
  const std::string ca = cloud().caFile();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_CAINFO, ca.c_str());
  // libcurl keeps just the pointer to the body, so json has to stay alive until
  // curl_easy_perform() returns. Setting it also makes the request a POST.
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, json.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &sink);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &out);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(qivtest::giveUpMs(10000)));
  CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(c);
  return rc == CURLE_OK && status == 200;
}

bool setModel(const std::string& json) { return control("/_test/set", json); }

bool behave(const std::string& path, const std::string& json) {
  if (path.empty()) return setModel(R"({"behaviour": {}})");
  // Path and json are pasted in as they are, so json must be a complete JSON value and path must
  // need no escaping.
  return setModel("{\"behaviour\": {\"iot_gateway\": {\"" + path + "\": " + json + "}}}");
}

Log::~Log() {
  for (cJSON* e : entries) cJSON_Delete(e);
}

// Reads the whole log again on every call. Lines that don't parse are left out, so requestCount()
// counts parsed requests.
std::unique_ptr<Log> requests() {
  std::unique_ptr<Log> log(new Log);
  std::istringstream in(cloud().requestLog("iot_gateway"));
  std::string line;
  while (std::getline(in, line))
    if (cJSON* e = cJSON_Parse(line.c_str())) log->entries.push_back(e);
  return log;
}

size_t requestCount() { return requests()->size(); }

cJSON* params(cJSON* e) {
  cJSON* env = cJSON_GetObjectItemCaseSensitive(e, "envelope");
  return cJSON_GetObjectItemCaseSensitive(env, "params");
}

// Walks one name per round: "form.loginId" looks up form, then loginId in it. A missing name makes
// obj null, which ends the loop and gives "".
std::string str(cJSON* obj, const char* path) {
  std::string p = path;
  size_t pos = 0;
  while (obj) {
    size_t dot = p.find('.', pos);
    std::string name = p.substr(pos, dot == std::string::npos ? std::string::npos : dot - pos);
    obj = cJSON_GetObjectItemCaseSensitive(obj, name.c_str());
    if (dot == std::string::npos) break;
    pos = dot + 1;
  }
  if (cJSON_IsString(obj)) return obj->valuestring;
  if (cJSON_IsNumber(obj)) {
    std::ostringstream o;
    // The default of 6 digits would turn 1765700000000 into 1.7657e+12; 17 digits keep it whole.
    o.precision(17);
    o << obj->valuedouble;
    return o.str();
  }
  if (cJSON_IsBool(obj)) return cJSON_IsTrue(obj) ? "true" : "false";
  return "";
}

_AuthCode credentials() {
  _AuthCode a;
  std::memset(&a, 0, sizeof a);
  std::snprintf(a.app_key, sizeof a.app_key, "%s", kAppKey);
  std::snprintf(a.app_secret, sizeof a.app_secret, "%s", kAppSecret);
  return a;
}

::testing::AssertionResult signedIn(_AuthCode& a) {
  a = credentials();
  std::snprintf(a.user_name, sizeof a.user_name, "%s", "owner@example.test");
  std::snprintf(a.password, sizeof a.password, "%s", "correct horse");
  // Length of the log before the attempt, so that a failure shows the lines of this sign-in and
  // not those of earlier tests.
  const size_t mark = sdkLog().size();
  auto failed = [&](const char* step, int want) {
    return ::testing::AssertionFailure() << step << " answered out_code " << a.out_code << " (want " << want
                                         << ") \"" << a.error_message << "\"; SDK log of the sign-in:\n"
                                         << sdkLog().substr(mark);
  };
  // The login comes first because it puts the oa_token into the record that the session call
  // exchanges. Success is 1 for the login but 200 for the session.
  Quellix_GetOAToken(&a);
  if (a.out_code != 1) return failed("password login", 1);
  a.is_refresh = false;
  Quellix_GetIotToken(&a);
  if (a.out_code != 200) return failed("IoT session", 200);
  return ::testing::AssertionSuccess();
}

}  // namespace gwtest
