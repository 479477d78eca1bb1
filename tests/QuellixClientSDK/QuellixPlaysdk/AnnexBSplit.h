// Splits an H.264/H.265 Annex-B elementary stream (as the ffmpeg program
// writes it) into access units; used by the media tests and the decode
// benchmark to feed a play handle one frame at a time.
#pragma once

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace playtest {

struct AccessUnit {
  std::vector<unsigned char> bytes;
  bool key = false;
};

inline std::vector<unsigned char> readBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<unsigned char>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline std::vector<AccessUnit> splitAnnexB(const std::vector<unsigned char>& s, bool h265) {
  std::vector<size_t> starts;  // offsets of start codes (first zero)
  for (size_t i = 0; i + 3 < s.size(); ++i) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
      starts.push_back(i > 0 && s[i - 1] == 0 ? i - 1 : i);
      i += 2;
    }
  }
  std::vector<AccessUnit> aus;
  AccessUnit cur;
  bool has_slice = false;
  for (size_t k = 0; k < starts.size(); ++k) {
    const size_t b = starts[k], e = k + 1 < starts.size() ? starts[k + 1] : s.size();
    size_t h = b;
    while (s[h] == 0) ++h;
    ++h;  // header byte
    if (h + 2 >= s.size()) break;
    bool vcl, first_slice, prefix;
    int type;
    if (h265) {
      type = (s[h] >> 1) & 0x3F;
      vcl = type < 32;
      first_slice = vcl && (s[h + 2] & 0x80);
      prefix = type == 32 || type == 33 || type == 34 || type == 35 || type == 39;
    } else {
      type = s[h] & 0x1F;
      vcl = type == 1 || type == 5;
      first_slice = vcl && (s[h + 1] & 0x80);
      prefix = type == 6 || type == 7 || type == 8 || type == 9;
    }
    if (has_slice && (prefix || first_slice)) {
      aus.push_back(cur);
      cur = AccessUnit();
      has_slice = false;
    }
    cur.bytes.insert(cur.bytes.end(), s.begin() + b, s.begin() + e);
    if (vcl) has_slice = true;
    if (h265 ? (type >= 16 && type <= 21) : type == 5) cur.key = true;
  }
  if (!cur.bytes.empty()) aus.push_back(cur);
  return aus;
}

}  // namespace playtest
