/*
 * Decoding checks the length and prefix, turns the hex into cipher bytes, decrypts them with the
 * shared key and IV, and strips the padding. Text is copied to out only after all checks have
 * passed, so a false return leaves out as it was.
 */
#include "common/AppKeyEncode/AppKeyDecode.h"

#include <openssl/crypto.h>

#include <cstring>

#include "common/AppKeyEncode/AppKeyCipher.h"

namespace {
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

bool AppKeyDecode::DecodeString(const char* encoded, char* out, int out_len) {
  if (!encoded || !out || out_len <= 0) return false;
  // Counting stops one past the limit, so an overlong text is refused without reading it to its
  // end.
  const size_t L = strnlen(encoded, static_cast<size_t>(appkey::kMaxEncoded) + 1);
  if (L < 6 || L > static_cast<size_t>(appkey::kMaxEncoded)) return false;
  if (std::strncmp(encoded, "001", 3) != 0) return false;

  const int k = static_cast<int>((L - 3) / 2);  // an odd trailing character is ignored
  if (k < 16 || k % 16 != 0) return false;
  unsigned char cipher[appkey::kMaxEncoded / 2];
  for (int i = 0; i < k; ++i) {
    const int hi = hex_value(encoded[3 + 2 * i]);
    const int lo = hex_value(encoded[3 + 2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    cipher[i] = static_cast<unsigned char>(hi * 16 + lo);
  }

  unsigned char key[16], iv[16];
  if (!appkey::LoadKeyAndIv(key, iv)) return false;
  unsigned char plain[appkey::kMaxEncoded / 2];
  bool ok = appkey::Crypt(false, key, iv, cipher, k, plain);
  OPENSSL_cleanse(key, sizeof key);
  if (ok) {
    // The last byte gives the padding length p, and the last p bytes must all equal it. With k =
    // 16 and p = 10, 6 characters remain and out needs 7 bytes.
    const int p = plain[k - 1];
    ok = p >= 1 && p <= 16 && p <= k;
    for (int i = k - p; ok && i < k; ++i) ok = plain[i] == p;
    const int n = k - p;
    if (ok && n + 1 <= out_len) {
      std::memcpy(out, plain, static_cast<size_t>(n));
      out[n] = '\0';
    } else {
      ok = false;
    }
  }
  OPENSSL_cleanse(plain, sizeof plain);
  return ok;
}
