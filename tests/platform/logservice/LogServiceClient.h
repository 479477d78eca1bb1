// Test helpers around the stand-in log service: the decoded groups it
// recorded and its behaviour switch.
#pragma once

#include <string>
#include <vector>

#include "CloudFixture.h"

namespace logtest {

struct Log {
  long long time = 0;
  std::vector<std::pair<std::string, std::string>> contents;
  std::string Get(const std::string& key) const;
};

struct Group {
  std::string project, logstore, topic, source;
  std::vector<Log> logs;
};

// Groups the service accepted, in arrival order.
std::vector<Group> Groups(const qivtest::CloudFixture& cloud);
// Reasons of the requests it refused, in arrival order.
std::vector<std::string> Refusals(const qivtest::CloudFixture& cloud);
// Requests the service has read and holds back (or held) for its answer delay.
size_t Held(const qivtest::CloudFixture& cloud);
// Sets the service's answer delay (seconds) and forced status (0: none).
bool SetBehaviour(const qivtest::CloudFixture& cloud, double delay_s, int status);
// "HOST:443:127.0.0.1:PORT" for the service's per-project host.
std::string ConnectTo(const qivtest::CloudFixture& cloud, const std::string& host);

}  // namespace logtest
