#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "TestEnv.h"

namespace qivtest {

// Starts the emulated cloud services of tests/fixtures/cloud (one Python
// process, 127.0.0.1 only, HTTPS with a throw-away CA made for this run) and
// stops them on destruction. The process also ends by itself when this test
// process goes away (its stdin closes) or after its lifetime.
class CloudFixture {
 public:
  struct Options {
    Options(std::vector<std::string> services_ = {}, std::string modelJson_ = {},
            std::vector<std::string> extraArgs_ = {}, int lifetimeSeconds_ = 300)
        : services(std::move(services_)),
          modelJson(std::move(modelJson_)),
          extraArgs(std::move(extraArgs_)),
          lifetimeSeconds(lifetimeSeconds_) {}
    std::vector<std::string> services;  // module names, e.g. {"vendor_gateway"}
    std::string modelJson;               // optional account/device model (JSON text)
    std::vector<std::string> extraArgs;  // passed on to the runner
    int lifetimeSeconds = 300;
  };

  explicit CloudFixture(const Options& options);
  ~CloudFixture();
  CloudFixture(const CloudFixture&) = delete;
  CloudFixture& operator=(const CloudFixture&) = delete;

  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  int port(const std::string& service) const;
  std::string baseUrl(const std::string& service) const;  // "https://127.0.0.1:PORT/"
  std::string caFile() const { return state_.file("ca.pem"); }
  const std::string& stateDir() const { return state_.path(); }
  // Replaces these top-level members of the running model through the IoT
  // gateway's test hook ("/_test/set"); true when the gateway took them.
  bool setModel(const std::string& json) const;
  // Requests the service recorded (JSON lines written by the emulator).
  std::string requestLog(const std::string& service) const;

 private:
  TempDir state_;
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  bool ok_ = false;
  std::string error_;
  std::map<std::string, int> ports_;
};

}  // namespace qivtest
