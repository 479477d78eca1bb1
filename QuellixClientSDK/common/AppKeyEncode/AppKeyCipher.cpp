/*
 * Loads an AES key and IV from the settings and runs AES-128-CBC over whole blocks in either
 * direction.
 */
#include "common/AppKeyEncode/AppKeyCipher.h"

#include <openssl/evp.h>

#include <cstring>
#include <string>

#include "common/SdkSettings.h"
#include "common/ZanLog.h"

namespace appkey {

namespace {
// Shorter values are filled up with zero bytes: 5 characters leave 11 zeros behind them. An empty
// or overlong value fails and leaves out zeroed.
bool load(const char* name, unsigned char out[16]) {
  const std::string v = qx::Setting(name);
  std::memset(out, 0, 16);
  if (v.empty() || v.size() > 16) {
    ZanLog(LS_ERROR, ZAN_TAG_GETURL, "setting %s is missing or longer than 16 characters", name);
    return false;
  }
  std::memcpy(out, v.data(), v.size());
  return true;
}
}  // namespace

bool LoadKeyAndIv(unsigned char key[16], unsigned char iv[16]) { return load("encode.key", key) && load("encode.iv", iv); }

// Padding is off, so len must be a multiple of 16 and out needs len bytes: 32 in give 32 out,
// while 20 fail in the final step.
bool Crypt(bool encrypt, const unsigned char key[16], const unsigned char iv[16], const unsigned char* in, int len,
           unsigned char* out) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!ctx) return false;
  int n1 = 0, n2 = 0;
  bool ok = EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key, iv, encrypt ? 1 : 0) == 1 &&
            EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 && EVP_CipherUpdate(ctx, out, &n1, in, len) == 1 &&
            EVP_CipherFinal_ex(ctx, out + n1, &n2) == 1 && n1 + n2 == len;
  EVP_CIPHER_CTX_free(ctx);
  return ok;
}

}  // namespace appkey
