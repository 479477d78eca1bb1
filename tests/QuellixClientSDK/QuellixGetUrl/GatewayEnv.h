// One emulated IoT gateway for the whole test program, and helpers to steer
// it and to read what it received.
#pragma once

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CloudFixture.h"
#include "TestTime.h"
#include "common/QuellixGetUrl/QuellixCloudDef.h"

namespace gwtest {

constexpr const char* kAppKey = "28776013";
constexpr const char* kAppSecret = "a1f0c3e5b7d9f1e3c5a7b9d1f3e5c7a9";
// Total time of one request to the emulator in these tests. Every request of
// the SDK loads the system's CA bundle into a fresh TLS context, some tenths
// of a second of CPU under ASan; on a machine loaded with sanitizer test runs
// a sign-in step took longer than the SDK's own 20 s and failed. The tests
// check what is answered, not how fast: they give it room, a give-up time
// (TestTime.h: scaled for a loaded machine).
inline long testRequestTimeoutMs() { return qivtest::giveUpMs(60000); }

qivtest::CloudFixture& cloud();
// "https://127.0.0.1:PORT" (no trailing slash).
std::string base();
// Points every region's gateway and login address, the CA bundle and the
// login public key at the emulator; resets environment and region; sets the
// request time-out to testRequestTimeoutMs().
void applySettings();

// The gateway running, settings applied and the model reset to `model`
// (by default: no behaviour and the default IoT settings).
::testing::AssertionResult freshGateway(const std::string& model = R"({"behaviour": {}, "iot": {}})");

// Unsigned POST to the emulator's test controls; true on HTTP 200.
bool control(const std::string& path, const std::string& json);
// Replaces model members, e.g. setModel(R"({"behaviour": {}})").
bool setModel(const std::string& json);
// Behaviour of one path ("" clears all behaviour).
bool behave(const std::string& path, const std::string& json);

// Requests recorded so far (one parsed JSON object per line); owned by the caller.
struct Log {
  std::vector<cJSON*> entries;
  ~Log();
  size_t size() const { return entries.size(); }
  cJSON* last() const { return entries.empty() ? nullptr : entries.back(); }
};
std::unique_ptr<Log> requests();
size_t requestCount();
// The params object of the envelope of entry e (null when absent).
cJSON* params(cJSON* e);
std::string str(cJSON* obj, const char* path);  // "a.b.c" through objects; "" when absent

// Every line the SDK sent to its log callback since the gateway was started
// (a collecting callback is registered for the whole program; at the end the
// program fails when any line holds a password, secret or token).
std::string sdkLog();

// A record with the test application's key and secret.
_AuthCode credentials();
// Signs in by password and opens an IoT session into `a`. A failure names the
// step and its code and carries the SDK's log lines of the attempt (a
// transport failure leaves out_code 0 with no message of its own).
::testing::AssertionResult signedIn(_AuthCode& a);

// A heap record of all zero bytes (the records are too big for the stack).
template <typename T>
std::unique_ptr<T> zeroed() {
  std::unique_ptr<T> p(new T);
  std::memset(p.get(), 0, sizeof(T));
  return p;
}

}  // namespace gwtest
