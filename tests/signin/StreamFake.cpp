// Stand-ins for the two stream functions sign-in calls: they record what
// the worker handed over and answer as the test scripts.
#include <cstdio>
#include <cstring>

#include "QuellixPullStream/Quex_Stream.h"
#include "SigninTestSupport.h"
#include "signin/LoginWorker.h"

namespace signintest {
// One object for the whole process, shared by the fakes and the tests; what it recorded stays
// until overwritten.
StreamFake& streamFake() {
  static StreamFake fake;
  return fake;
}
}  // namespace signintest

namespace {
bool fakeSetDomain(_Stream_RegionTypes region) {
  auto& f = signintest::streamFake();
  std::lock_guard<std::mutex> lock(f.mutex);
  f.region = region;
  return true;
}

bool fakeCreateSessionByOauth2(_Stream_AuthCode* auth) {
  auto& f = signintest::streamFake();
  std::lock_guard<std::mutex> lock(f.mutex);
  ++f.calls;
  f.appKey = auth->app_key;
  f.appSecret = auth->app_secret;
  f.authCode = auth->auth_code;
  f.countryCode = auth->country_code;
  // The code written here and the returned f.result are scripted separately, so a test can combine
  // them freely. Only code 200 fills in the token and identity; any other code fills in the error
  // message instead.
  auth->out_code = f.outCode;
  if (f.outCode == 200) {
    std::snprintf(auth->refresh_token, sizeof auth->refresh_token, "%s", signintest::kIotRefresh);
    std::snprintf(auth->identity_id, sizeof auth->identity_id, "%s", f.identity.c_str());
  } else {
    std::snprintf(auth->error_message, sizeof auth->error_message, "%s", f.errorMessage.c_str());
  }
  return f.result;
}
}  // namespace

namespace signintest {
// Replaces just these two functions; other members of LoginWorkerSdk keep their defaults. Call it
// before the sign-in under test starts.
void installStreamFake() {
  LoginWorkerSdk sdk;
  sdk.setDomain = &fakeSetDomain;
  sdk.createSessionByOauth2 = &fakeCreateSessionByOauth2;
  LoginWorker::setSdk(sdk);
}
}  // namespace signintest
