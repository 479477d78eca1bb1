#include <cstddef>
#include <cstdint>
#include <string>

#include "Sdp.h"
#include "peerconn/SignalMessage.h"

// Two ways in. A signalling text from the camera, read the way the transport
// reads it (the JSON syntax itself is the system cJSON's, which is not
// instrumented). Or, with a first byte of 0xFF (never valid JSON), a "params"
// tree built directly from the bytes, so the fuzzer's coverage feedback steers
// through our reading of the tree and the SDP and candidate parsers behind it:
//   object  = count(1) member*            member = key(1) [str if key >= kKeys] value
//   value   = type(1) ...  0 str, 1 number(2, big-endian, signed), 2 true,
//             3 false, 4 null, 5 object, 6 array (count(1) value*)
//   str     = len(1) bytes, or 0xFF len(2, big-endian) bytes
namespace {

const char* const kKeys[] = {"messageType", "sessionId", "sdp", "sdpMid", "sdpMLineIndex", "candidate", "version",
                             "code", "params"};
constexpr size_t kKeyCount = sizeof kKeys / sizeof kKeys[0];
constexpr int kMaxDepth = 4;

struct Reader {
  const uint8_t* p;
  size_t n;
  uint8_t byte() {
    if (!n) return 0;
    --n;
    return *p++;
  }
  std::string str() {
    size_t len = byte();
    if (len == 0xFF) len = static_cast<size_t>(byte()) << 8 | byte();
    if (len > n) len = n;
    std::string s(reinterpret_cast<const char*>(p), len);
    p += len;
    n -= len;
    return s;
  }
};

cJSON* value(Reader& r, int depth);

cJSON* object(Reader& r, int depth) {
  cJSON* o = cJSON_CreateObject();
  for (int count = r.byte() % 16; count > 0 && r.n; --count) {
    const uint8_t k = r.byte();
    const std::string key = k < kKeyCount ? kKeys[k] : r.str();
    cJSON_AddItemToObject(o, key.c_str(), value(r, depth + 1));
  }
  return o;
}

cJSON* value(Reader& r, int depth) {
  switch (r.byte() % 7) {
    case 0:
      return cJSON_CreateString(r.str().c_str());
    case 1: {
      const uint8_t hi = r.byte();
      return cJSON_CreateNumber(static_cast<int16_t>(hi << 8 | r.byte()));
    }
    case 2:
      return cJSON_CreateTrue();
    case 3:
      return cJSON_CreateFalse();
    case 4:
      return cJSON_CreateNull();
    case 5:
      return depth < kMaxDepth ? object(r, depth) : cJSON_CreateObject();
    default: {
      cJSON* a = cJSON_CreateArray();
      if (depth >= kMaxDepth) return a;
      for (int count = r.byte() % 8; count > 0 && r.n; --count) cJSON_AddItemToArray(a, value(r, depth + 1));
      return a;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cJSON* params = nullptr;
  if (size > 0 && data[0] == 0xFF) {
    Reader r{data + 1, size - 1};
    params = object(r, 0);
  } else {
    const std::string text(reinterpret_cast<const char*>(data), size);
    params = TakeSignalParams(text.c_str());
  }
  if (!params) return 0;
  SignalParams p;
  if (ReadSignalParams(params, &p)) {
    qrtc::RemoteDescription r;
    std::string err;
    if (p.has_sdp) qrtc::ParseAnswer(p.sdp, &r, &err);
    qrtc::Candidate c;
    if (p.has_candidate) qrtc::Candidate::Parse(p.candidate, &c, &err);
    char* printed = cJSON_PrintUnformatted(params);
    cJSON_free(printed);
  }
  cJSON_Delete(params);
  return 0;
}
