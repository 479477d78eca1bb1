// The fixed-size text fields of the SDK's C structures.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

namespace qx {

// Copies text into a field of size bytes: at most size - 1 characters, then
// a NUL. A longer text is cut.
inline void CopyToField(char* dst, size_t size, const std::string& text) {
  if (size == 0) return;
  const size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(dst, text.data(), n);
  dst[n] = '\0';
}

// The same for a C string; null counts as empty.
inline void CopyToField(char* dst, size_t size, const char* text) {
  if (size == 0) return;
  const size_t n = text ? strnlen(text, size - 1) : 0;
  if (n) std::memcpy(dst, text, n);
  dst[n] = '\0';
}

// The text of a field that may fill all its bytes without a NUL.
inline std::string FieldText(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

}  // namespace qx
