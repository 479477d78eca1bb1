// What a signalling server sends, apart from the framing the library reads:
// the pieces a message arrives in (any sizes, types and ends, past the size
// cap) and the Location of a refused upgrade.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "QivWebsocketParts.h"
#include "QivWebsocketTunables.h"

namespace {

// Input: a list of records. 0x00 len16 bytes...: a redirect Location from
// the address of the current case (wss or ws by the flag byte before it);
// otherwise the byte's bits: 1 first, 2 binary, 4 last, 8 a piece of
// (next byte * 4096) zeros (reaches the cap), else len8 bytes.
void Redirect(const uint8_t* p, size_t n, bool tls) {
  qws_url current{};
  current.tls = tls ? 1 : 0;
  strcpy(current.host, tls ? "sig.example.test" : "::1");
  current.port = 443;
  strcpy(current.path, "/ws");
  qws_url next{};
  if (!qws_parts::RedirectTarget(current, reinterpret_cast<const char*>(p), n, &next)) return;
  if (tls && !next.tls) __builtin_trap();  // never from wss to ws
  if (next.host[0] == 0 || next.port < 1 || next.port > 65535 || next.path[0] != '/') __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qws_parts::Reassembly r;
  size_t i = 0;
  size_t delivered = 0;
  static const std::string zeros(255 * 4096, '\0');
  while (i < size) {
    const uint8_t op = data[i++];
    if (op == 0) {
      if (size - i < 3) break;
      const bool tls = data[i] & 1;
      size_t n = static_cast<size_t>(data[i + 1]) << 8 | data[i + 2];
      i += 3;
      if (n > size - i) n = size - i;
      Redirect(data + i, n, tls);
      i += n;
      continue;
    }
    const char* piece;
    size_t n;
    if (op & 8) {
      if (i >= size) break;
      piece = zeros.data();
      n = static_cast<size_t>(data[i++]) * 4096;
    } else {
      if (i >= size) break;
      n = data[i++];
      if (n > size - i) n = size - i;
      piece = reinterpret_cast<const char*>(data + i);
      i += n;
    }
    if (qws_parts::AddPiece(&r, piece, n, op & 1, op & 2, op & 4)) {
      if (r.drop ? !r.data.empty() : r.data.size() > qws_tun::kMaxMessageBytes) __builtin_trap();
      ++delivered;
      qws_parts::Reset(&r);
    }
    if (r.data.size() > qws_tun::kMaxMessageBytes) __builtin_trap();
  }
  (void)delivered;
  return 0;
}
