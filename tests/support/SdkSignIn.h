// The SDK signed in against the stand-in cloud, the way the program's
// sign-in does it: shared by the SDK, tile, shell and app tests and the
// benchmarks.
#pragma once

#include <string>

namespace qivtest {

class CloudFixture;

// Every region's gateway and login address set to the stand-in's gateway, its
// login key trusted, the plain environment and the Shanghai region chosen;
// with trust_ca the stand-in's CA is added to the SDK's trust ("ca_bundle").
// The SDK's times are the tests' give-up times (below).
void PointSdkAtCloud(const CloudFixture& cloud, bool trust_ca = true);

// The SDK's own limits on what a test relies on succeeding become give-up
// times (TestTime.h): every gateway request (a sign-in, a live query) gets
// giveUpMs of its shipped 20 s, every relay connect of its shipped 8 s
// ("stream.relay_connect_ms"). A starved stand-in, or a request that loads the
// system's CA bundle under a sanitizer, may take longer than the shipped time;
// a test that wants to see one of these limits sets its own.
void GiveSdkTheGiveUpTimes();

// The demo owner signed in (OA token, then IoT token) and the tokens handed to
// the stream module. Returns "" on success, otherwise what failed (and how
// long the step took).
std::string SignInSdk();

}  // namespace qivtest
