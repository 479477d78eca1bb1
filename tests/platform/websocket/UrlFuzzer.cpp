// Signalling addresses come from the cloud: the parser must take any bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "QivWebsocket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string url(reinterpret_cast<const char*>(data), size);
  qws_url out;
  if (qws_parse_url(url.c_str(), &out) == 0) {
    if (strlen(out.host) == 0 || out.port < 1 || out.port > 65535 || out.path[0] != '/') __builtin_trap();
    for (const char* p = out.path; *p; ++p)
      if (static_cast<unsigned char>(*p) <= 0x20) __builtin_trap();
  }
  return 0;
}
