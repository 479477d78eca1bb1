// The decoder of Quex_Encode_String's texts.
#pragma once

class AppKeyDecode {
 public:
  AppKeyDecode() = default;
  ~AppKeyDecode() = default;
  // True when the plain text (NUL-terminated) fits out and was written.
  bool DecodeString(const char* encoded, char* out, int out_len);
};
