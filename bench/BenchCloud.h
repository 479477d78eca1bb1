#pragma once

// What the benchmarks that run the emulated cloud share: signing the SDK in
// to the stand-in gateway, the process's CPU time and the machine's load.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CloudFixture.h"

namespace bench {

// Points the SDK at the gateway of `cloud`, trusts its CA and signs in with
// the emulated account; true when both tokens came back.
bool SignIn(qivtest::CloudFixture& cloud);

// Starts the stand-in gateway and relay with `model` for `lifetime_s`, signs
// the SDK in and starts it; null (with the reason on stderr) when any of it
// fails.
std::unique_ptr<qivtest::CloudFixture> StartSignedIn(const std::string& model, int lifetime_s);
// The same with these services of the stand-in cloud (e.g. the peer-to-peer
// ones: "signalling", "camera_peer", "stun_server").
std::unique_ptr<qivtest::CloudFixture> StartSignedIn(const std::string& model, int lifetime_s,
                                                     const std::vector<std::string>& services);

// Replaces these top-level members of the running cloud's model (the
// gateway's test hook); false when the gateway did not take it.
bool SetModel(qivtest::CloudFixture& cloud, const std::string& json);

// Median and the given quantile (0..1, nearest rank) of v; 0 when empty.
double Median(std::vector<double> v);
double Quantile(std::vector<double> v, double q);

// CPU seconds (user and system) of this process so far.
double CpuSeconds();

// CPU seconds so far (from each thread's scheduler statistics, nanosecond
// resolution) and voluntary context switches (wake-ups) of this process's
// live threads, summed by thread name.
struct ThreadUse {
  double cpu = 0;
  long wakeups = 0;
};
std::map<std::string, ThreadUse> ThreadUseByName();

// Resident memory of this process, in MiB.
double RssMiB();

// A port on 127.0.0.1 that was free a moment ago for sockets of `type`
// (SOCK_STREAM or SOCK_DGRAM); 0 when none could be had.
int FreeLoopbackPort(int type);

// "cores: N, load average: a b c" as it is now.
std::string LoadLine();

}  // namespace bench
