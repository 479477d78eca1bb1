/*
 * Decrypts AES-128-CBC data in one call through OpenSSL; an empty result means failure, since a
 * success returns as many bytes as went in.
 */
#include "cloud/QIViotCoder.h"

#include <openssl/evp.h>

#include <memory>

namespace {
constexpr int kBlock = 16;
}

QByteArray QIViotCoder::decryptResponseAes(const QByteArray& data, const QByteArray& key, const QByteArray& iv) {
  if (key.size() != kBlock || iv.size() != kBlock) return QByteArray();
  // CBC works on whole blocks: 20 bytes are refused, 32 are accepted.
  if (data.isEmpty() || data.size() % kBlock != 0) return QByteArray();
  // The smart pointer frees the context on each of the early returns below.
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!ctx) return QByteArray();
  const auto* k = reinterpret_cast<const unsigned char*>(key.constData());
  const auto* v = reinterpret_cast<const unsigned char*>(iv.constData());
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, k, v) != 1) return QByteArray();
  // The padding stays in the output.
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  QByteArray out(data.size(), Qt::Uninitialized);
  int n = 0;
  if (EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &n,
                        reinterpret_cast<const unsigned char*>(data.constData()), data.size()) != 1)
    return QByteArray();
  int tail = 0;
  if (EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + n, &tail) != 1)
    return QByteArray();
  // With padding off and whole blocks as input, the final step adds nothing: 32 bytes in give n =
  // 32 and tail = 0.
  out.resize(n + tail);
  return out;
}

QByteArray QIViotCoder::decryptResponseAes256(const QByteArray& data, const QByteArray& key, const QByteArray& iv) {
  return decryptResponseAes(data, key, iv);
}
