// The stand-in cloud that scripts/run starts: every service and the broker
// come up, deployment.json names them, and all of it stops when the
// caller goes away.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "TestTime.h"
#include "TestEnv.h"

namespace {

// Runs the launcher as a child process, waits for its deployment.json and then checks what that
// file and the launcher's output promise against the README, the open ports, the broker and the
// media files. The ports read from the JSON serve twice: they must be open while the launcher runs
// and closed once its pipe is shut. The order therefore matters, as the media checks need the
// state folder and the closing checks need ports that were seen open before. The helper here turns
// an absent or non-string JSON member into an empty string.
std::string member(cJSON* o, const char* name) {
  cJSON* v = cJSON_GetObjectItemCaseSensitive(o, name);
  return cJSON_IsString(v) ? v->valuestring : "";
}

TEST(DemoCloud, StartsEveryServiceWritesDeploymentAndStopsWithItsCaller) {
  qivtest::TempDir dir;
  const std::string data = dir.file("data"), state = dir.file("state");
  const char* cache = std::getenv("QIV_CLOUD_CACHE");
  // The exec replaces popen's shell with Python, so that pclose below waits for the launcher
  // itself. Its output goes to out.txt, which the failure messages and the account check read.
  const std::string cmd = "cd '" + qivtest::fixturesDir() + "' && exec " + qivtest::pythonPath() +
                          " -m cloud.demo --data-dir '" + data + "' --state-dir '" + state + "'" +
                          (cache && *cache ? " --media-cache '" + std::string(cache) + "'" : std::string()) + " >'" +
                          dir.file("out.txt") + "' 2>&1";
  // Opened for writing, so the launcher's standard input is a pipe this test holds open until
  // pclose.
  FILE* launcher = popen(cmd.c_str(), "w");
  ASSERT_NE(launcher, nullptr);
  const std::string deployment = data + "/deployment.json";
  const auto deadline = std::chrono::steady_clock::now() + qivtest::giveUp(std::chrono::seconds(150));  // a cold media cache on a loaded machine
  std::string text;
  // Empty text means the file is not there yet; the first non-empty read ends the wait, and
  // running out of time leaves text empty for the assertion below.
  while (std::chrono::steady_clock::now() < deadline) {
    text = qivtest::readFile(deployment);
    if (!text.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_FALSE(text.empty()) << qivtest::readFile(dir.file("out.txt"));
  const std::string out = qivtest::readFile(dir.file("out.txt"));
  EXPECT_NE(out.find("demo account: phone 13800000000"), std::string::npos) << out;
  // The README's demo paragraph names every way in that the stand-in accepts.
  std::smatch account;
  // The match points into out, so out must stay unchanged while account is used. Groups 1 to 4 are
  // phone, e-mail, password and code.
  ASSERT_TRUE(std::regex_search(out, account,
                                std::regex("demo account: phone (\\S+) or e-mail (\\S+), password (\\S+) or "
                                           "one-time code (\\S+)")))
      << out;
  std::string readme = qivtest::readFile(qivtest::sourceDir() + "/README.md");
  // With newlines made spaces, a phrase wrapped over two lines is still found, and the blank line
  // that ends the paragraph becomes the two spaces searched for below.
  for (char& c : readme)
    if (c == '\n') c = ' ';
  const std::size_t demo = readme.find("Sign in with the demo");
  ASSERT_NE(demo, std::string::npos);
  const std::string paragraph = readme.substr(demo, readme.find("  ", demo) - demo);
  for (int i = 1; i <= 4; ++i) EXPECT_NE(paragraph.find(account[i].str()), std::string::npos) << account[i] << " in: " << paragraph;

  cJSON* root = cJSON_Parse(text.c_str());
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(member(root, "ca_bundle"), state + "/ca.pem");
  for (const char* key : {"app_key", "app_secret", "object_storage_base_url", "version_base_url",
                          "region_service_base_url", "china_gateway_base_url", "document_base_url"})
    EXPECT_FALSE(member(root, key).empty()) << key;
  cJSON* sdk = cJSON_GetObjectItemCaseSensitive(root, "sdk");
  ASSERT_NE(sdk, nullptr);
  EXPECT_NE(member(sdk, "iot.login.pubkey").find("BEGIN PUBLIC KEY"), std::string::npos);
  const std::string gateway = member(sdk, "iot.gateway.cn");
  // The port has to be a JSON string: a number would come back empty from member, and stoi throws
  // on that.
  const int mqtt = std::stoi(member(sdk, "mqtt_port.online.0"));
  EXPECT_EQ(gateway.rfind("https://127.0.0.1:", 0), 0u) << gateway;
  EXPECT_TRUE(qivtest::loopbackPortOpen(std::stoi(gateway.substr(gateway.rfind(':') + 1))));
  EXPECT_TRUE(qivtest::loopbackPortOpen(mqtt));
  // The broker takes only the run's client device, over TLS with the run's CA.
  std::string answer;
  EXPECT_NE(qivtest::runCommand("mosquitto_pub -h 127.0.0.1 -p " + std::to_string(mqtt) + " --cafile '" + state +
                                    "/ca.pem' -u nobody -P wrong -t t -m m 2>&1",
                                &answer),
            0);
  // The values used further down are copies, so the tree can go now.
  cJSON_Delete(root);

  // Each camera's own media: video and G.711 sound, long enough to play at
  // 16 times for a few seconds, and a picture of its own.
  std::set<std::string> firstPictures;
  for (int cam = 1; cam <= 7; ++cam) {
    const std::string clip = state + "/media/demo-cam-" + std::to_string(cam) + ".flv";
    std::string probe;
    ASSERT_EQ(qivtest::runCommand("ffprobe -v error -show_entries stream=codec_name:format=duration -of csv=p=0 '" +
                                      clip + "'",
                                  &probe),
              0)
        << clip << ": " << probe;
    EXPECT_NE(probe.find("h264"), std::string::npos) << clip << ": " << probe;
    EXPECT_NE(probe.find("pcm_alaw"), std::string::npos) << clip << ": " << probe;
    // The duration is on the last line. In "h264\npcm_alaw\n72.5\n" the search starts at index 17,
    // before the final newline, finds the one at 13, and atof reads "72.5".
    const double seconds = std::atof(probe.substr(probe.find_last_of('\n', probe.size() - 2) + 1).c_str());
    EXPECT_GE(seconds, 60.0) << clip << ": " << probe;
    std::string first;
    // Prints the checksum of the first decoded frame; seven different checksums in the set mean no
    // two cameras open with the same picture.
    qivtest::runCommand("ffmpeg -v error -i '" + clip + "' -map 0:v:0 -frames:v 1 -f md5 -", &first);
    EXPECT_EQ(first.rfind("MD5=", 0), 0u) << clip << ": " << first;
    firstPictures.insert(first);
  }
  EXPECT_EQ(firstPictures.size(), 7u);

  // The caller goes away: the launcher, its services and the broker stop.
  pclose(launcher);
  bool closed = false;
  const auto stopping = std::chrono::steady_clock::now() + qivtest::giveUp(std::chrono::seconds(10));
  // Polled, since the broker may give up its port a little after the launcher has ended.
  while (!closed && std::chrono::steady_clock::now() < stopping) {
    closed = !qivtest::loopbackPortOpen(mqtt);
    if (!closed) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(closed);
  EXPECT_FALSE(qivtest::loopbackPortOpen(std::stoi(gateway.substr(gateway.rfind(':') + 1))));
}

}  // namespace
