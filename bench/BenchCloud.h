#pragma once

// What the benchmarks that run the emulated cloud share: signing the SDK in
// to the stand-in gateway, the process's CPU time and the machine's load.
#include <string>

#include "CloudFixture.h"

namespace bench {

// Points the SDK at the gateway of `cloud`, trusts its CA and signs in with
// the emulated account; true when both tokens came back.
bool SignIn(qivtest::CloudFixture& cloud);

// CPU seconds (user and system) of this process so far.
double CpuSeconds();

// Resident memory of this process, in MiB.
double RssMiB();

// "cores: N, load average: a b c" as it is now.
std::string LoadLine();

}  // namespace bench
