// The sign-in worker's own reading of a gateway answer: the reply to a
// request for a sign-in code.
#include <cstddef>
#include <cstdint>

#include "signin/SendCodeReply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
  const SendCodeReply r = SendCodeReply::parse(bytes);
  if (r.kind != SendCodeReply::Done && (r.code != 0 || !r.message.isEmpty())) __builtin_trap();
  return 0;
}
