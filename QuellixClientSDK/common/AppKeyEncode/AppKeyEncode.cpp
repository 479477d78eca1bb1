/*
 * Pads the plain text to whole 16-byte blocks, encrypts it and writes the prefix and two hex
 * digits per cipher byte. Arguments and room are checked before the key is loaded, and out is
 * written only once encryption has succeeded.
 */
#include "common/AppKeyEncode/AppKeyEncode.h"

#include <openssl/crypto.h>

#include <cstdio>
#include <cstring>

#include "common/AppKeyEncode/AppKeyCipher.h"

extern "C" bool Quex_Encode_String(const char* plain, char* out, int out_len) {
  if (!plain || !out) return false;
  const size_t n = std::strlen(plain);
  if (n > static_cast<size_t>(appkey::kMaxPlain)) return false;
  // The padding is 1 to 16 bytes: 6 characters get 10, so m = 16 and out needs 36 bytes; 16
  // characters get a whole extra block.
  const int p = 16 - static_cast<int>(n % 16);
  const int m = static_cast<int>(n) + p;
  if (out_len < 3 + 2 * m + 1) return false;

  unsigned char key[16], iv[16];
  if (!appkey::LoadKeyAndIv(key, iv)) return false;
  unsigned char block[appkey::kMaxPlain + 16];
  unsigned char cipher[appkey::kMaxPlain + 16];
  std::memcpy(block, plain, n);
  std::memset(block + n, p, static_cast<size_t>(p));
  const bool ok = appkey::Crypt(true, key, iv, block, m, cipher);
  OPENSSL_cleanse(block, sizeof block);
  OPENSSL_cleanse(key, sizeof key);
  if (!ok) return false;

  static const char kHex[] = "0123456789abcdef";
  std::snprintf(out, 4, "%03d", 1);
  for (int i = 0; i < m; ++i) {
    out[3 + 2 * i] = kHex[cipher[i] >> 4];
    out[3 + 2 * i + 1] = kHex[cipher[i] & 15];
  }
  out[3 + 2 * m] = '\0';
  return true;
}
