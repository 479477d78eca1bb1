/*
 * Starts one emulated cloud on first need and answers from it: service addresses, media folder,
 * and request counts read from its logs. Every helper but the two MD5 ones goes through cloud(),
 * so whichever runs first pays for the start. After a failed start they return fixed fallbacks:
 * port 9, -1 or /nonexistent.
 */
#include "HlsEnv.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>

extern "C" {
#include <libavutil/md5.h>
}

#include "common/SdkSettings.h"

namespace hlstest {

qivtest::CloudFixture* cloud() {
  static std::unique_ptr<qivtest::CloudFixture> fx;
  static bool tried = false;
  if (!tried) {
    // Set before the start, so a failure is reported once and later calls just return null.
    tried = true;
    fx.reset(new qivtest::CloudFixture(qivtest::CloudFixture::Options({"hls", "hls_plain"})));
    if (!fx->ok()) {
      ADD_FAILURE() << fx->error();
      fx.reset();
    } else {
      Quex_SetSetting("ca_bundle", fx->caFile().c_str());
    }
  }
  return fx.get();
}

std::string base() { return cloud() ? "https://127.0.0.1:" + std::to_string(cloud()->port("hls")) : "https://127.0.0.1:9"; }

std::string plainBase() {
  return cloud() ? "http://127.0.0.1:" + std::to_string(cloud()->port("hls_plain")) : "http://127.0.0.1:9";
}

int plainRequestCount() {
  if (!cloud()) return -1;
  std::istringstream in(cloud()->requestLog("hls_plain"));
  std::string line;
  int n = 0;
  while (std::getline(in, line)) n += !line.empty();
  return n;
}

std::string mediaDir() { return cloud() ? cloud()->stateDir() + "/hls" : "/nonexistent"; }

int requestCount(const std::string& prefix, const std::string& query_part) {
  if (!cloud()) return -1;
  std::istringstream in(cloud()->requestLog("hls"));
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    // The path's opening quote is part of the match: "/pic/" counts "/pic/5.jpg" but not
    // "/hop/4/pic/5.jpg".
    if (line.find("\"path\": \"" + prefix) == std::string::npos) continue;
    if (!query_part.empty() && line.find(query_part) == std::string::npos) continue;
    ++n;
  }
  return n;
}

std::string md5Hex(const unsigned char* d, size_t n) {
  uint8_t out[16];
  av_md5_sum(out, d, static_cast<int>(n));
  char hex[33];
  // Each terminator is overwritten by the next pair; the last lands in hex[32].
  for (int i = 0; i < 16; ++i) snprintf(hex + 2 * i, 3, "%02x", out[i]);
  return hex;
}

std::vector<std::string> frameMd5(const std::string& file) {
  std::string out;
  // Passthrough keeps ffmpeg from duplicating or dropping pictures to even out the rate.
  int rc = qivtest::runCommand(
      "ffmpeg -v error -i '" + file + "' -map 0:v:0 -fps_mode passthrough -pix_fmt yuv420p -f framemd5 - 2>/dev/null",
      &out);
  EXPECT_EQ(rc, 0) << file;
  std::vector<std::string> md5;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    // The hash is the last comma-separated field, still with its leading space.
    std::string m = line.substr(line.rfind(',') + 1);
    m.erase(0, m.find_first_not_of(' '));
    md5.push_back(m);
  }
  return md5;
}

}  // namespace hlstest
