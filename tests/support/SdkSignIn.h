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
void PointSdkAtCloud(const CloudFixture& cloud, bool trust_ca = true);

// The demo owner signed in (OA token, then IoT token) and the tokens handed to
// the stream module. Returns "" on success, otherwise what failed.
std::string SignInSdk();

}  // namespace qivtest
