// Bytes written as hex text in tests (keys, IVs, packets).
#pragma once

#include <string>
#include <vector>

namespace qivtest {

// "0a1B.." to its bytes; a trailing odd digit is ignored.
inline std::vector<unsigned char> unhex(const char* hex) {
  std::vector<unsigned char> out;
  for (size_t i = 0; hex[i] && hex[i + 1]; i += 2)
    out.push_back(static_cast<unsigned char>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
  return out;
}

}  // namespace qivtest
