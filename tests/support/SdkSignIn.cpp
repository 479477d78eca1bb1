/*
 * Points the SDK's settings at a gateway on the loopback address, then signs in with two requests
 * that share one _AuthCode struct. PointSdkAtCloud has to come first, since it sets the addresses,
 * the login key and the time limits that SignInSdk relies on. Each request's result code decides
 * whether the sign-in goes on, and the tokens reach the stream module once both have succeeded.
 */
#include "SdkSignIn.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "CloudFixture.h"
#include "QuellixPullStream/StreamMdl.h"
#include "QuellixPullStream/StreamTunables.h"
#include "TestEnv.h"
#include "TestTime.h"
#include "common/QuellixGetUrl/GetUrlTunables.h"
#include "common/QuellixGetUrl/Quellix_GetUrl.h"
#include "common/QuellixGetUrl/ZanxClient.h"
#include "common/SdkSettings.h"

namespace qivtest {

void PointSdkAtCloud(const CloudFixture& cloud, bool trust_ca) {
  const std::string base = "https://127.0.0.1:" + std::to_string(cloud.port("iot_gateway"));
  for (const char* r : {"cn", "sg", "us", "de"}) {
    Quex_SetSetting((std::string("iot.gateway.") + r).c_str(), base.c_str());
    Quex_SetSetting((std::string("iot.login.") + r).c_str(), base.c_str());
  }
  if (trust_ca) Quex_SetSetting("ca_bundle", cloud.caFile().c_str());
  // This setting gets the text of the PEM file, not its path. readFile returns an empty string for
  // a file it cannot open, so the cloud must have written the key before this call.
  Quex_SetSetting("iot.login.pubkey", readFile(cloud.stateDir() + "/iot_login_public.pem").c_str());
  Quellix_SetEnvironment("");
  Quellix_SetDomain(Zanx_Region_Shanghai);
  GiveSdkTheGiveUpTimes();
}

void GiveSdkTheGiveUpTimes() {
  GetUrl_SetTimeoutMsForTest(giveUpMs(static_cast<int>(geturl::kRequestTimeoutMs)));
  // The shipped limit is in seconds and giveUpMs takes milliseconds: 8 s becomes 8000, which its
  // 30 s floor lifts to 30000 at scale 1.
  const int relay_ms = giveUpMs(stream_tun::kRelayConnectTimeoutS * 1000);
  Quex_SetSetting("stream.relay_connect_ms", std::to_string(relay_ms).c_str());
}

std::string SignInSdk() {
  _AuthCode a;
  std::memset(&a, 0, sizeof a);
  std::snprintf(a.app_key, sizeof a.app_key, "28776013");
  std::snprintf(a.app_secret, sizeof a.app_secret, "a1c1035033bb7e34a562fcfc8ca93b7d");
  std::snprintf(a.user_name, sizeof a.user_name, "owner@example.test");
  std::snprintf(a.password, sizeof a.password, "correct horse");
  // A failed step says how long it took: code 0 with no message is a request
  // that got no answer the SDK could read (its time-out, a refused connection).
  auto failed = [&a](const char* step, std::chrono::steady_clock::time_point since) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since);
    // strnlen stops at the array's size, so a message that fills it without a terminator is still
    // read within bounds.
    return std::string(step) + ": code " + std::to_string(a.out_code) + ": " +
           std::string(a.error_message, strnlen(a.error_message, sizeof a.error_message)) + " (after " +
           std::to_string(ms.count()) + " ms)";
  };
  auto t0 = std::chrono::steady_clock::now();
  Quellix_GetOAToken(&a);
  // The two requests signal success differently: 1 here, 200 for the IoT token.
  if (a.out_code != 1) return failed("OA token", t0);
  a.is_refresh = false;
  t0 = std::chrono::steady_clock::now();
  Quellix_GetIotToken(&a);
  if (a.out_code != 200) return failed("IoT token", t0);
  CStreamMdl::Instance()->SetAuthInfo(a.app_key, a.app_secret, "", a.iot_token, a.refresh_token, a.identity_id);
  return std::string();
}

}  // namespace qivtest
