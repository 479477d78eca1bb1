#include "BenchCloud.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "QuellixPullStream/Quex_Stream.h"
#include "QuellixPullStream/StreamMdl.h"
#include "common/QuellixGetUrl/Quellix_GetUrl.h"
#include "common/SdkSettings.h"

namespace bench {

bool SignIn(qivtest::CloudFixture& cloud) {
  const std::string b = cloud.baseUrl("iot_gateway");
  const std::string base = b.substr(0, b.size() - 1);
  for (const char* r : {"cn", "sg", "us", "de"}) {
    Quex_SetSetting((std::string("iot.gateway.") + r).c_str(), base.c_str());
    Quex_SetSetting((std::string("iot.login.") + r).c_str(), base.c_str());
  }
  Quex_SetSetting("ca_bundle", cloud.caFile().c_str());
  std::ifstream pem(cloud.stateDir() + "/iot_login_public.pem");
  std::string key((std::istreambuf_iterator<char>(pem)), std::istreambuf_iterator<char>());
  Quex_SetSetting("iot.login.pubkey", key.c_str());
  Quellix_SetEnvironment("");
  Quellix_SetDomain(Zanx_Region_Shanghai);
  _AuthCode a;
  memset(&a, 0, sizeof a);
  snprintf(a.app_key, sizeof a.app_key, "28776013");
  snprintf(a.app_secret, sizeof a.app_secret, "a1f0c3e5b7d9f1e3c5a7b9d1f3e5c7a9");
  snprintf(a.user_name, sizeof a.user_name, "owner@example.test");
  snprintf(a.password, sizeof a.password, "correct horse");
  Quellix_GetOAToken(&a);
  if (a.out_code != 1) return false;
  a.is_refresh = false;
  Quellix_GetIotToken(&a);
  if (a.out_code != 200) return false;
  CStreamMdl::Instance()->SetAuthInfo(a.app_key, a.app_secret, "", a.iot_token, a.refresh_token, a.identity_id);
  return true;
}

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double RssMiB() {
  std::ifstream f("/proc/self/statm");
  long pages = 0, resident = 0;
  f >> pages >> resident;
  return resident * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

std::string LoadLine() {
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  char buf[96];
  snprintf(buf, sizeof buf, "cores: %u, load average: %.2f %.2f %.2f", std::thread::hardware_concurrency(), load[0],
           load[1], load[2]);
  return buf;
}

std::unique_ptr<qivtest::CloudFixture> StartSignedIn(const std::string& model, int lifetime_s) {
  return StartSignedIn(model, lifetime_s, {"iot_gateway", "relay"});
}

std::unique_ptr<qivtest::CloudFixture> StartSignedIn(const std::string& model, int lifetime_s,
                                                     const std::vector<std::string>& services) {
  qivtest::CloudFixture::Options o;
  o.services = services;
  o.modelJson = model;
  o.lifetimeSeconds = lifetime_s;
  auto cloud = std::make_unique<qivtest::CloudFixture>(o);
  if (!cloud->ok()) {
    fprintf(stderr, "emulated cloud: %s\n", cloud->error().c_str());
    return nullptr;
  }
  if (!SignIn(*cloud) || Quex_Stream_Init() != 0) {
    fprintf(stderr, "sign-in or SDK start failed\n");
    return nullptr;
  }
  return cloud;
}

bool SetModel(qivtest::CloudFixture& cloud, const std::string& json) { return cloud.setModel(json); }

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double Quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t rank = static_cast<size_t>(std::ceil(q * v.size()));
  return v[std::min(v.size() - 1, rank > 0 ? rank - 1 : 0)];
}

int FreeLoopbackPort(int type) {
  const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

}  // namespace bench
