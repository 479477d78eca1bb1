/*
 * Reads the emulated camera's send records out of its log text, and supplies the clock and picture
 * hashes to compare them with. SentFrames pulls values out by plain text search through Field, not
 * a JSON parser, so it relies on one record per line and a space after each colon. Md5Hex and
 * ClipPictureMd5 both give hex text that can be compared directly.
 */
#include "CameraStamps.h"

#include <openssl/evp.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "TestEnv.h"

namespace bench {

namespace {

// The text after `"key": ` in a line of json.dumps(sort_keys=True).
bool Field(const std::string& line, const char* key, std::string* out) {
  const std::string k = std::string("\"") + key + "\": ";
  size_t p = line.find(k);
  if (p == std::string::npos) return false;
  p += k.size();
  // In `"index": 12, "key": true}` the value of "index" starts at the 1 and ends before the comma,
  // giving 12.
  size_t e = p;
  if (e < line.size() && line[e] == '"') {
    e = line.find('"', p + 1);
    if (e == std::string::npos) return false;
    *out = line.substr(p + 1, e - p - 1);
    return true;
  }
  while (e < line.size() && line[e] != ',' && line[e] != '}') ++e;
  *out = line.substr(p, e - p);
  return true;
}

}  // namespace

std::vector<SentFrame> SentFrames(const std::string& log, size_t from) {
  std::vector<SentFrame> v;
  // substr throws when its offset lies past the end, so such a `from` reads as an empty log.
  std::istringstream in(from < log.size() ? log.substr(from) : std::string());
  std::string line, f;
  while (std::getline(in, line)) {
    if (line.find("\"frame_sent\"") == std::string::npos) continue;
    SentFrame s;
    // A record lacking one of the fields is dropped whole.
    if (!Field(line, "session", &s.session)) continue;
    if (!Field(line, "index", &f)) continue;
    s.index = atoi(f.c_str());
    if (!Field(line, "clip_index", &f)) continue;
    s.clip_index = atoi(f.c_str());
    if (!Field(line, "key", &f)) continue;
    s.key = f == "true";
    if (!Field(line, "at", &f)) continue;
    s.at = strtod(f.c_str(), nullptr);
    v.push_back(s);
  }
  return v;
}

double MonoNow() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

std::string Md5Hex(const unsigned char* data, size_t size) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data, size, d, &len, EVP_md5(), nullptr);
  char hex[33];
  for (int i = 0; i < 16; ++i) snprintf(hex + 2 * i, 3, "%02x", d[i]);
  return hex;
}

std::vector<std::string> ClipPictureMd5(const std::string& h264_file) {
  std::string out;
  // Passthrough keeps ffmpeg from dropping or repeating pictures to fit a frame rate, so entry i
  // stays picture i.
  if (qivtest::runCommand("ffmpeg -v error -f h264 -i '" + h264_file +
                              "' -map 0:v:0 -fps_mode passthrough -pix_fmt yuv420p -f framemd5 - 2>/dev/null",
                          &out) != 0)
    return {};
  std::vector<std::string> v;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    // The hash is the last comma-separated column, padded with spaces.
    std::string m = line.substr(line.rfind(',') + 1);
    m.erase(0, m.find_first_not_of(' '));
    v.push_back(m);
  }
  return v;
}

}  // namespace bench
