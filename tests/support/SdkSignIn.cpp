#include "SdkSignIn.h"

#include <cstdio>
#include <cstring>

#include "CloudFixture.h"
#include "QuellixPullStream/StreamMdl.h"
#include "TestEnv.h"
#include "common/QuellixGetUrl/Quellix_GetUrl.h"
#include "common/SdkSettings.h"

namespace qivtest {

void PointSdkAtCloud(const CloudFixture& cloud, bool trust_ca) {
  const std::string base = "https://127.0.0.1:" + std::to_string(cloud.port("iot_gateway"));
  for (const char* r : {"cn", "sg", "us", "de"}) {
    Quex_SetSetting((std::string("iot.gateway.") + r).c_str(), base.c_str());
    Quex_SetSetting((std::string("iot.login.") + r).c_str(), base.c_str());
  }
  if (trust_ca) Quex_SetSetting("ca_bundle", cloud.caFile().c_str());
  Quex_SetSetting("iot.login.pubkey", readFile(cloud.stateDir() + "/iot_login_public.pem").c_str());
  Quellix_SetEnvironment("");
  Quellix_SetDomain(Zanx_Region_Shanghai);
}

std::string SignInSdk() {
  _AuthCode a;
  std::memset(&a, 0, sizeof a);
  std::snprintf(a.app_key, sizeof a.app_key, "28776013");
  std::snprintf(a.app_secret, sizeof a.app_secret, "a1f0c3e5b7d9f1e3c5a7b9d1f3e5c7a9");
  std::snprintf(a.user_name, sizeof a.user_name, "owner@example.test");
  std::snprintf(a.password, sizeof a.password, "correct horse");
  Quellix_GetOAToken(&a);
  if (a.out_code != 1) return "OA token: code " + std::to_string(a.out_code) + ": " + std::string(a.error_message, strnlen(a.error_message, sizeof a.error_message));
  a.is_refresh = false;
  Quellix_GetIotToken(&a);
  if (a.out_code != 200) return "IoT token: code " + std::to_string(a.out_code) + ": " + std::string(a.error_message, strnlen(a.error_message, sizeof a.error_message));
  CStreamMdl::Instance()->SetAuthInfo(a.app_key, a.app_secret, "", a.iot_token, a.refresh_token, a.identity_id);
  return std::string();
}

}  // namespace qivtest
