// Shared by encoder and decoder: limits and the key material.
#pragma once

#include <cstddef>

namespace appkey {
// Longest plain text the encoder takes.
constexpr int kMaxPlain = 256;
// Longest encoded text: prefix plus the hex of the largest padded plain text.
constexpr int kMaxEncoded = 3 + 2 * (kMaxPlain + 16 - kMaxPlain % 16);
// Reads "encode.key" / "encode.iv" into 16-byte buffers; false when either is
// missing or longer than 16 characters.
bool LoadKeyAndIv(unsigned char key[16], unsigned char iv[16]);
// AES-128-CBC without padding over whole blocks; false on a cipher failure.
bool Crypt(bool encrypt, const unsigned char key[16], const unsigned char iv[16], const unsigned char* in, int len,
           unsigned char* out);
}  // namespace appkey
