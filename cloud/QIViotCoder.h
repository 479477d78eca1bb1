#pragma once

#include <QByteArray>

// Decryption of downloaded event media: AES-128 in CBC mode. The padding of
// the last block is not removed; the readers of the media (JPEG, MP4) ignore
// trailing bytes.
class QIViotCoder {
 public:
  // Empty when the key or the initialisation vector is not exactly 16 bytes,
  // or when `data` is empty or not a whole number of 16-byte blocks (it
  // cannot then be CBC ciphertext).
  QByteArray decryptResponseAes(const QByteArray& data, const QByteArray& key, const QByteArray& iv);
  // The same AES-128 decryption.
  QByteArray decryptResponseAes256(const QByteArray& data, const QByteArray& key, const QByteArray& iv);
};
