/*
 * Gives benchmarks a signed-in SDK on an emulated cloud, and readings of CPU time, memory and
 * load. StartSignedIn builds the fixture, signs in against it and only then initialises the stream
 * SDK; the caller owns the returned cloud and keeps it alive while the SDK talks to it. CPU times
 * and wake-ups are running totals, so a caller reads them before and after its window and
 * subtracts.
 */
#include "BenchCloud.h"

#include <arpa/inet.h>
#include <dirent.h>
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
#include "SdkSignIn.h"
#include "common/QuellixGetUrl/Quellix_GetUrl.h"
#include "common/SdkSettings.h"

namespace bench {

bool SignIn(qivtest::CloudFixture& cloud) {
  qivtest::PointSdkAtCloud(cloud);
  return qivtest::SignInSdk().empty();
}

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

std::map<std::string, ThreadUse> ThreadUseByName() {
  std::map<std::string, ThreadUse> out;
  DIR* d = opendir("/proc/self/task");
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    // atoi gives 0 for "." and "..", so only numeric thread ids pass.
    if (atoi(e->d_name) <= 0) continue;
    const std::string base = std::string("/proc/self/task/") + e->d_name;
    std::ifstream comm(base + "/comm"), sched(base + "/schedstat"), status(base + "/status");
    std::string name, line;
    double run_ns = 0;
    // The first field of schedstat is the time spent on the CPU in nanoseconds; the rest is left
    // unread.
    if (!std::getline(comm, name) || !(sched >> run_ns)) continue;  // ended meanwhile
    long wakeups = 0;
    // The label is 24 characters long, so the count is parsed from there. Matching at position 0
    // keeps the "nonvoluntary_ctxt_switches:" line out.
    while (std::getline(status, line))
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) wakeups = atol(line.c_str() + 24);
    ThreadUse& u = out[name];
    u.cpu += run_ns / 1e9;
    u.wakeups += wakeups;
  }
  closedir(d);
  return out;
}

double RssMiB() {
  std::ifstream f("/proc/self/statm");
  long pages = 0, resident = 0;
  f >> pages >> resident;
  // statm counts pages: 25600 resident pages of 4096 bytes give 100 MiB.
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
  // The SDK is not started when sign-in fails. On either failure the return destroys the fixture.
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
  // {1, 2, 4, 9} gives (2 + 4) / 2 = 3; an odd size takes the middle value.
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double Quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  // Ranks count from 1: q = 0.99 of 150 values gives rank 149, index 148. A q of 0 gives rank 0,
  // which is held to index 0.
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
  // The port in a is still 0, so the kernel picks a free one and getsockname reads it back.
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

}  // namespace bench
